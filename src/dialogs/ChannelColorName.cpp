/*
 * Edits copies of a source's channel tables in one or two grids. InitSession copies the tables,
 * gets the channel counts from ColorNameLayout and fills the grids; it has to run before the
 * dialog is of use. A click in a grid sets the active table and its selected channel, and a click
 * in the colour box then colours that channel in the copy at once. Names stay in the grid cells
 * until OkClick moves them into the copies. Grid rows count from 0 but channels and table numbers
 * from 1, so most index steps add or subtract one.
 */
#include "dialogs/ChannelColorName.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/DialogCommon.h"
#include "dialogs/DialogInput.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

constexpr int kWidthOne = 421;
constexpr int kWidthTwo = 653;

// Runs a handler and logs a standard exception under the dialog's name plus the given one, so that
// it does not leave a Qt slot.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormChannelColorName.") + name, e);
  }
}

}  // namespace

TFormChannelColorName::TFormChannelColorName(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Channel Color and Name");
  setMinimumWidth(kWidthOne);
  setMaximumWidth(kWidthTwo);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  FColorPanel = new QWidget(this);
  FColorPanel->setFixedHeight(8);
  layout->addWidget(FColorPanel);
  FSecondPanel = new QWidget(this);
  FSecondPanel->setFixedHeight(19);
  auto* captions = new QHBoxLayout(FSecondPanel);
  captions->setContentsMargins(4, 0, 4, 0);
  FLabel1 = new QLabel("Phase-/Frequency Counter QMJ", FSecondPanel);
  FLabel2 = new QLabel("Interval Counter VKP", FSecondPanel);
  captions->addWidget(FLabel1);
  captions->addWidget(FLabel2);
  captions->addStretch();
  layout->addWidget(FSecondPanel);

  auto* body = new QHBoxLayout;
  for (int k = 0; k < 2; ++k) {
    auto* grid = new QTableWidget(0, 2, this);
    grid->setHorizontalHeaderLabels({"Ch", "Name"});
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setFixedHeight(kRowHeight);
    grid->setColumnWidth(0, 30);
    grid->setColumnWidth(1, 200);
    // The width is fixed to both columns plus the frame on each side and 2 spare pixels: with a 1
    // pixel frame, 30 + 200 + 2 + 2 = 234.
    grid->setFixedWidth(30 + 200 + 2 * grid->frameWidth() + 2);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    // The delegate fetches the colour from FTables whenever it paints, so after a colour change a
    // repaint of the viewport is enough and no cell has to be rewritten.
    grid->setItemDelegateForColumn(
        0, new TChannelSquareDelegate(
               [this, k](int row) { return FTables[static_cast<std::size_t>(k)].GetColor(row + 1); }, grid));
    const int32_t table = k + 1;
    // A press on the cell that is already current changes no current cell, so this signal is
    // needed to make its table active again. The signal below covers moves by keyboard; when both
    // fire for one click, the second selects the same channel again.
    connect(grid, &QTableWidget::cellPressed, this, [this, table](int row, int) {
      Guarded("GridSelectCell", [&] { GridSelectCell(table, row + 1); });
    });
    connect(grid, &QTableWidget::currentCellChanged, this, [this, table](int row, int, int, int) {
      // The row is -1 when the current cell is cleared, as OkClick does.
      if (row >= 0) Guarded("GridSelectCell", [&] { GridSelectCell(table, row + 1); });
    });
    FGrids[static_cast<std::size_t>(k)] = grid;
    body->addWidget(grid, 0, Qt::AlignTop);
  }
  auto* right = new QVBoxLayout;
  FLabelColor = new QLabel("Select color for channel  1", this);
  FLabelColor->setAlignment(Qt::AlignRight);
  FColorBox = new TColorBox(this);
  FColorBox->SetCellSize(24);
  // Must follow SetCellSize, because it freezes the size the box has at this moment.
  FColorBox->setFixedSize(FColorBox->size());
  FLikeQMJ = new QCheckBox("Like QMJ", this);
  FOk = new QPushButton("Ok", this);
  right->addWidget(FLabelColor);
  right->addWidget(FColorBox, 0, Qt::AlignRight);
  right->addWidget(FLikeQMJ);
  right->addStretch();
  right->addWidget(FOk, 0, Qt::AlignRight);
  body->addLayout(right, 1);
  layout->addLayout(body, 1);

  FColorBox->OnSelectCell = [this](int32_t col, int32_t row) { ColorBoxSelectCell(col, row); };
  connect(FLikeQMJ, &QCheckBox::clicked, this,
          [this] { Guarded("cbLikeQMJClick", [this] { LikeQMJClick(); }); });
  connect(FOk, &QPushButton::clicked, this, [this] { Guarded("OkBtnClick", [this] { OkClick(); }); });
  FLikeQMJ->hide();
  FGrids[1]->hide();
  resize(kWidthOne, 229);
}

