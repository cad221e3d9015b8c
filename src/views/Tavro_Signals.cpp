/*
 * Feeds a card's inactive mask, names and input word into the lamp panel and draws the result as
 * one widget. PanelResize works out where the parts lie, fits the widget's own thickness to them
 * and redraws the label strip into a kept image; Render then combines that image, the lamps, the
 * separators and the byte values, and paintEvent copies the result to the screen. FParts links the
 * two halves: painting and mouse hits both read it, so it must be renewed whenever size,
 * orientation or lamp thickness changes. FResizeLock keeps the widget's own resizing from starting
 * another layout.
 */
#include "views/Tavro_Signals.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/ZRV_DebugConf.h"
#include "views/QtGuard.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

QRect ToQRect(const TSignalRect& r) {
  return QRect(r.Left, r.Top, r.Width, r.Height);
}

// One part of a lamp in its shape: the outline inside the rectangle.
void DrawShape(QPainter& painter, TShapeType type, const QRect& rect, TColor color) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ToQColor(color));
  const QRect r = rect.adjusted(0, 0, -1, -1);  // a 1-pixel pen covers right and bottom edge
  switch (type) {
    case TShapeType::stRectangle:
    case TShapeType::stSquare:
      painter.drawRect(r);
      break;
    case TShapeType::stRoundRect:
    case TShapeType::stRoundSquare: {
      // The corner radius is an eighth of the part's width: a lamp of size 11 with inset 2 has
      // parts 9 pixels wide and a radius of 1.125.
      const double radius = rect.width() / 8.0;
      painter.drawRoundedRect(r, radius, radius);
      break;
    }
    case TShapeType::stEllipse:
    case TShapeType::stCircle:
      painter.drawEllipse(r);
      break;
  }
}

}  // namespace

TLRTPanel::TLRTPanel(QWidget* owner) : QWidget(owner) {
  // Render fills the whole widget area, so Qt need not erase the background before a paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FSignalPanel.OnResizeNeeded = [this] { PanelResize(); };
  FSignalPanel.Repaint = [this] { update(); };
  // Before SetData there is no card to write to, so a mask change then stays in the lamp panel
  // alone.
  FSignalPanel.OnInactiveMaskChanged = [this](uint32_t mask) {
    if (FData) FData->Inactive = mask;
  };
  setGeometry(0, 0, owner ? owner->width() : 0, kDefaultHeight);
  PanelResize();
}

TLRTPanel::~TLRTPanel() {
  // The lamp panel's handlers point back at this widget.
  FSignalPanel.OnResizeNeeded = nullptr;
  FSignalPanel.Repaint = nullptr;
  FSignalPanel.OnInactiveMaskChanged = nullptr;
}

// Null detaches the card and leaves lamps, hints and label width as they were. The pointer is
// stored before the mask is passed on, so a mask callback would write to the new card and not to
// the previous one.
void TLRTPanel::SetData(TLRTData* data) {
  FData = data;
  if (data == nullptr) return;
  FSignalPanel.SetInactiveMask(data->Inactive);
  FMaxLabelWidth = 0;
  bool grow = false;
  const QFontMetrics metrics(font());
  for (int32_t n = 1; n <= TLRTData::kSignals; ++n) {
    const std::string& name = data->SigName(n);
    FSignalPanel.SetLampHint(n, name);
    // The measured text includes the ": " that PaintLabels puts before a name but not the bit
    // number, for which the layout adds its own room.
    const int32_t w = metrics.horizontalAdvance(QString::fromStdString(": " + name));
    if (w > FMaxLabelWidth) {
      FMaxLabelWidth = w;
      // Only a column shows names. As the maximum restarts at 0, a column is laid out again for
      // shorter names too and can shrink.
      if (!FHorizontal) grow = true;
    }
  }
  if (grow) {
    PanelResize();
  } else {
    PaintLabels();
  }
}

void TLRTPanel::SetValue(uint32_t value) {
  if (value != FSignalPanel.Value()) update();
  FSignalPanel.SetValue(value);
  // Label 1 takes the lowest byte. For 0x1F00, k = 2 shifts by 8 and gives "0x1F=31", while label
  // 1 becomes "0x00=0".
  for (int32_t k = 1; k <= 4; ++k)
    FByteLabels[static_cast<std::size_t>(k - 1)] =
        ByteLabelText(static_cast<uint8_t>(value >> (8 * (k - 1))));
}

std::string TLRTPanel::ByteLabel(int32_t k) const {
  if (k < 1 || k > 4) return {};
  return FByteLabels[static_cast<std::size_t>(k - 1)];
}

void TLRTPanel::Acknowledge() {
  FSignalPanel.AcknowledgeAll();
}

