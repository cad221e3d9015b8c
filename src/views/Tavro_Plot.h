// The sweeping strip chart: one measurement per pixel column from left to
// right; at the right end it wraps round to the left edge and overwrites the
// oldest columns, like a chart recorder in roll mode. One or two y axes with
// SI-prefixed value labels, a time scale below, a dotted grid of 100-pixel
// divisions, one line per channel (up to 26 per axis) and persistence bit
// columns. The graphic window owns it: it scales the measurements to pixel
// offsets, clears the columns it is about to draw, draws, moves the sweep
// line and presents once per update.
//
// Everything is drawn into a kept image of the control's size; Present puts
// what changed since the last one on the screen. A resize starts an empty chart and asks the owner to draw
// its data again (OnDrawMeasurement); an expose only shows the kept image.
// Arithmetic lives in Tavro_PlotLayout.h. Main thread only.
#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "views/Tavro_PlotLayout.h"

class QPainter;

namespace zrv {

using TIntArray = std::vector<int32_t>;
using TPersistArray = std::vector<TIntArray>;

class TTavro_Plot : public QWidget {
 public:
  using TNotifyEvent = std::function<void(TTavro_Plot* sender)>;

  static constexpr int32_t kSilver = 0xC0C0C0;
  static constexpr int32_t kPurple = 0x800080;
  static constexpr int32_t kRed = 0x0000FF;

  // The owner becomes the parent; 320 x 250 until laid out.
  explicit TTavro_Plot(QWidget* owner = nullptr);
  ~TTavro_Plot() override;

  void ApplyOptions(const TFormatSettings& fs);
  int32_t IntervalMs() const { return FIntervalMs; }
  // A negative value becomes 1.
  void SetIntervalMs(int32_t ms);
  int32_t WidthStep() const { return FWidthStep; }
  // Lays the columns out again (no redraw).
  void SetWidthStep(int32_t step);
  // Number of data columns, PointRight - 4 (0 for a control too narrow for any).
  int32_t GetPointCount();
  bool TwoAxes() const { return FTwoAxes; }
  void SetTwoAxes(bool on);
  // Axis 1 (left) or 2 (right); other axes are ignored everywhere.
  void SetUnitsPerDiv(int32_t axis, double value);
  void SetAbsolute(int32_t axis, bool on, double centerValue);
  void SetPercent(int32_t axis, bool on);
  void SetAxisColor(int32_t axis, int32_t color);
  void SetUnitText(int32_t axis, const std::string& text);
  void ResetLines();
  void Clear();
  // Clears count columns from running column x on (wrapping at the right end).
  void ClearColumns(int64_t x, int32_t count);
  // Values are offsets in pixels above the zero line; channel 1..26.
  void DrawValues(int32_t axis, const std::vector<double>& values, int64_t x, int32_t channel, int32_t color);
  // Between BeginLines and EndLines the axis labels that lines cover are
  // written once after a run of lines over the same labels, not after every
  // line: a writing puts the same boxes on the same pixels whatever lies
  // under them, so only the last one shows. Nothing else may draw between.
  void BeginLines() { FLinesRun = true; }
  void EndLines();
  // Draws data[x] .. data[x + count - 1] (entries that are missing are left out).
  void DrawPersist(int32_t axis, const TPersistArray& data, int64_t x, int32_t count, int32_t color);
  void SetSweepX(int64_t x);
  void SetMessage(int32_t axis, const std::string& text);
  // Draws the chart onto bitmap at (0, y) (picture export).
  void PaintToImage(QImage* bitmap, int32_t y) const;
  void Present();

  // ---- State, for owners and tests ----
  const QImage& GetImage() const { return FImage; }
  bool HasImage() const { return !FImage.isNull(); }
  const TPlotFrame& Frame() const { return FFrame; }
  const TYInfo& YInfo(int32_t axis) const { return FYInfo[axis == 2 ? 1 : 0]; }
  int32_t PersistCenter() const { return FPersistCenter; }
  const TFormatSettings& FormatSettings() const { return FFormatSettings; }

  TNotifyEvent OnDrawMeasurement;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static bool ValidAxis(int32_t axis) { return axis == 1 || axis == 2; }
  TYInfo& Y(int32_t axis) { return FYInfo[axis - 1]; }
  void PlotResize();
  void CalcWidths();
  void DrawFrame();
  void DrawHorizontalGrid(QPainter& painter);
  void DrawVerticalGrid(QPainter& painter, int32_t left, int32_t right);
  void DrawTimeScale();
  // The boxes of both titles.
  QRect DrawAxisTitle(QPainter& painter, int32_t axis);
  void DrawAxisLabels(int32_t axis);
  void RedrawAxis(int32_t axis);
  void RelabelAfterSweep(int32_t axis, bool relabel, int32_t x);
  // The labels (bit 0: axis 1, bit 1: axis 2) that strokes from image
  // column startX - 1 to endX - 1 may have covered.
  int32_t CoveredLabels(int32_t startX, int32_t endX, bool wrapped);
  void WriteCoveredLabels();
  int32_t ImageColumn(int64_t x) const;
  // Columns left..right of the image changed, at any height (with a margin
  // for what a stroke or a glyph may reach beyond them).
  void Changed(int32_t left, int32_t right);
  void MarkStrokes(const std::vector<TPlotStroke>& strokes, int32_t start);
  static constexpr int32_t kChangeMargin = 4;

  TFormatSettings FFormatSettings{};
  int32_t FIntervalMs = 1;
  TYInfo FYInfo[2];
  bool FTwoAxes = false;
  QImage FImage;
  TPlotFrame FFrame;
  int32_t FPersistCenter = 0;
  int32_t FWidthStep = 0;
  bool FFullRedraw = true;
  bool FLinesRun = false;
  // Labels covered by the lines of a run and not yet written again.
  int32_t FCoveredLabels = 0;
  // What changed in the image since it was last presented.
  QRegion FChanged;
};

}  // namespace zrv
