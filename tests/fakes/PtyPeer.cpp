/*
 * Plays the far end of a serial line on a pseudo-terminal: the device under test opens the slave
 * path while a service thread works the master. Run reads what the device wrote, hands it to
 * OnReceived, then calls OnTick and wakes the waiting test. ColdfirePeer answers byte by byte from
 * a queue of frames; EspPeer cuts the stream into length-prefixed commands and can stream
 * measurement frames. One non-recursive lock guards the shared state and is held during both
 * hooks, so they must use the Locked helpers. The derived constructors start the thread and their
 * destructors stop it, so that it never runs hooks of a half-built or half-destroyed object.
 */
#include "fakes/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

PtyPeer::PtyPeer() {
  OpenPair();
}

PtyPeer::~PtyPeer() {
  // Stop comes before the lock, since Run needs the lock to see stop_ and the join would otherwise
  // never return. After a derived destructor's Stop there is nothing left to join.
  Stop();
  std::lock_guard<std::mutex> lock(lock_);
  ClosePair();
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
}

void PtyPeer::OpenPair() {
  // Raw mode keeps the line from echoing bytes, translating line ends or acting on control
  // characters, which would corrupt binary frames.
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  int m = -1, s = -1;
  if (::openpty(&m, &s, nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  char name[128] = {};
  if (::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    ::close(s);
    throw std::runtime_error("ptsname_r failed");
  }
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  ::fcntl(m, F_SETFD, FD_CLOEXEC);
  ::fcntl(s, F_SETFD, FD_CLOEXEC);
  master_ = m;
  // The slave stays open here too. Otherwise reads on the master would fail whenever the device
  // has its side closed, and WaitPending would have no descriptor to query.
  slave_ = s;
  slavePath_ = name;
  // A new pair may get another slave name, so after a replug the link must be made afresh to lead
  // the device to it.
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) {
      throw std::runtime_error("symlink failed: " + linkPath_);
    }
  }
}

void PtyPeer::ClosePair() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  // The -1 marks the unplugged state that Connected, Run and SendLocked test, and keeps a second
  // call from closing descriptors that may belong to someone else by then.
  master_ = slave_ = -1;
}

std::string PtyPeer::SlavePath() const {
  std::lock_guard<std::mutex> lock(lock_);
  return slavePath_;
}

void PtyPeer::SetLink(const std::string& linkPath) {
  std::lock_guard<std::mutex> lock(lock_);
  // Remembered so that later replugs can renew the link and Hangup and the destructor can remove
  // it.
  linkPath_ = linkPath;
  ::unlink(linkPath_.c_str());
  if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) {
    throw std::runtime_error("symlink failed: " + linkPath_);
  }
}

void PtyPeer::Send(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  SendLocked(bytes);
}

// The caller holds lock_. The master is non-blocking, so a write may take only part: if 400 of 600
// bytes go, the next round starts at offset 400. A full buffer is waited on for up to a second per
// round, with the lock held throughout.
void PtyPeer::SendLocked(std::string_view bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;  // the device does not read: drop the rest
    } else {
      return;
    }
  }
}

std::string PtyPeer::Received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

void PtyPeer::ClearReceived() {
  std::lock_guard<std::mutex> lock(lock_);
  received_.clear();
}

// The predicate runs with lock_ held, so it must read members directly; an accessor such as
// Received() would lock the mutex twice. Run notifies on every turn, so a change is seen soon
// after it happens.
bool PtyPeer::WaitUntil(const std::function<bool()>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool PtyPeer::WaitReceived(size_t count, int timeoutMs) const {
  return WaitUntil([&] { return received_.size() >= count; }, timeoutMs);
}

// Waits until at least count sent bytes lie unread in the slave's input queue. Nothing signals a
// change there, so it polls, releasing the lock between looks so that Run can go on sending. An
// unplugged line gives false at once.
bool PtyPeer::WaitPending(size_t count, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int pending = 0;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &pending) != 0) return false;
    }
    if (pending >= 0 && static_cast<size_t>(pending) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PtyPeer::Hangup() {
  std::lock_guard<std::mutex> lock(lock_);
  // As an unplugged adapter's device node, the link goes too, so that the
  // device cannot re-open the old name (another test may get its number):
  // first, so that it never points to a number already free.
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  // The service thread keeps running without a line: it skips reads and ticks until Replug. Bytes
  // already received are kept.
  ClosePair();
  changed_.notify_all();
}

void PtyPeer::Replug() {
  std::lock_guard<std::mutex> lock(lock_);
  ClosePair();
  OpenPair();
  changed_.notify_all();
}

bool PtyPeer::Connected() const {
  std::lock_guard<std::mutex> lock(lock_);
  return master_ >= 0;
}

void PtyPeer::Start() {
  // Nothing here clears stop_, so a peer that was stopped cannot be started again.
  thread_ = std::thread([this] { Run(); });
}

void PtyPeer::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void PtyPeer::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stop_) return;
      if (master_ >= 0) {
        // The short poll bounds how long the lock is held when the line is quiet.
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
          char buf[512];
          ssize_t n = ::read(master_, buf, sizeof buf);
          if (n > 0) {
            received_.append(buf, static_cast<size_t>(n));
            OnReceived(std::string_view(buf, static_cast<size_t>(n)));
          }
        }
        // Ticks come once per turn, with or without input, but only while plugged in.
        OnTick();
      }
      changed_.notify_all();
    }
    // Sleeping without the lock gives tests and accessors their chance to take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- Coldfire ----

