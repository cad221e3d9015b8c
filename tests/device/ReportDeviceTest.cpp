// The report device's binding of parsers, device errors, saved reports and
// device time.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/ReportDeviceTestSupport.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv::testing {
namespace {

using R = TTavro_ReportDevice;

// One row of the binding table. Text and Step are the parser and command step of the string path,
// Record and RecordStep those of the record path; a nullptr expects that member to be left
// unbound.
struct BindingCase {
  TTavro_ConnectionType Connection;
  TTavro_PeerType Peer;
  R::TTextParser Text;
  R::TTextParser Step;
  R::TRecordParser Record;
  R::TRecordParser RecordStep;
};

// The connection outweighs the peer in places: an ESP peer gets the ESP parsers on a serial line
// or in a binary file, but not in a text file or a TCP archive, and nothing at all on
// Tavro_FPGANet.
TEST(ReportDeviceBindingTest, ParsersFollowConnectionAndPeerType) {
  const auto esp = TTavro_PeerType::ESP;
  const auto cf = TTavro_PeerType::Coldfire;
  const auto unknown = TTavro_PeerType::Unknown;
  const BindingCase cases[] = {
      {Tavro_Serial, esp, &R::ESPGetReport, &R::BaseProcessCommand, &R::ESPGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_Serial, cf, &R::SerialGetReport, &R::ProcessCommandSerial, &R::UnknownGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_HID, esp, &R::ESPGetReport, &R::BaseProcessCommand, &R::ESPGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_CDC, unknown, &R::USBGetReport, &R::BaseProcessCommand, &R::UnknownGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_Remote, cf, &R::USBGetReport, &R::BaseProcessCommand, &R::UnknownGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_Remote, esp, &R::ESPGetReport, &R::BaseProcessCommand, &R::ESPGetReportStruct,
       &R::BaseProcessCommandStruct},
      {Tavro_BinFile, esp, &R::ESPGetReport, &R::FileProcessCommand, &R::ESPGetReportStruct,
       &R::FileProcessCommandStruct},
      {Tavro_BinFile, cf, &R::FileGetBinReport, &R::FileProcessCommand, &R::UnknownGetReportStruct,
       &R::FileProcessCommandStruct},
      {Tavro_TxtFile, esp, &R::FileGetTextReport, &R::FileProcessCommand, nullptr,
       &R::FileProcessCommandStruct},
      {Tavro_TCP_Device, cf, &R::TCPGetReport, &R::BaseProcessCommand, nullptr, nullptr},
      {Tavro_TCP_Archive, esp, &R::TCPArchiveGetReport, &R::BaseProcessCommand, nullptr, nullptr},
      {Tavro_Simul, unknown, &R::DemoGetReport, &R::DemoProcessCommand, &R::DemoGetReportStruct,
       &R::DemoProcessCommandStruct},
      {Tavro_ClosedLib, TTavro_PeerType::YDW, nullptr, nullptr, &R::YDWGetReportStruct,
       &R::BaseProcessCommandStruct},
      // A raw recording is poured into the buffer like a binary one and framed alike.
      {Tavro_RawFile, cf, &R::FileGetBinReport, &R::FileProcessCommand, &R::UnknownGetReportStruct,
       &R::FileProcessCommandStruct},
      {Tavro_RawFile, esp, &R::ESPGetReport, &R::FileProcessCommand, &R::ESPGetReportStruct,
       &R::FileProcessCommandStruct},
      {Tavro_CAN_Redir, cf, nullptr, nullptr, nullptr, nullptr},
      {Tavro_FPGAUSB, cf, nullptr, nullptr, nullptr, nullptr},
      {Tavro_FPGANet, esp, nullptr, nullptr, nullptr, nullptr},
  };
  for (const BindingCase& c : cases) {
    FakeDevice dev(c.Connection);
    dev.AssignPeerType(c.Peer);
    const TTavro_ReportDevice rd(&dev);
    SCOPED_TRACE(TavroConnectionTypeToStr(c.Connection) + " " + PeerTypeToStr(c.Peer));
    EXPECT_TRUE(rd.BoundGetReport() == c.Text);
    EXPECT_TRUE(rd.BoundProcessCommand() == c.Step);
    EXPECT_TRUE(rd.BoundGetReportStruct() == c.Record);
    EXPECT_TRUE(rd.BoundProcessCommandStruct() == c.RecordStep);
  }
}

// CDC gets a transmit buffer of 1 MiB, the other connections listed half of that. CDC, HID and
// Remote begin with the next format error ignored, Serial and Simul do not. Times and version
// start at -1, which stands for not known yet.
TEST(ReportDeviceBindingTest, StartValuesByConnection) {
  struct Case {
    TTavro_ConnectionType Connection;
    uint32_t TransmitBufferBytes;
    bool IgnoreNextFormatError;
  };
  for (const Case& c :
       {Case{Tavro_CDC, 1048576, true}, Case{Tavro_HID, 524288, true}, Case{Tavro_Remote, 524288, true},
        Case{Tavro_Serial, 524288, false}, Case{Tavro_Simul, 524288, false}}) {
    FakeDevice dev(c.Connection, -1, nullptr, true, 7);
    const TTavro_ReportDevice rd(&dev);
    EXPECT_EQ(rd.GetTransmitBufferBytes(), c.TransmitBufferBytes);
    EXPECT_EQ(rd.GetIgnoreNextFormatError(), c.IgnoreNextFormatError);
    EXPECT_EQ(rd.GetName(), "TTavro_ReportDevice[7]");
    EXPECT_EQ(rd.GetDeviceMs(), -1);
    EXPECT_EQ(rd.GetFVersion(), -1);
    EXPECT_EQ(rd.GetLastFPGATime(), -1);
    EXPECT_TRUE(rd.GetReadReportNext());
    EXPECT_FALSE(rd.GetVersionReceived());
  }
  EXPECT_THROW(TTavro_ReportDevice(nullptr), std::invalid_argument);
}

class ReportDeviceTest : public ReportDeviceFixture {};

// The two connections complement each other: Tavro_ClosedLib binds no text parser and
// Tavro_TCP_Device no record parser. The text path answers with an error code and a text, the
// record path with a record of kind Error.
TEST_F(ReportDeviceTest, UnboundPathsAnswerAnErrorInsteadOfCrashing) {
  Make(Tavro_ClosedLib, TTavro_PeerType::YDW);
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_DLL_internalError);
  EXPECT_FALSE(s.empty());
  Make(Tavro_TCP_Device, TTavro_PeerType::Unknown);
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
  rd->SendCommand("\x21");
  rd->ProcessCommandStruct(r);  // unbound step: only ends the step
  EXPECT_TRUE(rd->GetReadReportNext());
}

