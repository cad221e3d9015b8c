// The CDC service thread: creation and end, the connection, logging, the
// main loop and its start phase. The users are in Tavro_UsbThreadUsers.cpp,
// the commands in Tavro_UsbThreadCommands.cpp, the Coldfire block reader in
// Tavro_UsbThreadColdfire.cpp.
#include "transport_local/Tavro_UsbThread.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadList.h"

namespace zrv {
namespace {

const char* const kBanner = "############################## TERMINATED ##############################";

void Write(int32_t id, TUsbLogLevel level, const std::string& text) {
  switch (level) {
    case TUsbLogLevel::Info:
      LogInfo(id, text);
      break;
    case TUsbLogLevel::Warning:
      LogWarning(id, text);
      break;
    case TUsbLogLevel::Error:
      LogError(id, text);
      break;
  }
}

std::string UserTextOf(const TTavro_UsbDevice* user) {
  return user ? user->UserText() : std::string("nil");
}

}  // namespace

// Gives UsbThreadList the means to create threads. The cast to the interface shares ownership with
// the original pointer.
void RegisterUsbCdcThread() {
  UsbThreadList().SetFactory([](TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended) {
    return std::static_pointer_cast<IUsbCdcThread>(
        TTavro_UsbThread::Create(owner, isReconnected, createSuspended));
  });
}

// ---- creation and end ----

std::shared_ptr<TTavro_UsbThread> TTavro_UsbThread::Create(TTavro_UsbDevice& owner, bool isReconnected,
                                                           bool createSuspended) {
  // The thread is started after the constructor has returned, so Execute never sees a half-built
  // object. If the open failed, the object is already terminated and Start does nothing.
  std::shared_ptr<TTavro_UsbThread> thread(new TTavro_UsbThread(owner, isReconnected, createSuspended));
  if (!createSuspended) thread->Start();
  return thread;
}

TTavro_UsbThread::TTavro_UsbThread(TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended)
    : FEsp(owner.GetPeerType() == TTavro_PeerType::ESP),
      FCreateSuspended(createSuspended),
      FOwner(&owner),
      FLoggerID(owner.GetLogId()),
      FIsReconnected(isReconnected) {
  // Needs no lock, as the service thread is not running yet.
  FNewDevices.push_back(&owner);
  FCurrentDevice = &owner;
  LogThread(TUsbLogLevel::Info,
            fmt::format("TTavro_UsbThread created, isReconnected={}, CreateSuspended={}, FOwner {}",
                        BoolToStr(isReconnected), BoolToStr(createSuspended), owner.UserText()));
  // The number of read timeouts allowed, which the context tool raises thirtyfold: 5 becomes 150,
  // and 30 becomes 900 for ESP. With a read timeout of 100 ms, a limit of 5 is logged as 500 ms.
  FTimeoutCountLimit = FEsp ? 30 : 5;
  if (owner.GetContextTool()) FTimeoutCountLimit *= 30;
  LogThread(TUsbLogLevel::Info,
            fmt::format("TTavro_UsbThread created, FTimeoutCountLimit={} -> {}ms", FTimeoutCountLimit,
                        static_cast<uint64_t>(FTimeoutCountLimit) * owner.GetReadTimeoutMs()));
  // Must come before OpenUSB, which tells the reader about the new connection.
  if (FEsp) FEspReader = CreateUsbThreadEspReader(*this);
  // The connection is opened on the creating thread. A failure is not thrown: the object stays
  // usable for queries, is marked terminated and carries error 6 with the owner's text, so the
  // caller finds it as an ended thread.
  if (OpenUSB()) {
    std::lock_guard<std::mutex> lock(FLock);
    FDeviceCount = 1;
  } else {
    LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.Create open failed -> terminate");
    {
      std::lock_guard<std::mutex> lock(FLock);
      FNewDevices.clear();
    }
    SetStreamError(6, owner.GetErrorText());
    Terminate();
  }
}

TTavro_UsbThread::~TTavro_UsbThread() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Destroy");
  // The order matters: ask the thread to end, wait for it, and only then free the reader and the
  // connection it uses.
  Terminate();
  {
    std::lock_guard<std::mutex> join(FJoinLock);
    if (FThread.joinable()) {
      if (FThread.get_id() == std::this_thread::get_id()) {
        // Only a user's callback on this thread could drop the last reference.
        LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.Destroy on its own thread");
        // A thread cannot join itself, and destroying a std::thread that is still joinable would
        // end the program.
        FThread.detach();
      } else {
        FThread.join();
      }
    }
  }
  FEspReader.reset();
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Moved out under FLock but released after the lock is gone, so the wrapper's USB work does
    // not run with FLock held.
    cdc = std::move(FLibDeviceCDC);
    FNewDevices.clear();
    FCommands.clear();
    FMissingDisconnects.clear();
  }
  // The wrapper resets the counter as it goes.
  cdc.reset();
}

