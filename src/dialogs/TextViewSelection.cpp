/*
 * Lets the operator pick a source, a kind of table, its columns, its channels and a window title,
 * then answers through getters such as Kind and GetColumns. InitSession reads the source into
 * FInfo and FKind, shows the groups that fit it and loads a channel selector. Radio clicks run
 * through ClickRadio to one handler per group, which reloads channels, swaps column groups and
 * recomputes FColumnChosen. FColumnChosen and FEnabledCount together decide in OkRule whether OK
 * is enabled. A caller sets the mode with SetNewWindow first, then the session, then the kind, and
 * last the columns and channels, because each step reads or overwrites state of the one before.
 */
#include "dialogs/TextViewSelection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/ChannelHint.h"
#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/Tavro_Channels.h"

namespace zrv {

namespace {

// Inclusive ranges of the 1-based numbers that Box takes. Box subtracts one, so box 7, the first
// VKP column, sits in slot 6 of FColumnBoxes. The ranges adjoin without gaps: 6 + 4 + 19 gives the
// 29 of kColumnBoxes.
constexpr int32_t kQMJFirst = 1, kQMJLast = 6, kVKPFirst = 7, kVKPLast = 10, kTauFirst = 11, kTauLast = 29;

// The 24 channels set here are only a start value; LoadChannelControl and SetSelectorCount replace
// it once a source is loaded.
TTavro_Channels* MakeSelector(QWidget* parent, const char* name, bool vkp) {
  auto* sel = new TTavro_Channels(parent);
  sel->setObjectName(name);
  sel->SetKeepSize(true);
  sel->SetMaxChannels(24);
  sel->SetHorizontal(vkp);
  sel->SetCellSize(vkp ? 32 : 36);
  sel->SetChannelFontSize(vkp ? 8 : 14);
  TChannelHint::Attach(sel);
  return sel;
}

}  // namespace

// Creates the controls, wires them and leaves the source-dependent groups hidden. The initial
// checks run before the signals are connected, so no handler sees a half-built dialog.
TFormTextViewSelection::TFormTextViewSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select Columns and Channels for Display");
  auto* layout = ColumnWithColorStrip(this, FColorPanel, true);
  FChildCaption = new QLabel(this);
  layout->addWidget(FChildCaption);

  gbSource = new QGroupBox(" Source: ", this);
  auto* sl = new QHBoxLayout(gbSource);
  FCombo = new QComboBox(gbSource);
  sl->addWidget(FCombo, 1);
  SourcePanel = new QWidget(gbSource);
  auto* spl = new QHBoxLayout(SourcePanel);
  rbSourceQMJ = new QRadioButton("Phase+Frequency QMJ", SourcePanel);
  rbSourceVKP = new QRadioButton("Interval VKP", SourcePanel);
  rbSourceQMJ->setChecked(true);
  spl->addWidget(rbSourceQMJ);
  spl->addWidget(rbSourceVKP);
  sl->addWidget(SourcePanel);
  layout->addWidget(gbSource);

  // Builds one row of radio buttons and stores each through the address of its member. The buttons
  // share the box as parent, which makes them exclusive among themselves in Qt and lets ClickRadio
  // find their handler by parentWidget.
  const auto group = [this, layout](const char* title,
                                    std::initializer_list<std::pair<QRadioButton**, const char*>> buttons) {
    auto* box = new QGroupBox(title, this);
    auto* bl = new QHBoxLayout(box);
    for (const auto& [ptr, caption] : buttons) {
      *ptr = new QRadioButton(caption, box);
      bl->addWidget(*ptr);
    }
    layout->addWidget(box);
    return box;
  };
  gbYDWType = group("YDW Type", {{&rbYDWstandard, "Standard"},
                                 {&rbYDWvirtual, "Virtual"},
                                 {&rbYDWAllan, "Allan Deviation"},
                                 {&rbYDWAllanVirtual, "virtual ADEV"}});
  gbQMJType = group("QMJ Type", {{&rbQMJstandard, "Standard"},
                                 {&rbQMJvirtual, "virtual"},
                                 {&rbQMJRaw, "Raw Data"},
                                 {&rbADEV, "Allan Deviation"},
                                 {&rbADEVVirtual, "virtual ADEV"}});
  gbVKPType = group("VKP Type", {{&rbVKPstandard, "Standard"}, {&rbVKPvirtual, "Virtual"}});
  rbYDWstandard->setChecked(true);
  // Hidden state is data here: InitSession, SetNewWindow and the Select methods read or change it
  // to tell which kinds the source offers.
  rbYDWvirtual->hide();
  rbYDWAllanVirtual->hide();
  rbQMJstandard->setChecked(true);
  rbADEVVirtual->hide();
  rbVKPstandard->setChecked(true);

  gbColumnsQMJ = new QGroupBox(" Columns: ", this);
  auto* ql = new QGridLayout(gbColumnsQMJ);
  // This label and the six boxes below serve both the QMJ part and a YDW device, so the handlers
  // rewrite the text when the source or kind changes.
  FLabel1 = new QLabel("Phase+Frequency Counter QMJ", gbColumnsQMJ);
  ql->addWidget(FLabel1, 0, 0, 1, 2);
  // The order is a contract: caption i belongs to box i + 1, to FInfo.ValueTypes[i] and to entry i
  // of the column vector. Reordering it alone would shift what the ticks mean.
  const char* qmjCaptions[] = {"Phase",
                               "Phase Difference ( \u0394 Chan. 1)",
                               "Frequency Absolute",
                               "Frequency Relative",
                               "Phase Difference ( \u0394 Chan. n-1)",
                               "Phase Residual"};
  for (int i = 0; i < 6; ++i) {
    auto* cb = new QCheckBox(QString::fromUtf8(qmjCaptions[i]), gbColumnsQMJ);
    // Row 0 holds the label, so the boxes start in row 1, two to a row: i = 3 lands in row 2,
    // column 1.
    ql->addWidget(cb, 1 + i / 2, i % 2);
    FColumnBoxes[static_cast<std::size_t>(i)] = cb;
  }
  layout->addWidget(gbColumnsQMJ);

