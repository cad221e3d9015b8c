// Report retrieval when the device fails: every row of the error mapping on
// the line path and on both record paths (through the text path, and through
// a record reader of the report device), a repeated error delivered once,
// the buffer-cleared and overflow markers, and a closed source.
#include <gtest/gtest.h>

#include "source/SourceRetrievalTestSupport.h"

namespace zrv::testing {
namespace {

struct MappingRow {
  Tavro_Result Code;
  bool UsbKeeps;     // a USB device keeps its connection; others are closed
  bool AlwaysKeeps;  // kept on every device
  const char* Text;  // what is delivered; "" = the device's text, "+" = followed by this
  const char* Log;   // after Name + "." + method + ": "
};

const MappingRow kRows[] = {
    {Tavro_WriteError, false, false, "No connection to device. Port closed",
     "Port closed because of WriteError"},
    {Tavro_DeviceNotConnected, true, false, "No connection to USB device. Please check connector",
     "USB DeviceNotConnectedError -> try again"},
    {Tavro_HardwareFault, false, false, "+ Connection closed", "Port closed because of HardwareFault"},
    {Tavro_Err_ServerDown, false, false, "No connection to server. Please check if server is running",
     "PortClosed because of ServerDownError"},
    {Tavro_Err_Reconnected, true, true, "",
     "Reconnected -> clear VKPData received, reset data/timestamp checks"},
    {Tavro_Err_Disconnected, false, false, "No connection to device. Port closed",
     "Port closed because of DisconnectedError"},
};

// One way of asking for a report, and the method its log lines name.
struct Path {
  const char* Name;
  TTavro_ConnectionType Connection;
  TTavro_PeerType Peer;
  bool Record;
  const char* Method;
};

const Path kPaths[] = {
    {"line path, Coldfire USB", Tavro_CDC, TTavro_PeerType::Coldfire, false, "GetReport"},
    {"line path, Coldfire serial", Tavro_Serial, TTavro_PeerType::Coldfire, false, "GetReport"},
    {"record path through the text path, Coldfire USB", Tavro_CDC, TTavro_PeerType::Coldfire, true,
     "GetReportString"},
    {"record path through the text path, network module", Tavro_Remote, TTavro_PeerType::Coldfire, true,
     "GetReportString"},
    {"record path through a record reader, ESP USB", Tavro_CDC, TTavro_PeerType::ESP, true,
     "GetReportStruct"},
    {"record path through a record reader, simulator", Tavro_Simul, TTavro_PeerType::Unknown, true,
     "GetReportStruct"},
};

using SourceRetrievalErrors = RetrievalFixture;

// The receive buffer throws bytes away, as on an overflow or a reset.
void ThrowAway(FakeDevice& d) {
  d.Feed("xyz");
  d.ReceiveBuffer().Clear();
}

TEST_F(SourceRetrievalErrors, EveryRowOfTheMappingOnEveryPath) {
  for (const Path& path : kPaths) {
    for (const MappingRow& row : kRows) {
      SCOPED_TRACE(std::string(path.Name) + ", code " + std::to_string(row.Code));
      FakeDevice& d = Give(path.Connection, path.Peer);
      const bool usb = path.Connection == Tavro_CDC;
      const bool kept = row.AlwaysKeeps || (usb && row.UsbKeeps);
      source->DecoderState().ReSynced = true;
      source->DecoderState().DataCheckActive = true;
      // A text of its own each time: the same error text again would be dropped.
      const std::string deviceText =
          "device says no (" + std::string(path.Name) + std::to_string(row.Code) + ")";
      d.SetError(row.Code, deviceText);
      std::string expected = *row.Text == '+' ? deviceText + (row.Text + 1)
                             : *row.Text      ? row.Text
                                              : deviceText;
      if (row.Code == Tavro_DeviceNotConnected && !usb) expected = "No connection to device. Port closed";
      if (path.Record) {
        const TTavro_ReportStruct r = Record();
        ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Error) << r.ToDebugText();
        EXPECT_EQ(r.GetErrorCode(), row.Code);
        EXPECT_EQ(r.GetErrorText(), expected);
        EXPECT_TRUE(Logged("TSourceItem[1].GetReportStruct failed: "));
      } else {
        Tavro_Result code = Tavro_No_Err;
        EXPECT_EQ(Line(&code), expected);
        EXPECT_EQ(code, row.Code);
      }
      EXPECT_EQ(source->HasDevice(), kept);
      // The generic row 12 on a device that is not USB has its own log text.
      const std::string log = row.Code == Tavro_DeviceNotConnected && !usb
                                  ? "Port closed because of DeviceNotConnectedError"
                                  : row.Log;
      EXPECT_TRUE(Logged(std::string("TSourceItem[1].") + path.Method + ": " + log)) << log;
      if (row.Code == Tavro_Err_Reconnected) {
        EXPECT_FALSE(source->DecoderState().ReSynced);
        EXPECT_FALSE(source->DecoderState().DataCheckActive);
      }
      if (!kept) {
        // The next retrieval finds no device and answers nothing.
        Tavro_Result code = Tavro_Err_Exception;
        EXPECT_EQ(Line(&code), "");
        EXPECT_EQ(code, Tavro_No_Err);
        EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::None);
      }
    }
  }
}

