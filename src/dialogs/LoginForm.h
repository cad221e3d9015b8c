// The remote-login dialog: the operator's 8-hex-digit password, from which
// the main window builds the token of the counter's login command
// (dialogs/ConfigDeviceInput.h, BuildLoginToken). Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

namespace zrv {

class TFormLogin : public QDialog {
 public:
  explicit TFormLogin(QWidget* parent = nullptr);

  // The number of the last accepted password.
  uint32_t LoginNumber() const { return FLoginNumber; }
  // A fresh token from the number and a new random half.
  std::string BuildToken() const;

  // ---- What the controls do, public for tests ----
  // False (the dialog stays open, the message shown) on a bad password.
  bool OkClick();
  QLineEdit* NumberInput() const { return FNumberInput; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  uint32_t FLoginNumber = 0;
  QLineEdit* FNumberInput;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
