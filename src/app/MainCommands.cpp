// The main window's toolbox around a session: device commands by session
// index, the handlers of the sync codes 1..5 (data resets and transmitted
// channel counts) and of 11/12 (the device shows only one of its parts), the
// opening of a session's device with its error report, and the display
// timer's switch by open devices and pending work.
//
// Main thread, except UpdateRunningConnections, which worker threads and the
// report thread also call: it then queues the switching for the main thread.
#include <QThread>
#include <cctype>

#include "app/Main.h"
#include "data/App_DataManagement.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"
#include "views/ChildWin.h"

namespace zrv {
namespace {

// Passes session events to the views that show the session, sends commands to sessions and opens
// their devices. A sync item enters through DispatchSessionSync, which turns its sender into a
// list index and calls one handler; the handlers for resets and counts walk FChildArray and
// compare that index with a view's first and second session. Commands go the other way: the index
// is resolved to a session, which receives the byte string. OpenDevice empties the session's
// stores before it connects. UpdateRunningConnections works out the display timer's state afresh
// from the session list, so its callers need not say what changed.
constexpr int32_t kConnectSourceFailed = 72;
// Compared with the left and right axis modes that ChildGraphicModes fills in.
constexpr int32_t kGraphicModeVKPdiff = 5;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "a.b.c.d" with 1..3 digits each, at the start of text.
bool StartsWithIPv4(const std::string& text) {
  // Only the shape is tested, not the value of a group, so 999 passes as one. The digit loop may
  // take a fourth digit, which the count check then rejects.
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < 4) {
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3) return false;
    if (part < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  // After the fourth group the text must end or go on with a port or a blank; a fifth group or a
  // letter makes the test fail.
  return pos == text.size() || text[pos] == ':' || text[pos] == ' ';
}

// A null session gives -1, so a view without a second session does not match the index of a listed
// one.
int32_t IndexOfSession(const std::shared_ptr<TSessionItem>& session) {
  return session ? static_cast<int32_t>(session->GetIndex()) : -1;
}

}  // namespace

// Decides whether OpenDevice offers another attempt after a failure. The prefixes are
// case-sensitive and must stand at the very start; a bare numeric address is accepted as well.
bool IsAddressOpenString(const std::string& openString) {
  for (const char* prefix : {"IP", "HOST:/", "TCP:", "ARCHIVE:", "RawQMJ:/", "YDW:/", "TCW122B-CM: "}) {
    if (StartsWith(openString, prefix)) return true;
  }
  return StartsWithIPv4(openString);
}

// ---- Commands ----

void TMainForm::SendSessionCommand(uint8_t code, const std::string& text, int32_t sessionIndex) {
  // The count-and-character constructor makes a string of exactly one byte, so a code of 0 would
  // be kept and not read as a terminator.
  SendSessionHexCommand(std::string(1, static_cast<char>(code)), text, sessionIndex);
}

void TMainForm::SendSessionHexCommand(const std::string& command, const std::string& text,
                                      int32_t sessionIndex) {
  // The index is resolved at the moment of sending. Without a session the command is logged and
  // dropped, and the caller gets no result to test.
  const std::shared_ptr<TSessionItem> session = GetSessionItem(sessionIndex);
  if (!session) {
    DebugError(dbgUserInput,
               "TMainForm.SendSessionCommand[" + std::to_string(sessionIndex) + "]: no session");
    return;
  }
  session->SetCommand(command, text);
}

// ---- Sync handlers ----

void TMainForm::SetDataReset(int32_t, int32_t sessionIndex) {
  Debug(dbgSync, "TMainForm.SetDataReset[" + std::to_string(sessionIndex) + "]");
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (!child || !child->GetSession()) continue;
    const std::shared_ptr<TSessionItem> second = child->GetSecondSession();
    // Sides based on VKP data are left to SetDataResetVKP. The else-if resets a view once even
    // when both sides show this session, yet still looks at the second side when the first one
    // matches but is VKP based.
    if (IndexOfSession(child->GetSession()) == sessionIndex && !child->IsVKPBase(1)) {
      child->DataReset();
    } else if (IndexOfSession(second) == sessionIndex && !child->IsVKPBase(2)) {
      child->DataReset();
    }
  }
}

