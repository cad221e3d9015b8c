// The service thread of a HID counter in measurement mode. It alternates two
// jobs: one queued command chunk out, one input report in, whose data piece
// goes into the device's receive buffer. Reading and writing a report belong
// to the device and come in as callbacks. When a read brings nothing the
// thread suspends itself until a command is written or it is asked to end.
//
// Threads: WriteCommand, DeleteCommands, PendingCommandCount, Resume and
// Terminate run on the device's callers; the callbacks run on the thread.
// Lock guards the queue and the writes into the receive buffer; it is never
// held while a callback talks to the counter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zrv {

class TTavro_BaseDevice;

class THIDThread {
 public:
  // One piece of received data: a length byte n and at least n data bytes;
  // false when nothing could be read.
  using TReadReport = std::function<bool(std::string& data)>;
  // One output chunk of ReportLength bytes.
  using TWriteReport = std::function<bool(const std::string& chunk)>;
  // Ends a read in progress from another thread, and every later one.
  using TCancelRead = std::function<void()>;

  // Owner is not owned and must outlive the thread (its receive buffer takes
  // the data). A thread created suspended runs once resumed.
  THIDThread(TTavro_BaseDevice& owner, bool createSuspended, TReadReport readReport, TWriteReport writeReport,
             int32_t reportLength, TCancelRead cancelRead = nullptr);
  // Terminates, cancels the read and joins.
  ~THIDThread();
  THIDThread(const THIDThread&) = delete;
  THIDThread& operator=(const THIDThread&) = delete;

  // Queues Data (1..255 bytes) as one length byte, the bytes and zero fill
  // to whole chunks, and resumes a suspended thread. False for other lengths.
  bool WriteCommand(const std::string& data);
  void DeleteCommands();
  // Queued chunks.
  int32_t PendingCommandCount() const;

  void Resume();
  // Asks the thread to end: the read in progress is cancelled and a
  // suspended thread wakes. It writes one more pending chunk, then finishes.
  void Terminate();
  bool Terminated() const;
  // Not running: created suspended and not resumed yet, or suspended itself.
  bool Suspended() const;
  // Suspended itself after a read that brought nothing.
  bool SuspendedItself() const;
  bool Finished() const;
  // Waits up to timeoutMs (real time) for the end of Execute; true when done.
  bool WaitFinished(uint32_t timeoutMs);
  // Waits for the end of the thread; safe to call more than once.
  void Join();

  int32_t ReportLength() const { return FReportLength; }

 private:
  struct TChunk {
    std::string Bytes;
    bool First;  // first chunk of a command: its second byte is the command's first
  };

  void Execute();
  bool WaitWhileSuspended();
  void SendOneChunk(const char* logText);
  void HandlePiece(const std::string& piece);
  void AppendToReceiveBuffer(const std::string& data);
  // A failed write is tried again in the next passes, a few times, before
  // the thread may suspend with the chunk still queued.
  static constexpr int kWriteTries = 3;

  TTavro_BaseDevice& FOwner;
  const int32_t FLoggerID;
  const TReadReport FReadReport;
  const TWriteReport FWriteReport;
  const TCancelRead FCancelRead;
  const int32_t FReportLength;

  mutable std::mutex FLock;
  std::condition_variable FWake;
  // Guarded by FLock.
  std::deque<TChunk> FPending;
  uint64_t FGeneration = 0;  // counts DeleteCommands, so a chunk sent meanwhile is not taken for another
  bool FSuspended;
  bool FSuspendedItself = false;
  bool FWakeRequested = false;  // a command came while the current read ran
  bool FTerminated = false;
  bool FFinished = false;
  // Only the thread itself.
  bool FIgnoreData = false;
  int FFailedWrites = 0;  // failed writes of the chunk in front, in a row

  std::mutex FJoinLock;
  std::thread FThread;
};

}  // namespace zrv
