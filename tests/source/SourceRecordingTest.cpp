// The source's output folder, logs, report-data recording and binary
// recording, on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "SourceTestSupport.h"
#include "foundation/Format.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as written. A file that cannot be opened reads as empty text, not as an
// error.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts without overlap, as the search goes on behind each hit: "aa" occurs twice in "aaaa", not
// three times. The part must not be empty, or the position would stand still.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A source with its clock stopped at 2024-03-05 07:08:09, so that the names
// of its recordings are known.
class SourceRecordingTest : public SourceFixture {
 protected:
  SourceRecordingTest() : clock(EncodeDateTime({2024, 3, 5, 7, 8, 9})), scope(clock) {}
  // The base class has to set up first, because the source is used right after it. ASSERT stops a
  // test whose output folder could not be set.
  void SetUp() override {
    SourceFixture::SetUp();
    out = folder.Path() / "out";
    ASSERT_EQ(source->SetOutputPath(out.string()), "");
  }
  // The name is built from the stopped time, so "run" always gives
  // 20240305_070809_run_Tavro_ReportData.txt. Two recordings of one name in a test therefore meet
  // in the same file.
  fs::path ReportFile(const std::string& name) const {
    return out / ("20240305_070809_" + name + "_Tavro_ReportData.txt");
  }
  fs::path BinaryFile(const std::string& name) const {
    return out / ("20240305_070809_" + name + "_Tavro_BinaryData.bin");
  }

  // The clock must be declared before the scope that uses it: members are built in this order and
  // destroyed in reverse, so the scope never refers to a clock that is gone.
  ManualClock clock;
  ScopedClock scope;
  fs::path out;
};

// ---------------------------------------------------------------------------
// Output folder

TEST_F(SourceRecordingTest, OutputPathCreatesMissingFoldersAndEndsWithADelimiter) {
  const fs::path deep = folder.Path() / "a" / "b" / "c";
  EXPECT_EQ(source->SetOutputPath(deep.string()), "");
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(source->GetOutputPath(), deep.string() + "/");
  // A delimiter given is not doubled.
  EXPECT_EQ(source->SetOutputPath(out.string() + "/"), "");
  EXPECT_EQ(source->GetOutputPath(), out.string() + "/");
}

TEST_F(SourceRecordingTest, OutputPathThatCannotBeWrittenIsRefusedAndTheOldOneStays) {
  // A folder below a plain file can be neither made nor written, also for root.
  const std::string blocker = folder.File("plain", "x");
  const std::string wanted = blocker + "/sub";
  // The refused path is shown with its delimiter, so that is added before the check is made.
  EXPECT_EQ(source->SetOutputPath(wanted), "Invalid path(" + wanted + "/): no write permission");
  EXPECT_EQ(source->GetOutputPath(), out.string() + "/");
  EXPECT_TRUE(Logged("TSourceItem[1].SetOutputPath no write permission: " + wanted + "/"));
}

TEST_F(SourceRecordingTest, NewFolderAppliesToFilesOpenedAfterwards) {
  ASSERT_TRUE(source->SaveReportData("first"));
  ASSERT_EQ(source->SetOutputPath((folder.Path() / "later").string()), "");
  // A running recording keeps the file it opened. The folder is looked up only when a file is
  // opened, so this line still goes to the first one.
  source->RecordReportLine("7015;1");
  EXPECT_EQ(ReadAll(ReportFile("first")), "7015;1\r\n");
  ASSERT_TRUE(source->SaveReportData("second"));
  EXPECT_TRUE(fs::exists(folder.Path() / "later" / "20240305_070809_second_Tavro_ReportData.txt"));
}

// ---------------------------------------------------------------------------
// Logs