void TTavro_UsbThread::Start() {
  // The order of the tests leaves FStarted untouched on a terminated object, and the exchange
  // makes a second Start do nothing.
  if (Terminated() || FStarted.exchange(true)) return;
  std::lock_guard<std::mutex> join(FJoinLock);
  FThread = std::thread([this] { Execute(); });
}

void TTavro_UsbThread::WaitFor() {
  // FJoinLock stays held during the join, so a second waiter blocks until the first is done and
  // then finds nothing to join. A thread that was never started returns at once, and a call from
  // the service thread itself skips the join.
  std::lock_guard<std::mutex> join(FJoinLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TTavro_UsbThread::Terminate() {
  // Just sets the flag. The loops see it at their next test, so a read in progress finishes first;
  // use WaitFor to know that the thread has stopped.
  FTerminated = true;
}

void TTavro_UsbThread::TerminateWithBanner() {
  Terminate();
  LogStream(TUsbLogLevel::Info, kBanner);
}

void TTavro_UsbThread::SetStreamError(int32_t code, const std::string& text) {
  // Leaves FEndedByWriteTimeout as it is. SetEnded writes all three values under one lock, so a
  // reader does not see a code from one end with the text of another.
  std::lock_guard<std::mutex> lock(FErrorLock);
  FLastError = code;
  FErrorText = text;
}

void TTavro_UsbThread::SetEnded(int32_t code, const std::string& text, bool byWriteTimeout) {
  std::lock_guard<std::mutex> lock(FErrorLock);
  FLastError = code;
  FErrorText = text;
  FEndedByWriteTimeout = byWriteTimeout;
}

int32_t TTavro_UsbThread::StreamError() const {
  // Returns the current value without waiting for the thread, unlike LastError.
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FLastError;
}

std::string TTavro_UsbThread::StreamErrorText() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FErrorText;
}

// The reason is final only once the thread has stopped: wait for it.
int32_t TTavro_UsbThread::LastError() const {
  // The cast is needed because waiting joins the thread, which changes the object. While the
  // thread still runs, the value so far is returned.
  if (Terminated()) const_cast<TTavro_UsbThread*>(this)->WaitFor();
  return StreamError();
}

std::string TTavro_UsbThread::ErrorText() const {
  if (Terminated()) const_cast<TTavro_UsbThread*>(this)->WaitFor();
  return StreamErrorText();
}

bool TTavro_UsbThread::EndedByWriteTimeout() const {
  if (Terminated()) const_cast<TTavro_UsbThread*>(this)->WaitFor();
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FEndedByWriteTimeout;
}

// ---- logging ----

void TTavro_UsbThread::LogThread(TUsbLogLevel level, const std::string& text) const {
  Write(FLoggerID.load(), level, text);
}

void TTavro_UsbThread::LogUser(const TTavro_UsbDevice* user, TUsbLogLevel level,
                               const std::string& text) const {
  // The text goes to the thread's log and also to the user's own log if that is a different one,
  // so a user sharing the thread's log does not get it twice.
  const int32_t id = FLoggerID.load();
  Write(id, level, text);
  if (user && user->GetLogId() != id) Write(user->GetLogId(), level, text);
}

void TTavro_UsbThread::LogStream(TUsbLogLevel level, const std::string& text) const {
  // The stream log has the number after the thread's log, so 4 writes to 5. A negative number
  // means there is no stream log.
  const int32_t id = FLoggerID.load();
  if (id >= 0) Write(id + 1, level, text);
}

bool TTavro_UsbThread::StreamLogOpen() const {
  const int32_t id = FLoggerID.load();
  return id >= 0 && LogIsOpen(id + 1);
}

void TTavro_UsbThread::LogLists() const {
  // FLock is not recursive: code that already holds it must call LogListsLocked, or it would block
  // itself here.
  std::lock_guard<std::mutex> lock(FLock);
  LogListsLocked();
}

void TTavro_UsbThread::LogListsLocked() const {
  // FDevices is indexed by user number from 1, while FNewDevices below counts from 0.
  for (int i = 1; i <= MaxUsers; ++i) {
    LogThread(TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.FDevices[{}]={}", i, UserTextOf(FDevices[i])));
  }
  for (size_t i = 0; i < FNewDevices.size(); ++i) {
    LogThread(TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.FNewDevices[{}]={}", i, UserTextOf(FNewDevices[i])));
  }
}

bool TTavro_UsbThread::LowLevelLog() const {
  const TTavro_UsbDevice* owner = Owner();
  return owner && owner->GetLowLevelLog();
}

// ---- the connection ----

bool TTavro_UsbThread::OpenLinux(std::shared_ptr<TTavro_LibUsbDeviceCDC>& cdc) {
  // Needs an owner, as the pointer is used unchecked.
  TTavro_UsbDevice& owner = *Owner();
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Open_Linux");
  try {
    cdc = std::make_shared<TTavro_LibUsbDeviceCDC>(owner.GetLogId(), owner.GetVendorId(),
                                                   owner.GetProductId(), owner.GetSerialnumber());
    // A wrapper whose reset fails is freed before the exception is passed on, so the outer handler
    // reports the error and the caller gets a null pointer with the result false.
    try {
      cdc->Reset();
      LogThread(TUsbLogLevel::Info, "LibUsb Tavro_CDC device reset");
    } catch (const std::exception& e) {
      LogException(FLoggerID.load(), "LibUsb Tavro_CDC device reset failed -> Free LibDeviceCDC", e);
      cdc.reset();
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    LogException(FLoggerID.load(), "TTavro_UsbThread.Open_Linux failed", e);
    owner.SetSystemErrorText(6, "Error open Tavro device \"" + owner.GetPortName() + "\": ", e.what());
    // The prominent line is written for the first failure; the flag mutes it for later ones, which
    // still reach the log as exceptions.
    if (!FOpenErrorLogged) {
      FOpenErrorLogged = true;
      LogThread(TUsbLogLevel::Error, "### " + owner.GetErrorText() + " ###");
    }
    if (cdc) {
      LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.Open_Linux create failed -> Free LibDeviceCDC");
      cdc.reset();
    }
    return false;
  }
}

bool TTavro_UsbThread::OpenUSB() {
  TTavro_UsbDevice& owner = *Owner();
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc;
  bool ok = OpenLinux(cdc);
  if (ok) {
    // Timeouts that cannot be set count as a failed open. The owner's old error is cleared only
    // after they have been set.
    try {
      owner.SetUsbTimeouts(*cdc);
      owner.ClearError();
    } catch (const std::exception& e) {
      LogException(FLoggerID.load(), "TTavro_UsbThread.OpenUSB failed -> Free LibDeviceCDC", e);
      cdc.reset();
      ok = false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A failed open stores null here, so Cdc() and GetUSBOpened show no connection.
    FLibDeviceCDC = cdc;
  }
  // Called after a failed open as well, and outside FLock, so the reader may call back into
  // methods that take that lock.
  if (FEspReader) FEspReader->ConnectionOpened();
  if (ok) LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.OpenUSB ok");
  return ok;
}

std::shared_ptr<TTavro_LibUsbDeviceCDC> TTavro_UsbThread::Cdc() const {
  // Returns a shared reference, which keeps the connection object alive for the caller even if
  // CloseUSB runs meanwhile.
  std::lock_guard<std::mutex> lock(FLock);
  return FLibDeviceCDC;
}

bool TTavro_UsbThread::GetUSBOpened() {
  const bool opened = Cdc() != nullptr;
  if (opened) LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.GetUSBOpened True");
  return opened;
}

void TTavro_UsbThread::CloseUSB() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.CloseUSB");
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(FLock);
    cdc = std::move(FLibDeviceCDC);
    // Owner() is called with FLock held, so it must not take that lock itself.
    name = Owner()->GetPortName();
  }
  // A read still running keeps its own reference; the last one frees it.
  cdc.reset();
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.CloseUSB Handle closed " + name);
}

bool TTavro_UsbThread::WithCdcDevice(const std::function<void(TTavro_LibUsbDeviceCDC&)>& action) {
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc = Cdc();
  // False means that there was no connection and the action did not run. The action runs without
  // FLock, and its exceptions reach the caller.
  if (!cdc) return false;
  action(*cdc);
  return true;
}

std::unique_lock<std::recursive_mutex> TTavro_UsbThread::LockUsers() {
  // Recursive, so code that holds it may take it again. Where both locks are needed, FUseLock is
  // taken first and FLock inside it, as in RunStartPhase; the reverse order could deadlock.
  return std::unique_lock<std::recursive_mutex>(FUseLock);
}

TUsbEspRead TTavro_UsbThread::CdcRead(uint8_t* buffer, int len) {
  TUsbEspRead result;
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc = Cdc();
  if (!cdc) return result;
  int got = 0;
  if (cdc->Read(buffer, len, got)) {
    result.Status = TUsbEspRead::TStatus::Ok;
    result.Count = got;
    return result;
  }
  // Asks for the connection again to tell two cases apart: if CloseUSB took it away during the
  // read, this is GoneAfterRead, otherwise the read itself failed. The local reference still gives
  // access to the error details.
  result.Status = Cdc() ? TUsbEspRead::TStatus::Failed : TUsbEspRead::TStatus::GoneAfterRead;
  result.SystemError = cdc->GetSystemError();
  result.ErrorText = cdc->LastErrorText();
  return result;
}

// ---- the main loop ----

// No lock here: a reader waits for the counter without holding FUseLock
// and takes it (LockUsers) once it has something to deliver.
void TTavro_UsbThread::ReadOnce() {
  if (!FEsp) {
    ReadCDCBlock();
  } else if (FEspReader) {
    FEspReader->ReadESP();
  } else {
    // Without a reader nothing would wait in the main loop, so the thread ends itself with error
    // 574.
    SetStreamError(574, "no ESP frame reader");
    LogThread(TUsbLogLevel::Error, "TTavro_UsbThread: no ESP frame reader -> terminate");
    TerminateWithBanner();
  }
}

bool TTavro_UsbThread::Read() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Read");
  if (!FEsp) {
    ReadCDCBlock();
  } else if (FEspReader) {
    for (int i = 0; i < ReadTries && !Terminated(); ++i) {
      if (FEspReader->ReadESPOneReport()) break;
    }
  }
  // Tells whether the thread is still going, not whether data came: an ESP read that used up its
  // tries without a report also returns true.
  return !Terminated();
}

void TTavro_UsbThread::RunStartPhase() {
  // Each pass reads once and handles at most one entry, so the stream keeps being read while the
  // orphaned users are disconnected.
  while (FCheckMissingDisconnects && !Terminated()) {
    LetLeavingUsersGo();
    ReadOnce();
    // Taken after the read, which may wait for the counter, and released at the end of each pass,
    // also by the continue below.
    std::lock_guard<std::recursive_mutex> use(FUseLock);
    std::string entry;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Copied out so that FLock is free again while the command is sent.
      if (!FMissingDisconnects.empty()) entry = FMissingDisconnects.front();
    }
    if (entry.empty()) {
      LogThread(TUsbLogLevel::Info,
                "TTavro_UsbThread.Execute: no orphaned users -> reset checkMissingDisconnects");
      break;
    }
    TTavro_UsbDevice& owner = *Owner();
    const int32_t delay = owner.GetDelayNextCmdMs();
    // A delay above 1 postpones the entry and keeps reading; 1 is set to 0 and the command goes
    // out in this pass. As each handled entry sets the delay to 10, the next one waits until the
    // value has come down to 1 or less.
    if (delay == 1) {
      owner.SetDelayNextCmdMs(0);
    } else if (delay > 1) {
      LogThread(TUsbLogLevel::Info, fmt::format("TTavro_UsbThread.Execute: delay cmd ms={}", delay));
      continue;
    }
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Execute: MissingDisconnects=" + entry);
    const int id = DisconnectEntryUserId(entry);
    // An entry that gives user id 0 sends nothing but is still removed below, otherwise the loop
    // would meet it again and again.
    if (id != 0) SendCommandDisconnect(id);
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Searched anew because FLock was released in between and the entry may have moved or gone.
      auto it = std::find(FMissingDisconnects.begin(), FMissingDisconnects.end(), entry);
      if (it != FMissingDisconnects.end()) FMissingDisconnects.erase(it);
    }
    owner.SetDelayNextCmdMs(10);
  }
  FCheckMissingDisconnects = false;
  std::lock_guard<std::recursive_mutex> use(FUseLock);
  LogThread(TUsbLogLevel::Info,
            "TTavro_UsbThread.Execute: checkMissingDisconnects END -> reset last cmd delay");
  // Clears the 10 left by the last entry, so that no delay from this phase carries over into the
  // main loop.
  Owner()->SetDelayNextCmdMs(0);
}

