// The rules of the Allan table, VKP value, raw data and sensor value
// windows, without a screen: tau captions and columns, the never-last rule,
// the "Columns" keys, value texts, the font fittings with a measurer whose
// characters are as wide as the font size, and the looks of their cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/TextSiblingRules.h"

namespace zrv {
namespace {

// Every character is `size` pixels wide.
class TFixedMeasurer : public ITextMeasurer {
 public:
  int32_t TextWidth(const std::string& text, int32_t fontSize) const override {
    return static_cast<int32_t>(text.size()) * fontSize;
  }
};

TFormatSettings WithSeparator(char sep) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = sep;
  return fs;
}

// ---- Allan table ----

TEST(AllanTableRules, TauCaptionsOfTheDefaultColumns) {
  struct Case {
    int32_t intervalMs;
    std::vector<std::string> captions;
  };
  const Case cases[] = {
      {1000, {"1 s", "10 s", "100 s", "1000 s", "10000 s", "100000 s", "1000000 s"}},
      {5, {"5 ms", "50 ms", "500 ms", "5 s", "50 s", "500 s", "5000 s"}},
  };
  const TTauFlags flags = DefaultAllanTauColumns();
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
      if (flags[static_cast<std::size_t>(j - 1)]) shown.push_back(AllanTauCaption(j, c.intervalMs, '.'));
    }
    EXPECT_EQ(shown, c.captions) << c.intervalMs;
  }
  // A tau that is no whole number of seconds keeps its fraction, as the
  // store's tau labels do.
  EXPECT_EQ(AllanTauCaption(2, 1250, ','), "2,5 s");
  EXPECT_EQ(AllanTauCaption(3, 300, '.'), "1.5 s");
  EXPECT_EQ(AllanTauCaption(2, 1, '.'), "2 ms");
  EXPECT_EQ(AllanTauCaption(0, 1000, '.'), "");
  EXPECT_EQ(AllanTauCaption(20, 1000, '.'), "");
}

TEST(AllanTableRules, ColumnsKeyAndColumnMap) {
  EXPECT_EQ(AllanColumnsKeyText(DefaultAllanTauColumns()), "1001001001001001001");
  // Three characters "1": taus 1, 2 and 5 intervals only.
  const TTauFlags three = ParseAllanColumnsKey("111");
  EXPECT_EQ(AllanColumnsKeyText(three), "1110000000000000000");
  const auto columns = AllanTauColumns(three);
  EXPECT_EQ(columns[0], 1);
  EXPECT_EQ(columns[1], 2);
  EXPECT_EQ(columns[2], 3);
  EXPECT_EQ(columns[3], 0);
  const auto defaults = AllanTauColumns(DefaultAllanTauColumns());
  EXPECT_EQ(defaults[3], 2);  // tau 4 (10 intervals) in column 2
  EXPECT_EQ(defaults[18], 7);
  EXPECT_EQ(defaults[17], 0);
  EXPECT_EQ(ParseAllanColumnsKey("x1"), ParseAllanColumnsKey("01"));
}

TEST(AllanTableRules, TheLastShownTauStays) {
  TTauFlags flags = ParseAllanColumnsKey("1001");
  EXPECT_TRUE(HideAllanTau(flags, 1));
  EXPECT_EQ(AllanColumnsKeyText(flags), "0001000000000000000");
  EXPECT_FALSE(HideAllanTau(flags, 4));  // the only one: the caller beeps
  EXPECT_EQ(AllanColumnsKeyText(flags), "0001000000000000000");
  EXPECT_FALSE(HideAllanTau(flags, 0));
  EXPECT_FALSE(HideAllanTau(flags, 20));
}

TEST(AllanTableRules, ValueTexts) {
  EXPECT_EQ(AllanValueText(0.0, WithSeparator('.')), "0");
  EXPECT_EQ(AllanValueText(1.2346e-9, WithSeparator('.')), "1.235E-09");
  EXPECT_EQ(AllanValueText(1.2346e-9, WithSeparator(',')), "1,235E-09");
  EXPECT_EQ(AllanValueText(3.0e-12, WithSeparator('.')), "3.000E-12");
  EXPECT_EQ(AllanValueText(2.5e+3, WithSeparator('.')), "2.500E+03");
}

