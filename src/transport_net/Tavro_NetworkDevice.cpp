/*
 * Opens and closes the link to a counter behind a network module and holds the addresses,
 * time-outs and texts this needs. OpenPort pings through CheckIP, starts the data server, asks the
 * module to connect back and waits until DataConnection yields a live connection; the device's
 * error code decides whether a failed round is repeated. ClosePort takes the same path backwards,
 * and the destructor clears up what a close without ping reply leaves running. Texts and pointers
 * are shared with the server's threads behind FNetLock, which is not recursive: methods copy what
 * they need and release it before they log or call another getter.
 */
#include "transport_net/Tavro_NetworkDevice.h"

#include <fmt/format.h>

#include <cstdint>

#include "foundation/Clock.h"
#include "foundation/LinuxPing.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/MissingDisconnectList.h"

namespace zrv {

namespace {

const char* BoolText(bool on) {
  return on ? "True" : "False";
}

}  // namespace

TTavro_NetworkDevice::TTavro_NetworkDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                           bool resetEventWhenEmpty, const std::string& ip,
                                           const std::string& hostName)
    : TTavro_BaseDevice(Tavro_Remote, logId, sourceId, receiveEvent, resetEventWhenEmpty),
      FHost(hostName),
      FIP(ip),
      FDeviceName(ip + ":" + std::to_string(kCommandPort)) {
  MissingDisconnectList();  // created with the first device, alive to the end
  FPreviousUserID.store(NoUserID);
  // A new command waits behind any command still queued.
  SetDirectCommands(true);
  LogInfo(FLogId, FLogPrefix + ".Created: " + ToString() +
                      fmt::format(", Self={}", reinterpret_cast<uintptr_t>(this)));
}

// Teardown order matters: port first, then server, data connection, workers and at last the retire
// thread, so that no thread of this device outlives the members it uses.
TTavro_NetworkDevice::~TTavro_NetworkDevice() {
  LogInfo(FLogId, FLogPrefix + ".Destroy: " + ToString() +
                      fmt::format(", Self={}", reinterpret_cast<uintptr_t>(this)));
  // An exception that left a destructor would end the process, so a failed close is only logged
  // and the teardown goes on.
  try {
    ClosePort();
  } catch (const std::exception& e) {
    LogException(FLogId, FLogPrefix + ".Destroy: ClosePort failed", e);
  }
  // A close that found the module unreachable leaves the server running; it
  // goes without a DISCONN (the module could not be reached).
  std::unique_ptr<TcpListener> server;
  {
    const std::lock_guard lock(FNetLock);
    // Moved out under the lock but stopped outside it: Stop waits for connection threads, and
    // their handlers may need FNetLock to finish.
    server = std::move(FServer);
  }
  if (server) {
    FStoppingServer.store(true);
    server->Stop();
    server.reset();
  }
  {
    const std::lock_guard lock(FNetLock);
    FDeviceDataConnection.reset();
  }
  {
    std::unique_ptr<TTCPThread> worker;
    std::unique_ptr<TTCPThread> hardFeature;
    {
      const std::lock_guard lock(FThreadsLock);
      worker = std::move(FTryWorker);
      hardFeature = std::move(FHardFeatureWorker);
    }
    // The pointers were moved out first, so FThreadsLock is free while the joins wait.
    worker.reset();  // joins
    hardFeature.reset();
  }
  JoinRetired();
  LogInfo(FLogId, FLogPrefix + " Destroyed");
}

// ---------------------------------------------------------------------------
// Texts and settings

std::string TTavro_NetworkDevice::ToString() const {
  std::string text = "Tavro_Network: Device=" + FDeviceName;
  bool hasServer = false;
  bool active = false;
  std::string peer;
  {
    // One snapshot for the whole text. The lock must be gone before GetServerAddress below, which
    // takes it again through GetServerIP.
    const std::lock_guard lock(FNetLock);
    hasServer = FServer != nullptr;
    active = hasServer && FServer->Active();
    peer = FServerIPforPeer;
  }
  if (hasServer) {
    if (!peer.empty())
      text += ", real Server=" + GetServerAddress() + ", Server for peer=" + peer;
    else
      text += ", Server=" + GetServerAddress();
    text += std::string(", active=") + BoolText(active);
  }
  const TTavro_PeerType type = GetPeerType();
  text += ", PeerType=";
  text += type == TTavro_PeerType::Coldfire ? "Coldfire" : type == TTavro_PeerType::ESP ? "ESP" : "unknown";
  if (type == TTavro_PeerType::ESP && !FHost.empty()) text += ", Host=" + FHost;
  return text;
}

