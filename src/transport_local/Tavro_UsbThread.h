// The CDC service thread: one per physical USB CDC counter, shared by up to
// four users (TTavro_UsbDevice objects, one per session) with the user ids
// 1..4 that the counter puts on every block or frame. It owns the CDC
// connection, sends the users' queued commands one at a time (switching the
// counter to the right user first), reads the counter's stream and hands each
// piece to the receive or tools buffer of the user it belongs to, and ends
// itself when the counter stops answering or the connection fails.
//
// Stream readers: Coldfire counters send blocks (ReadCDCBlock, in
// Tavro_UsbThreadColdfire.cpp); ESP counters send QMJ2 frames, read by the
// ESP frame reader (IUsbThreadEspReader, Tavro_UsbThreadEsp) through the
// "for the stream readers" services below.
//
// Threads and locks. The service thread runs Execute; in tools context the
// thread is never started and the device's thread drives it (SendNow, Read).
// Device objects add and remove themselves, queue and delete commands from
// the report thread, the main thread and dialog workers.
// - FUseLock (recursive) is held while the thread works with a user outside
//   FLock: a whole send, a whole block or frame delivery, but never across
//   the wait for the next packet. RemoveDevice takes it first, so a user is
//   never touched after RemoveDevice returns. It is
//   recursive because a user's callback during a delivery may write a
//   command, which in tools context is sent at once on the same thread.
// - FLock guards the queue, the user lists and slots and the wrapper
//   reference; it is never held across a USB transfer or a wait.
// Lock order: the thread list, FUseLock, FLock, then the users' own locks
// (fields, ring buffers), the wrapper's and the loggers'.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_UsbThreadEsp.h"
#include "transport_local/UsbCdcThread.h"

namespace zrv {

class TTavro_UsbDevice;
class TTavro_UsbThread;
class TCdcBlockAssembler;

// The ESP frame reader of the thread (Tavro_UsbThreadEsp). The thread calls
// it on its own thread (in tools context on the device's); the reader keeps
// its own stream state (the rest of the stream, first-receive, login and
// repeat-address state, its read buffer), reads with CdcRead, takes
// LockUsers before it touches a user, and uses the thread's services below
// for everything shared.
class IUsbThreadEspReader {
 public:
  virtual ~IUsbThreadEspReader() = default;
  // One read of the main loop or the start phase and every frame it completes.
  virtual void ReadESP() = 0;
  // Tools context: reads until one frame is delivered; true when one was.
  virtual bool ReadESPOneReport() = 0;
  // The connection was (re)opened: bytes kept from before are stale.
  virtual void ConnectionOpened() = 0;
};

// Makes the ESP frame reader of a thread (Tavro_UsbThreadEspHost.cpp).
std::unique_ptr<IUsbThreadEspReader> CreateUsbThreadEspReader(TTavro_UsbThread& thread);

enum class TUsbLogLevel : uint8_t { Info, Warning, Error };

class TTavro_UsbThread final : public IUsbCdcThread {
 public:
  static constexpr int ReadTries = 20;
  static constexpr int MaxUsers = 4;

  // The thread for its first user (owner). It opens the connection at once;
  // a failed open leaves it terminated, with the reason in the owner's error
  // state. createSuspended: it does not run until Start (tools context never
  // starts it).
  static std::shared_ptr<TTavro_UsbThread> Create(TTavro_UsbDevice& owner, bool isReconnected,
                                                  bool createSuspended);
  ~TTavro_UsbThread() override;
  TTavro_UsbThread(const TTavro_UsbThread&) = delete;
  TTavro_UsbThread& operator=(const TTavro_UsbThread&) = delete;

  // Runs a thread created suspended (once; a terminated thread stays so).
  void Start();
  // Waits for the thread to end (not from the thread itself).
  void WaitFor();

  // ---- IUsbCdcThread ----
  TTavro_UsbDevice* Owner() const override { return FOwner.load(); }
  bool HasDevice(TTavro_UsbDevice& device) override;
  int AddDevice(TTavro_UsbDevice& device) override;
  int RemoveDevice(TTavro_UsbDevice& device) override;
  void SetDeviceResetted() override;
  bool GetUSBOpened() override;
  void CloseUSB() override;
  bool WithCdcDevice(const std::function<void(TTavro_LibUsbDeviceCDC&)>& action) override;
  void AddCommand(const std::string& entry, TTavro_UsbDevice* target) override;
  void DeleteCommands(TTavro_UsbDevice& device) override;
  int PendingCommandCount() override;
  void SendNextCommand() override;
  bool SendNow() override;
  bool Read() override;
  void RequestHardFeature() override;
  void SimulateDataLoss() override;
  void Close() override;
  void Terminate() override;
  bool Terminated() const override { return FTerminated.load(); }
  // Once terminated, these wait for the thread's end before they answer.
  int32_t LastError() const override;
  std::string ErrorText() const override;
  bool EndedByWriteTimeout() const override;

