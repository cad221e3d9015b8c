// The smallest shared vocabulary of the device layer: the result code every
// device, transport and source operation answers, the kind of command whose
// answer a device waits for, the event that wakes a reader when bytes arrive,
// and the millisecond ticks behind every time-out of the device layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace zrv {

// Stored in one byte (report records carry it in their error byte).
enum Tavro_Result : uint8_t {
  Tavro_No_Err = 0,
  Tavro_No_Err_ASCII = 1,  // a text line, decoded by the text path; the source turns it into 0
  Tavro_No_Err_Recovered = 2,
  Tavro_System_Err = 3,
  Tavro_Err_BadFormat = 4,
  Tavro_Err_BadFormatIgnore = 5,
  Tavro_Err_ReceiveBufferCleared = 6,
  Tavro_Err_ReceiveBufferOverflow = 7,
  Tavro_Err_DataTransferInterrupted = 8,
  Tavro_DLL_internalError = 9,
  Tavro_CmdIgnored = 10,
  Tavro_WriteError = 11,
  Tavro_DeviceNotConnected = 12,
  Tavro_DeviceNotFound = 13,
  Tavro_TooManyUser = 14,
  Tavro_HardwareFault = 15,
  Tavro_Err_Exception = 16,
  Tavro_Err_SourceNotFound = 17,
  Tavro_Err_DeviceResetted = 18,
  Tavro_CAN_Err = 19,
  Tavro_Err_EndOfFile = 20,
  Tavro_FTDI_ConfigError = 21,
  Tavro_FTDI_LoadError = 22,
  Tavro_FTDI_ReadError = 23,
  Tavro_FTDI_VCPError = 24,
  Tavro_Err_ServerDown = 25,
  Tavro_RpcCallFailed = 26,
  Tavro_RpcCallDenied = 27,
  Tavro_RpcResponseBadFormat = 28,
  Tavro_ServerNotConnected = 29,
  Tavro_NetworkNotConnected = 30,
  Tavro_SocketError = 31,
  Tavro_Err_CreateServerFailed = 32,
  Tavro_Err_StartServerFailed = 33,
  Tavro_Err_StopServerFailed = 34,
  Tavro_Err_ConnectFailed = 35,
  Tavro_Err_RequestTimeout = 36,
  Tavro_Err_RequestDenied = 37,
  Tavro_Err_RequestFailed = 38,
  Tavro_Err_ReceiveServerFailed = 39,
  Tavro_Err_RepeatRequest = 40,
  Tavro_Err_PingFailed = 41,
  Tavro_Err_Reconnected = 42,
  Tavro_Err_Disconnected = 43,
  Tavro_Err_AlreadyConnected = 44,
  Tavro_YDW_BufferToSmall = 45,
  Tavro_YDW_LibIdNotFound = 46,
  Tavro_YDW_LastError = 47,
  Tavro_YDW_Error = 48,
  Tavro_Err_NoWatch = 49,
  Tavro_Err_WatchErrorMsg = 50,
};

constexpr int kTavroResultCount = 51;

// The identifier's text (1 gives the text of 0); above 50: "kein Tavro_Result".
std::string TavroResultToStr(int code);

// The kind of command a device has sent and whose answer it waits for.
enum class TTavro_CommandKind : uint8_t {
  none = 0,
  interval = 1,
  mode = 2,
  scrambler = 3,
  channel = 4,
  PhaseReset = 5,
  Login = 6,
  readNVS = 7,
};

// "none" .. "readNVS"; any other value: "unknown " + the value in decimal.
std::string CommandKindToStr(TTavro_CommandKind kind);

// Outcome of a wait. TTavro_Event::WaitFor yields only the first two; callers
// name all four in their logs.
enum class TWaitResult : uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// "Signaled", "Timeout", "Abandoned", "Error".
std::string WaitResultToStr(TWaitResult result);

// Auto-reset event: a wait that ends clears the flag, whatever the manual-reset
// argument says; a set before the wait is kept until a wait consumes it or
// ResetEvent clears it; each set wakes at most one waiter. Safe from any thread.
class TTavro_Event {
 public:
  // The attributes, manual-reset and initial-state arguments are kept for the
  // callers' sake and not used: the event starts cleared.
  TTavro_Event(const void* eventAttributes, bool manualReset, bool initialState, std::string name);
  explicit TTavro_Event(std::string name = {});
  TTavro_Event(const TTavro_Event&) = delete;
  TTavro_Event& operator=(const TTavro_Event&) = delete;

  void SetEvent();
  void ResetEvent();
  // Blocks until the flag is set or timeoutMs has passed on the monotonic
  // clock, then clears the flag. A 0 ms wait never blocks.
  TWaitResult WaitFor(uint32_t timeoutMs);

  const std::string& Name() const { return name_; }

 private:
  const std::string name_;
  std::mutex mutex_;
  std::condition_variable cond_;
  // Changed under mutex_; read without it by SetEvent, so that a set of a set
  // event (every write of a busy receive buffer) costs no lock.
  std::atomic<bool> signaled_{false};
};

// Monotonic milliseconds from the process clock (Clock.h).
uint64_t GetTickMs();
// Milliseconds from startTick to now; a start tick above now that fits in 32
// bits is taken as stored before a 32-bit wrap; any other later tick gives 0.
uint64_t TicksSince(uint64_t startTick);

}  // namespace zrv