// -1 means not read yet. A Coldfire module is then read on demand; if that brings no number, -1 is
// returned and the next call reads again. For other peer types the stored value is returned as it
// is.
int32_t TTavro_NetworkDevice::GetSerialNumberValue() {
  if (FSerialNumberValue.load() == -1 && GetPeerType() == TTavro_PeerType::Coldfire) {
    LogInfo(FLogId, "NetworkDevice.GetSerialNumberValue -> ReadFlash");
    ReadFlash();
  }
  return FSerialNumberValue.load();
}

// Port 0 means not set. The refusal depends on an earlier port, not on a running server: 5000
// followed by 5001 keeps 5000 and logs an error, while 5000 given twice changes nothing.
void TTavro_NetworkDevice::SetServerPort(uint16_t port) {
  const uint16_t old = FServerPort.load();
  LogInfo(FLogId, fmt::format("{}.SetServerPort: old={}, new={}", FLogPrefix, old, port));
  if (old == 0) {
    FServerPort.store(port);
  } else if (port != old) {
    LogError(FLogId, FLogPrefix + ".SetServerPort failed, already running");
  }
}

void TTavro_NetworkDevice::SetServerIPforPeer(const std::string& ip) {
  std::string bytes;
  std::string current;
  std::string serverIP;
  {
    const std::lock_guard lock(FNetLock);
    if (ip == FServerIPforPeer) return;
    current = FServerIPforPeer;
    serverIP = FServerIP;
    // Test and assignment share one lock, so SetServerIP cannot slip in between and leave the
    // bytes at odds with the texts.
    if (serverIP.empty()) {
      FServerIPforPeer = ip;
      FServerIPBytes = IPv4TextToBytes(ip);
      bytes = FServerIPBytes;
    }
  }
  if (!serverIP.empty()) {
    LogError(FLogId,
             FLogPrefix + ".ServerIPforPeer: " + current + " failed, ServerIP already set " + serverIP);
    return;
  }
  LogInfo(FLogId, FLogPrefix + ".ServerIPforPeer: " + ip + " = 0x" + StrToHex(bytes));
}

void TTavro_NetworkDevice::SetServerIP(const std::string& ip) {
  std::string peer;
  std::string bytes;
  {
    const std::lock_guard lock(FNetLock);
    FServerIP = ip;
    peer = FServerIPforPeer;
    // A peer address set earlier keeps its bytes: requests must name the address the module can
    // reach, while FServerIP holds the real one.
    if (peer.empty()) FServerIPBytes = IPv4TextToBytes(ip);
    bytes = FServerIPBytes;
  }
  if (!peer.empty())
    LogInfo(FLogId, FLogPrefix + ".ServerIP - real " + ip + ", peer " + peer + " = 0x" + StrToHex(bytes));
  else
    LogInfo(FLogId, FLogPrefix + ".ServerIP: " + ip + " = 0x" + StrToHex(bytes));
}

std::string TTavro_NetworkDevice::GetServerIP() const {
  const std::lock_guard lock(FNetLock);
  return FServerIP;
}

std::string TTavro_NetworkDevice::GetServerIPforPeer() const {
  const std::lock_guard lock(FNetLock);
  return FServerIPforPeer;
}

std::string TTavro_NetworkDevice::GetServerAddress() const {
  const std::string ip = GetServerIP();
  return (ip.empty() ? std::string("0.0.0.0") : ip) + ":" + std::to_string(FServerPort.load());
}

