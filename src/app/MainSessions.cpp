// The main window's sessions: creation with the controls that show a session,
// the replacement after the connection dialog and the removal, both carried
// out by the display tick; the refresh after a session's notice; the hand-over
// of the session lists to the dialogs and the multi-sampler; the check of
// sensor sessions that run without any counter.
//
// Main thread, except SessionNotify, which a closing device calls on the
// report thread too: it then only queues its work for the main thread.
//
// Removal: the report thread is told first (TZRV_ReportThread::RemoveSession,
// which waits for a poll of the session in progress), so from then on no
// thread but this one uses the session; it is closed, its pending sync items
// are dropped, and only then is it taken from the lists and freed.
#include <QApplication>
#include <QThread>
#include <algorithm>

#include "app/Main.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"
#include "views/ChildWin.h"

namespace zrv {
namespace {

std::string IndexText(int32_t index) {
  return std::to_string(index);
}

// The closing underscore matters when keys are deleted by this prefix: "Session_1_" matches the
// keys of source 1 but leaves those of "Session_10_" alone.
std::string SessionPrefix(int32_t index) {
  return "Session_" + IndexText(index) + "_";
}

// Name of the debug switch of one source, for example "Source3". It carries the source's number,
// so it has to move when sources are renumbered (RenumberSessionDebugKeys) and go when one is
// removed for good.
std::string SourceDebugKey(int32_t index) {
  return "Source" + IndexText(index);
}

// Marks a session at the report thread for the lifetime of this object; the
// constructor returns once no poll of the session is under way.
class TRemovalMark {
 public:
  // With no report thread there is nothing to wait for, and both constructor and destructor do
  // nothing.
  TRemovalMark(TZRV_ReportThread* thread, const TSessionItem* session) : FThread(thread) {
    if (FThread) FThread->RemoveSession(session);
  }
  // Passing nullptr takes the mark back. As a destructor it also runs when the removal throws, so
  // the report thread is not left with a mark for a session that is half removed.
  ~TRemovalMark() {
    if (FThread) FThread->RemoveSession(nullptr);
  }
  // A copy would clear the mark in its own destructor while the first object still relies on it.
  TRemovalMark(const TRemovalMark&) = delete;
  TRemovalMark& operator=(const TRemovalMark&) = delete;

