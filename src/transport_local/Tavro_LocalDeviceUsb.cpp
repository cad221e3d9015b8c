// The local device list and the enumerations of the maker's USB counters.
#include <cxxabi.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "device/Tavro_BaseDevice.h"
#include "foundation/LogUnit.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_LocalDevice.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/UsbBackend.h"

namespace zrv {
namespace {

// The first enumeration of the process names the libusb version.
std::atomic<bool> g_versionLogged{false};

// The atomic exchange lets exactly one caller see false, so the version is logged once even when
// enumerations run on several threads. The combined enumeration calls this before the HID and CDC
// ones, so its own name appears in the line and theirs do not.
void LogVersionOnce(int32_t logId, const std::string& name) {
  if (!g_versionLogged.exchange(true)) LogInfo(logId, name + " LibUsb version: " + GetUsbBackend().Version());
}

struct TNamedPair {
  TUsbIdPair Ids;
  const char* Name;
};

// Name is used only in the "no ... CDC devices found" line. The order here is also the order in
// which found devices enter the list.
constexpr TNamedPair kCdcPairs[] = {
    {kColdfireCdcIds, "Coldfire"},
    {kEspCdcIds, "ESP"},
    {kEspressifCdcIds, "Espressif"},
};
constexpr TUsbIdPair kHidPairs[] = {kHidSecondIds, kHidBootloaderIds, kHidCounterIds};

// The bus's devices with these ids, in one pass; a failed listing raises.
UsbDeviceList FindDevices(TUsbIdPair ids) {
  UsbDeviceList all, found;
  int r = GetUsbBackend().ListDevices(all);
  // A negative result is an error code; zero or more is accepted, so an empty bus gives an empty
  // list and no exception.
  if (r < 0) throw ELibUsb("FindDevices", r);
  for (auto& device : all) {
    const TUsbDeviceDescriptor& d = device->Descriptor();
    if (d.VendorId == ids.VendorId && d.ProductId == ids.ProductId) found.push_back(device);
  }
  return found;
}

// A string descriptor, read by opening the device briefly; empty when the
// descriptor has none.
std::string GetString(UsbDeviceRef& device, uint8_t index) {
  // Index 0 is USB's mark for "no such string", so the device is not opened at all in that case.
  if (index == 0) return {};
  std::unique_ptr<UsbConnection> connection;
  int r = device.Open(connection);
  if (r != kUsbSuccess) throw ELibUsb("Open", r);
  std::string text;
  r = connection->GetStringAscii(index, text);
  // EnumPair searches the message for "GetString" to tell an unreadable string from a failed open.
  // Changing this text changes which failures reach the caller.
  if (r < 0) throw ELibUsb("GetString", r);
  return text;
}

std::unique_ptr<TTavro_BaseDevice> MakeDevice(int32_t logId, TTavro_ConnectionType type,
                                              UsbDeviceRef& device) {
  const TUsbDeviceDescriptor& d = device.Descriptor();
  TTavro_UsbInfo info;
  info.ConnectionType = type;
  info.VendorId = d.VendorId;
  info.ProductId = d.ProductId;
  // Each non-zero index opens the device anew, up to three times here. A throw from one of them
  // abandons the whole device, so no entry with half its strings is made.
  info.SerialNumber = GetString(device, d.iSerialNumber);
  info.Product = GetString(device, d.iProduct);
  info.Manufacturer = GetString(device, d.iManufacturer);
  return std::make_unique<TTavro_UsbDevice>(logId, -1, nullptr, false, info);
}

// Joins messages with "; " and puts no separator before the first: "a" and then "b" give "a; b".
void AppendError(std::string& errorText, const std::string& text) {
  if (!errorText.empty()) errorText += "; ";
  errorText += text;
}

// The class name of an exception, without our namespace.
std::string ClassName(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc, so it is copied into text and released with free,
  // which also accepts the null returned on failure. The mangled name then serves as the fallback.
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  // rfind with position 0 tests the start only: "zrv::ELibUsb" becomes "ELibUsb", while a name
  // with the prefix further in is left whole.
  if (text.rfind("zrv::", 0) == 0) text.erase(0, 5);
  return text;
}

// One enumeration: the CDC and HID variants differ in a few texts only.
struct TEnumKind {
  const char* Name;
  TTavro_ConnectionType Type;
  bool LogNothingFound;
  bool AccessDeniedText;
  bool AppendListingError;
};

// Lists one id pair and adds what it finds to list. Failures derived from std::exception end here
// as log lines and error text, so one bad device or pair does not stop the rest.
void EnumPair(const TEnumKind& kind, int32_t logId, TUsbIdPair ids, const char* pairName,
              TTavro_LocalDeviceList& list, std::string& errorText) {
  const std::string name = kind.Name;
  UsbDeviceList devices;
  try {
    devices = FindDevices(ids);
  } catch (const std::exception& e) {
    if (kind.AppendListingError)
      AppendError(errorText, name + " FindDevices failed");
    else
      errorText = name + " FindDevices failed";
    LogException(logId, errorText, e);
    return;
  }
  if (devices.empty()) {
    if (kind.LogNothingFound) LogInfo(logId, name + ": no " + pairName + " CDC devices found");
    return;
  }
  for (auto& device : devices) {
    std::string text;
    try {
      list.Add(MakeDevice(logId, kind.Type, *device));
      // Success skips the reporting below the handlers, which is meant for failed devices with a
      // text set.
      continue;
    } catch (const ELibUsb& e) {
      const std::string message = e.what();
      // An unreadable string drops the device with a log line only; errorText stays as it was, so
      // the caller is not told of it.
      if (message.find("GetString") != std::string::npos) {
        LogError(logId, name + " ignore ELibUsb: " + message);
        continue;
      }
      if (kind.AccessDeniedText && e.Code() == kUsbErrorAccess)
        text = "Access to USB device denied. Please check membership in group root";
      else
        text = name + " Exception(" + ClassName(e) + ") " + message;
    } catch (const std::exception& e) {
      text = name + " Exception(" + ClassName(e) + ") " + e.what();
    }
    LogError(logId, text);
    AppendError(errorText, text);
  }
}

constexpr TEnumKind kCdcKind{"Tavro_EnumCDCDevices_Linux", Tavro_CDC, true, true, true};
constexpr TEnumKind kHidKind{"Tavro_EnumHIDDevices_Linux", Tavro_HID, false, false, false};

}  // namespace

// ---------------------------------------------------------------------------
// The list

TTavro_LocalDeviceList::TTavro_LocalDeviceList(int32_t logId, bool ownsObjects)
    : FLogId(logId), FOwnsObjects(ownsObjects) {}

TTavro_LocalDeviceList::~TTavro_LocalDeviceList() {
  if (FOwnsObjects)
    for (TTavro_BaseDevice* device : FItems) delete device;
}

TTavro_BaseDevice* TTavro_LocalDeviceList::Items(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range(fmt::format("List index ({}) out of bounds", index));
  return FItems[static_cast<size_t>(index)];
}

// Items checks the range first, so a bad index throws before anything changes. Storing the same
// pointer again must not delete it, hence the comparison with old.
void TTavro_LocalDeviceList::SetItem(int index, TTavro_BaseDevice* device) {
  TTavro_BaseDevice* old = Items(index);
  FItems[static_cast<size_t>(index)] = device;
  if (FOwnsObjects && old != device) delete old;
}

void TTavro_LocalDeviceList::Add(TTavro_BaseDevice* device) {
  FItems.push_back(device);
}

// Hands the device to the caller, who must delete it whatever FOwnsObjects says. Later entries
// move down by one.
TTavro_BaseDevice* TTavro_LocalDeviceList::Extract(int index) {
  TTavro_BaseDevice* device = Items(index);
  FItems.erase(FItems.begin() + index);
  return device;
}

void TTavro_LocalDeviceList::Delete(int index) {
  TTavro_BaseDevice* device = Extract(index);
  if (FOwnsObjects) delete device;
}

// Compares pointers, so null matches a null entry; IndexOfDevice instead asks IsSameDevice and
// passes over null entries.
bool TTavro_LocalDeviceList::Contains(const TTavro_BaseDevice* device) const {
  for (const TTavro_BaseDevice* d : FItems)
    if (d == device) return true;
  return false;
}

int TTavro_LocalDeviceList::IndexOfDevice(const TTavro_BaseDevice* device) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)] && FItems[static_cast<size_t>(i)]->IsSameDevice(device)) return i;
  return -1;
}

