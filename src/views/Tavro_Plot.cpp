#include "views/Tavro_Plot.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "views/QtGuard.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// Half the largest screen height: the persistence row drawn on the zero line.
int32_t ComputePersistCenter() {
  int32_t height = 0;
  for (const QScreen* screen : QGuiApplication::screens())
    height = std::max(height, screen->geometry().height());
  return height / 2;
}

QPen SolidPen(int32_t color) {
  QPen pen(ToQColor(color));
  pen.setWidth(0);  // cosmetic: exactly one pixel
  return pen;
}

// The strokes of a channel's line. A stroke between adjacent columns (all of
// a line's strokes but single points) is written straight into the image,
// with the pixels Qt's cosmetic pen gives it: the first column from the
// start row up to the row before the end, the second column the end row. A
// redraw hands over 2048 values per channel, and the painter's per-line cost
// was most of it. Anything else goes through the painter.
void PutStrokes(QImage& image, const std::vector<TPlotStroke>& strokes, int32_t color) {
  if (strokes.empty()) return;
  const int w = image.width();
  const int h = image.height();
  const bool direct = image.format() == QImage::Format_RGB32;
  const QRgb rgb = ToQColor(color).rgb();
  uchar* bits = direct ? image.bits() : nullptr;
  const qsizetype bpl = image.bytesPerLine();
  // Rows top..bottom of column x, as far as they lie in the image.
  const auto run = [&](int x, int top, int bottom) {
    top = std::max(top, 0);
    bottom = std::min(bottom, h - 1);
    if (x < 0 || x >= w || top > bottom) return;
    uchar* p = bits + static_cast<qsizetype>(top) * bpl + static_cast<qsizetype>(x) * 4;
    for (int y = top; y <= bottom; ++y, p += bpl) *reinterpret_cast<QRgb*>(p) = rgb;
  };
  std::unique_ptr<QPainter> painter;
  for (const TPlotStroke& s : strokes) {
    const bool point = s.X0 == s.X1 && s.Y0 == s.Y1;
    if (direct && (point || s.X1 == s.X0 + 1)) {
      if (!point) {
        if (s.Y1 > s.Y0) {
          run(s.X0, s.Y0, s.Y1 - 1);
        } else if (s.Y1 < s.Y0) {
          run(s.X0, s.Y1 + 1, s.Y0);
        } else {
          run(s.X0, s.Y0, s.Y0);
        }
      }
      run(s.X1, s.Y1, s.Y1);
      continue;
    }
    if (!painter) {
      painter = std::make_unique<QPainter>(&image);
      painter->setPen(SolidPen(color));
    }
    if (point) {
      painter->drawPoint(s.X0, s.Y0);
    } else {
      painter->drawLine(s.X0, s.Y0, s.X1, s.Y1);
    }
  }
}

// Writes text with its top at (x, top) on a filled background; the box.
QRect DrawTextBox(QPainter& painter, int32_t x, int32_t top, const QString& text, const QColor& back,
                  const QColor& fore) {
  const QFontMetrics fm(painter.font());
  const QRect box(x, top, fm.horizontalAdvance(text), fm.height());
  painter.fillRect(box, back);
  painter.setPen(fore);
  painter.drawText(x, top + fm.ascent(), text);
  return box;
}

}  // namespace

TTavro_Plot::TTavro_Plot(QWidget* owner) : QWidget(owner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(0, 0, 320, 250);
  FPersistCenter = ComputePersistCenter();
  for (TYInfo& y : FYInfo) y.LastY.fill(-1);
  ResetLines();
  FFullRedraw = true;
}

TTavro_Plot::~TTavro_Plot() = default;

void TTavro_Plot::ApplyOptions(const TFormatSettings& fs) {
  FFormatSettings = fs;
  if (!HasImage()) return;
  DrawTimeScale();
  DrawAxisLabels(1);
  if (FTwoAxes) DrawAxisLabels(2);
}

void TTavro_Plot::SetIntervalMs(int32_t ms) {
  if (ms < 0) ms = 1;
  if (ms == FIntervalMs) return;
  FIntervalMs = ms;
  if (!HasImage()) return;
  DrawTimeScale();
  Present();
}

void TTavro_Plot::SetWidthStep(int32_t step) {
  FWidthStep = step;
  CalcWidths();
}

int32_t TTavro_Plot::GetPointCount() {
  if (FFrame.PointRight == 0) CalcWidths();
  return PlotColumns(FFrame);
}