void TLRTPanel::SetShowAll(bool showAll) {
  FSignalPanel.SetShowAll(showAll);
  // Labels are drawn for visible lamps only, so the strip must follow the changed selection.
  PaintLabels();
}

void TLRTPanel::SetHorizontal(bool horizontal) {
  if (horizontal == FHorizontal) return;
  FHorizontal = horizontal;
  {
    // The panel turns: its length becomes the other side.
    TFlagGuard lock(FResizeLock);
    if (horizontal) {
      resize(height(), std::max(width() - FMaxLabelWidth, 1));
    } else {
      // With a label width of 60, a row of 430 x 33 becomes a column of 93 x 430; turning back
      // subtracts the 60 again and restores 430 x 33.
      resize(FMaxLabelWidth + height(), width());
    }
    FSignalPanel.SetHorizontal(horizontal);
  }
  PanelResize();
}

void TLRTPanel::SetLowBitFirst(bool lowBitFirst) {
  FSignalPanel.SetLowBitFirst(lowBitFirst);
  // The byte-value strip exists only with bit 0 last, so the bit order also changes the panel's
  // thickness.
  PanelResize();
}

void TLRTPanel::PlaceParts() {
  const auto layout = [this] {
    return LayoutLRTPanel(FHorizontal, FSignalPanel.LowBitFirst(), width(), height(),
                          FSignalPanel.Thickness(), FMaxLabelWidth, FSignalPanel.Separators());
  };
  // The first pass uses the lamp panel's old thickness and separators to give it its place.
  // SetBounds may change both, so the second pass is needed for parts that match the lamps as they
  // now are.
  FParts = layout();
  FSignalPanel.SetBounds(FParts.SignalPanel);
  FParts = layout();  // the lamps may have taken another thickness
}

void TLRTPanel::PanelResize() {
  // Both resize and the lamp panel's OnResizeNeeded lead back here; without this exit the layout
  // would call itself.
  if (FResizeLock) return;
  bool changed = false;
  {
    TFlagGuard lock(FResizeLock);
    PlaceParts();
    const int32_t current = FHorizontal ? height() : width();
    if (FParts.Thickness != current) {
      if (FHorizontal) {
        resize(width(), FParts.Thickness);
      } else {
        resize(FParts.Thickness, height());
      }
      // The first placement used the old width or height, so the parts are worked out again for
      // the new one.
      PlaceParts();
      changed = true;
    }
  }
  PaintLabels();
  // The owner is told after the lock is released, so its handler may resize this panel and get a
  // full layout.
  if (changed && OnSizeChanged) OnSizeChanged(this);
}

void TLRTPanel::PaintLabels() {
  // At least one pixel each way, because a QPainter cannot paint on an empty image.
  const QSize size(std::max(FParts.PaintBox.Width, 1), std::max(FParts.PaintBox.Height, 1));
  if (FLabelImage.size() != size) FLabelImage = QImage(size, QImage::Format_RGB32);
  FLabelImage.fill(Qt::white);
  QPainter painter(&FLabelImage);
  painter.setFont(font());
  painter.setPen(Qt::black);
  const QFontMetrics metrics(font());
  const int32_t t = FSignalPanel.Thickness();
  const int32_t tw = metrics.horizontalAdvance(QStringLiteral("12"));
  const int32_t th = metrics.height();
  const TSignalRect& lamps = FParts.SignalPanel;
  for (int32_t n = 1; n <= FSignalPanel.Count(); ++n) {
    const TSignalShape* lamp = FSignalPanel.GetLamp(n);
    if (lamp == nullptr || !lamp->Visible) continue;
    std::string text = BitNumberText(n);
    const TSignalRect b = lamp->Bounds();
    int32_t x = 0;
    int32_t y = 0;
    if (FHorizontal) {
      // The two-digit text is centred on the lamp. If it is wider than the lamp the offset turns
      // negative: thickness 13 and text width 15 give -1, so it overhangs on both sides.
      x = lamps.Left + b.Left + (t - tw) / 2;
      y = 3;
    } else {
      if (FData && !FData->SigName(n).empty()) text += ": " + FData->SigName(n);
      x = lamps.Left + 3;
      y = lamps.Top + b.Top + (t - th) / 2;
    }
    // drawText expects the baseline, while y is the top of the text; the ascent makes up the
    // difference.
    painter.drawText(x, y + metrics.ascent(), QString::fromStdString(text));
  }
  painter.end();
  DrawLabelImage();
}

void TLRTPanel::DrawLabelImage() {
  // Only queues a repaint of the strip's area from the kept image; the text itself is renewed by
  // PaintLabels. Without a parent nothing is queued.
  if (parentWidget() != nullptr) update(ToQRect(FParts.PaintBox));
}