// Moves the connected devices into a new owning list and leaves the rest here. Returns null, not
// an empty list, when none is connected.
std::unique_ptr<TTavro_LocalDeviceList> TTavro_LocalDeviceList::ExtractOpenDevices() {
  std::unique_ptr<TTavro_LocalDeviceList> open;
  // Going backwards keeps the unvisited indexes valid while Extract shifts the tail. The result is
  // therefore reversed: open devices at 1 and 3 come out as 3, 1.
  for (int i = Count() - 1; i >= 0; --i) {
    TTavro_BaseDevice* device = FItems[static_cast<size_t>(i)];
    if (!device || !device->IsConnected()) continue;
    if (!open) open = std::make_unique<TTavro_LocalDeviceList>(FLogId, true);
    open->Add(Extract(i));
  }
  return open;
}

// ---------------------------------------------------------------------------
// Enumerations

std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumCDCDevices_Linux(int32_t logId, std::string& errorText) {
  // EnumPair appends to this text, so leftovers from an earlier call have to go first.
  errorText.clear();
  auto list = std::make_unique<TTavro_LocalDeviceList>(logId);
  LogVersionOnce(logId, kCdcKind.Name);
  for (const auto& pair : kCdcPairs) EnumPair(kCdcKind, logId, pair.Ids, pair.Name, *list, errorText);
  return list;
}

