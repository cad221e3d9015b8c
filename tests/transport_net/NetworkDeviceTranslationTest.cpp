// The network-module device's data server behind address translation (a
// peer server address set), where any host may connect, against strangers
// at the scale a review met them: silent connections holding every place,
// a plausible block header, and floods from one or many addresses. Hosts
// are loopback addresses 127.0.0.x; the module connects from its own.
// Time-outs are reached by stepping the clock, never by waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport_net/FakeNetworkModule.h"
#include "transport_net/NetworkDeviceTestSupport.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::FakeModuleReply;
using test::WaitUntil;

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

const std::string kFrame("\x10\x11\x12\xBF", 4);

// A Coldfire block of 64 bytes carrying one device frame; readPtr tells
// blocks apart as the module's moving read pointer does.
std::string Block(uint32_t readPtr) {
  std::string area(64, '\0');
  area.replace(0, kFrame.size(), kFrame);
  return BE32(0xBFBFBFBF) + BE32(64) + BE32(static_cast<uint32_t>(kFrame.size())) + BE32(0) + BE32(0) +
         BE32(0x100) + BE32(readPtr) + BE32(0) + area;
}

std::string Blocks(int n, uint32_t firstReadPtr) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Block(firstReadPtr + 4 * static_cast<uint32_t>(i));
  return s;
}

// A host that connects to the data server from its own loopback address.
class Host {
 public:
  Host(const std::string& from, uint16_t port) : from_(from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &me.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The port is chosen at connect: thousands of connections from one
    // address then cost no search past the closed ones.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Host() { Close(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& From() const { return from_; }
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) const {
    return fd_ >= 0 &&
           ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The server has closed the connection (seen without waiting).
  bool ClosedByServer() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c = 0;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string from_;
  int fd_ = -1;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class NetworkDeviceTranslation : public test::NetworkDeviceFixture {
 protected:
  // The device behind address translation, opened; connect (on the module's
  // thread, while the data server listens and before the module answers
  // CONNECT) brings the strangers. The module itself does not connect back:
  // its connections are the case's own (ModuleHost).
  void OpenWithStrangersFirst(int slot, const std::function<void()>& connect) {
    Make(slot);
    device->SetServerIPforPeer("127.0.0.1");
    module->Script("CONNECT", {FakeModuleReply{FakeModuleReply::Send, "ok\r\n", false}});
    module->OnRequest([connect](const std::string& word) {
      if (word == "CONNECT") connect();
    });
    std::string error;
    ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
    module->OnRequest(nullptr);
  }
  // Strangers from from, n of them, that have become candidates.
  void Strangers(const std::string& from, size_t n) {
    const std::lock_guard lock(mutex);
    const size_t before = device->GetCandidateCount();
    for (size_t i = 0; i < n; ++i) strangers.push_back(std::make_unique<Host>(from, device->GetServerPort()));
    ASSERT_TRUE(WaitUntil([&] { return device->GetCandidateCount() >= before + n; })) << from;
  }
  std::unique_ptr<Host> ModuleHost() { return std::make_unique<Host>(ip, device->GetServerPort()); }
  // The module's data on host were taken, or the server closed host.
  bool TakenOrClosed(const Host& host, int64_t totalBefore, bool& taken) {
    EXPECT_TRUE(
        WaitUntil([&] { return device->GetStatistics().TotalBytes > totalBefore || host.ClosedByServer(); }));
    taken = device->GetStatistics().TotalBytes > totalBefore;
    return taken;
  }
  size_t ClosedStrangers() {
    const std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& h : strangers) n += h->ClosedByServer() ? 1 : 0;
    return n;
  }

  test::SteppedClock clock;
  ScopedClock scoped{clock};
  std::mutex mutex;  // strangers: filled on the module's thread
  std::vector<std::unique_ptr<Host>> strangers;
};

// Two addresses hold four silent connections each, all eight places, and
// put back every one the server closes. The module tries 74 times over 60 s
// and gets in every time: the busiest address gives way to its address, and
// silent connections are closed after the candidate time-out.
TEST_F(NetworkDeviceTranslation, SilentStrangersOnEveryPlaceDoNotLockTheModuleOut) {
  OpenWithStrangersFirst(101, [this] {
    Strangers("127.0.0.2", 4);
    Strangers("127.0.0.3", 4);
  });
  ASSERT_EQ(device->GetCandidateCount(), TTavro_NetworkDevice::kMaxServerConnections);
  std::vector<std::unique_ptr<Host>> attempts;
  int admitted = 0;
  for (int i = 0; i < 74; ++i) {
    clock.AdvanceMs(60000 / 74);
    {
      const std::lock_guard lock(mutex);
      for (auto& h : strangers)
        if (h->ClosedByServer()) h = std::make_unique<Host>(h->From(), device->GetServerPort());
    }
    const int64_t before = device->GetStatistics().TotalBytes;
    attempts.push_back(ModuleHost());
    ASSERT_TRUE(attempts.back()->Send(Blocks(2, 1000 * static_cast<uint32_t>(i))));
    bool taken = false;
    TakenOrClosed(*attempts.back(), before, taken);
    admitted += taken ? 1 : 0;
  }
  EXPECT_EQ(admitted, 74) << logs.Text(0);
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->DataConnected());
  EXPECT_EQ(logs.Text(0).find("unexpected -> StopData"), std::string::npos);
  EXPECT_TRUE(device->ClosePort());
}

