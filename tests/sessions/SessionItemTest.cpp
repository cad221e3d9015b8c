// The session base: letters, copies and their lifetime in either order,
// the diagnostic folder, logger changes, sampler log types and the action.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sessions/SessionTestSupport.h"

namespace zrv {
namespace {

using testing::TSessionRecord;
using testing::TTestSession;

// Exercises one session and its copies through recording test doubles. Each fixture test starts
// from a main session at index 1 whose settings are already read, so its names carry the letter B
// and its log name is TSessionItem[1/False]. Close and debug-mode calls land in a shared record
// that outlives the session; other effects are looked up in the log text or the settings. A copy
// gets a record of its own, so a test can tell which of the two objects touched the device.
TEST(SessionLetterTest, LetterTable) {
  struct Case {
    int32_t index;
    char letter;
  };
  // The letter is 'A' plus the index in one byte, with no stop at 'Z': 26 gives 65 + 26 = 91,
  // which is '['; 191 gives 256, which wraps to 0; 256 wraps round to 'A' again.
  for (const Case& c :
       {Case{0, 'A'}, Case{1, 'B'}, Case{25, 'Z'}, Case{26, '['}, Case{191, '\0'}, Case{256, 'A'}}) {
    EXPECT_EQ(SessionLetter(c.index), c.letter) << c.index;
  }
}

// Members are destroyed in reverse order, so main goes while its record and settings still exist.
// A test that checks what destruction does resets main itself, because nothing can be checked once
// the fixture is gone.
class SessionItemTest : public testing::SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    settings = LoadSettings("");
    record = std::make_shared<TSessionRecord>();
    main = std::make_unique<TTestSession>(logId, 1, settings, record);
    // Reading gives the session its key prefix, under which later setters write; the interval test
    // depends on that.
    main->ReadSettings("Session_1_");
    // Reading has itself recorded a debug mode. It is dropped so that tests see only the changes
    // they cause.
    record->DebugModes.clear();
  }
  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<TSessionRecord> record;
  std::unique_ptr<TTestSession> main;
};

