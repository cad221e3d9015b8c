// The ESP frame reader of the CDC service thread. An ESP counter sends one
// byte stream of QMJ2 frames over the bulk IN endpoint, cut anywhere by the
// USB transfers. The reader collects the bytes, finds and checks each frame
// (UsbEspScanFrame, a pure function over bytes), routes it to the user whose
// id 1..4 it carries (binding a new user to its slot once logged in), checks
// that the counter's buffer pointer continues, and delivers it: measurement
// and status frames into the user's receive buffer, command answers into its
// tools buffer. It matches the answers users wait for, takes the hard-feature
// word, reports lost data in-band (a 0x7F21 message ahead of the next frame)
// and ends the thread when the stream breaks or stops.
//
// Threads: the thread calls the reader on its own thread (in tools context on
// the caller's). The reader waits for the counter without a lock and holds
// the thread's user lock (LockUsers) while it works with users, so a user
// cannot leave meanwhile. It keeps its own stream state; everything it shares
// with the thread goes through IUsbEspHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zrv {

class TTavro_UsbDevice;
struct TTavro_TransmitReport;

// ---- the pure core ----

// What the front of the collected bytes holds.
enum class TUsbEspScanKind : uint8_t {
  NeedMore,       // Size: the bytes needed in all (the header first, then the frame)
  Frame,          // Size: a whole frame that passed both checks
  BadHeader,      // a magic with more than 24 values; Drop: everything collected
  SecondMagic,    // a frame start broken off: the magic again at byte 8; Drop: 8
  BeforeMagic,    // Drop: the bytes in front of a magic
  NoMagic,        // Drop: everything but a magic cut off at the end
  MagicInValues,  // value ValueIndex (1-based) begins a new frame; Drop: 16 + 8 x (ValueIndex - 1)
};

struct TUsbEspScan {
  TUsbEspScanKind Kind = TUsbEspScanKind::NeedMore;
  size_t Size = 0;
  size_t Drop = 0;  // at least 1 and at most the input's size for the dropping kinds
  int ValueIndex = 0;
};

// Reads nothing but data, and never past it.
TUsbEspScan UsbEspScanFrame(std::string_view data);
// A header check failed (the bytes before a usable header are to go).
bool IsUsbEspHeaderFailure(TUsbEspScanKind kind);

// ---- what the reader needs of its thread ----

// One bulk IN read for a stream reader (the Coldfire reader uses it too).
struct TUsbEspRead {
  enum class TStatus : uint8_t {
    Ok,             // Count bytes (0 after the read time-out without data)
    NoWrapper,      // the thread holds no connection
    Failed,         // SystemError and ErrorText of the wrapper
    GoneAfterRead,  // the read failed because the connection was closed meanwhile
  };
  TStatus Status = TStatus::NoWrapper;
  int Count = 0;
  int32_t SystemError = 0;
  std::string ErrorText;
};

// The thread's side, as its stream readers see it. Users are 1..4 by slot.
class IUsbEspHost {
 public:
  virtual ~IUsbEspHost() = default;

  // ---- the thread ----
  // The user that created the thread (or took it over); set while it runs.
  virtual TTavro_UsbDevice* Owner() const = 0;
  // The thread's log (the owner's logger); its stream log is the next one.
  virtual int32_t LoggerID() const = 0;
  // Ends the thread and writes the TERMINATED banner on the stream log.
  virtual void TerminateWithBanner() = 0;
  // One bulk IN read of at most len bytes; never called with the users locked.
  virtual TUsbEspRead CdcRead(uint8_t* buffer, int len) = 0;
  // Held while the reader works with users (slots, new users, the owner and
  // their buffers), never across a read: a user cannot leave meanwhile.
  virtual std::unique_lock<std::recursive_mutex> LockUsers() = 0;
  // LastError and ErrorText of the thread: 74 is a loss still to report.
  virtual void SetStreamError(int32_t code, const std::string& text) = 0;
  virtual int32_t StreamError() const = 0;
  virtual std::string StreamErrorText() const = 0;
  // Reads without data: the count and its limit.
  virtual int IncTimeoutCount() = 0;
  virtual void ResetTimeoutCount() = 0;
  virtual int TimeoutCountLimit() const = 0;
  virtual bool CloseRequested() const = 0;
  virtual bool StopSent() const = 0;
  // The start phase runs: users seen in the stream are orphans.
  virtual bool StartPhase() const = 0;
  // The thread was made for a reconnection (until a frame confirms it).
  virtual bool ThreadReconnected() const = 0;
  virtual void ClearThreadReconnected() = 0;
  // True once after the connected-users request went out.
  virtual bool TakeReadConnectedUsers() = 0;
  // The hard-feature request waits for its answer.
  virtual bool HardFeatureRequested() const = 0;
  virtual void ClearHardFeatureRequested() = 0;
  // True once after SimulateDataLoss.
  virtual bool TakeSimulateDataLoss() = 0;
  // When the repeat-address command went out; 0 = never.
  virtual uint64_t RepeatAddrTick() const = 0;

