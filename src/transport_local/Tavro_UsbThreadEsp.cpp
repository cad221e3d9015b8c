// The ESP frame reader: the scanner, the reads and the checks that find each
// frame. Routing and delivery are in Tavro_UsbThreadEspDeliver.cpp.
#include "transport_local/Tavro_UsbThreadEsp.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadEspDetail.h"

namespace zrv {

using namespace usb_esp_detail;

namespace {

constexpr std::string_view kMagic("QMJ2", 4);
// The least the scanner needs before it looks at the data at all, and the offset at which a
// frame's values begin.
constexpr size_t kHeaderSize = 16;
// Compared only when a read brings nothing, so the thread may end somewhat later than this.
constexpr uint64_t kLoginWaitMs = 5000;

}  // namespace

// ---- the pure core ----

TUsbEspScan UsbEspScanFrame(std::string_view data) {
  // Classifies the start of the data without changing it. In the result, Size is the full length
  // wanted, not the number of bytes missing, and Drop is how many bytes the caller should remove
  // from the front.
  if (data.size() < kHeaderSize) return {TUsbEspScanKind::NeedMore, kHeaderSize, 0, 0};
  const size_t at = data.find(kMagic);
  if (at == std::string_view::npos) {
    // The tail reported by MagicTailSize is kept, as a magic may be split between two reads: 20
    // bytes with a tail of 2 give a Drop of 18.
    return {TUsbEspScanKind::NoMagic, 0, data.size() - TTavro_TransmitReport::MagicTailSize(data), 0};
  }
  // Dropping what precedes the magic puts it at the front, so the next scan can read the header
  // from there.
  if (at > 0) return {TUsbEspScanKind::BeforeMagic, 0, at, 0};
  TTavro_TransmitReport frame;
  // This first read happens before the frame is known to be complete; it has to succeed before
  // GetSize can be used below.
  if (!frame.ReadFrom(data, true)) return {TUsbEspScanKind::BadHeader, 0, data.size(), 0};
  if (TTavro_TransmitReport::HasSecondMagic(data)) return {TUsbEspScanKind::SecondMagic, 0, 8, 0};
  const size_t size = static_cast<size_t>(frame.GetSize());
  if (data.size() < size) return {TUsbEspScanKind::NeedMore, size, 0, 0};
  // Cut to exactly one frame, so that bytes of a following frame are not taken for values of this
  // one.
  frame.ReadFrom(data.substr(0, size), false);
  const int k = frame.MagicValueIndex();
  // Value k starts at 16 + 8 * (k - 1), so a magic in value 3 gives a Drop of 32, and the data
  // then begins with the embedded frame.
  if (k > 0) return {TUsbEspScanKind::MagicInValues, size, kHeaderSize + 8u * static_cast<size_t>(k - 1), k};
  return {TUsbEspScanKind::Frame, size, 0, 0};
}

// Separates the kinds ReadESPCheckHeader deals with from NeedMore, Frame and MagicInValues, the
// last of which belongs to ReadESPCheckValues.
bool IsUsbEspHeaderFailure(TUsbEspScanKind kind) {
  return kind == TUsbEspScanKind::BadHeader || kind == TUsbEspScanKind::SecondMagic ||
         kind == TUsbEspScanKind::BeforeMagic || kind == TUsbEspScanKind::NoMagic;
}

// ---- the reader ----

TTavro_UsbThreadEsp::TTavro_UsbThreadEsp(IUsbEspHost& host) : FHost(host), FReadBuffer(ReadBufferSize) {}

// Half a frame left from the connection before must not be joined to the first bytes of the new
// one.
void TTavro_UsbThreadEsp::ConnectionOpened() {
  FremainingData.clear();
}

// Either the thread's or the owner's flag is enough. It turns format errors that would otherwise
// count as data loss into plain skips.
bool TTavro_UsbThreadEsp::Reconnected() const {
  const TTavro_UsbDevice* owner = FHost.Owner();
  return FHost.ThreadReconnected() || (owner && owner->IsReconnected());
}

bool TTavro_UsbThreadEsp::LowLevel() const {
  const TTavro_UsbDevice* owner = FHost.Owner();
  return owner && owner->GetLowLevelLog();
}

// The offset lets ReadESP move one read over in pieces, just as much as the current frame needs.
void TTavro_UsbThreadEsp::Append(size_t from, size_t count) {
  FremainingData.append(reinterpret_cast<const char*>(FReadBuffer.data()) + from, count);
}

// Returns the number of bytes now in FReadBuffer. A result of 0 has two meanings that callers must
// tell apart: with failed set the thread has already been ended, without it nothing arrived.
int TTavro_UsbThreadEsp::ReadUSB(int n, bool& failed) {
  failed = false;
  // The request is raised to at least 64 bytes: asking for the 16 of a header can bring 64, so
  // callers must be ready for more than they wanted.
  const int len = std::clamp(n, 64, ReadBufferSize);
  const TUsbEspRead r = FHost.CdcRead(FReadBuffer.data(), len);
  const int32_t log = FHost.LoggerID();
  switch (r.Status) {
    case TUsbEspRead::TStatus::Ok:
      return std::clamp(r.Count, 0, len);
    case TUsbEspRead::TStatus::NoWrapper:
      LogError(log, "TTavro_UsbThread.ReadUSB: FLibDeviceCDC = nil");
      return 0;
    case TUsbEspRead::TStatus::GoneAfterRead:
      LogError(log, "TTavro_UsbThread.ReadUSB after Read: FLibDeviceCDC = nil");
      return 0;
    case TUsbEspRead::TStatus::Failed:
      break;
  }
  // Taken only after the read has returned, so a slow read does not keep the users locked; from
  // here on the owner is used.
  auto users = FHost.LockUsers();
  TTavro_UsbDevice& owner = *FHost.Owner();
  owner.SetSystemErrorText(static_cast<uint32_t>(r.SystemError), "Reading from USB failed", r.ErrorText);
  LogError(log, "TTavro_UsbThread.ReadUSB Buffer " + owner.GetErrorText() + " ###");
  FHost.SetStreamError(EndCode(r.SystemError), owner.GetErrorText());
  FHost.TerminateWithBanner();
  failed = true;
  return 0;
}

// Removes unusable bytes from the front of the rest. Skipped means go on and scan again, as the
// old scan no longer fits the data; Lost means the stream error is already set.
TTavro_UsbThreadEsp::TCheck TTavro_UsbThreadEsp::ReadESPCheckHeader(const TUsbEspScan& scan) {
  const int32_t log = FHost.LoggerID();
  const int32_t stream = Plus(log, 1);
  std::string& rest = FremainingData;
  switch (scan.Kind) {
    case TUsbEspScanKind::BadHeader: {
      FHost.SetStreamError(kFormatError, kDataLostText);
      LogError(log, "TTavro_UsbThread.ReadESPCheckHeader: invalid data=" + Hex(rest));
      LogError(stream, Hex(rest));
      // A header that cannot be read gives no length and so no point to resume from; everything
      // collected is discarded.
      rest.clear();
      return TCheck::Lost;
    }
    case TUsbEspScanKind::SecondMagic: {
      // Copied before the erase because the log lines below still show the dropped bytes.
      const std::string dropped = rest.substr(0, 8);
      rest.erase(0, 8);
      if (Reconnected()) {
        LogInfo(log, "TTavro_UsbThread.ReadESPCheckHeader reconnected second magic: skip 8 bytes: " +
                         Hex(dropped));
        LogInfo(stream, Hex(dropped));
        return TCheck::Skipped;
      }
      FHost.SetStreamError(kFormatError, kDataLostText);
      LogError(log, "TTavro_UsbThread.ReadESPCheckHeader second magic: skip 8 bytes: " + Hex(dropped));
      LogError(stream, Hex(dropped));
      return TCheck::Lost;
    }
    case TUsbEspScanKind::BeforeMagic:
    case TUsbEspScanKind::NoMagic:
      break;
    default:
      return TCheck::Ok;
  }
  const bool noMagic = scan.Kind == TUsbEspScanKind::NoMagic;
  size_t drop = scan.Drop;
  TCheck result = TCheck::Skipped;
  TLogLevel level = TLogLevel::Info;
  // The first data may start in the middle of a frame, so bytes without a magic are no loss at
  // this point.
  if (FFirstReceive) {
    if (noMagic) {
      std::string text = "TTavro_UsbThread.ReadESPCheckHeader first receive -> ignore bytes ";
      if (!LowLevel()) text += "=" + Hex(rest);
      LogInfo(log, text);
    } else {
      LogInfo(
          log,
          fmt::format("TTavro_UsbThread.ReadESPCheckHeader first receive: skip {} bytes before magic", drop));
    }
  } else if (Reconnected()) {
    LogInfo(log, "TTavro_UsbThread.ReadESPCheckHeader: ignore Magic error after reconnect");
    // After a reconnect the whole rest goes, not just the bytes before the magic: with 16 bytes
    // and the magic at 5, all 16 are dropped and reading starts afresh.
    drop = rest.size();
  } else {
    // Neither the first receive nor a reconnect explains the gap, so bytes of a running stream are
    // missing and the result becomes Lost.
    FHost.SetStreamError(kFormatError, kDataLostText);
    result = TCheck::Lost;
    level = TLogLevel::Error;
    LogError(log, noMagic
                      ? std::string("TTavro_UsbThread.ReadESPCheckHeader: magic error -> ignore bytes")
                      : fmt::format("TTavro_UsbThread.ReadESPCheckHeader: skip {} bytes before magic", drop));
  }
  const std::string dropped = rest.substr(0, drop);
  rest.erase(0, drop);
  Log(stream, level, Hex(dropped));
  Log(log, level, "skipped=" + Hex(dropped));
  if (!rest.empty()) Log(log, level, "remainingData=" + Hex(rest));
  return result;
}

// Deals with a frame that was cut short by the start of another. The caller's scan is outdated
// after a skip, so it has to scan again before it delivers anything.
TTavro_UsbThreadEsp::TCheck TTavro_UsbThreadEsp::ReadESPCheckValues(const TUsbEspScan& scan) {
  if (scan.Kind != TUsbEspScanKind::MagicInValues) return TCheck::Ok;
  const int32_t log = FHost.LoggerID();
  const int32_t stream = Plus(log, 1);
  // A new frame began inside this one: its start is where the stream goes on.
  const std::string dropped = FremainingData.substr(0, scan.Drop);
  FremainingData.erase(0, scan.Drop);
  const std::string skipped = fmt::format("skip {} bytes: {}", dropped.size(), Hex(dropped));
  // The start phase is tested before the reconnect, so a cut frame there is logged as an error yet
  // still only skipped.
  if (FHost.StartPhase()) {
    LogError(log, fmt::format("TTavro_UsbThread.ReadESPCheckValues: ignore header in values[{}] -> {}",
                              scan.ValueIndex, skipped));
    LogError(stream, fmt::format("skipped {} bytes: {}", dropped.size(), Hex(dropped)));
    return TCheck::Skipped;
  }
  if (Reconnected()) {
    LogInfo(log, fmt::format("TTavro_UsbThread.ReadESPCheckValues: reconnected header in values[{}] -> {}",
                             scan.ValueIndex, skipped));
    LogInfo(stream, Hex(dropped));
    return TCheck::Skipped;
  }
  FHost.SetStreamError(kFormatError, kDataLostText);
  LogError(log, fmt::format("TTavro_UsbThread.ReadESPCheckValues: found header in values[{}] -> {}",
                            scan.ValueIndex, skipped));
  LogError(stream, fmt::format("skipped {} bytes: {}", dropped.size(), Hex(dropped)));
  return TCheck::Lost;
}

// ---- the main loop's read ----

void TTavro_UsbThreadEsp::ReadESP() {
  bool tools;
  {
    // The lock covers only the look at the owner and is released at the end of this block, before
    // the read that may wait for data.
    auto users = FHost.LockUsers();
    TTavro_UsbDevice& owner = *FHost.Owner();
    // Puts a made-up loss message into the owner's buffer and ends the thread without reading, so
    // the loss path can be tried without a real fault.
    if (FHost.TakeSimulateDataLoss()) {
      const int32_t log = FHost.LoggerID();
      TTavro_TransmitReport loss;
      loss.SetMessage7F21("Simulate data loss");
      LogError(log, "TTavro_UsbThread.ReadESP simul data loss -> " + loss.ToText(owner.IsNewFormat()));
      WriteIntoReceiveBuffer(owner, loss.ToBytes());
      LogError(log,
               fmt::format("TTavro_UsbThread.ReadESP simul data loss repeat addr={:08X} FremainingData={}",
                           owner.GetRepeatAddr(), Hex(FremainingData)));
      FHost.TerminateWithBanner();
      return;
    }
    tools = owner.GetContextTool();
  }
  bool failed = false;
  const size_t got = static_cast<size_t>(ReadUSB(tools ? ToolsReadSize : ReadBufferSize, failed));
  // From here on the bytes are delivered: the users stay until it is done.
  auto users = FHost.LockUsers();
  // Fetched again because the users were unlocked during the read; the reference from the first
  // block belongs to that lock.
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  const int32_t stream = Plus(log, 1);
  const bool startPhase = FHost.StartPhase();
  if (got == 0) {
    // A failed read ended the thread with its own reason.
    if (failed) return;
    // Silence is expected in the start phase and must not add to the timeout count kept by
    // ReadESPNoReceive.
    if (startPhase) {
      LogInfo(log, "ReadESP: nothing received during CheckMissingDisconnects");
    } else {
      ReadESPNoReceive();
    }
    return;
  }
  const std::string readText = fmt::format("TTavro_UsbThread.ReadESP Buffer BytesRead={}", got);
  if (startPhase) {
    LogError(log, readText);
  } else if (LowLevel()) {
    LogInfo(log, readText);
  }
  LogInfo(stream, fmt::format("received len={}", got));
  owner.AddReceivedBytes(static_cast<int64_t>(got));

  // pos is how far this read has been used up. FremainingData outlives the call and carries an
  // unfinished frame over to the next read.
  size_t pos = 0;
  bool dataLoss = false;
  // Moves at most the wanted number of bytes: if 40 are wanted and 24 are left it moves 24, and
  // the caller sees from the size of the rest that the frame is still short.
  auto top = [&](size_t want) {
    const size_t n = std::min(want, got - pos);
    Append(pos, n);
    pos += n;
    return n;
  };
  // Frames left in the rest by a skip are handled too, not only those the
  // read completes.
  for (;;) {
    if (FremainingData.size() < kHeaderSize) {
      // The read is used up; what is in the rest waits for the next call.
      if (pos >= got) break;
      const size_t n = top(kHeaderSize - FremainingData.size());
      if (LowLevel()) {
        LogInfo(log, fmt::format("TTavro_UsbThread.ReadESP({}): {}", n,
                                 Hex(std::string_view(FremainingData).substr(FremainingData.size() - n))));
      }
      if (FremainingData.size() < kHeaderSize) {
        LogInfo(log, fmt::format("TTavro_UsbThread.ReadESP: Too less bytes expected={} read={}", kHeaderSize,
                                 FremainingData.size()));
        break;
      }
    }
    TUsbEspScan scan = UsbEspScanFrame(FremainingData);
    if (IsUsbEspHeaderFailure(scan.Kind)) {
      // A skip shortens the rest, so the loop starts over and may have to fill up the header
      // again. A loss stops the handling of this read altogether.
      if (ReadESPCheckHeader(scan) == TCheck::Lost) {
        LogError(log, "TTavro_UsbThread.ReadESP: header with format error");
        dataLoss = true;
        break;
      }
      LogError(log, "TTavro_UsbThread.ReadESP: invalid header -> continue");
      continue;
    }
    if (scan.Kind == TUsbEspScanKind::NeedMore) {
      if (pos >= got) break;
      // Size is the total, so the bytes already there are subtracted: a frame of 48 with 16 in the
      // rest takes 32 more.
      const size_t n = top(scan.Size - FremainingData.size());
      const std::string text =
          fmt::format("TTavro_UsbThread.ReadESP({}): {}", n,
                      Hex(std::string_view(FremainingData).substr(FremainingData.size() - n)));
      if (startPhase) {
        LogError(log, text);
      } else if (LowLevel()) {
        LogInfo(log, text);
      }
      if (FremainingData.size() < scan.Size) {
        LogInfo(log, fmt::format("TTavro_UsbThread.ReadESP: Too less bytes expected={} read={}", scan.Size,
                                 FremainingData.size()));
        break;
      }
      // The first scan stopped at the missing bytes and never saw the values. Only this second one
      // can tell a whole frame from one with a magic among its values.
      scan = UsbEspScanFrame(FremainingData);
    }
    if (ReadESPCheckValues(scan) == TCheck::Lost) {
      LogError(log, "TTavro_UsbThread.ReadESP: values with format error");
      dataLoss = true;
      break;
    }
    // A header failure that shows up only in the second scan also ends here: ReadESPCheckValues
    // passes it as Ok, and the next round scans it again and handles it.
    if (scan.Kind != TUsbEspScanKind::Frame) {
      LogError(log, "TTavro_UsbThread.ReadESP: invalid values -> continue");
      continue;
    }
    HandleFrame(kReadESPPrefix, scan.Size, true);
  }

  if (dataLoss) {
    LogError(log,
             fmt::format("TTavro_UsbThread.ReadESP data loss repeat addr={:08X}", owner.GetRepeatAddr()));
    // The mark is set before the thread is ended, so it is there by the time the end can be
    // noticed.
    owner.SetDataLoss(true);
    FHost.TerminateWithBanner();
    return;
  }
  if (LowLevel()) LogInfo(log, fmt::format("TTavro_UsbThread.ReadESP while END BytesRead=({})", got));
  if (!FremainingData.empty()) LogInfo(stream, fmt::format("remaining len={}", FremainingData.size()));
  // Users the counter still sends to and no one here owns are disconnected
  // once no user of this thread is still waiting for its slot.
  if (FHost.NewDevices().empty() && !FHost.MissingDisconnects().empty()) {
    const std::vector<std::string> entries = FHost.TakeMissingDisconnects();
    LogInfo(log,
            fmt::format("TTavro_UsbThread.ReadESP: MissingDisconnects.Count={} -> disconnect orphaned users",
                        entries.size()));
    // Queued from the last entry to the first. The null target makes SendNextCommand treat them as
    // disconnects, and the check against the queue avoids sending the same one twice.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (FHost.HasDisconnectQueued(*it)) {
        LogInfo(log, "TTavro_UsbThread.ReadESP: ignore disconnect=" + *it);
      } else {
        LogInfo(log, "TTavro_UsbThread.ReadESP: disconnect=" + *it);
        FHost.AddCommand(*it, nullptr);
      }
    }
  }
}