TEST_F(SessionItemTest, NewSessionNamesItsChannelsByLetter) {
  const TTavro_ChannelData channels = main->GetChannelData();
  const TTavro_ChannelData virtuals = main->GetVirtualChannelData();
  EXPECT_EQ(channels.GetName(1), "Channel_B1");
  EXPECT_EQ(channels.GetName(24), "Channel_B24");
  EXPECT_EQ(virtuals.GetName(3), "VChannel_B3");
  EXPECT_EQ(virtuals.GetColor(1), ChannelPaletteColor(ctkVirtual, 1));
  // This is the value a session carries until a serial number is set.
  EXPECT_EQ(main->GetSerialNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(main->GetRateIndexFirst(), 0);
  EXPECT_EQ(main->GetRateIndexLast(), 13);
  // The log name joins the index and the copy flag, False for a main session. The store carries
  // the same pair, so its log lines can be matched to its session.
  EXPECT_EQ(main->GetLogName(), "TSessionItem[1/False]");
  EXPECT_EQ(main->GetDataManagement()->GetName(), "TDataManagement[1/False]");
}

TEST_F(SessionItemTest, TextForm) {
  main->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  // With an empty friendly name the separator before it is left out too.
  EXPECT_EQ(main->ToString(), "TSessionItem[1/False], DemoData");
  main->SetOpenParams("DemoData", 8, 0xFFFF00, "Lab");
  EXPECT_EQ(SessionToString(main.get()), "TSessionItem[1/False], DemoData, Lab");
  // The free function accepts a null pointer, which a member call could not.
  EXPECT_EQ(SessionToString(nullptr), "nil");
}

TEST_F(SessionItemTest, CopySharesStoreAndSymbolButNotTheRest) {
  // The main session gets values that differ from a new session's, so the checks below can tell
  // what was copied from what merely kept its default.
  main->SetOpenParams("DemoData", 8, 0x00FF00, "Lab");
  main->SetIntervalMs(100);
  main->SetDebugLog(2);
  ASSERT_EQ(main->SetDebugPath(dir.File("dbg")), "");
  auto copyRecord = std::make_shared<TSessionRecord>();
  TTestSession copy(*main, copyRecord);

  EXPECT_TRUE(copy.IsCopy());
  EXPECT_EQ(copy.GetIndex(), 1u);
  EXPECT_EQ(copy.GetLogName(), "TSessionItem[1/True]");
  // The pointers themselves are compared: both sessions work on one store and one symbol, not on
  // equal ones.
  EXPECT_EQ(copy.GetDataManagement(), main->GetDataManagement());
  EXPECT_EQ(copy.GetSymbol(), main->GetSymbol());
  EXPECT_EQ(copy.GetOpenString(), "DemoData");
  EXPECT_EQ(copy.GetFriendlyName(), "Lab");
  EXPECT_EQ(copy.GetColor(), 0x00FF00);
  EXPECT_EQ(copy.GetIntervalMs(), 100);
  EXPECT_EQ(copy.GetKeyPrefix(), "");  // not copied
  EXPECT_EQ(copy.GetDebugPath(), "");
  EXPECT_EQ(copy.GetDebugLog(), 0);

  // The tables are independent copies.
  TTavro_ChannelData table = main->GetChannelData();
  table.SetName(1, "Changed");
  // The local table is a copy too, so the new name reaches the main session only through this
  // call.
  main->SetChannelData(table);
  EXPECT_EQ(copy.GetChannelData().GetName(1), "Channel_B1");

  const std::string log = Log();
  // Copying leaves two lines: one under the False name that gives the source, and one under the
  // True name with the serial number the copy starts with.
  EXPECT_NE(log.find("TSessionItem[1/False].BaseCreateCopy aSession=1/False"), std::string::npos);
  EXPECT_NE(log.find("TSessionItem[1/True].BaseCreateCopy SerialNumber=FFFFFFFF"), std::string::npos);
}

TEST_F(SessionItemTest, SerialNumberIsPushedOnlyIntoCopies) {
  TTestSession copy(*main, std::make_shared<TSessionRecord>());
  // The main session ignores this call and keeps FFFFFFFF; the same call on the copy takes effect.
  main->BaseSetSerialNumber(0x1234);
  copy.BaseSetSerialNumber(0xCAFE0001);
  EXPECT_EQ(main->GetSerialNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(copy.GetSerialNumber(), 0xCAFE0001u);
  EXPECT_NE(Log().find("TSessionItem[1/True].BaseSetSerialNumber=CAFE0001"), std::string::npos);
}

TEST_F(SessionItemTest, MainSessionDiesBeforeItsCopy) {
  // A weak pointer watches the store without owning it. A shared one would keep it alive and make
  // the last check fail.
  std::weak_ptr<TDataManagement> store = main->GetDataManagement();
  // The main session's store notices point back at it, as a real session's do.
  TTestSession* owner = main.get();
  // The raw pointer dangles once main is reset, so neither this notice nor the reset notice may
  // still run after that.
  store.lock()->SetOnScaleFactor(
      [owner](int32_t kind, int32_t value) { owner->AddInfo(0, kind, std::to_string(value)); });
  store.lock()->SetOnReset([owner](int32_t code, TDataManagement*) { owner->AddInfo(code, 0, "reset"); });
  auto copyRecord = std::make_shared<TSessionRecord>();
  auto copy = std::make_unique<TTestSession>(*main, copyRecord);

  main.reset();
  // Destroying the main session closes the device exactly once, even though a copy still exists.
  EXPECT_EQ(record->CloseCount, 1);
  // This must stop the test on failure, since the lines below dereference store.lock().
  ASSERT_FALSE(store.expired());  // the copy still shows it

  // The copy goes on using the shared store and symbol; nothing reaches the
  // freed main session (AddressSanitizer would report it).
  copy->SetScaleFactor(hsShort, 5);
  // Together with the scale factor set above, these calls work the store whose notices were aimed
  // at the main session.
  store.lock()->AdvanceIndex(hsNone);
  store.lock()->Reset();
  EXPECT_EQ(copy->GetScaleFactor(hsShort), 5);
  EXPECT_EQ(copy->GetSymbol()->Letter(), 'B');
  EXPECT_EQ(copy->GetVirtualChannelCount(), 0);

  copy.reset();
  EXPECT_EQ(copyRecord->CloseCount, 0);  // a copy never touches the device
  // The copy was the last owner, so the store goes with it.
  EXPECT_TRUE(store.expired());
}

TEST_F(SessionItemTest, CopyDiesBeforeItsMainSession) {
  std::weak_ptr<TDataManagement> store = main->GetDataManagement();
  auto copyRecord = std::make_shared<TSessionRecord>();
  auto copy = std::make_unique<TTestSession>(*main, copyRecord);
  copy.reset();
  EXPECT_EQ(copyRecord->CloseCount, 0);
  EXPECT_EQ(record->CloseCount, 0);
  // The main session must still be able to use the shared store after the copy has gone.
  main->SetScaleFactor(hsLong, 60);
  EXPECT_EQ(main->GetScaleFactor(hsLong), 60);
  main.reset();
  EXPECT_EQ(record->CloseCount, 1);
  EXPECT_TRUE(store.expired());
}

TEST_F(SessionItemTest, FailingCloseOnDestructionIsLoggedNotThrown) {
  // The close is counted and then fails. An exception leaving a destructor would end the program,
  // so it has to be caught on the way and its text logged.
  main->throwOnClose = true;
  main.reset();
  EXPECT_EQ(record->CloseCount, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("TSessionItem[1/False].BaseDestroy"), std::string::npos);
  EXPECT_NE(log.find("device gone"), std::string::npos);
}

TEST_F(SessionItemTest, DebugPathIsCreatedTestedAndNormalised) {
  // The level is set before the path because the folder change is expected to reopen the log at
  // this level, seen below as the single entry 2.
  main->SetDebugLog(2);
  const std::string folder = dir.File("debug/sub");
  std::filesystem::create_directories(folder);
  {
    std::ofstream own(folder + "/test.txt");  // an operator's own file stays
    own << "kept";
  }
  EXPECT_EQ(main->SetDebugPath(folder), "");
  EXPECT_EQ(main->GetDebugPath(), folder + "/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::filesystem::file_size(folder + "/test.txt"), 4u);
  // The operator's file is removed first, so that anything left in the folder can only come from
  // the write test.
  std::filesystem::remove(folder + "/test.txt");
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the write test leaves nothing behind";
  EXPECT_EQ(record->DebugModes, std::vector<int32_t>{2});  // the log moves to the new folder

  // The path as now kept: nothing happens.
  EXPECT_EQ(main->SetDebugPath(folder + "/"), "");
  EXPECT_EQ(record->DebugModes.size(), 1u);

  const std::string windowsStyle = dir.File("other") + "\\";
  EXPECT_EQ(main->SetDebugPath(windowsStyle), "");
  // A trailing backslash turns into the one forward slash; no second separator is added.
  EXPECT_EQ(main->GetDebugPath(), dir.File("other") + "/");
}

TEST_F(SessionItemTest, DebugPathUnderARegularFileIsRefused) {
  main->SetDebugLog(0);
  const std::string plain = dir.File("plain");
  testing::WriteText(plain, "x");
  // A valid folder is set first, so that the refused path has something to leave unchanged.
  ASSERT_EQ(main->SetDebugPath(dir.File("kept")), "");
  const std::string error = main->SetDebugPath(plain + "/sub");
  // rfind with position 0 tests only the start of the text, which leaves the reason after it open.
  // The path shown already ends in a slash, so it is normalised before it is tried.
  EXPECT_EQ(error.rfind("Invalid path(" + plain + "/sub/): ", 0), 0u) << error;
  EXPECT_EQ(main->GetDebugPath(), dir.File("kept") + "/");
  EXPECT_TRUE(record->DebugModes.empty());  // debug log off: not reopened
  EXPECT_NE(Log().find("TSessionItem[1/False].BaseSetDebugPath(" + plain + "/sub/) failed"),
            std::string::npos);
}

TEST_F(SessionItemTest, LoggerChangeIsLoggedOnBothLoggers) {
  const int32_t other = CreateLogger();
  const std::string otherName = dir.File("other.log");
  LogSetFile(other, otherName, false);
  main->SetLogId(other);
  // The store follows its session to the new logger; otherwise its lines would go on into the old
  // log.
  EXPECT_EQ(main->GetDataManagement()->GetLogId(), other);
  LogSetFile(other, "", false);
  // The old log names the new logger and the new log confirms the change, so a reader can follow
  // the session from one to the other.
  EXPECT_NE(Log().find("TSessionItem[1/False].BaseSetLogId change LogId to " + std::to_string(other)),
            std::string::npos);
  EXPECT_NE(testing::ReadText(otherName).find("TSessionItem[1/False].BaseSetLogId LogId changed"),
            std::string::npos);
}

TEST_F(SessionItemTest, SamplerLogTypesReachTheStore) {
  main->AddSamplerLogTypes(0x3);
  main->AddSamplerLogTypes(0x8000);
  // Types are added to the mask, not replaced: 0x3 and 0x8000 give 0x8003.
  EXPECT_EQ(main->GetSamplerLogTypes(), 0x8003u);
  // The query takes a bit number, not a mask: 15 stands for 0x8000.
  EXPECT_TRUE(main->GetDataManagement()->IsSamplerLogType(15));
  main->BaseResetSamplerLogTypes();
  EXPECT_EQ(main->GetDataManagement()->GetSamplerLogTypes(), 0u);
  EXPECT_NE(Log().find("TSessionItem[1/False].AddSamplerLogTypes 00008000 -> 00008003"), std::string::npos);
}

TEST_F(SessionItemTest, ActionFollowsTheCheckedState) {
  std::vector<bool> states;
  main->SetChecked(true);
  // Setting the action calls it at once with the current state, which gives the first true; the
  // change to false gives the second entry.
  main->SetAction([&](bool checked) { states.push_back(checked); });
  main->SetChecked(false);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(SessionItemTest, IntervalIsWrittenOnlyWhenItChanges) {
  main->SetIntervalMs(1000);
  // The marker is written behind the session's back. If setting the same interval wrote again, it
  // would be replaced by 1000.
  settings->WriteString("Session_1_Interval", "marker");
  main->SetIntervalMs(1000);
  EXPECT_EQ(Value(*settings, "Session_1_Interval"), "marker");
  main->SetIntervalMs(10);
  EXPECT_EQ(Value(*settings, "Session_1_Interval"), "10");
}

TEST_F(SessionItemTest, RenumberingKeepsTheObject) {
  main->BaseUpdateIndex(4);
  EXPECT_EQ(main->GetIndex(), 4u);
  // The letter follows the new index: 'A' + 4 is 'E'. The log line below still carries the old
  // index in its name.
  EXPECT_EQ(main->GetLetter(), 'E');
  EXPECT_NE(Log().find("TSessionItem[1/False].BaseUpdateIndex old=1, new=4"), std::string::npos);
}

}  // namespace
}  // namespace zrv