ColdfirePeer::ColdfirePeer() {
  Start();
}

ColdfirePeer::~ColdfirePeer() {
  Stop();
}

// Builds length, payload and checksum, then escapes the result and ends it with 0xBF. Payload "A"
// gives 03 41, whose sum is 68, so the checksum is 188 or 0xBC; that is escaped, and the frame is
// 03 41 BC C0 BF.
std::string ColdfirePeer::Frame(std::string_view payload) {
  std::string body;
  // Counts itself and the checksum but not the escapes. A payload over 253 bytes no longer fits
  // the byte.
  body += static_cast<char>(payload.size() + 2);
  body += payload;
  unsigned sum = 0;
  for (char c : body) sum += static_cast<uint8_t>(c);
  // Brings the sum of the body to 0 modulo 256. The outer modulo turns 256 into 0 when the sum
  // already fits.
  body += static_cast<char>((256 - sum % 256) % 256);
  std::string frame;
  for (char c : body) {
    auto b = static_cast<uint8_t>(c);
    // 0xBC to 0xBF become 0xBC and the byte plus 4, so a bare 0xBF appears only as the end mark.
    if (b >= 0xBC && b <= 0xBF) {
      frame += '\xBC';
      frame += static_cast<char>(b + 4);
    } else {
      frame += c;
    }
  }
  frame += '\xBF';
  return frame;
}

void ColdfirePeer::QueueFrame(std::string frame) {
  std::lock_guard<std::mutex> lock(lock_);
  frames_.push_back(std::move(frame));
}

std::string ColdfirePeer::Echoed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return echoed_;
}

int ColdfirePeer::Opens() const {
  std::lock_guard<std::mutex> lock(lock_);
  return opens_;
}

void ColdfirePeer::SendNextFrame() {
  // With an empty queue nothing is sent and lastFrame_ stays, so a repeat request still gets the
  // earlier frame.
  if (frames_.empty()) return;
  lastFrame_ = frames_.front();
  frames_.pop_front();
  SendLocked(lastFrame_);
}

void ColdfirePeer::OnReceived(std::string_view bytes) {
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    // 0x01 is ambiguous until the next byte: followed by 0xBE it opens the line, otherwise it is
    // an ordinary byte to echo. The flag is a member, so the pair may be split across two reads.
    // In 01 01 BE the first 01 is echoed and the other two open.
    if (pendingOne_) {
      pendingOne_ = false;
      if (b == 0xBE) {
        ++opens_;
        SendLocked("\x01");
        SendNextFrame();
        continue;
      }
      echoed_ += '\x01';
      SendLocked("\x01");
    }
    if (b == 0x01) {
      pendingOne_ = true;
    } else if (b == 0xBF || b == 0xBD) {
      SendNextFrame();
    } else if (b == 0xBC || b == 0xBE) {
      // Asks for a repeat: the last frame goes out again and the queue is untouched.
      if (!lastFrame_.empty()) SendLocked(lastFrame_);
    } else {
      echoed_ += c;
      SendLocked(std::string_view(&c, 1));
    }
  }
}

// ---- ESP ----

EspPeer::EspPeer() {
  Start();
}

EspPeer::~EspPeer() {
  Stop();
}

