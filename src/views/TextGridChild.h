// What the value grid window and its siblings (Allan table, VKP value, raw
// data and sensor value windows) share: the colour panel on top, the string
// grid (a TTextGridModel shown by a TTextGrid), the channel selector that
// serves as the window's channel table in a strip at the bottom (shown by
// the raw and sensor windows on a click on the corner cell, never by the
// others), the channel-to-row map with the colours of the rows, and debug
// lines in the area "TextChild". Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "views/ChildWin.h"
#include "views/TextGridModel.h"
#include "views/TextGridRules.h"

namespace zrv {

class TTextGrid;
class TTavro_Channels;

class TTextGridChild : public TMDIChild {
 public:
  struct TLayout {
    int32_t StripHeight = 36;        // the strip of the channel selector
    bool StripIsBottomPanel = true;  // its shown state is saved ("BottomVis")
  };

  TTextGridChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent,
                 const std::string& debugName, const TLayout& layout);
  ~TTextGridChild() override;

  // The system beep by default.
  std::function<void()> Beep;

  // A click on fixed cell (index, 0) when isColumn, else (0, index).
  virtual void DataGridHeaderClick(bool isColumn, int32_t index) = 0;
  // The background of a channel's cells: white.
  virtual TColor GetBackgroundColor(int32_t channel);

  // A resize flags the fitting of the font (the next DoSizeChanged).
  void FormResize() override;

  const TTextGridModel& Model() const { return FModel; }
  TTextGrid* DataGrid() const { return FDataGrid; }
  TTavro_Channels* TavroChannels() const { return FTavroChannels; }
  QWidget* ColorPanel() const { return FColorPanel; }
  QWidget* Strip() const { return FStrip; }
  // The highest channel shown in row; 0 for none.
  int32_t RowToChannel(int32_t row) const { return FModel.RowToChannel(row); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

  void TextDebug(const std::string& text) const;
  void TextDebugError(const std::string& text) const;
  void LayOut();
  // A window that cannot show its source any more: the error line, then one
  // close (CloseOnce).
  void CloseLater(const std::string& why);

  // UpdateSession's first step: base 2 only has its flags cleared. A change
  // of base 1 clears them too, then closes the window (why) when the source
  // is none it shows, else binds the new source's stores (BindStores). True
  // when the update goes on with base 1.
  bool BeginSessionUpdate(int32_t base, bool shows, const std::string& why);
  // Takes the stores of base 1's source; BeginSessionUpdate calls it on a change.
  virtual void BindStores() {}
  // UpdateSession's steps for a source shown: the values of a source opened
  // on "none" cleared, the debug line of its colour and name, base 1's update.
  void ShowSession(const TSessionItem& session, const std::string& head);
  // head + "Color=0123ABCD, Friendly=name".
  void DebugSessionLine(const std::string& head, const TSessionItem& session) const;

  // ReadSettings' first step: false without settings, else the base's keys
  // and the debug line.
  bool ReadBaseSettings(const std::shared_ptr<TAppSettings>& settings, const std::string& prefix);
  // SaveSettings: nothing without settings; under one update the base's
  // keys, the debug line, then own (the window's keys).
  void SaveSettingsWith(const std::shared_ptr<TAppSettings>& settings, const std::string& prefix,
                        const std::function<void()>& own);
  // The settings the main window saves every window into, while the window
  // has a prefix of its own (a window never read or saved writes no bare
  // key); else null.
  std::shared_ptr<TAppSettings> PrefixSettings() const;
  // SaveColumnEnabled of the windows with a choice of columns: the debug
  // line, then text as "Columns" under the prefix; iniVersion > 0 raises the
  // file's version first.
  void WriteColumnsKey(const std::string& text, int32_t iniVersion = 0);
  // The header click of the windows whose model holds the value columns
  // (value grid, VKP): the corner cell runs viewText with this window, a
  // caption hides its column (the last one shown only beeps) and saves the
  // choice (save), an id cell disables its channel; the caption follows a
  // change of the columns.
  void ValueColumnHeaderClick(bool isColumn, int32_t index, const std::function<void(TMDIChild*)>& viewText,
                              const std::function<void()>& save);

  // DoSizeChanged: fit runs only while a resize is flagged; then the flag is
  // cleared and the grid repainted. What fit throws is logged and passed on.
  void FitWhenNeeded(const std::function<void()>& fit);
  // The grid's part of a fitting's input: client width, scroll bar, grid
  // line, columns and the font size now.
  void FillFitFrame(TGridFitFrame& in) const;
  // A value column's fitted width; the debug line head + col + ", ColWidth
  // alt=..., neu=..." when extra pixels were added.
  void SetFittedColWidth(const std::string& head, int32_t col, int32_t width, int32_t extra);
  // Rows of the enabled channels among 1..n (nothing outside 1..24): the
  // selector's channel count, then the map rebuilt when the number of shown
  // rows changed; numbersAsIds writes the channel numbers into the id cells.
  // True when the rows were rebuilt.
  bool BuildRows(int32_t n, bool numbersAsIds);
  // The selector's colours for the rows shown.
  void RefreshRowColors();
  // The corner cell of the raw and sensor windows: shows or hides the
  // selector strip, "-" while shown, "+" while hidden.
  void ToggleStrip();
  // An id cell: disables the channel of the row (the lowest one).
  void DisableRowChannel(int32_t row);
  // The header click of the raw and sensor windows: the corner cell toggles
  // the selector strip, an id cell disables its channel.
  void StripHeaderClick(bool isColumn, int32_t index);
  // The first row's id "1" (until the rows are built), the placeholder of
  // its first value and the id column's width. Returns the placeholder:
  // prefix + "no connection" for a session opened on "none", else prefix +
  // "no data" (the value grid's texts start with their prefix " ").
  std::string SetFirstCells(const std::string& prefix = {});
  // A session opened on "none": every value cell says prefix + "no connection".
  void ClearValuesIfUnconnected(const TSessionItem& session, const std::string& prefix = {});
  // The colours of a cell for its look.
  void PrepareColors(TCellLookInput& in);
  // The grid changed: scroll bar and repaint.
  void GridChanged();

  TTextGridModel FModel;
  QWidget* FColorPanel = nullptr;
  TTextGrid* FDataGrid = nullptr;
  QWidget* FStrip = nullptr;
  TTavro_Channels* FTavroChannels = nullptr;
  TLayout FLayout;
};

// "0123ABCD": the colour as 8 hexadecimal digits.
std::string ColorHex(TColor color);
// The display decimal separator of the program's settings.
char DisplayDecimalSeparator();

}  // namespace zrv
