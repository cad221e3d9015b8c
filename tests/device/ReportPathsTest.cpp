// The report device's TCP, archive, replay, simulator and closed-library
// paths, fed through a fake device's receive buffer. Streams are split at
// every position.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/FramingTestSupport.h"
#include "device/LogCapture.h"
#include "device/Tavro_Report.h"
#include "device/Tavro_YDWReportSource.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using R = TTavro_ReportDevice;

using testing::B;
using testing::DemoMessage;
using testing::DemoValues;
using testing::TcpFrame;

// One report-device call on the text or the record path.
struct Call {
  Tavro_Result Code = Tavro_No_Err;
  std::string S;
};

// Each test drives one report device over one fake device. rd holds a raw pointer into device, so
// the members are declared with rd last: destruction runs in reverse, and the report device goes
// before the device, and the device before the log and the clock.
class PathsFixture : public ::testing::Test {
 protected:
  // Replaces the current pair with a new device and a new report device bound to it. References
  // from an earlier Make, and whatever was buffered or queued there, are gone afterwards; the log
  // is kept, so its entries accumulate over several calls.
  template <typename Device = FakeDevice, typename... Args>
  Device& Make(TTavro_ConnectionType connection, Args&&... args) {
    // The old report device must go first, because the assignment to device below destroys the
    // object it points to.
    rd.reset();
    auto dev = std::make_unique<Device>(connection, log.Id(), std::forward<Args>(args)...);
    // Taken before the move, which leaves dev null. The object itself stays at the same address,
    // so the reference remains good until the next Make.
    Device& ref = *dev;
    device = std::move(dev);
    rd = std::make_unique<TTavro_ReportDevice>(device.get());
    return ref;
  }
  // The cast is unchecked: it holds only as long as Make is used with FakeDevice or a class
  // derived from it.
  FakeDevice& Fake() { return static_cast<FakeDevice&>(*device); }

  Call Text() {
    Call c;
    c.Code = rd->GetReport(c.S);
    return c;
  }

  // Text-path calls until one changes nothing: the reports delivered and the
  // errors met on the way.
  void DrainText(std::vector<std::string>& reports, int& errors) {
    // The bound turns a parser that keeps reporting without progress into a test failure instead
    // of a hang.
    for (int i = 0; i < 1000; ++i) {
      // A call may drop bytes without delivering a report or an error, so an empty result alone
      // does not mean rest; the fill level has to stay the same as well.
      const uint32_t before = device->GetReceiveBufferAmount();
      const Call c = Text();
      if (c.Code != Tavro_No_Err)
        ++errors;
      else if (!c.S.empty())
        reports.push_back(c.S);
      if (c.Code == Tavro_No_Err && c.S.empty() && device->GetReceiveBufferAmount() == before) return;
    }
    // FAIL returns from this function only, which is why the function is void. The caller goes on
    // with what has been collected so far.
    FAIL() << "the parser does not come to rest";
  }

  // Feeds the stream in two parts cut at every position.
  void ExpectSplitInvariant(TTavro_ConnectionType connection, const std::string& stream,
                            const std::vector<std::string>& reports, int errors) {
    // Both ends are included: cut 0 and cut stream.size() feed the whole stream at once, with an
    // empty part before or after it.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      // A new pair for each cut, so that neither leftover bytes nor a changed parser binding
      // carries over from the previous position.
      Make(connection);
      // The simulator parser hands over to another parser when this flag is off, so simulator
      // streams need it on.
      Fake().SetDemoData(connection == Tavro_Simul);
      std::vector<std::string> got;
      int errs = 0;
      Fake().Feed(stream.substr(0, cut));
      DrainText(got, errs);
      // The second drain appends to the same list and error count. A report cut in two must
      // therefore appear once, and damage cut in two must still count as one error.
      Fake().Feed(stream.substr(cut));
      DrainText(got, errs);
      EXPECT_EQ(got, reports) << "cut at " << cut;
      EXPECT_EQ(errs, errors) << "cut at " << cut;
      EXPECT_EQ(device->GetReceiveBufferAmount(), 0u) << "cut at " << cut;
    }
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  LogCapture stream;
  std::unique_ptr<TTavro_BaseDevice> device;
  std::unique_ptr<TTavro_ReportDevice> rd;
};

