// The program's counters as emulated USB devices (see EmulatedUsb.h): they
// describe themselves as the counters do, take the commands the counters take
// (logins, and everything else through the simulator's command interpreter)
// and send their reports in each counter's own framing.
//
// - EmulatedColdfireCounter: CDC, 32-byte block headers in 64-byte packets on
//   bulk 0x82, commands (length byte first) on bulk 0x03, up to four users.
// - EmulatedEspCounter: CDC, QMJ2 frames on bulk 0x82, commands on
//   bulk 0x02; a login is answered with a cleared status and the version message.
// - EmulatedHidCounter: HID, 129-byte input reports (id and 128 bytes) as two
//   64-byte interrupt transfers on 0x81, commands as SET_REPORT requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/umock/EmulatedUsb.h"
#include "transport_local/Tavro_Commands.h"
#include "transport_local/Tavro_LibUsbClasses.h"

namespace zrv {

// What the counters say (report bodies, before framing): the time stamps in
// tenths of a second (0x7016; "7000;" off a whole second) and in seconds
// (0x7015, "7015; n"), and the version message.
std::string CounterTenths(uint32_t tenths);
std::string CounterSeconds(uint32_t seconds);
std::string CounterVersion();

// Commands as the counters take them, for tests that check them.
std::vector<std::string> SplitCommandEntry(const std::string& entry);

class EmulatedCdcCounter : public EmulatedUsbDevice {
 public:
  EmulatedCdcCounter(TUsbIdPair ids, const std::string& serialNumber, const std::string& product,
                     uint8_t outEndpoint);

  // The users logged in, by user id (1..4).
  std::set<int> Users() const;
  // Commands taken (without their length byte), logins included. Commands
  // carry no user id: answers go to the user that logged in last.
  std::vector<std::string> Commands() const;
  // Commands the interpreter accepted that ask for the version.
  int VersionRequests() const;

 protected:
  void OnOut(uint8_t endpoint, const std::string& bytes) override;
  // A user logged in (under the lock).
  virtual void OnLogin(int user) = 0;
  // A command other than a login was accepted (under the lock).
  virtual void OnCommand(const std::string& command) = 0;
  int LastUserLocked() const { return lastUser_; }

  TTavro_CommandInterpreter interpreter_{-1};
  std::set<int> users_;

 private:
  const uint8_t outEndpoint_;
  std::vector<std::string> commands_;
  int versionRequests_ = 0;
  int lastUser_ = 0;
};

class EmulatedColdfireCounter final : public EmulatedCdcCounter {
 public:
  explicit EmulatedColdfireCounter(const std::string& serialNumber, TUsbIdPair ids = kColdfireCdcIds);

  // One data block to user (1..4) with these escaped reports, as 64-byte
  // packets; the multi-user flag is set, as the counter serves four users.
  void Send(int user, const std::string& reports);
  // Reports framed as the counter frames them.
  static std::string Frame(const std::string& body);

 protected:
  void OnLogin(int user) override;
  void OnCommand(const std::string& command) override;

 private:
  void SendLocked(int user, const std::string& reports);
  uint32_t pointer_ = 0x0800;
};

class EmulatedEspCounter final : public EmulatedCdcCounter {
 public:
  explicit EmulatedEspCounter(const std::string& serialNumber, TUsbIdPair ids = kEspCdcIds);

  // A measurement frame of user with n values of 8 bytes.
  void SendMeasurement(int user, int values);
  // The hard-feature word the counter reports when asked.
  void SetHardFeature(uint32_t word);
  // The frames sent to a user so far (its receive buffer's expected content,
  // without the cleared status).
  std::string SentTo(int user) const;

 protected:
  void OnLogin(int user) override;
  void OnCommand(const std::string& command) override;

 private:
  std::string NextLocked(uint8_t type, const std::string& values, uint16_t id, int user);
  void SendLocked(int user, const std::string& frame, bool delivered);
  uint32_t ptr_ = 0x100;
  uint32_t hardFeature_ = 0;
  std::map<int, std::string> sent_;
};

class EmulatedHidCounter final : public EmulatedUsbDevice {
 public:
  explicit EmulatedHidCounter(const std::string& serialNumber, TUsbIdPair ids = kHidCounterIds,
                              const std::string& product = "Tavro HID");

  // One input report carrying data (at most 118 bytes).
  void Send(const std::string& data);
  // Output reports taken (the 128 bytes after the report id).
  std::vector<std::string> Commands() const;
  // The next SET_REPORT request is stalled.
  void RefuseNextCommand();

 protected:
  bool OnControl(const TEmulatedControl& request, std::string& answer) override;

 private:
  TTavro_CommandInterpreter interpreter_{-1};
  bool refuse_ = false;
  uint32_t writePointer_ = 0x100;
  std::vector<std::string> commands_;
};

}  // namespace zrv
