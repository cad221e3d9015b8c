// Message reports of the line path: the message table in its Coldfire, ESP
// and simulator columns, their side effects, time stamps, ignored data and
// payloads too short for the table's fixed offsets.
#include <gtest/gtest.h>

#include "FakeDecoderSource.h"
#include "device/Tavro_ReportDecoders.h"

namespace zrv {
namespace {

using testing::Bytes;
using testing::FakeDecoderSource;
using testing::Report;

// Sends one message report at a time to the decoders and checks the line, the log and the calls
// that reach the fake source. The column says which device's table is tested: SetColumn sets the
// peer type and Decode picks the entry point, so both must be given the same column. Tables of
// cases cover the plain lines, the side effects and the payloads that are too short, each case on
// a fresh source. The later tests send several reports to one source, because time stamps, ignored
// data and text reports depend on what came before.
enum class Column { Coldfire, ESP, Demo };

// Coldfire and ESP share ProcessBinReport, which tells them apart by the source's peer type and
// not by this argument. For an ESP case SetColumn has to run first, or the report is decoded with
// whatever peer type the source has.
std::string Decode(FakeDecoderSource& src, Column column, uint32_t id, const std::string& payload) {
  std::string line;
  if (column == Column::Demo)
    ProcessDemoReport(line, src, Report(id, payload));
  else
    ProcessBinReport(line, src, Report(id, payload));
  return line;
}

void SetColumn(FakeDecoderSource& src, Column column) {
  // Demo gets the Coldfire type as well; its reports differ by going through ProcessDemoReport.
  src.peerType = column == Column::ESP ? kDecoderPeerESP : kDecoderPeerColdfire;
}

// Rising byte values make each payload byte recognisable in the line, so a skipped or swapped byte
// shows at once. Seq(1, 3) gives 01 02 03.
std::string Seq(int from, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(from + i);
  return s;
}

struct LineCase {
  Column column;
  uint32_t id;
  std::string payload;
  std::string line;
};

// The source is left at its defaults, so these lines hold for a point as decimal separator, no
// user id set and 0x7016 time stamps not kept.
class MessageLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MessageLineTest, TableGivesTheLine) {
  const LineCase& c = GetParam();
  FakeDecoderSource src;
  SetColumn(src, c.column);
  EXPECT_EQ(Decode(src, c.column, c.id, c.payload), c.line);
}

// The decoders append this text to the 0x7001 line, so it has to match their own version text
// character by character.
const std::string kVersion = "21.2.4 26-06-03";

// Numbers are read high byte first. 0x7016 counts tenths of a second: 0x04CE = 1230 is a whole
// second and becomes "7015; 123", while 0x04D2 = 1234 is not and leaves "7000;". Fixed offsets
// skip bytes: 0x7E1A does not print byte 2, nor 0x7E1B byte 8, and 0x79A0 prints its two 4-byte
// numbers with four digits. 0x7001 is cut after the user name. An id without an entry of its own,
// such as 0x7123, is shown as text without its control characters.
INSTANTIATE_TEST_SUITE_P(
    Coldfire, MessageLineTest,
    ::testing::Values(
        LineCase{Column::Coldfire, 0x7000, "", "7000;"},
        LineCase{Column::Coldfire, 0x7001, "QMJ V1.2 User1 xyz", "7001QMJ V1.2 User1 / " + kVersion},
        LineCase{Column::Coldfire, 0x7001, "QMJ V1.2", "7001QMJ V1.2 / " + kVersion},
        LineCase{Column::Coldfire, 0x7002, Bytes({0x12, 0x34}), "7002; $1234"},
        LineCase{Column::Coldfire, 0x7003, "", "7003; Block done"},
        LineCase{Column::Coldfire, 0x7004, Bytes({0x12, 0x34, 0xAB, 0xCD}), "7004; $1234, $ABCD"},
        LineCase{Column::Coldfire, 0x7005, Bytes({1, 2, 3}), "7005; $010203"},
        LineCase{Column::Coldfire, 0x7015, Bytes({0, 0, 1, 0}), "7015; 256"},
        LineCase{Column::Coldfire, 0x7016, Bytes({0, 0, 0x04, 0xCE}), "7015; 123"},
        LineCase{Column::Coldfire, 0x7016, Bytes({0, 0, 0x04, 0xD2}), "7000;"},
        LineCase{Column::Coldfire, 0x7019, " abc ", "7019: abc"},
        LineCase{Column::Coldfire, 0x7020, Bytes({0x29, 0x00}), "7020; $2900"},
        LineCase{Column::Coldfire, 0x7021, "p!", ""},
        LineCase{Column::Coldfire, 0x7022, "", "7022; Buffer cleared"},
        LineCase{Column::Coldfire, 0x7030, std::string(16, '\0'), "7030; Connected users:  1: 16 bytes"},
        LineCase{Column::Coldfire, 0x7040, "hello", "7040; hello"},
        LineCase{Column::Coldfire, 0x7055, Seq(1, 15),
                 "7055; $01; $0203; $0405; $0607; $0809; $0A0B; $0C0D; $0E0F"},
        LineCase{Column::Coldfire, 0x7114, Bytes({0, 0, 0, 9}), ""},
        LineCase{Column::Coldfire, 0x7901, std::string(8, '\0'), "7901;         0.000;         0.000;"},
        LineCase{Column::Coldfire, 0x7902, "abc", "7902; 1;2;1"},
        LineCase{Column::Coldfire, 0x79A0, Bytes({1, 2, 3, 0, 0, 0x12, 0x34, 0, 0, 0, 5}),
                 "79A0; $01; $0203; $1234; $0005"},
        LineCase{Column::Coldfire, 0x7ADC, Bytes({1, 0xAB}), "7ADC 01 AB"},
        LineCase{Column::Coldfire, 0x7ADD, Seq(0, 16), "7ADD 00010203 0405 0607 0809 0A0B 0C0D 0E0F"},
        LineCase{Column::Coldfire, 0x7D1A, Bytes({0x12, 0x34}), "7D1A; $1234"},
        LineCase{Column::Coldfire, 0x7E1A, Seq(1, 11), "7E1A; $01=$03: $0405; $0607; $0809; $0A0B"},
        LineCase{Column::Coldfire, 0x7E1B, Seq(1, 10), "7E1B; $01; $0203; $0405; $0607; $090A"},
        LineCase{Column::Coldfire, 0x7EFF, "abc ", "7EFF: abc"},
        LineCase{Column::Coldfire, 0x7F21, "Read error", "7F21"},
        LineCase{Column::Coldfire, 0x7F23, "", "7F23; Receive Buffer cleared after buffer overflow"},
        LineCase{Column::Coldfire, 0x7F51, " Measurement re-synchronized\r\n",
                 "7F51: Measurement re-synchronized"},
        LineCase{Column::Coldfire, 0x7FF2, "Scrambler in use!", "7FF2: Scrambler in use!"},
        LineCase{Column::Coldfire, 0x7FF2, " overrun ", "7FF2:  overrun "},
        LineCase{Column::Coldfire, 0x7FF8, "", "7FF8: "},
        LineCase{Column::Coldfire, 0x7FFA, " busy ", "7FFA: busy"},
        LineCase{Column::Coldfire, 0x7123, "  hi\x01", "7123: hi"}));

// The same ids can mean another layout here. 0x7015, 0x7055 and 0x7114 are plain text, while
// 0x7019 is a number sent low byte first, so 01 02 03 04 prints as $04030201. 0x7001 keeps the
// text after the user name and puts "SW: " before the version. Blanks count too: 0x7F21 keeps its
// leading blank, 0x7F51 and 0x7FF2 are trimmed, and 0x7EFF has no colon.
INSTANTIATE_TEST_SUITE_P(
    ESP, MessageLineTest,
    ::testing::Values(LineCase{Column::ESP, 0x7001, "ESP FW 1.0 User2 x",
                               "7001ESP FW 1.0 User2 x / SW: " + kVersion},
                      LineCase{Column::ESP, 0x7002, "ab", "7002: ab"},
                      LineCase{Column::ESP, 0x7005, Bytes({1, 2, 3}), "7005; $010203"},
                      LineCase{Column::ESP, 0x7015, "abc", "7015: abc"},
                      LineCase{Column::ESP, 0x7016, Bytes({0, 0, 0, 20}), "7015; 2"},
                      LineCase{Column::ESP, 0x7019, Bytes({1, 2, 3, 4}), "7019; $04030201"},
                      LineCase{Column::ESP, 0x7020, Bytes({0x29, 0x00}), "7020; $2900"},
                      LineCase{Column::ESP, 0x7021, "x", ""}, LineCase{Column::ESP, 0x7055, "ab", "7055: ab"},
                      LineCase{Column::ESP, 0x7114, "x", "7114: x"},
                      LineCase{Column::ESP, 0x7EFF, "abc", "7EFFabc"},
                      LineCase{Column::ESP, 0x7F21, " lost", "7F21:  lost"},
                      LineCase{Column::ESP, 0x7F51, " again ", "7F51: again"},
                      LineCase{Column::ESP, 0x7FF2, " over ", "7FF2: over"}));

// Several ids give the bare id and drop the payload, among them 0x7021, which yields an empty line
// in the other two columns. 0x7030 and 0x7902 pass their text on instead of decoding it. Both time
// stamps are decoded as for Coldfire, so 10 tenths become "7015; 1".
INSTANTIATE_TEST_SUITE_P(Demo, MessageLineTest,
                         ::testing::Values(LineCase{Column::Demo, 0x7000, "", "7000;"},
                                           LineCase{Column::Demo, 0x7001, " VERSION Simulator: 5.0 240826 ",
                                                    "7001VERSION Simulator: 5.0 240826 / " + kVersion},
                                           LineCase{Column::Demo, 0x7002, "ab", "7002"},
                                           LineCase{Column::Demo, 0x7015, Bytes({0, 0, 0, 7}), "7015; 7"},
                                           LineCase{Column::Demo, 0x7016, Bytes({0, 0, 0, 10}), "7015; 1"},
                                           LineCase{Column::Demo, 0x7020, Bytes({0x29, 0x00}), "7020; $2900"},
                                           LineCase{Column::Demo, 0x7021, "x", "7021"},
                                           LineCase{Column::Demo, 0x7030, "abc", "7030: abc"},
                                           LineCase{Column::Demo, 0x7114, "x", "7114"},
                                           LineCase{Column::Demo, 0x7902, "abc", "7902: abc"},
                                           LineCase{Column::Demo, 0x7F51, "Measurement re-synchronized",
                                                    "7F51: Measurement re-synchronized"},
                                           LineCase{Column::Demo, 0x7FF2, "x", "7FF2"},
                                           LineCase{Column::Demo, 0x7FF8, "x", "7FF8"}));

// With a user id set, the device's own text " busy " is replaced by one naming that id. The
// simulator line alone starts with "$".
TEST(MessageTest, UserInUseNamesTheDevicesUserId) {
  for (Column column : {Column::Coldfire, Column::ESP, Column::Demo}) {
    FakeDecoderSource src;
    SetColumn(src, column);
    src.userId = 3;
    const std::string lead = column == Column::Demo ? "$" : "";
    EXPECT_EQ(Decode(src, column, 0x7FFA, " busy "), lead + "7FFA: UserID 3 already in use");
  }
}

TEST(MessageTest, DecimalSeparatorReachesThe7901Values) {
  FakeDecoderSource src(',');
  // 0x3039 is 12345, shown in thousandths as 12,345 in a column of 14.
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7901, Bytes({0, 0, 0x30, 0x39})), "7901;        12,345;");
}

