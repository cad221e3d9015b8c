/*
 * Shows the state of a TGraphicViewModel and passes the user's choices on to it. A choice of
 * source, channel or mode runs through Guarded, which calls the model and then lets Sync write the
 * model's whole state back into the widgets, so the rules on what is visible or allowed stay in
 * the model. The caller fills the source list first, because SetSessions looks sessions up by
 * their position in it, and reads the choice through the getters afterwards. Two things live in
 * the widgets themselves: the title text that GetWindowTitle returns and the tick for the plot
 * width.
 */
#include "dialogs/GraphicViewSelection.h"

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

#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/Tavro_Channels.h"

namespace zrv {

namespace {

using TModel = TGraphicViewModel;

void Apply(QWidget* w, const TCtl& c) {
  w->setVisible(c.Visible);
  w->setEnabled(c.Enabled);
}

// The cast selects the QWidget overload above; without it this function would call itself without
// end. Setting the check mark emits no clicked signal, so Sync does not trigger the click
// handlers.
void Apply(QRadioButton* b, const TCtl& c) {
  Apply(static_cast<QWidget*>(b), c);
  b->setChecked(c.Checked);
}

// Makes a horizontal selector with small cells for VKP and one with larger cells otherwise. The
// tag is the side, 1 left or 2 right, which the selector's callback reads back.
TTavro_Channels* MakeSelector(QWidget* parent, const char* name, bool vkp, int32_t tag) {
  auto* sel = new TTavro_Channels(parent);
  sel->setObjectName(name);
  sel->SetKeepSize(true);
  sel->SetMaxChannels(24);
  sel->SetHorizontal(vkp);
  sel->SetCellSize(vkp ? 17 : 24);
  sel->SetChannelFontSize(8);
  sel->setProperty("Tag", tag);
  return sel;
}

}  // namespace

TFormGraphicViewSelection::TFormGraphicViewSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New Graphic Window");
  auto* layout = new QVBoxLayout(this);
  FChildCaption = new QLabel(this);
  FChildCaption->hide();
  layout->addWidget(FChildCaption);

  auto* sd = new QGroupBox(this);
  auto* sdl = new QHBoxLayout(sd);
  FStandard = new QRadioButton("Standard Graphic", sd);
  FDouble = new QRadioButton("Double Graphic", sd);
  for (QRadioButton* b : {FStandard, FDouble}) {
    // Qt would otherwise keep exactly one button of the group checked and refuse to clear it. Here
    // the model sets each button separately, also to none checked.
    b->setAutoExclusive(false);
    sdl->addWidget(b);
  }
  layout->addWidget(sd);

  FSourceBox = new QGroupBox(" Select Source: ", this);
  auto* sl = new QGridLayout(FSourceBox);
  FColorLeft = new QWidget(FSourceBox);
  FColorRight = new QWidget(FSourceBox);
  FColorLeft->setFixedHeight(8);
  FColorRight->setFixedHeight(8);
  FComboLeft = new QComboBox(FSourceBox);
  FComboRight = new QComboBox(FSourceBox);
  sl->addWidget(FColorLeft, 0, 0);
  sl->addWidget(FColorRight, 0, 1);
  sl->addWidget(FComboLeft, 1, 0);
  sl->addWidget(FComboRight, 1, 1);
  FSourcePanel = new QWidget(FSourceBox);
  auto* spl = new QGridLayout(FSourcePanel);
  spl->setContentsMargins(0, 0, 0, 0);
  for (int32_t b = 0; b < TModel::sbCount; ++b) {
    auto* rb = new QRadioButton(ToQ(FModel.SourceCaptions[static_cast<std::size_t>(b)]), FSourcePanel);
    rb->setAutoExclusive(false);
    FSourceButtons[static_cast<std::size_t>(b)] = rb;
  }
  // Row 1: QMJ (or YDW in its place) and VKP; row 2 their virtual buttons.
  spl->addWidget(FSourceButtons[TModel::sbQMJ], 0, 0);
  // Shares its grid cell with the QMJ button, as the virtual pair does one row below; the
  // visibility set in Sync decides which one appears.
  spl->addWidget(FSourceButtons[TModel::sbYDW], 0, 0);
  spl->addWidget(FSourceButtons[TModel::sbVKP], 0, 1);
  spl->addWidget(FSourceButtons[TModel::sbQMJvirtual], 1, 0);
  spl->addWidget(FSourceButtons[TModel::sbYDWvirtual], 1, 0);
  spl->addWidget(FSourceButtons[TModel::sbVKPvirtual], 1, 1);
  sl->addWidget(FSourcePanel, 2, 0, 1, 2);
  layout->addWidget(FSourceBox);

