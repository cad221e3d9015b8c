/*
 * Edits a source's virtual channels on private copies and writes them to the session in one go.
 * InitSession has to run first: it picks the family, copies ids, names, colours and factors out of
 * the session and fills the definitions grid. SelectDefinition then carries one row into the
 * inputs, ApplyClick checks the inputs and carries them back, and OkClick checks the rows before
 * StoreIntoSession hands all of it over. Definitions are numbered from 1, so definition v sits in
 * grid row v - 1 and in FFactors[v - 1]. FEditFactors is the hand-over slot that SetDefinitionRow
 * reads, so it must be loaded before that call.
 */
#include "dialogs/VirtualChannelsForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// The flags leave out Qt::ItemIsEditable, so a row can be selected but its text changes through
// the dialog's own code, which keeps it in step with FChannels and FFactors.
QTableWidgetItem* ReadOnlyItem(const std::string& text) {
  auto* item = new QTableWidgetItem(ToQ(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

// Runs a handler of a button: its failure is logged, never passed to Qt.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormVirtualChannels.") + name, e);
  }
}

}  // namespace

TFormVirtualChannels::TFormVirtualChannels(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Virtual Channels");
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Description", this));
  FDescriptionInput = new QLineEdit("Virtual QMJ Channels", this);
  top->addWidget(FDescriptionInput, 1);
  layout->addLayout(top);

  auto* definitions = new QGroupBox("Definitions", this);
  auto* defLayout = new QHBoxLayout(definitions);
  FDefGrid = new QTableWidget(0, 4, definitions);
  FDefGrid->setHorizontalHeaderLabels({"Ch", "Id", "Name", "Real channel factors"});
  FDefGrid->verticalHeader()->hide();
  FDefGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FDefGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FDefGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The column gets the default row height as its width, which makes the cells square.
  FDefGrid->setColumnWidth(dcCh, FDefGrid->verticalHeader()->defaultSectionSize());
  FDefGrid->setColumnWidth(dcFactors, 4 * FDefGrid->horizontalHeader()->defaultSectionSize());
  FDefGrid->horizontalHeader()->setStretchLastSection(true);
  // The colour is looked up in FChannels when the lambda is called, not stored in the cell. A
  // changed colour therefore needs a repaint of the viewport, not a new item.
  FDefGrid->setItemDelegateForColumn(
      dcCh, new TChannelSquareDelegate([this](int row) { return FChannels.GetColor(row + 1); }, FDefGrid));
  defLayout->addWidget(FDefGrid, 1);
  auto* defButtons = new QVBoxLayout;
  FAdd = new QPushButton("Add", definitions);
  FDelete = new QPushButton("Delete", definitions);
  defButtons->addWidget(FAdd);
  defButtons->addWidget(FDelete);
  defButtons->addStretch();
  defLayout->addLayout(defButtons);
  layout->addWidget(definitions, 1);

  auto* single = new QGroupBox("Define virtual channel", this);
  auto* grid = new QGridLayout(single);
  FVNumber = new QLabel("Virtual channel number", single);
  grid->addWidget(FVNumber, 0, 0, 1, 4);
  FIdInput = new QLineEdit(single);
  FIdInput->setToolTip("for channel squares");
  FNameInput = new QLineEdit(single);
  FNameInput->setToolTip("column caption in log files");
  grid->addWidget(new QLabel("Id", single), 1, 0);
  grid->addWidget(FIdInput, 1, 1);
  grid->addWidget(new QLabel("Name", single), 1, 2);
  grid->addWidget(FNameInput, 1, 3);
  FColorBox = new TColorBox(single);
  FColorBox->SetOrientation(coHorizontal);
  FColorBox->resize(12 * 22 + 2, 2 * 22 + 2);
  FColorBox->setFixedSize(12 * 22 + 2, 2 * 22 + 2);
  FVColorPanel = new QWidget(single);
  FVColorPanel->setFixedSize(44, 44);
  grid->addWidget(new QLabel("Color", single), 2, 0);
  grid->addWidget(FColorBox, 2, 1, 1, 2);
  grid->addWidget(FVColorPanel, 2, 3);
  grid->addWidget(new QLabel("Real Channel", single), 3, 0);
  grid->addWidget(new QLabel("Factor", single), 4, 0);
  // One row holds the factors and the header holds the real channel numbers. The columns come
  // later, in InitSession, when the number of real channels is known.
  FFactorGrid = new QTableWidget(1, 0, single);
  FFactorGrid->verticalHeader()->hide();
  FFactorGrid->horizontalHeader()->setDefaultSectionSize(44);
  FFactorGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FFactorGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FFactorGrid->setFixedHeight(FFactorGrid->horizontalHeader()->sizeHint().height() +
                              FFactorGrid->verticalHeader()->defaultSectionSize() + 24);
  grid->addWidget(FFactorGrid, 3, 1, 2, 3);
  FApply = new QPushButton("Apply", single);
  grid->addWidget(FApply, 5, 3);
  FLabelError = new QLabel(single);
  FLabelError->setStyleSheet("color: red; font-weight: bold;");
  grid->addWidget(FLabelError, 5, 0, 1, 3);
  layout->addWidget(single);

  auto* bottom = new QHBoxLayout;
  FDeleteAll = new QPushButton("Delete All", this);
  bottom->addWidget(FDeleteAll);
  AddOkCancel(bottom, this, FOk, FCancel);
  layout->addLayout(bottom);

  FColorBox->OnSelectCell = [this](int32_t col, int32_t row) { ColorBoxSelectCell(col, row); };
  connect(FAdd, &QPushButton::clicked, this, [this] { Guarded("btnAddClick", [this] { AddClick(true); }); });
  connect(FDelete, &QPushButton::clicked, this,
          [this] { Guarded("btnDeleteClick", [this] { DeleteClick(); }); });
  connect(FApply, &QPushButton::clicked, this,
          [this] { Guarded("btnApplyClick", [this] { ApplyClick(); }); });
  connect(FOk, &QPushButton::clicked, this, [this] { Guarded("btnOkClick", [this] { OkClick(); }); });
  connect(FDeleteAll, &QPushButton::clicked, this,
          [this] { Guarded("btnDeleteAllClick", [this] { DeleteAllClick(); }); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The row is -1 when the grid loses its current cell, for example when it is emptied. The
  // comparison with FCurrentDef ignores moves within one row and the signal that SelectDefinition
  // itself causes through setCurrentCell, which would otherwise call it again.
  connect(FDefGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    if (row >= 0 && row + 1 != FCurrentDef)
      Guarded("DefGridClick", [this, row] { SelectDefinition(row + 1); });
  });
  resize(700, 560);
}

// Resets the whole state, so one dialog object can be used for several sessions. A source that is
// no counter is taken as YDW whatever isVKP says, so in the VKP family FCounterSession is never
// null and later code uses it unchecked.
void TFormVirtualChannels::InitSession(TTavro_SessionItem& session, bool isVKP) {
  FSession = &session;
  FCounterSession = session.AsTavroSessionItem();
  FLabelError->clear();
  FAllDeleted = false;
  FChanged = false;
  std::string description;
  if (FCounterSession == nullptr) {
    FFamily = TFamily::YDW;
    setWindowTitle("Virtual YDW Channels");
  } else if (!isVKP) {
    FFamily = TFamily::QMJ;
    setWindowTitle("Virtual QMJ Channels");
  } else {
    FFamily = TFamily::VKP;
    setWindowTitle("Virtual VKP Channels");
  }
  int32_t count = 0;
  if (FFamily == TFamily::VKP) {
    FChannels = FCounterSession->GetVKPVirtualChannelData();
    // Without a data store there are no real channels, and the factor grid ends up with no
    // columns.
    const auto store = FCounterSession->GetVKPData();
    FRealCount = store ? store->GetChannelCount() : 0;
    description = FCounterSession->GetVKPVirtualDescription();
    count = FCounterSession->GetVKPVirtualChannelCount();
  } else {
    FChannels = session.GetVirtualChannelData();
    const auto store = session.GetDataManagement();
    FRealCount = store ? store->GetChannelCount() : 0;
    description = session.GetVirtualDescription();
    count = session.GetVirtualChannelCount();
  }
  // FRealCount bounds the loops that index into a TFactors, so a larger or negative count from the
  // store must not get through.
  FRealCount = std::clamp(FRealCount, 0, kFactorChannels);
  if (description.empty()) description = FromQ(windowTitle());
  FDescriptionInput->setText(ToQ(description));
  // Depends on FRealCount, so it has to be made again whenever that changes. CheckDefinitions
  // passes it on for comparison with the factor texts.
  FZeroFactorsText = ZeroFactorsText(FRealCount);
  FFactorGrid->clear();
  FFactorGrid->setColumnCount(FRealCount);
  QStringList titles;
  for (int32_t c = 1; c <= FRealCount; ++c) titles << QString::number(c);
  FFactorGrid->setHorizontalHeaderLabels(titles);
  // Each column gets an item here because SelectDefinition uses item(0, c) without a null check.
  for (int32_t c = 0; c < FRealCount; ++c) FFactorGrid->setItem(0, c, new QTableWidgetItem);

  FFactors = {};
  FDefCount = 0;
  FCurrentDef = 0;
  FDefGrid->setRowCount(0);
  count = std::clamp(count, 0, kFactorChannels);
  // With nothing defined yet the dialog opens on a fresh "V1". The focus stays where it is, and Ok
  // remains off until that definition is applied.
  if (count == 0) {
    AddClick(false);
    return;
  }
  FDefCount = count;
  FDefGrid->setRowCount(count);
  for (int32_t v = 1; v <= count; ++v) {
    FFactors[static_cast<std::size_t>(v - 1)] = FFamily == TFamily::VKP
                                                    ? FCounterSession->GetVKPVirtualChannelFactors(v)
                                                    : session.GetVirtualChannelFactors(v);
    // SetDefinitionRow writes FEditFactors into both the row and FFactors. Without this line it
    // would replace the factors just read with those of the row before.
    FEditFactors = FFactors[static_cast<std::size_t>(v - 1)];
    SetDefinitionRow(v);
  }
  // An earlier AddClick may have switched Ok off, and the dialog can be filled again after that.
  FOk->setEnabled(true);
  SelectDefinition(1);
}

std::string TFormVirtualChannels::CellText(int row, int column) const {
  const QTableWidgetItem* item = FDefGrid->item(row, column);
  return item != nullptr ? FromQ(item->text()) : std::string();
}

// Takes id and name from FChannels and the factors from FEditFactors, so callers set both first.
// Definition 3 goes to row 2 and FFactors[2]. The grid owns its items and deletes the ones
// replaced here.
void TFormVirtualChannels::SetDefinitionRow(int32_t index) {
  const int row = index - 1;
  FDefGrid->setItem(row, dcCh, ReadOnlyItem(std::to_string(index)));
  FDefGrid->setItem(row, dcId, ReadOnlyItem(FChannels.GetId(index)));
  FDefGrid->setItem(row, dcName, ReadOnlyItem(FChannels.GetName(index)));
  FDefGrid->setItem(row, dcFactors, ReadOnlyItem(FactorsToText(FEditFactors, FRealCount)));
  FFactors[static_cast<std::size_t>(index - 1)] = FEditFactors;
}

// Loads the last applied values into the inputs, so typed text or a picked colour that was not
// applied is lost. A number outside 1 to FDefCount is ignored. FCurrentDef is set before
// setCurrentCell because the grid's signal handler compares against it.
void TFormVirtualChannels::SelectDefinition(int32_t index) {
  if (index < 1 || index > FDefCount) return;
  FCurrentDef = index;
  FDefGrid->setCurrentCell(index - 1, dcId);
  FDefGrid->selectRow(index - 1);
  FVNumber->setText(ToQ("Virtual channel number: " + std::to_string(index)));
  FIdInput->setText(ToQ(CellText(index - 1, dcId)));
  FNameInput->setText(ToQ(CellText(index - 1, dcName)));
  // ApplyClick parses with the same format settings, so the numbers written here are read back by
  // the same conventions.
  const TFormatSettings fs = DefaultFormatSettings();
  const TFactors& factors = FFactors[static_cast<std::size_t>(index - 1)];
  for (int32_t c = 0; c < FRealCount; ++c) {
    FFactorGrid->item(0, c)->setText(ToQ(FloatToStrGeneral(factors[static_cast<std::size_t>(c)], fs)));
  }
  FVColor = FChannels.GetColor(index);
  SetPanelColor(FVColorPanel, FVColor);
  UpdateDeleteButton();
  FDefGrid->viewport()->update();
}

// Just the last definition can be deleted, and one has to remain, so the numbers stay without gaps
// and nothing is renumbered. With three definitions Delete is off on number 2 and on for number 3.
void TFormVirtualChannels::UpdateDeleteButton() {
  FDelete->setEnabled(FDefCount >= 2 && FCurrentDef == FDefCount);
  FAdd->setEnabled(FDefCount < kFactorChannels);
}

void TFormVirtualChannels::AddClick(bool byUser) {
  // The session's tables hold 24 virtual channels: a 25th is refused.
  if (FDefCount >= kFactorChannels) {
    UpdateDeleteButton();
    return;
  }
  // The count goes up first because SelectDefinition refuses a number above FDefCount. With two
  // definitions n becomes 3, the id "V3" and the row 2.
  const int32_t n = ++FDefCount;
  FDefGrid->setRowCount(n);
  FChannels.SetId(n, "V" + std::to_string(n));
  FChannels.SetName(n, "");
  // A new definition starts without factors, not with those of one deleted before.
  FFactors[static_cast<std::size_t>(n - 1)] = {};
  // The cells are filled directly, since SetDefinitionRow would give the new definition the
  // factors last held in FEditFactors. The factor cell starts empty, not as a list of zeros.
  FDefGrid->setItem(n - 1, dcCh, ReadOnlyItem(std::to_string(n)));
  FDefGrid->setItem(n - 1, dcId, ReadOnlyItem("V" + std::to_string(n)));
  FDefGrid->setItem(n - 1, dcName, ReadOnlyItem(""));
  FDefGrid->setItem(n - 1, dcFactors, ReadOnlyItem(""));
  SelectDefinition(n);
  if (byUser) FIdInput->setFocus();
  // Ok comes back with the next successful ApplyClick, so a new definition is not stored before
  // something was applied.
  FOk->setEnabled(false);
}

// Repeats the button's condition because it can be called without a click. The count drops before
// the row goes, as removing the current row can move the current cell and run SelectDefinition.
// The deleted entry's data stays in the arrays until AddClick or StoreIntoSession overwrites it.
void TFormVirtualChannels::DeleteClick() {
  if (FDefCount < 2 || FCurrentDef != FDefCount) return;
  --FDefCount;
  FDefGrid->setRowCount(FDefCount);
  FCurrentDef = 0;
  SelectDefinition(FDefCount);
}

void TFormVirtualChannels::ShowError(const TDefinitionFault& fault, int32_t factorColumn) {
  FLabelError->setText(ToQ(fault.Text));
  switch (fault.Field) {
    case TDefinitionField::Description:
      FDescriptionInput->setFocus();
      break;
    case TDefinitionField::Id:
      FIdInput->setFocus();
      break;
    case TDefinitionField::Name:
      FNameInput->setFocus();
      break;
    case TDefinitionField::Factors:
      FFactorGrid->setFocus();
      // The column counts from 0. Without real channels the upper limit would be -1, below the
      // lower one, which std::clamp does not allow.
      if (FRealCount > 0) FFactorGrid->setCurrentCell(0, std::clamp(factorColumn, 0, FRealCount - 1));
      break;
    case TDefinitionField::None:
      break;
  }
}

// Parses and checks everything before the first write to FChannels, so a refused input leaves the
// definition and its row as they were.
bool TFormVirtualChannels::ApplyClick() {
  FLabelError->clear();
  if (FCurrentDef < 1 || FCurrentDef > FDefCount) return false;
  // A cell still being edited hands its text over first.
  FFactorGrid->setCurrentItem(nullptr);
  std::vector<std::string> cells;
  for (int32_t c = 0; c < FRealCount; ++c) {
    const QTableWidgetItem* item = FFactorGrid->item(0, c);
    cells.push_back(item != nullptr ? FromQ(item->text()) : std::string());
  }
  // BadChannel counts from 1 and is 0 when all cells convert. A bad third cell gives 3, so its
  // text is cells[2] and the focus goes to column 2.
  const TFactorParse parsed = ParseFactorCells(cells, DefaultFormatSettings());
  if (parsed.BadChannel != 0) {
    ShowError({InvalidFactorText(parsed.BadChannel, cells[static_cast<std::size_t>(parsed.BadChannel - 1)]),
               TDefinitionField::Factors, FCurrentDef},
              parsed.BadChannel - 1);
    return false;
  }
  FEditFactors = parsed.Factors;
  const std::string id = FromQ(FIdInput->text());
  const std::string name = FromQ(FNameInput->text());
  const TDefinitionFault fault = CheckApplyInput(FEditFactors, FRealCount, id, name);
  if (!fault.Text.empty()) {
    ShowError(fault);
    return false;
  }
  FChannels.SetColor(FCurrentDef, FVColor);
  FChannels.SetId(FCurrentDef, id);
  FChannels.SetName(FCurrentDef, name);
  SetDefinitionRow(FCurrentDef);
  // The inputs are read back from FChannels, so they show what it holds after the setters.
  FIdInput->setText(ToQ(FChannels.GetId(FCurrentDef)));
  FNameInput->setText(ToQ(FChannels.GetName(FCurrentDef)));
  FOk->setEnabled(true);
  FDefGrid->viewport()->update();
  return true;
}

// Changes just the pending colour and its preview. FChannels gets it in ApplyClick, and selecting
// a definition discards it.
void TFormVirtualChannels::ColorBoxSelectCell(int32_t col, int32_t row) {
  FVColor = FColorBox->GetCellChannelColor(col, row);
  SetPanelColor(FVColorPanel, FVColor);
}

// Checks the grid rows, not the inputs below them, so edits that were not applied play no part.
// After Delete All there are no rows to check and the empty description is accepted.
bool TFormVirtualChannels::CheckDefinitions() {
  if (FAllDeleted) return true;
  std::vector<TDefinitionRow> rows;
  for (int32_t i = 0; i < FDefCount; ++i)
    rows.push_back({CellText(i, dcId), CellText(i, dcName), CellText(i, dcFactors)});
  const TDefinitionFault fault =
      CheckDefinitionRows(FromQ(FDescriptionInput->text()), rows, FZeroFactorsText);
  if (fault.Text.empty()) return true;
  // Row counts from 1, and 0 means the fault belongs to no row. The row is selected first, so that
  // the input ShowError puts the focus on holds the faulty values.
  if (fault.Row > 0) {
    FCurrentDef = 0;
    SelectDefinition(fault.Row);
  }
  ShowError(fault);
  return false;
}

// A false result leaves the dialog open with the session untouched.
bool TFormVirtualChannels::OkClick() {
  if (FSession == nullptr || !CheckDefinitions()) return false;
  StoreIntoSession();
  accept();
  return true;
}

void TFormVirtualChannels::StoreIntoSession() {
  // Adding and deleting move FDefCount alone, so Count still has the value loaded from the
  // session. Three loaded and one added compares 3 with 4. The next line ends that difference, so
  // the order matters.
  FChanged = FChannels.Count != FDefCount;
  FChannels.Count = FDefCount;
  const std::string description = FromQ(FDescriptionInput->text());
  const bool vkp = FFamily == TFamily::VKP;
  // A copy taken before the setters below replace the session's data. The name comparison at the
  // end needs it.
  const TTavro_ChannelData old =
      vkp ? FCounterSession->GetVKPVirtualChannelData() : FSession->GetVirtualChannelData();
  if (vkp) {
    FCounterSession->SetVKPVirtualChannelData(FChannels);
    FCounterSession->SetVKPVirtualDescription(description);
  } else {
    FSession->SetVirtualChannelData(FChannels);
    FSession->SetVirtualDescription(description);
  }
  // Runs over all slots, not just the defined ones, so those past FDefCount get zero factors
  // instead of keeping old ones. With two definitions, slots 3 and up are cleared.
  for (int32_t v = 1; v <= kFactorChannels; ++v) {
    const TFactors factors = v <= FDefCount ? FFactors[static_cast<std::size_t>(v - 1)] : TFactors{};
    // Read before the setter of the same pass overwrites it. Factors are compared as text over the
    // real channels, so a difference the text does not show is no change.
    const TFactors before =
        vkp ? FCounterSession->GetVKPVirtualChannelFactors(v) : FSession->GetVirtualChannelFactors(v);
    if (v <= FDefCount && FactorsToText(before, FRealCount) != FactorsToText(factors, FRealCount))
      FChanged = true;
    if (vkp) {
      FCounterSession->SetVKPVirtualChannelFactors(v, factors);
    } else {
      FSession->SetVirtualChannelFactors(v, factors);
    }
  }
  // Saving comes after channel data, description and factors are all set.
  if (vkp) FCounterSession->SaveVKPVirtualChannels();
  for (int32_t v = 1; v <= FDefCount; ++v) {
    if (old.GetName(v) != FChannels.GetName(v)) FChanged = true;
  }
}

// Empties the working copies and then takes the normal Ok path, which stores a count of 0 with
// zero factors and closes the dialog.
void TFormVirtualChannels::DeleteAllClick() {
  FFactors = {};
  FDescriptionInput->clear();
  for (int32_t n = 1; n <= TTavro_ChannelData::kChannels; ++n) {
    FChannels.SetId(n, "");
    FChannels.SetName(n, "");
  }
  FDefCount = 0;
  FDefGrid->setRowCount(0);
  // Must be set before OkClick, because CheckDefinitions lets the emptied form pass on this flag.
  FAllDeleted = true;
  OkClick();
}

}  // namespace zrv