std::string EspPeer::Frame(uint8_t type, uint16_t id, std::string_view values, uint32_t bufferPtr17) {
  TTavro_TransmitReport r;
  r.Magic = {'Q', 'M', 'J', '2'};
  r.Type = type;
  // Counted in units of eight bytes, rounded up: 5 bytes give 1, 16 give 2.
  r.ValueCount = static_cast<uint8_t>((values.size() + 7) / 8);
  r.Id = id;
  r.Counter = 0;
  r.Info = bufferPtr17 & 0x1FFFF;
  for (size_t i = 0; i < values.size() && i < r.Values.size(); ++i)
    r.Values[i] = static_cast<uint8_t>(values[i]);
  unsigned sum = 0;
  for (char c : r.ToBytes()) sum += static_cast<uint8_t>(c);
  // The sum is taken while the top byte of Info is still zero, then the complement goes there. A
  // sum of 1000 leaves 232, so the byte is 24.
  r.Info |= static_cast<uint32_t>((256 - sum % 256) % 256) << 24;
  return r.ToBytes();
}

std::string EspPeer::MeasurementFrame(uint32_t bufferPtr17, uint16_t id, int valueCount) {
  std::string values;
  for (int i = 0; i < 8 * valueCount; ++i) values += static_cast<char>(i + 1);
  return Frame(0x01, id, values, bufferPtr17);
}

void EspPeer::SendFrameLocked(uint8_t type, uint16_t id, std::string_view values) {
  std::string frame = Frame(type, id, values, nextPtr_);
  const bool answer = type == 'x' || type == 'q';
  // damageNext_ hits the very next frame of any type, while damageAnswer_ waits for type 'x' or
  // 'q' and lets streamed frames pass.
  if (damageNext_ || (answer && damageAnswer_)) {
    damageNext_ = false;
    if (answer) damageAnswer_ = false;
    frame[16] = static_cast<char>(frame[16] ^ 0x5A);  // a value byte: the checksum no longer fits
  }
  SendLocked(frame);
  ++framesSent_;
  // The next pointer is worked out from the frame just sent, so consecutive frames join up; a
  // damaged frame goes through the same step.
  TTavro_TransmitReport r;
  r.ReadFrom(frame, false);
  nextPtr_ = r.NextBufferPtr17();
}

void EspPeer::SetPreamble(std::string bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  preamble_ = std::move(bytes);
}

void EspPeer::SetMeasurementType(uint8_t type) {
  std::lock_guard<std::mutex> lock(lock_);
  if (type != type_) fpgaTime_ = -1;  // a new interval starts a new grid
  type_ = type;
}

void EspPeer::DamageNextFrame() {
  std::lock_guard<std::mutex> lock(lock_);
  damageNext_ = true;
}

void EspPeer::DamageNextAnswer() {
  std::lock_guard<std::mutex> lock(lock_);
  damageAnswer_ = true;
}

void EspPeer::SetStreaming(bool on) {
  std::lock_guard<std::mutex> lock(lock_);
  streaming_ = on;
}

std::vector<std::string> EspPeer::Commands() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commands_;
}

// Looks through all commands recorded so far, so one that arrived before the call also counts. cmd
// is given without its length byte.
bool EspPeer::WaitCommand(const std::string& cmd, int timeoutMs) const {
  return WaitUntil(
      [&] {
        for (const auto& c : commands_)
          if (c == cmd) return true;
        return false;
      },
      timeoutMs);
}

int EspPeer::FramesSent() const {
  std::lock_guard<std::mutex> lock(lock_);
  return framesSent_;
}

void EspPeer::SetStoredInteger(uint8_t number, uint32_t value) {
  std::lock_guard<std::mutex> lock(lock_);
  integers_[number] = value;
}

void EspPeer::SetStoredText(uint8_t number, std::string text) {
  std::lock_guard<std::mutex> lock(lock_);
  texts_[number] = std::move(text);
}

bool EspPeer::StoredInteger(uint8_t number, uint32_t& value) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = integers_.find(number);
  if (it == integers_.end()) return false;
  value = it->second;
  return true;
}

std::string EspPeer::StoredText(uint8_t number) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = texts_.find(number);
  return it == texts_.end() ? std::string() : it->second;
}

