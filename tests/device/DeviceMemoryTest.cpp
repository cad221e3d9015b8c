// The counter's memory through the command channel: calibration values,
// the sliced FHR read and write, and the flash-read state machine. Byte
// layouts are checked byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "device/ReportDeviceTestSupport.h"
#include "device/Tavro_BaseDevice.h"
#include "foundation/Tavro_Convert.h"

namespace zrv::testing {
namespace {

// Reaches the FHR read counter, as a corrupted state would leave it.
class MemoryDevice : public RecordingDevice {
 public:
  using RecordingDevice::RecordingDevice;
  // Bypasses the device's own slice chain, so a test can start ReadFHRData from a count that the
  // chain would not have set itself.
  void CorruptReadCount(int32_t count) { FFHRReadCount.store(count); }
};

// Most significant byte first: 1500 is 0x5DC and gives 00 00 05 DC. Negative values are cast to
// uint32_t by the caller and so go out in two's complement.
std::string Be32(uint32_t v) {
  return Bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// Shifts the bit pattern instead of copying memory, so the result does not depend on the byte
// order of the test machine. 1.0 is 0x3FF0000000000000 and gives six zero bytes, then F0 and 3F.
std::string DoubleLE(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

// Channel i (1..24) of the test settings.
TFHRChannel TestChannel(int i) {
  // The frequencies differ from channel to channel, so an entry stored in the wrong place shows
  // up. Steps of 0.25 and 1 are exact in a double, which lets the tests compare with ==. Channel 7
  // has F1 10000001.75, F2 4999993 and is enabled; channels 3, 6, 9 and so on are disabled.
  TFHRChannel c;
  c.F1 = 10e6 + i * 0.25;
  c.F2 = 5e6 - i;
  c.Enabled = i % 3 != 0;
  return c;
}

// The 103 answer bytes of slice k for the test settings.
std::string SliceAnswer(int k) {
  // The slice number leads, then six entries of 17 bytes (two doubles and an enabled flag) follow:
  // 1 + 6 * 17 = 103.
  std::string s(1, static_cast<char>(k));
  for (int j = 0; j < 6; ++j) {
    // Slices count from 1 and hold six channels each, so slice 2 starts at 6 * 1 + 0 + 1 = channel
    // 7 and ends at channel 12.
    const TFHRChannel c = TestChannel(6 * (k - 1) + j + 1);
    s += DoubleLE(c.F1) + DoubleLE(c.F2) + std::string(1, c.Enabled ? 1 : 0);
  }
  return s;
}

TFHRSettings TestSettings() {
  TFHRSettings s;
  for (int i = 1; i <= 24; ++i) s.Channel[i - 1] = TestChannel(i);
  s.UpdateFactors();
  return s;
}

// Runs a recording device and its report device on a manual clock, so time passes for them when a
// test advances it. Tests call Make first, let Steps write queued requests, hand answers to the
// device directly and then compare the recorded writes and the log.
class DeviceMemoryTest : public ::testing::Test {
 protected:
  // May be called again within a test to start over with a new device and no recorded writes. The
  // log is not renewed, so it still holds the lines of earlier devices. The factor 1000 turns a
  // calibration text of 1.5 into the integer 1500.
  void Make(TTavro_ConnectionType connection, TTavro_PeerType peer) {
    dev = std::make_unique<MemoryDevice>(connection, log.Id());
    dev->AssignPeerType(peer);
    dev->SetCalibFactorFloatToInt(1000);
    rd = std::make_unique<TTavro_ReportDevice>(dev.get());
  }
  // Lets the report device write what it has queued.
  void Steps() {
    // The pending count is read anew on each pass, so a command queued during processing is run as
    // well. The text that BaseProcessCommand puts here is not looked at.
    std::string s;
    while (rd->PendingCmdsCount() > 0) rd->BaseProcessCommand(s);
  }

  // The order of these members matters, because they are destroyed in reverse: the report device
  // goes before the device it points to, and the device before the log and the clock it runs with.
  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  std::unique_ptr<MemoryDevice> dev;
  std::unique_ptr<TTavro_ReportDevice> rd;
};

// ---- Calibration values ----

TEST_F(DeviceMemoryTest, CalibFactorRefusesNonPositiveValues) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // This line comes from the call inside Make and shows that the factor is 0 before it is first
  // set.
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCalibFactorFloatToInt old=0, new=1000"));
  dev->SetCalibFactorFloatToInt(0);
  dev->SetCalibFactorFloatToInt(-5);
  EXPECT_EQ(dev->GetCalibFactor(), 1000);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCalibFactorFloatToInt invalid 0"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCalibFactorFloatToInt invalid -5"));
}

TEST_F(DeviceMemoryTest, ColdfireCalibrationCommandLayout) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // The semicolon separates the channels, while point and comma both serve as decimal separator.
  // With the factor 1000 the values become 1500 and -2250.
  ASSERT_TRUE(dev->SetCalibrationDataString("1.5;-2,25"));
  ASSERT_EQ(dev->Writes().size(), 1u);
  const std::string cmd = dev->Writes()[0];
  // Two command bytes, a four-byte big-endian word 0x0007E000 and 24 channels of four bytes: 2 + 4
  // + 96 = 102. Two channels are given, so the other 22 fill the last 88 bytes.
  ASSERT_EQ(cmd.size(), 102u);
  EXPECT_EQ(cmd.substr(0, 6), Bytes({0x85, '#', 0x00, 0x07, 0xE0, 0x00}));
  EXPECT_EQ(cmd.substr(6, 4), Be32(1500));
  EXPECT_EQ(cmd.substr(10, 4), Be32(static_cast<uint32_t>(-2250)));
  EXPECT_EQ(cmd.substr(14), std::string(88, '\0'));  // the other channels are 0
  EXPECT_TRUE(log.Contains("{" + StrToHex(cmd) + "}"));
}