TEST_F(SourceRetrievalErrors, OtherCodesPassWithTheDevicesText) {
  FakeDevice& d = GiveColdfire();
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  Tavro_Result code = Tavro_No_Err;
  EXPECT_EQ(Line(&code), "broken frame");
  EXPECT_EQ(code, Tavro_Err_BadFormat);
  EXPECT_TRUE(source->HasDevice());
}

TEST_F(SourceRetrievalErrors, TheSameErrorTwiceIsDeliveredOnce) {
  FakeDevice& d = GiveColdfire();
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  EXPECT_EQ(Line(), "broken frame");
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  Tavro_Result code = Tavro_Err_Exception;
  EXPECT_EQ(Line(&code), "");
  EXPECT_EQ(code, Tavro_No_Err);
  // A report in between makes it new again.
  FeedColdfire(d, Report(0x7015, BE32(1)));
  EXPECT_EQ(Line(), "7015; 1");
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  EXPECT_EQ(Line(), "broken frame");
  // Another code with the same text is another error: a closing one arrives.
  d.SetError(Tavro_Err_Disconnected, "broken frame");
  EXPECT_EQ(Line(&code), "No connection to device. Port closed");
  EXPECT_EQ(code, Tavro_Err_Disconnected);
  EXPECT_FALSE(source->HasDevice());

  // The record readers drop a repeated error record the same way.
  FakeDevice& sim = Give(Tavro_Simul);
  sim.SetError(Tavro_Err_BadFormat, "missing demo ID");
  EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::Error);
  sim.SetError(Tavro_Err_BadFormat, "missing demo ID");
  EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::None);
  sim.SetError(Tavro_Err_Disconnected, "missing demo ID");
  const TTavro_ReportStruct closing = Record();
  EXPECT_EQ(closing.GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(closing.GetErrorCode(), Tavro_Err_Disconnected);
  EXPECT_FALSE(source->HasDevice());
}

TEST_F(SourceRetrievalErrors, BufferClearedDeliversItsMarkerFirstThenTheReportReadWithIt) {
  FakeDevice& d = GiveColdfire();
  source->DecoderState().DataPerSecondCounter = 7;
  ThrowAway(d);
  FeedColdfire(d, Report(0x7015, BE32(3)));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"7022; Buffer cleared", "7015; 3"}));
  EXPECT_EQ(source->DecoderState().IgnoreDataStart, 7u);
  EXPECT_TRUE(Logged("TSourceItem[1].ProcessString Reset nach BufferCleared ###"));
  EXPECT_TRUE(Logged("               7022 BufferCleared erzeugt"));

  // On the record path the marker carries its text.
  ThrowAway(d);
  FeedColdfire(d, Report(0x7015, BE32(4)));
  const std::vector<TTavro_ReportStruct> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].GetMessageText(), "7022; Receive Buffer cleared");
  EXPECT_EQ(records[1].GetTimestamp(), 4);

  // A record reader's stream: the marker when nothing came.
  FakeDevice& sim = Give(Tavro_Simul);
  ThrowAway(sim);
  const TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7022);
  EXPECT_EQ(r.GetDataString(), "Buffer cleared");
  EXPECT_TRUE(Logged("TSourceItem[1].GetReportStruct Reset nach BufferCleared ###"));
}

TEST_F(SourceRetrievalErrors, OverflowBecomesItsMarkerAndResetsTheChecks) {
  FakeDevice& d = GiveColdfire();
  source->DecoderState().DataCheckActive = true;
  d.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow");
  Tavro_Result code = Tavro_Err_Exception;
  EXPECT_EQ(Line(&code).substr(0, 5), "7F23;");
  EXPECT_EQ(code, Tavro_No_Err);
  EXPECT_FALSE(source->DecoderState().DataCheckActive);
  EXPECT_TRUE(Logged("               7F23 BufferCleared erzeugt"));

  d.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow again");
  TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7F23);
  EXPECT_EQ(r.GetDataString(), "Receive Buffer cleared after buffer overflow");

  FakeDevice& sim = Give(Tavro_Simul);
  sim.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow");
  r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7F23);
  EXPECT_EQ(r.GetDataString(), "Receive Buffer cleared after buffer overflow");
  EXPECT_TRUE(
      Logged("TSourceItem[1].GetReportStruct: receive buffer cleared  -> reset data/timestamp checks"));
}

TEST_F(SourceRetrievalErrors, TextLineSourcesGetTheirMarkersAsText) {
  FakeDevice& d = Give(Tavro_TCP_Device);
  ThrowAway(d);
  EXPECT_EQ(Line(), "7022;");
  d.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow");
  EXPECT_EQ(Line(), "7F23;");
  d.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow again");
  const TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7F23);
  EXPECT_EQ(r.GetDataString(), "Receive Buffer cleared after buffer overflow");
}

TEST_F(SourceRetrievalErrors, AClosedSourceAnswersNothing) {
  Tavro_Result code = Tavro_Err_Exception;
  EXPECT_EQ(Line(&code), "");
  EXPECT_EQ(code, Tavro_No_Err);
  EXPECT_EQ(lastMs, -1);
  EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::None);
  FakeDevice& d = GiveColdfire();
  FeedColdfire(d, Report(0x7015, BE32(1)));
  d.ClosePort();
  // Bytes left in the buffer are still read.
  EXPECT_EQ(Line(), "7015; 1");
  EXPECT_EQ(Line(), "");
}

}  // namespace
}  // namespace zrv::testing
