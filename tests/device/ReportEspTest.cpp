// The ESP report path: QMJ2 frames taken whole out of the receive buffer
// (split at every position, garbage between frames), each frame type as a
// record and as a report string, the FPGA time sequence, time stamps made
// for old firmware, heartbeat silence on a manual clock, version reports,
// transmit-buffer overflow and device errors.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device/FramingTestSupport.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"

namespace zrv::testing {
namespace {

using R = TTavro_ReportDevice;
using Kind = TTavro_ReportKind;

// A measurement of the given type (low nibble: interval code) at an FPGA time.
std::string Meas(uint8_t type, uint16_t fpga, uint32_t counter = 0) {
  // The type becomes the high byte of the report id, so 0x26 is read as 0x2600. Two values are
  // enough, since the tests look at ids and times.
  return Qmj(type, fpga, counter, QmjValues(2));
}

// The frame behind report 0x7016: the last argument is the time in tenths of a second, so
// Stamp(200, 2) stands for 200 ms.
std::string Stamp(uint16_t fpga, uint32_t tenths) {
  return Qmj('r', fpga, tenths);
}

// A heartbeat whose third value holds the counter's write and read pointer.
std::string Heartbeat(uint32_t writePtr = 0x10, uint32_t readPtr = 0x04) {
  // Three values of 8 bytes. The third holds the write pointer at offset 16 and the read pointer
  // at offset 20, low byte first, so 0x10 is stored as 10 00 00 00.
  std::string v(24, '\0');
  for (int i = 0; i < 4; ++i) {
    v[16 + i] = static_cast<char>((writePtr >> (8 * i)) & 0xFF);
    v[20 + i] = static_cast<char>((readPtr >> (8 * i)) & 0xFF);
  }
  return Qmj('}', 0, 0, v);
}

// Runs the ESP parsers on both paths: Rec and Records take records, GetReport and Texts take
// report strings. Outside a replay, measurements are dropped until a version has come, which
// Version supplies on the record path and VersionText on the text path.
class EspPathTest : public FramingFixture {
 protected:
  void SetUp() override { Make(Tavro_CDC, TTavro_PeerType::ESP); }

  TTavro_ReportStruct Rec() {
    TTavro_ReportStruct r;
    rd->GetReportStruct(r);
    return r;
  }
  // Records until the parser stops making progress (None records left out).
  std::vector<TTavro_ReportStruct> Records() {
    std::vector<TTavro_ReportStruct> out;
    // The limit keeps a parser that makes progress without end from hanging the test.
    for (int i = 0; i < 200; ++i) {
      const uint32_t before = Held();
      TTavro_ReportStruct r = Rec();
      if (r.GetKind() != Kind::None) {
        out.push_back(r);
        continue;
      }
      // An empty result alone is not the end: a refused frame gives None but takes bytes, and a
      // due command step gives None without reading. Draining stops when the buffer stayed the
      // same and reading is next.
      if (Held() == before && rd->GetReadReportNext()) break;
    }
    return out;
  }
  // Report strings until the parser stops making progress.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      const uint32_t before = Held();
      std::string s;
      const Tavro_Result r = rd->GetReport(s);
      if (r != Tavro_No_Err || !s.empty()) {
        out.push_back(s);
        continue;
      }
      if (Held() == before && rd->GetReadReportNext()) break;
    }
    return out;
  }
  // A failing ASSERT leaves this helper but not the calling test, which then runs on without a
  // known version.
  void Version(const std::string& firmware) {
    dev->Feed(EspVersion(firmware));
    ASSERT_EQ(Rec().GetReportId(), 0x7001);
  }
  void VersionText(const std::string& firmware) {
    dev->Feed(EspVersion(firmware));
    std::string s;
    ASSERT_EQ(rd->GetReport(s), Tavro_No_Err);
    ASSERT_EQ(s.substr(0, 2), "\x70\x01");
  }
};

// Report ids of records, time stamps left out.
std::vector<int32_t> IdsWithoutStamps(const std::vector<TTavro_ReportStruct>& records) {
  // An error enters the list as its negated code in place of an id. Stamps are left out because
  // the parser makes additional ones for old firmware.
  std::vector<int32_t> ids;
  for (const auto& r : records)
    if (r.GetReportId() != 0x7016)
      ids.push_back(r.GetKind() == Kind::Error ? -r.GetErrorCode() : r.GetReportId());
  return ids;
}

// ---------------------------------------------------------------------------
// Taking frames out of the buffer

