/*
 * Fetches one configuration word from a counter on a thread of its own and keeps the outcome for
 * the owner. Execute runs the task through ReadCardinal, which sends the command and gathers the
 * answer bytes, then publishes result, text and value under FResultLock, drops the session, sets
 * the state to finished and calls OnDone. FTerminated is the destructor's signal to both the
 * polling loop and the OnDone step, and FStartLock keeps starting and joining apart.
 */
#include "sessions/ZRV_Thread.h"

#include <exception>
#include <string>
#include <utility>

#include "foundation/App_CommonTypes.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

constexpr uint8_t kReadCommand = 0x85;
constexpr uint8_t kReadFlash = 0x40;
constexpr uint8_t kFlashBytes = 0x04;
constexpr uint32_t kUnsetWord = 0xFFFFFFFF;

std::string Hex8(uint32_t value) {
  return IntToHexText(static_cast<int32_t>(value), 8);
}

// The read command of one word: a stored value by index on a QMJ2, four
// bytes of flash memory on the others.
std::string ReadCommand(bool qmj2, uint32_t address) {
  std::string command(1, static_cast<char>(kReadCommand));
  if (qmj2) {
    command += "Ei";
    // Only the low byte of the index is sent, so an index must fit into 0..255.
    command += static_cast<char>(address & 0xFF);
    return command;
  }
  command += static_cast<char>(kReadFlash);
  // Sends the highest byte first: address 0x7F038 goes out as 00 07 F0 38.
  for (int shift = 24; shift >= 0; shift -= 8) command += static_cast<char>((address >> shift) & 0xFF);
  command += static_cast<char>(kFlashBytes);
  return command;
}

uint32_t BigEndianWord(const std::string& bytes) {
  uint32_t value = 0;
  // The cast to uint8_t matters where char is signed: a byte such as FF would otherwise be widened
  // to a negative number and overwrite the bytes before it. FF FF FF 00 gives 0xFFFFFF00.
  for (char c : bytes) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

}  // namespace

TTavroSessionThread::TTavroSessionThread(std::shared_ptr<TTavroSessionItem> session, uint8_t task,
                                         TDoneEvent onDone, bool createSuspended, TTiming timing)
    : FTask(task), FSession(std::move(session)), FOnDone(std::move(onDone)), FTiming(timing) {
  // Log needs both FLogId and FName, so they are set before the first line is written; the thread
  // starts last, on a fully built object.
  FLogId = FSession ? FSession->GetLogId() : -1;
  FName = "TTavroSessionThread(" + (FSession ? std::to_string(FSession->GetIndex()) : std::string("-")) + ")";
  Log(".Create Task=" + SessionTaskName(task));
  if (!createSuspended) Start();
}

TTavroSessionThread::~TTavroSessionThread() {
  // Set before the join, so that a worker still polling leaves its loop at the next check instead
  // of using up the timeout.
  FTerminated.store(true);
  std::lock_guard lock(FStartLock);
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    // Destroyed from OnDone: the thread touches nothing of the worker any
    // more and ends by itself.
    FThread.detach();
  } else {
    FThread.join();
  }
}

void TTavroSessionThread::Start() {
  std::lock_guard lock(FStartLock);
  // The state is tested too because a thread already joined by WaitFor is no longer joinable, yet
  // must not run a second time.
  if (FThread.joinable() || FState.load() != tsCreated) return;
  // Set before the thread exists; afterwards it could overwrite the tsFinished of a worker that
  // ended quickly.
  FState.store(tsRunning);
  FThread = std::thread([this] { Execute(); });
}

