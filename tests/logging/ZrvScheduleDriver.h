// Runs a random schedule (ZrvSchedule.h) on the program's multi-sampler:
// counter sessions whose reports the driver pushes as their data stores
// would, with the starts, events and loss notes their sessions hand over,
// a manual clock that follows the true time, one folder per log (so that
// one log's folder can fail) and a disk that can be full for one log. It
// records what the counters really measured and which stretches of each
// log's files belong to one main source, and checks the logs after the
// schedule (ZrvScheduleCheck.h).
#pragma once

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LogUnit.h"
#include "logging/ZrvReference.h"
#include "logging/ZrvSamplerTestSupport.h"
#include "logging/ZrvSchedule.h"
#include "logging/ZrvScheduleCheck.h"

namespace zrv::testing::schedule {

constexpr int64_t kTickMs = 10;
constexpr double kMsPerDay = 86400000.0;

class TScheduleFixture : public ZrvSamplerTest {
 protected:
  void SetUp() override {
    ZrvSamplerTest::SetUp();
    // Thousands of schedules: no debug log (ZRV_SCHEDULE_DEBUG=file: the
    // sampler's debug log of a replay, with the log files left in place).
    const char* debug = std::getenv("ZRV_SCHEDULE_DEBUG");
    keep_ = debug && *debug;
    LogSetFile(logId, keep_ ? debug : "", false);
    // The log files of thousands of schedules go to memory where the
    // machine has a tmpfs: creating and removing them on a disk takes many
    // times longer than the schedules themselves, and what the log writes
    // does not depend on where. A kept replay stays in the test's folder.
    logsFolder_ = dir.File("logs");
    std::string shm = "/dev/shm/zrv_schedules_XXXXXX";
    if (!keep_ && std::filesystem::is_directory("/dev/shm") && ::mkdtemp(shm.data())) {
      shm_ = shm;
      logsFolder_ = shm_ + "/logs";
    }
  }
  void TearDown() override {
    ZrvSamplerTest::TearDown();
    if (!shm_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(shm_, ec);
    }
  }

  struct TOutcome {
    std::vector<TViolation> Violations;
    std::vector<std::vector<std::string>> Lines;  // per log of the schedule
  };

  // Runs the schedule with every log, or with only log `only` (the others
  // never exist), and checks a, b, d and e.
  TOutcome RunOnce(const TSchedule& schedule, int32_t only = -1) {
    TRun run(*this, schedule, only);
    run.Play();
    TOutcome outcome = run.Check();
    sampler.reset();
    sources.clear();
    if (!keep_) std::filesystem::remove_all(logsFolder_);
    return outcome;
  }

  // Every invariant, c by running each log of the schedule alone as well.
  std::vector<TViolation> Run(const TSchedule& schedule, bool independence = true) {
    TOutcome all = RunOnce(schedule);
    std::size_t logs = schedule.Logs.size();
    for (const TEvent& e : schedule.Events) logs += e.Kind == TKind::EditAddLog ? 1 : 0;
    if (independence && logs > 1) {
      for (std::size_t l = 0; l < schedule.Logs.size(); ++l) {
        const TOutcome alone = RunOnce(schedule, static_cast<int32_t>(l));
        const std::vector<std::string> a = DataContent(all.Lines[l]);
        const std::vector<std::string> b = DataContent(alone.Lines[l]);
        if (a == b) continue;
        std::size_t k = 0;
        while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
        all.Violations.push_back(
            {'c', LogName(l),
             "data line " + std::to_string(k) + " differs from the log's own run: \"" +
                 (k < a.size() ? a[k] : std::string("<none>")) + "\" beside other logs, \"" +
                 (k < b.size() ? b[k] : std::string("<none>")) + "\" alone (" + std::to_string(a.size()) +
                 " against " + std::to_string(b.size()) + " lines)"});
      }
    }
    return all.Violations;
  }

  static std::string LogName(std::size_t l) { return "log" + std::to_string(l); }
  // Each log's files are compared with the reference model (invariant m).
  bool compareWithModel = true;
  // Reports pushed into samplers so far (for the figures of a long run).
  int64_t Pushes() const { return pushes_; }

