/*
 * Carries requests from the window's controls to the source's actions and shows the answers. A
 * handler such as ComboModeChange marks its label as pending and executes the matching action; a
 * Set... operation later stores and shows the confirmed value, while CmdFailed goes back to the
 * last one stored. FUpdating is held while code changes the controls, and the handlers that test
 * it return at once, so showing a state does not send a new request. Buttons linked through
 * LinkButton follow their action by its changed signal.
 */
#include <fmt/format.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "sessions/Tavro_Sessions.h"
#include "views/InfoWin.h"
#include "views/InfoWinParts.h"
#include "views/Tavro_Colors.h"

namespace zrv {

using namespace info_win;

// ---- Confirmed states ----

void TInfoChild::SetDebugOptions(int32_t debugIndex, int32_t streamIndex, bool testReports) {
  TFlagSet updating(FUpdating);
  const int32_t values[2] = {debugIndex, streamIndex};
  for (int32_t g = 0; g < 2; ++g) {
    for (int32_t i = 0; i < 3; ++i) {
      QRadioButton* rb = FDebugRadios[g][i];
      // An auto-exclusive radio button that is checked refuses to be unchecked, so exclusivity is
      // lifted for the change. This also lets a value outside 0..2 leave the whole group
      // unchecked.
      rb->setAutoExclusive(false);
      rb->setChecked(i == values[g]);
      rb->setAutoExclusive(true);
    }
  }
  FCbTestReports->setChecked(testReports);
}

void TInfoChild::SetMode(int32_t mode) {
  Debug(".SetMode: " + fmt::format("{:02X}", static_cast<uint32_t>(mode) & 0xFF));
  TFlagSet updating(FUpdating);
  // Stored even if the list has no entry for it; ComboModeChange and CmdFailed return to this
  // value and check its range again themselves.
  FCurrentMode = mode;
  FComboMode->setCurrentIndex(mode >= 0 && mode < FComboMode->count() ? mode : -1);
  SetPending(FLabelMode, false);
  if (mode >= 0 && mode < kInfoModeCount) SetChecked(FModeActions[mode], true);
}

void TInfoChild::SetRateIndex(int32_t rateIndex) {
  Debug(".SetRateIndex: " + std::to_string(rateIndex));
  TFlagSet updating(FUpdating);
  // Kept as a list entry, not as a rate index: with an offset of 3, rate index 5 is stored as 2. A
  // rate below the offset gives a negative number, which the readers of this field show as no
  // selection.
  FComboRateIndex = rateIndex - FRateIndexOffset;
  FComboRate->setCurrentIndex(InfoRateEntryOf(rateIndex, FRates));
  SetPending(FLabelRate, false);
  if (rateIndex >= 0 && rateIndex < kInfoRateCount) SetChecked(FRateActions[rateIndex], true);
}

// Ends the pending colour set by SyncEnableBoxChange. The default palette makes the button inherit
// its colours again; its check state is not touched.
void TInfoChild::SetReSync() {
  Debug(".SetReSync");
  FSyncEnableBox->setAutoFillBackground(false);
  FSyncEnableBox->setPalette(QPalette());
}

void TInfoChild::SetPPIindex(int32_t index) {
  Debug(".SetPPIindex: " + std::to_string(index));
  TFlagSet updating(FUpdating);
  // Index 1 means PPI control is on and 3 that it is in use; for 3 the action is unchecked and
  // disabled as well.
  const bool inUse = index == 3;
  if (FPPIAction) {
    SetChecked(FPPIAction, index == 1);
    FPPIAction->setEnabled(!inUse);
    FPPIAction->setText(inUse ? QStringLiteral("in use") : QStringLiteral("control PPI"));
  }
  FLabelPPI->setText(inUse ? QStringLiteral("PPI (in use)") : QStringLiteral("PPI"));
  // The check box is not in this list because it is linked to FPPIAction: disabling the action or
  // changing its text emits changed, and MirrorAction carries that over to the box.
  for (QWidget* w : std::initializer_list<QWidget*>{FLabelPPIoffset, FPPIoffsetInput, FBtnPlus, FBtnMinus})
    w->setEnabled(!inUse);
  SetPending(FLabelPPI, false);
  SetEditColor(false);
}

void TInfoChild::SetScramblerIndex(int32_t index) {
  Debug(".SetScramblerIndex: " + std::to_string(index));
  TFlagSet updating(FUpdating);
  FScramblerIndex = index;
  FLabelScrambler->setText(index == 3 ? QStringLiteral("Scrambler (in use)") : QStringLiteral("Scrambler"));
  // Checking one button is enough here, as auto-exclusivity clears its neighbours. Index 3 leaves
  // the check marks as they are and only disables the buttons below.
  if (index >= 0 && index <= 2) FScrambler[index]->setChecked(true);
  SetPending(FLabelScrambler, false);
  for (QRadioButton* rb : FScrambler) rb->setEnabled(index != 3);
  // The index counts buttons while the actions are stored by scrambler code, so it is translated:
  // index 2 stands for code 15 and checks FScramblerActions[15].
  if (index >= 0 && index <= 2) SetChecked(FScramblerActions[kInfoScramblerCodes[index]], true);
}

// Exclusivity is lifted for each button in turn because Qt would otherwise keep the checked one
// checked.
void TInfoChild::UncheckScramblerButtons() {
  for (QRadioButton* rb : FScrambler) {
    rb->setAutoExclusive(false);
    rb->setChecked(false);
    rb->setAutoExclusive(true);
  }
}

void TInfoChild::CmdFailed() {
  Debug(".CmdFailed");
  TFlagSet updating(FUpdating);
  const bool open = FBase.Session && FBase.Session->IsOpened();
  // Only a request still pending on a panel that exists and is not hidden is reverted; the other
  // controls keep what they show.
  const auto failed = [this](int32_t id, QLabel* label) {
    return FPanels[id] && !FPanels[id]->isHidden() && IsPending(label);
  };
  // The controls go back to the device's confirmed state; with the device
  // closed there is none to show.
  if (failed(ipMode, FLabelMode)) {
    SetPending(FLabelMode, false);
    FComboMode->setCurrentIndex(open && FCurrentMode >= 0 && FCurrentMode < FComboMode->count() ? FCurrentMode
                                                                                                : -1);
  }
  if (failed(ipRate, FLabelRate)) {
    SetPending(FLabelRate, false);
    // Already a list entry, since SetRateIndex has subtracted the offset. It may lie outside the
    // list, hence the range check.
    const int32_t entry = FComboRateIndex;
    FComboRate->setCurrentIndex(open && entry >= 0 && entry < FComboRate->count() ? entry : -1);
  }
  if (failed(ipPPI, FLabelPPI)) {
    SetPending(FLabelPPI, false);
    SetEditColor(false);
  }
  if (failed(ipScrambler, FLabelScrambler)) {
    SetPending(FLabelScrambler, false);
    if (open && FScramblerIndex >= 0 && FScramblerIndex <= 2) {
      FScrambler[FScramblerIndex]->setChecked(true);
    } else {
      UncheckScramblerButtons();
    }
  }
}

// ---- Actions ----

void TInfoChild::FitExpertCaption(QAbstractButton* button) {
  // The two expert buttons share the narrow window's width: a long caption
  // gets a smaller font rather than losing its first and last letters.
  QFont font = button->parentWidget()->font();
  // Margin and frame come from the current style, so the width left for the text follows the
  // platform's look.
  const int margins = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                      2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  const int room = button->width() - margins;
  // A font set in pixels reports a point size of -1, which the loop could not reduce. QFontInfo
  // supplies the equivalent in points.
  if (font.pixelSize() > 0) font.setPointSizeF(QFontInfo(font).pointSizeF());
  // Shrinks by half a point until the text fits or the next step would fall below the minimum:
  // from 9 points it can go down to 5. The start is the parent's font each time, so a shorter
  // caption gets its larger size back.
  while (QFontMetrics(font).horizontalAdvance(button->text()) > room &&
         font.pointSizeF() - 0.5 >= kMinExpertCaptionSize)
    font.setPointSizeF(font.pointSizeF() - 0.5);
  button->setFont(font);
}

// Runs once when linking and again on each changed signal of the action. An empty action text
// keeps the button's present caption, and the check state is copied for the PPI box only.
void TInfoChild::MirrorAction(QAbstractButton* button, QAction* action) {
  if (action == nullptr) return;
  if (!action->text().isEmpty()) button->setText(action->text());
  if (button == FShowStatisticsBtn || button == FShowDebugBtn) FitExpertCaption(button);
  button->setToolTip(action->toolTip());
  button->setEnabled(action->isEnabled());
  if (button == FCbUsePPI) FCbUsePPI->setChecked(action->isChecked());
}

// The old connection is cut first, otherwise a replaced action would go on changing this button.
// The slot is a QPointer and becomes null by itself when the action is deleted. Passing null
// unlinks the button, and of the buttons only the PPI box is disabled by that.
void TInfoChild::LinkButton(QAbstractButton* button, QPointer<QAction>& slot, QAction* action) {
  if (auto it = FLinks.find(button); it != FLinks.end()) {
    QObject::disconnect(it->second);
    FLinks.erase(it);
  }
  slot = action;
  if (action == nullptr) {
    if (button == FCbUsePPI) button->setEnabled(false);
    return;
  }
  MirrorAction(button, action);
  FLinks[button] = QObject::connect(action, &QAction::changed, this,
                                    [this, button, action] { MirrorAction(button, action); });
}

void TInfoChild::SetSourceAction(int32_t kind, QAction* action) {
  switch (kind) {
    case 2:
      LinkButton(FBtnReCenter, FReCenterAction, action);
      break;
    case 3:
      // Merely stored, not linked: the sync toggle has its own colour and check handling and takes
      // neither caption nor enabled state from the action.
      FSyncEnableAction = action;
      break;
    case 4:
      LinkButton(FShowDebugBtn, FShowDebugAction, action);
      break;
    case 5:
      LinkButton(FShowStatisticsBtn, FShowStatisticsAction, action);
      break;
    default:
      break;
  }
}

void TInfoChild::SetAllanAction(int32_t kind, QAction* action) {
  if (kind == 1) {
    LinkButton(FBtnAllanRestart, FAllanRestartAction, action);
    // The wish and the panel's visibility are set before UpdatePanels, so that it works with the
    // new values. Without an action the panel is hidden.
    FWanted[ipAllan] = FAllanShown;
    FPanelWidgets[ipAllan]->setVisible(action != nullptr && FAllanShown);
    UpdatePanels();
  } else if (kind == 2) {
    LinkButton(FBtnAllanClear, FAllanClearAction, action);
  }
  // Must follow LinkButton, which has just copied the action's own text onto the button.
  FBtnAllanRestart->setText(QStringLiteral("Restart"));
  FBtnAllanClear->setText(QStringLiteral("Clear"));
}

void TInfoChild::SetModeAction(int32_t mode, QAction* action) {
  if (mode >= 0 && mode < kInfoModeCount) FModeActions[mode] = action;
}

void TInfoChild::SetRateAction(int32_t rateIndex, QAction* action) {
  if (rateIndex >= 0 && rateIndex < kInfoRateCount) FRateActions[rateIndex] = action;
}

void TInfoChild::SetScramblerAction(int32_t code, QAction* action) {
  if (code >= 0 && code < kInfoScramblerActions) FScramblerActions[code] = action;
}

void TInfoChild::SetPPIAction(QAction* action) {
  LinkButton(FCbUsePPI, FPPIAction, action);
  if (action) {
    QObject::connect(action, &QAction::toggled, FCbUsePPI, [this, action](bool on) {
      // The connection to an earlier action is not cut here, so the comparison keeps a replaced
      // action from changing the box.
      if (FPPIAction == action) FCbUsePPI->setChecked(on);
    });
  }
}

void TInfoChild::SetShowPanelAction(int32_t id, QAction* action) {
  if (!IsInfoPanelId(id)) return;
  FShowPanelActions[id] = action;
  // The check mark starts from the panel's present state; a source without this panel gets an
  // unchecked action.
  SetChecked(action, FPanels[id] != nullptr && !FPanels[id]->isHidden());
}

// ---- Handlers of the controls ----

void TInfoChild::ComboModeChange(int32_t entry) {
  if (FUpdating) return;
  // A change counts as the operator's when the window is active or a drop-down list was just
  // closed. FComboClosedUp is used up by one change. Otherwise the list is put back to the
  // confirmed mode and nothing is sent.
  if (isActiveWindow() || FComboClosedUp) {
    FComboClosedUp = false;
    Debug(".ComboModeChange " + std::to_string(entry));
    if (entry < 0 || entry >= kInfoModeCount) return;
    // Marked before the action runs: if the confirmation arrives during ExecuteAction, SetMode
    // clears the label, and marking it afterwards would leave it red.
    SetPending(FLabelMode, true);
    ExecuteAction(FModeActions[entry]);
  } else {
    TFlagSet updating(FUpdating);
    FComboMode->setCurrentIndex(FCurrentMode >= 0 && FCurrentMode < FComboMode->count() ? FCurrentMode : -1);
  }
}

void TInfoChild::ComboRateChange(int32_t entry) {
  if (FUpdating) return;
  if (isActiveWindow() || FComboClosedUp) {
    FComboClosedUp = false;
    // The list starts at the device's lowest rate, so the offset leads back to the rate index:
    // entry 2 with an offset of 3 is rate 5.
    const int32_t rateIndex = entry + FRateIndexOffset;
    Debug(".ComboRateChange " + std::to_string(rateIndex));
    if (entry < 0 || rateIndex >= kInfoRateCount) return;
    SetPending(FLabelRate, true);
    ExecuteAction(FRateActions[rateIndex]);
  } else {
    TFlagSet updating(FUpdating);
    const int32_t entryShown = FComboRateIndex;
    FComboRate->setCurrentIndex(entryShown >= 0 && entryShown < FComboRate->count() ? entryShown : -1);
  }
}

// Takes the scrambler code, such as 14, and not the button index that SetScramblerIndex works
// with.
void TInfoChild::ScramblerClick(int32_t code) {
  if (FUpdating) return;
  Debug(".ScramblerClick" + std::to_string(code));
  SetPending(FLabelScrambler, true);
  if (code >= 0 && code < kInfoScramblerActions) ExecuteAction(FScramblerActions[code]);
}

// Replaces whatever stands in the edit by the stored offset, so typed text that was not taken over
// is lost.
void TInfoChild::ShowPPIoffset() {
  FPPIoffsetInput->setText(QString::number(FPPIoffset));
  SetEditColor(false);
}

void TInfoChild::SetEditColor(bool red) {
  QPalette palette = FPPIoffsetInput->palette();
  // The normal colour is read from the application palette each time and not from the edit, whose
  // own palette may still hold the red.
  palette.setColor(QPalette::Text, red ? kPendingColor : QApplication::palette().color(QPalette::Text));
  FPPIoffsetInput->setPalette(palette);
}

void TInfoChild::PPIClick(bool wantChecked) {
  if (FUpdating) return;
  Debug(".PPIClick ");
  SetPending(FLabelPPI, true);
  if (wantChecked) {
    // The text is read only when switching on; switching off sends the request whatever the edit
    // contains.
    const std::string text = FPPIoffsetInput->text().toStdString();
    const std::string error = ValidatePPIoffset(text);
    if (!error.empty()) {
      ShowErrorBox(error, "PPI offset");
      ShowPPIoffset();
      SetPending(FLabelPPI, false);  // nothing went to the device
      return;
    }
    // Stored before the action runs, so that code reached by the action reads the new value
    // through GetPPIoffset.
    FPPIoffset = *ParsePPIoffset(text);
    SetEditColor(false);
    Debug(".PPIClick PPIoffset=" + text);
  }
  if (!FPPIAction) return;
  // The check state has to be set first because ExecuteAction emits triggered with the state the
  // action has at that moment.
  SetChecked(FPPIAction, wantChecked);
  ExecuteAction(FPPIAction);
}

void TInfoChild::PPIStep(int32_t delta) {
  // Steps from the stored offset, not from the text: with 12 stored and 120 typed but not entered,
  // a delta of 1 gives 13. A step from 19999 to 20000 is refused and the old value shown again.
  const std::optional<int16_t> value = StepPPIoffset(FPPIoffset, delta);
  if (!value) {
    ShowPPIoffset();
    return;
  }
  FPPIoffset = *value;
  // Must come before PPIClick, which reads the offset back from the edit's text.
  ShowPPIoffset();
  if (FCbUsePPI->isChecked()) PPIClick(true);
}

// Returning false leaves the key to the edit, true keeps it away. Enter takes the text over, and
// sends it at once if PPI control is on; Escape restores the stored offset.
bool TInfoChild::PPIoffsetInputKeyPress(QKeyEvent* event) {
  char32_t ch = 0;
  switch (event->key()) {
    case Qt::Key_Backspace:
      ch = 8;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ch = 13;
      break;
    case Qt::Key_Escape:
      ch = 27;
      break;
    default: {
      const QString text = event->text();
      // Keys without text, such as the arrows, as well as Delete and Tab go straight to the edit
      // and do not colour it.
      if (text.isEmpty() || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Tab) return false;
      ch = text.at(0).unicode();
      break;
    }
  }
  // Red marks text that may differ from the stored offset. It is set before the key is classified,
  // so the Enter and Escape branches can reset it.
  SetEditColor(true);
  switch (ClassifyPPIKey(ch)) {
    case TPPIKey::Accept:
      if (FCbUsePPI->isChecked()) SetPending(FLabelPPI, true);
      return false;
    case TPPIKey::Enter: {
      const std::string text = FPPIoffsetInput->text().toStdString();
      const std::string error = ValidatePPIoffset(text);
      if (!error.empty()) {
        DebugError(".PPIoffsetInputKeyPress " + error);
        ShowErrorBox(error, Caption());
        ShowPPIoffset();
        return true;
      }
      FPPIoffset = *ParsePPIoffset(text);
      SetEditColor(false);
      Debug(".PPIoffsetInputKeyPress Enter PPIoffset=" + text);
      if (FCbUsePPI->isChecked()) PPIClick(true);
      return true;
    }
    case TPPIKey::Escape:
      ShowPPIoffset();
      Debug(".PPIoffsetInputKeyPress ESC PPIoffset=" + FPPIoffsetInput->text().toStdString());
      return true;
    case TPPIKey::Reject:
      DebugError(".PPIoffsetInputKeyPress: ungültiges Zeichen=" + event->text().toStdString());
      if (Beep) Beep();
      return true;
  }
  return true;
}

void TInfoChild::SyncEnableBoxChange(bool checked) {
  Debug(std::string(".SyncEnableBoxChange checked=") + BoolToStr(checked));
  // Only switching on makes a request. The colour is set before the action runs, so that a
  // SetReSync called during it has the last word.
  if (!checked) return;
  FillBackground(FSyncEnableBox, kSyncPendingColor);
  QPalette palette = FSyncEnableBox->palette();
  palette.setColor(QPalette::Button, kSyncPendingColor);
  FSyncEnableBox->setPalette(palette);
  ExecuteAction(FSyncEnableAction);
}

void TInfoChild::BtnShowClick() {
  // Tag and list are fixed before anything is executed: running an action may show or hide a
  // panel, which would change both FShowTag and the isHidden answers halfway through.
  const int32_t tag = FShowTag;
  Debug(tag == 0 ? ".BtnShowClick All" : ".BtnShowClick Less");
  std::vector<QAction*> toRun;
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
    QAction* action = FShowPanelActions[id];
    if (action == nullptr || FPanels[id] == nullptr) continue;
    // isHidden reports the panel's own state; isVisible would also be false for a shown panel
    // while the whole window is hidden.
    const bool hidden = FPanels[id]->isHidden();
    if (tag == 0 ? hidden : !hidden) toRun.push_back(action);
  }
  for (QAction* action : toRun) ExecuteAction(action);
}

void TInfoChild::DebugOptionClick(int32_t group, int32_t item) {
  if (FUpdating || !FBase.Session) return;
  // The callback takes both levels together, so the group not clicked is filled from the session:
  // item 2 in group 1 with a debug level of 1 passes 1 and 2. Without a TavroSession the stream
  // level starts at 0.
  int32_t debug = FBase.Session->GetDebugLog();
  int32_t stream = FBase.TavroSession ? FBase.TavroSession->GetDebugStream() : 0;
  if (group == 0) debug = item;
  if (group == 1) stream = item;
  if (OnDebugEnable) OnDebugEnable(FBase.SessionIndex, debug, stream, FCbTestReports->isChecked());
}

void TInfoChild::LogClick(int32_t tag) {
  if (OnLogDefinitionClick) OnLogDefinitionClick(tag);
}

}  // namespace zrv
