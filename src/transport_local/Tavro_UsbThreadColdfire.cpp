// The Coldfire block reader of the CDC service thread: one block per call,
// routed by the user id in its header, its header events applied to that
// user and its payload appended to the user's receive or tools buffer. The
// byte-level decisions are in Tavro_CdcBlockReader.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "foundation/App_CommonTypes.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_CdcBlockReader.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"

namespace zrv {
namespace {

// Logged by WriteIntoReceiveBuffer when the first write did not fit; both the connected-users
// answer and ordinary payload use it.
const char* const kOverflowText = "ReadCDCBlock Buffer overflow -> Buffer cleared";

// Guards the index into FIgnoreDataUntilStreamInterrupted, which has five entries with 1..4 in
// use. A block without a user carries $FF, which would index far past its end.
bool IsUserId(uint8_t id) {
  return id >= 1 && id <= TTavro_UsbThread::MaxUsers;
}

// A read error number as the thread ends with it: no-device and I/O errors
// both mean the counter is gone.
int32_t EndCode(int32_t systemError) {
  // The system error text keeps the raw number; just the stream error is folded. So 4 is stored as
  // 6, while 110 stays 110.
  return systemError == 4 || systemError == 1 ? 6 : systemError;
}

}  // namespace

// Answers how many bytes of the stream were taken, header included, and 0 when no packet came or
// the first read failed. The order is fixed: read a packet, lock the users, parse the header,
// choose the user, apply the header's events, read the rest, deliver. Header events therefore take
// effect even when the rest of the block fails to arrive.
int TTavro_UsbThread::ReadCDCBlock() {
  try {
    // Checked again through the read's status below, because the connection can also be closed
    // while the read is waiting.
    if (!Cdc()) {
      LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.ReadCDCBlock: FLibDeviceCDC = nil");
      return 0;
    }
    // The wait for the next packet touches no user, so users may come and
    // go meanwhile; from the packet on, they stay until the block is done.
    std::array<uint8_t, CdcPacketSize> first{};
    const TUsbEspRead r = CdcRead(first.data(), static_cast<int>(first.size()));
    std::lock_guard<std::recursive_mutex> use(FUseLock);
    // Fetched after the lock, not before the read: during the wait the owner may have left and the
    // thread been handed to another user, so an earlier reference could point to a removed object.
    TTavro_UsbDevice& owner = *Owner();
    switch (r.Status) {
      case TUsbEspRead::TStatus::Ok:
        break;
      case TUsbEspRead::TStatus::NoWrapper:
      case TUsbEspRead::TStatus::GoneAfterRead:
        LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.ReadCDCBlock after Read: FLibDeviceCDC = nil");
        return 0;
      case TUsbEspRead::TStatus::Failed:
        // The text is set at the owner because no header has named a user yet. It must be set
        // first: the log line and the stream error both take it back through GetErrorText.
        owner.SetSystemErrorText(static_cast<uint32_t>(r.SystemError), "Reading from USB failed",
                                 r.ErrorText);
        LogThread(TUsbLogLevel::Error, "### " + owner.GetErrorText() + " ###");
        SetStreamError(EndCode(r.SystemError), owner.GetErrorText());
        TerminateWithBanner();
        return 0;
    }
    // An empty read is a time-out, not an error; CDCNoReceive decides whether the thread goes on.
    if (r.Count == 0) {
      CDCNoReceive();
      return 0;
    }

    // ---- the header ----
    const std::string_view read(reinterpret_cast<const char*>(first.data()), static_cast<size_t>(r.Count));
    if (LowLevelLog())
      LogThread(TUsbLogLevel::Info,
                fmt::format("ReadCDCBlock: Header-Block lesen ({}) = {}", r.Count, StrToHex(read)));
    // A packet of another size is just logged here; whether it is enough for a header is decided
    // by Begin.
    if (r.Count != static_cast<int>(CdcPacketSize))
      LogThread(TUsbLogLevel::Error,
                fmt::format("ReadCDCBlock: Header-Block lesen, Soll={}, Ist={}", CdcPacketSize, r.Count));
    TCdcBlockAssembler block;
    const TCdcBlockStart start = block.Begin(read);
    // Counts the header's share alone, or less when the read was shorter than a header. The bytes
    // behind the header are added from Held after the loop, so none is counted twice.
    int taken = std::min(r.Count, CdcHeaderSize);
    owner.AddReceivedBytes(taken);
    const TCdcBlockHeader& header = block.Header();
    if (start != TCdcBlockStart::Header) {
      // The rest of the block follows as the next read, which is taken as a
      // header again: the reader finds its place a packet at a time.
      const std::string dump = start == TCdcBlockStart::ShortRead ? StrToHex(read) : header.ToHex();
      LogThread(TUsbLogLevel::Info, "### CDC-Header-Block: " + dump + " ###");
      if (start == TCdcBlockStart::BadHeader)
        LogThread(TUsbLogLevel::Info, "### " + header.ToText() + " ###");
      const std::string text = "ReadCDCBlock: CDC-Header-Block has bad format";
      // Code 74 does not end the thread. It stays as a mark that data was lost, and the next block
      // whose header is applied turns it into a frames-lost frame and clears it.
      SetStreamError(74, text);
      LogThread(TUsbLogLevel::Error, "### " + text + ", BlockData=" + dump + " ###");
      LogStream(TUsbLogLevel::Error, "CDC block=" + dump);
      return taken;
    }

    // ---- whose block ----
    const bool startPhase = StartPhase();
    // During the start phase the header is logged as an error even without low-level logging,
    // since a user seen then is an orphan of an earlier connection.
    if (startPhase || LowLevelLog()) {
      const TUsbLogLevel level = startPhase ? TUsbLogLevel::Error : TUsbLogLevel::Info;
      LogThread(level, "### CDC-Header-Block: " + header.ToHex() + " ###");
      LogThread(level, "### " + header.ToText() + " ###");
      LogThread(level, fmt::format("### userid={} ###", header.GetUserId()));
    }
    uint8_t userId = CdcNoUser;
    bool ignore = false;
    // FLock is free again after this call, but the reference stays valid for the whole block
    // because RemoveDevice has to wait for FUseLock.
    TTavro_UsbDevice& target = *ChooseBlockTarget(header, userId, ignore);
    // An ignored block changes nothing at the user, yet its remaining bytes are still read below;
    // otherwise the next call would take them for a header.
    if (!ignore) ApplyBlockHeader(target, userId, block);

    // ---- the rest of the block ----
    int emptyReads = 0;
    while (!block.Complete() && !Terminated()) {
      const TUsbEspRead more =
          CdcRead(reinterpret_cast<uint8_t*>(block.WritePosition()), static_cast<int>(block.NextReadSize()));
      if (more.Status == TUsbEspRead::TStatus::NoWrapper ||
          more.Status == TUsbEspRead::TStatus::GoneAfterRead) {
        LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.ReadCDCBlock after Read: FLibDeviceCDC = nil");
        return taken;
      }
      if (more.Status == TUsbEspRead::TStatus::Failed) {
        // From here on the block has a user, so the read failure is recorded at that user and not
        // at the owner.
        target.SetSystemErrorText(static_cast<uint32_t>(more.SystemError), "Reading CDC-Block failed",
                                  more.ErrorText);
        LogUser(&target, TUsbLogLevel::Error, "### " + target.GetErrorText() + " ###");
        LogUser(&target, TUsbLogLevel::Error,
                fmt::format("### BytesToRead={}, BytesRead={} ###", CdcPacketSize, more.Count));
        SetStreamError(EndCode(more.SystemError), target.GetErrorText());
        LogStream(TUsbLogLevel::Error, "CDC block=" + header.ToHex());
        TerminateWithBanner();
        return taken;
      }
      if (more.Count == 0) {
        // A block cut short must not hold the thread: it ends like a block
        // that lost its place.
        if (++emptyReads > FTimeoutCountLimit) break;
        continue;
      }
      // Any data starts the count anew, so a slow block with scattered gaps is still completed.
      emptyReads = 0;
      block.Added(static_cast<uint32_t>(more.Count));
    }
    // A block cut off by the thread's end is dropped without a stream error. One given up after
    // empty reads goes on, so that its loss gets reported.
    if (!block.Complete() && Terminated()) return taken;

    // Bytes are counted at the owner whichever user the block belongs to, and before the ignore
    // check, so ignored blocks count too.
    owner.AddReceivedBytes(block.Held());
    taken += static_cast<int>(block.Held());
    const std::string_view bytes = block.Block();
    if (ignore) {
      LogThread(TUsbLogLevel::Error, "ReadCDCBlock: ignore invalid data " + StrToHex(bytes));
      LogStream(TUsbLogLevel::Error, "ignore " + header.ToHex() + "  " + StrToHex(bytes));
      return taken;
    }
    // The payload of a short block is not delivered in part. Error 74 makes the next applied block
    // report the gap.
    if (block.Held() != header.GetSize()) {
      const std::string text = fmt::format("ReadCDCBlock: not enough bytes! requested={}, received={}",
                                           header.GetSize(), block.Held());
      SetStreamError(74, text);
      LogThread(TUsbLogLevel::Error, "### " + text + ", BlockData=" + header.ToHex() + " ###");
      LogStream(TUsbLogLevel::Error, "too less " + header.ToHex() + "  " + StrToHex(bytes));
      return taken;
    }
    // With raw saving on, the record holds the header, written in ApplyBlockHeader, followed by
    // these bytes. With it off, the decoded frames and data are written where they enter the
    // receive buffer, so nothing is recorded twice.
    if (target.GetSaveRawData()) target.WriteBinaryData(bytes);
    const std::string_view payload = block.Payload();
    if (StreamLogOpen()) LogStream(TUsbLogLevel::Info, header.ToHex() + "  " + StrToHex(payload));
    // A block may consist of its header alone; its events have been applied already.
    if (header.GetByteCount() > 0) DeliverBlockPayload(target, userId, header, payload);
    return taken;
  } catch (const std::exception& e) {
    LogException(LoggerID(), "TTavro_UsbThread.ReadCDCBlock failed", e);
    throw;
  }
}

// ChooseCdcUser decides from a snapshot of the lists, and this method carries the decision out.
// The target starts as the owner, so the caller gets a usable object even for routes that find no
// user; ignore tells it whether the block counts.
TTavro_UsbDevice* TTavro_UsbThread::ChooseBlockTarget(const TCdcBlockHeader& header, uint8_t& userId,
                                                      bool& ignore) {
  // Binding a user to its slot changes the lists: all of it under FLock.
  std::lock_guard<std::mutex> lock(FLock);
  // FLock is not recursive, so nothing below may lock it again. That is why the lists are logged
  // with LogListsLocked and the members are used directly.
  TTavro_UsbDevice* owner = Owner();
  TCdcRouteInput input;
  input.StartPhase = StartPhase();
  for (int i = 1; i <= MaxUsers; ++i) input.SlotTaken[i] = FDevices[i] != nullptr;
  for (const TTavro_UsbDevice* user : FNewDevices) {
    // Filled in the order of FNewDevices, so the route's NewIndex is valid for both lists as long
    // as FLock is held.
    input.NewDevices.push_back({user->GetCFUserID(), user->GetUserID(), user->GetTooManyUsers()});
  }
  const TCdcRoute route = ChooseCdcUser(header, input);
  userId = route.UserID;
  ignore = route.Ignore();
  TTavro_UsbDevice* target = owner;
  const std::string noUser = "TTavro_UsbThread.ReadCDCBlock CDC-Header-Block: no user -> $FF ###";
  switch (route.Kind) {
    case TCdcRouteKind::ToolsTarget:
      LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.ReadCDCBlock ToolsData");
      if (FToolsTarget) target = FToolsTarget;
      // The id is taken from the target itself, so the id check in ApplyBlockHeader cannot report
      // a mismatch for tools data.
      userId = target->GetCFUserID();
      // The tools target serves one block; until it is set again, further tools data goes to the
      // owner.
      FToolsTarget = nullptr;
      break;
    case TCdcRouteKind::Orphan: {
      LogThread(TUsbLogLevel::Error, fmt::format("TTavro_UsbThread.ReadCDCBlock orphaned userId={}", userId));
      const std::string entry = MissingDisconnectEntry(userId);
      // One entry per user id is enough, however many blocks of the orphan arrive; each entry is
      // later queued as a disconnect.
      if (std::find(FMissingDisconnects.begin(), FMissingDisconnects.end(), entry) ==
          FMissingDisconnects.end()) {
        FMissingDisconnects.push_back(entry);
        LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.ReadCDCBlock MissingDisconnect=" + entry);
      }
      break;
    }
    case TCdcRouteKind::Slot:
      target = FDevices[userId];
      break;
    case TCdcRouteKind::BindNew: {
      // The pointer is saved before the erase shifts the list. With new users A and B, index 1 and
      // id 3, B moves to FDevices[3] and A stays in the list.
      TTavro_UsbDevice* user = FNewDevices[static_cast<size_t>(route.NewIndex)];
      FDevices[userId] = user;
      FNewDevices.erase(FNewDevices.begin() + route.NewIndex);
      LogUser(user, TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.ReadCDCBlock FDevices[{}]={}", userId, user->UserText()));
      target = user;
      break;
    }
    case TCdcRouteKind::NoSlotUser:
      LogThread(TUsbLogLevel::Error,
                fmt::format("TTavro_UsbThread.ReadCDCBlock FDevices[{}]=nil, aber FNewDevices NICHT gefunden",
                            userId));
      LogListsLocked();
      break;
    case TCdcRouteKind::NoUser:
      LogThread(TUsbLogLevel::Error, noUser);
      // The user gets this block but no slot: it stays among the new users until a block with its
      // id arrives.
      target = FNewDevices[static_cast<size_t>(route.NewIndex)];
      break;
    case TCdcRouteKind::NoUserOwner:
      LogThread(TUsbLogLevel::Error, noUser);
      break;
    case TCdcRouteKind::NoUserDrop:
      LogThread(TUsbLogLevel::Error, noUser);
      LogThread(TUsbLogLevel::Error,
                "TTavro_UsbThread.ReadCDCBlock userid = $FF, aber in FNewDevices NICHT gefunden");
      LogListsLocked();
      break;
  }
  return target;
}

// Runs before the rest of the block is read, so whatever the header puts into the receive buffer
// is there before the payload is written.
void TTavro_UsbThread::ApplyBlockHeader(TTavro_UsbDevice& target, uint8_t userId,
                                        const TCdcBlockAssembler& block) {
  const TCdcBlockHeader& header = block.Header();
  LogUser(&target, TUsbLogLevel::Info, "TTavro_UsbThread.ReadCDCBlock target " + target.UserText());
  // A user that shares the thread's logger is left out, or the same lines would appear twice.
  if (target.GetLowLevelLog() && target.GetLogId() != LoggerID()) {
    LogInfo(target.GetLogId(), "### CDC-Header-Block: " + header.ToHex() + " ###");
    LogInfo(target.GetLogId(), "### " + header.ToText() + " ###");
  }
  if (target.GetSaveRawData()) target.WriteBinaryData(block.RawHeader());

  if (StreamError() == 74) {
    // An earlier block was lost: say so ahead of this block's data.
    const std::string frame = BuildUsbFramesLostFrame();
    LogUser(&target, TUsbLogLevel::Error,
            "Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: " + StrToHex(frame));
    // Cleared before the insert: on overflow InsertIntoReceiveBuffer stores its text with the
    // current code, and a remaining 74 would make the next block report the same loss again.
    SetStreamError(0, "");
    InsertIntoReceiveBuffer(target, frame);
  }

  const uint8_t cf = target.GetCFUserID();
  // The first block gives the user its id. A different id later is logged, but the stored one is
  // kept.
  if (cf == TTavro_BaseDevice::NoUserID) {
    target.SetCFUserID(userId);
    LogUser(&target, TUsbLogLevel::Info, fmt::format("### ReadCDCBlock: CF-UserID={}", target.GetCFUserID()));
  } else if (cf != userId) {
    LogUser(&target, TUsbLogLevel::Error,
            fmt::format("ReadCDCBlock target.UserID stimmt nicht, soll={}, ist={}", userId, cf));
  }

  if ((ThreadReconnected() || target.IsReconnected()) && header.HasReadPtr()) {
    const uint32_t found = header.GetReadPtrMasked();
    const uint32_t expected = target.GetRepeatAddr();
    // The read pointer stands behind this block's bytes. With an expected address of 1000 hex and
    // 40 hex bytes, 1040 means the stream went on without a gap; any other value marks the
    // reconnection as failed, though the block is still delivered.
    if (expected + header.GetByteCount() != found) {
      LogUser(&target, TUsbLogLevel::Error,
              fmt::format("RepeatAddress failed: expected={:08X}, found={:08X}", expected, found));
      target.SetReconnectFailed(header.ReadPtrMatchesBlock(), header.IsBufferCleared());
    }
    // The first block after the reconnection has told whether the stream
    // went on where it stopped; later blocks need no such check.
    if (ThreadReconnected()) {
      LogThread(TUsbLogLevel::Info, "ReadCDCBlock: reset isReconnected");
      ClearThreadReconnected();
    }
  }

  const uint32_t amount = header.GetDeviceBufferAmount();
  target.SetDeviceBufferAmount(amount);
  const std::string amountText =
      "### ReadCDCBlock: CF-UserBuffer amount " + InsertThousandsSep(std::to_string(amount), '.');
  if (LowLevelLog()) LogThread(TUsbLogLevel::Info, amountText);
  if (target.GetLowLevelLog() && target.GetLogId() != LoggerID()) LogInfo(target.GetLogId(), amountText);

  if (header.IsBufferCleared()) {
    // Must come before the channel selection frame and the payload, which belong to the new stream
    // and would otherwise be wiped out.
    target.ReceiveBuffer().Clear();
    LogUser(&target, TUsbLogLevel::Info, "ReadCDCBlock: BufferCleared");
    // The stream of this user restarted: its data counts again.
    if (IsUserId(userId) && FIgnoreDataUntilStreamInterrupted[userId].exchange(false)) {
      LogUser(&target, TUsbLogLevel::Info,
              fmt::format("ReadCDCBlock: Reset IgnoreDataUntilStreamInterrupted[{}]", userId));
    }
    target.ReceiveBuffer().SetReceivedDataIgnored();
  }

  uint32_t value = 0;
  if (header.Get7021Value(value)) {
    const std::string frame = Build7021Frame(value);
    InsertIntoReceiveBuffer(target, frame);
    // This frame is built here and is not part of the stream, so it is kept out of a raw record.
    if (!target.GetSaveRawData()) target.WriteBinaryData(frame);
    LogUser(&target, TUsbLogLevel::Info, "### ReadCDCBlock ChannelSelectionData added: " + StrToHex(frame));
  }
  if (header.IsMultiUSB()) target.SetMultiUSB();
  // A header without a read pointer leaves the earlier resume address in place.
  if (header.HasReadPtr()) target.SetResumeAddress(header.GetReadPtrMasked());
}

// Tools data and ordinary data part here: tools data skips the time stamp check and the ignore
// flag and goes to its own buffer.
void TTavro_UsbThread::DeliverBlockPayload(TTavro_UsbDevice& target, uint8_t userId,
                                           const TCdcBlockHeader& header, std::string_view payload) {
  const std::string hex = StrToHex(payload);
  if (header.IsToolsData()) {
    if (LowLevelLog())
      LogThread(TUsbLogLevel::Info,
                fmt::format("### ReadCDCBlock ToolsData Received({}): {}", header.GetByteCount(), hex));
    // Unlike the receive buffer, a full tools buffer is not cleared for a second try; the new data
    // is given up.
    if (!target.ToolsBuffer().WriteAnsi(payload))
      LogUser(&target, TUsbLogLevel::Error, "ReadCDCBlock: ToolsBuffer full, ToolsData dropped");
    const int32_t flash = target.GetFlashReadState();
    // Called after the write, so the new bytes are already in the tools buffer. States 1 and 2
    // lead here; 0 and 3 do not.
    if (flash > 0 && flash != 3) target.ReadFlash();
    ResetTimeoutCount();
    // The request is taken when the length fits, so another tools answer arriving first leaves it
    // pending. The 16 bytes are also passed on as a report, 18 bytes with the p0 prefix before
    // escaping.
    if (ReadConnectedUsersPending() && payload.size() == 16) {
      TakeReadConnectedUsers();
      LogThread(TUsbLogLevel::Info, "### ReadCDCBlock ConnectedUsers Received 0x" + hex);
      WriteIntoReceiveBuffer(target, BuildEscapedFrame("p0" + std::string(payload)), kOverflowText);
    }
    return;
  }
  TTavro_UsbDevice& owner = *Owner();
  // Checked at the owner for all users' data, including data that is ignored below.
  owner.CheckTimeStampBytes(payload);
  // Stays in force until a header with the buffer-cleared mark resets the flag in
  // ApplyBlockHeader.
  if (IsUserId(userId) && FIgnoreDataUntilStreamInterrupted[userId]) {
    LogUser(&target, TUsbLogLevel::Info,
            fmt::format("### ReadCDCBlock.IgnoreDataUntilStreamInterrupted[{}] ({}): {}", userId,
                        header.GetByteCount(), hex));
    target.ReceiveBuffer().SetReceivedDataIgnored();
    return;
  }
  if (LowLevelLog())
    LogThread(TUsbLogLevel::Info, fmt::format("### ReadCDCBlock ({}): {}", header.GetByteCount(), hex));
  std::string_view data = payload;
  // Without a list of connected users the answer is delivered whole. With one, the list goes to
  // the user object and just the report part is written to the buffer.
  if (IsCdcTooManyUsersAnswer(payload)) {
    target.SetTooManyUsers();
    LogUser(&target, TUsbLogLevel::Info, "ReadCDCBlock: Too Many Users (" + target.UserText() + ")");
    const std::string_view connected = CdcTooManyUsersConnected(payload);
    if (!connected.empty()) {
      LogUser(&target, TUsbLogLevel::Info, "ReadCDCBlock: Too Many Users connected=" + StrToHex(connected));
      target.SetUserConnected(std::string(connected));
      data = CdcTooManyUsersReport(payload);
    }
  }
  WriteIntoReceiveBuffer(target, data, kOverflowText);
  if (!target.GetSaveRawData()) target.WriteBinaryData(data);
  ResetTimeoutCount();
}

void TTavro_UsbThread::InsertIntoReceiveBuffer(TTavro_UsbDevice& target, const std::string& frame) {
  TCircularBuffer& buffer = target.ReceiveBuffer();
  if (buffer.InsertAnsiString(frame)) return;
  target.SetBufferOverflow();
  const std::string text = "ReadCDCBlock: Receive buffer overflow, buffer cleared";
  // Passes the current code back in, so the text changes and the code does not.
  SetStreamError(StreamError(), text);
  LogUser(&target, TUsbLogLevel::Error, text);
  buffer.ClearAfterOverflow();
  buffer.InsertAnsiString(frame);
}

void TTavro_UsbThread::WriteIntoReceiveBuffer(TTavro_UsbDevice& target, std::string_view data,
                                              const std::string& overflowText) {
  TCircularBuffer& buffer = target.ReceiveBuffer();
  // Empty data counts as written, so it cannot trigger the overflow handling and cost the user its
  // buffer.
  if (data.empty() || buffer.WriteAnsi(data)) return;
  target.SetBufferOverflow();
  buffer.ClearAfterOverflow();
  LogUser(&target, TUsbLogLevel::Error, overflowText);
  buffer.WriteAnsi(data);
}

// The order of the checks matters: the first one that applies decides, and just the last one
// counts towards the limit. Runs with FUseLock held, so the owner cannot leave meanwhile.
void TTavro_UsbThread::CDCNoReceive() {
  const std::string endText = "ReadCDCBlock: nothing received, terminate Thread";
  if (StartPhase()) {
    LogThread(TUsbLogLevel::Info, "ReadCDCBlock: nothing received during CheckMissingDisconnects");
    return;
  }
  // Stands before the close check, so commands still queued when a close is requested can go out
  // first.
  if (PendingCommandCount() > 0) {
    LogThread(TUsbLogLevel::Error, "ReadCDCBlock: nothing received, but pending commands");
    return;
  }
  // After a close request the first empty read ends the thread, without waiting for the limit.
  // Once the stop was sent silence is expected, so it is logged as information.
  if (CloseRequested()) {
    SetStreamError(110, endText);
    LogThread(StopSent() ? TUsbLogLevel::Info : TUsbLogLevel::Error, "TTavro_UsbThread: " + endText);
    TerminateWithBanner();
    return;
  }
  if (Owner()->GetReferenceClockError()) {
    LogThread(TUsbLogLevel::Error, "ReadCDCBlock: timeout during reference clock error -> ignore");
    return;
  }
  const int count = IncTimeoutCount();
  // With the limit at 5, five silent reads give warnings and the sixth ends the thread. Delivered
  // payload sets the count back to 0.
  if (count > FTimeoutCountLimit) {
    SetStreamError(110, endText);
    LogThread(TUsbLogLevel::Error, "TTavro_UsbThread: " + endText);
    TerminateWithBanner();
  } else {
    LogThread(TUsbLogLevel::Warning, fmt::format("ReadCDCBlock: timeout count ={} -> ignore", count));
  }
}

}  // namespace zrv
