// The users of the CDC service thread: joining and leaving, the owner's role
// passing on, the slots the stream binds them to, and the user ids seen in
// the stream that no user owns.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "device/Tavro_CommandMask.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"

namespace zrv {
namespace {

// Start of the text that stands for a disconnect: user id 3 is "UserID=3". MissingDisconnectEntry
// writes it and DisconnectEntryUserId reads it back, so both must use the same prefix.
const char* const kMissingPrefix = "UserID=";

}  // namespace

// ---- users ----

bool TTavro_UsbThread::HasDevice(TTavro_UsbDevice& device) {
  bool same;
  {
    // The owner cannot leave while the lock is held.
    std::lock_guard<std::mutex> lock(FLock);
    TTavro_UsbDevice* owner = Owner();
    same = device.GetPortName() == owner->GetPortName();
    // The flag is only switched on here; a device that already has it keeps it when the owner does
    // not. GetOrCreateThread relies on this when it decides whether device may join.
    if (same && owner->GetMultiUSB()) device.SetMultiUSB();
  }
  LogInfo(device.GetLogId(), "TTavro_UsbThread.HasDevice(" + device.UserText() + ") " + BoolToStr(same));
  return same;
}

int TTavro_UsbThread::AddDevice(TTavro_UsbDevice& device) {
  std::lock_guard<std::mutex> lock(FLock);
  // An owner that joins while the count is 0 keeps its role and needs no takeover.
  if (FDeviceCount == 0 && Owner() != &device) {
    // The last user has left: the one joining takes the thread over, so
    // that the thread never refers to a user that is gone.
    FOwner = &device;
    FLoggerID = device.GetLogId();
    LogUser(&device, TUsbLogLevel::Info, "TTavro_UsbThread.AddDevice: neuer FOwner=" + device.UserText());
  }
  // A joining user waits here without a slot until BindSlot moves it. FDeviceCount covers both
  // lists.
  FNewDevices.push_back(&device);
  ++FDeviceCount;
  LogUser(&device, TUsbLogLevel::Info,
          fmt::format("TTavro_UsbThread.AddDevice: Count={}, NewCount={}, Device={}", FDeviceCount,
                      FNewDevices.size(), device.UserText()));
  LogListsLocked();
  return FDeviceCount;
}

// Passes the owner's role on; the caller holds FLock. With firstSlot the lowest occupied slot
// wins, otherwise the loop runs on and the highest wins: with users in slots 2 and 4, true gives 2
// and false gives 4.
void TTavro_UsbThread::HandOverLocked(TTavro_UsbDevice& leaving, bool firstSlot) {
  TTavro_UsbDevice* next = nullptr;
  for (int i = 1; i <= MaxUsers; ++i) {
    TTavro_UsbDevice* user = FDevices[i];
    if (!user || user == &leaving) continue;
    next = user;
    if (firstSlot) break;
  }
  if (!next) {
    // Only users without a slot remain: the first of them.
    for (TTavro_UsbDevice* user : FNewDevices) {
      if (user != &leaving) {
        next = user;
        break;
      }
    }
  }
  // With nobody left FOwner stays unchanged; AddDevice replaces it when the next user joins.
  if (!next) return;
  FOwner = next;
  FLoggerID = next->GetLogId();
  LogUser(next, TUsbLogLevel::Info, "TTavro_UsbThread.RemoveDevice: neuer FOwner=" + next->UserText());
  // The repeat address lives in the leaving user, so it has to be copied before that user is gone.
  next->SetResumeAddress(leaving.GetRepeatAddr());
}

// FLeavingUsers counts the callers of RemoveDevice still waiting for FUseLock. Yielding until it
// is 0 lets them in before the calling thread takes that lock again. The caller must not hold
// FUseLock here, or a waiting user could never get it and the loop would not end.
void TTavro_UsbThread::LetLeavingUsersGo() const {
  while (FLeavingUsers.load() > 0) std::this_thread::yield();
}

// Looks for the user in the slots, then among the new users, and afterwards clears its commands
// and the remaining pointers to it. FUseLock is taken before FLock; taking them the other way
// round elsewhere could deadlock.
int TTavro_UsbThread::RemoveDevice(TTavro_UsbDevice& device) {
  // Waits for a send or delivery that uses a user to end.
  ++FLeavingUsers;
  std::unique_lock<std::recursive_mutex> use(FUseLock);
  --FLeavingUsers;
  std::lock_guard<std::mutex> lock(FLock);
  const std::string text = device.UserText();
  const bool wasOwner = Owner() == &device;
  LogUser(&device, TUsbLogLevel::Info, "TTavro_UsbThread.RemoveDevice(" + text + "): Suche FDevices");
  bool found = false;
  for (int i = 1; i <= MaxUsers; ++i) {
    if (FDevices[i] != &device) continue;
    found = true;
    FDevices[i] = nullptr;
    --FDeviceCount;
    LogUser(&device, TUsbLogLevel::Info,
            fmt::format("TTavro_UsbThread.RemoveDevice(FDevices): DeviceCount={}, NewCount={}, Device={}",
                        FDeviceCount, FNewDevices.size(), text));
    if (FDeviceCount > 0 && wasOwner) {
      HandOverLocked(device, true);
      const uint8_t cf = device.GetCFUserID();
      // Marks the user id the old owner had in the stream: id 3 sets 1 << 2, 0x04. The range check
      // keeps id 0 from giving a negative shift.
      if (cf >= 1 && cf <= MaxUsers) FClosedDevices |= static_cast<uint8_t>(1u << (cf - 1));
      LogThread(TUsbLogLevel::Info,
                fmt::format("TTavro_UsbThread.RemoveDevice: FClosedDevices={:02X}", FClosedDevices));
    }
    break;
  }
  if (!found) {
    LogUser(&device, TUsbLogLevel::Info, "TTavro_UsbThread.RemoveDevice(" + text + "): Suche FNewDevices");
    for (auto it = FNewDevices.rbegin(); it != FNewDevices.rend(); ++it) {
      if (*it != &device) continue;
      found = true;
      // A reverse iterator's base() lies one element behind the one it refers to, and erase needs
      // a forward iterator to the element itself. For the last of three entries it.base() is the
      // end, and next(it).base() is index 2.
      FNewDevices.erase(std::next(it).base());
      --FDeviceCount;
      LogUser(&device, TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.RemoveDevice(FNewDevices): DeviceCount={}", FDeviceCount));
      break;
    }
    if (!found && wasOwner) {
      if (FDeviceCount > 0) --FDeviceCount;
      LogUser(&device, TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.RemoveDevice=FOwner: DeviceCount={}", FDeviceCount));
    }
    if (wasOwner && FDeviceCount > 0) HandOverLocked(device, false);
  }

  // Nothing of the thread refers to the user any more. A stop it queued
  // that has not gone out yet becomes a disconnect of its user id, so that
  // the counter does not go on sending for a user that is gone.
  const uint8_t cf = device.GetCFUserID();
  // Only the first queued stop turns into a disconnect; further stops are deleted with the user's
  // other commands.
  bool stopReplaced = false;
  for (auto it = FCommands.begin(); it != FCommands.end();) {
    if (it->Target != &device) {
      ++it;
      continue;
    }
    const std::string& b = it->Bytes;
    // b[0] is the length byte, so the command starts at b[1]. The casts matter where char is
    // signed: 0x85 would read as -123 there and never match.
    const bool stop =
        b.size() >= 3 && static_cast<uint8_t>(b[1]) == 0x85 && static_cast<uint8_t>(b[2]) == 0x60;
    // The disconnect takes over the stop's place in the queue with a new id. It has no target, so
    // it no longer refers to the leaving user and HasDisconnectQueued can find it. Without a valid
    // user id the stop is just deleted.
    if (stop && !stopReplaced && cf >= 1 && cf <= MaxUsers) {
      stopReplaced = true;
      LogUser(&device, TUsbLogLevel::Info,
              "TTavro_UsbThread.RemoveDevice: disconnect=" + MissingDisconnectEntry(cf));
      *it = TCommandEntry{FNextCommandId++, MissingDisconnectEntry(cf), nullptr};
      ++it;
      continue;
    }
    LogUser(&device, TUsbLogLevel::Info,
            fmt::format("Delete cmd[{}] {}", it - FCommands.begin(), LengthPrefixedToMaskedHex(b)));
    // erase returns the entry that follows, so the iterator must not be advanced as well.
    it = FCommands.erase(it);
  }
  if (FCurrentDevice == &device) FCurrentDevice = nullptr;
  if (FToolsTarget == &device) FToolsTarget = nullptr;

  if (FDeviceCount == 0) {
    LogUser(&device, TUsbLogLevel::Info, "TTavro_UsbThread.RemoveDevice: last device -> Close");
    // FLock is already held and not recursive; calling Close here would lock it a second time.
    CloseLocked();
  }
  LogListsLocked();
  return FDeviceCount;
}

void TTavro_UsbThread::SetDeviceResetted() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SetDeviceResetted");
  {
    // The users are called with FLock held, so their SetDeviceResetted must not call back into a
    // method of the thread that takes it.
    std::lock_guard<std::mutex> lock(FLock);
    for (int i = 1; i <= MaxUsers; ++i) {
      if (FDevices[i]) FDevices[i]->SetDeviceResetted();
    }
    for (TTavro_UsbDevice* user : FNewDevices) user->SetDeviceResetted();
  }
  FIsReconnected = false;
}

int TTavro_UsbThread::DeviceCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FDeviceCount;
}

void TTavro_UsbThread::Close() {
  std::lock_guard<std::mutex> lock(FLock);
  CloseLocked();
}

// Only sets the request and returns without waiting for the thread to end; the caller holds FLock.
void TTavro_UsbThread::CloseLocked() {
  for (int i = 1; i <= MaxUsers; ++i) {
    if (FDevices[i]) LogInfo(FDevices[i]->GetLogId(), "TTavro_UsbThread.Close -> terminate on timeout");
  }
  FCloseRequested = true;
}

TTavro_UsbDevice* TTavro_UsbThread::Slot(int userId) const {
  // Slots are numbered by user id from 1 to MaxUsers, and index 0 is not used. The check needs no
  // lock because it reads no shared state.
  if (userId < 1 || userId > MaxUsers) return nullptr;
  std::lock_guard<std::mutex> lock(FLock);
  return FDevices[userId];
}

std::vector<TTavro_UsbDevice*> TTavro_UsbThread::SlotUsers() const {
  // Returns a copy in slot order, so the caller can loop over it without FLock while users join or
  // leave.
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TTavro_UsbDevice*> users;
  for (int i = 1; i <= MaxUsers; ++i) {
    if (FDevices[i]) users.push_back(FDevices[i]);
  }
  return users;
}

std::vector<TTavro_UsbDevice*> TTavro_UsbThread::NewDevices() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FNewDevices;
}