 private:
  // Not owned; the thread object must outlive the mark.
  TZRV_ReportThread* FThread;
};

// Compares with the thread the object lives in, which for the main window is the GUI thread.
bool OnMainThread(const QObject& object) {
  return QThread::currentThread() == object.thread();
}

// True when session still sits in SessionList or SessionListCopy (a queued
// notice may arrive after its session was removed).
bool SessionIsListed(const TSessionItem* session) {
  // Both lists are needed: the VKP copies made by CreateSessionControls are inserted into
  // SessionListCopy alone. The search goes by address, and either list may be null.
  for (const std::shared_ptr<TSessionList>& list : {SessionList(), SessionListCopy()}) {
    if (list && list->IndexOf(session) >= 0) return true;
  }
  return false;
}

}  // namespace

// ---- Creation ----

std::shared_ptr<TSessionItem> TMainForm::CreateSession(int32_t sessionType, int32_t index) {
  // Builds the session object of the given type and loads its stored settings, but neither lists
  // nor opens it; DoSessionChange does that afterwards. A negative argument or an unknown type
  // gives nullptr, which callers must expect.
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  const std::shared_ptr<TDebugConf> debug = GetDebugConf();
  int32_t logId = -1;
  // The source's own key wins over the general dbgSource switch, which serves as the default when
  // the key is absent. If neither is on, logId stays -1.
  if (debug && debug->ReadBool(SourceDebugKey(index), debug->IsEnabled(dbgSource))) logId = debug->LogId();
  if (sessionType < 0 || index < 0) return nullptr;

  // A session may be freed after this window (a late owner): its callbacks
  // pass the gate, which the destruction closes.
  TSessionNotifyEvent onNotify = WindowGated([this](TSessionItem* sender) { SessionNotify(sender); });
  TSessionMessageEvent onMessage =
      WindowGated([this](int32_t source, int32_t code, int32_t, const std::string& text, int32_t kind, bool) {
        AddMessageFromThread(source, code, text, kind);
      });
  const auto number = static_cast<uint32_t>(index);
  std::shared_ptr<TSessionItem> session;
  switch (sessionType) {
    case stCounter:
      session = std::make_shared<TTavroSessionItem>(logId, number, settings, onNotify, onMessage);
      break;
    case stTCW122B:
      session = std::make_shared<TSensorSessionItem>(logId, number, settings, onNotify, onMessage);
      break;
    case stLabJack:
      session = std::make_shared<TLabJackSessionItem>(logId, number, settings, onNotify, onMessage);
      break;
    case stYDW:
      session = std::make_shared<TYDW_SessionItem>(logId, number, settings, onNotify, onMessage);
      break;
    default:
      return nullptr;
  }
  if (settings) session->SetDebugPath(settings->GetDebugRootFolder());
  session->ReadSettings(SessionPrefix(index));
  // Unreadable settings are reported as an error on this source, yet the session is still
  // returned, so the source does not vanish because of one bad value.
  if (const std::string error = session->GetSettingsError(); !error.empty()) {
    AddErrorIntern(index, kIniErrorCode, 0, error);
  }
  return session;
}

// Enters the session into SessionListCopy, adds the VKP copy for a counter, then builds the info
// window and menu entry. The session should already have its open parameters, since its friendly
// name and type are used here.
void TMainForm::CreateSessionControls(const std::shared_ptr<TSessionItem>& session) {
  if (!session) return;
  const auto index = static_cast<int32_t>(session->GetIndex());
  Debug(dbgSource, "TMainForm.CreateSessionControls zu Session " + IndexText(index) + "/" +
                       BoolToStr(session->IsCopy()) + " " + session->GetFriendlyName());
  if (const std::shared_ptr<TSessionList> copies = SessionListCopy()) {
    const std::vector<TSessionList::TItem> items = copies->Items();
    // SessionListCopy is kept in order of source index, with a copy right behind its original. The
    // default position is the end, for an index higher than those present. With entries for
    // sources 0, 0 (copy), 2 and 2 (copy), a new source 1 goes to position 2 and its own copy to
    // position 3.
    int32_t position = static_cast<int32_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] && static_cast<int32_t>(items[i]->GetIndex()) >= index) {
        position = static_cast<int32_t>(i);
        break;
      }
    }
    copies->Insert(position, session);
    if (TTavroSessionItem* counter = session->AsTavroSessionItem(); counter && !session->IsCopy()) {
      Debug(dbgSource,
            "TMainForm.CreateSessionControls Tavro-Session duplizieren sIndex=" + IndexText(index));
      copies->Insert(position + 1, TTavroSessionItem::CopyVKPPart(*counter));
    }
  }
  try {
    // A failing info window is logged and goes no further, so the source still gets its menu entry
    // and the logging indicator is still brought up to date.
    InfoCreate(session);
  } catch (const std::exception& e) {
    DebugException("TMainForm.CreateSessionControls " + IndexText(index) + " failed", e);
  }
  MenuAddNewSession(session.get());
  UpdateLoggingIndicator();
  CheckDrives();
}

// ---- Change and removal (display tick) ----

void TMainForm::SetPendingChange(const std::shared_ptr<TSessionItem>& session,
                                 TSessionChangeRequest request) {
  // There is one slot for the request: a second call before the next tick replaces the first. The
  // session is held weakly, so a waiting request does not keep it alive.
  FPendingChange = session;
  FChangeRequest = std::move(request);
}

