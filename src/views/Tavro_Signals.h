// The panel of one digital-input card: its 32 inputs as lamps that latch
// every change until acknowledged (TSignalPanel), the bit numbers (a row) or
// bit numbers with signal names (a column) in a strip beside them, and, with
// bit 0 last, the four byte values of the input word ("0x1F=31") on yellow.
// One painted widget draws everything into a kept image (Render); a click on
// a lamp acknowledges its change or switches the input inactive or active,
// and the card's data (TLRTData, the owner's) takes the new mask.
//
// The panel keeps its own height (row) or width (column) fitting its parts;
// OnSizeChanged tells the owner, which lays its panels out again.
// Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "sessions/ZRV_LRTData.h"
#include "views/Tavro_SignalPanel.h"

class QPainter;

namespace zrv {

class TLRTPanel : public QWidget {
 public:
  static constexpr int32_t kDefaultHeight = 33;
  static constexpr int32_t kByteLabelPointSize = 10;

  // The owner becomes the parent; the panel takes its width.
  explicit TLRTPanel(QWidget* owner = nullptr);
  ~TLRTPanel() override;

  // Keeps a reference to data (the owner's): its inactive mask goes to the
  // lamps, its names become the lamps' hints and the column's labels, and
  // every mask change by a click is written back into it.
  void SetData(TLRTData* data);
  void SetValue(uint32_t value);
  uint32_t GetValue() const { return FSignalPanel.Value(); }
  bool HasValue() const { return FSignalPanel.HasValue(); }
  void Acknowledge();
  void SetShowAll(bool showAll);
  bool Horizontal() const { return FHorizontal; }
  void SetHorizontal(bool horizontal);
  bool LowBitFirst() const { return FSignalPanel.LowBitFirst(); }
  void SetLowBitFirst(bool lowBitFirst);
  int32_t Count() const { return FSignalPanel.Count(); }
  void SetCount(int32_t count) { FSignalPanel.SetCount(count); }
  // Sizes the panel to its parts and redraws the label strip.
  void PanelResize();
  // Shows the label strip again (display timer).
  void DrawLabelImage();
  void PaintLabels();

  const TSignalPanel& SignalPanel() const { return FSignalPanel; }
  TSignalPanel& SignalPanel() { return FSignalPanel; }
  const TLRTPanelLayout& Parts() const { return FParts; }
  int32_t MaxLabelWidth() const { return FMaxLabelWidth; }
  // Text of byte label k (1..4).
  std::string ByteLabel(int32_t k) const;
  const TLRTData* Data() const { return FData; }

  // Draws the whole panel into its kept image and returns that image.
  const QImage& Render();

  // The panel changed its own height (row) or width (column).
  std::function<void(TLRTPanel* sender)> OnSizeChanged;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The lamp under a point of the panel; 0 for none.
  int32_t LampAtPixel(const QPoint& p) const;
  // The parts for the current size; places the lamp panel (which may lay
  // itself out and ask for a new size).
  void PlaceParts();
  void DrawLamp(QPainter& painter, const TSignalShape& lamp) const;

  TSignalPanel FSignalPanel;
  TLRTPanelLayout FParts;
  bool FHorizontal = true;
  bool FResizeLock = false;
  TLRTData* FData = nullptr;
  int32_t FMaxLabelWidth = 0;
  std::array<std::string, 4> FByteLabels;
  QImage FLabelImage;
  QImage FImage;
  int32_t FDownLamp = 0;
};

}  // namespace zrv
