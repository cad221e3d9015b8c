// The serial thread of an ESP counter and the device's ESP frame reader: one
// command at a time out, one QMJ2 frame per turn in. A lost or damaged frame
// starts a recovery in which the counter is asked to resend from the last
// good buffer position (the resume address) and frames are dropped until
// that position arrives; a request that stays unanswered is repeated, then
// the line restarts, and after that the stream is taken as it comes.
#include "transport_local/Tavro_SerialThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "device/Tavro_CommandMask.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_SerialDeviceDetail.h"

namespace zrv {
namespace {

using namespace serial_detail;

// Runs the loop that sends queued commands to an ESP counter and turns its byte stream into
// checked frames. Execute alternates SendNextCommand and ESPRead; ESPRead gathers bytes in
// FremainingData, lets ESPScanFrame classify them and passes good frames to ESPDeliver. A written
// command can leave an expected answer in CmdResponse, which holds back the next command until a
// matching frame clears it. RepeatAddr follows the end of the last accepted frame and is the
// address requested after a loss. While FRecoverNeeded is set, frames are dropped until that
// address arrives or the resume watch gives up.
constexpr std::string_view kMagic("QMJ2", 4);
// A frame without values is just these 16 bytes, so this is also the smallest complete frame.
constexpr size_t kHeaderSize = 16;

// The serial thread's resume watch. It lives on the thread's stack for the
// thread's life; the frame reader, which runs only on that thread, reaches
// it through here. Null on any other thread: the reader then only asks once.
thread_local TTavro_ESPResumeWatch* tResumeWatch = nullptr;

// Ties the thread-local pointer to a scope, so it is back to null on every way out of Execute.
// Copying is deleted because a copy's destructor would clear the pointer too early.
class ScopedResumeWatch {
 public:
  explicit ScopedResumeWatch(TTavro_ESPResumeWatch& watch) { tResumeWatch = &watch; }
  ~ScopedResumeWatch() { tResumeWatch = nullptr; }
  ScopedResumeWatch(const ScopedResumeWatch&) = delete;
  ScopedResumeWatch& operator=(const ScopedResumeWatch&) = delete;
};

// Bytes from 'from' on that go before the next magic; a magic cut off at the
// end of data stays, as it may be completed by the next read.
size_t DropBeforeMagic(std::string_view data, size_t from) {
  // Callers pass 1 for from when the magic at index 0 belongs to a bad frame. Searching from 0
  // would find it again and drop nothing, and the reader would stay on the same bytes.
  const size_t at = data.find(kMagic, from);
  if (at != std::string_view::npos) return at;
  // With 20 bytes ending in a cut-off QM and no full magic, 18 are dropped and the last 2 are
  // kept.
  return data.size() - TTavro_TransmitReport::MagicTailSize(data.substr(from));
}

std::string BigEndian32(uint32_t value) {
  std::string s(4, '\0');
  // The highest byte comes first: 0x0001A2B4 becomes 00 01 A2 B4.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return s;
}

}  // namespace

// Classifies the start of data without changing it. The second result field is the total size the
// frame needs, not the number of missing bytes; the third tells the caller how many bytes to
// erase.
TESPScan ESPScanFrame(std::string_view data) {
  if (data.size() < kHeaderSize) return {TESPScanKind::NeedMore, kHeaderSize, 0};
  TTavro_TransmitReport report;
  if (!report.ReadFrom(data, true)) {
    if (report.HasValidMagic()) return {TESPScanKind::BadValueCount, 0, DropBeforeMagic(data, 1)};
    return {TESPScanKind::NoMagic, 0, DropBeforeMagic(data, 0)};
  }
  // Each value takes 8 bytes, so a header with a ValueCount of 2 describes a frame of 32 bytes.
  const size_t size = kHeaderSize + 8u * report.ValueCount;
  if (data.size() < size) return {TESPScanKind::NeedMore, size, 0};
  // The first parse covered the header alone, since the values may not have arrived yet. The
  // checksum needs this second one over the whole frame.
  report.ReadFrom(data.substr(0, size), false);
  // Only the bytes up to the next magic are dropped, because a damaged length can make the bad
  // frame reach into the good one behind it.
  if (!report.CheckSumText().empty()) return {TESPScanKind::BadChecksum, size, DropBeforeMagic(data, 1)};
  return {TESPScanKind::Frame, size, 0};
}

// ---------------------------------------------------------------------------
// The thread

TTavro_SerialThread::TTavro_SerialThread(TTavro_SerialDevice& device)
    : FDevice(device), FLogId(device.GetLogId()) {}

// Launched separately from the constructor, so Execute does not run on a half-built object. Call
// it once: assigning to a std::thread that is still joinable ends the program.
void TTavro_SerialThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

TTavro_SerialThread::~TTavro_SerialThread() {
  // Terminate has to come before join, or join would wait for a loop that has no reason to end.
  // The destructor blocks until the current turn is over and must not run on the serial thread,
  // which cannot join itself.
  Terminate();
  if (FThread.joinable()) FThread.join();
  LogInfo(FLogId, "Tavro_SerialThread.Destroy");
}

// Queues an entry that includes its leading length byte; the serial thread writes it on a later
// turn.
void TTavro_SerialThread::AddCommand(const std::string& cmd) {
  LogInfo(FLogId, "Tavro_SerialThread.AddCommand " + EntryToLogText(cmd));
  std::lock_guard<std::mutex> lock(FLock);
  FCommands.push_back(cmd);
}

void TTavro_SerialThread::DeleteCommands() {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(FLock);
    count = FCommands.size();
    FCommands.clear();
    // Tells SendNextCommand that the entry it is writing no longer belongs to the queue. If a new
    // command is added during that write, the changed generation keeps it from being popped
    // unsent.
    ++FGeneration;
  }
  if (count > 0) LogInfo(FLogId, fmt::format("Tavro_SerialThread.DeleteCommands {}", count));
}