void TMainForm::SetPendingRemove(const std::shared_ptr<TSessionItem>& session) {
  FPendingRemove = session;
}

// Removal comes before change, so if the removal frees the very session that was also to be
// changed, the lock on FPendingChange fails and the change lapses.
void TMainForm::DoPendingSessionWork() {
  // Each request is taken before it is carried out: a failing one is
  // reported once, not again on every tick.
  if (std::shared_ptr<TSessionItem> session = FPendingRemove.lock()) {
    FPendingRemove.reset();
    Debug(dbgMain, "TMainForm.DisplayTimerTimer SourceRemove nachholen");
    DoSessionRemove(session);
  }
  // Reached with or without a removal: it also drops a request whose session was already gone, and
  // one that was set while the removal ran.
  FPendingRemove.reset();
  if (std::shared_ptr<TSessionItem> session = FPendingChange.lock()) {
    FPendingChange.reset();
    Debug(dbgMain, "TMainForm.DisplayTimerTimer SourceChange nachholen");
    DoSessionChange(session);
  }
  FPendingChange.reset();
}

// Replaces the session at an index by a new one built from the change request, while its windows
// stay open. RemoveSession hands the windows back in saved, the new session is created, listed and
// opened, and then the windows are attached to it and put back into FChildArray.
void TMainForm::DoSessionChange(const std::shared_ptr<TSessionItem>& session) {
  if (!session) return;
  const auto index = static_cast<int32_t>(session->GetIndex());
  const bool isCopy = session->IsCopy();
  // Copied because FChangeRequest is shared: a new SetPendingChange during the steps below would
  // otherwise alter the values halfway through.
  const TSessionChangeRequest request = FChangeRequest;
  Debug(dbgUserInput, "TMainForm.DoSessionChange old=" + session->ToString());
  // This is a count, not a flag, so every way out has to lower it exactly once; the catch block
  // below does so for the failing case before it rethrows.
  ++LockDisplayTimer;
  Debug(dbgUserInput, "TMainForm.DoSessionChange LockDisplayTimer=" + IndexText(LockDisplayTimer));
  std::vector<TMDIChild*> saved;
  try {
    RemoveSession(session, &saved);
    if (FMultiSampler) FMultiSampler->SourceClosed(index, isCopy);

    // RemoveSession has deleted the stored keys of this index, so the new session does not inherit
    // the old connection. What the user chose comes from the request in the calls that follow,
    // which is why they must come after creation and before opening.
    std::shared_ptr<TSessionItem> fresh = CreateSession(request.SessionType, index);
    if (fresh) {
      if (const std::shared_ptr<TSessionList> list = SessionList()) list->Put(index, fresh);
      fresh->SetOpenParams(request.OpenString, request.ConnectionType, request.Color, request.FriendlyName);
      Debug(dbgUserInput, "TMainForm.DoSessionChange new=" + fresh->ToString());
      if (TTavroSessionItem* counter = fresh->AsTavroSessionItem()) {
        counter->SetClearBuffer(request.ClearBuffer);
        counter->SetUseDeviceCalibration(request.UseDeviceCalibration);
        counter->SetRef20MHz(request.Ref20MHz);
        counter->SetServerIPforPeer(request.ServerIPforPeer);
      }
      CreateSessionControls(fresh);
      // The open string "none" has to be excluded separately, because opening such a session
      // counts as success although no device is there to receive the channel count.
      if (OpenDevice(fresh, false) && fresh->GetOpenString() != "none") {
        const std::shared_ptr<TDataManagement> store = fresh->GetDataManagement();
        const int32_t channels = store ? store->GetChannelCount() : 0;
        // The command is skipped when both counts are 0. A request of 0 against 4 present channels
        // is sent, since it switches them off, and a request of 4 is sent even if 4 are already
        // there.
        if (request.TransmitChannels > 0 || request.TransmitChannels != channels) {
          DoChannelTransmit(index, request.TransmitChannels);
        }
      }
    }
    UpdateSessionDependents();

    // A new counter has received its VKP copy in CreateSessionControls. Windows that showed the
    // old copy need this one, so both sessions are offered to each window.
    const std::shared_ptr<TSessionItem> copy = fresh ? GetSessionCopy(index) : nullptr;
    for (TMDIChild* child : saved) {
      if (!fresh) {
        // No session of that type: nothing left to show.
        child->close();
        continue;
      }
      child->SessionChanged(fresh);
      if (copy) child->SessionChanged(copy);
      child->UpdateSession(1);
      child->UpdateSession(2);
      // A window's tag is its array entry plus one: a window with tag 3 returns to entry 2, and
      // the array grows to 3 entries if it is shorter. RemoveSession had emptied that entry.
      const int32_t entry = child->Tag() - 1;
      if (entry >= 0) {
        if (FChildArray.size() <= static_cast<std::size_t>(entry)) FChildArray.resize(entry + 1);
        FChildArray[static_cast<std::size_t>(entry)].Window = child;
      }
    }
  } catch (...) {
    --LockDisplayTimer;
    Debug(dbgUserInput, "TMainForm.DoSessionChange UnLockDisplayTimer=" + IndexText(LockDisplayTimer));
    throw;
  }
  --LockDisplayTimer;
  Debug(dbgUserInput, "TMainForm.DoSessionChange UnLockDisplayTimer=" + IndexText(LockDisplayTimer));
  Debug(dbgUserInput, "TMainForm.DoSessionChange[" + IndexText(index) + "] END");
}