 private:
  int64_t pushes_ = 0;
  bool keep_ = false;
  std::string shm_;         // the folder in memory, when there is one
  std::string logsFolder_;  // the folder of every log's folder

  struct TReport {
    int64_t DeviceMs = 0;
    int64_t TrueMs = 0;
    int32_t Clock = 0;
  };
  struct TSource {
    std::shared_ptr<TDatedTavroSession> Session;
    int32_t IntervalMs = 1000;
    bool Exists = true;
    bool Open = true;
    int64_t AnchorMs = 0;  // true ms of device ms 0
    int64_t NextDeviceMs = 0;
    int32_t Clock = 0;     // the clocks of the source, counted
    bool NewClock = true;  // the next delivery is the first of a clock
    bool HandOver = true;  // ... and the session hands its start over
    int64_t ReopenAtMs = -1;
    int64_t ReopenShiftMs = 0;
    int64_t StartLatencyMs = 0;  // how late the session hands the next start over
    int64_t LagUntilMs = -1;
    int64_t SilentUntilMs = -1;
    int64_t LossUntilMs = -1;
    int64_t Lost = 0;  // measured, never delivered: announced with the next report
    std::deque<TReport> Pipe;
    bool LateNext = false;
    int32_t LateBy = 1;           // the held report arrives after this many later ones
    int64_t ReleasedLateMs = -1;  // when the last late report arrived
    bool RepeatNext = false;
    std::optional<TReport> Held;
    std::optional<TReport> Again;
    std::deque<TReport> Sent;   // the last reports pushed, for a re-delivery
    bool Untold = false;        // the present clock began without any event
    int32_t ClockMeasured = 0;  // measurements on the present clock
  };
  struct TLog {
    bool Included = true;
    bool Exists = false;
    bool Enabled = false;
    int32_t Slot = -1;
    std::vector<int32_t> Sources;
    int64_t EnableAtMs = -1;
    int64_t BlockedUntilMs = -1;
    int64_t DiskFullUntilMs = -1;
    std::shared_ptr<bool> DiskFull = std::make_shared<bool>(false);
    std::vector<TLife> Lives;
    bool InLife = false;
  };

  class TRun {
   public:
    TRun(TScheduleFixture& f, const TSchedule& s, int32_t only) : f_(f), s_(s), only_(only) {}

    void Play() {
      f_.clock.SetLocalNow(Noon());
      f_.MakeSampler("", s_.QueueReports * 10);
      for (std::size_t i = 0; i < s_.Intervals.size(); ++i) AddCounter(s_.Intervals[i], 0);
      HandOverList();
      for (std::size_t l = 0; l < s_.Logs.size(); ++l) {
        TLog log;
        log.Included = only_ < 0 || static_cast<int32_t>(l) == only_;
        log.Sources = s_.Logs[l];
        logs_.push_back(log);
        record_.LogFiles.push_back(Folder(l) + "/");
        if (log.Included) AddLog(l);
      }
      std::size_t next = 0;
      // A report held back as late arrives before the end, and its source's
      // next report tells what it was (at most seven reports of the slowest
      // counter after the settling began).
      const int64_t end = s_.EndMs + s_.SettleMs;
      const auto holding = [&](int64_t t) {
        return std::any_of(src_.begin(), src_.end(), [&](const TSource& x) {
          return x.Exists && (x.Held || (x.ReleasedLateMs >= 0 && t <= x.ReleasedLateMs + 2 * x.IntervalMs));
        });
      };
      for (int64_t t = 0; t <= end || (holding(t) && t <= end + 20000); t += kTickMs) {
        if (t > now_) {
          f_.clock.AdvanceMs(t - now_);
          now_ = t;
        }
        while (next < s_.Events.size() && s_.Events[next].AtMs <= t) Apply(s_.Events[next++]);
        Endings(t);
        for (std::size_t i = 0; i < src_.size(); ++i) Measure(static_cast<int32_t>(i), t);
      }
      // The files are complete: read once, for the last stretches and the check.
      for (std::size_t l = 0; l < logs_.size(); ++l) {
        lines_.push_back(logs_[l].Included ? LinesOf(l) : std::vector<std::string>{});
        PlaceLives(l, lines_.back().size());
      }
    }

