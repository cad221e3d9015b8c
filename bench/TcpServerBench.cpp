// Cost of one report line on the report thread when the local TCP server
// fans it out (TTavro_TcpServer::TakeDllData) to 0, 1, 8 and 32 all-reports
// clients. The clients are real loopback connections to receivers that read
// and discard, so the writers run beside the report thread as they would in
// the program; the figure is the report thread's time per line (queueing,
// never writing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpSocket.h"

namespace {

// A data endpoint that reads everything and throws it away.
class DrainingReceiver {
 public:
  DrainingReceiver() {
    zrv::TTcpListenerHandlers h;
    h.OnExecute = [](const zrv::TcpConnectionPtr& c) {
      std::string sink;
      c->ReadAvailable(sink, 1 << 20, -1);
    };
    listener_ = std::make_unique<zrv::TcpListener>(h);
    listener_->Start("127.0.0.1", 0);
  }
  uint16_t Port() const { return listener_->Port(); }

 private:
  std::unique_ptr<zrv::TcpListener> listener_;
};

bool Connect(uint16_t serverPort, uint16_t dataPort) {
  zrv::TcpSocket request;
  if (request.Connect("127.0.0.1", serverPort, 5000) != 0) return false;
  if (request.WriteLine("CONNECT 127.0.0.1:" + std::to_string(dataPort)) != 0) return false;
  std::string answer;
  return request.ReadLine(answer, 5000) == 0 && answer == "OK";
}

// A server listening on loopback with count all-reports clients.
class Served {
 public:
  explicit Served(int count) : server_(-1) {
    server_.SetStoreRoot(root_);
    ok_ = server_.StartServer(0);
    for (int i = 0; ok_ && i < count; ++i) ok_ = Connect(server_.Port(), receiver_.Port());
  }
  ~Served() {
    server_.StopServer();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  bool Ok() const { return ok_; }
  zrv::TTavro_TcpServer& Server() { return server_; }

 private:
  const std::string root_ = (std::filesystem::temp_directory_path() / "zrv_bench_tcpserver").string();
  DrainingReceiver receiver_;
  zrv::TTavro_TcpServer server_;
  bool ok_ = false;
};

const std::string kLine =
    "0900;       10000000,00000000001;       9999999,99999999999;       10000000,00000000002";

// Lines as fast as the report thread can hand them over: the writers are
// busy all the time and take the queues over in large batches.
void BM_TakeDllData(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)));
  if (!served.Ok()) {
    state.SkipWithError("server or clients did not start");
    return;
  }
  for (auto _ : state) served.Server().TakeDllData(kLine);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["clients"] = static_cast<double>(served.Server().ClientCount());
}
// A fixed count keeps the writers' queues bounded while the loop outruns them.
BENCHMARK(BM_TakeDllData)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Iterations(200000)->UseRealTime();

// Lines at 1 kHz, as a fast counter delivers them: between two lines every
// writer has written and sleeps, so each line wakes each writer. Only the
// call itself is timed.
void BM_TakeDllDataAt1kHz(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)));
  if (!served.Ok()) {
    state.SkipWithError("server or clients did not start");
    return;
  }
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    const auto start = std::chrono::steady_clock::now();
    served.Server().TakeDllData(kLine);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TakeDllDataAt1kHz)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Iterations(2000)->UseManualTime();

}  // namespace