void TTavroSessionThread::WaitFor() {
  std::lock_guard lock(FStartLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::string TTavroSessionThread::SessionTaskName(uint8_t task) {
  return task == stReadIPMask ? "readIPMask" : "";
}

std::string TTavroSessionThread::ResultText(uint8_t result) {
  switch (result) {
    case srReadFailed:
      return "Reading device response failed";
    case srSendFailed:
      return "Send command failed";
    case srTimeout:
      return "Timeout: device response missing";
    default:
      return "";
  }
}

uint8_t TTavroSessionThread::GetResult() const {
  std::lock_guard lock(FResultLock);
  return FResult;
}

std::string TTavroSessionThread::GetErrorText() const {
  std::lock_guard lock(FResultLock);
  return FErrorText;
}

uint32_t TTavroSessionThread::GetValue() const {
  std::lock_guard lock(FResultLock);
  return FValue;
}

void TTavroSessionThread::Log(const std::string& text) const {
  LogInfo(FLogId, FName + text);
}

void TTavroSessionThread::LogErr(const std::string& text) const {
  LogError(FLogId, FName + text);
}

void TTavroSessionThread::Execute() {
  // Stands for every path that does not reach a read: no session, an unknown task or an exception.
  uint8_t result = srReadFailed;
  uint32_t value = 0;
  try {
    if (!FSession) {
      LogErr(".Execute without session");
    } else if (FTask == stReadIPMask) {
      result = ReadCardinal(FSession->IsQMJ2() ? kIPMaskIndexQMJ2 : kIPMaskAddress, value);
    } else {
      LogErr(".Execute unknown task " + std::to_string(FTask));
    }
  } catch (const std::exception& e) {
    // Nothing may leave the thread's top.
    LogException(FLogId, FName + ".Execute failed", e);
    result = srReadFailed;
  }
  {
    // One lock for all three, but each getter locks separately, so a caller gets a matching set
    // only once the state is tsFinished.
    std::lock_guard lock(FResultLock);
    FResult = result;
    FErrorText = ResultText(result);
    FValue = value;
  }
  // The session may have been dropped by everyone else meanwhile: it goes
  // here, on the worker thread, before OnDone.
  FSession.reset();
  // From here on only locals: OnDone may destroy the worker.
  const TDoneEvent done = FOnDone;
  const bool terminated = FTerminated.load();
  const int32_t logId = FLogId;
  const std::string name = FName;
  // Stored after the results and before OnDone, so the receiver already finds state 2 and the
  // final values.
  FState.store(tsFinished);
  if (done && !terminated) {
    try {
      done();
    } catch (const std::exception& e) {
      LogException(logId, name + ".OnDone failed", e);
    }
  }
}

uint8_t TTavroSessionThread::ReadCardinal(uint32_t address, uint32_t& value) {
  Log(".ReadCardinal adr=" + Hex8(address));
  // Stays in value on every failure, so the caller may use value only together with srOk.
  value = kUnsetWord;
  if (!FSession) return srSendFailed;
  TTavroSessionItem& session = *FSession;
  Clock& clock = FTiming.clock ? *FTiming.clock : GetClock();

  // Bytes left over from an earlier answer must not become the start of this one.
  std::string stale;
  int32_t staleResult = 0;
  int32_t staleLen = 0;
  session.ReadToolsString(stale, staleResult, staleLen);

  if (!session.SendCommandText(ReadCommand(session.IsQMJ2(), address))) {
    LogErr(".ReadCardinal write cmd failed");
    return srSendFailed;
  }
  // The timeout counts from the sent command; the clearing of old bytes and the sending are not
  // part of it.
  const int64_t start = clock.MonotonicMs();
  std::string answer;
  int32_t len = 0;
  for (;;) {
    std::string piece;
    // Asks only for what is still missing: after a piece of 1 byte, the next call asks for 3.
    session.ReadToolsData(piece, static_cast<uint8_t>(kWordSize - answer.size()), len);
    if (len > 0) answer += piece;
    if (len < 0 || answer.size() >= kWordSize) break;
    // Tested after a read, so at least one read takes place even with a timeout of 0. With 5000
    // ms, polling still goes on at exactly 5000 and stops above it.
    if (clock.MonotonicMs() - start > FTiming.timeoutMs || FTerminated.load()) break;
    clock.SleepMs(FTiming.pollMs);
  }
  const int64_t elapsed = clock.MonotonicMs() - start;
  if (answer.size() == kWordSize) {
    value = BigEndianWord(answer);
    Log(".ReadCardinal(" + Hex8(address) + ")=" + Hex8(value));
    // Comes after the log line, which therefore shows the word as the device sent it.
    if (value == kUnsetWord) value = 0;
    return srOk;
  }
  // An error, or a part of an answer, is a failed read; nothing at all a
  // missing answer.
  const int32_t code = len < 0 ? len : static_cast<int32_t>(answer.size());
  LogErr(".ReadCardinal errCode=" + std::to_string(code) + ", elapsedTicks=" + IntToGroupedStr(elapsed, '.'));
  // A wait cut short by FTerminated ends here too: with 2 bytes received the code is 2 and the
  // read has failed, with none it counts as a timeout.
  return code != 0 ? srReadFailed : srTimeout;
}

}  // namespace zrv
