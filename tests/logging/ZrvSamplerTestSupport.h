// The program's multi-sampler on counter sessions with a scripted source API,
// sensor test sessions, a manual clock and a time zone set per test; helpers
// that build log definitions, the ten strings of a report and read the log
// files back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "logging/LogFilesTestSupport.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/TavroSessionTestSupport.h"

namespace zrv::testing {

using TSourceTweak = std::function<void(TZRV_SamplerSource&)>;

class TTestZrvSampler;

// A sampler session whose description a test may change (parts of the
// counter session that have no session class yet: VKP part, LRT cards,
// raw-average mode, calibration).
class TScriptedZrvSession : public TZRV_MultiSamplerSession {
 public:
  TScriptedZrvSession(int32_t logId, std::shared_ptr<TSessionItem> session, TZRV_MultiSampler& sampler,
                      int32_t capacity, const std::map<std::pair<int32_t, bool>, TSourceTweak>& tweaks)
      : TZRV_MultiSamplerSession(logId, std::move(session), sampler, capacity), tweaks_(tweaks) {}
  TZRV_SamplerSource Describe(TZRV_SourceDetail detail) const override {
    TZRV_SamplerSource source = TZRV_MultiSamplerSession::Describe(detail);
    const auto it = tweaks_.find({SessionIndex(), IsCopy()});
    if (it != tweaks_.end() && it->second) it->second(source);
    return source;
  }

 private:
  const std::map<std::pair<int32_t, bool>, TSourceTweak>& tweaks_;
};

class TTestZrvSampler : public TZRV_MultiSampler {
 public:
  TTestZrvSampler(int32_t logId, std::shared_ptr<TZRVSettings> settings, int32_t capacity = 1000)
      : TZRV_MultiSampler(
            logId,
            [this](int32_t source, int32_t code, int32_t, const std::string& text, int32_t kind,
                   bool thread) {
              const char* kinds = "EWI";
              Messages.push_back(std::to_string(source) + " " + std::string(1, kinds[kind]) +
                                 std::to_string(code) + ":" + text + (thread ? "" : "!"));
            },
            std::move(settings), capacity),
        capacity_(capacity) {}

  std::unique_ptr<TMultiSamplerSession> CreateSamplerSession(int32_t logId,
                                                             std::shared_ptr<TSessionItem> session) override {
    return std::make_unique<TScriptedZrvSession>(logId, std::move(session), *this, capacity_, Tweaks);
  }
  TZRV_MultiSamplerDefinition& Zrv(int32_t d) {
    return dynamic_cast<TZRV_MultiSamplerDefinition&>(*GetDefinition(d));
  }
  using TMultiSampler::BaseLogDefinitionsChanged;

  std::map<std::pair<int32_t, bool>, TSourceTweak> Tweaks;
  std::vector<std::string> Messages;

 private:
  int32_t capacity_;
};

// A counter session whose device date-time the test sets.
class TDatedTavroSession : public TTestTavroSession {
 public:
  using TTestTavroSession::TTestTavroSession;
  double GetQMJDateTime() override { return DeviceDateTime; }
  // The UTC of device ms 0 as the session's evaluation determines it.
  void SetDeviceStartUTC(double utc) { FQMJDateTimeStartUTC.store(utc); }
  double DeviceDateTime = NAN;
};

// One simple definition: source, types, class, copy, channels of row 1 and
// cards of row 3.
struct TZrvSimple {
  int32_t Session = 0;
  uint32_t Types = 2;
  TLogStringClass Class = TLogStringClass::Standard;
  bool Copy = false;
  std::vector<int32_t> Channels = {1};
  std::vector<int32_t> Cards = {};
};

// Right-aligned fields of one width, one per value.
inline std::string Fields(std::size_t width, const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += std::string(width > v.size() ? width - v.size() : 0, ' ') + v;
  return text;
}

inline double Noon() {
  return EncodeDateTime({2025, 3, 24, 12, 0, 0, 0});
}
inline double At(int hour, int minute, int second, int ms = 0) {
  return EncodeDateTime({2025, 3, 24, hour, minute, second, ms});
}

class ZrvSamplerTest : public SessionSettingsTest {
 protected:
  ZrvSamplerTest() : clock(Noon()), scoped(clock) {}

