// The pure parts of the serial thread of an ESP counter: the frame scanner
// that ESPRead uses to tell a whole QMJ2 frame from bytes to drop or bytes
// still missing, and the watch that keeps a recovery from waiting for ever on
// a resume request the counter never answers. The thread itself is declared
// with its device in Tavro_SerialDevice.h; both run in Tavro_SerialThread.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zrv {

// What the front of an ESP byte stream holds.
enum class TESPScanKind : uint8_t {
  NeedMore,       // Size: the bytes needed in all (the header first, then the whole frame)
  Frame,          // Size: a whole frame with a good checksum
  NoMagic,        // the stream does not start with "QMJ2"; Drop bytes go
  BadValueCount,  // a header that claims more than 24 values; Drop bytes go
  BadChecksum,    // Size: a whole frame whose byte sum is wrong; Drop bytes go
};

struct TESPScan {
  TESPScanKind Kind = TESPScanKind::NeedMore;
  size_t Size = 0;
  // Bytes to drop before the next magic; at least 1 and at most the input's
  // size. A magic cut off at the end of the input is kept for the next read.
  size_t Drop = 0;
};

// Reads nothing but data, and never past it.
TESPScan ESPScanFrame(std::string_view data);

// Escalation of an unanswered resume request: asked again after WaitMs, and
// after Requests requests the line restarts. A serial thread that began in a
// recovery (the line was restarted or re-opened) does not restart the line
// again: it takes the stream from where it is, and the lost span is told in
// the report stream, so that a counter that ignores resume requests never
// makes the reader drop every later frame.
class TTavro_ESPResumeWatch {
 public:
  static constexpr uint64_t WaitMs = 2000;
  static constexpr int Requests = 3;
  enum class TAction : uint8_t { Wait, Repeat, RestartLine, GiveUp };

  explicit TTavro_ESPResumeWatch(bool startedInRecovery) : FStartedInRecovery(startedInRecovery) {}

  // A resume request was queued (or failed) at nowMs.
  void Requested(uint64_t nowMs) {
    ++FCount;
    FLastMs = nowMs;
  }
  // The stream is in order again: the next recovery starts afresh.
  void Reset() {
    FCount = 0;
    FStartedInRecovery = false;
  }
  // What a recovery should do at nowMs while it still drops frames.
  TAction Check(uint64_t nowMs) const {
    if (FCount == 0 || nowMs < FLastMs + WaitMs) return TAction::Wait;
    if (FCount < Requests) return TAction::Repeat;
    return FStartedInRecovery ? TAction::GiveUp : TAction::RestartLine;
  }
  int RequestCount() const { return FCount; }

 private:
  bool FStartedInRecovery;
  int FCount = 0;
  uint64_t FLastMs = 0;
};

}  // namespace zrv
