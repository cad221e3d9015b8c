// The USB device object: identity, names, the small overrides of the base
// device and the setters the service threads call. Opening, closing and
// recovery are in Tavro_UsbDeviceConnect.cpp.
#include "transport_local/Tavro_UsbDevice.h"

#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "transport_local/UsbBackend.h"

namespace zrv {
namespace {

// The product id alone settles it for the HID bootloader ids. A device that reports the counter's
// product id is still a bootloader when its product string contains "Bootloader". The vendor id is
// not looked at, so callers narrow that down themselves.
bool IsBootloaderIds(uint16_t productId, const std::string& product) {
  return productId == kHidBootloaderIds.ProductId ||
         (productId == kHidCounterIds.ProductId && product.find("Bootloader") != std::string::npos);
}

// The text after the first '_' when it is not the first character.
std::string FriendlyOf(const std::string& serial) {
  // The split is at the first '_': "12AB_Lab_2" gives "Lab_2", while "_Lab", "12AB" and "12AB_"
  // all give an empty string, which callers read as no friendly name.
  const size_t p = serial.find('_');
  return (p != std::string::npos && p >= 1) ? serial.substr(p + 1) : std::string();
}

// The list name of a counter: equal names mean the same physical device.
std::string PortNameOf(const std::string& serial, const std::string& product, uint16_t productId,
                       const std::string& path) {
  // Sources are tried in order of preference: friendly text, whole serial number, device path.
  // IsSameDevice and IsDevicePresent compare the result as text, so any change to the format here
  // changes which devices count as equal.
  std::string name = FriendlyOf(serial);
  if (name.empty()) {
    if (!serial.empty()) {
      name = "USB: " + serial;
    } else {
      std::string p = path;
      // rfind with position 0 tests only the start of the path, so the four-character device
      // prefix is removed there and nowhere else.
      if (p.rfind("\\\\.\\", 0) == 0) p.erase(0, 4);
      name = "USB: " + p;
    }
  }
  // The suffix keeps a counter in bootloader mode apart from the same counter in normal operation:
  // "Lab" and "Lab (...)" are different names and therefore different devices.
  if (IsBootloaderIds(productId, product)) name += " (" + product + ")";
  return name;
}

// A string descriptor of a listed device; empty for index 0.
bool ReadStrings(UsbDeviceRef& dev, std::string& serial, std::string& product) {
  serial.clear();
  product.clear();
  const TUsbDeviceDescriptor& d = dev.Descriptor();
  // With neither string present there is nothing to ask for, so the device is not opened and the
  // call succeeds with both texts empty.
  if (d.iSerialNumber == 0 && d.iProduct == 0) return true;
  std::unique_ptr<UsbConnection> c;
  // The connection lives only in this function and is released on every return. When the product
  // read fails, serial may already be filled, so the texts count only after a result of true.
  if (dev.Open(c) != kUsbSuccess || !c) return false;
  if (d.iSerialNumber != 0 && c->GetStringAscii(d.iSerialNumber, serial) != kUsbSuccess) return false;
  if (d.iProduct != 0 && c->GetStringAscii(d.iProduct, product) != kUsbSuccess) return false;
  return true;
}

// Guards the std::stoul call in GetSerialNumberValue: one to eight hex digits fit in 32 bits and
// cannot make it throw. A sign, a space or an "0x" prefix is refused.
bool IsHexText(const std::string& s) {
  if (s.empty() || s.size() > 8) return false;
  for (char c : s) {
    // The cast is needed because isxdigit is undefined for negative char values, which bytes above
    // 127 can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string LoginStateToStr(uint8_t state) {
  switch (state) {
    case TavroLogin::waitBufferCleared:
      return "waitBufferCleared";
    case TavroLogin::waitVersion:
      return "waitVersion";
    case TavroLogin::registered:
      return "registered";
    default:
      return fmt::format("unknown {}", state);
  }
}

TTavro_UsbDevice::TTavro_UsbDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                   bool resetEventWhenEmpty, const TTavro_UsbInfo& info)
    : TTavro_BaseDevice(info.ConnectionType, logId, sourceId, receiveEvent, resetEventWhenEmpty),
      FVendorId(info.VendorId),
      FProductId(info.ProductId),
      FSerialnumber(info.SerialNumber),
      FProduct(info.Product),
      FManufacturer(info.Manufacturer),
      FFriendly(FriendlyOf(info.SerialNumber)) {
  SetDevicePath(info.Path);
  // The peer type follows from the vendor and product ids, not from the connection type. An ESP
  // peer starts as multi-user with a 100 ms read timeout; other peers keep the members' initial
  // values.
  if (IsEspCdcIds(info.VendorId, info.ProductId)) {
    AssignPeerType(TTavro_PeerType::ESP);
    FMultiUSB = true;
    FReadTimeoutMs = 100;
  } else {
    AssignPeerType(TTavro_PeerType::Coldfire);
  }
  // Must follow the AssignPeerType calls above, because it reads the peer type back.
  FIgnoreFirstVersionCommand = GetPeerType() == TTavro_PeerType::ESP;
}

std::unique_ptr<TTavro_UsbDevice> TTavro_UsbDevice::CreateFromDevice(int32_t logId, int32_t sourceId,
                                                                     TTavro_Event* receiveEvent,
                                                                     bool resetEventWhenEmpty,
                                                                     const TTavro_UsbDevice& enumerated) {
  // Only the identity is copied, not the port, thread, error or login state. The new object starts
  // closed but has the same port name as the listed one, so IsSameDevice holds between them.
  TTavro_UsbInfo info;
  info.ConnectionType = static_cast<TTavro_ConnectionType>(enumerated.GetConnectionType());
  info.Path = enumerated.GetDevicePath();
  info.VendorId = enumerated.FVendorId;
  info.ProductId = enumerated.FProductId;
  info.SerialNumber = enumerated.FSerialnumber;
  info.Product = enumerated.FProduct;
  info.Manufacturer = enumerated.FManufacturer;
  return std::make_unique<TTavro_UsbDevice>(logId, sourceId, receiveEvent, resetEventWhenEmpty, info);
}

TTavro_UsbDevice::~TTavro_UsbDevice() {
  // An exception that left a destructor would end the program, so it is logged here, and HidDevice
  // is released in either case.
  try {
    ClosePort();
  } catch (const std::exception& e) {
    LogException(GetLogId(), "TTavro_UsbDevice.Destroy", e);
  }
  HidDevice.reset();
}

std::string TTavro_UsbDevice::ToString() const {
  std::string s = fmt::format("{}: User/CF={}/{}", TavroConnectionTypeToStr(GetConnectionType()), GetUserID(),
                              GetCFUserID());
  if (!FFriendly.empty()) {
    s += ", Friendly=" + FFriendly;
  } else {
    s += fmt::format(", VID={:04X}, PID={:04X}, Serialnumber={}, Path={}, PeerType={}", FVendorId, FProductId,
                     FSerialnumber, GetDevicePath(), PeerTypeToStr(GetPeerType()));
  }
  s += ", DevicePath=" + GetDevicePath();
  if (GetPortOpened()) s += ", PortIsOpened";
  return s;
}

int32_t TTavro_UsbDevice::GetSerialNumberValue() {
  const size_t p = FSerialnumber.find('_');
  const std::string prefix = (p != std::string::npos && p >= 1) ? FSerialnumber.substr(0, p) : FSerialnumber;
  int32_t value = -1;
  // These two kinds of prefix are known not to be numbers and give -1 without an error line. Any
  // other prefix that is not hex, the empty one included, also gives -1 but is logged.
  if (prefix != "V1.0" && prefix.find("QMJ2") == std::string::npos) {
    if (IsHexText(prefix)) {
      // The prefix is read as hex: "0001F4A0_Lab" gives 0x1F4A0 = 128160. Values above 7FFFFFFF
      // come out negative in the signed result.
      value = static_cast<int32_t>(std::stoul(prefix, nullptr, 16));
    } else {
      LogError(GetLogId(), "UsbDevice.GetSerialNumberValue: not a LongWord: " + prefix);
    }
  }
  FSerialNumberValue = value;
  return value;
}

int32_t TTavro_UsbDevice::GetPendingCmdsCount() {
  int32_t n = 0;
  if (GetConnectionType() == Tavro_CDC) {
    if (auto thread = GetCdcThread()) n = thread->PendingCommandCount();
  } else if (GetConnectionType() == Tavro_HID) {
    n = HIDPendingCmdsCount();
  }
  if (n != 0) LogInfo(GetLogId(), fmt::format("UsbDevice.GetPendingCmdsCount: {}", n));
  return n;
}

void TTavro_UsbDevice::SetReadTimeoutMs(uint32_t ms) {
  if (ms == GetReadTimeoutMs()) return;
  LogInfo(GetLogId(), fmt::format("TTavro_UsbDevice.SetReadTimeoutMs: {}", ms));
  // Stored before the thread is asked to apply it, because SetUsbTimeouts fetches the value again.
  // Without a CDC thread only the stored value changes.
  FReadTimeoutMs = ms;
  if (GetConnectionType() != Tavro_CDC) return;
  if (auto thread = GetCdcThread()) {
    thread->WithCdcDevice([this](TTavro_LibUsbDeviceCDC& cdc) { SetUsbTimeouts(cdc); });
  }
}

// All users of one connection share the owner's command delay.
int32_t TTavro_UsbDevice::GetDelayNextCmdMs() {
  TTavro_UsbDevice* owner = GetOwner();
  // The owner's own GetOwner normally leads back to itself, and the comparison with this then ends
  // the recursion. Without a thread there is no owner, and the device uses its own delay.
  if (owner && owner != this) return owner->GetDelayNextCmdMs();
  return TTavro_BaseDevice::GetDelayNextCmdMs();
}

void TTavro_UsbDevice::SetDelayNextCmdMs(int32_t ms) {
  TTavro_UsbDevice* owner = GetOwner();
  if (owner && owner != this) {
    owner->SetDelayNextCmdMs(ms);
  } else {
    TTavro_BaseDevice::SetDelayNextCmdMs(ms);
  }
}

void TTavro_UsbDevice::DeleteCommands() {
  if (GetConnectionType() == Tavro_CDC) {
    if (auto thread = GetCdcThread()) thread->DeleteCommands(*this);
  } else if (GetConnectionType() == Tavro_HID) {
    HIDDeleteCommands();
  }
}

void TTavro_UsbDevice::SetDeviceBufferAmount(uint32_t amount) {
  TTavro_BaseDevice::SetDeviceBufferAmount(amount);
  // The first block after a reconnection confirms it.
  if (FisReconnected.exchange(false)) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.SetDeviceBufferAmount: clear flag reconnected");
    FReconnectTick = 0;
    ResetErrorDataTransferInterrupted();
  }
}

void TTavro_UsbDevice::ClearError() {
  TTavro_BaseDevice::ClearError();
  // Rearms the log line of SetDeviceNotConnected, which is otherwise written once per error
  // period.
  FNotConnectedReported = false;
  FOpenErrorReported = false;
}

std::string TTavro_UsbDevice::DeviceRead(uint8_t count) {
  TReadHandler handler = GetReadHandler();
  return handler ? handler(count) : TTavro_BaseDevice::DeviceRead(count);
}

bool TTavro_UsbDevice::DeviceWrite(const std::string& data) {
  TWriteHandler handler = GetWriteHandler();
  // Without a handler nothing is sent and the result is false; unlike DeviceRead, there is no
  // fallback to the base class.
  return handler ? handler(data) : false;
}

std::string TTavro_UsbDevice::CdcRead(uint8_t count) {
  std::string s = TTavro_BaseDevice::DeviceRead(count);
  // Buffered data comes first, and the thread is asked for one read only when there is none. An
  // empty result after that means that nothing arrived in this attempt.
  if (s.empty() && GetContextTool()) {
    // In tools context the thread stays suspended: the reader reads for it.
    if (auto thread = GetCdcThread()) {
      thread->Read();
      s = TTavro_BaseDevice::DeviceRead(count);
    }
  }
  return s;
}

std::string TTavro_UsbDevice::ToolsRead(uint8_t count) {
  // HID reads go straight to the handler and skip the flash and thread steps below, which apply to
  // the other connection types.
  if (GetConnectionType() == Tavro_HID) {
    TReadHandler handler = GetReadHandler();
    return handler ? handler(count) : std::string();
  }
  const int32_t flashState = GetFlashReadState();
  if (flashState == 1 || flashState == 2) {
    LogInfo(GetLogId(), "UsbDevice.ToolsRead -> ReadFlash");
    ReadFlash();
  }
  auto thread = GetCdcThread();
  if (GetContextTool() && thread) {
    std::string s = TTavro_BaseDevice::ToolsRead(count);
    if (s.empty()) {
      thread->Read();
      s = TTavro_BaseDevice::ToolsRead(count);
    }
    return s;
  }
  return TTavro_BaseDevice::ToolsRead(count);
}

std::string TTavro_UsbDevice::PeekData(uint32_t count) {
  std::string s = TTavro_BaseDevice::PeekData(count);
  if (s.empty() && GetConnectionType() == Tavro_CDC && GetContextTool()) {
    if (auto thread = GetCdcThread()) {
      thread->Read();
      s = TTavro_BaseDevice::PeekData(count);
    }
  }
  return s;
}

bool TTavro_UsbDevice::PeekChar(uint8_t& ch) {
  // ch is meaningful only when the result is true. As in PeekData, an empty buffer leads to one
  // direct read in tools context and a second look.
  if (TTavro_BaseDevice::PeekChar(ch)) return true;
  if (GetConnectionType() == Tavro_CDC && GetContextTool()) {
    if (auto thread = GetCdcThread()) {
      thread->Read();
      return TTavro_BaseDevice::PeekChar(ch);
    }
  }
  return false;
}

bool TTavro_UsbDevice::IsSameDevice(const TTavro_BaseDevice* other) const {
  if (other == this) return true;
  // The cast gives null for a null pointer or another device class, and both count as different.
  // Two separate objects are the same device when their port names match.
  const auto* usb = dynamic_cast<const TTavro_UsbDevice*>(other);
  return usb && usb->GetPortName() == GetPortName();
}

Tavro_Result TTavro_UsbDevice::SimulateDataLoss() {
  auto thread = GetCdcThread();
  if (GetConnectionType() == Tavro_CDC && thread && GetPeerType() == TTavro_PeerType::ESP) {
    thread->SimulateDataLoss();
    return Tavro_No_Err;
  }
  return Tavro_DLL_internalError;
}

// ---- setters of the service threads ----

void TTavro_UsbDevice::SetLoginState(uint8_t state) {
  // exchange returns the previous state, so repeated calls with an unchanged state leave no log
  // line.
  if (FLoginState.exchange(state) != state) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.SetLoginState " + LoginStateToStr(state));
  }
}

