// The main window's part in notifications: the Options entries of the
// e-mail rules, the mail server and the popup rules, the main e-mail sender
// built from the stored login, the big-message window as the notification
// list's show callback, and the big messages and refused commands that
// worker threads leave for the display tick. Also the session lists handed
// to the dialogs that offer a source.
//
// Threads: CommandFailed and the notification of a message may run on a
// worker thread; what they leave for the main thread waits under a lock of
// its own until the display tick takes it.
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/BigMessageForm.h"
#include "dialogs/BigNotifyForm.h"
#include "dialogs/ConfigEmailServer.h"
#include "dialogs/DebugSelection.h"
#include "dialogs/EmailNotifyForm2.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/App_Settings.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_eMail.h"
#include "logging/Notifications.h"
#include "sessions/SessionLists.h"
#include "views/InfoWin.h"

namespace zrv {

namespace {

// The port of the main sender; the login itself has none.
constexpr const char* kMailPortKey = "eMail_Config_Port";
constexpr uint16_t kDefaultMailPort = 25;

// Whether the login may go in clear text where the server offers no TLS.
constexpr const char* kMailAllowPlainLoginKey = "eMail_Config_AllowPlainLogin";

bool StoredAllowPlainLogin(TAppSettings& settings) {
  return settings.ReadBool(kMailAllowPlainLoginKey, false);
}

uint16_t StoredMailPort(TAppSettings& settings) {
  const int32_t port = settings.ReadInteger(kMailPortKey, kDefaultMailPort);
  return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : kDefaultMailPort;
}

}  // namespace

struct TMainForm::TThreadNotifications {
  struct TBig {
    std::weak_ptr<TNotification> Rule;
    double Time = 0.0;
  };
  std::mutex Lock;
  std::vector<TBig> BigTimes;          // message times of Big rules of worker-thread messages
  std::vector<int32_t> FailedSources;  // sources whose command failed on a worker thread
};

void TMainForm::ConnectNotificationOptions() {
  if (!FThreadNotifications) FThreadNotifications = std::make_shared<TThreadNotifications>();
  SetMenuHandler("cmdEmailNotifications", [this] { EmailNotificationsClick(); });
  SetMenuHandler("cmdConfigEmailServer", [this] { ConfigEmailServerClick(); });
  SetMenuHandler("cmdBigNotifications", [this] { BigNotificationsClick(); });
  if (FNotifications) {
    // Rules of main-thread messages only: those of worker threads wait for
    // the display tick (ShowPendingThreadNotifications).
    FNotifications->SetShowBigMessage([this](const TNotificationPtr& rule) {
      if (QThread::currentThread() == thread()) ShowBigMessage(rule, FNotifyingTime);
    });
  }
}

void TMainForm::ConfigureMailSender() {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  const std::shared_ptr<const TEMailServerLogin> login = settings ? settings->GetEMailServerLogin() : nullptr;
  if (!login || login->Host().empty()) {
    FEMailSender.reset();
  } else {
    if (!FEMailSender) {
      const std::shared_ptr<TDebugConf> debug = GetDebugConf();
      FEMailSender = std::make_shared<TEMailSender>(debug ? debug->LogId() : -1);
    }
    FEMailSender->SetServerLogin(*login);
    FEMailSender->SetPort(StoredMailPort(*settings));
    FEMailSender->SetAllowPlainLogin(StoredAllowPlainLogin(*settings));
  }
  if (FNotifications) FNotifications->SetMailSender(FEMailSender);
}

void TMainForm::EmailNotificationsClick() {
  TFormEmailNotify2* dialog = AppForms().FormEmailNotify2;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!dialog || !FNotifications || !settings) return;
  Debug(dbgUserInput, "TMainForm.MenuClick cmdEmailNotifications");
  dialog->SetNotificationList(*FNotifications);
  if (!RunModalDialog(*dialog)) return;
  std::vector<TNotificationPtr> rules;
  for (int32_t i = 0; i < dialog->GetNotificationCount(); ++i) {
    if (const TNotificationPtr rule = dialog->GetNotification(i))
      rules.push_back(TNotification::CreateCopy(*rule));
  }
  FNotifications->ReplaceMailRules(std::move(rules));
  FNotifications->SaveSettings(*settings);
  settings->Save();
}