// A snapshot that may be outdated on return. A command being written still counts, as it is
// removed after the write.
int32_t TTavro_SerialThread::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FCommands.size());
}

void TTavro_SerialThread::Execute() {
  LogInfo(FLogId, "Tavro_SerialThread.Execute started");
  TTavro_ESPResumeWatch watch(FDevice.GetRecoverNeeded());
  // Declared after watch and so destroyed before it, which means the pointer does not outlive its
  // target.
  ScopedResumeWatch scope(watch);
  try {
    while (!Terminated()) {
      SendNextCommand();
      // Tested again because SendNextCommand may have taken a while, and ESPRead could then wait
      // for another read time-out.
      if (!Terminated()) FDevice.ESPRead();
    }
  } catch (const std::exception& e) {
    LogException(FLogId, "TTavro_SerialThread.Execute failed -> terminate", e);
    // An exception that left the thread function would end the whole program, so it is turned into
    // a normal stop of this thread.
    Terminate();
  } catch (...) {
    LogError(FLogId, "TTavro_SerialThread.Execute failed -> terminate");
    Terminate();
  }
  LogInfo(FLogId, "Tavro_SerialThread.Execute terminated");
}

// Sends at most one command per turn and does not wait. When a command has to be held back it
// returns, so that ESPRead can receive the frame that releases it.
void TTavro_SerialThread::SendNextCommand() {
  if (Count() == 0) return;
  int32_t delay = FDevice.GetDelayNextCmdMs();
  // A value above 1 still holds the command back. A value of 1 lets it pass and is set to 0.
  if (delay > 1) {
    LogError(FLogId, fmt::format("TTavro_SerialThread.SendNextCommand: delay cmd {}ms", delay));
    return;
  }
  if (delay == 1) FDevice.SetDelayNextCmdMs(0);
  TTavro_CommandKind kind = FDevice.GetCmdResponse();
  if (kind != TTavro_CommandKind::none) {
    LogError(FLogId, "TTavro_SerialThread.SendNextCommand: Wait CmdResponse " + CommandKindToStr(kind));
    return;
  }
  std::string cmd;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FCommands.empty()) return;
    // The entry is copied and stays in the queue during the write, so the lock is not held while
    // the port is busy and AddCommand is not blocked.
    cmd = FCommands.front();
    generation = FGeneration;
  }
  auto removeFirst = [&] {
    // Unless DeleteCommands emptied the queue meanwhile; a failed write is not retried.
    std::lock_guard<std::mutex> lock(FLock);
    if (FGeneration == generation && !FCommands.empty()) FCommands.pop_front();
  };
  try {
    // An empty entry is removed unsent; substr(1) on an empty string would throw.
    if (cmd.empty()) {
      LogError(FLogId, "TTavro_SerialThread.SendNextCommand: cmd is empty");
    } else {
      LogInfo(FLogId, "TTavro_SerialThread.SendNextCommand: " + EntryToLogText(cmd));
      // The length byte is cut off, so CommandWritten and the stored last command begin with the
      // command byte. A failed write leaves no answer to wait for.
      if (FDevice.SerialWrite(cmd)) FDevice.CommandWritten(cmd.substr(1));
    }
  } catch (const std::exception& e) {
    LogException(FLogId, "TTavro_SerialThread.SendNextCommand failed", e);
    // Removed before the rethrow, which ends the thread in Execute; otherwise a later loop would
    // meet the same failing command at the front.
    removeFirst();
    throw;
  }
  removeFirst();
}

