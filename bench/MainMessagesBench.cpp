// Adding 10^5 messages to the main window's message list (TMainMessageList):
// the cost of one add with the merge and removal walks, for a stream of
// repeated errors from a few sources and for one where every message is new.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/MainMessageList.h"

namespace zrv {
namespace {

constexpr int kMessages = 100000;

// Arg 0: messages apart in ms; arg 1: distinct texts (1 = every text
// repeats, kMessages = all distinct).
void BM_AddMessages(benchmark::State& state) {
  const double stepDays = static_cast<double>(state.range(0)) / 86400000.0;
  const int distinct = static_cast<int>(state.range(1));
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back("Data transfer interrupted, error " + std::to_string(i));
  for (auto _ : state) {
    TMainMessageList list;
    std::vector<std::string> debug;
    double time = 46000.5;
    for (int i = 0; i < kMessages; ++i) {
      TMessageItem item;
      item.Source = i % 5;
      const int n = i % distinct;
      item.Code = 0x7F00 + n % 200;
      item.Text = texts[static_cast<std::size_t>(n % 64)];
      item.SubCode = static_cast<uint32_t>(n);
      item.Time = time;
      time += stepDays;
      if (i % 97 == 0) item.Code = kMsgRefInvalid;
      list.AddError(std::move(item), debug);
      debug.clear();
    }
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_AddMessages)
    ->Args({10, 50})
    ->Args({10, kMessages})
    ->Args({1000, kMessages})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zrv
