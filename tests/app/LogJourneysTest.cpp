// A log of two "DemoData" sources keeps going through what an operator does
// to one of them from its Source menu: Re-Open, Change Source (a new name,
// no reconnect), Remove and add a new source. After each, the log's files
// grow again as soon as the sources deliver, or the message list says why
// the log waits. Clear Buffer of one source leaves the log going too.
//
// The same at the scale of weeks (LongRunJourneysTest): the sources run ten
// minutes of device time on a test clock that the simulators follow, then
// the operator acts; the log's next line comes within the bound a log may
// stop once its sources deliver again, and every line it misses is announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/ActionTestSupport.h"
#include "device/Tavro_Report.h"
#include "dialogs/ConnectionForm.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/Tavro_Sessions.h"
#include "source/DeviceClockTestSupport.h"
#include "source/Gathera.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;

class LogJourneysTest : public testing::TActionTest {
 protected:
  // Both demo sources at a short interval set from their Source menus, one
  // log of both (frequency, channels 1-4 of each, different devices).
  void TwoSourcesAndALog() {
    Start();
    a = AddDemoSource();
    b = AddDemoSource();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShortInterval(0));
    ASSERT_NO_FATAL_FAILURE(ShortInterval(1));
    auto def = std::make_unique<TLogDefinition>();
    for (int32_t source : {0, 1}) {
      TLogEnabledMatrix enabled{};
      for (std::size_t c = 0; c < 4; ++c) enabled[0][c] = true;
      def->AddSimple(
          std::make_unique<TSimpleLogDefinition>(source, 1u << 1, false, TLogStringClass::Standard, enabled));
    }
    def->FileName = dir.File("Logs/ab.txt");
    def->AddHeader = true;
    def->DifferentDevices = true;
    def->Enabled = true;
    form->MultiSampler()->BaseAddDefinition(std::move(def));
    ASSERT_TRUE(ProcessEventsUntil([&] { return DataLines() >= 2; })) << Messages();
  }
  // The source's interval set to 100 ms the way the operator sets it: its
  // rate entry in the Source menu. The device answers with the new interval.
  void ShortInterval(int32_t index) {
    QAction* rate = Entry("cmdRate100ms_" + std::to_string(index));
    ASSERT_NE(rate, nullptr);
    rate->trigger();
    ASSERT_TRUE(ProcessEventsUntil([index] {
      const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
      return session && session->GetIntervalMs() == 100;
    }));
  }
  // Data lines with every source's values in all files of the log.
  int DataLines() const {
    static const std::regex data(R"(^\d{6} \d{6}[.,]\d{3} .*\d.*$)");
    int count = 0;
    const std::filesystem::path folder = dir.File("Logs");
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().filename().string().rfind("ab_", 0) != 0) continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Placeholders of a source without its report do not count: both
        // sources' values must come again.
        if (line.find("# # ") == std::string::npos && line.find("---------") == std::string::npos &&
            std::regex_match(line, data))
          ++count;
      }
    }
    return count;
  }
  std::string Messages() {
    std::string text;
    for (const TMessageItem& item : form->MessageList().Items()) text += item.Text + "\n";
    return text;
  }
  bool Said(const std::string& part) { return Messages().find(part) != std::string::npos; }
  // The log goes on: new data lines in its files, and the indicator leaves
  // "Logging waits". A starved machine may hold the sources back long enough
  // for the log to tell a wait (the wait is measured in real time); the
  // indicator follows the lines through the main thread's queue, so it is
  // awaited, not read the moment the lines are seen.
  void ExpectTheLogGoesOn(const char* after) {
    const int before = DataLines();
    EXPECT_TRUE(ProcessEventsUntil([&] { return DataLines() >= before + 2; }))
        << after << ": the log stopped at " << before << " lines\n"
        << Messages();
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->LoggingIndicatorText() != "Logging waits"; }))
        << after << "\n"
        << Messages();
    // A wait the log told ends with its notice that it writes again.
    if (Said("Log waits for the time alignment of its sources (")) {
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return Said("Log writes again after waiting for its sources: ");
      })) << after
          << "\n"
          << Messages();
    }
  }

  std::shared_ptr<TSessionItem> a;
  std::shared_ptr<TSessionItem> b;
};

