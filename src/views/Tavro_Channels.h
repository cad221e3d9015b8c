// The channel selector: a grid of square cells, one per visible channel of
// its own channel table, filled with the channel's colour and showing its id.
// A click switches a channel on or off, marks it for persistence or selects
// it (MouseClickAction); owners hear of every change through the events.
// The cells follow the control's size, in a fixed grid (coFixed) or in one or
// two rows or columns (coHorizontal, coVertical).
//
// Layout arithmetic lives in Tavro_ChannelLayout.h, state and click modes in
// Tavro_ChannelSelection.h; this class paints into a kept image and maps the
// mouse. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_ChannelSelection.h"

class QPainter;

namespace zrv {

class TTavro_Channels : public QWidget {
 public:
  using TTavro_OnChannelEnabled = std::function<void(TTavro_Channels* sender, int32_t channel, bool enabled)>;
  using TNotifyEvent = std::function<void(TTavro_Channels* sender)>;

  // The owner becomes the parent.
  explicit TTavro_Channels(QWidget* owner = nullptr);
  ~TTavro_Channels() override;

  int32_t CellSize() const { return FCellSize; }
  // At least 15; sizes the control to fit its cells.
  virtual void SetCellSize(int32_t value);
  int32_t ChannelFontSize() const;
  void SetChannelFontSize(int32_t size);
  bool ForceOneEnabled() const { return FSelection.ForceOneEnabled(); }
  void SetForceOneEnabled(bool value) { FSelection.SetForceOneEnabled(value); }
  bool Horizontal() const { return FDim.Horizontal; }
  void SetHorizontal(bool value);
  TTavro_ChannelMouseClickAction MouseClickAction() const { return FSelection.MouseClickAction(); }
  void SetMouseClickAction(TTavro_ChannelMouseClickAction action) { FSelection.SetMouseClickAction(action); }
  virtual int32_t GetMaxChannels() const { return FSelection.MaxChannels(); }
  virtual void SetMaxChannels(int32_t value);
  TTavro_ChannelOrientation Orientation() const { return FOrientation; }
  virtual void SetOrientation(TTavro_ChannelOrientation value);
  int32_t SelectedChannel() const { return FSelection.SelectedChannel(); }
  void SetSelectedChannel(int32_t channel) { FSelection.SetSelectedChannel(channel); }
  bool NoSelection() const { return FSelection.NoSelection(); }
  TColor SelectedColor1() const { return FSelection.SelectedColor1(); }
  void SetSelectedColor1(TColor color) { FSelection.SetSelectedColor1(color); }
  TColor SelectedColor2() const { return FSelection.SelectedColor2(); }
  void SetSelectedColor2(TColor color) { FSelection.SetSelectedColor2(color); }
  uint32_t VisibleMask() const { return FSelection.VisibleMask(); }
  // Lays the cells out again and sizes the control to them.
  void SetVisibleMask(uint32_t mask);
  int32_t VisibleCount() const { return FSelection.VisibleCount(); }
  int32_t ColCount() const { return FDim.Cols; }
  int32_t RowCount() const { return FDim.Rows; }
  bool KeepSize() const { return FKeepSize; }
  // A selector that keeps its size is fixed at it, so that a layout cannot
  // squeeze its cells out of view.
  void SetKeepSize(bool value);

  // The embedded table, for its id and name operations.
  TTavro_ChannelData& ChannelData() { return FSelection.Table(); }
  const TTavro_ChannelData& ChannelData() const { return FSelection.Table(); }
  void SetChannelData(const TTavro_ChannelData& data);
  void SetChannelDataAndFlags(const TTavro_ChannelData& data, const TTavro_ChannelData& flagSource);

  TColor GetChannelColor(int32_t channel) const { return ChannelData().GetColor(channel); }
  TColor GetChannelDarkColor(int32_t channel) const { return ChannelData().GetDarkColor(channel); }
  TColor GetChannelLightColor(int32_t channel) const { return ChannelData().GetLightColor(channel); }
  void SetChannelColor(int32_t channel, TColor color) { FSelection.Table().SetColor(channel, color); }
  bool GetChannelEnabled(int32_t channel) const { return FSelection.GetChannelEnabled(channel); }
  bool IsChannelVisible(int32_t channel) const { return FSelection.IsChannelVisible(channel); }
  void SetChannelEnabled(int32_t channel, bool enabled) { FSelection.SetChannelEnabled(channel, enabled); }
  bool GetChannelPersist(int32_t channel) const { return FSelection.GetChannelPersist(channel); }
  void SetChannelPersist(int32_t channel, bool persist) { FSelection.SetChannelPersist(channel, persist); }
  TColor GetCellChannelColor(int32_t col, int32_t row) const {
    return GetChannelColor(CellToChannel(col, row));
  }

  // Paints one cell of an exported legend onto bitmap.
  void DrawChannelCell(int32_t channel, const QRect& rect, QImage& bitmap) const;

  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);

  virtual void FitChannelFontSize();
  virtual void GridCalculateColsRows();
  virtual void BoxResize();
  virtual int32_t CellToChannel(int32_t col, int32_t row) const;
  int32_t GridCalculateCellSize(int32_t cols, int32_t rows) const;

  // Draws the whole control into its kept image and returns that image.
  const QImage& Render();
  // The system beep by default; tests count instead.
  void SetBeep(std::function<void()> beep) { FSelection.Beep = std::move(beep); }

  std::string PersistText = "P";
  TTavro_OnChannelEnabled OnChannelEnabled;
  TTavro_OnChannelEnabled OnChannelSelected;
  TTavro_OnChannelEnabled OnPersistEnabled;
  TNotifyEvent OnDimChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void DrawCell(QPainter& painter, int32_t col, int32_t row) const;
  void Relayout();
  // Sizes the control to its cells (fixed while it keeps its size).
  void ApplyGridSize();

  TTavro_ChannelSelection FSelection;
  TTavro_ChannelOrientation FOrientation = coFixed;
  TChannelGridDim FDim{6, 4, true};
  int32_t FCellSize = kMinChannelCellSize;
  int32_t FResizeLock = 0;
  bool FKeepSize = false;
  int32_t DownCol = -1;
  int32_t DownRow = -1;
  QImage FImage;
};

}  // namespace zrv