  gbColumnsVKP = new QGroupBox(" Columns: ", this);
  auto* vl = new QGridLayout(gbColumnsVKP);
  vl->addWidget(new QLabel("Interval Counter VKP", gbColumnsVKP), 0, 0, 1, 2);
  const char* vkpCaptions[] = {"Time Interval", "Time Interval Difference", "cbVKPDiffShort",
                               "cbVKPDiffLong"};
  for (int i = 0; i < 4; ++i) {
    auto* cb = new QCheckBox(vkpCaptions[i], gbColumnsVKP);
    vl->addWidget(cb, 1 + i / 2, i % 2);
    // The six QMJ boxes fill slots 0 to 5, so VKP box i goes to slot 6 + i.
    FColumnBoxes[static_cast<std::size_t>(6 + i)] = cb;
  }
  layout->addWidget(gbColumnsVKP);

  gbColumnsADEV = new QGroupBox(" Tau Columns: ", this);
  auto* al = new QGridLayout(gbColumnsADEV);
  // Five boxes to a row: i = 18 lands in row 3, column 3, which leaves row 4 free for the All and
  // None buttons. The bare factors are placeholders until InitSession writes captions that use the
  // source's interval.
  for (int i = 0; i < 19; ++i) {
    auto* cb = new QCheckBox(QString::number(TauFactors()[static_cast<std::size_t>(i)]), gbColumnsADEV);
    al->addWidget(cb, i / 5, i % 5);
    // Slots 0 to 9 belong to the QMJ and VKP boxes; the last tau, i = 18, takes slot 28, the end
    // of the array.
    FColumnBoxes[static_cast<std::size_t>(10 + i)] = cb;
  }
  FColAll = new QPushButton("All", gbColumnsADEV);
  FColNone = new QPushButton("None", gbColumnsADEV);
  al->addWidget(FColAll, 4, 0);
  al->addWidget(FColNone, 4, 1);
  auto* adev = new QGroupBox("ADEV", gbColumnsADEV);
  auto* adl = new QHBoxLayout(adev);
  // The button ids 0 to 2 are the mode numbers that SetAllanMode and GetAllanMode exchange with
  // the caller, so the order of the captions matters.
  FADEVMode = new QButtonGroup(this);
  const char* modes[] = {"Freq", "PhaseRes", "PhaseDiff"};
  for (int i = 0; i < 3; ++i) {
    auto* rb = new QRadioButton(modes[i], adev);
    adl->addWidget(rb);
    FADEVMode->addButton(rb, i);
  }
  FADEVMode->button(0)->setChecked(true);
  al->addWidget(adev, 5, 0, 1, 5);
  layout->addWidget(gbColumnsADEV);

  gbChannel = new QGroupBox(" Channel: ", this);
  auto* cl = new QGridLayout(gbChannel);
  tavroChannels = MakeSelector(gbChannel, "tavroChannels", false);
  vkpChannels = MakeSelector(gbChannel, "vkpChannels", true);
  vkpChannels->hide();
  FAll = new QPushButton("All", gbChannel);
  FNone = new QPushButton("None", gbChannel);
  // Both selectors occupy the same grid cells; the handlers show one and hide the other, so they
  // never compete for the space.
  cl->addWidget(tavroChannels, 0, 0, 2, 1);
  cl->addWidget(vkpChannels, 0, 0, 2, 1);
  cl->addWidget(FAll, 0, 1);
  cl->addWidget(FNone, 1, 1);
  layout->addWidget(gbChannel);

  auto* tb = new QGroupBox(" Window Title ", this);
  auto* tl = new QHBoxLayout(tb);
  FDefaultTitle = new QCheckBox("Default", tb);
  FDefaultTitle->setChecked(true);
  FTitle = new QLineEdit(tb);
  FTitle->setEnabled(false);
  tl->addWidget(FDefaultTitle);
  tl->addWidget(FTitle, 1);
  layout->addWidget(tb);

  auto* bottom = new QWidget(this);
  auto* bl = new QHBoxLayout(bottom);
  AddOkCancel(bl, bottom, FOk, FCancel);
  // Stays off until OkRule finds both a chosen column and an enabled channel.
  FOk->setEnabled(false);
  layout->addWidget(bottom);
  layout->addStretch();
  resize(500, height());