TEST(MessageTest, DemoTextOf7902PassesUnchanged) {
  FakeDecoderSource src;
  std::string line;
  // The text goes in as it is, without Report, so the simulator entry has to recognise a line that
  // is already text. It must also record it once.
  ProcessDemoReport(line, src, "7902; 1;2;1");
  EXPECT_EQ(line, "7902; 1;2;1");
  EXPECT_EQ(src.recorded, std::vector<std::string>{"7902; 1;2;1"});
}

TEST(MessageTest, Check7902GetsThePayload) {
  FakeDecoderSource src;
  Decode(src, Column::Coldfire, 0x7902, Bytes({1, 0, 2}));
  // The check receives the payload without the two header bytes.
  EXPECT_EQ(src.check7902Data, Bytes({1, 0, 2}));
}

// The counts are exact, so a zero asserts that the call was not made. The two vectors hold the
// arguments of the calls in order, and an empty one means no call.
struct EffectCase {
  Column column;
  uint32_t id;
  std::string payload;
  int resets;
  int resyncs;
  std::vector<bool> referenceClock;
  std::vector<bool> vkpOnly;
  std::string log;  // after "TSourceItem[0]" unless it starts with '!'
};

class MessageEffectTest : public ::testing::TestWithParam<EffectCase> {};

