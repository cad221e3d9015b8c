// The request exchanges of the network-module device on the module's command
// port: CONNECT, DISCONN, TRYBABY and CMD, and the device commands built on
// CMD.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "device/Tavro_CommandMask.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/Tavro_NetworkDevice.h"

namespace zrv {

namespace {

constexpr uint8_t kToolsCmd = 0x85;

// Reading past the end gives 0 instead of failing, so callers can test the first bytes of an empty
// or short command without checking its size.
uint8_t ByteAt(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

bool IsTools(const std::string& cmd, uint8_t second) {
  return cmd.size() >= 2 && ByteAt(cmd, 0) == kToolsCmd && ByteAt(cmd, 1) == second;
}

// The command as the stream log shows it; a login only by its first bytes.
std::string StreamCommandText(const std::string& cmd) {
  return IsLoginCommand(cmd) ? "8512..." : StrToHex(cmd);
}

}  // namespace

// The settings and the result of one exchange. The caller fills the upper part and RunExchange the
// outcome. End starts as Reply, so only failures have to set it; a time-out is therefore a Reply
// with an empty text.
struct TTavro_NetworkDevice::TExchange {
  std::string Operation;
  std::function<TNetRequest()> Build;  // runs once the connection stands
  bool ConnectReply = false;           // CONNECT: what arrives within the CONNECT time
  bool LearnServerIP = false;          // take the connection's local address as ServerIP
  bool DisconnectLog = true;           // log the socket's close
  // Runs once the connection stands, just before the request goes out: the
  // module may act on the request before the write returns here.
  std::function<void()> BeforeWrite;
  std::string StreamCommand;  // CMD: the stream log writes "{cmd} -> reply"

