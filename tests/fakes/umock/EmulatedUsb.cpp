/*
 * Answers the usbdevfs ioctls libusb makes on an emulated device node, and keeps the umockdev test
 * bed in which those nodes exist. Plug writes a device's descriptors into the test bed as a text
 * record and attaches a handler; ioctls on the node then arrive in HandleIoctlThunk and are sorted
 * by HandleIoctl. A transfer takes two steps: Submit puts the URB in urbs_, with OUT and control
 * requests already carried out, and Reap later returns the first one that can complete. IN data
 * waits in in_ until a reap takes it. Where both locks are needed, HandOverLock comes first and
 * the device's lock_ second.
 */
#include "fakes/umock/EmulatedUsb.h"

#include <fmt/format.h>
#include <link.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace zrv {
namespace {

// Low byte first, as USB descriptors store 16-bit fields: 0x0200 becomes 00 02.
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

std::string Hex(const std::string& bytes) {
  std::string s;
  // The unsigned type keeps bytes above 0x7F at two digits; 0x82 as a negative char would print
  // with a sign and break the record.
  for (unsigned char c : bytes) s += fmt::format("{:02X}", c);
  return s;
}

// The string descriptor of an ASCII text (UTF-16LE).
std::string StringDescriptor(const std::string& text) {
  std::string s;
  // The first byte is the length of the whole descriptor, header included: "AB" gives 06 03 41 00
  // 42 00. One byte holds it, so the text may have at most 126 characters.
  s += static_cast<char>(2 + 2 * text.size());
  s += '\x03';
  for (char c : text) {
    s += c;
    s += '\0';
  }
  return s;
}

// The unsigned int an ioctl's argument points to (an interface number).
unsigned ArgUInt(UMockdevIoctlClient* client) {
  GError* error = nullptr;
  UMockdevIoctlData* d =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned), &error);
  g_clear_error(&error);
  unsigned v = 0;
  // An argument that cannot be resolved leaves v at 0, so the call is then recorded as being for
  // interface 0.
  if (d) std::memcpy(&v, d->data, sizeof(v));
  return v;
}

