/*
 * Paints a log-log plot into an off-screen image and copies that image to the screen on a paint
 * event. DrawPersist and DrawMeasurement only turn values into pixel strokes with the current
 * scale and collect them in FPass; EndDraw compares them with what is shown and then skips,
 * patches or repaints the image. The bare axes are cached under a key of what they depend on, and
 * FShownValid tells whether the image still matches the remembered pass. The scale must be settled
 * before strokes are collected, and painting outside a pass must clear FShownValid.
 */
#include "views/Tavro_AllanPlot.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "foundation/ZRV_DebugConf.h"
#include "views/QtGuard.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// The title of the tau axis, left of the first decade's label.
const QString kTauTitle = QString::fromUtf8("τ(s)");
constexpr int32_t kTauTitleLeft = 5;

QPen Pen(TColor color, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(ToQColor(color));
  pen.setWidth(0);  // cosmetic: exactly one pixel
  pen.setStyle(style);
  return pen;
}

QFont SizedFont(const QFont& base, int pointSize, bool bold) {
  QFont f(base);
  f.setPointSize(pointSize);
  f.setBold(bold);
  return f;
}

// The pixels of a circle of radius 3 around (0, 0) drawn with a one-pixel
// pen and a brush. Qt draws such an aliased ellipse of an integer rectangle
// with its integer midpoint algorithm, so the pixels move with the centre:
// they are taken once from a drawing and written directly, which costs a
// fraction of the painter's per-ellipse setup.
struct TCirclePixels {
  std::vector<QPoint> Pen;
  std::vector<QPoint> Brush;
};

const TCirclePixels& CirclePixels() {
  static const TCirclePixels pixels = [] {
    constexpr int kOrigin = 8;
    QImage image(2 * kOrigin, 2 * kOrigin, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      // TColor holds red in its low byte, so this is the qRgb(255, 0, 0) looked for below; the
      // blue brush keeps the fill distinguishable from the outline.
      painter.setPen(Pen(0x0000FF));
      painter.setBrush(Qt::blue);
      painter.drawEllipse(QRect(kOrigin - 3, kOrigin - 3, 6, 6));
    }
    TCirclePixels p;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (c == qRgb(255, 0, 0)) p.Pen.emplace_back(x - kOrigin, y - kOrigin);
        if (c == qRgb(0, 0, 255)) p.Brush.emplace_back(x - kOrigin, y - kOrigin);
      }
    }
    return p;
  }();
  return pixels;
}

// Writes text with its top left corner at (x, top).
void TextOut(QPainter& painter, int32_t x, int32_t top, const QString& text) {
  const QFontMetrics fm(painter.font());
  painter.drawText(x, top + fm.ascent(), text);
}

}  // namespace

TTavro_AllanPlot::TTavro_AllanPlot(QWidget* owner) : QWidget(owner) {
  // Qt then no longer erases the widget before painting, so paintEvent has to cover the whole
  // surface itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FModel.ResetDraw();
  // FIntervalMs starts at 0, so this passes the equality check and builds the first set of tau
  // labels.
  SetIntervalMs(1000);
}

TTavro_AllanPlot::~TTavro_AllanPlot() = default;

void TTavro_AllanPlot::SetIntervalMs(int32_t intervalMs) {
  if (intervalMs == FIntervalMs) return;
  FIntervalMs = intervalMs;
  FTimeMilliString = AllanTauLabels(intervalMs, DefaultFormatSettings());
}

void TTavro_AllanPlot::SetManualScale(int32_t minPower, int32_t maxPower) {
  FModel.SetManualScale(minPower, maxPower);
}

void TTavro_AllanPlot::SetScaleType(TScaleType type) {
  FModel.SetScaleType(type);
}

// ---- Image ----

