/*
 * Gives sessions an object through which they reach the source functions of the zrv namespace.
 * Nearly every method hands its arguments unchanged to the free function of the same name and
 * returns its result as it is, with the source chosen by multiID. A few do more: they look into
 * the device behind a source and supply a neutral answer when there is none, or change an entry of
 * the device info list by serial number. The methods here use no member data, and
 * DefaultTavroSourceApi hands the same instance to every caller.
 */
#include "sessions/Tavro_SourceApi.h"

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"

namespace zrv {

int32_t TTavro_SourceApi::Multi_CreateSource() {
  // The zrv:: prefix is essential here and in the forwarders below. Without it the name would find
  // this member function first, and the call would recurse without end.
  return zrv::Multi_CreateSource();
}

TMultiResultCode TTavro_SourceApi::Multi_OpenConnection(int32_t multiID, std::string& buffer,
                                                        bool blockingIO) {
  // The buffer is passed on by reference, so the callee can change it and the caller must not
  // count on its text being the same afterwards. The same holds for the other calls that take a
  // non-const string.
  return zrv::Multi_OpenConnection(multiID, buffer, blockingIO);
}

void TTavro_SourceApi::Multi_CloseConnection(int32_t multiID) {
  zrv::Multi_CloseConnection(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_SendCommand(int32_t multiID, std::string& buffer) {
  return zrv::Multi_SendCommand(multiID, buffer);
}

void TTavro_SourceApi::Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t multiID) {
  // The output comes first and the id second, the reverse of most calls here; Multi_GetStatistics
  // has the same order.
  zrv::Multi_GetReportStruct(report, multiID);
}

int32_t TTavro_SourceApi::Multi_ReadToolsData(int32_t multiID, uint8_t maxLen, std::string& data) {
  // maxLen is 8 bits wide, so one call can ask for 255 at most. A larger argument loses its upper
  // bits on the way in: 256 arrives as 0.
  return zrv::Multi_ReadToolsData(multiID, maxLen, data);
}

TMultiResultCode TTavro_SourceApi::Multi_GetToolsData(int32_t multiID, std::string& data) {
  return zrv::Multi_GetToolsData(multiID, data);
}

TMultiResultCode TTavro_SourceApi::Multi_SetFHRDataString(int32_t multiID, const std::string& text) {
  return zrv::Multi_SetFHRDataString(multiID, text);
}

TMultiResultCode TTavro_SourceApi::Multi_RequestConnectedUser(int32_t multiID) {
  return zrv::Multi_RequestConnectedUser(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_ResetDevice(int32_t multiID) {
  return zrv::Multi_ResetDevice(multiID);
}

void TTavro_SourceApi::Multi_GetStatistics(TTavro_Statistics& statistics, int32_t multiID) {
  zrv::Multi_GetStatistics(statistics, multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_SimulateDataLoss(int32_t multiID) {
  return zrv::Multi_SimulateDataLoss(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_DebugFlags(int32_t multiID, bool reportLog, bool lowLevelLog) {
  return zrv::Multi_DebugFlags(multiID, reportLog, lowLevelLog);
}

TMultiResultCode TTavro_SourceApi::Multi_SetDllLogLimit(int32_t multiID, uint8_t limitType, int32_t size) {
  return zrv::Multi_SetDllLogLimit(multiID, limitType, size);
}

std::string TTavro_SourceApi::Multi_SetDllLog(int32_t multiID, bool enable, const std::string& name) {
  // The log switches and the output path return a text instead of a result code, so callers cannot
  // test them like the other calls.
  return zrv::Multi_SetDllLog(multiID, enable, name);
}

std::string TTavro_SourceApi::Multi_SetDllErrorLog(int32_t multiID, bool enable, const std::string& name) {
  return zrv::Multi_SetDllErrorLog(multiID, enable, name);
}

std::string TTavro_SourceApi::Multi_GetDllLogFileName(int32_t multiID) {
  return zrv::Multi_GetDllLogFileName(multiID);
}

std::string TTavro_SourceApi::Multi_SetStreamLog(int32_t multiID, bool enable, const std::string& name,
                                                 bool errorLog) {
  return zrv::Multi_SetStreamLog(multiID, enable, name, errorLog);
}

std::string TTavro_SourceApi::Multi_SetOutputPath(int32_t multiID, const std::string& path) {
  return zrv::Multi_SetOutputPath(multiID, path);
}

TMultiResultCode TTavro_SourceApi::Multi_SetDecimalSeparator(int32_t multiID, char ch) {
  return zrv::Multi_SetDecimalSeparator(multiID, ch);
}

TMultiResultCode TTavro_SourceApi::Multi_SaveBinaryData(int32_t multiID, const std::string& name) {
  return zrv::Multi_SaveBinaryData(multiID, name);
}

TMultiResultCode TTavro_SourceApi::Multi_StopSaveBinaryData(int32_t multiID) {
  return zrv::Multi_StopSaveBinaryData(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_SaveReportData(int32_t multiID, const std::string& name) {
  return zrv::Multi_SaveReportData(multiID, name);
}

TMultiResultCode TTavro_SourceApi::Multi_StopSaveReportData(int32_t multiID) {
  return zrv::Multi_StopSaveReportData(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_StartTcpServer(int32_t multiID, uint16_t& port) {
  // The port is a reference too: the callee can store another number in it, so read it again after
  // the call.
  return zrv::Multi_StartTcpServer(multiID, port);
}

TMultiResultCode TTavro_SourceApi::Multi_StopTcpServer(int32_t multiID) {
  return zrv::Multi_StopTcpServer(multiID);
}

std::string TTavro_SourceApi::Multi_GetTcpServerError(int32_t multiID) {
  return zrv::Multi_GetTcpServerError(multiID);
}

void TTavro_SourceApi::Multi_SetSimulatorOptions(bool simulateLRT, bool simulateVKP) {
  // Takes no multiID, so the options are not tied to one source.
  zrv::Multi_SetSimulatorOptions(simulateLRT, simulateVKP);
}

TMultiResultCode TTavro_SourceApi::Multi_SetServerIPforPeer(int32_t multiID, std::string& buffer) {
  return zrv::Multi_SetServerIPforPeer(multiID, buffer);
}

TMultiResultCode TTavro_SourceApi::Multi_SetKeep7016Timestamps(int32_t multiID, bool keep) {
  return zrv::Multi_SetKeep7016Timestamps(multiID, keep);
}

uint16_t TTavro_SourceApi::Multi_GetServerPort(int32_t multiID) {
  return zrv::Multi_GetServerPort(multiID);
}

std::string TTavro_SourceApi::Multi_GetActualDeviceIP(int32_t multiID) {
  const TActualDeviceAccess access = zrv::Multi_GetActualDevice(multiID);
  // Two cases give an empty text: no access to the source's device at all, or an access that holds
  // no device. The order matters, because the access may only be dereferenced once it has passed
  // the first test.
  if (!access || access->GetDevice() == nullptr) return {};
  // The returned string is built before the local access object is destroyed, so the device is
  // used only while the access is held.
  return access->GetDevice()->GetIP();
}

TMultiResultCode TTavro_SourceApi::Multi_OpenConnectionContextTool(int32_t multiID, std::string& buffer,
                                                                   bool blockingIO) {
  return zrv::Multi_OpenConnectionContextTool(multiID, buffer, blockingIO);
}

int32_t TTavro_SourceApi::Multi_GetPendingCommands(int32_t multiID) {
  return zrv::Multi_GetPendingCommands(multiID);
}

uint8_t TTavro_SourceApi::Multi_GetUserID(int32_t multiID) {
  return zrv::Multi_GetUserID(multiID);
}

int32_t TTavro_SourceApi::Multi_GetSerialNumber(int32_t multiID) {
  return zrv::Multi_GetSerialNumber(multiID);
}

int32_t TTavro_SourceApi::Multi_GetCalibFactor(int32_t multiID) {
  return zrv::Multi_GetCalibFactor(multiID);
}

int32_t TTavro_SourceApi::Multi_GetFirmwareVersion(int32_t multiID) {
  return zrv::Multi_GetFirmwareVersion(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_SetCalibrationDataString(int32_t multiID, const std::string& text) {
  return zrv::Multi_SetCalibrationDataString(multiID, text);
}

uint16_t TTavro_SourceApi::Multi_GetHardFeature(int32_t multiID) {
  return zrv::Multi_GetHardFeature(multiID);
}

std::optional<TTavro_DeviceInfo> TTavro_SourceApi::Multi_GetDeviceInfo(int32_t serialNumber) {
  // An empty optional has to be handled by the caller; UpdateNominalFrequencies gives up in that
  // case.
  return zrv::Multi_GetDeviceInfo(serialNumber);
}

bool TTavro_SourceApi::UpdateDeviceInfo(int32_t serialNumber,
                                        const std::function<void(TTavro_DeviceInfo&)>& change) {
  // Here the device info list is called directly. The change has to run before this returns, since
  // callers may capture their locals by reference, as UpdateNominalFrequencies does.
  return TavroDeviceInfoList().Update(serialNumber, change);
}

TActualDeviceAccess TTavro_SourceApi::Multi_GetActualDevice(int32_t multiID) {
  return zrv::Multi_GetActualDevice(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_ReadFHRData(int32_t multiID) {
  return zrv::Multi_ReadFHRData(multiID);
}

bool TTavro_SourceApi::GetDeviceContextTool(int32_t multiID) {
  // Unlike Multi_GetActualDeviceIP, this goes through the member function rather than the free
  // one, as does Multi_GetPeerType.
  const TActualDeviceAccess access = Multi_GetActualDevice(multiID);
  // The tests run from left to right, so the device is asked only when it exists. No device counts
  // as false.
  return access && access->GetDevice() != nullptr && access->GetDevice()->GetContextTool();
}

TTavro_PeerType TTavro_SourceApi::Multi_GetPeerType(int32_t multiID) {
  const TActualDeviceAccess access = Multi_GetActualDevice(multiID);
  // The conditional binds more loosely than &&, so both tests together choose between the device's
  // peer type and Unknown.
  return access && access->GetDevice() != nullptr ? access->GetDevice()->GetPeerType()
                                                  : TTavro_PeerType::Unknown;
}

TMultiResultCode TTavro_SourceApi::Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs,
                                                     double& arrivalUtcMs) {
  // Text, device time and arrival time all come back through references; the return value carries
  // only the result code.
  return zrv::Multi_GetReportEx(multiID, text, deviceMs, arrivalUtcMs);
}

bool TTavro_SourceApi::Multi_IsFileDevice(int32_t multiID) {
  return zrv::Multi_IsFileDevice(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_CheckReadFHRData(int32_t multiID) {
  return zrv::Multi_CheckReadFHRData(multiID);
}

uint8_t TTavro_SourceApi::Multi_GetDeviceStartState(int32_t multiID) {
  return zrv::Multi_GetDeviceStartState(multiID);
}

std::shared_ptr<TTavro_SourceApi> DefaultTavroSourceApi() {
  // Created on the first call, and the language guarantees that this happens once even if several
  // threads arrive together. The static pointer keeps its own share, so the object stays alive
  // when callers drop theirs.
  static const std::shared_ptr<TTavro_SourceApi> api = std::make_shared<TTavro_SourceApi>();
  return api;
}

}  // namespace zrv
