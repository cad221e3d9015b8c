// The escaped byte frames of the older counters: the serial line with its
// byte-wise handshake (answers, resends, the silence prompt, the command
// echo) against a scripted counter, and the USB framing with its checksum
// rules and resynchronisation, on byte streams split at every position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/FramingTestSupport.h"

namespace zrv::testing {
namespace {

using Writes = std::vector<std::string>;
using R = TTavro_ReportDevice;

// ---------------------------------------------------------------------------
// Serial line

class SerialFramingTest : public FramingFixture {
 protected:
  void SetUp() override { Make(Tavro_Serial, TTavro_PeerType::Coldfire); }
};

// End closes the frame and is also the answer the parser must write back, so a frame ended by BD
// is acknowledged with BD.
struct SerialCase {
  const char* Name;
  std::string Payload;
  uint8_t End;
};

// The length counts itself, the payload and the checksum, and the checksum brings their sum to
// zero modulo 256. For 70 CF that is 04+70+CF = 143 hex, so the checksum is BD, a control byte
// that must travel escaped. The last payload has 255 bytes, hence length 257, more than one length
// byte can hold.
std::vector<SerialCase> SerialCases() {
  std::string long257 = B({0x70, 0x30});
  while (long257.size() < 255) long257 += static_cast<char>(long257.size());
  return {
      {"plain", B({0x70, 0x01}), 0xBF},
      {"escaped payload", B({0x70, 0x20, 0xBD, 0xBC, 0xBE, 0xBF}), 0xBF},
      {"escaped checksum", B({0x70, 0xCF}), 0xBF},
      {"ends with BD", B({0x70, 0x16, 0, 0, 0, 0x7B}), 0xBD},
      {"length 257", long257, 0xBF},
  };
}

// Both ends are included: split 0 offers an empty line first, and a split at frame.size() feeds
// the whole frame at once. A partial frame must give no report, no error and no answer, since an
// answer would tell the counter that the frame is done.
TEST_F(SerialFramingTest, EveryFrameKindArrivesWholeWhereverTheLineSplitsIt) {
  for (const auto& c : SerialCases()) {
    const std::string frame = SerialFrame(c.Payload, c.End);
    for (size_t split = 0; split <= frame.size(); ++split) {
      SCOPED_TRACE(std::string(c.Name) + " split at " + std::to_string(split));
      Make(Tavro_Serial, TTavro_PeerType::Coldfire);
      std::string s;
      dev->Feed(frame.substr(0, split));
      // With the whole frame fed, this call would already take the report and leave none for the
      // check after the second Feed.
      if (split < frame.size()) {
        EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
        EXPECT_TRUE(s.empty());
        EXPECT_TRUE(dev->Writes().empty());
      }
      dev->Feed(frame.substr(split));
      EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
      EXPECT_EQ(s, c.Payload);
      EXPECT_EQ(dev->Writes(), Writes({std::string(1, static_cast<char>(c.End))}));
    }
  }
}

TEST_F(SerialFramingTest, FrameOfTheExampleIsDeliveredAndAcknowledged) {
  dev->Feed(B({0x04, 0x70, 0x01, 0x8B, 0xBF}));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, B({0x70, 0x01}));
  EXPECT_EQ(dev->Writes(), Writes({"\xBF"}));
  EXPECT_TRUE(stream.Contains("0470018BBF{LaBF}"));
}

// The command goes out byte by byte: AB replaces the BF, and CD has to wait for the echo of AB.
// GetReadReportNext() turning false means that the next GetReport call runs the command step
// instead of reading a frame. The BF stays owed until the echo is complete.
TEST_F(SerialFramingTest, WaitingCommandTakesThePlaceOfTheAcknowledgement) {
  rd->SendCommand(B({0xAB, 0xCD}));
  dev->Feed(B({0x04, 0x70, 0x01, 0x8B, 0xBF}));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, B({0x70, 0x01}));
  EXPECT_EQ(dev->Writes(), Writes({"\xAB"}));
  EXPECT_FALSE(rd->GetReadReportNext());
  EXPECT_TRUE(stream.Contains("{CsAB}"));
}

