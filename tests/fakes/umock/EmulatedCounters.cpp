/*
 * Emulates USB counters for tests: two CDC kinds, which share login and command handling, and a
 * HID kind. Bytes written to a CDC device's OUT endpoint are split into commands; a login assigns
 * one of four users, and the derived class's hooks queue the replies on the bulk IN endpoint. The
 * HID kind takes its commands as control requests instead. The public senders and getters take
 * lock_, whereas the On... handlers and ...Locked functions touch the same state without taking
 * it, so they must run with it held and must not call the public ones.
 */
#include "fakes/umock/EmulatedCounters.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"

namespace zrv {
namespace {

constexpr uint8_t kLogin = 0xBE;
// Bit 7 of a USB endpoint address marks the IN direction, so 0x82 and the OUT endpoint 0x02 are
// distinct.
constexpr uint8_t kCdcIn = 0x82;
constexpr uint8_t kHidIn = 0x81;

std::string BE32(uint32_t v) {
  return IntToBEStr(v);
}

// Both kinds describe both OUT endpoints; each listens on its own.
std::vector<TEmulatedInterface> CdcInterfaces() {
  TEmulatedInterface control{0, 0x02, {{0x81, 3, 16}}};
  TEmulatedInterface data{1, 0x0A, {{kCdcIn, 2, 64}, {0x02, 2, 64}, {0x03, 2, 64}}};
  return {control, data};
}

}  // namespace

std::string CounterTenths(uint32_t tenths) {
  std::string s("\x70\x16", 2);
  return s + BE32(tenths);
}

std::string CounterSeconds(uint32_t seconds) {
  std::string s("\x70\x15", 2);
  return s + BE32(seconds);
}

std::string CounterVersion() {
  return std::string("\x70\x01", 2) + "VERSION Tavro 1.23 240101";
}

// An entry is a run of commands, each behind a length byte: 02 BE 00 01 01 gives BE 00 and 01. A
// zero length or one that runs past the end stops the split and drops the rest, so no command
// returned is empty and callers may read command[0] unchecked.
std::vector<std::string> SplitCommandEntry(const std::string& entry) {
  std::vector<std::string> commands;
  size_t at = 0;
  while (at < entry.size()) {
    const size_t n = static_cast<uint8_t>(entry[at]);
    if (n == 0 || at + 1 + n > entry.size()) break;
    commands.push_back(entry.substr(at + 1, n));
    at += 1 + n;
  }
  return commands;
}

// ---- EmulatedCdcCounter ----

EmulatedCdcCounter::EmulatedCdcCounter(TUsbIdPair ids, const std::string& serialNumber,
                                       const std::string& product, uint8_t outEndpoint)
    : EmulatedUsbDevice(ids.VendorId, ids.ProductId, serialNumber, product, "Tavro"),
      outEndpoint_(outEndpoint) {
  deviceClass_ = 0x02;
  interfaces_ = CdcInterfaces();
}

std::set<int> EmulatedCdcCounter::Users() const {
  std::lock_guard<std::mutex> lock(lock_);
  return users_;
}

std::vector<std::string> EmulatedCdcCounter::Commands() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commands_;
}

int EmulatedCdcCounter::VersionRequests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return versionRequests_;
}

void EmulatedCdcCounter::OnOut(uint8_t endpoint, const std::string& bytes) {
  if (endpoint != outEndpoint_) return;
  for (const std::string& command : SplitCommandEntry(bytes)) {
    commands_.push_back(command);
    if (static_cast<uint8_t>(command[0]) == kLogin) {
      // A user asks for its id (0-based; a user that logs in again gets its
      // own back) or takes the lowest free one.
      int user = command.size() >= 2 ? static_cast<uint8_t>(command[1]) + 1 : 0;
      // BE 00 asks for user 1 and BE 03 for user 4. A bare BE (0) or BE 04 (5) falls outside the
      // range and gets the lowest free user.
      if (user < 1 || user > 4) {
        user = 0;
        for (int u = 1; u <= 4 && user == 0; ++u)
          if (!users_.count(u)) user = u;
      }
      // The refused login stays in commands_, and lastUser_ still names the previous user.
      if (user == 0) continue;  // four users already
      users_.insert(user);
      lastUser_ = user;
      OnLogin(user);
      continue;
    }
    if (interpreter_.CheckCommand(command) && interpreter_.TakeVersionRequest()) ++versionRequests_;
    OnCommand(command);
  }
}