// ---------------------------------------------------------------------------
// Commands that went out

void TTavro_SerialDevice::CommandWritten(const std::string& cmd) {
  LogInfo(FLogId, FName + ".CommandWritten: cmd=" + CommandToMaskedHex(cmd));
  // Kept for later: ESPMatchCmdResponse compares its first byte with report headers, and
  // ReadNothingFromESP checks whether it was a reset.
  SetLastCommand(cmd);
  if (IsResetCommand(cmd)) {
    SetResetCmdSent(true);
    LogInfo(FLogId, FName + ".CommandWritten ResetCmdSent");
  } else if (Is7020Cmd(cmd)) {
    LogInfo(FLogId, FName + ".CommandWritten: Is7020Cmd");
    const auto first = static_cast<uint8_t>(cmd[0]);
    // The top bit is ignored when sorting: 8A and 0A both give 0A, a phase reset, while 25 falls
    // in the interval range.
    const uint8_t c = first & 0x7F;
    TTavro_CommandKind kind = GetCmdResponse();
    if (c == 0x0A) {
      kind = TTavro_CommandKind::PhaseReset;
    } else if (c >= 0x20 && c <= 0x2F) {
      kind = TTavro_CommandKind::interval;
    } else if (first & 0x40) {
      const uint16_t header = GetQMJReportHeader();
      // With both 0x30 bits set in the current header, mode and scrambler commands are not waited
      // for. FFFF has these bits set too but means that no header is known, so it is excluded
      // first.
      if (header != 0xFFFF && (header & 0x30) == 0x30) {
        LogInfo(FLogId,
                fmt::format("{}.CommandWritten: Header={:04X} invalid scrambler cmd -> no wait CmdResponse",
                            FName, header));
      } else if (c >= 0x40 && c <= 0x4F) {
        kind = TTavro_CommandKind::mode;
      } else if (c >= 0x50 && c <= 0x5F) {
        kind = TTavro_CommandKind::scrambler;
      }
    }
    // From here SendNextCommand holds the queue until ESPDeliver or ESPMatchCmdResponse sets the
    // kind back to none.
    SetCmdResponse(kind);
  } else if (IsChannelCmd(cmd)) {
    SetCmdResponse(TTavro_CommandKind::channel);
    LogInfo(FLogId, FName + ".CommandWritten: IsChannelCmd");
  } else if (IsReadNVSCmd(cmd)) {
    SetCmdResponse(TTavro_CommandKind::readNVS);
    LogInfo(FLogId, FName + ".CommandWritten: IsReadNVSCmd -> wait CmdResponse=" +
                        CommandKindToStr(TTavro_CommandKind::readNVS));
  }
}

// ---------------------------------------------------------------------------
// Frames coming in

void TTavro_SerialDevice::ESPStartRecovery() {
  LogError(FLogId, FName + ".ESPRead -> recover needed RepeatAddr=" + Hex5(GetRepeatAddr()));
  FRecoverNeeded.store(true);
  // Marks a request as due. RepeatAddr is left untouched, since it still names the end of the last
  // accepted frame; FErrorAddr at 0 means that no frame has been dropped yet.
  FResumptionRequested.store(false);
  FErrorAddr.store(0);
  SetErrorDataTransferInterrupted();
}