void TTavro_Plot::SetTwoAxes(bool on) {
  if (on == FTwoAxes) return;
  FTwoAxes = on;
  CalcWidths();
  Clear();
}

void TTavro_Plot::SetUnitsPerDiv(int32_t axis, double value) {
  if (!ValidAxis(axis)) return;
  TYInfo& y = Y(axis);
  if (value == y.UnitsPerDiv && !std::isnan(value)) return;
  y.UnitsPerDiv = value;
  const TPlotPrefix prefix = PlotPrefix(value, y.Percent);
  y.Prefix = prefix.Prefix;
  y.PrefixFactor = prefix.Factor;
  y.Decimals = LabelDecimals(value, y.CenterValue, FFormatSettings);
  RedrawAxis(axis);
}

void TTavro_Plot::SetAbsolute(int32_t axis, bool on, double centerValue) {
  if (!ValidAxis(axis)) return;
  TYInfo& y = Y(axis);
  if (on == y.Absolute && (!on || centerValue == y.CenterValue)) return;
  y.Absolute = on;
  if (on) y.CenterValue = centerValue;
  RedrawAxis(axis);
}

void TTavro_Plot::SetPercent(int32_t axis, bool on) {
  if (!ValidAxis(axis) || Y(axis).Percent == on) return;
  Y(axis).Percent = on;
  RedrawAxis(axis);
}

void TTavro_Plot::SetAxisColor(int32_t axis, int32_t color) {
  if (!ValidAxis(axis) || Y(axis).Color == color) return;
  Y(axis).Color = color;
  RedrawAxis(axis);
}

void TTavro_Plot::SetUnitText(int32_t axis, const std::string& text) {
  if (!ValidAxis(axis) || Y(axis).UnitText == text) return;
  Y(axis).UnitText = text;
  RedrawAxis(axis);
}

void TTavro_Plot::ResetLines() {
  for (TYInfo& y : FYInfo) {
    for (int32_t c = 1; c <= 24; ++c) y.NewLine[c] = true;
  }
}

void TTavro_Plot::RedrawAxis(int32_t axis) {
  if (!HasImage()) return;
  if (axis == 1 || FTwoAxes) DrawAxisLabels(axis);
  Present();
}

// ---- Layout ----

void TTavro_Plot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Guarded("TTavro_Plot.PlotResize", [this] { PlotResize(); });
}

void TTavro_Plot::PlotResize() {
  FImage = QImage(std::max(width(), 0), std::max(height(), 0), QImage::Format_RGB32);
  if (FImage.isNull()) FImage = QImage();
  FChanged = FImage.rect();
  for (TYInfo& y : FYInfo) y.LastY.fill(-1);
  CalcWidths();
  Clear();
}

void TTavro_Plot::CalcWidths() {
  FFrame = CalcPlotWidths(width(), height(), FWidthStep);
}

int32_t TTavro_Plot::ImageColumn(int64_t x) const {
  return WrapColumn(x, PlotColumns(FFrame)) + kPlotLeft;
}

// ---- Full redraw ----

void TTavro_Plot::Clear() {
  if (!HasImage()) return;
  for (TYInfo& y : FYInfo) y.LabelWidth = 0;
  FFullRedraw = true;
  DrawFrame();
  if (OnDrawMeasurement) OnDrawMeasurement(this);
  Present();
}

void TTavro_Plot::DrawFrame() {
  FChanged = FImage.rect();
  {
    QPainter painter(&FImage);
    painter.fillRect(FImage.rect(), Qt::white);
    painter.setPen(SolidPen(0));
    painter.drawRect(kPlotLeft, kPlotTop, FFrame.FrameRight - kPlotLeft, FFrame.PlotBottom - kPlotTop);
    // The unused columns right of the data area; left and top edges included.
    painter.fillRect(
        QRect(QPoint(FFrame.PointRight, kPlotTop), QPoint(FFrame.FrameRight - 1, FFrame.PlotBottom - 1)),
        ToQColor(kSilver));
    DrawHorizontalGrid(painter);
  }
  DrawAxisLabels(1);
  if (FTwoAxes) DrawAxisLabels(2);
  {
    QPainter painter(&FImage);
    DrawVerticalGrid(painter, 0, FFrame.FrameRight);
  }
  Present();
  FFullRedraw = false;
  DrawTimeScale();
}