// True means the command was recognised, even if it gets no answer; false lets OnReceived try its
// other branches.
bool EspPeer::StoredValueCommandLocked(const std::string& cmd) {
  if (cmd.size() < 4 || static_cast<uint8_t>(cmd[0]) != 0x85) return false;
  const auto number = static_cast<uint8_t>(cmd[3]);
  // The answer's id joins the number and the kind: number 5 with 'i' (0x69) gives 0x0569.
  const auto id = static_cast<uint16_t>(number << 8 | static_cast<uint8_t>(cmd[2]));
  if (cmd[1] == 'E' && cmd[2] == 'i' && cmd.size() == 4) {
    uint32_t w = EspPeer::kHardFeature;
    const auto it = integers_.find(number);
    if (it != integers_.end())
      w = it->second;
    else if (number != 5)
      return true;  // not stored: no answer
    // A length byte, then the value low byte first: 0x12345678 goes out as 04 78 56 34 12.
    const char word[] = {4, static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                         static_cast<char>(w >> 24)};
    SendFrameLocked('x', id, std::string_view(word, sizeof word));
    return true;
  }
  if (cmd[1] == 'E' && cmd[2] == 's' && cmd.size() == 4) {
    const auto it = texts_.find(number);
    if (it != texts_.end()) SendFrameLocked('x', id, static_cast<char>(it->second.size()) + it->second);
    return true;
  }
  if (cmd[1] == '%' && cmd[2] == 'i' && cmd.size() == 8) {
    uint32_t v = 0;
    // Runs from the last byte down because the low byte comes first: 78 56 34 12 gives 0x12345678.
    for (int i = 7; i >= 4; --i) v = v << 8 | static_cast<uint8_t>(cmd[static_cast<size_t>(i)]);
    integers_[number] = v;
    return true;
  }
  if (cmd[1] == '%' && cmd[2] == 's') {
    texts_[number] = cmd.substr(4);
    return true;
  }
  return false;
}

void EspPeer::OnReceived(std::string_view bytes) {
  pending_ += bytes;
  while (!pending_.empty()) {
    auto len = static_cast<uint8_t>(pending_[0]);
    if (len == 0) {
      pending_.erase(0, 1);
      continue;
    }
    // An incomplete command stays in pending_ for the next read. After 04 85 it waits for three
    // more bytes.
    if (pending_.size() < 1u + len) break;
    std::string cmd = pending_.substr(1, len);
    pending_.erase(0, 1u + len);
    commands_.push_back(cmd);
    auto first = static_cast<uint8_t>(cmd[0]);
    if (first == 0xBE) {
      // Opened: its version comes first, as the device drops the first
      // version command after the open.
      SendLocked(preamble_);
      SendFrameLocked('p', 0x7001, static_cast<char>(kVersion.size()) + kVersion);
      streaming_ = true;
    } else if (first == 0x85 && cmd.size() >= 2 && (cmd[1] == 'P' || cmd[1] == 'Q')) {
      streaming_ = false;
    } else if (StoredValueCommandLocked(cmd)) {
    } else if (cmd == std::string("\x85"
                                  "B\x01",
                                  3)) {
      SendFrameLocked('q', 0, std::string(1, '\x10') + kConnectedUsers);
    } else if (cmd.size() == 1 && (first & 0x7F) == 0x01) {
      SendFrameLocked('p', 0x7001, static_cast<char>(kVersion.size()) + kVersion);
    } else if (first == 0x04 && cmd.size() == 6 && cmd[1] == 's') {
      nextPtr_ = 0;
      // High byte first, unlike the stored integers, then cut to 17 bits: 00 03 00 10 becomes
      // 0x10010. The next frame sent carries this pointer.
      for (int i = 2; i < 6; ++i)
        nextPtr_ = nextPtr_ << 8 | static_cast<uint8_t>(cmd[static_cast<size_t>(i)]);
      nextPtr_ &= 0x1FFFF;
    }
  }
}

void EspPeer::OnTick() {
  // Ticks count only while streaming, and every fifth sends a frame. The pace follows Run's turns,
  // not the interval.
  if (!streaming_ || ++ticks_ % 5 != 0) return;
  std::string values;
  for (int i = 0; i < 16; ++i) values += static_cast<char>(i + 1);
  // Interval of the type byte's low nibble in ms; 0 for the codes without one.
  static constexpr int32_t kIntervalMs[16] = {1,   2,    5,    10,   20,    50,    100, 200,
                                              500, 1000, 2000, 5000, 10000, 20000, 0,   0};
  const int32_t interval = kIntervalMs[type_ & 0x0F];
  // Time advances by one interval per frame and wraps at 20000. An interval of 100 gives 99, 199,
  // up to 19999, then 99 again; -1 marks that no frame has set the grid yet.
  if (interval > 0) fpgaTime_ = fpgaTime_ < 0 ? interval - 1 : (fpgaTime_ + interval) % 20000;
  SendFrameLocked(type_, static_cast<uint16_t>(interval > 0 ? fpgaTime_ : 0), values);
}

}  // namespace zrv