void TTavro_SerialDevice::ESPRequestResume() {
  const uint32_t addr = GetRepeatAddr();
  LogError(FLogId, FName + ".ESPRead: set resumption address " + Hex5(addr));
  // Written at once by this thread, which is the one that sends commands:
  // queued, the request could wait behind a command whose answer cannot
  // arrive while frames are dropped, and the line would stay blocked.
  const std::string cmd = std::string("\x04s", 2) + BigEndian32(addr);
  // For address 0x0001A2B4 the bytes are 06 04 73 00 01 A2 B4, the 06 counting the six after it.
  // If the write fails the flag stays false, and the next dropped frame leads to another request.
  FResumptionRequested.store(SerialWrite(std::string(1, static_cast<char>(cmd.size())) + cmd));
  if (tResumeWatch) tResumeWatch->Requested(GetTickMs());
}

void TTavro_SerialDevice::AppendToReceiveBuffer(const std::string& bytes) {
  if (ReceiveBuffer().WriteAnsi(bytes)) return;
  const std::string text = "SerialDevice: Receive buffer overflow, buffer cleared";
  SetError(Tavro_Err_ReceiveBufferOverflow, text);
  LogError(FLogId, text);
  // What was buffered is given up for the new bytes, which are written again after the clear.
  ReceiveBuffer().ClearAfterOverflow();
  ReceiveBuffer().WriteAnsi(bytes);
}

void TTavro_SerialDevice::ESPTakeHardFeature(const std::string& payload) {
  // Cleared even if the payload turns out too short, so a later answer is not mistaken for the
  // hard feature.
  FReadHardFeaturePending.store(false);
  if (payload.size() < 4) {
    LogError(FLogId, FName + ".ESPRead HardFeature too short: " + StrToHex(payload));
    return;
  }
  // The lowest byte comes first: 78 56 34 12 reads as 0x12345678.
  const uint32_t word = ReadLE32(payload, 0);
  SetHardFeature32(word);
  LogInfo(FLogId, fmt::format("{}.ESPRead HardFeature Received 0x{:08X}", FName, word));
}

