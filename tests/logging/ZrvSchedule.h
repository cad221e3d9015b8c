// Random schedules for the synchronised multi-source log: what the counters
// measure and deliver, and what the operator and the disk do meanwhile. A
// schedule is plain data made from a seed, so that a failing one can be
// printed, replayed and cut down to its smallest failing form.
//
// True time: milliseconds after noon of the test day; every counter
// measures on its own clock (device ms 0 at its anchor) and every value it
// reports carries its source and the true instant it was measured at
// (ValueOf), so the log file alone shows what stands beside what.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zrv::testing::schedule {

// Once every source of a log delivers again, the log writes within this
// bound (or three of its common intervals, when that is longer).
constexpr int64_t kLivenessBoundMs = 10000;
inline int64_t LivenessBoundMs(int64_t commonIntervalMs) {
  return std::max(3 * commonIntervalMs, kLivenessBoundMs);
}

// A value of a source: its index and the true instant of its measurement.
constexpr int64_t kValueSourceStep = 10'000'000'000;
inline int64_t ValueOf(int32_t source, int64_t trueMs) {
  return (source + 1) * kValueSourceStep + trueMs;
}
inline int32_t ValueSource(int64_t value) {
  return static_cast<int32_t>(value / kValueSourceStep) - 1;
}
inline int64_t ValueTrueMs(int64_t value) {
  return value % kValueSourceStep;
}
inline char Letter(int32_t source) {
  return static_cast<char>('A' + source);
}

enum class TKind {
  Lag,            // the source's reports reach the log DurationMs late, then at once
  Silent,         // the device measures nothing for DurationMs, its clock goes on
  Late,           // the next report arrives after the one following it (after Reports ones)
  Repeat,         // the next report arrives once more after the one following it
  Overflow,       // the receive buffer overflows: reports of DurationMs are lost, then announced
  Clear,          // the operator clears the source's buffer
  ReOpen,         // closed for DurationMs, then opened with a new clock (anchor + ShiftMs), its start
                  // handed over LatencyMs late (a loaded report thread)
  Reconnect,      // as ReOpen, told as a re-established connection
  Restart,        // the device's clock starts again at 0 without any event, at any distance
  HeaderRestart,  // new measurement settings: event, new clock, start handed over (LatencyMs late)
  EditChange,     // the log's definition is set again (same sources)
  EditToggle,     // the log is switched off for DurationMs (0: for good)
  EditAddLog,     // a new log of Sources
  EditRemoveLog,  // the log is removed
  FailOpen,       // the log's folder cannot be used for DurationMs; files end now
  FailWrite,      // the log's disk is full for DurationMs
  RemoveSource,   // the operator removes the source
  AddSource,      // a new counter with IntervalMs joins (index: the next free one)
  Redeliver,      // the transport sends the last Reports reports again, stamped as they arrive
};
constexpr int32_t kKinds = static_cast<int32_t>(TKind::Redeliver) + 1;

inline const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::Lag:
      return "lag";
    case TKind::Silent:
      return "silent";
    case TKind::Late:
      return "late report";
    case TKind::Repeat:
      return "repeated report";
    case TKind::Overflow:
      return "receive buffer overflow";
    case TKind::Clear:
      return "clear buffer";
    case TKind::ReOpen:
      return "re-open";
    case TKind::Reconnect:
      return "reconnect";
    case TKind::Restart:
      return "device restart";
    case TKind::HeaderRestart:
      return "new measurement settings";
    case TKind::EditChange:
      return "definition changed";
    case TKind::EditToggle:
      return "log switched off";
    case TKind::EditAddLog:
      return "log added";
    case TKind::EditRemoveLog:
      return "log removed";
    case TKind::FailOpen:
      return "log folder unusable";
    case TKind::FailWrite:
      return "disk full";
    case TKind::RemoveSource:
      return "source removed";
    case TKind::AddSource:
      return "source added";
    case TKind::Redeliver:
      return "reports delivered again";
  }
  return "?";
}

struct TEvent {
  int64_t AtMs = 0;
  TKind Kind = TKind::Lag;
  int32_t Source = -1;  // source events
  int32_t Log = -1;     // log events: position in the schedule's list of logs
  int64_t DurationMs = 0;
  int64_t ShiftMs = 0;           // a new clock's anchor after AtMs + DurationMs
  int32_t IntervalMs = 0;        // AddSource
  std::vector<int32_t> Sources;  // EditAddLog, first = main
  int64_t LatencyMs = 0;         // ReOpen, Reconnect, HeaderRestart: how late the start is handed over
  int32_t Reports = 0;           // Redeliver
};