TEST_F(EspPathTest, FramesAmongGarbageSurviveEverySplit) {
  // Seven good frames with rubbish between them. The last piece, "QMJ", is three of the four magic
  // bytes with a real frame right behind it, so the parser may not skip past the second Q. The
  // times 99 and 199 lie on the interval-end grid of 1.14, so no time error joins the list.
  const std::string stream = EspVersion("1.14") + "ABCDE" + Stamp(0, 10) + Meas(0x26, 99) +
                             std::string(20, '\x55') + Heartbeat() + QmjMessage(0x7F23, "hello") +
                             Qmj('s', 255, 0) + "QMJ" + Meas(0x26, 199);
  const std::vector<std::pair<Kind, int32_t>> expected = {
      {Kind::Message, 0x7001}, {Kind::Message, 0x7016}, {Kind::Double, 0x2600}, {Kind::Int32, 0x7EFF},
      {Kind::Message, 0x7F23}, {Kind::Message, 0x7022}, {Kind::Double, 0x2600},
  };
  // Both ends are included, so the stream also arrives in one piece. The first part is drained
  // before the rest comes, which leaves the parser with a cut frame or cut rubbish at its end.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    dev->Feed(stream.substr(0, split));
    std::vector<TTavro_ReportStruct> got = Records();
    dev->Feed(stream.substr(split));
    for (auto& r : Records()) got.push_back(r);
    std::vector<std::pair<Kind, int32_t>> good;
    for (const auto& r : got) {
      // The number of errors can depend on where the split falls in the rubbish, so the test fixes
      // their code and not their count.
      if (r.GetKind() == Kind::Error)
        EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat) << r.ToDebugText();
      else
        good.emplace_back(r.GetKind(), r.GetReportId());
    }
    EXPECT_EQ(good, expected);
    EXPECT_EQ(Held(), 0u);
  }
}

TEST_F(EspPathTest, FrameBodyNotWholeYetStaysInTheBuffer) {
  Version("1.14");
  const std::string frame = Qmj('w', 0, 0, QmjValues(3));
  // Twenty bytes are less than the frame, so the parser has to wait and leave them where they are,
  // without an error.
  dev->Feed(frame.substr(0, 20));
  EXPECT_EQ(Rec().GetKind(), Kind::None);
  EXPECT_EQ(Held(), 20u);
  dev->Feed(frame.substr(20));
  const TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7900);
  EXPECT_EQ(r.GetDataString(), QmjValues(3));
}

TEST_F(EspPathTest, BytesThatStartNoFrameAreSkippedToTheNextMagic) {
  Version("1.14");
  std::string count25 = QmjMessage(0x7F23, "x");
  // Byte 5 holds the number of values, and 25 is refused. The frame still starts with the magic,
  // so the first skip stops there after 5 bytes; its own 24 bytes are then skipped as a second
  // error, up to the next magic.
  count25[5] = 25;
  dev->Feed("ABCDE" + count25 + QmjMessage(0x7F23, "after"));
  TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetKind(), Kind::Error);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(r.GetErrorText(), "ReadTransmitReport: no frame start, 5 bytes skipped");
  r = Rec();  // the frame that claims 25 values
  EXPECT_EQ(r.GetErrorText(), "ReadTransmitReport: no frame start, 24 bytes skipped");
  r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7F23);
  EXPECT_EQ(r.GetDataString(), "after");
  EXPECT_TRUE(log.Contains("ReadTransmitReport invalid header 4142434445"));
}

// ---------------------------------------------------------------------------
// Frame types

struct FrameCase {
  const char* Name;
  std::string Frame;
  Kind RecordKind;
  int32_t RecordId;
  // The data without the id, which a record keeps separately; Text below starts with the two id
  // bytes.
  std::string RecordData;
  std::string Text;  // report string of the text path
};

