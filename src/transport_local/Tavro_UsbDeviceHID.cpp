// The HID half of the USB device object: opening and closing the HID wrapper.
// Report transport, tool-mode I/O and the HID service thread belong here as
// well; until they exist, a HID device opens its wrapper but refuses to
// write, so its OpenPort fails with "Can not write to device".
#include "foundation/LogUnit.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {

bool TTavro_UsbDevice::HIDOpen() {
  try {
    HidDevice = std::make_unique<TTavro_LibUsbDeviceHID>(GetLogId(), GetVendorId(), GetProductId(),
                                                         GetSerialnumber());
    try {
      HidDevice->Reset();
      LogInfo(GetLogId(), "LibUsb Tavro_HID device reset");
    } catch (const std::exception& e) {
      LogException(GetLogId(), "LibUsb Tavro_HID device reset", e);
      throw;
    }
    ClearError();
    return true;
  } catch (const std::exception& e) {
    HidDevice.reset();
    SetSystemErrorText(6, "Error open Tavro device \"" + GetPortName() + "\": ", e.what());
    if (!FOpenErrorReported.exchange(true)) LogError(GetLogId(), "### " + GetErrorText() + " ###");
    return false;
  }
}

bool TTavro_UsbDevice::HIDClose() {
  if (HidDevice) {
    HidDevice.reset();
    LogInfo(GetLogId(), "HID Device closed " + GetPortName());
  }
  return true;
}

void TTavro_UsbDevice::HIDCloseThread() {}

void TTavro_UsbDevice::HIDStartThread() {}

bool TTavro_UsbDevice::HIDWrite(const std::string&) {
  return false;
}

std::string TTavro_UsbDevice::HIDToolRead(uint8_t) {
  return {};
}

bool TTavro_UsbDevice::HIDThreadWrite(const std::string&) {
  return false;
}

bool TTavro_UsbDevice::HIDCheckDeviceClosed() {
  return HidDevice == nullptr;
}

int32_t TTavro_UsbDevice::HIDPendingCmdsCount() {
  return 0;
}

void TTavro_UsbDevice::HIDDeleteCommands() {}

}  // namespace zrv