TEST_F(SerialFramingTest, CommandDelayKeepsTheAcknowledgement) {
  dev->SetDelayNextCmdMs(500);
  rd->SendCommand(B({0xAB}));
  dev->Feed(SerialFrame(B({0x70, 0x01})));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(dev->Writes(), Writes({"\xBF"}));
  EXPECT_TRUE(rd->GetReadReportNext());
}

// The delay has to be reset before the answer to this same frame is chosen. Otherwise BF would go
// out, as in the test above, and the command would wait for a later frame.
TEST_F(SerialFramingTest, Report7901EndsTheCommandDelay) {
  dev->SetDelayNextCmdMs(500);
  rd->SendCommand(B({0xAB}));
  dev->Feed(SerialFrame(B({0x79, 0x01, 0, 0, 0, 1})));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(dev->GetDelayNextCmdMs(), 0);
  EXPECT_EQ(dev->Writes(), Writes({"\xAB"}));  // the command goes at once
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].SerialGetReport 7901 -> reset cmd delay"));
}

// Report 7016 carries the time in units of 100 ms: 7B hex is 123, which gives 12300 ms.
TEST_F(SerialFramingTest, TimeStampGivesTheDeviceTime) {
  dev->Feed(SerialFrame(B({0x70, 0x16, 0, 0, 0, 0x7B})));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
}

// After an answered frame, a lone BF is taken as a request for that answer: the same byte is
// written again and no second report comes out.
TEST_F(SerialFramingTest, RepeatedLoneEndRepeatsTheLastAnswer) {
  dev->Feed(SerialFrame(B({0x70, 0x01})));
  std::string s;
  rd->GetReport(s);
  dev->Feed("\xBF");
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(dev->Writes(), Writes({"\xBF", "\xBF"}));
  EXPECT_TRUE(stream.Contains("{lABF}"));
}

// Without an earlier frame there is no answer to repeat, so the parser asks for the frame itself.
// The request is the end byte with its lowest bit cleared: BF gives BE, BD gives BC.
TEST_F(SerialFramingTest, LoneEndWithoutAFrameAsksForTheFrameAgain) {
  for (uint8_t end : {0xBF, 0xBD}) {
    Make(Tavro_Serial, TTavro_PeerType::Coldfire);
    dev->Feed(std::string(1, static_cast<char>(end)));
    std::string s;
    EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
    EXPECT_EQ(dev->Writes(), Writes({std::string(1, static_cast<char>(end & 0xFE))}));
  }
  EXPECT_TRUE(stream.Contains("{ofBE}"));
  EXPECT_TRUE(stream.Contains("{ofBC}"));
}

struct DamagedCase {
  const char* Name;
  std::string Bytes;
  const char* Log;
};

// Length and checksum fail separately: 04+70+01+8C = 101 hex leaves ChkFound=1 with the length
// right, while 05+70+01+8A = 100 hex leaves zero and fails on the length alone. In the overlong
// case 300 bytes precede BF; the message names 261, the first count above the limit, and still a
// single BE is written.
TEST_F(SerialFramingTest, DamagedFramesAreAnsweredWithAResendRequest) {
  const std::vector<DamagedCase> cases = {
      {"checksum", B({0x04, 0x70, 0x01, 0x8C, 0xBF}),
       "SerialGetReport LEN or CHK error: LenFound=4 LenClaimed=4 ChkFound=1 ChkClaimed=140"},
      {"length", B({0x05, 0x70, 0x01, 0x8A, 0xBF}),
       "SerialGetReport LEN or CHK error: LenFound=4 LenClaimed=5 ChkFound=0 ChkClaimed=138"},
      // The escape before the end leaves the frame one byte short.
      {"ends in an escape", B({0x04, 0x70, 0x01, 0x8B, 0xBC, 0xBF}), "SerialGetReport LEN or CHK error"},
      {"too long", B({0x04}) + std::string(299, '\x11') + "\xBF",
       "too many bytes received: 261, maximal length: 260"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(Tavro_Serial, TTavro_PeerType::Coldfire);
    dev->Feed(c.Bytes);
    std::string s;
    EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(dev->Writes(), Writes({"\xBE"}));
    EXPECT_TRUE(log.Contains(c.Log));
    // The frame sent again gets through.
    dev->Feed(SerialFrame(B({0x70, 0x01})));
    EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
    EXPECT_EQ(s, B({0x70, 0x01}));
  }
  EXPECT_TRUE(stream.Contains("{LABE}"));
}

// On an error the string carries the message instead of a payload, so a caller must look at the
// result code before using it.
TEST_F(SerialFramingTest, IllegalBEIsAFormatError) {
  dev->Feed("\xBE");
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_Err_BadFormat);
  EXPECT_EQ(s, "SerialGetReport: received illegal $BE");
  EXPECT_TRUE(log.Contains("### SerialGetReport: received illegal $BE"));
}

