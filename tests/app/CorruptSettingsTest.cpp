// A settings file an operator damaged by hand, started the way the program
// starts (the body's settings, the main window with its forms, created and
// started): every value the program cannot read takes its default and is
// told once (message list and debug log), and the program starts with the
// rest of its workspace. Stored counts that are damaged keep the stored
// sessions and views.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "app/ZRV_App_64.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/Notifications.h"
#include "logging/ZRV_MultiSampler.h"
#include "source/Gathera.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

using TKeys = std::map<std::string, std::string>;

TKeys KeysOf(const std::string& text) {
  TKeys keys;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string line = text.substr(from, end - from);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 1));
    from = end + 1;
  }
  return keys;
}

std::string TextOf(const TKeys& keys) {
  std::string text;
  for (const auto& [name, value] : keys) text += name + "=" + value + "\n";
  return text;
}

// Values a typed reader takes: integers, floats and bools.
bool IsTypedValue(const std::string& value) {
  static const std::regex number("-?[0-9]+([.,][0-9]+)?([eE][-+]?[0-9]+)?");
  return value == "True" || value == "False" || std::regex_match(value, number);
}

// Texts that only look like numbers: flags ("1111..." under a channel
// selector's prefix, "...Persist", "TestOptions", a grid's columns, a log
// definition's channels) and code lists, which their owners read character
// by character or element by element.
bool IsFlagsOrList(const std::string& key) {
  static const std::regex texts(".*(_|Persist|TestOptions|_Codes|_Columns|_Enabled[0-9]+)");
  return std::regex_match(key, texts);
}

// Lines of the debug log that tell the key as an error.
std::size_t ToldInLog(const std::string& log, const std::string& key) {
  const std::string part = "(key " + key + ")";
  std::size_t told = 0;
  std::size_t from = 0;
  while (from < log.size()) {
    const std::size_t end = std::min(log.find('\n', from), log.size());
    const std::string line = log.substr(from, end - from);
    if (line.find("ERROR: ") != std::string::npos && line.find(part) != std::string::npos) ++told;
    from = end + 1;
  }
  return told;
}

// Settings whose damage changes what is restored: each is damaged alone.
bool IsStructural(const std::string& key) {
  static const std::regex structural("SessionCount|ChildCount|Session_[0-9]+_SessionType|View_[0-9]+_Id");
  return std::regex_match(key, structural);
}

class CorruptSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateMessageCodeTables();
    testing::UseProgramSources();
    SetMessageBoxes(&boxes);
  }
  void TearDown() override {
    End();
    SetMessageBoxes(nullptr);
  }

  // Starts as the program body does, in a debug folder of its own.
  void Start(const TKeys& app, const std::string& debugConf = "") {
    TKeys keys = app;
    keys["DebugRootFolder"] = dir.File("Debug" + std::to_string(++starts)) + "/";
    keys["LogRootFolder"] = dir.File("Logs") + "/";
    WriteText(dir.File("ZRV_App.ini"), TextOf(keys));
    WriteText(dir.File("ZRV_DebugConf.ini"), debugConf);
    std::vector<std::string> problems;
    InstallProgramSettings(dir.Path() + "/", problems);
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), {}, problems});
    form->SetDiskFreeProbe([](const std::string&) { return 100.0; });
    CreateAppForms(*form);
    started = StartMainForm(*form);
  }
  // Ends as SIGTERM does (settings saved); the saved settings.
  TKeys End() {
    if (form && !form->Closing()) {
      form->DoEndSession();
      testing::ProcessEventsUntil([this] { return form->Closing(); });
    }
    ClearAppForms();
    form.reset();
    Gathera_Finalize();
    SetZRVSettings(nullptr);
    SetDebugConf(nullptr);
    return KeysOf(ReadText(dir.File("ZRV_App.ini")));
  }
  // The debug log files of this start, joined.
  std::string DebugLog() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(dir.File("Debug" + std::to_string(starts)), ec))
      if (entry.path().extension() == ".txt") text += ReadText(entry.path().string());
    return text;
  }
  // How often the message list and the debug log (as an error) told that key.
  std::pair<std::size_t, std::size_t> Told(const std::string& key) {
    const std::string part = "(key " + key + ")";
    std::size_t listed = 0;
    for (const TMessageItem& item : form->MessageItems())
      if (item.Code == TMainForm::kIniErrorCode && item.Text.find(part) != std::string::npos) ++listed;
    const std::size_t logged = ToldInLog(DebugLog(), key);
    return {listed, logged};
  }
  // The keys of the running program's settings.
  static TKeys Running() {
    std::string text;
    for (const std::string& line : GetZRVSettings()->Lines()) text += line + "\n";
    return KeysOf(text);
  }
  std::multiset<std::string> ViewKinds(const TKeys& keys) const {
    std::multiset<std::string> kinds;
    for (const auto& [name, value] : keys)
      if (std::regex_match(name, std::regex("View_[0-9]+_Id"))) kinds.insert(value);
    return kinds;
  }

  // A workspace as a run of the program leaves it: two sources (a counter
  // and a sensor), a view of every kind, a log definition and a
  // notification rule, every key the program reads written back.
  TKeys Workspace() {
    TKeys keys = {{"SessionCount", "2"},
                  {"Session_0_SessionType", "0"},
                  {"Session_0_OpenString", "DemoData"},
                  {"Session_0_FriendlyName", "Rack 1"},
                  {"Session_1_SessionType", "1"},
                  {"Session_1_OpenString", "DemoSensor"},
                  {"Session_1_FriendlyName", "Room"},
                  {"eMail_Config_Host", "mail.example"},
                  {"Debug_LogMain", "2"}};
    const std::vector<std::pair<int, int>> views = {{1, 0}, {2, 0}, {3, 0}, {4, 0},  {5, 0},
                                                    {6, 0}, {7, 1}, {9, 0}, {11, 0}, {1, 1}};
    for (std::size_t n = 1; n <= views.size(); ++n) {
      const std::string prefix = "View_" + std::to_string(n) + "_";
      keys[prefix + "Id"] = std::to_string(views[n - 1].first);
      keys[prefix + "Session"] = std::to_string(views[n - 1].second);
    }
    keys["ChildCount"] = std::to_string(views.size());
    Start(keys);
    EXPECT_TRUE(started);
    auto def = std::make_unique<TLogDefinition>();
    TLogEnabledMatrix enabled{};
    enabled[0][0] = true;
    def->AddSimple(
        std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, TLogStringClass::Standard, enabled));
    def->FileName = dir.File("Logs/a.txt");
    form->MultiSampler()->BaseAddDefinition(std::move(def));
    auto rule = std::make_shared<TNotification>();
    rule->Codes = {-1};
    rule->Lines = {"first line"};
    rule->Address = "operator@example";
    rule->Subject = "counter";
    rule->SetEnabled(true);
    form->Notifications()->Add(rule);
    const TKeys saved = End();
    // A second run reads what the first one saved: every key is there now.
    Start(saved);
    EXPECT_TRUE(started);
    return End();
  }

  TempFolder dir;
  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
  TNonInteractiveMessageBoxes boxes;
  std::unique_ptr<TMainForm> form;
  bool started = false;
  int starts = 0;
};

struct TDamage {
  const char* name;
  std::string value;
};