// ---- EmulatedColdfireCounter ----

EmulatedColdfireCounter::EmulatedColdfireCounter(const std::string& serialNumber, TUsbIdPair ids)
    : EmulatedCdcCounter(ids, serialNumber, "Tavro CDC", 0x03) {}

std::string EmulatedColdfireCounter::Frame(const std::string& body) {
  return BuildEscapedFrame(body);
}

void EmulatedColdfireCounter::Send(int user, const std::string& reports) {
  std::lock_guard<std::mutex> lock(lock_);
  SendLocked(user, reports);
}

void EmulatedColdfireCounter::SendLocked(int user, const std::string& reports) {
  // Header: magic, block size, payload size, payload offset, flags, the
  // user's write and read pointers (user id in bits 17..), reserved.
  const uint32_t need = static_cast<uint32_t>(reports.size());
  // The area is sized so that the 32-byte header plus area fills whole 64-byte packets: 32 bytes
  // of reports need an area of 32 (one packet), 33 need 96 (two packets).
  const uint32_t size = need <= 32 ? 32 : 32 + (need - 32 + 63) / 64 * 64;
  const uint32_t userBits = static_cast<uint32_t>(user - 1) << 17;
  std::string block;
  // The pointers are masked to 17 bits so that a wrap cannot carry into the user id above them.
  for (uint32_t w : {CdcBlockMagicWord, size, need, 0u, 0x20u, userBits | ((pointer_ + need) & 0x1FFFF),
                     userBits | (pointer_ & 0x1FFFF), 0u})
    block += BE32(w);
  // One pointer serves all users and advances by the payload without its padding: from 0x1FFF0,
  // 0x20 bytes lead to 0x10.
  pointer_ = (pointer_ + need) & 0x1FFFF;
  std::string area = reports;
  area.resize(size, '\0');
  block += area;
  for (size_t at = 0; at < block.size(); at += 64) QueueInLocked(kCdcIn, block.substr(at, 64));
}

void EmulatedColdfireCounter::OnLogin(int) {}

void EmulatedColdfireCounter::OnCommand(const std::string& command) {
  // The commands carry no user id: the emulation answers the version to the
  // user that logged in last, which is enough for one user per test.
  if (static_cast<uint8_t>(command[0]) == 0x01 && LastUserLocked() != 0)
    SendLocked(LastUserLocked(), Frame(CounterVersion()));
}

// ---- EmulatedEspCounter ----

EmulatedEspCounter::EmulatedEspCounter(const std::string& serialNumber, TUsbIdPair ids)
    : EmulatedCdcCounter(ids, serialNumber, "Tavro ESP", 0x02) {}

// Builds the next frame and moves the buffer pointer, which all users share. Values should be
// whole 8-byte values that fit r.Values, since the count and the pointer step come from their full
// size: three values advance the pointer by 10, none by 4.
std::string EmulatedEspCounter::NextLocked(uint8_t type, const std::string& values, uint16_t id, int user) {
  TTavro_TransmitReport r;
  std::memcpy(r.Magic.data(), "QMJ2", 4);
  r.Type = type;
  r.ValueCount = static_cast<uint8_t>(values.size() / 8);
  r.Id = id;
  // The low 18 bits hold the pointer before this frame, bits 20 to 23 the 0-based user.
  r.Info = (ptr_ & 0x3FFFF) | (static_cast<uint32_t>((user - 1) & 0x0F) << 20);
  std::memcpy(r.Values.data(), values.data(), std::min(values.size(), r.Values.size()));
  ptr_ = (ptr_ + 2u * static_cast<uint32_t>(values.size() / 8 + 2)) & 0x3FFFF;
  return r.ToBytes();
}

void EmulatedEspCounter::SendLocked(int user, const std::string& frame, bool delivered) {
  // Only frames marked as delivered enter the record that SentTo returns; the others are queued on
  // the endpoint all the same.
  if (delivered) sent_[user] += frame;
  QueueInLocked(kCdcIn, frame);
}

namespace {
// A length-prefixed text padded to whole values.
std::string EspText(const std::string& text) {
  // The length has to fit one byte. "VERSION" makes exactly 8 bytes with it and needs no padding;
  // a 4-byte word makes 5 and is padded to 8.
  std::string v(1, static_cast<char>(text.size()));
  v += text;
  v.resize((v.size() + 7) / 8 * 8, '\0');
  return v;
}
}  // namespace

