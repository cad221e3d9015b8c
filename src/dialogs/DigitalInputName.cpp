/*
 * Builds and runs a dialog that edits the signal names of digital-input cards, one card at a time.
 * FSignalNames holds the names of the cards while the dialog is open, and the four grids are a
 * view of the card in FCurrentCard. InitSession fills the array from the session, SelectBoard
 * moves the grid texts into it before showing another card, and OkClick writes it back to the
 * session. InitSession has to come before OkClick for the names to reach a session.
 */
#include "dialogs/DigitalInputName.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/DialogInput.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// Runs a signal handler and reports a std::exception under the handler's name instead of letting
// it travel into Qt's event loop. Direct calls of SelectBoard or OkClick bypass it, so there the
// caller gets the exception.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormDigitalInputName.") + name, e);
  }
}

}  // namespace

TFormDigitalInputName::TFormDigitalInputName(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Digital Input Names");
  resize(587, 356);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  FColorPanel = new QWidget(this);
  FColorPanel->setFixedHeight(8);
  layout->addWidget(FColorPanel);

  auto* select = new QGroupBox(" Select LRT: ", this);
  auto* selectLayout = new QHBoxLayout(select);
  FSelect = new QButtonGroup(this);
  for (int32_t card = 1; card <= kCards; ++card) {
    auto* radio = new QRadioButton(QString::number(card), select);
    FSelect->addButton(radio, card);
    selectLayout->addWidget(radio);
  }
  // Matches FCurrentCard, which starts at 1. The signal is connected further down, so this does
  // not run SelectBoard.
  FSelect->button(1)->setChecked(true);
  layout->addWidget(select);

  FLRTBox = new QGroupBox(" LRT 1: ", this);
  auto* grids = new QHBoxLayout(FLRTBox);
  for (std::size_t k = 0; k < FGrids.size(); ++k) {
    auto* grid = new QTableWidget(8, 2, FLRTBox);
    grid->setHorizontalHeaderLabels({"Bit", "Name"});
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->horizontalHeader()->setFixedHeight(kRowHeight);
    grid->setColumnWidth(0, 30);
    grid->setColumnWidth(1, 120);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Header plus eight rows make nine row heights, 9 * 24 = 216 pixels, and the frame is added on
    // both sides. With the scroll bars off, a lower grid would hide its last rows.
    grid->setFixedHeight(9 * kRowHeight + 2 * grid->frameWidth());
    for (int row = 0; row < 8; ++row) {
      // Bits count from 0 across the grids: grid 2, row 3 shows 2 * 8 + 3 = 19. Without the
      // editable flag the number cannot be typed over.
      auto* bit = new QTableWidgetItem(QString::number(static_cast<int>(k) * 8 + row));
      bit->setFlags(Qt::ItemIsEnabled);
      grid->setItem(row, 0, bit);
      grid->setItem(row, 1, new QTableWidgetItem);
    }
    FGrids[k] = grid;
    grids->addWidget(grid);
  }
  layout->addWidget(FLRTBox, 1);

  auto* bottom = new QHBoxLayout;
  AddOkCancel(bottom, this, FOk, FCancel);
  layout->addLayout(bottom);

  for (auto& card : FSignalNames) card.fill("");
  // idClicked comes from a user's click and not from setChecked, so SelectBoard can check a button
  // itself without being called again.
  connect(FSelect, &QButtonGroup::idClicked, this,
          [this](int card) { Guarded("RgSelectBoardClick", [&] { SelectBoard(card); }); });
  connect(FOk, &QPushButton::clicked, this, [this] { Guarded("BtnOkClick", [this] { OkClick(); }); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormDigitalInputName::InitSession(TTavroSessionItem& session) {
  FSession = &session;
  for (int32_t card = 1; card <= kCards; ++card) {
    FSignalNames[static_cast<std::size_t>(card - 1)] = session.GetLRTSignalNames(card);
  }
  ShowCardNames();
}

std::string TFormDigitalInputName::GridName(int32_t signal) const {
  if (signal < 1 || signal > kSignals) return {};
  const QTableWidgetItem* item =
      FGrids[static_cast<std::size_t>((signal - 1) / 8)]->item((signal - 1) % 8, 1);
  return item != nullptr ? FromQ(item->text()) : std::string();
}

// Signals count from 1 while the bits shown count from 0: signal 20 gives 19 / 8 = grid 2 and 19 %
// 8 = row 3, the row labelled 19. A signal outside 1..32 is ignored.
void TFormDigitalInputName::SetGridName(int32_t signal, const std::string& name) {
  if (signal < 1 || signal > kSignals) return;
  FGrids[static_cast<std::size_t>((signal - 1) / 8)]->item((signal - 1) % 8, 1)->setText(ToQ(name));
}

void TFormDigitalInputName::ShowCardNames() {
  FLRTBox->setTitle(ToQ(" LRT " + std::to_string(FCurrentCard) + ": "));
  const auto& names = FSignalNames[static_cast<std::size_t>(FCurrentCard - 1)];
  for (int32_t s = 1; s <= kSignals; ++s) SetGridName(s, names[static_cast<std::size_t>(s - 1)]);
}

void TFormDigitalInputName::StoreGridNames() {
  // A cell still being edited hands its text over first.
  for (QTableWidget* grid : FGrids) grid->setCurrentItem(nullptr);
  auto& names = FSignalNames[static_cast<std::size_t>(FCurrentCard - 1)];
  // The names go through ListSafeName here, so a card shown again has the converted text and not
  // necessarily the typed one.
  for (int32_t s = 1; s <= kSignals; ++s) names[static_cast<std::size_t>(s - 1)] = ListSafeName(GridName(s));
}

void TFormDigitalInputName::SelectBoard(int32_t card) {
  if (card < 1 || card > kCards) return;
  // Must run before FCurrentCard changes, because StoreGridNames writes to the slot of the current
  // card; otherwise the old card's names would land in the new one.
  StoreGridNames();
  FCurrentCard = card;
  if (QAbstractButton* button = FSelect->button(card); button != nullptr && !button->isChecked()) {
    button->setChecked(true);
  }
  ShowCardNames();
}

// The grids hold just the shown card; the others were stored when SelectBoard left them. The
// session gets the names of all cards before the single save. If the session throws, accept is not
// reached and the dialog stays open.
void TFormDigitalInputName::OkClick() {
  StoreGridNames();
  if (FSession != nullptr) {
    for (int32_t card = 1; card <= kCards; ++card) {
      FSession->SetLRTSignalNames(card, FSignalNames[static_cast<std::size_t>(card - 1)]);
    }
    FSession->SaveLRTSignalNames();
  }
  accept();
}

}  // namespace zrv
