// The device configuration worker: one thread per task of the device
// configuration dialog (read the stored configuration, read the users
// connected to the counter, write the configuration and restart the device).
// It talks to the counter through the source API with the counter's tools
// commands (all beginning with 85) and reads the replies from the source's
// tools buffer.
//
// Seams: the counter (IConfigCounter: commands, tools reads, open and close,
// pending commands, the session's transfer-interrupted notice), the clock
// (foundation/Clock.h: every poll interval and time-out), the pinger and the
// host resolver of the network wait, the USB wait (TConfigUsbWait, shared
// with the dialog, which forwards hot-plug notices into it) and the log.
//
// Hand-overs to the dialog (TConfigHandOver) are called on the worker's
// thread and carry values only; the dialog fills them in to reach its GUI
// thread. The worker never waits for them to run there, so a dialog that
// joins the worker on its GUI thread cannot dead-lock with it. The last one,
// Done, carries the outcome: the record as read or written, the user list,
// the new IP address found by the network wait.
//
// Threads and lifetime: the object owns its thread; Stop() asks the running
// wait or poll to end early and the destructor stops and joins. The owner
// destroys it on its own thread (never from a hand-over, which runs on the
// worker's thread). The worker
// keeps its counter access (a shared pointer) until it ends, so a dialog that
// lets go of its session meanwhile leaves the worker's view valid. The USB
// wait state is an atomic and the wake-up event has its own lock; nothing
// else is shared.
//
// The login token is never logged: the command line shows "8512...".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Tavro_CommonTypes.h"
#include "sessions/Tavro_FlashVariables.h"
#include "source/Gathera.h"

namespace zrv {

enum class TConfigTask : uint8_t { tt_readConfig = 0, tt_getConected = 1, tt_writeConfig = 2 };
enum class TConfigState : uint8_t { Init = 0, Started = 1, Finished = 2 };
enum class TConfigResult : uint8_t {
  NoErr = 0,
  Error = 1,
  NotSupported = 2,
  OpenError = 3,
  ReadError = 4,
  WriteError = 5,
  Timeout = 6,
  ResetFailed = 7,
  HardwareFault = 8,
  LibraryException = 9,
};
enum class TWaitState : uint8_t {
  waitNone = 0,
  waitDetachAttach = 1,
  waitDetachedAttach = 2,
  waitAttached = 3
};

// Display names; any other value gives "unknown " + number.
std::string ConfigTaskToStr(TConfigTask task);
std::string ConfigStateToStr(TConfigState state);
std::string ConfigResultToStr(TConfigResult result);
std::string WaitStateToStr(TWaitState state);

// Connection types as the sessions store them.
inline constexpr int32_t kConfigCtUSB = 0;
inline constexpr int32_t kConfigCtSerial = 1;
inline constexpr int32_t kConfigCtNetwork = 2;

// What the worker needs of the counter: the source API routines of its
// source and the session's transfer-interrupted notice. Called only on the
// worker's thread.
class IConfigCounter {
 public:
  virtual ~IConfigCounter() = default;
  // Multi_SendCommand: buffer in the command bytes, out the error text.
  virtual TMultiResultCode SendCommand(std::string& buffer) = 0;
  // Multi_ReadToolsData: count bytes or none; below 0 a failure with the
  // error text in data.
  virtual int32_t ReadToolsData(uint8_t count, std::string& data) = 0;
  // Multi_GetToolsData: everything waiting in the tools buffer.
  virtual TMultiResultCode GetToolsData(std::string& data) = 0;
  // Multi_OpenConnectionContextTool (toolsMode) or Multi_OpenConnection,
  // blocking: buffer in the open string, out the error text.
  virtual TMultiResultCode OpenConnection(std::string& buffer, bool toolsMode) = 0;
  virtual void CloseConnection() = 0;
  virtual int32_t GetPendingCommands() = 0;
  // Returns and clears the session's notice that the device's data transfer
  // was interrupted (it says so when it restarts).
  virtual bool TakeTransferInterrupted() = 0;
  // Gives the firmware version to the source's device (a device opened anew
  // does not know it yet).
  virtual void SetFirmwareVersionNumber(int32_t version) = 0;
};

// The USB restart wait, shared by the dialog (hot-plug notices on its
// thread) and the worker. The state stays where the last wait left it.
class TConfigUsbWait {
 public:
  TWaitState GetState() const { return FState.load(); }
  // Worker: event reset, state waitDetachAttach.
  void Begin();
  // Hot-plug notices of the counter's USB ids; each logs as the dialog does
  // and returns true when it moved the state (a detach in waitDetachAttach
  // to waitDetachedAttach; an attach in waitDetachedAttach to waitAttached,
  // which wakes the worker).
  bool UsbDetached();
  bool UsbAttached();
  // Worker: waits up to ms (real time) for the wake-up.
  TWaitResult Wait(int64_t ms);
  // Wakes a waiting worker without changing the state (stop request).
  void Interrupt();

