// The ESP frame reader's surroundings for its tests: a scripted CDC thread
// (IUsbEspHost) whose reads come from a counter on the fake bus, users that
// are real USB device objects, and a builder of QMJ2 frames whose buffer
// pointers continue as the counter's do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/LogCapture.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadEsp.h"

namespace zrv {

// Appending byte by byte keeps zero bytes, which a C string literal would end at.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// QMJ2 frames as an ESP counter sends them.
class EspStream {
 public:
  // The value count is values.size() / 8 rounded down, so callers pass whole 8-byte values; Text
  // pads its result for this.
  static std::string Make(uint8_t type, const std::string& values, uint16_t id, int userId,
                          uint32_t bufferPtr, uint32_t counter = 0) {
    TTavro_TransmitReport r;
    std::memcpy(r.Magic.data(), "QMJ2", 4);
    r.Type = type;
    r.ValueCount = static_cast<uint8_t>(values.size() / 8);
    r.Id = id;
    r.Counter = counter;
    // The low 18 bits carry the buffer pointer and bits 20 to 23 the user id less one. User 2 at
    // pointer 0x100 gives 0x00100100.
    r.Info = (bufferPtr & 0x3FFFF) | (static_cast<uint32_t>((userId - 1) & 0x0F) << 20);
    // The copy is capped at the report's value array, so longer input cannot write past it.
    std::memcpy(r.Values.data(), values.data(), std::min<size_t>(values.size(), r.Values.size()));
    return r.ToBytes();
  }
  // A length-prefixed payload padded to whole values.
  static std::string Text(const std::string& text) {
    // The length takes one byte, so a text may have at most 255 characters. "VERSION" makes 1 + 7
    // = 8 bytes, one value; "VERSION 1.08" makes 13, padded with zeros to 16.
    std::string v(1, static_cast<char>(text.size()));
    v += text;
    v.resize((v.size() + 7) / 8 * 8, '\0');
    return v;
  }

  // The next frame of the stream at the next buffer pointer.
  std::string Next(uint8_t type, const std::string& values, uint16_t id, int userId) {
    const std::string f = Make(type, values, id, userId, Ptr);
    // The pointer advances by the frame's length in 4-byte words: two values make 32 bytes, so
    // 0x100 becomes 0x108. The mask wraps it to 0 at 0x40000. Make alone leaves the pointer as it
    // is, so a test can build a frame outside the sequence.
    Ptr = (Ptr + 2u * static_cast<uint32_t>(values.size() / 8 + 2)) & 0x3FFFF;
    return f;
  }
  std::string Measurement(int userId, uint8_t type = 0x05, int values = 2) {
    return Next(type, std::string(8u * static_cast<size_t>(values), '\x11'), 0, userId);
  }
  std::string Status(int userId, uint16_t id) { return Next('s', "", id, userId); }
  std::string Message(int userId, uint16_t id, const std::string& text) {
    return Next('p', Text(text), id, userId);
  }
  // A 'v' payload goes out raw, without length byte or padding, so the caller must pass a multiple
  // of 8 bytes.
  std::string Response(int userId, char type, const std::string& payload) {
    return Next(static_cast<uint8_t>(type), type == 'v' ? payload : Text(payload), 0, userId);
  }
  std::string Nvs(int userId, char kind, int index, const std::string& payload) {
    // The id packs the index into the high byte and the kind into the low one: index 5 with kind
    // 'i' (0x69) gives 0x0569.
    return Next('x', Text(payload), static_cast<uint16_t>(index << 8 | static_cast<uint8_t>(kind)), userId);
  }

  uint32_t Ptr = 0x100;
};

// The CDC thread as the reader sees it.
class EspTestHost : public IUsbEspHost {
 public:
  explicit EspTestHost(int32_t logId, const std::string& serial = "0001")
      : cdc(std::make_shared<TTavro_LibUsbDeviceCDC>(logId, kEspCdcIds.VendorId, kEspCdcIds.ProductId,
                                                     serial)),
        logId_(logId) {
    // The owner is a user like the others, so newDevices starts with it already waiting.
    owner = AddUser(255);
  }

