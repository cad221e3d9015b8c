// The Qt-free state of the value grid window (TextWin.h): a string grid
// (cells, column widths, row heights, font sizes), the six value columns
// with the widths their texts reached, the channel-to-row map with the row
// colours, and the operations of the window on them: rows rebuilt only when
// the number of shown channels changes, columns rebuilt from the shown
// slots, the value texts of one display update, the font fitting.
//
// The values come through ITextGridValues (the counter store in the window,
// a fake in tests), the widths through ITextMeasurer. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "views/TextGridRules.h"

namespace zrv {

class TTavro_DataManagement;

// What the grid shows of a counter store. Value types 0..5.
class ITextGridValues {
 public:
  virtual ~ITextGridValues() = default;
  virtual int32_t ChannelCount(bool virtualChannels) = 0;
  virtual std::string ValueString(int32_t type, int32_t channel, bool virtualChannels) = 0;
  virtual std::string Caption(int32_t type, bool shortForm) = 0;
  virtual bool IsValueTypeAvailable(int32_t type) = 0;
  virtual bool IsClockAlarm(int32_t channel) = 0;
};

// ITextGridValues over a counter store; each call takes the store's lock.
class TStoreGridValues : public ITextGridValues {
 public:
  explicit TStoreGridValues(std::shared_ptr<TTavro_DataManagement> store) : store_(std::move(store)) {}
  int32_t ChannelCount(bool virtualChannels) override;
  std::string ValueString(int32_t type, int32_t channel, bool virtualChannels) override;
  std::string Caption(int32_t type, bool shortForm) override;
  bool IsValueTypeAvailable(int32_t type) override;
  bool IsClockAlarm(int32_t channel) override;

 private:
  std::shared_ptr<TTavro_DataManagement> store_;
};

class TTextGridModel {
 public:
  static constexpr int32_t kDefaultColWidth = 180;
  static constexpr int32_t kDefaultRowHeight = 16;
  static constexpr int32_t kDefaultFontSize = 10;
  static constexpr int32_t kMaxRows = TTavro_ChannelData::kChannels + 1;

  // debugName begins every debug line (area "TextChild").
  explicit TTextGridModel(std::string debugName);

  // ---- The string grid ----
  int32_t ColCount() const { return static_cast<int32_t>(FColWidths.size()); }
  int32_t RowCount() const { return static_cast<int32_t>(FRowHeights.size()); }
  // New columns and rows take the default sizes and empty cells.
  void SetColCount(int32_t count);
  void SetRowCount(int32_t count);
  // Empty outside the grid.
  const std::string& Cell(int32_t col, int32_t row) const;
  // Writes only a changed text; false when nothing changed or outside.
  bool SetCell(int32_t col, int32_t row, const std::string& text);
  int32_t ColWidth(int32_t col) const;
  int32_t RowHeight(int32_t row) const;
  void SetColWidth(int32_t col, int32_t width);
  void SetRowHeight(int32_t row, int32_t height);
  int32_t FontSize = kDefaultFontSize;
  int32_t CaptionFontSize = 0;
  // Whether a cell, size or count changed since the last call: a steady
  // display is not repainted.
  bool TakeChanged() { return std::exchange(FChanged, false); }

  // ---- Value columns (slot i = value type i - 1, at [i - 1]) ----
  TColumnFlags ColumnEnabled{true, true, true, true, true, true};
  std::array<int32_t, kValueSlots> ColumnIndex{1, 2, 3, 4, 5, 6};  // grid column, 0 = hidden
  std::array<TValueColumnWidths, kValueSlots> Widths{};
  bool ColumnsChanged = false;
  bool ResizeNeeded = false;
  bool CaptionUnavailable = false;
  int32_t ShownSlots() const;
  // The store's caption of slot 1..6 (the short one for virtual channels),
  // with " (-)" when the type is unavailable; empty without values.
  std::string ColumnCaption(ITextGridValues* values, int32_t slot, bool virtualChannels) const;
  // Rebuilds the columns from the shown slots; forgets the widths seen.
  void SetColumnCount(ITextGridValues* values, bool virtualChannels);
  // The slot (1..6) shown in grid column col; 0 for none.
  int32_t ColumnToType(int32_t col) const;
  // A click on the caption of grid column col: hides its slot. False (the
  // caller beeps) while it is the only slot shown; a column without a slot
  // changes nothing.
  bool HideColumn(int32_t col);

  // ---- Rows (row r shows channel k when ChannelRow[k] = r) ----
  std::array<TColor, kMaxRows> Colors{};       // [r] the channel colour of row r
  std::array<int32_t, kMaxRows> ChannelRow{};  // [k] the row of channel k, 0 = none
  bool RowsInitialised = false;
  // Rows for the enabled channels among 1..n, rebuilt only when their number
  // changes (or the first time): ids, colours and map. Nothing outside
  // 1..24; true when the rows were rebuilt.
  bool SetChannelCount(int32_t n, const TTavro_ChannelData& channels);
  // Ids and colours of the enabled channels below the row count, row by
  // row, after a switch of virtual channels; the map stays.
  void SetVirtualRows(const TTavro_ChannelData& channels);
  // The highest channel of row; 0 for none.
  int32_t RowToChannel(int32_t row) const;
  // The lowest channel of row; 0 for none.
  int32_t LowestRowChannel(int32_t row) const;

  // ---- One display update ----
  // The value cells of channels 1..n enabled in channels, one row each;
  // cells are written only when their text changed. A failing cell ends the
  // update (the exception goes on, after its debug lines).
  void UpdateValues(ITextGridValues& values, int32_t n, bool virtualChannels,
                    const TTavro_ChannelData& channels, char decSep, const ITextMeasurer& measurer);
  // Empties every value cell; cell (1,1) takes text.
  void ClearValues(const std::string& text);

  // ---- Font fitting ----
  // Nothing unless ResizeNeeded: fits the font to clientWidth and sets the
  // font sizes, column widths and row heights; ResizeNeeded goes off.
  void DoSizeChanged(ITextGridValues* values, bool virtualChannels, const ITextMeasurer& measurer,
                     int32_t clientWidth, bool scrollBarShown);

 private:
  void Debug(const std::string& text) const;
  void BuildColumns(ITextGridValues* values, bool virtualChannels);

  std::string FDebugName;
  std::vector<int32_t> FColWidths;
  std::vector<int32_t> FRowHeights;
  std::vector<std::vector<std::string>> FCells;  // [col][row]
  bool FChanged = true;
};

}  // namespace zrv