void TTavro_SerialDevice::ESPRead() {
  // Reads the bytes the frame still needs; false when none came.
  auto readMissing = [this](size_t needed) {
    // Requests just the missing part: with 5 of 16 bytes held, 11. It is called on NeedMore, where
    // needed is larger than what is held, so the subtraction does not wrap.
    std::string n = SerialReadAnsi(static_cast<uint8_t>(needed - FremainingData.size()));
    if (GetLowLevelLog())
      LogInfo(FLogId, fmt::format("{}.ESPRead Received({}): {}", FName, n.size(), StrToHex(n)));
    FremainingData += n;
    return !n.empty();
  };
  auto badHandle = [this] {
    if (GetSystemLastError() != EBADF) return false;
    LogInfo(FLogId, "TTavro_SerialDevice.ESPRead invalid handle -> terminate thread");
    return true;
  };

  // 1. The header.
  TESPScan scan = ESPScanFrame(FremainingData);
  if (scan.Kind == TESPScanKind::NeedMore && FremainingData.size() < kHeaderSize) {
    if (!readMissing(kHeaderSize)) {
      // A header whose remainder did not come is discarded, so bytes arriving after the pause are
      // not joined to an old fragment.
      if (!FremainingData.empty()) {
        LogError(FLogId, "TTavro_SerialDevice.ESPRead Header failed -> ignore FremainingData=" +
                             StrToHex(FremainingData));
        LogStream(StrToHex(FremainingData), true);
        FremainingData.clear();
      }
      return;
    }
    // Some bytes came but not enough. They stay in FremainingData, and the next turn continues the
    // same header.
    if (FremainingData.size() < kHeaderSize) {
      if (GetErrorCode() == Tavro_System_Err) {
        LogError(FLogId, "TTavro_SerialDevice.ESPRead Tavro_System_Err " + GetErrorText());
        if (badHandle()) {
          LogStream(StrToHex(FremainingData));
          EndThread();
          FremainingData.clear();
        }
      }
      return;
    }
    scan = ESPScanFrame(FremainingData);
  }

  // 2. Unframed bytes are dropped up to the next magic.
  if (scan.Kind == TESPScanKind::NoMagic || scan.Kind == TESPScanKind::BadValueCount) {
    if (scan.Kind == TESPScanKind::BadValueCount) {
      TTavro_TransmitReport header;
      header.ReadFrom(FremainingData, true);
      LogError(FLogId,
               fmt::format("{}.ESPRead: TransmitReport invalid ValueCount {}", FName, header.ValueCount));
    } else {
      const std::string found = FremainingData.substr(0, 4);
      LogError(FLogId, FName + ".ESPRead: TransmitReport Magic missing found=" + found + "=0x" +
                           StrToHex(found) + " expected=QMJ2");
    }
    const std::string dropped = FremainingData.substr(0, scan.Drop);
    FremainingData.erase(0, scan.Drop);
    // Before the first complete frame the reader may have joined in the middle of the stream.
    // Stray bytes are then normal: they are logged as information and start no recovery.
    const bool first = FFirstReceive.load();
    const std::string prefix = FName + (first ? ".ESPRead first receive:" : ".ESPRead");
    const std::string line =
        FremainingData.compare(0, kMagic.size(), kMagic) == 0
            ? fmt::format("{} -> skip {} bytes before magic: {}", prefix, dropped.size(), StrToHex(dropped))
            : (first ? prefix + " ignore bytes " : prefix + " -> ignore bytes: ") + StrToHex(dropped);
    if (first)
      LogInfo(FLogId, line);
    else
      LogError(FLogId, line);
    LogStream(StrToHex(dropped), true);
    if (!first) {
      if (!FRecoverNeeded.load()) ESPStartRecovery();
      // While a request is open, further stray bytes do not send another one.
      if (!FResumptionRequested.load()) ESPRequestResume();
    }
    return;
  }

  // 3. The values.
  if (scan.Kind == TESPScanKind::NeedMore) {
    const size_t o = scan.Size;
    if (!readMissing(o)) {
      TTavro_TransmitReport header;
      header.ReadFrom(FremainingData, true);
      LogError(FLogId, "TTavro_SerialDevice.ESPRead Values failed -> ignore FremainingData=" +
                           StrToHex(FremainingData));
      LogStream(StrToHex(FremainingData), true);
      FremainingData.clear();
      // The cut-off frame was the very one requested. Clearing the flag makes the next dropped
      // frame request the same address again, rather than wait for an answer that has been used
      // up.
      if (FRecoverNeeded.load() && FResumptionRequested.load() &&
          header.GetBufferPtr17() == GetRepeatAddr()) {
        LogError(FLogId, FName + ".ESPRead: BufferPtr=RepeatAddr -> repeat resumption address");
        FResumptionRequested.store(false);
      }
      return;
    }
    if (FremainingData.size() < o) {
      if (GetErrorCode() == Tavro_System_Err) {
        LogError(FLogId, "TTavro_SerialDevice.ESPRead Values Tavro_System_Err " + GetErrorText());
        if (badHandle()) EndThread();
      }
      return;
    }
    // With the values present the result is now either a good frame or one with a bad checksum.
    scan = ESPScanFrame(FremainingData);
  }

  // 4. A complete frame.
  const size_t o = scan.Size;
  const std::string frame = FremainingData.substr(0, o);
  TTavro_TransmitReport report;
  report.ReadFrom(frame, false);
  FIgnoreEmptyReport.store(false);
  // Cleared before the checksum is tested, so a damaged first frame already counts as a loss and
  // starts a recovery.
  FFirstReceive.store(false);
  if (FRecoverAfterReset.exchange(false))
    LogInfo(FLogId, "TTavro_SerialDevice.ESPRead ok -> clear RecoverAfterReset");

  // 5. Checksum.
  if (scan.Kind == TESPScanKind::BadChecksum) {
    LogError(FLogId, FName + ".ESPRead CheckSum failed " + report.CheckSumText());
    const std::string dropped = FremainingData.substr(0, scan.Drop);
    // Bytes from the next magic on are kept: if a 32-byte bad frame has another magic at 24, 24
    // bytes go and 8 begin the next frame.
    FremainingData.erase(0, scan.Drop);
    if (!FremainingData.empty()) {
      LogError(FLogId, "ERROR CheckSum ignored: " + StrToHex(dropped));
      LogStream("ERROR CheckSum ignored: " + StrToHex(dropped), true);
      LogError(FLogId, "ERROR CheckSum Rest: " + StrToHex(FremainingData));
    } else {
      LogError(FLogId, "ERROR CheckSum ignored: " + report.ToText(IsNewFormat()));
      LogStream("ERROR CheckSum ignored: " + report.ToHexDump(), true);
    }
    // A damaged frame during a running recovery sends no further request; repeating is decided by
    // the watch when good frames arrive.
    if (!FRecoverNeeded.load()) {
      ESPStartRecovery();
      ESPRequestResume();
    }
    return;
  }

  // 6. A good frame: keep the stream position, or find the resume address.
  if (GetLowLevelLog()) {
    const std::string line = FName + ".ESPRead Report=" + report.ToText(IsNewFormat());
    if (report.IsMessage() && report.Id >= 0x7F00)
      LogError(FLogId, line);
    else
      LogInfo(FLogId, line);
  }
  LogStream(report.ToHexDump());
  const uint32_t b = report.GetBufferPtr17();
  if (!FRecoverNeeded.load()) {
    // A resent frame that the watch recognises is dropped without moving RepeatAddr. Otherwise it
    // would be delivered twice and the stream position would jump back.
    if (tResumeWatch && tResumeWatch->IsResent(b, GetRepeatAddr())) {
      LogError(FLogId, fmt::format("{}.ESPRead: BufferPtr={} resent, RepeatAddr={} -> ignore report({}): {}",
                                   FName, Hex5(b), Hex5(GetRepeatAddr()), o, StrToHex(frame)));
      FremainingData.erase(0, o);
      return;
    }
    if (tResumeWatch) tResumeWatch->StreamInOrder();
    // The end of this frame is where the next should start, and the address to request if that one
    // is lost.
    SetRepeatAddr(report.NextBufferPtr17());
  } else {
    // FErrorAddr follows the dropped frames for the log. It moves to a frame's end when that frame
    // starts where the previous one stopped, so after a gap it stays at the start of the gap.
    if (FErrorAddr.load() == 0) FErrorAddr.store(b);
    LogInfo(FLogId, FName + ".ESPRead: BufferPtr=" + Hex5(b) + " RepeatAddr=" + Hex5(GetRepeatAddr()) +
                        " ErrorAddr=" + Hex5(FErrorAddr.load()));
    using TAction = TTavro_ESPResumeWatch::TAction;
    // The watch is consulted only if the address has not been reached. Without a watch the action
    // is Wait, so the GiveUp, Repeat and RestartLine branches can rely on the pointer being set.
    const TAction action =
        b == GetRepeatAddr() || !tResumeWatch ? TAction::Wait : tResumeWatch->Check(GetTickMs());
    if (b == GetRepeatAddr() || action == TAction::GiveUp) {
      if (b == GetRepeatAddr()) {
        LogInfo(FLogId, FName + ".ESPRead: resumption address reached");
        if (tResumeWatch) tResumeWatch->Resumed(b);
      } else {
        // The counter does not resend: the lost span is told in the report
        // stream and reading goes on from here.
        LogError(FLogId, fmt::format("{}.ESPRead: resumption address {} not reached after {} requests -> "
                                     "continue at BufferPtr={}",
                                     FName, Hex5(GetRepeatAddr()), tResumeWatch->RequestCount(), Hex5(b)));
        ReceiveBuffer().SetReceivedDataIgnored();
        tResumeWatch->GaveUp();
      }
      FRecoverNeeded.store(false);
      FResumptionRequested.store(false);
      ResetErrorDataTransferInterrupted();
      SetRepeatAddr(report.NextBufferPtr17());
      // Excuses the first empty read after the recovery, which would otherwise start the next one
      // in ReadNothingFromESP. The frame that ended the recovery is itself delivered below.
      FIgnoreEmptyReport.store(true);
    } else if (action == TAction::RestartLine) {
      // Closed here, re-opened by the report thread's check after the usual
      // pause; the new thread asks again.
      LogError(FLogId, fmt::format("{}.ESPRead: resumption address {} not reached after {} requests -> "
                                   "restart line",
                                   FName, Hex5(GetRepeatAddr()), tResumeWatch->RequestCount()));
      // FRecoverNeeded stays set, since CheckDeviceClosed re-opens the port on that condition;
      // only the request has to be made anew.
      FResumptionRequested.store(false);
      FremainingData.clear();
      EndThread();
      CloseSerialPort();
      FWaitReopenMs.store(ReopenWaitMs);
      FWaitReopenStart.store(GetTickMs());
      return;
    } else {
      if (action == TAction::Repeat) {
        LogError(FLogId, FName + ".ESPRead: no answer to the resumption request -> repeat");
        FResumptionRequested.store(false);
      }
      if (!FResumptionRequested.load()) ESPRequestResume();
      LogError(FLogId, fmt::format("{}.ESPRead: ignore report({}): {}", FName, o, StrToHex(frame)));
      FremainingData.erase(0, o);
      if (b == FErrorAddr.load()) FErrorAddr.store(report.NextBufferPtr17());
      return;
    }
  }
  ESPDeliver(frame, report);
}

