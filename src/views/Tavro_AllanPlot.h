// The Allan plot: a log-log plot of Allan deviations over the 19 averaging
// times of the 1-2-5 ladder (1 to 1 000 000 measuring intervals), the vertical
// axis in whole decades. One curve per channel (circles joined by lines), an
// optional dashed min/max envelope per channel, a red error text, and a JPEG
// export of the picture. It knows nothing of sources or stores: the Allan
// window feeds it on every redraw with decimal logarithms.
//
// One redraw: start text, BeginMinMax, SetMinMax per channel, EndMinMax,
// BeginDraw, DrawPersist / DrawMeasurement per channel, EndDraw.
//
// Everything is drawn into a kept image of the control's size; an expose only
// shows it. A resize starts a new image with the empty axes and asks the owner
// to draw again (OnDrawMeasurement). A redraw is painted at EndDraw, and not
// at all when it would give the picture shown already (the owner redraws on
// every new Allan value, most of which move no curve by a pixel); the empty
// axes are kept for the next redraw, and a redraw that moves only curves
// puts them back and repaints only where the old and new curves lie. Arithmetic lives in
// Tavro_AllanPlotLayout.h. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"
#include "views/Tavro_AllanPlotLayout.h"

class QPainter;

namespace zrv {

class TTavro_AllanPlot : public QWidget {
 public:
  using TNotifyEvent = std::function<void(TTavro_AllanPlot* sender)>;

  static constexpr TColor kSilver = 0xC0C0C0;
  static constexpr TColor kGrayText = 0x808080;
  static constexpr TColor kRed = 0x0000FF;

  // The owner becomes the parent.
  explicit TTavro_AllanPlot(QWidget* owner = nullptr);
  ~TTavro_AllanPlot() override;

  int32_t IntervalMs() const { return FIntervalMs; }
  // Rebuilds the tau labels when the interval changes.
  void SetIntervalMs(int32_t intervalMs);
  void SetManualScale(int32_t minPower, int32_t maxPower);
  TScaleType ScaleType() const { return FModel.ScaleType(); }
  void SetScaleType(TScaleType type);
  void SetStartText(const std::string& text) { FStartText = text; }
  const std::string& StartText() const { return FStartText; }

  void BeginMinMax() { FModel.BeginMinMax(); }
  void SetMinMax(int32_t lastTau, int32_t yPowerMin, int32_t yPowerMax) {
    FModel.SetMinMax(lastTau, yPowerMin, yPowerMax);
  }
  void EndMinMax() { FModel.EndMinMax(); }
  void BeginDraw();
  // Both take their strokes from the scale now; they are painted at EndDraw.
  void DrawPersist(const std::vector<TAllanPersistEntry>& entries, TColor color);
  void DrawMeasurement(const std::vector<double>& values, TColor color);
  void EndDraw();
  void ResetDraw() { FModel.ResetDraw(); }
  // Empties scale and picture.
  void ResetPlot();

  const std::string& ErrorText() const { return FErrorText; }
  // Draws the text at once and keeps it; every new picture shows it again.
  void DrawErrorText(const std::string& text);
  // Forgets the text (nothing is redrawn).
  void ClearErrorText() { FErrorText.clear(); }
  // Writes the picture of the last complete redraw; throws when it cannot.
  void SaveToJpeg(const std::string& fileName);

  // ---- State, for owners and tests ----
  const TAllanPlotModel& Model() const { return FModel; }
  const QImage& GetImage() const { return FImage; }
  bool HasImage() const { return !FImage.isNull(); }
  const std::array<std::string, kAllanTauCount>& TauLabels() const { return FTimeMilliString; }

  TNotifyEvent OnDrawMeasurement;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What the axes are drawn from.
  struct TAxesKey {
    QSize Size;
    TAllanArea Area;
    TAllanScale Scale;
    std::string StartText;
    std::array<std::string, kAllanTauCount> TauLabels;
    char DecimalSeparator = '.';
    QString Font;
    bool operator==(const TAxesKey&) const = default;
  };
  // One curve or envelope of a redraw, in pixels.
  struct TStrokes {
    bool Envelope = false;
    TColor Color = 0;
    std::vector<TAllanPoint> Circles;
    std::vector<TAllanLine> Lines;
    bool operator==(const TStrokes&) const = default;
  };

  TAxesKey AxesKey() const;
  // The pixels a redraw's strokes may reach.
  static QRect Bounds(const std::vector<TStrokes>& pass);
  void PaintCircles(const TStrokes& s);
  void PaintStrokes(const TStrokes& s);
  void PaintErrorText();
  void DoPlotResize();
  void EnsureImage();
  void ClearBitmap();
  void Axes();
  void DrawHorizontalLines(QPainter& painter);
  void DrawTauLabels(QPainter& painter);
  void DrawBitmap();

  TAllanPlotModel FModel;
  QImage FImage;
  int32_t FIntervalMs = 0;
  std::array<std::string, kAllanTauCount> FTimeMilliString;
  std::string FStartText;
  std::string FErrorText;
  // The empty axes last drawn, and what from.
  QImage FAxesImage;
  TAxesKey FAxesKey;
  // The strokes of the redraw under way, and what the image shows when it
  // holds exactly a redraw's picture (FShownValid).
  std::vector<TStrokes> FPass;
  std::vector<TStrokes> FShownPass;
  TAxesKey FShownAxes;
  std::string FShownError;
  bool FShownValid = false;
};

}  // namespace zrv