TEST_F(LogJourneysTest, ReOpenOfASourceLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdSourceReOpen_1");
  ASSERT_TRUE(b->IsOpened());
  EXPECT_TRUE(ProcessEventsUntil([&] { return Said("Log closed (Source B closed): "); })) << Messages();
  ExpectTheLogGoesOn("Re-Open");
  // Once more: the log keeps going through a second re-open too.
  Click("cmdSourceReOpen_1");
  ExpectTheLogGoesOn("second Re-Open");
}

TEST_F(LogJourneysTest, ChangeSourceWithANewNameLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  answer = [](QDialog& shown) {
    auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
    if (dialog == nullptr) return false;
    dialog->SetOpenParams(dialog->BuildOpenString(), dialog->ConnectionType(), dialog->GetColor(), "Renamed",
                          dialog->GetSessionType());
    return dialog->OkClick();
  };
  Click("cmdSourceChange_1");
  answer = nullptr;
  ExpectTheLogGoesOn("Change Source");
}

TEST_F(LogJourneysTest, ASourceRemovedAndAddedAgainLeavesTheLogOfTheOtherGoingOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdSourceRemove_1");
  ASSERT_TRUE(ProcessEventsUntil([] { return GetSessionItem(1) == nullptr; }));
  ExpectTheLogGoesOn("Remove");
  ASSERT_NE(AddDemoSource(), nullptr);
  ASSERT_NO_FATAL_FAILURE(ShortInterval(1));
  ExpectTheLogGoesOn("Add again");
}

TEST_F(LogJourneysTest, ClearBufferOfASourceLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdActionClearTransmit_1");
  EXPECT_NE(UserInputLog().find("ActionClearTransmitExecute"), std::string::npos);
  ExpectTheLogGoesOn("Clear Buffer");
}

// ---- At the scale of weeks ----

// What the files of one log ("<name>_YYMMDD_n.txt") hold, read in the order
// of their names: its data lines (time, whether every source has its value)
// and, between them, the instants of the main source that no line holds
// against the amounts announced at that place.
struct TLogRead {
  struct Line {
    int64_t Ms = 0;
    bool Full = false;  // no placeholder of a source without its report
  };
  std::vector<Line> Lines;
  int64_t Missing = 0;
  int64_t Announced = 0;
  std::vector<std::string> Mismatches;  // places where the two differ
  int Files = 0;

  int FullLines() const {
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [](const Line& l) { return l.Full; }));
  }
};