  int DeviceCount() const;
  bool IsEsp() const { return FEsp; }

  // ---- for the stream readers (on the thread's own thread) ----
  // Logging: the thread's log (the owner's logger), a user's log as well
  // when it has another logger, the stream log (logger + 1).
  int32_t LoggerID() const { return FLoggerID.load(); }
  void LogThread(TUsbLogLevel level, const std::string& text) const;
  void LogUser(const TTavro_UsbDevice* user, TUsbLogLevel level, const std::string& text) const;
  void LogStream(TUsbLogLevel level, const std::string& text) const;
  // The stream log is open: callers skip building hex dumps nobody writes.
  bool StreamLogOpen() const;
  // Every slot and every new user, one line each.
  void LogLists() const;
  // Ends the thread and writes the TERMINATED banner on the stream log.
  void TerminateWithBanner();

  // One bulk IN read of at most len bytes. Called without LockUsers: a read
  // may wait for the counter up to the read time-out.
  TUsbEspRead CdcRead(uint8_t* buffer, int len);
  // Held from the moment a reader has bytes to deliver until it is done with
  // the users (slots, new users, owner, their buffers), never across a read
  // that waits: RemoveDevice waits for it, so a user is never touched after
  // it has left.
  std::unique_lock<std::recursive_mutex> LockUsers();

  // Error state while running (LastError/ErrorText after the end).
  void SetStreamError(int32_t code, const std::string& text);
  int32_t StreamError() const;
  std::string StreamErrorText() const;

  // Reads without data.
  int IncTimeoutCount() { return ++FTimeoutCount; }
  void ResetTimeoutCount() { FTimeoutCount = 0; }
  int TimeoutCountLimit() const { return FTimeoutCountLimit; }
  bool CloseRequested() const { return FCloseRequested.load(); }
  bool StopSent() const { return FStopSent.load(); }

  // The start phase runs: users seen in the stream are orphans.
  bool StartPhase() const { return FCheckMissingDisconnects.load(); }
  // The thread was made for a reconnection (until a frame confirms it).
  bool ThreadReconnected() const { return FIsReconnected.load(); }
  void ClearThreadReconnected() { FIsReconnected = false; }
  bool ReadConnectedUsersPending() const { return FReadConnectedUsers.load(); }
  // True once: the connected-users answer is taken.
  bool TakeReadConnectedUsers() { return FReadConnectedUsers.exchange(false); }
  bool HardFeatureRequested() const { return FHardFeatureRequested.load(); }
  void ClearHardFeatureRequested() { FHardFeatureRequested = false; }
  bool TakeSimulateDataLoss() { return FSimulateDataLoss.exchange(false); }
  uint64_t RepeatAddrTick() const { return FRepeatAddrTick.load(); }

  // Users. Slots are 1..4; a user is bound to its slot by the first piece of
  // the stream that carries its id.
  TTavro_UsbDevice* Slot(int userId) const;
  std::vector<TTavro_UsbDevice*> SlotUsers() const;
  std::vector<TTavro_UsbDevice*> NewDevices() const;
  // Puts user (one of NewDevices, or a user already known) into slot userId
  // and takes it out of NewDevices; false when userId is not 1..4.
  bool BindSlot(int userId, TTavro_UsbDevice* user);
  void SetCurrentDevice(TTavro_UsbDevice* user);
  // "UserID=" + id entries of users seen in the stream that no user owns.
  static std::string MissingDisconnectEntry(int userId);
  // The user id 1..4 of such an entry; 0 when it is none.
  static int DisconnectEntryUserId(const std::string& entry);
  bool HasMissingDisconnect(int userId) const;
  // False when the entry was there already.
  bool AddMissingDisconnect(int userId);
  // Removes every entry of userId; answers how many there were.
  int RemoveMissingDisconnect(int userId);
  std::vector<std::string> MissingDisconnects() const;
  // Takes the entries out, for queueing them as disconnects.
  std::vector<std::string> TakeMissingDisconnects();
  // Bit n-1 for user id n: owners removed while others remained.
  uint8_t ClosedDevices() const;
  void ClearClosedDevice(int userId);
  // A queue entry with exactly these bytes (and no target) exists.
  bool HasDisconnectQueued(const std::string& entry) const;

 private:
  TTavro_UsbThread(TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended);

  struct TCommandEntry {
    uint64_t Id = 0;
    std::string Bytes;  // length byte and command, or "UserID=" + id
    TTavro_UsbDevice* Target = nullptr;
  };

