// The file replay device on real files in a temporary folder: kinds from the
// name, generated binary and text recordings replayed once and looping, the
// end of the file, pauses on a manual clock, restart, and files that cannot
// be replayed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/LogCapture.h"
#include "device/Tavro_Report.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "transport_local/Tavro_FileDevices.h"

namespace zrv {
namespace {

// Bytes as a recorder would have written them: a seeded generator, so every
// run replays the same file.
std::string GeneratedBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::vector<std::string> GeneratedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(i % 5 == 0 ? fmt::format("7016; {}", 1000 + i) : fmt::format("2100; {},123456789", i));
  return lines;
}

// The last line gets its CR LF too, so text appended to the result becomes a final line without an
// end.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The recordings lie in the folder of the captured log. Devices are locals of the test bodies, so
// they are destroyed before the fixture's log, whose id they are given.
class FileDeviceTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (log.Dir() / name).string();
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before a device opens it. Binary mode keeps CR and LF as they are given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Creates the device without opening it. The constructor already takes hold of the file and
  // throws if it cannot; loop and blocking are set here because OpenPort does the first fill of
  // the receive buffer.
  std::unique_ptr<TTavro_FileDeviceItem> Make(const std::string& path, bool loop = false,
                                              bool blocking = false) {
    auto dev = std::make_unique<TTavro_FileDeviceItem>(log.Id(), 1, nullptr, false, path);
    dev->SetLoop(loop);
    dev->SetBlockingIO(blocking);
    return dev;
  }
  // A failed open is reported, but the device is still returned: gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::unique_ptr<TTavro_FileDeviceItem> Open(const std::string& path, bool loop = false,
                                              bool blocking = false) {
    auto dev = Make(path, loop, blocking);
    std::string errorText;
    EXPECT_TRUE(dev->OpenPort(errorText)) << errorText;
    return dev;
  }
  // Reads as the report device does: whole pieces while there are, then
  // byte by byte; stops when nothing comes or at limit bytes.
  static std::string Drain(TTavro_FileDeviceItem& dev, size_t limit = SIZE_MAX) {
    std::string all;
    while (all.size() < limit) {
      // The count must fit a uint8_t, so a piece is at most 200 bytes, and less near the limit:
      // with limit 1234 and enough data, six pieces make 1200 and the seventh asks for 34.
      std::string s = dev.DeviceRead(static_cast<uint8_t>(std::min<size_t>(200, limit - all.size())));
      // An empty piece is not yet the end, since fewer bytes than asked for may be left. After one
      // byte the loop tries a large piece again, so a refilled buffer is not emptied byte by byte.
      if (s.empty()) s = dev.DeviceRead(1);
      if (s.empty()) break;
      all += s;
    }
    return all;
  }

  LogCapture log;
};

// The kind comes from the name alone, so no files are needed. In the fourth name the raw marker
// stands first, yet the text kind wins: the order of the checks decides, not the position. The
// ".bak" name shows that a match need not be at the end, the last two that case matters and that a
// name without a match is binary.
TEST(FileDeviceKindTest, TheNameChoosesTheKindAndTheFirstMatchWins) {
  struct Case {
    const char* name;
    TTavro_ConnectionType kind;
  } cases[] = {
      {"/data/20260101_120000_A_Tavro_ReportData.txt", Tavro_TxtFile},
      {"/data/20260101_120000_A_Tavro_RawData.bin", Tavro_RawFile},
      {"/data/20260101_120000_A_Tavro_BinaryData.bin", Tavro_BinFile},
      {"/data/Tavro_RawData.bin_Tavro_ReportData.txt", Tavro_TxtFile},
      {"/data/Tavro_ReportData.txt.bak", Tavro_TxtFile},
      {"/data/recording.dat", Tavro_BinFile},
      {"/data/tavro_reportdata.txt", Tavro_BinFile},
  };
  for (const auto& c : cases) EXPECT_EQ(TTavro_FileDeviceItem::KindFromFileName(c.name), c.kind) << c.name;
}

