// Where the device events of the counter session hand over to the FHR data
// and the QMJ store's loss reasons. Until those parts take the reports, the
// session logs what arrived and ends the wait that the FHR data would have
// ended, so no report is ignored for ever.
#include "sessions/ZRV_Sessions.h"

namespace zrv {

void TTavroSessionItem::TakeDeviceFHRData(const std::string& text) {
  Log(".ThreadEvent_Report 7902: FHR data not applied: " + CleanDeviceText(text));
  // The data arrived: the session waits no longer.
  if (FWaitFHRData.load()) ResetWaitFHRData();
}

void TTavroSessionItem::TakeDataLoss(int32_t code) {
  Log(".ThreadEvent_Report 7FF2: data loss " + std::to_string(code));
}

}  // namespace zrv