// The limit is strictly more than 1000 ms: nothing is sent at 1000, BC at 1001. The prompt also
// discards the two bytes held; if they stayed, the repeated frame would be read as their
// continuation and fail with six bytes found against four claimed.
TEST_F(SerialFramingTest, SilentLineIsPromptedEverySecond) {
  std::string s;
  dev->Feed(B({0x04, 0x70}));  // a frame cut off
  rd->GetReport(s);
  clock.AdvanceMs(1000);
  rd->GetReport(s);
  EXPECT_TRUE(dev->Writes().empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\xBC"}));
  EXPECT_TRUE(stream.Contains("<BC>"));
  clock.AdvanceMs(1001);
  rd->GetReport(s);
  EXPECT_EQ(dev->Writes(), Writes({"\xBC", "\xBC"}));
  // The cut frame was dropped: the frame sent again stands alone.
  dev->Feed(SerialFrame(B({0x70, 0x01})));
  rd->GetReport(s);
  EXPECT_EQ(s, B({0x70, 0x01}));
}

TEST_F(SerialFramingTest, FailedAnswerIsReportedOnceWithTheDevicesCode) {
  dev->WriteResult = false;
  dev->Feed(SerialFrame(B({0x70, 0x01})));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_WriteError);
  EXPECT_EQ(s, "DeviceWrite failed");
  EXPECT_TRUE(log.Contains("SerialGetReport LastEOL=BF"));

  // WriteResult is still false, but the device now holds an error of its own, and that code and
  // text replace the general pair. Reporting clears the code, so the error is not returned twice.
  dev->SetError(Tavro_Err_DataTransferInterrupted, "transfer interrupted");
  dev->Feed(SerialFrame(B({0x70, 0x02})));
  EXPECT_EQ(rd->GetReport(s), Tavro_Err_DataTransferInterrupted);
  EXPECT_EQ(s, "transfer interrupted");
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);
}

TEST_F(SerialFramingTest, EspPeerSwitchesToTheEspParser) {
  dev->AssignPeerType(TTavro_PeerType::ESP);
  std::string s;
  rd->GetReport(s);
  EXPECT_TRUE(rd->BoundGetReport() == &R::ESPGetReport);
  EXPECT_TRUE(rd->BoundProcessCommand() == &R::BaseProcessCommand);
  EXPECT_TRUE(log.Contains("SerialGetReport umschalten auf ESP"));
}

// ---- The command echo

class SerialEchoTest : public SerialFramingTest {
 protected:
  // A frame answered with the first byte of cmd.
  void StartCommand(const std::string& cmd) {
    // The command must be queued before the frame is read, because its first byte is the answer to
    // that frame.
    rd->SendCommand(cmd);
    dev->Feed(SerialFrame(B({0x70, 0x01})));
    std::string s;
    rd->GetReport(s);
    // A failed ASSERT leaves this helper but not the test that called it, and it needs a function
    // returning void.
    ASSERT_FALSE(rd->GetReadReportNext());
  }
  Tavro_Result Echo(const std::string& bytes) {
    dev->Feed(bytes);
    std::string s;
    return rd->GetReport(s);
  }
};

