// Stand-ins for the main window's session machinery and view array, which
// their own units provide: the least the source actions need to create,
// register, open and remove a session. This file goes when those units join.
#include <QTimer>

#include "app/Main.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "views/GraphicWin.h"
#include "views/TextSensorWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"

namespace zrv {

namespace {
std::weak_ptr<TSessionItem> g_pendingChange;
std::weak_ptr<TSessionItem> g_pendingRemove;
}  // namespace

std::shared_ptr<TSessionItem> TMainForm::CreateSession(int32_t sessionType, int32_t index) {
  // Must come before the cast to uint32_t below, where an index of -1 would turn into 4294967295.
  if (sessionType < 0 || index < 0) return nullptr;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  // Notices from the session are accepted and ignored; messages are passed on to the window.
  TSessionNotifyEvent onNotify = [](TSessionItem*) {};
  TSessionMessageEvent onMessage = [this](int32_t source, int32_t code, int32_t, const std::string& text,
                                          int32_t kind,
                                          bool) { AddMessageFromThread(source, code, text, kind); };
  const auto number = static_cast<uint32_t>(index);
  std::shared_ptr<TSessionItem> session;
  switch (sessionType) {
    case stCounter:
      session = std::make_shared<TTavroSessionItem>(-1, number, settings, onNotify, onMessage);
      break;
    case stTCW122B:
      session = std::make_shared<TSensorSessionItem>(-1, number, settings, onNotify, onMessage);
      break;
    case stLabJack:
      session = std::make_shared<TLabJackSessionItem>(-1, number, settings, onNotify, onMessage);
      break;
    case stYDW:
      session = std::make_shared<TYDW_SessionItem>(-1, number, settings, onNotify, onMessage);
      break;
    default:
      return nullptr;
  }
  session->ReadSettings("Session_" + std::to_string(index) + "_");
  return session;
}

void TMainForm::CreateSessionControls(const std::shared_ptr<TSessionItem>&) {}

void TMainForm::RemoveSession(const std::shared_ptr<TSessionItem>& session, std::vector<TMDIChild*>*) {
  if (!session) return;
  // Marks the session at the report thread before the device is closed. The session must not be
  // polled while CloseDevice takes it down.
  if (FReportThread) FReportThread->RemoveSession(session.get());
  session->CloseDevice(true);
  const int32_t index = static_cast<int32_t>(session->GetIndex());
  // Guarded by identity, so a session that was never listed, or was already replaced at its index,
  // does not wipe out its successor.
  if (const std::shared_ptr<TSessionList> list = SessionList(); list && list->Get(index) == session)
    list->Put(index, nullptr);
  if (const std::shared_ptr<TZRVSettings> settings = GetZRVSettings())
    settings->DeleteKeysWithPrefix("Session_" + std::to_string(index) + "_");
  // Takes the mark back once the session is out of the list; every path past the null check
  // reaches this line unless a call throws.
  if (FReportThread) FReportThread->RemoveSession(nullptr);
}

void TMainForm::UpdateSessionDependents() {}

void TMainForm::SetPendingChange(const std::shared_ptr<TSessionItem>& session, TSessionChangeRequest) {
  g_pendingChange = session;
}

void TMainForm::SetPendingRemove(const std::shared_ptr<TSessionItem>& session) {
  g_pendingRemove = session;
}

// Success is an empty error text from the session. The open string "none" also returns true,
// without touching a device, so callers that need a real device must test for it themselves. A
// failure is reported on the source's index before false is returned.
bool TMainForm::OpenDevice(const std::shared_ptr<TSessionItem>& session, bool) {
  if (!session) return false;
  if (session->GetOpenString() == "none") return true;
  const std::string error = session->OpenDevice();
  if (error.empty()) return true;
  AddErrorIntern(static_cast<int32_t>(session->GetIndex()), 0, 0, error);
  return false;
}

void TMainForm::DoChannelTransmit(int32_t index, int32_t channels) {
  Debug(dbgUserInput,
        "TMainForm.DoChannelTransmit " + std::to_string(index) + " " + std::to_string(channels));
}

void TMainForm::StartDisplayTimer() {
  // Calling start() on a running QTimer begins its interval anew, so repeated calls could keep
  // pushing the tick back.
  if (!FDisplayTimer.isActive()) FDisplayTimer.start();
}

// Windows owned by the main window, numbered from 1.
TMDIChild* TMainForm::CreateChildView(int32_t kind, const std::shared_ptr<TSessionItem>& session, bool) {
  // The number is used up even when the kind is unknown: kinds 1, 2 and 3 in that order give a
  // window with tag 1, nullptr, and a window with tag 3. Tags are not reused.
  static int32_t s_lastTag = 0;
  const int32_t tag = ++s_lastTag;
  TMDIChild::TChildEvent onEvent = [](int32_t, int32_t) {};
  TMDIChild* child = nullptr;
  switch (kind) {
    case 1:
      child = TMDIChild::CreateChild<TGraphicChild>(tag, session, onEvent);
      break;
    case 3:
      child = TMDIChild::CreateChild<TTextChild>(tag, session, onEvent);
      break;
    case 6:
      child = TMDIChild::CreateChild<TVkpChild>(tag, session, onEvent);
      break;
    case 7:
      child = TMDIChild::CreateChild<TTextSensorChild>(tag, session, onEvent);
      break;
    default:
      return nullptr;
  }
  // Qt::Window keeps the view a window of its own although the main window owns and deletes it. Qt
  // hides a widget when its parent is set, so the caller has to show it.
  child->setParent(this, Qt::Window);
  return child;
}

}  // namespace zrv