TEST_F(EspPathTest, EachFrameTypeAsRecordAndAsReportString) {
  const std::string values = QmjValues(2);
  const std::string dummy = Qmj('z', 7, 0, values);
  // For 's' frames the second field chooses the report: 251 and 253 to 255 give fixed messages,
  // while 0x25 gives a 7020 header whose data 25 50 is built from both fields. A dummy frame comes
  // out as the hex digits of everything behind its four magic bytes.
  const std::vector<FrameCase> cases = {
      {"7900 data", Qmj('w', 0, 0, values), Kind::Double, 0x7900, values, B({0x79, 0x00}) + values},
      {"32-bit values", Qmj('t', 0, 0, values), Kind::Message, 0x7100, " 01010101 02020202",
       std::string("q\0", 2) + " 01010101 02020202"},
      {"header", Qmj('s', 0x25, 0x5), Kind::Message, 0x7020, B({0x25, 0x50}), B({0x70, 0x20, 0x25, 0x50})},
      {"buffer cleared", Qmj('s', 255, 0), Kind::Message, 0x7022, "", B({0x70, 0x22})},
      {"too many users", Qmj('s', 254, 0), Kind::Message, 0x7FFA, "Too many users",
       B({0x7F, 0xFA}) + "Too many users"},
      {"status 253", Qmj('s', 253, 0), Kind::Message, 0x7EFE, "", B({0x7E, 0xFE})},
      {"status 251", Qmj('s', 251, 0), Kind::Message, 0x7EFD, "", B({0x7E, 0xFD})},
      {"hard feature", Qmj('x', 0x0500 | 'i', 0, QmjText("abcd")), Kind::Message, 0x7019, "abcd",
       B({0x70, 0x19}) + "abcd"},
      {"message", QmjMessage(0x7F23, "hello"), Kind::Message, 0x7F23, "hello", B({0x7F, 0x23}) + "hello"},
      {"dummy", dummy, Kind::Message, 0x7F20, StrToHex(dummy.substr(4)),
       B({0x7F, 0x20}) + StrToHex(dummy.substr(4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    Version("1.14");
    dev->Feed(c.Frame);
    const TTavro_ReportStruct r = Rec();
    EXPECT_EQ(r.GetKind(), c.RecordKind);
    EXPECT_EQ(r.GetReportId(), c.RecordId);
    EXPECT_EQ(r.GetDataString(), c.RecordData);

    Make(Tavro_CDC, TTavro_PeerType::ESP);
    VersionText("1.14");
    dev->Feed(c.Frame);
    std::string s;
    EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
    EXPECT_EQ(s, c.Text);
  }
}

TEST_F(EspPathTest, CommandResponsesByPayloadAndRequestedBlock) {
  std::string calibration;
  // Twenty-four numbers of 4 bytes, high byte first: 1000, 2000 and so on. With a factor of 1000
  // they read back as 1.0, 2.0 up to 23.0; the last one is overwritten with FFFFFFFF, which reads
  // as 0.
  for (int k = 1; k <= 24; ++k) calibration += B({0, 0, (k * 1000) >> 8, (k * 1000) & 0xFF});
  calibration.replace(4 * 23, 4, B({0xFF, 0xFF, 0xFF, 0xFF}));
  dev->SetCalibFactorFloatToInt(1000);

  dev->Feed(Qmj('q', 0, 0, QmjText("\x01\x02\x03\x04")));
  TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7019);
  EXPECT_EQ(r.GetDataString(), "\x01\x02\x03\x04");

  // The fourth byte of the last command names the block, here 0. "Eb" stands in a literal of its
  // own because E and b are hex digits and would otherwise be taken into the escape before them.
  dev->SetLastCommand(std::string("\x85"
                                  "Eb",
                                  3) +
                      '\0');
  ASSERT_EQ(dev->GetLastNVSId(), 0);
  dev->Feed(Qmj('q', 0, 0, QmjText(calibration)));
  r = Rec();
  EXPECT_EQ(r.GetKind(), Kind::Double);
  EXPECT_EQ(r.GetReportId(), 0x7901);
  const TReportDoubles d = r.GetDoubles();
  EXPECT_DOUBLE_EQ(d[0], 1.0);
  EXPECT_DOUBLE_EQ(d[22], 23.0);
  EXPECT_DOUBLE_EQ(d[23], 0.0);  // $FFFFFFFF

  dev->Feed(Qmj('q', 0, 0, QmjText(std::string(96, '\xFF'))));
  r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7901);
  for (double v : r.GetDoubles()) EXPECT_EQ(v, 0.0);

  // Block 3 turns the same payload into report 0x7902, which is a message and not a list of
  // doubles.
  dev->SetLastCommand(
      std::string("\x85"
                  "Eb\x03",
                  4));
  dev->Feed(Qmj('q', 0, 0, QmjText(calibration)));
  r = Rec();
  EXPECT_EQ(r.GetKind(), Kind::Message);
  EXPECT_EQ(r.GetReportId(), 0x7902);

  // The text path passes the payload on behind the id.
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  std::string s;
  dev->Feed(Qmj('q', 0, 0, QmjText("\x01\x02\x03\x04")));
  rd->GetReport(s);
  EXPECT_EQ(s, "\x70\x19\x01\x02\x03\x04");
  dev->SetLastCommand(
      std::string("\x85"
                  "Eb\x03",
                  4));
  dev->Feed(Qmj('q', 0, 0, QmjText(calibration)));
  rd->GetReport(s);
  EXPECT_EQ(s, "\x79\x02" + calibration);
  dev->SetLastCommand(std::string("\x85"
                                  "Eb",
                                  3) +
                      '\0');
  dev->Feed(Qmj('q', 0, 0, QmjText(calibration)));
  rd->GetReport(s);
  EXPECT_EQ(s, "\x79\x01" + calibration);
}

TEST_F(EspPathTest, NvsBlocksByIndex) {
  // An 'x' frame names its block itself in the high byte of the second field, 0 or 3 here, so
  // unlike a 'q' frame it needs no remembered command.
  const std::string calibration(96, '\0');
  dev->Feed(Qmj('x', 0x0000 | 'b', 0, QmjText(calibration)));
  EXPECT_EQ(Rec().GetReportId(), 0x7901);
  dev->Feed(Qmj('x', 0x0300 | 'b', 0, QmjText(calibration)));
  EXPECT_EQ(Rec().GetReportId(), 0x7902);
}

// ---------------------------------------------------------------------------
// Measurements: FPGA time sequence and device time

struct SequenceCase {
  const char* Name;
  const char* Firmware;
  uint8_t Type;
  std::vector<uint16_t> Times;
  std::vector<int32_t> Ids;  // reports other than time stamps; -code for errors
  const char* Error;         // expected 7FF4 text, or empty
};

TEST_F(EspPathTest, FpgaTimeSequenceOnBothPaths) {
  // Take the gap: after 100 at 100 ms intervals 200 is expected but 300 arrives, so a 7FF4 comes
  // out and then the measurement itself, which is not lost. FPGA time runs from 0 to 19999, so
  // 19900 + 100 is expected as 0. A first time of 150 is compared with the hundred below it.
  const std::vector<SequenceCase> cases = {
      {"in step", "1.10", 0x26, {100, 200, 300}, {0x2600, 0x2600, 0x2600}, ""},
      {"gap", "1.10", 0x26, {100, 300}, {0x2600, 0x7FF4, 0x2600}, "FPGA time Error, expected=200 found=300"},
      {"wraps at 20000", "1.10", 0x26, {19900, 0}, {0x2600, 0x2600}, ""},
      {"off the grid at start",
       "1.10",
       0x26,
       {150},
       {0x7FF4, 0x2600},
       "FPGA time Error, expected=100 found=150"},
      {"interval end", "1.14", 0x26, {99, 199, 299}, {0x2600, 0x2600, 0x2600}, ""},
      {"interval end gap",
       "1.14",
       0x26,
       {99, 299},
       {0x2600, 0x7FF4, 0x2600},
       "FPGA time Error, expected=199 found=299"},
      {"type 60 at 0 counts as 19999", "1.14", 0x60, {19999, 0, 1}, {0x6000, 0x6000, 0x6000}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    Version(c.Firmware);
    for (uint16_t t : c.Times) dev->Feed(Meas(c.Type, t));
    const std::vector<TTavro_ReportStruct> records = Records();
    EXPECT_EQ(IdsWithoutStamps(records), c.Ids);
    for (const auto& r : records) {
      if (r.GetReportId() == 0x7FF4) {
        EXPECT_EQ(r.GetDataString(), c.Error);
      }
    }

    // The text path delivers the same reports, the error right before its measurement.
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    VersionText(c.Firmware);
    for (uint16_t t : c.Times) dev->Feed(Meas(c.Type, t));
    std::vector<int32_t> ids;
    for (const std::string& s : Texts()) {
      ASSERT_GE(s.size(), 2u);
      // The casts matter where char is signed: 0xF4 would turn negative and spoil the id.
      const int32_t id = (static_cast<uint8_t>(s[0]) << 8) | static_cast<uint8_t>(s[1]);
      if (id == 0x7016) continue;
      ids.push_back(id);
      if (id == 0x7FF4) {
        EXPECT_EQ(s.substr(2), c.Error);
      }
    }
    EXPECT_EQ(ids, c.Ids);
  }
}

TEST_F(EspPathTest, ChangedModeRestartsTheSequence) {
  Version("1.14");
  // With type 0x26 the next time would be 199. The change to 0x29 starts the sequence afresh, so
  // 999, the end of a one-second interval, passes without a 7FF4.
  dev->Feed(Meas(0x26, 99) + Meas(0x29, 999));  // 100 ms, then 1 s
  EXPECT_EQ(IdsWithoutStamps(Records()), std::vector<int32_t>({0x2600, 0x2900}));
  EXPECT_TRUE(log.Contains("CheckESP_QMJMeasurement ModeRate changed old=26 new=29"));
}

TEST_F(EspPathTest, MeasurementBeforeAnyVersionIsDropped) {
  // The version decides which time grid applies. Without one no report comes out, and the log
  // tells why.
  dev->Feed(Meas(0x26, 99));
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(log.Contains("CheckESP_QMJMeasurement no version string -> ignore measurement"));
}

TEST_F(EspPathTest, Type60DeviceTimeFromTheFrameOnTheRecordPathLoweredOnTheTextPath) {
  Version("1.14");
  dev->Feed(Stamp(0, 50) + Meas(0x60, 0));
  const std::vector<TTavro_ReportStruct> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].GetMs(), 5000);
  EXPECT_EQ(records[1].GetMs(), 5000);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  VersionText("1.14");
  dev->Feed(Stamp(0, 50) + Meas(0x60, 0));
  // Drains the buffer for its effect on the device time. Time 0 is taken as 19999 here, and its
  // last two digits, 99, on top of the stamp's 5000 give the 5099 below.
  Texts();
  EXPECT_EQ(rd->GetDeviceMs(), 5099);
}

