// The mail server dialog offscreen: the login boxes, the checks before a
// test mail, and the test mail against a real SMTP server (aiosmtpd) on
// loopback, sent off the main thread: success, a refused recipient, a closed
// port, and a dialog destroyed while its test waits on a silent server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>

#include "dialogs/ConfigEmailServer.h"
#include "dialogs/DialogTestSupport.h"
#include "foundation/ZRV_Common.h"
#include "logging/SmtpPeer.h"

namespace zrv {
namespace {

using testing::ClosedLoopbackPort;
using testing::SmtpPeer;

class ConfigEmailServerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxes(&boxes); }
  void TearDown() override { SetMessageBoxes(nullptr); }
  std::vector<std::string> Boxes() const { return testing::ShownBoxTexts(boxes); }
  // Runs the event loop until the test mail has reported (bounded).
  bool WaitForResult() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (form.TestMailRunning() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !form.TestMailRunning();
  }
  void Prepare(uint16_t port, const std::string& to) {
    form.SetHostName("127.0.0.1");
    form.SetPort(port);
    form.EmailInput()->setText(QString::fromStdString(to));
    form.SetTestTimeouts(5000, 5000);
  }

  TNonInteractiveMessageBoxes boxes;
  TFormConfigEmailServer form;
};

TEST_F(ConfigEmailServerTest, LoginBoxesFollowAuthenticationAndThePasswordStaysMasked) {
  EXPECT_EQ(form.PortInput()->text(), "25");
  EXPECT_FALSE(form.GetAuthNeeded());
  EXPECT_FALSE(form.UserNameInput()->isEnabled());
  EXPECT_FALSE(form.PasswordInput()->isEnabled());
  EXPECT_FALSE(form.ShowPasswordBox()->isEnabled());
  form.SetAuthNeeded(true);
  EXPECT_TRUE(form.UserNameInput()->isEnabled());
  EXPECT_TRUE(form.PasswordInput()->isEnabled());
  EXPECT_TRUE(form.ShowPasswordBox()->isEnabled());
  form.AuthNeededBox()->click();
  EXPECT_FALSE(form.PasswordInput()->isEnabled());
  form.AuthNeededBox()->click();

  form.ShowPasswordBox()->click();
  EXPECT_EQ(form.PasswordInput()->echoMode(), QLineEdit::Normal);
  form.SetPassword("s3cret");
  EXPECT_EQ(form.PasswordInput()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(form.ShowPasswordBox()->isChecked());
  EXPECT_EQ(form.GetPassword(), "s3cret");

  form.SenderNameInput()->clear();
  EXPECT_EQ(form.GetSenderName(), "ZRV_App@localhost");
  form.SetSenderName("lab@x.test");
  EXPECT_EQ(form.GetSenderName(), "lab@x.test");
  form.PortInput()->setText("70000");
  EXPECT_EQ(form.GetPort(), 0);
  EXPECT_FALSE(form.OkClick());
  form.SetPort(587);
  EXPECT_EQ(form.GetPort(), 587);
  EXPECT_TRUE(form.OkClick());
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"Configure Email Server | Invalid SMTP port: 70000, valid: 1..65535"});
}

TEST_F(ConfigEmailServerTest, NothingIsSentWithoutHostAddressOrPort) {
  EXPECT_FALSE(form.SendClick());
  EXPECT_EQ(form.FocusTarget(), form.HostNameInput());
  form.SetHostName("127.0.0.1");
  EXPECT_FALSE(form.SendClick());
  EXPECT_EQ(form.FocusTarget(), form.EmailInput());
  form.EmailInput()->setText("ops@lab.test");
  form.PortInput()->setText("x");
  EXPECT_FALSE(form.SendClick());
  EXPECT_FALSE(form.TestMailRunning());
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{"Configure Email Server | SMTP Host name missing",
                                      "Configure Email Server | Email Address missing",
                                      "Configure Email Server | Invalid SMTP port: x, valid: 1..65535"}));
}

TEST_F(ConfigEmailServerTest, TestMailArrivesFromTheDefaultSender) {
  SmtpPeer peer;
  Prepare(peer.Port(), "ops@lab.test");
  form.SenderNameInput()->clear();
  std::vector<std::string> results;
  form.OnTestMailDone = [&](const std::string& r) { results.push_back(r); };
  ASSERT_TRUE(form.SendClick());
  // The window goes on while the mail is under way.
  EXPECT_TRUE(form.TestMailRunning());
  EXPECT_FALSE(form.SendButton()->isEnabled());
  EXPECT_EQ(form.ProgressLabel()->text(), "Sending test email to ops@lab.test ...");
  EXPECT_FALSE(form.SendClick());  // one test at a time
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(results, std::vector<std::string>{""});
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"Configure Email Server | Test Email Server Configuration: Ok"});
  EXPECT_TRUE(form.SendButton()->isEnabled());

  ASSERT_TRUE(peer.WaitForRecords(1));
  const auto record = peer.Records()[0];
  EXPECT_EQ(record.From, "ZRV_App@localhost");
  EXPECT_EQ(record.Rcpt, std::vector<std::string>{"ops@lab.test"});
  EXPECT_EQ(record.Header("Subject"), "Test EMail");
  EXPECT_EQ(record.Body(),
            (std::vector<std::string>{"Test email", "Test outgoing email server configuration"}));
}

