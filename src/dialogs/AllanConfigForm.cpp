/*
 * Edits the decay and the channel divisors of one session in a modal dialog. The constructor
 * builds the widgets with an empty grid; InitSession then fills them from the session and has to
 * run before the dialog is shown. Typing changes only the widget texts, while FScaleFactors holds
 * the last values taken over. OkClick has CheckAllanInput convert all texts and writes to the
 * session only when nothing was refused. Methods count grid rows from 1, the table widget from 0,
 * hence the many "row - 1".
 */
#include "dialogs/AllanConfigForm.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/ChannelSettingsInput.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/KeyFilterEditor.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/Tavro_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {
// Logs every cell it draws; row 0 is the grid's title row.
class TAllanGridDelegate : public TKeyFilterDelegate {
 public:
  using TKeyFilterDelegate::TKeyFilterDelegate;
  // Runs for every cell on each repaint, so work added here slows down scrolling.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    Debug(dbgUserInput, "TFormAllanConfig.GridDrawCell ACol=" + std::to_string(index.column()) + ", aRow=" +
                            std::to_string(index.row() + 1) + ", s=" + index.data().toString().toStdString());
    TKeyFilterDelegate::paint(painter, option, index);
  }
};
}  // namespace

TFormAllanConfig::TFormAllanConfig(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Configure Allan Calculation");
  // Replaceable from outside; the callers test it for empty before each call.
  Beep = [] { QApplication::beep(); };
  auto* layout = ColumnWithColorStrip(this, FColorPanel);

  auto* decay = new QGroupBox("Decay", this);
  auto* decayLayout = new QHBoxLayout(decay);
  auto* labels = new QVBoxLayout;
  labels->addWidget(new QLabel("Input value between 0 and 99", decay));
  labels->addWidget(new QLabel("0: no decay", decay));
  decayLayout->addLayout(labels);
  FDecayInput = new QLineEdit("98", decay);
  // An empty text and numbers such as 100 still pass this validator, so the range is checked in
  // OkClick.
  FDecayInput->setMaximumWidth(50);
  // Only digits are typed (backspace and Enter work as usual).
  FDecayInput->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), FDecayInput));
  decayLayout->addWidget(FDecayInput);
  // The designed 68 pixels, or more where the font needs it for both lines.
  decay->setFixedHeight(std::max(68, decay->sizeHint().height()));
  layout->addWidget(decay);

  auto* factors = new QGroupBox("ADEV Scale Divisors", this);
  auto* factorLayout = new QVBoxLayout(factors);
  FGrid = new QTableWidget(0, 2, factors);
  FGrid->setHorizontalHeaderLabels({"Ch", "Scale factor >= 1"});
  SetupChannelGrid(FGrid, kRowHeight, 0);
  FGrid->setColumnWidth(0, kRowHeight);
  // The value column fills the grid: its designed 213 pixels would end
  // beyond the grid's right edge and hide the right-aligned divisors.
  FGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setItemDelegate(new TAllanGridDelegate(
      {1}, [](char key) { return NomFreqKeyAllowed(key) ? key : '\0'; }, FGrid));
  factorLayout->addWidget(FGrid);
  factors->setMinimumHeight(138);
  layout->addWidget(factors, 1);

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(41);
  auto* buttons = new QHBoxLayout(bottom);
  AddOkCancel(buttons, bottom, FOk, FCancel);
  FOk->setToolTip("Restarts Allan Calculation");
  layout->addWidget(bottom);

  // OkClick calls accept itself. Connected straight to accept, the button would close the dialog
  // on refused input as well.
  connect(FOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(239, 287);
}

// May be called again for another session: rows, colours, title and width are all set anew. Only a
// pointer to the session is kept.
void TFormAllanConfig::InitSession(TTavro_SessionItem& session) {
  const std::string index = std::to_string(session.GetIndex());
  Debug(dbgUserInput, "TFormAllanConfig.InitSession[" + index + "]");
  FSession = &session;
  SetPanelColor(FColorPanel, session.GetColor());
  setWindowTitle(
      ToQ(SourcePrefix(session.GetLetter(), session.GetFriendlyName()) + " Configure Allan Calculation"));
  const std::shared_ptr<TDataManagement> store = session.GetDataManagement();
  // A missing store or a count of 0 or less ends up as 24, a count above 24 is cut to 24, and 4
  // stays 4. The session has to deliver at least that many scale factors, as the loop below
  // indexes them without a check.
  FChannelCount = store ? std::clamp(store->GetChannelCount(), 0, 24) : 0;
  if (FChannelCount == 0) FChannelCount = 24;
  Debug(dbgUserInput, "TFormAllanConfig.InitSession FChannelCount=" + std::to_string(FChannelCount));
  // A decay outside the range is ignored by SetDecay, and the input keeps its previous text.
  SetDecay(session.GetAllanDecay());
  const TChannelValues factors = session.GetAllanScaleFactors();
  FScaleFactors.assign(factors.begin(), factors.end());
  FChannels = session.GetChannelData();
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(FChannelCount);
  for (int32_t n = 1; n <= FChannelCount; ++n) {
    auto* ch = new QTableWidgetItem(QString::number(n));
    // Enabled only, so the channel number can be neither selected nor edited; the value items keep
    // the default flags.
    ch->setFlags(Qt::ItemIsEnabled);
    const TColor color = FChannels.GetColor(n);
    ch->setBackground(ToQColor(color));
    ch->setForeground(ToQColor(ContrastFontColor(static_cast<int32_t>(ResolveColor(color)))));
    ch->setTextAlignment(Qt::AlignCenter);
    FGrid->setItem(n - 1, 0, ch);
    const std::string text = AllanValueToText(FScaleFactors[static_cast<std::size_t>(n - 1)], fs);
    auto* value = new QTableWidgetItem(ToQ(text));
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setBackground(Qt::white);
    value->setForeground(Qt::black);
    FGrid->setItem(n - 1, 1, value);
    Debug(dbgUserInput, "TFormAllanConfig.InitSession Channel " + std::to_string(n) + "=" + text);
  }
  const bool scroll = FChannelCount >= 5;
  Debug(dbgUserInput,
        std::string("TFormAllanConfig.InitSession ScrollBars ") + (scroll ? "vertical" : "none"));
  FGrid->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // The scroll bar's width is added to the window so that it takes nothing from the value column:
  // a bar of 16 pixels gives 255. With four channels or fewer the width returns to 239.
  const int wantedWidth = 239 + (scroll ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0);
  if (width() != wantedWidth) resize(wantedWidth, height());
  Debug(dbgUserInput, "TFormAllanConfig.InitSession[" + index + "] END");
}

