/*
 * Delivers text lines and archive records to a receiver over an outgoing TCP connection, with one
 * writer thread per client doing the writes. The writer starts with the client object, before
 * there is a connection, and waits on an empty queue; StartData must therefore connect and queue
 * the authentication line before data are sent. Entries queued by SendData and SendArchiv are
 * taken over in batches by Execute and written in order. A write failure is stored in the writer's
 * state and reaches the client with the next queueing, through Queued. Stopping runs in the order
 * stop, join, close.
 */
#include "transport_net/Tavro_TcpDataClient.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <typeinfo>
#include <utility>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {

namespace {

// Used for the log line of a failed write. A stamped line appears without its time prefix, and a
// record as its time range instead of its data.
std::string EntryText(const TClientThread::TEntry& entry) {
  if (const auto* line = std::get_if<std::string>(&entry)) return *line;
  if (const auto* stamped = std::get_if<TClientThread::TStampedLine>(&entry)) return stamped->Text;
  return TimeRangeText(std::get<TStoreDataRecord>(entry));
}

// A closed connection and a time-out are expected ends of a transfer, so they are not counted as
// socket errors and get no extra log line with their number.
bool IsSocketError(int code) {
  return code != 0 && !TcpSocket::IsClosedCode(code) && code != TcpSocket::kErrTimeout;
}

}  // namespace

// ---------------------------------------------------------------------------
// TClientThread

TClientThread::TClientThread(int32_t logId, TcpSocket& connection, std::string name, TTcpTimeOptions time)
    : logId_(logId), connection_(connection), name_(std::move(name)), time_(std::move(time)) {
  // Started in the body, when all members exist, because Execute uses the lock, the queue and the
  // event at once.
  thread_ = std::thread(&TClientThread::Execute, this);
}

TClientThread::~TClientThread() {
  // The thread must have ended before the members go: it works on them, and destroying a joinable
  // std::thread ends the program.
  Stop();
  Join();
}

void TClientThread::Stop() {
  // The exchange lets just the first caller signal. If the writer already ended by itself the mark
  // is set, and there is nobody left to wake.
  if (terminated_.exchange(true)) return;
  writeEvent_.SetEvent();
}

void TClientThread::Join() {
  // A thread cannot join itself, and after a completed join the thread is no longer joinable, so a
  // later call returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string TClientThread::ErrorText() const {
  std::lock_guard lock(lock_);
  return errorText_;
}

Tavro_Result TClientThread::Send(std::string line) {
  // The answer for a dropped line is the State: Tavro_No_Err after an ordinary Stop,
  // Tavro_WriteError after a failure. A caller cannot tell from 0 alone that the line was queued.
  if (terminated_.load()) {
    LogInfo(logId_, "TcpClientThread(" + name_ + ").Send already terminated, ignore data=" + line);
    return State();
  }
  return Queue(std::move(line));
}

Tavro_Result TClientThread::Send(TStampedLine line) {
  if (terminated_.load()) {
    LogInfo(logId_, "TcpClientThread(" + name_ + ").Send already terminated, ignore data=" + line.Text);
    return State();
  }
  return Queue(std::move(line));
}

Tavro_Result TClientThread::Send(TStoreDataRecord record) {
  if (terminated_.load()) {
    LogInfo(logId_, "TcpClientThread(" + name_ +
                        ").Send already terminated, ignore rec=" + DateTimeToStr(record.StartTime));
    return State();
  }
  return Queue(std::move(record));
}

Tavro_Result TClientThread::Queue(TEntry entry) {
  bool wake = false;
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(entry));
    // Only a writer that waits for work needs the event; a busy one comes
    // back for the queue by itself.
    wake = idle_;
    // Cleared under the same lock, so when several lines arrive before the writer wakes, the first
    // one signals and the others do not.
    idle_ = false;
  }
  if (wake) writeEvent_.SetEvent();
  // Tells about earlier writes, not about this entry: if writing this one fails, a later call
  // reports it.
  return State();
}

void TClientThread::Fail(const std::string& reason) {
  // Ended before the failure shows: whoever sees State 11 finds new entries refused.
  terminated_.store(true);
  {
    std::lock_guard lock(lock_);
    errorText_ = reason;
  }
  // Stored last, because Queued fetches the error text as soon as it sees this state, and the
  // reason must be in place by then.
  state_.store(Tavro_WriteError);
}

bool TClientThread::WriteBytes(std::string_view bytes, const TEntry& first) {
  const int rc = connection_.Write(bytes);
  if (rc == 0) return true;
  const std::string reason = TcpSocketReason(rc);
  if (IsSocketError(rc)) LogError(logId_, fmt::format("SocketError={} -> {}", rc, reason));
  Fail(reason);
  LogError(logId_,
           "TcpClientThread(" + name_ + ").WriteLn failed: " + reason + ", content=" + EntryText(first));
  return false;
}

