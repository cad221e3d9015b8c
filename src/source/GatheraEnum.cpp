// Source API: enumeration of the devices that can be opened (serial ports,
// USB counters, devices of the closed library) and the list of enumerated
// devices that the sources' factory looks names up in.
#include <fmt/format.h>

#include <exception>

#include "device/Tavro_BaseDevice.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/GatheraState.h"
#include "transport_local/Tavro_LocalDevice.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_net/YDW_Library.h"

namespace zrv {

using gathera_detail::CutToBuffer;
using gathera_detail::State;
using gathera_detail::TEnumEntry;
using gathera_detail::TGatheraState;

namespace {

// The enumeration writes to the program's first logger.
constexpr int32_t kEnumLogId = 0;

void AddSerialPorts(TGatheraState& s, std::vector<TEnumEntry>& list, uint8_t kinds, uint8_t& failed) {
  std::string errorText;
  const std::vector<std::string> ports = Tavro_EnumSerialPorts(errorText);
  // An error doesn't end the routine: ports returned along with it are still added. The text is
  // recorded whatever kinds says; only the failed bit depends on kinds.
  if (!errorText.empty()) {
    LogError(kEnumLogId, "Enumerate Serial Ports failed: " + errorText);
    s.AddEnumerationError(errorText);
    if (kinds & kEnumSerial) failed |= kEnumSerial;
  }
  for (const std::string& path : ports) {
    auto device = std::make_unique<TTavro_SerialDevice>(kEnumLogId, -1, nullptr, false, path,
                                                        TTavro_SerialDevice::DefaultBaud);
    LogInfo(kEnumLogId, "Multi_EnumerateDevices.Add " + device->ToString());
    // The name is taken before the push, because the braced list moves the device pointer first
    // and a later read through it would hit null.
    std::string name = device->GetPortName();
    list.push_back({std::move(device), std::move(name)});
  }
}

void AddUsbDevices(TGatheraState& s, std::vector<TEnumEntry>& list, uint8_t kinds, uint8_t& failed) {
  std::string errorText;
  std::unique_ptr<TTavro_LocalDeviceList> found;
  // An exception becomes an ordinary error text and leaves found null, so the enumeration goes on
  // with the devices it already has.
  try {
    found = Tavro_EnumUsbDevices_Linux(kEnumLogId, errorText);
  } catch (const std::exception& e) {
    errorText = e.what();
  }
  if (!errorText.empty() && (kinds & kEnumUsb)) {
    LogError(kEnumLogId, "Enumerate USB Ports failed: " + errorText);
    s.AddEnumerationError(errorText);
    failed |= kEnumUsb;
  }
  if (!found) return;
  // Each extracted device is owned by a unique_ptr from here on, so the list must give up its
  // ownership first or a device could be freed twice.
  found->SetOwnsObjects(false);
  while (found->Count() > 0) {
    std::unique_ptr<TTavro_BaseDevice> device(found->Extract(0));
    if (!device) continue;
    const auto* usb = dynamic_cast<const TTavro_UsbDevice*>(device.get());
    // This name is both what the caller sees in the list and the key FindEnumeratedDevice
    // compares, so the two can't drift apart.
    std::string name = usb != nullptr ? usb->GetPortName() : device->GetDevicePath();
    list.push_back({std::move(device), std::move(name)});
  }
}

// A serial port that is the port of a CDC counter is listed once, as the counter.
void DropSerialDuplicatesOfCdc(std::vector<TEnumEntry>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    // The reference is to the device object, not to the list entry, so it stays valid when the
    // erase below shifts the entries.
    const TTavro_BaseDevice& cdc = *list[i].Device;
    if (cdc.GetConnectionType() != Tavro_CDC) continue;
    const std::string port = cdc.GetComPortName();
    // Without this test, a counter with no known port would match a serial entry whose port name
    // is empty too.
    if (port.empty()) continue;
    for (size_t j = list.size(); j-- > 0;) {
      const TTavro_BaseDevice& serial = *list[j].Device;
      if (serial.GetConnectionType() == Tavro_Serial && serial.GetComPortName() == port) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
        // Erasing an earlier entry moves the counter down by one, and i has to follow or the next
        // entry is skipped. With the counter at 2 and the serial port at 0, i becomes 1 and the
        // loop goes on at 2, the entry that was at 3.
        if (j < i) --i;
        break;
      }
    }
  }
}