// The record parser for an unknown peer replaces itself. Until then it hands out None records;
// once the device says ESP, one more read must be enough to leave the ESP parser bound, while the
// command step stays the same.
TEST_F(ReportDeviceTest, UnknownPeerDeliversEmptyRecordsUntilItIsESP) {
  Make(Tavro_CDC, TTavro_PeerType::Unknown);
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  EXPECT_TRUE(rd->BoundGetReportStruct() == &R::UnknownGetReportStruct);
  dev->AssignPeerType(TTavro_PeerType::ESP);
  rd->GetReportStruct(r);
  EXPECT_TRUE(rd->BoundGetReportStruct() == &R::ESPGetReportStruct);
  EXPECT_TRUE(rd->BoundProcessCommandStruct() == &R::BaseProcessCommandStruct);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].UnknownGetReportStruct umschalten auf ESP"));
}

// Reads and command steps take turns, and both paths share the turn: the empty record read makes
// the step due, and the text call that follows sends the command in place of reading, then hands
// the turn back.
TEST_F(ReportDeviceTest, DueCommandStepRunsBeforeAnyRead) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->SendCommand("\x21");
  TTavro_ReportStruct r;
  rd->GetReportStruct(r);  // read: empty, a step is due
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);  // whatever the parser, the step comes first
  EXPECT_EQ(dev->Writes(), std::vector<std::string>({"\x21"}));
  EXPECT_TRUE(rd->GetReadReportNext());
}

// ---- Device errors ----