  // The activated signal comes from the user's choice and not from setCurrentIndex, so
  // FillComboSource has to call ComboSourceChange itself.
  connect(FCombo, &QComboBox::activated, this, [this](int i) { ComboSourceChange(i); });
  // The clicked signal is not emitted by setChecked. Code that changes a radio button must
  // therefore call the handler itself, as Check and InitSession do, and handlers can set buttons
  // without re-entering.
  for (QRadioButton* rb :
       {rbSourceQMJ, rbSourceVKP, rbYDWstandard, rbYDWvirtual, rbYDWAllan, rbYDWAllanVirtual, rbQMJstandard,
        rbQMJvirtual, rbQMJRaw, rbADEV, rbADEVVirtual, rbVKPstandard, rbVKPvirtual})
    connect(rb, &QRadioButton::clicked, this, [this, rb] { ClickRadio(rb); });
  for (int32_t i = 1; i <= kColumnBoxes; ++i)
    connect(Box(i), &QCheckBox::clicked, this, [this, i](bool on) { ClickColumn(i, on); });
  connect(FColAll, &QPushButton::clicked, this, [this] { ColumnsAllNone(true); });
  connect(FColNone, &QPushButton::clicked, this, [this] { ColumnsAllNone(false); });
  connect(FAll, &QPushButton::clicked, this, [this] { ChannelsAllNone(true); });
  connect(FNone, &QPushButton::clicked, this, [this] { ChannelsAllNone(false); });
  // Operator changes move the count by one. Changes made while FUpdating is set are skipped,
  // because LoadChannelControl and ChannelsAllNone assign FEnabledCount as a whole and would
  // otherwise be counted twice.
  for (TTavro_Channels* sel : {tavroChannels, vkpChannels}) {
    sel->OnChannelEnabled = [this](TTavro_Channels*, int32_t, bool enabled) {
      if (FUpdating) return;
      FEnabledCount += enabled ? 1 : -1;
      OkRule();
    };
  }
  connect(FDefaultTitle, &QCheckBox::clicked, this, [this](bool on) { SetDefaultTitle(on); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Nothing here applies before a source is known; InitSession and the type handlers bring back
  // the groups that fit.
  for (QWidget* w : {static_cast<QWidget*>(SourcePanel), static_cast<QWidget*>(gbYDWType),
                     static_cast<QWidget*>(gbQMJType), static_cast<QWidget*>(gbVKPType),
                     static_cast<QWidget*>(gbColumnsQMJ), static_cast<QWidget*>(gbColumnsVKP),
                     static_cast<QWidget*>(gbColumnsADEV)})
    w->hide();
  rbQMJRaw->hide();
}

// Runs the work of an operator's action and logs a std::exception instead of letting it reach the
// Qt event loop. Nothing is rolled back: changes made before the throw remain. Exceptions of other
// types pass through.
void TFormTextViewSelection::Guarded(const char* what, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormTextViewSelection.") + what, e);
  }
}

// Tests the widget's own hidden flag, not isVisible, which is false for all children while the
// dialog is closed. The dialog is set up before it is shown, so isVisible would give wrong
// answers. A box inside a hidden group still counts as visible here unless it was hidden itself.
bool TFormTextViewSelection::Visible(QWidget* w) const {
  return !w->isHidden();
}

// The raw button starts hidden, and this is where it gets shown; InitSession only decides whether
// it is enabled.
void TFormTextViewSelection::SetProfiMode(bool on) {
  rbQMJRaw->setVisible(on);
}

// Refills the combo and FSessions in step, so that a combo index is also an index into FSessions.
// Null entries are left out of both: for A, null, B the combo shows two lines and index 1 is B in
// each. Only weak pointers are kept.
void TFormTextViewSelection::FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions) {
  FCombo->clear();
  FSessions.clear();
  for (const auto& s : sessions) {
    if (!s) continue;
    FSessions.push_back(s);
    FCombo->addItem(ToQ(SourceEntryText(s->GetLetter(), s->GetFriendlyName())));
  }
  if (!FSessions.empty()) FCombo->setCurrentIndex(0);
  // With no sessions the current index is -1, which ComboSourceChange turns into a null session,
  // and that clears the choice and disables OK.
  ComboSourceChange(FCombo->currentIndex());
}

// An index outside the list and a session that has since been destroyed both end as
// InitSession(nullptr).
void TFormTextViewSelection::ComboSourceChange(int32_t index) {
  Guarded("ComboSourceChange", [&] {
    InitSession(index >= 0 && index < static_cast<int32_t>(FSessions.size())
                    ? FSessions[static_cast<std::size_t>(index)].lock()
                    : nullptr);
  });
}

// Switches between choosing for a new window, with the source combo shown, and editing an existing
// one, with its caption shown and the source buttons locked. InitSession reads FNewWindow for
// button states and for the choice of channel table, so set the mode before the session.
void TFormTextViewSelection::SetNewWindow(bool isNew) {
  FNewWindow = isNew;
  FChildCaption->setVisible(!isNew);
  gbSource->setVisible(isNew);
  setWindowTitle(isNew ? "New Text Window" : "Select Columns and Channels for Display");
  gbColumnsQMJ->hide();
  gbColumnsVKP->hide();
  gbColumnsADEV->hide();
  {
    TFlag updating(FUpdating);
    for (int32_t i = 1; i <= kColumnBoxes; ++i) {
      // The QMJ boxes are reset in any case; VKP and tau boxes that were hidden themselves are
      // left alone.
      if (i >= kVKPFirst && !Visible(Box(i))) continue;
      Box(i)->setEnabled(true);
      Box(i)->setChecked(false);
    }
  }
  // No box counts as chosen after the reset. The handlers below or a later InitSession compute the
  // flag again.
  FColumnChosen = false;
  for (QRadioButton* rb : {rbSourceQMJ, rbSourceVKP, rbQMJstandard, rbQMJvirtual, rbADEV, rbYDWAllan})
    rb->setEnabled(isNew);
  for (QRadioButton* rb : {rbADEVVirtual, rbYDWAllanVirtual})
    if (Visible(rb)) rb->setEnabled(isNew);
  // FKind and FSession still describe the session of the previous use here. Running the checked
  // kind's handler brings back its channels and columns. For a counter this happens only for a new
  // window, since the loop above has just disabled both buttons otherwise.
  if (IsCounter()) {
    for (QRadioButton* rb : {rbQMJstandard, rbQMJvirtual})
      if (rb->isEnabled() && rb->isChecked()) QMJTypeClick(rb);
  } else if (IsYDW()) {
    for (QRadioButton* rb : {rbYDWstandard, rbYDWvirtual})
      if (rb->isEnabled() && rb->isChecked()) YDWTypeClick(rb);
  }
  AdjustLayout();
}