bool TTavro_UsbThread::BindSlot(int userId, TTavro_UsbDevice* user) {
  if (userId < 1 || userId > MaxUsers || !user) return false;
  std::lock_guard<std::mutex> lock(FLock);
  FDevices[userId] = user;
  // The user moves from the new ones to its slot, so FDeviceCount stays as it is. Left in both
  // lists, it would be found again as a new user after RemoveDevice had cleared the slot.
  FNewDevices.erase(std::remove(FNewDevices.begin(), FNewDevices.end(), user), FNewDevices.end());
  return true;
}

void TTavro_UsbThread::SetCurrentDevice(TTavro_UsbDevice* user) {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrentDevice = user;
}

std::string TTavro_UsbThread::MissingDisconnectEntry(int userId) {
  return kMissingPrefix + std::to_string(userId);
}

// Returns 0 for whatever is not a disconnect entry with a valid user id; 0 is free for this
// because ids start at 1.
int TTavro_UsbThread::DisconnectEntryUserId(const std::string& entry) {
  if (entry.rfind(kMissingPrefix, 0) != 0) return 0;
  const char* first = entry.data() + std::char_traits<char>::length(kMissingPrefix);
  const char* last = entry.data() + entry.size();
  int id = 0;
  const auto [end, ec] = std::from_chars(first, last, id);
  // The number must reach the end of the text: "UserID=3" gives 3, "UserID=3x" stops early and
  // gives 0, and "UserID=" has no digits and gives 0.
  if (ec != std::errc() || end != last || id < 1 || id > MaxUsers) return 0;
  return id;
}