  // Outcome
  TNetExchangeEnd End = TNetExchangeEnd::Reply;
  // Stays false when the connect failed; Build and BeforeWrite have not run then, and Request is
  // empty.
  bool Connected = false;
  TNetRequest Request;
  std::string Raw;  // CONNECT: every byte that came
  std::string Reply;
  std::string FailureText;
};

// Connects, builds, writes, reads and closes, so every exchange uses a fresh connection even when
// the socket object is reused. It takes no lock itself: the caller must hold the one that guards a
// shared client.
void TTavro_NetworkDevice::RunExchange(TcpSocket& client, TExchange& ex) {
  const TTavro_NetworkTimings t = Timings();
  int rc = client.Connect(FIP, FCommandPort, t.ConnectTimeoutMs);
  if (rc != 0) {
    ex.End = TNetExchangeEnd::ConnectFailed;
    ex.FailureText = NetworkSocketErrorText(rc, TcpSocket::ErrorText(rc));
    LogError(FLogId, fmt::format("NetworkDevice.SocketError={} -> {}", rc, ex.FailureText));
    client.Close();
    return;
  }
  ex.Connected = true;
  // The local address is known only once the connection stands, and it must be stored before Build
  // runs, because the request carries the server address.
  if (ex.LearnServerIP) SetServerIP(client.LocalAddress().Ip);
  ex.Request = ex.Build();
  if (ex.BeforeWrite) ex.BeforeWrite();
  rc = client.Write(ex.Request.Bytes);
  LogInfo(FLogId, FLogPrefix + "." + ex.Operation + " " + ex.Request.LogText + " -> Warte auf Antwort");
  // A CMD is not logged here: its line is written together with the reply further down, from
  // StreamCommand, which shortens logins.
  if (ex.StreamCommand.empty()) LogInfo(StreamLogId(), "{" + ex.Request.LogText + "}");

  if (rc == 0 && ex.ConnectReply) {
    // The reply is one short line; a refusal "ab" carries the 16-byte user
    // list behind it. Whatever came when the time is up is the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.ConnectReplyMs);
    for (;;) {
      const size_t lineEnd = ex.Raw.find("\r\n");
      // For a refusal the line end at index 2 is not enough: "ab", CR LF and 16 list bytes make
      // 20. With fewer bytes the loop reads on until the deadline.
      if (lineEnd != std::string::npos && (ex.Raw.compare(0, lineEnd, "ab") != 0 || ex.Raw.size() >= 20))
        break;
      // The time left is computed anew in each round, so a reply arriving in pieces cannot stretch
      // the total wait beyond ConnectReplyMs.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) break;
      const int readRc = client.ReadAvailable(ex.Raw, 64, static_cast<int>(left));
      if (readRc == TcpSocket::kErrTimeout) break;
      if (readRc != 0) {
        // An error counts only if nothing came before it. A module that answers and closes at once
        // has still answered.
        if (ex.Raw.empty()) rc = readRc;
        break;
      }
    }
    ex.Reply = ConnectReplyText(ex.Raw);
  } else if (rc == 0) {
    const int readRc = client.ReadLine(ex.Reply, t.ReplyMs);
    // A time-out is no socket failure: a partial line is dropped and End stays Reply, which leaves
    // the empty reply for the caller to interpret.
    if (readRc == TcpSocket::kErrTimeout) {
      ex.Reply.clear();
    } else if (readRc != 0) {
      rc = readRc;
    }
  }
  if (rc != 0) {
    ex.End = TcpSocket::IsClosedCode(rc) ? TNetExchangeEnd::Closed : TNetExchangeEnd::Failed;
    ex.FailureText = TcpSocket::ErrorText(rc);
    // Line breaks in the error text become spaces so that it stays on one log line.
    for (char& c : ex.FailureText)
      if (c == '\r' || c == '\n') c = ' ';
    ex.Reply.clear();
  }
  LogInfo(FLogId, FLogPrefix + "." + ex.Operation + " Antwort=" + ex.Reply);
  if (ex.StreamCommand.empty())
    LogInfo(StreamLogId(), "-> " + ex.Reply);
  else
    LogInfo(StreamLogId(), "{" + ex.StreamCommand + "} -> " + ex.Reply);
  if (ex.DisconnectLog && client.Connected())
    LogInfo(FLogId, FLogPrefix + "." + ex.Operation + " DisconnectSocket");
  client.Close();
}

// ---------------------------------------------------------------------------
// Builders

void TTavro_NetworkDevice::BuildConnectRequest(const std::string& word, std::string& bytes,
                                               std::string& logText) {
  // CONNECT names the slot the data stream last named; DISCONN and TRYBABY
  // the slot of the last recovery, else the one asked for.
  const char userChar = word == "CONNECT" ? UserCharacter(GetCFUserID()) : UserCharForDisconnect()[0];
  const TNetRequest r = BuildConnectLine(word, userChar, GetServerAddressBytes());
  bytes = r.Bytes;
  logText = r.LogText;
}

void TTavro_NetworkDevice::BuildBlockRequest(uint32_t first, uint32_t second, bool useBLO, std::string& bytes,
                                             std::string& logText) {
  const TNetRequest r = BuildBlockLine(GetServerAddressBytes(), first, second, useBLO);
  bytes = r.Bytes;
  logText = r.LogText;
}

void TTavro_NetworkDevice::BuildCommandRequest(const std::string& command, std::string& bytes,
                                               std::string& logText) {
  const TNetRequest r = BuildCommandLine(GetServerAddressBytes(), command);
  bytes = r.Bytes;
  logText = r.LogText;
}

std::string TTavro_NetworkDevice::UserCharForDisconnect() const {
  // The slot saved by a recovery goes first, since that is the one the module may still hold;
  // without one the requested user ID is used.
  uint8_t id = FPreviousUserID.load();
  if (id == NoUserID) id = GetUserID();
  return std::string(1, UserCharacter(id));
}

// ---------------------------------------------------------------------------
// CONNECT

bool TTavro_NetworkDevice::StartData() {
  // The lock is held for the whole exchange, because SendServerCmd and StopData use the same
  // client.
  const std::lock_guard lock(FCommandLock);
  if (!FCommandClient) FCommandClient = std::make_unique<TcpSocket>();
  TExchange ex;
  ex.Operation = "StartData";
  ex.ConnectReply = true;
  ex.LearnServerIP = true;
  ex.DisconnectLog = false;
  char userChar = ' ';
  // The word CONNECT fills bytes 0 to 6, so byte 7 is the slot character that was really sent. It
  // is kept for a refusal, where it selects the entry in the user list.
  ex.Build = [&] {
    TNetRequest r;
    BuildConnectRequest("CONNECT", r.Bytes, r.LogText);
    userChar = r.Bytes.size() > 7 ? r.Bytes[7] : ' ';
    return r;
  };
  RunExchange(*FCommandClient, ex);
  // After a failed connect the socket object is dropped, and the next request creates a new one.
  if (ex.End == TNetExchangeEnd::ConnectFailed) FCommandClient.reset();

  const TNetConnectOutcome o = MapConnectReply(ex.End, ex.Reply, FDeviceName, ex.FailureText);
  if (o.Ok) {
    // The receive time-out starts here, so a module that accepts the connection but never sends is
    // noticed too.
    FLastDataTimeMs.store(GetClock().MonotonicMs());
    LogInfo(FLogId, FLogPrefix + ".StartData successful");
    return true;
  }
  std::string text = o.Text;
  if (o.Refused) HandleRefusedConnect(userChar, ex.Raw, text);
  // The module holds a registration although no data connection stands here; without this flag
  // StopData would return without sending DISCONN.
  if (o.AlreadyConnected) FDeviceDisconnectNeccessary.store(true);
  SetError(o.Code, text);
  if (!o.AlreadyConnected) LogError(FLogId, FLogPrefix + ".StartData " + text);
  return false;
}

// Builds the error text for a full or occupied module and looks for a registration left behind by
// this program. If both a recorded missing disconnect and the module's user list point to it, the
// next StopData is prepared to remove it.
void TTavro_NetworkDevice::HandleRefusedConnect(char userChar, const std::string& raw, std::string& text) {
  std::string candidate;
  // Any other character names no slot; candidate then stays empty and nothing is prepared.
  const bool slotKnown = userChar >= '0' && userChar <= '3';
  const uint32_t slot = slotKnown ? static_cast<uint32_t>(userChar - '0') : 0;
  TMissingDisconnectList& list = MissingDisconnectList();
  if (slotKnown && !list.Empty()) {
    // The list counts users from 1: slot 2 is looked up as user 3. TakeUser hands over the
    // entries, and if there are several the last one is used.
    for (const std::string& entry : list.TakeUser(slot + 1)) {
      LogInfo(FLogId, FLogPrefix + ".StartData found misssing disconnect " + entry);
      candidate = entry;
    }
    for (const std::string& entry : list.Entries())
      LogInfo(FLogId, FLogPrefix + ".StartData missing disconnect of another user " + entry);
  }
  const uint8_t requested = GetUserID();
  const std::string reason = requested == NoUserID ? std::string("Too many users")
                                                   : fmt::format("UserID {} already in use", requested);
  text = "CONNECT-Request to " + FDeviceName + " failed: " + reason;
  // The user list is present only in a complete refusal: 4 bytes of "ab" and line end, then 16
  // bytes.
  if (raw.size() != 20) return;
  const std::string users = raw.substr(4, 16);
  SetUserConnected(users);
  text += ". " + GetUserConnectedText();
  if (candidate.empty()) return;
  // Each slot takes 4 address bytes: slot 2 starts at offset 8 of the list, which is byte 12 of
  // the raw reply.
  const std::string slotIP = IPv4BytesToStr(users.substr(slot * 4, 4));
  std::string own;
  {
    const std::lock_guard lock(FNetLock);
    // The address the module sees for this program: FServerIPforPeer if set, otherwise the local
    // one.
    own = FServerIPforPeer.empty() ? FServerIP : FServerIPforPeer;
  }
  // Only a matching address is followed up; a slot held from another address belongs to someone
  // else and must not be disconnected.
  if (slotIP == own) {
    // The module still holds this program's registration from before.
    FDeviceDisconnectNeccessary.store(true);
    {
      const std::lock_guard lock(FNetLock);
      FMissingDisconnect = candidate;
    }
    LogInfo(FLogId, FLogPrefix + ".StartData Abmeldung zu missingDisconnect=" + candidate + " wiederholen");
  }
}

// ---------------------------------------------------------------------------
// DISCONN

bool TTavro_NetworkDevice::StopData() {
  // Without a registration to remove and without a data connection there is nothing to send, and
  // that counts as success.
  if (!FDeviceDisconnectNeccessary.load() && !DataConnected()) return true;
  std::unique_lock lock(FCommandLock, std::try_to_lock);
  std::unique_ptr<TcpSocket> temporary;
  TcpSocket* client = nullptr;
  if (lock.owns_lock()) {
    if (!FCommandClient) FCommandClient = std::make_unique<TcpSocket>();
    client = FCommandClient.get();
  } else {
    // The command client is busy with another request (on another thread).
    LogInfo(FLogId, FLogPrefix + ".StopData temporären Client erzeugt");
    temporary = std::make_unique<TcpSocket>();
    client = temporary.get();
  }
  // A missing disconnect found at a refused CONNECT is repeated once, with
  // the port it was recorded for.
  std::string entry;
  {
    const std::lock_guard netLock(FNetLock);
    // The swap leaves the member empty, so a later StopData uses the normal server port again.
    entry.swap(FMissingDisconnect);
  }
  uint16_t port = FServerPort.load();
  uint32_t entryUser = 0;
  uint16_t entryPort = 0;
  // An entry that cannot be parsed leaves the current server port in place.
  if (!entry.empty() && TMissingDisconnectList::ParseEntry(entry, entryUser, entryPort)) port = entryPort;

  TExchange ex;
  ex.Operation = "StopData";
  ex.Build = [&] {
    std::string ipBytes;
    {
      const std::lock_guard netLock(FNetLock);
      ipBytes = FServerIPBytes;
    }
    return BuildConnectLine("DISCONN", UserCharForDisconnect()[0], BuildServerAddress(ipBytes, port));
  };
  // The module drops the data connection as soon as it has read the
  // request, possibly before the write returns: the loss must already read
  // as expected then, or it would be taken for a broken link (a second
  // DISCONN, the server stopped from under the close).
  ex.BeforeWrite = [this] { FClosing.store(true); };
  RunExchange(*client, ex);
  // With a temporary client the lock is not held and FCommandClient belongs to the running
  // request, so it must not be touched here.
  if (ex.End == TNetExchangeEnd::ConnectFailed && !temporary) FCommandClient.reset();

  const TNetStopOutcome o = MapDisconnReply(ex.End, ex.Reply, ex.Request.LogText, ex.FailureText);
  // BeforeWrite set FClosing only if the connection stood. It is taken back unless the outcome
  // says that the close is still to come; after a failed connect the flag keeps its earlier value.
  if (ex.Connected && !o.KeepClosing) FClosing.store(false);
  // If the module asks to repeat the request, the registration still exists, so the flag stays set
  // and the next StopData sends DISCONN again.
  if (ex.Connected && !(!o.Ok && o.Code == Tavro_Err_RepeatRequest)) FDeviceDisconnectNeccessary.store(false);
  if (!o.Ok) {
    SetError(o.Code, o.Text);
    LogError(FLogId, FLogPrefix + ".StopData " + o.Text);
  }
  if (temporary) LogInfo(FLogId, FLogPrefix + ".StopData temporären Client freigeben");
  return o.Ok;
}

// ---------------------------------------------------------------------------
// TRYBABY

void TTavro_NetworkDevice::TestDataConnected() {
  {
    const std::lock_guard lock(FTryStateLock);
    FTry = TTavro_TryOutcome{};
    FTry.State = 1;
  }
  // Result, code and text are stored together with state 2 under one lock, so GetTryOutcome never
  // returns a finished state with old values. Both ways out must call this: a state left at 1
  // would keep the recovery waiting for a running probe.
  auto finish = [this](bool result, Tavro_Result code, const std::string& text) {
    const std::lock_guard lock(FTryStateLock);
    FTry.Result = result;
    FTry.Code = code;
    FTry.Text = text;
    FTry.State = 2;
  };
  // An unreachable module is recognised by the ping, without trying to connect. The recovery
  // treats Tavro_Err_PingFailed as a reason to wait, not to reopen.
  if (!CheckIP(FIP)) {
    LogInfo(FLogId, FLogPrefix + ".TestDataConnected ping " + FDeviceName + " failed -> do not send request");
    finish(false, Tavro_Err_PingFailed, "No connection to " + FDeviceName);
    return;
  }
  // The probe has its own client and lock, so it can run while a command is in flight on
  // FCommandClient.
  const std::lock_guard lock(FTryLock);
  if (!FTryClient) FTryClient = std::make_unique<TcpSocket>();
  TExchange ex;
  ex.Operation = "TestDataConnected";
  // The probe fills in a missing server address but does not replace a known one.
  ex.LearnServerIP = GetServerIP().empty();
  ex.Build = [this] {
    TNetRequest r;
    BuildConnectRequest("TRYBABY", r.Bytes, r.LogText);
    return r;
  };
  RunExchange(*FTryClient, ex);
  if (ex.End == TNetExchangeEnd::ConnectFailed) FTryClient.reset();
  const TNetTryOutcome o = MapTryReply(ex.End, ex.Reply, ex.Request.LogText, ex.FailureText);
  if (o.ClearDisconnectNeeded) FDeviceDisconnectNeccessary.store(false);
  if (!o.Ok) LogError(FLogId, FLogPrefix + ".TestDataConnected " + o.Text);
  finish(o.Ok, o.Ok ? Tavro_No_Err : o.Code, o.Ok ? std::string() : o.Text);
}

bool TTavro_NetworkDevice::StartTestDataConnected() {
  std::unique_ptr<TTCPThread> finished;
  const std::lock_guard lock(FThreadsLock);
  // A probe still running is left alone; the caller gets false and its state stays 1.
  if (FTryWorker && !FTryWorker->Terminated() && GetTryOutcome().State == 1) return false;
  finished = std::move(FTryWorker);
  finished.reset();  // done already: only its last lines are left to wait for
  {
    const std::lock_guard stateLock(FTryStateLock);
    // State 1 is set before the worker exists, so a check made right after this call sees a
    // running probe even if the thread has not begun yet.
    FTry = TTavro_TryOutcome{};
    FTry.State = 1;
  }
  FTryWorker = std::make_unique<TTCPThread>(
      FLogId,
      [this](void*) {
        TestDataConnected();
        return GetTryOutcome().Result;
      },
      nullptr, "TestDataConnected");
  return true;
}

void TTavro_NetworkDevice::ResetTryState() {
  const std::lock_guard lock(FTryStateLock);
  // Only a finished probe is reset. A running one keeps state 1, otherwise a second could be
  // started beside it.
  if (FTry.State == 2) FTry.State = 0;
}

TTavro_TryOutcome TTavro_NetworkDevice::GetTryOutcome() const {
  const std::lock_guard lock(FTryStateLock);
  return FTry;
}

// ---------------------------------------------------------------------------
// CMD

void TTavro_NetworkDevice::RunCommandExchange(std::unique_ptr<TcpSocket>& client, const char* operation,
                                              const std::string& command, TExchange& ex) {
  // The caller passes the client by reference and holds its lock. The client is created on first
  // use and dropped after a failed connect.
  if (!client) client = std::make_unique<TcpSocket>();
  ex.Operation = operation;
  ex.StreamCommand = StreamCommandText(command);
  // The command is captured by reference, which holds because RunExchange calls Build before it
  // returns.
  ex.Build = [this, &command] {
    TNetRequest r;
    BuildCommandRequest(command, r.Bytes, r.LogText);
    return r;
  };
  RunExchange(*client, ex);
  if (ex.End == TNetExchangeEnd::ConnectFailed) client.reset();
}

bool TTavro_NetworkDevice::ReadHardFeature() {
  const std::string cmd("\x85\x45\x69\x05", 4);
  const TTavro_CommandKind previous = GetCmdResponse();
  // The expected answer is set before the request goes out, since data may follow before the reply
  // has been read; a failure puts the previous value back.
  SetCmdResponse(TTavro_CommandKind::readNVS);
  // A separate client and lock keep this request independent of the commands sent through
  // FCommandClient.
  const std::lock_guard lock(FHardFeatureLock);
  TExchange ex;
  RunCommandExchange(FHardFeatureClient, "ReadHardFeature", cmd, ex);
  if (ex.End == TNetExchangeEnd::Reply && ex.Reply == "ok") {
    SetLastCommand(cmd);
    return true;
  }
  SetCmdResponse(previous);
  const std::string logText = ex.Request.LogText;
  std::string text;
  if (ex.End == TNetExchangeEnd::Closed)
    text = "ReadHardFeature Connected failed: TCP connection closed";
  else if (ex.End != TNetExchangeEnd::Reply)
    text = ex.FailureText;
  else if (ex.Reply.rfind("fe", 0) == 0)
    text = "repeat CMD-Request(" + ex.Reply + ")";
  else if (!ex.Reply.empty())
    text = "Request " + logText + " failed: " + ex.Reply;
  else
    text = "Request " + logText + " timed out";
  // The failure is only logged and returned; unlike in SendServerCmd, the device error is not set.
  LogError(FLogId, FLogPrefix + ".ReadHardFeature " + text);
  return false;
}

bool TTavro_NetworkDevice::SendServerCmd(const std::string& command) {
  if (command.size() > 255) {
    const std::string text = fmt::format("CMD too long ({})", command.size());
    SetError(Tavro_Err_BadFormat, text);
    LogError(FLogId, FLogPrefix + ".SendServerCmd failed: " + text);
    return false;
  }
  // The ping is made only after an earlier outcome asked for it. While it fails the flag stays
  // set, so every further command pings first and fails without a connection attempt.
  if (FPingNeeded.load() && !CheckIP(FIP)) {
    std::string text = "No connection to network device " + FIP;
    const std::string output = GetPingOutput();
    if (!output.empty()) text += ": " + output;
    SetError(Tavro_Err_ConnectFailed, text);
    LogError(FLogId, FLogPrefix + ".SendServerCmd failed " + FDeviceName);
    return false;
  }
  FPingNeeded.store(false);
  const int32_t delay = GetDelayNextCmdMs();
  if (delay > 0) {
    // For ESP a delay of exactly 1 is cleared instead of waited for; other positive values are
    // slept through.
    if (GetPeerType() == TTavro_PeerType::ESP && delay == 1) {
      SetDelayNextCmdMs(0);
    } else {
      LogInfo(FLogId, fmt::format("{}.SendServerCommand: delay cmd [ms] {}", FLogPrefix, delay));
      WaitSleep(static_cast<uint32_t>(delay));
    }
  }
  // Kept so that a failed command can restore what the device was waiting for before.
  const TTavro_CommandKind previous = GetCmdResponse();
  const bool esp = GetPeerType() == TTavro_PeerType::ESP;
  if (esp && IsReadNVSCmd(command)) {
    SetCmdResponse(TTavro_CommandKind::readNVS);
    LogInfo(FLogId, FLogPrefix + ".SendServerCmd: IsReadNVSCmd -> wait CmdResponse=readNVS");
  }
  TNetCmdOutcome o;
  {
    // Requests share the command client and go one after the other.
    std::unique_lock lock(FCommandLock, std::try_to_lock);
    // The lock is tried first only so that the wait can be reported; then the call blocks until
    // the other request is done. The error set here is replaced by the outcome of this command.
    if (!lock.owns_lock()) {
      SetError(Tavro_Err_RepeatRequest, "Previous Request is running");
      LogInfo(FLogId, FLogPrefix + ".SendServerCmd: Previous Request is running -> wait");
      lock.lock();
    }
    TExchange ex;
    RunCommandExchange(FCommandClient, "SendServerCmd", command, ex);
    o = MapCommandReply(ex.End, ex.Reply, command, ex.Request.LogText, ex.FailureText);
  }
  // The outcome decides whether the next command has to ping before it connects.
  if (o.PingNeeded) FPingNeeded.store(true);
  if (!o.Ok) {
    SetCmdResponse(previous);
    SetError(o.Code, o.Text);
    LogError(FLogId, FLogPrefix + ".SendServerCmd " + o.Text);
    return false;
  }
  SetError(Tavro_No_Err, "");
  const uint8_t first = ByteAt(command, 0);
  // The delays do not hold up this call: they are stored and waited out at the start of the next
  // SendServerCmd, 20 ms after FRAM and 30 ms after NVS access.
  if (IsTools(command, 0x23) || IsTools(command, 0x43) || first == 0x02 || first == 0x03) {
    LogInfo(FLogId, FLogPrefix + ".SendServerCmd: FRAM access -> delay next command");
    SetDelayNextCmdMs(20);
  } else if (IsTools(command, 0x25)) {
    LogInfo(FLogId, FLogPrefix + ".SendServerCmd: NVS access -> delay next command");
    SetDelayNextCmdMs(30);
  } else if (IsTools(command, 0x31) || IsTools(command, 0x32)) {
    LogInfo(FLogId, FLogPrefix + ".SendServerCmd: disconnect requested");
    // The module will drop the data connection on request, so the loss must read as expected.
    FClosing.store(true);
  }
  if (esp) {
    // An ESP module answers settings only in the stream: the next
    // measurement header confirms them.
    SetLastCommand(command);
    if (Is7020Cmd(command)) {
      LogInfo(FLogId, FLogPrefix + ".SendServerCmd: Is7020Cmd");
      // Dropping the top bit treats both forms of a command alike: 0x8A and 0x0A give PhaseReset,
      // and 0xA5 becomes 0x25, an interval command.
      const uint8_t c = first & 0x7F;
      const uint16_t header = GetQMJReportHeader();
      if (c == 0x0A) {
        SetCmdResponse(TTavro_CommandKind::PhaseReset);
      } else if (c >= 0x20 && c <= 0x2F) {
        SetCmdResponse(TTavro_CommandKind::interval);
      } else if (c >= 0x40 && c <= 0x4F) {
        SetCmdResponse(TTavro_CommandKind::mode);
      } else if (header != 0xFFFF && (header & 0x30) == 0x30) {
        LogInfo(FLogId,
                fmt::format("{}.SendServerCmd: Header={:04X} invalid scrambler cmd -> no wait CmdResponse",
                            FLogPrefix, header));
      } else {
        SetCmdResponse(TTavro_CommandKind::scrambler);
      }
    } else if (IsChannelCmd(command)) {
      SetCmdResponse(TTavro_CommandKind::channel);
      LogInfo(FLogId, FLogPrefix + ".SendServerCmd: IsChannelCmd -> wait CmdResponse=channel");
    }
  }
  return true;
}

bool TTavro_NetworkDevice::DeviceWrite(const std::string& data) {
  const uint8_t c = ByteAt(data, 0);
  const bool esp = GetPeerType() == TTavro_PeerType::ESP;
  // The exchange stands last in the condition, so only a version command to an ESP module uses up
  // the flag, and only one such command is skipped; the next one is sent.
  if (esp && (c == 0x01 || c == 0x80 || c == 0x81) && FIgnoreFirstVersionCmd.exchange(false)) {
    // The module asked for the version itself when it connected.
    LogInfo(FLogId,
            FLogPrefix + ".DeviceWrite(" + StreamCommandText(data) + "): ignore first version command");
    return true;
  }
  // This byte is not sent to an ESP module; it triggers the local call and reports success.
  if (esp && c == 0x05) {
    LogError(FLogId,
             FLogPrefix + ".DeviceWrite(" + StreamCommandText(data) + "): -> TestCloseDataConnection");
    TestCloseDataConnection();
    return true;
  }
  if (data == std::string("\x85\x42\x01", 3)) {
    // Set before sending, so that the flag already holds when the user list arrives.
    FWaitConnectedUsers.store(true);
    LogInfo(FLogId, FLogPrefix + ".DeviceWrite -> ReadConnectedUsers");
  }
  // Commands that restart the stream: what comes until the module reports
  // a cleared buffer is stale.
  const bool restartsStream = c >= 0x80 && c != kToolsCmd && !(c >= 0xBC && c <= 0xBF);
  bool ignoreBefore = false;
  if (restartsStream) {
    // The flag goes up before the command is sent, so data arriving in between are already
    // ignored. The old value is kept for the case that the command fails.
    ignoreBefore = IgnoreDataUntilStreamInterrupted.exchange(true);
    LogInfo(FLogId, FLogPrefix + ".DeviceWrite(" + StreamCommandText(data) +
                        "): IgnoreDataUntilStreamInterrupted ###");
  }
  bool ok = false;
  // At most four attempts, and only when the module asks for a repeat; each repeat is preceded by
  // a 30 ms delay, which SendServerCmd waits out.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    ok = SendServerCmd(data);
    if (ok || GetErrorCode() != Tavro_Err_RepeatRequest) break;
    LogInfo(FLogId, FLogPrefix + ".DeviceWrite: Repeat");
    SetDelayNextCmdMs(30);
  }
  const bool login = IsLoginCommand(data);
  if (ok) {
    LogInfo(FLogId, "{" + StreamCommandText(data) + "}");
    if (IsTools(data, 0x50) || IsTools(data, 0x51)) {
      LogInfo(FLogId, FLogPrefix + ".DeviceWrite ResetCmdSent");
      // From now on RecoverFromTCPError takes a silent stream for the effect of the reset and
      // reopens without a probe.
      SetResetCmdSent(true);
    }
  } else if (login && GetErrorCode() == Tavro_Err_RequestDenied) {
    LogInfo(FLogId, FLogPrefix + ".DeviceWrite(8512...): change error message ###");
    // The code stays the same; only the text changes to one that names the password.
    SetError(Tavro_Err_RequestDenied, "Login failed: invalid password");
  }
  if (restartsStream) {
    if (!ok) {
      LogError(FLogId, FLogPrefix + ".DeviceWrite(" + StreamCommandText(data) +
                           ") failed -> restore IgnoreDataUntilStreamInterrupted " +
                           (ignoreBefore ? "True" : "False"));
      // The module did not take the command, so the old stream goes on and its data must not stay
      // blocked.
      IgnoreDataUntilStreamInterrupted.store(ignoreBefore);
    } else if (IgnoreDataUntilStreamInterrupted.load()) {
      ReceiveBuffer().Clear();
    }
  }
  return ok;
}

}  // namespace zrv