  FChannelsBox = new QGroupBox("Channels:", this);
  auto* cl = new QGridLayout(FChannelsBox);
  // The order is fixed by Channels(): left, right, left VKP, right VKP. Both selectors of a side
  // lie in the same grid cell.
  FSelectors[0] = MakeSelector(FChannelsBox, "LeftChannels", false, 1);
  FSelectors[1] = MakeSelector(FChannelsBox, "RightChannels", false, 2);
  FSelectors[2] = MakeSelector(FChannelsBox, "LeftVKPChannels", true, 1);
  FSelectors[3] = MakeSelector(FChannelsBox, "RightVKPChannels", true, 2);
  const char* selectCaptions[] = {"All", "None", "All", "None"};
  // Ordered by side, unlike the selectors: 0 and 1 are "All" and "None" for the left, 2 and 3 for
  // the right.
  for (std::size_t i = 0; i < 4; ++i) FSelectButtons[i] = new QPushButton(selectCaptions[i], FChannelsBox);
  cl->addWidget(FSelectors[0], 0, 0);
  cl->addWidget(FSelectors[2], 0, 0);
  cl->addWidget(FSelectors[1], 0, 2);
  cl->addWidget(FSelectors[3], 0, 2);
  auto* lb = new QVBoxLayout;
  lb->addWidget(FSelectButtons[0]);
  lb->addWidget(FSelectButtons[1]);
  cl->addLayout(lb, 0, 1);
  auto* rbx = new QVBoxLayout;
  rbx->addWidget(FSelectButtons[2]);
  rbx->addWidget(FSelectButtons[3]);
  cl->addLayout(rbx, 0, 3);
  layout->addWidget(FChannelsBox);

  FVKPBox = new QGroupBox(" Interval Counter VKP", this);
  auto* vl = new QVBoxLayout(FVKPBox);
  auto* vkpItem = new QRadioButton("Interval Difference", FVKPBox);
  vkpItem->setChecked(true);
  vl->addWidget(vkpItem);
  layout->addWidget(FVKPBox);

  FQMJBox = new QGroupBox(ToQ(FModel.gbQMJCaption), this);
  auto* ql = new QGridLayout(FQMJBox);
  struct TModeDef {
    int32_t Mode, Row, Col;
    const char* Caption;
    const char* Hint;
  };
  // Mode is the model's mode number and the index into FModeButtons, while Row and Col only place
  // the button. Numbers left out, such as 3 and 5, have no button, which is why the loops over the
  // modes test for null.
  const TModeDef defs[] = {
      {1, 0, 0, "Frequency Absolute", ""},
      {2, 0, 1, "Frequency Relative", ""},
      {0, 1, 0, "Phase Difference ( \u0394 Chan. 1)", ""},
      {7, 1, 1, "Phase Difference ( \u0394 Chan. n-1)", ""},
      {6, 2, 0, "Phase Residual", ""},
      {4, 2, 1, "Phase Trim", ""},
      {8, 3, 0, "ADEV[Freq]", ""},
      {9, 3, 1, "ADEV[PhaseRes]", "Phase residual values only for report modes Phase"},
      {10, 3, 2, "ADEV[PhaseDiff 1]", "No Phase difference values for Frequency report modes"},
  };
  for (const TModeDef& d : defs) {
    // Two captions contain a Greek delta, so the text is read as UTF-8.
    auto* rb = new QRadioButton(QString::fromUtf8(d.Caption), FQMJBox);
    rb->setAutoExclusive(false);
    rb->setToolTip(d.Hint);
    ql->addWidget(rb, d.Row, d.Col);
    FModeButtons[static_cast<std::size_t>(d.Mode)] = rb;
  }
  layout->addWidget(FQMJBox);