  // ---- users ----
  virtual TTavro_UsbDevice* Slot(int userId) const = 0;
  virtual std::vector<TTavro_UsbDevice*> SlotUsers() const = 0;
  // Users without a slot yet, in the order they came.
  virtual std::vector<TTavro_UsbDevice*> NewDevices() const = 0;
  // Puts user into slot userId (1..4) and takes it out of NewDevices.
  virtual bool BindSlot(int userId, TTavro_UsbDevice* user) = 0;
  virtual void SetCurrentDevice(TTavro_UsbDevice* user) = 0;
  // Every slot and every new user, one line each.
  virtual void LogLists() const = 0;
  // "UserID=" + id entries of users seen in the stream that no user owns.
  virtual bool HasMissingDisconnect(int userId) const = 0;
  virtual bool AddMissingDisconnect(int userId) = 0;
  // Removes every entry of userId; answers how many there were.
  virtual int RemoveMissingDisconnect(int userId) = 0;
  virtual std::vector<std::string> MissingDisconnects() const = 0;
  virtual std::vector<std::string> TakeMissingDisconnects() = 0;
  // Bit n-1 for user id n: owners removed while others remained.
  virtual uint8_t ClosedDevices() const = 0;
  virtual void ClearClosedDevice(int userId) = 0;

  // ---- commands ----
  virtual int PendingCommandCount() = 0;
  // A queue entry with exactly these bytes and no target exists.
  virtual bool HasDisconnectQueued(const std::string& entry) const = 0;
  // Target nullptr: entry is "UserID=" + id, the disconnection of that user.
  virtual void AddCommand(const std::string& entry, TTavro_UsbDevice* target) = 0;
};

// ---- the reader ----

class TTavro_UsbThreadEsp {
 public:
  static constexpr int ReadBufferSize = 8192;
  static constexpr int ToolsReadSize = 64;

  explicit TTavro_UsbThreadEsp(IUsbEspHost& host);
  TTavro_UsbThreadEsp(const TTavro_UsbThreadEsp&) = delete;
  TTavro_UsbThreadEsp& operator=(const TTavro_UsbThreadEsp&) = delete;

  // One read of the main loop (or the start phase) and every frame it completes.
  void ReadESP();
  // Tools context: reads until one frame is complete and delivers it; true
  // when a frame was delivered.
  bool ReadESPOneReport();
  // The connection was (re)opened: bytes kept from before are stale.
  void ConnectionOpened();

  // The bytes collected and not consumed yet.
  const std::string& RemainingData() const { return FremainingData; }
  // No frame delivered yet.
  bool FirstReceive() const { return FFirstReceive; }

 private:
  enum class TCheck : uint8_t { Ok, Skipped, Lost };

  // One bulk read of at least 64 bytes into the read buffer: the count, 0 for
  // none. failed: the read failed and ended the thread.
  int ReadUSB(int n, bool& failed);
  // ReadUSB(want) and the bytes onto the rest; false when nothing came.
  bool ReadMore(size_t want);
  void Append(size_t from, size_t count);
  TCheck ReadESPCheckHeader(const TUsbEspScan& scan);
  TCheck ReadESPCheckValues(const TUsbEspScan& scan);
  // Steps shared by both reads for a whole frame at the front: routing,
  // continuity, delivery. True when the frame was delivered.
  bool HandleFrame(const std::string& prefix, size_t size, bool mainLoop);
  TTavro_UsbDevice* ReadESPCheckNewTarget(const TTavro_TransmitReport& frame, int userId);
  TTavro_UsbDevice* ReadESPCheckTooMany(const TTavro_TransmitReport& frame);
  bool ReadESPCheckRepeatAddr(TTavro_UsbDevice& target, const TTavro_TransmitReport& frame, int userId);
  void ReadESPProcessReport(TTavro_UsbDevice& target, const TTavro_TransmitReport& frame);
  void TakeHardFeature(TTavro_UsbDevice& target, const std::string& payload);
  void MatchMeasurementAnswer(TTavro_UsbDevice& target, uint16_t oldHeader, uint16_t header);
  void ReadESPNoReceive();
  // The frame at the front leaves without delivery.
  void DropFrame(size_t size);
  void WriteIntoReceiveBuffer(TTavro_UsbDevice& target, std::string_view bytes);
  bool Reconnected() const;
  bool LowLevel() const;

  IUsbEspHost& FHost;
  std::vector<uint8_t> FReadBuffer;
  std::string FremainingData;
  bool FFirstReceive = true;
  uint32_t FLastRepeatAddr = 0;
  uint64_t FLoginTick = 0;
};

}  // namespace zrv
