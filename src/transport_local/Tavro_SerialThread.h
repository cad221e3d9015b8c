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

// The serial thread's bookkeeping of resume requests, on positions and a
// millisecond clock given by the caller.
//
// Escalation: an unanswered request is asked again after WaitMs, and after
// Requests requests the line restarts. A serial thread that began in a
// recovery (the line was restarted or re-opened) does not restart the line
// again: it takes the stream from where it is, and the lost span is told in
// the report stream, so that a counter that ignores resume requests never
// makes the reader drop every later frame.
//
// Late answers: a request answered after the requested position had arrived
// anyway (a repeated request, or bytes that were only inserted between two
// frames) makes the counter resend frames the reader has delivered already.
// Once a recovery has reached its position, a frame at that position again
// starts a skip of everything before the position expected next.
class TTavro_ESPResumeWatch {
 public:
  static constexpr uint64_t WaitMs = 2000;
  static constexpr int Requests = 3;
  static constexpr uint32_t PositionMask = 0x1FFFF;
  enum class TAction : uint8_t { Wait, Repeat, RestartLine, GiveUp };

  explicit TTavro_ESPResumeWatch(bool startedInRecovery) : FStartedInRecovery(startedInRecovery) {}

  // A resume request was sent (or failed) at nowMs.
  void Requested(uint64_t nowMs) {
    ++FCount;
    FLastMs = nowMs;
  }
  // What a recovery should do at nowMs while it still drops frames.
  TAction Check(uint64_t nowMs) const {
    if (FCount == 0 || nowMs < FLastMs + WaitMs) return TAction::Wait;
    if (FCount < Requests) return TAction::Repeat;
    return FStartedInRecovery ? TAction::GiveUp : TAction::RestartLine;
  }
  int RequestCount() const { return FCount; }

  // A frame was taken in order: the next recovery starts afresh.
  void StreamInOrder() {
    FCount = 0;
    FStartedInRecovery = false;
  }
  // The recovery reached its position.
  void Resumed(uint32_t position) {
    StreamInOrder();
    FResumedAt = position & PositionMask;
    FHasResumed = true;
    FSkipping = false;
  }
  // The recovery gave up: nothing was resumed that could be resent.
  void GaveUp() {
    StreamInOrder();
    FHasResumed = false;
    FSkipping = false;
  }
  // Outside a recovery: whether the frame at ptr is a resent one, given the
  // position expected next.
  bool IsResent(uint32_t ptr, uint32_t expected) {
    ptr &= PositionMask;
    expected &= PositionMask;
    if (ptr == expected || !FHasResumed) {
      FSkipping = false;
      return false;
    }
    const uint32_t delivered = (expected - FResumedAt) & PositionMask;
    const uint32_t offset = (ptr - FResumedAt) & PositionMask;
    FSkipping = FSkipping ? offset < delivered : ptr == FResumedAt;
    return FSkipping;
  }

 private:
  bool FStartedInRecovery;
  int FCount = 0;
  uint64_t FLastMs = 0;
  bool FHasResumed = false;
  bool FSkipping = false;
  uint32_t FResumedAt = 0;
};

}  // namespace zrv
