// The main window's source actions: a new source, a changed connection, a
// removed source and a reopened one. The connection dialog supplies session
// type, open string and options; the session machinery creates, opens and
// removes sessions; removal and a change of type or open string are left to
// the display tick, so that they never run inside a menu handler of the
// source that goes. Main thread only.
#include "app/MainSources.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QTimer>
#include <optional>
#include <stdexcept>

#include "app/AppForms.h"
#include "app/Main.h"
#include "data/App_DataManagement.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/OpenStrings.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sessions.h"
#include "source/Gathera.h"
#include "views/ChildWin.h"
#include "views/GraphicModes.h"
#include "views/GraphicWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"
#include "views/WindowKeeper.h"

namespace zrv {

namespace {

constexpr int32_t kMissingOpenStringCode = 86;
// "all", "#1", "#1..#2" .. "#1..#23" of the dialog's "Transmit Channels".
constexpr int32_t kTransmitEntries = 24;
constexpr int32_t kViewGraphic = 1;
constexpr int32_t kViewText = 3;
constexpr int32_t kViewVkp = 6;
constexpr int32_t kViewSensor = 7;
constexpr int32_t kViewDebug = 10;
constexpr int32_t kGmFreqAbs = gmFreqAbs;
constexpr int32_t kGmSensor = gmSensor;
constexpr int32_t kGmVKPdiff = gmVKPdiff;

std::string SessionPrefix(int32_t index) {
  return "Session_" + std::to_string(index) + "_";
}

TFormConnectionSettings& ConnectionDialog() {
  TFormConnectionSettings* dialog = AppForms().FormConnectionSettings;
  if (dialog == nullptr) throw std::logic_error("connection dialog missing");
  return *dialog;
}

// The counter options of the dialog go to a counter session (each setter saves its key).
void ApplyCounterOptions(TSessionItem& session, const TFormConnectionSettings& dialog) {
  if (TTavroSessionItem* counter = session.AsTavroSessionItem()) {
    counter->SetClearBuffer(dialog.ClearTransmitBuffer()->isChecked());
    counter->SetUseDeviceCalibration(dialog.UseDefaultCalib()->isChecked());
    counter->SetRef20MHz(dialog.Ref20MHz()->isChecked());
    counter->SetServerIPforPeer(dialog.GetIPforPeer());
  }
}

}  // namespace

int32_t FirstFreeSessionIndex(const TSessionList& list) {
  const int32_t count = list.Count();
  for (int32_t i = 0; i < count; ++i)
    if (!list.Get(i)) return i;
  return count;
}

std::vector<TDefaultView> DefaultSourceViews(int32_t sessionKind, bool qmjOnly, bool vkpOnly, bool profi) {
  using P = TDefaultViewPlace;
  std::vector<TDefaultView> views;
  switch (sessionKind) {
    case 0:
      if (!vkpOnly) views.push_back({kViewText, -1, P::Default, true});
      if (!qmjOnly) views.push_back({kViewVkp, -1, P::BelowPrevious, false});
      if (!vkpOnly) views.push_back({kViewGraphic, kGmFreqAbs, P::Default, true});
      if (!qmjOnly) views.push_back({kViewGraphic, kGmVKPdiff, P::BelowPrevious, false});
      if (profi) views.push_back({kViewDebug, -1, P::DebugPlace, false});
      break;
    case 4:
      views.push_back({kViewGraphic, kGmFreqAbs, P::BelowMain, false});
      views.push_back({kViewText, -1, P::RightOfFirst, false});
      break;
    case 1:
    case 2:
      views.push_back({kViewSensor, -1, P::Default, false});
      views.push_back({kViewGraphic, kGmSensor, P::Default, false});
      break;
    default:
      break;
  }
  return views;
}

// ---- New source ----

void TMainForm::SourceNewExecute(bool fromStart, int32_t slot) {
  const int area = fromStart ? dbgMain : dbgUserInput;
  const std::shared_ptr<TSessionList> list = SessionList();
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!list) return;
  const int32_t index = slot >= 0 && !list->Get(slot) ? slot : FirstFreeSessionIndex(*list);
  Debug(area, "TMainForm.SourceNewExecute sIndex=" + std::to_string(index));
  try {
    // The settings written here are saved once, at the end.
    std::optional<TAppSettingsUpdate> bracket;
    if (settings) bracket.emplace(*settings);
    int32_t kind = settings ? settings->ReadInteger(SessionPrefix(index) + "SessionType", 0) : 0;
    std::shared_ptr<TSessionItem> session = CreateSession(kind, index);
    if (!session) {
      // A stored type without a session class (raw QMJ): ask for a counter.
      DebugError(area, fmt::format("TMainForm.SourceNewExecute: no session of type {} -> type 0", kind));
      kind = 0;
      session = CreateSession(kind, index);
      if (!session) return;
    }
    TFormConnectionSettings& dialog = ConnectionDialog();
    std::string openString = session->GetOpenString();
    if (openString.empty()) {
      const uint32_t color = session->GetColor() == TSessionItem::kDefaultColor ? DefaultSourceColor(index)
                                                                                : session->GetColor();
      dialog.SetProfiMode(FProfi);
      dialog.SetOpenParams(openString, std::max(0, session->GetConnectionType()), color,
                           session->GetFriendlyName(), kind);
      // The operator's new source keeps its index's colour and no name on
      // every page; the first start's source is the simulator's red "Demo QMJ".
      dialog.SetNewSource(!fromStart);
      dialog.SetTransmitChannels(0);
      dialog.UseDefaultCalib()->setChecked(false);
      dialog.Ref20MHz()->setChecked(false);
      dialog.ClearTransmitBuffer()->setChecked(kind == 0);
      if (!RunModalDialog(dialog)) {
        Debug(dbgUserInput, "TMainForm.SourceNewExecute: cancel");
        // Reading its settings wrote the session's defaults: they go with it.
        session.reset();
        if (settings) settings->DeleteKeysWithPrefix(SessionPrefix(index));
        return;
      }
      if (dialog.GetSessionType() != kind) {
        session.reset();
        if (settings) settings->DeleteKeysWithPrefix(SessionPrefix(index));
        kind = dialog.GetSessionType();
        session = CreateSession(kind, index);
        if (!session) {
          DebugError(dbgUserInput, fmt::format("TMainForm.SourceNewExecute: no session of type {}", kind));
          return;
        }
      }
      // The free slot is filled: the sessions behind it keep their places.
      list->Put(index, session);
      openString = dialog.BuildOpenString();
      session->SetOpenParams(openString, dialog.ConnectionType(), dialog.GetColor(),
                             dialog.GetFriendlyName());
      ApplyCounterOptions(*session, dialog);
      if (openString.empty()) AddErrorIntern(index, kMissingOpenStringCode, 0, dialog.GetConnectionText());
    } else {
      list->Put(index, session);
    }
    CreateSessionControls(session);
    if (!FStarted) return;
    if (openString.empty()) {
      // Nothing to open: the source waits, unopened, for its connection.
      UpdateSessionDependents();
      return;
    }
    if (!OpenDevice(session, false)) {
      DebugError(dbgAlways, "TMainForm.SourceNewExecute: Open failed -> remove session");
      RemoveSession(session);
      return;
    }
    const int32_t transmit = dialog.GetTransmitChannels();
    if (transmit > 0 && openString != "none") DoChannelTransmit(index, transmit);
    UpdateSessionDependents();
    if (!fromStart && openString != "none") CreateDefaultViews(session);
  } catch (const std::exception& e) {
    DebugException("TMainForm.SourceNewExecute sIndex=" + std::to_string(index) + " failed", e);
    throw;
  }
}

