/*
 * Works out fonts, column widths, settings texts and cell looks for the sibling text windows from
 * plain inputs, keeping nothing between calls. The three fitters share one path: join the sample
 * texts, grow the font while they are narrower than the room left, shrink it while they are too
 * wide, and give up one size for a scroll bar. They then measure column by column, since
 * separately measured widths can add up differently from the joined text, and correct the size
 * before sharing out spare pixels. SensorValueText supplies the other half of the cycle: it
 * updates the caller's widths and reports when a new fit is needed.
 */
#include "views/TextSiblingRules.h"

#include <algorithm>
#include <cmath>

#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "views/Tavro_AllanPlotLayout.h"

namespace zrv {

namespace {

// Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. Ordinary rounding here would
// shift some fonts and row heights by one.
int32_t Round(double value) {
  return static_cast<int32_t>(RoundBankers(value));
}

int32_t Clamp(int32_t size) {
  return std::clamp(size, kMinFontSize, kMaxFontSize);
}

}  // namespace

// ---- Allan table ----

TTauFlags DefaultAllanTauColumns() {
  TTauFlags flags{};
  // The remainder picks j = 1, 4, 7, 10, 13, 16 and 19, seven columns in all.
  for (int32_t j = 1; j <= kAllanTauColumns; ++j) flags[static_cast<std::size_t>(j - 1)] = j % 3 == 1;
  return flags;
}

std::string AllanColumnsKeyText(const TTauFlags& flags) {
  std::string text;
  for (const bool shown : flags) text += shown ? '1' : '0';
  return text;
}

TTauFlags ParseAllanColumnsKey(std::string_view text) {
  TTauFlags flags{};
  // Any text length is accepted: "1001" shows taus 1 and 4 and hides the rest, and characters
  // beyond the nineteenth are ignored.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < text.size() && text[i] == '1';
  return flags;
}

std::array<int32_t, kAllanTauColumns> AllanTauColumns(const TTauFlags& flags) {
  std::array<int32_t, kAllanTauColumns> columns{};
  int32_t c = 0;
  // Flags starting 1, 0, 0, 1 give columns 1, 0, 0, 2. Zero can mean hidden because the numbering
  // of shown taus starts at 1.
  for (std::size_t j = 0; j < flags.size(); ++j) columns[j] = flags[j] ? ++c : 0;
  return columns;
}

bool HideAllanTau(TTauFlags& flags, int32_t j) {
  if (j < 1 || j > kAllanTauColumns) return false;
  // The count ignores which tau is meant: with one shown, a request for an already hidden tau is
  // refused too. With two or more shown, such a request returns true and changes nothing.
  if (std::count(flags.begin(), flags.end(), true) <= 1) return false;
  flags[static_cast<std::size_t>(j - 1)] = false;
  return true;
}

std::string AllanTauCaption(int32_t index, int32_t intervalMs, char decSep) {
  if (index < 1 || index > kAllanTauColumns) return {};
  // Both factors are widened first, so the product is formed in 64 bits and a long interval times
  // a large tau does not overflow 32.
  const auto ms = static_cast<int64_t>(intervalMs) * static_cast<int64_t>(AllanTau(index - 1));
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 keeps the leading zeros: 2050 ms leaves 50, "1050" becomes "050", and trimming
    // gives "2.05 s". The remainder is not 0, so the trimming loop stops at a nonzero digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += decSep + fraction;
  }
  return text + " s";
}

std::string AllanValueText(double value, const TFormatSettings& fs) {
  // Negative zero compares equal to 0 as well, so it also shows "0".
  if (value == 0) return "0";
  return FloatToStrExponent(value, 4, 2, fs);
}