TEST_F(ReportDeviceTest, DeviceErrorIsReportedOnceWithItsText) {
  // Serial starts with the ignore flag off, so the last check shows that this error leaves it off.
  // CheckDeviceError leaves the text alone when there is no error; otherwise it copies the
  // device's text, returns the code and clears the error.
  Make(Tavro_Serial, TTavro_PeerType::Coldfire);
  std::string text = "kept";
  EXPECT_EQ(rd->CheckDeviceError(text), Tavro_No_Err);
  EXPECT_EQ(text, "kept");
  dev->SetError(Tavro_DeviceNotConnected, "unplugged");
  EXPECT_EQ(rd->CheckDeviceError(text), Tavro_DeviceNotConnected);
  EXPECT_EQ(text, "unplugged");
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(rd->CheckDeviceError(text), Tavro_No_Err);
  EXPECT_FALSE(rd->GetIgnoreNextFormatError());
}

// Each code gets a fresh serial device, whose flag starts off, so a set flag comes from the code
// under test.
TEST_F(ReportDeviceTest, OverflowAndReconnectionIgnoreTheNextFormatError) {
  for (Tavro_Result code : {Tavro_Err_ReceiveBufferOverflow, Tavro_Err_Reconnected}) {
    Make(Tavro_Serial, TTavro_PeerType::Coldfire);
    dev->SetError(code, "x");
    std::string text;
    EXPECT_EQ(rd->CheckDeviceError(text), code);
    EXPECT_TRUE(rd->GetIgnoreNextFormatError());
  }
}

// A device whose error cannot be cleared once: the check itself fails.
class FaultyClearDevice : public RecordingDevice {
 public:
  using RecordingDevice::RecordingDevice;
  // Throws once: exchange returns the old true and switches the fault off in the same step, so a
  // second call reaches the base class.
  void ClearError() override {
    if (Fault.exchange(false)) throw std::runtime_error("port gone");
    RecordingDevice::ClearError();
  }
  std::atomic<bool> Fault{true};
};

// Builds its own pair because Make creates a plain RecordingDevice. The exception must not leave
// CheckDeviceError: it turns into a result code, and the text is built from its type and message
// rather than from the device's "unplugged".
TEST_F(ReportDeviceTest, AFaultWhileCheckingTheErrorIsAnExceptionResult) {
  FaultyClearDevice faulty(Tavro_Serial, log.Id());
  TTavro_ReportDevice report(&faulty);
  faulty.SetError(Tavro_DeviceNotConnected, "unplugged");
  std::string text;
  EXPECT_EQ(report.CheckDeviceError(text), Tavro_Err_Exception);
  EXPECT_EQ(text, "check device error failed: EXCEP(std::runtime_error) port gone");
  EXPECT_TRUE(log.Contains(".CheckDeviceError\r\n")) << log.Text();
  EXPECT_TRUE(log.Contains("EXCEP: std::runtime_error port gone"));
}

// ---- Saved reports ----

TTavro_ReportStruct Message(uint16_t id) {
  TTavro_ReportStruct r;
  r.SetMessage(id, "x");
  return r;
}

TEST_F(ReportDeviceTest, SavedReportsComeBackOldestFirst) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  TTavro_ReportStruct r;
  rd->TakeSavedReport(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  // Twenty saves against room for 15: ids 0x7001 to 0x700F are kept, and 0x7010 to 0x7014 are
  // dropped. A full ring refuses the new report rather than overwriting an old one.
  for (uint16_t id = 0x7001; id < 0x7001 + 20; ++id) rd->SaveReport(Message(id));
  EXPECT_EQ(rd->SavedReportCount(), 15);  // the ring never catches up with itself
  EXPECT_TRUE(log.Contains("SaveReport: no room, report dropped"));
  for (uint16_t id = 0x7001; id < 0x7001 + 15; ++id) {
    rd->TakeSavedReport(r);
    EXPECT_EQ(r.GetReportId(), id);
  }
  rd->TakeSavedReport(r);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  // The ring wraps.
  for (int round = 0; round < 40; ++round) {
    rd->SaveReport(Message(static_cast<uint16_t>(0x7100 + round)));
    rd->TakeSavedReport(r);
    EXPECT_EQ(r.GetReportId(), 0x7100 + round);
  }
}

