/*
 * Passes the configuration worker's calls on to the source API, each with the number of the one
 * source this object serves. The session is needed only for the transfer-interrupted notice, and
 * the source's device only for the firmware version. Both are looked up anew at each call.
 */
#include "sessions/ConfigSourceCounter.h"

#include <utility>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {

TConfigSourceCounter::TConfigSourceCounter(int32_t multiID, std::shared_ptr<TTavro_SessionItem> session,
                                           std::shared_ptr<TTavro_SourceApi> api)
    : FMultiID(multiID), FSession(std::move(session)), FApi(api ? std::move(api) : DefaultTavroSourceApi()) {}

TMultiResultCode TConfigSourceCounter::SendCommand(std::string& buffer) {
  return FApi->Multi_SendCommand(FMultiID, buffer);
}

int32_t TConfigSourceCounter::ReadToolsData(uint8_t count, std::string& data) {
  return FApi->Multi_ReadToolsData(FMultiID, count, data);
}

TMultiResultCode TConfigSourceCounter::GetToolsData(std::string& data) {
  return FApi->Multi_GetToolsData(FMultiID, data);
}

TMultiResultCode TConfigSourceCounter::OpenConnection(std::string& buffer, bool toolsMode) {
  return toolsMode ? FApi->Multi_OpenConnectionContextTool(FMultiID, buffer, true)
                   : FApi->Multi_OpenConnection(FMultiID, buffer, true);
}

void TConfigSourceCounter::CloseConnection() {
  FApi->Multi_CloseConnection(FMultiID);
}

int32_t TConfigSourceCounter::GetPendingCommands() {
  return FApi->Multi_GetPendingCommands(FMultiID);
}

bool TConfigSourceCounter::TakeTransferInterrupted() {
  // The locked pointer keeps the session alive during the call, even if its last other owner lets
  // go meanwhile.
  const std::shared_ptr<TTavro_SessionItem> session = FSession.lock();
  return session && session->TakeTransferInterrupted();
}

void TConfigSourceCounter::SetFirmwareVersionNumber(int32_t version) {
  const TActualDeviceAccess access = FApi->Multi_GetActualDevice(FMultiID);
  // The access object is held until the version is set. If it is empty or has no device, the
  // version is dropped without an error.
  if (access && access->GetDevice() != nullptr) access->GetDevice()->SetFirmwareVersionNumber(version);
}

}  // namespace zrv