  FTitleBox = new QGroupBox(" Window Title ", this);
  auto* tl = new QHBoxLayout(FTitleBox);
  FDefaultTitle = new QCheckBox("Default", FTitleBox);
  FDefaultTitle->setChecked(true);
  FTitle = new QLineEdit(FTitleBox);
  FTitle->setEnabled(false);
  tl->addWidget(FDefaultTitle);
  tl->addWidget(FTitle, 1);
  layout->addWidget(FTitleBox);

  FButtonPanel = new QWidget(this);
  auto* bl = new QHBoxLayout(FButtonPanel);
  FAdjust256 = new QCheckBox("Plot width multiple of 256", FButtonPanel);
  bl->addWidget(FAdjust256);
  AddOkCancel(bl, FButtonPanel, FOk, FCancel);
  FOk->setEnabled(false);
  layout->addWidget(FButtonPanel);
  layout->addStretch();

  // The clicked signal, and activated for the combo boxes, come from the user only, not from
  // setChecked or setCurrentIndex. So Sync can rewrite these widgets without starting a new round.
  connect(FStandard, &QRadioButton::clicked, this, [this] { ClickStandardDouble(false); });
  connect(FDouble, &QRadioButton::clicked, this, [this] { ClickStandardDouble(true); });
  connect(FComboLeft, &QComboBox::activated, this, [this](int i) { ComboSourceChange(1, i); });
  connect(FComboRight, &QComboBox::activated, this, [this](int i) { ComboSourceChange(2, i); });
  for (int32_t b = 0; b < TModel::sbCount; ++b)
    connect(FSourceButtons[static_cast<std::size_t>(b)], &QRadioButton::clicked, this,
            [this, b] { ClickSourceButton(static_cast<TModel::TSourceButton>(b)); });
  for (int32_t m = 0; m < TModel::kModes; ++m)
    if (QRadioButton* rb = FModeButtons[static_cast<std::size_t>(m)])
      connect(rb, &QRadioButton::clicked, this, [this, m] { ClickMode(m); });
  // The index means different things for the two arrays. For i = 1 the button is "None" on the
  // left, while the selector is the right one without VKP.
  for (std::size_t i = 0; i < 4; ++i) {
    const int32_t side = i < 2 ? 1 : 2;
    const bool all = i % 2 == 0;
    connect(FSelectButtons[i], &QPushButton::clicked, this, [this, side, all] { SelectAll(side, all); });
    const bool vkp = i >= 2;
    FSelectors[i]->OnChannelEnabled = [this, vkp](TTavro_Channels* sender, int32_t channel, bool enabled) {
      // The selectors can report changes while Sync loads their data; these are no user input and
      // must not go back into the model.
      if (FSyncing) return;
      // Taken from the sender, since the side computed above belongs to the button with this
      // index, not to the selector.
      const int32_t side = sender->property("Tag").toInt();
      Guarded("EnableChannel", [&] { FModel.EnableChannel(side, vkp, channel, enabled); });
    };
  }
  connect(FDefaultTitle, &QCheckBox::clicked, this, [this](bool on) { SetDefaultTitle(on); });
  // Goes to the model without a Sync, so the widgets are not rebuilt at every letter typed.
  connect(FTitle, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.SetWindowTitleText(FromQ(t)); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Brings the fresh widgets in line with the model's initial state before the first showing.
  Sync();
}

// An exception is logged and goes no further, so it does not pass through Qt's event handling.
// Sync runs in either case: the widgets then show what the model really holds, and a radio button
// that the click switched but the model did not accept jumps back.
void TFormGraphicViewSelection::Guarded(const char* what, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormGraphicViewSelection.") + what, e);
  }
  Sync();
}

TTavro_Channels* TFormGraphicViewSelection::Channels(int32_t side, bool vkp) const {
  // Side 2 adds 1 and VKP adds 2: the right VKP selector is 1 + 2 = 3.
  return FSelectors[static_cast<std::size_t>((side == 2 ? 1 : 0) + (vkp ? 2 : 0))];
}