void TMainForm::CreateDefaultViews(const std::shared_ptr<TSessionItem>& session) {
  bool qmjOnly = false;
  bool vkpOnly = false;
  if (TTavroSessionItem* counter = session->AsTavroSessionItem()) {
    qmjOnly = counter->IsQMJOnly();
    vkpOnly = counter->IsVKPOnly();
  }
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  int32_t top = 0;
  int32_t columnLeft = 0;
  bool column = false;
  TMDIChild* first = nullptr;
  // All made first, then placed in order: a column's first window keeps
  // room for the one below it. Each is shown once placed, so that the window
  // system maps it there.
  const std::vector<TDefaultView> views =
      DefaultSourceViews(session->GetSessionType(), qmjOnly, vkpOnly, FProfi);
  std::vector<TMDIChild*> made(views.size(), nullptr);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const TDefaultView& view = views[i];
    TMDIChild* child = CreateChildView(view.Kind, session, false, false);
    if (child == nullptr) continue;
    made[i] = child;
    if (settings) child->ReadSettings(settings, "View_" + std::to_string(child->Tag() - 1) + "_");
    if (view.Kind == kViewText) child->SetColumns(TTextChild::GetDefaultColumns());
    if (view.Kind == kViewVkp) child->SetColumns(TVkpChild::GetDefaultColumns());
    if (auto* graphic = dynamic_cast<TGraphicChild*>(child); graphic != nullptr && view.GraphicMode >= 0) {
      graphic->SetGraphicMode(static_cast<TGraphicMode>(view.GraphicMode));
      if (view.GraphicMode == gmFreqAbs && session->GetIntervalMs() > 0)
        graphic->SetIntervalMs(session->GetIntervalMs());
    }
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    const TDefaultView& view = views[i];
    TMDIChild* child = made[i];
    if (child == nullptr) continue;
    // Frames are laid side by side and one below the other; each place is
    // then kept in the work area below the strip.
    const QRect main = FrameRectOf(*this);
    switch (view.Place) {
      case TDefaultViewPlace::Default:
        break;
      case TDefaultViewPlace::BelowPrevious:
        // In the column of the window above it, wherever that one went.
        PlaceFrameAt(*child, {column ? columnLeft : FrameRectOf(*child).x(), top});
        break;
      case TDefaultViewPlace::BelowMain:
        PlaceFrameAt(*child, {main.x(), y() + height() + FCYCaption + FCYMenu});
        Debug(dbgMain,
              fmt::format("TMainForm.SourceNewExecute l1(Self.Left)={} t1(Top+Height+FCYCaption+CYMenu)={}",
                          child->x(), child->y()));
        break;
      case TDefaultViewPlace::RightOfFirst:
        if (first != nullptr) {
          const QRect left = FrameRectOf(*first);
          PlaceFrameAt(*child, {left.right() + 1, left.y()});
        }
        Debug(dbgMain, fmt::format("TMainForm.SourceNewExecute l2={} t2={}", child->x(), child->y()));
        break;
      case TDefaultViewPlace::DebugPlace:
        PlaceFrameAt(*child, {main.x(), FrameRectOf(*child).y()});
        break;
    }
    // The default places are the same for every source and overlap (a value
    // grid's lies inside a graphic's): a window that would cover a window
    // already shown, this source's or another's, goes to the nearest place
    // beside them.
    std::vector<const QWidget*> unplaced(made.begin() + static_cast<std::ptrdiff_t>(i) + 1, made.end());
    QSize below;
    if (view.SetsTop && i + 1 < views.size() && made[i + 1] != nullptr &&
        views[i + 1].Place == TDefaultViewPlace::BelowPrevious)
      below = FrameRectOf(*made[i + 1]).size();
    if (MoveOffShownWindows(*child, unplaced, below))
      Debug(dbgMain, fmt::format("TMainForm.SourceNewExecute {} moved off shown windows to {},{}",
                                 child->objectName().toStdString(), child->x(), child->y()));
    child->show();
    // Below the whole window, its frame included.
    if (view.SetsTop) {
      top = FrameRectOf(*child).bottom() + 1;
      columnLeft = FrameRectOf(*child).x();
      column = true;
    }
    if (view.Place == TDefaultViewPlace::BelowMain || view.Place == TDefaultViewPlace::RightOfFirst) {
      Debug(dbgMain, fmt::format("TMainForm.SourceNewExecute.{} QMJ: {},{},{},{}",
                                 view.Kind == kViewGraphic ? "Grafik" : "Text", child->x(), child->y(),
                                 child->width(), child->height()));
    }
    if (first == nullptr) first = child;
  }
}