// Adapts the dialog to a source in a fixed order: hide the groups, show those of its type, enable
// the boxes it has values for, recompute FColumnChosen, then load the channels and limit their
// number. Later steps read the visibility set by earlier ones, so moving them changes the result.
void TFormTextViewSelection::InitSession(std::shared_ptr<TSessionItem> session) {
  FSession = session;
  FInfo = DescribeSource(session);
  FColumnChosen = false;
  if (!session) {
    // 255 matches none of the kinds tested in this class, so the Is methods answer false; with
    // FColumnChosen already false, OkRule turns OK off.
    FKind = 255;
    SetPanelColor(FColorPanel, kClBtnFace);
    tavroChannels->show();
    vkpChannels->hide();
    OkRule();
    return;
  }
  SetPanelColor(FColorPanel, FInfo.Color);
  // Starts from nothing shown, because the code below uses the visible column group to decide
  // which boxes and which channel limit apply.
  for (QWidget* w : {static_cast<QWidget*>(SourcePanel), static_cast<QWidget*>(gbYDWType),
                     static_cast<QWidget*>(gbQMJType), static_cast<QWidget*>(gbVKPType),
                     static_cast<QWidget*>(gbColumnsQMJ), static_cast<QWidget*>(gbColumnsVKP),
                     static_cast<QWidget*>(gbColumnsADEV)})
    w->hide();
  TTavro_ChannelData table = FInfo.Channels;
  TTavro_Channels* selector = tavroChannels;
  tavroChannels->show();
  vkpChannels->hide();
  FKind = FInfo.Type;
  if (FKind == 0) {
    SourcePanel->show();
    // A part can be chosen only if the counter has it and the window is new; an existing window
    // keeps its source.
    rbSourceQMJ->setEnabled(FInfo.HasQMJ && FNewWindow);
    rbSourceVKP->setEnabled(FInfo.HasVKP && FNewWindow);
    gbQMJType->setVisible(rbSourceQMJ->isEnabled() && rbSourceQMJ->isChecked());
    rbQMJvirtual->setVisible(FInfo.VirtualCount > 0);
    rbQMJRaw->setEnabled(FInfo.RawMode && FNewWindow);
    gbVKPType->setVisible(FInfo.VKPVirtualCount > 0 && rbSourceVKP->isEnabled() && rbSourceVKP->isChecked());
    (Visible(rbADEV) ? rbADEV : rbADEVVirtual)->setEnabled(rbSourceQMJ->isEnabled());
    // QMJ wins when the counter has both parts; VKP is taken only when it is the sole one. A
    // caller that wants VKP on a counter with both must select it after this call. The handler is
    // called directly because setChecked emits no clicked signal.
    if (!FInfo.HasQMJ && FInfo.HasVKP) {
      rbSourceVKP->setChecked(true);
      selector = vkpChannels;
      table = rbVKPvirtual->isChecked() ? FInfo.VKPVirtualChannels : FInfo.VKPChannels;
      QMJ_VKP_Click(rbSourceVKP);
    } else if (FInfo.HasQMJ) {
      rbSourceQMJ->setChecked(true);
      // The table is picked here again although the handler has loaded one, because the common
      // load further down uses this variable.
      if (rbQMJvirtual->isChecked() || rbADEVVirtual->isChecked()) table = FInfo.VirtualChannels;
      QMJ_VKP_Click(rbSourceQMJ);
    }
  } else if (FKind == 4) {
    SourcePanel->hide();
    gbYDWType->show();
    rbYDWvirtual->setVisible(FInfo.VirtualCount > 0);
    rbYDWAllanVirtual->setVisible(FInfo.VirtualCount > 0);
    // A hidden virtual kind left from an earlier source gives way to its
    // plain kind, so the dialog never answers with a kind it does not show.
    if (rbYDWvirtual->isChecked() && !Visible(rbYDWvirtual)) rbYDWstandard->setChecked(true);
    if (rbYDWAllanVirtual->isChecked() && !Visible(rbYDWAllanVirtual)) rbYDWAllan->setChecked(true);
    // A new window begins with standard values, which is why table can stay at the real channels
    // in this branch. An existing window keeps its kind and takes its channels from FChannelData
    // instead.
    if (FNewWindow) rbYDWstandard->setChecked(true);
    gbColumnsQMJ->setVisible(rbYDWstandard->isChecked() || rbYDWvirtual->isChecked());
    gbColumnsADEV->setVisible(rbYDWAllan->isChecked() || rbYDWAllanVirtual->isChecked());
    FLabel1->setText("Phase+Frequency Counter YDW");
  }
  if (FKind == 0 || FKind == 4) {
    // The captions depend on the source's interval, so they are rewritten for each counter or YDW
    // source.
    for (int32_t i = 0; i < 19; ++i)
      Box(kTauFirst + i)
          ->setText(ToQ(TauCaption(FInfo.IntervalMs, TauFactors()[static_cast<std::size_t>(i)])));
  }
  // Enabling comes before AnyChecked because that ignores disabled boxes: a tick left from an
  // earlier source does not count if this one lacks the value. Box i reads ValueTypes[i - 1].
  if (Visible(gbColumnsQMJ)) {
    for (int32_t i = kQMJFirst; i <= kQMJLast; ++i)
      Box(i)->setEnabled(FInfo.ValueTypes[static_cast<std::size_t>(i - 1)]);
    FColumnChosen = AnyChecked(kQMJFirst, kQMJLast, false);
  } else if (Visible(gbColumnsVKP)) {
    for (int32_t i = kVKPFirst; i <= kVKPLast; ++i)
      if (Visible(Box(i))) Box(i)->setEnabled(FInfo.VKPValueTypes[static_cast<std::size_t>(i - kVKPFirst)]);
    FColumnChosen = AnyChecked(kVKPFirst, kVKPLast, true);
  } else if (Visible(gbColumnsADEV)) {
    for (int32_t i = kTauFirst; i <= kTauLast; ++i)
      if (Visible(Box(i))) Box(i)->setEnabled(true);
    FColumnChosen = AnyChecked(kTauFirst, kTauLast, true);
  } else {
    // Without a column group, as for raw data or a sensor, there is nothing to tick, so the
    // channels alone decide about OK.
    FColumnChosen = true;
  }
  // The load must go to the selector on show. QMJ_VKP_Click may have changed that, so the
  // visibility of vkpChannels has the last word.
  if (!Visible(vkpChannels) && selector == vkpChannels) selector = tavroChannels;
  if (Visible(vkpChannels)) selector = vkpChannels;
  // A new window starts from the source's own channels, an existing one from the table last given
  // to SetChannelData.
  LoadChannelControl(FNewWindow ? table : FChannelData, selector);
  // The load has just set the limit to the table's Count; the source's own count replaces it here,
  // so this has to follow the load. Where a count is tested and is 0, the table's limit stays.
  if (!Visible(gbColumnsQMJ) && !Visible(gbColumnsADEV)) {
    if (!Visible(gbColumnsVKP)) {
      if (FInfo.StoreCount > 0) SetSelectorCount(tavroChannels, FInfo.StoreCount);
    } else if (rbVKPvirtual->isChecked()) {
      SetSelectorCount(vkpChannels, FInfo.VKPVirtualCount);
    } else if (FInfo.VKPCount > 0) {
      SetSelectorCount(vkpChannels, FInfo.VKPCount);
    }
  } else {
    // The type buttons of QMJ and YDW keep their checks independently, so only those of the
    // current kind may be asked.
    const bool virt = FKind == 0 ? (rbQMJvirtual->isChecked() || rbADEVVirtual->isChecked())
                                 : (rbYDWvirtual->isChecked() || rbYDWAllanVirtual->isChecked());
    if (virt) {
      SetSelectorCount(tavroChannels, FInfo.VirtualCount);
    } else if (FInfo.StoreCount > 0) {
      SetSelectorCount(tavroChannels, FInfo.StoreCount);
    }
  }
  OkRule();
  AdjustLayout();
}

