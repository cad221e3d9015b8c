// The network-module device's data server against connections that are not
// the module's: behind address translation a stranger's connect, byte or
// close leaves the module's connection and the server running, and
// refusals write one line per address and spell, with a count, instead of a
// block of lines per connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "transport_net/FakeNetworkModule.h"
#include "transport_net/NetworkDeviceTestSupport.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::WaitUntil;

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// A Coldfire block of 64 bytes with one device frame, as the module sends;
// readPtr tells blocks apart as the module's moving read pointer does.
std::string ModuleBlock(uint32_t readPtr = 0) {
  const std::string frame("\x10\x11\x12\xBF", 4);
  std::string area(64, '\0');
  area.replace(0, frame.size(), frame);
  return BE32(0xBFBFBFBF) + BE32(64) + BE32(static_cast<uint32_t>(frame.size())) + BE32(0) + BE32(0) +
         BE32(0x00000100) + BE32(readPtr) + BE32(0) + area;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class NetworkDeviceStranger : public test::NetworkDeviceFixture {
 protected:
  // A stranger at fromIp connects to the data server and leaves again once
  // the server has closed it.
  void StrangerVisits(const std::string& fromIp) {
    const int fd = module->ConnectFrom(fromIp, "127.0.0.1", device->GetServerPort());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) {
      char c = 0;
      (void)!::recv(fd, &c, 1, 0);
    }
    ::close(fd);
  }
  // The data server behind address translation, opened, and a stranger from
  // the translated address connected to it before the module; its socket.
  int OpenWithAStrangerConnected(int slot) {
    Make(slot);
    device->SetServerIPforPeer("127.0.0.1");
    std::string error;
    EXPECT_TRUE(device->OpenPort(error)) << device->GetErrorText();
    const int stranger = module->ConnectFrom("127.0.0.1", "127.0.0.1", device->GetServerPort());
    EXPECT_GE(stranger, 0);
    // Both the module's connection and the stranger's wait as candidates.
    EXPECT_TRUE(WaitUntil([&] { return device->GetCandidateCount() == 2; }));
    return stranger;
  }
  void ModuleSends(const std::string& bytes) {
    const int64_t before = device->GetStatistics().TotalBytes;
    ASSERT_TRUE(module->SendData(bytes));
    ASSERT_TRUE(WaitUntil(
        [&] { return device->GetStatistics().TotalBytes >= before + static_cast<int64_t>(bytes.size()); }));
  }
};

// Once the module's data flow, strangers are refused; two of them taking
// turns write one line each, and their counts when the server stops.
TEST_F(NetworkDeviceStranger, BehindAddressTranslationAlternatingStrangersLeaveTheServerRunning) {
  Make(90);
  device->SetServerIPforPeer("127.0.0.1");
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  // The module's connection has brought two blocks of its data: it is the module's.
  ModuleSends(ModuleBlock(0) + ModuleBlock(4));

  for (int i = 0; i < 3; ++i) {
    StrangerVisits("127.0.0.1");
    StrangerVisits("127.0.0.2");
  }
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->DataConnected());
  ModuleSends(ModuleBlock());  // the module's data still flow

  std::string log = logs.Text(0);
  for (const std::string from : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_EQ(Count(log, "ServerConnect: refused connection from " + from + ", the data connection stands"),
              1u)
        << log;
  }
  EXPECT_EQ(log.find("ServerConnect: another DeviceDataConnection"), std::string::npos);
  EXPECT_EQ(log.find("unexpected -> StopData"), std::string::npos);
  EXPECT_EQ(log.find("FServer schon freigegeben"), std::string::npos);
  EXPECT_EQ(log.find("not DeviceDataConnection"), std::string::npos);
  EXPECT_TRUE(device->ClosePort());
  log = logs.Text(0);
  EXPECT_EQ(Count(log, "ServerConnect: refused 3 connections from 127.0.0.1 in all"), 1u) << log;
  EXPECT_EQ(Count(log, "ServerConnect: refused 3 connections from 127.0.0.2 in all"), 1u) << log;
}

