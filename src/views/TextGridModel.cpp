/*
 * Keeps a grid of strings with its sizes and fills it from the values of a counter store, without
 * drawing anything. SetColumnCount maps the enabled slots to grid columns and SetChannelCount maps
 * the enabled channels to rows; UpdateValues then writes the value texts into that frame, and
 * DoSizeChanged fits fonts and widths to what the texts needed. ResizeNeeded links these steps:
 * new columns, new rows or a wider text raise it, and a completed DoSizeChanged lowers it. Cell,
 * size and font changes are gathered in FChanged, so that a caller can skip repainting a steady
 * display.
 */
#include "views/TextGridModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "data/Tavro_DataManagement.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {

// ---- TStoreGridValues ----

int32_t TStoreGridValues::ChannelCount(bool virtualChannels) {
  // Every method of this class uses store_ without a check, so the adapter must be built with a
  // non-null store.
  return virtualChannels ? store_->GetVirtualChannelCount() : store_->GetChannelCount();
}

std::string TStoreGridValues::ValueString(int32_t type, int32_t channel, bool virtualChannels) {
  return virtualChannels ? store_->GetVirtualValueString(type, channel)
                         : store_->GetValueString(type, channel);
}

std::string TStoreGridValues::Caption(int32_t type, bool shortForm) {
  return shortForm ? store_->GetCaptionShort(type) : store_->GetCaption(type);
}

bool TStoreGridValues::IsValueTypeAvailable(int32_t type) {
  return store_->IsValueTypeAvailable(type);
}

bool TStoreGridValues::IsClockAlarm(int32_t channel) {
  return store_->IsClockAlarm(channel);
}

// ---- The string grid ----

TTextGridModel::TTextGridModel(std::string debugName) : FDebugName(std::move(debugName)) {
  // Columns come first, while there are still no rows, so both start with empty cell lists;
  // SetRowCount then gives each of them two cells. The result is one id column, one value column,
  // a caption row and one value row.
  SetColCount(2);
  SetRowCount(2);
}

void TTextGridModel::Debug(const std::string& text) const {
  zrv::Debug(dbgTextChild, FDebugName + text);
}

void TTextGridModel::SetColCount(int32_t count) {
  // The id column cannot be removed: 0 or a negative count becomes 1.
  count = std::max(count, 1);
  if (count != ColCount()) FChanged = true;
  FColWidths.resize(static_cast<std::size_t>(count), kDefaultColWidth);
  // A new column gets as many cells as there are rows now. Cell and SetCell check the row only
  // against FRowHeights, so a shorter column would be read past its end.
  FCells.resize(static_cast<std::size_t>(count), std::vector<std::string>(FRowHeights.size()));
}

void TTextGridModel::SetRowCount(int32_t count) {
  count = std::max(count, 1);
  if (count != RowCount()) FChanged = true;
  FRowHeights.resize(static_cast<std::size_t>(count), kDefaultRowHeight);
  // Every column must follow the new row count for the same reason; rows cut off here lose their
  // texts.
  for (auto& column : FCells) column.resize(static_cast<std::size_t>(count));
}