// The echo of AB releases CD, and the echo of CD, the last byte, releases the BF held back when
// the command took its place. Reading resumes after that.
TEST_F(SerialEchoTest, WholeEchoEndsWithTheOwedAcknowledgement) {
  StartCommand(B({0xAB, 0xCD}));
  EXPECT_EQ(Echo("\xAB"), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\xAB", "\xCD"}));
  EXPECT_FALSE(rd->GetReadReportNext());
  EXPECT_EQ(Echo("\xCD"), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\xAB", "\xCD", "\xBF"}));
  EXPECT_TRUE(rd->GetReadReportNext());
  EXPECT_TRUE(stream.Contains("[AB]"));
  EXPECT_TRUE(stream.Contains("{csCD}"));
  EXPECT_TRUE(stream.Contains("{laBF}"));
  EXPECT_FALSE(rd->TakeBufferCleared());
}

// A wrong echo sends the command back to its first byte, not to the one that failed: CE instead of
// CD is followed by AB.
TEST_F(SerialEchoTest, WrongEchoStartsTheCommandAgain) {
  StartCommand(B({0xAB, 0xCD}));
  Echo("\xAB");
  Echo("\xCE");
  EXPECT_EQ(dev->Writes(), Writes({"\xAB", "\xCD", "\xAB"}));
  EXPECT_TRUE(log.Contains(" EchoErr->{AB}"));
  // The log shows the byte that came back, not the one that was sent.
  EXPECT_TRUE(stream.Contains("[CE]"));
  EXPECT_FALSE(stream.Contains("[CD]"));
  Echo(B({0xAB, 0xCD}));
  EXPECT_EQ(dev->Writes(), Writes({"\xAB", "\xCD", "\xAB", "\xCD", "\xBF"}));
  EXPECT_TRUE(rd->GetReadReportNext());
}

// A repeated frame end is skipped, not counted as a wrong echo. The command keeps its position and
// completes when AB comes back.
TEST_F(SerialEchoTest, RepeatedFrameEndIsNoEcho) {
  StartCommand(B({0xAB}));
  Echo("\xBF");
  EXPECT_TRUE(log.Contains("ProcessCommandSerial Ignore LastEOL [BF]"));
  EXPECT_FALSE(rd->GetReadReportNext());
  Echo("\xAB");
  EXPECT_TRUE(rd->GetReadReportNext());
}

// TakeBufferCleared() hands over the flag and resets it, so a caller that drops the result loses
// the notice.
TEST_F(SerialEchoTest, ClearBufferCommandIsToldToTheSource) {
  StartCommand(B({0x80}));
  Echo("\x80");
  EXPECT_TRUE(rd->TakeBufferCleared());
  EXPECT_FALSE(rd->TakeBufferCleared());
}

// Both forms of a logged byte are checked, the echo in square brackets and the sent byte in
// braces. The checks for asterisks show that the entries were written and masked, not simply left
// out.
TEST_F(SerialEchoTest, LoginTokenNeverReachesTheLogs) {
  StartCommand(B({0x85, 0x12, 0x51, 0x52}));
  Echo(B({0x85, 0x12, 0x51, 0x52}));
  EXPECT_TRUE(rd->GetReadReportNext());
  for (const char* secret : {"[51]", "[52]", "{cs51}", "{cs52}"}) {
    EXPECT_FALSE(stream.Contains(secret));
    EXPECT_FALSE(log.Contains(secret));
  }
  EXPECT_TRUE(stream.Contains("[**]"));
  EXPECT_TRUE(stream.Contains("{cs**}"));
}

// At 1000 ms the command still waits; at 1001 it is dropped whole, and the text names both bytes
// although AB had already gone out. The owed BF is not sent: the next write is the prompt BC.
TEST_F(SerialEchoTest, MissingEchoGivesTheCommandUpAfterASecond) {
  StartCommand(B({0xAB, 0xCD}));
  std::string s;
  clock.AdvanceMs(1000);
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_FALSE(rd->GetReadReportNext());
  clock.AdvanceMs(1);
  EXPECT_EQ(rd->GetReport(s), Tavro_Err_DataTransferInterrupted);
  EXPECT_EQ(s, "ProcessCommandSerial: no echo for 1000 ms, command dropped: ABCD");
  EXPECT_TRUE(rd->GetReadReportNext());
  // The line is then prompted like any silent line.
  clock.AdvanceMs(1001);
  rd->GetReport(s);
  EXPECT_EQ(dev->Writes(), Writes({"\xAB", "\xBC"}));
}

// ---- A whole conversation with a scripted counter

TEST_F(SerialFramingTest, ConversationWithAScriptedCounter) {
  ScriptedSerialCounter* counter = MakeCounter();
  const std::vector<std::string> payloads = {
      B({0x70, 0x16, 0, 0, 0, 1}), B({0x10, 0x20, 0xBD, 0x01}), B({0x70, 0x16, 0, 0, 0, 2}),
      B({0x11, 0x22, 0x33}),       B({0x70, 0x20, 0x10, 0x00}), B({0x70, 0x16, 0, 0, 0, 3}),
  };
  counter->Script({payloads[0], payloads[1], payloads[2]});
  counter->Script({payloads[3], payloads[4], payloads[5]}, 0xBD);
  counter->CorruptOnce = {1, 4};
  counter->GarbageBefore = {{2, B({0x33, 0x44})}, {5, B({0x01, 0xBC})}};
  rd->SendCommand(B({0xAB, 0xCD}));
  counter->Start();

  std::vector<std::string> delivered;
  // The limit of 100 rounds turns a stalled conversation into a failed check on Done() instead of
  // an endless loop.
  for (int i = 0; i < 100 && !counter->Done(); ++i) {
    std::string s;
    EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
    if (!s.empty()) delivered.push_back(s);
    // The size stays at 3 during rounds without a report. Testing s as well keeps the command from
    // being queued again in those rounds.
    if (!s.empty() && delivered.size() == 3) rd->SendCommand(B({0x21}));
  }
  EXPECT_TRUE(counter->Done());
  EXPECT_EQ(delivered, payloads);
  EXPECT_EQ(counter->CommandBytes, B({0xAB, 0xCD, 0x21}));
  EXPECT_TRUE(rd->GetReadReportNext());
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  // Two frames are corrupted once and two have garbage before them, so at least four repeats come
  // on top of the six payloads.
  EXPECT_GE(counter->Transmissions, payloads.size() + 4);
}

// ---------------------------------------------------------------------------
// USB

class UsbFramingTest : public FramingFixture {
 protected:
  void SetUp() override { Make(Tavro_CDC, TTavro_PeerType::Coldfire); }

  // Reads until the parser stops making progress; the payloads delivered.
  std::vector<std::string> Drain(std::vector<Tavro_Result>* codes = nullptr) {
    // A round with neither error nor payload may still have dropped garbage, so the loop ends when
    // such a round leaves Held() unchanged. Error rounds skip that check, and the limit of 200
    // stops a parser stuck on an error. Their string is not collected, as it holds the message.
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      const uint32_t before = Held();
      std::string s;
      const Tavro_Result r = rd->GetReport(s);
      if (r != Tavro_No_Err) {
        if (codes) codes->push_back(r);
        continue;
      }
      if (!s.empty()) {
        out.push_back(s);
        continue;
      }
      if (Held() == before) break;
    }
    return out;
  }
};

TEST_F(UsbFramingTest, FramesAmongGarbageSurviveEverySplit) {
  // The loop below appends B0 to BF in rotation, so 63 bytes of this payload fall in BC to BF and
  // need an escape.
  std::string long257 = B({0x70, 0x30});
  while (long257.size() < 255) long257 += static_cast<char>(0xB0 + long257.size() % 16);
  const std::vector<std::string> payloads = {B({0x70, 0x01}), B({0x70, 0x20, 0xBD, 0xBC, 0xBE, 0xBF}),
                                             B({0x80, 0x10}), long257, B({0x10, 0x20, 0x30})};
  // In the frame with bit 7 set, 04+80+10+EC = 180 hex: the sum ends in 80 instead of zero, yet 80
  // 10 is expected as the third report. The frame with checksum 00 sums to 75 and must be dropped.
  const std::string stream = B({0x00, 0x05, 0x11, 0xBF})  // cut by an end character
                             + UsbFrame(payloads[0]) + B({0x01, 0x04, 0xBE, 0x22, 0xBF})  // illegal $BE
                             + UsbFrame(payloads[1]) +
                             B({0x00, 0x04, 0x80, 0x10, 0xEC, 0xBF})    // bit 7: checksum $80 passes
                             + B({0x00, 0x04, 0x70, 0x01, 0x00, 0xBF})  // bad checksum
                             + UsbFrame(payloads[3]) + UsbFrame(payloads[4], 0xBD);
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    Make(Tavro_CDC, TTavro_PeerType::Coldfire);
    std::vector<Tavro_Result> codes;
    dev->Feed(stream.substr(0, split));
    // Draining before the rest arrives forces a decision on half a stream: an unfinished frame
    // must be kept, not skipped as garbage.
    std::vector<std::string> got = Drain(&codes);
    dev->Feed(stream.substr(split));
    for (auto& s : Drain(&codes)) got.push_back(s);
    EXPECT_EQ(got, payloads);
    EXPECT_EQ(Held(), 0u);
    for (Tavro_Result r : codes) EXPECT_EQ(r, Tavro_Err_BadFormat);
  }
}