// The ioctl's argument taken as a number, without following it as a pointer. Discard needs this
// because DISCARDURB passes the URB's own address.
unsigned long ArgValue(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long v = 0;
  std::memcpy(&v, arg->data, std::min<size_t>(sizeof(v), static_cast<size_t>(arg->data_len)));
  return v;
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

// The device reaches umockdev's thread as GLib signal data, and GLib's locks
// are invisible to ThreadSanitizer. Plugging a device and tearing the bus
// down take this lock, and every ioctl runs under it, so the device's
// construction comes before its first ioctl and its last ioctl before its
// destruction by a lock ThreadSanitizer sees too.
std::mutex& HandOverLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// ---- EmulatedUsbDevice ----

EmulatedUsbDevice::EmulatedUsbDevice(uint16_t vendorId, uint16_t productId, const std::string& serialNumber,
                                     const std::string& product, const std::string& manufacturer)
    : vendorId_(vendorId), productId_(productId), serial_(serialNumber) {
  // The keys are the string indexes that the device descriptor names in its bytes 01 02 03, so the
  // two must change together.
  strings_[1] = manufacturer;
  strings_[2] = product;
  strings_[3] = serialNumber;
}

EmulatedUsbDevice::~EmulatedUsbDevice() {
  DropUrbs();
}

// The device descriptor must stay exactly 18 bytes, because StandardControl cuts the result there
// to answer device and configuration requests separately. Pieces holding zero bytes are built with
// an explicit length, since a plain literal would end at the first zero.
std::string EmulatedUsbDevice::Descriptors() const {
  std::string s;
  s += "\x12\x01";
  Put16(s, 0x0200);
  s += static_cast<char>(deviceClass_);
  s += std::string("\x00\x00\x40", 3);
  Put16(s, vendorId_);
  Put16(s, productId_);
  Put16(s, 0x0100);
  s += std::string("\x01\x02\x03\x01", 4);

  std::string body;
  for (const TEmulatedInterface& itf : interfaces_) {
    body += '\x09';
    body += '\x04';
    body += static_cast<char>(itf.Number);
    body += '\0';
    body += static_cast<char>(itf.Endpoints.size());
    body += static_cast<char>(itf.Class);
    body += std::string("\x00\x00\x00", 3);
    for (const TEmulatedEndpoint& ep : itf.Endpoints) {
      body += '\x07';
      body += '\x05';
      body += static_cast<char>(ep.Address);
      body += static_cast<char>(ep.Attributes);
      Put16(body, ep.MaxPacketSize);
      // The polling interval: 1 for interrupt endpoints, 0 for the others.
      body += static_cast<char>(ep.Attributes == 3 ? 1 : 0);
    }
  }
  std::string config = "\x09\x02";
  // The total length covers the 9-byte configuration header and everything after it. One interface
  // with two endpoints gives 9 + 9 + 2 * 7 = 32, written as 20 00.
  Put16(config, static_cast<uint16_t>(9 + body.size()));
  config += static_cast<char>(interfaces_.size());
  config += std::string("\x01\x00\x80\x32", 4);
  return s + config + body;
}

void EmulatedUsbDevice::QueueIn(uint8_t endpoint, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  QueueInLocked(endpoint, bytes);
}

// The caller must hold lock_. Hooks use this one, since QueueIn would lock the same non-recursive
// mutex a second time. Entries are not merged: each ends a transfer even when the host's buffer
// has room for more.
void EmulatedUsbDevice::QueueInLocked(uint8_t endpoint, const std::string& bytes) {
  in_[endpoint].push_back(bytes);
}

size_t EmulatedUsbDevice::PendingIn(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(lock_);
  size_t n = 0;
  auto it = in_.find(endpoint);
  if (it != in_.end())
    for (const std::string& s : it->second) n += s.size();
  return n;
}

void EmulatedUsbDevice::SetConnected(bool connected) {
  std::lock_guard<std::mutex> lock(lock_);
  connected_ = connected;
}

bool EmulatedUsbDevice::Connected() const {
  std::lock_guard<std::mutex> lock(lock_);
  return connected_;
}

std::vector<std::string> EmulatedUsbDevice::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

std::vector<std::string> EmulatedUsbDevice::Written(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = written_.find(endpoint);
  return it == written_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<TEmulatedControl> EmulatedUsbDevice::Controls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return controls_;
}

int EmulatedUsbDevice::InTransfers() const {
  std::lock_guard<std::mutex> lock(lock_);
  return inTransfers_;
}

void EmulatedUsbDevice::OnOut(uint8_t, const std::string&) {}

bool EmulatedUsbDevice::OnControl(const TEmulatedControl&, std::string&) {
  return true;
}

void EmulatedUsbDevice::DropUrbs() {
  // Each queued URB owns one reference to its own data and one to its buffer, both taken in
  // Submit. Those never reaped are released here.
  for (TUrb& u : urbs_) {
    if (u.Buffer) umockdev_ioctl_data_unref(u.Buffer);
    if (u.Urb) umockdev_ioctl_data_unref(u.Urb);
  }
  urbs_.clear();
}

int EmulatedUsbDevice::HandleIoctlThunk(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* self) {
  std::lock_guard<std::mutex> published(HandOverLock());
  static_cast<EmulatedUsbDevice*>(self)->HandleIoctl(client);
  // TRUE tells umockdev that the ioctl has been handled.
  return TRUE;
}

void EmulatedUsbDevice::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  if (!connected_) {
    // A pulled plug: the kernel gives the URBs in flight back as shut down,
    // and fails everything else. (A real node would also poll as an error;
    // the emulated one cannot, so libusb learns it from the URBs.)
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // Each reap gives back one URB, so the host collects them one by one; once the queue is empty,
    // reaping fails with ENODEV too.
    if (reap && !urbs_.empty()) {
      for (TUrb& u : urbs_) u.Status = -ESHUTDOWN;
      Reap(client);
      return;
    }
    Complete(client, -1, ENODEV);
    return;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      GError* error = nullptr;
      UMockdevIoctlData* d =
          umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t), &error);
      if (!d) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return;
      }
      // Reaping after a disconnect is announced because the unplugged branch above relies on it:
      // libusb then goes on collecting its URBs after the plug is pulled.
      uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), sizeof(caps));
      Complete(client, 0, 0);
      return;
    }
    case USBDEVFS_CLAIMINTERFACE:
      calls_.push_back(fmt::format("claim {}", ArgUInt(client)));
      Complete(client, 0, 0);
      return;
    case USBDEVFS_DISCONNECT_CLAIM:
      // libusb claims this way again after a reset; no driver to disconnect.
      calls_.push_back(fmt::format("claim {}", ArgUInt(client)));
      Complete(client, 0, 0);
      return;
    case USBDEVFS_RELEASEINTERFACE:
      calls_.push_back(fmt::format("release {}", ArgUInt(client)));
      Complete(client, 0, 0);
      return;
    case USBDEVFS_RESET:
      calls_.push_back("reset");
      Complete(client, 0, 0);
      return;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
      Complete(client, 0, 0);
      return;
    case USBDEVFS_GETDRIVER:
      Complete(client, -1, ENODATA);  // no kernel driver bound
      return;
    case USBDEVFS_SUBMITURB:
      Submit(client);
      return;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      Reap(client);
      return;
    case USBDEVFS_DISCARDURB:
      Discard(client);
      return;
    default:
      // ENOTTY is the usual answer to an ioctl that a device does not know.
      Complete(client, -1, ENOTTY);
      return;
  }
}

