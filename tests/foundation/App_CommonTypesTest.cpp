/*
 * Checks small shared helpers: measurement names, minimum and maximum records, a ring average,
 * digit grouping, big-endian text and the wording of hardware feature words. Where many inputs
 * matter, a test walks a table of input and expected text, and SCOPED_TRACE names the row that
 * failed. Two kinds of process-wide state are touched, the default format settings and the clock;
 * each is put in place through a scoped object, so a test leaves nothing behind for the next one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/App_CommonTypes.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

// Copies the default format settings when made and puts them back when it goes out of scope, also
// if the test returns early. Declare it before the first change of the separator, or it saves the
// changed settings.
class DefaultsGuard {
 public:
  DefaultsGuard() : saved_(DefaultFormatSettings()) {}
  ~DefaultsGuard() { SetDefaultFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

TEST(App_CommonTypesTest, MeasureTypeNames) {
  EXPECT_EQ(MeasureTypeToStr(TMeasureType::Freq), "Freq");
  EXPECT_EQ(MeasureTypeToStr(TMeasureType::PhaseRes), "PhaseRes");
  EXPECT_EQ(MeasureTypeToStr(TMeasureType::PhaseDiff), "PhaseDiff");
  // 3 is one past PhaseDiff; a raw byte outside the enumeration gives empty text and no error.
  EXPECT_EQ(MeasureTypeToStr(uint8_t{3}), "");
  EXPECT_EQ(MeasureTypeToStr(uint8_t{255}), "");
}

TEST(App_CommonTypesTest, AllanPersistEntryKeepsMinAndMax) {
  TAllanPersistEntry e(7);
  EXPECT_EQ(e.Index, 7);
  EXPECT_TRUE(std::isnan(e.Min));
  EXPECT_TRUE(std::isnan(e.Max));
  // Min and Max start as NaN, which compares false with every number, so the first value has to be
  // taken for both without relying on a comparison.
  EXPECT_EQ(e.AddValue(5), 5);
  EXPECT_EQ(e.Min, 5);
  EXPECT_EQ(e.Max, 5);
  // From 5 and 5, the 3 lowers Min, the 7 raises Max, and the 4 lies between them and changes
  // neither.
  e.AddValue(3);
  e.AddValue(7);
  e.AddValue(4);
  EXPECT_EQ(e.Min, 3);
  EXPECT_EQ(e.Max, 7);
}

TEST(App_CommonTypesTest, IntMinMaxResetState) {
  TIntMinMax r{4, 1, 2};
  InitIntMinMax(r);
  EXPECT_EQ(r.Index, -1);
  EXPECT_EQ(r.Min, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int; this way the whole expression
  // stays one.
  EXPECT_EQ(r.Max, -2147483647 - 1);
}

TEST(App_CommonTypesTest, MovingAverageOverARing) {
  TMovingAverage r;
  r.Size = 3;
  r.Items.assign(3, 0.0);
  // An empty ring reads as 0; the mean must not be divided by a Fill of 0.
  EXPECT_EQ(MovingAverageValue(r), 0);
  MovingAverageAdd(r, 1);
  MovingAverageAdd(r, 2);
  EXPECT_DOUBLE_EQ(MovingAverageValue(r), 1.5);  // not yet full: only what was added
  MovingAverageAdd(r, 3);
  // The fourth value goes into the slot of the first: Pos runs 1, 2, 0, 1 while Fill stops at
  // Size, so the mean is (2 + 3 + 4) / 3.
  MovingAverageAdd(r, 4);
  EXPECT_EQ(r.Fill, 3);
  EXPECT_EQ(r.Pos, 1);
  EXPECT_DOUBLE_EQ(MovingAverageValue(r), 3);  // 2, 3, 4
  MovingAverageClear(r);
  EXPECT_EQ(MovingAverageValue(r), 0);
  MovingAverageAdd(r, 10);
  EXPECT_DOUBLE_EQ(MovingAverageValue(r), 10);
}

TEST(App_CommonTypesTest, MovingAverageWithoutRoomIgnoresValues) {
  TMovingAverage noSize;
  // Size and Items are set separately by the owner. With Size left at 0 the value is dropped,
  // although there are four items to hold it.
  noSize.Items.assign(4, 0.0);
  MovingAverageAdd(noSize, 1);
  EXPECT_EQ(noSize.Fill, 0);
  EXPECT_EQ(MovingAverageValue(noSize), 0);

  TMovingAverage tooFewItems;  // the owner forgot to size the items
  tooFewItems.Size = 5;
  tooFewItems.Items.assign(2, 0.0);
  // Going by Size alone, the third value would land behind the two items; the add is refused from
  // the first one on.
  MovingAverageAdd(tooFewItems, 1);
  EXPECT_EQ(tooFewItems.Fill, 0);
  EXPECT_EQ(MovingAverageValue(tooFewItems), 0);
}

TEST(App_CommonTypesTest, DigitGrouping) {
  const struct {
    int64_t value;
    char sep;
    const char* expected;
  } cases[] = {
      {1234567, '.', "1.234.567"},
      {123, '.', "123"},
      {-123456, '.', "-123.456"},
      {-1, '.', "-1"},
      {0, ',', "0"},
      {1000, ',', "1,000"},
      {-999, ',', "-999"},
      {-1000, ',', "-1,000"},
      {999999999999999999, '.', "999.999.999.999.999.999"},
      {INT64_MIN, '.', "-9.223.372.036.854.775.808"},  // grouped in full beyond 10^18
  };
  // The negative rows show that the sign is not counted as a digit: -999 gets no separator.
  // INT64_MIN has no positive counterpart in int64_t, so it cannot simply be negated before
  // grouping.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(IntToGroupedStr(c.value, c.sep), c.expected);
  }
  // The highest 64-bit value, which a signed parameter would turn into -1.
  EXPECT_EQ(UIntToGroupedStr(18446744073709551615u, ','), "18,446,744,073,709,551,615");
  EXPECT_EQ(UIntToGroupedStr(12345, '.'), "12.345");
  EXPECT_EQ(InsertThousandsSep("1234567", ' '), "1 234 567");
  EXPECT_EQ(InsertThousandsSep("-", '.'), "-");
  EXPECT_EQ(InsertThousandsSep("", '.'), "");
  EXPECT_EQ(InsertThousandsSep("12345.67", ','), "12345.67");  // not a digit text: unchanged
  EXPECT_EQ(InsertThousandsSep("12345", '\0'), "12345");
}

TEST(App_CommonTypesTest, CardinalToBEStrPutsTheHighByteFirst) {
  EXPECT_EQ(CardinalToBEStr(0x12345678), std::string("\x12\x34\x56\x78", 4));
  // The length is given because a string built from the bare literal would end at its first zero
  // byte.
  EXPECT_EQ(CardinalToBEStr(0), std::string(4, '\0'));
  EXPECT_EQ(CardinalToBEStr(0xFF0000FE), std::string("\xFF\x00\x00\xFE", 4));
}

TEST(App_CommonTypesTest, PercentUsesTheProcessSeparator) {
  DefaultsGuard guard;
  SetDefaultDecimalSeparator('.');
  EXPECT_EQ(PercentToStr(12.345), "12.35%");
  // Rounding carries through to a new leading digit: 9.995 becomes 10.00.
  EXPECT_EQ(PercentToStr(9.995), "10.00%");
  EXPECT_EQ(PercentToStr(0), "0.00%");
  EXPECT_EQ(PercentToStr(100), "100.00%");
  SetDefaultDecimalSeparator(',');
  EXPECT_EQ(PercentToStr(12.345), "12,35%");
  EXPECT_EQ(PercentToStr(-0.5), "-0,50%");
}

TEST(App_CommonTypesTest, MicrosecondsNowReadsTheWallClock) {
  // Day 25569 is 1970-01-01 in a day count from 1899-12-30. The remaining 1.5 days are 129,600
  // seconds, hence 129,600,000,000 microseconds.
  ManualClock clock(25569.0 + 1.5);  // 1970-01-02 12:00 UTC
  ScopedClock scope(clock);
  EXPECT_EQ(MicrosecondsNow(), 129'600'000'000);
  clock.AdvanceUs(7);
  EXPECT_EQ(MicrosecondsNow(), 129'600'000'007);
  // Up to 2^53 a double holds each whole number exactly, so equality can be asked for here.
  EXPECT_EQ(Int64ToFloat(-(int64_t{1} << 53)), -9007199254740992.0);
}

TEST(App_CommonTypesTest, HardFeatureTexts) {
  const struct {
    uint16_t word;
    const char* coldfire;
    const char* esp;
  } cases[] = {
      {0xFFFF, "unknown", "unknown"},
      {0x0000, "", ""},
      {0x0001, "QMJ", "QMJ"},
      {0x0005, "QMJ, S", "QMJ, KQS"},
      {0x0002, "VKP, U", "VKP, VKP"},
      {0x0003, "QMJ, U", "QMJ, VKP"},
      {0x0008, "PL40", ", serial"},
      {0x000A, "PL40, U", "VKP, VKP, serial"},
      {0x0009, "QMJ", "QMJ, serial"},
      {0x0025, "QMJ, S, Bit5", "QMJ, KQS, CAN"},
      {0x00F0, ", Bit4, Bit5, Bit6, Bit7", ", analog, CAN, static IP, Bit7"},
      {0x6001, "QMJ, F", "QMJ"},  // bit 13 has no text, bit 14 only on Coldfire
  };
  // The first name is chosen by rank. For Coldfire bit 0 gives QMJ, else bit 3 gives PL40, else
  // bit 1 gives VKP, so 0x000A reads "PL40, U" and 0x0009 just "QMJ". For ESP bit 3 is only the ",
  // serial" suffix. Without a first name the suffixes keep their leading comma, as 0x00F0 shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ColdfireHardFeatureToStr(c.word), c.coldfire);
    EXPECT_EQ(ESPHardFeatureToStr(c.word), c.esp);
  }
}

TEST(App_CommonTypesTest, HardFeatureBits) {
  EXPECT_TRUE(HardFeatureQMJBit13(0x2001));
  EXPECT_TRUE(HardFeatureQMJBit13(0xFFFF));
  // Bit 13 counts only together with bit 0, which 0x2000 lacks.
  EXPECT_FALSE(HardFeatureQMJBit13(0x2000));
  EXPECT_FALSE(HardFeatureQMJBit13(0x0001));
  EXPECT_TRUE(HardFeatureBit2(0x0004));
  EXPECT_FALSE(HardFeatureBit2(0x0003));
}

TEST(App_CommonTypesTest, BEInt32ValuesToText) {
  DefaultsGuard guard;
  SetDefaultDecimalSeparator('.');
  using Bytes = std::vector<uint8_t>;
  const struct {
    Bytes data;
    int32_t divisor;
    std::string expected;
  } cases[] = {
      {Bytes(8, 0x00), 1000, "         0.000;         0.000;"},
      {Bytes(8, 0xFF), 1000, "         0.000;         0.000;"},
      {{0x00, 0x00, 0x30, 0x39}, 1000, "        12.345;"},
      {{0xFF, 0xFF, 0xCF, 0xC7}, 1000, "       -12.345;"},                                      // -12345
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}, 1, "         0.000;         1.000;"},  // -1 prints 0
      {{0x80, 0x00, 0x00, 0x00}, 1, "-2147483648.000;"},
      {{0x7F, 0xFF, 0xFF, 0xFF}, 1000, "   2147483.647;"},
      {{0x00, 0x00, 0x00, 0x05, 0x00, 0x00}, 1, "         5.000;"},  // incomplete group dropped
      {{0x00, 0x00, 0x00}, 1, ""},
      {{}, 1, ""},
      {{0x00, 0x00, 0x00, 0x07}, 0, "         7.000;"},  // a zero divisor counts as 1
  };
  // Each four bytes are a signed number, high byte first, divided and printed with three decimals,
  // right-aligned to 14 characters before the semicolon: 0x3039 is 12345, and by 1000 gives
  // 12.345. A longer number widens its field and is not cut, as -2147483648.000 shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BEInt32ValuesToText(c.data, c.divisor), c.expected);
  }
  // At most 24 groups.
  Bytes many;
  for (int i = 1; i <= 30; ++i) many.insert(many.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(i)});
  const std::string text = BEInt32ValuesToText(many, 1);
  // 30 groups go in and 24 come out at 15 characters each, so the text from 23 * 15 on is the last
  // group kept.
  EXPECT_EQ(text.size(), 24u * 15u);
  EXPECT_EQ(text.substr(23 * 15), "        24.000;");

  SetDefaultDecimalSeparator(',');
  EXPECT_EQ(BEInt32ValuesToText(std::string_view("\x00\x00\x30\x39", 4), 1000), "        12,345;");
}

}  // namespace
}  // namespace zrv
