/*
 * Passes the calls of the source's server interface on to one owned TTavro_TcpServer; only the
 * application-data handler changes its shape on the way, from one that returns nothing to one that
 * returns a bool.
 */
#include "source/LocalTcpServer.h"

#include <utility>

#include "transport_net/Tavro_TcpServer.h"

namespace zrv {

namespace {

class TLocalTcpServer final : public ITavro_LocalServer {
 public:
  explicit TLocalTcpServer(int32_t logId) : server_(logId) {}

  void SetStorageEnabled(bool enable) override { server_.SetStorageEnabled(enable); }
  bool StartServer(uint16_t port) override { return server_.StartServer(port); }
  bool StopServer() override { return server_.StopServer(); }
  std::string ErrorText() const override { return server_.ErrorText(); }
  uint16_t Port() const override { return server_.Port(); }
  void SetLowLevelLog(bool on) override { server_.SetDebugLog(on); }
  void TakeLogData(const std::string& text, int32_t logType, double time) override {
    server_.TakeLogData(text, logType, time);
  }
  void TakeDllData(const std::string& line) override { server_.TakeDllData(line); }
  void SetOnAppData(TTavro_AppDataHandler handler, void* data) override {
    // Caught before the wrapping: the lambda below is itself callable, so around an empty handler
    // it would look to the server like a real one. The data pointer is dropped along with it.
    if (!handler) {
      server_.SetOnAppData(nullptr, nullptr);
      return;
    }
    // The source's handlers always answer themselves.
    server_.SetOnAppData(
        [handler = std::move(handler)](void* d, const std::string& text, std::string& answer) {
          handler(d, text, answer);
          // The handler's own outcome is not looked at: the server gets true even when answer was
          // left as it came in.
          return true;
        },
        data);
  }
  std::string GetAppData() override { return server_.GetAppData(); }

 private:
  TTavro_TcpServer server_;
};

}  // namespace

std::unique_ptr<ITavro_LocalServer> CreateLocalTcpServer(int32_t logId) {
  return std::make_unique<TLocalTcpServer>(logId);
}

}  // namespace zrv