void EmulatedEspCounter::OnLogin(int user) {
  // A cleared status (taken by the reader) and the version message.
  SendLocked(user, NextLocked('s', "", 0xFF, user), false);
  SendLocked(user, NextLocked('p', EspText("VERSION"), 0x7001, user), true);
}

void EmulatedEspCounter::OnCommand(const std::string& command) {
  const int user = LastUserLocked();
  // Nobody has logged in yet, so there is no user to address a reply to.
  if (user == 0) return;
  // The hard-feature word: 0x85 0x45 0x69 index.
  if (command.size() == 4 && static_cast<uint8_t>(command[0]) == 0x85 && command[1] == 0x45 &&
      command[2] == 0x69) {
    std::string word;
    // The word goes out least significant byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) word += static_cast<char>(hardFeature_ >> (8 * i));
    // The id repeats the request, index in the high byte and 'i' (0x69) in the low one: index 5
    // gives 0x0569.
    const uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(command[3]) << 8 | 'i');
    SendLocked(user, NextLocked('x', EspText(word), id, user), false);
  }
}

void EmulatedEspCounter::SendMeasurement(int user, int values) {
  std::lock_guard<std::mutex> lock(lock_);
  SendLocked(user, NextLocked(0x05, std::string(8u * static_cast<size_t>(values), '\x11'), 0, user), true);
}

void EmulatedEspCounter::SetHardFeature(uint32_t word) {
  std::lock_guard<std::mutex> lock(lock_);
  hardFeature_ = word;
}

std::string EmulatedEspCounter::SentTo(int user) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Using find keeps a query for an unknown user from adding an entry; such a user gets an empty
  // string.
  auto it = sent_.find(user);
  return it == sent_.end() ? std::string() : it->second;
}

// ---- EmulatedHidCounter ----

EmulatedHidCounter::EmulatedHidCounter(const std::string& serialNumber, TUsbIdPair ids,
                                       const std::string& product)
    : EmulatedUsbDevice(ids.VendorId, ids.ProductId, serialNumber, product, "Tavro") {
  interfaces_ = {TEmulatedInterface{0, 0x03, {{kHidIn, 3, 64}}}};
}

// Sends one 128-byte report as two 64-byte packets, the size the endpoint declares.
void EmulatedHidCounter::Send(const std::string& data) {
  std::lock_guard<std::mutex> lock(lock_);
  // Length byte (8 + data), data area, write and read pointers, end mark.
  std::string r(128, '\0');
  // The data area ends at byte 118, just before the write pointer at 119, so at most 118 bytes are
  // sent and the rest is dropped.
  const std::string d = data.substr(0, 118);
  r[0] = static_cast<char>(8 + d.size());
  r.replace(1, d.size(), d);
  // Counts only the data bytes placed in reports, so it runs on from one report to the next.
  writePointer_ += static_cast<uint32_t>(d.size());
  r.replace(119, 4, BE32(writePointer_));
  r.replace(123, 4, BE32(0x10));
  r[127] = '\x5A';
  QueueInLocked(kHidIn, r.substr(0, 64));
  QueueInLocked(kHidIn, r.substr(64));
}

// Returns the chunks as received, length byte included, unlike the CDC counters' commands, which
// come without it.
std::vector<std::string> EmulatedHidCounter::Commands() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commands_;
}

void EmulatedHidCounter::RefuseNextCommand() {
  std::lock_guard<std::mutex> lock(lock_);
  refuse_ = true;
}

bool EmulatedHidCounter::OnControl(const TEmulatedControl& request, std::string&) {
  // SET_REPORT (output): a command chunk.
  if (request.RequestType == 0x21 && request.Request == 0x09) {
    // The refusal is used up by one command, which is neither recorded nor interpreted.
    if (std::exchange(refuse_, false)) return false;
    commands_.push_back(request.Data);
    // The chunk must hold at least its length byte, as substr(1) throws on an empty string; a
    // length beyond the data is cut to what is there.
    interpreter_.CheckCommand(request.Data.substr(1, static_cast<uint8_t>(request.Data[0])));
  }
  // Requests other than SET_REPORT are accepted without effect.
  return true;
}

}  // namespace zrv