// Before the module's data a stranger's connection is only a candidate: a
// byte that does not begin a block or report of the module gets it
// refused, the module's connection stays and its data are taken.
TEST_F(NetworkDeviceStranger, BehindAddressTranslationAStrangersByteDoesNotTakeTheDataConnection) {
  const int stranger = OpenWithAStrangerConnected(93);
  ASSERT_GE(stranger, 0);
  ASSERT_EQ(::send(stranger, "x", 1, MSG_NOSIGNAL), 1);
  pollfd p{stranger, POLLIN, 0};
  char c = 0;
  EXPECT_TRUE(::poll(&p, 1, 10000) > 0 && ::recv(stranger, &c, 1, 0) <= 0) << "the stranger is closed";
  ::close(stranger);

  ModuleSends(ModuleBlock(0) + ModuleBlock(4));
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->DataConnected());
  ModuleSends(ModuleBlock(8));
  const std::string log = logs.Text(0);
  EXPECT_EQ(Count(log, "ServerConnect: refused connection from 127.0.0.1, its data are not the module's"), 1u)
      << log;
  EXPECT_EQ(log.find("the data connection stands"), std::string::npos) << log;
  EXPECT_EQ(log.find("unexpected -> StopData"), std::string::npos) << log;
  EXPECT_TRUE(device->ClosePort());
}

// Before the module's data any newcomer may be it, but one that leaves
// without them does not end the server: the module's own connection still
// comes in and is taken.
TEST_F(NetworkDeviceStranger, BehindAddressTranslationAStrangerLeavingBeforeTheDataEndsNothing) {
  const int stranger = OpenWithAStrangerConnected(91);
  ASSERT_GE(stranger, 0);
  ::close(stranger);
  // The device tells the stranger's end after it let go of the candidate.
  const char* const told = "ServerDisconnect: connection from 127.0.0.1 closed before the module's data";
  ASSERT_TRUE(WaitUntil([&] { return device->GetCandidateCount() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return logs.Text(0).find(told) != std::string::npos; })) << logs.Text(0);
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_EQ(logs.Text(0).find("unexpected -> StopData"), std::string::npos);

  const int again = module->ConnectFrom(ip, "127.0.0.1", device->GetServerPort());
  ASSERT_GE(again, 0);
  ASSERT_TRUE(WaitUntil([&] { return device->DataConnected(); }));
  EXPECT_TRUE(device->ClosePort());
  ::close(again);
}

// Without a peer address every other host is refused: the first refusal of
// a spell is logged, the rest only counted, and nothing is logged as they
// close.
TEST_F(NetworkDeviceStranger, RefusedHostsAreLoggedOncePerSpellWithACount) {
  Make(92);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  const size_t before = logs.Text(0).size();
  for (int i = 0; i < 5; ++i) StrangerVisits("127.0.0.1");
  // The module's next connection is taken and ends the spell.
  const int again = module->ConnectFrom(ip, "127.0.0.1", device->GetServerPort());
  ASSERT_GE(again, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return logs.Text(0).find("ServerConnect: refused 5 connections from 127.0.0.1 in all") !=
           std::string::npos;
  }));
  // Only the module's replaced connection ends as "not DeviceDataConnection".
  ASSERT_TRUE(WaitUntil([&] { return logs.Text(0).find("not DeviceDataConnection") != std::string::npos; }));
  const std::string log = logs.Text(0).substr(before);
  EXPECT_EQ(Count(log, "ServerConnect: refused connection from 127.0.0.1, expected " + ip), 1u) << log;
  EXPECT_EQ(Count(log, "ServerConnect: Peer=127.0.0.1:"), 0u) << log;
  EXPECT_EQ(Count(log, "not DeviceDataConnection"), 1u) << log;
  EXPECT_TRUE(device->DataConnected());
  EXPECT_TRUE(device->ClosePort());
  ::close(again);
}

}  // namespace
}  // namespace zrv
