// Arithmetic of the strip chart, free of the GUI: frame geometry and the
// widths of the data area (CalcPlotWidths), the grid division, the wrap of
// running columns, the SI prefix of a scale, the texts of value labels, time
// labels and axis titles, the row of a value, the strokes of one channel's
// line (TraceValues) and the marks of a persistence column.
//
// Geometry of the image (pixels): the frame runs from (4, 8) to (FrameRight,
// PlotBottom); data columns are x = 4 .. PointRight; the strip from
// PointRight to FrameRight is a silver margin when the two differ; grid
// divisions are 100 pixels (50 when the plot is too low for one); the 30
// rows below PlotBottom hold the time scale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Format.h"

namespace zrv {

constexpr int32_t kPlotLeft = 4;        // x of the left frame line and of the first data column
constexpr int32_t kPlotTop = 8;         // y of the top frame line
constexpr int32_t kPlotTimeScale = 30;  // rows below the frame for the time labels
constexpr int32_t kPlotDivision = 100;  // pixels of one division
constexpr int32_t kPlotChannels = 26;   // line channels per axis (24 and two extra)

struct TPlotFrame {
  int32_t PlotBottom = 0;  // y of the bottom frame line
  int32_t CenterY = 0;     // y of the zero line
  int32_t PointRight = 0;  // last data column; columns = PointRight - 4
  int32_t FrameRight = 0;  // x of the right frame line
  bool operator==(const TPlotFrame&) const = default;
};

// The frame of an image of the given client size. With widthStep >= 1 the
// number of data columns is a multiple of it; the frame keeps the full width
// for a step of 21 or more (a margin shows), else it shrinks to the data.
TPlotFrame CalcPlotWidths(int32_t clientWidth, int32_t clientHeight, int32_t widthStep);

// Number of data columns of a frame (never below 0).
int32_t PlotColumns(const TPlotFrame& frame);

// A running column number reduced into 0 .. columns - 1 (0 without columns).
int32_t WrapColumn(int64_t x, int32_t columns);

// Grid rows: N rows each way at Division pixels; Q is 2 with the 50-pixel
// division (labels then show half a division's value), else 1.
struct TGridDivision {
  int32_t N = 1;
  int32_t Division = kPlotDivision;
  int32_t Q = 1;
  bool operator==(const TGridDivision&) const = default;
};
TGridDivision GridDivision(int32_t centerY);
// y of grid row i (i = -N .. N).
int32_t GridRowY(int32_t centerY, int32_t i, const TGridDivision& div);

// Half the height of a text line: labels and titles are centred on their row
// by it.
int32_t HalfTextHeight(int32_t textHeight);
// Top of the value label of a grid row: centred on the row, but kept clear
// of the axis titles that stand centred on the top and bottom frame lines
// (where the plot is high enough for both), so that the outer rows' values
// stay readable.
int32_t AxisLabelTop(int32_t rowY, int32_t textHeight, const TPlotFrame& frame);

// SI prefix of a scale (units per division).
struct TPlotPrefix {
  std::string Prefix;
  double Factor = 1;
};
TPlotPrefix PlotPrefix(double unitsPerDiv, bool percent);

// One axis of the chart.
struct TYInfo {
  int32_t Color = 0;  // 0x00BBGGRR, background of the axis title
  double UnitsPerDiv = 0;
  int32_t Decimals = 0;
  std::string UnitText;
  std::string Prefix;
  double PrefixFactor = 0;
  bool Percent = false;
  bool Absolute = false;
  double CenterValue = 0;
  int32_t LabelWidth = 0;
  std::array<int32_t, kPlotChannels + 1> LastY{};  // [0] unused; -1 = none
  std::array<bool, kPlotChannels + 1> NewLine{};   // [0] unused
};

// Decimals of absolute labels for a new scale: the digits after "0." of the
// scale when it is below 1, else those of the centre value; 0..18.
int32_t LabelDecimals(double unitsPerDiv, double centerValue, const TFormatSettings& fs);

// Text of the value label of grid row i.
std::string AxisLabelText(const TYInfo& axis, int32_t i, const TGridDivision& div, const TFormatSettings& fs);
// The axis title: the unit, behind its prefix outside absolute mode.
std::string AxisTitleText(const TYInfo& axis);
// Time label of column p (a multiple of 100) for one column per intervalMs.
std::string TimeLabelText(int32_t p, int32_t intervalMs, const TFormatSettings& fs);

// Row of a value (pixels above the zero line) of channel 1..26: values at or
// beyond the frame lie on the channel's row just inside it. False for NaN
// (a gap in the line).
bool ValueToY(double v, int32_t channel, const TPlotFrame& frame, int32_t& y);

// A stroke of a line: from (X0, Y0) to (X1, Y1), both ends drawn; a single
// pixel when the ends are equal.
struct TPlotStroke {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool operator==(const TPlotStroke&) const = default;
};

struct TTraceResult {
  std::vector<TPlotStroke> Strokes;
  int32_t EndX = kPlotLeft;  // image column after the last value
  bool Wrapped = false;      // the line passed PointRight and went on at x = 4
};

// The strokes of consecutive values of one channel starting at image column
// x, continuing the channel's line from lastY unless newLine is set. The
// last data column is PointRight - 1, as WrapColumn counts them; the next
// value goes to x = 4, and a line never crosses from the right end to the
// left edge; a NaN leaves its column
// empty and the next value starts a new line. Updates lastY and newLine.
TTraceResult TraceValues(const std::vector<double>& values, int32_t x, int32_t channel,
                         const TPlotFrame& frame, int32_t& lastY, bool& newLine);

// The marks of one persistence column (word n covers rows top + 32n ..
// top + 32n + 31, bit b row top + 32n + b), as inclusive row spans inside
// the frame (rows 8 < y < PlotBottom). Whole words of set bits join into runs.
struct TPersistSpan {
  int32_t Y0 = 0, Y1 = 0;
  bool operator==(const TPersistSpan&) const = default;
};
std::vector<TPersistSpan> PersistColumnMarks(const std::vector<int32_t>& column, int32_t top,
                                             int32_t plotBottom);

}  // namespace zrv