// The count is clamped to what a channel table can hold: -1 becomes 0, and anything above
// kChannels becomes kChannels.
void TFormTextViewSelection::SetSelectorCount(TTavro_Channels* selector, int32_t count) {
  TFlag updating(FUpdating);
  selector->SetMaxChannels(std::clamp(count, 0, TTavro_ChannelData::kChannels));
}

// Loads a private copy of the table into a selector, without its Settings pointer and with the
// persist marks cleared, so the caller's table is not changed. The enabled channels are counted
// afresh among the first Count only: with Count 8 and channels 2, 5 and 9 enabled, FEnabledCount
// becomes 2.
void TFormTextViewSelection::LoadChannelControl(const TTavro_ChannelData& table, TTavro_Channels* selector) {
  {
    TFlag updating(FUpdating);
    TTavro_ChannelData copy = table;
    copy.Settings = nullptr;
    const int32_t count = std::clamp(table.Count, 0, TTavro_ChannelData::kChannels);
    FEnabledCount = 0;
    for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) copy.SetPersist(c, false);
    for (int32_t c = 1; c <= count; ++c)
      if (copy.GetEnabled(c)) ++FEnabledCount;
    selector->SetChannelData(copy);
    selector->SetMaxChannels(count);
  }
  OkRule();
  selector->update();
}

// Shows the table at once and also keeps it, because InitSession loads FChannelData again for an
// existing window.
void TFormTextViewSelection::SetChannelData(const TTavro_ChannelData& table) {
  FChannelData = table;
  FChannelData.Settings = nullptr;
  LoadChannelControl(FChannelData, rbSourceVKP->isChecked() ? vkpChannels : tavroChannels);
}

void TFormTextViewSelection::SetMaxChannels(int32_t count) {
  SetSelectorCount(tavroChannels, count);
  SetSelectorCount(vkpChannels, count);
}

// Checks a button from code and runs its handler as a click would, but skips the handler if the
// button was already checked and runHandler is false. In that case channels and columns stay as
// they are.
void TFormTextViewSelection::Check(QRadioButton* button, bool runHandler) {
  const bool changed = !button->isChecked();
  button->setChecked(true);
  if (changed || runHandler) ClickRadio(button);
}

// Entry point for real clicks and for selection from code. Checking the button first makes both
// cases equal, since the handlers read the checked state of the buttons. The parent box then tells
// which handler is responsible.
void TFormTextViewSelection::ClickRadio(QRadioButton* button) {
  Guarded("Click", [&] {
    button->setChecked(true);
    if (button == rbSourceQMJ || button == rbSourceVKP) {
      QMJ_VKP_Click(button);
    } else if (button->parentWidget() == gbQMJType) {
      QMJTypeClick(button);
    } else if (button->parentWidget() == gbYDWType) {
      YDWTypeClick(button);
    } else if (button->parentWidget() == gbVKPType) {
      VKPTypeClick(button);
    }
  });
}

// A ticked but disabled box does not count, so a tick can survive a source that lacks the value.
// With needVisible, a box that was hidden itself is ignored too.
bool TFormTextViewSelection::AnyChecked(int32_t from, int32_t to, bool needVisible) const {
  for (int32_t i = from; i <= to; ++i) {
    QCheckBox* b = Box(i);
    if (b->isChecked() && b->isEnabled() && (!needVisible || !b->isHidden())) return true;
  }
  return false;
}

// Switches between the two parts of a counter: selector, type group and column group change
// together, and the type checked earlier within that part is taken up again.
void TFormTextViewSelection::QMJ_VKP_Click(QRadioButton* sender) {
  TTavro_ChannelData table;
  TTavro_Channels* selector = nullptr;
  if (sender == rbSourceQMJ) {
    table = rbQMJvirtual->isChecked() || rbADEVVirtual->isChecked() ? FInfo.VirtualChannels : FInfo.Channels;
    tavroChannels->show();
    vkpChannels->hide();
    gbColumnsQMJ->setVisible(rbQMJstandard->isChecked() || rbQMJvirtual->isChecked());
    gbColumnsVKP->hide();
    gbColumnsADEV->setVisible(rbADEV->isChecked() || rbADEVVirtual->isChecked());
    gbQMJType->show();
    gbVKPType->hide();
    FLabel1->setText("Phase+Frequency Counter QMJ");
    selector = tavroChannels;
  } else if (sender == rbSourceVKP) {
    table = rbVKPvirtual->isChecked() ? FInfo.VKPVirtualChannels : FInfo.VKPChannels;
    tavroChannels->hide();
    vkpChannels->show();
    gbColumnsQMJ->hide();
    gbColumnsADEV->hide();
    gbColumnsVKP->show();
    gbQMJType->hide();
    gbVKPType->setVisible(FInfo.VKPVirtualCount > 0);
    selector = vkpChannels;
  } else {
    return;
  }
  // The channels of an existing window are its own choice and must not be replaced by the source's
  // defaults.
  if (FNewWindow) LoadChannelControl(table, selector);
  // Limits real channels to the source's count, after the load because that sets the limit from
  // the table. Virtual kinds keep the table's count, and raw data matches no branch since it shows
  // no column group.
  if (Visible(gbColumnsQMJ) && !rbQMJvirtual->isChecked() && FInfo.StoreCount > 0) {
    SetSelectorCount(tavroChannels, FInfo.StoreCount);
  } else if (Visible(gbColumnsADEV) && rbADEV->isChecked() && FInfo.StoreCount > 0) {
    SetSelectorCount(tavroChannels, FInfo.StoreCount);
  } else if (Visible(gbColumnsVKP) && !rbVKPvirtual->isChecked() && FInfo.VKPCount > 0) {
    SetSelectorCount(vkpChannels, FInfo.VKPCount);
  }
  if (sender == rbSourceQMJ) {
    // The flag follows the type that is checked now: raw data has no columns to tick and counts as
    // chosen, while the others need at least one usable box.
    if (rbQMJstandard->isChecked() || rbQMJvirtual->isChecked()) {
      FColumnChosen = AnyChecked(kQMJFirst, kQMJLast, false);
    } else if (rbQMJRaw->isChecked()) {
      FColumnChosen = true;
    } else if (rbADEV->isChecked() || rbADEVVirtual->isChecked()) {
      FColumnChosen = AnyChecked(kTauFirst, kTauLast, true);
    } else {
      FColumnChosen = false;
    }
  } else {
    FColumnChosen = AnyChecked(kVKPFirst, kVKPLast, true);
  }
  OkRule();
  AdjustLayout();
}

