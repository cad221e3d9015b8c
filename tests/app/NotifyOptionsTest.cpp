// The main window's notification duties, reached as the operator reaches
// them: the Options entries open their dialogs (answered by a runner, never
// a modal loop) and their "Ok" stores the mail server, replaces the e-mail
// rules or saves the popup rules; the test mail and the notification mails
// reach a real SMTP server (aiosmtpd) on loopback; errors pop up the
// big-message window, also when a worker thread reports them. With a demo
// source made through "New Source...": its info window lies on the screen,
// a refused command resets its selectors and its log check boxes follow the
// log definitions.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <thread>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/BigMessageForm.h"
#include "dialogs/BigNotifyForm.h"
#include "dialogs/ConfigEmailServer.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/EmailNotifyForm2.h"
#include "dialogs/LogFileDefinition.h"
#include "foundation/Clock.h"
#include "foundation/ZRV_Common.h"
#include "logging/App_eMail.h"
#include "logging/Notifications.h"
#include "logging/SmtpPeer.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/InfoWin.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;
using testing::SmtpPeer;

// Errors of the errors-and-warnings table: "FHR Data missing" and
// "Transmit calibration data to device failed".
constexpr int32_t kFhrMissing = 102;
constexpr int32_t kCalibrationFailed = 95;

class NotifyOptionsTest : public testing::TAppFormsFixture {
 protected:
  // The next dialogs are answered by answer when they are a Form (else cancelled).
  template <class Form>
  void Answer(std::function<bool(Form&)> answer) {
    SetModalDialogRunner([this, answer](QDialog& shown) {
      ++dialogsShown;
      auto* dialog = dynamic_cast<Form*>(&shown);
      return dialog != nullptr && answer(*dialog);
    });
  }
  void Click(const char* entry) {
    QAction* action = form->FindMenuEntry(entry);
    ASSERT_NE(action, nullptr) << entry;
    action->trigger();
  }
  // A demo counter through the new-source action (the connection dialog
  // answered).
  void NewDemoSource() {
    Answer<TFormConnectionSettings>([](TFormConnectionSettings& d) {
      d.ConnectionButton(8)->click();
      d.DemoButton()->click();
      return d.OkClick();
    });
    form->SourceNewExecute(false);
    SetModalDialogRunner(nullptr);
  }
  // Configures the mail server through its entry, sending the test mail to
  // testAddress first.
  void ConfigureServer(uint16_t port, const std::string& testAddress) {
    Answer<TFormConfigEmailServer>([port, testAddress](TFormConfigEmailServer& d) {
      d.SetHostName("127.0.0.1");
      d.SetPort(port);
      d.SetSenderName("zrv@lab.test");
      d.SetTestTimeouts(10000, 10000);
      d.EmailInput()->setText(QString::fromStdString(testAddress));
      d.SendButton()->click();
      EXPECT_TRUE(ProcessEventsUntil([&d] { return !d.TestMailRunning(); }));
      return d.OkClick();
    });
    Click("cmdConfigEmailServer");
  }

  int dialogsShown = 0;
};

TEST_F(NotifyOptionsTest, MailServerAndRulesEntriesSendTestMailAndNotifications) {
  SmtpPeer peer;
  ConfigureServer(peer.Port(), "test@lab.test");
  ASSERT_EQ(dialogsShown, 1);
  ASSERT_TRUE(peer.WaitForRecords(1));
  EXPECT_EQ(peer.Records()[0].Rcpt, std::vector<std::string>{"test@lab.test"});
  EXPECT_EQ(peer.Records()[0].Header("Subject"), "Test EMail");
  ASSERT_EQ(boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(boxes.ShownBoxes()[0].Text, "Test Email Server Configuration: Ok");
  // The login is stored and the main sender exists with it.
  const auto login = settings->GetEMailServerLogin();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Host(), "127.0.0.1");
  EXPECT_EQ(login->Sender(), "zrv@lab.test");
  ASSERT_TRUE(form->MailSender());
  EXPECT_TRUE(form->Notifications()->HasMailSender());

  // A rule for every error, through the rules entry.
  Answer<TFormEmailNotify2>([](TFormEmailNotify2& d) {
    EXPECT_TRUE(d.LabelWarning()->isHidden());  // a server is configured now
    d.ClassEntries(ncErrorWarning).at(0)->click();
    d.EmailInput()->setText("ops@lab.test");
    d.SubjectInput()->setText("Lab alarm");
    d.AddButton()->click();
    return d.GetNotificationCount() == 1;
  });
  Click("cmdEmailNotifications");
  ASSERT_EQ(form->Notifications()->GetMailCount(), 1);
  EXPECT_EQ(settings->ReadInteger("Notification_Count", 0), 1);

  form->AddError(-1, kFhrMissing, 0, "Connection lost");
  ASSERT_TRUE(peer.WaitForRecords(2));
  EXPECT_EQ(peer.Records()[1].Rcpt, std::vector<std::string>{"ops@lab.test"});
  EXPECT_EQ(peer.Records()[1].Header("Subject"), "Lab alarm");

  // The dialog comes back with the stored values; emptying the host frees
  // the sender, and the rules lose it too.
  const uint16_t port = peer.Port();
  Answer<TFormConfigEmailServer>([port](TFormConfigEmailServer& d) {
    EXPECT_EQ(d.GetHostName(), "127.0.0.1");
    EXPECT_EQ(d.GetPort(), port);
    EXPECT_EQ(d.GetSenderName(), "zrv@lab.test");
    d.SetHostName("");
    return d.OkClick();
  });
  Click("cmdConfigEmailServer");
  EXPECT_FALSE(form->MailSender());
  EXPECT_FALSE(form->Notifications()->HasMailSender());
}