struct TSchedule {
  uint64_t Seed = 0;
  std::vector<int32_t> Intervals;          // the counters at the start
  int32_t QueueReports = 1000;             // queue capacity of every source, in reports
  std::vector<std::vector<int32_t>> Logs;  // the logs at the start, first source = main
  std::vector<TEvent> Events;              // by AtMs
  int64_t EndMs = 0;                       // last event; every condition is over by then
  int64_t SettleMs = 0;                    // then every source delivers, nothing fails
};

inline std::string SourcesText(const std::vector<int32_t>& sources) {
  std::string text;
  for (int32_t s : sources) text += Letter(s);
  return text;
}

// One line per event, readable as a replay.
inline std::string EventText(const TEvent& e) {
  std::ostringstream out;
  out << "  t=" << e.AtMs / 1000.0 << " s: " << KindName(e.Kind);
  if (e.Source >= 0) out << " of " << Letter(e.Source);
  if (e.Log >= 0) out << " of log " << e.Log;
  if (e.DurationMs > 0) out << " for " << e.DurationMs / 1000.0 << " s";
  if (e.ShiftMs > 0) out << ", new clock +" << e.ShiftMs << " ms off the instant";
  if (e.IntervalMs > 0) out << ", interval " << e.IntervalMs << " ms";
  if (!e.Sources.empty()) out << " (" << SourcesText(e.Sources) << ")";
  if (e.LatencyMs > 0) out << ", start handed over " << e.LatencyMs << " ms late";
  if (e.Reports > 0) out << ", " << e.Reports << " reports";
  return out.str();
}

inline std::string Describe(const TSchedule& s) {
  std::ostringstream out;
  out << "schedule seed=" << s.Seed << ": counters";
  for (std::size_t i = 0; i < s.Intervals.size(); ++i)
    out << " " << Letter(static_cast<int32_t>(i)) << "=" << s.Intervals[i] << "ms";
  out << ", queues of " << s.QueueReports << " reports, logs";
  for (std::size_t l = 0; l < s.Logs.size(); ++l) out << " " << l << "=" << SourcesText(s.Logs[l]);
  out << ", events until " << s.EndMs / 1000.0 << " s, then all deliver for " << s.SettleMs / 1000.0
      << " s\n";
  for (const TEvent& e : s.Events) out << EventText(e) << "\n";
  return out.str();
}

inline const char* KindEnumName(TKind kind) {
  static const char* names[] = {"Lag",        "Silent",       "Late",       "Repeat",        "Overflow",
                                "Clear",      "ReOpen",       "Reconnect",  "Restart",       "HeaderRestart",
                                "EditChange", "EditToggle",   "EditAddLog", "EditRemoveLog", "FailOpen",
                                "FailWrite",  "RemoveSource", "AddSource",  "Redeliver"};
  return names[static_cast<int>(kind)];
}

// The schedule as a row of the table of schedules that once failed.
inline std::string CppText(const TSchedule& s, const std::string& what) {
  std::ostringstream out;
  const auto list = [&](const std::vector<int32_t>& v) {
    out << "{";
    for (std::size_t k = 0; k < v.size(); ++k) out << (k ? ", " : "") << v[k];
    out << "}";
  };
  out << "{\"" << what << "\",\n " << s.Seed << ", ";
  list(s.Intervals);
  out << ", " << s.QueueReports << ", {";
  for (std::size_t l = 0; l < s.Logs.size(); ++l) {
    out << (l ? ", " : "");
    list(s.Logs[l]);
  }
  out << "},\n {";
  for (std::size_t k = 0; k < s.Events.size(); ++k) {
    const TEvent& e = s.Events[k];
    out << (k ? ",\n  " : "") << "{" << e.AtMs << ", TKind::" << KindEnumName(e.Kind) << ", " << e.Source
        << ", " << e.Log << ", " << e.DurationMs << ", " << e.ShiftMs << ", " << e.IntervalMs << ", ";
    list(e.Sources);
    if (e.LatencyMs > 0 || e.Reports > 0) out << ", " << e.LatencyMs << ", " << e.Reports;
    out << "}";
  }
  out << "},\n " << s.EndMs << "},\n";
  return out.str();
}

