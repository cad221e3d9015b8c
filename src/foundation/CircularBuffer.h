// The byte queue between a transport thread (the writer) and the report
// reader: writes are all or nothing and set the receive event, peeks deliver
// exactly the bytes asked for or nothing, and nothing leaves the buffer
// before Confirm. The writer can also insert a frame of its own at the last
// frame boundary (0xBD or 0xBF) and mark the content as cleared.
//
// Threads: one writer and one reader at a time; every operation takes the
// buffer's lock, statistics included. A write sets the receive event just
// after it gave up the lock. Lock order: buffer, then the event's and the
// logger's own locks; nothing else is called while it is held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

class TTavro_Event;

// UTC of the wall clock as milliseconds of TDateTime (days since 1899-12-30
// x 86400000): the unit of the arrival stamps of reports.
double WallUsToUtcMs(int64_t wallUs);
// The Clock seam's wall clock now, in that unit.
double NowUtcMs();

class TCircularBuffer {
 public:
  // Size must be a power of two (std::invalid_argument otherwise). Event may
  // be null and is not owned. Without UseLock the buffer is for one thread.
  TCircularBuffer(int32_t LogId, TTavro_Event* Event, uint32_t Size, bool UseLock);
  ~TCircularBuffer();
  TCircularBuffer(const TCircularBuffer&) = delete;
  TCircularBuffer& operator=(const TCircularBuffer&) = delete;

  uint32_t GetBufferSize() const { return BufferSize; }
  uint32_t GetAmount() const;
  uint32_t GetFreeSpace() const;

  // Appends Count bytes of Data from the 1-based Start, placing a held-back
  // frame first when there is one. False, with nothing written, when Start
  // or Count is 0, the range lies outside Data or the bytes do not fit.
  bool WriteAnsiString(std::string_view Data, uint32_t Start, uint32_t Count);
  bool WriteAnsi(std::string_view Data);
  // Places a complete frame after the last complete frame held; while the
  // content holds no frame boundary the frame is held back and goes in with
  // the next write that completes a frame. False when it does not fit.
  bool InsertAnsiString(std::string_view Frame);
  // The raw append that every write ends in.
  bool WriteAnsiIntern(std::string_view Data, uint32_t Start, uint32_t Count);

  bool PeekChar(uint8_t& Ch);
  // Exactly Count bytes, or empty. S's storage is reused.
  void PeekAnsiString(std::string& S, uint32_t Count);
  // Exactly Count bytes into Out (room for Count bytes), or false and nothing.
  bool Peek(char* Out, uint32_t Count);
  // Removes Count bytes from the front. False, removing nothing, when fewer
  // are held, and once when a Clear threw away the bytes of the reader's
  // last peek before it confirmed them.
  bool Confirm(uint32_t Count);
  // Peek and, when something came, Confirm, as one step.
  void ReadAnsiString(std::string& S, uint32_t Count);

  void Clear();
  void ClearAfterOverflow();
  void SetReceivedDataIgnored();
  void SetNoEOL();
  bool GetNoEOL() const;
  // Whether bytes were thrown away since the last call; resets the mark.
  bool TakeBufferCleared();

  void SetResetEventWhenEmpty(bool Value);
  bool GetResetEventWhenEmpty() const;
  void GetStatistics(TTavro_BufferStatistics& Statistics) const;
  // Local date-time of the last successful write since SetKeepWriteTime(true);
  // 0 before the first.
  void SetKeepWriteTime(bool Value);
  double GetLastWriteTime() const;
  // When the bytes the reader removed last (Confirm, ReadAnsiString) were
  // read from the device: UTC ms (TDateTime days x 86400000, Clock.h
  // WallUsToUtcMs) of the write that completed the last of them. NaN before
  // any, and for bytes that a Clear threw away. A report's arrival is that
  // of the read that completed its frame, whenever the reader gets to it.
  double GetReadArrivalUtcMs() const;

 private:
  struct TSignalAfter;
  std::unique_lock<std::mutex> Locked() const;
  bool FitsLocked(std::size_t count) const { return count <= BufferSize - Statistics.Amount; }
  void AppendLocked(const char* data, uint32_t count);
  void CopyOutLocked(uint32_t position, char* out, uint32_t count) const;
  bool LastBoundaryLocked(uint32_t& offset) const;
  // Count bytes can be peeked; else the event is reset as for an empty read.
  bool PeekableLocked(uint32_t Count);
  void PeekLocked(std::string& S, uint32_t Count);
  bool ConfirmLocked(uint32_t Count);
  void ClearLocked();
  void ResetEventIfWantedLocked();
  void StampWriteLocked();
  void ConsumedLocked(uint32_t count);

  const int32_t LogId;
  const uint32_t BufferSize;
  const uint32_t Mask;
  std::unique_ptr<char[]> Data;
  std::unique_ptr<std::mutex> Lock;
  TTavro_Event* const Event;

  // Guarded by Lock.
  bool BufferCleared = false;
  bool Peeked = false;     // a peek awaits its Confirm
  bool StalePeek = false;  // that peek's bytes were thrown away by a Clear
  uint32_t ReadIndex = 0;
  uint32_t WriteIndex = 0;
  bool NoEOL = false;
  std::string HeldBackFrame;
  int64_t LastWriteWallUs = 0;
  bool KeepWriteTime = false;
  bool ResetEventWhenEmpty = true;
  bool SignalDue = false;  // a write appended bytes: set the event after the lock
  TTavro_BufferStatistics Statistics;

  // Arrival stamps: the wall time of each write, keyed by the stream
  // position (bytes ever written) at its end; writes within one grain (1 ms
  // while the reader keeps up) share one. Bounded: when the reader lags so
  // far that the list is full, neighbours are merged and the grain grows
  // (their bytes then carry the later time).
  struct TStamp {
    uint64_t End = 0;
    int64_t WallUs = 0;
  };
  static constexpr uint32_t kStampSlots = 1024;
  static constexpr int64_t kFinestGrainUs = 1000;
  int64_t StampGrainUs = kFinestGrainUs;
  std::array<TStamp, kStampSlots> Stamps{};
  uint32_t StampFirst = 0;
  uint32_t StampCount = 0;
  uint64_t WrittenTotal = 0;      // stream position of WriteIndex
  uint64_t ReadTotal = 0;         // stream position of ReadIndex
  int64_t ReadArrivalWallUs = 0;  // 0: not known
};

}  // namespace zrv
