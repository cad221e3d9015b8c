// The main window's view actions: new graphic or Allan windows, new value
// grids (value, VKP, Allan table, raw, sensor), new digital-input windows,
// the message window, the per-source statistics (and, in expert mode,
// heartbeat) windows, changing the active window, centring a graphic window
// and switching channels of a text window. Each new or changed window saves
// its settings at once under "View_" + (number - 1) + "_", then its kind as
// "Id" and the highest window number as "ChildCount".
//
// The windows live in the main window's view array (MainChildViews.cpp).
// Main thread only.
#include <QDialog>
#include <QPointer>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/PersistSelection.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "views/AllanWin.h"
#include "views/ChildWinBase.h"
#include "views/DebugWin.h"
#include "views/GraphicWin.h"
#include "views/LRTWin.h"
#include "views/MessageWin.h"
#include "views/RawWin.h"
#include "views/StatisticWin.h"
#include "views/Tavro_Channels.h"
#include "views/TextAllanWin.h"
#include "views/TextSensorWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"

namespace zrv {

namespace {

// Area numbers handed to Debug as its first argument: window actions log under 5, direct operator
// input under 12.
constexpr int kAreaMain = 5;
constexpr int kAreaUserInput = 12;

// The runner is a function-local static, built on first use, so it does not depend on the start
// order of other globals. It is returned by reference so that SetViewDialogRunner can replace it.
std::function<bool(QDialog&)>& DialogRunner() {
  static std::function<bool(QDialog&)> runner;
  return runner;
}

// An installed runner takes the place of the modal run; an empty std::function tests false and
// leaves RunModalDialog in charge. The callers treat false as cancelled and return before they
// create or change a window.
bool RunViewDialog(QDialog& dialog) {
  if (DialogRunner()) return DialogRunner()(dialog);
  return RunModalDialog(dialog);
}

// Tags count from 1 and prefixes from 0, so the window with tag 3 keeps its settings under number
// 2.
std::string Prefix(const TMDIChild& window) {
  return ViewSettingsPrefix(window.Tag() - 1);
}

std::shared_ptr<TAppSettings> Settings() {
  return GetZRVSettings();
}

// Returns a vector of its own, empty when there is no session list, so the dialogs can be filled
// without a null check.
std::vector<std::shared_ptr<TSessionItem>> Sessions() {
  const auto list = SessionList();
  return list ? list->Items() : std::vector<std::shared_ptr<TSessionItem>>{};
}

// Fills a window's selector from the dialog's table: count, flags, colours,
// ids, names and the selected channel.
void FillSelector(TTavro_Channels* selector, const TTavro_ChannelData& table) {
  if (selector == nullptr) return;
  // Channels are numbered from 1 to n in both loops below, so the count is held within 0 to
  // kChannels before it bounds them. A negative count gives 0 and leaves both loops idle.
  const int32_t n = std::clamp(table.Count, 0, TTavro_ChannelData::kChannels);
  selector->SetMaxChannels(n);
  for (int32_t c = 1; c <= n; ++c) {
    selector->SetChannelEnabled(c, table.GetEnabled(c));
    selector->SetChannelColor(c, table.GetColor(c));
  }
  // Ids and names go in through a copy of the selector's data. The copy is taken after the flags
  // and colours were set, so handing it back does not undo them.
  TTavro_ChannelData data = selector->ChannelData();
  for (int32_t c = 1; c <= n; ++c) {
    data.SetId(c, table.GetId(c));
    data.SetName(c, table.GetName(c));
  }
  data.Selected = table.Selected;
  selector->SetChannelData(data);
  // Count and selection are set once more after the whole block was handed over, so the dialog's
  // values are the last ones written.
  selector->SetMaxChannels(n);
  selector->SetSelectedChannel(table.Selected);
}

// A null window gives false, because dynamic_cast of a null pointer yields null. ViewTextExecute
// and ViewChangeExecute both rely on this list to tell grids from other windows.
bool IsTextKind(const TMDIChild* w) {
  return dynamic_cast<const TTextChild*>(w) != nullptr || dynamic_cast<const TVkpChild*>(w) != nullptr ||
         dynamic_cast<const TTextAllanChild*>(w) != nullptr || dynamic_cast<const TRawChild*>(w) != nullptr ||
         dynamic_cast<const TTextSensorChild*>(w) != nullptr;
}

}  // namespace

// Passing an empty function brings back the normal modal run.
void SetViewDialogRunner(std::function<bool(QDialog&)> runner) {
  DialogRunner() = std::move(runner);
}

namespace {

// Saves a new or changed window: settings under its prefix, its kind, and the
// highest number in use.
void SaveChild(const TMainForm* form, TMDIChild& w, const std::string& handler) {
  Debug(kAreaMain, "TMainForm." + handler + " -> Child.SaveSettings");
  const auto settings = Settings();
  // Without a settings object the window stays open and simply is not saved.
  if (!settings) return;
  const std::string prefix = Prefix(w);
  w.SaveSettings(settings, prefix);
  // The kind is kept in the array entry and not asked of the window, so the entry is found by the
  // window's address. The const_cast only serves to reach ChildArray(); the loop reads and changes
  // nothing.
  for (const TChildEntry& e : const_cast<TMainForm*>(form)->ChildArray()) {
    if (e.Window == &w) settings->WriteInteger(prefix + "Id", e.Id);
  }
  // ChildHigh() of 2 is written as 3. The start routine walks the view numbers up to this count
  // and skips those without an "Id" key, so gaps in the numbering do no harm.
  settings->WriteInteger("ChildCount", form->ChildHigh() + 1);
}

}  // namespace

// ---- Graphic and Allan plot windows ----

void TMainForm::ViewGraphicExecute(TMDIChild* window) {
  // Serves both creation and change: a graphic or Allan window passed in is edited in place, and
  // with null a new one is made from the dialog's answers. The steps after the dialog are shared,
  // with isNew marking the differences.
  TFormGraphicViewSelection* dlg = AppForms().FormGraphicViewSelection;
  if (dlg == nullptr) return;
  auto* graphic = dynamic_cast<TGraphicChild*>(window);
  auto* allan = dynamic_cast<TAllanChild*>(window);
  const bool isNew = graphic == nullptr && allan == nullptr;
  if (isNew) {
    dlg->SetNewWindow(true);
    dlg->FillComboSource(Sessions());
  } else {
    dlg->SetNewWindow(false);
    dlg->FillComboSource(Sessions());
    dlg->SetChildCaption(window->Caption());
    if (graphic != nullptr) {
      dlg->SetAdjust256(true, graphic->AdjustWidth256());
      dlg->SetChannelData(1, graphic->GraphicMode(), graphic->GetChannelData());
      dlg->SetChannelData(2, graphic->GraphicModeRight(), graphic->GetChannelData2nd());
    } else {
      dlg->SetAdjust256(false, false);
      // An Allan plot is shown to the dialog as mode 8, the first number beyond the graphic modes
      // 0 to 7; its own Allan mode travels separately.
      dlg->SetChannelData(1, 8, allan->GetChannelData());
      dlg->SetAllanMode(allan->AllanMode());
    }
    dlg->SetSessions(window->GetSession(), window->GetSecondSession());
  }
  // A cancelled dialog ends here, before any window was created or altered.
  if (!RunViewDialog(*dlg)) return;
  TTavro_ChannelData left;
  int32_t mode = -1;
  dlg->GetChannelData(1, left, mode);
  Debug(kAreaMain,
        "TMainForm.ViewGraphicExecute Left-MaxChannels: tavroChannel=" + std::to_string(left.Count));
  const auto settings = Settings();
  TMDIChild* w = window;
  if (isNew) {
    // Checked before ViewCreateChild, so a missing source or a mode outside 0 to 10 leaves no
    // half-made window. Mode 7 makes a graphic window, mode 8 an Allan plot.
    if (mode < 0 || mode > 10 || !dlg->GetSourceLeft()) return;
    w = ViewCreateChild(mode <= 7 ? vkGraphic : vkAllan, dlg->GetSourceLeft());
    if (w == nullptr) return;
    // The casts are repeated for the created window, because the code below picks its branch by
    // whichever of the two pointers is set.
    graphic = dynamic_cast<TGraphicChild*>(w);
    allan = dynamic_cast<TAllanChild*>(w);
  }
  if (graphic != nullptr) {
    graphic->SetAdjustWidth256(dlg->Adjust256());
    if (mode >= 0 && mode <= 7) graphic->SetGraphicMode(static_cast<TGraphicMode>(mode));
    // Only a new window reads the settings stored under its prefix. The virtual-channel flag is
    // set after the read, so the dialog's choice wins over a stored one.
    if (isNew) graphic->ReadSettings(settings, Prefix(*graphic));
    graphic->SetVirtualChannels(dlg->IsVirtual());
  } else if (allan != nullptr) {
    allan->SetAllanMode(static_cast<uint8_t>(dlg->GetAllanMode()));
    allan->ReadSettings(settings, Prefix(*allan));
    allan->SetVirtualChannels(dlg->IsVirtual());
  }
  if (const auto session = w->GetSession()) {
    const int32_t type = session->GetSessionType();
    const int32_t interval = session->GetIntervalMs();
    // The source's interval is passed on only for session types 0 and 4 and only from 1 ms
    // upwards; otherwise the window keeps the interval it has.
    if ((type == 0 || type == 4) && interval >= 1) {
      if (graphic != nullptr) graphic->SetIntervalMs(interval);
      if (allan != nullptr) allan->SetIntervalMs(interval);
    }
  }
  FillSelector(graphic != nullptr ? graphic->GetLeftChannels() : allan->Channels(), left);
  if (graphic != nullptr) {
    graphic->SetSecondSession(dlg->GetSourceRight());
    // The window itself is asked again after the setter: the right-hand mode and channels are
    // applied only if it really holds a second session.
    if (graphic->GetSecondSession()) {
      TTavro_ChannelData right;
      int32_t mode2 = -1;
      dlg->GetChannelData(2, right, mode2);
      Debug(kAreaMain,
            "TMainForm.ViewGraphicExecute Right-MaxChannels: tavroChannel=" + std::to_string(right.Count));
      if (mode2 >= 0 && mode2 <= 7) graphic->SetGraphicModeRight(static_cast<TGraphicMode>(mode2));
      FillSelector(graphic->GetRightChannels(), right);
    }
  }
  const std::string title = dlg->GetWindowTitle();
  // The title is settled before UpdateSameCaptions and the window menu run, as both work with the
  // finished captions.
  if (title != w->GetTitle()) w->SetTitle(title);
  UpdateSameCaptions();
  MenuUpdateWindow(w);
  w->show();
  SetActiveChild(w->Tag());
  SaveChild(this, *w, "ViewGraphicExecute");
}

// ---- Value grids ----

void TMainForm::ViewTextExecute(TMDIChild* window) {
  // Null asks for a new grid, and one of the five grid kinds is edited in place. Any other window
  // is refused before the dialog is touched.
  TFormTextViewSelection* dlg = AppForms().FormTextViewSelection;
  if (dlg == nullptr) return;
  if (window != nullptr && !IsTextKind(window)) return;
  const bool isNew = window == nullptr;
  if (isNew) {
    dlg->SetNewWindow(true);
    dlg->FillComboSource(Sessions());
  } else {
    dlg->SetNewWindow(false);
    std::shared_ptr<TSessionItem> session = window->GetSession();
    // Session type 4 picks the YDW variants of the dialog's choices, other types the QMJ variants.
    // The virtual flag then picks between the two forms of each.
    const bool ydw = session && session->GetSessionType() == 4;
    const bool virt = window->GetVirtualChannels();
    if (auto* vkp = dynamic_cast<TVkpChild*>(window)) {
      // The session that carries the VKP part, kept alive through the lists.
      if (TTavroSessionItem* part = vkp->VKPSession(); part != nullptr && session && part != session.get()) {
        // VKPSession() gives only a raw pointer while InitSession is given a shared one. The copy
        // with the same index is therefore fetched and used only if it is the very same object;
        // otherwise the window's own session stays.
        if (auto copy = GetSessionCopy(static_cast<int32_t>(session->GetIndex())); copy && copy.get() == part)
          session = copy;
      }
      dlg->InitSession(session);
      virt ? dlg->SelectVKPVirtual() : dlg->SelectVKPStandard();
    } else if (auto* table = dynamic_cast<TTextAllanChild*>(window)) {
      dlg->InitSession(session);
      if (ydw) {
        virt ? dlg->SelectYDWAllanVirtual() : dlg->SelectYDWAllan();
      } else {
        virt ? dlg->SelectQMJAllanVirtual() : dlg->SelectQMJAllan();
      }
      dlg->SetAllanMode(table->AllanMode());
    } else if (dynamic_cast<TTextChild*>(window) != nullptr) {
      dlg->InitSession(session);
      if (ydw) {
        virt ? dlg->SelectYDWVirtual() : dlg->SelectYDWStandard();
      } else {
        virt ? dlg->SelectQMJVirtual() : dlg->SelectQMJStandard();
      }
    } else if (dynamic_cast<TRawChild*>(window) != nullptr) {
      dlg->InitSession(session);
      dlg->SelectQMJRaw();
    } else {
      // After the checks above only the sensor grid is left for this branch.
      dlg->InitSession(session);
      dlg->HideQMJTypes();
    }
    // The dialog's channel limit follows the window's own count only when the window shows no
    // virtual channels.
    if (!virt) dlg->SetMaxChannels(window->GetChannelData().Count);
    dlg->SetChannelData(window->GetChannelData());
    dlg->SetChildCaption(window->Caption());
    dlg->SetColumns(window->GetColumns());
    dlg->SetWindowTitle(window->GetTitle());
  }
  if (!RunViewDialog(*dlg)) return;
  std::shared_ptr<TSessionItem> source = dlg->Session();
  const TTextColumnEnabled columns = dlg->GetColumns();
  const std::string title = dlg->GetWindowTitle();
  const auto settings = Settings();
  TMDIChild* w = window;
  // An existing window keeps its source and kind. Columns, title, channels and, for an Allan
  // table, the mode are what can change.
  if (!isNew) {
    w->SetColumns(columns);
  } else {
    if (!source) return;
    if (dlg->IsQMJStandard() || dlg->IsQMJVirtual() || dlg->IsYDWStandard() || dlg->IsYDWVirtual()) {
      w = ViewCreateChild(vkText, source);
      if (w == nullptr) return;
      // The order matters: stored settings first, then the virtual flag and columns from the
      // dialog, so that the operator's fresh choice is not overwritten by old values.
      w->ReadSettings(settings, Prefix(*w));
      w->SetVirtualChannels(dlg->IsQMJVirtual() || dlg->IsYDWVirtual());
      w->SetColumns(columns);
    } else if (dlg->IsQMJRaw()) {
      w = ViewCreateChild(vkRaw, source);
      if (w == nullptr) return;
      w->ReadSettings(settings, Prefix(*w));
    } else if (dlg->IsQMJAllan() || dlg->IsYDWAllan() || dlg->IsQMJAllanVirtual() ||
               dlg->IsYDWAllanVirtual()) {
      // The virtual Allan kinds the dialog may offer get their table with
      // virtual channels instead of no window.
      w = ViewCreateChild(vkTextAllan, source);
      if (w == nullptr) return;
      w->ReadSettings(settings, Prefix(*w));
      w->SetVirtualChannels(dlg->IsQMJAllanVirtual() || dlg->IsYDWAllanVirtual());
      w->SetColumns(columns);
      // The new table starts with the source's present interval; later changes reach it through
      // the rate sync of the display tick.
      if (auto* table = dynamic_cast<TTextAllanChild*>(w)) table->SetIntervalMs(source->GetIntervalMs());
    } else if (dlg->IsVKPStandard() || dlg->IsVKPVirtual()) {
      std::shared_ptr<TSessionItem> part = source;
      auto* counter = dynamic_cast<TTavroSessionItem*>(source.get());
      // The VKP grid is to work on the copy of a counter. A source that is already a copy, or
      // carries only the VKP part, is used directly, and so is a counter for which no copy exists.
      if (counter != nullptr && !counter->IsCopy() && !counter->IsVKPOnly())
        if (auto copy = GetSessionCopy(static_cast<int32_t>(source->GetIndex()))) part = copy;
      w = ViewCreateChild(vkVkp, part);
      if (w == nullptr) return;
      w->ReadSettings(settings, Prefix(*w));
      w->SetVirtualChannels(dlg->IsVKPVirtual());
      w->SetColumns(columns);
    } else if (dlg->IsSensorSource()) {
      w = ViewCreateChild(vkTextSensor, source);
      if (w == nullptr) return;
      w->ReadSettings(settings, Prefix(*w));
    } else {
      return;
    }
  }
  // Runs for new and existing tables alike, after any settings were read, so the mode chosen in
  // the dialog stands.
  if (auto* table = dynamic_cast<TTextAllanChild*>(w))
    table->SetAllanMode(static_cast<uint8_t>(dlg->GetAllanMode()));
  if (title != w->GetTitle()) w->SetTitle(title);
  UpdateSameCaptions();
  MenuUpdateWindow(w);
  w->show();
  SetActiveChild(w->Tag());
  // The dialog has two channel selectors, and only VKP grids take theirs from vkpChannels.
  // TextChannelEnable acts on the active window, which is why SetActiveChild must come before this
  // loop and SaveChild after it.
  TTavro_Channels* selector = dynamic_cast<TVkpChild*>(w) != nullptr ? dlg->vkpChannels : dlg->tavroChannels;
  for (int32_t c = 1; c <= selector->GetMaxChannels(); ++c)
    TextChannelEnable(c, selector->GetChannelEnabled(c));
  SaveChild(this, *w, "ViewTextExecute");
}

// Switches one channel of whatever window is active. The grid kinds are tried one after the other,
// and a window of another kind, or no window, leaves the call without effect beyond the log line.
void TMainForm::TextChannelEnable(int32_t channel, bool enabled) {
  const int32_t active = FActiveChild;
  Debug(kAreaUserInput, "TMainForm.TextChannelEnable Channel=" + std::to_string(channel) + ", Value=" +
                            (enabled ? "True" : "False") + ", ActiveChild=" + std::to_string(active));
  TMDIChild* w = ViewActiveChild();
  if (auto* t = dynamic_cast<TTextAllanChild*>(w)) {
    t->SetChannelEnabled(channel, enabled);
  } else if (auto* t2 = dynamic_cast<TTextChild*>(w)) {
    t2->SetChannelEnabled(channel, enabled);
  } else if (auto* r = dynamic_cast<TRawChild*>(w)) {
    r->SetChannelEnabled(channel, enabled);
  } else if (auto* v = dynamic_cast<TVkpChild*>(w)) {
    v->SetChannelEnabled(channel, enabled);
  } else if (auto* s = dynamic_cast<TTextSensorChild*>(w)) {
    s->SetChannelEnabled(channel, enabled);
  }
}

// ---- Digital inputs, messages ----

void TMainForm::ViewLRTNewExecute() {
  TFormLRTViewSelection* dlg = AppForms().FormLRTViewSelection;
  if (dlg == nullptr) return;
  dlg->FillComboSource(Sessions());
  // Both a cancelled dialog and one closed without a chosen session end here.
  if (!RunViewDialog(*dlg) || !dlg->Session()) return;
  TMDIChild* w = ViewCreateChild(vkLRT, dlg->Session());
  if (w == nullptr) return;
  w->ReadSettings(Settings(), Prefix(*w));
  w->show();
  SetActiveChild(w->Tag());
  SaveChild(this, *w, "ViewLRTNewExecute");
}

void TMainForm::ViewMessagesExecute() {
  // The one message window, made at start-up (entry 0).
  TMDIChild* w = MessageWindow(true);
  if (w == nullptr) return;
  // In Qt show() leaves a minimised window minimised, so that state needs showNormal().
  if (w->isMinimized()) {
    w->showNormal();
  } else {
    w->show();
  }
  w->raise();
  SetActiveChild(w->Tag());
  Debug(kAreaMain, "TMainForm.ViewMessagesExecute -> Child.SaveSettings");
  // Saved under the fixed message prefix and not under a view number, so it never takes part in
  // the numbering of the other windows.
  if (const auto settings = Settings()) w->SaveSettings(settings, std::string(kViewMessagePrefix));
}

// ---- The active window ----

void TMainForm::ViewChangeExecute() {
  TMDIChild* w = ViewActiveChild();
  if (w == nullptr) return;
  if (dynamic_cast<TGraphicChild*>(w) != nullptr || dynamic_cast<TAllanChild*>(w) != nullptr) {
    ViewGraphicExecute(w);
  } else if (IsTextKind(w)) {
    ViewTextExecute(w);
  } else {
    return;
  }
  // ViewGraphicExecute and ViewTextExecute do not report whether the dialog was accepted, so the
  // window is saved here in either case.
  Debug(kAreaMain, "TMainForm.ViewChangeExecute -> Child.SaveSettings");
  if (const auto settings = Settings()) w->SaveSettings(settings, Prefix(*w));
}

void TMainForm::GraphCenterExecute() {
  if (auto* graphic = dynamic_cast<TGraphicChild*>(ViewActiveChild())) graphic->ShowCenterDialog();
}

// ---- Per-source statistics and heartbeats ----

namespace {

// Keeps one window per source and kind: an existing one is brought to the front, and only
// otherwise is a new one created, placed and saved.
void ShowSourceView(TMainForm* form, int32_t kind, int32_t tag, const std::string& handler) {
  // The source index sits in bits 8 to 15 of the action's tag: 0x0302 gives 3.
  const int32_t index = (tag >> 8) & 0xFF;
  Debug(kAreaUserInput, "TMainForm." + handler + "[" + std::to_string(index) + "]");
  const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
  if (!session) return;
  for (const TChildEntry& e : form->ChildArray()) {
    if (e.Id == kind && e.Window && e.Window->GetSession() == session) {
      e.Window->show();
      e.Window->raise();
      e.Window->activateWindow();
      return;
    }
  }
  TMDIChild* w = form->ViewCreateChild(kind, session);
  if (w == nullptr) return;
  // At the main window's left edge, level with the logging indicator.
  const QWidget* indicator = form->LoggingIndicatorWindow();
  // The move comes before ReadSettings, so a place taken from the settings has the last word.
  w->move(form->x(), indicator != nullptr ? indicator->y() : form->y());
  const auto settings = Settings();
  w->ReadSettings(settings, Prefix(*w));
  SaveChild(form, *w, handler);
  w->show();
}

}  // namespace

void TMainForm::ActionViewDebugExecute(int32_t tag) {
  // Outside expert mode the action does nothing, even if it is triggered.
  if (!FProfi) return;
  ShowSourceView(this, vkDebug, tag, "ActionViewDebugExecute");
}

void TMainForm::ActionViewStatisticsExecute(int32_t tag) {
  ShowSourceView(this, vkStatistic, tag, "ActionViewStatisticsExecute");
}

void TMainForm::ViewNoActionExecute() {}

}  // namespace zrv
