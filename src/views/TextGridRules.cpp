/*
 * Computes the text, the sizes and the look of grid cells from plain inputs, so that it needs no
 * window. AlignValueText prepares one value and widens the column's running maxima; FitGridFont
 * turns the digit strings and captions of the columns into font sizes and widths; GridCellLook
 * decides how a finished cell is painted. The texts tie them together: the prefix character that
 * AlignValueText adds is read and removed by GridCellLook. The remaining functions convert column
 * flags to and from their key text and serve as small helpers.
 */
#include "views/TextGridRules.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"

namespace zrv {

namespace {

int32_t Round(double value) {
  return static_cast<int32_t>(RoundBankers(value));
}

int32_t Len(const std::string& text) {
  // Counts bytes, so a character of several bytes counts more than once.
  return static_cast<int32_t>(text.size());
}

}  // namespace

std::string ExceptionClassName(const std::exception& e) {
  // The reference is to a polymorphic type, so typeid gives the class actually thrown, not
  // std::exception.
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as deleter. If it fails, the
  // mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

bool IsAllBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

std::string TrimControls(std::string_view text) {
  // Without the cast, bytes above 127 would be negative where char is signed and would be trimmed
  // as control characters.
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isControl(text[first])) ++first;
  while (last > first && isControl(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

int32_t PadBlankCount(int32_t zerosWidth, int32_t blankWidth) {
  if (blankWidth <= 0 || zerosWidth <= 0) return 0;
  int32_t n = Round(static_cast<double>(zerosWidth) / blankWidth);
  // Rounding may fall one blank short: 13 pixels with blanks of 4 give 3.25, so 3, which covers
  // only 12, and the result becomes 4. The product is taken in 64 bits so it cannot overflow.
  if (static_cast<int64_t>(n) * blankWidth < zerosWidth) ++n;
  return n;
}

std::string AlignValueText(std::string_view storeText, bool alarm, char decSep, TValueColumnWidths& widths,
                           const ITextMeasurer& measurer, int32_t fontSize, bool& resizeNeeded) {
  std::string text = ChangeDecimalSeparator(TrimControls(storeText), decSep);
  const int32_t decimals = DecimalPlaces(text);
  // The lead is everything before the decimals, so "12.5" has one decimal and a lead of 3 with its
  // separator.
  const int32_t lead = Len(text) - decimals;
  widths.MaxLead = std::max(widths.MaxLead, lead);
  if (decimals > widths.MaxDecimals) {
    widths.MaxDecimals = decimals;
  } else if (decimals < widths.MaxDecimals) {
    // Blanks as wide as the missing decimals, so that in the right-aligned
    // column the separators of all rows line up.
    const int32_t zeros = measurer.TextWidth(std::string(widths.MaxDecimals - decimals, '0'), fontSize);
    const int32_t blank = measurer.TextWidth(" ", fontSize);
    // The padding is measured in pixels because a blank and a zero may differ in width: one
    // missing decimal of 7 pixels takes two blanks of 4.
    text.append(static_cast<std::size_t>(PadBlankCount(zeros, blank)), ' ');
  }
  text.insert(text.begin(), alarm ? 'A' : ' ');
  // The test comes after the prefix, so an alarm's 'A' prevents the dashes, and otherwise a dash
  // also takes the place of the prefix.
  if (IsAllBlank(text)) text.assign(text.size(), '-');
  // The two maxima may come from different texts. "1234" brings a lead of 4 and "1.25" two
  // decimals, so the column needs 6 characters although neither text is that long.
  if (widths.MaxChars < widths.MaxDecimals + widths.MaxLead) {
    widths.MaxChars = widths.MaxDecimals + widths.MaxLead;
    resizeNeeded = true;
  }
  return text;
}

// ---- Font fitting ----

int32_t FixedColumnWidth(int32_t fontSize) {
  // The lower limit applies to small fonts: size 10 gives 16 and so 18, size 12 gives 19.
  return std::max(18, Round(1.6 * fontSize));
}

namespace {

class TFitter {
 public:
  TFitter(const TFontFitInput& in, const ITextMeasurer& measurer) : in_(in), m_(measurer) {
    // There is one grid line more than there are columns, counting both outer edges.
    g_ = (in.ColumnCount + 1) * in.GridLineWidth;
  }
  int32_t Avail(int32_t f) const { return in_.ClientWidth - FixedColumnWidth(f) - g_; }
  int32_t G() const { return g_; }
  int32_t Width(const std::string& text, int32_t f) const { return m_.TextWidth(text, f); }
  int32_t Width07(const std::string& text, int32_t f) const { return Round(0.7 * m_.TextWidth(text, f)); }

  // Step 7: the width of each shown slot's column at size f; their sum.
  int32_t ColumnWidths(int32_t f, std::vector<int32_t>& widths) const {
    widths.assign(in_.Columns.size(), 0);
    int32_t sum = 0;
    for (std::size_t i = 0; i < in_.Columns.size(); ++i) {
      const TFitColumn& c = in_.Columns[i];
      if (!c.HasGridColumn) continue;
      // Captions count at 70 % because FitGridFont starts the caption font at 0.7 of the grid
      // font.
      widths[i] = std::max(Width(c.Digits, f), Width07(c.Caption, f));
      sum += widths[i];
    }
    return sum;
  }

 private:
  // The fitter holds only references, so the input and the measurer must outlive it.
  const TFontFitInput& in_;
  const ITextMeasurer& m_;
  int32_t g_ = 0;
};

}  // namespace

TFontFitResult FitGridFont(const TFontFitInput& in, const ITextMeasurer& measurer) {
  const TFitter fit(in, measurer);
  std::string allDigits;
  std::string allCaptions;
  for (const TFitColumn& c : in.Columns) {
    allDigits += c.Digits;
    allCaptions += c.Caption + " ";
  }
  // The search starts from the present size, clamped to the limits that end the loops below.
  int32_t f = std::clamp(in.FontSize, kMinFontSize, kMaxFontSize);
  // The captions at 70 % of their width fill the room; then the digits fit.
  int32_t w = fit.Width07(allCaptions, f);
  while (w < fit.Avail(f) && f < kMaxFontSize) w = fit.Width07(allCaptions, ++f);
  while (w >= fit.Avail(f) && f > kMinFontSize) w = fit.Width07(allCaptions, --f);
  // The digits can only make the font smaller; the size the captions allowed is the upper bound.
  w = fit.Width(allDigits, f);
  while (w >= fit.Avail(f) && f > kMinFontSize) w = fit.Width(allDigits, --f);
  if (in.ScrollBarShown && f > kMinFontSize) --f;

  TFontFitResult r;
  r.FontSize = f;
  r.RowHeight = Round(1.6 * f);
  r.FixedColWidth = FixedColumnWidth(f);
  int32_t sum = fit.ColumnWidths(f, r.ColumnWidths);
  // Each column takes the wider of its digits and its caption, so the sum can exceed the room
  // although all digits and all captions fitted separately. One size less is tried, once.
  if (sum + FixedColumnWidth(f) + fit.G() >= in.ClientWidth && f > kMinFontSize) {
    r.FontSize = --f;
    r.Corrected = true;
    r.FixedColWidth = FixedColumnWidth(f);
    sum = fit.ColumnWidths(f, r.ColumnWidths);
  }
  int32_t extra = in.ClientWidth - sum - FixedColumnWidth(f) - fit.G();
  // With 74 pixels left and seven grid columns, each of the six value columns gets 12 and 2 stay
  // unused. The check avoids dividing by zero when only the id column exists.
  if (in.ColumnCount > 1) extra /= in.ColumnCount - 1;
  if (extra > 0) {
    r.Extra = extra;
    for (std::size_t i = 0; i < in.Columns.size(); ++i) {
      if (in.Columns[i].HasGridColumn) r.ColumnWidths[i] += extra;
    }
  }
  r.CaptionFontSize = std::max(8, Round(0.7 * f));
  for (std::size_t i = 0; i < in.Columns.size(); ++i) {
    if (!in.Columns[i].HasGridColumn) continue;
    // All captions share one size, so the tightest column decides it. At 8 the loop stops even if
    // a caption is still wider than its column.
    while (r.CaptionFontSize > 8 && r.ColumnWidths[i] < fit.Width(in.Columns[i].Caption, r.CaptionFontSize)) {
      --r.CaptionFontSize;
    }
  }
  r.CaptionRowHeight = Round(1.6 * r.CaptionFontSize);
  return r;
}

// ---- Cell painting ----

TCellLook GridCellLook(const TCellLookInput& in) {
  TCellLook look;
  look.Rect = in.Rect;
  look.FontSize = in.FontSize;
  look.Text = in.Text;
  // Row 0 is tested first, so the corner cell looks like a caption and not like an id.
  if (in.Row == 0) {
    look.Background = kGridFixedColor;
    look.FontSize = in.CaptionFontSize;
    look.TextColor = ContrastFontColor(static_cast<int32_t>(look.Background));
  } else if (in.Col == 0) {
    // The id in a rectangle of the channel's colour inside the cell.
    look.FillWhole = true;
    look.WholeColor = in.ValueBackground;
    look.Background = in.RowColor;
    look.TextColor = ContrastFontColor(static_cast<int32_t>(look.Background));
    // A cell 20 high gives s = 4 and an inset of 3: the coloured rectangle moves 3 right and down
    // and is 13 high.
    const int32_t s = Round(0.2 * in.Rect.Height);
    const int32_t inset = Round(s / 2.0) + 1;
    look.Rect.Width = in.Rect.Width - s - inset;
    look.Rect.Height = in.Rect.Height - s - inset;
    look.Rect.Left += inset;
    look.Rect.Top += inset;
    look.FontSize = Round(0.65 * in.FontSize);
    if (look.FontSize == in.FontSize) --look.FontSize;
  } else {
    look.Background = in.ValueBackground;
  }
  // This must follow the branches above, since it replaces the background they chose, for the
  // caption as well as the values.
  if (in.Col > 0 && in.TypeUnavailable) look.Background = kUnavailableColor;
  // Copied after an id cell's rectangle has shrunk, so the id stays inside its colour, and before
  // the right margin is taken off, so a value's background still fills the cell.
  look.TextRect = look.Rect;
  if (in.Col > 0 && in.Row > 0) {
    if (!look.Text.empty()) {
      // The colour has to be chosen before the prefix is erased, as the prefix is the only sign of
      // an alarm.
      if (look.Text.front() == 'A') look.TextColor = kAlarmTextColor;
      look.Text.erase(look.Text.begin());  // the prefix
    }
    look.Centered = false;
    look.TextRect.Width -= kValueRightMargin;
  }
  return look;
}

// ---- Columns ----

std::string ColumnsKeyText(const TColumnFlags& flags) {
  std::string text;
  for (const bool shown : flags) text += shown ? '1' : '0';
  return text;
}

TColumnFlags ParseColumnsKey(std::string_view text) {
  TColumnFlags flags{};
  // The length check lets a short text hide the remaining slots: "101" shows slots 1 and 3.
  // Characters beyond the sixth are ignored.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < text.size() && text[i] == '1';
  return flags;
}

TColumnFlags DefaultTextColumns() {
  return {false, false, true, false, false, false};
}

}  // namespace zrv