// The log's files in order; the first skipFiles are left out (those of an
// earlier run of the program).
TLogRead ReadLog(const std::filesystem::path& folder, const std::string& name, int64_t intervalMs,
                 int skipFiles = 0, int64_t fromMs = 0) {
  static const std::regex fileName(R"(^(.*)_(\d{6})_(\d+)(\.[^.]*)?$)");
  static const std::regex data(R"(^(\d{2})(\d{2})(\d{2}) (\d{2})(\d{2})(\d{2})[.,](\d{3}) .*\d.*$)");
  static const std::regex announced(
      R"((\d+) (?:lines? lost|measurements? lost|reports? (?:of the old time )?(?:dropped|lost|cleared)))");
  static const std::regex source(R"(Source ([A-Z]+)\b)");
  std::map<std::pair<std::string, int>, std::filesystem::path> files;
  if (std::filesystem::exists(folder)) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::smatch m;
      const std::string file = e.path().filename().string();
      if (std::regex_match(file, m, fileName) && m[1] == name)
        files[{m[2].str(), std::stoi(m[3].str())}] = e.path();
    }
  }
  TLogRead r;
  int64_t pending = 0;
  bool newClock = false;
  int skipped = 0;
  for (const auto& [order, path] : files) {
    if (skipped++ < skipFiles) continue;
    ++r.Files;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A file begun because the measurement settings changed (the mode the
      // program sets at its start): the log's lines start anew, on the grid
      // of the new settings.
      if (line.rfind("#Message:", 0) == 0 && line.find("Measurement settings changed") != std::string::npos) {
        r.Missing += pending;
        r.Announced += pending;
        pending = 0;
        newClock = true;
        continue;
      }
      if (line.find("# # ") != std::string::npos) {
        std::smatch who;
        // Another source's lost reports leave placeholders, not lost lines.
        if (std::regex_search(line, who, source) && who[1] != "A") continue;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), announced);
             it != std::sregex_iterator(); ++it)
          pending += std::stoll((*it)[1].str());
        // The main source's clock started again (its device was opened
        // anew): its instants go on on the new clock, and the time it was
        // closed holds none. What the old clock's reports lost is announced
        // here; the next line is not measured against the last one.
        if (line.find("device time started again") != std::string::npos) {
          r.Missing += pending;
          r.Announced += pending;
          pending = 0;
          newClock = true;
        }
        continue;
      }
      std::smatch m;
      if (!std::regex_match(line, m, data)) continue;
      std::tm t{};
      t.tm_year = 100 + std::stoi(m[1].str());
      t.tm_mon = std::stoi(m[2].str()) - 1;
      t.tm_mday = std::stoi(m[3].str());
      t.tm_hour = std::stoi(m[4].str());
      t.tm_min = std::stoi(m[5].str());
      t.tm_sec = std::stoi(m[6].str());
      const int64_t ms = static_cast<int64_t>(timegm(&t)) * 1000 + std::stoi(m[7].str());
      if (ms < fromMs) {
        // Before the stretch looked at: only the last such line counts, as
        // the one the next line follows.
        r.Lines.assign(1, {ms, line.find("---------") == std::string::npos});
        pending = 0;
        newClock = false;
        continue;
      }
      int64_t missing = 0;
      if (!r.Lines.empty() && !newClock) {
        const int64_t step = ms - r.Lines.back().Ms;
        if (step > intervalMs) missing = step / intervalMs - 1;
      } else {
        pending = 0;  // what went before the log's first line is no loss of the log
      }
      if (missing != pending)
        r.Mismatches.push_back(line.substr(0, 17) + ": " + std::to_string(missing) + " missing, " +
                               std::to_string(pending) + " announced");
      r.Missing += missing;
      r.Announced += missing > 0 ? pending : 0;
      pending = 0;
      r.Lines.push_back({ms, line.find("---------") == std::string::npos});
      newClock = false;
    }
  }
  return r;
}

// The program's main window with "DemoData" sources on a test clock: minutes
// of device time pass in steps that the test takes, and only when every
// source has read what its simulator sent in the step before. Line times come
// from the main source's device time, so they are the instants of its grid.
class LongRunJourneysTest : public testing::TActionTest {
 protected:
  static constexpr int64_t kIntervalMs = 1000;  // the demo sources' interval
  static constexpr int64_t kStepMs = 1000;
  static constexpr int64_t kTimestampMs = 100;  // the simulator's time stamps
  static constexpr int64_t kTenMinutesMs = 600000;
  static constexpr uint8_t kPhaseAverage = 1;  // the mode the program sets its demo sources to
  // How long a log may stop once every source of it delivers again: the
  // larger of three common intervals and 10 s of device time.
  static constexpr int64_t kBoundMs = std::max<int64_t>(3 * kIntervalMs, 10000);
  // A source opened anew delivers its first values one interval after its
  // first time stamp; the test sees a line at most one step after it came.
  static constexpr int64_t kRedeliverMs = 2 * kIntervalMs + kStepMs;

  void SetUp() override {
    TActionTest::SetUp();
    SetClock(&clock);
    testing::RegisterDeviceClockSimulator(clock);
    settings->SetLogTimeSourceQMJ(true);
  }
  void TearDown() override {
    TActionTest::TearDown();
    RegisterTransportDevices(SourceDeviceRegistry());
    SetClock(nullptr);
  }