// Built from FServerIPBytes, so it carries the peer address when one is set, whereas
// GetServerAddress shows the real server IP.
std::string TTavro_NetworkDevice::GetServerAddressBytes() const {
  std::string bytes;
  {
    const std::lock_guard lock(FNetLock);
    bytes = FServerIPBytes;
  }
  return BuildServerAddress(bytes, FServerPort.load());
}

std::string TTavro_NetworkDevice::GetMissingDisconnect() const {
  const std::lock_guard lock(FNetLock);
  return FMissingDisconnect;
}

std::string TTavro_NetworkDevice::GetPingOutput() const {
  const std::lock_guard lock(FNetLock);
  return FPingOutput;
}

bool TTavro_NetworkDevice::ServerActive() const {
  const std::lock_guard lock(FNetLock);
  return FServer && FServer->Active();
}

TcpConnectionPtr TTavro_NetworkDevice::DataConnection() const {
  const std::lock_guard lock(FNetLock);
  return FDeviceDataConnection;
}

bool TTavro_NetworkDevice::DataConnected() const {
  // One copy serves both tests; asking the field twice could meet a pointer that another thread
  // cleared in between.
  const TcpConnectionPtr c = DataConnection();
  return c && c->Connected();
}

void TTavro_NetworkDevice::SetTimings(const TTavro_NetworkTimings& timings) {
  const std::lock_guard lock(FNetLock);
  FTimings = timings;
}

TTavro_NetworkTimings TTavro_NetworkDevice::Timings() const {
  const std::lock_guard lock(FNetLock);
  return FTimings;
}

void TTavro_NetworkDevice::SetReachabilityCheck(TReachabilityCheck check) {
  const std::lock_guard lock(FNetLock);
  FReachability = std::move(check);
}

// ---------------------------------------------------------------------------
// Reachability

bool TTavro_NetworkDevice::CheckIP(const std::string& ip) {
  // Check and time-out are copied so that the ping, which may last the whole time-out, runs
  // without the lock.
  TReachabilityCheck check;
  int timeoutMs = 0;
  {
    const std::lock_guard lock(FNetLock);
    check = FReachability;
    timeoutMs = FTimings.PingTimeoutMs;
  }
  const int64_t start = GetClock().MonotonicMs();
  std::string output;
  bool ok = false;
  try {
    ok = check ? check(ip, timeoutMs, output) : Ping(ip, timeoutMs, output);
  } catch (const std::exception& e) {
    // A check that throws counts as unreachable; its message takes the place of the ping output
    // and so reaches OpenPort's error text.
    output = e.what();
    LogException(FLogId, FLogPrefix + ".CheckIP failed", e);
    ok = false;
  }
  {
    const std::lock_guard lock(FNetLock);
    // Stored after success too, so GetPingOutput tells of the latest check and not of the latest
    // failure.
    FPingOutput = output;
  }
  if (!ok)
    LogError(FLogId, fmt::format("{}.CheckIP({}): Ping failed ({}) after ticks={}", FLogPrefix, ip, output,
                                 GetClock().MonotonicMs() - start));
  return ok;
}

// ---------------------------------------------------------------------------
// Open and close

bool TTavro_NetworkDevice::WaitForDataConnection() {
  const TTavro_NetworkTimings t = Timings();
  // With the default timings 50 rounds of 100 ms give the module about 5 s to connect back.
  for (int n = 0; n < t.DataConnectionWaitRounds; ++n) {
    if (DataConnected()) {
      LogInfo(FLogId, FLogPrefix + ".OpenPort DataConnection connected");
      return true;
    }
    GetClock().SleepMs(t.DataConnectionWaitStepMs);
  }
  // A connection that came during the last sleep still counts; with 0 rounds this is the single
  // test.
  return DataConnected();
}