// The generator. Durations are cut so that every condition is over by the
// end of the events; new clocks start on or off the 1 s grid.
class TGenerator {
 public:
  explicit TGenerator(uint64_t seed) : rng_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  TSchedule Make(uint64_t seed) {
    TSchedule s;
    s.Seed = seed;
    const int32_t counters = 2 + Below(3);
    static const int32_t kLadder[] = {100, 200, 500, 1000, 1000, 1000, 2000, 2000};
    for (int32_t i = 0; i < counters; ++i) s.Intervals.push_back(kLadder[2 + Below(6)]);
    if (Chance(5)) s.Intervals[Below(counters)] = kLadder[Below(2)];  // a fast one now and then
    // Small queues overflow while a source waits; each still holds what a
    // line of its fastest source needs several times over.
    const int32_t ratio = *std::max_element(s.Intervals.begin(), s.Intervals.end()) /
                          *std::min_element(s.Intervals.begin(), s.Intervals.end());
    s.QueueReports = Chance(30) ? std::max(4 + Below(20), 4 * ratio) : 200;
    const int32_t logs = 1 + Below(3);
    for (int32_t l = 0; l < logs; ++l) s.Logs.push_back(SomeSources(counters, l == 0 ? 0 : -1));
    s.EndMs = 1000 * (10 + Below(25));
    // The first line after the bound shows, one slow interval later.
    s.SettleMs = 1000 + kLivenessBoundMs + 2000;
    int32_t sources = counters;
    int32_t allLogs = logs;
    const int32_t events = Below(9);
    for (int32_t k = 0; k < events; ++k) {
      TEvent e;
      // Mostly on whole seconds, so that new clocks start on the grid.
      e.AtMs = 1000 * Below(static_cast<int32_t>(s.EndMs / 1000)) + (Chance(15) ? 100 * Below(10) : 0);
      e.Kind = static_cast<TKind>(Below(kKinds));
      e.Source = Below(sources);
      e.Log = Below(allLogs);
      e.DurationMs =
          std::min<int64_t>(Chance(80) ? 1000 * (1 + Below(20)) : 100 * (1 + Below(20)), s.EndMs - e.AtMs);
      switch (e.Kind) {
        case TKind::Late:
          e.Log = -1;
          e.DurationMs = 0;
          e.Reports = Chance(70) ? 0 : 2 + Below(6);
          break;
        case TKind::Repeat:
        case TKind::Clear:
        case TKind::RemoveSource:
          e.Log = -1;
          e.DurationMs = 0;
          break;
        case TKind::Restart:
          e.Log = -1;
          e.DurationMs = 0;
          e.ShiftMs = OffGrid();
          break;
        case TKind::HeaderRestart:
          e.Log = -1;
          e.DurationMs = 0;
          e.ShiftMs = OffGrid();
          e.LatencyMs = Latency();
          break;
        case TKind::ReOpen:
        case TKind::Reconnect:
          e.Log = -1;
          e.ShiftMs = OffGrid();
          e.LatencyMs = Latency();
          break;
        case TKind::Redeliver:
          e.Log = -1;
          e.DurationMs = 0;
          e.Reports = 1 + Below(20);
          break;
        case TKind::Lag:
        case TKind::Silent:
        case TKind::Overflow:
          e.Log = -1;
          break;
        case TKind::EditChange:
        case TKind::EditRemoveLog:
          e.Source = -1;
          e.DurationMs = 0;
          break;
        case TKind::EditToggle:
          e.Source = -1;
          if (Chance(20)) e.DurationMs = 0;  // off for good
          break;
        case TKind::FailOpen:
        case TKind::FailWrite:
          e.Source = -1;
          break;
        case TKind::EditAddLog:
          e.Source = -1;
          e.Log = -1;
          e.DurationMs = 0;
          e.Sources = SomeSources(sources, -1);
          ++allLogs;
          break;
        case TKind::AddSource:
          e.Source = -1;
          e.Log = -1;
          e.DurationMs = 0;
          e.IntervalMs = kLadder[2 + Below(6)];
          ++sources;
          break;
      }
      s.Events.push_back(e);
      // A restart without event at every distance from its clock's start:
      // another within three intervals or four to ten, or one right at the
      // end of a silence of the source.
      if (e.Kind == TKind::Restart && Chance(40)) {
        TEvent again = e;
        const int32_t interval = e.Source < counters ? s.Intervals[static_cast<std::size_t>(e.Source)] : 1000;
        again.AtMs = e.AtMs + interval * (Chance(50) ? 1 + Below(3) : 4 + Below(7));
        if (again.AtMs < s.EndMs) s.Events.push_back(again);
      } else if (e.Kind == TKind::Silent && e.DurationMs > 0 && Chance(30)) {
        TEvent restart = e;
        restart.Kind = TKind::Restart;
        restart.AtMs = e.AtMs + e.DurationMs;
        restart.DurationMs = 0;
        restart.ShiftMs = OffGrid();
        if (restart.AtMs < s.EndMs) s.Events.push_back(restart);
      }
    }
    // Half of the edits fall into a wait: while a source lags, is away or
    // has lost its reports.
    std::vector<const TEvent*> waits;
    for (const TEvent& e : s.Events) {
      if ((e.Kind == TKind::Lag || e.Kind == TKind::ReOpen || e.Kind == TKind::Reconnect ||
           e.Kind == TKind::Silent || e.Kind == TKind::Overflow) &&
          e.DurationMs >= 200)
        waits.push_back(&e);
    }
    for (TEvent& e : s.Events) {
      const bool edit = e.Kind == TKind::EditChange || e.Kind == TKind::EditToggle ||
                        e.Kind == TKind::EditAddLog || e.Kind == TKind::EditRemoveLog ||
                        e.Kind == TKind::FailOpen || e.Kind == TKind::FailWrite;
      const bool removal = e.Kind == TKind::RemoveSource;
      if ((!edit && !removal) || waits.empty() || !Chance(50)) continue;
      const TEvent& w = *waits[static_cast<std::size_t>(Below(static_cast<int32_t>(waits.size())))];
      e.AtMs = w.AtMs + w.DurationMs / 2 / 100 * 100;
      e.DurationMs = std::min(e.DurationMs, s.EndMs - e.AtMs);
      // Mostly the waiting log itself: a log of the source that holds it.
      if (edit && e.Log >= 0 && Chance(70)) {
        for (std::size_t l = 0; l < s.Logs.size(); ++l) {
          if (std::find(s.Logs[l].begin(), s.Logs[l].end(), w.Source) != s.Logs[l].end()) {
            e.Log = static_cast<int32_t>(l);
            break;
          }
        }
      }
      if (removal && Chance(50)) e.Source = w.Source;
    }
    std::stable_sort(s.Events.begin(), s.Events.end(),
                     [](const TEvent& a, const TEvent& b) { return a.AtMs < b.AtMs; });
    // Added sources and logs take the next index in the order they happen.
    Renumber(s, counters, logs);
    return s;
  }