TEST_F(ConfigEmailServerTest, FailuresPutTheFocusOnTheBoxTheyName) {
  {
    SmtpPeer peer({"--refuse", "bad@x.test"});
    Prepare(peer.Port(), "bad@x.test");
    ASSERT_TRUE(form.SendClick());
    ASSERT_TRUE(WaitForResult());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Configure Email Server | send eMail failed: recipient refused", 0), 0u)
        << shown[0];
    EXPECT_EQ(form.FocusTarget(), form.EmailInput());
  }
  Prepare(ClosedLoopbackPort(), "ops@lab.test");
  ASSERT_TRUE(form.SendClick());
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(Boxes().back(), "Configure Email Server | Connection to host 127.0.0.1 failed");
  EXPECT_EQ(form.FocusTarget(), form.HostNameInput());
  EXPECT_EQ(form.ProgressLabel()->text(), "Test email failed");
}

// A login goes only over TLS: against a server that offers none the test
// mail fails and says how to go on. "Allow login without encryption" is
// off by default, usable only with a login, and shows its warning while on;
// with it the test mail goes.
TEST_F(ConfigEmailServerTest, LoginWithoutEncryptionOnlyWhenChosenWithAWarningBeside) {
  SmtpPeer peer({"--auth"});
  Prepare(peer.Port(), "ops@lab.test");
  EXPECT_FALSE(form.GetAllowPlainLogin());
  EXPECT_FALSE(form.AllowPlainLoginBox()->isEnabled());
  EXPECT_TRUE(form.PlainLoginWarning()->isHidden());
  form.SetAuthNeeded(true);
  form.SetUserName("operator");
  form.SetPassword("s3cret-pw");
  EXPECT_TRUE(form.AllowPlainLoginBox()->isEnabled());
  EXPECT_FALSE(form.AllowPlainLoginBox()->isChecked());
  EXPECT_TRUE(form.PlainLoginWarning()->isHidden());

  ASSERT_TRUE(form.SendClick());
  ASSERT_TRUE(WaitForResult());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(
      Boxes()[0].rfind("Configure Email Server | Connection to host 127.0.0.1 failed: no secure connection "
                       "for the login (",
                       0),
      0u)
      << Boxes()[0];
  EXPECT_EQ(form.FocusTarget(), form.HostNameInput());
  EXPECT_TRUE(peer.Records().empty());

  form.AllowPlainLoginBox()->click();
  EXPECT_TRUE(form.GetAllowPlainLogin());
  EXPECT_FALSE(form.PlainLoginWarning()->isHidden());
  EXPECT_NE(form.PlainLoginWarning()->text().indexOf("clear text"), -1);
  ASSERT_TRUE(form.SendClick());
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(Boxes().back(), "Configure Email Server | Test Email Server Configuration: Ok");
  ASSERT_EQ(peer.Records().size(), 1u);
  EXPECT_EQ(peer.Records()[0].Auth, "LOGIN operator s3cret-pw");

  // Without a login the choice is out of reach (and changes nothing).
  form.AuthNeededBox()->click();
  EXPECT_FALSE(form.AllowPlainLoginBox()->isEnabled());
  EXPECT_TRUE(form.PlainLoginWarning()->isHidden());
}

// The warning beside "Allow login without encryption" is read whole: at the
// dialog's default size, while a test mail is under way (progress bar shown)
// and after it failed (result line), the label gets at least its size hint
// and lies inside its group's contents and the dialog.
TEST_F(ConfigEmailServerTest, ThePlainLoginWarningIsReadableWhole) {
  form.SetAuthNeeded(true);
  form.SetAllowPlainLogin(true);
  form.show();
  const auto expectReadable = [this](const char* when) {
    SCOPED_TRACE(when);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QLabel* warning = form.PlainLoginWarning();
    ASSERT_TRUE(warning->isVisible());
    const QSize hint = warning->sizeHint();
    EXPECT_GE(warning->width(), hint.width()) << warning->width() << " < " << hint.width();
    EXPECT_GE(warning->height(), hint.height()) << warning->height() << " < " << hint.height();
    if (warning->wordWrap()) {
      EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    }
    EXPECT_TRUE(form.OutServerBox()->contentsRect().contains(warning->geometry())) << when;
    EXPECT_TRUE(form.rect().contains(form.OutServerBox()->geometry())) << when;
    EXPECT_NE(warning->text().indexOf("clear text"), -1);
  };
  expectReadable("at the default size");
  Prepare(ClosedLoopbackPort(), "ops@lab.test");
  ASSERT_TRUE(form.SendClick());
  expectReadable("while sending");
  ASSERT_TRUE(WaitForResult());
  expectReadable("after the send");
}

TEST_F(ConfigEmailServerTest, DestroyingTheDialogGivesAWaitingTestUp) {
  SmtpPeer mute({"--mute"});  // accepts and never greets
  const auto start = std::chrono::steady_clock::now();
  {
    TFormConfigEmailServer dialog;
    dialog.SetHostName("127.0.0.1");
    dialog.SetPort(mute.Port());
    dialog.EmailInput()->setText("ops@lab.test");
    dialog.SetTestTimeouts(60000, 60000);
    bool reported = false;
    dialog.OnTestMailDone = [&](const std::string&) { reported = true; };
    ASSERT_TRUE(dialog.SendClick());
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
  }
  QCoreApplication::processEvents();  // a late result finds no dialog
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace zrv