TEST_F(DeviceMemoryTest, EspCalibrationCommandLayout) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  ASSERT_TRUE(dev->SetCalibrationDataString("1.5;-2,25"));
  const std::string cmd = dev->Writes().at(0);
  // Here a four-byte head is followed by a fixed block of 128 bytes. The 24 values take 96 of them
  // and end at offset 100; the remaining 32 are zero filling.
  ASSERT_EQ(cmd.size(), 132u);
  EXPECT_EQ(cmd.substr(0, 4), Bytes({0x85, '%', 'b', 0x00}));
  EXPECT_EQ(cmd.substr(4, 8), Be32(1500) + Be32(static_cast<uint32_t>(-2250)));
  EXPECT_EQ(cmd.substr(100), std::string(32, '\0'));
}

TEST_F(DeviceMemoryTest, CalibrationValuesRoundHalvesToEven) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // Times 1000 these are 0.5, 1.5, 2.5 and -2.5, which round to the even neighbours 0, 2, 2 and
  // -2. The last two land exactly on the largest and smallest int32 and must still be accepted.
  ASSERT_TRUE(dev->SetCalibrationDataString("0.0005;0.0015;0.0025;-0.0025;2147483.647;-2147483.648"));
  const std::string cmd = dev->Writes().at(0);
  EXPECT_EQ(cmd.substr(6, 24), Be32(0) + Be32(2) + Be32(2) + Be32(static_cast<uint32_t>(-2)) +
                                   Be32(2147483647) + Be32(0x80000000u));
}

TEST_F(DeviceMemoryTest, FaultyCalibrationTextWritesNothing) {
  struct Case {
    std::string Text;
    std::string Line;
  };
  std::string tooMany;
  for (int i = 0; i < 25; ++i) tooMany += "1;";
  // 25 values are one more than there are channels. An empty part is an error, not a 0.
  // 2147483.6475 scales to 2147483647.5 and exceeds the int32 range, whereas 1e400 does not even
  // fit a double and so counts as no float.
  const Case cases[] = {
      {tooMany, "TTavro_BaseDevice.SetCalibrationDataString invalid index: 25"},
      {"1;abc;2", "TTavro_BaseDevice.SetCalibrationDataString not a float: abc"},
      {"1;;2", "TTavro_BaseDevice.SetCalibrationDataString not a float: "},
      {"2147483.6475", "TTavro_BaseDevice.SetCalibrationDataString out of range: 2147483.6475"},
      {"-3000000", "TTavro_BaseDevice.SetCalibrationDataString out of range: -3000000"},
      {"1e400", "TTavro_BaseDevice.SetCalibrationDataString not a float: 1e400"},
      {"NAN", "TTavro_BaseDevice.SetCalibrationDataString not a float: NAN"},
  };
  for (const Case& c : cases) {
    Make(Tavro_CDC, TTavro_PeerType::Coldfire);
    EXPECT_FALSE(dev->SetCalibrationDataString(c.Text)) << c.Text;
    EXPECT_TRUE(dev->Writes().empty()) << c.Text;
    EXPECT_TRUE(log.Contains(c.Line)) << c.Line;
  }
}