TEST_F(FileDeviceTest, CreationTakesTheNextSerialNumberAndAcceptsEveryCommand) {
  const std::string path = Write("a_Tavro_BinaryData.bin", "abc");
  auto first = Make(path);
  const std::string other = Write("b_Tavro_ReportData.txt", "7016; 1\r\n");
  auto second = Make(other);
  // Compared with the first device and not with a fixed number, because the count depends on the
  // devices created earlier in the process.
  EXPECT_EQ(second->GetSerialNumberValue(), first->GetSerialNumberValue() + 1);
  EXPECT_TRUE(log.Contains(
      fmt::format("TTavro_FileDeviceItem.Create SerialNumberValue={:08X}", second->GetSerialNumberValue())));
  EXPECT_TRUE(log.Contains("TTavro_FileDeviceItem.Create filename=" + path));
  EXPECT_EQ(first->GetConnectionType(), Tavro_BinFile);
  EXPECT_EQ(second->GetConnectionType(), Tavro_TxtFile);
  EXPECT_EQ(first->ToString(), "Tavro_File: Filename=" + path);
  EXPECT_TRUE(first->GetDirectCommands());
  EXPECT_TRUE(first->DeviceWrite("\x23"));
  EXPECT_EQ(first->GetReceiveBufferAmount(), 0u);  // nothing read before opening
}

TEST_F(FileDeviceTest, AFileThatCannotBeReplayedIsRefusedWithItsReason) {
  const std::string missing = (log.Dir() / "missing_Tavro_BinaryData.bin").string();
  EXPECT_THROW(Make(missing), std::runtime_error);
  EXPECT_TRUE(log.Contains("FileDeviceItem: Cannot open file " + missing));

  // Linux lets a folder be opened for reading, so a successful open alone would not be enough to
  // tell that it can be replayed.
  EXPECT_THROW(Make(log.Dir().string()), std::runtime_error);  // a folder

  // Replayed elsewhere already: the file is held exclusively.
  const std::string path = Write("busy_Tavro_BinaryData.bin", "abc");
  auto first = Make(path);
  try {
    Make(path);
    FAIL() << "a second replay of the same file was allowed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + path + ": file in use");
  }
  // Destroying the device gives the file free, even though its port was never opened.
  first.reset();
  EXPECT_NO_THROW(Make(path));
}

TEST_F(FileDeviceTest, AnEmptyFileDoesNotOpenLoopingOrNot) {
  const std::string path = Write("empty_Tavro_BinaryData.bin", "");
  for (bool loop : {false, true}) {
    // The device dies at the end of each pass, which releases the file for the next one. Looping
    // must not hide the empty file: starting over would never yield a byte.
    auto dev = Make(path, loop);
    std::string errorText;
    EXPECT_FALSE(dev->OpenPort(errorText)) << "loop=" << loop;
    EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
    EXPECT_EQ(errorText, "File " + path + " EOF reached");
    EXPECT_FALSE(dev->GetPortOpened());
  }
  EXPECT_EQ(log.Count("### Failed Open FileDevice " + path + " ###"), 2);
}

TEST_F(FileDeviceTest, OneFillTakesTheWholeFileInChunks) {
  const std::string bytes = GeneratedBytes(25000);
  // Taken before the open, so RunningSince may equal it within one clock tick but must not lie
  // before it.
  const double before = Now();
  auto dev = Open(Write("chunks_Tavro_BinaryData.bin", bytes));
  EXPECT_GE(dev->GetStatistics().RunningSince, before) << "running since the open, not since 1899";
  EXPECT_TRUE(log.Contains("FileDevice.ReadFileIntoBuffer: 25000 Bytes aus Datei lesen"));
  EXPECT_TRUE(log.Contains("### Opened FileDevice "));
  EXPECT_EQ(dev->GetReceiveBufferAmount(), 25000u);
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);
  EXPECT_FALSE(log.Contains("FileDevice.ReadFileIntoBuffer.Read:"));  // no short read
}

