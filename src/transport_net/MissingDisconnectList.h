// The registrations of this program that a network module may still hold:
// one process-wide list, shared by every network-module device, of the
// DISCONN requests that could not be delivered. An entry reads "UserID=" +
// the user ID in decimal + "Port=" + the data-server port as 4 upper-case
// hexadecimal digits ("UserID=2Port=2710").
//
// Threads: opens, closes and the data servers' connection threads of several
// devices use it at once; every method takes the list's own (leaf) lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zrv {

class TMissingDisconnectList {
 public:
  static std::string MakeEntry(uint8_t userId, uint16_t port);
  // The user ID and port of an entry; false when it is not of that form.
  static bool ParseEntry(const std::string& entry, uint32_t& userId, uint16_t& port);

  // Appends the entry unless it is there already.
  void Add(const std::string& entry);
  // Takes every entry of exactly that user ID out ("UserID=2" does not take
  // "UserID=25..."); answers them in list order.
  std::vector<std::string> TakeUser(uint32_t userId);
  bool Empty() const;
  std::vector<std::string> Entries() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEntries;
};

// The process's list: created with its first use, alive until the end.
TMissingDisconnectList& MissingDisconnectList();

}  // namespace zrv
