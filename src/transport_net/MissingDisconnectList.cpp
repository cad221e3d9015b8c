/*
 * Keeps a mutex-guarded list of texts that pair a user ID with a port. MakeEntry and ParseEntry
 * convert between numbers and text without touching the list, and TakeUser parses the stored texts
 * to pick out one user's entries.
 */
#include "transport_net/MissingDisconnectList.h"

#include <fmt/format.h>

#include <algorithm>

namespace zrv {

namespace {

constexpr std::string_view kUserPrefix = "UserID=";
constexpr std::string_view kPortMark = "Port=";

bool AllDigits(std::string_view s, bool hex) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
  });
}

}  // namespace

std::string TMissingDisconnectList::MakeEntry(uint8_t userId, uint16_t port) {
  // User 2 and port 10000 give "UserID=2Port=2710"; fmt prints a uint8_t as a number, not as a
  // character.
  return fmt::format("UserID={}Port={:04X}", userId, port);
}

bool TMissingDisconnectList::ParseEntry(const std::string& entry, uint32_t& userId, uint16_t& port) {
  const std::string_view e(entry);
  if (e.substr(0, kUserPrefix.size()) != kUserPrefix) return false;
  const size_t mark = e.find(kPortMark, kUserPrefix.size());
  if (mark == std::string_view::npos) return false;
  const std::string_view user = e.substr(kUserPrefix.size(), mark - kUserPrefix.size());
  const std::string_view portText = e.substr(mark + kPortMark.size());
  // These checks come before the conversions, so std::stoul cannot throw on bad or oversized
  // digits. The outputs stay untouched on failure.
  if (!AllDigits(user, false) || user.size() > 3 || portText.size() != 4 || !AllDigits(portText, true))
    return false;
  userId = static_cast<uint32_t>(std::stoul(std::string(user)));
  port = static_cast<uint16_t>(std::stoul(std::string(portText), nullptr, 16));
  return true;
}

void TMissingDisconnectList::Add(const std::string& entry) {
  const std::lock_guard lock(FLock);
  // Duplicates are compared as text, and the search and the append share one lock so two threads
  // cannot both add the same entry.
  if (std::find(FEntries.begin(), FEntries.end(), entry) == FEntries.end()) FEntries.push_back(entry);
}

std::vector<std::string> TMissingDisconnectList::TakeUser(uint32_t userId) {
  std::vector<std::string> taken;
  const std::lock_guard lock(FLock);
  std::vector<std::string> kept;
  // Entries that do not parse go to kept, so they stay in the list whatever user is asked for.
  for (auto& entry : FEntries) {
    uint32_t user = 0;
    uint16_t port = 0;
    if (ParseEntry(entry, user, port) && user == userId)
      taken.push_back(std::move(entry));
    else
      kept.push_back(std::move(entry));
  }
  FEntries = std::move(kept);
  return taken;
}

bool TMissingDisconnectList::Empty() const {
  const std::lock_guard lock(FLock);
  return FEntries.empty();
}

std::vector<std::string> TMissingDisconnectList::Entries() const {
  const std::lock_guard lock(FLock);
  return FEntries;
}

void TMissingDisconnectList::Clear() {
  const std::lock_guard lock(FLock);
  FEntries.clear();
}

TMissingDisconnectList& MissingDisconnectList() {
  // A local static is initialised once, even when several threads make the first call together.
  static TMissingDisconnectList list;
  return list;
}

}  // namespace zrv
