// Frames of the built-in simulator and the state they are generated from.
//
// Every frame starts with FB FB FB and a fourth sync byte: FB for a values
// frame, FC for a message frame. Then the header word or report id (2 bytes,
// most significant first), a count (values) or length (message bytes) byte and
// the values (IEEE doubles, little-endian) or the message bytes.
//
// TTavro_SimulFrames owns the prebuilt frames and the generator state of one
// simulated device (channel parameters, phases, time-stamp and LRT counters,
// due flash answers) and hands every frame it builds to a sink; the device's
// sink appends it to the receive buffer and logs it. Mode, rate and interval
// belong to the simulator thread and are passed in.
//
// Threads: the simulator thread generates, the command side changes channel
// count and scrambler and writes the flash. One leaf lock guards the state;
// the sink is called under it and must not call back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "foundation/Tavro_Phase.h"
#include "transport_local/Tavro_Commands.h"

namespace zrv {

// ---- Process-wide simulator state ---------------------------------------------

// Both on at start; set together by the source API.
void SetSimulatorOptions(bool simulateLRT, bool simulateVKP);
bool GetSimulateLRT();
bool GetSimulateVKP();

// The counter's stored-value memory, shared by every simulated device; zero at
// start. Reads and writes are clipped to the 640 bytes.
std::string ReadSimulFlash(uint32_t offset, uint32_t count);
void WriteSimulFlash(uint32_t offset, std::string_view data);

// Serial number of the next simulated device: 0x10000001, then one more each.
int32_t NextSimulSerialNumber();

// ---- Random numbers -----------------------------------------------------------

// Normally distributed numbers by the polar method from a seeded generator, so
// that a seed gives the same values on every machine.
class TSimulRandom {
 public:
  explicit TSimulRandom(uint64_t seed) { Seed(seed); }
  void Seed(uint64_t seed);
  // Uniform in [0, 1).
  double Uniform();
  // Mean 0, standard deviation deviation.
  double Gauss(double deviation);

 private:
  std::mt19937_64 FEngine;
  bool FHasSpare = false;
  double FSpare = 0.0;
};

// A seed from the system's entropy source (the default of every device).
uint64_t SimulRandomSeed();

// ---- Frames ---------------------------------------------------------------------

struct TSimulChannelParams {
  double Nominal = 10000000.0;
  double Deviation = 0.001;
  double VKPNominal = 3300000.0;
  double VKPDeviation = 10000.15;
};

// Receives each frame as it is sent; logName is the generator's name
// ("TTavro_SimulDevice.GenerateData"), valuesFrame tells values from messages.
using TSimulFrameSink =
    std::function<void(std::string_view logName, const std::string& frame, bool valuesFrame)>;

// True for a time-stamp frame: a reader that resumes on one knows the
// device time of the data frames after it.
bool IsSimulTimeStampFrame(std::string_view frame);

class TTavro_SimulFrames {
 public:
  static constexpr int kMaxChannels = 24;
  static constexpr int kDefaultChannels = 4;

  TTavro_SimulFrames(TTavro_CommandInterpreter& interpreter, TSimulFrameSink sink, uint64_t seed);
  TTavro_SimulFrames(const TTavro_SimulFrames&) = delete;
  TTavro_SimulFrames& operator=(const TTavro_SimulFrames&) = delete;

  // Rebuilds every frame for the channel count, scrambler and the given mode
  // and rate; the version text follows SimulateVKP as it is now.
  void BuildFrames(uint8_t mode, uint8_t rate);

  // Answers due requests (version, resync, 0x7901, 0x7902), the LRT frame
  // when SimulateLRT is on, then the data frame of one measurement interval.
  void GenerateData(uint8_t mode, uint8_t rate, uint32_t intervalMs);
  // Next time stamp, then a VKP frame on the counts 5, 15, 25, ... when
  // SimulateVKP is on.
  void GenerateTimeStamp();
  // Header-changed frame of a new setting; restarts the phases.
  void Generate7020(uint8_t mode, uint8_t rate);
  void GenerateLRT();
  void GenerateVKP();
  void ResetPhases();

  // 1..24 channels; rebuilds the frames.
  void SetChannelCount(int32_t count, uint8_t mode, uint8_t rate);
  void SetScrambler(uint8_t scrambler);
  // Stores the bytes in the shared flash image; a slice start (0, 128, ...)
  // makes the next data tick send its 0x7901 or 0x7902 frame.
  void WriteFlash(uint32_t offset, std::string_view data);
  void SetRandomSeed(uint64_t seed);

  int32_t GetChannelCount() const;
  uint8_t GetScrambler() const;
  uint32_t GetTimestampCount() const;
  uint32_t GetLRTState() const;
  int32_t GetLRTCounter() const;
  // Channel k = 1..24.
  TTavro_Phase GetPhase(int k) const;
  int64_t GetPhaseCount(int k) const;

 private:
  void Send(std::string_view logName, const std::string& frame, bool valuesFrame);
  void BuildFramesLocked(uint8_t mode, uint8_t rate);
  void GenerateLRTLocked();
  void GenerateVKPLocked();
  void ResetPhasesLocked();
  void Send7902Locked(uint16_t requested);

  TTavro_CommandInterpreter& FInterpreter;
  const TSimulFrameSink FSink;

  mutable std::mutex FLock;  // leaf lock for everything below
  TSimulRandom FRandom;
  std::array<TSimulChannelParams, kMaxChannels> FChannelParams{};
  std::array<TTavro_Phase, kMaxChannels> FPhase{};
  std::array<int64_t, kMaxChannels> FPhaseCount{};
  int32_t FChannelCount = kDefaultChannels;
  uint8_t FScrambler = 0;
  std::string FDataFrame, FVKPFrame, FLRTFrame, FVersionFrame, FReSyncFrame, FHeaderFrame, FFrame7901,
      FFrame7902, FTimestampFrame;
  uint32_t FLRTState = 0xFFFFFFFF;
  int32_t FLRTCounter = 0;
  bool FSend7901 = false;
  uint16_t FPending7902 = 0;  // bit n - 1: slice n is due
  uint32_t FTimestampCount = 0;
};

}  // namespace zrv