  // The program started with count demo sources (A, B, ...), each delivering
  // in the mode the program sets at its start. The simulators start on the
  // program's threads in real time: device time goes on only once every one
  // runs, or the sources would begin late in the device time the test counts.
  void StartWithSources(int count) {
    Start();
    for (int i = 0; i < count; ++i) ASSERT_NE(AddDemoSource(), nullptr) << i;
    ASSERT_TRUE(ProcessEventsUntil([&] { return clock.Threads() >= count; })) << SourceTimes();
    ASSERT_NO_FATAL_FAILURE(RunUntil([&] { return SourcesSettled(count); }, 30 * kStepMs))
        << "the sources did not deliver in their mode:" << SourceTimes() << "\n"
        << Messages();
  }
  // Every source delivers, in "Phase Average": the mode switch at the start
  // is a change of measurement settings that starts a log's lines anew.
  static bool SourcesSettled(int count) {
    for (int32_t i = 0; i < count; ++i) {
      const std::shared_ptr<TSessionItem> s = GetSessionItem(i);
      TTavro_SessionItem* t = s ? s->AsTavro_SessionItem() : nullptr;
      if (t == nullptr || !s->IsOpened() || t->GetMode() != kPhaseAverage ||
          t->GetDeviceMs() <= 2 * kIntervalMs)
        return false;
    }
    return true;
  }
  // Steps on until done holds, at most limitMs of device time.
  void RunUntil(const std::function<bool()>& done, int64_t limitMs) {
    for (int64_t ran = 0; !done(); ran += kStepMs) {
      ASSERT_LT(ran, limitMs) << "not within " << limitMs << " ms of device time";
      ASSERT_NO_FATAL_FAILURE(RunFor(kStepMs));
    }
  }
  // A log of the sources' frequencies, channels 1-4 each, the first source
  // the main one.
  void AddLog(const std::string& name, const std::vector<int32_t>& sources) {
    auto def = std::make_unique<TLogDefinition>();
    for (const int32_t source : sources) {
      TLogEnabledMatrix enabled{};
      for (std::size_t c = 0; c < 4; ++c) enabled[0][c] = true;
      def->AddSimple(
          std::make_unique<TSimpleLogDefinition>(source, 1u << 1, false, TLogStringClass::Standard, enabled));
    }
    def->FileName = dir.File("Logs/" + name + ".txt");
    def->AddHeader = true;
    def->DifferentDevices = true;
    def->Enabled = true;
    form->MultiSampler()->BaseAddDefinition(std::move(def));
    // The log's ten minutes count from its first line.
    ASSERT_NO_FATAL_FAILURE(RunUntil([&] { return Log(name).FullLines() > 0; }, kBoundMs + kRedeliverMs))
        << name << " wrote no line\n"
        << Messages();
  }
  TLogRead Log(const std::string& name, int skipFiles = 0, int64_t fromMs = 0) const {
    return ReadLog(dir.File("Logs"), name, kIntervalMs, skipFiles, fromMs);
  }
  // The time of the log's last line so far (0: none yet).
  int64_t LastLineMs(const std::string& name, int skipFiles = 0) const {
    const TLogRead log = Log(name, skipFiles);
    return log.Lines.empty() ? 0 : log.Lines.back().Ms;
  }

