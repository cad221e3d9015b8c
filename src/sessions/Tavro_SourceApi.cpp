#include "sessions/Tavro_SourceApi.h"

#include "device/Tavro_BaseDevice.h"

namespace zrv {

int32_t TTavro_SourceApi::Multi_CreateSource() {
  return zrv::Multi_CreateSource();
}

TMultiResultCode TTavro_SourceApi::Multi_OpenConnection(int32_t multiID, std::string& buffer,
                                                        bool blockingIO) {
  return zrv::Multi_OpenConnection(multiID, buffer, blockingIO);
}

void TTavro_SourceApi::Multi_CloseConnection(int32_t multiID) {
  zrv::Multi_CloseConnection(multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_SendCommand(int32_t multiID, std::string& buffer) {
  return zrv::Multi_SendCommand(multiID, buffer);
}

void TTavro_SourceApi::Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t multiID) {
  zrv::Multi_GetReportStruct(report, multiID);
}

TMultiResultCode TTavro_SourceApi::Multi_DebugFlags(int32_t multiID, bool reportLog, bool lowLevelLog) {
  return zrv::Multi_DebugFlags(multiID, reportLog, lowLevelLog);
}

TMultiResultCode TTavro_SourceApi::Multi_SetDllLogLimit(int32_t multiID, uint8_t limitType, int32_t size) {
  return zrv::Multi_SetDllLogLimit(multiID, limitType, size);
}

std::string TTavro_SourceApi::Multi_SetDllLog(int32_t multiID, bool enable, const std::string& name) {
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
  return zrv::Multi_StartTcpServer(multiID, port);
}

TMultiResultCode TTavro_SourceApi::Multi_StopTcpServer(int32_t multiID) {
  return zrv::Multi_StopTcpServer(multiID);
}

std::string TTavro_SourceApi::Multi_GetTcpServerError(int32_t multiID) {
  return zrv::Multi_GetTcpServerError(multiID);
}

std::optional<TTavro_DeviceInfo> TTavro_SourceApi::Multi_GetDeviceInfo(int32_t serialNumber) {
  return zrv::Multi_GetDeviceInfo(serialNumber);
}

bool TTavro_SourceApi::UpdateDeviceInfo(int32_t serialNumber,
                                        const std::function<void(TTavro_DeviceInfo&)>& change) {
  return TavroDeviceInfoList().Update(serialNumber, change);
}

TActualDeviceAccess TTavro_SourceApi::Multi_GetActualDevice(int32_t multiID) {
  return zrv::Multi_GetActualDevice(multiID);
}

std::shared_ptr<TTavro_SourceApi> DefaultTavroSourceApi() {
  static const std::shared_ptr<TTavro_SourceApi> api = std::make_shared<TTavro_SourceApi>();
  return api;
}

}  // namespace zrv