// A candidate that has not shown the module's data (two whole blocks, one
// after the other) when the candidate time-out has passed is closed,
// whatever it sent; until then it keeps its place. The module's own
// connection then comes in and is taken.
TEST_F(NetworkDeviceTranslation, CandidatesWithoutTheModulesDataAreClosedAfterTheirTime) {
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"nothing", ""},
      {"the start of a magic", "\xBF\xBF"},
      {"one block header", Block(4).substr(0, 32)},
      {"one whole block", Block(4)},
      {"a block and half the next header", Block(4) + Block(8).substr(0, 16)},
  };
  OpenWithStrangersFirst(102, [&] {
    for (size_t i = 0; i < std::size(cases); ++i) {
      Strangers("127.0.0." + std::to_string(10 + i), 1);
      const std::lock_guard lock(mutex);
      EXPECT_TRUE(cases[i].Bytes.empty() || strangers.back()->Send(cases[i].Bytes)) << cases[i].What;
    }
  });
  const int timeout = test::FastTimings().CandidateTimeoutMs;
  clock.AdvanceMs(timeout - 1);
  EXPECT_EQ(device->GetCandidateCount(), std::size(cases));
  EXPECT_EQ(ClosedStrangers(), 0u);
  clock.AdvanceMs(2);
  ASSERT_TRUE(WaitUntil([&] { return ClosedStrangers() == std::size(cases); }));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(strangers[i]->ClosedByServer()) << cases[i].What;
  EXPECT_EQ(device->GetCandidateCount(), 0u);
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->GetPortOpened());

  const auto host = ModuleHost();
  const int64_t before = device->GetStatistics().TotalBytes;
  ASSERT_TRUE(host->Send(Blocks(2, 100)));
  bool taken = false;
  EXPECT_TRUE(TakenOrClosed(*host, before, taken));
  ASSERT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() == 2 * kFrame.size(); }));
  EXPECT_EQ(logs.Text(0).find("unexpected -> StopData"), std::string::npos);
  EXPECT_TRUE(device->ClosePort());
}

// With every place taken by two addresses, a host from a third address
// still gets one: a connection of the busiest address gives way. An
// address that holds its four already gets no fifth.
TEST_F(NetworkDeviceTranslation, OneAddressCannotTakeAllPlaces) {
  OpenWithStrangersFirst(103, [this] {
    Strangers("127.0.0.2", 4);
    Strangers("127.0.0.3", 4);
  });
  Host third("127.0.0.4", device->GetServerPort());
  ASSERT_TRUE(third.Connected());
  ASSERT_TRUE(WaitUntil([&] { return ClosedStrangers() == 1; }));
  ASSERT_TRUE(
      WaitUntil([&] { return device->GetCandidateCount() == TTavro_NetworkDevice::kMaxServerConnections; }));
  EXPECT_FALSE(third.ClosedByServer());
  {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(strangers.front()->ClosedByServer()) << "the oldest of the busiest address gives way";
  }
  Host fifth("127.0.0.3", device->GetServerPort());
  ASSERT_TRUE(WaitUntil([&] { return fifth.ClosedByServer(); })) << "127.0.0.3 holds four places";
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->ClosePort());
}