void TTavro_AllanPlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Guarded("TTavro_AllanPlot.DoPlotResize", [this] {
    DoPlotResize();
    Axes();
    if (!FErrorText.empty()) DrawErrorText(FErrorText);
    // A new picture holds only the axes: the owner draws its data again.
    if (OnDrawMeasurement) OnDrawMeasurement(this);
    DrawBitmap();
  });
}

void TTavro_AllanPlot::DoPlotResize() {
  FShownValid = false;
  // A zero-sized QImage would be null and HasImage would stay false, hence at least 1 by 1; the
  // model still receives the widget's real size.
  FImage = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
  FModel.SetSize(width(), height());
  ClearBitmap();
}

void TTavro_AllanPlot::EnsureImage() {
  if (!HasImage()) DoPlotResize();
}

void TTavro_AllanPlot::ClearBitmap() {
  FShownValid = false;
  if (HasImage()) FImage.fill(Qt::white);
}

void TTavro_AllanPlot::DrawBitmap() {
  update();
}

void TTavro_AllanPlot::paintEvent(QPaintEvent*) {
  if (!HasImage()) {
    // A paint that arrives before an image exists builds one here, in the same order as a resize:
    // axes first, since they wipe the picture, then text and data.
    Guarded("TTavro_AllanPlot.Paint", [this] {
      DoPlotResize();
      Axes();
      if (!FErrorText.empty()) DrawErrorText(FErrorText);
      if (OnDrawMeasurement) OnDrawMeasurement(this);
    });
  }
  QPainter painter(this);
  if (HasImage()) {
    painter.drawImage(0, 0, FImage);
  } else {
    painter.fillRect(rect(), Qt::white);
  }
}

// ---- Axes ----

TTavro_AllanPlot::TAxesKey TTavro_AllanPlot::AxesKey() const {
  // Whatever influences a pixel of the axes has to be part of this key, otherwise Axes and EndDraw
  // would go on using an outdated picture.
  return {FImage.size(),    FModel.Area(),    FModel.Active(),
          FStartText,       FTimeMilliString, DefaultFormatSettings().DecimalSeparator,
          font().toString()};
}

void TTavro_AllanPlot::Axes() {
  EnsureImage();
  FShownValid = false;
  TAxesKey key = AxesKey();
  // Equal size and format mean equal row length, so the cached picture can be copied as one block.
  if (key == FAxesKey && FAxesImage.size() == FImage.size() && FAxesImage.format() == FImage.format()) {
    std::memcpy(FImage.bits(), FAxesImage.constBits(), static_cast<std::size_t>(FImage.sizeInBytes()));
    return;
  }
  const TAllanArea& a = FModel.Area();
  const auto& x = FModel.XPixels();
  QPainter painter(&FImage);
  painter.fillRect(FImage.rect(), Qt::white);
  painter.setPen(Pen(0));
  painter.setFont(SizedFont(font(), 12, true));
  TextOut(painter, 5, 3, QString::fromUtf8("σ (τ)"));
  TextOut(painter, kTauTitleLeft, a.Bottom + 11, kTauTitle);
  painter.setFont(SizedFont(font(), 8, false));
  TextOut(painter, 5, a.Bottom + 35, QString::fromStdString("Started at " + FStartText));
  TextOut(painter, 15, 13, QStringLiteral("y"));  // the subscript of sigma

  // Vertical lines: solid at the decades (reaching 5 pixels beyond the
  // plot), dotted silver at 2 and 5.
  for (int32_t n = 0; n < kAllanTauCount; ++n) {
    if (n % 3 == 0) {
      painter.setPen(Pen(0));
      painter.drawLine(x[n], a.Bottom + 5, x[n], a.Top - 5);
    } else {
      painter.setPen(Pen(kSilver, Qt::DotLine));
      painter.drawLine(x[n], a.Bottom + 5, x[n], a.Top);
    }
  }
  DrawHorizontalLines(painter);
  DrawTauLabels(painter);
  painter.end();
  // Taken before any curve is painted, because EndDraw restores areas from this copy.
  FAxesImage = FImage.copy();
  FAxesKey = std::move(key);
}

