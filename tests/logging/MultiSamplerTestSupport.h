// A multi-sampler whose lines are easy to read (per source a blank and the
// first string of its report, " -" without one), sessions that stand for
// sources of a given kind and interval, and a fixture with a manual clock,
// a temporary log folder and a small queue capacity.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "logging/App_MultiSampler.h"
#include "logging/LogFilesTestSupport.h"
#include "sessions/SessionTestSupport.h"

namespace zrv::testing {

class TTestSampler : public TMultiSampler {
 public:
  explicit TTestSampler(int32_t logId, int32_t capacity = 1000) : TMultiSampler(logId, "", capacity) {}

  bool HasLogTypes(const TLogDefinition&, int32_t, bool, int32_t event) override {
    Events.push_back(event);
    return HasLogTypesAnswer;
  }
  bool CheckTimeSynchro(TMultiSamplerDefinition&) override {
    ++TimeSynchroChecks;
    return TimeSynchroAnswer;
  }
  void UpdateTimeSynchro(bool keepTiming, int32_t sessionIndex, bool) override {
    Rebuilds.push_back(std::string(keepTiming ? "keep " : "reset ") + std::to_string(sessionIndex));
    for (int32_t d : SynchroLogs) SetDefinitionTimeSynchro(d, true);
  }
  std::vector<std::string> GetHeaderLines(const TLogDefinition& definition,
                                          const std::string& reason) override {
    if (!definition.AddHeader) return {};
    return {"#Message:   " + reason};
  }
  void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) override {
    line.clear();
    definition.LineTime.clear();
    const TLogDefinition& def = definition.LogDefinition();
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      const TSimpleLogDefinition& simple = *def.GetSimple(i);
      TMultiSamplerSession* session = FindSamplerSession(simple);
      if (!session) continue;
      TCircularStringBuffer* queue = session->GetStrings(simple.StringClass);
      const int32_t consume = ReportsToConsume(queue->GetCount() / kStringsPerReport, simple.ReportFactor);
      const int32_t d = session->GetNextDataIndex(definition.Index(), simple.StringClass);
      if (d < 0) {
        line += " -";
        continue;
      }
      if (i == 0) definition.LineTime = queue->GetString(d + 9);
      line += " " + queue->GetString(d);
      session->SetLogDone(definition.Index(), simple.StringClass, consume);
    }
  }
  std::string GetTimeString() override { return ""; }
  void NotifyLogOpened(const std::string& fileName) override { Notes.push_back("opened " + Base(fileName)); }
  void NotifyLogClosed(const std::string& fileName, const std::string& reason) override {
    Notes.push_back("closed " + Base(fileName) + " (" + reason + ")");
  }
  void NotifyLogClosedError(const std::string& fileName, const std::string& reason) override {
    Notes.push_back("error " + Base(fileName) + " (" + reason + ")");
  }
  void NotifyLogLinesLost(const std::string&, int64_t) override {}
  void UpdateOptions(int32_t) override {}

  static std::string Base(const std::string& fileName) {
    return std::filesystem::path(fileName).filename().string();
  }

  bool HasLogTypesAnswer = true;
  bool TimeSynchroAnswer = true;
  int TimeSynchroChecks = 0;
  std::vector<int32_t> SynchroLogs;  // logs that UpdateTimeSynchro marks
  std::vector<int32_t> Events;
  std::vector<std::string> Rebuilds;
  std::vector<std::string> Notes;
};

// A test sampler that counts the lines it built (from the writer thread).
class CountingSampler : public TTestSampler {
 public:
  using TTestSampler::TTestSampler;
  void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) override {
    TTestSampler::GetSampleData(line, definition);
    ++LinesBuilt;
  }
  std::atomic<int> LinesBuilt{0};
};

// A source: a test session of a kind (0 counter, 1 sensor, ...) and interval.
inline std::shared_ptr<TTestSession> MakeSource(int32_t logId, uint32_t index,
                                                std::shared_ptr<TZRVSettings> settings,
                                                int32_t type = stCounter, int32_t intervalMs = 1000) {
  auto session = std::make_shared<TTestSession>(logId, index, std::move(settings));
  session->SetSessionType(type);
  session->SetIntervalMs(intervalMs);
  return session;
}