TEST_F(SourceRecordingTest, DllLogOpensAndClosesItsFileInTheOutputFolder) {
  EXPECT_EQ(source->SetDllLog(true, "probe", false), "");
  EXPECT_EQ(source->GetDllLogFileName(), (out / "Tavro_DLL_LOG_probe.txt").string());
  LogInfo(source->LogId(), "a line of the source");
  // The file is read while the log is still open, so a line must have left the logger's buffer as
  // soon as it is written.
  EXPECT_NE(ReadAll(out / "Tavro_DLL_LOG_probe.txt").find("a line of the source"), std::string::npos);
  EXPECT_EQ(source->SetDllLog(false, "probe", false), "");
  EXPECT_FALSE(LogIsOpen(source->LogId()));
}

TEST_F(SourceRecordingTest, LogsThatCannotBeOpenedAnswerTheLoggersText) {
  // Opening a log does not bring the folder back. The failure comes as returned text, where empty
  // text means success.
  fs::remove_all(out);  // the folder went away after it was set
  EXPECT_NE(source->SetDllLog(true, "gone", false).find("Logfile not created: "), std::string::npos);
  EXPECT_NE(source->SetStreamLog(true, "gone", false).find("Logfile not created: "), std::string::npos);
}

TEST_F(SourceRecordingTest, StreamLogOpensBothStreamFilesAndClosesThem) {
  EXPECT_EQ(source->SetStreamLog(true, "s", false), "");
  const std::string stream = LogGetFileName(source->GetStreamLogId());
  const std::string debug = LogGetFileName(source->GetStreamDbgLogId());
  // Every opening makes a new, time-stamped stream file.
  EXPECT_EQ(stream, (out / "Tavro_Stream_LOG_s_20240305_070809.txt").string());
  EXPECT_EQ(debug, (out / "Tavro_StreamDbg_LOG_s_20240305_070809.txt").string());
  EXPECT_EQ(source->SetStreamLog(false, "s", false), "");
  // One call opens and closes both files. Neither may stay open when the stream log is switched
  // off.
  EXPECT_FALSE(LogIsOpen(source->GetStreamLogId()));
  EXPECT_FALSE(LogIsOpen(source->GetStreamDbgLogId()));
}

