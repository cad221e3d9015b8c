// The counter of the configuration worker as the program has it: the source
// API routines of one source (through the session's TTavro_SourceApi) and the
// transfer-interrupted notice of its counter session. The worker holds it by
// a shared pointer; it refers to the session weakly, so neither the worker
// nor the dialog keeps a removed source alive (its notice is then false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sessions/ConfigThread.h"
#include "sessions/Tavro_SourceApi.h"

namespace zrv {

class TTavro_SessionItem;

class TConfigSourceCounter final : public IConfigCounter {
 public:
  // session: may be null (no transfer-interrupted notice then); api: null
  // takes the real source API.
  TConfigSourceCounter(int32_t multiID, std::shared_ptr<TTavro_SessionItem> session,
                       std::shared_ptr<TTavro_SourceApi> api = nullptr);

  TMultiResultCode SendCommand(std::string& buffer) override;
  int32_t ReadToolsData(uint8_t count, std::string& data) override;
  TMultiResultCode GetToolsData(std::string& data) override;
  TMultiResultCode OpenConnection(std::string& buffer, bool toolsMode) override;
  void CloseConnection() override;
  int32_t GetPendingCommands() override;
  bool TakeTransferInterrupted() override;
  void SetFirmwareVersionNumber(int32_t version) override;

 private:
  const int32_t FMultiID;
  const std::weak_ptr<TTavro_SessionItem> FSession;
  const std::shared_ptr<TTavro_SourceApi> FApi;
};

}  // namespace zrv