TEST_P(MessageEffectTest, SideEffectsAndLogs) {
  const EffectCase& c = GetParam();
  FakeDecoderSource src;
  SetColumn(src, c.column);
  // A 0x7001 report hands this flag back to the source. Setting it to true tells the handed-on
  // value from the default, which the text report test expects as false.
  src.vkpOnly = true;
  Decode(src, c.column, c.id, c.payload);
  EXPECT_EQ(src.resets, c.resets);
  EXPECT_EQ(src.resyncs, c.resyncs);
  EXPECT_EQ(src.referenceClock, c.referenceClock);
  EXPECT_EQ(src.vkpOnlyCalls, c.vkpOnly);
  // An empty text means that the log is not checked, not that nothing was logged.
  if (!c.log.empty()) {
    EXPECT_TRUE(src.Logged("TSourceItem[0]" + c.log)) << src.Log();
  }
}

// Begins with a blank. Some log texts end with a blank of their own, so two in a row in a joined
// text are expected.
const std::string kReset = " -> reset data/timestamp checks";

// The log texts differ between the columns in dots and blanks and are compared as they stand.
// "Scrambler in use!" spares the Coldfire column the reset, but the ESP column resets on any
// 0x7FF2 text shown here. The simulator does nothing on 0x7F21 and 0x7FF2. 0x7F51 is the one id
// here that both resets and re-syncs. 0x7FF8 reports the reference clock as false, 0x7FF9 as true.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageEffectTest,
    ::testing::Values(
        EffectCase{Column::Coldfire, 0x7001, "x", 0, 0, {}, {true}, ""},
        EffectCase{Column::ESP, 0x7001, "x", 0, 0, {}, {true}, ""},
        EffectCase{Column::Demo, 0x7001, "x", 0, 0, {}, {}, ""},
        EffectCase{Column::Coldfire, 0x7020, "ab", 1, 0, {}, {}, "ProcessBinData: header changed" + kReset},
        EffectCase{Column::ESP, 0x7020, "ab", 1, 0, {}, {}, "ProcessESPBinData: header changed" + kReset},
        EffectCase{Column::Demo, 0x7020, "ab", 1, 0, {}, {}, ".ProcessDemoReport: header changed" + kReset},
        EffectCase{Column::Coldfire,
                   0x7021,
                   "",
                   0,
                   0,
                   {},
                   {},
                   ".ProcessBinData Do NOT report ChannelSelection data to app"},
        EffectCase{Column::ESP,
                   0x7021,
                   "",
                   0,
                   0,
                   {},
                   {},
                   ".ProcessESPBinData Do NOT report ChannelSelection data to app"},
        EffectCase{
            Column::Coldfire, 0x7022, "", 1, 0, {}, {}, ".ProcessBinData: receive buffer cleared" + kReset},
        EffectCase{
            Column::Demo, 0x7022, "", 1, 0, {}, {}, ".ProcessDemoReport:receive buffer cleared" + kReset},
        EffectCase{Column::Coldfire, 0x7F21, "", 1, 0, {}, {}, ".ProcessBinData: 7F21 Data loss " + kReset},
        EffectCase{Column::ESP, 0x7F21, "", 1, 0, {}, {}, ".ProcessESPBinData: 7F21 Data loss " + kReset},
        EffectCase{Column::Demo, 0x7F21, "", 0, 0, {}, {}, ""},
        EffectCase{
            Column::Coldfire, 0x7F23, "", 1, 0, {}, {}, ".ProcessBinData: receive buffer cleared " + kReset},
        EffectCase{
            Column::Demo, 0x7F23, "", 1, 0, {}, {}, ".ProcessDemoReport:receive buffer cleared" + kReset},
        EffectCase{Column::Coldfire, 0x7F51, "", 1, 1, {}, {}, ".ProcessBinData: Re-Sync" + kReset},
        EffectCase{Column::ESP, 0x7F51, "", 1, 1, {}, {}, ".ProcessESPBinData: Re-Sync" + kReset},
        EffectCase{
            Column::Coldfire, 0x7FF2, "Scrambler in use!", 0, 0, {}, {}, ".ProcessBinData: Scrambler in use"},
        EffectCase{Column::Coldfire,
                   0x7FF2,
                   "x",
                   1,
                   0,
                   {},
                   {},
                   ".ProcessBinData: receive input data overrun" + kReset},
        EffectCase{Column::ESP,
                   0x7FF2,
                   "Scrambler in use!",
                   1,
                   0,
                   {},
                   {},
                   ".ProcessESPBinData: receive input data overrun" + kReset},
        EffectCase{Column::Demo, 0x7FF2, "x", 0, 0, {}, {}, ""},
        EffectCase{Column::Coldfire, 0x7FF8, "", 0, 0, {false}, {}, ""},
        EffectCase{Column::ESP, 0x7FF9, "", 0, 0, {true}, {}, ""},
        EffectCase{Column::Demo, 0x7FF9, "", 0, 0, {true}, {}, ""}));

