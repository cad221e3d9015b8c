// Source API: output folder, logs, recordings and the local TCP server of a
// source, through the Multi_ routines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "FakeLocalServer.h"
#include "GatheraTestSupport.h"
#include "foundation/Format.h"

namespace zrv::gathera_test {
namespace {

namespace fs = std::filesystem;
using testing::FakeServerFactory;
using testing::FakeServerProbe;

// Runs a source's output through the Multi_ routines and checks it where it ends up: in files
// below a temporary folder, or in the probe that the fake servers write to. Source 0 is there from
// the start, further ones come from Multi_CreateSource or OpenDemoSource. Tests that record set
// the output path first, so that the files land in the folder they look in. A server exists only
// where InstallServer has registered its factory before the first start.
class GatheraRecordingTest : public GatheraFixture {
 protected:
  void SetUp() override {
    GatheraFixture::SetUp();
    // An empty factory stands for a build without a server, which is what the tests without
    // InstallServer rely on.
    SourceDeviceRegistry().SetLocalServerFactory({});
  }
  void TearDown() override {
    GatheraFixture::TearDown();
    // The registry outlives the test, so the factory and its share of the probe are taken out
    // again.
    SourceDeviceRegistry().SetLocalServerFactory({});
  }
  void InstallServer() { SourceDeviceRegistry().SetLocalServerFactory(FakeServerFactory(probe)); }
  // Reaches past the API for state it does not give out. The result of Find is not checked, so the
  // number must be that of an existing source.
  static TSourceItem& Source(int32_t id) { return *gathera_detail::State().Find(id)->Source; }

