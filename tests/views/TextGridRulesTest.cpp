// The value grid's rules without a screen: value texts with their decimal
// alignment, alarm prefix and dashes (a fake measurer gives the pixel
// widths), the font fitting, the look of a cell and the "Columns" key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/TextGridRules.h"

namespace zrv {
namespace {

// '0' is 7 pixels wide, a blank 3, anything else 7, at every size.
class TFixedMeasurer : public ITextMeasurer {
 public:
  int32_t TextWidth(const std::string& text, int32_t) const override {
    int32_t w = 0;
    for (const char c : text) w += c == ' ' ? 3 : 7;
    return w;
  }
};

// Every character is size / 2 pixels wide (whole pixels for the text).
class TLinearMeasurer : public ITextMeasurer {
 public:
  int32_t TextWidth(const std::string& text, int32_t size) const override {
    return static_cast<int32_t>(text.size()) * size / 2;
  }
};

TEST(TextGridRules, BlankTrimAndPadding) {
  EXPECT_TRUE(IsAllBlank(""));
  EXPECT_TRUE(IsAllBlank("   "));
  EXPECT_FALSE(IsAllBlank(" - "));
  EXPECT_FALSE(IsAllBlank("\t"));
  EXPECT_EQ(TrimControls("\t 12.5\r\n"), "12.5");
  EXPECT_EQ(TrimControls(" \x01 "), "");
  EXPECT_EQ(TrimControls("1 2"), "1 2");

  struct Case {
    int32_t zeros, blank, n;
  };
  const Case cases[] = {
      {7, 3, 3},   // round(2.33) = 2 blanks are 6 < 7 pixels: one more
      {6, 3, 2},   // exact
      {15, 6, 3},  // round(2.5) = 2 (half to even), 12 < 15: one more
      {21, 6, 4},  // round(3.5) = 4 (half to even), 24 >= 21
      {14, 0, 0},  // a blank without width adds nothing
      {0, 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PadBlankCount(c.zeros, c.blank), c.n) << c.zeros << "/" << c.blank;
}

// One column of values in the order the display updates see them.
TEST(TextGridRules, ValueTextsLineUpTheirSeparators) {
  struct Step {
    const char* store;
    bool alarm;
    const char* shown;
    TValueColumnWidths after;
    bool resize;
  };
  const Step steps[] = {
      {"1.5", false, " 1,5", {3, 1, 2}, true},
      {"12.25", false, " 12,25", {5, 2, 3}, true},
      // One decimal less: blanks as wide as one '0' (7 pixels: three blanks).
      {" 1.5\t", false, " 1,5   ", {5, 2, 3}, false},
      // An empty text: blanks as wide as "00", then all dashes.
      {"", false, "------", {5, 2, 3}, false},
      {"7.00", true, "A7,00", {5, 2, 3}, false},
      {"123456.0", false, " 123456,0   ", {9, 2, 7}, true},
  };
  TValueColumnWidths widths;
  const TFixedMeasurer measurer;
  for (const Step& s : steps) {
    bool resize = false;
    EXPECT_EQ(AlignValueText(s.store, s.alarm, ',', widths, measurer, 10, resize), s.shown) << s.store;
    EXPECT_EQ(widths.MaxChars, s.after.MaxChars) << s.store;
    EXPECT_EQ(widths.MaxDecimals, s.after.MaxDecimals) << s.store;
    EXPECT_EQ(widths.MaxLead, s.after.MaxLead) << s.store;
    EXPECT_EQ(resize, s.resize) << s.store;
  }
}

TEST(TextGridRules, BlankTextsWithoutDecimalsSeen) {
  TValueColumnWidths widths;
  bool resize = false;
  // Painting drops the prefix: a lone dash shows as nothing.
  EXPECT_EQ(AlignValueText("", false, '.', widths, TFixedMeasurer(), 10, resize), "-");
  EXPECT_EQ(AlignValueText("", true, '.', widths, TFixedMeasurer(), 10, resize), "A");
  EXPECT_EQ(AlignValueText("-----", false, '.', widths, TFixedMeasurer(), 10, resize), " -----");
  // The display separator replaces the store's.
  EXPECT_EQ(AlignValueText("1,5", false, '.', widths, TFixedMeasurer(), 10, resize), " 1.5");
}

TEST(TextGridRules, FontFitting) {
  const TLinearMeasurer m;
  TFontFitInput in;
  in.ClientWidth = 400;
  in.ColumnCount = 2;
  in.FontSize = 10;
  in.Columns = {{"0000000000", "Absolute Frequency [Hz]", true}};
  TFontFitResult r = FitGridFont(in, m);
  EXPECT_EQ(r.FontSize, 39);
  EXPECT_EQ(r.RowHeight, 62);
  EXPECT_EQ(r.FixedColWidth, 62);
  EXPECT_EQ(r.ColumnWidths, std::vector<int32_t>{335});  // 314 + the rest of the width
  EXPECT_EQ(r.Extra, 21);
  EXPECT_EQ(r.CaptionFontSize, 27);
  EXPECT_EQ(r.CaptionRowHeight, 43);
  EXPECT_FALSE(r.Corrected);

  // The grid's scroll bar costs one size.
  in.ScrollBarShown = true;
  r = FitGridFont(in, m);
  EXPECT_EQ(r.FontSize, 38);
  EXPECT_EQ(r.ColumnWidths, std::vector<int32_t>{336});

  // Long digits in one column and a long caption in the other: the columns
  // together are too wide and the font goes one size down.
  in.ScrollBarShown = false;
  in.ClientWidth = 300;
  in.ColumnCount = 3;
  in.Columns = {{std::string(20, '0'), "Ph", true}, {"00", "Relative Frequency Offset xx", true}};
  r = FitGridFont(in, m);
  EXPECT_TRUE(r.Corrected);
  EXPECT_EQ(r.FontSize, 22);
  EXPECT_EQ(r.ColumnWidths, (std::vector<int32_t>{220, 216}));
  EXPECT_EQ(r.Extra, 0);
  EXPECT_EQ(r.CaptionFontSize, 15);

  // A window narrower than anything fits: the loops end at the smallest size.
  in.ClientWidth = 60;
  r = FitGridFont(in, m);
  EXPECT_EQ(r.FontSize, 2);
  EXPECT_GE(r.FontSize, kMinFontSize);
  in.ClientWidth = 0;
  EXPECT_EQ(FitGridFont(in, m).FontSize, kMinFontSize);
  // No column at all: the caption loop stops at the largest size.
  in.ClientWidth = 100000;
  in.Columns.clear();
  in.ColumnCount = 1;
  EXPECT_LE(FitGridFont(in, m).FontSize, kMaxFontSize);
}

TEST(TextGridRules, CellLooks) {
  TCellLookInput in;
  in.Rect = {100, 40, 40, 20};
  in.FontSize = 10;
  in.CaptionFontSize = 9;
  in.RowColor = 0x000080;  // maroon: white text
  in.ValueBackground = kWhite;

  // Caption row: silver, centred, at the caption size; grey when unavailable.
  in.Col = 1;
  in.Row = 0;
  in.Text = "Phase [Pd]";
  TCellLook look = GridCellLook(in);
  EXPECT_EQ(look.Background, kGridFixedColor);
  EXPECT_EQ(look.FontSize, 9);
  EXPECT_TRUE(look.Centered);
  EXPECT_EQ(look.Text, "Phase [Pd]");
  in.TypeUnavailable = true;
  EXPECT_EQ(GridCellLook(in).Background, kUnavailableColor);

  // Id cell: a white cell with the row colour in a smaller rectangle.
  in.Col = 0;
  in.Row = 2;
  in.Text = "A1";
  look = GridCellLook(in);
  EXPECT_TRUE(look.FillWhole);
  EXPECT_EQ(look.WholeColor, kWhite);
  EXPECT_EQ(look.Background, 0x000080);
  EXPECT_EQ(look.TextColor, 0xFFFFFF);
  // s = 4: right edge 136, bottom 56, left and top 3 further in.
  EXPECT_EQ(look.Rect, (TCellRect{103, 43, 33, 13}));
  EXPECT_EQ(look.FontSize, 6);  // round(6.5) = 6
  EXPECT_EQ(look.Text, "A1");
  in.FontSize = 1;
  EXPECT_EQ(GridCellLook(in).FontSize, 0);  // round(0.65) = 1 is the size itself: one less
  in.FontSize = 10;

  // Value cells: the prefix goes, an 'A' makes the text red; right-aligned
  // 3 pixels inside the cell.
  in.Col = 2;
  in.TypeUnavailable = false;
  in.Text = "A12,5";
  look = GridCellLook(in);
  EXPECT_EQ(look.Text, "12,5");
  EXPECT_EQ(look.TextColor, kAlarmTextColor);
  EXPECT_EQ(look.Background, kWhite);
  EXPECT_FALSE(look.Centered);
  EXPECT_EQ(look.Rect, in.Rect);
  EXPECT_EQ(look.TextRect, (TCellRect{100, 40, 37, 20}));
  in.Text = " no connection";
  look = GridCellLook(in);
  EXPECT_EQ(look.Text, "no connection");
  EXPECT_EQ(look.TextColor, 0);
  in.Text = "";
  EXPECT_EQ(GridCellLook(in).Text, "");
  in.Text = " 1,5";
  in.TypeUnavailable = true;
  look = GridCellLook(in);
  EXPECT_EQ(look.Background, kUnavailableColor);
  EXPECT_EQ(look.Text, "1,5");
}

TEST(TextGridRules, ColumnsKey) {
  using F = TColumnFlags;
  EXPECT_EQ(ColumnsKeyText(F{true, false, true, false, false, true}), "101001");
  EXPECT_EQ(ColumnsKeyText(DefaultTextColumns()), "001000");
  const std::pair<const char*, F> cases[] = {
      {"101", F{true, false, true, false, false, false}},
      {"", F{}},
      {"111111", F{true, true, true, true, true, true}},
      {"1x1 11", F{true, false, true, false, true, true}},
      {"0000001", F{}},
  };
  for (const auto& [text, flags] : cases) EXPECT_EQ(ParseColumnsKey(text), flags) << text;
}

}  // namespace
}  // namespace zrv