TEST(TimestampTest, CountsAndTellsTheDevice) {
  FakeDecoderSource src;
  src.state.DataCheckActive = true;
  // The time stamp closes a second: the 7 reports counted so far move to LastDataPerSecond and the
  // counter starts again at 0.
  src.state.DataPerSecondCounter = 7;
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7015, Bytes({0, 0, 0, 42})), "7015; 42");
  EXPECT_TRUE(src.state.FirstTimestampReceived);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessBinData: FirstTimestampReceived"));
  EXPECT_EQ(src.state.TimestampCounter, 1u);
  EXPECT_EQ(src.state.LastDataPerSecond, 7u);
  EXPECT_EQ(src.state.DataPerSecondCounter, 0u);
  EXPECT_EQ(src.receivedSecCalls, std::vector<int32_t>{42});
  // 0x7015 lines do not move LastReportHeader (the data-rate check does).
  EXPECT_EQ(src.state.LastReportHeader, kNoDataHeader);
}

TEST(TimestampTest, Off7016TimeStampsAreCheckedKeptOrDropped) {
  FakeDecoderSource src;
  const std::string t1234 = Bytes({0, 0, 0x04, 0xD2});
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7016, t1234), "7000;");
  // A time stamp off the whole second runs the data-rate check once, and this also moves
  // LastReportHeader to 0x7016.
  EXPECT_EQ(src.checkPrefix, std::vector<bool>{true});
  EXPECT_EQ(src.state.LastReportHeader, 0x7016u);
  // The same stamp is now kept under its own id, in tenths of a second, instead of giving the
  // empty "7000;" line.
  src.state.Keep7016Timestamps = true;
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7016, t1234), "7016; 1234");
  // A message from the data-rate check takes the place of the time stamp, even while stamps are
  // being kept.
  src.dataRateText = "7F22: Measurement missing: expected 10, found 9";
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7016, t1234), src.dataRateText);
  // On a whole second the line is a 0x7015 line.
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7016, Bytes({0, 0, 0x04, 0xCE})), "7015; 123");
  EXPECT_TRUE(src.Logged("ProcessBinData: FirstTimestampReceived"));
}