// ---- TCP data connection ----

TEST_F(PathsFixture, TcpFramesSplitAnywhere) {
  // The payloads cover binary bytes, text, a length of three digits and the smallest case of a
  // single byte.
  const std::string a = B({0x70, 0x01, 0xAA, 0xBB});
  const std::string b = "7016;12345";
  const std::string c(300, 'c');
  const std::string d = "A";
  ExpectSplitInvariant(Tavro_TCP_Device, TcpFrame(a) + TcpFrame(b) + TcpFrame(c) + TcpFrame(d), {a, b, c, d},
                       0);
  // Garbage in front, between, a header with a bad length and one whose
  // start byte begins the damage.
  ExpectSplitInvariant(Tavro_TCP_Device,
                       "ab" + TcpFrame(a) + B({0x05, 0x06}) + TcpFrame(b) +
                           "\x01"
                           "x\x02" +
                           TcpFrame(c) +
                           "\x01"
                           "99999\x02" +
                           TcpFrame(d),
                       {a, b, c, d}, 4);
}

TEST_F(PathsFixture, TcpShortFrameNeedsNoEighthByte) {
  Make(Tavro_TCP_Device);
  // Start byte 0x01, the length as the digit '4' (0x34), end byte 0x02 and four payload bytes:
  // seven bytes are a complete frame and must be delivered without waiting for more.
  Fake().Feed(B({0x01, 0x34, 0x02, 0x70, 0x01, 0xAA, 0xBB}));
  const Call c = Text();
  EXPECT_EQ(c.Code, Tavro_No_Err);
  EXPECT_EQ(c.S, B({0x70, 0x01, 0xAA, 0xBB}));
  EXPECT_EQ(device->GetReceiveBufferAmount(), 0u);
}

TEST_F(PathsFixture, TcpIncompleteFrameStaysWholeAndTheLinkIsChecked) {
  Make(Tavro_TCP_Device);
  // The length field 12 counts the payload only, \"7016;1234567\". The literal is split because a
  // hex escape takes in every hex digit that follows it: without the break, 0x01 and the digits 12
  // would become one escape.
  const std::string frame =
      "\x01"
      "12\x02"
      "7016;1234567";
  // The frame has 1 + 2 + 1 + 12 = 16 bytes, so exactly the last one is missing.
  Fake().Feed(frame.substr(0, 15));
  for (int i = 0; i < 3; ++i) {
    const int checks = Fake().CheckCount.load();
    const Call c = Text();
    EXPECT_EQ(c.Code, Tavro_No_Err);
    EXPECT_EQ(c.S, "");
    // The parser has to look at the header without taking it out; if it consumed anything, the
    // frame could not be completed by the last byte.
    EXPECT_EQ(device->GetReceiveBufferAmount(), 15u);
    EXPECT_GT(Fake().CheckCount.load(), checks);  // a dead link would be noticed
  }
  Fake().Feed(frame.substr(15));
  EXPECT_EQ(Text().S, "7016;1234567");
  // The link dies while a frame is incomplete: the device's error arrives.
  std::string openError;
  ASSERT_TRUE(device->OpenPort(openError));
  // Five bytes are a complete header and one payload byte, so the parser knows the length and is
  // waiting for the rest when the link goes.
  Fake().Feed(frame.substr(0, 5));
  Fake().Gone = true;
  const Call c = Text();
  EXPECT_EQ(c.Code, Tavro_DeviceNotConnected) << c.S;
  EXPECT_EQ(c.S, "Device gone");
}

TEST_F(PathsFixture, EmptyBufferIsCheckedOncePerCall) {
  // In blocking mode every check is a wait: one per call, not two.
  for (TTavro_ConnectionType connection : {Tavro_TCP_Device, Tavro_TCP_Archive, Tavro_Simul}) {
    Make(connection);
    Fake().SetDemoData(true);
    const int checks = Fake().CheckCount.load();
    const Call c = Text();
    EXPECT_EQ(c.Code, Tavro_No_Err);
    // Exactly one more check, where the incomplete-frame tests only ask for at least one.
    EXPECT_EQ(Fake().CheckCount.load(), checks + 1) << TavroConnectionTypeToStr(connection);
  }
}