// One call drops a single report, so the second one saved must still be there.
TEST_F(ReportDeviceTest, ClearSavedReportDropsTheOldestAndLogsIt) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  rd->SaveReport(Message(0x7022));
  rd->SaveReport(Message(0x7023));
  rd->ClearSavedReport();
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].ClearSavedReport=" + Message(0x7022).ToDebugText()));
  TTavro_ReportStruct r;
  rd->TakeSavedReport(r);
  EXPECT_EQ(r.GetReportId(), 0x7023);
}

// ---- Device time ----

class TimestampReplayDevice : public RecordingDevice, public ITavro_TimestampReceiver {
 public:
  using RecordingDevice::RecordingDevice;
  void SetTimestampReceived(bool on) override { Received = on; }
  bool Received = false;
};

// Four bytes, high byte first, as the data of a time stamp is laid out: Be32(123) gives 00 00 00
// 7B.
std::string Be32(uint32_t v) {
  return Bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// The low nibble of a measurement id's high byte is its interval code. Stamp 0x7016 counts tenths
// of a second, so 123 is 12300 ms; the first measurement after it carries that same time, and the
// next two add their own intervals: 12310, then 32310.
TEST_F(ReportDeviceTest, MeasurementsCountOnFromTheLastTimestamp) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->CheckTimestamps(0x0300, "");  // before any time stamp nothing counts
  EXPECT_EQ(rd->GetDeviceMs(), -1);
  rd->CheckTimestamps(0x7016, Be32(123));
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  rd->CheckTimestamps(0x0300, "");  // interval code 3: 10 ms
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
  rd->CheckTimestamps(0x0300, "");
  EXPECT_EQ(rd->GetDeviceMs(), 12310);
  rd->CheckTimestamps(0x0D00, "");  // code 13: 20000 ms
  EXPECT_EQ(rd->GetDeviceMs(), 32310);
  rd->CheckTimestamps(0x0E00, "");  // codes 14 and 15 add nothing
  EXPECT_EQ(rd->GetDeviceMs(), 32310);
  rd->CheckTimestamps(0x7020, Be32(5));  // other messages change nothing
  EXPECT_EQ(rd->GetDeviceMs(), 32310);
  rd->CheckTimestamps(0x7015, Be32(7));  // seconds
  EXPECT_EQ(rd->GetDeviceMs(), 7000);
  EXPECT_EQ(dev->GetStatistics().DeviceMs, 12300);  // the first device time is kept
}

// Unlike a fresh device, which stays at -1 until a stamp arrives, this one counts from 0 at once.
// With code 1 the first measurement leaves 0 standing and the second adds 2 ms.
TEST_F(ReportDeviceTest, ReSyncCountsOnFromZero) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->ReSync();
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].ReSync"));
  EXPECT_EQ(rd->GetDeviceMs(), 0);
  EXPECT_EQ(rd->GetStatistics().ReSyncs, 1);
  rd->CheckTimestamps(0x0100, "");  // MeasCount 0: first measurement carries 0
  rd->CheckTimestamps(0x0100, "");
  EXPECT_EQ(rd->GetDeviceMs(), 2);
}

// A stamp needs four data bytes; with three the time stays unknown. A binary report too short for
// its two id bytes is passed over in the same way.
TEST_F(ReportDeviceTest, ShortTimestampIsIgnored) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->CheckTimestamps(0x7016, Bytes({0, 1, 2}));
  EXPECT_EQ(rd->GetDeviceMs(), -1);
  rd->CheckTimestampsBinReport(Bytes({0x70}), 1);
  rd->CheckTimestampsBinReport("", 1);
  EXPECT_EQ(rd->GetDeviceMs(), -1);
}

