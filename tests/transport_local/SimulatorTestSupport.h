// Helpers of the simulator tests: a reader of the simulator's frame stream, a
// short text per frame, and a pacer that lets the simulator thread run an
// exact number of cycles.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "transport_local/Tavro_SimulThread.h"

namespace zrv::simtest {

struct TSimFrame {
  bool Values = false;  // sync FB FB FB FB; else FB FB FB FC
  uint16_t Id = 0;      // header word or report id, read most significant first
  uint8_t Count = 0;
  std::string Payload;
  std::vector<double> Doubles;  // values frames: read little-endian
  std::string Raw;
};

inline double ReadDoubleLE(std::string_view bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(bytes[i]);
  return std::bit_cast<double>(bits);
}

inline uint32_t ReadU32BE(std::string_view bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
  return v;
}

// Splits a stream into frames; any byte that does not fit fails the test.
inline std::vector<TSimFrame> ParseFrames(std::string_view s) {
  std::vector<TSimFrame> frames;
  size_t pos = 0;
  while (pos < s.size()) {
    if (s.size() - pos < 7 || s.substr(pos, 3) != "\xFB\xFB\xFB") {
      ADD_FAILURE() << "no frame at " << pos;
      break;
    }
    TSimFrame f;
    const auto sync = static_cast<uint8_t>(s[pos + 3]);
    if (sync != 0xFB && sync != 0xFC) {
      ADD_FAILURE() << "bad sync at " << pos;
      break;
    }
    f.Values = sync == 0xFB;
    f.Id = static_cast<uint16_t>((static_cast<uint8_t>(s[pos + 4]) << 8) | static_cast<uint8_t>(s[pos + 5]));
    f.Count = static_cast<uint8_t>(s[pos + 6]);
    const size_t len = f.Values ? f.Count * size_t{8} : f.Count;
    if (s.size() - pos - 7 < len) {
      ADD_FAILURE() << "cut frame at " << pos;
      break;
    }
    f.Payload = std::string(s.substr(pos + 7, len));
    f.Raw = std::string(s.substr(pos, 7 + len));
    if (f.Values)
      for (size_t i = 0; i < f.Count; ++i)
        f.Doubles.push_back(ReadDoubleLE(std::string_view(f.Payload).substr(i * 8)));
    frames.push_back(std::move(f));
    pos += 7 + len;
  }
  return frames;
}

// "T12" time stamp 12, "D0900/4" data frame with its header word and count,
// "VKP/4", "H2900" header changed, "LRT", "VER", "RESYNC", "F1", "F2:1" (slice).
inline std::string Token(const TSimFrame& f) {
  if (f.Values) {
    if (f.Id == 0x7900) return fmt::format("VKP/{}", f.Count);
    return fmt::format("D{:04X}/{}", f.Id, f.Count);
  }
  switch (f.Id) {
    case 0x7016:
      return "T" + std::to_string(ReadU32BE(f.Payload));
    case 0x7020:
      return fmt::format("H{:02X}{:02X}", static_cast<uint8_t>(f.Payload[0]),
                         static_cast<uint8_t>(f.Payload[1]));
    case 0x7100:
      return "LRT";
    case 0x7001:
      return "VER";
    case 0x7F51:
      return "RESYNC";
    case 0x7901:
      return "F1";
    case 0x7902:
      return "F2";
    default:
      return fmt::format("?{:04X}", f.Id);
  }
}

inline std::vector<std::string> Tokens(const std::vector<TSimFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(Token(f));
  return out;
}

// Collects what a frames object sends (from any thread).
class TFrameCollector {
 public:
  TSimulFrameSink Sink() {
    return [this](std::string_view, const std::string& frame, bool) {
      std::lock_guard lock(FLock);
      FStream += frame;
    };
  }
  std::string Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FStream, {});
  }

 private:
  std::mutex FLock;
  std::string FStream;
};

// Lets the simulator thread run exactly the cycles a test asks for. A
// batching pacer tells the thread that the cycles still allowed are due, so
// their frames are handed over together once the thread waits again.
class TStepPacer final : public TTavro_SimulPacer {
 public:
  explicit TStepPacer(bool batching = false) : FBatching(batching) {}
  void Begin() override {}
  bool NextDue(uint32_t) override {
    std::lock_guard lock(FLock);
    return FBatching && FStarted < FAllowed;
  }
  bool WaitNext(uint32_t ms, std::stop_token stop) override {
    std::unique_lock lock(FLock);
    FWaits.push_back(ms);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, stop, [this] { return FStarted < FAllowed; });
    if (FStarted >= FAllowed) return false;
    ++FStarted;
    return true;
  }
  // Runs n cycles and returns when the thread waits for the next one.
  void Run(int n) {
    std::unique_lock lock(FLock);
    FAllowed += n;
    FChanged.notify_all();
    // A guard against a hang, not a timing check.
    if (!FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FEntered > FAllowed; }))
      ADD_FAILURE() << "simulator thread did not come back";
  }
  // Waits the thread asked for, one per cycle, since the last call.
  std::vector<uint32_t> TakeWaits() {
    std::lock_guard lock(FLock);
    return std::exchange(FWaits, {});
  }

 private:
  const bool FBatching;
  std::mutex FLock;
  std::condition_variable_any FChanged;
  int64_t FAllowed = 0;
  int64_t FStarted = 0;
  int64_t FEntered = 0;
  std::vector<uint32_t> FWaits;
};

// Sets the process-wide switches for a test and restores the start values.
class TScopedSimulatorOptions {
 public:
  TScopedSimulatorOptions(bool lrt, bool vkp) { SetSimulatorOptions(lrt, vkp); }
  ~TScopedSimulatorOptions() { SetSimulatorOptions(true, true); }
};

}  // namespace zrv::simtest
