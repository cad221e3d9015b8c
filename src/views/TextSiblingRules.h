// The rules that the siblings of the value grid window need beyond the
// shared ones of TextGridRules.h, free of Qt: the Allan table's tau columns
// (captions, the "Columns" key, the never-last rule, value texts) and its
// font fitting; the VKP window's "Columns" key, its font limit from the
// window height and its font fitting; the one fitting of the raw data and
// sensor value windows (a line of digits and its caption); the sensor value
// text; and the look of their cells, which differ from the value grid's in a
// few rules only.
//
// Widths come through ITextMeasurer; rounding is half to even; font sizes
// stay within kMinFontSize..kMaxFontSize so every loop ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Format.h"
#include "views/TextGridRules.h"

namespace zrv {

// ---- Allan table ----
inline constexpr int32_t kAllanTauColumns = 19;
using TTauFlags = std::array<bool, kAllanTauColumns>;  // tau j (1..19) at [j - 1]

// One tau per decade: j = 1, 4, 7, ..., 19.
TTauFlags DefaultAllanTauColumns();
// Nineteen characters '1'/'0', tau 1 first.
std::string AllanColumnsKeyText(const TTauFlags& flags);
// Tau j is shown exactly when the text has a j-th character '1'.
TTauFlags ParseAllanColumnsKey(std::string_view text);
// Grid column of every tau (1, 2, ... for the shown ones in order, 0 hidden).
std::array<int32_t, kAllanTauColumns> AllanTauColumns(const TTauFlags& flags);
// Hides tau j unless it is the only shown one (then false: the caller beeps).
bool HideAllanTau(TTauFlags& flags, int32_t j);
// Caption of tau index 1..19 at the interval: "500 ms" below a second, else
// the seconds, a fraction with decSep ("2.5 s", as the store's tau labels);
// empty outside 1..19.
std::string AllanTauCaption(int32_t index, int32_t intervalMs, char decSep);
// "0" for exactly 0, else four significant digits and a signed exponent of
// at least two digits ("1.235E-09") with fs's separator.
std::string AllanValueText(double value, const TFormatSettings& fs);

// Font fitting of the Allan table: one sample of digits per shown tau.
struct TAllanFitInput : TGridFitFrame {
  std::vector<std::string> Samples;  // per shown tau: ColumnChars + 1 zeros
};
struct TAllanFitResult {
  int32_t FontSize = 0;
  int32_t RowHeight = 0;              // the data rows: max(18, round(1.6 x size)) before a correction
  int32_t FixedColWidth = 0;          // column 0 and the caption row, at the final size
  std::vector<int32_t> ColumnWidths;  // per sample
  bool Corrected = false;             // the columns did not fit: one size less
  int32_t Extra = 0;                  // pixels added to every tau column
};
// Sizes stop shrinking at 8: a window too narrow for 8-point text gets
// columns wider than its client area.
TAllanFitResult FitAllanFont(const TAllanFitInput& in, const ITextMeasurer& measurer);

// ---- VKP value window ----
inline constexpr int32_t kVkpSlots = 4;
using TVkpFlags = std::array<bool, kVkpSlots>;
// "1, " or "0, " per slot, joined ("1, 1, 0, 0, ").
std::string VkpColumnsKeyText(const TVkpFlags& flags);
// Split at ", ": slot i shown exactly when part i is "1". An empty text
// leaves flags as they are; false then.
bool ParseVkpColumnsKey(std::string_view text, TVkpFlags& flags);
// Slots 1 and 2.
TVkpFlags DefaultVkpColumns();
// The largest cell font whose rows fit the grid's height:
// round(((clientHeight - captionRowHeight) div visibleRows) / 1.6). No
// visible row gives -1 (no limit known).
int32_t VkpMaxFontSize(int32_t clientHeight, int32_t captionRowHeight, int32_t visibleRows);

struct TVkpFitColumn {
  std::string Digits;   // MaxChars + 1 zeros
  std::string Caption;  // the column caption with a blank behind it
  bool HasGridColumn = true;
};
struct TVkpFitInput : TGridFitFrame {
  int32_t CaptionFontSize = 8;
  int32_t MaxFontSize = -1;  // from the window height; below 8 counts as 8
  std::vector<TVkpFitColumn> Columns;
};
struct TVkpFitResult {
  int32_t FontSize = 0;
  int32_t RowHeight = 0;
  int32_t FixedColWidth = 0;
  std::vector<int32_t> ColumnWidths;
  int32_t CaptionFontSize = 0;
  int32_t CaptionRowHeight = 0;
  bool Limited = false;  // the font was cut down to the height's limit
  int32_t Extra = 0;
};
TVkpFitResult FitVkpFont(const TVkpFitInput& in, const ITextMeasurer& measurer);

// ---- Raw data and sensor value windows ----
// The fitting of a line of digits: Items are the column texts (raw: the
// digits; sensor: the digits and "Unit"), Caption the caption line.
struct TLineFitInput : TGridFitFrame {
  std::vector<std::string> Items;  // column c = Items[c - 1]
  std::string Caption;
  // Raw: the one column ends exactly at the right edge (the spare may be
  // negative). Sensor: the spare is shared and only added.
  bool FillExactly = false;
};
struct TLineFitResult {
  int32_t FontSize = 0;
  int32_t RowHeight = 0;
  int32_t FixedColWidth = 0;
  std::vector<int32_t> ColumnWidths;  // per item with a grid column, else 0
  bool Corrected = false;
  int32_t Extra = 0;
  int32_t CaptionFontSize = 0;  // max(8, round(0.7 x FontSize))
  int32_t CaptionRowHeight = 0;
};
TLineFitResult FitLineFont(const TLineFitInput& in, const ITextMeasurer& measurer);

// The sensor value text: two decimals with decSep, then the decimal
// alignment of the value grid (blanks for missing decimals), no prefix.
std::string SensorValueText(double value, char decSep, TValueColumnWidths& widths,
                            const ITextMeasurer& measurer, int32_t fontSize, bool& resizeNeeded);

// ---- Cell looks of the siblings ----
struct TSiblingLookRules {
  double IdPad = 0.2;         // the id rectangle's inset, as a share of the cell height
  bool IdFontOneLess = true;  // round(0.65 x size), one less when equal to size
  int32_t CenteredCol = -1;   // a value column drawn centred (the sensor's units)
  bool ZeroCentered = false;  // a value text "0" is drawn centred (Allan)
};
// GridCellLook without the value prefix and alarm colour, with the rules'
// id rectangle and centring. Grey comes from in.TypeUnavailable, which only
// value cells should set.
TCellLook SiblingCellLook(const TCellLookInput& in, const TSiblingLookRules& rules);

}  // namespace zrv
