// Reading a synchronised log back and checking it against what the counters
// really measured. The texts the log and the message list use for an amount
// of lost instants and for a told wait, and the look of a placeholder, live
// here only (AmountOf, IsWaitTold, ParseLine), so the check follows the log's
// wording in one place.
//
// The invariants, per log:
// a. accounting: from the log's first line on, every instant of its main
//    source's grid (an instant the main source measured) is written once, or
//    covered by an amount announced in the log's file (and in the message
//    list); per log the amounts add up to the instants missing, so one log's
//    loss announced in another shows as too much announced there. An amount
//    counts anywhere between the first and the last line of a stretch of one
//    main source (a late report's also after the last line: it is told once
//    the log has written past it; any amount told when the log is switched
//    off, replaced or removed after its last line, where it covers missing
//    instants only): its exact place is not checked;
// b. alignment: every value beside the main source's is the latest its
//    source measured at or before the line's instant, less than one of that
//    source's intervals before it (Aligned);
// c. independence: the log's lines are the same when it runs alone;
// d. liveness: once every source delivers again the log writes within the
//    bound, and no told wait outlasts the logs' state;
// e. a file that could not be opened or written loses no instant silently
//    (an a-fault of a log whose file failed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logging/ZrvSchedule.h"

namespace zrv::testing::schedule {

// "250324 120000.000": the time column of the default format.
constexpr std::size_t kTimeWidth = 17;
// A source's columns: the sync field (2) and the frequency of channel 1 (22).
constexpr std::size_t kSegmentWidth = 24;

struct TSegment {
  bool Placeholder = true;
  int32_t Source = -1;
  int64_t TrueMs = -1;
};

struct TLine {
  enum class TKind { Header, Data, Comment, Other } Kind = TKind::Other;
  int64_t WrittenMs = 0;  // the line's time column, ms after noon
  std::vector<TSegment> Segments;
  std::string Comment;  // text between "# # " and " #"
};

// Ms after noon of the time column; nullopt when the line has none.
inline std::optional<int64_t> ParseTime(const std::string& text) {
  // YYMMDD HHNNSS.ZZZ
  if (text.size() < kTimeWidth || text[6] != ' ' || text[13] != '.') return std::nullopt;
  for (std::size_t i : {7u, 8u, 9u, 10u, 11u, 12u, 14u, 15u, 16u})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t n) { return std::stoll(text.substr(at, n)); };
  return ((num(7, 2) - 12) * 3600 + num(9, 2) * 60 + num(11, 2)) * 1000 + num(14, 3);
}

inline TLine ParseLine(const std::string& text) {
  TLine line;
  if (!text.empty() && text[0] == '#') {
    line.Kind = TLine::TKind::Header;
    return line;
  }
  const std::optional<int64_t> written = ParseTime(text);
  if (!written) return line;
  line.WrittenMs = *written;
  const std::string rest = text.size() > kTimeWidth ? text.substr(kTimeWidth) : std::string();
  if (rest.rfind("# # ", 0) == 0) {
    line.Kind = TLine::TKind::Comment;
    line.Comment = rest.substr(4, rest.size() >= 6 ? rest.size() - 6 : 0);
    return line;
  }
  if (rest.empty() || rest.size() % kSegmentWidth != 0) return line;
  for (std::size_t at = 0; at < rest.size(); at += kSegmentWidth) {
    const std::string seg = rest.substr(at, kSegmentWidth);
    TSegment s;
    const std::string value = seg.substr(2);
    const auto digits = value.find_first_not_of(' ');
    if (seg.substr(0, 2) == " -" && value == " " + std::string(21, '-')) {
      s.Placeholder = true;
    } else if (digits != std::string::npos &&
               value.find_first_not_of("0123456789", digits) == std::string::npos) {
      const int64_t v = std::stoll(value.substr(digits));
      s.Placeholder = false;
      s.Source = ValueSource(v);
      s.TrueMs = ValueTrueMs(v);
    } else {
      return line;  // not a data line of ours
    }
    line.Segments.push_back(s);
  }
  line.Kind = TLine::TKind::Data;
  return line;
}

// An amount of instants announced as lost: which source (0 for the log's
// own lines) and how many; the matched text is looked for in the message
// list.
struct TAmount {
  char Source = 0;
  int64_t Count = 0;
  std::string Text;
  bool Late = false;  // a late report of the main source
};