// The mail server entry with a login to a server that offers no TLS: by
// default the main sender refuses to send the login in clear text; the
// choice "Allow login without encryption" is stored with the server, given
// to the main sender and shown again.
TEST_F(NotifyOptionsTest, LoginInClearTextIsAChoiceStoredWithTheServer) {
  SmtpPeer peer({"--auth"});
  const uint16_t port = peer.Port();
  auto mail = [] {
    return TEMailSender::CreateMessage("zrv@lab.test", "ops@lab.test", "Lab alarm", {"body"});
  };
  Answer<TFormConfigEmailServer>([port](TFormConfigEmailServer& d) {
    d.SetHostName("127.0.0.1");
    d.SetPort(port);
    d.SetAuthNeeded(true);
    d.SetUserName("operator");
    d.SetPassword("s3cret-pw");
    EXPECT_FALSE(d.GetAllowPlainLogin());
    return d.OkClick();
  });
  Click("cmdConfigEmailServer");
  EXPECT_EQ(settings->ReadString("eMail_Config_AllowPlainLogin", "?"), "False");
  ASSERT_TRUE(form->MailSender());
  form->MailSender()->SetTimeouts(10000, 10000);
  const std::string refused = form->MailSender()->SendAndWait(mail());
  EXPECT_NE(refused.find("no secure connection for the login"), std::string::npos) << refused;
  EXPECT_TRUE(peer.Records().empty());

  Answer<TFormConfigEmailServer>([](TFormConfigEmailServer& d) {
    EXPECT_FALSE(d.GetAllowPlainLogin());
    d.AllowPlainLoginBox()->click();
    return d.OkClick();
  });
  Click("cmdConfigEmailServer");
  EXPECT_EQ(settings->ReadString("eMail_Config_AllowPlainLogin", "?"), "True");
  ASSERT_TRUE(form->MailSender());
  form->MailSender()->SetTimeouts(10000, 10000);
  EXPECT_EQ(form->MailSender()->SendAndWait(mail()), "");
  ASSERT_EQ(peer.Records().size(), 1u);
  EXPECT_EQ(peer.Records()[0].Auth, "LOGIN operator s3cret-pw");

  Answer<TFormConfigEmailServer>([](TFormConfigEmailServer& d) {
    EXPECT_TRUE(d.GetAllowPlainLogin());
    EXPECT_FALSE(d.PlainLoginWarning()->isHidden());
    return false;
  });
  Click("cmdConfigEmailServer");
  EXPECT_EQ(dialogsShown, 3);
}

TEST_F(NotifyOptionsTest, RulesEntryKeepsPopupRulesAndCancelChangesNothing) {
  form->AddError(-1, kFhrMissing, 0, "Connection lost");  // makes a Big rule
  auto mail = std::make_shared<TNotification>();
  mail->SetEnabled(true);
  mail->Source = -1;
  mail->Codes = {-1};
  mail->Address = "old@lab.test";
  mail->Subject = "old";
  form->Notifications()->Add(mail);
  ASSERT_EQ(form->Notifications()->Count(), 2);

  // Cancel: nothing changes.
  Answer<TFormEmailNotify2>([](TFormEmailNotify2& d) {
    d.RemoveButton()->setEnabled(true);
    d.SelectRule(0);
    d.RemoveButton()->click();
    return false;
  });
  Click("cmdEmailNotifications");
  EXPECT_EQ(form->Notifications()->GetMailCount(), 1);

  // "Ok" after removing the old rule and adding an info rule.
  Answer<TFormEmailNotify2>([](TFormEmailNotify2& d) {
    EXPECT_EQ(d.GetNotificationCount(), 1);  // the Big rule is not shown
    d.SelectRule(0);
    d.RemoveButton()->click();
    d.ComboPreSelect()->setCurrentIndex(ncInfo);
    d.ClassEntries(ncInfo).at(0)->click();
    d.EmailInput()->setText("info@lab.test");
    d.SubjectInput()->setText("infos");
    d.AddButton()->click();
    return true;
  });
  Click("cmdEmailNotifications");
  const std::vector<TNotificationPtr> rules = form->Notifications()->Items();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->Mode, nmBig);
  EXPECT_EQ(rules[1]->Address, "info@lab.test");
  EXPECT_EQ(rules[1]->MessageClass, ncInfo);
  EXPECT_EQ(settings->ReadString("Notification_1_Codes", ""), "-2");  // saved at once
}