// 7. Sorts a good frame: command answers go to the tools buffer, reports to
// the receive buffer; a few are consumed here.
void TTavro_SerialDevice::ESPDeliver(const std::string& frame, const TTavro_TransmitReport& report) {
  // Read once at the start, because ESPTakeHardFeature clears the flag while later decisions still
  // depend on how it stood when the frame came in.
  const bool hardPending = FReadHardFeaturePending.load();
  const bool oldFirmware = GetFirmwareVersionNumber() < 109;
  bool tools = false;
  bool consumed = false;  // a debug or buffer-cleared frame
  if (report.IsResponse()) {
    if (report.IsResponseQ() && hardPending && oldFirmware && GetOpt7019()) {
      LogInfo(FLogId, FName + ".ESPRead response to readHardFeature");
    } else {
      tools = true;
      if (GetLowLevelLog()) LogInfo(FLogId, "Tools: tReport=" + report.ToText(IsNewFormat()));
    }
  } else if (report.IsNvsBlock() || !report.IsNvs() || hardPending) {
    if (report.IsDebug()) {
      // A consumed frame reaches neither the tools buffer nor the receive buffer.
      consumed = true;
      LogInfo(FLogId + 2, report.GetPayloadText());
      if (GetLowLevelLog()) LogInfo(FLogId, "Debug" + report.ValuesToText());
    } else if (report.IsBufferCleared()) {
      consumed = true;
      ReceiveBuffer().Clear();
      LogInfo(FLogId, FName + ".ESPRead: TransmitReport BufferCleared");
      ReceiveBuffer().SetReceivedDataIgnored();
    } else {
      const int user = report.GetUserID();
      // An ID above 4 is logged and the stored one kept; the frame itself is still delivered.
      if (user > 4) {
        LogError(FLogId, fmt::format("{}.ESPRead: TransmitReport invalid userId=0x{:02X}", FName, user));
      } else if (user != GetCFUserID()) {
        SetCFUserID(static_cast<uint8_t>(user));
        LogInfo(FLogId, fmt::format("{}.ESPRead: Device-UserID={}", FName, user));
      }
    }
  } else {
    tools = true;
    if (GetLowLevelLog()) LogInfo(FLogId, "Tools: tReport=" + report.ToText(IsNewFormat()));
  }

  // A header frame settles a pending answer except for a channel command, which waits for the next
  // measurement report.
  if (report.IsHeader() && GetCmdResponse() != TTavro_CommandKind::channel) {
    LogInfo(FLogId, FName + ".ESPRead Header CmdResponse=" + CommandKindToStr(GetCmdResponse()) + " -> " +
                        CommandKindToStr(TTavro_CommandKind::none));
    SetCmdResponse(TTavro_CommandKind::none);
  }
  if (report.IsNvs() && GetCmdResponse() == TTavro_CommandKind::readNVS)
    SetCmdResponse(TTavro_CommandKind::none);

  if (tools) {
    const std::string payload = report.GetPayloadText();
    if (GetLowLevelLog())
      LogInfo(FLogId, fmt::format("{}.ESPRead ToolsData Received({}->{}): {}", FName, report.GetDataSize(),
                                  payload.size(), StrToHex(payload)));
    // Firmware below 109 answers the hard feature request with a Q response, so while the request
    // is pending the payload goes there and not to the tools buffer.
    if (report.IsResponseQ() && hardPending && oldFirmware) {
      ESPTakeHardFeature(payload);
    } else {
      ToolsBuffer().WriteAnsi(payload);
      // A 16-byte answer to a pending user query goes out twice: raw to the tools buffer and
      // wrapped as a message in the report stream.
      if (FReadConnectedUsersPending.load() && payload.size() == 16) {
        FReadConnectedUsersPending.store(false);
        LogInfo(FLogId, FName + ".ESPRead ConnectedUsers Received 0x" + StrToHex(payload));
        TTavro_TransmitReport message;
        message.SetMessage7030(payload);
        AppendToReceiveBuffer(message.ToBytes());
      }
    }
  } else if (!consumed) {
    bool toBuffer = true;
    if (report.IsHardFeature()) {
      if (!GetLowLevelLog())
        LogInfo(FLogId, fmt::format("{}.ESPRead Received({}): {}", FName, frame.size(), StrToHex(frame)));
      ESPTakeHardFeature(report.GetPayloadText());
      // A hard feature report is evaluated here in either case, but passed on to the receive
      // buffer only with Opt7019.
      toBuffer = GetOpt7019();
    }
    if (toBuffer) {
      AppendToReceiveBuffer(frame);
      WriteBinaryData(frame);
    }
    if (report.IsMeasurement()) {
      SetChannelCount(report.GetValueCount());
      // Fetched before the new header is stored, because the scrambler check needs both to see a
      // change.
      const uint16_t oldHeader = GetQMJReportHeader();
      const auto header = static_cast<uint16_t>(report.GetReportIdWord(IsNewFormat()));
      SetQMJReportHeader(header);
      if (GetCmdResponse() != TTavro_CommandKind::none) {
        ESPMatchCmdResponse(oldHeader, header);
        LogInfo(FLogId, FName + ".ESPRead QMJMeasurement CmdResponse=" + CommandKindToStr(GetCmdResponse()));
      }
    }
  }
  // Bytes after the frame (left by a resynchronisation) are the next frame's.
  FremainingData.erase(0, frame.size());
}