const std::string& TTextGridModel::Cell(int32_t col, int32_t row) const {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::string kEmpty;
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return kEmpty;
  return FCells[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
}

bool TTextGridModel::SetCell(int32_t col, int32_t row, const std::string& text) {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return false;
  std::string& cell = FCells[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
  // An equal text leaves FChanged alone, which is what keeps a display with unchanged values from
  // being repainted.
  if (cell == text) return false;
  cell = text;
  FChanged = true;
  return true;
}

int32_t TTextGridModel::ColWidth(int32_t col) const {
  return col >= 0 && col < ColCount() ? FColWidths[static_cast<std::size_t>(col)] : 0;
}

int32_t TTextGridModel::RowHeight(int32_t row) const {
  return row >= 0 && row < RowCount() ? FRowHeights[static_cast<std::size_t>(row)] : 0;
}

void TTextGridModel::SetColWidth(int32_t col, int32_t width) {
  if (col < 0 || col >= ColCount()) return;
  int32_t& w = FColWidths[static_cast<std::size_t>(col)];
  // The comparison uses the clamped width, so setting -5 on a column of width 0 is no change.
  if (w != std::max(width, 0)) FChanged = true;
  w = std::max(width, 0);
}

void TTextGridModel::SetRowHeight(int32_t row, int32_t height) {
  if (row < 0 || row >= RowCount()) return;
  int32_t& h = FRowHeights[static_cast<std::size_t>(row)];
  if (h != std::max(height, 0)) FChanged = true;
  h = std::max(height, 0);
}

// ---- Value columns ----

int32_t TTextGridModel::ShownSlots() const {
  return static_cast<int32_t>(std::count(ColumnEnabled.begin(), ColumnEnabled.end(), true));
}

std::string TTextGridModel::ColumnCaption(ITextGridValues* values, int32_t slot, bool virtualChannels) const {
  // Slots count from 1 and value types from 0, so slot 3 asks for type 2.
  if (values == nullptr || slot < 1 || slot > kValueSlots) return {};
  const int32_t type = slot - 1;
  std::string caption = values->Caption(type, virtualChannels);
  // BuildColumns and DoSizeChanged recognise an unavailable type by searching the caption for this
  // exact suffix, so the three places must change together.
  if (!values->IsValueTypeAvailable(type)) caption += " (-)";
  return caption;
}

void TTextGridModel::SetColumnCount(ITextGridValues* values, bool virtualChannels) {
  try {
    // BuildColumns clears ColumnsChanged in its last statement, so after an exception the flag
    // keeps the value it had before the call.
    BuildColumns(values, virtualChannels);
  } catch (const std::exception& e) {
    // The grid keeps what was done so far.
    DebugError(dbgTextChild,
               FDebugName + ".SetColumnCount ignore Exception " + ExceptionClassName(e) + " " + e.what());
  }
}

void TTextGridModel::BuildColumns(ITextGridValues* values, bool virtualChannels) {
  // The widths are forgotten because they belong to the texts seen so far; the next UpdateValues
  // collects them again from zero.
  Widths.fill({});
  SetColCount(ShownSlots() + 1);
  ResizeNeeded = true;
  SetCell(0, 0, "+");
  CaptionUnavailable = false;
  int32_t c = 0;
  for (int32_t i = 1; i <= kValueSlots; ++i) {
    const auto s = static_cast<std::size_t>(i - 1);
    if (!ColumnEnabled[s]) {
      // Hidden slots get 0 and shown ones are numbered without gaps. With only slots 1 and 3
      // enabled, ColumnIndex becomes 1, 0, 2, 0, 0, 0 and the grid has three columns, the id
      // column included.
      ColumnIndex[s] = 0;
      continue;
    }
    ++c;
    const std::string caption = ColumnCaption(values, i, virtualChannels);
    SetCell(c, 0, caption);
    if (caption.find(" (-)") != std::string::npos) CaptionUnavailable = true;
    ColumnIndex[s] = c;
  }
  ColumnsChanged = false;
}

int32_t TTextGridModel::ColumnToType(int32_t col) const {
  // Column 0 must be refused here, because 0 in ColumnIndex marks a hidden slot and the search
  // would otherwise return the first hidden one.
  if (col <= 0) return 0;
  for (int32_t i = 0; i < kValueSlots; ++i) {
    if (ColumnIndex[static_cast<std::size_t>(i)] == col) return i + 1;
  }
  return 0;
}

bool TTextGridModel::HideColumn(int32_t col) {
  // The last shown slot stays, so a click can never leave the grid without a value column.
  if (ShownSlots() < 2) return false;
  if (const int32_t slot = ColumnToType(col); slot > 0) {
    // Only the flag changes here. ColumnIndex and the cells keep the old layout until
    // SetColumnCount runs, and ColumnsChanged tells the caller that this is due.
    ColumnEnabled[static_cast<std::size_t>(slot - 1)] = false;
    ColumnsChanged = true;
  }
  return true;
}

// ---- Rows ----

bool TTextGridModel::SetChannelCount(int32_t n, const TTavro_ChannelData& channels) {
  if (n < 1 || n > TTavro_ChannelData::kChannels) return false;
  int32_t shown = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (channels.GetEnabled(k)) ++shown;
  }
  // The extra row is the caption row. RowsInitialised forces the first build even when the count
  // already matches: a new grid has two rows, just what one enabled channel needs, but its map is
  // still empty.
  if (RowCount() == shown + 1 && RowsInitialised) return false;
  SetRowCount(shown + 1);
  ResizeNeeded = true;
  int32_t r = 0;
  // The loop runs over all channels, not just 1..n, so that channels beyond n or disabled lose an
  // old row number. With channels 2 and 5 enabled and n = 4, channel 2 gets row 1 and channel 5
  // gets 0.
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    if (channels.GetEnabled(k) && k <= n) {
      ++r;
      SetCell(0, r, channels.GetId(k));
      Colors[static_cast<std::size_t>(r)] = channels.GetColor(k);
      ChannelRow[ks] = r;
    } else {
      ChannelRow[ks] = 0;
    }
  }
  RowsInitialised = true;
  return true;
}

