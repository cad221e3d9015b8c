/*
 * Drives the simulator's frame generators directly, without a thread or clock, and checks the
 * bytes they emit. A test calls generators on the frames object or passes commands to its
 * interpreter; the sink appends each frame to a collector, and taking from the collector empties
 * it and parses the stream. Commands only leave a request behind: the answer goes out with the
 * next data frame, so a test must generate data before it looks. The LRT and VKP switches and the
 * flash image are shared beyond a single frames object, so tests set the switches themselves and
 * write the flash content they expect.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Tavro_Convert.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_SimulFrames.h"

namespace zrv {
namespace {

using simtest::ParseFrames;
using simtest::Tokens;
using Strings = std::vector<std::string>;

constexpr int32_t kLog = -1;
// Also seeds the reference generator in the noise test, which must draw the same sequence as the
// fixture's frames object.
constexpr uint64_t kSeed = 12345;

class SimulatorFramesTest : public ::testing::Test {
 protected:
  SimulatorFramesTest() : Options(false, false), Frames(Interpreter, Collector.Sink(), kSeed) {}

  std::vector<simtest::TSimFrame> Take() { return ParseFrames(Collector.Take()); }
  Strings TakeTokens() { return Tokens(Take()); }
  // The assertion leaves only this helper, so a test goes on after a refused command, though it is
  // marked as failed.
  void Command(const std::string& hex) { ASSERT_TRUE(Interpreter.CheckCommand(HexToStr(hex))) << hex; }

  // Declaration order matters: the switches must be set before Frames builds its version text, and
  // Frames uses the interpreter and a sink that points into the collector, so both must outlive
  // it.
  simtest::TScopedSimulatorOptions Options;
  TTavro_CommandInterpreter Interpreter{kLog};
  simtest::TFrameCollector Collector;
  TTavro_SimulFrames Frames;
};

TEST_F(SimulatorFramesTest, DataFrameBytesByMode) {
  struct Case {
    uint8_t Mode, Rate;
    // The first header byte holds the mode in its high and the rate index in its low four bits:
    // mode 2 with rate 13 gives 2D.
    std::string Head;  // sync, header word, count
  } cases[] = {
      {0, 9, "FBFBFBFB090004"},
      {1, 0, "FBFBFBFB100004"},
      {2, 13, "FBFBFBFB2D0004"},
      {5, 6, "FBFBFBFB560004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Head);
    // The interval stays at 1000 for each rate, which shows that the header comes from the rate
    // index alone.
    Frames.GenerateData(c.Mode, c.Rate, 1000);
    const auto frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    // Four channels of 8 bytes each, after 4 sync bytes, 2 header bytes and the count.
    EXPECT_EQ(frames[0].Raw.size(), 4u * 8 + 7);
    EXPECT_EQ(StrToHex(frames[0].Raw.substr(0, 7)), c.Head);
  }
}

TEST_F(SimulatorFramesTest, ValuesOfEachMode) {
  // Phases: one interval's worth of periods per data frame, growing.
  Frames.GenerateData(0, 9, 1000);
  // Modes 0 and 1 add to the same phase: 1000 ms at 10000 periods per ms give 1.0e7, and the
  // second frame reaches 2.0e7.
  Frames.GenerateData(1, 9, 1000);
  auto f = Take();
  ASSERT_EQ(f.size(), 2u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(f[0].Doubles[k], 1.0e7, 0.1);
    EXPECT_NEAR(f[1].Doubles[k], 2.0e7, 0.1);
  }
  EXPECT_EQ(Frames.GetPhaseCount(1), 2);
  // Frequencies around 10000.0 (kHz of a 10 MHz nominal), with noise.
  Frames.GenerateData(2, 9, 1000);
  Frames.GenerateData(3, 9, 1000);
  f = Take();
  for (const auto& frame : f)
    for (double v : frame.Doubles) {
      EXPECT_NEAR(v, 10000.0, 1e-4);
      // An exact 10000.0 would mean that no noise was added.
      EXPECT_NE(v, 10000.0);
    }
  // Time intervals: channel 1 is the reference, the others noise around 0.
  Frames.GenerateData(4, 9, 1000);
  Frames.GenerateData(5, 9, 1000);
  f = Take();
  for (const auto& frame : f) {
    EXPECT_EQ(frame.Doubles[0], 0.0);
    for (int k = 1; k < 4; ++k) {
      EXPECT_NEAR(frame.Doubles[k], 0.0, 0.01);
      EXPECT_NE(frame.Doubles[k], 0.0);
    }
  }
}

TEST_F(SimulatorFramesTest, PhaseIsScaledByTheInterval) {
  Frames.GenerateData(0, 0, 1);
  // 20000 ms add 2.0e8 periods to the 1.0e4 of the first frame; the rate index has no part in the
  // sum.
  Frames.GenerateData(0, 13, 20000);
  const auto f = Take();
  EXPECT_NEAR(f[0].Doubles[0], 1.0e4, 1e-3);
  EXPECT_NEAR(f[1].Doubles[0], 1.0e4 + 2.0e8, 1.0);
}

TEST_F(SimulatorFramesTest, PhaseKeepsTheNoiseOfEveryInterval) {
  // Channel 1 at 1 ms: each step adds 10000 periods and about 1e-6 periods of
  // noise. The sum must hold every noise term, which a double accumulating
  // 10^8 periods cannot (its resolution there is about 1.5e-8).
  Frames.SetChannelCount(1, 0, 0);
  TSimulRandom reference(kSeed);
  long double noise = 0.0L;
  constexpr int kSteps = 10000;
  for (int i = 0; i < kSteps; ++i) {
    Frames.GenerateData(0, 0, 1);
    noise += static_cast<long double>(0.001 * reference.Gauss(0.001));
    // Emptied now and then only to keep the collected stream small; the phase is read from Frames,
    // not from the stream.
    if (i % 1000 == 0) Collector.Take();
  }
  // The 10^8 whole periods are taken off while still an integer, so the small rest survives the
  // conversion to double.
  const TTavro_Phase rest = PhaseSub(Frames.GetPhase(1), TTavro_Phase{int64_t{kSteps} * 10000, 0.0});
  EXPECT_NEAR(static_cast<double>(PhaseToExtended(rest)), static_cast<double>(noise), 1e-11);
  EXPECT_GT(std::fabs(static_cast<double>(noise)), 1e-6);  // the noise is really there
}

TEST_F(SimulatorFramesTest, SameSeedSameValuesOtherSeedOtherValues) {
  TTavro_CommandInterpreter ip(kLog);
  simtest::TFrameCollector a, b, c;
  TTavro_SimulFrames fa(ip, a.Sink(), 7), fb(ip, b.Sink(), 7), fc(ip, c.Sink(), 8);
  for (auto* fr : {&fa, &fb, &fc}) {
    fr->GenerateData(2, 9, 1000);
    fr->GenerateData(0, 9, 1000);
  }
  // Kept in a variable because taking empties the collector, and the stream is compared twice.
  const std::string sa = a.Take();
  EXPECT_EQ(sa, b.Take());
  EXPECT_NE(sa, c.Take());
  fb.SetRandomSeed(7);
  fa.SetRandomSeed(7);
  fa.GenerateData(4, 9, 1000);
  fb.GenerateData(4, 9, 1000);
  EXPECT_EQ(a.Take(), b.Take());
}

TEST_F(SimulatorFramesTest, TimeStampsCountBigEndianAndBringVKP) {
  // Its destructor turns both switches on rather than back to the fixture's off, so it has to live
  // until the test ends.
  simtest::TScopedSimulatorOptions vkp(false, true);
  Strings tokens;
  for (int i = 0; i < 16; ++i) Frames.GenerateTimeStamp();
  const auto f = Take();
  for (const auto& frame : f) tokens.push_back(simtest::Token(frame));
  EXPECT_EQ(tokens, (Strings{"T1", "T2", "T3", "T4", "T5", "VKP/4", "T6", "T7", "T8", "T9", "T10", "T11",
                             "T12", "T13", "T14", "T15", "VKP/4", "T16"}));
  EXPECT_EQ(StrToHex(f[0].Raw), "FBFBFBFC70160400000001");
  for (double v : f[5].Doubles) EXPECT_NEAR(v, 3300000.0, 10000.15 * 6);
  // Byte order of a count above one byte.
  for (int i = 16; i < 258; ++i) Frames.GenerateTimeStamp();
  const auto later = Take();
  // 242 more stamps lead to 258, which is 0x0102. It does not end in 5, so no VKP frame follows
  // and the stamp is the last frame.
  EXPECT_EQ(StrToHex(later.back().Raw), "FBFBFBFC70160400000102");
  EXPECT_EQ(Frames.GetTimestampCount(), 258u);
}

TEST_F(SimulatorFramesTest, HeaderChangedFrameRestartsThePhases) {
  Frames.SetScrambler(2);
  Frames.GenerateData(0, 9, 1000);
  // Only announces mode 2 and resets the phases; the next data frame still takes its mode from its
  // own arguments.
  Frames.Generate7020(2, 9);
  EXPECT_EQ(Frames.GetPhaseCount(1), 0);
  Frames.GenerateData(0, 9, 1000);
  const auto f = Take();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(StrToHex(f[0].Raw.substr(0, 7)), "FBFBFBFB092004");
  // The scrambler value 2 shows up as 20 in the second header byte, here and in the data frame
  // above.
  EXPECT_EQ(StrToHex(f[1].Raw), "FBFBFBFC7020022920");
  EXPECT_NEAR(f[2].Doubles[0], 1.0e7, 0.1);  // counted again from 0
}

TEST_F(SimulatorFramesTest, LRTStateToggles) {
  simtest::TScopedSimulatorOptions lrt(true, false);
  // A space and eight hex digits make the count of 9. The fifth and sixth states repeat the first
  // two with bit 0x20 cleared as well.
  const char* expected[] = {" FFFFFFFE", " FFFFFFFB", " FFFFFFFA", " FFFFFFFF", " FFFFFFDE", " FFFFFFDB"};
  for (const char* payload : expected) {
    Frames.GenerateData(0, 9, 1000);
    const auto f = Take();
    ASSERT_EQ(Tokens(f), (Strings{"LRT", "D0900/4"}));
    EXPECT_EQ(f[0].Payload, payload);
    EXPECT_EQ(f[0].Count, 9);
  }
  EXPECT_EQ(Frames.GetLRTCounter(), 6);
}

TEST_F(SimulatorFramesTest, ChannelCountResizesDataAndVKPFrames) {
  simtest::TScopedSimulatorOptions vkp(false, true);
  // From the initial 4 channels the count grows, shrinks and grows again, so a frame length left
  // from the previous size would be noticed.
  for (int32_t n : {16, 1, 24}) {
    SCOPED_TRACE(n);
    Frames.SetChannelCount(n, 0, 9);
    Frames.GenerateData(0, 9, 1000);
    Frames.GenerateVKP();
    const auto f = Take();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].Raw.size(), n * 8u + 7);
    EXPECT_EQ(f[0].Count, n);
    EXPECT_EQ(f[1].Raw.size(), n * 8u + 7);
    EXPECT_EQ(StrToHex(f[1].Raw.substr(0, 7)), fmt::format("FBFBFBFB7900{:02X}", n));
  }
}

TEST_F(SimulatorFramesTest, AnswersComeBeforeTheDataFrameInTheirOrder) {
  simtest::TScopedSimulatorOptions lrt(true, false);
  Frames.BuildFrames(0, 9);
  Command("0F");
  Command("02");
  // Asked for third but answered first: the order of the answers is fixed and does not follow the
  // commands.
  Command("01");
  Command("0302");
  Frames.GenerateData(0, 9, 1000);
  const auto f = Take();
  EXPECT_EQ(Tokens(f), (Strings{"VER", "RESYNC", "F1", "F2", "LRT", "D0900/4"}));
  EXPECT_EQ(f[0].Payload, "VERSION Simulator: 5.0 240826");
  EXPECT_EQ(f[1].Payload, "Measurement re-synchronized");
  EXPECT_EQ(f[1].Count, 27);
  Frames.GenerateData(0, 9, 1000);
  EXPECT_EQ(TakeTokens(), (Strings{"LRT", "D0900/4"})) << "each answer is sent once";
}

TEST_F(SimulatorFramesTest, VersionTextFollowsVKPWhenTheFramesAreBuilt) {
  simtest::TScopedSimulatorOptions vkp(false, true);
  Command("01");
  Frames.GenerateData(0, 9, 1000);
  EXPECT_EQ(Take()[0].Payload, "VERSION Simulator: 5.0 240826");  // built before VKP was on
  // The version text is composed here, so a changed VKP switch shows in the answer only after a
  // rebuild.
  Frames.BuildFrames(0, 9);
  Command("81");
  Frames.GenerateData(0, 9, 1000);
  const auto f = Take();
  EXPECT_EQ(f[0].Payload, "VERSION Simulator VKP: 5.0 240826");
  EXPECT_EQ(f[0].Count, 33);
}

TEST_F(SimulatorFramesTest, FlashWritesAndReadsGoThroughTheSharedImage) {
  std::string slice1(128, '\0'), slice0(128, '\0');
  for (int i = 0; i < 128; ++i) {
    slice1[i] = static_cast<char>(i);
    slice0[i] = static_cast<char>(0xFF - i);
  }
  // The slice number is the offset divided by 128, so this is slice 1. Slice 0 is reported as F1,
  // the others as F2.
  Frames.WriteFlash(128, slice1);
  Frames.GenerateData(0, 9, 1000);
  auto f = Take();
  ASSERT_EQ(Tokens(f), (Strings{"F2", "D0900/4"}));
  EXPECT_EQ(f[0].Payload, slice1);
  EXPECT_EQ(f[0].Count, 128);

  // Two written slices and one asked for go out one per data tick, lowest first;
  // none is lost.
  Frames.WriteFlash(512, std::string(128, '\x44'));
  Frames.WriteFlash(0, slice0);
  // Slice 3 is requested before it is written. The frame carries the content at sending time, and
  // request and write together give one frame.
  Command("0303");
  Frames.WriteFlash(384, std::string(128, '\x33'));
  Frames.GenerateData(0, 9, 1000);
  Frames.GenerateData(0, 9, 1000);
  Frames.GenerateData(0, 9, 1000);
  f = Take();
  // Slice 0 does not use up the F2 place of its tick, so slice 3 goes with it, slice 4 follows on
  // the second tick and the third has nothing left.
  ASSERT_EQ(Tokens(f), (Strings{"F1", "F2", "D0900/4", "F2", "D0900/4", "D0900/4"}));
  EXPECT_EQ(f[0].Payload, slice0);
  EXPECT_EQ(f[1].Payload, std::string(128, '\x33'));  // slice 3 (asked and written)
  EXPECT_EQ(f[3].Payload, std::string(128, '\x44'));  // slice 4

  // Another simulated device reads the same image.
  TTavro_CommandInterpreter ip(kLog);
  simtest::TFrameCollector other;
  TTavro_SimulFrames second(ip, other.Sink(), 1);
  // The request goes to the second interpreter, while the bytes were written through the first
  // frames object.
  ASSERT_TRUE(ip.CheckCommand(HexToStr("0301")));
  second.GenerateData(0, 9, 1000);
  EXPECT_EQ(ParseFrames(other.Take())[0].Payload, slice1);
}

TEST_F(SimulatorFramesTest, FlashWriteOffTheSliceGridIsStoredWithoutFrame) {
  Frames.WriteFlash(1, std::string(128, '\x77'));
  Frames.GenerateData(0, 9, 1000);
  EXPECT_EQ(TakeTokens(), (Strings{"D0900/4"}));
  EXPECT_EQ(ReadSimulFlash(1, 128), std::string(128, '\x77'));
  // The image ends at 640, so 40 bytes remain from offset 600, and a read starting at the end
  // gives an empty string.
  EXPECT_EQ(ReadSimulFlash(600, 128).size(), 40u);  // clipped to the image
  EXPECT_EQ(ReadSimulFlash(640, 1), "");
}

TEST(SimulatorSerialNumberTest, EachDeviceGetsTheNext) {
  const int32_t a = NextSimulSerialNumber();
  const int32_t b = NextSimulSerialNumber();
  EXPECT_GT(a, 0x10000000);
  // Only the step between two calls is checked exactly, as the first number depends on how many
  // were drawn before in this process.
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace zrv