void TTavro_UsbThread::Execute() {
  try {
    // A reconnected thread skips the start phase and goes straight to the main loop.
    FCheckMissingDisconnects = !FIsReconnected;
    if (FCheckMissingDisconnects) {
      LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Execute: start checkMissingDisconnects");
      RunStartPhase();
    }
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Execute start main loop");
    while (!Terminated()) {
      // Leaving users are let go both before the command and before the read, as the read may wait
      // for some time.
      LetLeavingUsersGo();
      SendNextCommand();
      LetLeavingUsersGo();
      // Tested again because the end may have been requested since the loop condition; another
      // read would delay it.
      if (!Terminated()) ReadOnce();
    }
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.Execute terminated");
  } catch (const std::exception& e) {
    // An exception that left the thread function would end the whole program. It is turned into
    // error 574 and a terminated thread instead, which CDCCheckThreadEnd then finds.
    LogException(FLoggerID.load(), "TTavro_UsbThread.Execute failed", e);
    SetStreamError(574, e.what());
    TerminateWithBanner();
  } catch (...) {
    LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.Execute failed");
    SetStreamError(574, "unknown exception");
    TerminateWithBanner();
  }
  // Also reached after an exception in the start phase, which would otherwise leave the flag set
  // on an ended thread.
  FCheckMissingDisconnects = false;
}

// ---- small operations ----

void TTavro_UsbThread::SimulateDataLoss() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SimulateDataLoss");
  FSimulateDataLoss = true;
}

}  // namespace zrv
