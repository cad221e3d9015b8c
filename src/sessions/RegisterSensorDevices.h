// The one place where the sensor devices of their own units (SNMP, LabJack)
// are made known to the sensor sessions. The program body calls it at
// start-up, after loading the LabJack library.
#pragma once

namespace zrv {

void RegisterSensorDevices();

}  // namespace zrv