// A stranger's plausible block header (or one whole block) does not make
// it the module: when it leaves, the server goes on, and the module that
// comes next is taken (and the stranger that stayed is closed).
TEST_F(NetworkDeviceTranslation, APlausibleHeaderDoesNotMakeAStrangerTheModule) {
  const struct {
    const char* What;
    std::string Bytes;
    bool Leaves;
  } cases[] = {
      {"a header, then it leaves", Block(4).substr(0, 32), true},
      {"a whole block, then it leaves", Block(4), true},
      {"a header, and it stays", Block(4).substr(0, 32), false},
      {"a whole block, and it stays", Block(4), false},
  };
  int slot = 110;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    std::unique_ptr<Host> stranger;
    OpenWithStrangersFirst(slot++, [&] {
      stranger = std::make_unique<Host>("127.0.0.5", device->GetServerPort());
      ASSERT_TRUE(stranger->Send(k.Bytes));
      ASSERT_TRUE(WaitUntil([&] { return device->DataConnected(); }));
    });
    if (k.Leaves) {
      const size_t ended = device->GetEndedConnectionCount();
      stranger->Close();
      ASSERT_TRUE(WaitUntil([&] { return device->GetEndedConnectionCount() > ended; }));
    }
    EXPECT_TRUE(device->ServerActive());
    EXPECT_TRUE(device->GetPortOpened());

    const auto host = ModuleHost();
    const int64_t before = device->GetStatistics().TotalBytes;
    ASSERT_TRUE(host->Send(Blocks(2, 100)));
    bool taken = false;
    EXPECT_TRUE(TakenOrClosed(*host, before, taken));
    EXPECT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() == 2 * kFrame.size(); }));
    EXPECT_TRUE(device->DataConnected());
    if (!k.Leaves) {
      EXPECT_TRUE(WaitUntil([&] { return stranger->ClosedByServer(); }));
    }
    EXPECT_TRUE(device->ServerActive());
    const std::string log = logs.Text(0);
    EXPECT_EQ(log.find("unexpected -> StopData"), std::string::npos) << log;
    EXPECT_TRUE(device->ClosePort());
    TearDown();
  }
}

// Floods at the scale met, 2000 connections in 10 s of (stepped) time,
// served as they come (before the mend a log of about 1 MB): from one
// address with one byte or none, and from 20 addresses in turn, more than
// the spells kept one by one. The device's logs grow by a bounded amount,
// and the counts are told in later lines.
TEST_F(NetworkDeviceTranslation, StrangerFloodsWriteABoundedLog) {
  const struct {
    const char* What;
    int Addresses;
    bool OneByte;
  } cases[] = {
      {"connect, one byte, close; one address", 1, true},
      {"connect, close; one address", 1, false},
      {"connect, one byte, close; 20 addresses in turn", 20, true},
  };
  constexpr int kConnections = 2000;
  constexpr size_t kBound = 4096;
  int slot = 120;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    Make(slot++);
    device->SetServerIPforPeer("127.0.0.1");
    std::string error;
    ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
    size_t ended = device->GetEndedConnectionCount();
    const size_t before = logs.All().size();
    for (int i = 0; i < kConnections; ++i) {
      clock.AdvanceMs(10000 / kConnections);
      Host h("127.0.1." + std::to_string(1 + i % k.Addresses), device->GetServerPort());
      ASSERT_TRUE(h.Connected());
      if (k.OneByte) h.Send("x");
      h.Close();
      // Served four at a time (an address's places), as they come.
      if (++ended % 4 == 0) {
        ASSERT_TRUE(WaitUntil([&] { return device->GetEndedConnectionCount() >= ended; }));
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return device->GetEndedConnectionCount() >= ended; }));
    EXPECT_LE(logs.All().size() - before, kBound);
    EXPECT_TRUE(device->ServerActive());
    EXPECT_TRUE(device->GetPortOpened());
    EXPECT_TRUE(device->ClosePort());
    const std::string log = logs.Text(0);
    EXPECT_EQ(log.find("unexpected -> StopData"), std::string::npos);
    EXPECT_GE(Count(log, " connections from 127.0.1.1 "), 1u) << "the count is told";
    TearDown();
  }
}

}  // namespace
}  // namespace zrv
