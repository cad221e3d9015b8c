// The bound on the debug folder: loggers that keep file after file (error-log
// mode under recurring errors) cannot fill the disk; the oldest of the
// loggers' own rotated files go first, open files and the operator's other
// files (also rotated-looking ones) stay, the removal runs on the bound's own
// worker, and the handler hears of removals at once and then at most once an
// hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/LogFolderCap.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(LogFolderNamesTest, RotatedNamesAreRecognised) {
  struct Case {
    const char* name;
    bool rotated;
  };
  const Case cases[] = {
      {"Sensor_A_20260101_120000.txt", true},
      {"ZRV_App_64_20261213_031000_12.txt", true},
      {"_20260101_120000.txt", true},
      {"Sensor_A.txt", false},
      {"notes.txt", false},
      {"Sensor_A_20260101_120000.dat", false},
      {"Sensor_A_2026010_120000.txt", false},
      {"Sensor_A_20260101_12000x.txt", false},
      {"ExceptionLog_3_20260101_120000.123.txt", false},
      {"Sensor_A_20260101_120000_.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRotatedLogFileName(c.name), c.rotated) << c.name;
  EXPECT_EQ(RotatedLogFileBase("ZRV_App_64_20261213_031000_12.txt"), "ZRV_App_64.txt");
  EXPECT_EQ(RotatedLogFileBase("Sensor_A_20260101_120000.txt"), "Sensor_A.txt");
  EXPECT_EQ(RotatedLogFileBase("notes.txt"), "");
}

class LogFolderCapTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCap = 2000;

  void SetUp() override {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    LogSetCappedFolder(folder_.Path(), kCap);
    LogSetFilesRemovedHandler([this](const std::string& text) {
      notices_.push_back(text);
      handlerThread_ = std::this_thread::get_id();
    });
  }
  void TearDown() override {
    LogSetFile(writer_, "", false);
    LogSetFile(holder_, "", false);
    LogSetFilesRemovedHandler(nullptr);
    LogSetCappedFolder("", 0);
    SetLogDiskFreePercentFunc(nullptr);
  }
  // A file of size bytes, hours old.
  std::string Old(const std::string& name, std::size_t size, int hours) {
    const std::string path = folder_.File(name);
    std::ofstream(path) << std::string(size, 'o');
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    return path;
  }
  // Bytes of the rotated files of the two loggers' names.
  uint64_t OwnRotatedBytes() const {
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(folder_.Path())) {
      const std::string base = RotatedLogFileBase(e.path().filename().string());
      if (base == "Sensor_A.txt" || base == "Holder.txt") total += e.file_size();
    }
    return total;
  }
  // Error lines until the handler has heard notices times (at most 300),
  // each line's removals awaited.
  void WriteErrorsUntil(std::size_t notices) {
    for (int i = 0; i < 300 && notices_.size() < notices; ++i) {
      LogError(writer_, "overload " + std::to_string(i) + std::string(60, '!'));
      LogAwaitFolderCap();
    }
  }

  TempFolder folder_;
  ManualClock clock_;
  ScopedClock scoped_{clock_};
  const int32_t writer_ = CreateLogger();
  const int32_t holder_ = CreateLogger();
  std::vector<std::string> notices_;  // written by the bound's worker, read after LogAwaitFolderCap
  std::thread::id handlerThread_;
};

TEST_F(LogFolderCapTest, OldestRotatedFilesGoFirstAndTheRestStays) {
  std::vector<std::string> old;
  for (int i = 0; i < 5; ++i)
    old.push_back(Old("Sensor_A_20250101_00000" + std::to_string(i) + ".txt", 300, 50 - i));
  const std::string notes = Old("notes.txt", 5000, 100);
  const std::string dump = Old("ExceptionLog_3_20250101_000000.123.txt", 3000, 100);
  // Names that look rotated but that no logger here was given: the
  // operator's own notes and another program's log, older than all.
  const std::string ownNotes = Old("notes_20240101_120000.txt", 3000, 300);
  const std::string foreign = Old("Backup_A_20240101_000000_2.txt", 3000, 300);
  // A file another logger holds open, older than all the others.
  LogSetLimit(holder_, TLogLimitType::logCreateNew, 0);
  LogSetFile(holder_, folder_.File("Holder.txt"), false);
  const std::string held = LogGetFileName(holder_);
  ASSERT_TRUE(LogIsOpen(holder_)) << LogGetLastError(holder_);
  fs::last_write_time(held, fs::file_time_type::clock::now() - std::chrono::hours(200));

  // Error-log mode keeps every file: each holds an error.
  LogSetLimit(writer_, TLogLimitType::logCreateNew, 400);
  LogSetFile(writer_, folder_.File("Sensor_A.txt"), true);
  ASSERT_TRUE(LogIsOpen(writer_)) << LogGetLastError(writer_);
  WriteErrorsUntil(1);
  ASSERT_EQ(notices_.size(), 1u) << "the first removal is told at once";
  EXPECT_NE(handlerThread_, std::this_thread::get_id()) << "the writing thread does not prune";
  EXPECT_EQ(notices_[0].rfind("Debug files: ", 0), 0u) << notices_[0];
  EXPECT_NE(notices_[0].find(folder_.Path()), std::string::npos) << notices_[0];
  // Oldest first: once one old file is there, every younger one is too.
  const auto there = [](const std::string& path) { return fs::exists(path); };
  EXPECT_FALSE(there(old[0]));
  EXPECT_TRUE(std::is_partitioned(old.begin(), old.end(), [&](const std::string& p) { return !there(p); }));
  EXPECT_TRUE(there(held)) << "an open file is never removed";
  EXPECT_TRUE(there(notes));
  EXPECT_TRUE(there(dump));
  EXPECT_TRUE(there(ownNotes));
  EXPECT_TRUE(there(foreign));

  // More removals within the hour are not told, an hour later they are,
  // with their sum.
  const std::string first = notices_[0];
  for (int i = 0; i < 100; ++i) LogError(writer_, "overload again " + std::string(60, '!'));
  LogAwaitFolderCap();
  EXPECT_EQ(notices_.size(), 1u);
  clock_.AdvanceMs(3600LL * 1000 + 1);
  WriteErrorsUntil(2);
  ASSERT_EQ(notices_.size(), 2u);

  LogSetFile(writer_, "", false);  // the last file is finished too
  LogAwaitFolderCap();
  EXPECT_TRUE(there(held));
  EXPECT_LE(OwnRotatedBytes(), kCap) << "the loggers' rotated files fit the cap";
  for (const std::string& path : {notes, dump, ownNotes, foreign}) EXPECT_TRUE(there(path)) << path;
}

TEST_F(LogFolderCapTest, FilesOutsideTheCappedFolderAreNotCounted) {
  TempFolder elsewhere;
  const std::string other = elsewhere.File("Old_20250101_000000.txt");
  std::ofstream(other) << std::string(5000, 'o');
  LogSetLimit(writer_, TLogLimitType::logCreateNew, 400);
  LogSetFile(writer_, elsewhere.File("Sensor_B.txt"), true);
  for (int i = 0; i < 40; ++i) LogError(writer_, "overload " + std::string(60, '!'));
  LogSetFile(writer_, "", false);
  LogAwaitFolderCap();
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(notices_.empty());
}

}  // namespace
}  // namespace zrv