void TTavro_UsbDevice::SetDataLoss(bool on) {
  LogInfo(GetLogId(), std::string("TTavro_UsbDevice.SetDataLoss ") + BoolToStr(on));
  FDataLoss = on;
}

void TTavro_UsbDevice::SetDeviceResetted() {
  LogInfo(GetLogId(), "TTavro_UsbDevice.SetDeviceResetted: " + ToString());
  SetRepeatAddr(0);
  // Cleared so that the next block does not make SetDeviceBufferAmount report a recovered transfer
  // after a device reset.
  FisReconnected = false;
  FDeviceResetted = true;
}

void TTavro_UsbDevice::SetReconnectFailed(bool deviceRestarted, bool bufferCleared) {
  LogError(GetLogId(), fmt::format("TTavro_UsbDevice.SetReconnectFailed deviceRestarted={}, bufferCleared={}",
                                   BoolToStr(deviceRestarted), BoolToStr(bufferCleared)));
  const std::string text =
      deviceRestarted ? "Data lost! Device restarted" : "Data lost! Data transfer restarted";
  SetError(Tavro_Err_Reconnected, text);
  LogError(GetLogId(), "TTavro_UsbDevice.SetReconnectFailed: Tavro_Err_Reconnected=" + text);
  // Data still in the receive buffer dates from before the loss, so it is marked as ignored. If
  // the caller has already cleared the buffer, there is nothing to mark.
  if (!bufferCleared) ReceiveBuffer().SetReceivedDataIgnored();
}