// ---- one frame, in tools context ----

bool TTavro_UsbThreadEsp::ReadMore(size_t want) {
  // Reads without holding the users lock itself and takes it afterwards. False covers both silence
  // and failure; only silence goes to ReadESPNoReceive, since a failure has already ended the
  // thread.
  bool failed = false;
  const int got = ReadUSB(static_cast<int>(want), failed);
  auto users = FHost.LockUsers();
  if (got == 0) {
    if (!failed) ReadESPNoReceive();
    return false;
  }
  // Everything received is appended, even beyond what was wanted; the surplus is the start of the
  // next frame.
  Append(0, static_cast<size_t>(got));
  LogInfo(Plus(FHost.LoggerID(), 1), fmt::format("received len={}", got));
  FHost.Owner()->AddReceivedBytes(got);
  return true;
}

// Delivers at most one frame per call. Further bytes stay in the rest, and the next call starts
// with them before it reads again.
bool TTavro_UsbThreadEsp::ReadESPOneReport() {
  // A read brings at least 64 bytes, so the rest may hold more than one frame.
  if (FremainingData.size() < kHeaderSize && !ReadMore(kHeaderSize - FremainingData.size())) return false;
  auto users = FHost.LockUsers();
  const int32_t log = FHost.LoggerID();
  if (FremainingData.size() < kHeaderSize) {
    if (LowLevel()) {
      LogInfo(log,
              fmt::format("TTavro_UsbThread.ReadESPOneReport header - too less bytes needed={} got={}: {}",
                          kHeaderSize, FremainingData.size(), Hex(FremainingData)));
    }
    return false;
  }
  TUsbEspScan scan = UsbEspScanFrame(FremainingData);
  if (IsUsbEspHeaderFailure(scan.Kind)) {
    // Called for its effect of removing the bad bytes; whether they were skipped or lost, this
    // call has no frame to return.
    ReadESPCheckHeader(scan);
    LogError(log, "TTavro_UsbThread.ReadESPOneReport: invalid header");
    return false;
  }
  if (scan.Kind == TUsbEspScanKind::NeedMore) {
    const size_t size = scan.Size;
    // Released so that the users are not locked while the read waits, then taken again before the
    // frame is handled. The subtraction cannot go below zero, as NeedMore means the rest is
    // shorter than size.
    users.unlock();
    if (!ReadMore(size - FremainingData.size())) return false;
    users.lock();
    scan = UsbEspScanFrame(FremainingData);
    // There is just one further read per call; a frame still incomplete stays in the rest for the
    // next call to finish.
    if (scan.Kind == TUsbEspScanKind::NeedMore) {
      if (LowLevel()) {
        LogInfo(log,
                fmt::format("TTavro_UsbThread.ReadESPOneReport values - too less bytes needed={} got={}: {}",
                            size, FremainingData.size(), Hex(FremainingData)));
      }
      return false;
    }
  }
  if (scan.Kind != TUsbEspScanKind::Frame) {
    // If a magic was found among the values this cuts the rest back to it, so a later call can
    // start with the embedded frame.
    ReadESPCheckValues(scan);
    LogError(log, "TTavro_UsbThread.ReadESPOneReport: invalid values");
    return false;
  }
  return HandleFrame(kOneReportPrefix, scan.Size, false);
}