// A recording larger than the receive buffer: it is refilled whenever the
// reader runs dry, and the reader sees every byte in order, then the end.
class FileDeviceBinaryReplayTest : public FileDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileDeviceBinaryReplayTest, ABinaryRecordingIsReplayedOnceThenEnds) {
  const bool blocking = GetParam();
  // The 300000 bytes beyond the buffer size force a refill after the open has filled the buffer to
  // the brim.
  const std::string bytes = GeneratedBytes(TTavro_BaseDevice::ReceiveBufferSize + 300000);
  const std::string path = Write("once_Tavro_BinaryData.bin", bytes);
  auto dev = Open(path, false, blocking);
  EXPECT_EQ(dev->GetReceiveBufferAmount(), TTavro_BaseDevice::ReceiveBufferSize);

  const std::string replayed = Drain(*dev);
  ASSERT_EQ(replayed.size(), bytes.size());
  // Compared as a bool so that a mismatch does not print both recordings in full.
  EXPECT_TRUE(replayed == bytes);
  // The normal end is reported like an error: the code and text are set and the port is closed,
  // though no byte was lost.
  EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_EQ(dev->GetErrorText(), "File " + path + " EOF reached");
  EXPECT_FALSE(dev->GetPortOpened());
  EXPECT_FALSE(dev->IsConnected());
  EXPECT_TRUE(log.Contains("### Close FileDevice " + path + " ###"));
  EXPECT_TRUE(dev->DeviceRead(1).empty());
  EXPECT_TRUE(dev->PeekData(1).empty());
}

INSTANTIATE_TEST_SUITE_P(NonBlockingAndBlocking, FileDeviceBinaryReplayTest, ::testing::Bool());

TEST_F(FileDeviceTest, ALoopingReplayStartsOverAndNeverEnds) {
  const std::string bytes = GeneratedBytes(3001);
  auto dev = Open(Write("loop_Tavro_BinaryData.bin", bytes), true);
  // The limit is needed, as a looping replay would keep Drain running forever. It is 5 * 3001 + 17
  // = 15022 bytes, so the replay wraps five times. 3001 is no multiple of 200, so the first wrap
  // does not fall on the edge of a piece.
  const std::string replayed = Drain(*dev, 5 * bytes.size() + 17);
  ASSERT_EQ(replayed.size(), 5 * bytes.size() + 17);
  for (size_t i = 0; i < replayed.size(); ++i) ASSERT_EQ(replayed[i], bytes[i % bytes.size()]) << i;
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);
  EXPECT_TRUE(dev->GetPortOpened());
}

TEST_F(FileDeviceTest, PeeksAndConfirmsTakeTheBytesInOrder) {
  const std::string bytes = GeneratedBytes(100);
  auto dev = Open(Write("peek_Tavro_RawData.bin", bytes));
  EXPECT_EQ(dev->GetConnectionType(), Tavro_RawFile);
  uint8_t ch = 0;
  ASSERT_TRUE(dev->PeekChar(ch));
  EXPECT_EQ(ch, static_cast<uint8_t>(bytes[0]));
  // The byte seen by PeekChar is still there: peeks leave the read position alone until
  // ConfirmPeekedData moves it. After 16 confirmed bytes, 84 of the 100 remain.
  EXPECT_EQ(dev->PeekData(16), bytes.substr(0, 16));
  EXPECT_TRUE(dev->ConfirmPeekedData(16));
  EXPECT_EQ(dev->PeekData(84), bytes.substr(16));
  EXPECT_TRUE(dev->PeekData(85).empty());  // more than the file holds: the end
  EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
}

TEST_F(FileDeviceTest, AShrinkingFileEndsTheReplayInsteadOfLooping) {
  const std::string bytes = GeneratedBytes(TTavro_BaseDevice::ReceiveBufferSize + 5000);
  const std::string path = Write("shrink_Tavro_BinaryData.bin", bytes);
  auto dev = Open(path);
  // The open has already buffered the first ReceiveBufferSize bytes. The refill then starts behind
  // the new end of the file and gets nothing, so the buffered bytes are delivered and the last
  // 5000 are not.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  EXPECT_EQ(Drain(*dev).size(), TTavro_BaseDevice::ReceiveBufferSize);
  EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_FALSE(dev->GetPortOpened());
}