void EmulatedUsbDevice::Submit(UMockdevIoctlClient* client) {
  GError* error = nullptr;
  UMockdevIoctlData* urbData =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), &error);
  if (!urbData) {
    g_clear_error(&error);
    Complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb urb;
  std::memcpy(&urb, urbData->data, sizeof(urb));
  UMockdevIoctlData* buffer = nullptr;
  if (urb.buffer_length > 0) {
    // Follows the buffer pointer inside the client's URB, so the bytes are fetched from the
    // client's memory, not from an address in this process.
    buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                         static_cast<gsize>(urb.buffer_length), &error);
    if (!buffer) {
      g_clear_error(&error);
      Complete(client, -1, EFAULT);
      return;
    }
  }
  TUrb u;
  u.Urb = umockdev_ioctl_data_ref(urbData);
  u.Buffer = buffer ? umockdev_ioctl_data_ref(buffer) : nullptr;
  // The address in the client's process is the URB's identity: Discard looks it up by this value.
  u.ClientAddress = urbData->client_addr;
  u.Type = urb.type;
  u.Endpoint = urb.endpoint;
  const std::string bytes = buffer ? std::string(reinterpret_cast<const char*>(buffer->data),
                                                 static_cast<size_t>(urb.buffer_length))
                                   : std::string();
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
    TEmulatedControl c;
    // A control buffer starts with the 8-byte setup packet, 16-bit fields low byte first. For 21
    // 09 00 02 00 00 80 00 the request type is 0x21, the request 9, the value 0x0200 and the
    // length 128; bits 0x60 are not zero, so it goes to OnControl, and with bit 0x80 clear the
    // data follows the setup.
    if (bytes.size() >= 8) {
      c.RequestType = static_cast<uint8_t>(bytes[0]);
      c.Request = static_cast<uint8_t>(bytes[1]);
      c.Value = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8);
      c.Index = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
      const uint16_t length =
          static_cast<uint16_t>(static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8);
      if (!(c.RequestType & 0x80)) c.Data = bytes.substr(8, length);
      std::string answer;
      const bool ok = (c.RequestType & 0x60) == 0 ? StandardControl(c, answer) : OnControl(c, answer);
      // Only class and vendor requests are recorded, refused ones included; standard requests stay
      // out of Controls.
      if ((c.RequestType & 0x60) != 0) controls_.push_back(c);
      // A stall does not fail the submit. The host learns of it as the URB's status when it reaps.
      u.Status = ok ? 0 : -EPIPE;
      // The host gets no more than it asked for. It can thus read the first 9 bytes of a
      // configuration, find the total length there, and ask again for the whole.
      u.In = answer.substr(0, length);
    } else {
      u.Status = -EINVAL;
    }
    u.Ready = true;
  } else if (!(urb.endpoint & 0x80)) {
    written_[urb.endpoint].push_back(bytes);
    // Runs before the submit is answered, with lock_ held, so a reply queued by the hook is there
    // by the time the host can reap.
    OnOut(urb.endpoint, bytes);
    u.Ready = true;
  }
  // IN URBs arrive here with Ready still false and wait for data, a cancel or an unplug.
  urbs_.push_back(u);
  Complete(client, 0, 0);
}

