#include "transport_local/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zrv {
namespace {

// The waits below are kernel waits (poll), so their deadlines are kept on the
// same real monotonic clock rather than on the program's clock seam.
using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

SteadyClock::time_point DeadlineIn(int ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

struct BaudEntry {
  uint32_t Baud;
  speed_t Speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool FindSpeed(uint32_t baud, speed_t& speed) {
  for (const auto& e : kBauds) {
    if (e.Baud == baud) {
      speed = e.Speed;
      return true;
    }
  }
  return false;
}

}  // namespace

SerialPort::~SerialPort() {
  Close();
}

int SerialPort::Connect(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int SerialPort::SetReceiveBufferSize(int bytes) {
  if (fd_ < 0) return kErrNotOpen;
  return bytes > 0 ? 0 : EINVAL;
}

int SerialPort::Config(uint32_t baud) {
  if (fd_ < 0) return kErrNotOpen;
  speed_t speed;
  if (!FindSpeed(baud, speed)) return EINVAL;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return errno;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Reads never block in the driver: poll() does all waiting.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return errno;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return errno;
  return 0;
}

int SerialPort::SetRtsToggle(bool) {
  return fd_ < 0 ? kErrNotOpen : 0;
}

int SerialPort::Read(std::string& data, size_t count, int timeoutMs) {
  if (fd_ < 0) return kErrNotOpen;
  const auto deadline = DeadlineIn(std::max(timeoutMs, 0));
  char buf[256];
  size_t got = 0;
  bool polled = false;  // poll() reported the line readable, hung up or failed
  while (got < count) {
    ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got));
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      polled = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A raw line without VMIN reads 0 bytes when nothing is there, and so
    // does a line that has hung up; poll() tells them apart, also when no
    // time is left (a zero wait only checks).
    if (polled) return EIO;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno != EINTR) return errno;
    if (r == 0) return kErrTimeout;
    polled = r > 0;
  }
  return 0;
}

int SerialPort::Write(std::string_view data, size_t& sent) {
  sent = 0;
  if (fd_ < 0) return kErrNotOpen;
  const auto deadline = DeadlineIn(sendTimeoutMs_);
  while (sent < data.size()) {
    ssize_t n = ::write(fd_, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    int left = MsLeft(deadline);
    if (left == 0) return kErrTxBufferFull;
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) return errno;
    if (r == 0) return kErrTxBufferFull;
  }
  return 0;
}

int SerialPort::Flush() {
  if (fd_ < 0) return kErrNotOpen;
  // tcdrain() may wait without bound on a line nobody reads; poll the queue.
  const auto deadline = DeadlineIn(sendTimeoutMs_);
  for (;;) {
    int pending = 0;
    if (::ioctl(fd_, TIOCOUTQ, &pending) != 0) return errno;
    if (pending <= 0) return 0;
    if (MsLeft(deadline) == 0) return kErrTxBufferFull;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  // Unsent output would make close() wait for the driver's closing delay.
  ::tcflush(fd_, TCOFLUSH);
  ::close(fd_);
  fd_ = -1;
}

std::string SerialPort::ErrorText(int code) {
  switch (code) {
    case 0:
      return "OK";
    case kErrNotOpen:
      return "Port is not opened";
    case kErrTimeout:
      return "Timeout during operation";
    case kErrTxBufferFull:
      return "Transmit buffer full";
    default: {
      char buf[256];
      // GNU strerror_r: the message may or may not be placed in buf.
      const char* text = ::strerror_r(code, buf, sizeof buf);
      return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
    }
  }
}

}  // namespace zrv