TEST_F(PathsFixture, TcpFormatErrorTextsAndTimestamps) {
  Make(Tavro_TCP_Device);
  // Two stray bytes, a good frame of four payload bytes, then a second good frame. The first call
  // must report the damage, the second must find the first frame again.
  Fake().Feed(
      "xy\x01"
      "4\x02" +
      B({0x70, 0x01, 0x00, 0x00}) + TcpFrame(B({0x70, 0x16, 0x00, 0x00, 0x00, 0x7B})));
  Call c = Text();
  EXPECT_EQ(c.Code, Tavro_Err_BadFormat);
  // The message quotes the first eight bytes of the buffer: x, y, the three header bytes and 70 01
  // 00. The last payload byte is the ninth and is left out.
  EXPECT_EQ(c.S,
            "GetReport: Format error, no TCP string: xy\x01"
            "4\x02" +
                B({0x70, 0x01, 0x00}));
  // i01 and i02 are the positions of the start and end byte counted from 1: x is 1, y is 2, 0x01
  // is 3, the digit is 4 and 0x02 is 5.
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].TCPGetReport.FormatError i01=3, i02=5, s=xy"));
  c = Text();  // resynchronised: "y" skipped, the frame read in the same call
  EXPECT_EQ(c.Code, Tavro_No_Err);
  EXPECT_EQ(c.S, B({0x70, 0x01, 0x00, 0x00}));
  // Only y is left to skip here, because the failed call before had already removed x. One byte
  // per error is enough, as the next call searches on to the start byte.
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].TCPGetReport.missingBF überlesen (1): y"));
  rd->SetReportLog(true);
  c = Text();
  EXPECT_EQ(c.S, B({0x70, 0x16, 0x00, 0x00, 0x00, 0x7B}));
  // The four bytes after the ID are a big-endian count of 100 ms steps: 0x7B is 123, which gives
  // 12300 ms.
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  // The report's control bytes reach the log escaped: no line of its own.
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1]               p\\x16\\x00\\x00\\x00{"));

  // A length that begins with a digit but is no number. It must be refused as a whole; reading
  // just the leading 1 would deliver a one-byte report that was never sent.
  Fake().Feed(
      "\x01"
      "1a\x02"
      "zz");
  c = Text();
  EXPECT_EQ(c.Code, Tavro_Err_BadFormat);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].TCPGetReport.FormatError sub(len)=1a"));
  EXPECT_TRUE(log.Contains("EXCEP: std::invalid_argument '1a' is not a valid integer value"));
}

TEST_F(PathsFixture, TcpCommandsAlternateWithReads) {
  Make(Tavro_TCP_Device);
  // SendCommand only queues the command. It is written in a later call, when the turn passes from
  // reading to commands.
  ASSERT_EQ(rd->SendCommand("\x29"), Tavro_No_Err);
  Fake().Feed(TcpFrame("7016;1"));
  EXPECT_EQ(Text().S, "7016;1");  // the read, then a command step is due
  EXPECT_TRUE(Fake().Writes().empty());
  EXPECT_FALSE(rd->GetReadReportNext());
  // This call is the command step: it writes the queued byte and gives the turn back to reading.
  Text();
  EXPECT_EQ(Fake().Writes(), std::vector<std::string>{"\x29"});
  EXPECT_TRUE(rd->GetReadReportNext());
}

// ---- TCP archive ----

TEST_F(PathsFixture, ArchiveRecordsSplitAnywhere) {
  const std::string a = B({0x70, 0x16, 0x00, 0x00, 0x00, 0x01});
  // 255 is the largest size that the single length byte of an archive record can hold.
  const std::string b(255, 'b');
  std::string stream;
  // Each record is one raw length byte followed by its data, with no start or end mark. The cast
  // turns 255 into the byte 0xFF.
  for (const std::string& r : {a, b, a}) stream += static_cast<char>(r.size()) + r;
  ExpectSplitInvariant(Tavro_TCP_Archive, stream, {a, b, a}, 0);
}

