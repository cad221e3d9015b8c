// The ESP frame reader's delivery: tools data, the hard-feature word, awaited
// answers, in-band frames, and what reads without data do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/LogCapture.h"
#include "foundation/Clock.h"
#include "transport_local/Tavro_UsbThreadEsp.h"
#include "transport_local/UsbEspTestSupport.h"

namespace zrv {
namespace {

// Checks where the reader puts a frame once it is whole: into the tools buffer, into the receive
// buffer and its recording, into the hard-feature word, or nowhere. A test sets flags on the host
// or the owner, builds frames with the shared stream and passes them to Read, then compares
// Tools() and Received() with what the frames held. The tests of silence call ReadESP with nothing
// queued and move the clock by hand to see when the thread ends. Host state carries over between
// the reads of one test, so the order of the set-up lines matters.
class UsbEspDeliveryTest : public EspReaderFixture {
 protected:
  UsbEspDeliveryTest() {
    host.Bind(1, host.owner);
    host.owner->SetNewFormat(0);  // scrambler bits in the info word
  }
  std::string Tools(TTavro_UsbDevice* user = nullptr) { return (user ? user : host.owner)->GetToolsData(); }
};

// ---- tools data and in-band frames ----

TEST_F(UsbEspDeliveryTest, AnswersGoToTheToolsBuffer) {
  // The payloads are 8 + 5 + 4 + 2 bytes long, and the tools buffer must show exactly these 19 in
  // order of arrival, without the frame headers.
  const std::string v = stream.Response(1, 'v', std::string(8, 'V'));
  const std::string q = stream.Response(1, 'q', "quest");
  const std::string nvs = stream.Nvs(1, 'e', 2, "nvs!");
  const std::string jtag = stream.Next('y', EspStream::Text("jt"), 0, 1);
  Read(v + q + nvs + jtag);
  EXPECT_EQ(Tools(), std::string(8, 'V') + "quest" + "nvs!" + "jt");
  EXPECT_EQ(Received(), "");
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport JTAG response ###"));
}

TEST_F(UsbEspDeliveryTest, ConnectedUsersBecomeA7030Frame) {
  // While this flag is up, a q answer counts as the list of connected users. It then lands in two
  // places, as plain tools data and wrapped in a 7030 message, and the flag drops.
  host.readConnectedUsers = true;
  const std::string users = "0123456789ABCDEF";
  Read(stream.Response(1, 'q', users));
  EXPECT_EQ(Tools(), users);
  TTavro_TransmitReport expected;
  expected.SetMessage7030(users);
  EXPECT_EQ(Received(), expected.ToBytes());
  EXPECT_FALSE(host.readConnectedUsers);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport ConnectedUsers Received 0x30313233"));
}

TEST_F(UsbEspDeliveryTest, FramesThatAreNeitherDataNorTools) {
  // The old content is needed: the 0xFF status frame has to empty the receive buffer, and with a
  // buffer empty from the start the check below would not show that.
  host.owner->ReceiveBuffer().WriteAnsi("old");
  const std::string debug = stream.Next('~', std::string(8, '\x01'), 0, 1);
  const std::string dummy = stream.Next('z', "", 0, 1);
  const std::string cleared = stream.Status(1, 0xFF);
  Read(debug + dummy + cleared);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Tools(), "");
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport Dummy data ###"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport TransmitReport BufferCleared ###"));
}

TEST_F(UsbEspDeliveryTest, DataFramesGoToTheReceiveBufferAndTheRecording) {
  const auto file = log.Dir() / "raw.bin";
  ASSERT_TRUE(host.owner->SaveBinaryData(file.string()));
  const std::string m = stream.Measurement(1, 0x15, 3);
  // An NVS frame with 'b' is delivered as data, header included, whereas the one with 'e' in the
  // first test ended up in the tools buffer.
  const std::string block = stream.Nvs(1, 'b', 1, "block");
  const std::string message = stream.Message(1, 0x7001, "VERSION");
  Read(m + block + message);
  // The recording is stopped before its size is taken, so that a finished file is measured.
  host.owner->StopSaveBinaryData();
  EXPECT_EQ(Received(), m + block + message);
  EXPECT_EQ(std::filesystem::file_size(file), (m + block + message).size());
  EXPECT_EQ(host.owner->GetChannelCount(), 3);
  // The type becomes the high byte of the header word: 0x15 * 256 with no scrambler bits gives
  // 0x1500.
  EXPECT_EQ(host.owner->GetQMJReportHeader(), 0x1500);
}

TEST_F(UsbEspDeliveryTest, FullReceiveBufferIsClearedAndWrittenAgain) {
  TCircularBuffer& buffer = host.owner->ReceiveBuffer();
  // At most 10 bytes stay free, fewer than the 16 of a frame header, so the measurement cannot
  // fit. The old bytes are given up and the new frame is kept whole.
  ASSERT_TRUE(buffer.WriteAnsi(std::string(buffer.GetBufferSize() - 10, 'o')));
  const std::string m = stream.Measurement(1);
  Read(m);
  EXPECT_EQ(Received(), m);
  EXPECT_TRUE(log.Contains("TTavro_UsbDevice.SetBufferOverflow"));
}

TEST_F(UsbEspDeliveryTest, ErrorMessagesOfTheCounterAreLoggedAsErrors) {
  // The two messages differ in number and text. The searched strings include the ERROR prefix, so
  // 0x7010 may well be logged, but not as an error.
  Read(stream.Message(1, 0x7F10, "boom") + stream.Message(1, 0x7010, "fine"));
  const std::string text = log.Text();
  EXPECT_NE(
      text.find("ERROR: TTavro_UsbThread.ReadESP: Magic: QMJ2 Type: 0x70 ValueCount: 1 Message: 0x7F10"),
      std::string::npos);
  EXPECT_EQ(
      text.find("ERROR: TTavro_UsbThread.ReadESP: Magic: QMJ2 Type: 0x70 ValueCount: 1 Message: 0x7010"),
      std::string::npos);
}

TEST_F(UsbEspDeliveryTest, SimulatedDataLossEndsTheThread) {
  // The flag takes the place of the bus read: a 7F21 message goes to the receive buffer, the
  // thread ends, and readSizes stays empty because no transfer was requested.
  host.simulateDataLoss = true;
  reader.ReadESP();
  TTavro_TransmitReport loss;
  loss.SetMessage7F21("Simulate data loss");
  EXPECT_EQ(Received(), loss.ToBytes());
  EXPECT_EQ(host.terminated, 1);
  EXPECT_TRUE(host.readSizes.empty());
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP simul data loss repeat addr=00000000 FremainingData="));
}

// ---- the hard-feature word ----

TEST_F(UsbEspDeliveryTest, HardFeatureOfOldFirmwareComesAsAnAnswer) {
  // The answer is addressed to user 1, yet the second bound user must get the word too.
  TTavro_UsbDevice* second = host.AddUser(2);
  host.Bind(2, second);
  host.owner->SetFirmwareVersionNumber(108);
  host.hardFeatureRequested = true;
  // The word comes low byte first, so 78 56 34 12 reads as 0x12345678. The open request makes the
  // reader consume the bytes: they show up neither as tools data nor as a report.
  Read(stream.Response(1, 'q', Bytes({0x78, 0x56, 0x34, 0x12})));
  EXPECT_EQ(host.owner->GetHardFeature32(), 0x12345678u);
  EXPECT_EQ(second->GetHardFeature32(), 0x12345678u);
  EXPECT_EQ(Tools(), "");
  EXPECT_EQ(Received(), "");
  EXPECT_FALSE(host.hardFeatureRequested);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport HardFeature Received 0x12345678"));
}

TEST_F(UsbEspDeliveryTest, HardFeatureAnswerAsAReportWhenTheUserWantsIt) {
  host.owner->SetFirmwareVersionNumber(108);
  // With this option on, the whole q frame also goes to the receive buffer; in the test above
  // nothing arrived there.
  host.owner->SetOpt7019(true);
  host.hardFeatureRequested = true;
  const std::string q = stream.Response(1, 'q', Bytes({0x78, 0x56, 0x34, 0x12}));
  Read(q);
  EXPECT_EQ(Received(), q);
  EXPECT_TRUE(log.Contains("response to readHardFeature"));
}

TEST_F(UsbEspDeliveryTest, NewFirmwareAnswersWithAnNvsFrame) {
  host.owner->SetFirmwareVersionNumber(110);
  host.hardFeatureRequested = true;
  // This q answer arrives while the request is open. Version 108 would take it for the word,
  // version 110 waits for the NVS frame with 'i'.
  const std::string q = stream.Response(1, 'q', "other");
  const std::string x = stream.Nvs(1, 'i', 5, Bytes({1, 2, 3, 4}));
  Read(q + x);
  EXPECT_EQ(Tools(), "other");  // not taken for the word on this firmware
  EXPECT_EQ(host.owner->GetHardFeature32(), 0x04030201u);
  EXPECT_EQ(Received(), "");  // not passed on as a report
  host.owner->SetOpt7019(true);
  host.hardFeatureRequested = true;
  const std::string again = stream.Nvs(1, 'i', 5, Bytes({5, 6, 7, 8}));
  Read(again);
  EXPECT_EQ(Received(), again);
}

TEST_F(UsbEspDeliveryTest, ShortHardFeatureAnswerSetsNothing) {
  host.owner->SetHardFeature32(0xAA);
  host.owner->SetFirmwareVersionNumber(108);
  host.hardFeatureRequested = true;
  // Two bytes cannot fill a 32-bit word, so the old 0xAA stays. The request is lowered all the
  // same, or a later q answer could be mistaken for the word.
  Read(stream.Response(1, 'q', "ab"));
  EXPECT_EQ(host.owner->GetHardFeature32(), 0xAAu);
  EXPECT_FALSE(host.hardFeatureRequested);
}

// ---- awaited answers ----

struct AnswerCase {
  const char* Name;
  TTavro_CommandKind Kind;
  uint8_t Cmd;
  uint16_t OldHeader;
  uint8_t Type;   // of the measurement frame: bits 8..15 of the header word
  int Scrambler;  // bits 18..19 of the frame's info word: bits 4..5 of the header word
  // Whether the frame settles the wait, which sets the awaited command back to none.
  bool Taken;
};

TEST_F(UsbEspDeliveryTest, MeasurementAnswersAwaitedCommands) {
  // In these rows interval 0x25 is met by type 0x05 and mode 0x43 by type 0x35: the command's low
  // digit matches the type's low digit for an interval, its high digit for a mode. '^' is met by
  // scrambler 1 and '_' by 2. 'P' is settled when the bits change, 0x0510 to 0x0520, and stays
  // open when they are equal.
  const AnswerCase cases[] = {
      {"interval", TTavro_CommandKind::interval, 0x25, 0xFFFF, 0x05, 0, true},
      {"other interval", TTavro_CommandKind::interval, 0x25, 0xFFFF, 0x06, 0, false},
      {"mode", TTavro_CommandKind::mode, 0x43, 0xFFFF, 0x35, 0, true},
      {"other mode", TTavro_CommandKind::mode, 0x43, 0xFFFF, 0x25, 0, false},
      {"scrambler first", TTavro_CommandKind::scrambler, '^', 0xFFFF, 0x05, 1, true},
      {"scrambler first, other", TTavro_CommandKind::scrambler, '^', 0xFFFF, 0x05, 2, false},
      {"scrambler changed", TTavro_CommandKind::scrambler, 'P', 0x0510, 0x05, 2, true},
      {"same scrambler asked", TTavro_CommandKind::scrambler, '_', 0x0520, 0x05, 2, true},
      {"same scrambler not asked", TTavro_CommandKind::scrambler, 'P', 0x0520, 0x05, 2, false},
      {"channel", TTavro_CommandKind::channel, 0x60, 0xFFFF, 0x05, 0, true},
      {"phase reset", TTavro_CommandKind::PhaseReset, 0x0A, 0xFFFF, 0x05, 0, true},
      {"login", TTavro_CommandKind::Login, 0xBE, 0xFFFF, 0x05, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTavro_UsbDevice& owner = *host.owner;
    owner.SetLastCommand(std::string(1, static_cast<char>(c.Cmd)));
    owner.SetCmdResponse(c.Kind);
    // Set anew for each row, because the frame of the row before has overwritten it and the
    // scrambler rows depend on the difference.
    owner.SetQMJReportHeader(c.OldHeader);
    owner.SetLoginState(TavroLogin::waitVersion);  // keeps a login wait from being taken
    std::string f = stream.Measurement(1, c.Type);
    // Byte 14 holds bits 16 to 23 of the info word, so bits 18 and 19 are its bits 2 and 3:
    // scrambler 2 gives 2 << 2 = 0x08. The OR keeps the other bits.
    f[14] = static_cast<char>(static_cast<uint8_t>(f[14]) | (c.Scrambler << 2));
    Read(f);
    // Type 0x05 with scrambler 2 gives 5 * 256 + 2 * 16 = 0x0520. The word is stored whether or
    // not the frame settles the wait.
    EXPECT_EQ(owner.GetQMJReportHeader(), c.Type * 256 + c.Scrambler * 16);
    EXPECT_EQ(owner.GetCmdResponse(), c.Taken ? TTavro_CommandKind::none : c.Kind);
  }
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPProcessReport QMJMeasurement, interval ok: Cmd=25, Header=0500"));
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread.ReadESPProcessReport QMJMeasurement, scrambler changed: old=0510, new=0520"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPProcessReport QMJMeasurement CmdResponse=none"));
}