TEST_F(EspPathTest, TimeStampOffTheHundredMillisecondGridIsRefused) {
  // 150 is no multiple of 100, so the stamp vanishes without an error on either path; 200 is one,
  // and 2 tenths give 200 ms.
  dev->Feed(Stamp(150, 1));
  EXPECT_EQ(Rec().GetKind(), Kind::None);
  dev->Feed(Stamp(200, 2));
  const TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7016);
  EXPECT_EQ(r.GetTimestamp(), 2);
  EXPECT_EQ(r.GetMs(), 200);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->Feed(Stamp(150, 1) + Stamp(200, 2));
  EXPECT_EQ(Texts(), std::vector<std::string>({B({0x70, 0x16, 0, 0, 0, 2})}));
}

// ---------------------------------------------------------------------------
// Time stamps made for old firmware

TEST_F(EspPathTest, OldFirmwareStampPrecedesTheMeasurementOnTheHundred) {
  Version("1.10");
  // The measurement at 1200 lies on a full hundred, so the parser makes stamp 12 and puts it in
  // front. The one at 1210 does not and gets none, which makes four records from three frames.
  dev->Feed(Stamp(1100, 11) + Meas(0x23, 1200) + Meas(0x23, 1210));
  const std::vector<TTavro_ReportStruct> records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].GetTimestamp(), 11);
  EXPECT_EQ(records[1].GetTimestamp(), 12);  // made here
  EXPECT_EQ(records[2].GetReportId(), 0x2300);
  EXPECT_EQ(records[3].GetReportId(), 0x2300);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  VersionText("1.10");
  dev->Feed(Stamp(1100, 11) + Meas(0x23, 1200));
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], B({0x70, 0x16, 0, 0, 0, 12}));
  EXPECT_EQ(texts[2].substr(0, 2), B({0x23, 0x00}));
  EXPECT_EQ(rd->GetDeviceMs(), 1200);
}