void TFormTextViewSelection::LoadTavroChannels(bool virtualChannels) {
  if (virtualChannels) {
    LoadChannelControl(FInfo.VirtualChannels, tavroChannels);
    return;
  }
  LoadChannelControl(FInfo.Channels, tavroChannels);
  // Must come after the load, which sets the limit to the table's own Count.
  if (FInfo.StoreCount > 0) SetSelectorCount(tavroChannels, FInfo.StoreCount);
}

void TFormTextViewSelection::ShowValueColumns(const char* counter, bool standard) {
  gbColumnsQMJ->show();
  FLabel1->setText(counter);
  // Only the first box depends on the kind; the others keep the state InitSession gave them. It
  // has to be set before AnyChecked: if Phase is the only tick and the kind turns virtual, the box
  // is disabled, FColumnChosen becomes false and OK goes off.
  Box(1)->setEnabled(standard && FInfo.ValueTypes[0]);
  gbColumnsADEV->hide();
  FColumnChosen = AnyChecked(kQMJFirst, kQMJLast, false);
}

void TFormTextViewSelection::ShowTauColumns() {
  gbColumnsQMJ->hide();
  gbColumnsADEV->show();
  FColumnChosen = AnyChecked(kTauFirst, kTauLast, true);
}

// Loads the channels for the kind, then swaps the columns. Unlike QMJ_VKP_Click it loads the
// source's table whatever FNewWindow says, so channels restored with SetChannelData must be set
// after the kind is selected. A button of another group returns before anything changes.
void TFormTextViewSelection::QMJTypeClick(QRadioButton* sender) {
  if (sender == rbQMJstandard || sender == rbQMJRaw || sender == rbADEV) {
    LoadTavroChannels(false);
  } else if (sender == rbQMJvirtual || sender == rbADEVVirtual) {
    LoadTavroChannels(true);
  } else {
    return;
  }
  if (sender == rbQMJstandard || sender == rbQMJvirtual) {
    ShowValueColumns("Phase+Frequency Counter QMJ", sender == rbQMJstandard);
  } else if (sender == rbQMJRaw) {
    gbColumnsQMJ->hide();
    gbColumnsADEV->hide();
    FColumnChosen = true;
  } else {
    ShowTauColumns();
  }
  OkRule();
  AdjustLayout();
}

// Follows the same order as QMJTypeClick for a YDW device, which has no raw kind; here too the
// source's channels replace those in the selector.
void TFormTextViewSelection::YDWTypeClick(QRadioButton* sender) {
  if (sender == rbYDWstandard || sender == rbYDWAllan) {
    LoadTavroChannels(false);
  } else if (sender == rbYDWvirtual || sender == rbYDWAllanVirtual) {
    LoadTavroChannels(true);
  } else {
    return;
  }
  if (sender == rbYDWstandard || sender == rbYDWvirtual) {
    ShowValueColumns("Phase+Frequency Counter YDW", sender == rbYDWstandard);
  } else {
    ShowTauColumns();
  }
  OkRule();
  AdjustLayout();
}

// The column boxes are common to both VKP kinds, so only the channels change. Virtual channels
// take their limit from the table's Count.
void TFormTextViewSelection::VKPTypeClick(QRadioButton* sender) {
  if (sender == rbVKPstandard) {
    LoadChannelControl(FInfo.VKPChannels, vkpChannels);
    if (FInfo.VKPCount > 0) SetSelectorCount(vkpChannels, FInfo.VKPCount);
  } else if (sender == rbVKPvirtual) {
    LoadChannelControl(FInfo.VKPVirtualChannels, vkpChannels);
  } else {
    return;
  }
  FColumnChosen = AnyChecked(kVKPFirst, kVKPLast, false);
  OkRule();
  AdjustLayout();
}

// Serves the box's own signal and calls from code, where setChecked does the actual tick. Only the
// range that holds the box is examined: box 8 checks 7 to 10, so ticks in the other groups cannot
// enable OK.
void TFormTextViewSelection::ClickColumn(int32_t box, bool checked) {
  if (box < 1 || box > kColumnBoxes) return;
  Box(box)->setChecked(checked);
  if (FUpdating) return;
  if (box <= kQMJLast) {
    FColumnChosen = AnyChecked(kQMJFirst, kQMJLast, false);
  } else if (box <= kVKPLast) {
    FColumnChosen = AnyChecked(kVKPFirst, kVKPLast, true);
  } else {
    FColumnChosen = AnyChecked(kTauFirst, kTauLast, true);
  }
  OkRule();
}

// Works on the tau boxes alone, as its two buttons stand in that group.
void TFormTextViewSelection::ColumnsAllNone(bool all) {
  for (int32_t i = kTauFirst; i <= kTauLast; ++i)
    if (Visible(Box(i))) ClickColumn(i, all);
  FColumnChosen = all;
  OkRule();
}