  // ---- life (Tavro_UsbThread.cpp) ----
  void Execute();
  void RunStartPhase();
  // One read of the stream by the peer's reader.
  void ReadOnce();
  bool OpenUSB();
  bool OpenLinux(std::shared_ptr<TTavro_LibUsbDeviceCDC>& cdc);
  std::shared_ptr<TTavro_LibUsbDeviceCDC> Cdc() const;
  void CloseLocked();
  void LogListsLocked() const;
  // Hands the thread to another user when its owner leaves (FLock held):
  // the first (or last) other user in a slot, else the first new user.
  void HandOverLocked(TTavro_UsbDevice& leaving, bool firstSlot);
  void SetEnded(int32_t code, const std::string& text, bool byWriteTimeout);
  // Yields while a user waits to leave, so that the loop, taking FUseLock
  // again at once, cannot keep it out.
  void LetLeavingUsersGo() const;

  // ---- commands (Tavro_UsbThreadCommands.cpp) ----
  // Answers whether the front entry may go now (delays and holds).
  bool CommandDelayPassed(TTavro_UsbDevice& owner);
  bool SwitchToUser(TTavro_UsbDevice* target);
  bool SendCommandDisconnect(int userId);
  bool SendCommandIntern(TTavro_UsbDevice* target, const std::string& entry);
  // Flags, delays and awaited answers after a command went out.
  void AfterCommandWritten(TTavro_UsbDevice* target, const std::string& command, const std::string& text);
  void SetExpectedAnswer(TTavro_UsbDevice& target, const std::string& command);
  void EraseCommand(uint64_t id);

  // ---- Coldfire block reader (Tavro_UsbThreadColdfire.cpp) ----
  int ReadCDCBlock();
  void CDCNoReceive();
  TTavro_UsbDevice* ChooseBlockTarget(const TCdcBlockHeader& header, uint8_t& userId, bool& ignore);
  void ApplyBlockHeader(TTavro_UsbDevice& target, uint8_t userId, const TCdcBlockAssembler& block);
  void DeliverBlockPayload(TTavro_UsbDevice& target, uint8_t userId, const TCdcBlockHeader& header,
                           std::string_view payload);
  // Inserts or writes a frame into a user's receive buffer; a full buffer is
  // cleared (the overflow counted) and the frame written again.
  void InsertIntoReceiveBuffer(TTavro_UsbDevice& target, const std::string& frame);
  void WriteIntoReceiveBuffer(TTavro_UsbDevice& target, std::string_view data,
                              const std::string& overflowText);
  bool LowLevelLog() const;

  const bool FEsp;
  const bool FCreateSuspended;

  mutable std::recursive_mutex FUseLock;
  mutable std::mutex FLock;

  // Guarded by FLock.
  std::shared_ptr<TTavro_LibUsbDeviceCDC> FLibDeviceCDC;
  std::vector<TTavro_UsbDevice*> FNewDevices;
  std::array<TTavro_UsbDevice*, MaxUsers + 1> FDevices{};  // index 1..4
  int FDeviceCount = 0;
  TTavro_UsbDevice* FCurrentDevice = nullptr;
  TTavro_UsbDevice* FToolsTarget = nullptr;
  std::vector<std::string> FMissingDisconnects;
  uint8_t FClosedDevices = 0;
  std::deque<TCommandEntry> FCommands;
  uint64_t FNextCommandId = 1;

  std::atomic<TTavro_UsbDevice*> FOwner;
  std::atomic<int32_t> FLoggerID;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FCloseRequested{false};
  std::atomic<bool> FStopSent{false};
  std::atomic<bool> FIsReconnected;
  std::atomic<bool> FCheckMissingDisconnects{false};
  std::atomic<bool> FReadConnectedUsers{false};
  std::atomic<bool> FHardFeatureRequested{false};
  std::atomic<bool> FSimulateDataLoss{false};
  std::atomic<uint64_t> FRepeatAddrTick{0};
  // Users waiting in RemoveDevice: the loop lets them in before it goes on.
  std::atomic<int> FLeavingUsers{0};
  std::array<std::atomic<bool>, MaxUsers + 1> FIgnoreDataUntilStreamInterrupted{};  // index 1..4

  // The thread's own (or, in tools context, the driving thread's).
  uint8_t FUserSwitchPending = 0;
  int FTimeoutCount = 0;
  int FTimeoutCountLimit = 5;
  bool FOpenErrorLogged = false;
  uint64_t FHeldSinceTick = 0;  // a Coldfire command delay ran out and holds the queue since

  // Why the thread ended; written before it ends, read after it has ended.
  mutable std::mutex FErrorLock;
  int32_t FLastError = 0;
  std::string FErrorText;
  bool FEndedByWriteTimeout = false;

  std::unique_ptr<IUsbThreadEspReader> FEspReader;

  mutable std::mutex FJoinLock;
  mutable std::thread FThread;
  std::atomic<bool> FStarted{false};
};

// Installs the CDC service thread as the thread list's factory. Called once
// at start-up, beside the registration of the transport devices.
void RegisterUsbCdcThread();

}  // namespace zrv
