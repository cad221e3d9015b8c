/*
 * Shows the mail server settings as typed and can try them out with a real test mail. The setters
 * fill the inputs, AuthNeededClick derives from the check boxes which of them are usable, and the
 * getters read them back for SendClick and the caller. SendClick checks the inputs, builds a
 * temporary sender and starts a worker thread; the worker's result comes back through FHandOver to
 * TestMailDone on the main thread. FTestMail links the two ends: it owns the thread, and while it
 * is set a second test is refused.
 */
#include "dialogs/ConfigEmailServer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "dialogs/DialogCommon.h"
#include "dialogs/NotificationInput.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/App_eMail.h"

namespace zrv {

namespace {

constexpr const char* kCaption = "Configure Email Server";

// Runs a handler called from a Qt signal and logs a std::exception under the handler's name,
// because exceptions must not travel through Qt's signal delivery. Exceptions of other types are
// not caught here.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormConfigEmailServer.") + name, e);
  }
}

int32_t DebugLogId() {
  const auto conf = GetDebugConf();
  return conf ? conf->LogId() : -1;
}

}  // namespace

// The worker owns the temporary sender, so the sender is freed (and its
// mail thread joined) off the main thread; the dialog only keeps the means
// to give the test up.
struct TFormConfigEmailServer::TTestMail {
  // Weak, so that the worker holds the lasting reference and decides when the sender is freed.
  // Once the worker has let go of it, lock() gives null and there is nothing left to abort.
  std::weak_ptr<TEMailSender> Sender;
  std::thread Thread;

  // Abort has to come before the join: the other way round, the main thread would wait for the
  // mail to run to its normal end or time-out. The strong reference taken for Abort ends with the
  // if statement, so it is not held during the join.
  ~TTestMail() {
    if (const auto sender = Sender.lock()) sender->Abort();
    if (Thread.joinable()) Thread.join();
  }
};