 private:
  int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(rng_() % static_cast<uint64_t>(n)); }
  bool Chance(int32_t percent) { return Below(100) < percent; }
  int64_t OffGrid() { return Chance(70) ? 0 : 10 * (1 + Below(99)); }
  // How late a loaded report thread hands a start over: none, or up to 5 s.
  int64_t Latency() { return Chance(50) ? 0 : 100 * Below(51); }
  // One to three distinct sources; main given or random.
  std::vector<int32_t> SomeSources(int32_t count, int32_t main) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < count; ++i) all.push_back(i);
    std::shuffle(all.begin(), all.end(), rng_);
    if (main >= 0) {
      std::iter_swap(all.begin(), std::find(all.begin(), all.end(), main));
    }
    const int32_t n = std::min<int32_t>(count, 1 + Below(3) + (Chance(60) ? 1 : 0));
    all.resize(static_cast<std::size_t>(std::max(1, n)));
    return all;
  }
  // Events were drawn with indices of sources and logs that may only exist
  // after an addition that now sorts later: such references go to an
  // existing one.
  static void Renumber(TSchedule& s, int32_t counters, int32_t logs) {
    int32_t sources = counters;
    int32_t allLogs = logs;
    for (TEvent& e : s.Events) {
      if (e.Source >= sources) e.Source = e.Source % sources;
      if (e.Log >= allLogs) e.Log = e.Log % allLogs;
      for (int32_t& x : e.Sources) x = x % sources;
      if (e.Kind == TKind::EditAddLog) {
        std::vector<int32_t> distinct;
        for (int32_t x : e.Sources)
          if (std::find(distinct.begin(), distinct.end(), x) == distinct.end()) distinct.push_back(x);
        e.Sources = distinct;
        ++allLogs;
      }
      if (e.Kind == TKind::AddSource) ++sources;
    }
  }

  std::mt19937_64 rng_;
};

inline TSchedule Generate(uint64_t seed) {
  return TGenerator(seed).Make(seed);
}

}  // namespace zrv::testing::schedule