    TOutcome Check() {
      TOutcome outcome;
      std::vector<std::string> messages = f_.sampler->Messages;
      messages.insert(messages.end(), sessionMessages_.begin(), sessionMessages_.end());
      TLogChecker checker(truth_, messages);
      for (const TTruthSource& t : truth_) record_.Sources.push_back({t.IntervalMs, t.Measured});
      record_.QueueReports = s_.QueueReports;
      const std::vector<TExpectedLog> expected = ExpectedLogs(record_);
      for (std::size_t l = 0; l < logs_.size(); ++l) {
        outcome.Lines.push_back(std::move(lines_[l]));
        if (!logs_[l].Included) continue;
        TLogTruth truth;
        truth.Name = LogName(l);
        truth.File = Folder(l) + "/" + LogName(l) + ".txt";
        truth.Lives = logs_[l].Lives;
        truth.MustWrite = logs_[l].Exists && logs_[l].Enabled && !logs_[l].Sources.empty();
        truth.SettleFromMs = s_.EndMs + 1000;
        int64_t common = 0;
        for (int32_t x : logs_[l].Sources)
          common = std::max<int64_t>(common, src_[static_cast<std::size_t>(x)].IntervalMs);
        truth.BoundMs = LivenessBoundMs(common);
        checker.Check(truth, outcome.Lines.back(), outcome.Violations);
        const std::string differs =
            !f_.compareWithModel ? std::string()
                                 : CompareWithModel(expected[l], outcome.Lines.back(), f_.sampler->Messages,
                                                    record_.LogFiles[l], truth.BoundMs);
        if (!differs.empty()) outcome.Violations.push_back({'m', LogName(l), differs});
        // ZRV_SCHEDULE_SHOW=1: a differing log's lines beside the model's.
        const char* show = std::getenv("ZRV_SCHEDULE_SHOW");
        if (!differs.empty() && show && *show == '1') {
          std::cout << Describe(s_) << "---- " << LogName(l) << " model:\n";
          for (const TExpectedLine& e : expected[l].Lines)
            std::cout << "  @" << e.ReadyMs << " " << e.Text << "\n";
          for (const std::string& m : expected[l].Messages) std::cout << "  msg " << m << "\n";
          std::cout << "---- " << LogName(l) << " engine:\n";
          for (const std::string& line : outcome.Lines.back())
            if (line.empty() || line[0] != '#') std::cout << "  " << line << "\n";
          for (const std::string& m : f_.sampler->Messages)
            if (m.find(record_.LogFiles[l]) != std::string::npos) std::cout << "  msg " << m << "\n";
        }
      }
      if (f_.sampler->IsLoggingWaiting()) {
        outcome.Violations.push_back({'d', "-", "\"Logging waits\" is still on while every log writes"});
      }
      return outcome;
    }

   private:
    static double Utc(int64_t trueMs) { return Noon() + static_cast<double>(trueMs) / kMsPerDay; }

    std::string Folder(std::size_t l) const { return f_.logsFolder_ + "/" + LogName(l); }
    std::vector<std::string> LinesOf(std::size_t l) const {
      std::vector<std::string> lines;
      const std::string folder = logs_[l].BlockedUntilMs >= 0 ? Folder(l) + ".away" : Folder(l);
      for (const std::string& file : LogFiles(folder, LogName(l))) {
        for (std::string& line : LogFileLines(folder + "/" + file)) lines.push_back(std::move(line));
      }
      return lines;
    }

