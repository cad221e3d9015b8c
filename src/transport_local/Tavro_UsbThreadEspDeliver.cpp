// The ESP frame reader: routing a whole frame to its user, the buffer-pointer
// check and the delivery into the user's receive or tools buffer.
#include <fmt/format.h>

#include <algorithm>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadEsp.h"
#include "transport_local/Tavro_UsbThreadEspDetail.h"

namespace zrv {

using namespace usb_esp_detail;

namespace {

// Measured from the moment the repeat-address command went out. A frame with a wrong buffer
// pointer that comes within this time is dropped without marking the reconnection as failed.
constexpr uint64_t kRepeatAddrWaitMs = 1000;
constexpr int32_t kHardFeatureFirmware = 109;  // below 1.09 the word comes as a 'q' answer

std::string Entry(int userId) {
  return fmt::format("UserID={}", userId);
}

// The frame as text on a log and as a hex dump on its stream log: an error
// for the counter's error messages, information otherwise.
void FrameLine(int32_t log, const std::string& prefix, const TTavro_TransmitReport& frame, bool newFormat) {
  const TLogLevel level =
      frame.IsMessage() && frame.GetMessageId() >= 0x7F00 ? TLogLevel::Error : TLogLevel::Info;
  Log(log, level, prefix + ": " + frame.ToText(newFormat));
  Log(Plus(log, 1), level, frame.ToHexDump());
}

}  // namespace

// Erasing shifts the rest to the front, so any view into FremainingData is invalid afterwards. The
// size is clamped, so a frame size beyond the collected bytes just empties the string.
void TTavro_UsbThreadEsp::DropFrame(size_t size) {
  FremainingData.erase(0, std::min(size, FremainingData.size()));
}

// When the write is refused, the unread bytes in the buffer are given up in favour of the new
// ones: the overflow is flagged on the user, the buffer cleared and the same bytes written again.
void TTavro_UsbThreadEsp::WriteIntoReceiveBuffer(TTavro_UsbDevice& target, std::string_view bytes) {
  if (bytes.empty()) return;
  TCircularBuffer& buffer = target.ReceiveBuffer();
  if (!buffer.WriteAnsi(bytes)) {
    target.SetBufferOverflow();
    buffer.ClearAfterOverflow();
    buffer.WriteAnsi(bytes);
  }
}

// Needs a whole, checked frame of size bytes at the front of FremainingData, and an owner. On
// every way out the frame has left FremainingData, by DropFrame here or in the method that
// rejected it, or at the end of ReadESPProcessReport. The caller can therefore scan the next frame
// after false as well as after true.
bool TTavro_UsbThreadEsp::HandleFrame(const std::string& prefix, size_t size, bool mainLoop) {
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  TTavro_TransmitReport frame;
  frame.ReadFrom(std::string_view(FremainingData).substr(0, size), false);
  // 255 marks the counter's refusal of a further user. It is no slot id, so it has to get past the
  // range check below and is routed by ReadESPCheckTooMany instead of by slot.
  int userId = frame.IsTooManyUsers() ? 255 : frame.GetUserID();

  // With mainLoop false, as in the tools context, frames are routed and delivered even while the
  // start phase runs.
  if (mainLoop && FHost.StartPhase()) {
    // Left over from an earlier run: collected for disconnection, not delivered.
    LogError(log, fmt::format("TTavro_UsbThread.ReadESP orphaned userId={}", userId));
    if (IsSlotId(userId) && !FHost.HasMissingDisconnect(userId)) {
      FHost.AddMissingDisconnect(userId);
      LogError(log, "TTavro_UsbThread.ReadESP MissingDisconnect=" + Entry(userId));
    }
    LogError(log, "TTavro_UsbThread.ReadESP: ignore " + frame.ToText(owner.IsNewFormat()));
    LogError(Plus(log, 1), "ignore " + frame.ToHexDump());
    DropFrame(size);
    // The address moves on although nothing was delivered. Otherwise the next frame's pointer
    // would not match in ReadESPCheckRepeatAddr and would look like a gap.
    owner.SetResumeAddress(frame.NextBufferPtr());
    return false;
  }
  FrameLine(log, prefix, frame, owner.IsNewFormat());

  if (userId != 255 && !IsSlotId(userId)) {
    // The id field can say 1..16; there are four slots.
    LogError(log, fmt::format("{}: invalid userId={} -> ignore report", prefix, userId));
    DropFrame(size);
    owner.SetResumeAddress(frame.NextBufferPtr());
    // Even an ignored frame shows that the counter is still sending, so the count of reads without
    // data starts again.
    FHost.ResetTimeoutCount();
    return false;
  }
  TTavro_UsbDevice* target = nullptr;
  if (userId == 255) {
    target = ReadESPCheckTooMany(frame);
    if (!target) return false;
  } else {
    target = FHost.Slot(userId);
    if (!target) {
      target = ReadESPCheckNewTarget(frame, userId);
      if (!target) {
        LogError(log, prefix + ": new target not found");
        return false;
      }
      // The user found may go by another id than the frame. Example: an NVS frame carries id 3,
      // slot 3 is empty and slot 1 holds a user with CF id 1; ReadESPCheckNewTarget answers that
      // user and userId becomes 1 here. From this point userId is used for log texts only.
      const int cf = target->GetCFUserID();
      if (cf != userId && IsSlotId(cf)) {
        LogInfo(log, fmt::format("{}: change userId old={} new={}", prefix, userId, cf));
        userId = cf;
      }
    }
  }

  const int32_t targetLog = target->GetLogId();
  // With a shared logger the frame was already written by the first FrameLine call, so it is
  // repeated only on a log of the target's own.
  if (targetLog != log) {
    if (target->GetLowLevelLog()) {
      LogInfo(targetLog, fmt::format("{}({}): {}", prefix, FremainingData.size(), Hex(FremainingData)));
    }
    FrameLine(targetLog, prefix, frame, target->IsNewFormat());
  }
  // This comes after routing because a failed check is also logged and marked on the target. A
  // user bound to its slot just above stays bound even if its frame is rejected here.
  if (!ReadESPCheckRepeatAddr(*target, frame, userId)) {
    if (mainLoop) LogError(targetLog, "TTavro_UsbThread.ReadESP: CheckRepeatAddr failed");
    return false;
  }

  FHost.ResetTimeoutCount();
  FFirstReceive = false;
  // The wait for the login answer ends with the first accepted frame after the user became
  // registered, which can be the very version message that registered it.
  if (target->GetCmdResponse() == TTavro_CommandKind::Login &&
      target->GetLoginState() == TavroLogin::registered) {
    LogInfo(log, prefix + " Login ok: -> reset wait CmdResponse crt_login");
    target->SetCmdResponse(TTavro_CommandKind::none);
    if (target == &owner) FLoginTick = 0;
  }
  if (FHost.StreamError() == kFormatError) {
    // The loss goes in ahead of the first good frame after it.
    TTavro_TransmitReport loss;
    loss.SetMessage7F21(FHost.StreamErrorText());
    LogError(log, "Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: " +
                      loss.ToText(target->IsNewFormat()));
    // Cleared before delivery, so the loss is reported once, to the user whose frame comes first
    // after it.
    FHost.SetStreamError(0, "");
    WriteIntoReceiveBuffer(*target, loss.ToBytes());
  }
  ReadESPProcessReport(*target, frame);
  return true;
}

// ---- users ----

TTavro_UsbDevice* TTavro_UsbThreadEsp::ReadESPCheckNewTarget(const TTavro_TransmitReport& frame, int userId) {
  // Looks for a user for an id whose slot is empty, and binds it. A waiting user with a matching
  // id is preferred, then the first one without any id, then, for NVS frames only, a user already
  // in a slot. With nullptr the frame has been dropped and the resume address moved past it.
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  const std::vector<TTavro_UsbDevice*> waiting = FHost.NewDevices();
  auto find = [&](auto pred) -> TTavro_UsbDevice* {
    auto it = std::find_if(waiting.begin(), waiting.end(), pred);
    return it == waiting.end() ? nullptr : *it;
  };
  // The CF id decides when there is one; the user's own id counts only while the CF id is unset. A
  // waiting user with CF id 2 and own id 3 therefore matches frames of id 2, not of id 3.
  TTavro_UsbDevice* user = find([&](TTavro_UsbDevice* d) {
    const int cf = d->GetCFUserID();
    return cf == userId || (cf == TTavro_BaseDevice::NoUserID && d->GetUserID() == userId);
  });
  if (!user) {
    user = find([](TTavro_UsbDevice* d) {
      return d->GetUserID() == TTavro_BaseDevice::NoUserID && d->GetCFUserID() == TTavro_BaseDevice::NoUserID;
    });
  }
  if (user) {
    // A new user takes its slot only once logged in: its buffer-cleared
    // status, then its version message.
    const uint8_t state = user->GetLoginState();
    // One frame advances the login by one step at most. The buffer-cleared frame leads to
    // waitVersion, which is still not registered, so that frame is dropped below; the 0x7001
    // message then registers the user, and the same call binds it and lets the message through.
    if (state == TavroLogin::waitBufferCleared && frame.IsBufferCleared()) {
      user->SetLoginState(TavroLogin::waitVersion);
    } else if (state == TavroLogin::waitVersion && frame.GetMessageId() == 0x7001) {
      user->SetLoginState(TavroLogin::registered);
    }
    if (user->GetLoginState() != TavroLogin::registered) {
      LogInfo(log, "TTavro_UsbThread.ReadESPCheckNewTarget: target not registered");
      user = nullptr;
    }
  }
  int slot = userId;
  // An NVS frame without a taker goes to the first occupied slot, searched from 1 upwards. The
  // user then runs through the binding steps below once more.
  if (!user && frame.IsNvs()) {
    for (int id = 1; id <= 4 && !user; ++id) {
      if (TTavro_UsbDevice* d = FHost.Slot(id)) {
        LogInfo(log, fmt::format(
                         "TTavro_UsbThread.ReadESPCheckNewTarget NVS userId({}) umbiegen auf FDevices[{}]={}",
                         userId, id, d->UserText()));
        user = d;
        slot = IsSlotId(d->GetCFUserID()) ? d->GetCFUserID() : id;
      }
    }
  }
  if (!user) {
    // This choice affects the log text only: an id already noted for disconnection is a known
    // orphan.
    if (!FHost.HasMissingDisconnect(userId)) {
      LogError(log,
               fmt::format(
                   "TTavro_UsbThread.ReadESPCheckNewTarget FDevices[{}]=nil, aber FNewDevices NICHT gefunden",
                   userId));
    } else {
      LogError(log, fmt::format("TTavro_UsbThread.ReadESPCheckNewTarget orphaned userId={}", userId));
    }
    LogInfo(log, "TTavro_UsbThread.ReadESPCheckNewTarget: -> ignore report");
    DropFrame(static_cast<size_t>(frame.GetSize()));
    owner.SetResumeAddress(frame.NextBufferPtr());
    if (!FHost.HasMissingDisconnect(userId)) {
      const uint8_t closed = FHost.ClosedDevices();
      // User id 3 is bit 2, mask 0x04. The shift relies on HandleFrame having limited userId to
      // 1..4. The bit is cleared after one frame, so a further frame of that id is noted as a
      // missing disconnect.
      if (closed & (1u << (userId - 1))) {
        // A user of this thread closed that connection: its frames still come.
        LogInfo(log, fmt::format("TTavro_UsbThread.ReadESPCheckNewTarget no MissingDisconnect: userId={} "
                                 "FClosedDevices={:02X}",
                                 userId, closed));
        FHost.ClearClosedDevice(userId);
      } else {
        FHost.AddMissingDisconnect(userId);
        LogError(log, "TTavro_UsbThread.ReadESPCheckNewTarget MissingDisconnect=" + Entry(userId));
      }
    }
    FHost.ResetTimeoutCount();
    return nullptr;
  }
  FHost.BindSlot(slot, user);
  LogInfo(log, fmt::format("TTavro_UsbThread.ReadESPCheckNewTarget FDevices[{}]={}", slot, user->UserText()));
  FHost.SetCurrentDevice(user);
  // The buffer pointer runs through one stream for all users, so a user that joins later takes
  // over the owner's position. It also needs the hard-feature word from the owner, because
  // TakeHardFeature gives it only to users that are in a slot when it arrives.
  if (user != &owner) {
    user->SetResumeAddress(owner.GetRepeatAddr());
    user->SetHardFeature32(owner.GetHardFeature32());
  }
  // The user's own login can have left such an entry: its buffer-cleared frame is dropped above as
  // one without a user, which notes the id. The entry has to go now that the id has an owner, as
  // it marks the id for disconnection.
  for (int n = FHost.RemoveMissingDisconnect(slot); n > 0; --n) {
    LogInfo(log, "TTavro_UsbThread.ReadESPCheckNewTarget delete MissingDisconnect=" + Entry(slot));
  }
  FHost.ClearClosedDevice(slot);
  if (user->GetCFUserID() == TTavro_BaseDevice::NoUserID) user->SetCFUserID(static_cast<uint8_t>(slot));
  return user;
}

// Each refusal goes to the first waiting user that has not had one yet. With two users waiting,
// the first two refusals reach one each and a third is dropped. The user gets no slot here.
TTavro_UsbDevice* TTavro_UsbThreadEsp::ReadESPCheckTooMany(const TTavro_TransmitReport& frame) {
  const int32_t log = FHost.LoggerID();
  for (TTavro_UsbDevice* d : FHost.NewDevices()) {
    if (d->GetTooManyUsers()) continue;
    d->SetTooManyUsers();
    LogInfo(log, "TTavro_UsbThread.ReadESPCheckTooMany userid = $FF, target=" + d->UserText());
    return d;
  }
  LogError(log,
           "TTavro_UsbThread.ReadESPCheckTooMany userid = $FF, aber in FNewDevices NICHT gefunden -> ignore");
  FHost.LogLists();
  DropFrame(static_cast<size_t>(frame.GetSize()));
  FHost.Owner()->SetResumeAddress(frame.NextBufferPtr());
  return nullptr;
}

// Compares the frame's buffer pointer with the owner's address, whichever user the frame is for.
// True means deliver, and the owner's address is then already past this frame; false means the
// frame was dropped and that address left as it was.
bool TTavro_UsbThreadEsp::ReadESPCheckRepeatAddr(TTavro_UsbDevice& target, const TTavro_TransmitReport& frame,
                                                 int userId) {
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  const int32_t targetLog = target.GetLogId();
  const uint32_t found = frame.GetBufferPtr();
  const uint32_t expected = owner.GetRepeatAddr();
  // An expected address of 0 means that there is nothing to compare with, so any pointer is
  // accepted and sets the position.
  if (expected == 0 || found == expected) {
    owner.SetResumeAddress(frame.NextBufferPtr());
    if (FHost.ThreadReconnected()) {
      FLastRepeatAddr = found;
      LogInfo(log, "TTavro_UsbThread.ReadESPCheckRepeatAddr reset IsReconnected");
      FHost.ClearThreadReconnected();
    }
    // The first frame at the resume address confirms the reconnection.
    if (owner.IsReconnected()) owner.SetDeviceBufferAmount(0);
    return true;
  }
  if (!FHost.ThreadReconnected() && found == FLastRepeatAddr) {
    // The counter repeats a frame that was rejected before.
    const std::string text =
        fmt::format("TTavro_UsbThread.ReadESPCheckRepeatAddr BufferPtr[{}]: ignore repeated report", userId);
    LogError(log, text);
    if (targetLog != log) LogError(targetLog, text);
    DropFrame(static_cast<size_t>(frame.GetSize()));
    // Moving on by one frame lets a whole run of repeats be skipped. Example: 0x300 is expected
    // and FLastRepeatAddr is 0x100; a frame at 0x100 whose next pointer is 0x180 is dropped, then
    // the one at 0x180 is recognised too. A frame at 0x300 is accepted by the comparison above.
    FLastRepeatAddr = frame.NextBufferPtr();
    return false;
  }
  const std::string text =
      fmt::format("TTavro_UsbThread.ReadESPCheckRepeatAddr BufferPtr[{}]: expected=0x{:05X} found=0x{:05X}",
                  userId, expected, found);
  LogWarning(log, text);
  LogError(targetLog, text);
  // During a reconnection the expected address stays unchanged while wrong frames are dropped, so
  // a later frame at that address can still confirm it.
  if (Reconnected()) {
    const uint64_t tick = FHost.RepeatAddrTick();
    // A tick of 0 means that the command never went out, so there is no waiting time to judge. The
    // frame is dropped below in either case.
    if (tick != 0 && TicksSince(tick) > kRepeatAddrWaitMs) {
      // The counter did not resume where asked: what lies between is lost.
      owner.SetReconnectFailed(false, frame.IsBufferCleared());
      if (&target != &owner) target.SetReconnectFailed(false, frame.IsBufferCleared());
    }
    LogError(log, fmt::format(
                      "TTavro_UsbThread.ReadESPCheckRepeatAddr BufferPtr[{}]: ignore report during reconnect",
                      userId));
    DropFrame(static_cast<size_t>(frame.GetSize()));
    return false;
  }
  // Outside a reconnection the gap is only logged and the stream goes on
  // from this frame, so that a later resume starts after what was delivered.
  owner.SetResumeAddress(frame.NextBufferPtr());
  return true;
}

// ---- delivery ----

void TTavro_UsbThreadEsp::TakeHardFeature(TTavro_UsbDevice& target, const std::string& payload) {
  // The request ends even when the answer is too short. In that case the users keep the word they
  // had.
  FHost.ClearHardFeatureRequested();
  if (payload.size() < 4) {
    LogError(target.GetLogId(),
             fmt::format("TTavro_UsbThread.ReadESPProcessReport HardFeature too short ({}): {}",
                         payload.size(), Hex(payload)));
    return;
  }
  const uint32_t word = ReadLE32(payload, 0);
  LogInfo(target.GetLogId(),
          fmt::format("TTavro_UsbThread.ReadESPProcessReport HardFeature Received 0x{:08X}", word));
  // The word describes the counter and not one user, so every user in a slot gets it, whoever the
  // answer was addressed to.
  for (TTavro_UsbDevice* user : FHost.SlotUsers()) user->SetHardFeature32(word);
}

void TTavro_UsbThreadEsp::MatchMeasurementAnswer(TTavro_UsbDevice& target, uint16_t oldHeader,
                                                 uint16_t header) {
  const TTavro_CommandKind kind = target.GetCmdResponse();
  const std::string last = target.GetLastCommand();
  // The first byte of the last command identifies it; 255 stands for no command.
  const uint8_t cmd = last.empty() ? 255 : static_cast<uint8_t>(last[0]);
  const std::string prefix = "TTavro_UsbThread.ReadESPProcessReport QMJMeasurement";
  const std::string confirmed = TTavro_BaseDevice::CommandConfirmation(kind, cmd, oldHeader, header);
  // An empty text means that this change of header does not confirm the command, so the user goes
  // on waiting and a later measurement is tried again.
  if (confirmed.empty()) return;
  const std::string text = prefix + confirmed;
  LogInfo(target.GetLogId(), text);
  target.SetCmdResponse(TTavro_CommandKind::none);
  LogInfo(target.GetLogId(), prefix + " CmdResponse=" + CommandKindToStr(target.GetCmdResponse()));
}

// Works in three steps: choose the route, end command waits that this frame answers, then deliver
// and drop the frame. The waits are handled apart from the route, so they also end for frames that
// go to the tools buffer.
void TTavro_UsbThreadEsp::ReadESPProcessReport(TTavro_UsbDevice& target, const TTavro_TransmitReport& frame) {
  TTavro_UsbDevice& owner = *FHost.Owner();
  const int32_t log = FHost.LoggerID();
  const int32_t targetLog = target.GetLogId();
  const size_t size = static_cast<size_t>(frame.GetSize());
  const bool newFormat = target.IsNewFormat();
  const std::string prefix = "TTavro_UsbThread.ReadESPProcessReport";
  // The hard-feature word of older firmware comes as a 'q' answer.
  const bool hardFeatureQ = frame.IsResponseQ() && target.GetFirmwareVersionNumber() < kHardFeatureFirmware &&
                            FHost.HardFeatureRequested();
  // Data is the default: a frame that none of the tests below picks out goes whole into the
  // receive buffer.
  enum class TRoute { Tools, Data, None } route = TRoute::Data;
  if (frame.IsResponse()) {
    route = TRoute::Tools;
    if (hardFeatureQ && target.GetOpt7019()) {
      LogInfo(log, "response to readHardFeature");
      route = TRoute::Data;
    }
  } else if (frame.IsNvs() && !frame.IsNvsBlock() && !FHost.HardFeatureRequested()) {
    // NVS blocks do not come here, nor does any NVS frame while the hard-feature request is open,
    // since the Data branch is where a hard-feature frame is recognised.
    route = TRoute::Tools;
  } else if (frame.IsDebug()) {
    if (target.GetLowLevelLog()) LogInfo(targetLog, "Debug" + frame.ValuesToText());
    LogInfo(Plus(targetLog, 2), frame.ToText(newFormat));
    route = TRoute::None;
  } else if (frame.IsBufferCleared()) {
    // Whatever the user has not read yet is discarded, and the status frame itself is not put into
    // the buffer.
    target.ReceiveBuffer().Clear();
    LogInfo(log, prefix + " TransmitReport BufferCleared ###");
    target.ReceiveBuffer().SetReceivedDataIgnored();
    route = TRoute::None;
  } else if (frame.IsJtagResponse()) {
    LogInfo(log, prefix + " JTAG response ###");
    route = TRoute::Tools;
  } else if (frame.IsDummy()) {
    LogInfo(log, prefix + " Dummy data ###");
    route = TRoute::None;
  }

  if (frame.IsHeader()) {
    LogInfo(targetLog,
            prefix + " TransmitReport Is7020 old: CmdResponse=" + CommandKindToStr(target.GetCmdResponse()));
    // A header frame ends any wait except the one for the channel command, which stays open.
    if (target.GetCmdResponse() != TTavro_CommandKind::channel)
      target.SetCmdResponse(TTavro_CommandKind::none);
    LogInfo(targetLog,
            prefix + " TransmitReport Is7020 new: CmdResponse=" + CommandKindToStr(target.GetCmdResponse()));
  }
  if (frame.IsNvs() && target.GetCmdResponse() == TTavro_CommandKind::readNVS) {
    target.SetCmdResponse(TTavro_CommandKind::none);
    LogInfo(targetLog,
            prefix + " TransmitReport IsNVS -> CmdResponse=" + CommandKindToStr(target.GetCmdResponse()));
  }

  // A view into FremainingData, not a copy: nothing may change that string until the last use of
  // bytes, which is why DropFrame comes at the very end.
  const std::string_view bytes = std::string_view(FremainingData).substr(0, size);
  if (route == TRoute::Tools) {
    const std::string payload = frame.GetPayloadText();
    if (target.GetLowLevelLog()) {
      LogInfo(targetLog, fmt::format("{} ToolsData Received({}->{}): {}", prefix, frame.GetDataSize(),
                                     payload.size(), Hex(payload)));
    }
    if (hardFeatureQ) {
      TakeHardFeature(target, payload);
    } else {
      // Unlike the receive buffer, a full tools buffer keeps its older answers and the new payload
      // is lost.
      if (!payload.empty() && !target.ToolsBuffer().WriteAnsi(payload)) {
        LogError(targetLog, fmt::format("{} ToolsData buffer full, {} bytes lost", prefix, payload.size()));
      }
      // The size is tested first because TakeReadConnectedUsers uses up its flag; an answer of
      // another length leaves the request open. The 16 bytes reach the user twice, as payload in
      // the tools buffer and as a 0x7030 message in the receive buffer.
      if (payload.size() == 16 && FHost.TakeReadConnectedUsers()) {
        LogInfo(log, prefix + " ConnectedUsers Received 0x" + Hex(payload));
        TTavro_TransmitReport users;
        users.SetMessage7030(payload);
        LogInfo(log, prefix + " ConnectedUsers tReport=" + users.ToText(newFormat));
        WriteIntoReceiveBuffer(target, users.ToBytes());
      }
    }
  } else if (route == TRoute::Data) {
    bool pass = true;
    if (frame.IsHardFeature()) {
      if (!target.GetLowLevelLog())
        LogInfo(log, fmt::format("{} Received({}): {}", prefix, size, Hex(bytes)));
      TakeHardFeature(target, frame.GetPayloadText());
      // The word is taken in any case, but the frame itself is passed on only to a target with
      // Opt7019 set.
      pass = target.GetOpt7019();
    }
    if (pass) {
      WriteIntoReceiveBuffer(target, bytes);
      target.WriteBinaryData(bytes);
    }
    if (frame.IsMeasurement()) {
      owner.SetChannelCount(frame.GetValueCount());
      // Read before it is overwritten, because the match compares the header before and after the
      // command.
      const uint16_t old = target.GetQMJReportHeader();
      const auto header = static_cast<uint16_t>(frame.GetReportIdWord(newFormat));
      target.SetQMJReportHeader(header);
      if (target.GetCmdResponse() != TTavro_CommandKind::none) MatchMeasurementAnswer(target, old, header);
    }
  }
  DropFrame(size);
}

}  // namespace zrv
