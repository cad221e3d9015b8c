// Lines per second through the logger: a 100-character line into a file, and
// into the exception ring while no file is open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/LogUnit.h"

namespace {

namespace fs = std::filesystem;

const std::string kLine(100, 'x');

void BM_LogInfoToFile(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "zrv_logbench_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const int32_t id = zrv::CreateLogger();
  // Overwrite at the default 20 MiB keeps the file bounded however long it runs.
  zrv::LogSetLimit(id, zrv::TLogLimitType::logOverwrite, 0);
  zrv::LogSetFile(id, tmpl + "/bench.txt", false);
  if (!zrv::LogIsOpen(id)) {
    state.SkipWithError(zrv::LogGetLastError(id).c_str());
    return;
  }
  for (auto _ : state) zrv::LogInfo(id, kLine);
  state.SetItemsProcessed(state.iterations());
  zrv::LogSetFile(id, "", false);
  fs::remove_all(tmpl);
}
BENCHMARK(BM_LogInfoToFile);

void BM_LogInfoToExceptionRing(benchmark::State& state) {
  const int32_t id = zrv::CreateLogger();
  zrv::LogSetExceptionLog(id, true);
  for (auto _ : state) zrv::LogInfo(id, kLine);
  state.SetItemsProcessed(state.iterations());
  zrv::LogSetExceptionLog(id, false);
}
BENCHMARK(BM_LogInfoToExceptionRing);

}  // namespace