inline std::optional<TAmount> AmountOf(const std::string& comment) {
  static const std::vector<std::regex> patterns = {
      std::regex(R"(Source ([A-Z]): (\d+) measurements lost)"),
      std::regex(R"(Source ([A-Z]): (\d+) reports cleared)"),
      std::regex(R"(Source ([A-Z]): (\d+) reports dropped)"),
      std::regex(
          R"(Source ([A-Z]): device time started again at -?\d+ ms, (\d+) reports of the old time dropped)"),
      std::regex(R"(()(\d+) lines lost)"),
  };
  for (const std::regex& re : patterns) {
    std::smatch m;
    if (!std::regex_search(comment, m, re)) continue;
    TAmount amount;
    amount.Source = m[1].length() > 0 ? m[1].str()[0] : 0;
    amount.Count = std::stoll(m[2].str());
    amount.Text = m[0].str();
    amount.Late = comment.find(" dropped as late ") != std::string::npos;
    return amount;
  }
  return std::nullopt;
}

// A told wait of a log and its told end, in the message list.
inline bool IsWaitTold(const std::string& message, const std::string& file) {
  return message.find("Log waits for the time alignment of its sources (") != std::string::npos &&
         message.find("): " + file) != std::string::npos;
}
inline bool IsWaitEndTold(const std::string& message, const std::string& file) {
  return message.find("Log writes again after waiting for its sources: " + file) != std::string::npos;
}

struct TViolation {
  char Invariant = 'a';
  std::string Log;
  std::string Text;
};

// What really happened, as the driver saw it.
struct TTruthSource {
  int32_t IntervalMs = 0;
  std::vector<int64_t> Measured;  // true ms of every measurement, ascending
  std::vector<int64_t> Anchors;   // beside each: its clock's device ms 0 (none: 0)

  int64_t AnchorAt(int64_t trueMs) const {
    const auto it = std::lower_bound(Measured.begin(), Measured.end(), trueMs);
    const auto k = static_cast<std::size_t>(it - Measured.begin());
    return k < Anchors.size() ? Anchors[k] : 0;
  }
};

// Measurements this close after an instant count as of that instant: the
// program knows a clock only from arrival stamps, each late by its read
// delay, so two clocks whose grids lie this close measure at one instant
// (at most a quarter of the source's interval, and 50 ms).
inline int64_t SameInstantMs(int64_t intervalMs) {
  return std::min<int64_t>(intervalMs / 4, 50);
}

// A grid of s (clock anchored at anchorMs) that lies within SameInstantMs
// of the main clock's grid (anchored at mainAnchorMs), in steps of s's
// interval, is taken as on it: its measurements count that much later
// (positive) or earlier. The program knows both grids only from stamps a
// few ms late and cannot tell them apart.
inline int64_t GridShiftMs(int64_t mainAnchorMs, int64_t anchorMs, int64_t intervalMs) {
  if (intervalMs <= 0) return 0;
  int64_t r = ((anchorMs - mainAnchorMs) % intervalMs + intervalMs) % intervalMs;
  if (r > intervalMs / 2) r -= intervalMs;
  return std::llabs(r) <= SameInstantMs(intervalMs) ? -r : 0;
}

// A value of source s (measured at valueMs) may stand in the line of the
// main source's instant t when it is s's latest measurement at or before t
// (or just after it, SameInstantMs) and less than one of s's intervals
// before, its grid taken as on the main source's where it lies that close
// (GridShiftMs, each measurement by the clock that measured it: a new
// clock's first may count after the old clock's last before the line).
// A counter opened at another moment ticks at another phase, so its value
// may lie up to an interval before the line.
inline bool Aligned(const TTruthSource& main, int64_t t, const TTruthSource& s, int64_t valueMs) {
  const int64_t upTo = t + SameInstantMs(s.IntervalMs);
  const int64_t mainAnchor = main.AnchorAt(t);
  const auto counted = [&](int64_t m) { return m + GridShiftMs(mainAnchor, s.AnchorAt(m), s.IntervalMs); };
  const int64_t c = counted(valueMs);
  if (c > upTo || c <= upTo - s.IntervalMs) return false;
  if (!std::binary_search(s.Measured.begin(), s.Measured.end(), valueMs)) return false;
  // No later measurement counts by the line (a shift moves one at most
  // SameInstantMs earlier).
  for (auto m = std::upper_bound(s.Measured.begin(), s.Measured.end(), valueMs);
       m != s.Measured.end() && *m <= upTo + SameInstantMs(s.IntervalMs); ++m) {
    if (counted(*m) <= upTo) return false;
  }
  return true;
}

