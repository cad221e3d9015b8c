#include "foundation/CircularBuffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"

namespace zrv {
namespace {

// Every frame of the escaped byte framing ends with one of these.
bool IsFrameBoundary(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b == 0xBD || b == 0xBF;
}

bool ValidRange(std::string_view data, uint32_t start, uint32_t count) {
  return start >= 1 && start - 1 <= data.size() && count <= data.size() - (start - 1);
}

}  // namespace

double WallUsToUtcMs(int64_t wallUs) {
  constexpr double kUnixEpochMs = 25569.0 * 86400000.0;
  return kUnixEpochMs + static_cast<double>(wallUs) / 1000.0;
}

double NowUtcMs() {
  return WallUsToUtcMs(GetClock().WallUs());
}

TCircularBuffer::TCircularBuffer(int32_t LogId, TTavro_Event* Event, uint32_t Size, bool UseLock)
    : LogId(LogId), BufferSize(Size), Mask(Size - 1), Event(Event) {
  if (Size == 0 || (Size & (Size - 1)) != 0) {
    throw std::invalid_argument(fmt::format("CircularBuffer size {} is not a power of two", Size));
  }
  Data.reset(new char[Size]);
  if (UseLock) Lock = std::make_unique<std::mutex>();
  LogInfo(LogId, fmt::format("CircularBuffer.Create BufferSize={}=0x{:08X}", Size, Size));
}

TCircularBuffer::~TCircularBuffer() = default;

std::unique_lock<std::mutex> TCircularBuffer::Locked() const {
  return Lock ? std::unique_lock<std::mutex>(*Lock) : std::unique_lock<std::mutex>();
}

uint32_t TCircularBuffer::GetAmount() const {
  auto lock = Locked();
  return Statistics.Amount;
}

uint32_t TCircularBuffer::GetFreeSpace() const {
  auto lock = Locked();
  return BufferSize - Statistics.Amount;
}

void TCircularBuffer::AppendLocked(const char* data, uint32_t count) {
  if (count == 0) return;
  const uint32_t first = std::min(count, BufferSize - WriteIndex);
  std::memcpy(Data.get() + WriteIndex, data, first);
  std::memcpy(Data.get(), data + first, count - first);
  WriteIndex = (WriteIndex + count) & Mask;
  WrittenTotal += count;
  Statistics.SetAmount(Statistics.Amount + count);
  // The event is set after the bytes, the amount and the lock (TSignalAfter):
  // a woken reader finds them and does not block on this lock at once.
  SignalDue = true;
}

// Held by a writer after its lock: when the write appended bytes, gives up
// the lock and then sets the receive event.
struct TCircularBuffer::TSignalAfter {
  TCircularBuffer& Buffer;
  std::unique_lock<std::mutex>& Lock;
  ~TSignalAfter() {
    if (!Buffer.SignalDue) return;
    Buffer.SignalDue = false;
    if (Lock.owns_lock()) Lock.unlock();
    if (Buffer.Event) Buffer.Event->SetEvent();
  }
};

void TCircularBuffer::CopyOutLocked(uint32_t position, char* out, uint32_t count) const {
  const uint32_t first = std::min(count, BufferSize - position);
  std::memcpy(out, Data.get() + position, first);
  std::memcpy(out + first, Data.get(), count - first);
}

// After a write that appended bytes: one clock read per write, the only
// cost a report pays for its arrival stamp.
void TCircularBuffer::StampWriteLocked() {
  const int64_t now = GetClock().WallUs();
  if (KeepWriteTime) LastWriteWallUs = now;
  if (StampCount > 0) {
    TStamp& newest = Stamps[(StampFirst + StampCount - 1) % kStampSlots];
    // Writes within one grain share their stamp.
    if (newest.WallUs / StampGrainUs == now / StampGrainUs) {
      newest.End = WrittenTotal;
      newest.WallUs = now;
      return;
    }
  }
  if (StampCount == kStampSlots) {
    // The reader lags far behind: every two neighbours become one, with the
    // later end and time, and the grain doubles. A stamp is then at most two
    // grains late (about twice the lag / the slots: 5 ms at 2.5 s), never
    // early, and this runs once per half a list of writes.
    for (uint32_t j = 0; j < kStampSlots / 2; ++j)
      Stamps[(StampFirst + j) % kStampSlots] = Stamps[(StampFirst + 2 * j + 1) % kStampSlots];
    StampCount = kStampSlots / 2;
    StampGrainUs *= 2;
  }
  Stamps[(StampFirst + StampCount) % kStampSlots] = TStamp{WrittenTotal, now};
  ++StampCount;
}

void TCircularBuffer::ConsumedLocked(uint32_t count) {
  ReadTotal += count;
  while (StampCount > 0) {
    const TStamp& oldest = Stamps[StampFirst];
    const bool completes = oldest.End >= ReadTotal;
    // The first write that ends at or after the read position completed the
    // last byte removed.
    if (completes) ReadArrivalWallUs = oldest.WallUs;
    if (oldest.End > ReadTotal) return;
    StampFirst = (StampFirst + 1) % kStampSlots;
    --StampCount;
    // The reader caught up: finer stamps again.
    if (StampCount < kStampSlots / 4 && StampGrainUs > kFinestGrainUs) StampGrainUs /= 2;
    if (completes) return;
  }
}

bool TCircularBuffer::WriteAnsiIntern(std::string_view Data, uint32_t Start, uint32_t Count) {
  if (!ValidRange(Data, Start, Count)) return false;
  auto lock = Locked();
  TSignalAfter signal{*this, lock};
  try {
    if (!FitsLocked(Count)) return false;
    AppendLocked(Data.data() + Start - 1, Count);
    StampWriteLocked();
    return true;
  } catch (const std::exception& e) {
    LogException(LogId, "TCircularBuffer.WriteAnsiIntern failed", e);
    throw;
  }
}

bool TCircularBuffer::WriteAnsi(std::string_view Data) {
  return WriteAnsiString(Data, 1, static_cast<uint32_t>(std::min<std::size_t>(Data.size(), UINT32_MAX)));
}

bool TCircularBuffer::WriteAnsiString(std::string_view Data, uint32_t Start, uint32_t Count) {
  if (Start == 0 || Count == 0 || !ValidRange(Data, Start, Count)) return false;
  const char* chunk = Data.data() + Start - 1;
  auto lock = Locked();
  TSignalAfter signal{*this, lock};
  try {
    const auto held = static_cast<uint32_t>(HeldBackFrame.size());
    if (held == 0 || (Statistics.Amount != 0 && std::none_of(chunk, chunk + Count, IsFrameBoundary))) {
      // Nothing held back, or the chunk completes no frame yet: plain append.
      if (!FitsLocked(Count)) return false;
      AppendLocked(chunk, Count);
      StampWriteLocked();
      return true;
    }
    // The held-back frame goes in now: all of it and all of the chunk, or nothing.
    if (!FitsLocked(static_cast<std::size_t>(Count) + held)) return false;
    if (Statistics.Amount == 0) {
      AppendLocked(HeldBackFrame.data(), held);
      AppendLocked(chunk, Count);
    } else {
      const auto p = static_cast<uint32_t>(std::find_if(chunk, chunk + Count, IsFrameBoundary) - chunk);
      AppendLocked(chunk, p + 1);
      AppendLocked(HeldBackFrame.data(), held);
      AppendLocked(chunk + p + 1, Count - p - 1);
    }
    HeldBackFrame.clear();
    StampWriteLocked();
    return true;
  } catch (const std::exception& e) {
    LogException(LogId, "TCircularBuffer.WriteAnsiString failed", e);
    throw;
  }
}

bool TCircularBuffer::LastBoundaryLocked(uint32_t& offset) const {
  for (uint32_t i = Statistics.Amount; i-- > 0;) {
    if (IsFrameBoundary(Data[(ReadIndex + i) & Mask])) {
      offset = i;
      return true;
    }
  }
  return false;
}

bool TCircularBuffer::InsertAnsiString(std::string_view Frame) {
  auto lock = Locked();
  TSignalAfter signal{*this, lock};
  try {
    // A frame held back earlier stays in front of this one; the two together
    // are bounded by the free space, so the held-back bytes cannot grow without end.
    const std::size_t total = HeldBackFrame.size() + Frame.size();
    if (!FitsLocked(total)) return false;
    const auto placeBoth = [&] {
      AppendLocked(HeldBackFrame.data(), static_cast<uint32_t>(HeldBackFrame.size()));
      HeldBackFrame.clear();
      AppendLocked(Frame.data(), static_cast<uint32_t>(Frame.size()));
    };
    if (Statistics.Amount == 0 || NoEOL) {
      placeBoth();
      StampWriteLocked();
      return true;
    }
    uint32_t boundary = 0;
    if (!LastBoundaryLocked(boundary)) {
      // The whole content is one incomplete frame: the next write that
      // completes it places this one.
      HeldBackFrame.append(Frame);
      return true;
    }
    const uint32_t tailLength = Statistics.Amount - boundary - 1;
    std::string tail(tailLength, '\0');
    CopyOutLocked((ReadIndex + boundary + 1) & Mask, tail.data(), tailLength);
    WriteIndex = (WriteIndex - tailLength) & Mask;
    WrittenTotal -= tailLength;
    // The lifted bytes come back after the frame: they take its stamp
    // (a later one, never an earlier one).
    for (uint32_t i = StampCount; i-- > 0;) {
      TStamp& stamp = Stamps[(StampFirst + i) % kStampSlots];
      if (stamp.End <= WrittenTotal) break;
      stamp.End = WrittenTotal;
    }
    Statistics.SetAmount(Statistics.Amount - tailLength);
    placeBoth();
    AppendLocked(tail.data(), tailLength);
    StampWriteLocked();
    return true;
  } catch (const std::exception& e) {
    LogException(LogId, "TCircularBuffer.InsertAnsiString failed", e);
    throw;
  }
}

void TCircularBuffer::ResetEventIfWantedLocked() {
  if (Event && ResetEventWhenEmpty) Event->ResetEvent();
}

bool TCircularBuffer::PeekChar(uint8_t& Ch) {
  auto lock = Locked();
  if (Statistics.Amount == 0 || BufferCleared) {
    if (BufferCleared) LogInfo(LogId, "CircularBuffer.PeekChar nichts liefern, BufferCleared");
    ResetEventIfWantedLocked();
    return false;
  }
  Ch = static_cast<uint8_t>(Data[ReadIndex]);
  Peeked = true;
  StalePeek = false;
  return true;
}

void TCircularBuffer::PeekAnsiString(std::string& S, uint32_t Count) {
  if (Count == 0) {
    S.clear();
    return;
  }
  auto lock = Locked();
  PeekLocked(S, Count);
}

bool TCircularBuffer::Peek(char* Out, uint32_t Count) {
  if (Count == 0) return false;
  auto lock = Locked();
  if (!PeekableLocked(Count)) return false;
  CopyOutLocked(ReadIndex, Out, Count);
  Peeked = true;
  StalePeek = false;
  return true;
}

bool TCircularBuffer::PeekableLocked(uint32_t Count) {
  if (Statistics.Amount >= Count && !BufferCleared) return true;
  if (BufferCleared) LogInfo(LogId, "CircularBuffer.PeekAnsiString nichts liefern, BufferCleared");
  ResetEventIfWantedLocked();
  return false;
}

void TCircularBuffer::PeekLocked(std::string& S, uint32_t Count) {
  if (Count == 0 || !PeekableLocked(Count)) {
    S.clear();
    return;
  }
  // The caller's string is reused as it is: only bytes it did not hold yet
  // are filled before they are overwritten (a reader that peeks the same
  // length again pays for no fill at all).
  S.resize(Count);
  CopyOutLocked(ReadIndex, S.data(), Count);
  Peeked = true;
  StalePeek = false;
}

bool TCircularBuffer::Confirm(uint32_t Count) {
  auto lock = Locked();
  return ConfirmLocked(Count);
}

bool TCircularBuffer::ConfirmLocked(uint32_t Count) {
  if (Statistics.Amount < Count) return false;
  // The bytes the reader peeked were thrown away before it confirmed them:
  // removing Count bytes now would drop data that came after the clear, unseen.
  if (StalePeek && Count > 0) {
    StalePeek = false;
    return false;
  }
  Peeked = false;
  ReadIndex = (ReadIndex + Count) & Mask;
  Statistics.SetAmount(Statistics.Amount - Count);
  if (Count > 0) ConsumedLocked(Count);
  return true;
}

void TCircularBuffer::ReadAnsiString(std::string& S, uint32_t Count) {
  auto lock = Locked();
  PeekLocked(S, Count);
  if (!S.empty()) ConfirmLocked(Count);
}

void TCircularBuffer::ClearLocked() {
  ReadIndex = 0;
  WriteIndex = 0;
  // The stamps of thrown-away bytes go with them.
  ReadTotal = WrittenTotal;
  StampCount = 0;
  StampGrainUs = kFinestGrainUs;
  if (Statistics.Amount > 0) {
    BufferCleared = true;
    StalePeek = Peeked;
    Peeked = false;
    LogInfo(LogId, "CircularBuffer.Clear: set BufferCleared");
  } else if (!BufferCleared) {
    LogInfo(LogId, "CircularBuffer.Clear: without set BufferCleared");
  }
  Statistics.SetAmount(0);
  ResetEventIfWantedLocked();
}

void TCircularBuffer::Clear() {
  auto lock = Locked();
  ClearLocked();
}

void TCircularBuffer::ClearAfterOverflow() {
  auto lock = Locked();
  Statistics.AddOverflow();
  ClearLocked();
}

void TCircularBuffer::SetReceivedDataIgnored() {
  auto lock = Locked();
  if (!BufferCleared) LogInfo(LogId, "CircularBuffer.SetReceivedDataIgnored: set BufferCleared");
  BufferCleared = true;
}

void TCircularBuffer::SetNoEOL() {
  auto lock = Locked();
  NoEOL = true;
  LogInfo(LogId, "CircularBuffer.SetNoEOL");
}

bool TCircularBuffer::GetNoEOL() const {
  auto lock = Locked();
  return NoEOL;
}

bool TCircularBuffer::TakeBufferCleared() {
  auto lock = Locked();
  const bool cleared = BufferCleared;
  BufferCleared = false;
  return cleared;
}

void TCircularBuffer::SetResetEventWhenEmpty(bool Value) {
  auto lock = Locked();
  ResetEventWhenEmpty = Value;
}

bool TCircularBuffer::GetResetEventWhenEmpty() const {
  auto lock = Locked();
  return ResetEventWhenEmpty;
}

void TCircularBuffer::GetStatistics(TTavro_BufferStatistics& Out) const {
  auto lock = Locked();
  Out = Statistics;
}

void TCircularBuffer::SetKeepWriteTime(bool Value) {
  auto lock = Locked();
  KeepWriteTime = Value;
}

double TCircularBuffer::GetLastWriteTime() const {
  auto lock = Locked();
  if (LastWriteWallUs == 0) return 0;
  const Clock& clock = GetClock();
  return clock.LocalNow() - static_cast<double>(clock.WallUs() - LastWriteWallUs) / 86400e6;
}

double TCircularBuffer::GetReadArrivalUtcMs() const {
  auto lock = Locked();
  return ReadArrivalWallUs == 0 ? std::numeric_limits<double>::quiet_NaN() : WallUsToUtcMs(ReadArrivalWallUs);
}

}  // namespace zrv