// On an open port this returns true at once and leaves errorText as it was. After a failure
// errorText holds the reason and the port stays closed.
bool TTavro_NetworkDevice::OpenPort(std::string& errorText) {
  if (GetPortOpened()) return true;
  errorText.clear();
  FOpenTick.store(0);
  LogInfo(FLogId, FLogPrefix + ".OpenPort " + FDeviceName + (GetBlockingIO() ? " (BlockingIO)" : ""));
  if (!CheckIP(FIP)) {
    std::string text = "No connection to network device " + FIP;
    const std::string output = GetPingOutput();
    if (!output.empty()) text += ": " + output;
    SetError(Tavro_Err_ConnectFailed, text);
    LogError(FLogId, FLogPrefix + ".OpenPort failed " + FDeviceName);
    errorText = text;
    return false;
  }
  if (!FTestCloseDataConnection.load()) SetCFUserID(NoUserID);
  SetDeviceBufferAmount(0);
  SetChannelCount(0);
  // Forget the receive time of an earlier session, or the receive time-out would count from its
  // data.
  FLastDataTimeMs.store(kNoDataTime);

  bool ok = StartServer();
  if (ok) {
    ok = false;
    // A round ends in success, in a final error, or with Tavro_Err_RepeatRequest, which alone
    // leads to the next round. Example: round 1 is refused with Tavro_TooManyUser and a disconnect
    // is due; StopData runs, the code, if still the same, becomes Tavro_Err_RepeatRequest, and
    // round 2 starts after 100 ms.
    for (int round = 1; round <= 4; ++round) {
      if (round > 1) GetClock().SleepMs(100);
      bool roundOk = StartData();
      if (roundOk) {
        FIgnoreFirstVersionCmd.store(GetPeerType() != TTavro_PeerType::Coldfire);
        if (!WaitForDataConnection()) {
          const std::string text = "No Data connection to " + FIP + ". Please check firewall settings";
          SetError(Tavro_Err_RequestFailed, text);
          LogError(FLogId, FLogPrefix + ".OpenPort: " + text);
          // The module accepted the request but did not connect back, so it may still count this
          // user: the flag makes the block below send the disconnect in this same round.
          FDeviceDisconnectNeccessary.store(true);
          LogInfo(FLogId, FLogPrefix + ".OpenPort -> Abmeldung senden");
          roundOk = false;
        }
      }
      if (roundOk) {
        ok = true;
        break;
      }
      if (FDeviceDisconnectNeccessary.load()) {
        if (GetErrorCode() == Tavro_TooManyUser)
          LogInfo(FLogId, FLogPrefix + ".OpenPort fehlende Abmeldung wiederholen");
        GetClock().SleepMs(50);
        StopData();
        // Read after StopData, which may have changed it. In round 4 the code is left alone, so
        // the caller sees the real reason instead of a request to repeat.
        const Tavro_Result code = GetErrorCode();
        if ((code == Tavro_TooManyUser || code == Tavro_Err_AlreadyConnected) && round < 4) {
          LogInfo(FLogId, FLogPrefix + ".OpenPort Too many user/ Already connected -> retry StopData");
          SetErrorCode(Tavro_Err_RepeatRequest);
        }
        // Tools mode gets no further round once a disconnect was due.
        if (GetContextTool()) break;
      }
      if (GetErrorCode() != Tavro_Err_RepeatRequest || round >= 4) break;
    }
  }
  if (ok && GetContextTool()) {
    if (GetPeerType() == TTavro_PeerType::Coldfire) {
      LogInfo(FLogId, FLogPrefix + ".OpenPort ToolsMode -> send ClearBuffer cmd");
      ok = DeviceWrite(std::string(1, '\x80'));
    }
    // Enters the tools context, which ClosePort leaves with 0x85 0x11. If either write fails, the
    // whole open fails and the server is stopped.
    if (ok) ok = DeviceWrite(std::string("\x85\x10", 2));
  }
  if (!ok) StopServer();

  SetPortOpened(ok);
  if (ok) {
    // Rounds that failed before the good one have left an error code behind.
    ClearError();
    LogInfo(FLogId, FLogPrefix + ".OpenPort ok " + FDeviceName);
    FOpenTick.store(GetTickMs());
  } else {
    LogError(FLogId, FLogPrefix + ".OpenPort failed " + FDeviceName);
    // The repeat code only steers the loop, so it gets a readable text here, before errorText is
    // taken from it.
    if (GetErrorCode() == Tavro_Err_RepeatRequest)
      SetError(Tavro_Err_RepeatRequest, "Connect to " + FDeviceName + " failed - command execution denied");
    errorText = GetErrorText();
  }
  return ok;
}