// Dotted rows inside the frame; after the first full redraw the zero row is
// left out where a line point lies on it.
void TTavro_Plot::DrawHorizontalGrid(QPainter& painter) {
  const TGridDivision div = GridDivision(FFrame.CenterY);
  bool pointOnZero = false;
  for (const TYInfo& y : FYInfo) {
    for (int32_t c = 1; c <= kPlotChannels; ++c) pointOnZero = pointOnZero || y.LastY[c] == FFrame.CenterY;
  }
  painter.setPen(SolidPen(kSilver));
  for (int32_t i = -div.N; i <= div.N; ++i) {
    if (!FFullRedraw && i == 0 && pointOnZero) continue;
    const int32_t y = GridRowY(FFrame.CenterY, i, div);
    for (int32_t x = kPlotLeft + 1; x < FFrame.FrameRight; x += 2) painter.drawPoint(x, y);
  }
}

// Dotted columns at every division inside the frame, left of right.
void TTavro_Plot::DrawVerticalGrid(QPainter& painter, int32_t left, int32_t right) {
  painter.setPen(SolidPen(kSilver));
  for (int32_t x = kPlotDivision + kPlotLeft; x < right; x += kPlotDivision) {
    if (x < left) continue;
    for (int32_t y = kPlotTop + 1; y < FFrame.PlotBottom; y += 2) painter.drawPoint(x, y);
  }
}

void TTavro_Plot::DrawTimeScale() {
  if (!HasImage()) return;
  FChanged = FImage.rect();  // the titles reach into the plot
  QPainter painter(&FImage);
  painter.setFont(font());
  const QFontMetrics fm(font());
  painter.fillRect(QRect(QPoint(0, FFrame.PlotBottom + 1), QPoint(width() - 1, height() - 1)), Qt::white);
  for (int32_t k = 0; kPlotDivision * k + kPlotLeft < FFrame.FrameRight; ++k) {
    const int32_t p = kPlotDivision * k;
    const QString text = QString::fromStdString(TimeLabelText(p, FIntervalMs, FFormatSettings));
    const int32_t x = k == 0 ? kPlotLeft : p + kPlotLeft - fm.horizontalAdvance(text) / 2;
    DrawTextBox(painter, x, FFrame.PlotBottom + 6, text, Qt::white, Qt::black);
  }
  DrawAxisTitle(painter, 1);
  if (FTwoAxes) DrawAxisTitle(painter, 2);
}

QRect TTavro_Plot::DrawAxisTitle(QPainter& painter, int32_t axis) {
  const TYInfo& y = Y(axis);
  painter.setFont(font());
  const QFontMetrics fm(font());
  const QString text = QString::fromStdString(AxisTitleText(y));
  const int32_t h = HalfTextHeight(fm.height());
  const int32_t x = axis == 1 ? 12 : FFrame.FrameRight - 8 - fm.horizontalAdvance(text);
  const QColor back = ToQColor(y.Color);
  const QColor fore = ToQColor(GetContrastTextColor(y.Color));
  return DrawTextBox(painter, x, kPlotTop - h, text, back, fore) |
         DrawTextBox(painter, x, FFrame.PlotBottom - h, text, back, fore);
}

void TTavro_Plot::DrawAxisLabels(int32_t axis) {
  if (!HasImage() || !ValidAxis(axis)) return;
  TYInfo& y = Y(axis);
  const TGridDivision div = GridDivision(FFrame.CenterY);
  QPainter painter(&FImage);
  painter.setFont(font());
  const QFontMetrics fm(font());
  const int32_t x0 = axis == 1 ? 8 : FFrame.FrameRight - 8;
  QRect boxes;
  for (int32_t i = -div.N; i <= div.N; ++i) {
    const int32_t top = AxisLabelTop(GridRowY(FFrame.CenterY, i, div), fm.height(), FFrame);
    const QString text = QString::fromStdString(AxisLabelText(y, i, div, FFormatSettings));
    const int32_t w = fm.horizontalAdvance(text);
    const bool zeroText = i == 0 && !y.Absolute;
    y.LabelWidth = std::max(y.LabelWidth, w);
    if (w < y.LabelWidth) {
      // The rest of a wider label written here before.
      const int32_t left = axis == 1 ? x0 : x0 - y.LabelWidth;
      boxes |= QRect(left, top, y.LabelWidth, fm.height());
      painter.fillRect(QRect(left, top, y.LabelWidth, fm.height()), Qt::white);
    }
    const int32_t x = axis == 1 || zeroText ? x0 : x0 - w;
    boxes |= DrawTextBox(painter, x, top, text, Qt::white, Qt::black);
  }
  boxes |= DrawAxisTitle(painter, axis);
  Changed(boxes.left(), boxes.right());
}