// Here the ESP log names ProcessESPBinReport, whereas its other messages say ProcessESPBinData.
TEST(TimestampTest, EspAndDemoFirstTimestampLogs) {
  FakeDecoderSource esp;
  SetColumn(esp, Column::ESP);
  Decode(esp, Column::ESP, 0x7016, Bytes({0, 0, 0, 10}));
  EXPECT_TRUE(esp.Logged("TSourceItem[0].ProcessESPBinReport: FirstTimestampReceived"));
  FakeDecoderSource demo;
  Decode(demo, Column::Demo, 0x7016, Bytes({0, 0, 0, 10}));
  EXPECT_TRUE(demo.Logged("TSourceItem[0].ProcessDemoReport: FirstTimestampReceived"));
  // Simulator time stamps are logged but not passed on to the device as a received second.
  EXPECT_TRUE(demo.receivedSecCalls.empty());
}

TEST(IgnoreDataTest, StartMatchingTheLastTimeStampDropsTheFollowingData) {
  FakeDecoderSource src;
  // Must equal the number in the 0x7115 payload below; the ignoring starts on this match.
  src.receivedSec = 9;
  src.state.DataPerSecondCounter = 0;
  // Two data reports are to be dropped, which the first two calls below use up. The third report,
  // with the same bytes, gives a line again.
  src.state.IgnoreDataStart = 2;
  EXPECT_EQ(Decode(src, Column::Coldfire, 0x7115, Bytes({0, 0, 0, 9})), "");
  EXPECT_EQ(src.state.IgnoreDataCounter, 2u);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessBinData START ignore Data, ignoreDataPerSecondCounter=2"));
  std::string line;
  const std::string data = Report(0x0900, Bytes({0, 0, 0, 0, 8, 0, 0}));
  ProcessBinReport(line, src, data);
  EXPECT_EQ(line, "");
  ProcessBinReport(line, src, data);
  EXPECT_EQ(line, "");
  ProcessBinReport(line, src, data);
  EXPECT_EQ(line.substr(0, 5), "0900;");

  FakeDecoderSource other;
  // The payload says 9, so the counter stays at 0. The start report gives no line in either case.
  other.receivedSec = 8;  // another second: nothing to ignore
  EXPECT_EQ(Decode(other, Column::Coldfire, 0x7114, Bytes({0, 0, 0, 9})), "");
  EXPECT_EQ(other.state.IgnoreDataCounter, 0u);
  EXPECT_FALSE(other.Logged("START ignore Data"));
}