// The entry is made from the current user id and server port, so call this while both still
// describe the session that was not ended.
void TTavro_NetworkDevice::AddMissingDisconnect(const std::string& context) {
  const std::string entry = TMissingDisconnectList::MakeEntry(GetCFUserID(), FServerPort.load());
  MissingDisconnectList().Add(entry);
  LogError(FLogId, "TTavro_NetworkDevice." + context + " added missing disconnect " + entry);
}

// Returns true for a port already closed, the result of StopServer when the module answers the
// ping, and false when it does not. The port is marked closed in each case.
bool TTavro_NetworkDevice::ClosePort() {
  if (!GetPortOpened()) return true;
  LogInfo(FLogId, "### Close NetworkDevice " + FDeviceName + " ###");
  if (CheckIP(FIP)) {
    const TTavro_CommandKind awaited = GetCmdResponse();
    if (awaited != TTavro_CommandKind::none) {
      LogInfo(FLogId, "TTavro_NetworkDevice.ClosePort: clear CmdResponse=" + CommandKindToStr(awaited));
      SetCmdResponse(TTavro_CommandKind::none);
    }
    // The result is ignored: a module that refuses this command must still get its disconnect.
    if (GetContextTool()) DeviceWrite(std::string("\x85\x11", 2));
    if (GetForcedClose()) {
      LogError(FLogId, "TTavro_NetworkDevice.ClosePort ForcedClose -> DeviceDisconnectNeccessary");
      FDeviceDisconnectNeccessary.store(true);
    }
    // The request for a forced close holds for this close only.
    SetForcedClose(false);
    bool stopped = false;
    // Another attempt follows only on Tavro_Err_RepeatRequest; other errors end the loop at once.
    for (int attempt = 1; attempt <= 4; ++attempt) {
      stopped = StopData();
      if (stopped || GetErrorCode() != Tavro_Err_RepeatRequest) break;
    }
    if (stopped) {
      const TTavro_NetworkTimings t = Timings();
      // Waits for the pointer to be cleared, not just for the socket to disconnect. With the
      // default step of 100 ms each sleep is 10 ms, about 200 ms in all; a shorter step shortens
      // it.
      for (int n = 1; n <= 20 && DataConnection(); ++n) {
        LogInfo(FLogId, fmt::format("### NetworkDevice.ClosePort: {}. Sleep 10 ms", n));
        GetClock().SleepMs(std::min(10, t.DataConnectionWaitStepMs));
      }
      if (const TcpConnectionPtr c = DataConnection()) {
        if (c->Connected()) {
          LogError(FLogId, "### NetworkDevice.ClosePort: DeviceDataConnection NOT closed -> force");
          // Set before Shutdown, so that code which sees the connection end can already tell that
          // the close was intended.
          FClosing.store(true);
          c->Shutdown();
        } else {
          LogError(FLogId, "### NetworkDevice.ClosePort: DeviceDataConnection disconnected but not nil");
        }
      } else {
        LogInfo(FLogId, "### NetworkDevice.ClosePort: DeviceDataConnection closed");
      }
    }
    // The server stops even when the disconnect failed, and its result alone is returned.
    const bool result = StopServer();
    SetPortOpened(false);
    return result;
  }
  LogError(FLogId,
           "TTavro_NetworkDevice.ClosePort " + FDeviceName + ": no connection -> do not send DISCONNECT");
  // After a reset command no disconnect is recorded as owed.
  if (!GetResetCmdSent()) AddMissingDisconnect("ClosePort");
  // The data server is not stopped on this path; the destructor does that if it is still there.
  SetPortOpened(false);
  if (const TcpConnectionPtr c = DataConnection()) {
    FClosing.store(true);
    LogError(FLogId, "TTavro_NetworkDevice.ClosePort disconnect DeviceDataConnection");
    c->Shutdown();
  } else {
    LogInfo(FLogId, "TTavro_NetworkDevice.ClosePort DeviceDataConnection already disconnected");
  }
  LogInfo(FLogId, "TTavro_NetworkDevice.ClosePort END");
  return false;
}

}  // namespace zrv