void TTavro_UsbDevice::SetResetCmdSet() {
  if (!GetResetCmdSent()) LogInfo(GetLogId(), "TTavro_UsbDevice.SetResetCmdSet");
  SetResetCmdSent(true);
}

void TTavro_UsbDevice::SetBufferOverflow() {
  FBufferOverflow = true;
  LogError(GetLogId(), "TTavro_UsbDevice.SetBufferOverflow");
}

void TTavro_UsbDevice::SetTooManyUsers() {
  FTooManyUsers = true;
  LogError(GetLogId(), "TTavro_UsbDevice.SetTooManyUsers");
}

void TTavro_UsbDevice::SetMultiUSB() {
  if (!FMultiUSB.exchange(true)) LogInfo(GetLogId(), "TTavro_UsbDevice.SetMultiUSB");
}

void TTavro_UsbDevice::ResetErrorDataTransferInterrupted() {
  LogInfo(GetLogId(), "TTavro_UsbDevice.ResetErrorDataTransferInterrupted");
  // The error is not erased but replaced by a "recovered" code, so that a reader of the error
  // state learns that the interruption is over.
  SetError(Tavro_No_Err_Recovered, "Data transmission recovered");
}

void TTavro_UsbDevice::SetUsbTimeouts(TTavro_LibUsbBase& wrapper) const {
  const uint32_t ms = GetReadTimeoutMs();
  // The read side puts its whole time in the constant, the write side in the multiplier. Only the
  // wrapper's fields are set here, so each newly opened wrapper needs its own call.
  wrapper.ReadTimeoutMultiplier = 0;
  wrapper.ReadTimeoutConstant = ms;
  LogInfo(
      GetLogId(),
      fmt::format("TTavro_UsbDevice Read Timeouts: ReadTimeoutMultiplier={}, ReadTimeoutConstant={}", 0, ms));
  wrapper.WriteTimeoutMultiplier = 20;
  wrapper.WriteTimeoutConstant = 0;
  LogInfo(GetLogId(),
          fmt::format("TTavro_UsbDevice Write Timeouts: WriteTimeoutMultiplier={}, WriteTimeoutConstant={}",
                      20, 0));
}