void TMainForm::SetDataResetVKP(int32_t, int32_t sessionIndex) {
  Debug(dbgSync, "TMainForm.SetDataResetVKP[" + std::to_string(sessionIndex) + "]");
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (!child || !child->GetSession()) continue;
    const std::shared_ptr<TSessionItem> second = child->GetSecondSession();
    // Mirror image of SetDataReset: the side that shows the session must be VKP based, otherwise
    // the view keeps its data.
    if (IndexOfSession(child->GetSession()) == sessionIndex && child->IsVKPBase(1)) {
      child->DataReset();
    } else if (IndexOfSession(second) == sessionIndex && child->IsVKPBase(2)) {
      child->DataReset();
    }
  }
}

void TMainForm::SetTransmittedChannels(int32_t, int32_t sessionIndex) {
  Debug(dbgSync, "TMainForm.SetTransmittedChannels[" + std::to_string(sessionIndex) + "]");
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (!child || !child->GetSession()) continue;
    // Two separate tests, not an else-if: a view with the same session on both sides needs both of
    // its counts refreshed.
    if (IndexOfSession(child->GetSession()) == sessionIndex) child->ChannelCount();
    if (IndexOfSession(child->GetSecondSession()) == sessionIndex) child->ChannelCount2nd();
  }
  // Runs even if no view shows the session, since the info text depends on the session and not on
  // the views.
  InfoUpdateStatusText(sessionIndex);
}

void TMainForm::SetTransmittedVKPs(int32_t, int32_t sessionIndex) {
  Debug(dbgSync, "TMainForm.SetTransmittedVKPs[" + std::to_string(sessionIndex) + "]");
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (!child || !child->GetSession()) continue;
    const bool first = IndexOfSession(child->GetSession()) == sessionIndex;
    // -1 equals no mode tested below, so an axis that is not filled in cannot match. When
    // ChildGraphicModes returns false, the view is tested as a VKP window instead.
    int32_t left = -1;
    int32_t right = -1;
    if (ChildGraphicModes(*child, left, right)) {
      // Once, also when both axes show the session's VKP differences.
      if ((first && left == kGraphicModeVKPdiff) ||
          (right == kGraphicModeVKPdiff && IndexOfSession(child->GetSecondSession()) == sessionIndex)) {
        child->ChannelCount();
      }
    } else if (first && ChildIsVkpWindow(*child)) {
      child->ChannelCount();
    }
  }
  InfoUpdateStatusText(sessionIndex);
}

void TMainForm::SetTransmittedLRTs(int32_t, int32_t sessionIndex) {
  Debug(dbgSync, "TMainForm.SetTransmittedLRTs[" + std::to_string(sessionIndex) + "]");
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (child && child->GetSession() && IndexOfSession(child->GetSession()) == sessionIndex)
      child->LRTCount();
  }
  InfoUpdateStatusText(sessionIndex);
  // The action for a new LRT view starts disabled, so its state has to be looked at again when the
  // counts change.
  UpdateViewLRTNew();
}

void TMainForm::SessionPartOnly(TSessionItem* sender, bool vkpOnly) {
  if (!sender) return;
  // The lookup yields an owning pointer that keeps the session alive through the steps below. The
  // index alone is not enough, because another session may hold it by now; hence the comparison of
  // the pointers.
  const std::shared_ptr<TSessionItem> session = GetSessionItem(static_cast<int32_t>(sender->GetIndex()));
  if (session.get() != sender) return;  // not (or no longer) a listed session
  RemoveSessionCopy(session, nullptr, false);
  UpdateSession(sender);
  UpdateSessionDependents();
  MenuUpdatePartOnly(sender, vkpOnly);
}

