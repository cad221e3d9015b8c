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

// A burst of newcomers into a full listener: each takes the place the owner
// names, the owner hears of every give-way with its number in the spell,
// and of the spell's count once a connection finds a place to spare.
TEST(TcpListenerLimits, GiveWaysAreToldWithTheirNumberInTheSpellAndItsCount) {
  std::mutex mutex;
  std::vector<TcpConnectionPtr> open;  // in order of connection
  std::vector<std::string> told;
  TTcpListenerHandlers h;
  h.OnConnect = [&](const TcpConnectionPtr& c) {
    std::lock_guard lock(mutex);
    open.push_back(c);
  };
  h.OnExecute = [](const TcpConnectionPtr& c) {
    std::string line;
    if (c->ReadLine(line, -1) == 0) c->WriteLine("echo " + line);
  };
  h.OnFull = [&](const std::string&) {
    std::lock_guard lock(mutex);
    TcpConnectionPtr oldest = open.front();
    open.erase(open.begin());
    return oldest;
  };
  h.OnGaveWay = [&](const TcpConnectionPtr&, const std::string& peer, size_t nth) {
    std::lock_guard lock(mutex);
    told.push_back(peer + " " + std::to_string(nth));
  };
  h.OnGiveWaySpellEnded = [&](size_t count) {
    std::lock_guard lock(mutex);
    told.push_back("in all " + std::to_string(count));
  };
  TcpListener listener(h, TTcpListenerLimits{4, 4});
  ASSERT_EQ(listener.Start("127.0.0.1", 0), 0);
  std::vector<Client> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<RequestClient>("127.0.0.2", listener.Port()));
    ASSERT_TRUE(Served(*kept.back())) << i;
  }
  std::vector<Client> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(std::make_unique<RequestClient>("127.0.0.3", listener.Port()));
    EXPECT_TRUE(Served(*newcomers.back())) << i;
    EXPECT_TRUE(kept[i]->ClosedByServer()) << i;
  }
  newcomers.front().reset();
  ASSERT_TRUE(test::WaitUntil([&] { return listener.ConnectionCount() < 4; }));
  Client spare = std::make_unique<RequestClient>("127.0.0.4", listener.Port());
  EXPECT_TRUE(Served(*spare));
  EXPECT_EQ(listener.RefusedCount(), 0u);
  listener.Stop();
  EXPECT_EQ(told, (std::vector<std::string>{"127.0.0.3 1", "127.0.0.3 2", "127.0.0.3 3", "in all 3"}));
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