// Sets both selectors, so the choice also holds for the one that is hidden. FUpdating keeps the
// callback from counting each channel, as the total is assigned afterwards.
void TFormTextViewSelection::ChannelsAllNone(bool all) {
  {
    TFlag updating(FUpdating);
    for (TTavro_Channels* sel : {tavroChannels, vkpChannels})
      for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) sel->SetChannelEnabled(c, all);
  }
  FEnabledCount = all ? TTavro_ChannelData::kChannels : 0;
  OkRule();
}

// Sets the check box as well, since SetWindowTitle calls this from code; that emits no clicked
// signal and so does not come back here.
void TFormTextViewSelection::SetDefaultTitle(bool on) {
  FDefaultTitle->setChecked(on);
  FTitle->setEnabled(!on);
}

// The kind decides the length: 6 values, 19 taus, 4 VKP columns, or one true entry for raw data
// and for sources other than a counter or YDW. Without a live session the result is empty. For
// standard values with only Phase and Frequency Absolute ticked it is true, false, true, false,
// false, false.
TTextColumnEnabled TFormTextViewSelection::GetColumns() const {
  TTextColumnEnabled columns;
  if (!HasSession()) return columns;
  const auto take = [&](int32_t from, int32_t to, bool needVisible) {
    for (int32_t i = from; i <= to; ++i) {
      QCheckBox* b = Box(i);
      // Disabled or hidden boxes add false instead of being left out, so entry i still means
      // column i.
      columns.push_back(b->isChecked() && b->isEnabled() && (!needVisible || !b->isHidden()));
    }
  };
  if (FKind == 4) {
    if (rbYDWstandard->isChecked() || rbYDWvirtual->isChecked()) {
      take(kQMJFirst, kQMJLast, false);
    } else {
      take(kTauFirst, kTauLast, true);
    }
  } else if (FKind != 0) {
    columns.push_back(true);
  } else if (rbSourceQMJ->isChecked()) {
    if (rbQMJstandard->isChecked() || rbQMJvirtual->isChecked()) {
      take(kQMJFirst, kQMJLast, false);
    } else if (rbQMJRaw->isChecked()) {
      columns.push_back(true);
    } else if (rbADEV->isChecked() || rbADEVVirtual->isChecked()) {
      take(kTauFirst, kTauLast, true);
    }
  } else {
    take(kVKPFirst, kVKPLast, true);
  }
  return columns;
}

// Counterpart of GetColumns. The entries are mapped by the kind checked at this moment, so select
// source and kind first; otherwise they land in another group's boxes.
void TFormTextViewSelection::SetColumns(const TTextColumnEnabled& columns) {
  // A vector shorter than the group is accepted; missing entries read as false.
  const auto entry = [&](std::size_t i) { return i < columns.size() && columns[i]; };
  if (IsQMJRaw() || IsSensorSource()) {
    FColumnChosen = true;
  } else {
    FColumnChosen = false;
    TFlag updating(FUpdating);
    // An empty vector clears all groups, whatever the kind, and leaves OK disabled.
    if (columns.empty()) {
      for (int32_t i = 1; i <= kColumnBoxes; ++i)
        if (i <= kVKPLast || Visible(Box(i))) Box(i)->setChecked(false);
    } else if (IsQMJStandard() || IsQMJVirtual() || IsYDWStandard() || IsYDWVirtual()) {
      for (int32_t i = kQMJFirst; i <= kQMJLast; ++i) {
        // The tick is set even on a disabled box, but only an enabled one makes the column choice
        // valid.
        Box(i)->setChecked(entry(static_cast<std::size_t>(i - kQMJFirst)));
        if (Box(i)->isChecked() && Box(i)->isEnabled()) FColumnChosen = true;
      }
    } else if (IsQMJAllan() || IsQMJAllanVirtual() || IsYDWAllan() || IsYDWAllanVirtual()) {
      for (int32_t i = kTauFirst; i <= kTauLast; ++i) {
        if (!Visible(Box(i))) continue;
        Box(i)->setChecked(entry(static_cast<std::size_t>(i - kTauFirst)));
        if (Box(i)->isChecked() && Box(i)->isEnabled()) FColumnChosen = true;
      }
    } else if (IsVKPStandard() || IsVKPVirtual()) {
      for (int32_t i = kVKPFirst; i <= kVKPLast; ++i) {
        Box(i)->setChecked(entry(static_cast<std::size_t>(i - kVKPFirst)));
        if (Box(i)->isChecked() && Box(i)->isEnabled() && Visible(Box(i))) FColumnChosen = true;
      }
    }
  }
  OkRule();
  AdjustLayout();
}

// A mode without a button is ignored, as QButtonGroup then returns null and the former choice
// stays.
void TFormTextViewSelection::SetAllanMode(int32_t mode) {
  if (QAbstractButton* b = FADEVMode->button(mode)) b->setChecked(true);
}

int32_t TFormTextViewSelection::GetAllanMode() const {
  // checkedId is -1 when nothing is checked; that is reported as mode 0.
  const int id = FADEVMode->checkedId();
  return id < 0 ? 0 : id;
}

// An empty title stands for the default one, so it ticks Default and locks the field; any other
// text opens the field for editing.
void TFormTextViewSelection::SetWindowTitle(const std::string& title) {
  FTitle->setText(ToQ(title));
  SetDefaultTitle(title.empty());
}

// Returns the same empty string for Default, so a title survives a round trip through
// SetWindowTitle. Text left in the locked field is not returned.
std::string TFormTextViewSelection::GetWindowTitle() const {
  return FDefaultTitle->isChecked() ? std::string() : FromQ(FTitle->text());
}

void TFormTextViewSelection::SetChildCaption(const std::string& caption) {
  FChildCaption->setText(ToQ(caption));
}