void TMainForm::DoSessionRemove(const std::shared_ptr<TSessionItem>& session) {
  if (!session) return;
  const std::string index = IndexText(static_cast<int32_t>(session->GetIndex()));
  Debug(dbgUserInput, "TMainForm.DoSessionRemove[" + index + "]");
  // With nullptr for saved the session's windows are closed instead of kept, and the source's
  // debug key is deleted too.
  RemoveSession(session, nullptr);
  UpdateSessionDependents();
  MenuLogCheckRemovedDefinitions();
  Debug(dbgUserInput, "TMainForm.DoSessionRemove[" + index + "] END");
}

// Compares objects, not indexes, because an original and its VKP copy share one index and must be
// told apart here.
bool TMainForm::ChildShows(const TMDIChild& child, const TSessionItem& session) {
  return child.GetSession().get() == &session || child.GetSecondSession().get() == &session;
}

// Takes one window out of FChildArray, either to be kept in saved or to be closed. The entry must
// hold a window; both callers test that first.
void TMainForm::SaveOrCloseChild(int32_t entry, std::vector<TMDIChild*>* saved, const char* what) {
  TChildEntry& item = FChildArray[static_cast<std::size_t>(entry)];
  TMDIChild* child = item.Window;
  // The log text is put together before the window is closed, as it reads the caption and tag from
  // it.
  const std::string head = std::string(what) + (saved ? "Save MDIChild " : "Close MDIChild ") +
                           child->Caption() + " index=" + IndexText(entry) +
                           ", Tag=" + IndexText(child->Tag()) + ", id=" + IndexText(item.Id);
  // Emptied before the window is closed, so code that runs during close() no longer finds it. It
  // also means that a window showing both a session and its copy is handled once: RemoveSession
  // takes it, and RemoveSessionCopy then meets an empty entry.
  item.Window = nullptr;
  if (saved) {
    child->MarkSessionsRemoved();
    saved->push_back(child);
    Debug(dbgSource, head + ", Sessions=" + SessionToString(child->GetSession().get()) + " " +
                         SessionToString(child->GetSecondSession().get()));
  } else {
    Debug(dbgSource, head);
    child->close();
  }
}

