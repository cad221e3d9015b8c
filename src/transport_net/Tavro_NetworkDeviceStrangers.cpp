#include "transport_net/Tavro_NetworkDeviceStrangers.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

namespace {

// The magic of an ESP module's reports.
constexpr std::string_view kReportMagic = "QMJ2";

// Spells shared by the addresses beyond the limit (the key cannot be an
// address text).
const std::string kOthers = "*";

bool StartsWith(std::string_view data, std::string_view magic) {
  const size_t n = std::min(data.size(), magic.size());
  return data.substr(0, n) == magic.substr(0, n);
}

}  // namespace

bool ValidModuleBlockHeader(const TCdcBlockHeader& header) {
  return header.IsValidUpTo(header.WritePtr > 0x6FFFFFFFu ? 0x80000u : 0x20000u);
}

TModuleStreamCheck ModuleStreamShown(std::string_view data, TTavro_PeerType known) {
  TModuleStreamCheck r;
  const bool blocks = known != TTavro_PeerType::ESP && StartsWith(data, CdcBlockMagic);
  const bool reports = known != TTavro_PeerType::Coldfire && StartsWith(data, kReportMagic);
  if (!data.empty() && !blocks && !reports) {
    r.Verdict = TModuleStreamStart::Foreign;
    return r;
  }
  std::string_view previous;
  while (r.Units < kModuleUnitsShown) {
    const std::string_view rest = data.substr(r.Consumed);
    if (rest.empty()) return r;
    size_t size = 0;
    size_t identity = 0;  // the bytes that differ from one unit to the next
    if (blocks) {
      TCdcBlockHeader header;
      if (!StartsWith(rest, CdcBlockMagic)) break;
      const int rc = ParseCdcHeader(rest, header);
      if (rc == 1) return r;
      if (!ValidModuleBlockHeader(header)) break;
      size = CdcHeaderSize + static_cast<size_t>(header.Size);
      identity = CdcHeaderSize;
    } else {
      if (!StartsWith(rest, kReportMagic)) break;
      if (rest.size() < static_cast<size_t>(TTavro_TransmitReport::HeaderSize())) return r;
      TTavro_TransmitReport report;
      if (!report.ReadFrom(rest, true)) break;
      size = static_cast<size_t>(report.GetSize());
      identity = size;
    }
    if (rest.size() < size) return r;
    const std::string_view unit = rest.substr(0, identity);
    // The same unit again is a sender repeating itself, not a stream going on.
    if (unit == previous) break;
    previous = unit;
    r.Consumed += size;
    ++r.Units;
  }
  r.Verdict = r.Units >= kModuleUnitsShown ? TModuleStreamStart::Module : TModuleStreamStart::Foreign;
  return r;
}

// ---------------------------------------------------------------------------

void TTavro_StrangerLog::Note(const std::string& peer, TKind kind, const std::string& firstLine,
                              int64_t nowMs, std::vector<std::string>& lines) {
  ++noted_;
  EndQuiet(nowMs, lines);
  std::string key = peer;
  std::string line = firstLine;
  if (key.empty() || key == kOthers) key = "?";
  if (!spells_.contains(key)) {
    const size_t own = spells_.size() - (spells_.contains(kOthers) ? 1 : 0);
    if (own >= limits_.MaxAddresses) {
      key = kOthers;
      line += fmt::format(" (connections from more than {} addresses are counted together)",
                          limits_.MaxAddresses);
    }
  }
  const auto [it, fresh] = spells_.try_emplace(key);
  TSpell& spell = it->second;
  ++(kind == TKind::Refused ? spell.Refused : spell.Left);
  spell.LastMs = nowMs;
  if (fresh) {
    spell.Told = MayTell(nowMs, lines);
    spell.ToldMs = nowMs;
    if (spell.Told) lines.push_back(prefix_ + line);
  } else if (nowMs - spell.ToldMs >= limits_.ReportMs) {
    // A long flood is told now and then, not only when it ends.
    spell.ToldMs = nowMs;
    lines.push_back(prefix_ + CountText(key, spell, " so far"));
  }
}

void TTavro_StrangerLog::EndAll(std::vector<std::string>& lines) {
  for (const auto& [key, spell] : spells_) End(key, spell, lines);
  spells_.clear();
}

void TTavro_StrangerLog::EndQuiet(int64_t nowMs, std::vector<std::string>& lines) {
  for (auto it = spells_.begin(); it != spells_.end();) {
    if (nowMs - it->second.LastMs > limits_.QuietMs) {
      End(it->first, it->second, lines);
      it = spells_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string TTavro_StrangerLog::CountText(const std::string& key, const TSpell& spell,
                                          const char* when) const {
  const std::string from = key == kOthers ? std::string("other addresses") : key;
  if (spell.Refused == 0)
    return fmt::format(".ServerDisconnect: {} connections from {} left before the module's data{}",
                       spell.Left, from, when);
  std::string text =
      fmt::format(".ServerConnect: refused {} connections from {}{}", spell.Refused, from, when);
  if (spell.Left > 0) text += fmt::format(", {} more left before the module's data", spell.Left);
  return text;
}

void TTavro_StrangerLog::End(const std::string& key, const TSpell& spell,
                             std::vector<std::string>& lines) const {
  // A spell of one connection whose line was written has nothing to add.
  if (spell.Told && spell.Refused + spell.Left <= 1) return;
  lines.push_back(prefix_ + CountText(key, spell, " in all"));
}

bool TTavro_StrangerLog::MayTell(int64_t nowMs, std::vector<std::string>& lines) {
  if (!windowStarted_ || nowMs - windowStartMs_ >= limits_.WindowMs) {
    windowStarted_ = true;
    windowStartMs_ = nowMs;
    windowLines_ = 0;
    windowFullTold_ = false;
  }
  if (windowLines_ < limits_.MaxLinesPerWindow) {
    ++windowLines_;
    return true;
  }
  if (!windowFullTold_) {
    windowFullTold_ = true;
    lines.push_back(prefix_ + fmt::format(".ServerConnect: connections from more than {} addresses within {} "
                                          "ms not taken, their counts follow when their spells end",
                                          limits_.MaxLinesPerWindow, limits_.WindowMs));
  }
  return false;
}

}  // namespace zrv