TEST(AllanTableRules, FontFitting) {
  const TFixedMeasurer m;
  TAllanFitInput in;
  in.ClientWidth = 400;
  in.ColumnCount = 4;
  in.FontSize = 8;
  in.Samples.assign(3, std::string(10, '0'));
  // 30 characters: size 12 fills 360 of 376; the rest spread over the taus.
  TAllanFitResult r = FitAllanFont(in, m);
  EXPECT_EQ(r.FontSize, 12);
  EXPECT_EQ(r.RowHeight, 19);
  EXPECT_EQ(r.FixedColWidth, 19);
  EXPECT_EQ(r.ColumnWidths, (std::vector<int32_t>{125, 125, 125}));
  EXPECT_FALSE(r.Corrected);

  // A scroll bar takes one size.
  in.ScrollBarShown = true;
  EXPECT_EQ(FitAllanFont(in, m).FontSize, 11);

  // Too narrow for 8-point text: 8 stays, the columns are wider than the
  // client area.
  in.ScrollBarShown = false;
  in.ClientWidth = 100;
  in.FontSize = 14;
  r = FitAllanFont(in, m);
  EXPECT_EQ(r.FontSize, 8);
  EXPECT_EQ(r.RowHeight, 18);
  EXPECT_EQ(r.ColumnWidths, (std::vector<int32_t>{80, 80, 80}));
  EXPECT_EQ(r.Extra, 0);
}

// ---- VKP value window ----

TEST(VkpRules, ColumnsKey) {
  EXPECT_EQ(VkpColumnsKeyText(DefaultVkpColumns()), "1, 1, 0, 0, ");
  EXPECT_EQ(VkpColumnsKeyText({true, true, true, true}), "1, 1, 1, 1, ");
  TVkpFlags flags = DefaultVkpColumns();
  EXPECT_TRUE(ParseVkpColumnsKey("0, 1, ", flags));
  EXPECT_EQ(flags, (TVkpFlags{false, true, false, false}));
  EXPECT_TRUE(ParseVkpColumnsKey("1, 0, 1, 1", flags));
  EXPECT_EQ(flags, (TVkpFlags{true, false, true, true}));
  // Empty: the flags stay.
  EXPECT_FALSE(ParseVkpColumnsKey("", flags));
  EXPECT_EQ(flags, (TVkpFlags{true, false, true, true}));
  EXPECT_TRUE(ParseVkpColumnsKey("1,1", flags));  // no ", ": one part "1,1"
  EXPECT_EQ(flags, (TVkpFlags{false, false, false, false}));
}

TEST(VkpRules, MaxFontSizeFromTheHeight) {
  EXPECT_EQ(VkpMaxFontSize(150, 20, 5), 16);  // rows of 26
  EXPECT_EQ(VkpMaxFontSize(300, 20, 5), 35);
  EXPECT_EQ(VkpMaxFontSize(150, 20, 0), -1);
}

TEST(VkpRules, FontFitting) {
  const TFixedMeasurer m;
  TVkpFitInput in;
  in.ClientWidth = 600;
  in.ColumnCount = 3;
  in.FontSize = 14;
  in.CaptionFontSize = 8;
  in.MaxFontSize = 10;
  in.Columns = {{std::string(8, '0'), "Time Interval [ns] "}, {std::string(8, '0'), "Diff [ns] "}};
  // The height's limit cuts the cell font and keeps it from growing.
  TVkpFitResult r = FitVkpFont(in, m);
  EXPECT_TRUE(r.Limited);
  EXPECT_EQ(r.FontSize, 10);
  EXPECT_EQ(r.RowHeight, 16);
  EXPECT_EQ(r.FixedColWidth, 18);
  // Captions (29 characters) fill the width the cell font left (574).
  EXPECT_EQ(r.CaptionFontSize, 19);
  EXPECT_EQ(r.CaptionRowHeight, 30);
  ASSERT_EQ(r.ColumnWidths.size(), 2u);
  EXPECT_EQ(r.ColumnWidths[0], 19 * 19 + r.Extra);
  EXPECT_EQ(r.ColumnWidths[1], 10 * 19 + r.Extra);

  // Without a limit the cells grow into the width.
  in.MaxFontSize = 400;
  r = FitVkpFont(in, m);
  EXPECT_FALSE(r.Limited);
  EXPECT_GT(r.FontSize, 10);

  // A very narrow window: neither font drops below 8; a limit below 8 (a
  // very low window, or none computed yet) counts as 8.
  in.ClientWidth = 40;
  in.FontSize = 12;
  in.CaptionFontSize = 12;
  in.MaxFontSize = -1;
  r = FitVkpFont(in, m);
  EXPECT_EQ(r.FontSize, 8);
  EXPECT_EQ(r.CaptionFontSize, 8);
}

// ---- Raw data and sensor value windows ----