TEST_F(DeviceMemoryTest, EveryBadPartIsReported) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // Parsing goes on after the first bad part, so one call logs both x and y.
  EXPECT_FALSE(dev->SetCalibrationDataString("x;1;y"));
  EXPECT_TRUE(log.Contains("not a float: x"));
  EXPECT_TRUE(log.Contains("not a float: y"));
}

TEST_F(DeviceMemoryTest, RefusedCalibrationWriteIsLogged) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  dev->WriteResult = false;
  // The result tells whether the text was valid, not whether the write succeeded; a refused write
  // shows up in the log alone. The logged bytes end in 000003E8, the value 1 times 1000.
  EXPECT_TRUE(dev->SetCalibrationDataString("1"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCalibrationData failed cmd=85230007E000000003E8"));
}

// ---- FHR settings ----

TEST_F(DeviceMemoryTest, ColdfireFHRReadRunsThroughFourSlices) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  ASSERT_TRUE(dev->ReadFHRData(rd.get()));
  // 0 means that a read is under way and no slice has arrived yet; -1 means that no read is
  // running.
  EXPECT_EQ(dev->GetFHRSlice(), 0);
  Steps();
  std::string result;
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(dev->Writes().back(), Bytes({0x03, k}));
    // Each of the first three answers returns an empty text and queues the request for the next
    // slice, which Steps then writes. The fourth returns the whole table as text and ends the
    // chain.
    result = dev->Check7902Report(SliceAnswer(k));
    if (k < 4) {
      EXPECT_EQ(result, "");
      EXPECT_EQ(dev->GetFHRSlice(), k);
      Steps();
    }
  }
  EXPECT_EQ(dev->Writes().size(), 4u);
  TFHRSettings want = TestSettings();
  // ToText depends on the format settings, so the expected table needs those of the device before
  // the texts can match.
  want.FormatSettings = dev->GetFormatSettings();
  EXPECT_EQ(result, "7902; " + want.ToText());
  EXPECT_EQ(dev->GetFHRSlice(), -1);
  EXPECT_TRUE(dev->GetFHRSettings().IsEqual(want));
  EXPECT_EQ(dev->GetFHRSettings().EnabledCount, want.EnabledCount);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.Check7902Report next read 3"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.Check7902Report Result=7902; "));
}

TEST_F(DeviceMemoryTest, EspFHRReadUsesNVSBlocks) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  ASSERT_TRUE(dev->ReadFHRData(rd.get()));
  Steps();
  dev->SetCmdResponse(TTavro_CommandKind::none);  // the transport took the answer
  dev->Check7902Report(SliceAnswer(1));
  Steps();
  // An ESP is asked with a four-byte command whose last byte is the slice number, where a Coldfire
  // gets 0x03 and the slice number.
  EXPECT_EQ(dev->Writes(),
            std::vector<std::string>({Bytes({0x85, 'E', 'b', 1}), Bytes({0x85, 'E', 'b', 2})}));
}

TEST_F(DeviceMemoryTest, ShortSliceAnswerFillsOnlyItsWholeEntries) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // The slice number, two whole entries and five bytes of a third. Channels 7 and 8 (index 6 and
  // 7) are filled, and channel 9 keeps its 0 because its first double is incomplete.
  dev->Check7902Report(SliceAnswer(2).substr(0, 1 + 17 * 2 + 5));
  const TFHRSettings s = dev->GetFHRSettings();
  EXPECT_EQ(s.Channel[6].F1, TestChannel(7).F1);
  EXPECT_EQ(s.Channel[7].F2, TestChannel(8).F2);
  EXPECT_EQ(s.Channel[8].F1, 0);
  // Bytes beyond the six entries are not read.
  dev->Check7902Report(SliceAnswer(3) + std::string(40, '\x55'));
  // Channel 18 is the last entry of slice 3. The 40 extra bytes would have room for two more
  // entries, so their length alone does not keep them out.
  EXPECT_EQ(dev->GetFHRSettings().Channel[17].F1, TestChannel(18).F1);
}

