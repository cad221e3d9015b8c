// Decoded (and formatted) 24-channel reports per second on the Coldfire and
// ESP paths. Goal per core: 1,000,000 decodes and 300,000 report lines per
// second, so that one core keeps up with a few hundred counters at 1 ms.
#include <benchmark/benchmark.h>

#include <bit>
#include <string>
#include <vector>

#include "device/Tavro_ReportDecoders.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {
namespace {

// Answers the decoders with fixed values and discards what they hand back, so no device or log is
// involved. Only the peer type, set at construction, differs between the benchmarks.
class BenchSource : public IDecoderSource {
 public:
  explicit BenchSource(uint8_t peer) : peer_(peer) {}
  TDecoderState& DecoderState() override { return state; }
  int32_t LogId() const override { return -1; }
  std::string Name() const override { return "TSourceItem[0]"; }
  void ResetTimestampDataCounter() override {}
  void ReSync() override {}
  std::string CheckDataPerSecondCounter(bool) override { return {}; }
  void SetIsVKPonly(bool) override {}
  void SetReferenceClockError(bool) override {}
  void RecordReportLine(const std::string&) override {}
  std::string LibraryVersion() override { return "21.2.4 26-06-03"; }
  bool HasDevice() const override { return true; }
  uint8_t PeerType() const override { return peer_; }
  uint8_t UserID() const override { return 255; }
  int32_t ReceivedSec() const override { return 1; }
  void SetReceivedSec(int32_t) override {}
  void AddTransmitBufferOverflow() override {}
  std::string UsersToText(const std::string&) override { return {}; }
  std::string Check7902Report(const std::string&) override { return {}; }
  bool IsVKPOnly() const override { return false; }

  // DecoderState() returns a reference to this one object, so what the decoders keep in it carries
  // over from report to report within a benchmark.
  TDecoderState state;

 private:
  uint8_t peer_;
};

constexpr int kChannels = 24;
constexpr int kReports = 64;

// Coldfire phase reports (header 0x0000, exponent 16) whose values grow
// through a wrap now and then, as a running phase does.
std::vector<std::string> ColdfireReports() {
  std::vector<std::string> reports;
  for (int r = 0; r < kReports; ++r) {
    // The length 2 is required: without it the string would end at the first zero byte and the
    // header would be empty.
    std::string s("\x00\x00", 2);
    for (int k = 0; k < kChannels; ++k) {
      // The mask keeps 52 bits. Channel 16 (counted from 0) first exceeds them at r = 3, where 3 *
      // 7919 + 16 * 104729 = 1699421 times the factor passes 2^52 and the value starts again from
      // low.
      const uint64_t m = (uint64_t(r * 7919 + k * 104729) * 2654435761u) & ((uint64_t{1} << 52) - 1);
      // Each value takes seven bytes, highest first: the top four bits alone in one byte, then six
      // full bytes. A report is thus 2 + 24 * 7 = 170 bytes.
      s += static_cast<char>((m >> 48) & 0x0F);
      for (int i = 5; i >= 0; --i) s += static_cast<char>((m >> (8 * i)) & 0xFF);
    }
    reports.push_back(s);
  }
  return reports;
}

std::string EspValue(double v, int code) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  const uint64_t top = bits >> 56;
  // Bit 0x40 of the top byte is clear for magnitudes below 2; only there does the code replace
  // bits 2 to 5. For 0.5 the top byte 0x3F becomes 0x0B with code 2.
  if ((top & 0x40) == 0)
    bits = (bits & 0x00FFFFFFFFFFFFFFull) | (((top & 0xC3) | (uint64_t(code) << 2)) << 56);
  std::string s;
  // Lowest byte first, unlike the Coldfire values, so the byte with the code comes last.
  for (int i = 0; i < 8; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

// ESP phase payloads (values below 1 with code 2).
std::vector<std::string> EspPayloads() {
  std::vector<std::string> payloads;
  for (int r = 0; r < kReports; ++r) {
    std::string s;
    // The values run from 0.0001234567 to just under 1; the added fraction keeps them off zero,
    // and their top byte is 0x3F throughout.
    for (int k = 0; k < kChannels; ++k) s += EspValue(((r * 37 + k * 11) % 1000) / 1000.0 + 0.0001234567, 2);
    payloads.push_back(s);
  }
  return payloads;
}

void BM_ColdfireDecode(benchmark::State& state) {
  BenchSource src(kDecoderPeerColdfire);
  const auto reports = ColdfireReports();
  size_t i = 0;
  for (auto _ : state) {
    const std::string_view payload = std::string_view(reports[i++ % kReports]).substr(2);
    benchmark::DoNotOptimize(DecodeQMJPhases(src, payload));
  }
  // One item is a whole report of 24 channels, so items per second compare directly with the goal.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColdfireDecode);

void BM_ColdfireRecord(benchmark::State& state) {
  BenchSource src(kDecoderPeerColdfire);
  const auto reports = ColdfireReports();
  std::string rest;
  TTavro_ReportStruct record;
  size_t i = 0;
  for (auto _ : state) {
    // Must run first: it fills rest, which the conversion then reads.
    CheckHeader(rest, src, reports[i++ % kReports], false);
    ConvertBinMeasurementReport(record, src, rest);
    benchmark::DoNotOptimize(record.Length);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColdfireRecord);

// Report lines of the given reports, decoded one after the other.
void RunLines(benchmark::State& state, uint8_t peer, const std::vector<std::string>& reports) {
  BenchSource src(peer);
  std::string line;
  size_t i = 0;
  for (auto _ : state) {
    ProcessBinReport(line, src, reports[i++ % kReports]);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ColdfireLine(benchmark::State& state) {
  RunLines(state, kDecoderPeerColdfire, ColdfireReports());
}
BENCHMARK(BM_ColdfireLine);

void BM_EspDecode(benchmark::State& state) {
  BenchSource src(kDecoderPeerESP);
  const auto payloads = EspPayloads();
  std::vector<TTavro_ReportStruct> records(kReports);
  // Built before the loop so that filling the records is not timed.
  for (int r = 0; r < kReports; ++r)
    records[r].SetDoubleBytes(0x0000, static_cast<int32_t>(payloads[r].size()), payloads[r]);
  TTavro_ReportStruct out;
  size_t i = 0;
  for (auto _ : state) {
    ProcessESPreport(out, src, records[i++ % kReports]);
    benchmark::DoNotOptimize(out.Length);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EspDecode);

void BM_EspLine(benchmark::State& state) {
  std::vector<std::string> reports;
  // RunLines passes on whole reports, so each payload gets a two-byte header here.
  for (const std::string& p : EspPayloads()) reports.push_back(std::string("\x00\x00", 2) + p);
  RunLines(state, kDecoderPeerESP, reports);
}
BENCHMARK(BM_EspLine);

}  // namespace
}  // namespace zrv