// A stretch of a log with one main source, between two switches of the log
// (off and on, its main source removed): lines [From, To) of its files.
struct TLife {
  std::size_t From = 0;
  std::size_t To = 0;
  int32_t Main = -1;
  bool FileTrouble = false;  // its folder or disk failed meanwhile
  // Where it began and ended in the log's files (their number then, and the
  // lines of the last one): a late report that comes after a stretch ended
  // is told at the end of that stretch's file, which the log had closed.
  std::size_t FromFiles = 0;
  std::size_t FromLines = 0;
  std::size_t ToFiles = 0;
  std::size_t ToLines = 0;
  bool EndedFile = false;  // the log closed its file there (switched off, replaced, removed)
};

struct TLogTruth {
  std::string Name;
  std::string File;  // the configured file name, as the messages name the log
  std::vector<TLife> Lives;
  bool MustWrite = false;    // on, with sources, when every source delivers again
  int64_t SettleFromMs = 0;  // every source delivers from here on
  int64_t BoundMs = kLivenessBoundMs;
};

class TLogChecker {
 public:
  TLogChecker(const std::vector<TTruthSource>& sources, const std::vector<std::string>& messages)
      : sources_(sources), messages_(messages) {}

  void Check(const TLogTruth& log, const std::vector<std::string>& texts,
             std::vector<TViolation>& out) const {
    std::vector<TLine> lines;
    lines.reserve(texts.size());
    for (const std::string& t : texts) lines.push_back(ParseLine(t));
    std::set<std::pair<int32_t, int64_t>> everWritten;  // main source, instant
    for (const TLife& life : log.Lives) CheckLife(log, life, lines, everWritten, out);
    CheckLiveness(log, lines, out);
    CheckToldWaits(log, out);
  }

 private:
  void Add(std::vector<TViolation>& out, char invariant, const TLogTruth& log,
           const std::string& text) const {
    out.push_back({invariant, log.Name, text});
  }

  static std::string Ms(int64_t ms) { return std::to_string(ms / 1000) + "." + Pad3(ms % 1000) + " s"; }
  static std::string Pad3(int64_t v) {
    std::string s = std::to_string(v < 0 ? -v : v);
    return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
  }