void TTavro_UsbDevice::SetDeviceNotConnected() {
  // Set on every call and before the log line, which takes its text from GetErrorText. Only the
  // log line is limited to the first call until ClearError.
  SetSystemErrorText(6, GetPortName(), std::system_category().message(6), Tavro_DeviceNotConnected);
  if (!FNotConnectedReported.exchange(true)) LogError(GetLogId(), "### " + GetErrorText() + " ###");
}

// ---- identity ----

std::string TTavro_UsbDevice::GetPortName() const {
  return PortNameOf(FSerialnumber, FProduct, FProductId, GetDevicePath());
}

std::string TTavro_UsbDevice::UserText() const {
  return fmt::format("{}: User/CF={}/{}, MultiUSB={}, TooManyUsers={}", GetPortName(), GetUserID(),
                     GetCFUserID(), BoolToStr(GetMultiUSB()), BoolToStr(GetTooManyUsers()));
}

bool TTavro_UsbDevice::IsBootloader() const {
  return IsBootloaderIds(FProductId, FProduct);
}

bool TTavro_UsbDevice::IsPortClosed() const {
  switch (GetConnectionType()) {
    case Tavro_CDC: {
      auto thread = GetCdcThread();
      // A thread may exist before its USB connection is open or after it was lost, so its presence
      // alone does not mean an open port.
      return !thread || !thread->GetUSBOpened();
    }
    case Tavro_HID:
      return HidDevice == nullptr;
    default:
      return true;
  }
}