TEST_F(EspPathTest, IntervalEndFirmwareStampFollowsTheMeasurement) {
  Version("1.12");
  // The time 1199 closes the hundred whose counter is 11. The made stamp therefore carries 12 and
  // belongs behind the measurement, the reverse of the order for 1.10.
  dev->Feed(Meas(0x23, 1199, 11));
  const std::vector<TTavro_ReportStruct> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].GetReportId(), 0x2300);
  EXPECT_EQ(records[1].GetTimestamp(), 12);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  VersionText("1.12");
  dev->Feed(Meas(0x23, 1199, 11));
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], B({0x70, 0x16, 0, 0, 0, 12}));
}

TEST_F(EspPathTest, CurrentFirmwareAndSlowIntervalsGetNoStamps) {
  Version("1.14");
  // The same measurement as for 1.12, yet 1.14 gets no made stamp. With 1.10 a one-second
  // measurement gets none either, though a 100 ms one does.
  dev->Feed(Meas(0x23, 1199, 11));
  EXPECT_EQ(Records().size(), 1u);
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  Version("1.10");
  dev->Feed(Meas(0x29, 1000));  // 1 s
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(EspPathTest, RecoveredDataLossIsToldBeforeTheReports) {
  Version("1.10");
  // The device error must come before anything read from the buffer, ahead even of the stamp made
  // for the measurement. The second round repeats this with a message, for which no stamp is made.
  dev->SetError(Tavro_No_Err_Recovered, "Data recovered");
  dev->Feed(Meas(0x26, 100));
  const std::vector<TTavro_ReportStruct> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].GetKind(), Kind::Error);
  EXPECT_EQ(records[0].GetErrorCode(), Tavro_No_Err_Recovered);
  EXPECT_EQ(records[0].GetErrorText(), "Data recovered");
  EXPECT_EQ(records[1].GetReportId(), 0x7016);
  EXPECT_EQ(records[2].GetReportId(), 0x2600);

  dev->SetError(Tavro_No_Err_Recovered, "Data recovered");
  dev->Feed(QmjMessage(0x7F23, "x"));
  EXPECT_EQ(Rec().GetErrorCode(), Tavro_No_Err_Recovered);
  EXPECT_EQ(Rec().GetReportId(), 0x7F23);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->SetError(Tavro_No_Err_Recovered, "Data recovered");
  dev->Feed(QmjMessage(0x7F23, "x"));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err_Recovered);
  EXPECT_EQ(s, "Data recovered");
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, B({0x7F, 0x23}) + "x");
}

