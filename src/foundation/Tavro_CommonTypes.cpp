/*
 * Turns result, command-kind and wait codes into text for output, and supplies the auto-reset
 * event and tick arithmetic used for time-outs. The text functions are stateless lookups that
 * answer a fallback for values outside their range. The event keeps one flag, changed under its
 * mutex: SetEvent raises it and wakes a waiter, WaitFor consumes it. GetTickMs reads the process
 * clock, and TicksSince measures from a tick taken earlier.
 */
#include "foundation/Tavro_CommonTypes.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string_view>

#include "foundation/Clock.h"

namespace zrv {
namespace {

// Indexed by the numeric result code, so the order must follow Tavro_Result. Too many entries fail
// to compile, but a missing one would leave an empty text at the end.
constexpr std::array<std::string_view, kTavroResultCount> kResultTexts = {
    "Tavro_No_Err",
    "Tavro_No_Err",  // Tavro_No_Err_ASCII reads as success
    "Tavro_No_Err_Recovered",
    "Tavro_System_Err",
    "Tavro_Err_BadFormat",
    "Tavro_Err_BadFormatIgnore",
    "Tavro_Err_ReceiveBufferCleared",
    "Tavro_Err_ReceiveBufferOverflow",
    "Tavro_Err_DataTransferInterrupted",
    "Tavro_DLL_internalError",
    "Tavro_CmdIgnored",
    "Tavro_WriteError",
    "Tavro_DeviceNotConnected",
    "Tavro_DeviceNotFound",
    "Tavro_TooManyUser",
    "Tavro_HardwareFault",
    "Tavro_Err_Exception",
    "Tavro_Err_SourceNotFound",
    "Tavro_Err_DeviceResetted",
    "Tavro_CAN_Err",
    "Tavro_Err_EndOfFile",
    "Tavro_FTDI_ConfigError",
    "Tavro_FTDI_LoadError",
    "Tavro_FTDI_ReadError",
    "Tavro_FTDI_VCPError",
    "Tavro_Err_ServerDown",
    "Tavro_RpcCallFailed",
    "Tavro_RpcCallDenied",
    "Tavro_RpcResponseBadFormat",
    "Tavro_ServerNotConnected",
    "Tavro_NetworkNotConnected",
    "Tavro_SocketError",
    "Tavro_Err_CreateServerFailed",
    "Tavro_Err_StartServerFailed",
    "Tavro_Err_StopServerFailed",
    "Tavro_Err_ConnectFailed",
    "Tavro_Err_RequestTimeout",
    "Tavro_Err_RequestDenied",
    "Tavro_Err_RequestFailed",
    "Tavro_Err_ReceiveServerFailed",
    "Tavro_Err_RepeatRequest",
    "Tavro_Err_PingFailed",
    "Tavro_Err_Reconnected",
    "Tavro_Err_Disconnected",
    "Tavro_Err_AlreadyConnected",
    "Tavro_YDW_BufferToSmall",
    "Tavro_YDW_LibIdNotFound",
    "Tavro_YDW_LastError",
    "Tavro_YDW_Error",
    "Tavro_Err_NoWatch",
    "Tavro_Err_WatchErrorMsg",
};

constexpr std::array<std::string_view, 8> kCommandKindTexts = {
    "none", "interval", "mode", "scrambler", "channel", "PhaseReset", "Login", "readNVS",
};

constexpr uint64_t k32BitWrap = 0x100000000ULL;

}  // namespace

std::string TavroResultToStr(int code) {
  // The parameter is a plain int, so negative values must be refused before the cast to size_t; 50
  // is the last valid index and 51 already gets the fallback.
  if (code < 0 || code >= kTavroResultCount) return "kein Tavro_Result";
  return std::string(kResultTexts[static_cast<size_t>(code)]);
}

std::string CommandKindToStr(TTavro_CommandKind kind) {
  const auto value = static_cast<uint8_t>(kind);
  if (value < kCommandKindTexts.size()) return std::string(kCommandKindTexts[value]);
  return fmt::format("unknown {}", value);
}

std::string WaitResultToStr(TWaitResult result) {
  switch (result) {
    case TWaitResult::wrSignaled:
      return "Signaled";
    case TWaitResult::wrTimeout:
      return "Timeout";
    case TWaitResult::wrAbandoned:
      return "Abandoned";
    case TWaitResult::wrError:
      // Shares the return below with values outside the enum, so every path yields a text.
      break;
  }
  return "Error";
}

TTavro_Event::TTavro_Event(const void* /*eventAttributes*/, bool /*manualReset*/, bool /*initialState*/,
                           std::string name)
    : name_(std::move(name)) {}

TTavro_Event::TTavro_Event(std::string name) : name_(std::move(name)) {}

void TTavro_Event::SetEvent() {
  // Already set: nothing changes (a waiter that could be woken was woken by
  // the set that set it).
  if (signaled_.load(std::memory_order_acquire)) return;
  {
    // Storing under the mutex keeps the set from slipping between a waiter's check of the flag and
    // its going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex_);
    signaled_.store(true, std::memory_order_release);
  }
  cond_.notify_one();
}

void TTavro_Event::ResetEvent() {
  std::lock_guard lock(mutex_);
  signaled_.store(false, std::memory_order_release);
}

TWaitResult TTavro_Event::WaitFor(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!signaled_ && timeoutMs > 0) {
    // steady_clock: a wall-clock step neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate sends spurious wake-ups back to waiting until the same fixed deadline.
    cond_.wait_until(lock, deadline, [this] { return signaled_.load(std::memory_order_relaxed); });
  }
  // The flag decides, not the way the wait ended: a set that lands right at the deadline still
  // counts as signaled.
  const bool was = signaled_.load(std::memory_order_relaxed);
  signaled_.store(false, std::memory_order_release);
  return was ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

uint64_t GetTickMs() {
  const int64_t us = GetClock().MonotonicUs();
  // Whole milliseconds, rounded down: 1999 us gives 1. A negative reading would become a huge
  // unsigned tick, hence 0.
  return us > 0 ? static_cast<uint64_t>(us / 1000) : 0;
}

uint64_t TicksSince(uint64_t startTick) {
  const uint64_t now = GetTickMs();
  if (startTick <= now) return now - startTick;
  // For example, start 4294967290 and now 4 give 6 + 4 = 10 ms.
  if (startTick < k32BitWrap) return k32BitWrap - startTick + now;
  return 0;
}

}  // namespace zrv