TEST_F(SourceRecordingTest, StreamLogStartsWithTheCaptionOfTheOpenDevice) {
  // The peer type is given to the device as it is made, so the source already knows it when the
  // stream log starts and writes the caption.
  creators.Prepare = [](TSourceDeviceKind, FakeDevice& device) {
    device.AssignPeerType(TTavro_PeerType::ESP);
  };
  ASSERT_EQ(Open("192.168.1.20:5000"), Tavro_No_Err);
  ASSERT_EQ(source->SetStreamLog(true, "esp", false), "");
  EXPECT_NE(ReadAll(LogGetFileName(source->GetStreamLogId()))
                .find("Magic    t  c  FPGA  Flags   Chk U S Ptr   Values"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Report-data recording

TEST_F(SourceRecordingTest, ReportLinesAreRecordedWithCrLfAndReadableAtOnce) {
  ASSERT_TRUE(source->SaveReportData("run"));
  EXPECT_TRUE(Logged("SaveReportData to " + ReportFile("run").string()));
  source->RecordReportLine("7001;Version");
  source->RecordReportLine("1234;0.5;0.25");
  // Nothing waits in a buffer: what was recorded is in the file now.
  EXPECT_EQ(ReadAll(ReportFile("run")), "7001;Version\r\n1234;0.5;0.25\r\n");
  EXPECT_TRUE(source->StopSaveReportData());
  source->RecordReportLine("after stop");
  EXPECT_EQ(ReadAll(ReportFile("run")), "7001;Version\r\n1234;0.5;0.25\r\n");
}

TEST_F(SourceRecordingTest, StopWithoutRecordingAnswersFalseAndLogsNothing) {
  EXPECT_FALSE(source->StopSaveReportData());
  ASSERT_TRUE(source->SaveReportData("run"));
  EXPECT_TRUE(source->StopSaveReportData());
  EXPECT_FALSE(source->StopSaveReportData());
  // Of the three stops only the one that ended a recording leaves a log line.
  EXPECT_EQ(Count(LogText(), "StopSaveReportData"), 1u);
}

TEST_F(SourceRecordingTest, RestartInTheSameSecondEmptiesTheSameFile) {
  ASSERT_TRUE(source->SaveReportData("run"));
  source->RecordReportLine("first");
  // Restarting without a stop must work although the source itself is still writing this file.
  // Only another recorder's file counts as in use.
  ASSERT_TRUE(source->SaveReportData("run"));
  source->RecordReportLine("second");
  EXPECT_EQ(ReadAll(ReportFile("run")), "second\r\n");
}

TEST_F(SourceRecordingTest, AnOldFileOfTheSameNameIsEmptied) {
  fs::create_directories(out);
  // The old content is longer than the new on purpose: overwriting without emptying would leave
  // its tail visible. The temporary stream closes at the end of the statement, so nothing of it is
  // written later.
  std::ofstream(ReportFile("run"), std::ios::binary) << "old content that is longer\r\n";
  ASSERT_TRUE(source->SaveReportData("run"));
  source->RecordReportLine("new");
  EXPECT_EQ(ReadAll(ReportFile("run")), "new\r\n");
}

TEST_F(SourceRecordingTest, AFileThatCannotBeOpenedFailsWithALogLine) {
  // A folder blocks the open for every user, root included, which withdrawn file permissions would
  // not do.
  fs::create_directories(ReportFile("blocked"));  // a folder where the file should be
  EXPECT_FALSE(source->SaveReportData("blocked"));
  // After the failure the source must not believe that it is recording. The line below is then
  // simply dropped.
  EXPECT_FALSE(source->IsSavingReportData());
  EXPECT_TRUE(Logged("SaveReportData to " + ReportFile("blocked").string() + " failed: "));
  source->RecordReportLine("nowhere");  // no recording: ignored
}

TEST_F(SourceRecordingTest, AFileAnotherRecorderWritesIsLeftAlone) {
  // The second source shares host, folder and stopped clock, so the same name leads both to one
  // file.
  TSourceItem other(2, nullptr, true, host);
  ASSERT_EQ(other.SetOutputPath(out.string()), "");
  ASSERT_TRUE(other.SaveReportData("shared"));
  other.RecordReportLine("of the other source");
  EXPECT_FALSE(source->SaveReportData("shared"));
  EXPECT_TRUE(Logged("failed: file in use"));
  // The refusal alone is not enough. The file may be emptied only once it is known to be free,
  // because opening it with truncation would already have destroyed the other source's lines.
  EXPECT_EQ(ReadAll(ReportFile("shared")), "of the other source\r\n");
}

TEST_F(SourceRecordingTest, RecordsWriteTheirReportLineButErrorsAreNotRecorded) {
  source->SetDecimalSeparator(',');
  TReportDoubles values{};
  values[0] = 1.5;
  TTavro_ReportStruct data;
  data.SetDoubles(0x1234, 1, values);
  TTavro_ReportStruct error;
  error.SetError(Tavro_WriteError, "No connection to device. Port closed");
  TTavro_ReportStruct empty;

  ASSERT_TRUE(source->SaveReportData("records"));
  source->RecordReport(data);
  source->RecordReport(error);
  source->RecordReport(empty);
  const std::string line = data.ToReportLine(source->GetFormatSettings());
  // The comma is checked separately, because the expected line is built with the same settings and
  // would also match if the separator had been ignored.
  EXPECT_NE(line.find(','), std::string::npos) << line;  // the source's separator
  // Only the data record leaves a line. The error and the empty record add nothing, not even a
  // line end.
  EXPECT_EQ(ReadAll(ReportFile("records")), line + "\r\n");
}

// Retrieval writes lines on the report thread while the caller's thread
// stops and restarts the recording: every file holds whole lines only, and
// no line goes into a closed (or reused) file descriptor.
TEST_F(SourceRecordingTest, RecordingWhileAnotherThreadStopsAndRestartsIt) {
  // All lines have the same length, so a torn or mixed line shows up in the file size or at a line
  // boundary.
  const std::string line = "1234;0.000000000001;0.000000000002;0.000000000003";
  ASSERT_TRUE(source->SaveReportData("r0"));
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done.load()) source->RecordReportLine(line);
  });
  // Odd rounds stop and even rounds start. The even values of i % 5 run through 2, 4, 1, 3, 0, so
  // all five files are opened again and again while the reporter writes.
  for (int i = 1; i <= 200; ++i) {
    if (i % 2 == 0)
      EXPECT_TRUE(source->SaveReportData("r" + std::to_string(i % 5)));
    else
      source->StopSaveReportData();
  }
  done = true;
  // The reporter ends before the last stop, so no line can arrive while the files are checked.
  reporter.join();
  source->StopSaveReportData();
  for (int i = 0; i < 5; ++i) {
    const std::string text = ReadAll(ReportFile("r" + std::to_string(i)));
    // Every line takes line.size() + 2 bytes with its CR LF. An empty file passes too: a recording
    // may be stopped before the reporter gets a line in.
    ASSERT_EQ(text.size() % (line.size() + 2), 0u) << "r" << i;
    for (size_t at = 0; at < text.size(); at += line.size() + 2)
      ASSERT_EQ(text.substr(at, line.size() + 2), line + "\r\n") << "r" << i << " at " << at;
  }
}