// ---------------------------------------------------------------------------
// Heartbeat supervision on the manual clock

class EspHeartbeatTest : public EspPathTest {
 protected:
  // One heartbeat through the record path: its reports in order.
  std::vector<TTavro_ReportStruct> Beat() {
    // The silence check hangs on an incoming heartbeat, so advancing the clock alone gives
    // nothing. In the silence tests one report means the heartbeat by itself, two mean a warning
    // in front of it.
    dev->Feed(Heartbeat());
    return Records();
  }
};

TEST_F(EspHeartbeatTest, FiveSecondsWithoutDataGiveOneWarning) {
  Version("1.14");
  EXPECT_EQ(Beat().size(), 1u);
  // Exactly 5000 ms is still allowed; one more millisecond brings the warning. Heartbeats don't
  // count as data, so the one sent in between leaves the waiting time running.
  clock.AdvanceMs(5000);
  EXPECT_EQ(Beat().size(), 1u);
  clock.AdvanceMs(1);
  std::vector<TTavro_ReportStruct> r = Beat();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].GetReportId(), 0x7FF7);
  EXPECT_EQ(r[0].GetDataString(), "Device does not send measurement data: Please check reference!");
  EXPECT_EQ(r[1].GetReportId(), 0x7EFF);
  EXPECT_TRUE(log.Contains("CheckESP_Heartbeat: no measurement/timestamp received -> 7FF7"));
  clock.AdvanceMs(20000);
  EXPECT_EQ(Beat().size(), 1u);

  // Data comes back, then stops again.
  dev->Feed(Meas(0x26, 99));
  // Reading the measurement restarts the five seconds and allows a new warning, hence one report
  // at 5000 ms and two at 5001.
  Records();
  clock.AdvanceMs(5000);
  EXPECT_EQ(Beat().size(), 1u);
  clock.AdvanceMs(1);
  EXPECT_EQ(Beat().size(), 2u);
}

TEST_F(EspHeartbeatTest, TimeStampsKeepTheCounterAlive) {
  Version("1.14");
  // Ten seconds go by without a measurement, but the stamps are one second apart, so the limit of
  // five is not reached.
  for (int i = 1; i <= 10; ++i) {
    clock.AdvanceMs(1000);
    dev->Feed(Stamp(0, static_cast<uint32_t>(i)));
    EXPECT_EQ(Beat().size(), 2u);  // the stamp and the heartbeat
  }
}

TEST_F(EspHeartbeatTest, StampsAtZeroAskForTheReferenceClock) {
  Version("1.14");
  // After a last stamp of 0 tenths the same 5001 ms of silence lead to a different warning, which
  // asks for the reference clock.
  dev->Feed(Stamp(0, 0));
  Records();
  clock.AdvanceMs(5001);
  const std::vector<TTavro_ReportStruct> r = Beat();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].GetDataString(),
            "Device does not send measurement data: Please check reference clock and re-power!");
}

TEST_F(EspHeartbeatTest, ReferenceClockErrorSilencesTheWarning) {
  Version("1.14");
  // Report 7FF9 sets the flag and 7FF8 clears it. The flag holds the warning back but doesn't
  // restart the waiting time: once it is cleared, the next heartbeat brings the warning without
  // the clock moving again.
  dev->Feed(QmjMessage(0x7FF9, "Reference clock error"));
  Records();
  EXPECT_TRUE(rd->GetRefClockError());
  clock.AdvanceMs(6000);
  EXPECT_EQ(Beat().size(), 1u);
  dev->Feed(QmjMessage(0x7FF8, "Reference clock ok"));
  Records();
  EXPECT_FALSE(rd->GetRefClockError());
  EXPECT_EQ(Beat().size(), 2u);
}