void TTextGridModel::SetVirtualRows(const TTavro_ChannelData& channels) {
  int32_t r = 0;
  for (int32_t i = 1; i <= TTavro_ChannelData::kChannels; ++i) {
    // Here the row count limits the channel number as well as the row: with four rows only
    // channels 1 to 3 are considered.
    if (!channels.GetEnabled(i) || i >= RowCount()) continue;
    ++r;
    if (r >= RowCount()) break;
    SetCell(0, r, channels.GetId(i));
    Debug(".SetVirtualChannels r=" + std::to_string(r) + ", Id=" + Cell(0, r));
    Colors[static_cast<std::size_t>(r)] = channels.GetColor(i);
  }
}

int32_t TTextGridModel::RowToChannel(int32_t row) const {
  // Searching downwards makes the highest channel win if several share a row; LowestRowChannel
  // searches upwards for the opposite answer.
  for (int32_t k = TTavro_ChannelData::kChannels; k >= 1; --k) {
    if (ChannelRow[static_cast<std::size_t>(k)] == row) return k;
  }
  return 0;
}

int32_t TTextGridModel::LowestRowChannel(int32_t row) const {
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    if (ChannelRow[static_cast<std::size_t>(k)] == row) return k;
  }
  return 0;
}

// ---- One display update ----

void TTextGridModel::UpdateValues(ITextGridValues& values, int32_t n, bool virtualChannels,
                                  const TTavro_ChannelData& channels, char decSep,
                                  const ITextMeasurer& measurer) {
  int32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (!channels.GetEnabled(k)) continue;
    // Rows are counted over the enabled channels in rising order, the same way SetChannelCount
    // numbers them. ChannelRow is not read, so the two loops must stay in step for a value to land
    // beside its id.
    ++r;
    if (r >= RowCount()) break;
    try {
      for (int32_t i = 1; i <= kValueSlots; ++i) {
        const auto s = static_cast<std::size_t>(i - 1);
        if (!ColumnEnabled[s]) continue;
        try {
          const int32_t t = i - 1;
          // Only types 2 and 3 of real channels can show an alarm; for the others the store is not
          // asked.
          const bool alarm = !virtualChannels && (t == 2 || t == 3) && values.IsClockAlarm(k);
          // Widths[s] and ResizeNeeded are passed by reference: the call records the text's size
          // and asks for a new fitting when the column grows.
          const std::string text = AlignValueText(values.ValueString(t, k, virtualChannels), alarm, decSep,
                                                  Widths[s], measurer, FontSize, ResizeNeeded);
          SetCell(ColumnIndex[s], r, text);
        } catch (const std::exception& e) {
          DebugException(FDebugName + ".UpdateDisplay row/Channel " + std::to_string(k) + ", column " +
                             std::to_string(i) + " failed",
                         e);
          // Rethrowing passes the original exception to the outer handler, which adds its own line
          // for the row before the caller sees it.
          throw;
        }
      }
    } catch (const std::exception& e) {
      DebugException(FDebugName + ".UpdateDisplay row/Channel " + std::to_string(k) + " failed", e);
      throw;
    }
  }
  // While a shown type is unavailable the fitting runs on every update.
  if (CaptionUnavailable) {
    // DoSizeChanged sets the flag again while a caption still carries the suffix, so the
    // repetition ends by itself once every shown type is available.
    CaptionUnavailable = false;
    ResizeNeeded = true;
  }
}

