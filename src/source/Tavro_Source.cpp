// Source object: creation and end, the actual device, settings, device
// requests and getters. The factory and the user check are in
// Tavro_SourceConnection.cpp.
#include "source/Tavro_Source.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

namespace {

// Keeps a device and the report wrapper around it as one pair. SetActualDevice installs or removes
// both, and Device() hands the device out only while the wrapper exists, so the getters fall back
// to fixed values when nothing is open. Several settings are stored in the source and passed to an
// open device at once; a device installed later receives the stored values. Requests to the
// instrument are first checked against connection type, peer and, for one of them, firmware, and
// then go through SendCommand.
constexpr const char* kColdfireCaption =
    "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved";
constexpr const char* kESPCaption = "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";
constexpr int kLoggerAttempts = 8;

// Both types refuse the user request and the reset; the log texts call them RawQMJ.
bool IsFPGAConnection(uint8_t type) {
  return type == Tavro_FPGAUSB || type == Tavro_FPGANet;
}

}  // namespace

// No device exists yet, so this only prepares the logs, their headers and the output folder. The
// header lines are built from member defaults and the host's version text, which is why FHost must
// be usable already during construction.
TSourceItem::TSourceItem(int32_t multiID, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                         ITavro_SourceHost& host)
    : FHost(host), FMultiID(multiID), FReceiveEvent(receiveEvent), FResetEventWhenEmpty(resetEventWhenEmpty) {
  FState.FormatSettings = DefaultFormatSettings();
  // Device code that knows only LogId writes its stream lines to LogId + 1
  // and LogId + 2, so the three IDs must follow each other. Another thread
  // creating a logger in between spoils a triple; then take a new one.
  for (int attempt = 0; attempt < kLoggerAttempts; ++attempt) {
    FLogId = CreateLogger();
    FStreamLogId = CreateLogger();
    FStreamDbgLogId = CreateLogger();
    // A negative first ID ends the loop at once, since retrying would not help the ID check.
    // Otherwise IDs 5, 6, 7 are accepted, while 5, 7, 8 lead to another attempt, up to
    // kLoggerAttempts.
    if (FLogId < 0 || (FStreamLogId == FLogId + 1 && FStreamDbgLogId == FLogId + 2)) break;
  }
  LogSetLimit(FStreamLogId, TLogLimitType::logCreateNew, 0);
  LogSetLimit(FStreamDbgLogId, TLogLimitType::logCreateNew, 0);
  FName = fmt::format("TSourceItem[{}]", multiID);
  const std::string version = VersionHeaderLine();
  LogSetHeader(FLogId, std::vector<std::string>{version, ""});
  // The third header line is the block caption, still empty here because no device is open.
  // SetStreamLogCaption later replaces exactly this line by its index, so the order of the three
  // entries matters.
  LogSetHeader(FStreamLogId, std::vector<std::string>{version, "", BlockHeaderCaption()});
  FOutputPath = GetExeDirectory();
  LogSetExceptionLog(FLogId, true);
  LogSetExceptionFolder(FLogId, FOutputPath);
}

// The connection is closed while the logs are still open, because CloseConnection writes its
// progress and any failure to the main log. The log files are therefore released last.
TSourceItem::~TSourceItem() {
  CloseConnection();
  CloseReportFile();
  LogSetFile(FLogId, "", false);
  LogSetFile(FStreamLogId, "", false);
  LogSetFile(FStreamDbgLogId, "", false);
}

// Tests the wrapper rather than FDevice itself. A non-null result thus also guarantees that
// FActualDevice may be dereferenced, which GetFirmwareVersion relies on.
TTavro_BaseDevice* TSourceItem::Device() const {
  return FActualDevice ? FDevice.get() : nullptr;
}

std::string TSourceItem::VersionHeaderLine() const {
  return "Tavro-DLL Version: " + FHost.LibraryVersion() + ", ReportLog=" + BoolToStr(FState.ReportLog) +
         ", LowLevelLog=" + BoolToStr(FLowLevelLog);
}