TEST_F(PathsFixture, ArchiveIncompleteRecordStays) {
  Make(Tavro_TCP_Archive);
  // The record announces three bytes and brings two. All three buffered bytes, the length byte
  // included, must still be there after the call.
  Fake().Feed(B({3, 0x41, 0x42}));
  const int checks = Fake().CheckCount.load();
  Call c = Text();
  EXPECT_EQ(c.Code, Tavro_No_Err);
  EXPECT_EQ(c.S, "");
  EXPECT_EQ(device->GetReceiveBufferAmount(), 3u);
  EXPECT_GT(Fake().CheckCount.load(), checks);
  Fake().Feed("C");
  rd->SetReportLog(true);
  c = Text();
  EXPECT_EQ(c.S, "ABC");
  // The log shows the record in hex together with its length byte: 03, then 41 42 43 for ABC.
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1]               03414243"));
}

// ---- Replay files ----

// A replay device over a file written by the test: text files answer
// DeviceRead(0) with their next line; binary files are fed into the buffer
// and fed again from the start on ResetDevice.
class ReplayDevice : public FakeDevice {
 public:
  ReplayDevice(TTavro_ConnectionType connection, int32_t logId, std::string fileName)
      : FakeDevice(connection, logId), FFileName(std::move(fileName)) {
    // Text lines go into their own queue and never through the receive buffer; a file of another
    // type is put into the buffer whole.
    if (connection == Tavro_TxtFile) {
      std::ifstream in(FFileName);
      for (std::string line; std::getline(in, line);) FLines.push_back(line);
    } else {
      FeedFile();
    }
  }
  std::string DeviceRead(uint8_t count) override {
    if (count != 0) return FakeDevice::DeviceRead(count);
    // The error state marks the end, since an empty string alone could also be a blank line of the
    // file.
    if (FLines.empty()) {
      SetError(Tavro_Err_EndOfFile, "end of file " + FFileName);
      return {};
    }
    std::string line = FLines.front();
    FLines.pop_front();
    return line;
  }
  void ResetDevice() override {
    // The count lets a test tell how often the parser started the file over.
    ++Resets;
    // Unread bytes from the previous pass would otherwise stand in front of the file's beginning.
    ReceiveBuffer().Clear();
    FeedFile();
  }
  int Resets = 0;

 private:
  void FeedFile() { Feed(testing::ReadText(FFileName)); }
  std::string FFileName;
  std::deque<std::string> FLines;
};

TEST_F(PathsFixture, TextReplayDeliversLinesAndTracksTime) {
  testing::TempFolder dir;
  const std::string file = dir.File("report.txt");
  // The time report carries 123 as text, which gives the same 12300 ms as the binary form. The
  // 0900 line has no time of its own, so the device time must stay where it is.
  testing::WriteText(file, "7001VERSION 5.0 240826\n7016; 123\n0900; 1.5; 2.5\n");
  Make<ReplayDevice>(Tavro_TxtFile, file);
  EXPECT_EQ(Text().S, "7001VERSION 5.0 240826");
  EXPECT_EQ(Text().S, "7016; 123");
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  EXPECT_EQ(Text().S, "0900; 1.5; 2.5");
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  const Call end = Text();
  EXPECT_EQ(end.Code, Tavro_Err_EndOfFile);
  EXPECT_EQ(end.S, "end of file " + file);
  EXPECT_TRUE(log.Contains(
      "ERROR: TTavro_ReportDevice[1].FileGetTextReport.DeviceError(Tavro_Err_EndOfFile)=end of file"));
}

TEST_F(PathsFixture, ReplayIgnoresCommands) {
  testing::TempFolder dir;
  const std::string file = dir.File("report.txt");
  testing::WriteText(file, "7016; 1\n7016; 2\n");
  Make<ReplayDevice>(Tavro_TxtFile, file);
  // The command is queued before the first read, yet the read comes first; the following call
  // drops the command without writing it.
  ASSERT_EQ(rd->SendCommand("\x29"), Tavro_No_Err);
  EXPECT_EQ(Text().S, "7016; 1");
  EXPECT_EQ(rd->PendingCmdsCount(), 1);
  const Call step = Text();  // the command step
  EXPECT_EQ(step.Code, Tavro_No_Err);
  EXPECT_EQ(step.S, "");
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  EXPECT_TRUE(Fake().Writes().empty());
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].FileProcessCommand: ignore 29"));
  // The command step must not use up a line of the file: the second line still follows.
  EXPECT_EQ(Text().S, "7016; 2");

  ASSERT_EQ(rd->SendCommand("\x2A"), Tavro_No_Err);
  TTavro_ReportStruct r;
  // Filled beforehand, so that kind None proves the step cleared the record rather than left it
  // alone.
  r.SetMessage(0x7001, "x");
  rd->FileProcessCommandStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].FileProcessCommandStruct: ignore 2A"));
}

