// The rules of the text windows' value grid that need no screen: the value
// text of one cell with its decimal alignment (blanks as wide as the missing
// decimals, measured in pixels), the "A" alarm prefix and the dashes of a
// blank text; the font fitting to the window width; the look of one cell
// (colours, text, rectangle, font size); the "Columns" key text. The value
// grid window (TextWin.h) and its siblings share them.
//
// Widths come from a text measurer (ITextMeasurer): the window measures with
// the grid's font, tests with a fake. Rounding is half to even.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "data/Tavro_ChannelData.h"

namespace zrv {

// The class name of an exception for debug lines.
std::string ExceptionClassName(const std::exception& e);

// Width in pixels of a text drawn in the grid's font at a size.
class ITextMeasurer {
 public:
  virtual ~ITextMeasurer() = default;
  virtual int32_t TextWidth(const std::string& text, int32_t fontSize) const = 0;
};

// True when every character is a blank, also for the empty text.
bool IsAllBlank(std::string_view text);
// Without the characters of code 32 or below at both ends.
std::string TrimControls(std::string_view text);
// Blanks that fill zerosWidth pixels: round(zerosWidth / blankWidth), one
// more when that falls short. None for a blank of no width.
int32_t PadBlankCount(int32_t zerosWidth, int32_t blankWidth);

// What a value column has seen since its last rebuild; only grows.
struct TValueColumnWidths {
  int32_t MaxChars = 0;     // lead plus decimals
  int32_t MaxDecimals = 0;  // characters after the decimal separator
  int32_t MaxLead = 0;      // characters up to and including the separator
};

// The text of one value cell from the store's text: trimmed, decimal
// separator changed to decSep, blanks appended so the separators of the
// column line up, the prefix ("A" for a clock alarm, else " ") in front, and
// dashes instead of a text of blanks. widths grows; resizeNeeded is set
// when the column became wider.
std::string AlignValueText(std::string_view storeText, bool alarm, char decSep, TValueColumnWidths& widths,
                           const ITextMeasurer& measurer, int32_t fontSize, bool& resizeNeeded);

// ---- Font fitting ----
struct TFitColumn {
  std::string Digits;   // MaxChars + 1 characters '0'
  std::string Caption;  // with " (-)" when the type is unavailable
  bool HasGridColumn = true;
};
// What every font fitting of a text grid starts from.
struct TGridFitFrame {
  int32_t ClientWidth = 0;
  bool ScrollBarShown = false;
  int32_t GridLineWidth = 1;
  int32_t ColumnCount = 1;  // grid columns, the id column included
  int32_t FontSize = 8;     // the grid font's size now
};
struct TFontFitInput : TGridFitFrame {
  std::vector<TFitColumn> Columns;  // the shown slots in slot order
};
struct TFontFitResult {
  int32_t FontSize = 0;
  int32_t RowHeight = 0;  // every row but the caption row
  int32_t FixedColWidth = 0;
  std::vector<int32_t> ColumnWidths;  // per entry of Columns; 0 without a grid column
  int32_t CaptionFontSize = 0;
  int32_t CaptionRowHeight = 0;
  bool Corrected = false;  // the sum was too wide: one size less
  int32_t Extra = 0;       // pixels added to every value column
};
// Sizes are kept within kMinFontSize..kMaxFontSize so the loops end for any
// window width and any measurer.
inline constexpr int32_t kMinFontSize = 1;
inline constexpr int32_t kMaxFontSize = 400;
// H(F): width of the id column and least row height at size F.
int32_t FixedColumnWidth(int32_t fontSize);
TFontFitResult FitGridFont(const TFontFitInput& in, const ITextMeasurer& measurer);

// ---- Cell painting ----
inline constexpr TColor kGridFixedColor = 0xC0C0C0;    // clSilver
inline constexpr TColor kUnavailableColor = 0x808080;  // grey
inline constexpr TColor kAlarmTextColor = 0x0000FF;    // red
inline constexpr TColor kFHRMarkerColor = 0x20A5DA;    // (218, 165, 32)
inline constexpr TColor kWhite = 0xFFFFFF;
inline constexpr int32_t kMarkerStripWidth = 5;
inline constexpr int32_t kValueRightMargin = 3;

struct TCellRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TCellRect&) const = default;
};
struct TCellLookInput {
  int32_t Col = 0, Row = 0;
  TCellRect Rect;
  std::string Text;
  TColor RowColor = kWhite;  // the channel colour of the row (id cells)
  TColor ValueBackground = kWhite;
  bool TypeUnavailable = false;  // the column's value type is unavailable
  int32_t FontSize = 8;
  int32_t CaptionFontSize = 8;
};
struct TCellLook {
  bool FillWhole = false;  // id cells: the whole cell in WholeColor first
  TColor WholeColor = kWhite;
  TCellRect Rect;      // filled with Background
  TCellRect TextRect;  // the text is drawn inside
  TColor Background = kWhite;
  TColor TextColor = 0;
  std::string Text;
  int32_t FontSize = 8;
  bool Centered = true;  // else right-aligned
  bool operator==(const TCellLook&) const = default;
};
TCellLook GridCellLook(const TCellLookInput& in);

// ---- Columns ----
inline constexpr int32_t kValueSlots = 6;
using TColumnFlags = std::array<bool, kValueSlots>;  // slot 1 at [0]
// Six characters, slot 1 first: '1' shown, '0' hidden.
std::string ColumnsKeyText(const TColumnFlags& flags);
// Slot i is shown exactly when the text has an i-th character '1'.
TColumnFlags ParseColumnsKey(std::string_view text);
// Only slot 3, absolute frequency.
TColumnFlags DefaultTextColumns();

}  // namespace zrv