// The caption depends on the peer type, as the two kinds of peer have different block columns.
// Without a device, or with another peer type, the text is empty.
std::string TSourceItem::BlockHeaderCaption() const {
  const TTavro_BaseDevice* device = Device();
  if (!device) return {};
  switch (device->GetPeerType()) {
    case TTavro_PeerType::Coldfire:
      return kColdfireCaption;
    case TTavro_PeerType::ESP:
      return kESPCaption;
    default:
      return {};
  }
}

// Changes only the line at index 2 and keeps the version line and the blank line. A missing or
// shorter header is first extended to three entries, so the index is valid in every case.
void TSourceItem::SetStreamLogCaption() {
  std::vector<std::string> header = LogGetHeader(FStreamLogId).value_or(std::vector<std::string>{});
  if (header.size() < 3) header.resize(3);
  header[2] = BlockHeaderCaption();
  LogSetHeader(FStreamLogId, std::move(header));
}

// ---------------------------------------------------------------------------
// The actual device

std::unique_ptr<TTavro_BaseDevice> TSourceItem::SetActualDevice(std::unique_ptr<TTavro_BaseDevice> device,
                                                                bool freeOld) {
  // With nothing to install and nothing to remove there is no log line either, so repeated closing
  // stays silent.
  if (!device && !FDevice) return nullptr;
  LogInfo(FLogId, FName + ".SetActualDevice " + (device ? device->ToString() : std::string("nil")));
  // The wrapper holds a plain pointer to the device and must go before it. From here until the new
  // wrapper is stored, Device() answers null.
  FActualDevice.reset();
  std::unique_ptr<TTavro_BaseDevice> old = std::move(FDevice);
  // The gate's lambda captures this source. A device handed back to the caller may outlive the
  // source, so it must not keep a way to call into it.
  if (old) old->SetCommandGate(nullptr);
  if (freeOld && old) {
    LogInfo(FLogId, FName + ".SetActualDevice free old device=" + old->ToString());
    // The host's list refers to the device by address, so the entry has to be dropped while the
    // object still exists.
    FHost.RemoveVanishedDevice(old.get());
    old.reset();
  }
  if (device) {
    // The stored settings are applied before the device becomes visible through Device(), so
    // choices made while nothing was open take effect from its first use.
    device->SetLowLevelLog(FLowLevelLog);
    // The wrapper takes the raw address. Moving the unique_ptr into FDevice further down transfers
    // ownership without moving the object, so this address stays valid.
    auto report = std::make_unique<TTavro_ReportDevice>(device.get());
    report->SetReportLog(FState.ReportLog);
    device->SetFormatSettings(FState.FormatSettings);
    device->SetCalibFactorFloatToInt(FState.Divisor7901);
    device->SetOpt7019(FOpt7019);
    // Memory writes of the device pass the same command checks and queue.
    device->SetCommandGate([this](std::string& cmd) { return SendCommand(cmd); });
    // Read now because device is null after the move below.
    const uint8_t type = device->GetConnectionType();
    FDevice = std::move(device);
    FActualDevice = std::move(report);
    // Needs both members in place: the caption is taken from Device(), which would still answer
    // null before FActualDevice is set.
    SetStreamLogCaption();
    FTextLineSource = type == Tavro_TxtFile || type == Tavro_TCP_Device;
  }
  // Null when the old device was freed or there was none; otherwise the caller now owns it.
  return old;
}

// Lets no std::exception out, which the destructor depends on. Calling it with nothing open does
// nothing.
void TSourceItem::CloseConnection() {
  try {
    if (FActualDevice) {
      LogInfo(FLogId, FName + ".CloseConnection");
      try {
        // Has its own try block so that a port that fails to close is logged and the device is
        // still detached and freed afterwards.
        FDevice->ClosePort();
      } catch (const std::exception& e) {
        LogException(FLogId, FName + ".CloseConnection FActualDevice.Device.ClosePort failed", e);
      }
    }
    SetActualDevice(nullptr, true);
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".CloseConnection failed", e);
  }
}

