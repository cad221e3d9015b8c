// The Qt-free checks of the channel dialogs, as tables: sensor range cells
// and the OK rules of the sensor warnings, factor rows and their text, the
// definition checks of the virtual channels, the table layout of the channel
// colour and name dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/DialogInput.h"

namespace zrv {
namespace {

// The tests pass these formats explicitly, so their results do not depend on the machine's locale.
TFormatSettings Comma() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}

TFormatSettings Point() {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

TEST(SensorRangeCell, IsTrimmedCutAtTheFirstBlankAndReadInTheDisplayFormat) {
  struct Case {
    const char* text;
    bool comma;
    bool ok;
    double value;
  };
  // A separator that does not fit the format is refused, not skipped: with a decimal comma "12.5"
  // must not become 125, and "1.000,5" fails because of its thousands point. The cut at the first
  // blank turns "°C 12" into "°C", which is no number, while a tab counts as a blank too.
  const Case cases[] = {
      {"12,5 °C", true, true, 12.5},  {"  12,5 °C  ", true, true, 12.5}, {"12,5", true, true, 12.5},
      {"-3 V", true, true, -3.0},     {"12.5 °C", true, false, 0},       {"12.5 °C", false, true, 12.5},
      {"12,5 °C", false, false, 0},   {"1.000,5", true, false, 0},       {"", true, false, 0},
      {"   ", true, false, 0},        {"°C 12", true, false, 0},         {"abc", false, false, 0},
      {"1E3 %", false, true, 1000.0}, {"\t7\tV", false, true, 7.0},
  };
  for (const Case& c : cases) {
    double value = -99.0;
    EXPECT_EQ(ParseSensorRangeCell(c.text, c.comma ? Comma() : Point(), value), c.ok) << c.text;
    // The value is compared for accepted cells alone; what a refused cell leaves in it is not laid
    // down here.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST(SensorRanges, AcceptedRowsTakeMinMaxAndTheWarningFlag) {
  const std::vector<TSensorRangeCells> rows = {{"10,5 °C", "30 °C", "Yes"}, {"4 V", "4 V", "No"}};
  // No previous ranges are passed, and accepted rows need none. The blanks around the idle count
  // are trimmed, so " 10 " gives 10.
  const TSensorRangeInput r = CheckSensorRanges(rows, {}, "3", " 10 ", 0, 0, Comma());
  EXPECT_TRUE(r.Errors.empty());
  ASSERT_EQ(r.Ranges.size(), 2u);
  EXPECT_DOUBLE_EQ(r.Ranges[0].Min, 10.5);
  EXPECT_DOUBLE_EQ(r.Ranges[0].Max, 30.0);
  EXPECT_TRUE(r.Ranges[0].Enabled);
  EXPECT_DOUBLE_EQ(r.Ranges[1].Min, 4.0);  // Min equal to Max is accepted
  EXPECT_FALSE(r.Ranges[1].Enabled);
  EXPECT_EQ(r.RepeatCount, 3);
  EXPECT_EQ(r.IdleMinutes, 10);
}

TEST(SensorRanges, RefusalsGiveTheirMessagesAndEndTheRows) {
  struct Case {
    std::vector<TSensorRangeCells> rows;
    std::string repeat, idle;
    std::vector<std::string> errors;
    std::vector<TSensorRangeValue> ranges;  // afterwards; previous values are {1, 2, true}
  };
  const TSensorRangeValue prev{1, 2, true};
  // The warning flag is taken after the range has been accepted: in the three-row case row 2 says
  // No, but 9 > 3 refuses it, so Min and Max become 9 and 3 while the flag keeps its earlier true.
  const Case cases[] = {
      // Min > Max, numbers in the default format.
      {{{"5 V", "4 V", "Yes"}}, "1", "1", {"Channel 1: Min(5) > Max(4)"}, {{5, 4, true}}},
      // The other decimal separator: refused with the full cell text; Max is skipped.
      {{{"12.5 °C", "x", "No"}}, "1", "1", {"Channel 1: Invalid floating point input = 12.5 °C"}, {prev}},
      // Min taken, Max refused: Min stays converted.
      {{{"7", "oops V", "No"}},
       "1",
       "1",
       {"Channel 1: Invalid floating point input = oops V"},
       {{7, 2, true}}},
      // A refused row ends the rows: row 3 keeps its previous values.
      {{{"1", "2", "No"}, {"9", "3", "No"}, {"5", "6", "No"}},
       "1",
       "1",
       {"Channel 2: Min(9) > Max(3)"},
       {{1, 2, false}, {9, 3, true}, prev}},
      // Both counts are checked, each with its own message.
      {{{"1", "2", "Yes"}},
       "x",
       "2,5",
       {"Invalid integer input x", "Invalid integer input 2,5"},
       {{1, 2, true}}},
      // A refused row and a bad count: both boxes.
      {{{"", "2", "Yes"}},
       "",
       "1",
       {"Channel 1: Invalid floating point input = ", "Invalid integer input "},
       {prev}},
  };
  for (const Case& c : cases) {
    // Each row starts with the same previous values, so a field that was not reached can be
    // recognised by its 1, 2 or true.
    const std::vector<TSensorRangeValue> previous(c.rows.size(), prev);
    const TSensorRangeInput r = CheckSensorRanges(c.rows, previous, c.repeat, c.idle, 8, 9, Comma());
    EXPECT_EQ(r.Errors, c.errors);
    // This has to stop the test on a mismatch, because the loop below indexes both vectors.
    ASSERT_EQ(r.Ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_DOUBLE_EQ(r.Ranges[i].Min, c.ranges[i].Min) << i;
      EXPECT_DOUBLE_EQ(r.Ranges[i].Max, c.ranges[i].Max) << i;
      EXPECT_EQ(r.Ranges[i].Enabled, c.ranges[i].Enabled) << i;
    }
  }
}

TEST(SensorRanges, ABadCountKeepsThePreviousCount) {
  // The two counts are judged separately: the bad repeat count falls back to the previous 8, while
  // the valid idle count replaces 9 with 12.
  const TSensorRangeInput r = CheckSensorRanges({}, {}, "x", "12", 8, 9, Comma());
  EXPECT_EQ(r.RepeatCount, 8);
  EXPECT_EQ(r.IdleMinutes, 12);
}

TEST(VirtualFactors, TextFormOfARow) {
  // FactorsToText takes no format, so the decimal separator is fixed here to get 0.25 and not
  // 0,25.
  SetDefaultDecimalSeparator('.');
  TFactors f{};
  f[0] = 1;
  f[1] = -1;
  f[3] = 0.25;
  f[5] = 9;  // beyond the real channels: not shown
  // Each factor is followed by a semicolon, the last one included, and the count decides how many
  // are written: with 4, index 5 is left out.
  EXPECT_EQ(FactorsToText(f, 4), "1;-1;0;0.25;");
  EXPECT_EQ(FactorsToText(f, 0), "");
  // A count that is too large is cut to 24 channels.
  EXPECT_EQ(FactorsToText(f, 99), FactorsToText(f, 24));
  EXPECT_EQ(ZeroFactorsText(3), "0;0;0;");
  EXPECT_EQ(FactorsToText(TFactors{}, 3), ZeroFactorsText(3));
}

TEST(VirtualFactors, CellsConvertAndABadOneIsRefused) {
  struct Case {
    std::vector<std::string> cells;
    bool comma;
    int32_t bad;
    std::vector<double> factors;
  };
  // The bad channel is counted from 1, and 0 means none. The first bad cell is the one reported,
  // so "x" before "y" gives 2. Conversion goes on after it: in the second case channel 1 is
  // refused and stays 0, yet channel 2 still becomes 2. An empty cell is a valid 0, and INF is
  // refused.
  const Case cases[] = {
      {{"1", "-1", "", " 0.5 "}, false, 0, {1, -1, 0, 0.5}},
      {{"1,5", "2"}, false, 1, {0, 2}},  // "1,5" is not 15
      {{"1,5", "2"}, true, 0, {1.5, 2}},
      {{"1", "x", "y"}, false, 2, {1, 0, 0}},
      {{"1e-3", "INF"}, false, 2, {0.001, 0}},
      {{}, false, 0, {}},
  };
  for (const Case& c : cases) {
    const TFactorParse p = ParseFactorCells(c.cells, c.comma ? Comma() : Point());
    EXPECT_EQ(p.BadChannel, c.bad);
    for (std::size_t i = 0; i < c.factors.size(); ++i) EXPECT_DOUBLE_EQ(p.Factors[i], c.factors[i]) << i;
  }
  EXPECT_EQ(InvalidFactorText(3, "1,5"), "Real channel 3: invalid factor = 1,5");
}

TEST(VirtualDefinitions, OkCheckReportsTheLastFaultyRow) {
  // A row with just zero factors counts as having none. That is found by comparing texts, so this
  // text has to cover the same number of channels as the rows do.
  const std::string zero = ZeroFactorsText(2);
  struct Case {
    std::string description;
    std::vector<TDefinitionRow> rows;
    std::string text;
    TDefinitionField field;
    int32_t row;
  };
  // Within a row Id comes before Name and Name before Factors, so a wholly empty row reports its
  // Id. Across rows a later fault replaces an earlier one: rows 1 and 3 are faulty, and 3 is
  // reported. Row 0 means that no row is concerned.
  const Case cases[] = {
      {"Sums", {{"V1", "Sum", "1;1;"}}, "", TDefinitionField::None, 0},
      {"", {{"V1", "Sum", "1;1;"}}, "Missing Description", TDefinitionField::Description, 0},
      {"d", {{"", "", ""}}, "Virtual channel 1: missing Id", TDefinitionField::Id, 1},
      {"d", {{"V1", "", ""}}, "Virtual channel 1: missing Name", TDefinitionField::Name, 1},
      {"d", {{"V1", "n", ""}}, "Virtual channel 1: missing Factors", TDefinitionField::Factors, 1},
      {"d", {{"V1", "n", zero}}, "Virtual channel 1: missing Factors", TDefinitionField::Factors, 1},
      {"d",
       {{"", "n", "1;0;"}, {"V2", "n", "1;0;"}, {"V3", "", "1;0;"}},
       "Virtual channel 3: missing Name",
       TDefinitionField::Name,
       3},
      {"d", {}, "", TDefinitionField::None, 0},
  };
  for (const Case& c : cases) {
    const TDefinitionFault f = CheckDefinitionRows(c.description, c.rows, zero);
    EXPECT_EQ(f.Text, c.text);
    EXPECT_EQ(f.Field, c.field) << c.text;
    EXPECT_EQ(f.Row, c.row) << c.text;
  }
}

TEST(VirtualDefinitions, ApplyCheck) {
  TFactors some{};
  some[1] = 2;
  TFactors outside{};
  outside[4] = 1;  // beyond 3 real channels
  // The factors are checked before Id and Name, and a factor outside the real channels does not
  // count. With good factors but both texts empty, the Id is reported first.
  EXPECT_EQ(CheckApplyInput(TFactors{}, 3, "V1", "n").Text, "Missing Factors");
  EXPECT_EQ(CheckApplyInput(outside, 3, "V1", "n").Text, "Missing Factors");
  EXPECT_EQ(CheckApplyInput(some, 3, "", "").Text, "Missing Id");
  EXPECT_EQ(CheckApplyInput(some, 3, "V1", "").Text, "Missing Name");
  EXPECT_EQ(CheckApplyInput(some, 3, "V1", "n").Text, "");
}

TEST(ColorNameLayoutTable, TablesPerSourceKind) {
  struct Case {
    TColorNameSource source;
    TColorNameLayout layout;
    int32_t rows;
  };
  // The visible rows follow the longer table, held between 6 and 12: 5 channels give 6 rows, 8
  // give 8, and 14 or 24 give 12. In the case with 3 channels of the second kind alone, they move
  // into the first table and FirstIsVKP is set.
  const Case cases[] = {
      // A closed device shows 24 channels in one table.
      {{false, true, 0, true, true, 4, 2}, {24, 0, false}, 12},
      {{true, false, 5, false, false, 0, 0}, {5, 0, false}, 6},
      {{true, true, 0, true, false, 8, 0}, {8, 0, false}, 8},
      {{true, true, 0, true, true, 8, 14}, {8, 14, false}, 12},
      {{true, true, 0, false, true, 0, 3}, {3, 0, true}, 6},
      {{true, true, 0, false, false, 0, 0}, {0, 0, false}, 6},
  };
  for (const Case& c : cases) {
    const TColorNameLayout l = ColorNameLayout(c.source);
    EXPECT_EQ(l.Count1, c.layout.Count1);
    EXPECT_EQ(l.Count2, c.layout.Count2);
    EXPECT_EQ(l.FirstIsVKP, c.layout.FirstIsVKP);
    EXPECT_EQ(ColorNameVisibleRows(l), c.rows);
  }
}

TEST(ListSafeNames, TheListSeparatorIsReplaced) {
  // The separator is a comma followed by a blank, so dropping the blank is enough to break it up.
  // A comma without a blank is left as it is.
  EXPECT_EQ(ListSafeName("In 1, left"), "In 1,left");
  EXPECT_EQ(ListSafeName("a, b, c"), "a,b,c");
  EXPECT_EQ(ListSafeName("a,b"), "a,b");
}

}  // namespace
}  // namespace zrv