bool EmulatedUsbDevice::StandardControl(const TEmulatedControl& c, std::string& answer) {
  if (c.Request != 6) return true;  // SET_ADDRESS, SET_CONFIGURATION, ...: accepted
  // The high byte of the value is the descriptor type, the low byte its index: 0x0302 asks for
  // string 2, the product.
  const uint8_t type = static_cast<uint8_t>(c.Value >> 8);
  const uint8_t index = static_cast<uint8_t>(c.Value & 0xFF);
  if (type == 1) {
    answer = Descriptors().substr(0, 18);
    return true;
  }
  if (type == 2) {
    answer = Descriptors().substr(18);
    return true;
  }
  if (type != 3) return false;
  if (index == 0) {
    answer = std::string("\x04\x03\x09\x04", 4);  // English (US)
    return true;
  }
  auto it = strings_.find(index);
  if (it == strings_.end()) return false;  // a device stalls an unknown index
  answer = StringDescriptor(it->second);
  return true;
}

// Never waits, for either reap request: with nothing to complete it answers EAGAIN and the host
// has to ask again.
void EmulatedUsbDevice::Reap(UMockdevIoctlClient* client) {
  // The oldest URB that can complete: OUT and control ones, cancelled ones,
  // and IN ones whose endpoint has data.
  auto it = std::find_if(urbs_.begin(), urbs_.end(), [&](const TUrb& u) {
    // An IN URB without data does not hold up later ones: if the first waits on 0x81 and the
    // second has data on 0x82, the second is returned.
    if (u.Ready || u.Discarded || !connected_) return true;
    auto q = in_.find(u.Endpoint);
    return q != in_.end() && !q->second.empty();
  });
  if (it == urbs_.end()) {
    Complete(client, -1, EAGAIN);
    return;
  }
  TUrb u = *it;
  urbs_.erase(it);
  usbdevfs_urb urb;
  std::memcpy(&urb, u.Urb->data, sizeof(urb));
  urb.actual_length = 0;
  urb.status = u.Status;
  // A cancel wins over an unplug and over data. The queued bytes stay for the next URB on that
  // endpoint.
  if (u.Discarded) {
    urb.status = -ENOENT;
  } else if (!connected_) {
    urb.status = -ESHUTDOWN;
  } else if (u.Type == USBDEVFS_URB_TYPE_CONTROL) {
    // The answer goes after the 8 setup bytes, which actual_length leaves out: an OUT request with
    // 128 data bytes has a 136-byte buffer and reports 128.
    if (!u.In.empty() && u.Buffer) {
      umockdev_ioctl_data_update(u.Buffer, 8, reinterpret_cast<guint8*>(u.In.data()),
                                 static_cast<gint>(u.In.size()));
      urb.actual_length = static_cast<int>(u.In.size());
    } else if (u.Buffer && urb.buffer_length > 8) {
      urb.actual_length = urb.buffer_length - 8;
    }
  } else if (u.Endpoint & 0x80) {
    std::deque<std::string>& q = in_[u.Endpoint];
    std::string& front = q.front();
    const size_t n = std::min(front.size(), static_cast<size_t>(urb.buffer_length));
    if (n > 0 && u.Buffer)
      umockdev_ioctl_data_update(u.Buffer, 0, reinterpret_cast<guint8*>(front.data()), static_cast<gint>(n));
    urb.actual_length = static_cast<int>(n);
    // With 100 bytes queued and a 64-byte buffer, the first reap takes 64 and leaves 36 at the
    // front for the next. An empty entry completes a transfer with zero bytes.
    if (n == front.size())
      q.pop_front();
    else
      front.erase(0, n);
    ++inTransfers_;
  } else {
    urb.actual_length = urb.buffer_length;
  }
  umockdev_ioctl_data_update(u.Urb, 0, reinterpret_cast<guint8*>(&urb), sizeof(urb));
  GError* error = nullptr;
  UMockdevIoctlData* arg =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), &error);
  if (!arg) {
    g_clear_error(&error);
  } else {
    // The host gets back the address of its own URB, by which it finds the transfer that has
    // ended.
    umockdev_ioctl_data_set_ptr(arg, 0, u.Urb);
  }
  Complete(client, arg ? 0 : -1, arg ? 0 : EFAULT);
  // Releases the references taken in Submit, only after the answer that uses this memory has been
  // given.
  if (u.Buffer) umockdev_ioctl_data_unref(u.Buffer);
  umockdev_ioctl_data_unref(u.Urb);
}