bool TTavro_UsbThread::HasMissingDisconnect(int userId) const {
  const std::string entry = MissingDisconnectEntry(userId);
  std::lock_guard<std::mutex> lock(FLock);
  return std::find(FMissingDisconnects.begin(), FMissingDisconnects.end(), entry) !=
         FMissingDisconnects.end();
}

bool TTavro_UsbThread::AddMissingDisconnect(int userId) {
  const std::string entry = MissingDisconnectEntry(userId);
  std::lock_guard<std::mutex> lock(FLock);
  // Each user id is listed once; false tells the caller that it was known already.
  if (std::find(FMissingDisconnects.begin(), FMissingDisconnects.end(), entry) != FMissingDisconnects.end())
    return false;
  FMissingDisconnects.push_back(entry);
  return true;
}

int TTavro_UsbThread::RemoveMissingDisconnect(int userId) {
  const std::string entry = MissingDisconnectEntry(userId);
  std::lock_guard<std::mutex> lock(FLock);
  const auto before = FMissingDisconnects.size();
  FMissingDisconnects.erase(std::remove(FMissingDisconnects.begin(), FMissingDisconnects.end(), entry),
                            FMissingDisconnects.end());
  // The number of entries taken out, 0 when the id was not listed.
  return static_cast<int>(before - FMissingDisconnects.size());
}

std::vector<std::string> TTavro_UsbThread::MissingDisconnects() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FMissingDisconnects;
}

std::vector<std::string> TTavro_UsbThread::TakeMissingDisconnects() {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::string> entries;
  // The swap under FLock takes the entries and empties the list in one step, so an entry added at
  // the same time is either in this result or left for the next call.
  entries.swap(FMissingDisconnects);
  return entries;
}

uint8_t TTavro_UsbThread::ClosedDevices() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FClosedDevices;
}

void TTavro_UsbThread::ClearClosedDevice(int userId) {
  if (userId < 1 || userId > MaxUsers) return;
  std::lock_guard<std::mutex> lock(FLock);
  // Clears one bit and keeps the others: with 0x05 set, id 1 leaves 0x04.
  FClosedDevices &= static_cast<uint8_t>(~(1u << (userId - 1)));
}

bool TTavro_UsbThread::HasDisconnectQueued(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(FLock);
  // The target has to be null too, so a user's command with the same bytes does not count as a
  // disconnect.
  return std::any_of(FCommands.begin(), FCommands.end(),
                     [&](const TCommandEntry& e) { return !e.Target && e.Bytes == entry; });
}

}  // namespace zrv
