// The main window's message list: the entry points that sessions, the
// multi-sampler and the window's own operations call, the message window
// that shows the list, and the application's exception handler. The rules
// of merging and removal live in TMainMessageList (MainMessageList.h).
//
// Threads: the Thread variants run on worker threads. They add to the list
// (which locks itself), hand the item to the notification rules (which lock
// themselves) and set a flag; everything that touches a window, and the
// log-drive rebuild, is queued to the main thread.
#include <fmt/format.h>

#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include "app/Main.h"
#include "foundation/Clock.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/Notifications.h"
#include "sessions/SessionLists.h"
#include "views/MessageWin.h"

namespace zrv {
namespace {

TMessageItem MakeItem(int32_t source, int32_t code, uint32_t subCode, const std::string& text, uint8_t kind,
                      bool fromThread) {
  TMessageItem item;
  item.Source = source;
  const std::shared_ptr<TSessionItem> session = source >= 0 ? GetSessionItem(source) : nullptr;
  item.Colour = MessageColour(source, session != nullptr, session ? session->GetColor() : 0);
  item.Text = text;
  item.Kind = kind;
  item.Time = GetClock().LocalNow();
  item.Code = code;
  item.SubCode = subCode;
  item.ViaThread = fromThread;
  return item;
}

std::string ErrorDebugText(const char* head, int32_t source, int32_t code, const std::string& text) {
  return fmt::format("TMainForm.{}[{}]: ({}) {}", head, source, code, text);
}

std::string InfoDebugText(const char* head, int32_t source, int32_t code, const std::string& text) {
  return fmt::format("TMainForm.{}[{}]: ({}=0x{:02X}) {}", head, source, code, static_cast<uint32_t>(code),
                     text);
}

bool IsLogfileCode(int32_t code) {
  return code == kMsgLogfileOpened || code == kMsgLogfileClosed;
}

}  // namespace

void TMainForm::AddMessage(int32_t source, int32_t code, int32_t subCode, const std::string& text,
                           int32_t kind, bool fromThread) {
  switch (kind) {
    case mkError:
      fromThread ? AddErrorThread(source, code, subCode, text) : AddError(source, code, subCode, text);
      break;
    case mkWarning:
      fromThread ? AddWarningThread(source, code, subCode, text) : AddWarning(source, code, subCode, text);
      break;
    case mkInfo:
      fromThread ? AddInfoThread(source, code, subCode, text) : AddInfo(source, code, subCode, text);
      break;
    default:
      break;
  }
}

void TMainForm::AddMessageFromThread(int32_t source, int32_t code, const std::string& text, int32_t kind) {
  AddMessage(source, code, 0, text, kind, true);
}

void TMainForm::AddError(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, ErrorDebugText("AddError", source, code, text));
  AddErrorIntern(source, code, static_cast<uint32_t>(subCode), text, false);
  // Before the start routine has finished, errors are only collected.
  if (FStarted) ShowMessageItem(true);
}

void TMainForm::AddErrorThread(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, ErrorDebugText("AddErrorThread", source, code, text));
  AddErrorIntern(source, code, static_cast<uint32_t>(subCode), text, true);
  FThreadMessages.store(true);
  RequestDisplayPass();
}

void TMainForm::AddWarning(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, InfoDebugText("AddWarning", source, code, text));
  TMessageItem item = MakeItem(source, code, static_cast<uint32_t>(subCode), text, mkWarning, false);
  item = FMessageList.AddWarning(std::move(item));
  NotifyAdded(item);
  ShowMessageItem(true);
  AfterAdded(code, false);
}

void TMainForm::AddWarningThread(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, InfoDebugText("AddWarningThread", source, code, text));
  TMessageItem item = MakeItem(source, code, static_cast<uint32_t>(subCode), text, mkWarning, true);
  item = FMessageList.AddWarning(std::move(item));
  NotifyAdded(item);
  AfterAdded(code, true);
  FThreadMessages.store(true);
  RequestDisplayPass();
}

void TMainForm::AddInfo(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, InfoDebugText("AddInfo", source, code, text));
  AddInfoIntern(source, code, static_cast<uint32_t>(subCode), text, false);
  // An info never brings the window up.
  ShowMessageItem(false);
}

void TMainForm::AddInfoThread(int32_t source, int32_t code, int32_t subCode, const std::string& text) {
  Debug(dbgMessages, InfoDebugText("AddInfoThread", source, code, text));
  AddInfoIntern(source, code, static_cast<uint32_t>(subCode), text, true);
  FThreadInfos.store(true);
  RequestDisplayPass();
}