// Common part of change and removal. A non-null saved means change: windows are collected there
// and the debug key stays. With nullptr the windows close and the key goes. The caller's
// shared_ptr keeps the session alive until the end of the removal.
void TMainForm::RemoveSession(const std::shared_ptr<TSessionItem>& session, std::vector<TMDIChild*>* saved) {
  if (!session) return;
  const auto index = static_cast<int32_t>(session->GetIndex());
  const bool isCopy = session->IsCopy();
  Debug(dbgSource, "TMainForm.RemoveSession " + session->ToString());
  try {
    // No poll of the session from here on; the mark goes when it is freed.
    const TRemovalMark mark(FReportThread.get(), session.get());
    session->CloseDevice(true);
    for (std::size_t entry = 1; entry < FChildArray.size(); ++entry) {
      TMDIChild* child = FChildArray[entry].Window;
      if (child && ChildShows(*child, *session)) {
        SaveOrCloseChild(static_cast<int32_t>(entry), saved, "TMainForm.RemoveSession: ");
      }
    }
    InfoRemove(index);
    const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
    if (settings) settings->DeleteKeysWithPrefix("Info_" + IndexText(index) + "_Panel_");
    MenuDeleteSession(index);
    if (FMultiSampler) FMultiSampler->RemoveSession(index);
    // Passing true for dropOriginal also takes the session itself out of SessionListCopy;
    // otherwise that list would go on holding a reference to it.
    RemoveSessionCopy(session, saved, true);
    // Closed and no longer polled: nothing adds items for it any more.
    RemoveSyncItems(session.get());
    // The entry is cleared only while it still holds this very session, so a different one already
    // sitting at the same index is left in place.
    if (const std::shared_ptr<TSessionList> list = SessionList(); list && list->Get(index) == session) {
      list->Put(index, nullptr);
    }
    // Has to follow the clearing of the list entry, since it walks SessionList and would otherwise
    // still count the LRT cards of the removed counter.
    UpdateViewLRTNew();
    UpdateLoggingIndicator();
    CheckDrives();
    if (settings) settings->DeleteKeysWithPrefix(SessionPrefix(index));
    // A later source at this index must not inherit this one's debug log;
    // a changed source keeps it.
    if (!saved) {
      if (const std::shared_ptr<TDebugConf> debug = GetDebugConf()) debug->DeleteKey(SourceDebugKey(index));
    }
  } catch (const std::exception& e) {
    DebugException("TMainForm.RemoveSession[" + IndexText(index) + "/" + BoolToStr(isCopy) + "] failed", e);
    // Rethrown after logging, so that DoSessionChange does not go on to build a new session on a
    // half-finished removal.
    throw;
  }
}

void TMainForm::RemoveSessionCopy(const std::shared_ptr<TSessionItem>& session,
                                  std::vector<TMDIChild*>* saved, bool dropOriginal) {
  const std::shared_ptr<TSessionList> copies = SessionListCopy();
  if (!session || !copies) return;
  const uint32_t index = session->GetIndex();
  // The loop walks a snapshot while entries are deleted from the live list. The snapshot also
  // holds references, so an item stays valid until the loop has finished with it.
  const std::vector<TSessionList::TItem> items = copies->Items();
  for (std::size_t i = items.size(); i-- > 0;) {
    const TSessionList::TItem& item = items[i];
    if (!item || item->GetIndex() != index) continue;
    if (item->IsCopy()) {
      Debug(dbgSource, "TMainForm.RemoveSessionCopy(" + IndexText(static_cast<int32_t>(index)) + ")");
      for (std::size_t entry = 0; entry < FChildArray.size(); ++entry) {
        TMDIChild* child = FChildArray[entry].Window;
        if (child && ChildShows(*child, *item)) {
          SaveOrCloseChild(static_cast<int32_t>(entry), saved, "TMainForm.RemoveSessionCopy: ");
        }
      }
      RemoveSyncItems(item.get());
      // The position is looked up afresh in the live list, because the loop counter belongs to the
      // snapshot and need not match after an earlier deletion.
      copies->Delete(copies->IndexOf(item.get()));
    } else if (item == session && dropOriginal) {
      copies->Delete(copies->IndexOf(item.get()));
    }
  }
}