void TTavro_SerialDevice::ESPMatchCmdResponse(uint16_t oldHeader, uint16_t header) {
  const std::string last = GetLastCommand();
  const uint8_t c = last.empty() ? 255 : static_cast<uint8_t>(last[0]);
  const std::string values = fmt::format(" C={:02X} H={:04X}", c, header);
  bool match = false;
  switch (GetCmdResponse()) {
    case TTavro_CommandKind::interval:
      // The low digit of the command must appear in the second hex digit of the header: command 25
      // matches header 3512, as both give 5.
      match = ((header >> 8) & 0x0F) == (c & 0x0F);
      if (match) LogInfo(FLogId, FName + ".ESPRead interval ok" + values);
      break;
    case TTavro_CommandKind::mode:
      // Here the first hex digit counts: command 43 matches header 3512, as both give 3.
      match = ((header >> 12) & 0x0F) == (c & 0x0F);
      if (match) LogInfo(FLogId, FName + ".ESPRead mode ok" + values);
      break;
    case TTavro_CommandKind::scrambler: {
      const int s = header & 0x30;
      // The commands 50, 5E and 5F expect the header bits 00, 10 and 20 in hex.
      const bool combination = (c == 0x50 && s == 0) || (c == 0x5E && s == 16) || (c == 0x5F && s == 32);
      if (oldHeader == 0xFFFF) {
        match = combination;
        if (match)
          LogInfo(FLogId, fmt::format("{}.ESPRead scrambler ok old=FFFF, new={:04X}", FName, header));
      } else if (s == (oldHeader & 0x30)) {
        // The bits did not change, which counts as an answer only if the command requested the
        // setting already in force.
        match = combination;
        if (match) LogInfo(FLogId, FName + ".ESPRead same scrambler" + values);
      } else {
        // Any change of the bits since the previous report is accepted as the answer, without
        // comparing it to the command.
        match = true;
        LogInfo(FLogId,
                fmt::format("{}.ESPRead scrambler changed old={:04X}, new={:04X}", FName, oldHeader, header));
      }
      break;
    }
    case TTavro_CommandKind::channel:
      match = true;
      LogInfo(FLogId, FName + ".ESPRead for channel cmd");
      break;
    case TTavro_CommandKind::PhaseReset:
      match = true;
      LogInfo(FLogId, FName + ".ESPRead for phase reset");
      break;
    default:
      break;
  }
  // Without a match the kind stays pending: the next measurement report is compared again, and the
  // command queue remains held until then.
  if (match) SetCmdResponse(TTavro_CommandKind::none);
}

}  // namespace zrv