std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumHIDDevices_Linux(int32_t logId, std::string& errorText) {
  errorText.clear();
  auto list = std::make_unique<TTavro_LocalDeviceList>(logId);
  LogVersionOnce(logId, kHidKind.Name);
  for (const auto& ids : kHidPairs) EnumPair(kHidKind, logId, ids, "", *list, errorText);
  return list;
}

std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumUsbDevices_Linux(int32_t logId, std::string& errorText) {
  errorText.clear();
  LogVersionOnce(logId, "Tavro_EnumUsbDevices_Linux");
  // Each enumeration clears the text it is given, so a shared one would lose the HID errors when
  // CDC starts.
  std::string hidError, cdcError;
  std::unique_ptr<TTavro_LocalDeviceList> hid, cdc;
  try {
    hid = Tavro_EnumHIDDevices_Linux(logId, hidError);
  } catch (const std::exception& e) {
    LogException(logId, "Tavro_EnumHIDDevices failed", e);
    // An empty list stands in for the failed one, so the CDC devices are still returned and the
    // merge below needs no null check.
    hid = std::make_unique<TTavro_LocalDeviceList>(logId);
    hidError = e.what();
  }
  try {
    cdc = Tavro_EnumCDCDevices_Linux(logId, cdcError);
  } catch (const std::exception& e) {
    LogException(logId, "Tavro_EnumCDCDevices failed", e);
    cdc = std::make_unique<TTavro_LocalDeviceList>(logId);
    cdcError = e.what();
  }
  // CDC errors alone go out without a prefix. With HID error "x" and CDC error "y" the text is
  // "HID: x; CDC: y".
  if (hidError.empty()) {
    errorText = cdcError;
  } else {
    errorText = "HID: " + hidError;
    if (!cdcError.empty()) errorText += "; CDC: " + cdcError;
  }
  // The devices change owner here, so cdc gives up deleting them first. Taking index 0 each time
  // keeps their order, after all HID devices.
  cdc->SetOwnsObjects(false);
  while (cdc->Count() > 0) hid->Add(cdc->Extract(0));
  return hid;
}

}  // namespace zrv