// ---- Changed source ----

void TMainForm::SourceChangeExecute(int32_t tag, const std::string& senderName) {
  Debug(dbgUserInput, "TMainForm.SourceChangeExecute.Sender=" + senderName);
  const int32_t index = SessionIndexFromTag(tag);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return;
  TFormConnectionSettings& dialog = ConnectionDialog();
  dialog.SetProfiMode(FProfi);
  dialog.SetOpenParams(session->GetOpenString(), session->GetConnectionType(), session->GetColor(),
                       session->GetFriendlyName(), session->GetSessionType());
  TTavroSessionItem* counter = session->AsTavroSessionItem();
  dialog.ClearTransmitBuffer()->setChecked(counter != nullptr && counter->GetClearBuffer());
  dialog.UseDefaultCalib()->setChecked(counter != nullptr && counter->GetUseDeviceCalibration());
  dialog.Ref20MHz()->setChecked(counter != nullptr && counter->GetRef20MHz());
  dialog.SetIPforPeer(counter != nullptr ? counter->GetServerIPforPeer() : std::string());
  // The entry shows what the source transmits now: Ok without touching it
  // sends no channel command (entry 0 "all" would switch to every channel).
  int32_t shownChannels = 0;
  {
    const std::shared_ptr<TDataManagement> store = counter ? session->GetDataManagement() : nullptr;
    const int32_t channels = store ? store->GetChannelCount() : 0;
    shownChannels = channels > 0 && channels < kTransmitEntries ? channels : 0;
    dialog.SetTransmitChannels(shownChannels);
  }
  if (!RunModalDialog(dialog)) {
    Debug(dbgUserInput, "TMainForm.SourceChangeExecute canceled");
    return;
  }
  ++LockDisplayTimer;
  Debug(dbgUserInput, "TMainForm.SourceChangeExecute LockDisplayTimer=" + std::to_string(LockDisplayTimer));
  struct TUnlock {
    TMainForm& Form;
    ~TUnlock() {
      --Form.LockDisplayTimer;
      Debug(dbgUserInput,
            "TMainForm.SourceChangeExecute UnLockDisplayTimer=" + std::to_string(Form.LockDisplayTimer));
    }
  } unlock{*this};

  const std::string openString = dialog.BuildOpenString();
  if (dialog.GetSessionType() != session->GetSessionType() || openString != session->GetOpenString()) {
    TSessionChangeRequest request;
    request.SessionType = dialog.GetSessionType();
    request.OpenString = openString;
    request.ConnectionType = dialog.ConnectionType();
    request.Color = static_cast<int32_t>(dialog.GetColor());
    request.FriendlyName = dialog.GetFriendlyName();
    request.ClearBuffer = dialog.ClearTransmitBuffer()->isChecked();
    request.UseDeviceCalibration = dialog.UseDefaultCalib()->isChecked();
    request.Ref20MHz = dialog.Ref20MHz()->isChecked();
    request.ServerIPforPeer = dialog.GetIPforPeer();
    request.TransmitChannels = dialog.GetTransmitChannels();
    SetPendingChange(session, std::move(request));
    StartDisplayTimer();
    Debug(dbgUserInput, "TMainForm.SourceChangeExecute exit");
    return;
  }
  const bool reopen = !session->IsOpened();
  if (dialog.GetFriendlyName() != session->GetFriendlyName() && FMultiSampler)
    FMultiSampler->UpdateSession(index, session->IsCopy(), 2, "");
  session->SetOpenParams(openString, dialog.ConnectionType(), dialog.GetColor(), dialog.GetFriendlyName());
  ApplyCounterOptions(*session, dialog);
  bool ok = true;
  if (reopen) {
    ok = OpenDevice(session, false);
    if (FReportThread) FReportThread->RemoveSession(nullptr);
  }
  if (ok) {
    const int32_t transmit = dialog.GetTransmitChannels();
    const std::shared_ptr<TDataManagement> store = session->GetDataManagement();
    const int32_t channels = store ? store->GetChannelCount() : 0;
    // An open source changes only when the operator chose another entry (its
    // store may be between a reset and the next report while the dialog is up).
    const bool chosen = transmit != shownChannels && transmit != channels;
    if ((reopen && transmit > 0) || (!reopen && chosen)) DoChannelTransmit(index, transmit);
  }
  UpdateSessionDependents();
}

// ---- Removed and reopened sources ----

void TMainForm::SourceRemoveExecute(int32_t tag, const std::string& senderName) {
  Debug(dbgUserInput, "TMainForm.SourceRemoveExecute.Sender=" + senderName);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(SessionIndexFromTag(tag));
  if (!session) return;
  SetPendingRemove(session);
  if (!FDisplayTimer.isActive()) {
    Debug(dbgUserInput, "TMainForm.SourceRemoveExecute enable DisplayTimerLastRun");
    FDisplayTimer.start();
    FLastRun = true;
  }
}

void TMainForm::SourceReOpenExecute(int32_t tag) {
  const int32_t index = SessionIndexFromTag(tag);
  Debug(dbgUserInput, "TMainForm.SourceReOpenExecute.Session=" + std::to_string(index));
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return;
  // A counter that was unplugged and plugged in again is found under its new path.
  std::string devices;
  Multi_EnumerateDevicesToBuffer(&devices, kEnumUsb);
  session->CloseDevice(false);
  OpenDevice(session, false);
}

}  // namespace zrv