void TMainForm::ClearSessionListCopy() {
  const std::shared_ptr<TSessionList> copies = SessionListCopy();
  if (!copies) return;
  Debug(dbgMain, "TMainForm.ClearSessionListCopy Count=" + IndexText(copies->Count()));
  for (int32_t i = copies->Count(); i-- > 0;) {
    // The copies give up their places first, so the list lets go of each copy before Clear drops
    // the originals.
    if (const TSessionList::TItem item = copies->Get(i); item && item->IsCopy()) copies->Put(i, nullptr);
  }
  copies->Clear();
}

// ---- Refresh ----

void TMainForm::UpdateSession(TSessionItem* session) {
  if (!session) return;
  const auto index = static_cast<int32_t>(session->GetIndex());
  try {
    const TTavroSessionItem* counter = session->AsTavroSessionItem();
    if (counter && counter->IsVKPOnly()) {
      InfoRemove(index);  // a VKP-only counter shows no info window
    } else {
      InfoUpdateSession(index);
    }
    UpdateMessageColour(index);
    // Entry 0 is refreshed on every call, whichever source gave the notice; the loop below
    // therefore starts at 1.
    if (!FChildArray.empty() && FChildArray[0].Window) FChildArray[0].Window->UpdateDisplay();
    for (std::size_t entry = 1; entry < FChildArray.size(); ++entry) {
      TMDIChild* child = FChildArray[entry].Window;
      if (!child) continue;
      const std::shared_ptr<TSessionItem> first = child->GetSession();
      const std::shared_ptr<TSessionItem> second = child->GetSecondSession();
      if (first && static_cast<int32_t>(first->GetIndex()) == index) {
        child->UpdateSession(1);
      } else if (second && static_cast<int32_t>(second->GetIndex()) == index) {
        child->UpdateSession(2);
      } else {
        continue;
      }
      MenuUpdateWindow(child);
    }
    MenuUpdateSessionCaption(index);
  } catch (const std::exception& e) {
    DebugException("TMainForm.UpdateSession failed", e);
    throw;
  }
}

void TMainForm::UpdateSessionDependents() {
  UpdateSessionDependentDialogs();
  if (FMultiSampler) {
    const std::shared_ptr<TSessionList> copies = SessionListCopy();
    // Without a copy list the sampler is given an empty list, so it does not keep working with the
    // sessions it was given before.
    FMultiSampler->BaseUpdateSessionList(copies ? copies->Items() : std::vector<TSessionList::TItem>{});
  }
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const TSessionList::TItem& session : list->Items()) {
      if (!session) continue;
      const auto index = static_cast<int32_t>(session->GetIndex());
      if (const TTavroSessionItem* counter = session->AsTavroSessionItem()) {
        InfoSetDebugOptions(index, counter->GetDebugLog(), counter->GetDebugStream(),
                            counter->GetSaveReportData());
      } else {
        InfoSetDebugOptions(index, session->GetDebugLog(), 0, false);
      }
    }
  }
  UpdateViewLRTNew();
  if (FReportThread) FReportThread->CheckSerialConnections();
}

// One counter with at least one LRT card is enough to enable the view; with no list or no such
// counter it is disabled.
void TMainForm::UpdateViewLRTNew() {
  bool any = false;
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const TSessionList::TItem& session : list->Items()) {
      if (!session || session->GetSessionType() != stCounter) continue;
      if (const TTavroSessionItem* counter = session->AsTavroSessionItem();
          counter && counter->GetLRTCards() > 0) {
        any = true;
      }
    }
  }
  SetViewLRTNewEnabled(any);
}

