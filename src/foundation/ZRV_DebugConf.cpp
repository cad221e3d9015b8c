/*
 * Loads the per-area debug switches and forwards debug text to the logger when the area's switch
 * is on. The free functions take a shared copy of the installed settings under g_mutex and log
 * after releasing it, so a thread in the middle of a call keeps the object alive while
 * FreeDebugConf removes it.
 */
#include "foundation/ZRV_DebugConf.h"

#include <mutex>

#include "foundation/LogUnit.h"

namespace zrv {
namespace {

struct AreaSwitch {
  const char* key;
  bool defaultOn;
};

// Position sets the area number: entry 0 is area 1, so the order must match TDebugArea. "Main",
// the fifth entry, is dbgMain, 5.
constexpr AreaSwitch kAreas[TDebugConf::kAreaCount] = {
    {"AllanChild", false},  {"ChildWin", false}, {"GraphicChild", false}, {"InfoChild", true},
    {"Main", true},         {"Menu", false},     {"Messages", true},      {"Sampler", false},
    {"Source", true},       {"Sync", true},      {"TextChild", false},    {"UserInput", true},
    {"ReportThread", true}, {"Steering", true},  {"AllanData", false},
};

std::mutex g_mutex;
std::shared_ptr<TDebugConf> g_conf;

}  // namespace

TDebugConf::TDebugConf(const std::string& fileName) {
  // A switch that is neither "True" nor "False" takes its default and is told.
  SetLenientReads(true);
  if (!fileName.empty()) LoadFromFile(fileName);
}

std::string TDebugConf::AreaKey(int area) {
  if (area < 1 || area > kAreaCount) return {};
  return kAreas[area - 1].key;
}

void TDebugConf::ReadFlags() {
  for (int area = 1; area <= kAreaCount; ++area) {
    const AreaSwitch& s = kAreas[area - 1];
    flags_[static_cast<std::size_t>(area)].store(GetBool(s.key, s.defaultOn));
  }
}

// The old switches stay in force until ReadFlags replaces them one by one, so another thread may
// briefly see a mix of old and new.
void TDebugConf::Reload() {
  Clear();
  LoadFromFile(FileName());
  ReadFlags();
}

bool TDebugConf::IsEnabled(int area) const {
  if (area < 1 || area > kAreaCount) return false;
  return flags_[static_cast<std::size_t>(area)].load();
}

void TDebugConf::Debug(int area, const std::string& text) const {
  if (Wanted(area)) LogInfo(LogId(), text);
}

void TDebugConf::DebugError(int area, const std::string& text) const {
  if (Wanted(area)) LogError(LogId(), text);
}

void TDebugConf::DebugException(const std::string& text, const std::exception& e) const {
  LogException(LogId(), text, e);
}

std::shared_ptr<TDebugConf> GetDebugConf() {
  std::lock_guard lock(g_mutex);
  return g_conf;
}

void SetDebugConf(std::shared_ptr<TDebugConf> conf) {
  std::lock_guard lock(g_mutex);
  g_conf = std::move(conf);
}

void FreeDebugConf() {
  std::shared_ptr<TDebugConf> conf;
  {
    std::lock_guard lock(g_mutex);
    // Swapped out first, so the free functions already find nothing installed while the last line
    // is written through the local pointer.
    conf.swap(g_conf);
  }
  if (conf) conf->Debug(dbgMain, "TDebugConf finalization");
}

void Debug(int area, const std::string& text) {
  if (auto conf = GetDebugConf()) conf->Debug(area, text);
}

void DebugError(int area, const std::string& text) {
  if (auto conf = GetDebugConf()) conf->DebugError(area, text);
}

void DebugException(const std::string& text, const std::exception& e) {
  if (auto conf = GetDebugConf()) conf->DebugException(text, e);
}

}  // namespace zrv