// ---------------------------------------------------------------------------
// Settings

Tavro_Result TSourceItem::SetServerIPforPeer(const std::string& ip) {
  LogInfo(FLogId, FName + ".SetServerIPforPeer old=" + FServerIPforPeer + ", new=" + ip);
  FServerIPforPeer = ip;
  return Tavro_No_Err;
}

// Logs only a real change, but passes the value to the device every time.
void TSourceItem::SetOpt7019(bool on) {
  if (FOpt7019 != on) LogInfo(FLogId, FName + ".SetOpt7019=" + BoolToStr(on));
  FOpt7019 = on;
  if (TTavro_BaseDevice* device = Device()) device->SetOpt7019(on);
}

void TSourceItem::SetIsVKPonly(bool on) {
  if (FIsVKPonly == on) return;
  FIsVKPonly = on;
  LogInfo(FLogId, FName + ".SetIsVKPonly " + BoolToStr(on));
  // Only switching on touches the read timeout. Switching off leaves the device's current timeout
  // as it is.
  if (TTavro_BaseDevice* device = Device(); device && on) device->SetReadTimeoutMs(kVKPReadTimeoutMs);
}

void TSourceItem::SetLowLevelLog(bool on) {
  if (FLowLevelLog != on) LogInfo(FLogId, FName + ".SetLowLevelLog=" + BoolToStr(on));
  FLowLevelLog = on;
  if (TTavro_BaseDevice* device = Device()) device->SetLowLevelLog(on);
}

void TSourceItem::SetReportLog(bool on) {
  if (FState.ReportLog != on) LogInfo(FLogId, FName + ".SetReportLog=" + BoolToStr(on));
  FState.ReportLog = on;
  if (FActualDevice) FActualDevice->SetReportLog(on);
}

// Other characters are ignored without an error. For ',' the thousands separator becomes '.', so
// the two can never be equal. The settings live in FState, which the decoders share, and the
// device is given them as well.
void TSourceItem::SetDecimalSeparator(char ch) {
  if (ch != '.' && ch != ',') return;
  TFormatSettings& fs = FState.FormatSettings;
  const char thousands = ch == '.' ? ',' : '.';
  if (fs.DecimalSeparator == ch && fs.ThousandSeparator == thousands) return;
  fs.DecimalSeparator = ch;
  fs.ThousandSeparator = thousands;
  LogInfo(FLogId, FName + ".SetDecimalSeparator " + ch);
  if (TTavro_BaseDevice* device = Device()) device->SetFormatSettings(fs);
}

// ---------------------------------------------------------------------------
// Device requests

Tavro_Result TSourceItem::RequestConnectedUser() {
  TTavro_BaseDevice* device = Device();
  if (!device) {
    LogError(FLogId, FName + ".RequestConnectedUser: ActualDevice=nil");
    return Tavro_DeviceNotFound;
  }
  const uint8_t type = device->GetConnectionType();
  const TTavro_PeerType peer = device->GetPeerType();
  // Prefers the version found in the reports over the device's own number. A result of -1 falls
  // below both limits and is refused for these two peers.
  const int32_t firmware = GetFirmwareVersion();
  const char* refusal = nullptr;
  if (type == Tavro_CAN_Redir)
    refusal = ".RequestConnectedUser: not supported CAN";
  else if (type == Tavro_Simul)
    refusal = ".RequestConnectedUser: not supported Demo";
  else if (IsFPGAConnection(type))
    refusal = ".RequestConnectedUser: not supported RawQMJ";
  else if (peer == TTavro_PeerType::ESP && firmware <= 100)
    refusal = ".RequestConnectedUser: not supported ESP FW <= 100";
  else if (peer == TTavro_PeerType::Coldfire && firmware < 45)
    refusal = ".RequestConnectedUser: not supported CF FW < 45";
  else if (peer == TTavro_PeerType::Coldfire && type == Tavro_Serial)
    refusal = ".RequestConnectedUser: not supported CF serial";
  if (refusal) {
    LogError(FLogId, FName + refusal);
    return Tavro_DLL_internalError;
  }
  LogInfo(FLogId, FName + ".RequestConnectedUser");
  // Must be a modifiable string of three bytes: SendCommand takes it by reference and puts the
  // reason there on refusal, which the error line below then prints.
  std::string cmd{'\x85', 'B', '\x01'};
  const Tavro_Result result = SendCommand(cmd);
  if (result != Tavro_No_Err) LogError(FLogId, FName + ".RequestConnectedUser failed: " + cmd);
  return result;
}