  TempDir dir;
  std::shared_ptr<FakeServerProbe> probe = std::make_shared<FakeServerProbe>();
};

// Every routine of this group answers an invalid number with its default.
TEST_F(GatheraRecordingTest, InvalidNumbersGetTheNotFoundAnswer) {
  // The two numbers just outside the valid range: with one source these are -1 and 1.
  for (const int32_t id : {-1, Multi_SourceCount()}) {
    SCOPED_TRACE(id);
    const std::string notFound = SourceNotFoundText(id);
    EXPECT_EQ(Multi_SetOutputPath(id, dir.Path()), notFound);
    EXPECT_EQ(Multi_SetDllLogEx(id, true, "x", false), notFound);
    EXPECT_EQ(Multi_SetDllLog(id, true, std::nullopt), notFound);
    EXPECT_EQ(Multi_SetDllErrorLog(id, true, "x"), notFound);
    EXPECT_EQ(Multi_SetStreamLog(id, true, "x", false), notFound);
    EXPECT_EQ(Multi_GetTcpServerError(id), notFound);
    EXPECT_EQ(Multi_SaveBinaryData(id, "x"), mrSourceNotFound);
    EXPECT_EQ(Multi_StopSaveBinaryData(id), mrSourceNotFound);
    EXPECT_EQ(Multi_SaveReportData(id, "x"), mrSourceNotFound);
    EXPECT_EQ(Multi_StopSaveReportData(id), mrSourceNotFound);
    // The port is passed by reference and a successful start writes to it, so a refused one must
    // leave the 5000 alone.
    uint16_t port = 5000;
    EXPECT_EQ(Multi_StartTcpServer(id, port), mrSourceNotFound);
    EXPECT_EQ(port, 5000);
    EXPECT_EQ(Multi_StopTcpServer(id), mrSourceNotFound);
    EXPECT_EQ(Multi_SetOnAppData(id, nullptr, nullptr), mrSourceNotFound);
    Multi_TcpServerTakeLogData(id, "ignored", 0, 0.0);
  }
  // None of the calls may have created a source for the unknown number.
  EXPECT_EQ(Multi_SourceCount(), 1);
}

TEST_F(GatheraRecordingTest, OutputPathDropsOneTrailingDelimiter) {
  const std::string folder = dir.File("out");
  struct Case {
    std::string given;
    std::string taken;
  };
  // All four spellings end in exactly one slash: a missing one is added, a backslash counts as a
  // delimiter and is replaced, and of a double slash one is dropped.
  for (const Case& c : {Case{folder, folder + "/"}, Case{folder + "/", folder + "/"},
                        Case{folder + "\\", folder + "/"}, Case{folder + "//", folder + "/"}}) {
    EXPECT_EQ(Multi_SetOutputPath(0, c.given), "") << c.given;
    EXPECT_EQ(Source(0).GetOutputPath(), c.taken) << c.given;
  }
  // Nothing in this test creates the folder itself, so setting the path must have done it.
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(GatheraRecordingTest, OutputPathWithoutWritePermissionAnswersItsText) {
  // A plain file where a folder is needed stops every user, even root, whom permission bits would
  // not hold back.
  const std::string blocker = dir.File("plain");
  std::ofstream(blocker) << "x";
  EXPECT_EQ(Multi_SetOutputPath(0, blocker + "/sub/"),
            "Invalid path(" + blocker + "/sub/): no write permission");
}

TEST_F(GatheraRecordingTest, LongErrorTextsAreCutToFitACallersBuffer) {
  const std::string blocker = dir.File("plain");
  std::ofstream(blocker) << "x";
  // The uncut text would have more than 1500 characters. It is shortened at its end, so the start
  // with the path survives.
  const std::string text = Multi_SetOutputPath(0, blocker + "/" + std::string(1500, 'a'));
  EXPECT_EQ(text.size(), kMaxBufferText);
  EXPECT_EQ(text.rfind("Invalid path(" + blocker + "/aaa", 0), 0u);
}

TEST_F(GatheraRecordingTest, LogNamesDefaultToTheSourceNumberOrNothing) {
  // Source 0 exists already, so this one gets number 1, which the default log name below ends in.
  const int32_t id = Multi_CreateSource();
  ASSERT_EQ(Multi_SetOutputPath(id, dir.Path()), "");
  EXPECT_EQ(Multi_SetDllLogEx(id, true, std::nullopt, false), "");
  EXPECT_EQ(Multi_GetDllLogFileName(id), dir.File("Tavro_DLL_LOG_1.txt"));
  // The log is still on from the call before; a new name moves it to another file.
  EXPECT_EQ(Multi_SetDllLog(id, true, "named"), "");
  EXPECT_EQ(Multi_GetDllLogFileName(id), dir.File("Tavro_DLL_LOG_named.txt"));
  EXPECT_EQ(Multi_SetDllLog(id, false, std::nullopt), "");
  EXPECT_FALSE(LogIsOpen(Source(id).LogId()));
  EXPECT_EQ(Multi_SetDllErrorLog(id, true, "errors"), "");
  // The error log runs under the same log id as the DLL log, which was closed just before.
  EXPECT_TRUE(LogIsOpen(Source(id).LogId()));

  EXPECT_EQ(Multi_SetStreamLog(id, true, std::nullopt, false), "");
  const std::string stream = fs::path(LogGetFileName(Source(id).GetStreamLogId())).filename().string();
  // Without a name the stream log does not fall back to the source number: the place of the name
  // stays empty, which leaves two underscores in a row.
  EXPECT_EQ(stream.rfind("Tavro_Stream_LOG__", 0), 0u) << stream;
  EXPECT_EQ(Multi_SetStreamLog(id, false, std::nullopt, false), "");
  EXPECT_FALSE(LogIsOpen(Source(id).GetStreamLogId()));
}

TEST_F(GatheraRecordingTest, LogThatCannotBeOpenedAnswersTheLoggersText) {
  ASSERT_EQ(Multi_SetOutputPath(0, dir.File("gone")), "");
  // The folder is removed only after the path was accepted, because setting a path creates it. The
  // log then fails on opening its file.
  fs::remove_all(dir.File("gone"));
  EXPECT_NE(Multi_SetDllLog(0, true, "x").find("Logfile not created: "), std::string::npos);
}

TEST_F(GatheraRecordingTest, ReportRecordingStartsAndStops) {
  // The clock is set by hand and not moved, so every file of this test starts with 20251231_235958
  // and its full name is known beforehand.
  ManualClock clock(EncodeDateTime({2025, 12, 31, 23, 59, 58}));
  ScopedClock scope(clock);
  ASSERT_EQ(Multi_SetOutputPath(0, dir.Path()), "");
  EXPECT_EQ(Multi_StopSaveReportData(0), mrFailed);
  ASSERT_EQ(Multi_SaveReportData(0, "api"), mrOk);
  // Stands in for the retrieval of a report. The recording adds the line end, hence the \r\n in
  // the file.
  Source(0).RecordReportLine("7015;42");
  EXPECT_EQ(Multi_StopSaveReportData(0), mrOk);
  EXPECT_EQ(Multi_StopSaveReportData(0), mrFailed);
  EXPECT_EQ(ReadFile(dir.File("20251231_235958_api_Tavro_ReportData.txt")), "7015;42\r\n");
  // A file that cannot be opened is a failure, not a success.
  fs::create_directories(dir.File("20251231_235958_blocked_Tavro_ReportData.txt"));
  EXPECT_EQ(Multi_SaveReportData(0, "blocked"), mrFailed);
  // Nor is a link planted under the name followed: its target stays as it was.
  const std::string victim = dir.File("victim.txt");
  { std::ofstream(victim) << "victim"; }
  fs::create_symlink(victim, dir.File("20251231_235958_planted_Tavro_ReportData.txt"));
  EXPECT_EQ(Multi_SaveReportData(0, "planted"), mrFailed);
  // No recording runs after the failed start, so this line must go nowhere, least of all through
  // the link.
  Source(0).RecordReportLine("7015;43");
  EXPECT_EQ(ReadFile(victim), "victim");
}

TEST_F(GatheraRecordingTest, StopOfTheReportRecordingAfterTheUnitEnded) {
  Gathera_Finalize();
  EXPECT_EQ(Multi_StopSaveReportData(0), mrOk);
  // While the unit runs, an unknown number gives mrSourceNotFound; after its end there are no
  // sources to look in and any stop counts as done.
  EXPECT_EQ(Multi_StopSaveReportData(5), mrOk);
  EXPECT_EQ(gathera_detail::StateIfStarted(), nullptr);  // not started again for it
}

TEST_F(GatheraRecordingTest, BinaryRecordingNeedsALiveDevice) {
  ASSERT_EQ(Multi_SetOutputPath(0, dir.Path()), "");
  EXPECT_EQ(Multi_SaveBinaryData(0, "closed"), mrNotConnected);
  EXPECT_EQ(Multi_StopSaveBinaryData(0), mrNotConnected);

  const int32_t replay = OpenDemoSource();  // a text-file replay records nothing
  ASSERT_EQ(Multi_SetOutputPath(replay, dir.Path()), "");
  EXPECT_EQ(Multi_SaveBinaryData(replay, "replay"), mrNotConnected);

  // Must be set before OpenDemoSource, which makes its device of this type.
  DemoType = Tavro_CDC;
  const int32_t live = OpenDemoSource();
  ASSERT_EQ(Multi_SetOutputPath(live, dir.Path()), "");
  ASSERT_EQ(Multi_SaveBinaryData(live, "live"), mrOk);
  DeviceOf(live)->WriteBinaryData("\x01\x02");
  EXPECT_EQ(Multi_StopSaveBinaryData(live), mrOk);
  // Unlike the report recording, which answers mrFailed, a second stop here gives mrNotConnected.
  EXPECT_EQ(Multi_StopSaveBinaryData(live), mrNotConnected);
  bool found = false;
  // The clock is the real one here, so the time at the start of the file name is unknown and the
  // file is found by its ending.
  for (const auto& file : fs::directory_iterator(dir.Path())) {
    const std::string name = file.path().filename().string();
    if (name.size() > 25 && name.ends_with("_live_Tavro_BinaryData.bin")) {
      found = true;
      EXPECT_EQ(ReadFile(file.path().string()), "\x01\x02");
    }
  }
  // Without this the test would pass when no file was written, as the loop would then compare
  // nothing.
  EXPECT_TRUE(found);
}

TEST_F(GatheraRecordingTest, WithoutAServerInTheBuildStartFailsAndStopIsFine) {
  // Has to exist before the start, whose line it is asked for below.
  SourceLog log(0);
  uint16_t port = 5000;
  EXPECT_EQ(Multi_StartTcpServer(0, port), mrFailed);
  EXPECT_EQ(port, 5000);
  EXPECT_TRUE(log.Contains("Multi_StartTcpServer(0) aPort=5000"));
  EXPECT_EQ(Multi_GetTcpServerError(0), "TCP server not available in this build");
  // Nothing runs, so there is nothing to stop and the call succeeds, whereas setting a handler
  // needs a server and fails.
  EXPECT_EQ(Multi_StopTcpServer(0), mrOk);
  EXPECT_EQ(Multi_SetOnAppData(0, nullptr, nullptr), mrServerDown);
  Multi_TcpServerTakeLogData(0, "nobody listens", 1, 0.0);
}

TEST_F(GatheraRecordingTest, ServerStartStopAndHandler) {
  InstallServer();
  EXPECT_EQ(Multi_GetTcpServerError(0), "");
  // Installing the factory makes no server yet; the first start does.
  EXPECT_EQ(Multi_SetOnAppData(0, nullptr, nullptr), mrServerDown);  // not made yet
  // Port 0 leaves the choice to the server. The fake picks 49152, and the start hands that number
  // back through the reference.
  uint16_t port = 0;
  ASSERT_EQ(Multi_StartTcpServer(0, port), mrOk);
  EXPECT_EQ(port, 49152);
  EXPECT_EQ(Multi_SetOnAppData(0, nullptr, nullptr), mrOk);
  // The fake records each line it gets, so the count of 1 shows that the empty one was dropped on
  // the way.
  Multi_TcpServerTakeLogData(0, "", 1, 0.0);
  Multi_TcpServerTakeLogData(0, "line", 1, 0.0);
  EXPECT_EQ(probe->Read([](const FakeServerProbe& p) { return p.LogLines.size(); }), 1u);
  EXPECT_EQ(Multi_StopTcpServer(0), mrOk);
  // The server reads the probe on each call, so this reaches the one already made. It is still
  // there after the stop, otherwise the next stop would have nothing to fail on.
  probe->Change([](FakeServerProbe& p) {
    p.StopResult = false;
    p.FailText = "stop failed";
  });
  EXPECT_EQ(Multi_StopTcpServer(0), mrFailed);
  EXPECT_EQ(Multi_GetTcpServerError(0), "stop failed");
  probe->Change([](FakeServerProbe& p) { p.StartResult = false; });
  EXPECT_EQ(Multi_StartTcpServer(0, port), mrFailed);
}

// A data store hands its log line over while it holds its own lock; another
// thread meanwhile holds the source's guard and the API lock. The hand-over
// must not wait for either.
TEST_F(GatheraRecordingTest, LogLinesDoNotWaitForTheSourceOrTheApi) {
  InstallServer();
  uint16_t port = 0;
  ASSERT_EQ(Multi_StartTcpServer(0, port), mrOk);
  std::mutex storeLock;
  // Declared outside the block on purpose: the destructor of a future from std::async waits for
  // its thread. Inside, it would run before the locks are released and hang the test if the
  // hand-over waited for them.
  std::future<void> handOver;
  bool finishedWhileHeld = false;
  {
    gathera_detail::TSourceEntry* entry = gathera_detail::State().Find(0);
    std::lock_guard<std::recursive_mutex> guard(entry->Guard);
    std::lock_guard<gathera_detail::TApiLock> api(gathera_detail::State().ApiLock);
    // A real second thread is needed. The guard is recursive and would let its own thread through,
    // and a deferred task would not run during wait_for at all.
    handOver = std::async(std::launch::async, [&storeLock] {
      std::lock_guard<std::mutex> store(storeLock);
      Multi_TcpServerTakeLogData(0, "from the store", 4, 45000.0);
    });
    // Generous: only a hand-over that waits for the locks above never ends.
    finishedWhileHeld = handOver.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  // The locks are free by now, so even a hand-over that had waited for them comes to its end, and
  // the test fails at the next check instead of hanging.
  handOver.get();
  EXPECT_TRUE(finishedWhileHeld);
  EXPECT_EQ(probe->Read([](const FakeServerProbe& p) { return p.LogLines.size(); }), 1u);
}

// The report thread polls while the main thread stops and restarts the
// recording and the server, and data stores hand log lines over.
TEST_F(GatheraRecordingTest, RecordingAndServerSetUpWhileOtherThreadsReportAndLog) {
  InstallServer();
  // Set before the source is opened, so that its device already has the line to repeat.
  Prepare = [](LineDevice& device) { device.Repeat = "1234;1"; };
  const int32_t id = OpenDemoSource();
  ASSERT_EQ(Multi_SetOutputPath(id, dir.Path()), "");
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    std::string text;
    int64_t ms = -1;
    while (!done.load()) {
      (void)Multi_GetReportEx(id, text, ms);
      // Retrieval records each line it delivers, under the source's guard.
      if (TActualDeviceAccess access = Multi_GetActualDevice(id)) Source(id).RecordReportLine("1234;1");
    }
  });
  std::thread store([&] {
    while (!done.load()) Multi_TcpServerTakeLogData(id, "store line", 2, 1.0);
  });
  for (int i = 0; i < 50; ++i) {
    // Several rounds can fall into the same second and then ask for the same file name; the start
    // must succeed all the same. The checks in this loop are EXPECT, because an ASSERT would leave
    // the test with both threads unjoined, which ends the program.
    EXPECT_EQ(Multi_SaveReportData(id, "loop"), mrOk);
    // Starts from 0 in each round, since the start before has written the chosen port into its
    // variable.
    uint16_t port = 0;
    EXPECT_EQ(Multi_StartTcpServer(id, port), mrOk);
    EXPECT_EQ(Multi_StopSaveReportData(id), mrOk);
    EXPECT_EQ(Multi_StopTcpServer(id), mrOk);
  }
  // Must come before the joins: both threads loop until they see it.
  done = true;
  reporter.join();
  store.join();
}

}  // namespace
}  // namespace zrv::gathera_test