void AppendName(std::string& list, const std::string& name) {
  if (!list.empty()) list += ",";
  list += name;
}

void AddYDWDevices(TGatheraState& s, std::string& list, uint8_t& failed) {
  try {
    std::vector<std::string> entries;
    // A result of 1 marks an incomplete answer; the entries that did arrive are still listed. They
    // go only into the text and never into DeviceList, so FindEnumeratedDevice doesn't find them.
    if (TYDWLib::Enumerate_ydw_ipV4(entries, kEnumLogId) == 1) {
      s.AddEnumerationError("Buffer too small, some YDW IPs missing");
      failed |= kEnumYDW;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string entry = entries[i];
      // A first entry made of a single NUL character is a placeholder and not a name.
      if (i == 0 && entry == std::string(1, '\0')) continue;
      const size_t colon = entry.find(':');
      // What follows the first colon is dropped: "abc:12" is listed as "YDW:/abc". An entry that
      // starts with a colon is kept whole.
      if (colon != std::string::npos && colon >= 1) entry.resize(colon);
      AppendName(list, "YDW:/" + entry);
    }
  } catch (const std::exception& e) {
    s.AddEnumerationError(e.what());
    failed |= kEnumYDW;
  }
}

}  // namespace

namespace gathera_detail {

// Texts pile up over several enumerations, since EnumerateDevices doesn't clear them;
// Multi_EnumerateDevicesToBuffer does so before it starts.
void TGatheraState::AddEnumerationError(const std::string& text) {
  if (!EnumerationError.empty()) EnumerationError += "; ";
  EnumerationError += text;
}

uint8_t TGatheraState::EnumerateDevices(std::string& list, uint8_t kinds) {
  // The lock is recursive, which this needs: FindEnumeratedDevice and
  // Multi_EnumerateDevicesToBuffer already hold it when they call.
  std::lock_guard<TApiLock> api(ApiLock);
  list.clear();
  uint8_t failed = 0;

  // Devices still connected survive as the same objects (reconciled below).
  std::vector<TEnumEntry> kept;
  if (DeviceList) {
    // Walking backwards keeps the indexes still to come valid after an erase. It also fills kept
    // in reverse, which the backward loop at the end undoes.
    for (size_t i = DeviceList->size(); i-- > 0;) {
      if ((*DeviceList)[i].Device->IsConnected()) {
        kept.push_back(std::move((*DeviceList)[i]));
        DeviceList->erase(DeviceList->begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // This frees the devices that are no longer connected, before the new search. From here the list
  // exists even if nothing is found, which later lookups read as "already enumerated".
  DeviceList.reset();
  DeviceList.emplace();
  std::vector<TEnumEntry>& devices = *DeviceList;

  // Both run whatever kinds says: kinds decides only what is listed and reported.
  AddSerialPorts(*this, devices, kinds, failed);
  AddUsbDevices(*this, devices, kinds, failed);
  // This has to wait until both searches are done, as it compares entries of one with entries of
  // the other.
  DropSerialDuplicatesOfCdc(devices);

  for (const TEnumEntry& entry : devices) {
    // Whatever isn't serial is listed under the USB bit. With kinds = 1 and one device of each
    // sort, only the serial name is returned, yet both stay in DeviceList and can be found by
    // name.
    const bool serial = entry.Device->GetConnectionType() == Tavro_Serial;
    if ((serial && (kinds & kEnumSerial)) || (!serial && (kinds & kEnumUsb))) AppendName(list, entry.Name);
  }
  if (kinds & kEnumCan) {
    AddEnumerationError("CAN devices not supported");
    failed |= kEnumCan;
  }
  if (kinds & kEnumYDW) AddYDWDevices(*this, list, failed);

  for (size_t k = kept.size(); k-- > 0;) {
    TEnumEntry& old = kept[k];
    bool found = false;
    for (TEnumEntry& entry : devices) {
      // The old object takes the place of the fresh one, so pointers to it held elsewhere stay
      // valid; the entry keeps its fresh name. After the move old.Device is null, which is why
      // found is tested first below.
      if (entry.Device->IsSameDevice(old.Device.get())) {
        entry.Device = std::move(old.Device);  // the fresh duplicate is freed
        found = true;
        break;
      }
    }
    // Gone from the bus with unread bytes: kept until the unit ends.
    if (!found && !old.Device->GetPortOpened() && old.Device->IsConnected())
      VanishedDevices.push_back(std::move(old.Device));
  }
  return failed;
}

TTavro_BaseDevice* TGatheraState::FindEnumeratedDevice(const std::string& name, std::string& errorText) {
  std::lock_guard<TApiLock> api(ApiLock);
  // Only a list that was never made triggers a search; an empty one is taken as the answer. The
  // value 255 asks for every kind, and the text is thrown away because only DeviceList matters
  // here.
  if (!DeviceList) {
    std::string list;
    EnumerateDevices(list, 255);
  }
  if (DeviceList->empty()) {
    errorText = "No Tavro Devices found";
    return nullptr;
  }
  for (const TEnumEntry& entry : *DeviceList) {
    // The comparison is exact and the first match wins. The list keeps ownership, and a later
    // enumeration frees the device if it is no longer connected.
    if (entry.Name == name) return entry.Device.get();
  }
  errorText = "Tavro Device " + name + " not found";
  return nullptr;
}

void TGatheraState::RemoveVanishedDevice(const TTavro_BaseDevice* device) {
  std::lock_guard<TApiLock> api(ApiLock);
  for (auto it = VanishedDevices.begin(); it != VanishedDevices.end(); ++it) {
    if (it->get() == device) {
      (void)it->release();  // the caller frees it
      // The pointer was released first, since erasing a filled entry would free the device. The
      // erase invalidates the iterator, so the loop must end here. A device that isn't in the list
      // changes nothing.
      VanishedDevices.erase(it);
      return;
    }
  }
}

}  // namespace gathera_detail

uint8_t Multi_EnumerateDevices(std::string& list, uint8_t kinds) {
  return State().EnumerateDevices(list, kinds);
}

uint8_t Multi_EnumerateDevicesToBuffer(std::string* list, uint8_t kinds) {
  TGatheraState& s = State();
  // Held from the clearing to the last added text, so that errors of an enumeration on another
  // thread don't mix in.
  std::lock_guard<gathera_detail::TApiLock> api(s.ApiLock);
  s.EnumerationError.clear();
  std::string text;
  const uint8_t failed = s.EnumerateDevices(text, kinds);
  // A cut adds an error text but sets no bit in the result, so the returned mask alone doesn't
  // show it.
  if (CutToBuffer(text)) s.AddEnumerationError("Buffer too small");
  if (list != nullptr) *list = std::move(text);
  return failed;
}

std::string Multi_GetEnumerateError() {
  TGatheraState& s = State();
  std::lock_guard<gathera_detail::TApiLock> api(s.ApiLock);
  // The cut is made on a copy; the collected errors stay whole.
  std::string text = s.EnumerationError;
  CutToBuffer(text);
  return text;
}

TTavro_BaseDevice* FindEnumeratedDevice(const std::string& name, std::string& errorText) {
  // The lock taken inside is given back on return, so the caller must already hold it around this
  // call and the use of the pointer.
  return State().FindEnumeratedDevice(name, errorText);
}

void RemoveVanishedDevice(const TTavro_BaseDevice* device) {
  State().RemoveVanishedDevice(device);
}

}  // namespace zrv
