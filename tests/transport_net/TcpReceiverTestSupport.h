// Peers of the TCP receiver tests: a scripted serving side on a loopback
// address that answers each request line as the test says (an answer, an
// empty line, nothing, or a closed connection) and may connect back first,
// a sink for what the receiver hands on, and timings that keep every wait
// short and every socket on loopback.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv::testing {

inline constexpr const char* kSilent = "<silent>";  // write no answer, keep the connection
inline constexpr const char* kClose = "<close>";    // close the connection instead of answering

inline TTavro_TcpReceiverTimings LoopbackTimings() {
  TTavro_TcpReceiverTimings t;
  t.DataBindIp = "127.0.0.1";
  // An answer that comes must never time out, however busy the machine.
  t.ConnectTimeoutMs = 10000;
  t.AnswerTimeoutMs = 10000;
  t.CloseWaitStepMs = 2;
  t.FlowWaitMs = 1;
  return t;
}

// For a serving side that never answers: the time-out is the outcome the
// case shows, so a short one costs no certainty.
inline TTavro_TcpReceiverTimings SilentPeerTimings() {
  TTavro_TcpReceiverTimings t = LoopbackTimings();
  t.AnswerTimeoutMs = 300;
  return t;
}

// The default timings of new receivers for a scope.
class ScopedReceiverTimings {
 public:
  explicit ScopedReceiverTimings(const TTavro_TcpReceiverTimings& t) : old_(TcpReceiverDefaultTimings()) {
    SetTcpReceiverDefaultTimings(t);
  }
  ~ScopedReceiverTimings() { SetTcpReceiverDefaultTimings(old_); }
  ScopedReceiverTimings(const ScopedReceiverTimings&) = delete;
  ScopedReceiverTimings& operator=(const ScopedReceiverTimings&) = delete;

 private:
  TTavro_TcpReceiverTimings old_;
};

// The port of the data endpoint named in a request line.
inline uint16_t EndpointPort(const std::string& line) {
  const size_t colon = line.find(':', 8);
  if (colon == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoul(line.substr(colon + 1)));
}

// What the receiver hands on, in order.
class ReceiverSink {
 public:
  TTcpReceiverCallback Callback() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    };
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool WaitCount(size_t n) const {
    return test::WaitUntil([&] { return Texts().size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A serving side on ip:0 that records every request line and answers it
// with what the script returns (default "OK"). The script runs on the
// request's thread; it may connect back (ConnectBack) before it answers.
class ScriptedServingSide {
 public:
  using TScript = std::function<std::string(const std::string& line)>;

  explicit ScriptedServingSide(std::string ip = "127.0.0.1") : ip_(std::move(ip)) {
    TTcpListenerHandlers h;
    h.OnExecute = [this](const TcpConnectionPtr& c) { Execute(*c); };
    listener_ = std::make_unique<TcpListener>(h);
    port_ = listener_->Start(ip_, 0) == 0 ? listener_->Port() : 0;
  }
  ~ScriptedServingSide() { Stop(); }
  ScriptedServingSide(const ScriptedServingSide&) = delete;
  ScriptedServingSide& operator=(const ScriptedServingSide&) = delete;

  uint16_t Port() const { return port_; }
  const std::string& Ip() const { return ip_; }
  void Stop() { listener_->Stop(); }
  void SetScript(TScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool WaitRequests(size_t n) const {
    return test::WaitUntil([&] { return Requests().size() >= n; });
  }

  // A data connection from fromIp to the receiver's data endpoint on
  // 127.0.0.1, kept until the test drops it; sends the authentication line
  // first when auth is set.
  std::shared_ptr<RequestClient> ConnectBack(const std::string& fromIp, uint16_t dataPort, bool auth) {
    auto c = std::make_shared<RequestClient>(fromIp, dataPort);
    if (auth) c->Send(TcpAuthLine() + "\r\n");
    std::lock_guard lock(mutex_);
    back_.push_back(c);
    return c;
  }
  // Drops one data connection made here (closed once the test lets go too).
  void Drop(const std::shared_ptr<RequestClient>& c) {
    std::lock_guard lock(mutex_);
    std::erase(back_, c);
  }
  // Drops every data connection made here (the receiver sees them close).
  void DropConnections() {
    std::lock_guard lock(mutex_);
    back_.clear();
  }

 private:
  void Execute(TcpSocket& c) {
    std::string line;
    if (c.ReadLine(line, -1) != 0) return;
    TScript script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
      script = script_;
    }
    const std::string answer = script ? script(line) : std::string("OK");
    if (answer == kSilent) return;
    if (answer == kClose) {
      c.Shutdown();
      return;
    }
    c.WriteLine(answer);
  }

  const std::string ip_;
  mutable std::mutex mutex_;
  TScript script_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<RequestClient>> back_;
  std::unique_ptr<TcpListener> listener_;
  uint16_t port_ = 0;
};

}  // namespace zrv::testing