  // Device time goes on by ms, step by step; each step ends when every
  // simulator ran the cycles due and every open source read what its
  // simulator sent, so no source falls behind its device.
  void RunFor(int64_t ms) {
    for (int64_t done = 0; done < ms; done += kStepMs) {
      clock.AdvanceMs(kStepMs);
      ASSERT_TRUE(ProcessEventsUntil([&] { return clock.SimulatorsCaughtUp() && SourcesCaughtUp(); }))
          << "the sources did not read a step of their reports:" << SourceTimes() << "\n"
          << Messages();
    }
  }
  // Each source's device time against its simulator's (ms).
  static std::string SourceTimes() {
    std::string text;
    const std::shared_ptr<TSessionList> list = SessionList();
    for (int32_t i = 0; list && i < list->Count(); ++i) {
      const std::shared_ptr<TSessionItem> s = list->Get(i);
      TTavro_SessionItem* t = s ? s->AsTavro_SessionItem() : nullptr;
      if (t == nullptr) continue;
      text += " " + std::to_string(i) + (s->IsOpened() ? ":open " : ":closed ") +
              std::to_string(t->GetDeviceMs()) + "/" + std::to_string(SimulatorMs(t->GetMultiID()));
    }
    return text;
  }
  static int64_t SimulatorMs(int32_t multiID) {
    if (TActualDeviceAccess access = Multi_GetActualDevice(multiID)) {
      if (auto* simulator = dynamic_cast<TTavro_SimulDevice*>(access->GetDevice()))
        return int64_t{simulator->GetTimestampCount()} * kTimestampMs;
    }
    return -1;
  }
  static bool SourcesCaughtUp() {
    const std::shared_ptr<TSessionList> list = SessionList();
    if (!list) return true;
    for (const std::shared_ptr<TSessionItem>& s : list->Items()) {
      TTavro_SessionItem* t = s ? s->AsTavro_SessionItem() : nullptr;
      if (t == nullptr || !s->IsOpened()) continue;
      const int64_t sent = SimulatorMs(t->GetMultiID());
      // The reports come with a time stamp every 100 ms and a value every
      // interval: the source's time lags its simulator's by less than that.
      if (sent > kIntervalMs && t->GetDeviceMs() < sent - kIntervalMs) return false;
    }
    return true;
  }
  // Runs on after what the operator did until the log has a new line with
  // every source's values; the device time that took (-1: none within limit).
  int64_t UntilTheNextFullLine(const std::string& name, int64_t limitMs, int skipFiles = 0) {
    const int before = Log(name, skipFiles).FullLines();
    const int64_t start = clock.MonotonicMs();
    while (clock.MonotonicMs() - start <= limitMs) {
      RunFor(kStepMs);
      if (::testing::Test::HasFatalFailure()) return -1;
      if (Log(name, skipFiles).FullLines() > before) return clock.MonotonicMs() - start;
    }
    return -1;
  }
  // The log's next full line comes within the bound, and from its last line
  // before on every instant it misses is announced where it is missing.
  void ExpectTheLogGoesOnInTime(const std::string& name, const char* after, int skipFiles = 0) {
    const int64_t from = LastLineMs(name, skipFiles);
    const int64_t took = UntilTheNextFullLine(name, 4 * kBoundMs, skipFiles);
    EXPECT_GE(took, 0) << name << " after " << after << ": no line with every source's values\n"
                       << Messages();
    EXPECT_LE(took, kBoundMs + kRedeliverMs) << name << " after " << after << "\n" << Messages();
    ASSERT_NO_FATAL_FAILURE(RunFor(60000));
    ExpectEveryMissingLineAnnounced(name, after, skipFiles, from);
  }
  void ExpectEveryMissingLineAnnounced(const std::string& name, const char* after, int skipFiles = 0,
                                       int64_t fromMs = 0) {
    const TLogRead log = Log(name, skipFiles, fromMs);
    EXPECT_EQ(log.Missing, log.Announced) << name << " after " << after;
    std::string places;
    for (const std::string& m : log.Mismatches) places += "  " + m + "\n";
    EXPECT_TRUE(log.Mismatches.empty()) << name << " after " << after << ":\n" << places << Messages();
  }
  std::string Messages() {
    std::string text;
    for (const TMessageItem& item : form->MessageList().Items()) text += item.Text + "\n";
    return text;
  }
  // Ten minutes of device time with the log(s) written all along.
  void TenMinutes(const std::vector<std::string>& logs) {
    ASSERT_NO_FATAL_FAILURE(RunFor(kTenMinutesMs));
    for (const std::string& name : logs) {
      const TLogRead log = Log(name);
      EXPECT_GE(static_cast<int64_t>(log.Lines.size()), kTenMinutesMs / kIntervalMs - kBoundMs / kIntervalMs)
          << name << " while its sources ran: " << log.Lines.size() << " lines in " << log.Files << " files\n"
          << Messages();
    }
  }
  // Change Source answered with the demo source or with "No Connection".
  void ChangeSource(int32_t index, bool demo) {
    answer = [demo](QDialog& shown) {
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (dialog == nullptr) return false;
      dialog->ConnectionButton(8)->click();
      (demo ? dialog->DemoButton() : dialog->NoConnectionButton())->click();
      return dialog->OkClick();
    };
    Click("cmdSourceChange_" + std::to_string(index));
    answer = nullptr;
    // The change is carried out at the next display tick.
    const std::string wanted = demo ? "DemoData" : "none";
    ASSERT_TRUE(ProcessEventsUntil([&] {
      const std::shared_ptr<TSessionItem> s = GetSessionItem(index);
      return s && s->GetOpenString() == wanted && s->IsOpened() == demo;
    })) << Messages();
  }
  // The program ended as the operator ends it and started again on its
  // settings file, with the simulators on the same clock.
  void Restart() {
    // "Logging is active - Close application?": the operator says yes, and
    // the program saves its sources and logs as it closes.
    boxes.QueueAnswer(kIdYes);
    if (!form->Closing()) form->close();
    ASSERT_TRUE(form->Closing()) << "the main window did not close";
    ClearAppForms();
    form.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    testing::RegisterDeviceClockSimulator(clock);
    settings = std::make_shared<TZRVSettings>(dir.File("ZRV_App.ini"));
    settings->SetAutoSaveSettings(true);
    testing::InstallSettings(settings, dir);
    // As the program body starts it: the sources and logs come from the file.
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), {}, {}, false});
    form->SetDiskFreeProbe([](const std::string&) { return 100.0; });
    CreateAppForms(*form);
    form->FormCreate();
    form->SetProfileFileChooser([](bool, const std::string&) { return std::string(); });
    form->SetProtectedExecDialog([](QDialog&) { return 0; });
    form->SetOptionDialogRunner([](QDialog&) { return false; });
    form->SetLogDefinitionRunner([](TFormLogFileDefinition&) { return false; });
    form->LosGehts();
  }

  // Sources A and B, log "ab" of both, and ten minutes of its lines.
  void TwoSourcesLoggedForTenMinutes() {
    ASSERT_NO_FATAL_FAILURE(StartWithSources(2));
    ASSERT_NO_FATAL_FAILURE(AddLog("ab", {0, 1}));
    ASSERT_NO_FATAL_FAILURE(TenMinutes({"ab"}));
  }

  testing::TDeviceClock clock;
};

