// Command interpreter of the built-in simulator: accepts the part of the
// counter's command set that the simulator models and turns each accepted
// command into a request. The simulator device takes the setting requests
// (rate, channels, mode, scrambler, flash write, unsupported) right after the
// check; its thread takes the answer requests (version, 0x7901, 0x7902,
// resync) on the next data tick.
//
// Threads: CheckCommand runs on the thread that sends commands, the answer
// requests are taken on the simulator thread. Every field sits behind one leaf
// lock, and each request is returned together with its values and cleared in
// one step, so a request is never half taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/Tavro_CommonTypes.h"

namespace zrv {

// Flash image of the counter's stored values that the simulator models.
inline constexpr uint32_t kSimulFlashSize = 640;
inline constexpr uint32_t kSimulFlashSliceSize = 128;
// Device address of the first byte of that image.
inline constexpr uint32_t kSimulFlashBaseAddress = 0x7E000;

// Interval in ms of a rate index 0..13 (1 ms .. 20000 ms); 0 for any other index.
uint32_t SimulRateToIntervalMs(uint8_t rate);

class TTavro_CommandInterpreter {
 public:
  static constexpr int kRateCount = 14;
  static constexpr uint8_t kModeCount = 7;  // 0..6; 6 (raw data) is refused by the device

  explicit TTavro_CommandInterpreter(int32_t logId);
  TTavro_CommandInterpreter(const TTavro_CommandInterpreter&) = delete;
  TTavro_CommandInterpreter& operator=(const TTavro_CommandInterpreter&) = delete;

  // True when the simulator accepts the command; otherwise ErrorCode and
  // ErrorText say why.
  bool CheckCommand(const std::string& command);

  // The last rejected command's code (Tavro_CmdIgnored) and text.
  Tavro_Result GetErrorCode() const;
  std::string GetErrorText() const;

  // ---- Requests: each returns its flag (with its values) and clears it ----
  bool TakeVersionRequest();
  bool Take7901Request();
  // Slices 1..4 asked for since the last take, as bits 0..3; 0 = none.
  uint16_t Take7902Request();
  bool TakeResyncRequest();
  bool TakeRateRequest(uint8_t& rate, uint32_t& intervalMs);
  bool TakeChannelRequest(int32_t& channelCount);
  bool TakeModeRequest(uint8_t& mode);
  bool TakeScramblerRequest(uint8_t& scrambler);
  bool TakeUnsupportedRequest();
  // offset into the flash image and the 128 bytes to store there.
  bool TakeFlashWriteRequest(uint32_t& offset, std::string& data);

 private:
  bool CheckSingleByte(const std::string& command);
  bool CheckMultiByte(const std::string& command);
  bool Reject(const std::string& text);

  const int32_t FLogId;
  mutable std::mutex FLock;  // leaf lock for everything below
  Tavro_Result FErrorCode = Tavro_No_Err;
  std::string FErrorText;

  // Values of the last accepted command of each kind.
  int32_t FChannelCount = 0;
  uint8_t FMode = 0;
  uint8_t FRate = 0;
  uint32_t FIntervalMs = 0;
  uint8_t FScrambler = 0;
  uint16_t F7902Slices = 0;
  uint32_t FFlashOffset = 0;
  std::string FFlashData;

  bool FVersionRequest = false;
  bool F7901Request = false;
  bool FResyncRequest = false;
  bool FRateRequest = false;
  bool FChannelRequest = false;
  bool FModeRequest = false;
  bool FScramblerRequest = false;
  bool FUnsupportedRequest = false;
  bool FFlashWriteRequest = false;
};

}  // namespace zrv