TAllanFitResult FitAllanFont(const TAllanFitInput& in, const ITextMeasurer& measurer) {
  std::string all;
  for (const std::string& s : in.Samples) all += s;
  const int32_t g = (in.ColumnCount + 1) * in.GridLineWidth;
  // The fixed column's width depends on the font size, so the room left has to be worked out anew
  // at each step.
  const auto avail = [&](int32_t size) { return in.ClientWidth - FixedColumnWidth(size) - g; };
  int32_t size = Clamp(in.FontSize);
  // Growth stops at the first size that is no longer narrower than its room. The second loop then
  // steps back until the text is strictly narrower, so an exact fit also loses a size.
  int32_t w = measurer.TextWidth(all, size);
  while (w < avail(size) && size < kMaxFontSize) w = measurer.TextWidth(all, ++size);
  while (avail(size) <= w && size > 8) w = measurer.TextWidth(all, --size);
  if (in.ScrollBarShown && size > 8) --size;

  TAllanFitResult r;
  r.RowHeight = FixedColumnWidth(size);
  // Fills r.ColumnWidths as a side effect and must run again after every size change, or the
  // widths would belong to the old font.
  const auto widths = [&](int32_t s) {
    r.ColumnWidths.clear();
    int32_t sum = 0;
    for (const std::string& sample : in.Samples) {
      r.ColumnWidths.push_back(measurer.TextWidth(sample, s));
      sum += r.ColumnWidths.back();
    }
    return sum;
  };
  int32_t t = widths(size);
  if (in.ClientWidth <= FixedColumnWidth(size) + t + g && size > 8) {
    --size;
    r.Corrected = true;
    t = widths(size);
  }
  int32_t spare = in.ClientWidth - t - FixedColumnWidth(size) - g;
  // ColumnCount includes the fixed column, which gets no share. With 5 columns, 23 spare pixels
  // give 5 to each of the other four and leave 3 unused.
  if (in.ColumnCount > 1) spare /= in.ColumnCount - 1;
  if (spare > 0) {
    r.Extra = spare;
    for (int32_t& width : r.ColumnWidths) width += spare;
  }
  r.FontSize = size;
  r.FixedColWidth = FixedColumnWidth(size);
  return r;
}

// ---- VKP value window ----

std::string VkpColumnsKeyText(const TVkpFlags& flags) {
  std::string text;
  for (const bool shown : flags) text += shown ? "1, " : "0, ";
  return text;
}