void TLRTPanel::DrawLamp(QPainter& painter, const TSignalShape& lamp) const {
  const QPoint origin(FParts.SignalPanel.Left, FParts.SignalPanel.Top);
  const TSignalLook look = lamp.Look();
  // The back part must be drawn first, as the front one overlaps it. At size 11 and inset 2 the
  // back covers pixels 0 to 8 and the front 2 to 10, leaving a 2-pixel edge at the top and left
  // for the reference colour.
  if (look.BackVisible)
    DrawShape(painter, lamp.ShapeType(), ToQRect(lamp.BackRect()).translated(origin), look.Back);
  DrawShape(painter, lamp.ShapeType(), ToQRect(lamp.FrontRect()).translated(origin), look.Front);
}

const QImage& TLRTPanel::Render() {
  const QSize size(std::max(width(), 1), std::max(height(), 1));
  // The image is reallocated only when the size changes. Callers get a reference to it, and the
  // next Render overwrites its content.
  if (FImage.size() != size) FImage = QImage(size, QImage::Format_RGB32);
  FImage.fill(palette().color(QPalette::Window));
  QPainter painter(&FImage);
  painter.drawImage(FParts.PaintBox.Left, FParts.PaintBox.Top, FLabelImage);
  for (int32_t n = 1; n <= FSignalPanel.Count(); ++n) {
    const TSignalShape* lamp = FSignalPanel.GetLamp(n);
    if (lamp != nullptr && lamp->Visible) DrawLamp(painter, *lamp);
  }
  // Separators as a sunken bevel.
  const QPoint origin(FParts.SignalPanel.Left, FParts.SignalPanel.Top);
  for (const TSignalRect& s : FSignalPanel.Separators()) {
    const QRect r = ToQRect(s).translated(origin);
    // Separators without an area are skipped, since the bevel lines below assume a real rectangle.
    if (r.isEmpty()) continue;
    painter.fillRect(r, palette().color(QPalette::Mid));
    if (FHorizontal) {
      painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), palette().color(QPalette::Dark));
      painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), palette().color(QPalette::Light));
    } else {
      painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), palette().color(QPalette::Dark));
      painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), palette().color(QPalette::Light));
    }
  }
  if (FParts.LabelPanelVisible) {
    const QRect panel = ToQRect(FParts.LabelPanel);
    painter.fillRect(panel, ToQColor(kLRTLabelPanelColor));
    QFont f = font();
    f.setPointSize(kByteLabelPointSize);
    painter.setFont(f);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(f);
    for (int32_t k = 1; k <= 4; ++k) {
      const TSignalRect& at = FParts.ByteLabels[static_cast<std::size_t>(k - 1)];
      painter.drawText(panel.left() + at.Left, panel.top() + at.Top + metrics.ascent(),
                       QString::fromStdString(FByteLabels[static_cast<std::size_t>(k - 1)]));
    }
  }
  return FImage;
}

int32_t TLRTPanel::LampAtPixel(const QPoint& p) const {
  return FSignalPanel.LampAt(p.x() - FParts.SignalPanel.Left, p.y() - FParts.SignalPanel.Top);
}

bool TLRTPanel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // Off the lamps LampAtPixel gives 0, for which GetLamp returns null, so any tip still showing
    // is hidden.
    const TSignalShape* lamp = FSignalPanel.GetLamp(LampAtPixel(help->pos()));
    if (lamp != nullptr && !lamp->Hint.empty()) {
      QToolTip::showText(help->globalPos(), QString::fromStdString(lamp->Hint), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void TLRTPanel::paintEvent(QPaintEvent*) {
  const QImage& image = Render();
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void TLRTPanel::resizeEvent(QResizeEvent*) {
  PanelResize();
}

void TLRTPanel::mousePressEvent(QMouseEvent* event) {
  FDownLamp = LampAtPixel(event->position().toPoint());
}

void TLRTPanel::mouseReleaseEvent(QMouseEvent* event) {
  const int32_t lamp = LampAtPixel(event->position().toPoint());
  // The pressed lamp is cleared on every release. A click counts only if press and release hit the
  // same lamp, so dragging off a lamp cancels it, and a release without a press finds 0 and does
  // nothing.
  const int32_t down = std::exchange(FDownLamp, 0);
  if (lamp == 0 || lamp != down) return;
  // A click changes the card's data and lays out: an exception ends here,
  // never in Qt's event loop.
  try {
    FSignalPanel.LampClick(lamp);
  } catch (const std::exception& e) {
    DebugException("TLRTPanel.LampClick", e);
  }
}

}  // namespace zrv