// Uses the same refusals as RequestConnectedUser but has no firmware limit. The second command
// byte depends on the peer, 'Q' for ESP and 'P' for Coldfire.
Tavro_Result TSourceItem::ResetDevice() {
  TTavro_BaseDevice* device = Device();
  if (!device) {
    LogError(FLogId, FName + ".ResetDevice: ActualDevice=nil");
    return Tavro_DeviceNotFound;
  }
  const uint8_t type = device->GetConnectionType();
  const TTavro_PeerType peer = device->GetPeerType();
  const char* refusal = nullptr;
  if (type == Tavro_CAN_Redir)
    refusal = ".ResetDevice: not supported CAN";
  else if (type == Tavro_Simul)
    refusal = ".ResetDevice: not supported Demo";
  else if (IsFPGAConnection(type))
    refusal = ".ResetDevice: not supported RawQMJ";
  else if (peer == TTavro_PeerType::Coldfire && type == Tavro_Serial)
    refusal = ".ResetDevice: not supported CF serial";
  if (refusal) {
    LogError(FLogId, FName + refusal);
    return Tavro_DLL_internalError;
  }
  std::string cmd;
  if (peer == TTavro_PeerType::ESP)
    cmd = {'\x85', 'Q'};
  else if (peer == TTavro_PeerType::Coldfire)
    cmd = {'\x85', 'P'};
  else
    return Tavro_DLL_internalError;
  // Logged as hex and before sending, because the first byte is not printable and SendCommand may
  // overwrite cmd.
  LogInfo(FLogId, FName + ".ResetDevice " + RawStrToHex(cmd));
  const Tavro_Result result = SendCommand(cmd);
  if (result != Tavro_No_Err) LogError(FLogId, FName + ".ResetDevice failed: " + cmd);
  return result;
}

void TSourceItem::ReSync() {
  LogInfo(FLogId, "TSourceItem.ReSync");
  if (FActualDevice) FActualDevice->ReSync();
}

// Clearing the error also discards the phase data, even when no device is open; setting it leaves
// that data alone.
void TSourceItem::SetReferenceClockError(bool on) {
  if (TTavro_BaseDevice* device = Device()) device->SetReferenceClockError(on);
  if (!on) ResetPhaseData();
}

// An installed device is not enough, it must also be connected. On failure text carries the
// message instead of data, so callers have to check the code first.
Tavro_Result TSourceItem::GetToolsData(std::string& text) {
  TTavro_BaseDevice* device = Device();
  if (!device || !device->IsConnected()) {
    text = "No connection";
    return Tavro_DeviceNotConnected;
  }
  text = device->GetToolsData();
  return Tavro_No_Err;
}

Tavro_Result TSourceItem::ReadToolsData(uint8_t maxLen, std::string& text) {
  TTavro_BaseDevice* device = Device();
  if (!device || !device->IsConnected()) {
    text = "No connection";
    return Tavro_DeviceNotConnected;
  }
  text = device->ReadToolsBuffer(maxLen);
  return Tavro_No_Err;
}

// ---------------------------------------------------------------------------
// Getters

uint16_t TSourceItem::GetHardFeature() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetHardFeature() : 0;
}

