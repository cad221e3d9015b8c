/*
 * Registers one factory per device class; each call of a factory builds a new device, moving the
 * settings pointer into it, so the sensor sessions need not name the concrete types.
 */
#include "sessions/RegisterSensorDevices.h"

#include <memory>
#include <utility>

#include "sessions/LabJack_Device.h"
#include "sessions/SNMP_Device.h"
#include "sessions/ZRV_SensorSession.h"

namespace zrv {

void RegisterSensorDevices() {
  RegisterSensorDevice(TSensorDeviceClass::SNMP, [](std::shared_ptr<TZRVSettings> settings) {
    return std::make_shared<TSNMP_Device>(std::move(settings));
  });
  RegisterSensorDevice(TSensorDeviceClass::LabJack, [](std::shared_ptr<TZRVSettings> settings) {
    return std::make_shared<TLabJack_Device>(std::move(settings));
  });
}

}  // namespace zrv