TEST_F(PathsFixture, BinaryReplayOfEspFramesSwitchesToTheEspParsers) {
  testing::TempFolder dir;
  const std::string file = dir.File("esp.bin");
  std::string frame = "QMJ2";
  frame += B({'p', 0, 0x01, 0x70, 0, 0, 0, 0, 0, 0, 0, 0});
  testing::WriteText(file, frame + frame);
  ReplayDevice& dev = Make<ReplayDevice>(Tavro_BinFile, file);
  dev.AssignPeerType(TTavro_PeerType::Coldfire);
  // Make built its report device before the peer type was assigned; this one is created with the
  // type in place.
  rd = std::make_unique<TTavro_ReportDevice>(&dev);
  ASSERT_TRUE(rd->BoundGetReport() == &R::FileGetBinReport);
  Text();
  // One call on the text path must switch the text parser, the record parser and the command step
  // together, or the two paths would read the same data differently.
  EXPECT_TRUE(rd->BoundGetReport() == &R::ESPGetReport);
  EXPECT_TRUE(rd->BoundGetReportStruct() == &R::ESPGetReportStruct);
  EXPECT_TRUE(rd->BoundProcessCommandStruct() == &R::BaseProcessCommandStruct);
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_EQ(dev.Resets, 1);  // replayed from its beginning
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].FileGetBinReport: Umschalten auf ESP-Binärdaten"));
}

TEST_F(PathsFixture, BinaryReplayOfOtherDataTriesUsbThenSerial) {
  testing::TempFolder dir;
  const std::string file = dir.File("cf.bin");
  // The data does not start with the QMJ2 of the ESP test, so the ESP check has to fail and the
  // other formats get their turn.
  testing::WriteText(file, B({0x00, 0x04, 0x70, 0x16, 0x00, 0x76, 0xBF}) + std::string(20, '\x33'));
  ReplayDevice& dev = Make<ReplayDevice>(Tavro_BinFile, file);
  rd = std::make_unique<TTavro_ReportDevice>(&dev);
  Text();
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::Coldfire);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].FileGetBinReport - no ESP"));
  // Which of the two it ends with depends on the USB parser's verdict.
  const bool usb = rd->BoundGetReport() == &R::USBGetReport;
  const bool serial = rd->BoundGetReport() == &R::SerialGetReport;
  EXPECT_TRUE(usb || serial);
  // Every attempt starts the file over: one reset if the USB parser stays, a second if the serial
  // parser takes its place.
  EXPECT_EQ(dev.Resets, serial ? 2 : 1);
  // Compares two truth values: the message must be logged when the serial parser was chosen and
  // must be absent when it was not.
  EXPECT_EQ(log.Contains("FileGetBinReport: Umschalten auf serielle Binärdaten"), serial);
}

// ---- Simulator ----

TEST_F(PathsFixture, SimulatorFramesSplitAnywhere) {
  const std::string t = DemoMessage(0x7016, B({0, 0, 0, 1}));
  const std::string v = DemoValues(0x0900, {1.0, 2.0, 3.0, 4.0});
  const std::string ver = DemoMessage(0x7001, "VERSION Simulator VKP: 5.0 240826");
  // Rebuilds the expected report from a frame: the four sync bytes and the byte at index 6 are
  // left out, the two ID bytes and the data remain. The 0x7016 frame thus gives 70 16 00 00 00 01.
  const auto report = [](const std::string& frame) { return frame.substr(4, 2) + frame.substr(7); };
  ExpectSplitInvariant(Tavro_Simul, t + v + ver, {report(t), report(v), report(ver)}, 0);
  // Four damaged stretches, four errors: two stray bytes, a sync broken off after two bytes, a
  // full header ending in 200, and 300 bytes of filler. The header must be refused by itself,
  // because the version frame right behind it is still expected.
  ExpectSplitInvariant(Tavro_Simul,
                       B({0x12, 0x34}) + t + B({0xFB, 0xFB, 0x00}) + v +
                           B({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 200}) + ver + std::string(300, 'g') + t,
                       {report(t), report(v), report(ver), report(t)}, 4);
}