 private:
  std::atomic<TWaitState> FState{TWaitState::waitNone};
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignaled = false;     // under FLock
  bool FInterrupted = false;  // under FLock
};

// Hand-overs to the dialog (each may be empty). Called on the worker's thread.
struct TConfigHandOver {
  std::function<void(const std::string& message, int32_t progressMax)> StartPhase;
  std::function<void(const std::string& message)> Message;
  std::function<void()> Step;
  std::function<void()> ProgressReset;
  // The dialog's error line.
  std::function<void(const std::string& text)> Error;
  std::function<void(const struct TConfigOutcome& outcome)> Done;
};

// What the dialog hands the worker at its start.
struct TConfigJob {
  TConfigTask Task = TConfigTask::tt_readConfig;
  // The configuration: for a read the cleared record (HasExtraWord set as
  // wanted), for a write the record to write with its change mask in Flags.
  TTavro_FlashVariables Config;
  bool IsESP = false;           // device generation
  int32_t FirmwareVersion = 0;  // 117 is 1.17
  int32_t ConnectionType = kConfigCtUSB;
  std::string OpenString;
  std::string DeviceVersionText;  // the device's version report ("E1" matters)
  std::string LoginToken;         // network writes: the 8 token bytes
  std::string NewIPAddress;
  std::string NewHostName;
};

struct TConfigOutcome {
  TConfigTask Task = TConfigTask::tt_readConfig;
  TConfigResult Result = TConfigResult::NoErr;
  TTavro_FlashVariables Config;
  std::string UsersReply;  // 16 bytes after a good user-list read
  std::string NewIPAddress;
};

// Time-outs and the other seams. Tests shorten EventStepMs (the only real
// wait besides the pinger's) and install a ManualClock for the rest.
struct TConfigSeams {
  // Ping(host, timeoutMs, output): true when the host answered.
  std::function<bool(const std::string&, int, std::string&)> Ping;
  // IPv4 addresses of a host name; empty with an error text on failure.
  std::function<std::vector<std::string>(const std::string&, std::string&)> Resolve;
  // Log line of the debug area UserInput: error lines with error = true.
  std::function<void(bool error, const std::string& text)> Log;
  int64_t EventStepMs = 100;
  // The worker's own clock (poll intervals, time-outs, sleeps); null: the
  // process clock (foundation/Clock.h).
  Clock* TimeSource = nullptr;
  // The real system tools and the program's debug log.
  static TConfigSeams Default();
};

class TConfigThread {
 public:
  TConfigThread(TConfigJob job, std::shared_ptr<IConfigCounter> counter,
                std::shared_ptr<TConfigUsbWait> usbWait, TConfigHandOver handOver,
                TConfigSeams seams = TConfigSeams::Default());
  ~TConfigThread();
  TConfigThread(const TConfigThread&) = delete;
  TConfigThread& operator=(const TConfigThread&) = delete;