void TTavro_AllanPlot::DrawHorizontalLines(QPainter& painter) {
  const TAllanArea& a = FModel.Area();
  const TAllanScale& s = FModel.Active();
  const std::vector<int32_t>& fy = FModel.YPixels();
  // Without a usable scale there are no rows to draw; three plain lines near the bottom, at the
  // top and halfway keep the frame visible.
  if (s.AnzDekaden <= 0 || fy.empty()) {
    painter.setPen(Pen(0));
    for (const int32_t y : {a.Bottom - 5, a.Top, (a.Bottom - 5 - a.Top) / 2 + a.Top})
      painter.drawLine(a.Left, y, a.Right, y);
    return;
  }
  const QFont big = SizedFont(font(), 10, false);
  const QFont small = SizedFont(font(), 8, false);
  const int32_t smallHeight = QFontMetrics(small).height();
  const std::vector<bool> minorShown = AllanMinorLabelsShown(fy, a.Bottom, smallHeight);
  const TFormatSettings fs = DefaultFormatSettings();
  for (int32_t d = 0; d < s.AnzDekaden; ++d) {
    for (int32_t k = 0; k < 3; ++k) {
      // Rows come in threes for 1, 2 and 5 of each decade: d = 1, k = 2 is row 5. Two decades fill
      // rows 0 to 5, and row 6 is the closing line drawn after the loop.
      const std::size_t row = 3 * static_cast<std::size_t>(d) + k;
      const int32_t y = fy[row];
      if (k == 0) {
        painter.setPen(Pen(0));
        painter.drawLine(a.Left, y, a.Right, y);
        painter.setFont(big);
        const int32_t h = QFontMetrics(big).height();
        TextOut(painter, 5, y - h / 2, QString::fromStdString(AllanDecadeLabel(s.PowerMin + d, fs)));
      } else {
        painter.setPen(Pen(kSilver, Qt::DotLine));
        painter.drawLine(a.Left, y, a.Right, y);
        if (minorShown[row]) {
          painter.setFont(small);
          painter.setPen(Pen(kGrayText));
          TextOut(painter, a.Left - 10, y - smallHeight / 2,
                  k == 1 ? QStringLiteral("2") : QStringLiteral("5"));
        }
      }
    }
  }
  const int32_t top = fy.back();
  painter.setPen(Pen(0));
  painter.drawLine(a.Left, top, a.Right, top);
  painter.setFont(big);
  TextOut(painter, 5, top - 8, QString::fromStdString(AllanDecadeLabel(s.PowerMin + s.AnzDekaden, fs)));
}

void TTavro_AllanPlot::DrawTauLabels(QPainter& painter) {
  const TAllanArea& a = FModel.Area();
  const auto& x = FModel.XPixels();
  const QFont big = SizedFont(font(), 10, false);
  const QFont small = SizedFont(font(), 8, false);
  const QFontMetrics bigMetrics(big);
  const QFontMetrics smallMetrics(small);
  std::array<int32_t, kAllanTauCount> widths{};
  for (int32_t n = 0; n < kAllanTauCount; ++n) {
    const QString text = QString::fromStdString(FTimeMilliString[n]);
    widths[n] = n % 3 == 0 ? bigMetrics.horizontalAdvance(text) : smallMetrics.horizontalAdvance(text);
  }
  const std::array<bool, kAllanTauCount> shown = AllanTauLabelsShown(x, widths);
  // The title stands at nearly the same height, so a decade label that would run into it is
  // shifted to the right of this edge.
  const int32_t titleRight =
      kTauTitleLeft + QFontMetrics(SizedFont(font(), 12, true)).horizontalAdvance(kTauTitle);
  for (int32_t n = 0; n < kAllanTauCount; ++n) {
    const QString text = QString::fromStdString(FTimeMilliString[n]);
    if (n % 3 == 0) {
      painter.setFont(big);
      painter.setPen(Pen(0));
      TextOut(painter, AllanTauLabelLeft(x[n], widths[n], titleRight), a.Bottom + 15, text);
    } else if (shown[n]) {
      painter.setFont(small);
      painter.setPen(Pen(kGrayText));
      TextOut(painter, x[n] - widths[n] / 2, a.Bottom + 2, text);
    }
  }
}