void TMainForm::AddErrorIntern(int32_t source, int32_t code, uint32_t subCode, const std::string& text,
                               bool fromThread) {
  // A refused command: the info window no longer waits for its answer.
  if (code == kMsgSendCommandFailed) CommandFailed(source, fromThread);
  TMessageItem item = MakeItem(source, code, subCode, text, mkError, fromThread);
  std::vector<std::string> debugLines;
  item = FMessageList.AddError(std::move(item), debugLines);
  for (const std::string& line : debugLines) Debug(dbgMessages, line);
  NotifyAdded(item);
  AfterAdded(code, fromThread);
}

void TMainForm::AddInfoIntern(int32_t source, int32_t code, uint32_t subCode, const std::string& text,
                              bool fromThread) {
  TMessageItem item = MakeItem(source, code, subCode, text, mkInfo, fromThread);
  std::vector<std::string> debugLines;
  item = FMessageList.AddInfo(std::move(item), debugLines);
  for (const std::string& line : debugLines) Debug(dbgMessages, line);
  NotifyAdded(item);
  AfterAdded(code, fromThread);
}

void TMainForm::AfterAdded(int32_t code, bool fromThread) {
  if (!IsLogfileCode(code)) return;
  // A log that starts or ends a wait for its sources shows it in the
  // logging indicator.
  FHandOver.Post([this] { UpdateLoggingIndicator(); });
  if (!fromThread && QThread::currentThread() == thread()) {
    CheckDrives();
    return;
  }
  // The drive list is the main thread's; what waits dies with the window.
  FHandOver.Post([this] {
    try {
      CheckDrives();
    } catch (const std::exception& e) {
      DebugException("TMainForm.CheckDrives", e);
    }
  });
}

void TMainForm::RequestDisplayPass() {
  // The display tick shows what waits; when the timer is off (no device
  // open) it runs for one pass and the tick stops it again.
  FHandOver.Post([this] {
    if (!FClosing && !FDisplayTimer.isActive()) FDisplayTimer.start();
  });
}

std::vector<TMessageItem> TMainForm::MessageItems() const {
  return FMessageList.Items();
}

TMessageChild* TMainForm::MessageWindow(bool create) {
  // The one message window is entry 0 of the view array (Tag 1).
  if (!FChildArray.empty())
    if (auto* window = dynamic_cast<TMessageChild*>(FChildArray[0].Window)) return window;
  if (!create || FClosing) return nullptr;
  return dynamic_cast<TMessageChild*>(CreateChildView(vkMessage, nullptr, false));
}

void TMainForm::ShowMessageItem(bool create) {
  TMessageChild* window = MessageWindow(create);
  if (!window) return;
  // The rows are copies: the window reads the list under its lock once.
  FMessageList.Read([window](const IMessageList& list) { window->UpdateDisplay(&list); });
}

void TMainForm::ShowThreadMessages() {
  if (!FThreadMessages.load() && !FThreadInfos.load()) return;
  if (FThreadMessages.load() && !MessageWindow(false)) {
    Debug(dbgMain, "TMainForm.DisplayTimer Create MessageChild");
    MessageWindow(true);
  }
  Debug(dbgMain, "TMainForm.DisplayTimer reset message flags");
  FThreadMessages.store(false);
  FThreadInfos.store(false);
  // Refused commands and big messages of worker threads.
  ShowPendingThreadNotifications();
  if (MessageWindow(false)) {
    Debug(dbgMain, "TMainForm.DisplayTimer MessageChild.UpdateDisplay");
    ShowMessageItem(false);
    Debug(dbgMain, "TMainForm.DisplayTimer MessageChild.UpdateDisplay finished");
  }
}

void TMainForm::ClearMessages() {
  Debug(dbgUserInput, "TMainForm.MessageClearExecute");
  FMessageList.Clear();
  ShowMessageItem(false);
}

void TMainForm::UpdateMessageColour(int32_t source) {
  const std::shared_ptr<TSessionItem> session = GetSessionItem(source);
  FMessageList.SetSourceColour(source,
                               MessageColour(source, session != nullptr, session ? session->GetColor() : 0));
  ShowMessageItem(false);
}

void TMainForm::DoException(const QObject* sender, const std::exception& e) {
  std::string name;
  if (sender) {
    name = sender->metaObject()->className();
    if (!sender->objectName().isEmpty()) name += " " + sender->objectName().toStdString();
  }
  DoException(name, e);
}

}  // namespace zrv
