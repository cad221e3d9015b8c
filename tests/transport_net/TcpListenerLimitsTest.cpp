// The listener's limits with many real loopback clients: connections beyond
// the cap, in all or from one address, are closed at once without a thread,
// told once, and a connection whose thread cannot be made is closed and
// told instead of ending the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "transport_net/TcpListener.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv::testing {
namespace {

using Client = std::unique_ptr<RequestClient>;

// An echo listener on 127.0.0.1 that records what it was told.
class LimitedListener {
 public:
  explicit LimitedListener(TTcpListenerLimits limits, TTcpThreadStarter starter = {}) {
    TTcpListenerHandlers h;
    h.OnExecute = [](const TcpConnectionPtr& c) {
      std::string line;
      if (c->ReadLine(line, -1) == 0) c->WriteLine("echo " + line);
    };
    h.OnRefused = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      told_.push_back(text);
    };
    listener_ = std::make_unique<TcpListener>(h, limits, std::move(starter));
    EXPECT_EQ(listener_->Start("127.0.0.1", 0), 0);
  }
  TcpListener& Listener() { return *listener_; }
  std::vector<std::string> Told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  Client Connect(const std::string& from) { return std::make_unique<RequestClient>(from, listener_->Port()); }

 private:
  std::mutex mutex_;
  std::vector<std::string> told_;
  std::unique_ptr<TcpListener> listener_;
};

bool Served(RequestClient& c, const std::string& text = "ping") {
  return c.Ask(text) == "echo " + text;
}

TEST(TcpListenerLimits, ConnectionsBeyondTheCapAreClosedAtOnceAndToldOnce) {
  LimitedListener l(TTcpListenerLimits{16, 100});
  std::vector<Client> kept;
  for (int i = 0; i < 16; ++i) {
    kept.push_back(l.Connect("127.0.0." + std::to_string(2 + i % 4)));
    ASSERT_TRUE(Served(*kept.back())) << i;
  }
  std::vector<Client> extra;
  for (int i = 0; i < 8; ++i) extra.push_back(l.Connect("127.0.0.9"));
  for (Client& c : extra) EXPECT_TRUE(c->ClosedByServer());
  EXPECT_EQ(l.Listener().RefusedCount(), 8u);
  EXPECT_EQ(l.Listener().ConnectionCount(), 16u);
  EXPECT_EQ(l.Told(),
            std::vector<std::string>{"refused connection from 127.0.0.9: 16 connections open (limit)"});
  for (Client& c : kept) EXPECT_TRUE(Served(*c, "still"));

  // A place that comes free is taken again; the next refusal is told again.
  kept.pop_back();
  ASSERT_TRUE(test::WaitUntil([&] { return l.Listener().ConnectionCount() == 15; }));
  Client again = l.Connect("127.0.0.9");
  EXPECT_TRUE(Served(*again));
  Client over = l.Connect("127.0.0.9");
  EXPECT_TRUE(over->ClosedByServer());
  EXPECT_EQ(l.Told().size(), 2u);
}

TEST(TcpListenerLimits, OnePeerCannotTakeThePlacesOfOthers) {
  LimitedListener l(TTcpListenerLimits{64, 3});
  std::vector<Client> fromOne;
  for (int i = 0; i < 3; ++i) {
    fromOne.push_back(l.Connect("127.0.0.2"));
    ASSERT_TRUE(Served(*fromOne.back()));
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.Connect("127.0.0.2")->ClosedByServer());
  Client other = l.Connect("127.0.0.3");
  EXPECT_TRUE(Served(*other));
  EXPECT_EQ(l.Listener().RefusedCount(), 5u);
  EXPECT_EQ(l.Told(), std::vector<std::string>{
                          "refused connection from 127.0.0.2: 3 connections from it open (limit)"});
}

TEST(TcpListenerLimits, FailedThreadCreationClosesTheConnectionAndTellsOnce) {
  std::atomic<int> starts{0};
  LimitedListener l(TTcpListenerLimits{}, [&](std::function<void()> body) {
    if (starts++ == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(body));
  });
  Client first = l.Connect("127.0.0.1");
  EXPECT_TRUE(first->ClosedByServer());
  Client second = l.Connect("127.0.0.1");
  EXPECT_TRUE(Served(*second));
  const std::vector<std::string> told = l.Told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with("no thread for the connection from 127.0.0.1 (thread: "));
  EXPECT_TRUE(told[0].ends_with("), connection closed"));
  EXPECT_EQ(l.Listener().RefusedCount(), 1u);
  EXPECT_EQ(l.Listener().ConnectionCount(), 1u);
}

}  // namespace
}  // namespace zrv::testing
