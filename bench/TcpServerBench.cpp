// Cost of one report line on the report thread when the local TCP server
// fans it out (TTavro_TcpServer::TakeDllData) to 0, 1, 8 and 32 all-reports
// clients. The clients are real loopback connections to receivers that read
// and discard, so the writers run beside the report thread as they would in
// the program; the figure is the report thread's time per line (queueing,
// never writing).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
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

void BM_TakeDllData(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const std::string root = (std::filesystem::temp_directory_path() / "zrv_bench_tcpserver").string();
  DrainingReceiver receiver;
  zrv::TTavro_TcpServer server(-1);
  server.SetStoreRoot(root);
  if (!server.StartServer(0)) {
    state.SkipWithError("server did not start");
    return;
  }
  for (int i = 0; i < clients; ++i) {
    if (!Connect(server.Port(), receiver.Port())) {
      state.SkipWithError("client did not connect");
      return;
    }
  }
  const std::string line = "0900;       10000000,00000000001;       9999999,99999999999;       10000000,00000000002";
  for (auto _ : state) server.TakeDllData(line);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["clients"] = static_cast<double>(server.ClientCount());
  server.StopServer();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
// A fixed count keeps the writers' queues bounded while the loop outruns them.
BENCHMARK(BM_TakeDllData)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Iterations(200000)->UseRealTime();

}  // namespace