    void Record(THappening::TWhat what, int32_t source, int32_t log = -1, int64_t count = 0) {
      THappening h;
      h.AtMs = now_;
      h.What = what;
      h.Source = source;
      h.Log = log;
      h.Count = count;
      if (what == THappening::TWhat::LogOn) h.Sources = logs_[static_cast<std::size_t>(log)].Sources;
      record_.Happenings.push_back(h);
    }
    void AddCounter(int32_t interval, int64_t anchorMs) {
      Record(THappening::TWhat::SourceAdded, static_cast<int32_t>(src_.size()));
      TSource src;
      src.IntervalMs = interval;
      src.Session = f_.Counter(0x2900, 1, 1001 + static_cast<uint32_t>(src_.size()));
      src.Session->SetIntervalMs(interval);
      src.AnchorMs = anchorMs;
      src_.push_back(src);
      truth_.push_back({interval, {}, {}});
    }
    void HandOverList() {
      std::vector<std::shared_ptr<TSessionItem>> active;
      for (const TSource& s : src_)
        if (s.Exists) active.push_back(s.Session);
      f_.sampler->BaseUpdateSessionList(active);
    }

    std::unique_ptr<TLogDefinition> Definition(std::size_t l) const {
      auto def = std::make_unique<TLogDefinition>();
      for (int32_t x : logs_[l].Sources) {
        TLogEnabledMatrix enabled{};
        enabled[0][0] = true;
        def->AddSimple(
            std::make_unique<TSimpleLogDefinition>(x, 1u << 1, false, TLogStringClass::Standard, enabled));
      }
      def->FileName = Folder(l) + "/" + LogName(l) + ".txt";
      def->AddHeader = true;
      def->Enabled = true;
      def->DifferentDevices = true;
      return def;
    }
    void AddLog(std::size_t l) {
      TLog& log = logs_[l];
      Record(THappening::TWhat::LogOn, -1, static_cast<int32_t>(l));
      log.Slot = f_.sampler->BaseAddDefinition(Definition(l));
      log.Exists = true;
      log.Enabled = true;
      std::shared_ptr<bool> full = log.DiskFull;
      f_.sampler->GetDefinition(log.Slot)->SetWriteFunc(
          [full](int fd, const char* data, std::size_t size) -> ssize_t {
            if (*full) {
              errno = ENOSPC;
              return -1;
            }
            return ::write(fd, data, size);
          });
      StartLife(l);
    }
    // The lines of each of the log's files, as LinesOf reads them, without
    // building them (asked at every start and end of a stretch).
    std::vector<std::size_t> LineCounts(std::size_t l) const {
      const std::string folder = logs_[l].BlockedUntilMs >= 0 ? Folder(l) + ".away" : Folder(l);
      std::vector<std::size_t> counts;
      for (const std::string& file : LogFiles(folder, LogName(l))) {
        const std::string text = ReadText(folder + "/" + file);
        std::size_t n = 0;
        for (std::size_t at = 0; at < text.size(); ++n) {
          const std::size_t end = text.find("\r\n", at);
          at = end == std::string::npos ? text.size() : end + 2;
        }
        counts.push_back(n);
      }
      return counts;
    }
    void StartLife(std::size_t l) {
      TLog& log = logs_[l];
      if (log.InLife || log.Sources.empty()) return;
      TLife life;
      const std::vector<std::size_t> counts = LineCounts(l);
      life.From = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
      life.FromFiles = counts.size();
      life.FromLines = counts.empty() ? 0 : counts.back();
      life.To = life.From;
      life.Main = log.Sources.front();
      life.FileTrouble = log.BlockedUntilMs >= 0 || *log.DiskFull;
      log.Lives.push_back(life);
      log.InLife = true;
    }
    // endedFile: the log closed its file (switched off, replaced, removed).
    void EndLife(std::size_t l, bool endedFile) {
      TLog& log = logs_[l];
      if (!log.InLife) return;
      const std::vector<std::size_t> counts = LineCounts(l);
      TLife& life = log.Lives.back();
      life.To = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
      life.ToFiles = counts.size();
      life.ToLines = counts.empty() ? 0 : counts.back();
      life.EndedFile = endedFile;
      log.InLife = false;
    }
    // The lives' places in the files as they are at the end: a closed file
    // may have taken a late report's amount after its stretch ended.
    void PlaceLives(std::size_t l, std::size_t total) {
      TLog& log = logs_[l];
      if (log.InLife) {
        log.Lives.back().To = total;
        log.InLife = false;
      }
      const std::vector<std::size_t> counts = LineCounts(l);
      const auto place = [&](std::size_t files, std::size_t lines, bool toEnd) {
        if (files == 0 || files > counts.size()) return std::size_t{0};
        const std::size_t before = std::accumulate(
            counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(files - 1), std::size_t{0});
        return before + (toEnd ? counts[files - 1] : std::min(lines, counts[files - 1]));
      };
      for (std::size_t k = 0; k < log.Lives.size(); ++k) {
        TLife& life = log.Lives[k];
        const bool afterClosed =
            k > 0 && log.Lives[k - 1].EndedFile && log.Lives[k - 1].ToFiles == life.FromFiles;
        if (life.FromFiles > 0) life.From = place(life.FromFiles, life.FromLines, afterClosed);
        if (life.EndedFile) life.To = place(life.ToFiles, life.ToLines, true);
      }
    }
    void FileTrouble(std::size_t l) {
      if (logs_[l].InLife) logs_[l].Lives.back().FileTrouble = true;
    }