TEST_F(UsbEspDeliveryTest, HeaderAndNvsFramesAnswerTheirCommands) {
  TTavro_UsbDevice& owner = *host.owner;
  owner.SetCmdResponse(TTavro_CommandKind::interval);
  // A status frame is enough to settle an interval wait; the channel wait below must survive the
  // same frame.
  Read(stream.Status(1, 0x25));
  EXPECT_EQ(owner.GetCmdResponse(), TTavro_CommandKind::none);
  owner.SetCmdResponse(TTavro_CommandKind::channel);  // waits for its measurement
  Read(stream.Status(1, 0x25));
  EXPECT_EQ(owner.GetCmdResponse(), TTavro_CommandKind::channel);
  owner.SetCmdResponse(TTavro_CommandKind::readNVS);
  Read(stream.Nvs(1, 'e', 1, "x"));
  EXPECT_EQ(owner.GetCmdResponse(), TTavro_CommandKind::none);
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPProcessReport TransmitReport Is7020 old: CmdResponse=interval"));
}

// ---- reads without data ----

TEST_F(UsbEspDeliveryTest, SilenceIsCountedUpToTheLimit) {
  // The limit itself is still allowed: counts 1 to 3 are ignored and the fourth silent read ends
  // the thread.
  host.timeoutCountLimit = 3;
  for (int i = 0; i < 3; ++i) reader.ReadESP();
  EXPECT_EQ(host.terminated, 0);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPNoReceive: timeout count=3 -> ignore"));
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 1);
  EXPECT_EQ(host.streamError, 110);
  EXPECT_EQ(host.streamErrorText,
            "TTavro_UsbThread.ReadESPNoReceive timeout count (3) expired: terminate Thread");
}