TEST_F(LongRunJourneysTest, ReOpenOfBAfterTenMinutesLetsTheLogGoOnInTime) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesLoggedForTenMinutes());
  Click("cmdSourceReOpen_1");
  ExpectTheLogGoesOnInTime("ab", "Re-Open of B");
  // Once more after another ten minutes.
  ASSERT_NO_FATAL_FAILURE(TenMinutes({"ab"}));
  Click("cmdSourceReOpen_1");
  ExpectTheLogGoesOnInTime("ab", "the second Re-Open of B");
}

TEST_F(LongRunJourneysTest, ReOpenOfAAfterTenMinutesLetsTheLogGoOnInTime) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesLoggedForTenMinutes());
  Click("cmdSourceReOpen_0");
  ExpectTheLogGoesOnInTime("ab", "Re-Open of A");
}

TEST_F(LongRunJourneysTest, ChangeSourceWithAReconnectAfterTenMinutesLetsTheLogGoOnInTime) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesLoggedForTenMinutes());
  ASSERT_NO_FATAL_FAILURE(ChangeSource(1, false));
  ASSERT_NO_FATAL_FAILURE(RunFor(20000));
  ASSERT_NO_FATAL_FAILURE(ChangeSource(1, true));
  ExpectTheLogGoesOnInTime("ab", "Change Source of B to no connection and back");
}

TEST_F(LongRunJourneysTest, ClearBufferAfterTenMinutesLetsTheLogGoOnInTime) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesLoggedForTenMinutes());
  Click("cmdActionClearTransmit_1");
  ExpectTheLogGoesOnInTime("ab", "Clear Buffer of B");
}

TEST_F(LongRunJourneysTest, ARestartOfTheProgramAfterTenMinutesLetsTheLogGoOnInTime) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesLoggedForTenMinutes());
  const int filesBefore = Log("ab").Files;
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NE(GetSessionItem(0), nullptr);
  ASSERT_NE(GetSessionItem(1), nullptr);
  // The restarted program's log goes on in files of its own.
  ExpectTheLogGoesOnInTime("ab", "a restart of the program", filesBefore);
}

TEST_F(LongRunJourneysTest, TwoLogsOnOneMainSourceGoOnInTimeAfterAReOpen) {
  ASSERT_NO_FATAL_FAILURE(StartWithSources(3));
  ASSERT_NO_FATAL_FAILURE(AddLog("ab", {0, 1}));
  ASSERT_NO_FATAL_FAILURE(AddLog("ac", {0, 2}));
  ASSERT_NO_FATAL_FAILURE(TenMinutes({"ab", "ac"}));
  const int64_t from = LastLineMs("ac");
  Click("cmdSourceReOpen_1");
  ExpectTheLogGoesOnInTime("ab", "Re-Open of B");
  // The log of A and C never waited for B.
  EXPECT_GE(UntilTheNextFullLine("ac", kIntervalMs + kStepMs), 0) << Messages();
  ExpectEveryMissingLineAnnounced("ac", "Re-Open of B", 0, from);
}

}  // namespace
}  // namespace zrv
