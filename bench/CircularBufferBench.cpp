// Bytes per second through a receive ring buffer as a transport and the
// report reader use it: write a chunk, peek it, confirm it (1 MiB buffer with
// its lock and receive event), for 64-byte and 4-KiB chunks. Beside it the
// rate of a plain memcpy of the same chunk twice (in and out), the floor of
// what any buffer can do on this machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/CircularBuffer.h"
#include "foundation/Tavro_CommonTypes.h"

namespace {

constexpr uint32_t kBufferSize = 1048576;

void BM_RingWritePeekConfirm(benchmark::State& state) {
  const auto chunk = static_cast<uint32_t>(state.range(0));
  zrv::TTavro_Event event("bench");
  zrv::TCircularBuffer buffer(-1, &event, kBufferSize, true);
  const std::string data(chunk, 'x');
  std::string peeked;
  // Keep some bytes in the buffer so that copies wrap around its end.
  buffer.WriteAnsi(std::string(kBufferSize / 3, 'y'));
  for (auto _ : state) {
    buffer.WriteAnsi(data);
    buffer.PeekAnsiString(peeked, chunk);
    buffer.Confirm(chunk);
    benchmark::DoNotOptimize(peeked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_RingWritePeekConfirm)->Arg(64)->Arg(4096);

void BM_RingReadAnsiString(benchmark::State& state) {
  const auto chunk = static_cast<uint32_t>(state.range(0));
  zrv::TTavro_Event event("bench");
  zrv::TCircularBuffer buffer(-1, &event, kBufferSize, true);
  const std::string data(chunk, 'x');
  std::string read;
  for (auto _ : state) {
    buffer.WriteAnsi(data);
    buffer.ReadAnsiString(read, chunk);
    benchmark::DoNotOptimize(read.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_RingReadAnsiString)->Arg(64)->Arg(4096);

void BM_MemcpyInAndOut(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<char> ring(kBufferSize);
  const std::string data(chunk, 'x');
  std::string out(chunk, '\0');
  std::size_t pos = 0;
  for (auto _ : state) {
    std::memcpy(ring.data() + pos, data.data(), chunk);
    std::memcpy(out.data(), ring.data() + pos, chunk);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    pos = (pos + chunk) % (kBufferSize - chunk);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_MemcpyInAndOut)->Arg(64)->Arg(4096);

}  // namespace
