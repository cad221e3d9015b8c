// The mail server dialog "Configure Email Server": SMTP host, account name,
// authentication, password, port and sender address of the notification
// mails, with a test mail sent with the values as typed. A login goes only
// over TLS unless "Allow login without encryption" is checked (off by
// default, with a warning beside it).
//
// The caller fills it from the stored login (the setters), shows it modally
// and after "Ok" builds a new login from the getters (GetPort for the
// sender's port). Nothing is stored by the dialog.
//
// The test mail goes through a temporary sender on a worker thread of its
// own, so the window stays alive while the server is slow (up to the
// sender's 2 minutes): the dialog shows that it is sending and reports the
// result when it comes, on the main thread. Closing the dialog does not stop
// the test; destroying it gives the test up and joins the worker.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/HandOver.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zrv {

class TFormConfigEmailServer : public QDialog {
 public:
  explicit TFormConfigEmailServer(QWidget* parent = nullptr);
  ~TFormConfigEmailServer() override;

  std::string GetUserName() const;
  void SetUserName(const std::string& text);
  std::string GetHostName() const;
  void SetHostName(const std::string& text);
  bool GetAuthNeeded() const;
  void SetAuthNeeded(bool value);
  std::string GetPassword() const;
  // Always leaves the password masked.
  void SetPassword(const std::string& text);
  // The typed sender, or the default sender when the box is empty.
  std::string GetSenderName() const;
  void SetSenderName(const std::string& text);
  // "Allow login without encryption": a login may go in clear text where
  // the server offers no TLS.
  bool GetAllowPlainLogin() const;
  void SetAllowPlainLogin(bool value);
  // The port box's port; 0 when it holds no valid port.
  uint16_t GetPort() const;
  void SetPort(uint16_t port);

  // "Send": false when refused at once (error box) or a test is running.
  bool SendClick();
  bool TestMailRunning() const;
  // "Ok": false (error box) while the port box holds no valid port.
  bool OkClick();
  // Called on the main thread with each test mail's result (empty: sent).
  std::function<void(const std::string& result)> OnTestMailDone;
  // Tuning for tests: the temporary sender's connect and transfer time-outs.
  void SetTestTimeouts(int64_t connectMs, int64_t transferMs);

  QLineEdit* UserNameInput() const { return FUserNameInput; }
  QLineEdit* HostNameInput() const { return FHostNameInput; }
  QCheckBox* AuthNeededBox() const { return FAuthNeeded; }
  QLineEdit* PasswordInput() const { return FPasswordInput; }
  QCheckBox* ShowPasswordBox() const { return FShowPassword; }
  QCheckBox* AllowPlainLoginBox() const { return FAllowPlainLogin; }
  QLabel* PlainLoginWarning() const { return FPlainLoginWarning; }
  QLineEdit* PortInput() const { return FPortInput; }
  QLineEdit* SenderNameInput() const { return FSenderNameInput; }
  QLineEdit* EmailInput() const { return FEmailInput; }
  QPushButton* SendButton() const { return FSend; }
  QLabel* ProgressLabel() const { return FProgressLabel; }
  QGroupBox* OutServerBox() const { return FOutServerBox; }
  // The box that should hold the focus (the window may not have it).
  QWidget* FocusTarget() const { return FFocusTarget; }

 private:
  struct TTestMail;
  void AuthNeededClick();
  void ShowPasswordClick();
  void TestMailDone(const std::string& result);
  void FocusTo(QWidget* widget);

  // The test mail's outcome on its way from the worker to this dialog.
  THandOver FHandOver{this};
  std::unique_ptr<TTestMail> FTestMail;
  int64_t FConnectMs = 30000;
  int64_t FTransferMs = 60000;
  QWidget* FFocusTarget = nullptr;
  QGroupBox* FOutServerBox;
  QLineEdit* FUserNameInput;
  QLineEdit* FHostNameInput;
  QCheckBox* FAuthNeeded;
  QLineEdit* FPasswordInput;
  QCheckBox* FShowPassword;
  QCheckBox* FAllowPlainLogin;
  QLabel* FPlainLoginWarning;
  QLineEdit* FPortInput;
  QLineEdit* FSenderNameInput;
  QLineEdit* FEmailInput;
  QPushButton* FSend;
  QLabel* FProgressLabel;
  QProgressBar* FProgress;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