bool TClientThread::WriteBatch(const std::vector<TEntry>& batch) {
  // Runs of text lines go out in one write of up to kChunkBytes: one system
  // call per run instead of one per line.
  std::string chunk;
  // Points into the batch, which does not change while it is written, so the pointer stays valid
  // until the flush that may log it.
  const TEntry* chunkFirst = nullptr;
  auto flush = [&]() {
    // An empty chunk counts as success, which allows a flush before each record and at the end
    // without a check by the caller.
    if (chunk.empty()) return true;
    const bool ok = WriteBytes(chunk, *chunkFirst);
    chunk.clear();
    return ok;
  };
  for (const TEntry& entry : batch) {
    const auto* line = std::get_if<std::string>(&entry);
    const auto* stamped = std::get_if<TStampedLine>(&entry);
    if (line || stamped) {
      // A stamped line is never empty: its prefix ends in a blank.
      if (line && line->empty()) {
        if (LogIsOpen(logId_)) LogInfo(logId_, "TcpClientThread(" + name_ + "): no content");
        // An empty line is dropped altogether; not even its CR LF reaches the receiver.
        continue;
      }
      if (chunk.empty()) chunkFirst = &entry;
      if (stamped) {
        chunk += TcpDataLinePrefix(time_, stamped->UtcNow, stamped->LineTime);
        chunk += stamped->Text;
      } else {
        chunk += *line;
      }
      chunk += "\r\n";
      // The size is tested after appending, so a write can exceed the limit by part of a line:
      // 65000 bytes gathered plus a line of 1000 go out as 66000 in one write.
      if (chunk.size() >= kChunkBytes && !flush()) return false;
      continue;
    }
    // Lines gathered so far must go out before the record, or the receiver would see them out of
    // order.
    if (!flush()) return false;
    if (!WriteBytes(EncodeStoreRecord(std::get<TStoreDataRecord>(entry)), entry)) return false;
  }
  return flush();
}