struct ShortCase {
  Column column;
  uint32_t id;
  size_t length;
};

class ShortPayloadTest : public ::testing::TestWithParam<ShortCase> {};

// A report that is too short must fail before it has any effect. DataCheckActive is set so that a
// time stamp taken in by mistake would show in TimestampCounter, and a 0x7020 that got through
// would show in resets.
TEST_P(ShortPayloadTest, BecomesAnErrorReport) {
  const ShortCase& c = GetParam();
  FakeDecoderSource src;
  SetColumn(src, c.column);
  src.state.DataCheckActive = true;
  const std::string line = Decode(src, c.column, c.id, std::string(c.length, '\x01'));
  EXPECT_EQ(line,
            "7FF0; invalid length " + std::to_string(c.length) + " of report " + fmt::format("{:04X}", c.id));
  // The state takes the error header too, so later code sees the same report as the line does.
  EXPECT_EQ(src.state.HeaderWord, kDecodeErrorHeader);
  EXPECT_EQ(src.state.TimestampCounter, 0u);
  EXPECT_EQ(src.resets, 0);
  EXPECT_EQ(src.state.LastReportHeader, kNoDataHeader);
  EXPECT_TRUE(src.receivedSecCalls.empty());
}

// Most lengths are one byte below what the table reads, such as 14 for 0x7055, whose line uses 15
// bytes. The limit depends on the column: 15 bytes are too few for 0x7030 from Coldfire, and 4 are
// too few from ESP. 0x7015 has no ESP case, since it is text there and any length will do.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortPayloadTest,
    ::testing::Values(ShortCase{Column::Coldfire, 0x7002, 1}, ShortCase{Column::Coldfire, 0x7004, 3},
                      ShortCase{Column::Coldfire, 0x7005, 2}, ShortCase{Column::Coldfire, 0x7015, 3},
                      ShortCase{Column::Coldfire, 0x7016, 0}, ShortCase{Column::Coldfire, 0x7020, 1},
                      ShortCase{Column::Coldfire, 0x7030, 15}, ShortCase{Column::Coldfire, 0x7055, 14},
                      ShortCase{Column::Coldfire, 0x7114, 3}, ShortCase{Column::Coldfire, 0x79A0, 10},
                      ShortCase{Column::Coldfire, 0x7ADD, 15}, ShortCase{Column::Coldfire, 0x7D1A, 1},
                      ShortCase{Column::Coldfire, 0x7E1A, 10}, ShortCase{Column::Coldfire, 0x7E1B, 9},
                      ShortCase{Column::ESP, 0x7016, 2}, ShortCase{Column::ESP, 0x7019, 3},
                      ShortCase{Column::ESP, 0x7030, 4}, ShortCase{Column::Demo, 0x7015, 1},
                      ShortCase{Column::Demo, 0x7020, 0}));