// Every typed value of a whole workspace damaged at once, for one kind of
// damage: the program starts, tells each key once, and keeps the rest. Each
// kind is a suite of its own, so that the kinds run side by side.
class CorruptSettingsDamageTest : public CorruptSettingsTest {
 protected:
  // The keys whose damaged value was never read (the caller checks them).
  std::set<std::string> DamageAll(const TDamage& damage) {
    const TKeys workspace = Workspace();
    EXPECT_GT(workspace.size(), 300u) << "the workspace lists every key the program reads";
    std::set<std::string> unreadKeys;
    TKeys keys = workspace;
    std::vector<std::string> damaged;
    for (auto& [name, value] : keys) {
      // The structural ones are damaged alone below
      // (AutoSaveSettings is set by every start, its stored value unread.)
      if (!IsTypedValue(value) || IsFlagsOrList(name) || IsStructural(name) || name == "AutoSaveSettings")
        continue;
      value = damage.value;
      damaged.push_back(name);
    }
    Start(keys);
    EXPECT_TRUE(started) << damage.name;
    if (!started) return unreadKeys;
    const TKeys running = Running();
    for (const std::string& key : damaged) {
      const auto [listed, logged] = Told(key);
      // Told once; or not read at all (a panel the source has not): then
      // the value is still the damaged one, and the save below rewrites it.
      const bool unread = running.count(key) != 0 && running.at(key) == damage.value;
      EXPECT_EQ(listed, unread ? 0u : 1u) << key;
      EXPECT_EQ(logged, unread ? 0u : 1u) << key;
      if (unread) unreadKeys.insert(key);
    }
    const TKeys saved = End();
    for (const std::string& key : damaged) {
      EXPECT_TRUE(saved.count(key)) << key;
      if (saved.count(key)) {
        EXPECT_TRUE(IsTypedValue(saved.at(key))) << key << "=" << saved.at(key).substr(0, 50);
      }
    }
    // The rest: every text (but a graph's scales, which follow its damaged
    // mode), the sources and the views.
    for (const auto& [name, value] : workspace) {
      if (IsTypedValue(value) || name.rfind("Debug", 0) == 0 || name.find("_Scale_") != std::string::npos)
        continue;
      EXPECT_TRUE(saved.count(name)) << name;
      if (saved.count(name)) {
        EXPECT_EQ(saved.at(name), value) << name;
      }
    }
    EXPECT_EQ(saved.at("SessionCount"), workspace.at("SessionCount"));
    EXPECT_EQ(ViewKinds(saved), ViewKinds(workspace));
    return unreadKeys;
  }
};

class CorruptSettingsNoNumberTest : public CorruptSettingsDamageTest {};
class CorruptSettingsBeyond32BitsTest : public CorruptSettingsDamageTest {};
class CorruptSettingsEmptyTest : public CorruptSettingsDamageTest {};
class CorruptSettingsVeryLongTest : public CorruptSettingsDamageTest {};

TEST_F(CorruptSettingsNoNumberTest, EveryUnreadableValueIsToldOnceAndTheRestOfTheWorkspaceStays) {
  const std::set<std::string> unreadKeys = DamageAll({"NoNumber", "abc"});
  // What was not told is never read: taken out of the file, none of it
  // comes back while the program runs (a read adds a missing key).
  TKeys keys = Workspace();
  for (const std::string& key : unreadKeys) keys.erase(key);
  Start(keys);
  ASSERT_TRUE(started);
  const TKeys running = Running();
  for (const std::string& key : unreadKeys) EXPECT_EQ(running.count(key), 0u) << key << " is read, not told";
}

// (A value beyond 32 bits is still one for the 64-bit readers.)
TEST_F(CorruptSettingsBeyond32BitsTest, EveryUnreadableValueIsToldOnceAndTheRestOfTheWorkspaceStays) {
  DamageAll({"Beyond32Bits", "99999999999"});
}

TEST_F(CorruptSettingsEmptyTest, EveryUnreadableValueIsToldOnceAndTheRestOfTheWorkspaceStays) {
  DamageAll({"Empty", ""});
}

TEST_F(CorruptSettingsVeryLongTest, EveryUnreadableValueIsToldOnceAndTheRestOfTheWorkspaceStays) {
  DamageAll({"VeryLongText", std::string(5000, 'x')});
}