    bool Idle(int32_t s, int64_t t) const {
      if (s < 0 || s >= static_cast<int32_t>(src_.size())) return false;
      const TSource& x = src_[static_cast<std::size_t>(s)];
      // Reports still in the pipe at the end of a lag come before anything
      // that happens to the source at that instant (a new clock would take
      // them for its own).
      return x.Exists && x.Open && x.LagUntilMs <= t && x.Pipe.empty() && x.SilentUntilMs <= t &&
             x.LossUntilMs <= t && !x.LateNext && !x.RepeatNext && !x.Held && !x.Again && x.Lost == 0;
    }
    bool LogUsable(int32_t l) const {
      return l >= 0 && l < static_cast<int32_t>(logs_.size()) &&
             logs_[static_cast<std::size_t>(l)].Included && logs_[static_cast<std::size_t>(l)].Exists;
    }

    void Apply(const TEvent& e) {
      const int64_t t = e.AtMs;
      TSource* x = e.Source >= 0 && e.Source < static_cast<int32_t>(src_.size())
                       ? &src_[static_cast<std::size_t>(e.Source)]
                       : nullptr;
      const auto l = static_cast<std::size_t>(std::max(e.Log, 0));
      switch (e.Kind) {
        case TKind::Lag:
          if (Idle(e.Source, t)) x->LagUntilMs = t + e.DurationMs;
          break;
        case TKind::Silent:
          if (Idle(e.Source, t)) x->SilentUntilMs = t + e.DurationMs;
          break;
        case TKind::Late:
          if (!Idle(e.Source, t)) break;
          x->LateNext = true;
          x->LateBy = std::max(1, e.Reports);
          break;
        case TKind::Repeat:
          if (Idle(e.Source, t)) x->RepeatNext = true;
          break;
        case TKind::Overflow:
          if (!Idle(e.Source, t)) break;
          f_.sampler->UpdateSession(e.Source, false, seDataCleared, "");
          Record(THappening::TWhat::Cleared, e.Source);
          f_.sampler->UpdateSession(e.Source, false, seText,
                                    std::string("Source ") + Letter(e.Source) +
                                        " One or more lines lost due to receive buffer overflow");
          Record(THappening::TWhat::SourceText, e.Source);
          x->LossUntilMs = t + e.DurationMs;
          break;
        case TKind::Clear:
          if (!Idle(e.Source, t)) break;
          f_.sampler->UpdateSession(e.Source, false, seDataCleared, "");
          Record(THappening::TWhat::Cleared, e.Source);
          break;
        case TKind::ReOpen:
        case TKind::Reconnect:
          if (!Idle(e.Source, t)) break;
          f_.sampler->UpdateSession(e.Source, false, e.Kind == TKind::ReOpen ? seClosed : seReconnected, "");
          Record(THappening::TWhat::Closed, e.Source);
          x->Open = false;
          x->ReopenAtMs = t + std::max<int64_t>(e.DurationMs, kTickMs);
          x->ReopenShiftMs = e.ShiftMs;
          x->StartLatencyMs = e.LatencyMs;
          break;
        case TKind::Restart:
        case TKind::HeaderRestart:
          if (!Idle(e.Source, t)) break;
          // At any distance from the clock's start: the engine tells a
          // restart from late and repeated reports by its own rule.
          if (e.Kind == TKind::HeaderRestart) {
            f_.sampler->UpdateSession(e.Source, false, seMeasurementChanged, "");
            Record(THappening::TWhat::NewSettings, e.Source);
          }
          x->StartLatencyMs = e.LatencyMs;
          NewClock(e.Source, t + e.ShiftMs, e.Kind == TKind::HeaderRestart);
          break;
        case TKind::Redeliver: {
          if (!Idle(e.Source, t)) break;
          // A transport sends what it buffered once more: stamped now.
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(e.Reports), x->Sent.size());
          const std::vector<TReport> again(x->Sent.end() - static_cast<std::ptrdiff_t>(n), x->Sent.end());
          for (const TReport& r : again) Push(e.Source, r, now_);
          ReadEnded(e.Source);
          break;
        }
        case TKind::EditChange:
          if (LogUsable(e.Log) && logs_[l].Enabled) {
            // A replaced definition starts the log's lines anew; what it
            // tells at the change (its amounts) ends the old lines.
            f_.sampler->BaseChangeDefinition(logs_[l].Slot, Definition(l));
            Record(THappening::TWhat::LogReplaced, -1, e.Log);
            EndLife(l, true);
            StartLife(l);
          }
          break;
        case TKind::EditToggle:
          if (!LogUsable(e.Log) || !logs_[l].Enabled || logs_[l].EnableAtMs >= 0) break;
          f_.sampler->BaseSetEnabled(logs_[l].Slot, false);
          Record(THappening::TWhat::LogOff, -1, e.Log);
          logs_[l].Enabled = false;
          EndLife(l, true);  // after what the log told when switched off
          // Without a duration it stays off.
          logs_[l].EnableAtMs = e.DurationMs > 0 ? t + e.DurationMs : std::numeric_limits<int64_t>::max();
          break;
        case TKind::EditAddLog: {
          TLog log;
          log.Included = only_ < 0;
          for (int32_t y : e.Sources)
            if (y < static_cast<int32_t>(src_.size()) && src_[static_cast<std::size_t>(y)].Exists)
              log.Sources.push_back(y);
          logs_.push_back(log);
          record_.LogFiles.push_back(Folder(logs_.size() - 1) + "/");
          if (log.Included && !log.Sources.empty()) AddLog(logs_.size() - 1);
          break;
        }
        case TKind::EditRemoveLog:
          if (!LogUsable(e.Log)) break;
          f_.sampler->BaseRemoveDefinition(logs_[l].Slot);
          Record(THappening::TWhat::LogRemoved, -1, e.Log);
          EndLife(l, true);  // after what the log told when removed
          logs_[l].Exists = false;
          break;
        case TKind::FailOpen: {
          if (!LogUsable(e.Log) || logs_[l].BlockedUntilMs >= 0) break;
          std::error_code ec;
          std::filesystem::rename(Folder(l), Folder(l) + ".away", ec);
          if (ec) std::filesystem::create_directories(Folder(l) + ".away");
          WriteText(Folder(l), "a file where the folder should be");
          logs_[l].BlockedUntilMs = t + std::max<int64_t>(e.DurationMs, kTickMs);
          Record(THappening::TWhat::FileFails, -1, e.Log);
          FileTrouble(l);
          // The open file ends: the next line needs a new one.
          f_.sampler->SetAddHeader(logs_[l].Slot, false);
          f_.sampler->SetAddHeader(logs_[l].Slot, true);
          break;
        }
        case TKind::FailWrite:
          if (!LogUsable(e.Log) || *logs_[l].DiskFull) break;
          *logs_[l].DiskFull = true;
          Record(THappening::TWhat::DiskFull, -1, e.Log);
          logs_[l].DiskFullUntilMs = t + std::max<int64_t>(e.DurationMs, kTickMs);
          FileTrouble(l);
          break;
        case TKind::RemoveSource: {
          if (!x || !x->Exists) break;
          int32_t left = 0;
          for (const TSource& y : src_) left += y.Exists ? 1 : 0;
          if (left < 2) break;
          f_.sampler->RemoveSession(e.Source);
          Record(THappening::TWhat::SourceRemoved, e.Source);
          x->Exists = false;
          for (std::size_t k = 0; k < logs_.size(); ++k) {
            TLog& log = logs_[k];
            auto it = std::find(log.Sources.begin(), log.Sources.end(), e.Source);
            if (it == log.Sources.end()) continue;
            const bool main = it == log.Sources.begin();
            if (main) EndLife(k, false);
            log.Sources.erase(it);
            if (log.Sources.empty()) {
              log.Exists = false;
            } else if (main && log.Exists && log.Enabled && log.Included) {
              StartLife(k);
            }
          }
          break;
        }
        case TKind::AddSource:
          AddCounter(e.IntervalMs, t);
          HandOverList();
          break;
      }
    }