  // A user of the counter, waiting for its slot.
  TTavro_UsbDevice* AddUser(uint8_t requestedUserId, int32_t logId = -2) {
    // A logId of -2 stands for the host's own log; another value gives the user a separate one.
    TTavro_UsbInfo info;
    info.ConnectionType = Tavro_CDC;
    info.VendorId = kEspCdcIds.VendorId;
    info.ProductId = kEspCdcIds.ProductId;
    info.SerialNumber = "0001";
    users_.push_back(
        std::make_unique<TTavro_UsbDevice>(logId == -2 ? logId_ : logId, 1, nullptr, false, info));
    TTavro_UsbDevice* u = users_.back().get();
    u->SetUserID(requestedUserId);
    // users_ owns the object and the other lists hold plain pointers. The unique_ptr keeps its
    // address stable when users_ grows.
    newDevices.push_back(u);
    return u;
  }
  // A user already logged in and bound, as after its first frames.
  void Bind(int slot, TTavro_UsbDevice* user) {
    // The slot is used as an index without a check, so pass 1 to 4. Unlike BindSlot, this also
    // sets the user's id and login state, which lets a test skip the login.
    slots[static_cast<size_t>(slot)] = user;
    newDevices.erase(std::remove(newDevices.begin(), newDevices.end(), user), newDevices.end());
    user->SetCFUserID(static_cast<uint8_t>(slot));
    user->SetLoginState(TavroLogin::registered);
  }
  static std::string Content(TCircularBuffer& buffer) {
    buffer.TakeBufferCleared();
    std::string s;
    buffer.PeekAnsiString(s, buffer.GetAmount());
    return s;
  }

  // ---- IUsbEspHost ----
  TTavro_UsbDevice* Owner() const override { return owner; }
  int32_t LoggerID() const override { return logId_; }
  void TerminateWithBanner() override { ++terminated; }
  TUsbEspRead CdcRead(uint8_t* buffer, int len) override {
    TUsbEspRead r;
    // The size is recorded before anything can fail, so readSizes also counts failed reads.
    readSizes.push_back(len);
    // A read may wait for the counter: the users are never locked across it.
    const bool free = std::async(std::launch::async, [this] {
                        if (!usersLock_.try_lock()) return false;
                        usersLock_.unlock();
                        return true;
                      }).get();
    if (!free) ++readsWithUsersLocked;
    // With cdc reset to null the caller receives a default-constructed result.
    if (!cdc) return r;
    int got = 0;
    if (cdc->Read(buffer, len, got)) {
      r.Status = TUsbEspRead::TStatus::Ok;
      r.Count = got;
    } else {
      r.Status = TUsbEspRead::TStatus::Failed;
      r.SystemError = cdc->GetSystemError();
      r.ErrorText = cdc->LastErrorText();
    }
    return r;
  }
  // The users stay locked for as long as the caller keeps the returned object. Nested calls on one
  // thread are fine, since the mutex is recursive.
  std::unique_lock<std::recursive_mutex> LockUsers() override {
    return std::unique_lock<std::recursive_mutex>(usersLock_);
  }
  void SetStreamError(int32_t code, const std::string& text) override {
    streamError = code;
    streamErrorText = text;
  }
  int32_t StreamError() const override { return streamError; }
  std::string StreamErrorText() const override { return streamErrorText; }
  // Returns the count after the increment, so the first timeout reports 1.
  int IncTimeoutCount() override { return ++timeoutCount; }
  void ResetTimeoutCount() override { timeoutCount = 0; }
  int TimeoutCountLimit() const override { return timeoutCountLimit; }
  bool CloseRequested() const override { return closeRequested; }
  bool StopSent() const override { return stopSent; }
  bool StartPhase() const override { return startPhase; }
  bool ThreadReconnected() const override { return reconnected; }
  void ClearThreadReconnected() override { reconnected = false; }
  // Reading the flag also clears it, so one setting by a test is seen by one call.
  bool TakeReadConnectedUsers() override { return std::exchange(readConnectedUsers, false); }
  bool HardFeatureRequested() const override { return hardFeatureRequested; }
  void ClearHardFeatureRequested() override { hardFeatureRequested = false; }
  bool TakeSimulateDataLoss() override { return std::exchange(simulateDataLoss, false); }
  uint64_t RepeatAddrTick() const override { return repeatAddrTick; }
  TTavro_UsbDevice* Slot(int userId) const override {
    // Ids outside 1 to 4 give null. The array has five elements so that an id indexes it directly
    // and element 0 stays unused.
    return userId >= 1 && userId <= 4 ? slots[static_cast<size_t>(userId)] : nullptr;
  }
  std::vector<TTavro_UsbDevice*> SlotUsers() const override {
    std::vector<TTavro_UsbDevice*> v;
    // Users come out in ascending id order, with empty slots left out.
    for (int i = 1; i <= 4; ++i)
      if (slots[static_cast<size_t>(i)]) v.push_back(slots[static_cast<size_t>(i)]);
    return v;
  }
  std::vector<TTavro_UsbDevice*> NewDevices() const override { return newDevices; }
  bool BindSlot(int userId, TTavro_UsbDevice* user) override {
    // A bad id changes nothing. A good one replaces whoever held the slot and takes the user off
    // the waiting list; a user not on that list is no error.
    if (userId < 1 || userId > 4) return false;
    slots[static_cast<size_t>(userId)] = user;
    newDevices.erase(std::remove(newDevices.begin(), newDevices.end(), user), newDevices.end());
    return true;
  }
  void SetCurrentDevice(TTavro_UsbDevice* user) override { current = user; }
  void LogLists() const override { ++listsLogged; }
  bool HasMissingDisconnect(int userId) const override {
    return std::count(missing.begin(), missing.end(), Entry(userId)) > 0;
  }
  bool AddMissingDisconnect(int userId) override {
    // A second entry for the same user is refused, and false tells the caller that nothing was
    // added.
    if (HasMissingDisconnect(userId)) return false;
    missing.push_back(Entry(userId));
    return true;
  }
  int RemoveMissingDisconnect(int userId) override {
    // The count is taken before the erase, because afterwards there is nothing left to count. It
    // can exceed 1 if a test fills the list directly with duplicates.
    const auto n = std::count(missing.begin(), missing.end(), Entry(userId));
    missing.erase(std::remove(missing.begin(), missing.end(), Entry(userId)), missing.end());
    return static_cast<int>(n);
  }
  std::vector<std::string> MissingDisconnects() const override { return missing; }
  std::vector<std::string> TakeMissingDisconnects() override { return std::exchange(missing, {}); }
  uint8_t ClosedDevices() const override { return closedDevices; }
  void ClearClosedDevice(int userId) override {
    // User n owns bit n - 1: clearing user 3 turns 0xFF into 0xFB. The range runs to 8, the width
    // of the mask, not to the 4 slots.
    if (userId >= 1 && userId <= 8) closedDevices &= static_cast<uint8_t>(~(1u << (userId - 1)));
  }
  int PendingCommandCount() override { return static_cast<int>(commands.size()); }
  bool HasDisconnectQueued(const std::string& entry) const override {
    // Only a command without a target counts; the same text queued for a particular user does not
    // match.
    return std::any_of(commands.begin(), commands.end(),
                       [&](const auto& c) { return c.first == entry && c.second == nullptr; });
  }
  void AddCommand(const std::string& entry, TTavro_UsbDevice* target) override {
    commands.emplace_back(entry, target);
  }

