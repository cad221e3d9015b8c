// Source object: the gate every command to the device passes.
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/Tavro_Source.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

// Refuses commands while no device is connected and hands the others to the
// report device, which keeps them in order. Checks by command code and
// device come with the command tables.
Tavro_Result TSourceItem::SendCommand(std::string& cmd) {
  try {
    if (!FActualDevice || !FDevice->IsConnected()) {
      cmd = "No connection, Command ignored: " + RawStrToHex(cmd);
      LogError(FLogId, FName + ".SendCommand " + cmd);
      return Tavro_CmdIgnored;
    }
    return FActualDevice->SendCommand(cmd);
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".SendCommand failed", e);
    cmd = "Command failed: EXCEP(" + source_detail::ExceptionClassName(e) + ") " + e.what();
    return Tavro_Err_Exception;
  }
}

}  // namespace zrv