    void NewClock(int32_t s, int64_t anchorMs, bool handOver, bool reopened = false) {
      TSource& x = src_[static_cast<std::size_t>(s)];
      // A clock that no event told and that measured once before the next
      // one is none: one report never makes a clock, so that measurement
      // cannot be placed in time (its report is a repeat or a late one of the
      // clock before). A close in between counts its instant instead.
      if (!reopened && x.Untold && x.ClockMeasured == 1) {
        TTruthSource& truth = truth_[static_cast<std::size_t>(s)];
        truth.Measured.pop_back();
        truth.Anchors.pop_back();
      }
      // A clock the session told that measured nothing before the device
      // started again is, to the session, the clock that follows: its start
      // is handed over, and its first report begins the clock told.
      const bool toldUnmeasured = !reopened && !x.Untold && x.NewClock && x.ClockMeasured == 0;
      if (toldUnmeasured) handOver = handOver || x.HandOver;
      x.Untold = !handOver && !toldUnmeasured;
      x.ClockMeasured = 0;
      ++x.Clock;
      x.AnchorMs = anchorMs;
      x.NextDeviceMs = 0;
      x.NewClock = true;
      x.HandOver = handOver;
    }

    void Endings(int64_t t) {
      for (std::size_t i = 0; i < src_.size(); ++i) {
        TSource& x = src_[i];
        if (x.LagUntilMs == t) {
          while (!x.Pipe.empty()) {
            const TReport r = x.Pipe.front();
            x.Pipe.pop_front();
            Deliver(static_cast<int32_t>(i), r);
          }
        }
        if (x.ReopenAtMs == t) {
          x.Open = true;
          x.ReopenAtMs = -1;
          NewClock(static_cast<int32_t>(i), t + x.ReopenShiftMs, true, true);
        }
      }
      for (std::size_t l = 0; l < logs_.size(); ++l) {
        TLog& log = logs_[l];
        if (log.EnableAtMs == t) {
          log.EnableAtMs = -1;
          if (log.Exists && !log.Sources.empty()) {
            f_.sampler->BaseSetEnabled(log.Slot, true);
            Record(THappening::TWhat::LogOn, -1, static_cast<int32_t>(l));
            log.Enabled = true;
            StartLife(l);
          }
        }
        if (log.DiskFullUntilMs == t) {
          *log.DiskFull = false;
          Record(THappening::TWhat::DiskRoom, -1, static_cast<int32_t>(l));
          log.DiskFullUntilMs = -1;
        }
        if (log.BlockedUntilMs == t) {
          std::filesystem::remove(Folder(l));
          std::filesystem::rename(Folder(l) + ".away", Folder(l));
          Record(THappening::TWhat::FileWorks, -1, static_cast<int32_t>(l));
          log.BlockedUntilMs = -1;
        }
      }
    }