// Resets counts, selection and flags first, so the dialog can be used again for another session
// without remains of the last one.
void TFormChannelColorName::InitSession(TSessionItem& session) {
  SetPanelColor(FColorPanel, session.GetColor());
  setWindowTitle(ToQ(SourceCaption(session.GetLetter(), "Channel Color and Name")));
  FCounts = {0, 0};
  FFirstIsVKP = false;
  FNamesChanged = false;
  FActiveTable = 1;
  FSelected = {1, 1};
  FTables[0] = session.GetChannelData();

  TColorNameSource source;
  source.DeviceOpen = session.IsOpened();
  // Null for a source that is not a counter; its channel count then comes from the data store, if
  // there is one.
  TTavroSessionItem* counter = session.AsTavroSessionItem();
  source.IsCounter = counter != nullptr;
  if (counter != nullptr) {
    source.HasQMJ = counter->HasQMJ();
    source.HasVKP = counter->HasVKP();
    // A counter whose data object does not exist yet counts as having no channels of that kind.
    source.QMJCount = counter->GetQMJData() ? counter->GetQMJData()->GetChannelCount() : 0;
    source.VKPCount = counter->GetVKPData() ? counter->GetVKPData()->GetChannelCount() : 0;
  } else if (const auto store = session.GetDataManagement()) {
    source.StoreCount = store->GetChannelCount();
  }
  const TColorNameLayout layout = ColorNameLayout(source);
  // The counts drive row numbers and table access everywhere else, so they are held to 0..24 here
  // once.
  FCounts = {std::clamp(layout.Count1, 0, 24), std::clamp(layout.Count2, 0, 24)};
  FFirstIsVKP = layout.FirstIsVKP;
  // Replaces the general table copied above. This and the second table use counter unchecked,
  // which relies on ColorNameLayout reporting VKP channels for counters alone.
  if (FFirstIsVKP) FTables[0] = counter->GetVKPChannelData();
  const bool two = FCounts[1] > 0;
  if (two) FTables[1] = counter->GetVKPChannelData();
  FLikeQMJ->setVisible(two);
  // setChecked does not raise clicked, so resetting the box copies no names.
  FLikeQMJ->setChecked(false);
  FLabel1->setVisible(two);
  FLabel2->setVisible(two);
  FGrids[1]->setVisible(two);

  for (std::size_t k = 0; k < 2; ++k) {
    QTableWidget* grid = FGrids[k];
    grid->setRowCount(FCounts[k]);
    for (int32_t n = 1; n <= FCounts[k]; ++n) {
      auto* number = new QTableWidgetItem(QString::number(n));
      number->setFlags(Qt::ItemIsEnabled);
      number->setTextAlignment(Qt::AlignCenter);
      grid->setItem(n - 1, 0, number);
      auto* name = new QTableWidgetItem(ToQ(FTables[k].GetName(n)));
      // Names can be edited in place; the number cells above are merely enabled.
      name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable);
      name->setTextAlignment(Qt::AlignCenter);
      grid->setItem(n - 1, 1, name);
    }
  }
  setMaximumWidth(kWidthTwo);
  resize(two ? kWidthTwo : kWidthOne, height());
  FitChannelColorDialog();
  UpdateColorLabel();
  Repaint();
}

