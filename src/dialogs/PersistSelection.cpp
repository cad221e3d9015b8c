/*
 * Builds two choosers: the channel, persistence and clear flags of a graphic window, and the
 * counter source of a new digital-input window. ExecPersistSelection loads a request into one
 * shared form, runs it and copies the selectors' flags out only after Ok. The first page keeps a
 * count of enabled channels; the count sets the state of the Ok button, and that state decides
 * whether the form may close. The source chooser holds weak session references in the same order
 * as its combo entries, so the current index finds the session.
 */
#include "dialogs/PersistSelection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/ChannelHint.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/ViewSelection.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Channels.h"

namespace zrv {

// ---- Persistence selection ----

TFormPersistSelection::TFormPersistSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Channel Selection");
  Beep = [] { QApplication::beep(); };
  auto* layout = ColumnWithColorStrip(this, FColorPanel);
  FCaption = new QLabel(this);
  layout->addWidget(FCaption);
  FPages = new QTabWidget(this);
  // All three tabs side by side: the dialog grows to them rather than
  // scrolling a caption out of view.
  FPages->setUsesScrollButtons(false);
  const char* titles[] = {"Channel On/Off", "Persist On/Off", "Clear Persist"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto* page = new QWidget(FPages);
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* sel = new TTavro_Channels(page);
    sel->setObjectName(i == 0 ? "ChannelOnOff" : i == 1 ? "PersistOnOff" : "ClearPersist");
    sel->SetKeepSize(true);
    sel->SetMaxChannels(24);
    sel->SetCellSize(40);
    sel->SetChannelFontSize(14);
    // Clicks on the middle page change the persist flag; on the other two they change the enabled
    // flag, which on the last page means "clear this channel".
    sel->SetMouseClickAction(i == 1 ? mcaTogglePersist : mcaToggleEnabled);
    TChannelHint::Attach(sel);
    pl->addWidget(sel);
    FSel[i] = sel;
    FPages->addTab(page, titles[i]);
  }
  // Only the first page reports its switches, so the other two pages have no influence on the
  // count or on Ok.
  FSel[0]->OnChannelEnabled = [this](TTavro_Channels*, int32_t, bool enabled) { EnableChannel(enabled); };
  layout->addWidget(FPages, 1);
  FBottom = new QWidget(this);
  FBottom->setFixedHeight(41);
  auto* bl = new QHBoxLayout(FBottom);
  FAll = new QPushButton("All", FBottom);
  FNone = new QPushButton("None", FBottom);
  FOk = new QPushButton("Ok", FBottom);
  bl->addWidget(FAll);
  bl->addWidget(FNone);
  bl->addStretch();
  bl->addWidget(FOk);
  layout->addWidget(FBottom);
  resize(283, 325);
  // What the tab widget needs around a selector (tab bar and frames), measured once here.
  // AdjustHeight adds the selector's current height to it: a hint of 300 with a selector of 240
  // leaves 60, and a selector of 120 then gives pages of 180.
  FPageHeight = FPages->sizeHint().height() - FSel[0]->height();
  connect(FAll, &QPushButton::clicked, this, [this] { SelectClick(true); });
  connect(FNone, &QPushButton::clicked, this, [this] { SelectClick(false); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
}

// Does nothing when the mode is unchanged; FCompact starts false, which matches the cell size 40
// and font size 14 set in the constructor. A real change puts the channel limit back to 24, so a
// smaller limit has to be set after this call.
void TFormPersistSelection::SetCompactLayout(bool compact) {
  if (compact == FCompact) return;
  FCompact = compact;
  for (TTavro_Channels* sel : FSel) {
    sel->SetMaxChannels(24);
    sel->SetCellSize(compact ? 19 : 40);
    sel->SetChannelFontSize(compact ? 8 : 14);
    sel->SetHorizontal(compact);
  }
}

void TFormPersistSelection::SetMaxChannels(int32_t count) {
  for (TTavro_Channels* sel : FSel) sel->SetMaxChannels(count);
}

// Splits one channel table into the three pages' tables. FUpdating is held meanwhile so that
// EnableChannel ignores switches caused by the loading; the count comes from the tables instead.
void TFormPersistSelection::SetChannelData(const TTavro_ChannelData& table) {
  TFlag updating(FUpdating);
  const TPersistTables t = MakePersistTables(table);
  // Read before the tables go in and set again after them, so the limit chosen earlier holds
  // whatever the tables bring. The first page's limit is applied to all three.
  const int32_t max = FSel[0]->GetMaxChannels();
  FSel[0]->SetChannelData(t.ChannelOnOff);
  FSel[1]->SetChannelData(t.PersistOnOff);
  FSel[2]->SetChannelData(t.ClearPersist);
  SetMaxChannels(max);
  FEnabledCount = t.EnabledCount;
  FOk->setEnabled(FEnabledCount > 0);
}

// Reads the selector's height and the caption's size hint as they are now, so layout, limit and
// caption must be set first.
void TFormPersistSelection::AdjustHeight() {
  const int pages = FSel[0]->height() + FPageHeight;
  FPages->setFixedHeight(pages);
  resize(width(), FColorPanel->height() + FCaption->sizeHint().height() + pages + FBottom->height());
}

void TFormPersistSelection::SetColor(TColor color) {
  SetPanelColor(FColorPanel, color);
}

void TFormPersistSelection::SetChildCaption(const std::string& caption) {
  FCaption->setText(ToQ(caption));
}

void TFormPersistSelection::SetActivePage(int32_t page) {
  FPages->setCurrentIndex(page);
}

void TFormPersistSelection::SelectClick(bool all) {
  const int page = FPages->currentIndex();
  if (page == 0) {
    for (int32_t c = 1; c <= 24; ++c) FSel[0]->SetChannelEnabled(c, all);
    // Set outright after the loop, so anything EnableChannel counted during it is overwritten.
    // "None" leaves 0 and disables Ok, which also blocks closing.
    FEnabledCount = all ? 24 : 0;
    FOk->setEnabled(all);
  } else if (page == 1) {
    for (int32_t c = 1; c <= 24; ++c) FSel[1]->SetChannelPersist(c, all);
  } else if (page == 2) {
    TFlag updating(FUpdating);
    for (int32_t c = 1; c <= 24; ++c) FSel[2]->SetChannelEnabled(c, all);
  }
}

// Keeps the count by steps of one: with a single channel on, switching it off gives 0 and disables
// Ok; switching any channel on gives 1 and enables it again.
void TFormPersistSelection::EnableChannel(bool enabled) {
  if (FUpdating) return;
  FEnabledCount += enabled ? 1 : -1;
  FOk->setEnabled(FEnabledCount > 0);
}

// Asks the Ok button rather than the count, so every place that changes FEnabledCount must update
// the button too.
bool TFormPersistSelection::FormCloseQuery() {
  if (FOk->isEnabled()) return true;
  if (Beep) Beep();
  return false;
}

void TFormPersistSelection::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

void TFormPersistSelection::reject() {
  // Escape and the close box cancel, but only while a channel is on.
  if (FormCloseQuery()) QDialog::reject();
}

namespace {
// QPointer turns null by itself when the form is destroyed, so PersistSelectionForm creates a new
// one instead of handing out a dangling reference.
QPointer<TFormPersistSelection>& PersistInstance() {
  static QPointer<TFormPersistSelection> form;
  return form;
}
}  // namespace

TFormPersistSelection& PersistSelectionForm() {
  QPointer<TFormPersistSelection>& form = PersistInstance();
  if (!form) form = new TFormPersistSelection(nullptr);
  return *form;
}

void ReleasePersistSelectionForm() {
  delete PersistInstance().data();
  PersistInstance() = nullptr;
}

TPersistSelectionResult ReadPersistSelection(const TFormPersistSelection& form, int32_t channels) {
  TPersistSelectionResult r;
  const int32_t n = std::clamp(channels, 0, TTavro_ChannelData::kChannels);
  for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    r.Enabled[i] = form.ChannelOnOff()->GetChannelEnabled(c);
    r.Persist[i] = form.PersistOnOff()->GetChannelPersist(c);
    // The clear flag counts only up to the clamped channel number, because "All" marks 24 channels
    // regardless of the limit. With channels = 8, entries 9 and up are false here, while Enabled
    // and Persist are still read for them.
    r.ClearPersist[i] = c <= n && form.ClearPersist()->GetChannelEnabled(c);
  }
  return r;
}

bool ExecPersistSelection(const TPersistSelectionRequest& request, TPersistSelectionResult& result) {
  TFormPersistSelection& form = PersistSelectionForm();
  // The order matters: a layout change resets the limit to 24, so the requested limit follows it;
  // the data keeps that limit; the height comes last, when selectors and caption are final.
  form.SetCompactLayout(request.Compact);
  form.SetMaxChannels(request.MaxChannels);
  form.SetChannelData(request.ChannelData);
  form.SetActivePage(0);
  form.SetColor(request.Color);
  form.SetChildCaption(request.Caption);
  form.AdjustHeight();
  // Any end other than Ok leaves the caller's result untouched.
  if (form.exec() != QDialog::Accepted) return false;
  result = ReadPersistSelection(form, request.MaxChannels);
  return true;
}

// ---- Digital-input view selection ----

TFormLRTViewSelection::TFormLRTViewSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New Digital Inputs Window");
  auto* layout = ColumnWithColorStrip(this, FColorPanel, true);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Source:", this));
  FCombo = new QComboBox(this);
  row->addWidget(FCombo, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  AddOkCancel(buttons, this, FOk, FCancel);
  layout->addLayout(buttons);
  resize(305, 104);
  connect(FCombo, &QComboBox::currentIndexChanged, this, [this] { ComboSourceChange(); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormLRTViewSelection::FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions) {
  {
    // Clearing and adding entries would emit currentIndexChanged while FSessions is only partly
    // filled. The block ends with this scope, and ComboSourceChange then runs once on the finished
    // list.
    const QSignalBlocker block(FCombo);
    FCombo->clear();
    FSessions.clear();
    for (const auto& s : sessions) {
      if (!s || s->GetSessionType() != 0) continue;
      auto* counter = dynamic_cast<TTavroSessionItem*>(s.get());
      if (counter == nullptr || counter->GetLRTCards() == 0) continue;
      // Stored together with its combo entry, so both share one index. Skipped sessions take no
      // place: counter A, a sensor and counter C, both counters with cards, give entries 0 for A
      // and 1 for C.
      FSessions.push_back(s);
      FCombo->addItem(ToQ(SourceEntryText(s->GetLetter(), s->GetFriendlyName())));
    }
    if (!FSessions.empty()) FCombo->setCurrentIndex(0);
  }
  ComboSourceChange();
}

void TFormLRTViewSelection::ComboSourceChange() {
  const int i = FCombo->currentIndex();
  // An empty list has index -1 and gives no session, as does a source destroyed since the list was
  // filled; the strip then takes the neutral button colour. The shared pointer keeps the session
  // alive only while this method runs.
  const std::shared_ptr<TSessionItem> session = i >= 0 && i < static_cast<int>(FSessions.size())
                                                    ? FSessions[static_cast<std::size_t>(i)].lock()
                                                    : nullptr;
  FSession = session;
  SetPanelColor(FColorPanel, session ? session->GetColor() : kClBtnFace);
}

}  // namespace zrv