// Checks the conversion only: "150" gives true and 150.
bool TFormAllanConfig::GetDecay(int32_t& value) const {
  return TryStrToInt32(FromQ(FDecayInput->text()), value);
}

void TFormAllanConfig::SetDecay(int32_t value) {
  if (value >= 0 && value <= kAllanDecayMax) FDecayInput->setText(QString::number(value));
}

std::string TFormAllanConfig::FactorText(int32_t row) const {
  // Row 0, a row past the end and a missing item all give an empty text, so callers need no range
  // check.
  const QTableWidgetItem* item = row >= 1 && row <= FGrid->rowCount() ? FGrid->item(row - 1, 1) : nullptr;
  return item ? FromQ(item->text()) : std::string();
}

void TFormAllanConfig::SetFactorText(int32_t row, const std::string& text) {
  if (row < 1 || row > FGrid->rowCount()) return;
  if (QTableWidgetItem* item = FGrid->item(row - 1, 1)) item->setText(ToQ(text));
}

// Only tidies the text of the cell. FScaleFactors stays as it is, and a divisor below 1 is not
// refused before OkClick.
bool TFormAllanConfig::FactorEnter(int32_t row) {
  const TFormatSettings fs = DisplayFormatSettings();
  double value = 0.0;
  // Thousands separators go first, so a text that AllanValueToText wrote with them can be read
  // back under the same settings.
  if (!TryStrToFloat(DeleteThousandSeparator(FactorText(row), fs), value, fs)) {
    if (Beep) Beep();
    return false;
  }
  SetFactorText(row, AllanValueToText(value, fs));
  // row counts from 1 and setCurrentCell from 0, so the same number selects the next row: after
  // row 2 the cursor stands in row 3. In the last row it stays.
  if (row < FGrid->rowCount()) FGrid->setCurrentCell(row, 1);
  return true;
}

bool TFormAllanConfig::OkClick() {
  try {
    // Losing the current item makes the view commit a cell editor that is still open. Without this
    // the text being typed would be missing from what FactorText reads.
    FGrid->setCurrentItem(nullptr);
    std::vector<std::string> texts;
    for (int32_t r = 1; r <= FChannelCount; ++r) texts.push_back(FactorText(r));
    const TAllanInput input =
        CheckAllanInput(FromQ(FDecayInput->text()), texts, FScaleFactors, DisplayFormatSettings());
    const std::string caption = FromQ(windowTitle());
    // The decay is judged first, and a refusal leaves both FScaleFactors and the session
    // untouched.
    if (!input.DecayError.empty() || input.DecayBeep) {
      if (input.DecayBeep) {
        if (Beep) Beep();
      } else {
        ShowErrorBox(input.DecayError, caption);
      }
      FDecayInput->setFocus();
      return false;
    }
    // Taken over before the rows are judged; a refusal below therefore keeps the working copy
    // updated, but not the session.
    for (std::size_t i = 0; i < input.Factors.size() && i < FScaleFactors.size(); ++i) {
      FScaleFactors[i] = input.Factors[i];
    }
    if (!input.BadRows.empty() || !input.Errors.empty()) {
      // One beep stands for all rows that did not convert, while each error text gets its own box.
      if (!input.BadRows.empty() && Beep) Beep();
      for (const std::string& error : input.Errors) ShowErrorBox(error, caption);
      FGrid->setFocus();
      return false;
    }
    if (FSession) {
      FSession->SetAllanDecay(input.Decay);
      TChannelValues factors;
      // Channels beyond the working copy get 1.0, which leaves their deviation unscaled.
      factors.fill(1.0);
      for (std::size_t i = 0; i < factors.size() && i < FScaleFactors.size(); ++i)
        factors[i] = FScaleFactors[i];
      FSession->SetAllanScaleFactors(factors);
    }
    accept();
    return true;
  } catch (const std::exception& e) {
    // Keeps the exception out of Qt's event loop, from which the button calls this.
    DebugException("TFormAllanConfig.btnOkClick", e);
    return false;
  }
}

}  // namespace zrv
