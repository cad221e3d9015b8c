// The string grid of the text windows: shows a TTextGridModel (its cells,
// column widths, row heights and font sizes) with one fixed row and one
// fixed column, a vertical scroll bar when the rows do not fit, and grid
// lines. Every cell is painted by the rules of GridCellLook from the look
// the owner gives (CellLook); column 1 of a marked row gets the marker
// strip. Paints into a kept image (Render), again only the cells that look
// different while the layout stays. Clicks on fixed cells and the
// pointer over id cells go to the owner. Main thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "views/TextGridModel.h"
#include "views/TextGridRules.h"

class QScrollBar;

namespace zrv {

// Measures with the grid's font family at a point size.
class TQtTextMeasurer : public ITextMeasurer {
 public:
  explicit TQtTextMeasurer(QFont font) : font_(std::move(font)) {}
  int32_t TextWidth(const std::string& text, int32_t fontSize) const override;

 private:
  QFont font_;
};

class TTextGrid : public QWidget {
 public:
  static constexpr int32_t kGridLineWidth = 1;

  TTextGrid(TTextGridModel& model, QWidget* parent);

  // The look of a cell; GridCellLook of a plain input by default.
  std::function<TCellLook(const TCellLookInput& in)> CellLook;
  // Fills an input's colours and availability for a cell (the owner knows
  // the channel's background and the column's type).
  std::function<void(TCellLookInput& in)> PrepareCell;
  // Whether column 1 of a data row gets the marker strip.
  std::function<bool(int32_t row)> MarkerRow;
  // IsColumn and Index as a click on the fixed row (column Index) or column (row Index).
  std::function<void(bool isColumn, int32_t index)> OnHeaderClick;
  // False while the cells must not be painted (the source is being
  // removed): the image keeps what it showed.
  std::function<bool()> PaintCells;
  // The hint text over a cell; empty: no hint.
  std::function<std::string(int32_t col, int32_t row)> HintText;

  // Width available for the cells (without the scroll bar when shown).
  int32_t ClientWidth() const;
  bool ScrollBarShown() const;
  QFont GridFont(int32_t pointSize) const;
  // The family of the cell font ("Microsoft Sans Serif" by default) and the
  // kind of font that stands in when it is missing; the measurer follows.
  void SetFontFamily(const QString& family, QFont::StyleHint hint = QFont::AnyStyle);
  const ITextMeasurer& Measurer() const { return FMeasurer; }
  // The cell under a point; false outside the cells.
  bool CellAt(const QPoint& p, int32_t& col, int32_t& row) const;
  QRect CellRect(int32_t col, int32_t row) const;
  // Lays out the scroll bar and repaints.
  void Changed();
  // Draws every cell into the kept image and returns it.
  const QImage& Render();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // What a cell shows; Kept when nothing failed to say it.
  struct TCellState {
    QRect Clip;
    bool HasLook = false;
    TCellLook Look;
    bool Marker = false;
    bool Kept = false;
    bool operator==(const TCellState&) const = default;
  };
  // What the cells are laid out by.
  struct TGridLayout {
    QSize Size;
    int32_t ClientWidth = 0;
    int32_t TopRow = 0;
    std::vector<int32_t> ColWidths;
    std::vector<int32_t> RowHeights;
    QString FontFamily;
    QFont::StyleHint StyleHint = QFont::AnyStyle;
    QRgb Window = 0;
    bool operator==(const TGridLayout&) const = default;
  };
  TCellState CellState(int32_t col, int32_t row, const QRect& rect, const QRect& clip);
  void DrawCell(QPainter& painter, const QRect& rect, const TCellState& state);
  TGridLayout Layout(const QSize& size) const;
  void UpdateScrollBar();
  int32_t TopRow() const;

  TTextGridModel& FModel;
  // Before the measurer, which the constructor makes from them.
  QString FFontFamily = QStringLiteral("Microsoft Sans Serif");
  QFont::StyleHint FStyleHint = QFont::AnyStyle;
  TQtTextMeasurer FMeasurer;
  QScrollBar* FScrollBar = nullptr;
  QImage FImage;
  // The layout and the cells (row by row) the image shows.
  TGridLayout FLayout;
  std::vector<TCellState> FCells;
  std::string FHint;
};

}  // namespace zrv
