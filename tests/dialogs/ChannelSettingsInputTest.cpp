// Conversions and checks of the nominal frequency, FHR, Allan configuration
// and clock alarm dialogs, as tables, in both display formats.
#include <gtest/gtest.h>

#include "dialogs/ChannelSettingsInput.h"

namespace zrv {
namespace {

// Builds the settings for one decimal sign and gives the thousands separator the opposite one, so
// the two never coincide: '.' reads "10,000.5" and ',' reads "10.000,5".
TFormatSettings Format(char decimal) {
  TFormatSettings fs;
  fs.DecimalSeparator = decimal;
  fs.ThousandSeparator = decimal == '.' ? ',' : '.';
  return fs;
}

// Mode 0 formats a nominal frequency and mode 1 a calibration value. They differ in decimals,
// eleven against three, and in the range check, which mode 1 does not apply to -1.5.
TEST(ChannelSettingsInput, NomFreqTexts) {
  struct Case {
    double value;
    int32_t mode;
    char decimal;
    std::string text;
  };
  // In mode 0 both limits, 4000 and 131072000, are still shown as numbers, and a tenth beyond
  // either gives "----". Zero means no frequency and is shown as a plain "0". In mode 1 the value
  // is rounded: 12.3456 becomes "12.346".
  const Case cases[] = {
      {0, 0, '.', "0"},
      {10e6, 0, '.', "10,000,000.00000000000"},
      {10e6, 0, ',', "10.000.000,00000000000"},
      {4000, 0, '.', "4,000.00000000000"},
      {131072000, 0, '.', "131,072,000.00000000000"},
      {3999.9, 0, '.', "----"},
      {131072000.1, 0, '.', "----"},
      {-5, 0, '.', "----"},
      {0, 1, '.', "0"},
      {12.3456, 1, '.', "12.346"},
      {-1.5, 1, ',', "-1,500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NomFreqValueToText(c.value, c.mode, Format(c.decimal)), c.text) << c.value;
  }
}

TEST(ChannelSettingsInput, NomFreqCellsOnOk) {
  // This check refuses every value. The accepted cells below therefore also show that mode 0 does
  // not depend on the calibration check.
  const auto noCalibration = [](double&) { return false; };
  struct Case {
    std::string text;
    char decimal;
    std::string error;
    double value;
  };
  // Dashes, an empty cell and "0" all read as 0, meaning no frequency, and skip the range check.
  // Other numbers must lie within 4000 .. 131072000, so -4000 is refused for its sign. Units and
  // unfinished exponents are no numbers, and the message quotes the text as typed.
  const Case cases[] = {
      {"----", '.', "", 0},
      {"", '.', "", 0},
      {"0", '.', "", 0},
      {"4000", '.', "", 4000},
      {"131,072,000", '.', "", 131072000},
      {"10.000.000,5", ',', "", 10000000.5},
      {"3999.9", '.', "Frequency out of range (4kHz ... 130 MHz)", 0},
      {"131072000.1", '.', "Frequency out of range (4kHz ... 130 MHz)", 0},
      {"-4000", '.', "Frequency out of range (4kHz ... 130 MHz)", 0},
      {"10 MHz", '.', "Invalid floating point input 10 MHz", 0},
      {"1e", '.', "Invalid floating point input 1e", 0},
  };
  for (const Case& c : cases) {
    // No accepted case yields -1, so an output that was never written shows up as a mismatch.
    double value = -1;
    EXPECT_EQ(CheckNomFreqCell(c.text, 0, Format(c.decimal), noCalibration, value), c.error) << c.text;
    // The value is compared for accepted texts alone; the 0 in the refused rows is just a filler.
    if (c.error.empty()) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A stored value outside the range shows as "----", which reads back as 0.
  double value = -1;
  ASSERT_TRUE(NomFreqTextToValue(NomFreqValueToText(2000, 0, Format('.')), Format('.'), value));
  EXPECT_EQ(value, 0);
}

// The check receives the value by reference and may change it. CheckNomFreqCell must hand back the
// folded value, not the typed one.
TEST(ChannelSettingsInput, CalibrationCellsAreFoldedByTheSessionsCheck) {
  // The session's rule: refused from 1e9 on, folded into +-5e8.
  const auto check = [](double& v) {
    // The magnitude is tested before folding. Otherwise 1e9 would be folded to 0 and accepted.
    if (std::abs(v) >= 1e9) return false;
    // 6e8 becomes 6e8 - 1e9 = -4e8, and -7e8 becomes 3e8 in the next step. Exactly +-5e8 stays as
    // it is.
    if (v > 5e8) v -= 1e9;
    if (v < -5e8) v += 1e9;
    return true;
  };
  struct Case {
    std::string text;
    std::string error;
    double value;
  };
  // The message quotes the typed text, and unreadable text gets the floating point message without
  // reaching the check.
  const Case cases[] = {
      {"12.5", "", 12.5},
      {"600000000", "", -4e8},
      {"-700,000,000", "", 3e8},
      {"1000000000", "Calibration value 1000000000 out of range", 0},
      {"x", "Invalid floating point input x", 0},
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(CheckNomFreqCell(c.text, 1, Format('.'), check, value), c.error) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The nominal frequency and Allan filters answer yes or no. The FHR filter returns the character
// to insert, possibly a different one, and 0 for a key to be dropped.
TEST(ChannelSettingsInput, KeyFilters) {
  for (char c : std::string("0123456789,.-\b")) EXPECT_TRUE(NomFreqKeyAllowed(c)) << int(c);
  for (char c : std::string("aE+ \r")) EXPECT_FALSE(NomFreqKeyAllowed(c)) << int(c);
  // A typed comma or point becomes the decimal sign in force, so either key enters the separator.
  EXPECT_EQ(FHRKeyFilter(',', Format('.')), '.');
  EXPECT_EQ(FHRKeyFilter('.', Format(',')), ',');
  EXPECT_EQ(FHRKeyFilter('7', Format('.')), '7');
  // 3 and 22 are the control codes of Ctrl+C and Ctrl+V. They must pass or copy and paste would
  // stop working, while another control code such as 1 is dropped.
  EXPECT_EQ(FHRKeyFilter(3, Format('.')), 3);
  EXPECT_EQ(FHRKeyFilter(22, Format('.')), 22);
  EXPECT_EQ(FHRKeyFilter(1, Format('.')), 0);
  EXPECT_EQ(FHRKeyFilter('e', Format('.')), 0);
  EXPECT_TRUE(AllanDecayKeyAllowed('9'));
  // 13 is the Return key, which passes. The decay is a whole number from 0 to 99, so neither a
  // sign nor a point is needed.
  EXPECT_TRUE(AllanDecayKeyAllowed(13));
  EXPECT_FALSE(AllanDecayKeyAllowed('-'));
  EXPECT_FALSE(AllanDecayKeyAllowed('.'));
}

TEST(ChannelSettingsInput, FHRTextsAndFactor) {
  // Zero is shown as an empty cell, and a blank cell reads back as 0, so a channel without a
  // frequency survives the round trip.
  EXPECT_EQ(FHRValueToText(0, Format('.')), "");
  EXPECT_EQ(FHRValueToText(10e6, Format('.')), "10,000,000.000000000000");
  EXPECT_EQ(FHRValueToText(1000, Format(',')), "1.000,000000000000");
  double value = -1;
  ASSERT_TRUE(FHRTextToValue("  ", Format('.'), value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(FHRTextToValue("10.010.000,5", Format(','), value));
  EXPECT_EQ(value, 10010000.5);
  EXPECT_FALSE(FHRTextToValue("10 k", Format('.'), value));
}

TEST(ChannelSettingsInput, FHRChecksOfOk) {
  // The first three fields go into the channel and the last three are what must be left in it,
  // because the check changes the record as well as judging it.
  struct Case {
    double f1, f2;
    bool enabled;
    std::string fault;
    double f1After, f2After;
    bool enabledAfter;
  };
  // With the channel on, a missing frequency is a fault and the values stay for correction. With
  // it off, a lone frequency is cleared without a fault. Two zeros switch the channel off. When
  // both are given, F1 must be greater than F2 whether the channel is on or not.
  const Case cases[] = {
      {0, 0, true, "", 0, 0, false},
      {0, 9e6, false, "", 0, 0, false},
      {0, 9e6, true, "Nominal Frequency missing", 0, 9e6, true},
      {10e6, 0, false, "", 0, 0, false},
      {10e6, 0, true, "LO Frequency missing", 10e6, 0, true},
      {10e6, 10e6, false, "LO Frequency too large", 10e6, 10e6, false},
      {9e6, 10e6, true, "LO Frequency too large", 9e6, 10e6, true},
      {10e6, 9.99e6, true, "", 10e6, 9.99e6, true},
  };
  for (const Case& c : cases) {
    TFHRSettings s;
    // The channel under test sits behind four default ones, which must pass the check without a
    // fault for this one to be reached.
    s.Channel[4] = {c.f1, c.f2, 1.0L, c.enabled};
    EXPECT_EQ(CheckFHRSettings(s), c.fault) << c.f1 << " " << c.f2;
    EXPECT_EQ(s.Channel[4].F1, c.f1After);
    EXPECT_EQ(s.Channel[4].F2, c.f2After);
    EXPECT_EQ(s.Channel[4].Enabled, c.enabledAfter);
  }
  // 10000 Hz above the LO: factor 1000; the first fault stops the walk.
  TFHRSettings s;
  s.Channel[0] = {10'010'000, 10'000'000, 1.0L, true};
  s.Channel[1] = {0, 5e6, 1.0L, true};
  s.Channel[2] = {0, 5e6, 1.0L, false};
  EXPECT_EQ(CheckFHRSettings(s), "Nominal Frequency missing");
  // The fault on index 1 ended the walk, so index 2 still holds its lone LO frequency.
  EXPECT_EQ(s.Channel[2].F2, 5e6);
  // Switched off, index 1 is no longer a fault. The next walk gets to the end and clears the lone
  // frequencies.
  s.Channel[1].Enabled = false;
  EXPECT_EQ(CheckFHRSettings(s), "");
  // 10,000,000 / 10,000 = 1000. The factor is narrowed to double for the comparison, which
  // tolerates a rounding error in the last places.
  EXPECT_DOUBLE_EQ(static_cast<double>(s.Channel[0].Factor), 1000.0);
  EXPECT_EQ(s.Channel[2].F2, 0);
  // Channel 0 is the one channel left on, and the count is brought up to date by the successful
  // check.
  EXPECT_EQ(s.EnabledCount, 1);
}

TEST(ChannelSettingsInput, AllanInput) {
  // These are the divisors a row falls back to when its own text is not accepted.
  const std::vector<double> previous{1, 2, 3};
  // Input can be refused in four ways that are reported separately: a beep for a decay out of
  // range, a text for an unreadable decay, row numbers for unreadable divisors, and messages for
  // divisors below 1.
  struct Case {
    std::string decay;
    std::vector<std::string> factors;
    char decimal;
    bool accepted;
    int32_t decayValue;
    bool beep;
    bool decayError;
    std::vector<int32_t> badRows;
    std::size_t errors;
    std::vector<double> values;
  };
  // In the last case rows 1 and 3 cannot be read and are listed counting from 1. They keep the
  // previous 1 and 3 while row 2 takes its new 4, giving {1, 4, 3}. In the case before it, each of
  // the three divisors has its own message and the previous values stay.
  const Case cases[] = {
      {"98", {"1", "2.5", "1,000.5"}, '.', true, 98, false, false, {}, 0, {1, 2.5, 1000.5}},
      {"0", {"1", "1.000,5", "7"}, ',', true, 0, false, false, {}, 0, {1, 1000.5, 7}},
      {"99", {"1", "1", "1"}, '.', true, 99, false, false, {}, 0, {1, 1, 1}},
      {"100", {"1", "1", "1"}, '.', false, 100, true, false, {}, 0, {}},
      {"", {"1", "1", "1"}, '.', false, 0, false, true, {}, 0, {}},
      {"9x", {"1", "1", "1"}, '.', false, 0, false, true, {}, 0, {}},
      // A divisor below 1 would divide by zero or turn the deviation negative.
      {"5", {"0", "-2", "0.5"}, '.', false, 5, false, false, {}, 3, {1, 2, 3}},
      {"5", {"abc", "4", ""}, '.', false, 5, false, false, {1, 3}, 0, {1, 4, 3}},
  };
  for (const Case& c : cases) {
    const TAllanInput input = CheckAllanInput(c.decay, c.factors, previous, Format(c.decimal));
    EXPECT_EQ(input.Accepted(), c.accepted) << c.decay;
    EXPECT_EQ(input.DecayBeep, c.beep) << c.decay;
    EXPECT_EQ(!input.DecayError.empty(), c.decayError) << c.decay;
    // An unreadable decay has no number to compare. An out of range one does: "100" is still
    // reported as 100.
    if (!c.decayError) {
      EXPECT_EQ(input.Decay, c.decayValue) << c.decay;
    }
    EXPECT_EQ(input.BadRows, c.badRows) << c.decay;
    EXPECT_EQ(input.Errors.size(), c.errors) << c.decay;
    // An empty list in the table means that the factors are not compared for that case.
    if (!c.values.empty()) {
      EXPECT_EQ(input.Factors, c.values) << c.decay;
    }
  }
  EXPECT_EQ(CheckAllanInput("", {}, {}, Format('.')).DecayError, "Invalid decay input  (0 .. 99)");
  EXPECT_EQ(CheckAllanInput("1", {"0"}, {1}, Format('.')).Errors.front(),
            "Channel 1: scale divisor 0 below 1");
  // Divisors are written with three decimals and without a thousands separator.
  EXPECT_EQ(AllanValueToText(1000.5, Format(',')), "1000,500");
}

TEST(ChannelSettingsInput, AlarmFrequencyTexts) {
  struct Case {
    std::string text;
    char decimal;
    bool ok;
    double value;
  };
  // One "Hz" is removed in whatever case, with or without a blank before it, and the rest must be
  // a number. "12 Hz Hz" fails because "12 Hz" is left over. Empty text is refused here, whereas a
  // nominal frequency or FHR cell reads it as 0. No range is checked at this stage.
  const Case cases[] = {
      {"10.000.000,00 hz", ',', true, 1e7},
      {"10,000,000.00 Hz", '.', true, 1e7},
      {" 5000 HZ ", '.', true, 5000},
      {"5000Hz", '.', true, 5000},
      {"0.001 Hz", '.', true, 0.001},
      {"Hz", '.', false, 0},
      {"12 Hz Hz", '.', false, 0},
      {"ten Hz", '.', false, 0},
      {"", '.', false, 0},
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(AlarmTextToFreq(c.text, Format(c.decimal), value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A frequency has two fixed decimals and thousands separators, while a margin keeps the decimals
  // it needs, so 0.001 is not rounded away.
  EXPECT_EQ(AlarmFreqToText(1e7, Format(',')), "10.000.000,00 Hz");
  EXPECT_EQ(AlarmMarginToText(0.001, Format('.')), "0.001 Hz");
}

TEST(ChannelSettingsInput, ClockAlarmOk) {
  const TFormatSettings fs = Format('.');
  // The second row gives its margin without a unit, which is accepted.
  const std::vector<TClockAlarmCells> good{{"10,000,000.00 Hz", "0.5 Hz", "Yes", "No"},
                                           {"5000 Hz", "1", "No", "Yes"}};
  TClockAlarmInput input = CheckClockAlarmInput(good, "5", "10", fs);
  EXPECT_TRUE(input.Errors.empty());
  ASSERT_EQ(input.Rows.size(), 2u);
  EXPECT_EQ(input.Rows[0].Freq, 1e7);
  EXPECT_EQ(input.Rows[0].Eps, 0.5);
  EXPECT_TRUE(input.Rows[0].Alarm);
  EXPECT_TRUE(input.Rows[1].RefAlarm);
  EXPECT_EQ(input.Repeat, 5);
  EXPECT_EQ(input.Idle, 10);

  struct Case {
    std::vector<TClockAlarmCells> rows;
    std::string repeat, idle;
    std::vector<std::string> errors;
    std::size_t accepted;
  };
  // The walk over the rows ends at the first faulty one. In the first case "x" in row 2 is
  // therefore not reported, and the accepted rows are those before the fault. Repeat and idle are
  // checked all the same, and their messages follow the row's.
  const Case cases[] = {
      {{{"0 Hz", "1", "No", "No"}, {"x", "1", "No", "No"}},
       "5",
       "10",
       {"Frequency out of range (4kHz ... 130 MHz)"},
       0},
      {{{"4000", "1", "No", "No"}, {"131072000.01", "1", "No", "No"}},
       "5",
       "10",
       {"Frequency out of range (4kHz ... 130 MHz)"},
       1},
      {{{"4000", "1", "No", "No"}, {"5000", "one", "No", "No"}},
       "5",
       "",
       {"Invalid floating point input one", "Invalid integer input "},
       1},
      {{{"1e", "1", "No", "No"}},
       "x",
       "2",
       {"Invalid floating point input 1e", "Invalid integer input x"},
       0},
      {{{"4000", "-0.5 Hz", "Yes", "No"}}, "1", "2", {"Negative margin -0.5 Hz"}, 0},
  };
  for (const Case& c : cases) {
    const TClockAlarmInput result = CheckClockAlarmInput(c.rows, c.repeat, c.idle, fs);
    EXPECT_EQ(result.Errors, c.errors);
    EXPECT_EQ(result.Rows.size(), c.accepted);
  }
}

TEST(ChannelSettingsInput, CaptionPrefix) {
  // Without a name, the colon and blank are left out too.
  EXPECT_EQ(SourcePrefix('B', ""), "[B]");
  EXPECT_EQ(SourcePrefix('B', "Maser"), "[B: Maser]");
}

}  // namespace
}  // namespace zrv
