// Serial-port discovery and the USB hot-plug service. The device list and the
// USB enumerations are in Tavro_LocalDeviceUsb.cpp.
#include "transport_local/Tavro_LocalDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "transport_local/UsbBackend.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;

constexpr int kPumpTimeoutMs = 1000;

// ---- serial ports ----

std::mutex g_rootLock;
std::string g_root = "/";

// root + rel, with exactly one slash between them.
std::string UnderRoot(const std::string& root, const std::string& rel) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") return "/" + rel;
  return r + "/" + rel;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Exists and is not a folder (a device file counts).
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string SysErrorMessage(int code) {
  char buf[256];
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? text : "";
}

// ---- hot-plug registration, one per process ----

struct THotplugRegistration {
  std::mutex Lock;
  int Handle = 0;
  std::unique_ptr<THotplugThread> Thread;
  // A thread whose own handler unregistered it: joined by the next caller
  // on another thread (a thread cannot join itself).
  std::unique_ptr<THotplugThread> Retired;
};

THotplugRegistration& Registration() {
  static THotplugRegistration registration;
  return registration;
}

// Deregisters and takes the thread out; the caller destroys (joins) it
// outside the registration lock.
std::unique_ptr<THotplugThread> TakeRegistration(THotplugRegistration& reg,
                                                 std::unique_ptr<THotplugThread>& retired) {
  if (reg.Handle != 0) {
    // Once this returns, libusb no longer runs our callback.
    GetUsbBackend().DeregisterHotplug(reg.Handle);
    reg.Handle = 0;
  }
  std::unique_ptr<THotplugThread> thread = std::move(reg.Thread);
  if (thread && thread->IsCurrentThread()) {
    thread->Terminate();
    reg.Retired = std::move(thread);
  } else if (reg.Retired && !reg.Retired->IsCurrentThread()) {
    retired = std::move(reg.Retired);
  }
  return thread;
}

}  // namespace

void SetSerialPortRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_rootLock);
  g_root = root.empty() ? "/" : root;
}

std::string GetSerialPortRoot() {
  std::lock_guard<std::mutex> lock(g_rootLock);
  return g_root;
}

std::vector<std::string> Tavro_EnumSerialPorts(std::string& errorText) {
  errorText.clear();
  std::vector<std::string> ports;
  const std::string root = GetSerialPortRoot();
  const std::string serialDir = UnderRoot(root, "dev/serial/");
  if (IsDirectory(serialDir)) {
    const std::string dir = serialDir + "by-path/";
    if (!IsDirectory(dir)) {
      errorText = "Directory does not exist: " + dir;
    } else {
      std::vector<std::string> entries;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code typeEc;
        if (entry.is_directory(typeEc)) continue;  // follows links: a link to a folder is no port
        entries.push_back(entry.path().filename().string());
      }
      std::sort(entries.begin(), entries.end());
      for (const auto& name : entries) {
        const std::string linkPath = dir + name;
        char target[4096];
        ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
        if (n < 0) {
          int err = errno;
          errorText = "Reading link from file " + linkPath + " failed(" + std::to_string(err) +
                      ")=" + SysErrorMessage(err);
          continue;
        }
        fs::path t(std::string(target, static_cast<size_t>(n)));
        if (t.is_relative()) t = fs::path(dir) / t;
        ports.push_back(t.lexically_normal().string());
      }
    }
  }
  for (const char* tty : {"dev/ttyS0", "dev/ttyS1"}) {
    std::string path = UnderRoot(root, tty);
    if (FileExists(path)) ports.push_back(path);
  }
  return ports;
}

// ---- hot-plug ----

THotplugThread::THotplugThread(THotplugHandler onArrived, THotplugHandler onLeft)
    : FOnArrived(std::move(onArrived)),
      FOnLeft(std::move(onLeft)),
      FState(std::make_shared<TState>()),
      FThread([this] { Execute(); }) {}

THotplugThread::~THotplugThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void THotplugThread::QueueTo(TState& state, const TEvent& event) {
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Terminated) return;
  state.Queue.push_back(event);
  state.Wake.notify_all();
}

void THotplugThread::Queue(const TEvent& event) {
  QueueTo(*FState, event);
}

std::function<void(const THotplugThread::TEvent&)> THotplugThread::GetQueuer() const {
  return [state = FState](const TEvent& event) { QueueTo(*state, event); };
}

void THotplugThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Terminated = true;
    FState->Queue.clear();
    FState->Wake.notify_all();
  }
  // The thread sleeps in the event pump: wake it rather than wait for its time-out.
  GetUsbBackend().InterruptEvents();
}

void THotplugThread::DeliverQueued() {
  std::deque<TEvent> events;
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    if (FState->Terminated) return;
    events.swap(FState->Queue);
  }
  for (const auto& e : events) {
    const THotplugHandler& handler = e.Arrived ? FOnArrived : FOnLeft;
    if (!handler) continue;
    try {
      handler(e.VendorId, e.ProductId);
    } catch (...) {
      // A handler's failure ends neither the thread nor the other notices.
    }
  }
}

void THotplugThread::Execute() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FState->Lock);
      if (FState->Terminated) return;
    }
    int result = 0;
    try {
      // Hot-plug notices end the pump at once, and so does Terminate: the
      // time-out only bounds a stop that was missed (one wake-up a second).
      result = GetUsbBackend().HandleEventsTimeout(kPumpTimeoutMs);
    } catch (...) {
      result = kUsbErrorOther;
    }
    DeliverQueued();
    if (result != 0) {
      // A failing context must not turn this loop into a busy one.
      std::unique_lock<std::mutex> lock(FState->Lock);
      FState->Wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return FState->Terminated; });
    }
  }
}

bool RegisterHotplugCallback(THotplugHandler onArrived, THotplugHandler onLeft) {
  UsbBackend& backend = GetUsbBackend();  // before the registration's static: it is destroyed after it
  THotplugRegistration& reg = Registration();
  std::unique_ptr<THotplugThread> old, retired;
  std::unique_ptr<THotplugThread> thread;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(reg.Lock);
    old = TakeRegistration(reg, retired);
    if (backend.HasHotplug()) {
      thread = std::make_unique<THotplugThread>(std::move(onArrived), std::move(onLeft));
      int handle = 0;
      int r = backend.RegisterHotplug(
          [queue = thread->GetQueuer()](uint16_t vendorId, uint16_t productId, bool arrived) {
            queue({vendorId, productId, arrived});
          },
          handle);
      if (r == kUsbSuccess && handle != 0) {
        reg.Handle = handle;
        reg.Thread = std::move(thread);
        ok = true;
      }
    }
  }
  // Joins outside the lock: a handler on those threads may be registering.
  thread.reset();
  old.reset();
  retired.reset();
  return ok;
}

void UnregisterHotplugCallback() {
  THotplugRegistration& reg = Registration();
  std::unique_ptr<THotplugThread> thread, retired;
  {
    std::lock_guard<std::mutex> lock(reg.Lock);
    if (reg.Handle == 0 && !reg.Thread && !reg.Retired) return;
    thread = TakeRegistration(reg, retired);
  }
  thread.reset();
  retired.reset();
}

}  // namespace zrv