TFormConfigEmailServer::TFormConfigEmailServer(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);

  FOutServerBox = new QGroupBox(" Outgoing Mail Server: ", this);
  auto* grid = new QGridLayout(FOutServerBox);
  FUserNameInput = new QLineEdit(FOutServerBox);
  FUserNameInput->setToolTip("e.g. notify@example.com");
  FHostNameInput = new QLineEdit(FOutServerBox);
  FHostNameInput->setToolTip("e.g. smtp.example.com");
  FAuthNeeded = new QCheckBox("Authentification needed", FOutServerBox);
  FPasswordInput = new QLineEdit(FOutServerBox);
  FPasswordInput->setEchoMode(QLineEdit::Password);
  FShowPassword = new QCheckBox("Show Password", FOutServerBox);
  FPortInput = new QLineEdit("25", FOutServerBox);
  FPortInput->setMaxLength(5);
  FSenderNameInput = new QLineEdit(TEMailServerLogin::kDefaultSender, FOutServerBox);
  FAllowPlainLogin = new QCheckBox("Allow login without encryption", FOutServerBox);
  // Broken by hand, not wrapped: a wrapped label's height follows its width,
  // which the layout does not pass on to the window's minimum size, so it
  // could be cut; fixed lines give the layout a true minimum.
  FPlainLoginWarning = new QLabel(
      "Warning: where the server offers no encryption,\n"
      "account name and password cross the network\n"
      "in clear text.",
      FOutServerBox);
  FPlainLoginWarning->setWordWrap(false);
  FPlainLoginWarning->setStyleSheet("color: #b00000");
  grid->addWidget(new QLabel("SMTP Host: ", FOutServerBox), 0, 0);
  grid->addWidget(FHostNameInput, 0, 1);
  grid->addWidget(new QLabel("Port:", FOutServerBox), 0, 2);
  grid->addWidget(FPortInput, 0, 3);
  grid->addWidget(FAuthNeeded, 1, 1);
  grid->addWidget(new QLabel("Account Name:", FOutServerBox), 2, 0);
  grid->addWidget(FUserNameInput, 2, 1, 1, 3);
  grid->addWidget(new QLabel("Password:", FOutServerBox), 3, 0);
  grid->addWidget(FPasswordInput, 3, 1);
  grid->addWidget(FShowPassword, 3, 2, 1, 2);
  grid->addWidget(new QLabel("Email Sender:", FOutServerBox), 4, 0);
  grid->addWidget(FSenderNameInput, 4, 1, 1, 3);
  grid->addWidget(FAllowPlainLogin, 5, 1, 1, 3);
  grid->addWidget(FPlainLoginWarning, 6, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  layout->addWidget(FOutServerBox);

  auto* test = new QGroupBox(" Test Email Server Configuration: ", this);
  auto* testGrid = new QGridLayout(test);
  FEmailInput = new QLineEdit(test);
  FSend = new QPushButton("Send", test);
  FProgressLabel = new QLabel(test);
  FProgress = new QProgressBar(test);
  FProgress->setRange(0, 0);  // busy: the sender says nothing until it is done
  FProgress->setTextVisible(false);
  FProgress->hide();
  testGrid->addWidget(new QLabel("Email Address", test), 0, 0);
  testGrid->addWidget(FEmailInput, 0, 1);
  testGrid->addWidget(FSend, 0, 2);
  testGrid->addWidget(FProgressLabel, 1, 0, 1, 2);
  testGrid->addWidget(FProgress, 1, 2);
  testGrid->setColumnStretch(1, 1);
  layout->addWidget(test);

  auto* bottom = new QHBoxLayout;
  FCancel = new QPushButton("Cancel", this);
  FOk = new QPushButton("Ok", this);
  FOk->setDefault(true);
  bottom->addStretch();
  bottom->addWidget(FCancel);
  bottom->addWidget(FOk);
  layout->addLayout(bottom);

  connect(FAuthNeeded, &QCheckBox::toggled, this,
          [this](bool) { Guarded("cbAuthNeededClick", [this] { AuthNeededClick(); }); });
  // Shares AuthNeededClick with the box above, since the warning's visibility depends on both
  // boxes.
  connect(FAllowPlainLogin, &QCheckBox::toggled, this,
          [this](bool) { Guarded("cbAllowPlainLoginClick", [this] { AuthNeededClick(); }); });
  connect(FShowPassword, &QCheckBox::toggled, this,
          [this](bool) { Guarded("cbShowPasswordClick", [this] { ShowPasswordClick(); }); });
  connect(FSend, &QPushButton::clicked, this, [this] { Guarded("btnSendClick", [this] { SendClick(); }); });
  connect(FOk, &QPushButton::clicked, this, [this] { Guarded("btnOkClick", [this] { OkClick(); }); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Applies the starting state: both boxes are off and toggled has not been emitted yet, so
  // without this call the account inputs would start enabled and the warning visible.
  AuthNeededClick();
  resize(432, 276 - 32 + 40);
}

// Defined here because the unique_ptr needs the complete TTestMail to delete it. FTestMail is
// declared after FHandOver and so is destroyed first: the worker is joined while the hand-over
// still exists.
TFormConfigEmailServer::~TFormConfigEmailServer() = default;

std::string TFormConfigEmailServer::GetUserName() const {
  return FromQ(FUserNameInput->text());
}
void TFormConfigEmailServer::SetUserName(const std::string& text) {
  FUserNameInput->setText(ToQ(text));
}
std::string TFormConfigEmailServer::GetHostName() const {
  return FromQ(FHostNameInput->text());
}
void TFormConfigEmailServer::SetHostName(const std::string& text) {
  FHostNameInput->setText(ToQ(text));
}
bool TFormConfigEmailServer::GetAuthNeeded() const {
  return FAuthNeeded->isChecked();
}
// setChecked emits toggled only when the state changes, so the explicit call brings the inputs up
// to date even if the value was already set. SetAllowPlainLogin and SetPassword call their
// handlers for the same reason.
void TFormConfigEmailServer::SetAuthNeeded(bool value) {
  FAuthNeeded->setChecked(value);
  AuthNeededClick();
}
std::string TFormConfigEmailServer::GetPassword() const {
  return FromQ(FPasswordInput->text());
}
void TFormConfigEmailServer::SetPassword(const std::string& text) {
  FPasswordInput->setText(ToQ(text));
  FShowPassword->setChecked(false);
  ShowPasswordClick();
}
// Trims first, so a box holding only blanks counts as empty too and gives the default sender.
std::string TFormConfigEmailServer::GetSenderName() const {
  const std::string sender = FromQ(FSenderNameInput->text().trimmed());
  return sender.empty() ? std::string(TEMailServerLogin::kDefaultSender) : sender;
}
void TFormConfigEmailServer::SetSenderName(const std::string& text) {
  FSenderNameInput->setText(ToQ(text));
}
bool TFormConfigEmailServer::GetAllowPlainLogin() const {
  return FAllowPlainLogin->isChecked();
}
void TFormConfigEmailServer::SetAllowPlainLogin(bool value) {
  FAllowPlainLogin->setChecked(value);
  AuthNeededClick();
}
// Folds every text that ParseSmtpPort refuses into 0, the value OkClick and SendClick test for
// before they show the error box.
uint16_t TFormConfigEmailServer::GetPort() const {
  return ParseSmtpPort(FromQ(FPortInput->text())).value_or(0);
}
void TFormConfigEmailServer::SetPort(uint16_t port) {
  FPortInput->setText(QString::number(port));
}

// Read when SendClick sets up its sender, so new values count from the next test on.
void TFormConfigEmailServer::SetTestTimeouts(int64_t connectMs, int64_t transferMs) {
  FConnectMs = connectMs;
  FTransferMs = transferMs;
}

// Derives the whole enabled state from the boxes, so it can be called at any time and in any
// order. Disabling an input keeps its text: with authentication off, GetUserName and GetPassword
// still return what was typed, and GetAuthNeeded has to be asked as well.
void TFormConfigEmailServer::AuthNeededClick() {
  const bool on = FOutServerBox->isEnabled() && FAuthNeeded->isChecked();
  FUserNameInput->setEnabled(on);
  FPasswordInput->setEnabled(on);
  FShowPassword->setEnabled(on);
  // The choice matters only for a login; its warning shows while it is on.
  FAllowPlainLogin->setEnabled(on);
  FPlainLoginWarning->setVisible(on && FAllowPlainLogin->isChecked());
}

void TFormConfigEmailServer::ShowPasswordClick() {
  FPasswordInput->setEchoMode(FShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TFormConfigEmailServer::FocusTo(QWidget* widget) {
  FFocusTarget = widget;
  widget->setFocus();
}

bool TFormConfigEmailServer::TestMailRunning() const {
  return FTestMail != nullptr;
}

// Checks only the port; the host name is not required here, as it is for a test mail. On failure
// the dialog stays open with the focus on the port box.
bool TFormConfigEmailServer::OkClick() {
  if (GetPort() == 0) {
    ShowErrorBox(InvalidPortText(FromQ(FPortInput->text())), kCaption);
    FocusTo(FPortInput);
    return false;
  }
  accept();
  return true;
}

// Checks host, address and port in this order and stops at the first failure, with an error box
// and the focus on that input. The getters are read here on the main thread; the worker gets only
// finished objects and touches no widget.
bool TFormConfigEmailServer::SendClick() {
  if (FTestMail) return false;
  const std::string host = GetHostName();
  const std::string address = FromQ(FEmailInput->text().trimmed());
  if (FHostNameInput->text().trimmed().isEmpty()) {
    ShowErrorBox("SMTP Host name missing", kCaption);
    FocusTo(FHostNameInput);
    return false;
  }
  if (address.empty()) {
    ShowErrorBox("Email Address missing", kCaption);
    FocusTo(FEmailInput);
    return false;
  }
  const uint16_t port = GetPort();
  if (port == 0) {
    ShowErrorBox(InvalidPortText(FromQ(FPortInput->text())), kCaption);
    FocusTo(FPortInput);
    return false;
  }
  // Covers the building of login and message as well as the start of the thread. If one of them
  // throws, FTestMail is still null and the Send button still enabled, so the user can try again.
  try {
    const std::string sender = GetSenderName();
    auto mailSender = std::make_shared<TEMailSender>(DebugLogId());
    const auto login =
        TEMailServerLogin::CreateFromValues(GetUserName(), host, GetPassword(), sender, GetAuthNeeded());
    mailSender->SetServerLogin(*login);
    mailSender->SetPort(port);
    mailSender->SetAllowPlainLogin(GetAllowPlainLogin());
    mailSender->SetTimeouts(FConnectMs, FTransferMs);
    // The log text is given only whether a password is present, not the password itself.
    Debug(dbgUserInput,
          TestMailLoginText(host, GetUserName(), !GetPassword().empty(), GetAuthNeeded(), sender));
    Debug(dbgUserInput, "ConfigEmailServer TestMail to " + address);
    auto message = TEMailSender::CreateMessage(sender, address, "Test EMail",
                                               {"Test email", "Test outgoing email server configuration"});

    auto job = std::make_unique<TTestMail>();
    // Must be taken before the capture below moves mailSender away; afterwards the pointer is null
    // and the destructor of TTestMail could no longer abort the test.
    job->Sender = mailSender;
    // The poster is fetched on the main thread and copied into the worker. The captured this is
    // used only inside the posted function, which runs on the main thread, not by the worker
    // itself.
    job->Thread = std::thread([this, post = FHandOver.Poster(), mailSender = std::move(mailSender),
                               message = std::move(message)]() mutable {
      // An empty result means success. An exception becomes a text here, because one that left the
      // thread function would terminate the program.
      std::string result;
      try {
        result = mailSender->SendAndWait(std::move(message));
      } catch (const std::exception& e) {
        result = "Configuration failure: " + std::string(e.what());
      }
      mailSender.reset();  // joins the mail thread here, not on the main thread
      // Dropped when the dialog is gone by then.
      post([this, result] { TestMailDone(result); });
    });
    // Storing the job after the thread has started is early enough: TestMailDone runs on the main
    // thread, which is still busy here, so even a very fast worker cannot report before FTestMail
    // is set.
    FTestMail = std::move(job);
  } catch (const std::exception& e) {
    ShowErrorBox("Configuration failure: " + std::string(e.what()), kCaption);
    return false;
  }
  FSend->setEnabled(false);
  FProgressLabel->setText(ToQ("Sending test email to " + address + " ..."));
  FProgress->show();
  return true;
}

// Frees the job before it shows a box or calls OnTestMailDone, so a new test can be started from
// that callback.
void TFormConfigEmailServer::TestMailDone(const std::string& result) {
  FTestMail.reset();  // the worker has finished: this joins at once
  FSend->setEnabled(true);
  FProgress->hide();
  FProgressLabel->setText(ToQ(result.empty() ? "Test email sent" : "Test email failed"));
  if (result.empty()) {
    ShowInfoBox("Test Email Server Configuration: Ok", kCaption);
  } else {
    ShowErrorBox(result, kCaption);
    // Moves the focus to the input the error text points to; with other outcomes of TestMailFocus
    // the focus stays where it is.
    switch (TestMailFocus(result)) {
      case TTestMailFocus::Host:
        FocusTo(FHostNameInput);
        break;
      case TTestMailFocus::Recipient:
        FocusTo(FEmailInput);
        break;
      case TTestMailFocus::UserName:
        FocusTo(FUserNameInput);
        break;
    }
  }
  // Called last, when button, label and focus already show the outcome. The test is needed because
  // calling an empty std::function throws.
  if (OnTestMailDone) OnTestMailDone(result);
}

}  // namespace zrv