std::shared_ptr<IUsbCdcThread> TTavro_UsbDevice::GetCdcThread() const {
  // The lock covers only the copy of the pointer. The caller's copy keeps the thread object alive
  // while it is used, even if SetCdcThread replaces it meanwhile; hence the local variable in each
  // method that calls the thread.
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FCdcThread;
}

void TTavro_UsbDevice::SetCdcThread(std::shared_ptr<IUsbCdcThread> thread) {
  // Declared outside the locked block so that it is destroyed after the unlock. A thread object
  // that called GetCdcThread while ending would otherwise block on FThreadLock, which is not
  // recursive.
  std::shared_ptr<IUsbCdcThread> old;
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    old = std::move(FCdcThread);
    FCdcThread = std::move(thread);
  }
  // A thread whose last reference this was ends here, outside the lock.
}

TTavro_UsbDevice* TTavro_UsbDevice::GetOwner() const {
  auto thread = GetCdcThread();
  return thread ? thread->Owner() : nullptr;
}

bool TTavro_UsbDevice::IsDevicePresent() {
  const uint8_t type = GetConnectionType();
  if (type != Tavro_HID && type != Tavro_CDC) return false;
  UsbDeviceList devices;
  if (GetUsbBackend().ListDevices(devices) != kUsbSuccess) return false;
  const std::string mine = GetPortName();
  for (const auto& dev : devices) {
    const TUsbDeviceDescriptor& d = dev->Descriptor();
    const bool ofKind =
        type == Tavro_HID ? IsHidIds(d.VendorId, d.ProductId)
                          : IsColdfireCdcIds(d.VendorId, d.ProductId) || IsEspCdcIds(d.VendorId, d.ProductId);
    if (!ofKind) continue;
    std::string serial, product;
    // A device whose strings cannot be read is passed over, so one that is plugged in but cannot
    // be opened counts as not present.
    if (!ReadStrings(*dev, serial, product)) continue;
    // The path is left empty, so the match rests on the serial number and bootloader suffix:
    // serial "12AB_Lab" gives "Lab" on both sides, whatever the path. A counter that has restarted
    // as bootloader has another name and is not found.
    if (PortNameOf(serial, product, d.ProductId, "") == mine) return true;
  }
  return false;
}

void TTavro_UsbDevice::Pause(uint32_t ms) const {
  GetClock().SleepMs(ms);
}

}  // namespace zrv