void TMainForm::SessionNotify(TSessionItem* session) {
  if (!OnMainThread(*this)) {
    if (!session) {
      UpdateRunningConnections();  // queues itself
      return;
    }
    // The session may be gone by the time the main thread runs this.
    FHandOver.Post([this, session] {
      if (SessionIsListed(session)) SessionNotify(session);
    });
    return;
  }
  if (session) {
    UpdateSession(session);
  } else {
    UpdateRunningConnections();
  }
}

// ---- Sensors without a counter ----

bool TMainForm::CheckSensorConnections() {
  bool counterOpen = false;
  bool sensorNeedsCounter = false;
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const TSessionList::TItem& session : list->Items()) {
      if (!session) continue;
      const std::string index = IndexText(static_cast<int32_t>(session->GetIndex()));
      const int32_t type = session->GetSessionType();
      // A YDW session serves as a counter here, but either type must be open to count.
      if (type == stCounter || type == stYDW) {
        if (session->IsOpened()) {
          counterOpen = true;
          Debug(dbgSource, "TMainForm.CheckSensorConnections session " + index + " has Tavro");
        }
      } else if (const TSensorSessionItem* sensor = session->AsSensorSessionItem();
                 sensor && sensor->NeedsCounter()) {
        sensorNeedsCounter = true;
        Debug(dbgSource, "TMainForm.CheckSensorConnections sensor " + index + " needs Tavro");
      }
    }
  }
  // Either condition ends the waiting, so a counter opened in time stops the timer before any
  // sensor is affected.
  if (!sensorNeedsCounter || counterOpen) {
    Debug(dbgSource, "TMainForm.CheckSensorConnections stop CheckTimer");
    FCheckTimer.stop();
    return false;
  }
  if (FCheckTimer.isActive()) return true;
  Debug(dbgSource, "TMainForm.CheckSensorConnections start CheckTimer");
  FCheckTimer.start();
  return false;
}

void TMainForm::CheckTimerTimer() {
  Debug(dbgMain, "TMainForm.CheckTimerTimer");
  // This asks again at the end of the waiting time. It depends on the timer still being active
  // while its handler runs; otherwise the check would start a new wait and return false.
  if (CheckSensorConnections()) {
    if (const std::shared_ptr<TSessionList> list = SessionList()) {
      for (const TSessionList::TItem& session : list->Items()) {
        TSensorSessionItem* sensor = session ? session->AsSensorSessionItem() : nullptr;
        if (!sensor || !session->IsOpened() || !sensor->NeedsCounter()) continue;
        Debug(dbgMain, "TMainForm.CheckTimerTimer close sensor " +
                           IndexText(static_cast<int32_t>(session->GetIndex())));
        sensor->SetTavromissing();
      }
    }
  }
  // Stopped whatever the result, so one wait leads to one decision; a later call of
  // CheckSensorConnections starts a new one.
  FCheckTimer.stop();
  Debug(dbgMain, "TMainForm.CheckTimerTimer END -> disabled");
}

// ---- Keys that follow a source's number ----

void TMainForm::RenumberSessionDebugKeys(const std::vector<int32_t>& renumber) {
  const std::shared_ptr<TDebugConf> debug = GetDebugConf();
  if (!debug) return;
  std::vector<std::pair<int32_t, std::string>> moved;
  TAppSettingsUpdate bracket(*debug);
  for (std::size_t old = 0; old < renumber.size(); ++old) {
    const std::string key = SourceDebugKey(static_cast<int32_t>(old));
    if (!debug->HasKey(key)) continue;
    if (renumber[old] >= 0) moved.emplace_back(renumber[old], debug->ReadString(key, ""));
    debug->DeleteKey(key);
  }
  // Written only after the old keys have been read and deleted. Moving them one at a time would
  // overwrite a value not yet read when two sources swap numbers.
  for (const auto& [index, value] : moved) debug->WriteString(SourceDebugKey(index), value);
}

}  // namespace zrv