TEST_F(PathsFixture, SimulatorWrongSyncThenTheFrame) {
  Make(Tavro_Simul);
  Fake().SetDemoData(true);
  const std::string t = DemoMessage(0x7016, B({0, 0, 0, 123}));
  Fake().Feed(B({0x12, 0x34}) + t);
  Call c = Text();
  EXPECT_EQ(c.Code, Tavro_Err_BadFormat);
  // Unlike the TCP parser, this one returns no text with the error; the offending bytes appear
  // only in the log.
  EXPECT_EQ(c.S, "");
  // The log shows the four bytes read where the sync should be: the two stray ones and the first
  // half of the real sync.
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].DemoGetReport falsche Kennung: 1234FBFB"));
  c = Text();  // the rest of the garbage dropped, the frame read in the same call
  EXPECT_EQ(c.Code, Tavro_No_Err);
  EXPECT_EQ(c.S, B({0x70, 0x16, 0, 0, 0, 123}));
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].DemoGetReport missingKennung überlesen (1): 34"));
}

TEST_F(PathsFixture, SimulatorVersionSetsTheFeatureWord) {
  // The two version texts differ only in VKP, and the expected words differ only in bit 0x0002.
  for (const auto& [text, feature] :
       {std::pair<std::string, uint16_t>{"VERSION Simulator VKP: 5.0 240826", 0x4003},
        {"VERSION Simulator: 5.0 240826", 0x4001}}) {
    Make(Tavro_Simul);
    Fake().SetDemoData(true);
    Fake().Feed(DemoMessage(0x7001, text));
    Text();
    // The word is kept in three places, the report device, the device and the version info, and
    // they must agree.
    EXPECT_EQ(rd->GetHardFeature(), feature) << text;
    EXPECT_EQ(device->GetHardFeature(), feature) << text;
    EXPECT_EQ(rd->GetVersionInfo().HardFeature, feature) << text;
    // The record path the same way.
    Make(Tavro_Simul);
    Fake().SetDemoData(true);
    Fake().Feed(DemoMessage(0x7001, text));
    TTavro_ReportStruct r;
    rd->GetReportStruct(r);
    EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Message);
    EXPECT_EQ(rd->GetHardFeature(), feature) << text;
  }
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].DemoGetReportStruct Version VERSION Simulator: 5.0"));
}

TEST_F(PathsFixture, SimulatorRecords) {
  Make(Tavro_Simul);
  Fake().SetDemoData(true);
  // In order: a time of 10, two doubles, a 0x7901 message of three 32-bit numbers (1000,
  // 0xFFFFFFFF, 2000), and a header whose fourth sync byte is wrong.
  Fake().Feed(DemoMessage(0x7016, B({0, 0, 0, 10})) + DemoValues(0x0900, {1.5, -2.5}) +
              DemoMessage(0x7901, B({0, 0, 0x03, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xD0})) +
              B({0xFB, 0xFB, 0xFB, 0xFA, 0, 0, 0}));
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Message);
  EXPECT_EQ(r.GetTimestamp(), 10);
  EXPECT_EQ(r.GetMs(), 1000);
  rd->GetReportStruct(r);
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_EQ(r.GetReportId(), 0x0900);
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_EQ(r.GetDoubles()[1], -2.5);
  // A value record has no time of its own and takes the last one received, 10 * 100 = 1000 ms.
  EXPECT_EQ(r.GetMs(), 1000);
  rd->GetReportStruct(r);
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_EQ(r.GetReportId(), 0x7901);
  // The record has 24 values although the message brought only three.
  EXPECT_EQ(r.GetValueCount(), 24);
  EXPECT_EQ(r.GetDoubles()[0], 1.0);  // 1000 / the default divisor 1000
  // 0xFFFFFFFF is delivered as 0.0 and not divided like its neighbours.
  EXPECT_EQ(r.GetDoubles()[1], 0.0);
  EXPECT_EQ(r.GetDoubles()[2], 2.0);
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(r.GetErrorText(), "missing demo ID");
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].DemoGetReportStruct falsche Kennung: FBFBFBFA"));
}

