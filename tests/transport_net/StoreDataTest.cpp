/*
 * Drives the measuring data store through minutes, hours and restarts with a clock set by hand,
 * and compares the files it leaves byte for byte. Lines wait in memory until one arrives after the
 * minute has ended; that line is saved with them in a minute file, and the minute files of a
 * finished hour are joined into one archive file. Destroying a store writes what is waiting plus a
 * state file, which the next store on the same root picks up. The clock must be set before a store
 * is opened, fed or destroyed, because the record times come from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreData.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// All times fall on one date, which is why the file names below start with 20250101.
double At(int hour, int minute, int second, int ms = 0) {
  return EncodeDateTime({2025, 1, 1, hour, minute, second, ms});
}

// The time the store reads from the clock when it is set to at.
double Wall(double at) {
  // The time goes through microseconds and back, which can change the last bits of the double.
  // Expected records need the same detour to match byte for byte.
  return UnixToDateTime(static_cast<double>(ManualClock(at).WallUs()) / 1e6);
}

// A record as the files hold it, built byte by byte, for a minute started
// when the clock read start and saved when it read end.
std::string Rec(double start, double end, const std::vector<std::string>& lines) {
  start = Wall(start);
  end = Wall(end);
  std::string data;
  // The size is cast to one byte, so a line given here may have 255 characters at most.
  for (const std::string& l : lines) data += static_cast<char>(l.size()) + l;
  std::string out;
  for (double d : {start, end}) {
    uint64_t bits = 0;
    // Copying the bits and shifting them out gives the low byte first whatever the byte order of
    // the machine.
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i));
  }
  for (int i = 0; i < 4; ++i) out += static_cast<char>(data.size() >> (8 * i));
  return out + data;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception, so an empty
  // result doesn't prove that the folder exists. Directory order is unspecified, hence the sort
  // below.
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A store on a temporary root with the clock at 2025-01-01 (UTC) in hand.
class StoreDataTest : public ::testing::Test {
 protected:
  void SetUp() override { clock.SetLocalNow(At(10, 0, 10)); }

  // The caller owns the store and destroys it before the fixture's members go, so errors raised
  // during its shutdown still reach the list.
  std::unique_ptr<TStoreDataClass> Open(bool enable = true) {
    auto store = std::make_unique<TStoreDataClass>(
        -1, root.Path(), [this](const std::string& text) { errors.push_back(text); });
    store->SetEnabled(enable);
    return store;
  }
  void Add(TStoreDataClass& store, double at, const std::string& line) {
    // The clock is moved first because AddData takes no time argument and reads it from there.
    clock.SetLocalNow(at);
    store.AddData(line);
  }
  std::string Current(const std::string& name) {
    return ReadText(root.File("MeasuringData_Current/" + name));
  }
  std::string Archive(const std::string& name) {
    return ReadText(root.File("MeasuringData_Archive/" + name));
  }
  std::vector<std::string> CurrentFiles() { return FilesIn(root.File("MeasuringData_Current")); }
  std::vector<std::string> ArchiveFiles() { return FilesIn(root.File("MeasuringData_Archive")); }

  TempFolder root;
  ManualClock clock;
  // Declared after clock, which it refers to, and therefore destroyed before it.
  ScopedClock scoped{clock};
  std::vector<std::string> errors;
};

// Follows the lock file through a store's life: construction alone makes no folders, enabling
// creates them together with the lock, disabling leaves the lock in place, and destruction removes
// it.
TEST_F(StoreDataTest, EnablingCreatesFoldersAndTheLockFile) {
  auto store = Open(false);
  EXPECT_EQ(store->Root(), root.Path() + "/");
  EXPECT_FALSE(fs::exists(store->CurrentFolder()));
  EXPECT_EQ(store->CurrentFileName(At(10, 1, 0)), root.Path() + "/MeasuringData_Current/20250101_100100.dat");
  // The archive name keeps the hour and drops the rest, so 10:34:56.789 gives 100000.
  EXPECT_EQ(store->ArchiveFileName(At(10, 34, 56, 789)),
            root.Path() + "/MeasuringData_Archive/20250101_100000.dat");
  store->SetEnabled(true);
  EXPECT_TRUE(fs::is_directory(store->CurrentFolder()));
  EXPECT_TRUE(fs::is_directory(store->ArchiveFolder()));
  EXPECT_EQ(ReadText(root.File("Measuring Data Write Access is exclusive")), GetExeFileName());
  store->SetEnabled(false);
  EXPECT_TRUE(store->NeedsInit());
  EXPECT_TRUE(fs::exists(root.File("Measuring Data Write Access is exclusive")));
  store.reset();
  EXPECT_FALSE(fs::exists(root.File("Measuring Data Write Access is exclusive")));
}

TEST_F(StoreDataTest, DisabledStoreAndEmptyLinesStoreNothing) {
  auto store = Open(false);
  // Given while the store is disabled, this line is lost for good. It does not turn up after
  // enabling, even once the minute is over.
  Add(*store, At(10, 0, 20), "a");
  store->SetEnabled(true);
  Add(*store, At(10, 0, 30), "");
  Add(*store, At(10, 1, 30), "");
  EXPECT_TRUE(CurrentFiles().empty());
}

TEST_F(StoreDataTest, LineThatFindsTheMinuteOverIsStoredWithIt) {
  auto store = Open();
  Add(*store, At(10, 0, 10), "a");
  Add(*store, At(10, 0, 59, 900), "b");
  EXPECT_TRUE(CurrentFiles().empty());
  // The first line past the minute triggers the save. The file is named after the minute that
  // ended, but the record's end time is the arrival of this line, 10:01:00.200.
  Add(*store, At(10, 1, 0, 200), "c");
  EXPECT_EQ(CurrentFiles(), std::vector<std::string>{"20250101_100000.dat"});
  EXPECT_EQ(Current("20250101_100000.dat"), Rec(At(10, 0, 10), At(10, 1, 0, 200), {"a", "b", "c"}));
  // The next minute started with that line's time as its stamp.
  Add(*store, At(10, 2, 0, 0), "d");
  // 10:02:00.000 already counts as the next minute. The start equals the end of the record before,
  // so there is no gap between the two.
  EXPECT_EQ(Current("20250101_100100.dat"), Rec(At(10, 1, 0, 200), At(10, 2, 0), {"d"}));
}

TEST_F(StoreDataTest, MinuteZeroJoinsTheHourAndDeletesItsMinuteFiles) {
  auto store = Open();
  Add(*store, At(10, 58, 30), "a");
  Add(*store, At(10, 59, 30), "b");
  // This line closes the 10:59 minute and with it the hour. The archive is the two minute records
  // one after the other, and its first start time is that of the first line, not of enabling.
  Add(*store, At(11, 0, 5), "c");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{"20250101_100000.dat"});
  EXPECT_EQ(Archive("20250101_100000.dat"),
            Rec(At(10, 58, 30), At(10, 59, 30), {"a", "b"}) + Rec(At(10, 59, 30), At(11, 0, 5), {"c"}));
  EXPECT_TRUE(CurrentFiles().empty());
  // Any time within the hour finds its file.
  EXPECT_TRUE(store->ArchiveExists(At(10, 30, 0)));
  EXPECT_FALSE(store->ArchiveExists(At(11, 30, 0)));
}

TEST_F(StoreDataTest, SkippedMinuteZeroStillClosesTheHour) {
  auto store = Open();
  Add(*store, At(10, 59, 30), "a");
  Add(*store, At(11, 5, 10), "b");  // saves the 10:59 minute, the next one is 11:05
  // No line came during minute 0, so the hour is closed by the first save after it. Line b belongs
  // to the 10:00 hour although it arrived at 11:05:10, since it is stored with the minute it
  // ended.
  EXPECT_EQ(Archive("20250101_100000.dat"), Rec(At(10, 59, 30), At(11, 5, 10), {"a", "b"}));
  Add(*store, At(11, 5, 30), "c");
  Add(*store, At(12, 10, 0), "d");  // saves 11:05 and, with it, the 11:00 hour
  EXPECT_EQ(ArchiveFiles(), (std::vector<std::string>{"20250101_100000.dat", "20250101_110000.dat"}));
  EXPECT_EQ(Archive("20250101_110000.dat"), Rec(At(11, 5, 10), At(12, 10, 0), {"c", "d"}));
  EXPECT_TRUE(CurrentFiles().empty());
}

TEST_F(StoreDataTest, OverlongLineIsLeftOutWithoutHarmingItsNeighbours) {
  auto store = Open();
  Add(*store, At(10, 0, 10), std::string(255, 'x'));
  // The length byte in the file can't express 256, so the line is counted and reported instead of
  // being stored.
  Add(*store, At(10, 0, 20), std::string(256, 'y'));
  Add(*store, At(10, 1, 0), "z");
  EXPECT_EQ(store->SkippedLines(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], ".AddData: line of 256 bytes left out, longer than 255 (1 so far)");
  EXPECT_EQ(Current("20250101_100000.dat"), Rec(At(10, 0, 10), At(10, 1, 0), {std::string(255, 'x'), "z"}));
}

TEST_F(StoreDataTest, SaveArchiveGoesOnPastAnUnreadableFile) {
  auto store = Open();
  const std::string a = store->CurrentFolder() + "20250101_100000.dat";
  const std::string missing = store->CurrentFolder() + "20250101_100100.dat";
  const std::string c = store->CurrentFolder() + "20250101_100200.dat";
  // These aren't valid records. SaveArchive joins the files as plain bytes, which is why AAACCC
  // comes out.
  WriteText(a, "AAA");
  WriteText(c, "CCC");
  const std::string hour = store->ArchiveFolder() + "20250101_100000.dat";
  ASSERT_TRUE(store->SaveArchive({a, missing, c}, hour, true));
  EXPECT_EQ(ReadText(hour), "AAACCC");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(c));
  // One missing file causes two errors; the one checked is the second, from SaveArchive itself.
  // The call still succeeds, and the two files it could read are gone afterwards.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], ".SaveArchive: Can't read file: " + missing);
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{"20250101_100000.dat"});  // no temporary left
}

TEST_F(StoreDataTest, FailedMinuteSaveKeepsTheLinesWaiting) {
  auto store = Open();
  Add(*store, At(10, 0, 10), "a");
  // With its folder gone the minute file can't be written, so the next save fails.
  fs::remove_all(store->CurrentFolder());
  Add(*store, At(10, 1, 0), "b");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(
                " Error on saving current file: " + store->CurrentFolder() + "20250101_100000.dat\r\n", 0),
            0u);
  fs::create_directories(store->CurrentFolder());
  // The next line tries again. File name and start time still belong to the 10:00 minute, and the
  // end moves to 10:01:05.
  Add(*store, At(10, 1, 5), "c");
  EXPECT_EQ(Current("20250101_100000.dat"), Rec(At(10, 0, 10), At(10, 1, 5), {"a", "b", "c"}));
}

// Without an error callback the store's two-line errors reach its log as
// two lines: the message, and the reason under it in the text column; a
// line break in a file name stays escaped.
TEST_F(StoreDataTest, ErrorsWithAReasonAreLoggedAsTwoLines) {
  // A fixed 50 percent replaces the reading of the real disk, so the machine's free space has no
  // say in this test.
  SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
  TempFolder logs;
  const int32_t logId = CreateLogger();
  LogSetFile(logId, logs.File("store.txt"), false);
  ASSERT_TRUE(LogIsOpen(logId)) << LogGetLastError(logId);
  {
    TStoreDataClass store(logId, root.Path());
    store.SetEnabled(true);
    Add(store, At(10, 0, 10), "a");
    fs::remove_all(store.CurrentFolder());
    Add(store, At(10, 1, 0), "b");
    std::string content;
    EXPECT_FALSE(store.Loader().ReadWholeFile(root.File("gone\r\n.dat"), content));
    // The store is destroyed at the end of this block and writes its waiting lines then, for which
    // the folder has to exist again.
    fs::create_directories(store.CurrentFolder());
  }
  LogSetFile(logId, "", false);
  SetLogDiskFreePercentFunc(nullptr);
  const std::string text = ReadText(logs.File("store.txt"));
  const std::string column(30, ' ');
  EXPECT_NE(text.find("ERROR: ### Store Error on saving current file: " + root.Path() +
                      "/MeasuringData_Current/20250101_100000.dat\r\n" + column),
            std::string::npos)
      << text;
  // The line break inside the file name shows up as \x0D\x0A in the text, while the one before the
  // reason is real and followed by 30 spaces.
  EXPECT_NE(text.find("ERROR: ### StoreDataLoader Error on reading file: " + root.File("gone\\x0D\\x0A.dat") +
                      "\r\n" + column + "No such file or directory\r\n"),
            std::string::npos)
      << text;
  // The break between message and reason must not be escaped, or both would end up in one line.
  EXPECT_EQ(text.find("\\x0D\\x0A" + column), std::string::npos);
}

// A link planted in the store under the next minute's name (or the old fixed
// temporary name) is replaced by the file; its target stays as it was.
TEST_F(StoreDataTest, PlantedLinkIsReplacedNeverWrittenThrough) {
  TempFolder elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteText(victim, "victim");
  auto store = Open();
  const std::string name = store->CurrentFolder() + "20250101_100000.dat";
  fs::create_symlink(victim, name);
  fs::create_symlink(victim, name + ".tmp");
  Add(*store, At(10, 0, 10), "a");
  Add(*store, At(10, 1, 0), "b");
  EXPECT_TRUE(errors.empty());
  // is_symlink looks at the name itself without following it, so this shows that the link is gone
  // and not merely that its target can be read.
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(Current("20250101_100000.dat"), Rec(At(10, 0, 10), At(10, 1, 0), {"a", "b"}));
  EXPECT_EQ(ReadText(victim), "victim");
}

// ---- Lock file ---------------------------------------------------------------------

TEST_F(StoreDataTest, RootHeldByAnotherProgramRefusesConstruction) {
  WriteText(root.File("Measuring Data Write Access is exclusive"), "/opt/other/ZRV_App_64");
  try {
    // The root already ends in a slash here, and the message shows that no second one is added.
    TStoreDataClass store(-1, root.Path() + "/", [this](const std::string& text) { errors.push_back(text); });
    FAIL() << "constructed";
  } catch (const EStoreDataInUse& e) {
    EXPECT_EQ(std::string(e.what()),
              "Storage Root Directory " + root.Path() + "/ is already used by /opt/other/ZRV_App_64");
  }
  // A refused store must leave the other program's lock alone; removing it would let the next
  // start go ahead.
  EXPECT_EQ(ReadText(root.File("Measuring Data Write Access is exclusive")), "/opt/other/ZRV_App_64");
  EXPECT_EQ(errors, std::vector<std::string>{".Storage Root Directory " + root.Path() +
                                             "/ is already used by /opt/other/ZRV_App_64"});
}

TEST_F(StoreDataTest, OwnOldLockFileIsReplaced) {
  // The lock names this same program, as an earlier run that never reached its destructor would
  // leave it. Construction removes it with a message, and enabling writes a new one.
  WriteText(root.File("Measuring Data Write Access is exclusive"), GetExeFileName());
  auto store = Open(false);
  EXPECT_EQ(errors,
            std::vector<std::string>{".CheckExclusive: Delete own old exclusive file " + GetExeFileName()});
  EXPECT_FALSE(fs::exists(root.File("Measuring Data Write Access is exclusive")));
  store->SetEnabled(true);
  EXPECT_TRUE(store->Locked());
  EXPECT_EQ(ReadText(root.File("Measuring Data Write Access is exclusive")), GetExeFileName());
}

// ---- Restart -------------------------------------------------------------------------

// A first run that stored the 10:20 minute and left one line waiting in the
// 10:21 minute.
class StoreDataRestartTest : public StoreDataTest {
 protected:
  void SetUp() override {
    StoreDataTest::SetUp();
    auto store = Open();
    Add(*store, At(10, 20, 10), "a");
    Add(*store, At(10, 21, 5), "b");
    Add(*store, At(10, 21, 30), "c");
    // Has to come before the closing brace, where the store is destroyed: 10:21:35 becomes the end
    // time of the minute it writes then.
    clock.SetLocalNow(At(10, 21, 35));
  }
  // Rec works with a clock of its own, so building this doesn't move the one the store reads.
  const std::string minute20 = Rec(At(10, 20, 10), At(10, 21, 5), {"a", "b"});
};

TEST_F(StoreDataRestartTest, ShutdownWritesTheWaitingLinesTheHourSoFarAndTheState) {
  // Line b at 10:21:05 ended the 10:20 minute and started this one, which therefore holds just c.
  EXPECT_EQ(Current("20250101_102100.dat"), Rec(At(10, 21, 5), At(10, 21, 35), {"c"}));
  EXPECT_EQ(Current("20250101_102000.dat"), minute20);
  // The hour isn't over, so the archive is written from both minutes while their files stay for
  // the next run.
  EXPECT_EQ(Archive("20250101_100000.dat"), minute20 + Current("20250101_102100.dat"));
  const std::string ini = Current("StoreData.ini");
  const std::string cur = root.Path() + "/MeasuringData_Current/";
  for (const std::string& line :
       {std::string("CurrentStartTime=20250101_102100"), std::string("DataListCount=1"),
        "ArchivFileName=" + root.Path() + "/MeasuringData_Archive/20250101_100000.dat",
        std::string("ArchivListCount=2"), "CurrentFile1=" + cur + "20250101_102000.dat",
        "CurrentFile2=" + cur + "20250101_102100.dat"}) {
    // The line break behind the text makes sure that a count of 1 doesn't match 10 or 12.
    EXPECT_NE(ini.find(line + "\n"), std::string::npos) << line << "\n" << ini;
  }
  EXPECT_FALSE(fs::exists(root.File("Measuring Data Write Access is exclusive")));
}

TEST_F(StoreDataRestartTest, RestartInTheSameMinuteGoesOnWithItsLines) {
  clock.SetLocalNow(At(10, 21, 40));
  auto store = Open();
  EXPECT_TRUE(ArchiveFiles().empty());  // rewritten whole when the hour ends
  Add(*store, At(10, 21, 50), "d");
  Add(*store, At(10, 22, 1), "e");
  // The waiting line c comes back along with its start time of 10:21:05. The file written at
  // shutdown is replaced by one longer record, so c is not stored twice.
  EXPECT_EQ(Current("20250101_102100.dat"), Rec(At(10, 21, 5), At(10, 22, 1), {"c", "d", "e"}));
  Add(*store, At(11, 0, 2), "f");
  EXPECT_EQ(Archive("20250101_100000.dat"), minute20 + Rec(At(10, 21, 5), At(10, 22, 1), {"c", "d", "e"}) +
                                                Rec(At(10, 22, 1), At(11, 0, 2), {"f"}));
  EXPECT_EQ(CurrentFiles(), std::vector<std::string>{"StoreData.ini"});
}

TEST_F(StoreDataRestartTest, RestartInALaterMinuteKeepsTheMinuteAsItStands) {
  clock.SetLocalNow(At(10, 40, 0));
  auto store = Open();
  Add(*store, At(10, 40, 10), "d");
  Add(*store, At(11, 0, 0), "e");
  // The minute keeps its shutdown end of 10:21:35. The next record starts with the first new line
  // at 10:40:10, which leaves the time without a running store as a gap.
  EXPECT_EQ(Archive("20250101_100000.dat"), minute20 + Rec(At(10, 21, 5), At(10, 21, 35), {"c"}) +
                                                Rec(At(10, 40, 10), At(11, 0, 0), {"d", "e"}));
}

TEST_F(StoreDataRestartTest, RestartInALaterHourSettlesTheOldHour) {
  // Read before the second store opens, to have the hour as the first run left it.
  const std::string hour10 = Archive("20250101_100000.dat");
  clock.SetLocalNow(At(12, 5, 0));
  auto store = Open();
  // The old hour is settled on opening, before a line arrives: its archive is the same as before
  // and its minute files are gone.
  EXPECT_EQ(Archive("20250101_100000.dat"), hour10);
  EXPECT_EQ(CurrentFiles(), std::vector<std::string>{"StoreData.ini"});
  Add(*store, At(12, 5, 10), "x");
  Add(*store, At(12, 6, 0), "y");
  EXPECT_EQ(Current("20250101_120500.dat"), Rec(At(12, 5, 10), At(12, 6, 0), {"x", "y"}));
}

TEST_F(StoreDataRestartTest, RunThatIsNeverEnabledLosesNothing) {
  clock.SetLocalNow(At(10, 21, 40));
  Open(false).reset();  // deletes the hour file for rebuilding, writes no state
  clock.SetLocalNow(At(12, 0, 0));
  // The state file and the minute files of the first run are still there, so this store can
  // rebuild the 10:00 hour that the run before had deleted.
  auto store = Open();
  EXPECT_EQ(Archive("20250101_100000.dat"), minute20 + Rec(At(10, 21, 5), At(10, 21, 35), {"c"}));
  EXPECT_EQ(CurrentFiles(), std::vector<std::string>{"StoreData.ini"});
}

TEST_F(StoreDataRestartTest, StateFileNamesOnlyFilesOfTheStore) {
  std::string ini = Current("StoreData.ini");
  WriteText(root.File("victim.dat"), "keep");
  const std::string cur = root.Path() + "/MeasuringData_Current/";
  // 19 is the length of 20250101_102000.dat, so exactly one path in the state file is exchanged
  // for a file outside the store's folders.
  ini.replace(ini.find(cur + "20250101_102000.dat"), cur.size() + 19, root.File("victim.dat"));
  WriteText(root.File("MeasuringData_Current/StoreData.ini"), ini);
  // By 12:00 the old hour is due, so opening joins the listed minute files and deletes them. The
  // foreign file has to survive that.
  clock.SetLocalNow(At(12, 0, 0));
  auto store = Open();
  EXPECT_EQ(ReadText(root.File("victim.dat")), "keep");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], ".ReadState: ignore minute file " + root.File("victim.dat"));
}

}  // namespace
}  // namespace zrv