void TClientThread::Execute() {
  LogInfo(logId_, "TcpClientThread(" + name_ + "): Execute START");
  std::vector<TEntry> batch;
  auto takeQueue = [&] {
    std::lock_guard lock(lock_);
    // The batch is empty at this point, so the queue gets back an empty vector. Swapping moves no
    // entries and keeps the lock short for the threads that queue.
    batch.swap(queue_);
  };
  try {
    bool written = true;
    while (written && !terminated_.load()) {
      bool idle = false;
      {
        std::lock_guard lock(lock_);
        // The look at the queue and the idle mark share one lock with Queue. An entry is either
        // seen here or finds the mark set and signals, so none is left waiting unnoticed.
        idle = queue_.empty();
        idle_ = idle;
      }
      // A wait that times out returns to the loop condition and looks at the queue again. After a
      // signal from Stop the batch may be empty, which WriteBatch accepts as written.
      if (idle && writeEvent_.WaitFor(kWakeMs) != TWaitResult::wrSignaled) continue;
      takeQueue();
      written = WriteBatch(batch);
      batch.clear();
      // While lines keep coming the writer collects them for a moment
      // instead of being woken for each one: the feeding thread then pays
      // one lock per line and no wake-up. Stop cuts the pause short.
      if (written && !terminated_.load()) writeEvent_.WaitFor(kPaceMs);
    }
    // Stopped: what was queued before the stop still goes out, so that a
    // receiver that disconnects gets every line up to then.
    if (written) {
      takeQueue();
      WriteBatch(batch);
      batch.clear();
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread function would end the program, so it becomes the same
    // lasting failure as a failed write.
    const std::string text = TcpFailureReason(e.what());
    Fail(text);
    LogError(logId_, "TcpClientThread(" + name_ + ").Execute Exception (" + typeid(e).name() + "): " + text);
  }
  // Nothing more is written on this connection: end it, so that the
  // receiver sees the stream end instead of a line cut and continued.
  if (State() != Tavro_No_Err) connection_.Shutdown();
  terminated_.store(true);
  LogInfo(logId_, "TcpClientThread(" + name_ + "): Execute END");
}

// ---------------------------------------------------------------------------
// TTcpDataClient

TTcpDataClient::TTcpDataClient(int32_t logId, std::string host, uint16_t port, uint8_t mode,
                               TTcpTimeOptions time)
    : logId_(logId),
      host_(std::move(host)),
      port_(port),
      mode_(mode),
      time_(std::move(time)),
      writer_(logId, connection_, fmt::format("{}:{}", host_, port_), time_) {}

TTcpDataClient::~TTcpDataClient() {
  // The writer's own destructor would also stop and join, but it runs after this body. Without
  // these two calls Close would come before the last queued lines are written.
  writer_.Stop();
  writer_.Join();
  connection_.Close();
}

std::string TTcpDataClient::ToString() const {
  return fmt::format("TcpDataClient: Peer={}:{}, Mode={}", host_, port_, TcpModeName(mode_));
}

std::string TTcpDataClient::ErrorText() const {
  std::lock_guard lock(errorLock_);
  return errorText_;
}

void TTcpDataClient::SetErrorText(const std::string& text) {
  std::lock_guard lock(errorLock_);
  errorText_ = text;
}

std::string TTcpDataClient::SocketReason(int code) const {
  const std::string reason = TcpSocketReason(code);
  if (IsSocketError(code)) LogError(logId_, fmt::format("SocketError={} -> {}", code, reason));
  return reason;
}

Tavro_Result TTcpDataClient::StartData(std::string& answer) {
  Tavro_Result result = Tavro_No_Err;
  try {
    const int rc = connection_.Connect(host_, port_, connectTimeoutMs_);
    if (rc != 0) {
      const std::string reason = SocketReason(rc);
      SetErrorText(reason);
      LogError(logId_, "TcpDataClient.StartData.Connect failed: " + reason);
      answer = TcpAnswerConnectFailed(reason);
      result = Tavro_Err_ConnectFailed;
    } else {
      answer = std::string(kTcpAnswerOk);
      // A failure here is logged and kept as the error text, but the start goes on and still
      // answers "OK" if the authentication line can be queued.
      if (const int trc = connection_.SetSendTimeout(kSendTimeoutMs); trc != 0) {
        const std::string reason = SocketReason(trc);
        SetErrorText(reason);
        LogError(logId_, "TcpDataClient.StartData.WriteTimeout failed: " + reason);
      }
      LogInfo(logId_, "TcpDataClient.StartData AUTH-String senden");
      // The authentication line never carries a time prefix.
      try {
        // Success means queued, not delivered. If the write fails later, the next SendData or
        // SendArchiv reports it.
        result = Queued(writer_.Send(TcpAuthLine()));
      } catch (const std::exception& e) {
        const std::string text = TcpFailureReason(e.what());
        SetErrorText(text);
        LogError(logId_,
                 std::string("TcpDataClient.SendData.WriteLn failed (") + typeid(e).name() + "): " + text);
        result = Tavro_Err_RequestFailed;
      }
      // A receiver that never gets its authentication line must not be told "OK".
      if (result != Tavro_No_Err) answer = TcpAnswerConnectFailed(ErrorText());
    }
  } catch (const std::exception& e) {
    const std::string text = TcpFailureReason(e.what());
    SetErrorText(text);
    LogError(logId_,
             std::string("TcpDataClient.StartData.Connect failed (") + typeid(e).name() + "): " + text);
    answer = TcpAnswerConnectFailed(text);
    result = Tavro_Err_ConnectFailed;
  }
  LogInfo(logId_, "TcpDataClient.StartData response=" + answer);
  return result;
}

Tavro_Result TTcpDataClient::StopData(std::string& answer) {
  LogInfo(logId_, "TcpDataClient.StopData: stop thread");
  try {
    // Join waits until the queued lines are written; closing the connection before that would cut
    // them off.
    writer_.Stop();
    writer_.Join();
    connection_.Close();
  } catch (const std::exception& e) {
    const std::string text = TcpFailureReason(e.what());
    SetErrorText(text);
    LogError(logId_,
             std::string("TcpDataClient.StopData.Disconnect failed (") + typeid(e).name() + "): " + text);
    answer = TcpAnswerDisconnectFailed(text);
    return Tavro_Err_ConnectFailed;
  }
  answer = std::string(kTcpAnswerOk);
  return Tavro_No_Err;
}

Tavro_Result TTcpDataClient::Queued(Tavro_Result state) {
  // Polled with each queueing, as the writer does not call back: Failed stays false after a failed
  // write until something more is sent. Once set, the mark is not taken back.
  if (state == Tavro_WriteError) {
    failed_.store(true);
    SetErrorText(writer_.ErrorText());
  }
  return state;
}

Tavro_Result TTcpDataClient::SendData(const std::string& text, double time) {
  try {
    // With both prefixes off the line is queued as plain text, and the writer has nothing to
    // format.
    if (!time_.UtcTime && !time_.DeviceTime) return Queued(writer_.Send(text));
    // Taken here because the writer may reach the line later, and the prefix should show when it
    // was queued. Without the UTC prefix the clock is not read and 0.0 fills the field.
    const double utcNow = time_.UtcTime ? NowUTC() : 0.0;
    return Queued(writer_.Send(TClientThread::TStampedLine{text, utcNow, time}));
  } catch (const std::exception& e) {
    const std::string reason = TcpFailureReason(e.what());
    SetErrorText(reason);
    LogError(logId_,
             std::string("TcpDataClient.SendData.WriteLn failed (") + typeid(e).name() + "): " + reason);
    // An exception while queueing, such as lack of memory, loses this line but does not mark the
    // client as Failed.
    return Tavro_Err_RequestFailed;
  }
}

Tavro_Result TTcpDataClient::SendArchiv(TStoreDataRecord record) {
  try {
    // The record is moved into the queue and encoded later by the writer, so the calling thread
    // does not pay for the encoding.
    return Queued(writer_.Send(std::move(record)));
  } catch (const std::exception& e) {
    const std::string text = TcpFailureReason(e.what());
    SetErrorText(text);
    LogError(logId_,
             std::string("TcpDataClient.SendArchiv.Write failed (") + typeid(e).name() + "): " + text);
    return Tavro_Err_RequestFailed;
  }
}

}  // namespace zrv