// The second argument is the position of the id, counted from 1. F016 masked is 7016, and 10
// tenths make 1000 ms. 8200 masked is 0200, a measurement of 5 ms: the first leaves 1000 standing,
// the second gives 1005.
TEST_F(ReportDeviceTest, BinaryReportIdHasBit15Masked) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->CheckTimestampsBinReport(Bytes({0xF0, 0x16}) + Be32(10), 1);
  EXPECT_EQ(rd->GetDeviceMs(), 1000);
  rd->CheckTimestampsBinReport(Bytes({0xAA, 0x82, 0x00, 1, 2}), 2);  // id at 2 and 3: 0x0200
  rd->CheckTimestampsBinReport(Bytes({0xAA, 0x82, 0x00}), 2);
  EXPECT_EQ(rd->GetDeviceMs(), 1005);
}

// In report lines the id is hexadecimal and the stamp decimal: 1234567 tenths are 123456700 ms. Of
// the two measurements with code 6 the first carries the stamp's own time and the second adds 100
// ms.
TEST_F(ReportDeviceTest, ReportLinesCarryTheirTimestamps) {
  Make(Tavro_TxtFile, TTavro_PeerType::Coldfire);
  dev->SetLowLevelLog(true);
  rd->CheckTimestampsTextReport("7016; 1234567");
  EXPECT_EQ(rd->GetDeviceMs(), 123456700);
  EXPECT_TRUE(log.Contains("CheckTimestampsTextReport 7016=1234567 FDeviceMs=123.456.700"));
  rd->CheckTimestampsTextReport("0600;   1.0;  2.0");
  rd->CheckTimestampsTextReport("8600;   1.0;  2.0");  // bit 15 masked
  EXPECT_EQ(rd->GetDeviceMs(), 123456800);
  EXPECT_TRUE(log.Contains("CheckTimestampsTextReport Measurement ms=100 FDeviceMs=123.456.800"));
  rd->CheckTimestampsTextReport("7015;  12");
  EXPECT_EQ(rd->GetDeviceMs(), 12000);
  // Letters for the number, no number, an id cut short, an id that is not hexadecimal, and a
  // negative stamp: none may move the time away from 12000.
  for (const char* bad : {"7016; x", "7016;", "70", "zz16; 5", "7016; -5"}) {
    rd->CheckTimestampsTextReport(bad);
    EXPECT_EQ(rd->GetDeviceMs(), 12000) << bad;
  }
}

TEST_F(ReportDeviceTest, ReplayDeviceIsToldOfTimestamps) {
  TimestampReplayDevice replay(Tavro_BinFile, log.Id());
  TTavro_ReportDevice report(&replay);
  report.CheckTimestamps(0x0100, "");
  EXPECT_FALSE(replay.Received);
  report.CheckTimestamps(0x7016, Be32(1));
  EXPECT_TRUE(replay.Received);
}

// ---- Small operations ----

TEST_F(ReportDeviceTest, ResetLastFPGAAndBufferClearedFlag) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  // On a fresh device the reset goes from -1 to -1, yet it is still logged with the old and the
  // new value.
  rd->ResetLastFPGA();
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].ResetLastFPGA -1 -> -1"));
  EXPECT_EQ(rd->GetLastFPGATime(), -1);
  EXPECT_FALSE(rd->TakeBufferCleared());
}

// VKP is true without a U and QMJ false in spite of one, while for XYZ the U decides; PL40 with a
// U is true like XYZ.
TEST_F(ReportDeviceTest, VKPOnlyFollowsTheVersionsFeatureWord) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  EXPECT_FALSE(rd->IsVKPOnly());
  const std::string prefix = Bytes({0x70, 0x01}) + "xVERSION ";
  struct Case {
    const char* Text;
    bool VKPOnly;
  };
  for (const Case& c : {Case{"VKP: 12 CF 2020-01-01 a", true}, Case{"QMJ: 12 U CF 2020-01-01 a", false},
                        Case{"XYZ: 12 U CF 2020-01-01 a", true}, Case{"XYZ: 12 CF 2020-01-01 a", false},
                        Case{"PL40: 12 U CF 2020-01-01 a", true}}) {
    // The rows share one report device, and the expected answer flips from row to row, so a value
    // left over from the row before would show.
    rd->ExtractFirmware(prefix + c.Text);
    EXPECT_EQ(rd->IsVKPOnly(), c.VKPOnly) << c.Text;
  }
}

}  // namespace
}  // namespace zrv::testing