// The length byte is enough to know that the frame is complete, so USB does not wait for the end
// byte as the serial line does. The parser must remember that one end byte is still due, or the
// late BF would count as a stray one.
TEST_F(UsbFramingTest, FrameWithoutItsEndYetIsDeliveredAndTheEndTakenLater) {
  dev->Feed(B({0x00, 0x04, 0x70, 0x01, 0x8B}));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, B({0x70, 0x01}));
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].USBGetReport.ignoreNextBF"));
  dev->Feed("\xBF");
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(Held(), 0u);
}

// 98 payload bytes plus escape count, length, checksum and end make 102 bytes, none of them
// escaped. With 50 present nothing may be consumed, so that the second Feed completes the same
// frame.
TEST_F(UsbFramingTest, IncompleteFrameLeavesTheBufferAlone) {
  const std::string frame = UsbFrame(std::string(98, '\x11'));
  dev->Feed(frame.substr(0, 50));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(Held(), 50u);
  dev->Feed(frame.substr(50));
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, std::string(98, '\x11'));
}

struct UsbDamageCase {
  const char* Name;
  std::string Bytes;
  const char* Text;
  const char* Log;
};

// Damaged bytes and a good frame are fed together, so the parser has to find the next frame start
// by itself. The wrong escape count claims two escapes where the frame has none; the stray end
// comes after two payload bytes although length 06 promises four.
TEST_F(UsbFramingTest, DamageIsReportedAndTheNextFrameFound) {
  const std::vector<UsbDamageCase> cases = {
      {"checksum", B({0x00, 0x04, 0x70, 0x01, 0x8C, 0xBF}), "GetReport: CheckSum error",
       "USBGetReport.CHK error: Len=4 ChkFound=01 ChkClaimed=8C"},
      {"ends in an escape", B({0x00, 0x04, 0x70, 0x01, 0xBC, 0xBF}), "GetReport: CheckSum error",
       "USBGetReport.CHK error"},
      {"wrong escape count", B({0x02, 0x04, 0x70, 0x01, 0x8B, 0x44, 0x55, 0xBF}), "GetReport: CheckSum error",
       "USBGetReport.CHK error"},
      {"stray end", B({0x00, 0x06, 0x70, 0x01, 0xBF}), "GetReport: unexpected end character received",
       "USBGetReport.USB unerwartetes $BF, $BD empfangen"},
      {"illegal BE", B({0x00, 0x04, 0x70, 0xBE, 0x8B, 0xBF}), "GetReport: received illegal $BE",
       "USBGetReport.unerlaubtes $BE empfangen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(Tavro_CDC, TTavro_PeerType::Coldfire);
    dev->Feed(UsbFrame(B({0x70, 0x01})));  // the first frame clears the opening allowance
    std::string s;
    ASSERT_EQ(rd->GetReport(s), Tavro_No_Err);
    dev->Feed(c.Bytes + UsbFrame(B({0x70, 0x02})));
    EXPECT_EQ(rd->GetReport(s), Tavro_Err_BadFormat);
    EXPECT_EQ(s, c.Text);
    EXPECT_TRUE(log.Contains(c.Log));
    EXPECT_EQ(Next(s), Tavro_No_Err);
    EXPECT_EQ(s, B({0x70, 0x02}));
    EXPECT_EQ(Held(), 0u);
  }
}

// The first format error after opening is logged but returned as Tavro_No_Err. One error uses up
// the allowance: after a good frame, the same damaged bytes return Tavro_Err_BadFormat in the test
// above.
TEST_F(UsbFramingTest, FirstFormatErrorAfterOpeningOrLostDataPassesSilently) {
  dev->Feed(B({0x00, 0x06, 0x70, 0x01, 0xBF}) + UsbFrame(B({0x70, 0x02})));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(log.Contains("USBGetReport.IgnoreNextFormatError"));
  EXPECT_FALSE(rd->GetIgnoreNextFormatError());
  EXPECT_EQ(Next(s), Tavro_No_Err);
  EXPECT_EQ(s, B({0x70, 0x02}));

  // An overflow loses bytes, so the next frame may be cut as well. The overflow itself is
  // returned, and the allowance is granted again.
  dev->SetError(Tavro_Err_ReceiveBufferOverflow, "overflow");
  EXPECT_EQ(rd->GetReport(s), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(s, "overflow");
  EXPECT_TRUE(log.Contains("USBGetReport.DeviceError(Tavro_Err_ReceiveBufferOverflow)=overflow"));
  EXPECT_TRUE(rd->GetIgnoreNextFormatError());
  dev->Feed(B({0x00, 0x04, 0x70, 0x01, 0x8C, 0xBF}));
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
}

// A repeated version is consumed and logged but gives an empty report, until command 01 asks for
// it again. The log entry shows the first four bytes: the id 70 01, then 56 45, the letters VE.
// Feature 0003 is 1 for QMJ plus 2 for U.
TEST_F(UsbFramingTest, SecondVersionIsDroppedUntilTheNextVersionCommand) {
  const std::string version = B({0x70, 0x01}) + "VERSION QMJ: 160 U CF 2020-01-01 / FPGA 7 / x / 0001E240";
  dev->Feed(UsbFrame(version) + UsbFrame(version));
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_EQ(s, version);
  EXPECT_TRUE(rd->GetVersionReceived());
  EXPECT_TRUE(
      log.Contains("USBGetReport FirmwareVersion=160, Feature=0003, Date=2020-01-01, FPGAVersion=FPGA 7"));
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(log.Contains("USBGetReport Ignore multiple version string: 7001 5645"));
  rd->SendCommand("\x01");
  dev->Feed(UsbFrame(version));
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);  // reads; the command step is due next
  EXPECT_EQ(s, version);
}

TEST_F(UsbFramingTest, Report7901EndsTheCommandDelay) {
  dev->SetDelayNextCmdMs(500);
  dev->Feed(UsbFrame(B({0x79, 0x01, 0, 0, 0, 1})));
  std::string s;
  rd->GetReport(s);
  EXPECT_EQ(dev->GetDelayNextCmdMs(), 0);
  EXPECT_TRUE(log.Contains("USBGetReport 7901 -> reset cmd delay"));
}

// On USB a command needs no frame to answer: the first call finds nothing to read and passes the
// turn, the second sends the command and hands the turn back.
TEST_F(UsbFramingTest, ReadsAndCommandStepsAlternate) {
  rd->SendCommand("\x21");
  std::string s;
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);  // nothing to read
  EXPECT_FALSE(rd->GetReadReportNext());
  EXPECT_EQ(rd->GetReport(s), Tavro_No_Err);  // the command step
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  EXPECT_TRUE(rd->GetReadReportNext());
}

TEST_F(UsbFramingTest, ReportLogShowsEveryDeliveredFrame) {
  rd->SetReportLog(true);
  dev->Feed(UsbFrame(B({0x70, 0x16, 0, 0, 0, 0x7B})));
  std::string s;
  rd->GetReport(s);
  EXPECT_TRUE(log.Contains(std::string(15, ' ') + "7016 0000 007B"));
  EXPECT_EQ(rd->GetDeviceMs(), 12300);
}

TEST_F(UsbFramingTest, EspPeerAndDemoDataSwitchTheParser) {
  dev->AssignPeerType(TTavro_PeerType::ESP);
  std::string s;
  rd->GetReport(s);
  EXPECT_TRUE(rd->BoundGetReport() == &R::ESPGetReport);
  EXPECT_TRUE(log.Contains("USBGetReport umschalten auf ESP"));

  // The device above is already bound to the ESP parser, so a new one is needed to see the USB
  // parser react to demo data.
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  dev->SetDemoData(true);
  rd->GetReport(s);
  EXPECT_TRUE(rd->BoundGetReport() == &R::DemoGetReport);
  EXPECT_TRUE(log.Contains("USBGetReport umschalten auf Demodaten"));
}

}  // namespace
}  // namespace zrv::testing
