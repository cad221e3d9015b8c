// The receive side of the network-module device: the data connection's
// reads, the peer type, and the two stream formats a module sends on it —
// Coldfire blocks with a 32-byte header (TCdcBlockHeader) and ESP transmit
// reports (TTavro_TransmitReport). Both paths write the counter's bytes into
// the receive buffer, tools answers into the tools buffer, and inject the
// few reports of their own (data lost, channel selection, connected users).
//
// Every length here comes from the wire: a block's Size is capped at the
// module's ring, a report's value count at 24, and garbage is skipped up to
// the next magic, keeping a tail that may begin one. So an incomplete block
// or report (FRemainder) is bounded and a bad header never stalls the stream.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "foundation/App_CommonTypes.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/Tavro_NetworkDeviceStrangers.h"

namespace zrv {

namespace {

const char kBufferClearedLine[] = "############################ BUFFER CLEARED ############################";
const char kNetworkDataLost[] = "Read error on Network. Data lost!";
constexpr uint16_t kMessageErrorIds = 0x7F00;
// Firmware from this version on answers the hard-feature request as an NVS
// record, not as a "q" response.
constexpr int32_t kHardFeatureAsNvsFirmware = 109;

// Data is empty or the beginning of a block magic.
bool StartsLikeMagic(std::string_view data) {
  // Only the shorter of the two lengths is compared, so a few bytes that match the magic so far
  // count, and so does a complete magic with more bytes behind it. Empty data compares empty with
  // empty and gives true.
  const size_t n = std::min(data.size(), CdcBlockMagic.size());
  return data.substr(0, n) == CdcBlockMagic.substr(0, n);
}

// Each CR or LF becomes one blank, so the text keeps its length and an error message stays on a
// single log line.
std::string NoLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void TTavro_NetworkDevice::ServerExecute(const TcpConnectionPtr& connection) {
  // The membership test is copied into a local so that FNetLock is released before
  // ExamineCandidate or a read that may wait for the whole time-out.
  bool candidate = false;
  {
    const std::lock_guard lock(FNetLock);
    candidate = FCandidates.contains(connection.get());
  }
  if (candidate) {
    ExamineCandidate(connection);
    return;
  }
  if (connection != DataConnection()) {
    // A refused or replaced connection: wait for its end without reading.
    std::string ignored;
    // Whatever arrives lands in a local string that is thrown away, so bytes of a connection that
    // is not the current data connection never reach the parsers or the counters.
    connection->ReadAvailable(ignored, 4096, Timings().DataReadTimeoutMs);
    return;
  }
  {
    const std::lock_guard lock(FNetLock);
    if (!FServer) {
      LogError(FLogId, FLogPrefix + ".ServerExecute: FServer schon freigegeben");
      return;
    }
  }
  // This is repeated on each pass until the first payload or valid report clears FFirstReceive.
  if (FFirstReceive.load()) RestartRunningSince();
  std::string data;
  const int rc = connection->ReadAvailable(data, 65536, Timings().DataReadTimeoutMs);
  // A time-out is not a failure here: it goes on to TakeReceived, usually with empty data, and
  // that empty call drives the reset check and sets FUnprocessedBytes back to zero.
  if (rc != 0 && rc != TcpSocket::kErrTimeout) {
    const std::string message = NoLineBreaks(TcpSocket::ErrorText(rc));
    // A closed connection or code 104 is logged as information and leaves the error state alone.
    // Other codes set a new error text but pass the current error code back in, so the code itself
    // does not change.
    if (TcpSocket::IsClosedCode(rc) || rc == 104) {
      LogInfo(FLogId, FLogPrefix + ".ServerExecute ignore Exception in ReadBytes: " + message);
    } else {
      const std::string text = FLogPrefix + ".ServerExecute read failed: " + message;
      SetError(GetErrorCode(), text);
      LogError(FLogId, text);
    }
    return;
  }
  TakeReceived(connection, std::move(data));
}

// Does the bookkeeping for one read and then hands the bytes to ProcessReceived. Empty data is a
// valid input and means that the read brought nothing.
void TTavro_NetworkDevice::TakeReceived(const TcpConnectionPtr& connection, std::string data) {
  if (!data.empty()) {
    // Bytes came: this is the module's connection, not a passer-by's.
    const std::lock_guard lock(FNetLock);
    // The connection may have been replaced while the read was waiting, so it is compared again
    // under FNetLock before it is recorded as the one that delivered bytes.
    if (FDeviceDataConnection == connection) FFedConnection = connection.get();
  }
  FUnprocessedBytes.store(static_cast<int64_t>(data.size()));
  AddReceivedBytes(static_cast<int64_t>(data.size()));
  if (GetLowLevelLog())
    LogInfo(FLogId, fmt::format("{}.ServerExecute: received len={}", FLogPrefix, data.size()));
  LogInfo(StreamLogId(), fmt::format("received len={}", data.size()));
  // Silence alone means nothing; only together with a sent reset command is it taken as the device
  // having restarted.
  if (data.empty() && GetResetCmdSent()) {
    LogError(FLogId, FLogPrefix + ".ServerExecute: device resetted");
    // The next receive check finds the time-out passed at once.
    FLastDataTimeMs.store(GetClock().MonotonicMs() - kDailyReconnectMs - kReceiveTimeoutMs);
  }
  try {
    // The bytes are moved into the call, so a piece whose processing throws is not tried again.
    // The exception ends here as an error state and a log entry, and the caller can go on with the
    // next read.
    ProcessReceived(std::move(data));
  } catch (const std::exception& e) {
    const std::string text = "NetworkDevice.ServerExecute.Exception: " + NoLineBreaks(e.what());
    SetError(Tavro_Err_ReceiveServerFailed, text);
    LogException(FLogId, text, e);
  }
}

// Joins the new bytes to the rest kept from the last call, finds the peer type if it is still
// unknown, and passes everything to the parser for that type. FReceiveLock is held throughout
// because FRemainder is taken out here and refilled by the parsers.
void TTavro_NetworkDevice::ProcessReceived(std::string data) {
  const std::lock_guard lock(FReceiveLock);
  // The exchange stands first in the condition so that the flag is cleared even when no rest
  // exists. Joining the old rest to bytes of a new connection would form a block that was never
  // sent.
  if (FNewDataConnection.exchange(false) && !FRemainder.empty()) {
    LogError(FLogId,
             fmt::format("{}.ServerExecute: new data connection, rest of the last one dropped ({} bytes)",
                         FLogPrefix, FRemainder.size()));
    FRemainder.clear();
  }
  // This test comes before the rest is prepended, so an empty read leaves FRemainder in place for
  // the next bytes.
  if (data.empty()) {
    // Nothing new can complete a kept rest: it is no longer "being
    // processed", so a module that stopped in the middle of a block still
    // reaches the receive time-out.
    FUnprocessedBytes.store(0);
    return;
  }
  // The rest goes in front of the new bytes, so the parser starts again at the beginning of the
  // cut record. With 20 bytes kept and 12 new ones, a 32-byte block header is complete.
  if (!FRemainder.empty()) {
    data.insert(0, FRemainder);
    FRemainder.clear();
    if (GetLowLevelLog())
      LogInfo(FLogId, fmt::format("{}.ServerExecute: prepend remaining data, total length={}", FLogPrefix,
                                  data.size()));
  }
  FUnprocessedBytes.store(static_cast<int64_t>(data.size()));
  // CheckPeer is tried at each offset until one is recognised or the last byte has been tested.
  // For 10 bytes these are offsets 0 to 9, so garbage in front of the first record does not hide
  // it.
  if (GetPeerType() == TTavro_PeerType::Unknown) {
    size_t skip = 0;
    for (;;) {
      CheckPeer(std::string_view(data).substr(skip));
      if (GetPeerType() != TTavro_PeerType::Unknown || skip + 1 >= data.size()) break;
      ++skip;
    }
    if (GetPeerType() == TTavro_PeerType::Unknown) {
      // Nothing recognisable yet: keep a tail that may begin a block or a
      // report, so that a header cut by the read is not lost.
      const size_t keep = std::min<size_t>(data.size(), CdcHeaderSize - 1);
      FRemainder = data.substr(data.size() - keep);
      FUnprocessedBytes.store(0);
      return;
    }
    // The parser should start exactly at the recognised record, so the bytes in front of it go and
    // the count of unprocessed bytes is set again to match.
    data.erase(0, skip);
    FUnprocessedBytes.store(static_cast<int64_t>(data.size()));
  }
  if (GetPeerType() == TTavro_PeerType::Coldfire)
    ServerExecute_CF(std::move(data));
  else if (GetPeerType() == TTavro_PeerType::ESP)
    ServerExecute_ESP(std::move(data));
}

// Tests whether data starts with a block header or a transmit report and stores the peer type it
// finds. ProcessReceived calls this repeatedly at moving offsets, so a miss must leave the type
// Unknown. The header is validated only if ParseCdcHeader did not return 1.
void TTavro_NetworkDevice::CheckPeer(std::string_view data) {
  TCdcBlockHeader header;
  TTavro_TransmitReport report;
  if (ParseCdcHeader(data, header) != 1 && ValidModuleBlockHeader(header)) {
    AssignPeerType(TTavro_PeerType::Coldfire);
    if (GetLowLevelLog()) LogInfo(FLogId, FLogPrefix + ".CheckPeer: Coldfire");
    LogInfo(StreamLogId(), "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved");
  } else if (report.ReadFrom(data, true)) {
    AssignPeerType(TTavro_PeerType::ESP);
    if (GetLowLevelLog()) LogInfo(FLogId, FLogPrefix + ".CheckPeer: ESP");
    LogInfo(StreamLogId(), "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values");
    FIgnoreFirstVersionCmd.store(true);
    ReceiveBuffer().SetNoEOL();
    // The flag is set before the worker starts, so an answer to its request cannot arrive while
    // nobody is marked as waiting for it.
    FWaitHardFeature.store(true);
    StartHardFeatureWorker();
  } else {
    if (GetLowLevelLog())
      LogInfo(FLogId, FLogPrefix + ".CheckPeer: unknown=" +
                          StrToHex(data.substr(0, std::min<size_t>(data.size(), 32))));
    FIgnoreFirstVersionCmd.store(false);
    return;
  }
  // Reached only when a type was recognised, because the unknown branch returns earlier; the
  // offset scan therefore triggers it once at most.
  GetDeviceInfo();
}

// FThreadsLock covers the whole exchange. The earlier worker object is destroyed before the new
// one is created, so the two never exist side by side.
void TTavro_NetworkDevice::StartHardFeatureWorker() {
  std::unique_ptr<TTCPThread> previous;
  const std::lock_guard lock(FThreadsLock);
  previous = std::move(FHardFeatureWorker);
  previous.reset();  // the peer type is found once: an earlier one is long done
  FHardFeatureWorker = std::make_unique<TTCPThread>(
      FLogId, [this](void*) { return ReadHardFeature(); }, nullptr, "(ReadHardFeature)");
}

// Writes one log line per frame, cutting after each 0xBF byte. The bytes AF 01 BF AF 02 give one
// line with the first three and one with the last two, so an unfinished tail is logged too. A
// negative logger id logs nothing.
void TTavro_NetworkDevice::LogStreamFrames(int32_t loggerId, std::string_view data) {
  if (loggerId < 0) return;
  while (!data.empty()) {
    const size_t end = data.find('\xBF');
    const size_t n = end == std::string_view::npos ? data.size() : end + 1;
    LogInfo(loggerId, StrToHex(data.substr(0, n)));
    data.remove_prefix(n);
  }
}

// ---------------------------------------------------------------------------
// Receive buffer writes

void TTavro_NetworkDevice::ReceiveOverflow(bool streamLine) {
  TCircularBuffer& buffer = ReceiveBuffer();
  // The fill level has to be logged before the buffer is cleared, since it cannot be read
  // afterwards.
  LogError(FLogId,
           "NetworkDevice BufferAmount=" + InsertThousandsSep(std::to_string(buffer.GetAmount()), '.'));
  const std::string text = "NetworkDevice: Receive buffer overflow, buffer cleared";
  SetError(Tavro_Err_ReceiveBufferOverflow, text);
  LogError(FLogId, text);
  buffer.ClearAfterOverflow();
  if (streamLine) LogError(StreamLogId(), kBufferClearedLine);
}

// A failed write clears the buffer and is tried once more, so unread old bytes are given up in
// favour of the new ones. If the second try fails as well, the bytes do not fit even an emptied
// buffer and are dropped with a log entry.
void TTavro_NetworkDevice::WriteReceive(std::string_view bytes, bool streamLine) {
  if (bytes.empty() || ReceiveBuffer().WriteAnsi(bytes)) return;
  ReceiveOverflow(streamLine);
  if (!ReceiveBuffer().WriteAnsi(bytes))
    LogError(FLogId,
             fmt::format("NetworkDevice: {} bytes larger than the receive buffer dropped", bytes.size()));
}

// Follows the same clear-and-retry course as WriteReceive, but through InsertAnsiString, for a
// frame built here instead of bytes taken from the stream.
void TTavro_NetworkDevice::InsertReceive(std::string_view frame, bool streamLine) {
  if (ReceiveBuffer().InsertAnsiString(frame)) return;
  ReceiveOverflow(streamLine);
  ReceiveBuffer().InsertAnsiString(frame);
}

// Marks the arrival of real block data: errors are reset, the first-receive phase ends and the
// receive time-out starts afresh. The block loop calls it only for a payload that is neither empty
// nor a repeat.
void TTavro_NetworkDevice::TakeDataNow() {
  FErrorFlags.store(0);
  FFirstReceive.store(false);
  FLastDataTimeMs.store(GetClock().MonotonicMs());
}

// ---------------------------------------------------------------------------
// Coldfire blocks

void TTavro_NetworkDevice::ServerExecute_CF(std::string data) {
  const bool lowLevel = GetLowLevelLog();
  // Texts are built only for a log that is open.
  const int32_t stream = LogIsOpen(StreamLogId()) ? StreamLogId() : -1;
  const bool deviceLog = FLogId >= 0 && LogIsOpen(FLogId);
  // The header and payload views below all point into data, so data must not be changed while the
  // loop runs. What has to outlive the call is copied into FRemainder or FLastBlockHeader.
  std::string_view rest(data);
  std::string headerHex;
  auto consumed = [this](size_t n) { FUnprocessedBytes.fetch_sub(static_cast<int64_t>(n)); };
  // Each pass either takes bytes off the front or stores the rest in FRemainder and returns.
  while (!rest.empty()) {
    TCdcBlockHeader header;
    const int parsed = ParseCdcHeader(rest, header);
    if (parsed == 1 && StartsLikeMagic(rest)) {
      // A header cut by the read: the next read completes it.
      if (deviceLog)
        LogInfo(FLogId,
                fmt::format("### NetworkDevice: CDC-Header-Block too small, Length={} -> remaining data ###",
                            rest.size()));
      FRemainder.assign(rest);
      return;
    }
    if (parsed == 1 || !ValidModuleBlockHeader(header)) {
      // Garbage, or a magic whose sizes cannot be: skip up to the next
      // magic, keeping a tail that may begin one.
      const size_t drop = CdcResyncSkip(rest);
      const std::string_view dropped = rest.substr(0, drop);
      if (deviceLog)
        LogError(FLogId, "### NetworkDevice CDC-Header-Block has bad format: ignore=" + StrToHex(dropped) +
                             " bad header=" + (parsed == 1 ? std::string() : header.ToHex()));
      if (stream >= 0) LogError(stream, "bad CDC block=" + StrToHex(dropped));
      consumed(drop);
      rest.remove_prefix(drop);
      continue;
    }
    // The sum is formed in 64 bits so that a large Size cannot wrap round to a small block length.
    // A Size of 512 needs 544 bytes with the 32-byte header.
    const uint64_t blockSize = CdcHeaderSize + static_cast<uint64_t>(header.Size);
    if (rest.size() < blockSize) {
      if (deviceLog)
        LogError(FLogId,
                 fmt::format("### NetworkDevice: too less data received, Length={} -> remaining data{}",
                             rest.size(), lowLevel ? ": " + StrToHex(rest) : std::string()));
      // The header is kept together with the partial body, because the next call parses the block
      // again from its start.
      FRemainder.assign(rest);
      return;
    }
    const std::string_view rawHeader = rest.substr(0, CdcHeaderSize);
    if (lowLevel || stream >= 0) headerHex = header.ToHex();
    if (lowLevel) {
      LogInfo(FLogId, "### CDC-Header-Block: " + headerHex + " ###");
      LogInfo(FLogId, header.ToText());
    }
    if (stream >= 0) LogInfo(stream, headerHex);
    const uint8_t userId = static_cast<uint8_t>(header.GetUserId());
    if (userId != GetCFUserID()) {
      SetCFUserID(userId);
      LogInfo(FLogId, fmt::format("### NetworkDevice: CF-UserID={}", userId));
    }
    SetDeviceBufferAmount(header.GetDeviceBufferAmount());
    // Offset counts from the end of the header. With Offset 16 and ByteCount 100, the payload is
    // bytes 48 to 147 of the block.
    const std::string_view payload = rest.substr(CdcHeaderSize + header.GetOffset(), header.ByteCount);
    if (FAfterRequestedReconnect.load() || FAfterReconnect.load()) {
      // One flag is used up per block. If both are set, this block clears the requested one and
      // the next block is checked again for the other.
      if (FAfterRequestedReconnect.exchange(false))
        LogInfo(FLogId, "### CDC-Header-Block after requested reconnect ");
      else {
        FAfterReconnect.store(false);
        LogInfo(FLogId, "### CDC-Header-Block after reconnect ");
      }
      const uint32_t r = header.GetReadPtrMasked();
      const uint32_t l = GetRepeatAddr();
      // The read pointer is compared with the one stored from the last accepted block. With 1000
      // stored and 200 bytes in this block, 1200 continues the stream, 1000 is the same block sent
      // again, and another value such as 1500 means a gap.
      if (l + header.ByteCount == r) {
        LogInfo(FLogId, "### CDC-Header-Block fits");
      } else if (r == l) {
        if (lowLevel) LogInfo(FLogId, "### CDC-Header-Block repeated -> ignore " + StrToHex(payload));
        LogStreamFrames(stream, payload);
        consumed(payload.size());
        rest.remove_prefix(blockSize);
        continue;
      } else {
        const std::string text = header.ReadPtrMatchesBlock() ? "Data lost! Device restarted"
                                                              : "Data lost! Data transfer restarted";
        SetError(Tavro_Err_Reconnected, text);
        LogError(FLogId, "### NetworkDevice after reconnect: " + text);
        // After a gap the unread bytes and the new ones do not belong together, so the old ones
        // are dropped. A block that itself reports a cleared buffer marks the ignored data further
        // down, so it is left out here.
        ReceiveBuffer().Clear();
        LogInfo(stream, kBufferClearedLine);
        if (!header.IsBufferCleared()) ReceiveBuffer().SetReceivedDataIgnored();
      }
    }
    // This must follow the reconnect check, which still needs the previous value.
    SetRepeatAddr(header.GetReadPtrMasked());

    // Handled before the payload, so the bytes of this very block land in the emptied buffer and
    // are no longer held back by IgnoreDataUntilStreamInterrupted.
    if (header.IsBufferCleared()) {
      ReceiveBuffer().Clear();
      LogInfo(FLogId, "### NetworkDevice Buffer cleared ###");
      LogInfo(stream, kBufferClearedLine);
      if (IgnoreDataUntilStreamInterrupted.exchange(false))
        LogInfo(FLogId, "### NetworkDevice Reset IgnoreDataUntilStreamInterrupted");
      ReceiveBuffer().SetReceivedDataIgnored();
    }
    uint32_t value7021 = 0;
    // The value travels in the block header, not in the payload. It is turned into a frame of its
    // own and entered before the payload of the same block is written.
    if (header.Get7021Value(value7021)) {
      const std::string frame = Build7021Frame(value7021);
      InsertReceive(frame, true);
      WriteBinaryData(frame);
      LogInfo(FLogId, "### NetworkDevice ChannelSelectionData added: " + StrToHex(frame));
    }
    // The block is taken off before the checks below, so each continue goes on with the next
    // block. The payload and rawHeader views stay valid because only the view rest moves.
    rest.remove_prefix(blockSize);
    consumed(payload.size());

    // All header bytes are compared, pointers included, so equal data in a later block is not
    // mistaken for a repeat. The error bit set here stays until TakeDataNow clears it with the
    // next new payload.
    if (rawHeader == FLastBlockHeader) {
      LogError(FLogId, "### NetworkDevice: received same block -> ignore it");
      if (!lowLevel) LogError(FLogId, "### NetworkDevice: blockData=" + header.ToHex());
      LogError(FLogId, "### NetworkDevice: Data=" + StrToHex(payload));
      LogStreamFrames(stream, payload);
      FErrorFlags.fetch_or(0x01);
      continue;
    }
    FLastBlockHeader.assign(rawHeader);
    // A block without payload is remembered for the repeat check but does not renew the receive
    // time-out.
    if (payload.empty()) continue;
    TakeDataNow();
    if (!header.IsToolsData() && GetDeviceStartState() == DeviceStart_Unknown) CheckTimeStampBytes(payload);

    const std::string hex = StrToHex(payload);
    if (header.IsToolsData()) {
      if (lowLevel)
        LogInfo(FLogId, fmt::format("NetworkDevice ToolsData Received({}): {}", payload.size(), hex));
      LogInfo(stream, "Tools  " + hex);
      // A full tools buffer loses only this payload; unlike the receive buffer, it is not cleared
      // to make room.
      if (!ToolsBuffer().WriteAnsi(payload))
        LogError(FLogId, "NetworkDevice: ToolsBuffer full, ToolsData dropped");
      // The length is tested first so that an answer of another length leaves the wait flag set.
      // The 16 bytes then also go to the receive buffer as a frame starting with "p0".
      if (payload.size() == 16 && FWaitConnectedUsers.exchange(false)) {
        LogInfo(FLogId, "NetworkDevice ConnectedUsers Received 0x" + hex);
        WriteReceive(BuildEscapedFrame("p0" + std::string(payload)), false);
      }
    } else if (IgnoreDataUntilStreamInterrupted.load()) {
      LogInfo(FLogId,
              fmt::format("NetworkDevice: IgnoreDataUntilStreamInterrupted ({}): {}", payload.size(), hex));
      ReceiveBuffer().SetReceivedDataIgnored();
      LogStreamFrames(stream, payload);
    } else {
      WriteReceive(payload, true);
      LogStreamFrames(stream, payload);
      WriteBinaryData(payload);
      if (lowLevel) LogInfo(FLogId, fmt::format("NetworkDevice Received({}): {}", payload.size(), hex));
    }
  }
}

// ---------------------------------------------------------------------------
// ESP transmit reports

bool TTavro_NetworkDevice::TakeHardFeature(const std::string& payload) {
  // The wait ends with any answer, even one too short to use, so a bad answer cannot hold back
  // later NVS reports.
  FWaitHardFeature.store(false);
  if (payload.size() < 4) {
    LogError(FLogId,
             fmt::format("NetworkDevice HardFeature too short ({}): {}", payload.size(), StrToHex(payload)));
    return false;
  }
  // The lowest byte comes first: 78 56 34 12 gives 0x12345678. Bytes after the fourth are not
  // used.
  const uint32_t word = ReadLE32(payload, 0);
  LogInfo(FLogId, fmt::format("NetworkDevice HardFeature Received 0x{:08X}", word));
  SetHardFeature32(word);
  return true;
}

// Called while a command still waits for its confirmation. CommandConfirmation judges by the last
// command byte and the report headers before and after; an empty result leaves the command waiting
// for a later measurement.
void TTavro_NetworkDevice::ConfirmCommandByMeasurement(uint16_t oldHeader, uint16_t header) {
  const std::string prefix = FLogPrefix + ".ServerExecute_ESP QMJMeasurement";
  const std::string last = GetLastCommand();
  const uint8_t cmd = last.empty() ? 255 : static_cast<uint8_t>(last[0]);
  const std::string confirmed = CommandConfirmation(GetCmdResponse(), cmd, oldHeader, header);
  if (!confirmed.empty()) {
    LogInfo(FLogId, prefix + confirmed);
    SetCmdResponse(TTavro_CommandKind::none);
  }
  LogInfo(FLogId, prefix + " CmdResponse=" + CommandKindToStr(GetCmdResponse()));
}

// Walks through the data with t as the read position: find the magic, check the length, parse,
// update the device state, then send the record to the tools or the receive buffer. A record cut
// at the end goes to FRemainder and is parsed from its start next time.
void TTavro_NetworkDevice::ServerExecute_ESP(std::string data) {
  constexpr size_t kWindow = TTavro_TransmitReport::MaxSize();
  constexpr std::string_view kMagic{"QMJ2", 4};
  const bool lowLevel = GetLowLevelLog();
  // Hex dumps are built only for a log that is open.
  const int32_t stream = LogIsOpen(StreamLogId()) ? StreamLogId() : -1;
  const int32_t debugId = FLogId < 0 ? -1 : FLogId + 2;
  const int32_t debugLog = debugId >= 0 && LogIsOpen(debugId) ? debugId : -1;
  const bool deviceLog = FLogId >= 0 && LogIsOpen(FLogId);
  const size_t n = data.size();
  const std::string_view all(data);
  // Moves the position and lowers the count of unprocessed bytes together, so the two cannot drift
  // apart.
  auto skip = [this](size_t count, size_t& at) {
    FUnprocessedBytes.fetch_sub(static_cast<int64_t>(count));
    at += count;
  };
  size_t t = 0;
  while (t < n) {
    const std::string l = FFirstReceive.load() ? "first receive" : "";
    // Runs until a magic stands at t or fewer than four bytes are left, which are too few to
    // decide.
    while (n - t > 3 && all.substr(t, 4) != kMagic) {
      const std::string_view found = all.substr(t, 4);
      if (deviceLog)
        LogError(FLogId, "### NetworkDevice: TransmitReport " + l + " Magic missing found=" +
                             std::string(found) + "=0x" + StrToHex(found) + " expected=QMJ2");
      const std::string_view w = all.substr(t, kWindow);
      if (deviceLog) LogError(FLogId, "### NetworkDevice: " + l + " ansi=" + StrToHex(w));
      const int p = TTavro_TransmitReport::NextMagicPos(w);
      // The position counts from 1. A value of 5 means four bytes in front of the magic, so
      // skipping p - 1 bytes lands exactly on it.
      if (p > 0) {
        if (deviceLog)
          LogInfo(FLogId, fmt::format("### NetworkDevice: TransmitReport {} Magic on pos={}", l, p));
        const std::string_view before = w.substr(0, static_cast<size_t>(p - 1));
        if (stream < 0) {
        } else if (FFirstReceive.load()) {
          LogInfo(stream, StrToHex(before));
        } else {
          LogError(stream, StrToHex(before));
        }
        skip(before.size(), t);
      } else {
        // No magic in the window: skip it, but keep a tail that may begin
        // one (the rest of the magic follows in the window behind it or in
        // the next read).
        if (deviceLog) LogError(FLogId, "### NetworkDevice: TransmitReport " + l + " no Magic found");
        // A window of 100 bytes ending in "QM" drops 98 and keeps two. The loop moves on only
        // because the kept tail is shorter than the window.
        const size_t drop = w.size() - TTavro_TransmitReport::MagicTailSize(w);
        if (stream >= 0) LogError(stream, StrToHex(w.substr(0, drop)));
        skip(drop, t);
      }
      // The loss is only noted here and reported with the next valid record, so one message covers
      // a whole run of garbage. Before the first valid report nothing counts as lost.
      if (!FFirstReceive.load()) FFormatErrorPending.store(true);
    }
    const std::string_view rest = all.substr(t);
    if (rest.size() <= 3) {
      if (deviceLog) LogError(FLogId, "### NetworkDevice: TransmitReport Magic Rest=" + StrToHex(rest));
      FRemainder.assign(rest);
      return;
    }
    if (rest.size() > 5 && static_cast<uint8_t>(rest[5]) > TTavro_TransmitReport::MaxValues) {
      // No valid report is longer than a record: the magic was garbage.
      if (deviceLog)
        LogError(FLogId, fmt::format("### NetworkDevice: TransmitReport bad value count={} -> ignore magic",
                                     static_cast<uint8_t>(rest[5])));
      if (stream >= 0) LogError(stream, StrToHex(rest.substr(0, 1)));
      // One byte is enough to break this magic, and the search then finds a real one even if it
      // lies inside the supposed record.
      skip(1, t);
      if (!FFirstReceive.load()) FFormatErrorPending.store(true);
      continue;
    }
    // A record has 16 fixed bytes and 8 per value: 3 values make 40 bytes, the permitted 24 make
    // 208. If the count byte has not arrived, 16 is assumed, which the short rest fails in the
    // next check.
    const size_t size = rest.size() > 5 ? 16 + 8 * static_cast<size_t>(static_cast<uint8_t>(rest[5])) : 16;
    if (rest.size() < size) {
      FRemainder.assign(rest);
      if (deviceLog)
        LogInfo(
            FLogId,
            fmt::format(
                "### NetworkDevice: TransmitReport too small, Length={} needed={} -> remaining data ###{}",
                rest.size(), size, lowLevel ? ": " + StrToHex(rest) : std::string()));
      return;
    }
    TTavro_TransmitReport report;
    if (!report.ReadFrom(rest.substr(0, size), false)) {
      // Cannot happen after the checks above; skip a byte so as never to stall.
      skip(1, t);
      continue;
    }
    FFirstReceive.store(false);
    // Written before the current report, so a reader of the receive buffer meets the loss message
    // at the place where the bytes are missing.
    if (FFormatErrorPending.exchange(false)) {
      TTavro_TransmitReport lost;
      lost.SetMessage7F21(kNetworkDataLost);
      if (deviceLog)
        LogError(FLogId,
                 "NetworkDevice TransmitReport Lesen jetzt ok -> Fehlermeldung Formaterror nachholen: " +
                     lost.ToText(IsNewFormat()));
      WriteReceive(lost.ToBytes(), false);
    }
    // Only a report whose buffer pointer wraps is searched for a second magic; in other reports
    // such bytes are taken as ordinary values. If one is found at position 25, the 24 bytes before
    // it are a broken start and parsing resumes at the second magic.
    if (report.NextBufferPtr17() < report.GetBufferPtr17()) {
      const int g = TTavro_TransmitReport::NextMagicPos(rest.substr(0, size));
      if (g > 0) {
        const std::string_view start = rest.substr(0, static_cast<size_t>(g - 1));
        if (deviceLog)
          LogError(
              FLogId,
              fmt::format("NetworkDevice TransmitReport on buffer limit contains second magic at position {}",
                          g));
        if (deviceLog)
          LogError(FLogId,
                   "Start of report=" + StrToHex(start) + " remainder=" + StrToHex(rest.substr(0, size)));
        if (stream >= 0) LogError(stream, StrToHex(start));
        skip(start.size(), t);
        continue;
      }
    }
    // This affects only the log level; the report is still passed on like other messages.
    const bool errorMessage = report.IsMessage() && report.Id >= kMessageErrorIds;
    if (lowLevel) {
      const std::string text =
          fmt::format("NetworkDevice Received({}): {}", size, report.ToText(IsNewFormat()));
      if (errorMessage)
        LogError(FLogId, text);
      else
        LogInfo(FLogId, text);
    }

    // Decides the destination further down: true sends the bare payload to the tools buffer, false
    // lets the complete record go to the receive buffer.
    bool tools = false;
    if (report.IsResponse()) {
      tools = true;
      if (report.IsResponseQ() && GetFirmwareVersionNumber() < kHardFeatureAsNvsFirmware) {
        // The answer to the device's own request is stored by TakeHardFeature. With option 7019 it
        // then goes to the receive buffer, otherwise it stays a tools answer.
        if (FWaitHardFeature.load()) {
          TakeHardFeature(report.GetPayloadText());
          if (GetOpt7019()) {
            tools = false;
            LogInfo(FLogId, "response to readHardFeature -> toolsData=False");
          }
        } else if (GetLastCommand().rfind(std::string("\x85\x45\x62", 3), 0) == 0) {
          // The three bytes must stand at the very start of the last command, since rfind with
          // position 0 looks nowhere else.
          tools = false;
          LogInfo(FLogId, "response is blob -> toolsData=False");
        }
      }
      if (lowLevel && tools) LogInfo(FLogId, "Tools: tReport=" + report.ToText(IsNewFormat()));
      // Any answer ends the wait for one: a read-NVS answered as a response
      // must not leave later commands waiting.
      if (GetCmdResponse() == TTavro_CommandKind::readNVS) SetCmdResponse(TTavro_CommandKind::none);
    } else if (report.IsNvs() && !report.IsNvsBlock() && !FWaitHardFeature.load()) {
      // While the hard feature is awaited, an NVS report does not come here, so the code below can
      // recognise it as that answer.
      tools = true;
      if (lowLevel) LogInfo(FLogId, "Tools: tReport=" + report.ToText(IsNewFormat()));
    } else if (report.IsDebug()) {
      if (debugLog >= 0) LogInfo(debugLog, report.ToText(IsNewFormat()));
      if (lowLevel) LogInfo(FLogId, "Debug" + report.ValuesToText());
    } else if (report.IsBufferCleared()) {
      ReceiveBuffer().Clear();
      LogInfo(FLogId, "### NetworkDevice TransmitReport BufferCleared ###");
      if (IgnoreDataUntilStreamInterrupted.exchange(false))
        LogInfo(FLogId, "### NetworkDevice Reset IgnoreDataUntilStreamInterrupted");
      ReceiveBuffer().SetReceivedDataIgnored();
    } else {
      const int u = report.GetUserID();
      // User ids 0 to 4 are accepted. A higher one is logged and not stored, but the report itself
      // is still processed.
      if (u < 5) {
        if (u != GetCFUserID()) {
          SetCFUserID(static_cast<uint8_t>(u));
          LogInfo(FLogId, fmt::format("### NetworkDevice: CF-UserID={}", u));
        }
      } else {
        LogError(FLogId, fmt::format("### NetworkDevice: TransmitReport invalid userId=0x{:02X}", u));
      }
    }
    if (stream >= 0) {
      if (errorMessage)
        LogError(stream, report.ToHexDump());
      else
        LogInfo(stream, report.ToHexDump());
    }
    // Every valid report renews the receive time-out, including debug and buffer-cleared ones,
    // whereas the block path needs a payload.
    FErrorFlags.store(0);
    FLastDataTimeMs.store(GetClock().MonotonicMs());

    if (report.IsHeader()) {
      if (deviceLog)
        LogInfo(FLogId, FLogPrefix + ".ServerExecute_ESP TransmitReport Is7020 old: CmdResponse=" +
                            CommandKindToStr(GetCmdResponse()));
      // A header report answers a waiting command of any kind except channel, which stays pending
      // so that a following measurement can confirm it.
      if (GetCmdResponse() != TTavro_CommandKind::channel) SetCmdResponse(TTavro_CommandKind::none);
      if (deviceLog)
        LogInfo(FLogId, FLogPrefix + ".ServerExecute_ESP TransmitReport Is7020 new: CmdResponse=" +
                            CommandKindToStr(GetCmdResponse()));
    }
    // This covers a read-NVS command answered by an NVS report; one answered by a response was
    // already ended above.
    if (report.IsNvs() && GetCmdResponse() == TTavro_CommandKind::readNVS) {
      SetCmdResponse(TTavro_CommandKind::none);
      if (deviceLog)
        LogInfo(FLogId, FLogPrefix + ".ServerExecute_ESP TransmitReport IsNVS -> CmdResponse=" +
                            CommandKindToStr(GetCmdResponse()));
    }

    if (tools) {
      const std::string payload = report.GetPayloadText();
      if (lowLevel)
        LogInfo(FLogId, fmt::format("NetworkDevice ToolsData Received({}->{}): {}", report.GetDataSize(),
                                    payload.size(), StrToHex(payload)));
      if (!ToolsBuffer().WriteAnsi(payload))
        LogError(FLogId, "NetworkDevice: ToolsBuffer full, ToolsData dropped");
      if (payload.size() == 16 && FWaitConnectedUsers.exchange(false)) {
        LogInfo(FLogId, "NetworkDevice ConnectedUsers Received 0x" + StrToHex(payload));
        TTavro_TransmitReport users;
        // The 16 bytes are wrapped in a report of their own, because readers of the receive buffer
        // expect complete records on this path.
        users.SetMessage7030(payload);
        LogInfo(FLogId, "NetworkDevice ConnectedUsers tReport=" + users.ToText(IsNewFormat()));
        WriteReceive(users.ToBytes(), false);
      }
    } else if (!report.IsBufferCleared() && !report.IsDebug()) {
      bool passOn = true;
      if (report.IsHardFeature()) {
        if (!lowLevel)
          LogInfo(FLogId,
                  fmt::format("NetworkDevice Received({}): {}", size, StrToHex(rest.substr(0, size))));
        TakeHardFeature(report.GetPayloadText());
        // Without option 7019 the hard feature is used up here and reaches neither the receive
        // buffer nor the binary data.
        passOn = GetOpt7019();
      }
      if (passOn) {
        // The record is passed on byte for byte as received, header included, not rebuilt from the
        // parsed report.
        WriteReceive(rest.substr(0, size), false);
        WriteBinaryData(rest.substr(0, size));
        if (report.IsMeasurement()) {
          SetChannelCount(report.GetValueCount());
          // The old header must be read before the new one overwrites it, since the confirmation
          // compares the two.
          const uint16_t oldHeader = GetQMJReportHeader();
          const auto header = static_cast<uint16_t>(report.GetReportIdWord(IsNewFormat()));
          SetQMJReportHeader(header);
          if (GetCmdResponse() != TTavro_CommandKind::none) ConfirmCommandByMeasurement(oldHeader, header);
        }
      }
    }
    // The record counts as processed only now; the earlier continue branches have done their own
    // skipping.
    skip(size, t);
  }
}

}  // namespace zrv