void TTextGridModel::ClearValues(const std::string& text) {
  for (int32_t c = 1; c < ColCount(); ++c) {
    for (int32_t r = 1; r < RowCount(); ++r) SetCell(c, r, "");
  }
  // This comes after the clearing loop, which would wipe the text. GridCellLook drops the first
  // character of a value cell, so a text painted through it needs a leading prefix.
  SetCell(1, 1, text);
}

// ---- Font fitting ----

void TTextGridModel::DoSizeChanged(ITextGridValues* values, bool virtualChannels,
                                   const ITextMeasurer& measurer, int32_t clientWidth, bool scrollBarShown) {
  if (!ResizeNeeded) return;
  try {
    TFontFitInput in;
    in.ClientWidth = clientWidth;
    in.ScrollBarShown = scrollBarShown;
    in.ColumnCount = ColCount();
    in.FontSize = FontSize;
    std::vector<std::size_t> slots;
    for (int32_t i = 1; i <= kValueSlots; ++i) {
      const auto s = static_cast<std::size_t>(i - 1);
      if (!ColumnEnabled[s]) continue;
      TFitColumn column;
      // The additional digit leaves room for the prefix that AlignValueText puts in front, which
      // MaxChars does not count.
      column.Digits.assign(static_cast<std::size_t>(Widths[s].MaxChars + 1), '0');
      column.Caption = ColumnCaption(values, i, virtualChannels);
      // A slot can be enabled before the columns are rebuilt, and then it has no valid grid column
      // yet.
      column.HasGridColumn = ColumnIndex[s] > 0 && ColumnIndex[s] < ColCount();
      if (column.Caption.find(" (-)") != std::string::npos) CaptionUnavailable = true;
      SetCell(ColumnIndex[s], 0, column.Caption);
      in.Columns.push_back(std::move(column));
      // slots runs parallel to in.Columns, so fit.ColumnWidths[j] can be traced back to its slot
      // once the hidden ones are left out.
      slots.push_back(s);
    }
    const TFontFitResult fit = FitGridFont(in, measurer);
    if (fit.Corrected) Debug(" Font korrigieren Size=" + std::to_string(fit.FontSize));
    if (FontSize != fit.FontSize || CaptionFontSize != fit.CaptionFontSize) FChanged = true;
    FontSize = fit.FontSize;
    // Row 0 is included here and gets its own caption height further down, so that call must stay
    // after this loop.
    for (int32_t r = 0; r < RowCount(); ++r) SetRowHeight(r, fit.RowHeight);
    SetColWidth(0, fit.FixedColWidth);
    for (std::size_t j = 0; j < slots.size(); ++j) {
      if (!in.Columns[j].HasGridColumn) continue;
      const int32_t c = ColumnIndex[slots[j]];
      if (fit.Extra > 0) {
        Debug(".Col=" + std::to_string(c) +
              ", ColWidth alt=" + std::to_string(fit.ColumnWidths[j] - fit.Extra) +
              ", neu=" + std::to_string(fit.ColumnWidths[j]));
      }
      SetColWidth(c, fit.ColumnWidths[j]);
    }
    CaptionFontSize = fit.CaptionFontSize;
    SetRowHeight(0, fit.CaptionRowHeight);
    Debug(".DoSizeChanged FontSize=" + std::to_string(FontSize) +
          " CaptionFontSize=" + std::to_string(CaptionFontSize));
    // Lowered only after everything succeeded; after an exception it stays set and the next call
    // tries the fitting again.
    ResizeNeeded = false;
  } catch (const std::exception& e) {
    DebugException(FDebugName + ".DoSizeChanged failed", e);
    throw;
  }
}

}  // namespace zrv