// One source takes the whole sequence, so the counts add up from step to step and a report put in
// between can change the later numbers.
TEST(TextReportTest, TracksDataTimeStampsAndResets) {
  FakeDecoderSource src;
  ProcessTxtReport(src, "0900;  1.0000000");
  // The first data report switches the data check on; the time stamp below is counted with it
  // active.
  EXPECT_TRUE(src.state.DataCheckActive);
  EXPECT_EQ(src.state.DataHeader, 0x0900u);
  EXPECT_EQ(src.state.LastReportHeader, 0x0900u);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessTxtReport: FirstDataReceived"));
  ProcessTxtReport(src, "7015; 5");
  EXPECT_TRUE(src.state.FirstTimestampReceived);
  EXPECT_EQ(src.state.TimestampCounter, 1u);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessTxtReport: timestampCounter=1"));
  ProcessTxtReport(src, "0900;  2.0000000");
  // The time stamp before it began a new second, so this data report is number 1.
  EXPECT_EQ(src.state.DataPerSecondCounter, 1u);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessTxtReport: dataCounter=1"));
  // The 0x8000 bit on a data header reports lost data: 0x8900 is 0x0900 with that bit set.
  ProcessTxtReport(src, "8900;  2.0000000");
  EXPECT_EQ(src.overflows, 1);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessTxtReport: Device reports lost data" + kReset));
  ProcessTxtReport(src, "7020; $0900");
  ProcessTxtReport(src, "7F51: Measurement re-synchronized");
  // One reset each from the lost data, the changed header and the re-sync.
  EXPECT_EQ(src.resets, 3);
  EXPECT_EQ(src.resyncs, 1);
  EXPECT_TRUE(src.Logged("ProcessTxtReport: header changed" + kReset));
  ProcessTxtReport(src, "7FF9: ref");
  ProcessTxtReport(src, "7FF8: ref");
  EXPECT_EQ(src.referenceClock, (std::vector<bool>{true, false}));
  ProcessTxtReport(src, "7001VERSION");
  // The flag was not set in this test, so false is handed on.
  EXPECT_EQ(src.vkpOnlyCalls, std::vector<bool>{false});
  // Empty text must be accepted without a header to read. The text after it has no hexadecimal
  // header and is logged.
  ProcessTxtReport(src, "");
  ProcessTxtReport(src, "x1");
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessTxtReport: no report header in x1"));
}

}  // namespace
}  // namespace zrv