void TMainForm::ConfigEmailServerClick() {
  TFormConfigEmailServer* dialog = AppForms().FormConfigEmailServer;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!dialog || !settings) return;
  Debug(dbgUserInput, "TMainForm.MenuClick cmdConfigEmailServer");
  if (const std::shared_ptr<const TEMailServerLogin> login = settings->GetEMailServerLogin()) {
    dialog->SetHostName(login->Host());
    dialog->SetUserName(login->User());
    dialog->SetAuthNeeded(login->Auth());
    dialog->SetPassword(login->GetPlainPass());
    // "Ok" stores what the dialog shows: the stored sender and port, not
    // the form's defaults.
    dialog->SetSenderName(login->Sender());
    dialog->SetPort(StoredMailPort(*settings));
    dialog->SetAllowPlainLogin(StoredAllowPlainLogin(*settings));
  }
  if (!RunModalDialog(*dialog)) return;
  {
    TAppSettingsUpdate bracket(*settings);
    settings->SetEMailServerLogin(TEMailServerLogin::CreateFromValues(
        dialog->GetUserName(), dialog->GetHostName(), dialog->GetPassword(), dialog->GetSenderName(),
        dialog->GetAuthNeeded()));
    if (dialog->GetPort() != 0) settings->WriteInteger(kMailPortKey, dialog->GetPort());
    settings->WriteBool(kMailAllowPlainLoginKey, dialog->GetAllowPlainLogin());
  }
  Debug(dbgUserInput, "TMainForm.MenuClick cmdConfigEmailServer Host=" + dialog->GetHostName());
  ConfigureMailSender();
}

void TMainForm::BigNotificationsClick() {
  TFormBigNotify* dialog = AppForms().FormBigNotify;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!dialog || !FNotifications || !settings) return;
  Debug(dbgUserInput, "TMainForm.MenuClick cmdBigNotifications");
  dialog->SetNotificationList(*FNotifications);
  // The list changes the rules in place; they are saved however it closes.
  RunModalDialog(*dialog);
  FNotifications->SaveSettings(*settings);
  settings->Save();
}

void TMainForm::ShowBigMessage(const TNotificationPtr& rule, double time) {
  TFormBigMessage* window = AppForms().FormBigMessage;
  if (!window || !rule) return;
  window->setWindowTitle(QString::fromStdString(DateTimeToStr(time)));
  window->ShowNotification(rule);
}

void TMainForm::CommandFailed(int32_t source, bool fromThread) {
  if (!fromThread && QThread::currentThread() == thread()) {
    if (TInfoChild* info = GetInfoChild(source)) info->CmdFailed();
    return;
  }
  if (!FThreadNotifications) return;
  std::lock_guard lock(FThreadNotifications->Lock);
  FThreadNotifications->FailedSources.push_back(source);
}

void TMainForm::ShowPendingThreadNotifications() {
  if (!FThreadNotifications) return;
  std::vector<int32_t> failed;
  std::vector<TThreadNotifications::TBig> times;
  {
    std::lock_guard lock(FThreadNotifications->Lock);
    failed.swap(FThreadNotifications->FailedSources);
    times.swap(FThreadNotifications->BigTimes);
  }
  for (const int32_t source : failed) {
    if (TInfoChild* info = GetInfoChild(source)) info->CmdFailed();
  }
  if (!FNotifications) return;
  for (const TNotificationPtr& rule : FNotifications->TakeDeferredBigMessages()) {
    double time = GetClock().LocalNow();
    for (const TThreadNotifications::TBig& big : times) {
      if (big.Rule.lock() == rule) time = big.Time;
    }
    ShowBigMessage(rule, time);
  }
}

void TMainForm::NotifyAdded(const TMessageItem& item) {
  if (!FNotifications) return;
  try {
    const bool mainThread = QThread::currentThread() == thread();
    if (mainThread) FNotifyingTime = item.Time;
    TNotificationPtr bigRule;
    FNotifications->NotifyMessage(item, &bigRule);
    if (bigRule && !mainThread && FThreadNotifications) {
      std::lock_guard lock(FThreadNotifications->Lock);
      // Rules of earlier messages that are gone no longer need their time.
      std::erase_if(FThreadNotifications->BigTimes,
                    [](const TThreadNotifications::TBig& big) { return big.Rule.expired(); });
      FThreadNotifications->BigTimes.push_back({bigRule, item.Time});
    }
  } catch (const std::exception& e) {
    DebugException("TMainForm.NotifyMessage", e);
  }
}

// ---- Dialogs that list the sessions ----
void TMainForm::UpdateSessionDependentDialogs() {
  const std::shared_ptr<TSessionList> list = SessionList();
  if (!list) return;
  if (FDebugFilesForm) FDebugFilesForm->BuildSourceGroups(DebugSourcesOfSessionList());
  if (TFormEmailNotify2* mail = AppForms().FormEmailNotify2) mail->FillComboSource(*list);
  if (TFormTextViewSelection* text = AppForms().FormTextViewSelection) text->FillComboSource(list->Items());
}

}  // namespace zrv