TEST_F(NotifyOptionsTest, ErrorsPopUpTheBigMessageWindowAndPopupEntrySwitchesThemOff) {
  form->LosGehts();
  TFormBigMessage* big = AppForms().FormBigMessage;
  ASSERT_NE(big, nullptr);
  form->AddError(-1, kFhrMissing, 0, "Connection lost");
  EXPECT_TRUE(big->isVisible());
  EXPECT_EQ(big->Memo1()->text(), "All: Connection lost");

  // From a worker thread the window waits for the display tick.
  big->hide();
  std::thread worker([this] { form->AddErrorThread(-1, kCalibrationFailed, 0, "Source gone"); });
  worker.join();
  EXPECT_FALSE(big->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([big] { return big->isVisible(); }));
  EXPECT_EQ(big->Memo1()->text(), "All: Source gone");
  EXPECT_FALSE(big->windowTitle().isEmpty());  // the message's time

  // The popup list switches the first rule off; the list is saved.
  Answer<TFormBigNotify>([](TFormBigNotify& d) {
    EXPECT_EQ(d.RuleCount(), 2);
    d.CheckRule(0, false);
    d.OkButton()->click();
    return true;
  });
  Click("cmdBigNotifications");
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_FALSE(form->Notifications()->GetItem(0)->Enabled());
  EXPECT_EQ(settings->ReadInteger("Notification_Count", 0), 1);  // the switched-off rule
  big->hide();
  form->AddError(-1, kFhrMissing, 0, "Connection lost");
  EXPECT_FALSE(big->isVisible());
}

TEST_F(NotifyOptionsTest, NewSourceInfoWindowFollowsCommandsAndLogDefinitions) {
  form->LosGehts();
  NewDemoSource();
  // The log definition offers the counter's parts once its first values
  // have told them.
  ASSERT_TRUE(ProcessEventsUntil([] {
    const std::shared_ptr<TSessionItem> s = GetSessionItem(0);
    const TTavroSessionItem* counter = s ? s->AsTavroSessionItem() : nullptr;
    return counter != nullptr && counter->HasQMJ();
  }));
  TInfoChild* info = form->GetInfoChild(0);
  ASSERT_NE(info, nullptr);
  // The dialogs that offer a source list the new one.
  EXPECT_EQ(AppForms().FormEmailNotify2->ComboSource()->count(), 2);  // "- All -", "A"
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GE(info->x(), screen.left());
  EXPECT_LE(info->x() + info->width(), screen.right() + 1);
  EXPECT_GE(info->y(), screen.top());
  EXPECT_LT(info->y(), screen.bottom());

  // A log definition added through "New Log Configuration..." brings its
  // check box; removing it takes the box away.
  form->SetLogDefinitionRunner([](TFormLogFileDefinition& dialog) {
    dialog.SelectSource(0);
    if (!dialog.SourceBox(0)->isChecked()) dialog.SourceBox(0)->click();
    dialog.AddClick();
    EXPECT_EQ(dialog.PanelCount(), 1);
    // The first log type the counter's mode offers.
    for (int32_t type = 0; type < 7; ++type) {
      if (QCheckBox* box = dialog.TypeBox(0, type); box && box->isEnabled()) {
        dialog.SetTypeChecked(0, type, true);
        break;
      }
    }
    dialog.SelectAll(0, true);
    return dialog.OkEnabled() && dialog.OkClick();
  });
  ASSERT_TRUE(info->LogBoxes().empty());
  form->Actions()->Find("LogNewDef")->trigger();
  ASSERT_EQ(info->LogBoxes().size(), 1u);
  EXPECT_EQ(info->LogBoxes()[0]->text(), "Log 1");
  form->MenuLogRemoveDefClick(0);
  EXPECT_TRUE(info->LogBoxes().empty());

  // A refused command: the device is closed, so the scrambler request is
  // refused (code 76) and the selectors no longer show it pending.
  GetSessionItem(0)->CloseDevice(true);
  info->ScramblerButton(1)->click();
  // The session reports it as a worker would: the next display tick resets.
  EXPECT_TRUE(ProcessEventsUntil([info] { return !TInfoChild::IsPending(info->LabelScrambler()); }));
  EXPECT_FALSE(info->ScramblerButton(1)->isChecked());
  bool refused = false;
  for (const TMessageItem& item : form->MessageItems()) refused = refused || item.Code == 76;
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace zrv