bool TMainForm::DispatchSessionSync(const TMainSyncData& item) {
  const int32_t index = item.Sender ? static_cast<int32_t>(item.Sender->GetIndex()) : -1;
  switch (item.what) {
    case CSyncDataReset:
      SetDataReset(item.Code, index);
      return true;
    case CSyncDataResetVKP:
      SetDataResetVKP(item.Code, index);
      return true;
    case CSyncChannelCount:
      SetTransmittedChannels(item.Code, index);
      return true;
    case CSyncVKPChannels:
      SetTransmittedVKPs(item.Code, index);
      return true;
    case CSyncLRTCards:
      SetTransmittedLRTs(item.Code, index);
      return true;
    case CSyncQMJOnly:
      SessionPartOnly(item.Sender, false);
      return true;
    case CSyncVKPOnly:
      SessionPartOnly(item.Sender, true);
      return true;
    default:
      // False tells the caller that the code is not one of these and still needs handling.
      return false;
  }
}

// ---- Opening ----

bool TMainForm::OpenDevice(const std::shared_ptr<TSessionItem>& session, bool quiet) {
  if (!session) return false;
  const std::string openString = session->GetOpenString();
  // A session without a device counts as opened; its stores are not touched.
  if (openString == "none") return true;
  const auto index = static_cast<int32_t>(session->GetIndex());
  Debug(dbgSource, "TMainForm.OpenDevice for session " + std::to_string(index));
  Debug(dbgSource, "TMainForm.OpenDevice reset data management");
  // Emptied before the connection is made, so that new values do not join those of an earlier one.
  // The stores stay empty if opening then fails.
  if (const std::shared_ptr<TDataManagement> store = session->GetDataManagement()) store->Reset();
  if (TTavroSessionItem* counter = session->AsTavroSessionItem()) {
    if (const std::shared_ptr<TVKP_DataManagement> vkp = counter->GetVKPData()) vkp->Reset();
  }
  const std::string error = session->OpenDevice();
  // An empty error text is the sign of success.
  if (error.empty()) {
    if (!quiet) CheckSensorConnections();
    return true;
  }
  DebugError(dbgSource, "TMainForm.OpenDevice: " + openString + " failed: " + error);
  if (!quiet) ShowErrorBox(error, kAppName);
  // The error list gets its entry in quiet mode too; quiet suppresses the error box, the retry
  // question and the sensor check.
  AddErrorIntern(index, kConnectSourceFailed, 0, error);
  if (!quiet && IsAddressOpenString(openString) && AskYesNo("Connect server again?", kAppName) == kIdYes) {
    // A yes runs the whole opening again, including the store resets, until it succeeds or the
    // user declines; the last attempt decides the result.
    return OpenDevice(session, false);
  }
  return false;
}

void TMainForm::StartDisplayTimer() {
  // A running timer keeps its phase: frequent notices must not postpone the tick.
  if (!FDisplayTimer.isActive()) FDisplayTimer.start();
}

void TMainForm::UpdateRunningConnections() {
  if (QThread::currentThread() != thread()) {
    // One queued switch at a time is enough: it reads the state when it runs.
    if (!FRunningUpdateQueued.exchange(true)) {
      FHandOver.Post([this] {
        // Cleared before the state is read: a notice that arrives during the count queues another
        // run. Clearing it afterwards could lose that change.
        FRunningUpdateQueued.store(false);
        UpdateRunningConnections();
      });
    }
    return;
  }
  // Set again only in the branch for leftover work, so it is true just while the timer runs
  // without an open device.
  FLastRun = false;
  int32_t count = 0;
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const TSessionList::TItem& session : list->Items()) {
      if (session && session->IsOpened()) ++count;
    }
  }
  Debug(dbgSource, "TMainForm.UpdateRunningConnections anz=" + std::to_string(count));
  const std::shared_ptr<TSyncList> sync = SyncList();
  // Closing comes first, so open devices or pending work cannot restart the timer during shutdown.
  if (FClosing) {
    FDisplayTimer.stop();
  } else if (count > 0) {
    StartDisplayTimer();
  } else if ((sync && sync->Count() > 0) || FThreadMessages.load() || FThreadInfos.load()) {
    // No device is open, but queued sync items or thread notices still need a tick to be handled.
    StartDisplayTimer();
    FLastRun = true;
  } else {
    FDisplayTimer.stop();
  }
}

}  // namespace zrv
