/*
 * Turns command strings for the simulated counter into pending requests. CheckCommand splits them
 * into one-byte and longer commands; an accepted setting stores its value and raises a flag, a
 * refused command leaves its code and text behind. The Take functions return a flag with its
 * values and lower it under the same FLock. A setting sent twice before the take therefore yields
 * one request with the newer value, while the slices of 0x7902 add up. Accepting a command does
 * not clear an earlier error.
 */
#include "transport_local/Tavro_Commands.h"

#include <array>

#include "device/Tavro_CommandMask.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// The index is the command byte minus 0x20: 0x20 gives 1 ms, 0x29 gives 1000 ms.
constexpr std::array<uint32_t, TTavro_CommandInterpreter::kRateCount> kRateIntervalMs = {
    1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// The flash write command: 0x85 0x23, a 4-byte big-endian address, 128 bytes.
constexpr uint8_t kFlashWriteSub = 0x23;
constexpr size_t kFlashWriteLength = 6 + kSimulFlashSliceSize;

// Plain char may be signed; without the cast a byte such as 0x85 could compare as negative.
uint8_t Byte(const std::string& s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

}  // namespace

uint32_t SimulRateToIntervalMs(uint8_t rate) {
  return rate < kRateIntervalMs.size() ? kRateIntervalMs[rate] : 0;
}

TTavro_CommandInterpreter::TTavro_CommandInterpreter(int32_t logId) : FLogId(logId) {}

bool TTavro_CommandInterpreter::CheckCommand(const std::string& command) {
  // Held for the whole check. The private helpers rely on it and must not lock again, because
  // std::mutex is not recursive.
  std::lock_guard lock(FLock);
  if (command.empty()) {
    LogError(FLogId, "TTavro_CommandInterpreter.CheckCommand: no command");
    return Reject("command missing");
  }
  return command.size() == 1 ? CheckSingleByte(command) : CheckMultiByte(command);
}

bool TTavro_CommandInterpreter::CheckSingleByte(const std::string& command) {
  uint8_t b = Byte(command, 0);
  // The counter ignores bit 7 of its one-byte commands, except for 0x85 (the
  // prefix of the extended commands, meaningless on its own).
  if ((b & 0x80) != 0 && b != 0x85) b &= 0x7F;
  // Built from the command as it came, so the text does not show the byte with bit 7 stripped.
  const std::string unknown = "Unknown command " + CommandToMaskedHex(command);

  switch (b) {
    case 0x00:
    case 0x05:
      return true;
    case 0x01:
      FVersionRequest = true;
      return true;
    case 0x02:
      F7901Request = true;
      return true;
    case 0x0A:
      FUnsupportedRequest = true;
      return true;
    case 0x0F:
      FResyncRequest = true;
      return true;
    default:
      break;
  }
  // Left over here are 0x03, 0x04, 0x06 to 0x09, 0x0B to 0x0E and 0x85; 0x03 and 0x85 mean
  // something only with further bytes.
  if (b < 0x10 || b == 0x85) return Reject(unknown);
  if (b <= 0x1F) return true;
  if (b <= 0x2F) {
    const uint8_t rate = b - 0x20;
    if (rate >= kRateCount) return Reject(unknown);
    FRate = rate;
    FIntervalMs = kRateIntervalMs[rate];
    FRateRequest = true;
    return true;
  }
  if (b <= 0x3F) {
    if (b >= 0x3C) return Reject(unknown);
    // 0x31 to 0x3B give 1 to 11 channels and 0x30 gives 24; the counts 12 to 23 between them need
    // the two-byte form 0x3F.
    FChannelCount = b == 0x30 ? 24 : b - 0x30;
    FChannelRequest = true;
    return true;
  }
  if (b <= 0x4F) {
    const uint8_t mode = b - 0x40;
    if (mode >= kModeCount) return Reject(unknown);
    FMode = mode;
    FModeRequest = true;
    return true;
  }
  if (b <= 0x5F) {
    if (b == 0x50 || b == 0x5E || b == 0x5F) {
      // 0x50 gives 0, 0x5E gives 1 and 0x5F gives 2.
      FScrambler = b == 0x50 ? 0 : static_cast<uint8_t>(b - 0x5D);
      FScramblerRequest = true;
      return true;
    }
    return Reject("Unsupported scrambler command " + CommandToMaskedHex(command));
  }
  return true;  // 0x60..0x7F: accepted, nothing to simulate
}

bool TTavro_CommandInterpreter::CheckMultiByte(const std::string& command) {
  const std::string unknown = "Unknown command " + CommandToMaskedHex(command);
  // CheckCommand sends only commands of two or more bytes here, so bytes 0 and 1 exist.
  const uint8_t first = Byte(command, 0);
  switch (first) {
    case 0x03: {
      const uint8_t slice = Byte(command, 1);
      if (command.size() != 2 || slice < 1 || slice > 4) return Reject(unknown);
      // Slice 1 sets bit 0 and slice 3 sets bit 2, so asking for both before a take leaves 5.
      F7902Slices |= static_cast<uint16_t>(1u << (slice - 1));
      return true;
    }
    case 0x10:
      return command.size() == 4 ? true : Reject(unknown);
    case 0x3F: {
      const uint8_t count = Byte(command, 1);
      if (command.size() != 2 || count < 12 || count > 23) return Reject(unknown);
      FChannelCount = count;
      FChannelRequest = true;
      return true;
    }
    case 0x85: {
      if (Byte(command, 1) != kFlashWriteSub)
        return Reject("Unsupported command " + CommandToMaskedHex(command));
      // The length must be right before the address bytes 2 to 5 are read.
      if (command.size() != kFlashWriteLength) return Reject(unknown);
      const uint32_t address = (uint32_t{Byte(command, 2)} << 24) | (uint32_t{Byte(command, 3)} << 16) |
                               (uint32_t{Byte(command, 4)} << 8) | Byte(command, 5);
      // The last address allowed is 0x7E000 + 640 - 128 = 0x7E200, which keeps all 128 bytes
      // inside the image. Slice alignment is not demanded.
      if (address < kSimulFlashBaseAddress ||
          address > kSimulFlashBaseAddress + kSimulFlashSize - kSimulFlashSliceSize)
        return Reject(unknown);
      FFlashOffset = address - kSimulFlashBaseAddress;
      FFlashData = command.substr(6);
      FFlashWriteRequest = true;
      return true;
    }
    default:
      return Reject(unknown);
  }
}

// Returns false so that a check can record the reason and leave in one statement. The caller holds
// FLock.
bool TTavro_CommandInterpreter::Reject(const std::string& text) {
  FErrorCode = Tavro_CmdIgnored;
  FErrorText = text;
  return false;
}

Tavro_Result TTavro_CommandInterpreter::GetErrorCode() const {
  std::lock_guard lock(FLock);
  return FErrorCode;
}

std::string TTavro_CommandInterpreter::GetErrorText() const {
  std::lock_guard lock(FLock);
  return FErrorText;
}

namespace {
// The caller holds FLock, which makes reading and clearing the flag one step.
bool Take(bool& flag) {
  const bool was = flag;
  flag = false;
  return was;
}
}  // namespace

bool TTavro_CommandInterpreter::TakeVersionRequest() {
  std::lock_guard lock(FLock);
  return Take(FVersionRequest);
}

bool TTavro_CommandInterpreter::Take7901Request() {
  std::lock_guard lock(FLock);
  return Take(F7901Request);
}

uint16_t TTavro_CommandInterpreter::Take7902Request() {
  std::lock_guard lock(FLock);
  const uint16_t slices = F7902Slices;
  F7902Slices = 0;
  return slices;
}

bool TTavro_CommandInterpreter::TakeResyncRequest() {
  std::lock_guard lock(FLock);
  return Take(FResyncRequest);
}

bool TTavro_CommandInterpreter::TakeRateRequest(uint8_t& rate, uint32_t& intervalMs) {
  std::lock_guard lock(FLock);
  // The values are handed out even when the result is false; they are then those of the last
  // accepted command, or 0 before the first.
  rate = FRate;
  intervalMs = FIntervalMs;
  return Take(FRateRequest);
}

bool TTavro_CommandInterpreter::TakeChannelRequest(int32_t& channelCount) {
  std::lock_guard lock(FLock);
  channelCount = FChannelCount;
  return Take(FChannelRequest);
}

bool TTavro_CommandInterpreter::TakeModeRequest(uint8_t& mode) {
  std::lock_guard lock(FLock);
  mode = FMode;
  return Take(FModeRequest);
}

bool TTavro_CommandInterpreter::TakeScramblerRequest(uint8_t& scrambler) {
  std::lock_guard lock(FLock);
  scrambler = FScrambler;
  return Take(FScramblerRequest);
}

bool TTavro_CommandInterpreter::TakeUnsupportedRequest() {
  std::lock_guard lock(FLock);
  return Take(FUnsupportedRequest);
}

bool TTavro_CommandInterpreter::TakeFlashWriteRequest(uint32_t& offset, std::string& data) {
  std::lock_guard lock(FLock);
  offset = FFlashOffset;
  data = FFlashData;
  return Take(FFlashWriteRequest);
}

}  // namespace zrv