TEST_F(PathsFixture, SimulatorWithoutDemoDataKeepsARecordReader) {
  Make(Tavro_Simul);
  Fake().SetDemoData(false);
  Fake().Feed(DemoValues(0x0900, {1.0}));
  for (int i = 0; i < 3; ++i) {
    TTavro_ReportStruct r;
    // Old content, so that None shows the call really cleared the record.
    r.SetMessage(0x7001, "stale");
    rd->GetReportStruct(r);
    EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
    // The parser gives up its binding during the first call; something callable must replace it,
    // or the next pass of this loop would have no reader.
    ASSERT_TRUE(rd->HasRecordPath());
  }
  EXPECT_TRUE(rd->BoundGetReportStruct() == &R::UnknownGetReportStruct);
  // One entry for three calls: the switch happens once and the later calls go to the new reader.
  EXPECT_EQ(log.Count("DemoGetReportStruct umschalten auf nil"), 1);

  Make(Tavro_Simul);
  Fake().SetDemoData(false);
  // With the peer type known, the same switch leads straight to the ESP reader.
  device->AssignPeerType(TTavro_PeerType::ESP);
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  EXPECT_TRUE(rd->BoundGetReportStruct() == &R::ESPGetReportStruct);

  Make(Tavro_Simul);
  Fake().SetDemoData(false);
  Text();
  EXPECT_TRUE(rd->BoundGetReport() == &R::USBGetReport);
  EXPECT_TRUE(log.Contains("DemoGetReport umschalten auf CDC-Daten"));
}

TEST_F(PathsFixture, SimulatorCommandSteps) {
  // The simulator takes commands through the ordinary step.
  Make(Tavro_Simul);
  Fake().SetDemoData(true);
  ASSERT_EQ(rd->SendCommand("\x29"), Tavro_No_Err);
  // The first call is the read turn and finds nothing; the second one sends the command.
  Text();
  Text();
  EXPECT_EQ(Fake().Writes(), std::vector<std::string>{"\x29"});

  // Any other device bound to the simulator parser refuses them, and the
  // refused command leaves the list instead of blocking it.
  Make(Tavro_CDC);
  ASSERT_EQ(rd->SendCommand("\x29"), Tavro_No_Err);
  std::string s;
  // Called directly, since a CDC device would not reach the simulator's command step by itself.
  EXPECT_EQ(rd->DemoProcessCommand(s), Tavro_DLL_internalError);
  EXPECT_EQ(s, "Commands not supported");
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  EXPECT_TRUE(rd->GetReadReportNext());
  ASSERT_EQ(rd->SendCommand("\x2A"), Tavro_No_Err);
  TTavro_ReportStruct r;
  rd->DemoProcessCommandStruct(r);
  EXPECT_EQ(r.GetErrorCode(), Tavro_DLL_internalError);
  EXPECT_EQ(r.GetErrorText(), "Commands not supported");
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  EXPECT_TRUE(Fake().Writes().empty());
  EXPECT_TRUE(
      log.Contains("TTavro_ReportDevice.DemoProcessCommandStruct no demo device -> Commands not supported"));
}

// ---- Closed-library device ----

class YDWFake : public FakeDevice, public IYDWReportSource {
 public:
  YDWFake(TTavro_ConnectionType connection, int32_t logId) : FakeDevice(connection, logId) {}
  // Plays back the queued answers in order. An empty queue means success with zero channels, which
  // the report device takes as no report; on a failure code data is left untouched.
  Tavro_Result GetReportData(TYDWReportData& data) override {
    if (Answers.empty()) {
      data = {};
      return Tavro_No_Err;
    }
    auto [code, next] = Answers.front();
    Answers.pop_front();
    if (code == Tavro_No_Err) data = next;
    return code;
  }
  uint16_t GetHeaderWord() const override { return Header; }

  std::deque<std::pair<Tavro_Result, TYDWReportData>> Answers;
  uint16_t Header = 0x3900;
};