TEST_F(FileDeviceTest, ResetStartsTheReplayFromTheBeginning) {
  const std::string bytes = GeneratedBytes(5000);
  auto dev = Open(Write("reset_Tavro_BinaryData.bin", bytes));
  EXPECT_EQ(Drain(*dev, 1234), bytes.substr(0, 1234));
  dev->ResetDevice();
  EXPECT_TRUE(log.Contains("TTavro_FileDeviceItem.ResetDevice"));
  EXPECT_FALSE(dev->GetBufferCleared());
  EXPECT_TRUE(dev->GetPortOpened());
  // The 3766 bytes still unread at the reset must be gone. If they stayed in the buffer, they
  // would come in front of the restarted recording.
  EXPECT_EQ(Drain(*dev), bytes);
}

TEST_F(FileDeviceTest, AClosedReplayCannotBeOpenedAgain) {
  const std::string path = Write("closed_Tavro_BinaryData.bin", "abc");
  auto dev = Open(path);
  EXPECT_TRUE(dev->ClosePort());
  // Closing twice is allowed and merely logged, but closing is final: neither OpenPort nor
  // ResetDevice brings the replay back.
  EXPECT_TRUE(dev->ClosePort());
  EXPECT_TRUE(log.Contains("FileDevice.ClosePort already closed"));
  std::string errorText;
  EXPECT_FALSE(dev->OpenPort(errorText));
  EXPECT_EQ(errorText, "File " + path + " already closed");
  dev->ResetDevice();  // nothing to restart
  EXPECT_FALSE(dev->GetPortOpened());
}

// ---------------------------------------------------------------------------
// Report text recordings

TEST_F(FileDeviceTest, ATextRecordingIsReplayedLineByLineOnceThenEnds) {
  const auto lines = GeneratedLines(3000);  // several refills of the receive buffer's 700-byte pieces
  const std::string path = Write("x_Tavro_ReportData.txt", Joined(lines) + "7F00; last line without end");
  auto dev = Open(path);
  // In a text recording a read returns one line without its CR LF; the line end sets the length,
  // not the count of 0.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(dev->DeviceRead(0), lines[i]) << i;
  EXPECT_EQ(dev->DeviceRead(0), "7F00; last line without end");
  EXPECT_TRUE(dev->GetPortOpened());
  EXPECT_EQ(dev->DeviceRead(0), "");  // the empty read finds the end and closes
  EXPECT_FALSE(dev->GetPortOpened());
  EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_EQ(dev->GetErrorText(), "File " + path + " EOF reached");
  EXPECT_EQ(dev->DeviceRead(0), "");
}

TEST_F(FileDeviceTest, ALineLongerThanOneRefillIsDeliveredWhole) {
  // 2506 characters, more than three 700-byte pieces, so the line has to be gathered over several
  // refills before its end is found.
  const std::string longLine = "2100; " + std::string(2500, '7');
  const std::string path =
      Write("long_Tavro_ReportData.txt", "7016; 1\r\n" + longLine + "\r\n\r\n2100; 5\r\n");
  auto dev = Open(path);
  EXPECT_EQ(dev->DeviceRead(0), "7016; 1");
  EXPECT_EQ(dev->DeviceRead(0), longLine);
  EXPECT_EQ(dev->DeviceRead(0), "");  // an empty line in the middle does not end the replay
  // An empty result can be an empty line or the end of the file; the open port tells the two
  // apart.
  EXPECT_TRUE(dev->GetPortOpened());
  EXPECT_EQ(dev->DeviceRead(0), "2100; 5");
}

TEST_F(FileDeviceTest, ALineEndSplitBetweenRefillsIsFound) {
  // The CR is the 700th byte of the first refill, the LF the first of the next.
  const std::string first = std::string(698, 'a');
  auto dev = Open(Write("split_Tavro_ReportData.txt", first + "\r\nb\r\n"));
  EXPECT_EQ(dev->DeviceRead(0), first);
  EXPECT_EQ(dev->DeviceRead(0), "b");
}