  // Starts the thread (once).
  void Start();
  // Asks the running wait or poll to end early; the task then ends with the
  // result of an expired wait.
  void Stop();
  // Waits for the thread's end.
  void Join();

  TConfigState GetState() const { return FState.load(); }
  // Valid once the state is Finished.
  TConfigResult GetResult() const { return FResultShared.load(); }

  // Runs the task on the caller's thread (the thread's body; tests).
  void Execute();

 private:
  // ---- Dialog-side primitives ----
  TConfigResult SendCommand(const std::string& command, std::string& errorText);
  // One look: code below 0 a failure; empty data nothing yet.
  std::string ReadToolsData(uint8_t count, int32_t& code);
  std::string ReadToolsString(int32_t& status, int32_t& length);
  TConfigResult NVSWriteInteger(uint8_t number, uint32_t value, std::string& errorText);
  TConfigResult NVSWriteString(uint8_t number, const std::string& text, std::string& errorText);
  bool OpenDevice(std::string& errorText);
  void CloseDevice();

  // ---- Reading (ConfigThreadRead.cpp) ----
  struct TPoll {
    std::string Data;
    int32_t Code = 0;
    int64_t ElapsedMs = 0;
  };
  // Polls the tools buffer for count bytes every intervalMs up to limitMs.
  TPoll PollToolsData(uint8_t count, int64_t intervalMs, int64_t limitMs, bool stepEach);
  // Polls for a tools string until a text or a length above 0 came.
  TPoll PollToolsString(int32_t& status, int32_t& length);
  // ReadError when the last look failed, else Timeout; logs op + " errCode=".
  TConfigResult PollFailure(const std::string& op, const TPoll& poll);
  void ReadFlashCF();
  void ReadFlashESP();
  void ReadFlashESPAlt();
  void ReadStatus(uint8_t data, uint8_t length);
  TConfigResult NVSReadInteger(uint8_t number, uint32_t& value);
  TConfigResult NVSReadString(uint8_t number, std::string& text, int32_t& length);
  void StoreInteger(uint8_t number, uint32_t value);
  // A read ended: on failure the record goes back to its state before the
  // read (not valid) and the message says why.
  void EndRead(TConfigResult result);

  // ---- Writing (ConfigThreadWrite.cpp) ----
  void WriteFlash();
  TConfigResult WriteFlashCF();
  TConfigResult WriteFlashESP();
  TConfigResult WaitCmdsSend();
  TConfigResult ResetDevice();
  TConfigResult WaitDeviceReadySerial();
  TConfigResult WaitDeviceReadyUSB();
  TConfigResult WaitEvent(int32_t maxSteps);
  TConfigResult WaitDeviceReadyRemote(bool portClosed);
  bool WaitPingSuccess(const std::string& address);

  // ---- Hand-overs, log, time ----
  void SyncStartPhase();
  void SyncMessage();
  void SyncStep();
  void SyncProgressReset();
  void SyncError(const std::string& text);
  void SyncDone();
  void Log(const std::string& text) const;
  void LogError(const std::string& text) const;
  void LogFrame() const;
  // Sleeps on the clock seam; false when a stop was asked.
  bool Sleep(int64_t ms);
  int64_t NowMs() const;
  bool Stopping() const { return FStop.load(); }

  TConfigJob FJob;
  std::shared_ptr<IConfigCounter> FCounter;
  std::shared_ptr<TConfigUsbWait> FUsbWait;
  TConfigHandOver FHandOver;
  TConfigSeams FSeams;

  TTavro_FlashVariables FConfigAtStart;
  TConfigResult FResult = TConfigResult::NoErr;
  bool FResetWithQ = false;
  int32_t FProgressMax = 0;
  std::string FMessage;
  std::string FUsersReply;
  bool FOpened = false;

  std::atomic<TConfigState> FState{TConfigState::Init};
  std::atomic<TConfigResult> FResultShared{TConfigResult::NoErr};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace zrv