// ---- Drawing pass ----

void TTavro_AllanPlot::BeginDraw() {
  EnsureImage();
  FPass.clear();
}

void TTavro_AllanPlot::DrawPersist(const std::vector<TAllanPersistEntry>& entries, TColor color) {
  // Creating the image also gives the model its size, which has to happen before values are
  // converted to pixels.
  EnsureImage();
  std::vector<TAllanLine> lines = AllanEnvelopeLines(FModel, entries);
  if (lines.empty()) return;
  FPass.push_back({true, color, {}, std::move(lines)});
}

void TTavro_AllanPlot::DrawMeasurement(const std::vector<double>& values, TColor color) {
  EnsureImage();
  TAllanStrokes strokes = AllanCurveStrokes(FModel, values);
  // A line is only produced together with a circle at its end, so no circles means nothing to
  // paint.
  if (strokes.Circles.empty()) return;
  FPass.push_back({false, color, std::move(strokes.Circles), std::move(strokes.Lines)});
}

void TTavro_AllanPlot::PaintCircles(const TStrokes& s) {
  const TCirclePixels& circle = CirclePixels();
  const QRgb pen = ToQColor(s.Color).rgb();
  const QRgb white = qRgb(255, 255, 255);
  // The template offsets lie within -8 to 7, so a centre at least 8 pixels from every edge can be
  // written without bounds checks. Other centres go through the painter, which clips.
  const QRect inside = FImage.rect().adjusted(8, 8, -8, -8);
  const bool direct = FImage.format() == QImage::Format_RGB32;
  uchar* bits = direct ? FImage.bits() : nullptr;
  const qsizetype bpl = FImage.bytesPerLine();
  const auto put = [&](int32_t x, int32_t y, QRgb rgb) {
    reinterpret_cast<QRgb*>(bits + static_cast<qsizetype>(y) * bpl)[x] = rgb;
  };
  std::unique_ptr<QPainter> painter;
  for (const TAllanPoint& p : s.Circles) {
    if (direct && inside.contains(p.X, p.Y)) {
      for (const QPoint& d : circle.Brush) put(p.X + d.x(), p.Y + d.y(), white);
      for (const QPoint& d : circle.Pen) put(p.X + d.x(), p.Y + d.y(), pen);
      continue;
    }
    if (!painter) {
      painter = std::make_unique<QPainter>(&FImage);
      painter->setPen(Pen(s.Color));
      painter->setBrush(Qt::white);
    }
    painter->drawEllipse(QRect(p.X - 3, p.Y - 3, 6, 6));
  }
}

void TTavro_AllanPlot::PaintStrokes(const TStrokes& s) {
  // Circles come first so that their white fill does not cut into this curve's own lines.
  // PaintCircles also has to release its painter before the next one opens on the same image.
  if (!s.Envelope) PaintCircles(s);
  QPainter painter(&FImage);
  painter.setPen(s.Envelope ? Pen(s.Color, Qt::DashLine) : Pen(s.Color));
  for (const TAllanLine& l : s.Lines) painter.drawLine(l.From.X, l.From.Y, l.To.X, l.To.Y);
}