// A damaged count or kind: the stored sources and views are still restored.
TEST_F(CorruptSettingsTest, DamagedCountsKeepTheStoredSourcesAndViews) {
  const TKeys workspace = Workspace();
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"SessionCount", "abc"},     {"SessionCount", "2147483647"}, {"SessionCount", "-5"},
      {"ChildCount", "x"},         {"ChildCount", "2147483647"},   {"Session_1_SessionType", "?"},
      {"View_3_Id", "99999999999"}};
  for (const auto& [key, value] : damages) {
    SCOPED_TRACE(key + "=" + value);
    TKeys keys = workspace;
    keys[key] = value;
    Start(keys);
    ASSERT_TRUE(started);
    const bool unreadable = value == "abc" || value == "x" || value == "?" || value == "99999999999";
    EXPECT_EQ(Told(key).first, unreadable ? 1u : 0u);
    const TKeys saved = End();
    EXPECT_EQ(saved.at("SessionCount"), workspace.at("SessionCount"));
    EXPECT_EQ(saved.at("Session_1_OpenString"), "DemoSensor");
    if (key == "View_3_Id") {
      EXPECT_EQ(ViewKinds(saved).size(), ViewKinds(workspace).size() - 1) << "only that view is lost";
    } else if (key != "Session_1_SessionType") {
      EXPECT_EQ(ViewKinds(saved), ViewKinds(workspace));
    }
  }
}

TEST_F(CorruptSettingsTest, DamagedDebugSwitchesTakeTheirDefaultsAndAreToldOnce) {
  std::string conf;
  for (int area = 1; area <= TDebugConf::kAreaCount; ++area) conf += TDebugConf::AreaKey(area) + "=on\n";
  Start(
      {{"SessionCount", "1"}, {"Session_0_OpenString", "none"}, {"ChildCount", "0"}, {"Debug_LogMain", "2"}},
      conf);
  ASSERT_TRUE(started);
  TDebugConf defaults("");
  defaults.ReadFlags();
  for (int area = 1; area <= TDebugConf::kAreaCount; ++area) {
    const std::string key = TDebugConf::AreaKey(area);
    EXPECT_EQ(GetDebugConf()->IsEnabled(area), defaults.IsEnabled(area)) << key;
    const auto [listed, logged] = Told(key);
    EXPECT_EQ(listed, 1u) << key;
    EXPECT_EQ(logged, 1u) << key;
  }
  End();
  const TKeys saved = KeysOf(ReadText(dir.File("ZRV_DebugConf.ini")));
  EXPECT_EQ(saved.at("Main"), "True");
  EXPECT_EQ(saved.at("Menu"), "False");
}

// The operator's journey of the report: stored places that are no 32-bit
// integer, the real executable started beside them.
TEST(CorruptSettingsProgramTest, StoredPlacesThatAreNoIntegerNoLongerEndTheProgram) {
  for (const std::string value : {"abc", "99999999999"}) {
    SCOPED_TRACE(value);
    testing::TAppFolder folder;
    const std::filesystem::path ini = folder.File("ZRV_App.ini");
    testing::WriteFileText(ini,
                           "Debug_LogMain=2\nSessionCount=1\nSession_0_SessionType=0\n"
                           "Session_0_OpenString=none\nSession_0_FriendlyName=Rack\nChildCount=0\n"
                           "Main_Left=" +
                               value + "\nInfo_0_Left=" + value + "\nViewMessage_Left=" + value + "\n");
    testing::TAppProcess app(folder);
    ASSERT_TRUE(
        testing::WaitFor([&] { return folder.DebugLogHas("TMainForm.LosGehts END"); }, testing::kAppTimeout))
        << app.Output();
    const std::string log = folder.DebugLog();
    for (const char* key : {"Main_Left", "Info_0_Left", "ViewMessage_Left"})
      EXPECT_EQ(ToldInLog(log, key), 1u) << key << "\n" << log;
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Output();
    const TKeys saved = KeysOf(testing::ReadFileText(ini));
    EXPECT_TRUE(IsTypedValue(saved.at("Main_Left"))) << saved.at("Main_Left");
    EXPECT_EQ(saved.at("Session_0_FriendlyName"), "Rack");
    EXPECT_EQ(saved.at("SessionCount"), "1");
  }
}

}  // namespace
}  // namespace zrv