// ---- Sweep ----

void TTavro_Plot::ClearColumns(int64_t x, int32_t count) {
  if (!HasImage()) return;
  const int32_t columns = PlotColumns(FFrame);
  count = std::clamp(count, 0, columns);  // more would reach into the margin
  if (count == 0) return;
  int32_t c = ImageColumn(x);
  const int32_t bottom = FFrame.PlotBottom - 1;
  {
    QPainter painter(&FImage);
    // The grid returns only in the cleared columns: elsewhere it still
    // stands, and drawing it again would dot over the lines.
    if (c + count > FFrame.PointRight) {
      Changed(c, FFrame.PointRight - 1);
      painter.fillRect(QRect(QPoint(c, kPlotTop + 1), QPoint(FFrame.PointRight - 1, bottom)), Qt::white);
      DrawVerticalGrid(painter, c, FFrame.PointRight);
      count -= FFrame.PointRight - c;
      c = kPlotLeft;
    }
    Changed(c, c + count - 1);
    painter.fillRect(QRect(QPoint(c, kPlotTop + 1), QPoint(c + count - 1, bottom)), Qt::white);
    if (c == kPlotLeft) {
      painter.setPen(SolidPen(0));
      painter.drawLine(kPlotLeft, kPlotTop, kPlotLeft, FFrame.PlotBottom);
    }
    DrawVerticalGrid(painter, c, std::min(c + count, FFrame.PointRight));
  }
  const int32_t labelRight = Y(1).LabelWidth + 8;
  if ((c <= 8 && c + count > 7) || (c <= labelRight && labelRight <= c + count)) DrawAxisLabels(1);
}

void TTavro_Plot::RelabelAfterSweep(int32_t axis, bool relabel, int32_t x) {
  relabel = relabel || (x > 7 && x <= Y(axis).LabelWidth + 8);
  if (!relabel) return;
  if (axis == 1) {
    DrawAxisLabels(1);
  } else if (FTwoAxes) {
    DrawAxisLabels(2);
  }
}

void TTavro_Plot::DrawValues(int32_t axis, const std::vector<double>& values, int64_t x, int32_t channel,
                             int32_t color) {
  if (!HasImage() || !ValidAxis(axis) || channel < 1 || channel > kPlotChannels) return;
  TYInfo& y = Y(axis);
  const int32_t startX = ImageColumn(x);
  const TTraceResult trace =
      TraceValues(values, startX, channel, FFrame, y.LastY[channel], y.NewLine[channel]);
  const int32_t covered = CoveredLabels(startX, trace.EndX, trace.Wrapped);
  // Labels of other lines are written before these strokes, as they were
  // written right after those lines.
  if (covered != FCoveredLabels) WriteCoveredLabels();
  PutStrokes(FImage, trace.Strokes, color);
  MarkStrokes(trace.Strokes, startX - 1);
  FCoveredLabels = covered;
  if (!FLinesRun) WriteCoveredLabels();
}

// The columns of a line: from start on, and those from the left edge after
// a wrap. Strokes join adjacent columns; any other one changes everything.
void TTavro_Plot::MarkStrokes(const std::vector<TPlotStroke>& strokes, int32_t start) {
  int32_t lo[2] = {INT32_MAX, INT32_MAX};
  int32_t hi[2] = {INT32_MIN, INT32_MIN};
  for (const TPlotStroke& s : strokes) {
    if (std::abs(s.X1 - s.X0) > 1) {
      FChanged = FImage.rect();
      return;
    }
    for (const int32_t x : {s.X0, s.X1}) {
      const int part = x >= start ? 0 : 1;
      lo[part] = std::min(lo[part], x);
      hi[part] = std::max(hi[part], x);
    }
  }
  for (int part = 0; part < 2; ++part) Changed(lo[part], hi[part]);
}

void TTavro_Plot::EndLines() {
  FLinesRun = false;
  WriteCoveredLabels();
}