TEST_F(FileDeviceTest, ALoopingTextReplayStartsOverAtTheFirstLine) {
  const auto lines = GeneratedLines(7);
  auto dev = Open(Write("loop_Tavro_ReportData.txt", Joined(lines)), true);
  for (size_t i = 0; i < 5 * lines.size(); ++i) ASSERT_EQ(dev->DeviceRead(0), lines[i % lines.size()]) << i;
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);
}

TEST_F(FileDeviceTest, OnlyATimeStampLineMarksTheTimeStampAsReceived) {
  // The digits 7016 inside the data of the first line must not count as a time stamp; the number
  // at the start of a line decides.
  auto dev = Open(Write("ts_Tavro_ReportData.txt", "2100; 1,70160000\r\n7015; 12\r\n"));
  EXPECT_EQ(dev->DeviceRead(0), "2100; 1,70160000");
  EXPECT_FALSE(dev->GetTimestampReceived());
  EXPECT_EQ(dev->DeviceRead(0), "7015; 12");
  EXPECT_TRUE(dev->GetTimestampReceived());
  EXPECT_EQ(log.Count("FileDevice.SetTimestampReceived"), 1);
}

TEST_F(FileDeviceTest, TextPeeksServeTheBufferedBytesAndFindTheEnd) {
  auto dev = Open(Write("peek_Tavro_ReportData.txt", "7016; 1\r\n"));
  EXPECT_EQ(dev->PeekData(4), "7016");
  EXPECT_TRUE(dev->ConfirmPeekedData(4));
  // Unlike a read, a peek shows the raw bytes with CR LF. Of the 9 bytes 4 are confirmed, so 5
  // remain and a peek of 6 finds the end.
  EXPECT_EQ(dev->PeekData(5), "; 1\r\n");
  EXPECT_TRUE(dev->PeekData(6).empty());
  EXPECT_TRUE(log.Contains("FileDevice.PeekData: len=6, amount=5"));
  EXPECT_EQ(dev->GetErrorCode(), Tavro_Err_EndOfFile);
}

TEST_F(FileDeviceTest, TheReportDeviceTellsABinaryReplayOfItsTimeStamps) {
  auto dev = Open(Write("rd_Tavro_BinaryData.bin", GeneratedBytes(64)));
  TTavro_ReportDevice report(dev.get());
  EXPECT_FALSE(dev->GetTimestampReceived());
  // The length 4 is needed because the literal starts with zero bytes and would otherwise give an
  // empty string. The value 0x0A is 10, which the report device turns into 1000 ms.
  report.CheckTimestamps(0x7016, std::string("\x00\x00\x00\x0A", 4));
  EXPECT_TRUE(dev->GetTimestampReceived());
  EXPECT_EQ(report.GetDeviceMs(), 1000);
}

// ---------------------------------------------------------------------------
// Pauses, on a clock that moves only when told

class FileDevicePauseTest : public FileDeviceTest {
 protected:
  ManualClock clock;
  // Declared after the clock it refers to, so it is destroyed first.
  ScopedClock scoped{clock};
};

TEST_F(FileDevicePauseTest, ANonBlockingReadDuringAPauseDeliversNothing) {
  auto dev = Open(Write("p_Tavro_ReportData.txt", Joined(GeneratedLines(3))));
  dev->SetWaitMs(1000);
  EXPECT_TRUE(log.Contains("FileDevice.SetWaitMs 1000"));
  EXPECT_EQ(dev->DeviceRead(0), "");
  EXPECT_TRUE(log.Contains("FileDevice.DeviceRead remaining wait [ms] 1000"));
  clock.AdvanceMs(400);
  EXPECT_EQ(dev->DeviceRead(0), "");
  EXPECT_TRUE(log.Contains("FileDevice.DeviceRead remaining wait [ms] 600"));
  EXPECT_EQ(dev->GetRemainingWaitMs(), 600u);
  uint8_t ch = 0;
  EXPECT_FALSE(dev->PeekChar(ch));
  EXPECT_TRUE(dev->PeekData(1).empty());
  EXPECT_TRUE(dev->GetPortOpened());  // a pause is no end
  clock.AdvanceMs(600);
  // The reads and peeks during the pause took nothing: the first generated line is still the next
  // one.
  EXPECT_EQ(dev->DeviceRead(0), "7016; 1000");
  EXPECT_EQ(dev->GetRemainingWaitMs(), 0u);
}