// One phase value as the library delivers it: eight bytes of whole cycles, then eight bytes of
// fraction, both in the byte order of the machine running the test.
std::string PhaseBytes(int64_t whole, double fraction) {
  std::string s(16, '\0');
  std::memcpy(s.data(), &whole, 8);
  std::memcpy(s.data() + 8, &fraction, 8);
  return s;
}

TEST_F(PathsFixture, ClosedLibraryRecords) {
  YDWFake& dev = Make<YDWFake>(Tavro_ClosedLib);
  // Time in ms, channel count, phase flag and raw values: two channels at 16 bytes each make 32
  // bytes. The report ID comes from the header word instead.
  dev.Answers.push_back({Tavro_No_Err, {1234567, 2, true, PhaseBytes(5, 0.25) + PhaseBytes(-7, 0.5)}});
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Phase);
  EXPECT_EQ(r.GetReportId(), 0x3900);
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_EQ(r.GetPhases()[0], (TTavro_Phase{5, 0.25}));
  EXPECT_EQ(r.GetPhases()[1], (TTavro_Phase{-7, 0.5}));
  EXPECT_EQ(r.GetMs(), 1234567);
  EXPECT_EQ(rd->GetDeviceMs(), 1234567);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].YDWGetReportStruct set first FDeviceMs=1.234.567"));

  std::string doubles(24, '\0');
  const double values[3] = {1.5, 2.5, -3.0};
  std::memcpy(doubles.data(), values, 24);
  dev.Header = 0x3600;
  // Without the phase flag a channel is one double, so three channels need 24 bytes. The time is
  // 100 ms later, but the message about the first time must not be logged again.
  dev.Answers.push_back({Tavro_No_Err, {1234667, 3, false, doubles}});
  rd->GetReportStruct(r);
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_EQ(r.GetReportId(), 0x3600);
  EXPECT_EQ(r.GetValueCount(), 3);
  EXPECT_EQ(r.GetDoubles()[2], -3.0);
  EXPECT_EQ(log.Count("set first FDeviceMs"), 1);

  rd->GetReportStruct(r);  // no channels: no report
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
}

TEST_F(PathsFixture, ClosedLibraryErrors) {
  YDWFake& dev = Make<YDWFake>(Tavro_ClosedLib);
  dev.SetError(Tavro_YDW_BufferToSmall, "buffer too small");
  dev.Answers.push_back({Tavro_YDW_BufferToSmall, {}});
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  // This library code is translated into the general overflow code while the device's text is
  // kept; the codes in the cases below pass through unchanged.
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(r.GetErrorText(), "buffer too small");
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);  // reported once

  dev.SetError(Tavro_Err_Disconnected, "gone");
  dev.Answers.push_back({Tavro_Err_Disconnected, {}});
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_Disconnected);
  EXPECT_EQ(r.GetErrorText(), "gone");

  // A failure that left no error state (an exception inside the device).
  dev.Answers.push_back({Tavro_Err_Exception, {}});
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_Exception);

  // Values shorter than the channel count claims.
  dev.Answers.push_back({Tavro_No_Err, {1, 2, true, PhaseBytes(1, 0)}});
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat);
}

TEST_F(PathsFixture, ClosedLibrarySavedReportFirstAndCommands) {
  YDWFake& dev = Make<YDWFake>(Tavro_ClosedLib);
  TTavro_ReportStruct saved;
  saved.SetMessage(0x7F22, "kept");
  rd->SaveReport(saved);
  dev.Answers.push_back({Tavro_No_Err, {10, 1, false, std::string(8, '\0')}});
  ASSERT_EQ(rd->SendCommand("\x26"), Tavro_No_Err);
  TTavro_ReportStruct r;
  // The saved report comes before the waiting device answer and counts as the read turn, so the
  // next call is the command step and the answer follows in the third.
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetReportId(), 0x7F22);
  rd->GetReportStruct(r);  // command step
  EXPECT_EQ(dev.Writes(), std::vector<std::string>{"\x26"});
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Double);

  // A device of type 13 that is no closed-library device.
  Make(Tavro_ClosedLib);
  // The plain fake does not implement IYDWReportSource, so the call must end in an error record.
  // The reference dev is no longer valid here, as Make has replaced its device.
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetErrorCode(), Tavro_DLL_internalError);
}

}  // namespace
}  // namespace zrv