// Rewrites the widgets from the model in full instead of tracking what changed, so a new field in
// the model needs its line here to become visible.
void TFormGraphicViewSelection::Sync() {
  FSyncing = true;
  const TModel& m = FModel;
  setWindowTitle(ToQ(m.Caption));
  FChildCaption->setVisible(m.LabelChildCaption.Visible);
  Apply(FStandard, m.rbStandard);
  Apply(FDouble, m.rbDouble);
  FComboLeft->setEnabled(m.ComboSourceLeft.Enabled);
  FComboRight->setVisible(m.ComboSourceRight.Visible);
  FColorRight->setVisible(m.ComboSourceRight.Visible);
  for (int32_t side = 1; side <= 2; ++side) {
    QComboBox* combo = ComboSource(side);
    const auto& s = m.Side(side);
    // The list is rebuilt on each call. Clearing it loses the selection and adding the first entry
    // selects that one, so the model's index must be set after the loop.
    combo->clear();
    for (int32_t e = 0; e < static_cast<int32_t>(s.Combo.size()); ++e)
      combo->addItem(ToQ(m.ComboText(side, e)));
    combo->setCurrentIndex(s.ComboIndex);
    // A side without a session gets the neutral button colour.
    SetPanelColor(side == 1 ? FColorLeft : FColorRight, s.HasSession() ? s.Source.Color : kClBtnFace);
    TTavro_Channels* ch = Channels(side, false);
    TTavro_Channels* vkp = Channels(side, true);
    ch->setVisible(s.ChannelsVisible);
    vkp->setVisible(s.VKPChannelsVisible);
    ch->SetChannelData(s.Channels);
    ch->SetMaxChannels(s.ChannelsMax);
    vkp->SetChannelData(s.VKPChannels);
    vkp->SetMaxChannels(s.VKPChannelsMax);
    // First index of the side's button pair: 0 and 1 on the left, 2 and 3 on the right.
    const std::size_t b = side == 1 ? 0 : 2;
    FSelectButtons[b]->setVisible(s.ButtonsVisible);
    FSelectButtons[b + 1]->setVisible(s.ButtonsVisible);
  }
  FSourcePanel->setVisible(m.SourcePanel.Visible);
  for (int32_t b = 0; b < TModel::sbCount; ++b) {
    QRadioButton* rb = FSourceButtons[static_cast<std::size_t>(b)];
    Apply(rb, m.SourceButtons[static_cast<std::size_t>(b)]);
    // An empty caption in the model keeps the text the button already has.
    if (!m.SourceCaptions[static_cast<std::size_t>(b)].empty())
      rb->setText(ToQ(m.SourceCaptions[static_cast<std::size_t>(b)]));
  }
  FQMJBox->setTitle(ToQ(m.gbQMJCaption));
  FQMJBox->setVisible(m.gbQMJ.Visible);
  FVKPBox->setVisible(m.rgVKP.Visible);
  for (int32_t mode = 0; mode < TModel::kModes; ++mode)
    if (QRadioButton* rb = FModeButtons[static_cast<std::size_t>(mode)])
      Apply(rb, m.ModeButtons[static_cast<std::size_t>(mode)]);
  // Only the visibility comes from the model; the tick stays as SetAdjust256 or the user left it.
  FAdjust256->setVisible(m.cbAdjust256.Visible);
  FDefaultTitle->setChecked(m.cbDefaultTitle);
  // A title can be typed only while "Default" is off.
  FTitle->setEnabled(!m.cbDefaultTitle);
  FOk->setEnabled(m.OkEnabled());
  FSyncing = false;
  // Comes last, when the visibility of the boxes is settled, so the window fits those that remain.
  adjustSize();
}

void TFormGraphicViewSelection::SetNewWindow(bool isNew) {
  Guarded("SetNewWindow", [&] { FModel.SetNewWindow(isNew); });
}

void TFormGraphicViewSelection::FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions) {
  std::vector<TViewSourceInfo> infos;
  // Null sessions are dropped, so positions in the model count the remaining ones, not the entries
  // of the given list.
  for (const auto& s : sessions)
    if (s) infos.push_back(DescribeSource(s));
  Guarded("FillComboSource", [&] { FModel.FillComboSource(infos); });
}