bool ParseVkpColumnsKey(std::string_view text, TVkpFlags& flags) {
  if (text.empty()) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes text.size(), so a trailing separator yields a last empty part: "1, 1, 0, 0,
  // " splits into five, and only the first four are read.
  while (start <= text.size()) {
    const std::size_t at = text.find(", ", start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < parts.size() && parts[i] == "1";
  return true;
}

TVkpFlags DefaultVkpColumns() {
  return {true, true, false, false};
}

int32_t VkpMaxFontSize(int32_t clientHeight, int32_t captionRowHeight, int32_t visibleRows) {
  if (visibleRows <= 0) return -1;
  // The division drops the remainder: a height of 200 with a caption row of 20 and 9 rows gives 20
  // pixels a row, and 20 / 1.6 = 12.5 rounds to 12.
  const int32_t rowHeight = (clientHeight - captionRowHeight) / visibleRows;
  return Round(rowHeight / 1.6);
}

TVkpFitResult FitVkpFont(const TVkpFitInput& in, const ITextMeasurer& m) {
  std::string allDigits;
  std::string allCaptions;
  for (const TVkpFitColumn& c : in.Columns) {
    allDigits += c.Digits;
    allCaptions += c.Caption;
  }
  const int32_t g = (in.ColumnCount + 1) * in.GridLineWidth;
  const auto avail = [&](int32_t f) { return in.ClientWidth - FixedColumnWidth(f) - g; };
  TVkpFitResult r;
  int32_t f = Clamp(in.FontSize);
  // The caption font fills the width the cell font leaves now.
  int32_t cfs = Clamp(in.CaptionFontSize);
  const int32_t a = avail(f);
  int32_t w = m.TextWidth(allCaptions, cfs);
  while (w < a && cfs < kMaxFontSize) w = m.TextWidth(allCaptions, ++cfs);
  while (w > a && cfs > 8) w = m.TextWidth(allCaptions, --cfs);
  // The height's limit; one below 8 (a very low window) counts as 8.
  const int32_t limit = std::clamp(in.MaxFontSize, 8, kMaxFontSize);
  // Limited reports only a starting size above the limit. With a limit of 12, a start at 14 is cut
  // and flagged; a start at 10 that grows to 12 is not.
  if (limit < f) {
    f = limit;
    r.Limited = true;
  }
  w = m.TextWidth(allDigits, f);
  while (w < avail(f) && f < limit) w = m.TextWidth(allDigits, ++f);
  while (w > avail(f) && f > 8) w = m.TextWidth(allDigits, --f);
  if (in.ScrollBarShown && f > 8) --f;

  std::vector<int32_t> cw(in.Columns.size(), 0);
  // Stores each caption's width in cw at the current caption size, but sums only the entries that
  // have a grid column. columnSum uses cw, so the caption font must be settled first.
  const auto captionSum = [&] {
    int32_t sum = 0;
    for (std::size_t i = 0; i < in.Columns.size(); ++i) {
      cw[i] = m.TextWidth(in.Columns[i].Caption, cfs);
      if (in.Columns[i].HasGridColumn) sum += cw[i];
    }
    return sum;
  };
  int32_t sum = captionSum();
  while (in.ClientWidth <= FixedColumnWidth(f) + sum + g && cfs > 8) {
    --cfs;
    sum = captionSum();
  }
  const auto columnSum = [&] {
    r.ColumnWidths.assign(in.Columns.size(), 0);
    int32_t total = 0;
    for (std::size_t i = 0; i < in.Columns.size(); ++i) {
      if (!in.Columns[i].HasGridColumn) continue;
      // A column must hold both its digits and its caption. Where the caption is the wider,
      // shrinking f narrows only the fixed column, and the loop below may run down to 8.
      r.ColumnWidths[i] = std::max(m.TextWidth(in.Columns[i].Digits, f), cw[i]);
      total += r.ColumnWidths[i];
    }
    return total;
  };
  sum = columnSum();
  while (in.ClientWidth <= FixedColumnWidth(f) + sum + g && f > 8) {
    --f;
    sum = columnSum();
  }
  int32_t extra = in.ClientWidth - sum - FixedColumnWidth(f) - g;
  if (in.ColumnCount > 1) extra /= in.ColumnCount - 1;
  if (extra > 0) {
    r.Extra = extra;
    for (std::size_t i = 0; i < in.Columns.size(); ++i) {
      if (in.Columns[i].HasGridColumn) r.ColumnWidths[i] += extra;
    }
  }
  r.FontSize = f;
  r.FixedColWidth = FixedColumnWidth(f);
  r.RowHeight = Round(1.6 * f);
  r.CaptionFontSize = cfs;
  r.CaptionRowHeight = Round(1.6 * cfs);
  return r;
}

// ---- Raw data and sensor value windows ----

TLineFitResult FitLineFont(const TLineFitInput& in, const ITextMeasurer& m) {
  std::string line;
  for (const std::string& item : in.Items) line += item;
  const int32_t g = (in.ColumnCount + 1) * in.GridLineWidth;
  const auto avail = [&](int32_t f) { return in.ClientWidth - FixedColumnWidth(f) - g; };
  int32_t f = Clamp(in.FontSize);
  int32_t w = m.TextWidth(line, f);
  // A caption wider than the line decides the size, measured at full width.
  if (w < Round(0.7 * m.TextWidth(in.Caption, f))) {
    // With a line of 100 pixels and a caption of 150, 0.7 x 150 = 105 is wider, so the caption
    // takes over the size search.
    line = in.Caption;
    w = Round(0.7 * m.TextWidth(in.Caption, f));
  }
  while (w < avail(f) && f < kMaxFontSize) w = m.TextWidth(line, ++f);
  while (w >= avail(f) && f > kMinFontSize) w = m.TextWidth(line, --f);
  if (in.ScrollBarShown && f > kMinFontSize) --f;

  TLineFitResult r;
  // Taken before the correction below: a font corrected from 10 to 9 keeps the row height of 16.
  r.RowHeight = Round(1.6 * f);
  const auto widths = [&] {
    r.ColumnWidths.assign(in.Items.size(), 0);
    int32_t sum = 0;
    for (std::size_t c = 1; c <= in.Items.size(); ++c) {
      // Items without a grid column keep the width 0 from assign: with ColumnCount 2, only the
      // first item is measured.
      if (static_cast<int32_t>(c) >= in.ColumnCount) break;
      r.ColumnWidths[c - 1] = m.TextWidth(in.Items[c - 1], f);
      sum += r.ColumnWidths[c - 1];
    }
    return sum;
  };
  int32_t sum = widths();
  if (sum + FixedColumnWidth(f) + g >= in.ClientWidth && f > kMinFontSize) {
    --f;
    r.Corrected = true;
    sum = widths();
  }
  int32_t extra = in.ClientWidth - sum - FixedColumnWidth(f) - g;
  if (in.FillExactly) {
    r.Extra = extra;
    // The first column absorbs the whole difference: 300 pixels less 250 for the text, 40 fixed
    // and 3 for lines leaves 7, and 257 + 40 + 3 is 300 again.
    if (!r.ColumnWidths.empty() && in.ColumnCount > 1) r.ColumnWidths[0] += extra;
  } else {
    if (in.ColumnCount > 1) extra /= in.ColumnCount - 1;
    if (extra > 0) {
      r.Extra = extra;
      for (std::size_t c = 1; c <= r.ColumnWidths.size(); ++c) {
        if (static_cast<int32_t>(c) < in.ColumnCount) r.ColumnWidths[c - 1] += extra;
      }
    }
  }
  r.FontSize = f;
  r.FixedColWidth = FixedColumnWidth(f);
  // Size 20 gives a caption of 14 and a row of 22; size 10 would give 7 and is raised to 8, with a
  // row of 13.
  r.CaptionFontSize = std::max(8, Round(0.7 * f));
  r.CaptionRowHeight = Round(1.6 * r.CaptionFontSize);
  return r;
}

std::string SensorValueText(double value, char decSep, TValueColumnWidths& widths,
                            const ITextMeasurer& measurer, int32_t fontSize, bool& resizeNeeded) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = decSep;
  std::string text =
      AlignValueText(FormatFixed(value, 0, 2, fs), false, decSep, widths, measurer, fontSize, resizeNeeded);
  // Relies on AlignValueText putting one character in front of the number. An empty result would
  // make substr throw.
  return text.substr(1);  // no prefix
}

// ---- Cell looks ----

TCellLook SiblingCellLook(const TCellLookInput& in, const TSiblingLookRules& rules) {
  TCellLook look = GridCellLook(in);
  if (in.Row > 0 && in.Col == 0) {
    const int32_t s = Round(rules.IdPad * in.Rect.Height);
    // For a height of 20 and a pad of 0.2, s is 4 and the inset 3: the rectangle moves 3 right and
    // down and loses 7 in width and height.
    const int32_t inset = Round(s / 2.0) + 1;
    look.Rect = in.Rect;
    look.Rect.Width = in.Rect.Width - s - inset;
    look.Rect.Height = in.Rect.Height - s - inset;
    look.Rect.Left += inset;
    look.Rect.Top += inset;
    look.TextRect = look.Rect;
    look.FontSize = Round(0.65 * in.FontSize);
    if (rules.IdFontOneLess && look.FontSize == in.FontSize) --look.FontSize;
  } else if (in.Row > 0 && in.Col > 0) {
    look.Text = in.Text;
    look.TextColor = 0;
    // The match is on the exact text: "0" is centred, "0.00" is not.
    const bool centred = in.Col == rules.CenteredCol || (rules.ZeroCentered && in.Text == "0");
    if (centred) {
      look.Centered = true;
      look.TextRect = look.Rect;
    }
  }
  return look;
}

}  // namespace zrv