// The strokes run from the joint to the previous point to endX - 1: the zone
// of axis 1 at the left and, with two axes, that of axis 2 at the right. A
// line that starts left of the labels and runs past them covers them too.
int32_t TTavro_Plot::CoveredLabels(int32_t startX, int32_t endX, bool wrapped) {
  const auto covers = [&](int32_t left, int32_t right) {
    return wrapped || (startX - 1 <= right && endX - 1 >= left);
  };
  int32_t covered = 0;
  if (covers(8, Y(1).LabelWidth + 8)) covered |= 1;
  if (FTwoAxes && covers(FFrame.FrameRight - 8 - Y(2).LabelWidth, FFrame.FrameRight - 8)) covered |= 2;
  return covered;
}

void TTavro_Plot::WriteCoveredLabels() {
  const int32_t covered = std::exchange(FCoveredLabels, 0);
  if ((covered & 1) != 0) DrawAxisLabels(1);
  if ((covered & 2) != 0) DrawAxisLabels(2);
}

void TTavro_Plot::DrawPersist(int32_t axis, const TPersistArray& data, int64_t x, int32_t count,
                              int32_t color) {
  if (!HasImage() || !ValidAxis(axis) || x < 0) return;
  int32_t c = ImageColumn(x);
  bool relabel = false;
  Changed(c, c + static_cast<int32_t>(std::min<int64_t>(count, PlotColumns(FFrame))) - 1);
  if (c + count > FFrame.PointRight) Changed(kPlotLeft, FFrame.PointRight - 1);
  {
    QPainter painter(&FImage);
    painter.setPen(SolidPen(color));
    const int32_t top = FFrame.CenterY - FPersistCenter;
    for (int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<std::size_t>(x + i);
      if (index >= data.size()) break;
      for (const TPersistSpan& s : PersistColumnMarks(data[index], top, FFrame.PlotBottom)) {
        if (s.Y0 == s.Y1) {
          painter.drawPoint(c, s.Y0);
        } else {
          painter.drawLine(c, s.Y0, c, s.Y1);
        }
      }
      ++c;
      if (c >= FFrame.PointRight) c = kPlotLeft;
      relabel = relabel || (c > 7 && c <= Y(axis).LabelWidth + 8);
    }
  }
  RelabelAfterSweep(axis, relabel, 0);
}

void TTavro_Plot::SetSweepX(int64_t x) {
  if (!HasImage()) return;
  const int32_t c = ImageColumn(x);
  Changed(c, c);
  QPainter painter(&FImage);
  painter.setPen(SolidPen(kPurple));
  painter.drawLine(c, kPlotTop + 1, c, FFrame.PlotBottom - 1);
}

void TTavro_Plot::SetMessage(int32_t axis, const std::string& text) {
  if (!ValidAxis(axis)) return;
  if (!HasImage()) PlotResize();
  if (!HasImage()) return;
  QPainter painter(&FImage);
  painter.setFont(font());
  const QFontMetrics fm(font());
  const QString t = QString::fromStdString(text);
  const int32_t top = FFrame.CenterY - fm.height() / 2;
  const int32_t x = axis == 1 ? 18 : FFrame.PointRight - fm.horizontalAdvance(t) - 10;
  const QRect box = DrawTextBox(painter, x, top, t, Qt::white, ToQColor(kRed));
  FChanged += box.adjusted(-kChangeMargin, -kChangeMargin, kChangeMargin, kChangeMargin);
}

void TTavro_Plot::PaintToImage(QImage* bitmap, int32_t y) const {
  if (bitmap == nullptr || bitmap->isNull() || !HasImage()) return;
  QPainter painter(bitmap);
  painter.drawImage(0, y, FImage);
}

void TTavro_Plot::Changed(int32_t left, int32_t right) {
  if (right < left) return;
  FChanged += QRect(left - kChangeMargin, 0, right - left + 1 + 2 * kChangeMargin, FImage.height());
}

void TTavro_Plot::Present() {
  // Only what changed goes to the screen: a tick changes a few columns.
  if (!HasImage()) {
    update();
    return;
  }
  if (FChanged.isEmpty()) return;
  // One rectangle: a paint clipped to several goes through Qt's span
  // functions, which wake its paint threads, instead of one blit.
  update(FChanged.boundingRect());
  FChanged = QRegion();
}

void TTavro_Plot::paintEvent(QPaintEvent*) {
  if (!HasImage()) Guarded("TTavro_Plot.Paint", [this] { PlotResize(); });
  QPainter painter(this);
  if (HasImage()) {
    painter.drawImage(0, 0, FImage);
  } else {
    painter.fillRect(rect(), Qt::white);
  }
}

}  // namespace zrv
