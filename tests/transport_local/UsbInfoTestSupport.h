// The description of a CDC counter as the USB scan gives it.
#pragma once

#include <string>

#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv::testing {

inline TTavro_UsbInfo CdcInfo(TUsbIdPair ids, const std::string& serial) {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_CDC;
  info.VendorId = ids.VendorId;
  info.ProductId = ids.ProductId;
  info.SerialNumber = serial;
  info.Product = "Tavro CDC";
  info.Manufacturer = "Tavro";
  return info;
}

}  // namespace zrv::testing