TEST_F(DeviceMemoryTest, EmptyFlashEndsTheReadWithAnEmptyTable) {
  // 103 bytes of 0xFF are reported as empty flash, 20 zero bytes as empty FRAM. Both end the read
  // at the first answer, and the slice stored beforehand must be gone from the table.
  for (const std::string& answer : {std::string(103, '\xFF'), std::string(20, '\0')}) {
    Make(Tavro_CDC, TTavro_PeerType::Coldfire);
    dev->Check7902Report(SliceAnswer(1));  // something held before
    dev->ReadFHRData(rd.get());
    const std::string result = dev->Check7902Report(answer);
    TFHRSettings empty;
    empty.FormatSettings = dev->GetFormatSettings();
    EXPECT_EQ(result, "7902; " + empty.ToText());
    EXPECT_EQ(dev->GetFHRSlice(), -1);
    EXPECT_TRUE(dev->GetFHRSettings().IsEqual(empty));
  }
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.Check7902Report empty Flash Result=7902; "));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.Check7902Report empty FRAM Result=7902; "));
}

TEST_F(DeviceMemoryTest, UnansweredSliceOnAFlashWithFHRIsAskedAgain) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // With this feature word an answer of 0xFF bytes no longer means an empty table. The read stays
  // at slice 0 and slice 1 is requested a second time.
  dev->SetHardFeature(0x4001);
  ASSERT_TRUE(dev->ReadFHRData(rd.get()));
  Steps();
  EXPECT_EQ(dev->Check7902Report(std::string(103, '\xFF')), "");
  Steps();
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({Bytes({0x03, 1}), Bytes({0x03, 1})}));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.Check7902Report repeat read 0"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFHRData repeat FHRReadCount=0"));
  EXPECT_EQ(dev->GetFHRSlice(), 0);
}

TEST_F(DeviceMemoryTest, RepeatedRequestIsNotHeldBackByAMissingReport) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  dev->ReadFHRData(rd.get());
  Steps();
  dev->SetDelayNextCmdMs(200);
  clock.AdvanceMs(300);  // a Coldfire device now answers 1 until the delay is ended
  ASSERT_EQ(dev->GetDelayNextCmdMs(), 1);
  dev->ReadFHRData(rd.get());
  // Checked before Steps, so it is ReadFHRData itself that ended the delay and not the processing
  // of the queue.
  EXPECT_EQ(dev->GetDelayNextCmdMs(), 0);
  Steps();
  EXPECT_EQ(dev->Writes().size(), 2u);
}

TEST_F(DeviceMemoryTest, NonSliceAnswerIsDumpedAsWords) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // A first byte of 7 is no slice number from 1 to 4, so the answer is shown as big-endian words
  // of four bytes. Leftover bytes are dropped: nine bytes give two words, six give one, and three
  // give the bare prefix without a trailing space.
  EXPECT_EQ(dev->Check7902Report(Bytes({7, 0, 0, 1, 0xAB, 0xCD, 0xEF, 0x12, 0x55})),
            "7902; 07000001 ABCDEF12");
  EXPECT_EQ(dev->Check7902Report(Bytes({0, 0, 0, 0, 0, 1})), "7902; 00000000");
  EXPECT_EQ(dev->Check7902Report(Bytes({9, 0, 1})), "7902;");
  EXPECT_EQ(dev->Check7902Report(""), "");
}

TEST_F(DeviceMemoryTest, CorruptReadCounterResetsTheChain) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // Four slices use the counts 0 to 3, so 4 is out of range. The call must fail without queuing
  // anything and reset the counter, so that the next call starts again at slice 1.
  dev->CorruptReadCount(4);
  EXPECT_FALSE(dev->ReadFHRData(rd.get()));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFHRData failed: invalid FHRReadCount=4"));
  EXPECT_EQ(dev->GetFHRSlice(), -1);
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  EXPECT_TRUE(dev->ReadFHRData(rd.get()));  // the counter is 0 again
  Steps();
  EXPECT_EQ(dev->Writes().back(), Bytes({0x03, 1}));
}