TEST_F(UsbEspDeliveryTest, DataResetsTheCount) {
  reader.ReadESP();
  reader.ReadESP();
  EXPECT_EQ(host.timeoutCount, 2);
  Read(stream.Measurement(1));
  EXPECT_EQ(host.timeoutCount, 0);
}

TEST_F(UsbEspDeliveryTest, LoginThatNeverComesEndsTheThread) {
  host.owner->SetCmdResponse(TTavro_CommandKind::Login);
  host.commands.emplace_back(Bytes({0x01, 0x21}), host.owner);
  // The first silent read during a login wait starts the clock, so the time runs from here and not
  // from the setting of the command.
  reader.ReadESP();
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPNoReceive: start login ticks"));
  clock.AdvanceMs(5000);
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 0);
  // Exactly 5000 ms is still within the limit; at 5001 ms the wait has expired.
  clock.AdvanceMs(1);
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 1);
  EXPECT_EQ(host.streamError, 110);
  EXPECT_EQ(host.streamErrorText, "TTavro_UsbThread.ReadESPNoReceive wait login expired: terminate Thread");
  EXPECT_EQ(host.timeoutCount, 0);  // waiting commands are not counted
}

TEST_F(UsbEspDeliveryTest, OtherWaitsRestartTheLoginClock) {
  host.commands.emplace_back(Bytes({0x01, 0x21}), host.owner);
  host.owner->SetCmdResponse(TTavro_CommandKind::Login);
  reader.ReadESP();
  clock.AdvanceMs(4000);
  // A silent read during another wait drops the login start. The next login wait begins at 4000
  // ms, so at 8000 ms it is 4000 old and below the limit; counted from the first read, it would
  // have ended the thread.
  host.owner->SetCmdResponse(TTavro_CommandKind::interval);
  reader.ReadESP();
  host.owner->SetCmdResponse(TTavro_CommandKind::Login);
  reader.ReadESP();
  clock.AdvanceMs(4000);
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 0);
}

TEST_F(UsbEspDeliveryTest, CloseEndsTheThreadAtTheNextSilence) {
  // With the close requested and the stop sent, one silent read is enough. This end is expected,
  // so it is logged without the ERROR prefix, although the stream error is still set.
  host.closeRequested = true;
  host.stopSent = true;
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 1);
  EXPECT_EQ(host.streamError, 110);
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread: TTavro_UsbThread.ReadESPNoReceive terminate on timeout: terminate Thread"));
  EXPECT_FALSE(
      log.Contains("ERROR: TTavro_UsbThread: TTavro_UsbThread.ReadESPNoReceive terminate on timeout"));
}

TEST_F(UsbEspDeliveryTest, SilenceDuringAReferenceClockErrorIsIgnored) {
  host.owner->SetReferenceClockError(true);
  // With a limit of 0 the first silent read would normally end the thread, so surviving it shows
  // that the clock error overrides the limit.
  host.timeoutCountLimit = 0;
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 0);
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPNoReceive: timeout during reference clock error -> ignore"));
}

}  // namespace
}  // namespace zrv