// The ten strings of one report: value at position 0, time text at 9.
inline TMultiSamplerStrings Report(const std::string& value, const std::string& time = "") {
  TMultiSamplerStrings s;
  s[0] = value;
  s[9] = time;
  return s;
}

// One simple definition: source, class, types.
struct TSimpleLogRecipe {
  int32_t Session = 0;
  TLogStringClass Class = TLogStringClass::Standard;
  bool Copy = false;
  uint32_t Types = 2;
};

// Everything but the clock: for tests that run real threads on the real clock.
class MultiSamplerTestBase : public SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    settings = LoadSettings("");
    sampler = std::make_shared<TTestSampler>(logId);
  }
  void TearDown() override {
    sampler.reset();
    sources.clear();
    SessionSettingsTest::TearDown();
  }

  // Sources 0..n-1 (letters A, B, ...), handed to the engine.
  void Sources(const std::vector<std::pair<int32_t, int32_t>>& typeAndInterval) {
    sources.clear();
    for (std::size_t i = 0; i < typeAndInterval.size(); ++i) {
      sources.push_back(MakeSource(logId, static_cast<uint32_t>(i), settings, typeAndInterval[i].first,
                                   typeAndInterval[i].second));
    }
    sampler->BaseUpdateSessionList(SessionList());
  }
  TMultiSampler::TSessions SessionList() const { return {sources.begin(), sources.end()}; }

  std::unique_ptr<TLogDefinition> Definition(const std::vector<TSimpleLogRecipe>& simples,
                                             const std::string& name, bool header = false) {
    auto def = std::make_unique<TLogDefinition>();
    for (const TSimpleLogRecipe& s : simples) {
      TLogEnabledMatrix enabled{};
      enabled[0][0] = true;
      def->AddSimple(std::make_unique<TSimpleLogDefinition>(s.Session, s.Types, s.Copy, s.Class, enabled));
    }
    def->FileName = dir.File("logs/" + name + ".txt");
    def->AddHeader = header;
    def->Enabled = true;
    return def;
  }
  int32_t AddLog(const std::vector<TSimpleLogRecipe>& simples, const std::string& name = "log",
                 bool header = false) {
    return sampler->BaseAddDefinition(Definition(simples, name, header));
  }
  // A counting sampler of sessions with one log of session 0, installed as
  // the multi-sampler link.
  std::shared_ptr<CountingSampler> InstallCountingSampler(const TMultiSampler::TSessions& sessions) {
    auto counting = std::make_shared<CountingSampler>(logId);
    counting->BaseUpdateSessionList(sessions);
    sampler = counting;
    AddLog({TSimpleLogRecipe{0}});
    SetMultiSamplerLink(counting);
    return counting;
  }

  // The files of a log ("name_250324_n.txt"), oldest first.
  std::vector<std::string> Files(const std::string& name = "log") const {
    return LogFiles(dir.File("logs"), name);
  }
  // Lines of one file (CR LF removed).
  std::vector<std::string> FileLines(const std::string& file) const {
    return LogFileLines(dir.File("logs/" + file));
  }
  // Lines of every file of the log, in order.
  std::vector<std::string> Lines(const std::string& name = "log") const {
    std::vector<std::string> all;
    for (const std::string& f : Files(name)) {
      for (std::string& l : FileLines(f)) all.push_back(std::move(l));
    }
    return all;
  }

  int32_t QueuedReports(int32_t session, TLogStringClass c = TLogStringClass::Standard, bool copy = false) {
    TMultiSamplerSession* s = sampler->GetMultiSession(session, copy);
    return s ? s->GetReportCount(c) : -1;
  }
  std::size_t MsEntries(int32_t session, TLogStringClass c = TLogStringClass::Standard) {
    TMultiSamplerSession* s = sampler->GetMultiSession(session, false);
    return s ? s->GetMsList(c)->size() : 0;
  }

  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<TTestSampler> sampler;
  std::vector<std::shared_ptr<TTestSession>> sources;
};

// On a manual clock: file names carry its date (250324).
class MultiSamplerTest : public MultiSamplerTestBase {
 protected:
  MultiSamplerTest() : clock(EncodeDateTime({2025, 3, 24, 12, 0, 0, 0})), scoped(clock) {}

  ManualClock clock;
  ScopedClock scoped;
};

}  // namespace zrv::testing
