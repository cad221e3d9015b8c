/*
 * Tests the logger functions by writing through them and comparing the files they leave, often
 * byte for byte. The LogUnitTest fixture gives each test its own folder, a new logger, a manual
 * clock and a fake figure for free disk space, so names, times and rotations are predictable. A
 * test sets limit and header first, then opens the file with LogSetFile, writes, and mostly closes
 * with an empty name before reading. Worker supplies a second thread where the thread column or a
 * burst matters, and FileSizeCap provokes write errors.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;

// The prefix of a line is 12 characters of time, a blank, 16 of thread ID and a blank, 30 in all.
// A part that has not changed since the previous line is left blank.
const std::string kBlank30(30, ' ');
const std::string kStamp = "09.12.2025 12:00:00";  // ManualClock(46000.5)

// Shared by the tests because the probe is a plain function. SetUp puts it back to 50, so a low
// value set by one test does not stop the next one from opening files.
std::atomic<double> g_freePercent{50.0};
double FakeFreePercent(const std::string&) {
  return g_freePercent.load();
}

// Gives the ID of the calling thread, so the ID of another thread has to be fetched by running
// this on that thread.
std::string Tid() {
  return fmt::format("{:016X}", static_cast<uint64_t>(::gettid()));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at CR LF; the text after the last line end (if any) is the last item.
std::vector<std::string> CrLfLines(const std::string& text) {
  // Only CR LF splits, so a lone LF stays inside its item. Text that ends with CR LF yields no
  // empty last item: "a\r\n\r\n" gives "a" and "".
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2) {
    lines.push_back(text.substr(start, pos - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Cuts off the 30 characters of time and thread, leaving the message. Shorter lines, such as the
// empty one after the opening lines, are kept whole.
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.size() >= 30 ? l.substr(30) : l);
  return out;
}

bool Contains(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator has no fixed order; sorting lets tests compare whole lists and pick files
  // by position.
  std::sort(names.begin(), names.end());
  return names;
}

class LogUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zrv_log_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards tmpl holds the name of the folder
    // it created.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    g_freePercent = 50.0;
    SetLogDiskFreePercentFunc(&FakeFreePercent);
    id_ = CreateLogger();
    ASSERT_GE(id_, 0);
  }
  void TearDown() override {
    // The logger is closed while its folder still exists, and the real disk probe is put back so
    // that the fake does not reach tests outside this fixture.
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The first line of a new file shows both time and thread, as there is no previous line to
  // compare with. It matches only when called on the thread that opened the file, with the clock
  // still at noon.
  std::string OpeningLine(const std::string& file) const {
    return "12:00:00.000 " + Tid() + " " + kStamp + " Log file opened: " + file;
  }

  // The clock is declared before the scope that refers to it, so it is built first and destroyed
  // last.
  ManualClock clock_{46000.5};
  ScopedClock scope_{clock_};
  fs::path dir_;
  int32_t id_ = -1;
};

// A second thread that runs one job at a time for the caller.
class Worker {
 public:
  Worker()
      : thread_([this] {
          // The lock is held except while waiting, and so also while a job runs. A job must
          // therefore not call Run on its own Worker. Clearing job_ afterwards is what tells Run
          // that the job is done.
          std::unique_lock lock(m_);
          for (;;) {
            cv_.wait(lock, [this] { return job_ || quit_; });
            if (!job_) return;
            job_();
            job_ = nullptr;
            cv_.notify_all();
          }
        }) {}
  ~Worker() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Returns only after the job has finished, so a job may use the caller's locals by reference,
  // and its lines fall in a fixed order between those of the caller. There is one slot, so only
  // one thread at a time may call this.
  void Run(std::function<void()> job) {
    std::unique_lock lock(m_);
    job_ = std::move(job);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool quit_ = false;
  // Declared last: the thread starts in the constructor and uses the mutex, the condition and both
  // flags at once, so they must be built before it.
  std::thread thread_;
};

TEST_F(LogUnitTest, LineLayoutShowsTimeAndThreadOnlyWhenChanged) {
  struct Row {
    int64_t advanceMs;
    bool otherThread;
    bool timeShown;
    bool threadShown;
  };
  const Row rows[] = {
      {0, false, false, false},  // same millisecond, same thread: 30 blanks
      {1, false, true, false},   // new millisecond only
      {0, true, false, true},    // another thread in the same millisecond
      {0, false, false, true},   // back to the first thread
      {7, true, true, true},     // both changed
      {0, true, false, false},
  };
  const std::string file = Path("layout.txt");
  LogSetFile(id_, file, false);
  ASSERT_TRUE(LogIsOpen(id_)) << LogGetLastError(id_);

  // Builds the whole file in advance: the opening line, the line of settings, and an empty line
  // because no header is set.
  std::string expected = OpeningLine(file) + "\r\n" + kBlank30 + "ID=" + std::to_string(id_) +
                         ", SizeLimit=0, Type=logUnlimited, errorLog=False\r\n" + "\r\n";
  Worker other;
  std::string otherTid;
  // The ID is taken on the worker itself, since Tid would otherwise return that of the test's
  // thread.
  other.Run([&] { otherTid = Tid(); });
  int64_t ms = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    clock_.AdvanceMs(r.advanceMs);
    ms += r.advanceMs;
    const std::string text = "row " + std::to_string(i);
    const std::string tid = r.otherThread ? otherTid : Tid();
    if (r.otherThread) {
      other.Run([&] { LogInfo(id_, text); });
    } else {
      LogInfo(id_, text);
    }
    // Time fills columns 0 to 11 and the thread ID columns 13 to 28. The advances add up, so row 1
    // shows 12:00:00.001 and row 4, seven milliseconds later, 12:00:00.008.
    std::string prefix(30, ' ');
    if (r.timeShown) prefix.replace(0, 12, fmt::format("12:00:00.{:03}", ms));
    if (r.threadShown) prefix.replace(13, 16, tid);
    expected += prefix + text + "\r\n";
    SCOPED_TRACE(i);
  }
  LogSetFile(id_, "", false);
  // The last row came from the other thread, so the closing line shows this thread's ID again,
  // while the time is unchanged and stays blank.
  expected += kBlank30.substr(0, 13) + Tid() + " Log file closed, " + kStamp + "\r\n";
  EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(LogUnitTest, WarningErrorAndPartialLines) {
  const std::string file = Path("partial.txt");
  LogSetFile(id_, file, false);
  LogInfo(id_, "first");
  LogWrite(id_, "a");
  LogWrite(id_, "b");
  LogInfo(id_, "c");  // ends the partial line before its own
  LogWrite(id_, "d");
  LogNewLine(id_);
  LogNewLine(id_);  // nothing to end
  LogWarning(id_, "w");
  LogError(id_, "e");
  LogWrite(id_, "tail");
  LogSetFile(id_, "", false);  // the closing line starts on a line of its own
  auto texts = Texts(CrLfLines(ReadFile(file)));
  std::vector<std::string> want = {"first",    "ab",       "c",    "d",
                                   "WARN:  w", "ERROR: e", "tail", "Log file closed, " + kStamp};
  // Only the end of the file is compared, as the opening lines are covered by the layout test. The
  // size check keeps the iterator arithmetic within the vector.
  ASSERT_GE(texts.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(texts.end() - want.size(), texts.end()), want);
}

// A burst must leave the files exactly as single lines would: same times,
// same order, the size rotation at the same line, partial lines ended.
TEST_F(LogUnitTest, BurstWritesWhatSingleLinesWouldWrite) {
  // Runs the same calls with or without a burst and returns names and contents of all files left
  // behind as one text. Names are included, so a rotation that gives a different file name also
  // shows up as a difference.
  const auto script = [&](const std::string& folder, bool burst) {
    const int32_t a = CreateLogger();
    const int32_t b = CreateLogger();
    fs::create_directory(dir_ / folder);
    // Both runs must start at the same time, as the first one has moved the clock on and the times
    // appear in lines and file names.
    clock_.SetLocalNow(46000.5);
    LogSetLimit(a, TLogLimitType::logCreateNew, 700);
    LogSetFile(a, Path(folder + "/a.txt"), false);
    LogSetFile(b, Path(folder + "/b.txt"), false);
    std::optional<TLogBurst> kept;
    if (burst) kept.emplace();
    LogWrite(a, "partial");
    for (int i = 0; i < 8; ++i) {
      LogInfo(a, fmt::format("frame {} {}", i, std::string(40, 'x')));
      LogInfo(b, fmt::format("stream {}", i));
      // Each line keeps its own time; the rotation's own lines (line 6)
      // carry the time of the write, so the clock stands still from there.
      if (i < 3) clock_.AdvanceMs(1);
      if (i == 4) LogError(a, "late frame");  // the kept lines go first
    }
    // Ends the burst, which writes the kept lines while both files are still open. Without a burst
    // this does nothing.
    kept.reset();
    LogSetFile(a, "", false);
    LogSetFile(b, "", false);
    std::string all;
    for (const auto& name : FilesIn(dir_ / folder)) all += name + ":\n" + ReadFile(dir_ / folder / name);
    // The folder's name and the loggers' IDs differ between the two runs.
    for (size_t at; (at = all.find(folder + "/")) != std::string::npos;) all.erase(at, folder.size() + 1);
    for (const int32_t id : {a, b}) {
      const std::string idText = "ID=" + std::to_string(id) + ",";
      for (size_t at; (at = all.find(idText)) != std::string::npos;) all.replace(at, idText.size(), "ID=n,");
    }
    return all;
  };
  const std::string single = script("single", false);
  const std::string kept = script("burst", true);
  EXPECT_NE(single.find("LogSizeLimit (700) reached"), std::string::npos)
      << "the size rotation is not reached";
  EXPECT_EQ(kept, single);
}

TEST_F(LogUnitTest, BurstKeepsOnlyItsThreadsLinesUntilFlush) {
  const std::string file = Path("burst.txt");
  LogSetFile(id_, file, false);
  Worker other;
  {
    TLogBurst burst;
    LogInfo(id_, "kept 1");
    // A burst holds back only the lines of the thread that created it. This line is therefore in
    // the file before "kept 1", although it was logged later.
    other.Run([&] { LogInfo(id_, "other thread"); });
    LogInfo(id_, "kept 2");
    EXPECT_EQ(Texts(CrLfLines(ReadFile(file))).back(), "other thread");
    TLogBurst::Flush();
    const auto texts = Texts(CrLfLines(ReadFile(file)));
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"other thread", "kept 1", "kept 2"}));
    LogInfo(id_, "kept 3");
  }
  EXPECT_EQ(Texts(CrLfLines(ReadFile(file))).back(), "kept 3");  // written when the burst ends
}

TEST_F(LogUnitTest, CreateNewNamesTheFileWithItsTimeAndShowsTheDefaultLimit) {
  // A limit of 0 with logCreateNew stands for the default size, shown in the file as 20971520,
  // which is 20 * 1024 * 1024 bytes.
  LogSetLimit(id_, TLogLimitType::logCreateNew, 0);
  LogSetHeader(id_, std::vector<std::string>{"Header one", ""});
  LogSetFile(id_, Path("debug.txt"), false);
  const std::string file = Path("debug_20251209_120000.txt");
  EXPECT_EQ(LogGetFileName(id_), file);
  auto lines = CrLfLines(ReadFile(file));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], OpeningLine(file));
  EXPECT_EQ(lines[1], kBlank30 + "ID=" + std::to_string(id_) +
                          ", SizeLimit=20971520, Type=logCreateNew, errorLog=False");
  EXPECT_EQ(lines[2], kBlank30 + "Header one");
  // An empty header line is still written with the 30 blanks of the prefix, unlike the bare line
  // end that stands here when no header is set.
  EXPECT_EQ(lines[3], kBlank30);
  EXPECT_EQ(LogGetHeader(id_), (std::vector<std::string>{"Header one", ""}));
}

TEST_F(LogUnitTest, SameNameDoesNotReopenUntilTheLimitChanges) {
  const std::string file = Path("same.txt");
  LogSetFile(id_, file, false);
  LogInfo(id_, "kept");
  // Opening a file of this type again would start it afresh, so finding "kept" afterwards proves
  // that the second call left the open file alone.
  LogSetFile(id_, file, false);
  EXPECT_TRUE(Contains(Texts(CrLfLines(ReadFile(file))), "kept"));

  LogSetLimit(id_, TLogLimitType::logUnlimited, 12345);  // size ignored: unlimited stays 0
  LogSetFile(id_, file, false);
  EXPECT_TRUE(Contains(Texts(CrLfLines(ReadFile(file))), "kept"));

  LogSetLimit(id_, TLogLimitType::logOverwrite, 5000);
  LogSetFile(id_, file, false);  // reopened: the file is rewritten
  auto texts = Texts(CrLfLines(ReadFile(file)));
  EXPECT_FALSE(Contains(texts, "kept"));
  EXPECT_TRUE(
      Contains(texts, "ID=" + std::to_string(id_) + ", SizeLimit=5000, Type=logOverwrite, errorLog=False"));
}

TEST_F(LogUnitTest, HeaderOnlyFileIsDeletedOnClose) {
  const std::string file = Path("empty.txt");
  LogSetFile(id_, file, false);
  EXPECT_TRUE(fs::exists(file));
  // Nothing was logged after the opening lines, so closing removes the file, and the logger no
  // longer reports a name.
  LogSetFile(id_, "", false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(LogIsOpen(id_));
  EXPECT_EQ(LogGetFileName(id_), "");
}

TEST_F(LogUnitTest, CreateNewRotatesBySizeWithoutLosingAFile) {
  // The opening lines take about 200 bytes, each line here 99: the third line
  // of a file reaches the limit.
  LogSetLimit(id_, TLogLimitType::logCreateNew, 450);
  LogSetFile(id_, Path("size.txt"), false);
  const std::string first = Path("size_20251209_120000.txt");
  // Two lines bring the file to about 398 bytes and the third to about 497, past 450, so the
  // rotation has happened by the end of the loop.
  for (int i = 0; i < 3; ++i) LogInfo(id_, fmt::format("line {} {}", i, std::string(60, 'x')));
  // Still the same second: the next file is numbered instead of rewriting the first.
  const std::string second = Path("size_20251209_120000_1.txt");
  EXPECT_EQ(LogGetFileName(id_), second);
  auto firstTexts = Texts(CrLfLines(ReadFile(first)));
  EXPECT_TRUE(Contains(firstTexts, "LogSizeLimit (450) reached " + kStamp));
  EXPECT_TRUE(Contains(firstTexts, "Continue in next Log file: " + second));
  EXPECT_EQ(firstTexts.back(), "Log file closed, " + kStamp);

  clock_.AdvanceMs(1000);
  // Three more lines fill the second file. The clock now stands at 12:00:01, a name not yet used,
  // so the third file needs no number.
  for (int i = 3; i < 6; ++i) LogInfo(id_, fmt::format("line {} {}", i, std::string(60, 'x')));
  EXPECT_EQ(LogGetFileName(id_), Path("size_20251209_120001.txt"));
  std::string all;
  for (const auto& name : FilesIn(dir_)) all += ReadFile(dir_ / name);
  for (int i = 0; i < 6; ++i) EXPECT_NE(all.find(fmt::format("line {} ", i)), std::string::npos) << i;
}

TEST_F(LogUnitTest, OverwriteRewindsAndKeepsTheFileSmall) {
  const std::string file = Path("ring.txt");
  LogSetLimit(id_, TLogLimitType::logOverwrite, 1000);
  LogSetFile(id_, file, false);
  // Each entry takes at least 41 bytes, so 200 of them pass the limit of 1000 many times over. The
  // bound of 1300 leaves room for the line that reaches the limit and for the lines written around
  // the rewind.
  for (int i = 0; i < 200; ++i) {
    clock_.AdvanceMs(1);
    LogInfo(id_, fmt::format("entry {:03}", i));
    ASSERT_LT(fs::file_size(file), 1300u);
  }
  LogInfo(id_, "newest");
  // The file was rewound: it begins with the mark, and the newest text follows
  // it (older text of the previous pass may still stand behind).
  const std::string text = ReadFile(file);
  const std::string mark = "Log file overwritten: " + file + ", " + kStamp + "\r\n";
  // The mark is the text of the very first line, so it is found right behind the 30 characters of
  // its prefix.
  EXPECT_EQ(text.find(mark), 30u);
  EXPECT_GT(text.find(kBlank30 + "newest\r\n"), 30u);
  EXPECT_EQ(text.find("Log file opened"), std::string::npos);
}

TEST_F(LogUnitTest, OverwriteCloseWritesTheStarFrame) {
  const std::string file = Path("frame.txt");
  LogSetLimit(id_, TLogLimitType::logOverwrite, 100000);
  LogSetFile(id_, file, false);
  LogInfo(id_, "x");
  LogSetFile(id_, "", false);
  // The star lines carry no prefix, so Texts would cut them. The raw end of the file is compared
  // instead.
  const std::string stars(57, '*');
  const std::string text = ReadFile(file);
  const std::string tail = "x\r\n\r\n" + stars + "\r\n" + stars + "\r\n" + kBlank30 + "Log file closed, " +
                           kStamp + "\r\n" + stars + "\r\n" + stars + "\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Error-log mode: a new file every half hour of running time, kept only when
// an error was logged in it.
TEST_F(LogUnitTest, ErrorLogRotatesByMonotonicTimeAndKeepsOnlyFilesWithErrors) {
  LogSetLimit(id_, TLogLimitType::logCreateNew, 0);
  LogSetFile(id_, Path("err.txt"), true);
  const std::string first = LogGetFileName(id_);
  EXPECT_EQ(first, Path("err_20251209_120000.txt"));
  LogInfo(id_, "quiet");

  // AdvanceMs lets running time pass, while StepWallMs only corrects the displayed clock. The
  // period stands at 29 minutes here, although the wall clock has jumped three hours.
  clock_.AdvanceMs(29 * 60 * 1000);
  clock_.StepWallMs(3 * 3600 * 1000);  // clock correction forward: no rotation
  LogInfo(id_, "still first");
  EXPECT_EQ(LogGetFileName(id_), first);

  clock_.AdvanceMs(2 * 60 * 1000);  // 31 minutes of running time
  LogInfo(id_, "rotates");
  const std::string second = LogGetFileName(id_);
  // The name uses the corrected wall clock: 12:00 plus 29 minutes, 3 hours and 2 minutes gives
  // 15:31:00.
  EXPECT_EQ(second, Path("err_20251209_153100.txt"));
  EXPECT_FALSE(fs::exists(first)) << "a file without errors is deleted at rotation";

  LogError(id_, "something failed");
  // The wall clock now lies before the opening of the second file. Measuring the period by wall
  // time would stop the rotation for hours.
  clock_.StepWallMs(-5 * 3600 * 1000);  // clock correction backwards: rotation goes on
  clock_.AdvanceMs(31 * 60 * 1000);
  LogInfo(id_, "rotates again");
  const std::string third = LogGetFileName(id_);
  EXPECT_NE(third, second);
  ASSERT_TRUE(fs::exists(second)) << "a file with an error survives";
  auto secondTexts = Texts(CrLfLines(ReadFile(second)));
  EXPECT_TRUE(Contains(secondTexts, "ERROR: something failed"));
  EXPECT_TRUE(Contains(secondTexts, "Continue in next Log file: " + third));
  EXPECT_TRUE(std::any_of(secondTexts.begin(), secondTexts.end(), [](const std::string& t) {
    return t.rfind("LogTimeLimit (half an hour) reached ", 0) == 0;
  }));

  clock_.AdvanceMs(31 * 60 * 1000);
  LogInfo(id_, "third period ends");
  const std::string fourth = LogGetFileName(id_);
  // The third file held no error and goes at its rotation, while the second, already closed, is
  // not touched by later rotations.
  EXPECT_FALSE(fs::exists(third));
  EXPECT_TRUE(fs::exists(second));

  LogInfo(id_, "no error before close");
  LogSetFile(id_, "", false);
  EXPECT_FALSE(fs::exists(fourth)) << "the final close deletes an error-free file";
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{fs::path(second).filename().string()});
}

TEST_F(LogUnitTest, ErrorLogWithOneNameKeepsTheFileWithTheError) {
  const std::string file = Path("dll.txt");
  // The limit type is left at its default, so the file name carries no time and the next period
  // would get the same name. As the first file is kept for its error, the next one is numbered.
  LogSetFile(id_, file, true);
  LogError(id_, "first period error");
  clock_.AdvanceMs(31 * 60 * 1000);
  LogInfo(id_, "rotates");
  // The kept file is not rewritten by the next period.
  EXPECT_TRUE(Contains(Texts(CrLfLines(ReadFile(file))), "ERROR: first period error"));
  EXPECT_EQ(LogGetFileName(id_), Path("dll_1.txt"));
  LogError(id_, "close with error");
  LogSetFile(id_, "", false);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"dll.txt", "dll_1.txt"}));
}

TEST_F(LogUnitTest, NoFileBelowTenPercentFreeDisk) {
  struct Row {
    double percent;
    bool opens;
  };
  // Exactly 10 percent is enough. NaN opens the file too: comparisons such as "less than 10" are
  // false for NaN, so an unknown figure does not stop logging.
  const Row rows[] = {{9.99, false}, {0.0, false}, {10.0, true}, {std::nan(""), true}, {80.0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.percent);
    const std::string file = Path("disk.txt");
    g_freePercent = r.percent;
    LogSetFile(id_, file, false);
    EXPECT_EQ(LogIsOpen(id_), r.opens);
    EXPECT_EQ(fs::exists(file), r.opens);
    if (!r.opens) {
      EXPECT_EQ(
          LogGetLastError(id_),
          fmt::format("Insufficient free disk space ({:.2f}%), Logfile not created: {}", r.percent, file));
      EXPECT_EQ(LogGetFileName(id_), "");
    } else {
      EXPECT_EQ(LogGetLastError(id_), "");
    }
    // Closes the file so that the next row really opens it; with the same name still open the call
    // would change nothing. Having only its opening lines, the file is deleted as well.
    LogSetFile(id_, "", false);
  }
}

TEST_F(LogUnitTest, MissingFolderIsReportedAsNotCreated) {
  SetLogDiskFreePercentFunc(nullptr);  // the real probe
  const std::string file = Path("no/such/folder/x.txt");
  LogSetFile(id_, file, false);
  EXPECT_FALSE(LogIsOpen(id_));
  // With the real probe in place, a missing folder must be told as a file that could not be
  // created, not as a full disk.
  EXPECT_EQ(LogGetLastError(id_), "Logfile not created: " + file);
}

TEST_F(LogUnitTest, OneFileIsNotWrittenByTwoLoggers) {
  const std::string file = Path("shared.txt");
  LogSetFile(id_, file, false);
  const int32_t other = CreateLogger();
  // The second logger is refused rather than sharing or rewriting the file, and it reports the
  // same text as for any file that cannot be created.
  LogSetFile(other, file, false);
  EXPECT_FALSE(LogIsOpen(other));
  EXPECT_EQ(LogGetLastError(other), "Logfile not created: " + file);
}

TEST_F(LogUnitTest, ExceptionDumpHoldsTheLastThousandLines) {
  LogSetExceptionLog(id_, true);
  LogSetExceptionFolder(id_, Path("exc/deeper/"));
  // The 1001 lines and the three that LogException adds make 1004. The dump keeps the last 1000,
  // so it begins with "info 5" and "info 1001" stands at index 996.
  for (int i = 1; i <= 1001; ++i) LogInfo(id_, "info " + std::to_string(i));
  LogException(id_, "boom", std::runtime_error("bad thing"));

  const fs::path folder = dir_ / "exc" / "deeper";
  const std::string name = "ExceptionLog_" + std::to_string(id_) + "_20251209_120000.000.txt";
  ASSERT_EQ(FilesIn(folder), std::vector<std::string>{name});
  const std::string text = ReadFile(folder / name);
  // Unlike the log files, the dump ends its lines with LF alone, which is why it is split with
  // getline below.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1000u);
  // The time and thread were shown on "info 1", which has dropped out, so even the first line of
  // the dump has a blank prefix.
  EXPECT_EQ(lines[0], kBlank30 + "info 5");
  EXPECT_EQ(lines[996], kBlank30 + "info 1001");
  EXPECT_EQ(lines[997], kBlank30 + "ERROR: boom");
  EXPECT_EQ(lines[998], kBlank30 + "EXCEP: std::runtime_error bad thing");
  // The address differs from run to run, so only the 30 blanks and the 11 characters of the label
  // are compared.
  EXPECT_EQ(lines[999].substr(0, 41), kBlank30 + "ExceptAdr: ");
}

TEST_F(LogUnitTest, ExceptionLinesGoToAnOpenFileWithoutDump) {
  const std::string file = Path("exc.txt");
  LogSetExceptionLog(id_, true);
  LogSetExceptionFolder(id_, dir_.string());
  LogSetFile(id_, file, true);
  LogException(id_, "ctx", std::out_of_range("idx"));
  // Dumps are switched on and point to this same folder, so a single file proves that the open log
  // took the lines and no dump was written.
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"exc.txt"});
  auto texts = Texts(CrLfLines(ReadFile(file)));
  EXPECT_TRUE(Contains(texts, "ERROR: ctx"));
  EXPECT_TRUE(Contains(texts, "EXCEP: std::out_of_range idx"));
  LogSetFile(id_, "", false);
  EXPECT_TRUE(fs::exists(file)) << "an exception is an error: the error-log file stays";
}

// A file size limit of the process stands in for a full disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the logger can handle.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
    // limit again without special rights. The limit covers every file the process writes, so the
    // object should live briefly.
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST_F(LogUnitTest, WriteErrorClosesTheLogAndTellsWhy) {
  const std::string file = Path("full.txt");
  LogSetExceptionLog(id_, true);
  LogSetExceptionFolder(id_, dir_.string());
  LogSetFile(id_, file, false);
  LogInfo(id_, "before");
  {
    // Ten spare bytes are too few for the next line of 132 bytes, so that write hits the limit
    // whatever the length of the opening lines.
    FileSizeCap cap(fs::file_size(file) + 10);
    LogInfo(id_, std::string(100, 'z'));
  }
  EXPECT_FALSE(LogIsOpen(id_));
  EXPECT_EQ(LogGetLastError(id_), "Log file write failed (File too large), Logfile closed: " + file);
  // After the failure the logger has no file, but with exception logging on it still remembers its
  // lines, and LogException writes them to a dump.
  LogInfo(id_, "into the ring");
  LogException(id_, "after", std::runtime_error("disk"));
  auto files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  // The names are sorted and a capital E comes before a small f, so the first file is the
  // ExceptionLog dump and the second is full.txt.
  EXPECT_NE(ReadFile(dir_ / files[0]).find("into the ring\n"), std::string::npos);
  // With room again, setting the same name opens the file anew.
  LogSetFile(id_, file, false);
  EXPECT_TRUE(LogIsOpen(id_));
  EXPECT_EQ(LogGetLastError(id_), "");
}

TEST_F(LogUnitTest, WriteErrorKeepsAnErrorLogFile) {
  // An error-log file without error lines is deleted when it closes; one that
  // a full disk ended is kept, and the reason is told.
  const std::string file = Path("errors.txt");
  LogSetFile(id_, file, true);
  LogInfo(id_, "before");
  {
    FileSizeCap cap(fs::file_size(file) + 10);
    LogInfo(id_, std::string(100, 'z'));
  }
  EXPECT_FALSE(LogIsOpen(id_));
  EXPECT_NE(LogGetLastError(id_), "");
  // This later close must not apply the rule for files without errors and delete the file after
  // all.
  LogSetFile(id_, "", true);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(LogUnitTest, UnknownIdsAreNoOps) {
  const std::string file = Path("never.txt");
  // Covers a negative ID, one beyond the loggers created so far, and the largest value, where
  // computing ID + 1 would overflow.
  for (int32_t id : {-1, id_ + 100000, INT32_MAX}) {
    SCOPED_TRACE(id);
    LogSetLimit(id, TLogLimitType::logCreateNew, 10);
    LogSetHeader(id, std::vector<std::string>{"h"});
    LogSetExceptionLog(id, true);
    LogSetExceptionFolder(id, Path("excfolder"));
    LogSetFile(id, file, true);
    LogInfo(id, "x");
    LogWarning(id, "x");
    LogError(id, "x");
    LogWrite(id, "x");
    LogNewLine(id);
    LogException(id, "x", std::runtime_error("y"));
    EXPECT_FALSE(LogIsOpen(id));
    EXPECT_EQ(LogGetFileName(id), "");
    EXPECT_EQ(LogGetLastError(id), "");
    // No value at all is expected here, which differs from a header that exists but is empty.
    EXPECT_FALSE(LogGetHeader(id).has_value());
  }
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(LogUnitTest, ConcurrentCreationAndWritingKeepLinesWhole) {
  const std::string file = Path("shared.txt");
  LogSetFile(id_, file, false);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  std::atomic<int32_t> highest{-1};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Creating loggers while other threads look theirs up and write is the point of the loop,
        // so the creation must not move to before the threads start.
        const int32_t mine = CreateLogger();
        int32_t seen = highest.load();
        // Raises highest to mine unless another thread has stored more. A failed exchange reloads
        // seen, so the loop ends once the stored value is no longer smaller.
        while (mine > seen && !highest.compare_exchange_weak(seen, mine)) {
        }
        LogInfo(highest.load(), "lookup while others create");  // closed logger: no-op
        LogSetExceptionLog(mine, true);
        LogInfo(mine, "ring line");
        LogInfo(id_, fmt::format("thread {} line {:04} {}", t, i, std::string(40, 'a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  LogSetFile(id_, "", false);

  auto lines = CrLfLines(ReadFile(file));
  int counted = 0;
  for (const auto& l : lines) {
    if (l.size() < 30 || l.substr(30, 7) != "thread ") continue;
    ++counted;
    const int t = l[37] - '0';
    ASSERT_EQ(l.size(), 30u + 19 + 40) << l;
    EXPECT_EQ(l.substr(49), std::string(40, 'a' + t)) << l;
  }
  EXPECT_EQ(counted, kThreads * kLines);
}

TEST(LogUnitDiskTest, FolderAndDiskHelpers) {
  std::string tmpl = (fs::temp_directory_path() / "zrv_disk_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  {
    // An operator's own file of the old test name stays as it is.
    std::ofstream(dir / "test.txt") << "kept";
  }
  EXPECT_TRUE(DirectoryIsWritable(dir.string()));
  EXPECT_TRUE(DirectoryIsWritable(dir.string() + "/"));
  std::ifstream kept(dir / "test.txt");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "kept");
  // Removed so that the next check can prove that DirectoryIsWritable leaves nothing of its own
  // behind.
  fs::remove(dir / "test.txt");
  EXPECT_TRUE(fs::is_empty(dir)) << "the test file is deleted again";
  EXPECT_FALSE(DirectoryIsWritable((dir / "missing").string()));

  // file.txt does not exist: the space is that of the folder in the path, so it can be asked for
  // before a file is created.
  TDiskSpace space = GetDiskSpace((dir / "file.txt").string());
  EXPECT_EQ(space.ErrorText, "");
  EXPECT_GT(space.Total, 0);
  EXPECT_GE(space.Free, 0);
  EXPECT_LE(space.Free, space.Total);
  const double percent = GetDiskFreePercent((dir / "file.txt").string());
  EXPECT_GE(percent, 0.0);
  EXPECT_LE(percent, 100.0);
  EXPECT_GT(GetDiskSpace("relative.txt").Total, 0) << "a bare name is in the current directory";

  TDiskSpace missing = GetDiskSpace((dir / "missing/file.txt").string());
  // A failed query yields zeros and a reason in ErrorText, and the percentage is then 0.0 rather
  // than the result of dividing by a total of zero.
  EXPECT_EQ(missing.Total, 0);
  EXPECT_EQ(missing.Free, 0);
  EXPECT_NE(missing.ErrorText.find("No such file or directory"), std::string::npos) << missing.ErrorText;
  EXPECT_EQ(GetDiskFreePercent((dir / "missing/file.txt").string()), 0.0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zrv