TEST_F(EspHeartbeatTest, TextPathWarnsOutsideToolMode) {
  VersionText("1.14");
  clock.AdvanceMs(5001);
  dev->Feed(Heartbeat());
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], B({0x7F, 0xF7}) + "Device does not send measurement data: Please check reference!");
  EXPECT_EQ(texts[1].substr(0, 2), B({0x7E, 0xFF}));

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->SetContextTool(true);
  VersionText("1.14");
  clock.AdvanceMs(5001);
  dev->Feed(Heartbeat());
  EXPECT_EQ(Texts().size(), 1u);
}

TEST_F(EspHeartbeatTest, HeartbeatTellsTheFillOfTheCountersBuffer) {
  // The pointers count words of 4 bytes: 0x10 - 0x04 is 12 words, or 48 bytes. In the wrapped case
  // 2 - 0x3FFFE + 0x40000 leaves 4 words, or 16 bytes.
  dev->Feed(Heartbeat(0x10, 0x04));
  Records();
  EXPECT_EQ(dev->GetDeviceBufferAmount(), 48u);
  EXPECT_TRUE(
      log.Contains("ReadTransmitReport Heartbeat WritePtr=00000010 ReadPtr=00000004 Result=0000000C"));
  dev->Feed(Heartbeat(0x2, 0x3FFFE));  // the write pointer has wrapped (1 MiB: 0x40000 words)
  Records();
  EXPECT_EQ(dev->GetDeviceBufferAmount(), 16u);
}

// ---------------------------------------------------------------------------
// Version, overflow, device errors, commands

TEST_F(EspPathTest, VersionReportIsTakenOnceUntilTheNextVersionCommand) {
  // The first version is delivered and the identical second one swallowed. Sending the version
  // command opens the way for another.
  dev->Feed(EspVersion("1.14"));
  TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7001);
  EXPECT_EQ(r.GetDataString(), "VERSION GPL3 / # 0001E240 User 1 / QMJ-1.14 a 2020-01-01 / HW: 3");
  EXPECT_TRUE(rd->GetVersionReceived());
  EXPECT_TRUE(log.Contains("CheckESP_Version FirmwareVersion=1.14 -> 114 Date=a 2020-01-01"));
  EXPECT_TRUE(dev->IsNewFormat());

  dev->Feed(EspVersion("1.14"));
  EXPECT_TRUE(Records().empty());

  rd->SendCommand("\x01");
  EXPECT_EQ(rd->PendingCmdsCount(), 1);
  dev->Feed(EspVersion("1.14"));
  EXPECT_EQ(Rec().GetReportId(), 0x7001);
  EXPECT_EQ(rd->PendingCmdsCount(), 0);  // the device answered before it was asked
  EXPECT_TRUE(log.Contains("CheckESP_Version version received -> delete version cmd"));
}

TEST_F(EspPathTest, InvalidVersionAsksForTheVersionAgain) {
  // An empty version text is passed on as a report but not accepted as a version. The version
  // command goes out within the same call, without a separate command step.
  dev->Feed(QmjMessage(0x7001, ""));
  const TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetReportId(), 0x7001);
  EXPECT_FALSE(rd->GetVersionReceived());
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({"\x01"}));
  EXPECT_TRUE(log.Contains("CheckESP_Version invalid version string -> send cmd"));

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->Feed(QmjMessage(0x7001, ""));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(s, B({0x70, 0x01}));  // the raw report
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({"\x01"}));
}

TEST_F(EspPathTest, TransmitOverflowIsReportedOnce) {
  // Status 252 and message 7FF2 tell of the same overflow, so together they give one report and
  // count once.
  dev->Feed(Qmj('s', 252, 0) + QmjMessage(0x7FF2, "Transmit Buffer Overflow"));
  std::vector<TTavro_ReportStruct> r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].GetReportId(), 0x7FF2);
  EXPECT_EQ(r[0].GetDataString(), "Transmit Buffer Overflow");
  EXPECT_EQ(dev->GetStatistics().TransmitBuffer.Overflows, 1);

  // Without its status frame the message counts the overflow itself.
  dev->Feed(QmjMessage(0x7FF2, "Transmit Buffer Overflow"));
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(dev->GetStatistics().TransmitBuffer.Overflows, 2);

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->Feed(Qmj('s', 252, 0) + QmjMessage(0x7FF2, "Transmit Buffer Overflow"));
  EXPECT_EQ(Texts(), std::vector<std::string>({B({0x7F, 0xF2}) + "Transmit Buffer Overflow"}));

  Make(Tavro_CDC, TTavro_PeerType::ESP);
  // Here a different message follows the status, so there is no 7FF2 to merge it with: two records
  // come out and the log notes it.
  dev->Feed(Qmj('s', 252, 0) + QmjMessage(0x7F23, "x"));
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_TRUE(log.Contains("ESPGetReportStruct Status TransmitBufferOverflow ohne 7FF2"));
}

