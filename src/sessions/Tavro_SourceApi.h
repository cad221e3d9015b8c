// The source API as an instrument session reaches it: one object with the
// Multi_ routines the session calls, each forwarding to the routine of the
// same name (source/Gathera.h), plus the write access to the shared device
// information. The program uses the default object; tests derive from it and
// override the routines whose answers they script (a failing or throwing
// command, a server that starts on a chosen port), keeping the rest real.
//
// Threads: as the routines themselves, callable from any thread; the default
// object has no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Tavro_DeviceInfo.h"
#include "source/Gathera.h"

namespace zrv {

class TTavro_SourceApi {
 public:
  virtual ~TTavro_SourceApi() = default;

  virtual int32_t Multi_CreateSource();
  virtual TMultiResultCode Multi_OpenConnection(int32_t multiID, std::string& buffer, bool blockingIO);
  virtual void Multi_CloseConnection(int32_t multiID);
  virtual TMultiResultCode Multi_SendCommand(int32_t multiID, std::string& buffer);
  // What the device configuration worker uses besides.
  virtual TMultiResultCode Multi_OpenConnectionContextTool(int32_t multiID, std::string& buffer,
                                                           bool blockingIO);
  virtual int32_t Multi_GetPendingCommands(int32_t multiID);
  // The next report record; kind None when there is none.
  virtual void Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t multiID);
  // Tools data and direct device requests of the counter session, the
  // device-information worker and the device configuration worker.
  virtual int32_t Multi_ReadToolsData(int32_t multiID, uint8_t maxLen, std::string& data);
  virtual TMultiResultCode Multi_GetToolsData(int32_t multiID, std::string& data);
  virtual TMultiResultCode Multi_SetFHRDataString(int32_t multiID, const std::string& text);
  virtual TMultiResultCode Multi_RequestConnectedUser(int32_t multiID);
  virtual TMultiResultCode Multi_ResetDevice(int32_t multiID);
  virtual void Multi_GetStatistics(TTavro_Statistics& statistics, int32_t multiID);
  virtual TMultiResultCode Multi_SimulateDataLoss(int32_t multiID);

  virtual TMultiResultCode Multi_DebugFlags(int32_t multiID, bool reportLog, bool lowLevelLog);
  virtual TMultiResultCode Multi_SetDllLogLimit(int32_t multiID, uint8_t limitType, int32_t size);
  virtual std::string Multi_SetDllLog(int32_t multiID, bool enable, const std::string& name);
  virtual std::string Multi_SetDllErrorLog(int32_t multiID, bool enable, const std::string& name);
  virtual std::string Multi_GetDllLogFileName(int32_t multiID);
  virtual std::string Multi_SetStreamLog(int32_t multiID, bool enable, const std::string& name,
                                         bool errorLog);
  virtual std::string Multi_SetOutputPath(int32_t multiID, const std::string& path);
  virtual TMultiResultCode Multi_SetDecimalSeparator(int32_t multiID, char ch);

  virtual TMultiResultCode Multi_SaveBinaryData(int32_t multiID, const std::string& name);
  virtual TMultiResultCode Multi_StopSaveBinaryData(int32_t multiID);
  virtual TMultiResultCode Multi_SaveReportData(int32_t multiID, const std::string& name);
  virtual TMultiResultCode Multi_StopSaveReportData(int32_t multiID);

  virtual TMultiResultCode Multi_StartTcpServer(int32_t multiID, uint16_t& port);
  virtual TMultiResultCode Multi_StopTcpServer(int32_t multiID);
  virtual std::string Multi_GetTcpServerError(int32_t multiID);

  // What the counter session asks at open, close and on first need.
  virtual void Multi_SetSimulatorOptions(bool simulateLRT, bool simulateVKP);
  virtual TMultiResultCode Multi_SetServerIPforPeer(int32_t multiID, std::string& buffer);
  virtual TMultiResultCode Multi_SetKeep7016Timestamps(int32_t multiID, bool keep);
  virtual uint16_t Multi_GetServerPort(int32_t multiID);
  // The IP text of the source's open device (GetIP of the device behind
  // Multi_GetActualDevice); empty when closed or unknown.
  virtual std::string Multi_GetActualDeviceIP(int32_t multiID);
  virtual uint8_t Multi_GetUserID(int32_t multiID);
  virtual int32_t Multi_GetSerialNumber(int32_t multiID);
  virtual int32_t Multi_GetCalibFactor(int32_t multiID);
  virtual int32_t Multi_GetFirmwareVersion(int32_t multiID);
  virtual uint16_t Multi_GetHardFeature(int32_t multiID);
  // The VKP calibration values as text (mrNotSupported where the device
  // cannot take them).
  virtual TMultiResultCode Multi_SetCalibrationDataString(int32_t multiID, const std::string& text);

  // A copy of the device information of a serial number.
  virtual std::optional<TTavro_DeviceInfo> Multi_GetDeviceInfo(int32_t serialNumber);
  // Changes the listed entry of a serial number in place (under the list's
  // lock); false when there is none.
  virtual bool UpdateDeviceInfo(int32_t serialNumber, const std::function<void(TTavro_DeviceInfo&)>& change);

  // The source's report device under the source's guard; empty for an
  // invalid number or a closed source. Hold it briefly and take no store
  // lock meanwhile (a store's lock comes before a source's guard).
  virtual TActualDeviceAccess Multi_GetActualDevice(int32_t multiID);

  // What the counter session asks when the version report arrives: the FHR
  // read, and whether the device was opened in tool context (false without
  // a device).
  virtual TMultiResultCode Multi_ReadFHRData(int32_t multiID);
  virtual bool GetDeviceContextTool(int32_t multiID);
  // The open device's peer type (unknown without a device): the source knows
  // an ESP front end from its stream whatever the version text says.
  virtual TTavro_PeerType Multi_GetPeerType(int32_t multiID);

  // What the counter session's report road asks: the next report line (text
  // cut at 1023 characters; deviceMs written only with an answer; the
  // arrival: when it was read from the device, UTC ms, NaN unknown), whether
  // the source replays a file, whether an FHR read may start (mrOk) or one is
  // still running, and the device's start state (0 not known yet).
  virtual TMultiResultCode Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs,
                                             double& arrivalUtcMs);
  virtual bool Multi_IsFileDevice(int32_t multiID);
  virtual TMultiResultCode Multi_CheckReadFHRData(int32_t multiID);
  virtual uint8_t Multi_GetDeviceStartState(int32_t multiID);
};

// The object that forwards to the real routines, shared by every session.
std::shared_ptr<TTavro_SourceApi> DefaultTavroSourceApi();

}  // namespace zrv
