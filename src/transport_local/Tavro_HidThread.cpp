#include "transport_local/Tavro_HidThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_CommandMask.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

THIDThread::THIDThread(TTavro_BaseDevice& owner, bool createSuspended, TReadReport readReport,
                       TWriteReport writeReport, int32_t reportLength, TCancelRead cancelRead)
    : FOwner(owner),
      FLoggerID(owner.GetLogId()),
      FReadReport(std::move(readReport)),
      FWriteReport(std::move(writeReport)),
      FCancelRead(std::move(cancelRead)),
      FReportLength(std::max<int32_t>(reportLength, 2)),
      FSuspended(createSuspended) {
  FThread = std::thread([this] { Execute(); });
}

THIDThread::~THIDThread() {
  Terminate();
  Join();
}

void THIDThread::Join() {
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

bool THIDThread::WriteCommand(const std::string& data) {
  LogInfo(FLoggerID, "### HIDThread.WriteCommand " + CommandToMaskedHex(data));
  if (data.empty() || data.size() > 255) {
    LogError(FLoggerID, fmt::format("### HIDThread.WriteCommand: invalid command length {}", data.size()));
    return false;
  }
  // The length byte makes the command one byte longer; the last chunk is zero-filled.
  std::string piece(1, static_cast<char>(data.size()));
  piece += data;
  const size_t length = static_cast<size_t>(FReportLength);
  piece.resize((piece.size() + length - 1) / length * length, '\0');
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t at = 0; at < piece.size(); at += length)
      FPending.push_back({piece.substr(at, length), at == 0});
    FWakeRequested = true;
    FSuspended = false;
    FSuspendedItself = false;
  }
  FWake.notify_all();
  return true;
}

void THIDThread::DeleteCommands() {
  std::string dropped;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& c : FPending)
      dropped += c.First ? LengthPrefixedToMaskedHex(c.Bytes) : StrToHex(c.Bytes);
    FPending.clear();
    ++FGeneration;
  }
  if (!dropped.empty()) LogInfo(FLoggerID, "THIDThread.DeleteCommands " + dropped);
}

int32_t THIDThread::PendingCommandCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FPending.size());
}

void THIDThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWakeRequested = true;
    FSuspended = false;
    FSuspendedItself = false;
  }
  FWake.notify_all();
}

void THIDThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FTerminated) return;
    FTerminated = true;
  }
  FWake.notify_all();
  // A read that waits for the counter would hold the end back by up to its
  // time-out; cancelled, it returns at once.
  if (FCancelRead) FCancelRead();
}

bool THIDThread::Terminated() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTerminated;
}

bool THIDThread::Suspended() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSuspended;
}

bool THIDThread::SuspendedItself() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSuspendedItself;
}

bool THIDThread::Finished() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFinished;
}

bool THIDThread::WaitFinished(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return FWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FFinished; });
}

bool THIDThread::WaitWhileSuspended() {
  std::unique_lock<std::mutex> lock(FLock);
  FWake.wait(lock, [this] { return !FSuspended || FTerminated; });
  // A command written from here on keeps the thread from suspending at the end of this pass.
  FWakeRequested = false;
  return !FTerminated;
}

void THIDThread::SendOneChunk(const char* logText) {
  TChunk chunk;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPending.empty()) return;
    chunk = FPending.front();
    generation = FGeneration;
  }
  LogInfo(FLoggerID, logText);
  // Written without the lock: a caller queueing a command never waits for the counter.
  if (!FWriteReport(chunk.Bytes)) {  // stays queued, written again next pass
    ++FFailedWrites;
    return;
  }
  FFailedWrites = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGeneration == generation && !FPending.empty()) FPending.pop_front();
  }
  const auto command = static_cast<uint8_t>(chunk.Bytes.size() > 1 ? chunk.Bytes[1] : 0);
  if (chunk.First && (command & 0x80) != 0 && command != 0x85) {
    // The counter restarts its buffer: what is still on its way is stale.
    FIgnoreData = true;
    LogInfo(FLoggerID, "### HIDThread: IgnoreDataUntilStreamInterrupted ###");
    std::lock_guard<std::mutex> lock(FLock);
    FOwner.ReceiveBuffer().Clear();
  }
}

void THIDThread::AppendToReceiveBuffer(const std::string& data) {
  TCircularBuffer& buffer = FOwner.ReceiveBuffer();
  std::lock_guard<std::mutex> lock(FLock);
  if (!buffer.WriteAnsi(data)) {
    buffer.ClearAfterOverflow();
    LogError(FLoggerID, "################### HIDThread: Buffer overflow -> Buffer cleared");
    buffer.WriteAnsi(data);
  }
}

void THIDThread::HandlePiece(const std::string& piece) {
  std::string data;
  if (!piece.empty()) {
    const size_t n = static_cast<uint8_t>(piece[0]);
    data = piece.substr(1, n);  // a piece shorter than its length byte gives what it has
  }
  const bool null = std::all_of(data.begin(), data.end(), [](char c) { return c == '\0'; });
  if (null) {
    // The counter's sign that its stream was interrupted.
    {
      std::lock_guard<std::mutex> lock(FLock);
      FOwner.ReceiveBuffer().Clear();
    }
    LogInfo(FLoggerID,
            "################### HIDThread: Null-String empfangen -> Empfangspuffer gelöscht "
            "#####################");
    if (FIgnoreData)
      LogInfo(FLoggerID, "################### HIDThread: Reset IgnoreDataUntilStreamInterrupted");
    FIgnoreData = false;
    return;
  }
  if (FIgnoreData) {
    LogInfo(FLoggerID, fmt::format("################### HIDThread: IgnoreDataUntilStreamInterrupted ({}): {}",
                                   data.size(), StrToHex(data)));
    FOwner.ReceiveBuffer().SetReceivedDataIgnored();
    return;
  }
  AppendToReceiveBuffer(data);
  if (FOwner.GetLowLevelLog()) {
    LogInfo(FLoggerID, fmt::format("####   HIDThread: read({})={}", data.size(), StrToHex(data)));
  }
}

void THIDThread::Execute() {
  try {
    while (WaitWhileSuspended()) {
      SendOneChunk("### HIDThread: zuerst Kommando senden ###");
      std::string piece;
      if (FReadReport(piece)) {
        HandlePiece(piece);
        continue;
      }
      std::lock_guard<std::mutex> lock(FLock);
      // A command written during this pass keeps the thread going, and so
      // does a queued chunk, unless its writes failed kWriteTries times.
      const bool send = !FPending.empty() && FFailedWrites < kWriteTries;
      if (!FTerminated && !FWakeRequested && !send) {
        LogInfo(FLoggerID, "################### HIDThread.Suspend ####################");
        FSuspended = true;
        FSuspendedItself = true;
        FFailedWrites = 0;  // the next wake gives a queued command its tries anew
      }
    }
    LogInfo(FLoggerID, "################### HIDThread.Terminated ####################");
    bool pending;
    {
      std::lock_guard<std::mutex> lock(FLock);
      pending = !FPending.empty();
    }
    // A stop command queued just before the end still reaches the counter.
    if (pending) SendOneChunk("################### HIDThread Abschluss-Kdo ####################");
  } catch (const std::exception& e) {
    LogException(FLoggerID, "HIDThread.Execute failed", e);
  } catch (...) {
    LogError(FLoggerID, "HIDThread.Execute failed");
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFinished = true;
    FTerminated = true;
  }
  FWake.notify_all();
}

}  // namespace zrv