TEST(LineFitRules, RawColumnEndsAtTheRightEdge) {
  const TFixedMeasurer m;
  TLineFitInput in;
  in.ClientWidth = 300;
  in.ColumnCount = 2;
  in.FontSize = 8;
  in.Items = {std::string(17, '0')};
  in.Caption = "T1   T2   T3 ";
  in.FillExactly = true;
  TLineFitResult r = FitLineFont(in, m);
  EXPECT_EQ(r.FontSize, 15);
  EXPECT_EQ(r.RowHeight, 24);
  EXPECT_EQ(r.FixedColWidth + r.ColumnWidths[0] + 3, in.ClientWidth);

  // A short line: the caption, at full width, decides the size.
  in.Items = {std::string(3, '0')};
  r = FitLineFont(in, m);
  EXPECT_EQ(r.FontSize, 20);
  EXPECT_EQ(r.FixedColWidth + r.ColumnWidths[0] + 3, in.ClientWidth);

  // Narrower than anything: the column still ends at the edge (it may be
  // narrower than its text).
  in.ClientWidth = 30;
  in.Items = {std::string(40, '0')};
  r = FitLineFont(in, m);
  EXPECT_GE(r.FontSize, kMinFontSize);
  EXPECT_EQ(r.FixedColWidth + r.ColumnWidths[0] + 3, 30);
}

TEST(LineFitRules, SensorColumnsShareTheSpare) {
  const TFixedMeasurer m;
  TLineFitInput in;
  in.ClientWidth = 300;
  in.ColumnCount = 3;
  in.FontSize = 8;
  in.Items = {std::string(6, '0'), "Unit"};
  in.Caption = "Value Unit";
  const TLineFitResult r = FitLineFont(in, m);
  // 10 characters in 300 - H - 4.
  EXPECT_EQ(r.FontSize, 25);
  ASSERT_EQ(r.ColumnWidths.size(), 2u);
  EXPECT_EQ(r.Extra, 3);
  EXPECT_EQ(r.ColumnWidths[0], 6 * 25 + 3);
  EXPECT_EQ(r.ColumnWidths[1], 4 * 25 + 3);
  EXPECT_EQ(r.CaptionFontSize, 18);
  EXPECT_EQ(r.CaptionRowHeight, 29);
}

TEST(LineFitRules, SensorValueTexts) {
  const TFixedMeasurer m;
  TValueColumnWidths widths;
  bool resize = false;
  EXPECT_EQ(SensorValueText(21.5, '.', widths, m, 8, resize), "21.50");
  EXPECT_TRUE(resize);
  EXPECT_EQ(widths.MaxChars, 5);
  resize = false;
  EXPECT_EQ(SensorValueText(3.254, ',', widths, m, 8, resize), "3,25");
  EXPECT_FALSE(resize);
  EXPECT_EQ(SensorValueText(-1234.0, '.', widths, m, 8, resize), "-1234.00");
  EXPECT_TRUE(resize);
}

// ---- Cell looks ----

TEST(SiblingLooks, CellsDifferFromTheValueGridInTheirRules) {
  TCellLookInput in;
  in.Rect = {100, 40, 80, 20};
  in.FontSize = 8;
  in.Col = 1;
  in.Row = 1;
  in.Text = "A12";  // no prefix: shown whole, never red
  TCellLook look = SiblingCellLook(in, TSiblingLookRules{});
  EXPECT_EQ(look.Text, "A12");
  EXPECT_EQ(look.TextColor, 0u);
  EXPECT_FALSE(look.Centered);
  EXPECT_EQ(look.TextRect.Width, 77);

  // Allan: "0" centred, grey beyond the last tau.
  TSiblingLookRules allan;
  allan.IdPad = 0.1;
  allan.ZeroCentered = true;
  in.Text = "0";
  in.TypeUnavailable = true;
  look = SiblingCellLook(in, allan);
  EXPECT_TRUE(look.Centered);
  EXPECT_EQ(look.Background, kUnavailableColor);
  EXPECT_EQ(look.TextRect, in.Rect);

  // Sensor: the unit column centred.
  TSiblingLookRules sensor;
  sensor.CenteredCol = 2;
  in.TypeUnavailable = false;
  in.Col = 2;
  in.Text = "%";
  EXPECT_TRUE(SiblingCellLook(in, sensor).Centered);

  // Id cells: the rectangle inset by the pad; the font rule.
  in.Col = 0;
  in.RowColor = 0x00FF00;
  look = SiblingCellLook(in, allan);  // s = 2, inset 2
  EXPECT_EQ(look.Rect, (TCellRect{102, 42, 76, 16}));
  EXPECT_EQ(look.Background, 0x00FF00u);
  EXPECT_TRUE(look.FillWhole);
  look = SiblingCellLook(in, TSiblingLookRules{});  // s = 4, inset 3
  EXPECT_EQ(look.Rect, (TCellRect{103, 43, 73, 13}));
  in.FontSize = 1;
  EXPECT_EQ(SiblingCellLook(in, TSiblingLookRules{}).FontSize, 0);
  TSiblingLookRules raw;
  raw.IdFontOneLess = false;
  EXPECT_EQ(SiblingCellLook(in, raw).FontSize, 1);
}

}  // namespace
}  // namespace zrv