  static std::string Entry(int userId) { return "UserID=" + std::to_string(userId); }

  // ---- state the tests set and read ----
  TTavro_UsbDevice* owner = nullptr;
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc;
  std::array<TTavro_UsbDevice*, 5> slots{};
  std::vector<TTavro_UsbDevice*> newDevices;
  TTavro_UsbDevice* current = nullptr;
  std::vector<std::string> missing;
  uint8_t closedDevices = 0;
  std::vector<std::pair<std::string, TTavro_UsbDevice*>> commands;
  std::vector<int> readSizes;
  int readsWithUsersLocked = 0;
  int terminated = 0;
  // Mutable because LogLists is const but must still count its calls.
  mutable int listsLogged = 0;
  int32_t streamError = 0;
  std::string streamErrorText;
  int timeoutCount = 0;
  int timeoutCountLimit = 30;
  bool closeRequested = false;
  bool stopSent = false;
  bool startPhase = false;
  bool reconnected = false;
  bool readConnectedUsers = false;
  bool hardFeatureRequested = false;
  bool simulateDataLoss = false;
  uint64_t repeatAddrTick = 0;

 private:
  int32_t logId_;
  std::recursive_mutex usersLock_;
  std::vector<std::unique_ptr<TTavro_UsbDevice>> users_;
};

// The reader of a CDC thread on an ESP counter of the fake bus, on a manual
// clock; no read may run with the users locked.
class EspReaderFixture : public ::testing::Test {
 protected:
  // Each call queues one bulk transfer and runs the reader once, so a test can split a frame over
  // two calls.
  void Read(const std::string& bytes) {
    counter->QueueBulkIn(bytes);
    reader.ReadESP();
  }
  std::string Received(TTavro_UsbDevice* user = nullptr) {
    return EspTestHost::Content((user ? user : host.owner)->ReceiveBuffer());
  }

  // The check runs after every test of the fixture, so a read under the users' lock fails a test
  // that looks at something else.
  void TearDown() override { EXPECT_EQ(host.readsWithUsersLocked, 0); }

  // Declaration order matters here. The clock and bus are installed before the objects that
  // follow, log exists before host asks for its id, and host exists before reader refers to it.
  // Destruction runs the other way round, so reader goes before host.
  ManualClock clock;
  ScopedClock clockScope{clock};
  FakeUsbBackend bus;
  ScopedUsbBackend busScope{bus};
  LogCapture log;
  std::shared_ptr<FakeUsbDevice> counter = bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, "0001"));
  EspTestHost host{log.Id()};
  TTavro_UsbThreadEsp reader{host};
  EspStream stream;
};

}  // namespace zrv