TEST_F(FileDevicePauseTest, ABlockingReadSleepsTheRestOfThePauseFirst) {
  const std::string bytes = GeneratedBytes(50);
  auto dev = Open(Write("pb_Tavro_BinaryData.bin", bytes), false, true);
  dev->SetWaitMs(1000);
  clock.AdvanceMs(250);
  const int64_t before = clock.MonotonicMs();
  EXPECT_EQ(dev->DeviceRead(10), bytes.substr(0, 10));
  // 250 of the 1000 ms had passed before the read, so 750 are slept. The sleep moves the manual
  // clock, so the test itself does not wait.
  EXPECT_EQ(clock.MonotonicMs() - before, 750);
  EXPECT_TRUE(log.Contains("FileDevice.DeviceRead BlockingIO wait [ms] 750"));
  EXPECT_EQ(dev->PeekData(5), bytes.substr(10, 5));  // no pause left
  EXPECT_EQ(clock.MonotonicMs() - before, 750);
}

TEST_F(FileDevicePauseTest, ALongPauseIsSleptInSlicesSoTheSourceIsNotHeld) {
  const std::string bytes = GeneratedBytes(50);
  auto dev = Open(Write("pl_Tavro_BinaryData.bin", bytes), false, true);
  dev->SetWaitMs(3500);
  const int64_t before = clock.MonotonicMs();
  int emptyReads = 0;
  std::string s;
  while ((s = dev->DeviceRead(10)).empty()) {
    ++emptyReads;
    // Keeps a device that never delivers from hanging the test.
    ASSERT_LE(emptyReads, 10);
  }
  EXPECT_EQ(s, bytes.substr(0, 10));
  // Slices of one second fit these numbers: three reads sleep 1000 ms each and return empty, the
  // fourth sleeps the last 500 ms and delivers.
  EXPECT_EQ(emptyReads, 3);
  EXPECT_EQ(clock.MonotonicMs() - before, 3500);
}

// The source's pacing without " WAIT_INTERVAL": 200 ms after every report
// until the replay has seen a time stamp, none afterwards.
TEST_F(FileDevicePauseTest, ReplayIsPacedUntilTheFirstTimeStamp) {
  std::vector<std::string> lines = {"7001VERSION x", "2100; 1", "2100; 2", "7016; 30", "2100; 3", "2100; 4"};
  auto dev = Open(Write("pace_Tavro_ReportData.txt", Joined(lines)));
  const int64_t start = clock.MonotonicMs();
  std::vector<int64_t> deliveredAt;
  while (deliveredAt.size() < lines.size()) {
    const std::string line = dev->DeviceRead(0);
    if (line.empty()) {
      // Without a pause the clock would advance by 0 and the loop would never end.
      ASSERT_GT(dev->GetRemainingWaitMs(), 0u) << "nothing delivered without a pause";
      clock.AdvanceMs(dev->GetRemainingWaitMs());
      continue;
    }
    EXPECT_EQ(line, lines[deliveredAt.size()]);
    deliveredAt.push_back(clock.MonotonicMs() - start);
    if (!dev->GetTimestampReceived()) dev->SetWaitMs(200);
  }
  // The first three lines are each followed by 200 ms. The fourth, "7016; 30", arrives at 600 and
  // marks the time stamp as received, so no further pause is set and the last two follow at once.
  EXPECT_EQ(deliveredAt, (std::vector<int64_t>{0, 200, 400, 600, 600, 600}));
}

}  // namespace
}  // namespace zrv