TEST_F(EspPathTest, DeviceErrorsRestartTheSupervision) {
  Version("1.14");
  // Sets the last FPGA time to 99, so the -1 after the error shows a reset. Without that reset the
  // next time would be compared with one from before the lost data and could give a false 7FF4.
  dev->Feed(Meas(0x26, 99));
  Records();
  ASSERT_EQ(rd->GetLastFPGATime(), 99);
  dev->SetError(Tavro_Err_ReceiveBufferOverflow, "Receive buffer overflow");
  TTavro_ReportStruct r = Rec();
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(r.GetErrorText(), "Buffer cleared after buffer overflow");
  EXPECT_EQ(rd->GetLastFPGATime(), -1);

  dev->Feed(Meas(0x26, 99));
  Records();
  dev->SetError(Tavro_DeviceNotConnected, "Device gone");
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_DeviceNotConnected);
  EXPECT_EQ(s, "Device gone");
  EXPECT_EQ(rd->GetLastFPGATime(), -1);
  EXPECT_TRUE(log.Contains("ReadTransmitReport Header DeviceError(Tavro_DeviceNotConnected)=Device gone"));
}

TEST_F(EspPathTest, FrameTypesThatRestartTheSequence) {
  // Each frame follows a measurement at 99, so -1 has to come from that frame. The stamp at 150 is
  // refused and gives no report, yet it too resets the time.
  for (const std::string& frame : {QmjMessage(0x7F21, "lost"), QmjMessage(0x7F51, "x"), Qmj('s', 0x25, 0),
                                   Qmj('s', 255, 0), Stamp(150, 1)}) {
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    Version("1.14");
    dev->Feed(Meas(0x26, 99) + frame);
    Records();
    EXPECT_EQ(rd->GetLastFPGATime(), -1);
  }
}

TEST_F(EspPathTest, ReadsAndCommandStepsAlternate) {
  rd->SendCommand("\x21");
  // The read finds nothing and makes the step of the queued command due. The second Rec spends its
  // call on sending the command.
  EXPECT_EQ(Rec().GetKind(), Kind::None);
  EXPECT_FALSE(rd->GetReadReportNext());
  Rec();
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({"\x21"}));
}

TEST_F(EspPathTest, SavedReportStringsComeFirst) {
  VersionText("1.10");
  // With firmware 1.10 the measurement at 100 gives two strings, a made stamp 1 and itself. The
  // stamp goes out first and the measurement is saved; the next call takes it from there, which is
  // why the message's bytes are still untouched in the buffer.
  dev->Feed(Meas(0x26, 100) + QmjMessage(0x7F23, "x"));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(s, B({0x70, 0x16, 0, 0, 0, 1}));
  rd->GetReport(s);
  EXPECT_EQ(s.substr(0, 2), B({0x26, 0x00}));
  EXPECT_EQ(Held(), static_cast<uint32_t>(QmjMessage(0x7F23, "x").size()));
}

TEST_F(EspPathTest, ReplayGuessesTheFirmwareFromTheGrid) {
  Make(Tavro_BinFile, TTavro_PeerType::ESP);
  // With no version in the data the grid is worked out from the time itself: 199 ends in 99, which
  // points to interval-end times and version 114. The stream log must hold the raw frame, whose
  // magic QMJ2 is 514D4A32 in hex.
  dev->Feed(Meas(0x26, 199));
  EXPECT_EQ(Rec().GetReportId(), 0x2600);  // no version needed in a replay
  EXPECT_EQ(rd->GetFVersion(), 114);
  EXPECT_TRUE(rd->GetQMJMeasIntervalEnd());
  EXPECT_TRUE(log.Contains("CheckESP_QMJMeasurement FileData FVersion=114 FQMJMeasIntervalEnd=True"));
  EXPECT_TRUE(stream.Contains("514D4A32"));
}

TEST_F(EspPathTest, DemoDataSwitchesTheTextPath) {
  dev->SetDemoData(true);
  std::string s;
  // The call notices the demo flag and rebinds the text parser for the calls to come.
  rd->GetReport(s);
  EXPECT_TRUE(rd->BoundGetReport() == &R::DemoGetReport);
  EXPECT_TRUE(log.Contains("ESPGetReport umschalten auf Demodaten"));
}

}  // namespace
}  // namespace zrv::testing