// Only marks the URB; it stays queued until Reap returns it with -ENOENT. One that is already done
// or cancelled gets EINVAL, and is still reaped.
void EmulatedUsbDevice::Discard(UMockdevIoctlClient* client) {
  const unsigned long address = ArgValue(client);
  for (TUrb& u : urbs_) {
    if (u.ClientAddress == address && !u.Discarded && !u.Ready) {
      u.Discarded = true;
      Complete(client, 0, 0);
      return;
    }
  }
  Complete(client, -1, EINVAL);
}

// ---- EmulatedUsbBus ----

bool EmulatedUsbBus::Available() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The preload library shows up among the shared objects loaded into the process; returning
        // 0 lets the walk go on to the next one.
        if (info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload"))
          *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

EmulatedUsbBus::EmulatedUsbBus() {
  if (!Available()) throw std::runtime_error("not running under libumockdev-preload");
  testbed_ = umockdev_testbed_new();
}

EmulatedUsbBus::~EmulatedUsbBus() {
  // Detaching comes first so that no new ioctl reaches a handler; taking the lock then waits for
  // one still running. Only after that may handlers and devices be released.
  for (TPlugged& p : plugged_) {
    umockdev_testbed_detach_ioctl(testbed_, p.DevNode.c_str(), nullptr);
  }
  {
    // The ioctls handled so far come before the devices go.
    std::lock_guard<std::mutex> handled(HandOverLock());
  }
  for (TPlugged& p : plugged_) g_object_unref(p.Handler);
  plugged_.clear();
  g_object_unref(testbed_);
}

void EmulatedUsbBus::Plug(const std::shared_ptr<EmulatedUsbDevice>& device, bool announce) {
  // Addresses are not reused. The first device gets 2, hence /sys/devices/usb1/1-2 and
  // /dev/bus/usb/001/002.
  const int address = nextAddress_++;
  TPlugged p;
  p.Device = device;
  p.SysPath = fmt::format("/sys/devices/usb1/1-{}", address);
  p.DevNode = fmt::format("/dev/bus/usb/001/{:03d}", address);
  // The descriptors are copied into the record once, so a device must have its interfaces complete
  // before it is plugged in.
  const std::string record = fmt::format(
      "P: /devices/usb1/1-{0}\nN: bus/usb/001/{0:03d}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "E: DEVNAME=/dev/bus/usb/001/{0:03d}\nE: BUSNUM=001\nE: DEVNUM={0:03d}\n"
      "A: busnum=1\\n\nA: devnum={0}\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
      "H: descriptors={1}\n",
      address, Hex(device->Descriptors()));
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    const std::string text = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("umockdev device record: " + text);
  }
  p.Handler = umockdev_ioctl_base_new();
  {
    std::lock_guard<std::mutex> published(HandOverLock());
    // The handler holds a bare pointer to the device. The shared pointer in plugged_ keeps the
    // device alive for it, after Unplug as well, until the bus goes.
    g_signal_connect(p.Handler, "handle-ioctl", G_CALLBACK(&EmulatedUsbDevice::HandleIoctlThunk),
                     device.get());
  }
  if (!umockdev_testbed_attach_ioctl(testbed_, p.DevNode.c_str(), p.Handler, &error)) {
    const std::string text = error ? error->message : "unknown";
    g_clear_error(&error);
    // The handler is not in plugged_ yet, so the destructor would not release it.
    g_object_unref(p.Handler);
    throw std::runtime_error("umockdev ioctl handler: " + text);
  }
  device->SetConnected(true);
  plugged_.push_back(p);
  // The event goes last: libusb may open the device as soon as it hears of it, and needs the node,
  // the handler and the connected state in place.
  if (announce) umockdev_testbed_uevent(testbed_, p.SysPath.c_str(), "add");
}

void EmulatedUsbBus::Unplug(const std::shared_ptr<EmulatedUsbDevice>& device) {
  // Set before the event goes out, so that ioctls already fail when libusb reacts to it.
  device->SetConnected(false);
  for (TPlugged& p : plugged_) {
    // A device plugged in again has an older entry too; skipping removed ones announces only the
    // address now in use.
    if (p.Device != device || p.Removed) continue;
    p.Removed = true;
    umockdev_testbed_uevent(testbed_, p.SysPath.c_str(), "remove");
  }
}

}  // namespace zrv
