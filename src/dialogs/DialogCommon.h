// Pieces the dialogs share: text conversion, the display number format, the
// "[A] ..." caption, the colour strip, the "Ok"/"Cancel" row, the frame of a
// channel grid, the colour box (a channel selector whose clicks only pick a
// colour) and the grid cells that show a channel number in the channel's
// colour. Main thread only.
#pragma once

#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

class QBoxLayout;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/Format.h"
#include "views/QtGuard.h"
#include "views/Tavro_Channels.h"

namespace zrv {

inline QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}
inline std::string FromQ(const QString& text) {
  return text.toStdString();
}

// The display number format of the application settings ("DecSepWin"); the
// process's default while no settings are installed.
TFormatSettings DisplayFormatSettings();

// "[" + letter + "] " + title.
std::string SourceCaption(char letter, const std::string& title);

// The folder with a trailing '/'; unchanged when empty or already ending in one.
std::string WithSlash(std::string folder);
// A folder picked by the operator, with a trailing '/', once it exists
// (created when missing) and can be written to; empty when not.
std::string WritableFolder(const std::string& picked);

// The work area (available geometry) of the screen a window is on, or of the
// primary screen; empty without screens.
QRect WorkAreaOf(const QWidget* window);
// The height a window's client area may take so that the whole window, title
// bar included, stays inside its screen's work area.
int MaxClientHeight(const QWidget* window);

// Fills a panel (the strip under a dialog's caption) with colour.
void SetPanelColor(QWidget* panel, TColor color);

// A dialog's column without margins, with the colour strip (8 pixels high)
// on top, returned in colorPanel; its items touch unless spaced.
QVBoxLayout* ColumnWithColorStrip(QWidget* dialog, QWidget*& colorPanel, bool spaced = false);

// "Ok" (the default button) and "Cancel" at the right end of a row of
// buttons, created as children of parent.
void AddOkCancel(QBoxLayout* row, QWidget* parent, QPushButton*& ok, QPushButton*& cancel);

// The frame of a channel grid: no row header, rows rowHeight pixels high that
// cannot be resized, a column header headerHeight high (left as it is when
// 0) and no horizontal scroll bar.
void SetupChannelGrid(QTableWidget* grid, int rowHeight, int headerHeight);
// One cell selected at a time; a cell is edited after a double click, a click
// into the selected cell or a key.
void MakeGridEditable(QTableWidget* grid);

// The dialogs' guard against the signals of their own changes: the flag is
// set for its lifetime and gets its old value back after.
using TFlag = TFlagSet;

// Shows each error in an error box with the dialog's title as caption; true
// when there was one.
bool ShowErrorBoxes(const QWidget& dialog, const std::vector<std::string>& errors);

// A channel selector used as a palette: clicks change no flag, each click on
// a cell is reported with its column and row.
class TColorBox : public TTavro_Channels {
 public:
  explicit TColorBox(QWidget* owner = nullptr);
  std::function<void(int32_t col, int32_t row)> OnSelectCell;
  // The column and row of a pixel, false outside the cells.
  bool CellAt(const QPoint& p, int32_t& col, int32_t& row) const;
  // The centre of a cell, for tests and keyboard-free clicks.
  QPoint CellCentre(int32_t col, int32_t row) const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Draws column 0 of a grid: the item's background (white without one), with a square inset by 20 % of the
// cell height filled with the row's channel colour and the cell's text centred in it, in the contrasting text
// colour and at 75 % of the font size.
class TChannelSquareDelegate : public QStyledItemDelegate {
 public:
  using TColorOfRow = std::function<TColor(int row)>;
  TChannelSquareDelegate(TColorOfRow colorOfRow, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TColorOfRow FColorOfRow;
};

// Draws a flag column of a grid: a check box of the platform's size, checked
// when the cell's text is "Yes"; the text itself is not drawn.
class TYesNoCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A grid cell with text, black on white, left-aligned; editable ones can be
// selected and edited.
QTableWidgetItem* GridTextCell(const std::string& text, bool editable);
// A read-only cell with the channel number centred on the channel's colour,
// in the contrasting text colour.
QTableWidgetItem* ChannelNumberCell(int32_t channel, TColor color);

}  // namespace zrv