TEST_F(SourceRecordingTest, DestroyingTheSourceEndsTheRecordingAndReleasesTheFile) {
  ASSERT_TRUE(source->SaveReportData("end"));
  source->RecordReportLine("last");
  // No stop is called. The destructor alone has to finish the recording and give up the file.
  source.reset();
  EXPECT_EQ(ReadAll(ReportFile("end")), "last\r\n");
  const int fd = ::open(ReportFile("end").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock is tried through a new descriptor, so it succeeds only if no other one still holds
  // it. LOCK_NB makes a held lock fail at once instead of hanging the test.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Binary recording

TEST_F(SourceRecordingTest, BinaryRecordingAppendsTheDevicesBytes) {
  ASSERT_EQ(Open("192.168.1.20:5000"), Tavro_No_Err);
  fs::create_directories(out);
  // The file exists already because a binary recording appends to it, where a report recording
  // would empty it.
  std::ofstream(BinaryFile("raw"), std::ios::binary) << "old";
  ASSERT_TRUE(source->SaveBinaryData("raw"));
  // The length is given because the text starts with a zero byte and would otherwise end there.
  OpenDevice()->WriteBinaryData(std::string("\x00\x7F\xFF", 3));
  EXPECT_EQ(ReadAll(BinaryFile("raw")), std::string("old\x00\x7F\xFF", 6));
  EXPECT_TRUE(source->StopSaveBinaryData());
  EXPECT_FALSE(source->StopSaveBinaryData());
  OpenDevice()->WriteBinaryData("more");
  // Three old bytes and three new ones make six. What the device writes after the stop is not
  // added.
  EXPECT_EQ(ReadAll(BinaryFile("raw")).size(), 6u);
}

TEST_F(SourceRecordingTest, BinaryRecordingFailsWithoutDeviceOrOnAReplay) {
  EXPECT_FALSE(source->SaveBinaryData("none"));
  EXPECT_FALSE(source->StopSaveBinaryData());
  EXPECT_TRUE(Logged("TSourceItem[1].SaveBinaryData: no device"));
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err);  // the simulator records nothing
  EXPECT_FALSE(source->SaveBinaryData("demo"));
  EXPECT_TRUE(Logged("TSourceItem[1].SaveBinaryData to " + BinaryFile("demo").string() + " failed"));
  // The refusal must come before the file is created, so that no empty recording is left behind.
  EXPECT_FALSE(fs::exists(BinaryFile("demo")));
}

TEST_F(SourceRecordingTest, BinaryFileThatCannotBeOpenedFails) {
  ASSERT_EQ(Open("192.168.1.20:5000"), Tavro_No_Err);
  fs::create_directories(BinaryFile("blocked"));
  EXPECT_FALSE(source->SaveBinaryData("blocked"));
  // A start that failed leaves nothing to stop, so the answer is false as if none had been tried.
  EXPECT_FALSE(source->StopSaveBinaryData());
}

}  // namespace
}  // namespace zrv::testing