// Gives both grids the same height, even the hidden one, and fits the window to it. With 12
// visible rows the grid is (12 + 1) * 24 + 4 = 316 high, the extra row being the header, and the
// window 8 + 316 + 19 + 4 = 347. The caption strip counts with a single table too, since only its
// labels are hidden.
void TFormChannelColorName::FitChannelColorDialog() {
  const int32_t rows = ColorNameVisibleRows({FCounts[0], FCounts[1], FFirstIsVKP});
  // Both grids get a scroll bar as soon as the longer one has more than 12 channels.
  const bool scroll = std::max(FCounts[0], FCounts[1]) > 12;
  const int gridHeight = (rows + 1) * kRowHeight + 4;
  for (QTableWidget* grid : FGrids) {
    grid->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    grid->setFixedHeight(gridHeight);
  }
  const int wanted = FColorPanel->height() + gridHeight + FSecondPanel->height() + 4;
  if (height() != wanted) resize(width(), wanted);
}

void TFormChannelColorName::UpdateColorLabel() {
  // A single table can hold VKP channels, so the table number alone does not decide the caption.
  const bool vkp = FActiveTable == 2 || FFirstIsVKP;
  FLabelColor->setText(
      ToQ(std::string(vkp ? "Select color for VKP channel " : "Select color for QMJ channel ") +
          std::to_string(FSelected[static_cast<std::size_t>(FActiveTable - 1)])));
}

void TFormChannelColorName::Repaint() {
  const QColor highlight = palette().color(QPalette::Highlight).lighter(160);
  for (std::size_t k = 0; k < 2; ++k) {
    QTableWidget* grid = FGrids[k];
    for (int row = 0; row < grid->rowCount(); ++row) {
      // Each table remembers its own selected channel, but only the active table's row is
      // highlighted, as that is the one the colour box changes.
      const bool selected = static_cast<int32_t>(k + 1) == FActiveTable && row + 1 == FSelected[k];
      for (int col = 0; col < 2; ++col) {
        if (QTableWidgetItem* item = grid->item(row, col))
          item->setBackground(selected ? highlight : QColor(Qt::white));
      }
    }
    grid->viewport()->update();
  }
}

void TFormChannelColorName::GridSelectCell(int32_t table, int32_t channel) {
  // The table number is tested before it is used as an index; a channel outside 1..count leaves
  // the selection as it was.
  if (table < 1 || table > 2 || channel < 1 || channel > FCounts[static_cast<std::size_t>(table - 1)]) return;
  FActiveTable = table;
  FSelected[static_cast<std::size_t>(table - 1)] = channel;
  UpdateColorLabel();
  Repaint();
}

void TFormChannelColorName::ColorBoxSelectCell(int32_t col, int32_t row) {
  const std::size_t k = static_cast<std::size_t>(FActiveTable - 1);
  const int32_t channel = FSelected[k];
  // FSelected starts at 1 even for a table without channels, so the count has to be checked before
  // a colour is written.
  if (channel < 1 || channel > FCounts[k]) return;
  FTables[k].SetColor(channel, FColorBox->GetCellChannelColor(col, row));
  FGrids[k]->viewport()->update();
}

// Changes the text of the VKP cells and nothing else; FTables[1] takes the names over in OkClick,
// so closing the window drops them.
void TFormChannelColorName::LikeQMJClick() {
  for (int32_t n = 1; n <= FCounts[1]; ++n) {
    if (QTableWidgetItem* item = FGrids[1]->item(n - 1, 1)) item->setText(ToQ(FTables[0].GetName(n)));
  }
}

void TFormChannelColorName::OkClick() {
  // A cell still being edited hands its text over first.
  for (QTableWidget* grid : FGrids) grid->setCurrentItem(nullptr);
  for (std::size_t k = 0; k < 2; ++k) {
    for (int32_t n = 1; n <= FCounts[k]; ++n) {
      const QTableWidgetItem* item = FGrids[k]->item(n - 1, 1);
      const std::string name = item != nullptr ? FromQ(item->text()) : std::string();
      // The stored list is separated by ", ": the table keeps "," instead.
      if (ListSafeName(name) != FTables[k].GetName(n)) FNamesChanged = true;
      FTables[k].SetName(n, name);
    }
  }
  // Comes last, so an exception on the way leaves the dialog open.
  accept();
}

}  // namespace zrv