  void SetUp() override {
    SessionSettingsTest::SetUp();
    const char* tz = getenv("TZ");
    if (tz) oldTz = tz;
    SetZone("UTC0");
  }
  void TearDown() override {
    sampler.reset();
    sources.clear();
    if (oldTz) {
      setenv("TZ", oldTz->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    SessionSettingsTest::TearDown();
  }

  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  // The sampler on settings of the given ini text.
  void MakeSampler(const std::string& ini = "", int32_t capacity = 1000) {
    settings = LoadSettings(ini);
    sampler = std::make_unique<TTestZrvSampler>(logId, settings, capacity);
  }

  // A counter session (index = position) with a header word, channel count
  // and serial number; names "Channel_1".. unless given.
  std::shared_ptr<TDatedTavroSession> Counter(uint16_t headerWord, int32_t channels, uint32_t serial = 1000,
                                              const std::string& openString = "DemoData",
                                              const std::string& friendlyName = "") {
    auto session = std::make_shared<TDatedTavroSession>(logId, static_cast<uint32_t>(sources.size()),
                                                        settings, api, events);
    session->SetOpenParams(openString, 0, TSessionItem::kDefaultColor, friendlyName);
    session->SetDataHeader(headerWord, false, false);
    session->GetDataManagement()->BaseSetChannelCount(channels);
    session->Serial = serial;
    TTavro_ChannelData table = session->GetChannelData();
    for (int32_t n = 1; n <= 24; ++n) table.SetName(n, "Channel_" + std::to_string(n));
    session->SetChannelData(table);
    sources.push_back(session);
    return session;
  }
  // A sensor session (kind 1) with an interval and channel count.
  std::shared_ptr<TTestSession> Sensor(int32_t intervalMs, int32_t channels, const std::string& openString) {
    auto session = std::make_shared<TTestSession>(logId, static_cast<uint32_t>(sources.size()), settings);
    session->SetSessionType(stTCW122B);
    session->SetIntervalMs(intervalMs);
    session->SetOpenParams(openString, 0, TSessionItem::kDefaultColor, "");
    session->GetDataManagement()->BaseSetChannelCount(channels);
    sources.push_back(session);
    return session;
  }
  // Hands every source (and no copies) to the sampler.
  void HandOver() { sampler->BaseUpdateSessionList({sources.begin(), sources.end()}); }

  std::unique_ptr<TLogDefinition> Definition(const std::vector<TZrvSimple>& simples, const std::string& name,
                                             bool header = true) {
    auto def = std::make_unique<TLogDefinition>();
    for (const TZrvSimple& s : simples) {
      TLogEnabledMatrix enabled{};
      for (int32_t c : s.Channels) enabled[0][static_cast<std::size_t>(c - 1)] = true;
      for (int32_t c : s.Cards) enabled[2][static_cast<std::size_t>(c - 1)] = true;
      def->AddSimple(std::make_unique<TSimpleLogDefinition>(s.Session, s.Types, s.Copy, s.Class, enabled));
    }
    def->FileName = dir.File("logs/" + name + ".txt");
    def->AddHeader = header;
    def->Enabled = true;
    return def;
  }
  int32_t AddLog(const std::vector<TZrvSimple>& simples, const std::string& name = "log", bool header = true,
                 bool option = false, bool differentDevices = false) {
    auto def = Definition(simples, name, header);
    def->Option = option;
    def->DifferentDevices = differentDevices;
    return sampler->BaseAddDefinition(std::move(def));
  }

  std::vector<std::string> Files(const std::string& name = "log") const {
    return LogFiles(dir.File("logs"), name);
  }
  // Every line of the log's files in order (CR LF removed; a line without
  // it is marked).
  std::vector<std::string> Lines(const std::string& name = "log") const {
    std::vector<std::string> lines;
    for (const std::string& f : Files(name)) {
      for (std::string& l : LogFileLines(dir.File("logs/" + f))) lines.push_back(std::move(l));
    }
    return lines;
  }
  std::string LogPath(const std::string& name = "log") const { return dir.File("logs/" + name + ".txt"); }

  ManualClock clock;
  ScopedClock scoped;
  std::optional<std::string> oldTz;
  std::shared_ptr<TZRVSettings> settings;
  std::unique_ptr<TTestZrvSampler> sampler;
  std::vector<std::shared_ptr<TSessionItem>> sources;
  std::shared_ptr<TEventLog> events = std::make_shared<TEventLog>();
  std::shared_ptr<ScriptedSourceApi> api = std::make_shared<ScriptedSourceApi>(events);
};

// Two counters at 1 s in one log of different devices (A main), both
// started at device ms 0 at noon; reports carry their device ms as value.
class ZrvTwoCountersTest : public ZrvSamplerTest {
 protected:
  void TwoCounters(int32_t capacity = 100000, bool header = true) {
    // Reports are read by the manual clock (their arrival stamps): each
    // round of a test starts at noon again.
    clock.SetLocalNow(Noon());
    MakeSampler("", capacity);
    for (uint32_t serial : {1001u, 1002u}) Counter(0x2900, 1, serial)->SetIntervalMs(1000);
    HandOver();
    AddLog({{0, 1u << 1, TLogStringClass::Standard, false, {1}},
            {1, 1u << 1, TLogStringClass::Standard, false, {1}}},
           "log", header, false, true);
    sampler->SetSessionStartUTC(0, false, 0, Noon());
    sampler->SetSessionStartUTC(1, false, 0, Noon());
  }
  void Push(int32_t source, int64_t ms) {
    TMultiSamplerStrings s;
    s[0] = "1";
    s[1] = Fields(22, {std::to_string(ms)});
    sampler->BaseAddStrings(source, false, s, ms);
    // Read alone, as the report thread takes a live source's report.
    sampler->SessionReadEnded(source, false);
  }
  struct TLine {
    int64_t A = -1;  // -1: placeholders
    int64_t B = -1;
  };
  // The data lines of every file of "log" (comment and header lines left out).
  std::vector<TLine> Data() const {
    static const std::regex data(R"(^\d{6} \d{6}\.\d{3} 1 +(\d+)(?: 1 +(\d+))?.*$)");
    std::vector<TLine> out;
    for (const std::string& l : Lines()) {
      std::smatch m;
      if (!std::regex_match(l, m, data)) continue;
      TLine line;
      line.A = std::stoll(m[1].str());
      if (m[2].matched) line.B = std::stoll(m[2].str());
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Comments() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.find("# # ") != std::string::npos) out.push_back(l.substr(l.find("# # ")));
    return out;
  }
};

}  // namespace zrv::testing