QRect TTavro_AllanPlot::Bounds(const std::vector<TStrokes>& pass) {
  QRect r;
  for (const TStrokes& s : pass) {
    // The pen adds one pixel to the 6 by 6 rectangle, so a circle covers 7 by 7.
    for (const TAllanPoint& p : s.Circles) r |= QRect(p.X - 3, p.Y - 3, 7, 7);
    for (const TAllanLine& l : s.Lines) {
      r |= QRect(QPoint(std::min(l.From.X, l.To.X), std::min(l.From.Y, l.To.Y)),
                 QPoint(std::max(l.From.X, l.To.X), std::max(l.From.Y, l.To.Y)));
    }
  }
  return r;
}

// Finishes the pass in one of three ways: nothing when axes, error text and strokes match the
// shown picture, a patch when only strokes differ and no error text is set, and a full repaint
// otherwise.
void TTavro_AllanPlot::EndDraw() {
  EnsureImage();
  TAxesKey axes = AxesKey();
  if (FShownValid && axes == FShownAxes && FErrorText == FShownError) {
    if (FPass == FShownPass) return;
    if (FErrorText.empty()) {
      // Only curves changed: the axes come back where the old ones lay, and
      // only there the picture changes (the text, drawn last over the
      // curves, needs a whole picture).
      const QRect changed = (Bounds(FShownPass) | Bounds(FPass)).adjusted(-2, -2, 2, 2) & FImage.rect();
      const qsizetype bytes = static_cast<qsizetype>(changed.width()) * 4;
      for (int32_t y = changed.top(); y <= changed.bottom(); ++y) {
        std::memcpy(FImage.scanLine(y) + changed.left() * 4, FAxesImage.constScanLine(y) + changed.left() * 4,
                    static_cast<std::size_t>(bytes));
      }
      for (const TStrokes& s : FPass) PaintStrokes(s);
      FShownPass = std::move(FPass);
      FPass.clear();
      update(changed);
      return;
    }
  }
  // Clears FShownValid as well, so a pass that is interrupted by an exception leaves the next one
  // to repaint everything.
  Axes();
  for (const TStrokes& s : FPass) PaintStrokes(s);
  // The error text belongs to every picture, not only to the first one.
  if (!FErrorText.empty()) PaintErrorText();
  FShownPass = std::move(FPass);
  FPass.clear();
  FShownAxes = std::move(axes);
  FShownError = FErrorText;
  FShownValid = true;
  DrawBitmap();
}

void TTavro_AllanPlot::ResetPlot() {
  // Has to precede Axes, which reads the scale: an automatic one is empty now, a manual one keeps
  // its grid.
  FModel.ResetDraw();
  ClearBitmap();
  // The picture is only blitted on paint: draw the empty plot now, or the
  // window stays blank until the store has a first value.
  if (HasImage()) Axes();
  update();
}

void TTavro_AllanPlot::DrawErrorText(const std::string& text) {
  EnsureImage();
  FErrorText = text;
  PaintErrorText();
  // The image no longer equals the remembered pass, so the next EndDraw must neither skip nor
  // patch.
  FShownValid = false;
  DrawBitmap();
}

void TTavro_AllanPlot::PaintErrorText() {
  QPainter painter(&FImage);
  painter.setFont(SizedFont(font(), 10, false));
  const QFontMetrics fm(painter.font());
  const QString t = QString::fromStdString(FErrorText);
  // Ten pixels right of the second tau line; the white box behind keeps the text readable over
  // grid and curves.
  const int32_t x = FModel.XPixels()[1] + 10;
  const int32_t top = (FModel.Area().Bottom - fm.height()) / 2;
  painter.fillRect(QRect(x, top, fm.horizontalAdvance(t), fm.height()), Qt::white);
  painter.setPen(Pen(kRed));
  TextOut(painter, x, top, t);
}

void TTavro_AllanPlot::SaveToJpeg(const std::string& fileName) {
  // With no image yet this saves a blank white one, since a null QImage cannot be saved.
  EnsureImage();
  if (!FImage.save(QString::fromStdString(fileName), "JPG")) {
    throw std::runtime_error("cannot write the image file " + fileName);
  }
}

}  // namespace zrv