    void Measure(int32_t s, int64_t t) {
      TSource& x = src_[static_cast<std::size_t>(s)];
      if (!x.Exists || !x.Open || t != x.AnchorMs + x.NextDeviceMs) return;
      const TReport r{x.NextDeviceMs, t, x.Clock};
      x.NextDeviceMs += x.IntervalMs;
      if (t < x.SilentUntilMs) return;
      truth_[static_cast<std::size_t>(s)].Measured.push_back(t);
      truth_[static_cast<std::size_t>(s)].Anchors.push_back(x.AnchorMs);
      ++x.ClockMeasured;
      if (t < x.LossUntilMs) {
        ++x.Lost;
        return;
      }
      if (t < x.LagUntilMs) {
        x.Pipe.push_back(r);
        return;
      }
      Deliver(s, r);
    }

    void Deliver(int32_t s, const TReport& r) {
      TSource& x = src_[static_cast<std::size_t>(s)];
      if (x.LateNext && !x.Held) {
        x.Held = r;
        x.LateNext = false;
        return;
      }
      // Read from the device when measured (a lag is the report thread's):
      // stamped then; a late or repeated one arrives now.
      Push(s, r, r.TrueMs);
      if (x.Held && --x.LateBy <= 0) {
        const TReport held = *x.Held;
        x.Held.reset();
        x.ReleasedLateMs = now_;
        Push(s, held, now_);
      }
      if (x.Again) {
        const TReport again = *x.Again;
        x.Again.reset();
        Push(s, again, now_);
      }
      if (x.RepeatNext) {
        x.Again = r;
        x.RepeatNext = false;
      }
      ReadEnded(s);
    }