  bool Told(const std::string& text) const {
    return std::any_of(messages_.begin(), messages_.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }

  void CheckLife(const TLogTruth& log, const TLife& life, const std::vector<TLine>& lines,
                 std::set<std::pair<int32_t, int64_t>>& everWritten, std::vector<TViolation>& out) const {
    if (life.Main < 0 || life.Main >= static_cast<int32_t>(sources_.size())) return;
    const char mainLetter = Letter(life.Main);
    const std::set<std::pair<int32_t, int64_t>> before = everWritten;  // by earlier lives
    std::vector<int64_t> written;
    std::size_t firstData = life.To;
    std::size_t lastData = life.From;
    for (std::size_t k = life.From; k < life.To && k < lines.size(); ++k) {
      const TLine& line = lines[k];
      if (line.Kind == TLine::TKind::Other) {
        Add(out, 'a', log, "an unreadable line (file line " + std::to_string(k) + ")");
        continue;
      }
      if (line.Kind != TLine::TKind::Data) continue;
      if (line.Segments.empty() || line.Segments[0].Placeholder) {
        Add(out, 'a', log, "a line without its main source's value (file line " + std::to_string(k) + ")");
        continue;
      }
      const TSegment& main = line.Segments[0];
      if (main.Source != life.Main) {
        Add(out, 'b', log,
            std::string("the first column holds source ") + Letter(main.Source) + ", not " + mainLetter);
        continue;
      }
      const int64_t t = main.TrueMs;
      if (firstData == life.To) firstData = k;
      lastData = k;
      if (!written.empty() && t <= written.back()) {
        Add(out, 'a', log, "instant " + Ms(t) + " written after " + Ms(written.back()));
      }
      if (!everWritten.insert({life.Main, t}).second && (written.empty() || t != written.back()))
        Add(out, 'a', log, "instant " + Ms(t) + " written twice");
      written.push_back(t);
      for (std::size_t j = 1; j < line.Segments.size(); ++j) {
        const TSegment& s = line.Segments[j];
        if (s.Placeholder) continue;
        if (s.Source < 0 || s.Source >= static_cast<int32_t>(sources_.size())) continue;
        if (!Aligned(sources_[static_cast<std::size_t>(life.Main)], t,
                     sources_[static_cast<std::size_t>(s.Source)], s.TrueMs)) {
          Add(out, 'b', log,
              "line at " + Ms(t) + " holds " + Letter(s.Source) + "'s value measured at " + Ms(s.TrueMs));
        }
      }
    }
    if (written.empty()) return;
    // The main source's instants from the first line to the last.
    const std::vector<int64_t>& grid = sources_[static_cast<std::size_t>(life.Main)].Measured;
    std::vector<int64_t> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    int64_t missing = 0;
    int64_t firstMissing = -1;
    for (auto it = std::lower_bound(grid.begin(), grid.end(), written.front());
         it != grid.end() && *it <= written.back(); ++it) {
      if (!std::binary_search(sorted.begin(), sorted.end(), *it)) {
        if (missing == 0) firstMissing = *it;
        ++missing;
      }
    }
    int64_t announced = 0;
    // Amounts after the stretch's last line, told when the log was switched
    // off, replaced or removed (a full queue's amount that waited for room,
    // one kept while a reconnect had closed the file): they may also count
    // reports measured after that line, which the log never wrote, so they
    // cover missing instants but are no over-announcement.
    int64_t announcedAfter = 0;
    bool countedFirst = false;
    // A late report is told once the log has written past its instant: its
    // amount may follow the stretch's last line.
    for (std::size_t k = life.From; k < life.To && k < lines.size(); ++k) {
      if (lines[k].Kind != TLine::TKind::Comment) continue;
      const std::optional<TAmount> amount = AmountOf(lines[k].Comment);
      if (!amount || (amount->Source != 0 && amount->Source != mainLetter)) continue;
      if (k > lastData && !amount->Late) {
        announcedAfter += amount->Count;
        if (!Told(amount->Text)) Add(out, 'a', log, "\"" + amount->Text + "\" is in the file only");
        continue;
      }
      if (k < firstData) {
        // Lines lost before the first one written: the log's first lines
        // were counted, not written; anything else there is no amount of
        // this life's lines.
        if (amount->Source != 0) continue;
        countedFirst = true;
      }
      announced += amount->Count;
      if (!Told(amount->Text)) Add(out, 'a', log, "\"" + amount->Text + "\" is in the file only");
    }
    if (countedFirst && announced > missing) {
      // The log began with lines it could only count: its accounting starts
      // before its first written line, at an instant no earlier life wrote
      // (one measured before this life began may still be queued: a source
      // that lagged, the main source of a log that lost its first source).
      int64_t from = std::numeric_limits<int64_t>::min();
      for (const auto& [main, t] : before)
        if (main == life.Main) from = std::max(from, t + 1);
      int64_t room = 0;
      for (auto it = std::lower_bound(grid.begin(), grid.end(), from);
           it != grid.end() && *it < written.front(); ++it)
        ++room;
      missing += std::min(room, announced - missing);
    }
    if (missing > announced) announced += std::min(announcedAfter, missing - announced);
    if (missing > announced) {
      Add(out, life.FileTrouble ? 'e' : 'a', log,
          std::to_string(missing) + " instants of " + mainLetter + " missing (first " + Ms(firstMissing) +
              "), " + std::to_string(announced) + " announced");
    } else if (announced > missing) {
      Add(out, 'a', log,
          std::to_string(announced) + " instants announced, " + std::to_string(missing) + " missing");
    }
  }

  void CheckLiveness(const TLogTruth& log, const std::vector<TLine>& lines,
                     std::vector<TViolation>& out) const {
    if (!log.MustWrite || log.Lives.empty()) return;
    const TLife& life = log.Lives.back();
    for (std::size_t k = life.From; k < life.To && k < lines.size(); ++k) {
      const TLine& line = lines[k];
      if (line.Kind != TLine::TKind::Data || line.Segments.empty() || line.Segments[0].Placeholder) continue;
      if (line.Segments[0].TrueMs < log.SettleFromMs) continue;
      if (line.WrittenMs > log.SettleFromMs + log.BoundMs) {
        Add(out, 'd', log,
            "first line after every source delivers again written at " + Ms(line.WrittenMs) + ", " +
                Ms(line.WrittenMs - log.SettleFromMs) + " after");
      }
      return;
    }
    Add(out, 'd', log, "no line after every source delivers again from " + Ms(log.SettleFromMs));
  }

  // Every told wait of a log that writes again has its told end.
  void CheckToldWaits(const TLogTruth& log, std::vector<TViolation>& out) const {
    if (!log.MustWrite || log.File.empty()) return;
    int64_t open = 0;
    for (const std::string& m : messages_) {
      if (IsWaitTold(m, log.File)) ++open;
      if (IsWaitEndTold(m, log.File) && open > 0) --open;
    }
    if (open > 0) Add(out, 'd', log, "its wait was told, its end never");
  }

  const std::vector<TTruthSource>& sources_;
  const std::vector<std::string>& messages_;
};

// The data lines of a log without their time column: what must not depend
// on other logs.
inline std::vector<std::string> DataContent(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (ParseLine(t).Kind == TLine::TKind::Data) out.push_back(t.substr(kTimeWidth));
  }
  return out;
}

}  // namespace zrv::testing::schedule