// The FKind test is needed because radio buttons keep their checks when the source changes:
// rbSourceQMJ can still be checked while a YDW device is selected. The same holds for the tests
// that follow.
bool TFormTextViewSelection::IsQMJStandard() const {
  return rbSourceQMJ->isChecked() && rbQMJstandard->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsQMJVirtual() const {
  return rbSourceQMJ->isChecked() && rbQMJvirtual->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsQMJRaw() const {
  return rbSourceQMJ->isChecked() && rbQMJRaw->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsQMJAllan() const {
  return rbSourceQMJ->isChecked() && rbADEV->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsQMJAllanVirtual() const {
  return rbSourceQMJ->isChecked() && rbADEVVirtual->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsVKPStandard() const {
  return rbSourceVKP->isChecked() && rbVKPstandard->isChecked() && FKind == 0;
}
bool TFormTextViewSelection::IsVKPVirtual() const {
  return rbSourceVKP->isChecked() && rbVKPvirtual->isChecked() && FKind == 0;
}
// A YDW device has no parts to choose between, so the source buttons are not asked.
bool TFormTextViewSelection::IsYDWStandard() const {
  return FKind == 4 && rbYDWstandard->isChecked();
}
bool TFormTextViewSelection::IsYDWVirtual() const {
  return FKind == 4 && rbYDWvirtual->isChecked();
}
bool TFormTextViewSelection::IsYDWAllan() const {
  return FKind == 4 && rbYDWAllan->isChecked();
}
bool TFormTextViewSelection::IsYDWAllanVirtual() const {
  return FKind == 4 && rbYDWAllanVirtual->isChecked();
}
bool TFormTextViewSelection::IsSensorSource() const {
  return FKind == 1 || FKind == 2;
}

// The session is tested first because FKind keeps its value after the session is destroyed. The
// order of the tests is free, as exclusive buttons and FKind let at most one match. A counter or
// YDW without a matching type gives None, any other unmatched type Other.
TTextKind TFormTextViewSelection::Kind() const {
  if (!HasSession()) return TTextKind::None;
  if (IsQMJStandard()) return TTextKind::QMJStandard;
  if (IsQMJVirtual()) return TTextKind::QMJVirtual;
  if (IsQMJRaw()) return TTextKind::QMJRaw;
  if (IsQMJAllan()) return TTextKind::QMJAllan;
  if (IsQMJAllanVirtual()) return TTextKind::QMJAllanVirtual;
  if (IsVKPStandard()) return TTextKind::VKPStandard;
  if (IsVKPVirtual()) return TTextKind::VKPVirtual;
  if (IsYDWStandard()) return TTextKind::YDWStandard;
  if (IsYDWVirtual()) return TTextKind::YDWVirtual;
  if (IsYDWAllan()) return TTextKind::YDWAllan;
  if (IsYDWAllanVirtual()) return TTextKind::YDWAllanVirtual;
  if (IsSensorSource()) return TTextKind::Sensor;
  return FKind == 0 || FKind == 4 ? TTextKind::None : TTextKind::Other;
}

// Checks the source button without running QMJ_VKP_Click; the type handler then loads the channels
// and columns, but only if the type really changes.
void TFormTextViewSelection::SelectQMJStandard() {
  rbSourceQMJ->setChecked(true);
  Check(rbQMJstandard, false);
}
// Runs the handler even if the button was already checked, so the virtual channels are loaded
// again each time.
void TFormTextViewSelection::SelectQMJVirtual() {
  rbSourceQMJ->setChecked(true);
  rbQMJvirtual->setChecked(true);
  ClickRadio(rbQMJvirtual);
}
void TFormTextViewSelection::SelectQMJRaw() {
  rbSourceQMJ->setChecked(true);
  Check(rbQMJRaw, false);
}
// The plain and virtual Allan buttons take each other's place, and this pair of methods swaps
// them. InitSession enables whichever of the two is shown.
void TFormTextViewSelection::SelectQMJAllan() {
  rbSourceQMJ->setChecked(true);
  rbADEV->show();
  Check(rbADEV, false);
  rbADEVVirtual->hide();
}
void TFormTextViewSelection::SelectQMJAllanVirtual() {
  rbSourceQMJ->setChecked(true);
  Check(rbADEVVirtual, false);
  rbADEVVirtual->show();
  rbADEV->hide();
}
// The source goes first, as its handler brings up the VKP selector and columns that the type
// handler then fills. Either step is skipped if its button is already checked.
void TFormTextViewSelection::SelectVKPStandard() {
  Check(rbSourceVKP, false);
  Check(rbVKPstandard, false);
}
void TFormTextViewSelection::SelectVKPVirtual() {
  Check(rbSourceVKP, false);
  Check(rbVKPvirtual, false);
}
void TFormTextViewSelection::SelectYDWStandard() {
  Check(rbYDWstandard, false);
}
// Reloads the virtual channels even when the kind was already selected, as SelectQMJVirtual does.
void TFormTextViewSelection::SelectYDWVirtual() {
  rbYDWvirtual->setChecked(true);
  ClickRadio(rbYDWvirtual);
}
// Swaps the two Allan buttons as for QMJ, but InitSession shows the virtual one again for a YDW
// device with virtual channels, so call this after it.
void TFormTextViewSelection::SelectYDWAllan() {
  rbYDWAllan->show();
  Check(rbYDWAllan, false);
  rbYDWAllanVirtual->hide();
}
void TFormTextViewSelection::SelectYDWAllanVirtual() {
  rbYDWAllanVirtual->show();
  Check(rbYDWAllanVirtual, false);
  rbYDWAllan->hide();
}
// Lasts only until QMJ_VKP_Click shows the group again, which InitSession triggers for a counter
// with a QMJ part; call it after the session is set.
void TFormTextViewSelection::HideQMJTypes() {
  gbQMJType->hide();
  AdjustLayout();
}

// Both conditions must hold: three enabled channels without a column keep OK off, and so does a
// column with no channel. Code that changes either value has to call this afterwards.
void TFormTextViewSelection::OkRule() {
  FOk->setEnabled(FColumnChosen && FEnabledCount > 0);
}

// Fits the dialog to the groups now shown, so it belongs after the show and hide calls of a
// handler.
void TFormTextViewSelection::AdjustLayout() {
  adjustSize();
}

}  // namespace zrv