TEST_F(DeviceMemoryTest, FHRWriteLayouts) {
  const TFHRSettings settings = TestSettings();
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  dev->SetFHRData(settings);
  ASSERT_EQ(dev->Writes().size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    const std::string cmd = dev->Writes()[k - 1];
    // Two command bytes, a four-byte address and a block of 128 bytes. The slices lie 0x80 apart,
    // at 0x7E080, 0x7E100, 0x7E180 and 0x7E200; each has 103 bytes of data and 25 zero bytes that
    // fill the block.
    ASSERT_EQ(cmd.size(), 134u);
    EXPECT_EQ(cmd.substr(0, 2), Bytes({0x85, '#'}));
    EXPECT_EQ(cmd.substr(2, 4), Be32(0x7E080 + (k - 1) * 0x80));
    EXPECT_EQ(cmd.substr(6, 103), SliceAnswer(k));
    EXPECT_EQ(cmd.substr(109), std::string(25, '\0'));
  }
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->SetFHRData(settings);
  ASSERT_EQ(dev->Writes().size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    const std::string cmd = dev->Writes()[k - 1];
    ASSERT_EQ(cmd.size(), 132u);
    EXPECT_EQ(cmd.substr(0, 4), Bytes({0x85, '%', 'b', k}));
    EXPECT_EQ(cmd.substr(4, 103), SliceAnswer(k));
  }
}

TEST_F(DeviceMemoryTest, RefusedSliceWriteSkipsTheRest) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->WriteResult = false;
  dev->SetFHRData(TestSettings());
  // The device records the refused attempt too, so one write means that slices 2 to 4 were not
  // tried.
  EXPECT_EQ(dev->Writes().size(), 1u);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetFHRData failed cmd=85256201"));
}

TEST_F(DeviceMemoryTest, FHRTextIsParsedWithTheDevicesSeparator) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  TFHRSettings settings = TestSettings();
  settings.FormatSettings = dev->GetFormatSettings();
  EXPECT_TRUE(dev->SetFHRDataString(settings.ToText()));
  ASSERT_EQ(dev->Writes().size(), 4u);
  EXPECT_EQ(dev->Writes()[0].substr(6, 103), SliceAnswer(1));
  EXPECT_FALSE(dev->SetFHRDataString("1;x;1"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetFHRDataString failed "));
  // Still the four writes of the valid text: the faulty one is refused before any slice goes out.
  EXPECT_EQ(dev->Writes().size(), 4u);
}

// ---- Flash block ----

std::string FlashBlock(uint32_t serial) {
  // The block is 76 bytes long, with the serial number big-endian at offset 48. The filler is not
  // zero, so reading at a wrong offset gives a wrong number.
  std::string block(76, '\x11');
  block.replace(48, 4, Be32(serial));
  return block;
}

// The last byte, 0x4C, is the requested length of 76 bytes, the size of one FlashBlock.
const std::string kFlashRead = Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00, 0x4C});

// Starts from the conditions under which ReadFlash works: Coldfire on CDC with firmware 19, the
// lowest version accepted, since 18 is refused.
class FlashReadTest : public DeviceMemoryTest {
 protected:
  void SetUp() override {
    Make(Tavro_CDC, TTavro_PeerType::Coldfire);
    dev->SetFirmwareVersionNumber(19);
  }
};

TEST_F(FlashReadTest, BlockGivesTheSerialNumber) {
  // ReadFlash does not block; it moves one step per call and has to be called repeatedly. State 0
  // means nothing is requested, 1 the request is sent, 2 it waits for the block, 3 the serial
  // number is read.
  dev->ReadFlash();
  EXPECT_EQ(dev->GetFlashReadState(), 1);
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({kFlashRead}));
  EXPECT_FALSE(dev->GetFlashRead());
  dev->FeedTools(FlashBlock(0x0001E240));
  dev->ReadFlash();
  EXPECT_EQ(dev->GetFlashReadState(), 3);
  EXPECT_EQ(dev->GetSerialNumberValue(), 123456);
  EXPECT_TRUE(dev->GetFlashRead());
  EXPECT_EQ(dev->GetToolsText(), FlashBlock(0x0001E240));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash SerialNumberValue=0001E240"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash END status=3"));
  dev->ReadFlash();  // done: nothing more
  EXPECT_EQ(dev->Writes().size(), 1u);
}

TEST_F(FlashReadTest, LastOfSeveralBlocksCounts) {
  dev->ReadFlash();
  // Blocks are counted from the start of the buffer: the second begins at 76, and the two stray
  // bytes after it do not shift it.
  dev->FeedTools(FlashBlock(1) + FlashBlock(2) + "xy");
  dev->ReadFlash();
  EXPECT_EQ(dev->GetSerialNumberValue(), 2);
}