// ---- reads without data ----

void TTavro_UsbThreadEsp::ReadESPNoReceive() {
  // ReadESP and ReadMore already hold the users lock when they call this, so LockUsers has to let
  // the same thread take it again.
  auto users = FHost.LockUsers();
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  // Shared ending for the timeouts below: the reason is stored first and the thread ended after
  // it, so the reason is there when the end is noticed.
  auto end = [&](const std::string& text, bool asError) {
    FHost.SetStreamError(kTimeoutError, text);
    Log(log, asError ? TLogLevel::Error : TLogLevel::Info, "TTavro_UsbThread: " + text);
    FHost.TerminateWithBanner();
  };
  // A waiting command suspends the timeout count, even if a close was requested; in this state
  // only the login wait can end the thread.
  if (FHost.PendingCommandCount() > 0) {
    // The commands wait for an answer: not counted, but a login that never
    // comes ends the thread.
    LogInfo(log, "TTavro_UsbThread.ReadESPNoReceive: pending commands");
    if (owner.GetCmdResponse() == TTavro_CommandKind::Login) {
      if (FLoginTick == 0) {
        LogInfo(log, "TTavro_UsbThread.ReadESPNoReceive: start login ticks");
        // 0 stands for a login clock that is not running, so a tick of 0 is stored as 1.
        FLoginTick = std::max<uint64_t>(GetTickMs(), 1);
      } else if (TicksSince(FLoginTick) > kLoginWaitMs) {
        end("TTavro_UsbThread.ReadESPNoReceive wait login expired: terminate Thread", true);
      }
    } else {
      // Commands held for some other reason stop the login clock, so a later login wait gets its
      // full time.
      FLoginTick = 0;
    }
    return;
  }
  if (FHost.CloseRequested()) {
    // When closing, the first silent read is the end. It is logged as plain information if a stop
    // was sent and as an error if not.
    end("TTavro_UsbThread.ReadESPNoReceive terminate on timeout: terminate Thread", !FHost.StopSent());
    return;
  }
  // Silence during a clock error does not count, so the thread stays alive until the error has
  // passed.
  if (owner.GetReferenceClockError()) {
    LogError(log, "TTavro_UsbThread.ReadESPNoReceive: timeout during reference clock error -> ignore");
    return;
  }
  const int count = FHost.IncTimeoutCount();
  // The limit itself is still tolerated: with a limit of 3, silent reads one to three give a
  // warning and the fourth ends the thread.
  if (count > FHost.TimeoutCountLimit()) {
    end(fmt::format("TTavro_UsbThread.ReadESPNoReceive timeout count ({}) expired: terminate Thread",
                    FHost.TimeoutCountLimit()),
        true);
  } else {
    LogWarning(log, fmt::format("TTavro_UsbThread.ReadESPNoReceive: timeout count={} -> ignore", count));
  }
}

}  // namespace zrv