int32_t TSourceItem::GetFirmwareVersion() const {
  const TTavro_BaseDevice* device = Device();
  if (!device) return -1;
  // -1 from the wrapper means no version from the reports yet. With -1 there and 45 from the
  // device, the answer is 45.
  const int32_t reported = FActualDevice->GetFVersion();
  return reported != -1 ? reported : device->GetFirmwareVersionNumber();
}

uint8_t TSourceItem::GetConnectionType() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetConnectionType() : 255;
}

// Asks for GetCFUserID, whereas UserID() below asks for GetUserID; the two are separate values and
// not interchangeable.
uint8_t TSourceItem::GetConnectionUserID() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetCFUserID() : TTavro_BaseDevice::NoUserID;
}

int32_t TSourceItem::GetSerialNumberValue() const {
  TTavro_BaseDevice* device = Device();
  return device ? device->GetSerialNumberValue() : -1;
}

uint8_t TSourceItem::GetDeviceStartState() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetDeviceStartState() : 0;
}

// The remote check comes first because the registry's access functions are meant for
// network-module devices only.
uint16_t TSourceItem::GetServerPort() const {
  const TTavro_BaseDevice* device = Device();
  if (!device || !device->IsRemote()) return 0;
  return FHost.DeviceRegistry().ServerPort(*device);
}

std::string TSourceItem::GetServerAddress() const {
  const TTavro_BaseDevice* device = Device();
  if (!device || !device->IsRemote()) return {};
  return FHost.DeviceRegistry().ServerAddress(*device);
}

// Without a wrapper the caller gets a local structure that was explicitly cleared, never leftovers
// of a previous connection.
TTavro_Statistics TSourceItem::GetStatistics() const {
  if (FActualDevice) return FActualDevice->GetStatistics();
  TTavro_Statistics statistics;
  statistics.Clear();
  return statistics;
}

// Works without a device too, as the type is then 255.
bool TSourceItem::IsFileSource() const {
  const uint8_t type = GetConnectionType();
  return type == Tavro_BinFile || type == Tavro_TxtFile || type == Tavro_RawFile;
}

int32_t TSourceItem::GetPendingCommands() const {
  return FActualDevice ? FActualDevice->PendingCmdsCount() : 0;
}

std::string TSourceItem::GetDllLogFileName() const {
  return LogGetFileName(FLogId);
}

// ---------------------------------------------------------------------------
// What the decoders ask of the source

std::string TSourceItem::LibraryVersion() {
  return FHost.LibraryVersion();
}

bool TSourceItem::HasDevice() const {
  return Device() != nullptr;
}

uint8_t TSourceItem::PeerType() const {
  const TTavro_BaseDevice* device = Device();
  return device ? static_cast<uint8_t>(device->GetPeerType()) : 0;
}

uint8_t TSourceItem::UserID() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetUserID() : TTavro_BaseDevice::NoUserID;
}

int32_t TSourceItem::ReceivedSec() const {
  const TTavro_BaseDevice* device = Device();
  return device ? device->GetReceivedSec() : 0;
}

void TSourceItem::SetReceivedSec(int32_t sec) {
  if (TTavro_BaseDevice* device = Device()) device->SetReceivedSec(sec);
}

void TSourceItem::AddTransmitBufferOverflow() {
  if (TTavro_BaseDevice* device = Device()) device->AddTransmitBufferOverflow();
}

// The server address passed along is empty unless the device is remote.
std::string TSourceItem::UsersToText(const std::string& data) {
  TTavro_BaseDevice* device = Device();
  if (!device) return {};
  return device->UsersToText(data, GetServerAddress());
}

std::string TSourceItem::Check7902Report(const std::string& data) {
  TTavro_BaseDevice* device = Device();
  return device ? device->Check7902Report(data) : std::string();
}

// Reports what the wrapper says, not the FIsVKPonly setting that GetIsVKPonly returns. Without a
// wrapper it is false.
bool TSourceItem::IsVKPOnly() const {
  return FActualDevice && FActualDevice->IsVKPOnly();
}

}  // namespace zrv