    // The report thread took all it had.
    void ReadEnded(int32_t s) {
      f_.sampler->SessionReadEnded(s, false);
      Record(THappening::TWhat::ReadEnded, s);
    }

    // A report reaches the program, stamped when it was read from the device.
    void Push(int32_t s, const TReport& r, int64_t arrivalMs) {
      TSource& x = src_[static_cast<std::size_t>(s)];
      // The loss the receive buffer tells comes first (the happenings
      // follow the order of the calls).
      if (x.Lost > 0) {
        const std::string text = std::string("Source ") + Letter(s) + ": " + std::to_string(x.Lost) +
                                 " measurements lost (receive buffer overflow)";
        sessionMessages_.push_back(text);
        f_.sampler->BaseAddComment(s, false, text);
        Record(THappening::TWhat::Lost, s, -1, x.Lost);
        x.Lost = 0;
      }
      std::optional<int64_t> handedAnchor;
      if (x.NewClock) {
        x.NewClock = false;
        // Only a clock the session knows to be new has a start it hands
        // over, as late as its report thread read it; a restart without any
        // event leaves the session's start as it was.
        if (x.HandOver) {
          handedAnchor = x.AnchorMs + x.StartLatencyMs;
          const double start = Utc(*handedAnchor);
          x.Session->SetDeviceStartUTC(start);
          f_.sampler->SetSessionStartUTC(s, false, 0, start);
        }
        x.StartLatencyMs = 0;
      }
      if (x.Sent.empty() || x.Sent.back().Clock != r.Clock || x.Sent.back().DeviceMs < r.DeviceMs) {
        x.Sent.push_back(r);
        if (x.Sent.size() > 20) x.Sent.pop_front();
      }
      x.Session->DeviceDateTime = Utc(r.TrueMs);
      TMultiSamplerStrings strings;
      strings[0] = "1";
      strings[1] = Fields(22, {std::to_string(ValueOf(s, r.TrueMs))});
      ++f_.pushes_;
      f_.sampler->SetSessionArrival(s, false, Utc(arrivalMs) * kMsPerDay);
      THappening h;
      h.AtMs = now_;
      h.ArrivalMs = arrivalMs;
      h.HandedAnchorMs = handedAnchor;
      h.Source = s;
      h.Clock = r.Clock;
      h.DeviceMs = r.DeviceMs;
      h.TrueMs = r.TrueMs;
      record_.Happenings.push_back(h);
      try {
        f_.sampler->BaseAddStrings(s, false, strings, r.DeviceMs);
      } catch (const std::exception&) {
        // A log file that cannot be opened: the data store logs it and goes on.
      }
    }

    TScheduleFixture& f_;
    const TSchedule& s_;
    const int32_t only_;
    int64_t now_ = 0;
    std::vector<TSource> src_;
    std::vector<TLog> logs_;
    std::vector<TTruthSource> truth_;
    std::vector<std::string> sessionMessages_;
    TRecord record_;                               // what happened, for the reference model
    std::vector<std::vector<std::string>> lines_;  // per log, once the schedule is over
  };
};

}  // namespace zrv::testing::schedule
