// Cost of one report line on the report thread when the local TCP server
// fans it out (TTavro_TcpServer::TakeDllData) to 0, 1, 8 and 32 all-reports
// clients, and to 50 clients with time prefixes of the longest patterns a
// CONNECT may ask for (formatted by the clients' writers, so the report
// thread's cost should not depend on them). The clients are real loopback connections to receivers that read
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
    // Every data connection comes from 127.0.0.1: no per-address cap here.
    listener_ = std::make_unique<zrv::TcpListener>(h, zrv::TTcpListenerLimits{128, 128});
    listener_->Start("127.0.0.1", 0);
  }
  uint16_t Port() const { return listener_->Port(); }

 private:
  std::unique_ptr<zrv::TcpListener> listener_;
};

bool Connect(zrv::TcpSocket& request, uint16_t dataPort, const std::string& options) {
  std::string line = "CONNECT 127.0.0.1:" + std::to_string(dataPort);
  if (!options.empty()) line += " " + options;
  if (request.WriteLine(line) != 0) return false;
  std::string answer;
  return request.ReadLine(answer, 5000) == 0 && answer == "OK";
}

// A time pattern of the given length from the pattern letters.
std::string Pattern(size_t length) {
  std::string p;
  while (p.size() < length) p += "yyyymmddhhnnsszzz";
  p.resize(length);
  return p;
}

// A server listening on loopback with count all-reports clients; with
// patternLength, each asks for both time prefixes with patterns that long.
class Served {
 public:
  explicit Served(int count, size_t patternLength = 0) : server_(-1) {
    server_.SetStoreRoot(root_);
    server_.SetClientLimits(static_cast<size_t>(count), static_cast<size_t>(count));
    ok_ = server_.StartServer(0);
    zrv::TcpSocket request;
    ok_ = ok_ && request.Connect("127.0.0.1", server_.Port(), 5000) == 0;
    const std::string options =
        patternLength == 0 ? std::string()
                           : "UTC-Time=" + Pattern(patternLength) + " QMJ-Time=" + Pattern(patternLength);
    for (int i = 0; ok_ && i < count; ++i) ok_ = Connect(request, receiver_.Port(), options);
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
void TakeAt1kHz(benchmark::State& state, Served& served) {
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

void BM_TakeDllDataAt1kHz(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)));
  TakeAt1kHz(state, served);
}
BENCHMARK(BM_TakeDllDataAt1kHz)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Iterations(2000)->UseManualTime();

// As above with (clients, pattern length): no clients, 50 clients without
// prefixes, 50 clients with both prefixes in the longest patterns. The report
// thread only takes the UTC time; the writers format.
void BM_TakeDllDataStampedAt1kHz(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  TakeAt1kHz(state, served);
  state.counters["clients"] = static_cast<double>(served.Server().ClientCount());
}
BENCHMARK(BM_TakeDllDataStampedAt1kHz)
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({50, static_cast<int64_t>(zrv::kTcpMaxTimePatternLength)})
    ->Iterations(2000)
    ->UseManualTime();

// What stamping one line costs its writer, with both prefixes in patterns
// of the longest allowed length, and of the 8000 characters a request line
// could carry before patterns were limited (the report thread used to pay
// this once per client and line).
void BM_StampOneLine(benchmark::State& state) {
  const std::string p = Pattern(static_cast<size_t>(state.range(0)));
  const zrv::TTcpTimeOptions time{true, p, true, p};
  for (auto _ : state) benchmark::DoNotOptimize(zrv::TcpDataLinePrefix(time, 46000.5, 46000.25));
}
BENCHMARK(BM_StampOneLine)->Arg(static_cast<int64_t>(zrv::kTcpMaxTimePatternLength))->Arg(8000);

}  // namespace
