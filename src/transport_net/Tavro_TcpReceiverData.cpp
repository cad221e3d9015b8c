// The TCP receiver's data connections (each on its own listener thread):
// authentication, live lines with their hexadecimal conversion, and archive
// blocks handed on in chunks that fit the ring buffer.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_ReportDecoders.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/Tavro_TcpReceiverDetail.h"

namespace zrv {

namespace {

// Compares the parsed binary form, so both texts must be numeric IPv4 addresses. Anything
// inet_pton rejects, such as a host name, gives false even when the two texts are equal.
bool SameAddress(const std::string& a, const std::string& b) {
  in_addr x{};
  in_addr y{};
  return ::inet_pton(AF_INET, a.c_str(), &x) == 1 && ::inet_pton(AF_INET, b.c_str(), &y) == 1 &&
         x.s_addr == y.s_addr;
}

// Reads eight little-endian bytes and reinterprets their bits as a double, with no numeric
// conversion.
double LEDoubleAt(std::string_view bytes, size_t pos) {
  return std::bit_cast<double>(ReadLE64(bytes, pos));
}

// A line from a stranger as its log line shows it: the beginning only.
std::string CutShort(const std::string& line) {
  // A line of exactly 80 characters is shown whole; one of 81 becomes its first 80 characters
  // followed by "... (81 bytes)".
  if (line.size() <= TTavro_TcpReceiver::kRefusedLineShown) return line;
  return fmt::format("{}... ({} bytes)", line.substr(0, TTavro_TcpReceiver::kRefusedLineShown), line.size());
}

}  // namespace

std::string TTavro_TcpReceiver::ConvertLiveLine(const std::string& line, bool modeSet,
                                                const TFormatSettings& fs) {
  // The length test must come before line[3] is read.
  if (modeSet || line.size() < 4 || line[3] != '1') return line;
  if (line.compare(0, 4, "7001") == 0 || line.compare(0, 4, "7901") == 0) return line;
  // Text lines such as "7F21: Read error ..." share the 4th character;
  // only a whole hexadecimal text is a report in byte form.
  const std::string bytes = HexToStr(line);
  // Fewer than two bytes leave no header to build, so the text passes unchanged; this also guards
  // bytes[0] and bytes[1] below.
  if (bytes.size() < 2) return line;
  // The first two bytes form a big-endian number whose lowest bit is cleared: 0x7F and 0x21 give
  // 0x7F21, then 0x7F20. The casts through uint8_t keep bytes from 0x80 up from being
  // sign-extended into the upper bits.
  const uint32_t header =
      ((static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 8) | static_cast<uint8_t>(bytes[1])) &
      0xFFFE;
  std::string converted;
  ConvertFPGAPhaseReport(converted, bytes, header, fs);
  return converted;
}

bool TTavro_TcpReceiver::PeerAccepted(const TcpSocket& c) const {
  const std::string peer = c.PeerAddress().Ip;
  if (SameAddress(peer, FHost)) return true;
  return peer == "127.0.0.1" && c.LocalAddress().Ip == "127.0.0.1";
}

uint32_t TTavro_TcpReceiver::FreeSpace() const {
  TTavro_BaseDevice* device = FDevice.load();
  // Without a ring buffer, chunks stay as large as an empty one would take.
  return device ? device->ReceiveBuffer().GetFreeSpace() : TTavro_BaseDevice::ReceiveBufferSize;
}

// Runs the owner's callback on the connection's thread. Call it without FLock: the lock is not
// recursive, and the owner may ask for ErrorText from inside the callback. A standard exception
// from the callback is logged here, so the connection goes on.
void TTavro_TcpReceiver::Deliver(const std::string& text) {
  if (!FCallback) return;
  try {
    FCallback(text);
  } catch (const std::exception& e) {
    LogError(FLogId, std::string("TcpReceiver.Callback failed: ") + e.what());
  }
}

void TTavro_TcpReceiver::ServerConnect(const TcpConnectionPtr& c) {
  const TSocketAddress peer = c->PeerAddress();
  const TSocketAddress local = c->LocalAddress();
  LogInfo(FLogId, fmt::format("TcpReceiver.ServerConnect: Peer={}:{}, Local={}:{}", peer.Ip, peer.Port,
                              local.Ip, local.Port));
  const std::lock_guard lock(FLock);
  // The entry starts the authentication time of this connection. Its key is the bare socket
  // address, which a later connection may get again, so ServerDisconnect has to erase it.
  FStrangers[c.get()] = TStranger{GetClock().MonotonicMs(), false};
}

// The limit less the age of the connection: with 5000 ms allowed and 1200 ms gone, 3800 are left.
// Zero or less means the time has run out, and a connection without an entry counts as run out
// too.
int64_t TTavro_TcpReceiver::AuthLeftMs(const TcpSocket& c) const {
  const int64_t limit = Timings().AuthTimeoutMs;
  const std::lock_guard lock(FLock);
  const auto it = FStrangers.find(&c);
  if (it == FStrangers.end()) return 0;
  return limit - (GetClock().MonotonicMs() - it->second.SinceMs);
}

void TTavro_TcpReceiver::CloseUnauthenticated(const TcpConnectionPtr& c) {
  LogError(FLogId, fmt::format("TcpReceiver.ServerExecuteLine: no authentication within {} ms, close "
                               "connection, Socket={}",
                               Timings().AuthTimeoutMs, tcprx::SocketDescription(*c)));
  c->Shutdown();
}

// Test and mark happen under one lock, so a connection gets a single true in its lifetime.
bool TTavro_TcpReceiver::FirstRefusal(const TcpSocket& c) {
  const std::lock_guard lock(FLock);
  const auto it = FStrangers.find(&c);
  if (it == FStrangers.end() || it->second.Told) return false;
  it->second.Told = true;
  return true;
}

void TTavro_TcpReceiver::RefusedLine(const TcpSocket& c, const std::string& text) {
  if (FirstRefusal(c)) LogError(FLogId, text);
}

// The tests run from the general to the particular: an empty line, nobody waiting for a data
// connection, the wrong peer, the wrong text. The caller sampled taken before this call, so it may
// be out of date by the end; the check under FLock decides.
bool TTavro_TcpReceiver::RefuseOrAuthenticate(const TcpConnectionPtr& c, const std::string& line,
                                              bool taken) {
  if (line.empty()) {
    RefusedLine(*c, "TcpReceiver.ServerExecuteLine: empty data, Timeout=False");
    return false;
  }
  const std::string desc = tcprx::SocketDescription(*c);
  if (taken || !FWaitingForAuth.load()) {
    RefusedLine(*c, "TcpReceiver.ServerExecuteLine: ignore data, NOT from TCP-Server, Connection=" + desc +
                        ", data=" + CutShort(line));
    return false;
  }
  if (!PeerAccepted(*c)) {
    RefusedLine(*c, "TcpReceiver.CheckPeer FALSE, socket=" + desc + ", TCP-Server-IP=" + FHost);
    return false;
  }
  // With position 0, rfind tries the start of the line alone, so this is a prefix test: text after
  // the authentication line is accepted.
  if (line.rfind(TcpAuthLine(), 0) != 0) {
    if (FirstRefusal(*c)) {
      LogInfo(FLogId, "TcpReceiver.ServerExecuteLine: is TCP-Server " + desc);
      LogError(FLogId, "TcpReceiver.ServerExecuteLine: not an AUTH-String=" + CutShort(line));
    }
    return false;
  }
  LogInfo(FLogId, "TcpReceiver.ServerExecuteLine: is TCP-Server " + desc);
  const std::lock_guard lock(FLock);
  // Two connections may race with their authentication: the first wins.
  if (FDataConnection) return false;
  // The authentication counts as data before the connection shows: a
  // silence check that sees the connection also sees when data last came.
  NoteData();
  // The connection is set before the waiting flag is cleared, so a thread that sees the flag drop
  // can already find the connection. The loser of a race stays a stranger and is closed when its
  // time runs out.
  FDataConnection = c;
  FWaitingForAuth.store(false);
  return true;
}

// Handles one line or one archive block per call. The authentication line of an archive still goes
// through ServerExecuteLine, because the connection becomes the data connection only there; the
// next call then expects a block header. FLock is released before either handler, as both take it
// again.
void TTavro_TcpReceiver::ServerExecute(const TcpConnectionPtr& c) {
  bool isData = false;
  {
    const std::lock_guard lock(FLock);
    isData = FDataConnection == c;
  }
  if (isData && FArchive.load())
    ServerExecuteArchive(c);
  else
    ServerExecuteLine(c);
}

void TTavro_TcpReceiver::ServerDisconnect(const TcpConnectionPtr& c) {
  LogInfo(FLogId, "TcpReceiver.ServerDisconnect: " + tcprx::SocketDescription(*c));
  bool wasData = false;
  {
    const std::lock_guard lock(FLock);
    FStrangers.erase(c.get());
    wasData = FDataConnection == c;
    // Compared and released under the same lock, so the end of a stranger cannot clear the data
    // connection.
    if (wasData) FDataConnection.reset();
  }
  if (!wasData) {
    LogInfo(FLogId, "TcpReceiver.ServerDisconnect: NOT DataConnection");
    return;
  }
  if (c->Connected()) {
    LogInfo(FLogId, "TcpReceiver.ServerDisconnect: Disconnect DataConnection");
    c->Shutdown();
    LogInfo(FLogId, "TcpReceiver.ServerDisconnect: DataConnection.Disconnect ok");
  }
  FDataStarted.store(false);
  // While the owner is closing, this end is expected: no error is set and no empty text is sent.
  if (FClosing.load()) return;
  // The error must be stored before the empty text goes out, since that text makes the owner read
  // it.
  SetError(Tavro_Err_ServerDown, "TCP-Server has closed");
  LogError(FLogId, "TcpReceiver.ServerDisconnect TCP-Server has closed");
  Deliver("");
}

// Three outcomes: a closed peer is only logged here, as ServerDisconnect reports the end of the
// feed; a line too long costs that line but keeps the connection; another error shuts the
// connection down and, on the data connection, is reported to the owner.
void TTavro_TcpReceiver::DataReadFailed(const TcpConnectionPtr& c, int rc, const std::string& where) {
  if (TcpSocket::IsClosedCode(rc)) {
    LogInfo(FLogId, "TcpReceiver." + where + " ignore Exception " + TcpSocket::ErrorText(rc));
    return;
  }
  bool isData = false;
  {
    const std::lock_guard lock(FLock);
    isData = FDataConnection == c;
  }
  const std::string text =
      "TcpReceiver." + where + ".SocketException: " + tcprx::NoLineBreaks(TcpSocket::ErrorText(rc));
  if (rc == TcpSocket::kErrLineTooLong) {
    // The stream goes on after the next line end.
    if (isData) {
      LogError(FLogId, text + ", Socket=" + tcprx::SocketDescription(*c));
    } else {
      RefusedLine(*c, text + ", Socket=" + tcprx::SocketDescription(*c));
    }
    return;
  }
  c->Shutdown();
  if (!isData) {
    LogError(FLogId, text + ", Socket=" + tcprx::SocketDescription(*c));
    return;
  }
  SetError(Tavro_Err_ReceiveServerFailed, text);
  LogError(FLogId, text);
  Deliver("");
}

void TTavro_TcpReceiver::ServerExecuteLine(const TcpConnectionPtr& c) {
  bool isData = false;
  {
    const std::lock_guard lock(FLock);
    isData = FDataConnection == c;
  }
  // Only the data connection may stay: any other gets a few seconds to
  // authenticate, counted from its connect, whatever it sends meanwhile.
  int timeoutMs = -1;
  if (!isData) {
    const int64_t left = AuthLeftMs(*c);
    // Nothing at or below zero may reach ReadLine: a remainder of -1 would look like the data
    // connection's own setting, which has no authentication limit.
    if (left <= 0) return CloseUnauthenticated(c);
    timeoutMs = static_cast<int>(left);
  }
  std::string line;
  if (const int rc = c->ReadLine(line, timeoutMs); rc != 0) {
    if (rc == TcpSocket::kErrTimeout && !isData) return CloseUnauthenticated(c);
    DataReadFailed(c, rc, "ServerExecuteLine");
    return;
  }
  bool taken = false;
  {
    const std::lock_guard lock(FLock);
    // Read again because ReadLine may have blocked for a while, and another connection may have
    // become the data connection meanwhile.
    isData = FDataConnection == c;
    taken = FDataConnection != nullptr;
  }
  if (!isData) {
    if (!RefuseOrAuthenticate(c, line, taken)) {
      // Checked after each refused line as well, so steady sending does not extend the time.
      if (AuthLeftMs(*c) <= 0) CloseUnauthenticated(c);
      return;
    }
    LogInfo(FLogId, "TcpReceiver.ServerExecuteLine: AUTH-String received");
    // Turns on fetching for an archive whose end time has not been reached; for live data it stays
    // false.
    FGetPending.store(FArchive.load() && !FArchiveEnded.load());
    return;
  }
  // An empty line must not reach Deliver, where empty text signals an error to the owner. It does
  // not count as data either.
  if (line.empty()) {
    LogError(FLogId, "TcpReceiver.ServerExecuteLine: empty data, Timeout=False");
    return;
  }
  bool modeSet = false;
  {
    const std::lock_guard lock(FLock);
    modeSet = !FMode.empty();
  }
  const bool debug = FDebugLog.load();
  if (debug && !modeSet && line.size() >= 4 && line[3] == '1')
    LogInfo(FLogId, "TcpReceiver.GetFromFpgaString Received: " + line);
  line = ConvertLiveLine(line, modeSet, FFormatSettings);
  if (debug) LogInfo(FLogId, "TcpReceiver.ServerExecuteLine Received: " + line);
  // Noted before the callback runs, so a slow owner does not make the last data look older or
  // newer than its arrival.
  NoteData();
  Deliver(line);
}

void TTavro_TcpReceiver::ServerExecuteArchive(const TcpConnectionPtr& c) {
  const std::string where = "ServerExecuteArchive";
  LogInfo(FLogId, "TcpReceiver.ServerExecuteArchive");
  std::string header;
  if (const int rc = c->ReadBytes(header, kStoreRecordHeaderSize, -1); rc != 0) {
    DataReadFailed(c, rc, where);
    return;
  }
  // Header layout, little-endian: start time at byte 0, end time at 8, and a 32-bit data length at
  // 16.
  const double start = LEDoubleAt(header, 0);
  const double end = LEDoubleAt(header, 8);
  uint64_t remaining = ReadLE32(header, 16);
  LogInfo(FLogId, fmt::format("TTavro_TcpReceiver.ServerExecuteArchive startTime={}, endTime={}, dataLen={}",
                              DateTimeToStr(start), DateTimeToStr(end), remaining));
  const int flowWaitMs = Timings().FlowWaitMs;
  // Once the end time is reached nothing more is handed on.
  bool drop = FArchiveEnded.load();
  while (remaining > 0) {
    uint32_t freeSpace = FreeSpace();
    uint64_t chunk = std::min<uint64_t>(remaining, kArchiveChunk);
    if (!drop) {
      // Room for a whole chunk first: a write that does not fit would clear
      // the ring buffer and everything the reader has not taken yet.
      while (freeSpace < chunk) {
        // Ends the wait when the reader takes nothing more but the connection has gone or the
        // owner is closing.
        if (!c->Connected() || FClosing.load()) return;
        LogInfo(FLogId, fmt::format("TTavro_TcpReceiver.ServerExecuteArchive.Sleep({}), freeSpace={}",
                                    flowWaitMs, freeSpace));
        GetClock().SleepMs(flowWaitMs);
        freeSpace = FreeSpace();
      }
      // The rest goes in one piece once it fits. With 25000 bytes left and 12000 free, the chunk
      // is 10240; if 15000 are free on the next round, the remaining 14760 go together.
      if (remaining <= freeSpace) chunk = remaining;
    }
    LogInfo(FLogId, fmt::format("TTavro_TcpReceiver.ServerExecuteArchive len={}, dataLen={}, freeSpace={}",
                                chunk, remaining - chunk, freeSpace));
    std::string data;
    // Dropped chunks are read too, otherwise the next block header would be taken from the middle
    // of this data.
    if (const int rc = c->ReadBytes(data, static_cast<size_t>(chunk), -1); rc != 0) {
      DataReadFailed(c, rc, where);
      return;
    }
    remaining -= chunk;
    if (FDebugLog.load() && chunk < 3000)
      LogInfo(FLogId, fmt::format("TcpReceiver Received({}) {}", chunk, StrToHex(data)));
    else
      LogInfo(FLogId, fmt::format("TcpReceiver Received({})", chunk));
    NoteData();
    if (drop) continue;
    const double endTime = FEndTime.load();
    // An end time of 0 sets no limit here. The block's start decides, so a block is handed on
    // whole even if it runs past the end: with end time 10.5, a block starting at 10.25 is
    // delivered and one starting at 10.75 is dropped.
    if (endTime == 0 || endTime >= start) {
      Deliver(data);
    } else {
      LogInfo(FLogId, "TcpReceiver ignore received data; end time stamp reached");
      FGetPending.store(false);
      // Later blocks on this connection then start with drop set and are read without being
      // delivered.
      FArchiveEnded.store(true);
      drop = true;
    }
  }
}

}  // namespace zrv
