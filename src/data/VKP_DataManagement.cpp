#include "data/VKP_DataManagement.h"

namespace zrv {

TVKP_DataManagement::TVKP_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TDataManagement(logId, sessionIndex, isCopy, "TVKP_DataManagement") {
  LogLine(".Create");
}

TVKP_DataManagement::~TVKP_DataManagement() {
  LogLine(".Destroy");
}

void TVKP_DataManagement::Reset() {
  LogLine(".Reset");
  BaseReset();
}

void TVKP_DataManagement::DeviceOpened() {
  LogLine(".DeviceOpened");
  Reset();
}

}  // namespace zrv