void TFormGraphicViewSelection::SetChannelData(int32_t side, int32_t mode, const TTavro_ChannelData& table) {
  // Not followed by a Sync: the selectors show the table after the next call that goes through
  // Guarded.
  FModel.SetChannelData(side, mode, table);
}

void TFormGraphicViewSelection::SetAllanMode(int32_t mode) {
  Guarded("SetAllanMode", [&] { FModel.SetAllanMode(mode); });
}

namespace {
// Finds the session's position in the model's list, -1 if it is not there. The null test must come
// first: an entry whose session is gone locks to null as well and would match a null argument.
int32_t PositionOf(const TGraphicViewModel& m, const std::shared_ptr<TSessionItem>& session) {
  if (!session) return -1;
  const auto& sources = m.Sources();
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].Session.lock() == session) return static_cast<int32_t>(i);
  return -1;
}
}  // namespace

// Both positions are looked up in the list that FillComboSource stored, so a session missing there
// is passed on as -1, like a null one.
void TFormGraphicViewSelection::SetSessions(const std::shared_ptr<TSessionItem>& first,
                                            const std::shared_ptr<TSessionItem>& second) {
  Guarded("SetSessions", [&] { FModel.SetSessions(PositionOf(FModel, first), PositionOf(FModel, second)); });
}

void TFormGraphicViewSelection::GetChannelData(int32_t side, TTavro_ChannelData& table, int32_t& mode) const {
  FModel.GetChannelData(side, table, mode);
}

std::shared_ptr<TSessionItem> TFormGraphicViewSelection::GetSourceLeft() const {
  const int32_t p = FModel.GetSourceLeft();
  // A negative position means no source. The result can be null for a valid position too, since
  // the model holds only a weak reference and the session may have ended meanwhile.
  return p >= 0 ? FModel.Sources()[static_cast<std::size_t>(p)].Session.lock() : nullptr;
}

std::shared_ptr<TSessionItem> TFormGraphicViewSelection::GetSourceRight() const {
  const int32_t p = FModel.GetSourceRight();
  return p >= 0 ? FModel.Sources()[static_cast<std::size_t>(p)].Session.lock() : nullptr;
}

std::string TFormGraphicViewSelection::GetWindowTitle() const {
  // An empty string stands for the default title, even if text remains in the disabled field.
  return FDefaultTitle->isChecked() ? std::string() : FromQ(FTitle->text());
}

void TFormGraphicViewSelection::SetChildCaption(const std::string& caption) {
  FChildCaption->setText(ToQ(caption));
}

void TFormGraphicViewSelection::SetAdjust256(bool visible, bool checked) {
  // The visibility is set in the model as well, or the next Sync would undo it.
  FModel.cbAdjust256.Visible = visible;
  FAdjust256->setVisible(visible);
  FAdjust256->setChecked(checked);
}

bool TFormGraphicViewSelection::Adjust256() const {
  return FAdjust256->isChecked();
}

void TFormGraphicViewSelection::ComboSourceChange(int32_t side, int32_t index) {
  Guarded("ComboSourceChange", [&] { FModel.ComboSourceChange(side, index); });
}

void TFormGraphicViewSelection::ClickSourceButton(TGraphicViewModel::TSourceButton button) {
  Guarded("QMJ_VKP_Click", [&] { FModel.ClickSourceButton(button); });
}

// Takes the model's mode number as in the constructor's table, not the button's place in the box.
void TFormGraphicViewSelection::ClickMode(int32_t mode) {
  Guarded("gbQMJClick", [&] { FModel.ClickMode(mode); });
}

void TFormGraphicViewSelection::ClickStandardDouble(bool isDouble) {
  Guarded("StandardDoubleClick", [&] { FModel.ClickStandardDouble(isDouble); });
}

void TFormGraphicViewSelection::SelectAll(int32_t side, bool all) {
  // No VKP flag is passed, so which of the side's two selectors is meant is left to the model.
  Guarded("btnSelectClick", [&] { FModel.SelectAll(side, all); });
}

void TFormGraphicViewSelection::SetDefaultTitle(bool on) {
  // The Sync that follows also enables or disables the title field.
  Guarded("cbDefaultTitleClick", [&] { FModel.SetDefaultTitle(on); });
}

}  // namespace zrv
