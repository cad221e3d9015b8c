// Opening and closing of a counter, and what belongs to a connection: the
// serial number read on first need, the address a network peer connects back
// to, and the automatic open of an attached USB counter.
#include <cctype>
#include <string_view>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_DeviceTables.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// The form with the leading blank splits an open string and is appended to one; the bare key below
// only tests whether an id is given at all.
constexpr std::string_view kUserIdPart = " USERID=";
constexpr std::string_view kUserIdKey = "USERID=";
constexpr std::string_view kErrorPrefix7FFA = "7FFA: ";
constexpr std::string_view kAlreadyInUse = " already in use";
constexpr std::string_view kHostPrefix = "HOST:/";
constexpr const char* kDemoData = "DemoData";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Cuts blanks and control characters at both ends. The cast to unsigned char matters: where char
// is signed, bytes from 0x80 up would be negative and would be cut off as well.
std::string Trim(const std::string& text) {
  const auto space = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsNameChar(char ch) {
  // isalnum is undefined for negative values, hence the cast.
  return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_';
}

// Name occurs in text as a whole name: "ttyUSB1" is not found in "ttyUSB10".
bool ContainsWholeName(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  // A hit inside a longer name does not end the search: in "ttyUSB10 ttyUSB1" the first hit for
  // "ttyUSB1" fails at the "0", the second one counts.
  for (std::size_t pos = text.find(name); pos != std::string_view::npos; pos = text.find(name, pos + 1)) {
    const std::size_t end = pos + name.size();
    // A boundary is needed only where the name itself begins or ends with a name character. A name
    // such as "/dev/ttyUSB1" may follow directly on a letter, but no digit may follow it.
    const bool startOk = pos == 0 || !IsNameChar(text[pos - 1]) || !IsNameChar(name.front());
    const bool endOk = end == text.size() || !IsNameChar(text[end]) || !IsNameChar(name.back());
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

// ---- Opening ----

std::string TTavroSessionItem::OpenConnection(const std::string& openString) {
  std::string buffer;
  if (!StringToBuffer(openString, buffer)) {
    return "Open string too long: " + std::to_string(openString.size()) + " characters, at most " +
           std::to_string(kMaxToolsText);
  }
  try {
    // The buffer works both ways: it carries the open string in and, on a refusal, the error text
    // out. An empty result means success.
    if (Api().Multi_OpenConnection(GetMultiID(), buffer, false) == mrOk) return {};
    const std::string error = BufferToString(buffer);
    // The source API always explains a refusal; never report one as success.
    return error.empty() ? "Open connection failed" : error;
  } catch (const std::exception& e) {
    LogExc(".OpenDevice: " + openString + " failed", e);
    return std::string("Open connection failed: ") + e.what();
  }
}

// Returns an empty text on success, otherwise the error for the user. The open string is completed
// with port and user id and opened under the connection lock; after that the stores are told and
// the version is requested, whose answer VersionReport takes up on the report thread.
std::string TTavroSessionItem::OpenDevice() {
  const std::string openString = GetOpenString();
  Log(".OpenDevice: " + openString);
  if (FIsCopy) {
    // The source belongs to the main session; a second open would take it over.
    LogErr(".OpenDevice: a copy does not open the device");
    return "Copy of session " + std::string(1, GetLetter()) + " does not open the device";
  }
  std::string base = openString;
  std::string userPart;
  FTransferInterrupted.store(false);
  // "COM3 USERID=2" becomes base "COM3" and user part " USERID=2", so that a port can be put
  // between them and the base can be opened alone.
  const std::size_t userPos = openString.find(kUserIdPart);
  if (userPos != std::string::npos && userPos > 0) {
    userPart = openString.substr(userPos);
    base = openString.substr(0, userPos);
  }
  const uint16_t dataPort = GetTCPDataPort();
  // The port goes in front of the user part: "host1 USERID=2" with port 5000 opens "host1:5000
  // USERID=2". A colon anywhere in the open string, as in "HOST:/", keeps the string as it is.
  if (GetConnectionType() == ctNetwork && dataPort != 0 && !Contains(openString, ":")) {
    base += ":" + std::to_string(dataPort);
    Log(".OpenDevice: ServerPort anhängen " + base + userPart);
  }
  const uint8_t userID = FUserID.load();
  // An id written in the open string wins over the stored one. Without the key there the user part
  // is still empty, so nothing is overwritten.
  if (userID != kNoUserID && !Contains(openString, kUserIdKey)) {
    userPart = std::string(kUserIdPart) + std::to_string(userID);
    Log(".OpenDevice: UserID anhängen " + base + userPart);
  }
  // What the previous connection left behind is dropped before the open; VersionReport sets the
  // QMJ2 flag and the version text again when the device answers.
  FPhaseDiffResetPending.store(false);
  FQMJ2.store(false);
  FWaitTimestamp.store(true);
  {
    std::lock_guard lock(FCounterLock);
    FDeviceVersionText.clear();
  }

  std::string error;
  {
    std::lock_guard lock(ConnectionLock());
    error = OpenConnection(base + userPart);
    if (!error.empty()) {
      // Such an error is only reworded, not retried: "7FFA: no answer" for COM3 becomes: Error
      // open Tavro device "COM3": no answer.
      const std::size_t pos = error.find(kErrorPrefix7FFA);
      if (pos != std::string::npos) {
        Log(".OpenDevice: Fehlermeldung ändern: " + error);
        error.erase(pos, kErrorPrefix7FFA.size());
        error = "Error open Tavro device \"" + openString + "\": " + error;
      } else if (Contains(error, kAlreadyInUse) && !Contains(openString, kUserIdKey)) {
        // The device gave our id to another program: open without one.
        Log(".OpenDevice: ohne USERID nochmal öffnen");
        // The refused id is forgotten in the settings too, otherwise the next open would offer it
        // again.
        FUserID.store(kNoUserID);
        if (CanWriteSettings()) FSettings->WriteInteger(Key("UserID"), kNoUserID);
        // The base still has its appended port. If this attempt fails as well, the error of the
        // first one is reported.
        if (OpenConnection(base).empty()) error.clear();
      }
    }
    if (!error.empty()) {
      LogErr(".OpenDevice: " + base + " failed: " + error);
      FOpened.store(false);
      return error;
    }
    FOpened.store(true);
    if (GetConnectionType() == ctNetwork) {
      // The port actually in use is read back and kept; the next open appends it when the open
      // string has no colon.
      const uint16_t port = Api().Multi_GetServerPort(GetMultiID());
      FTCPDataPort.store(port);
      if (CanWriteSettings()) FSettings->WriteInteger(Key("TCPDataPort"), port);
      Log(".OpenDevice: TCP-DataServerPort=" + std::to_string(port));
    }
    SetDecimalSeparator(FSettings ? FSettings->FormatSettingsLog().DecimalSeparator : '.');
    Api().Multi_SetKeep7016Timestamps(GetMultiID(), true);
    if (GetRunLocalTcpServer() && !GetChecked()) StartLocalTcpServer();
  }
  if (FQMJData) FQMJData->DeviceOpened();
  if (FVKPData) FVKPData->DeviceOpened();
  // With no header word kept, a header error report does not apply the previous connection's
  // header to this one.
  FLastHeaderWord.store(kNoHeaderWord);
  // A new connection may find the device's clock started again (the
  // simulator always starts at 0): the start from the previous open is no
  // anchor for its reports.
  ForgetQMJDateTimeStart("(open)");

  std::string displayName = openString;
  if (openString.rfind(kHostPrefix, 0) == 0) {
    const std::string ip = Api().Multi_GetActualDeviceIP(GetMultiID());
    displayName = ip.empty() ? std::string() : openString + " -> " + ip;
  }
  const bool reportStruct = FReportStruct.load() && FSettings && FSettings->ProfiMode();
  AddInfo(tmConnected, 0, "Connected to: " + displayName + (reportStruct ? " ReportStruct" : ""));
  CallOnNotify(nullptr);

  const int32_t connectionType = GetConnectionType();
  if (connectionType != ctTCPServer && connectionType != ctFile) {
    if (openString == kDemoData) {
      // The simulator has no transmit buffer to clear.
      if (FClearBuffer.load()) Log(".OpenDevice Demo -> KEIN ClearBuffer");
      // This has to precede the test below, so that the simulator gets the plain version request.
      // The setting is stored too and stays off for later opens.
      SetClearBuffer(false);
    }
    std::string command;
    if (FClearBuffer.load()) {
      Log(".OpenDevice: " + openString + " get version, clear transmit buffer");
      command.assign(1, static_cast<char>(kVersionClearBuffer));
      // Both waits are set before the command goes out: the answer comes on the report thread, and
      // VersionReport ends or monitors only a wait that is already set.
      FWaitBufferCleared.store(true);
      Log(".OpenDevice: WaitBufferCleared");
      FWaitFHRData.store(true);
      Log(".OpenDevice: WaitFHRData");
    } else {
      Log(".OpenDevice: " + openString + " get version");
      command.assign(1, static_cast<char>(kVersionRequest));
      // No clearing is requested, so no wait may stay set for it. FHR data may still be read after
      // the version report, but without a wait and its time monitoring.
      ResetWaitBufferCleared();
      ResetWaitFHRData();
    }
    SendCommand(command);
  } else {
    // TCP-fed and replayed sources take no commands.
    ResetWaitBufferCleared();
    ResetWaitFHRData();
    ResetWait7F51();
  }
  if (openString == kDemoData) SendDemoCommands();
  return {};
}

void TTavroSessionItem::SendDemoCommands() {
  // A channel setting outside 0 to 23 falls back to 0, in the settings as well.
  if (FDemoChannels.load() > 23 || FDemoChannels.load() < 0) {
    FDemoChannels.store(0);
    if (CanWriteSettings()) FSettings->WriteInteger(Key("DemoChannels"), 0);
  }
  const int32_t channels = FDemoChannels.load();
  Log(".OpenDevice: DemoData set channel count=" + std::to_string(channels));
  SendCommand(ChannelCommand(channels));
  Log(".OpenDevice: DemoData set mode=" + std::to_string(FDemoMode.load()) +
      ", rate=" + std::to_string(FDemoRate.load()));
  // Mode and rate are commands of one byte each, told apart by their offset: mode 2 is sent as
  // 0x42, rate index 5 as 0x25.
  SendCommand(std::string(1, static_cast<char>(FDemoMode.load() + 0x40)));
  SendCommand(std::string(1, static_cast<char>(FDemoRate.load() + 0x20)));
}

void TTavroSessionItem::SetClearBuffer(bool value) {
  // The exchange returns the old value, so the settings are written only on a real change.
  if (FClearBuffer.exchange(value) == value) return;
  if (CanWriteSettings()) FSettings->WriteBool(Key("ClearBuffer"), value);
}

// ---- Closing ----

void TTavroSessionItem::CloseDevice(bool stopServer) {
  if (!FOpened.load()) return;
  // The id is asked for before the base class closes the connection.
  const uint8_t userID = GetDeviceUserID();
  if (userID == kNoUserID) {
    Log(".CloseDevice: UserID beibehalten " + std::to_string(FUserID.load()));
  } else {
    // The id the shared device gave us is offered again at the next open.
    FUserID.store(userID);
    if (CanWriteSettings()) FSettings->WriteInteger(Key("UserID"), userID);
    Log(".CloseDevice: UserID=" + std::to_string(userID));
  }
  TTavro_SessionItem::CloseDevice(stopServer);
  int32_t partnerIndex = -1;
  bool partnerIsCopy = false;
  // The callback only copies the index and the copy flag; the link is called after WithPartner has
  // returned. An index still at -1 means there is no partner to report as closed.
  WithPartner([&](TTavroSessionItem& partner) {
    partnerIndex = static_cast<int32_t>(partner.GetIndex());
    partnerIsCopy = partner.IsCopy();
  });
  if (partnerIndex >= 0) MultiSamplerLink()->UpdateSession(partnerIndex, partnerIsCopy, seClosed, "");
}

// ---- Serial number, peer address, USB attach ----

uint32_t TTavroSessionItem::GetSerialNumber() {
  uint32_t result = FSerialNumber.load();
  // A copy never asks the device; it gets its number from the main session through WithPartner
  // below.
  if (FIsCopy || FSerialNumberRead.load()) return result;
  if (GetOpenString() == "none") {
    Log(".GetSerialNumber no connection");
    // Marked as read although no device was asked: later calls return the stored number at once.
    FSerialNumberRead.store(true);
  } else {
    const int32_t serial = Api().Multi_GetSerialNumber(GetMultiID());
    result = static_cast<uint32_t>(serial);
    Log(".GetSerialNumber from device=" + IntToHexText(serial, 8));
    FSerialNumber.store(result);
    // -1 means the number could not be read. The flag then stays false, the next call asks again,
    // and this one returns 0xFFFFFFFF, the value AddConnectedUsers tests for.
    FSerialNumberRead.store(serial != -1);
    // Must follow the flag: UpdateNominalFrequencies returns early while the serial number counts
    // as unread.
    if (serial != -1) UpdateNominalFrequencies();
  }
  const bool read = FSerialNumberRead.load();
  WithPartner([&](TTavroSessionItem& copy) {
    copy.BaseSetSerialNumber(result);
    copy.FSerialNumberRead.store(read);
  });
  return result;
}

void TTavroSessionItem::SetServerIPforPeer(const std::string& ip) {
  // An empty address is accepted and passed on; an invalid one leaves the stored address
  // unchanged.
  if (!ip.empty() && !IsValidIPv4(ip)) {
    LogErr(".SetServerIPforPeer failed: invalid IP=" + ip);
    return;
  }
  {
    std::lock_guard lock(FCounterLock);
    FServerIPforPeer = ip;
  }
  Log(".SetServerIPforPeer " + ip);
  // The call needs a writable buffer, because it returns its error text there. The address stays
  // stored even when the call fails.
  std::string buffer = ip;
  if (Api().Multi_SetServerIPforPeer(GetMultiID(), buffer) != mrOk) {
    LogErr(" Multi_SetServerIPforPeer failed: " + BufferToString(buffer));
  }
}

void TTavroSessionItem::CheckUsbAttached(const std::string& deviceText) {
  const std::string openString = GetOpenString();
  if (FIsCopy || FOpened.load() || openString.empty()) return;
  // The device name is what stands before the user id: "ttyUSB1 USERID=2" gives "ttyUSB1". Without
  // the key the whole string is the name; an empty name matches nothing.
  const std::string name = Trim(openString.substr(0, openString.find(kUserIdKey)));
  if (!ContainsWholeName(deviceText, name)) return;
  Log(".CheckUsbAttached: auto open");
  const std::string error = OpenDevice();
  if (!error.empty()) {
    LogErr(".CheckUsbAttached: auto open failed");
  } else {
    Log(".CheckUsbAttached: auto open ok");
  }
}

}  // namespace zrv