TEST_F(FlashReadTest, WaitsUpToOneSecondForTheBlock) {
  dev->ReadFlash();
  dev->ReadFlash();  // nothing yet
  EXPECT_EQ(dev->GetFlashReadState(), 2);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash start wait Amount=0"));
  // The limit is inclusive: after exactly 1000 ms the wait goes on, after 1001 ms it fails, as the
  // next test shows.
  clock.AdvanceMs(1000);
  dev->FeedTools(std::string(10, 'x'));
  dev->ReadFlash();
  EXPECT_EQ(dev->GetFlashReadState(), 2);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash wait again, Amount=10"));
  dev->FeedTools(FlashBlock(0x0A0B0C0D).substr(10));
  dev->ReadFlash();  // the block is whole: read at once
  EXPECT_EQ(dev->GetFlashReadState(), 3);
}

TEST_F(FlashReadTest, BlockThatNeverComesStartsOver) {
  dev->ReadFlash();
  dev->ReadFlash();
  clock.AdvanceMs(1001);
  dev->ReadFlash();
  // The call that gives up only goes back to state 0; the new request is written by the call after
  // it.
  EXPECT_EQ(dev->GetFlashReadState(), 0);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash wait Failed Amount=0, requested=76"));
  dev->ReadFlash();  // a new request
  EXPECT_EQ(dev->Writes().size(), 2u);
}

TEST_F(FlashReadTest, IncompleteBlockStartsOver) {
  dev->ReadFlash();
  // Bytes that are already there but too few end the read at once when state 1 looks at them. An
  // empty buffer at that point starts the wait instead.
  dev->FeedTools(std::string(40, 'x'));
  dev->ReadFlash();
  EXPECT_EQ(dev->GetFlashReadState(), 0);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash failed Amount=40, requested=76"));
  dev->ReadFlash();  // stale bytes are cleared with the new request
  EXPECT_EQ(dev->ToolsBuffer().GetAmount(), 0u);
}

TEST_F(FlashReadTest, RefusedRequestStartsOver) {
  dev->WriteResult = false;
  // The log line names the device's current error code, so the test sets one for it to show.
  dev->SetError(Tavro_WriteError, "x");
  dev->ReadFlash();
  EXPECT_EQ(dev->GetFlashReadState(), 0);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ReadFlash Block1 failed: ErrorCode=Tavro_WriteError"));
}

TEST_F(DeviceMemoryTest, FlashReadOnlyForColdfireOnCdcOrNetwork) {
  struct Case {
    TTavro_ConnectionType Connection;
    TTavro_PeerType Peer;
    int32_t Firmware;
    std::string Line;
  };
  // Each case breaks one condition and meets the others: the wrong connections and the ESP have a
  // firmware that is high enough, and the last case is one version below the limit.
  const Case cases[] = {
      {Tavro_Serial, TTavro_PeerType::Coldfire, 50, "ReadFlash not supported for device type Tavro_Serial"},
      {Tavro_HID, TTavro_PeerType::Coldfire, 50, "ReadFlash not supported for device type Tavro_HID"},
      {Tavro_CDC, TTavro_PeerType::ESP, 150,
       "ReadFlash not supported for peer type " + PeerTypeToStr(TTavro_PeerType::ESP)},
      {Tavro_Remote, TTavro_PeerType::Coldfire, 18, "ReadFlash not supported FirmwareVersion=18"},
  };
  for (const Case& c : cases) {
    Make(c.Connection, c.Peer);
    dev->SetFirmwareVersionNumber(c.Firmware);
    dev->ReadFlash();
    EXPECT_TRUE(dev->Writes().empty());
    EXPECT_EQ(dev->GetFlashReadState(), 0);
    EXPECT_TRUE(log.Contains("TTavro_BaseDevice." + c.Line)) << c.Line;
  }
  // The counterpart to the last case: the same connection and peer with firmware 19 does send the
  // request.
  Make(Tavro_Remote, TTavro_PeerType::Coldfire);
  dev->SetFirmwareVersionNumber(19);
  dev->ReadFlash();
  EXPECT_EQ(dev->Writes().size(), 1u);
}

}  // namespace
}  // namespace zrv::testing
