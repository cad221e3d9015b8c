/*
 * Takes a hexadecimal password, filters its keystrokes, and on OK parses it into the number that
 * BuildToken later combines with a random value. A refused entry keeps the dialog open and the
 * previously accepted number unchanged.
 */
#include "dialogs/LoginForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/ConfigDeviceInput.h"
#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_Common.h"

namespace zrv {

TFormLogin::TFormLogin(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Remote login");
  auto* root = new QVBoxLayout(this);
  root->addWidget(
      new QLabel("Please enter password for remote login\nat your Tavro device (8 hex digits):", this));
  FNumberInput = new QLineEdit(this);
  FNumberInput->setMaxLength(8);
  // A password: shown as dots to anyone looking at the screen.
  FNumberInput->setEchoMode(QLineEdit::Password);
  FNumberInput->installEventFilter(this);
  root->addWidget(FNumberInput);
  auto* buttons = new QHBoxLayout();
  AddOkCancel(buttons, this, FOk, FCancel);
  root->addLayout(buttons);
  connect(FOk, &QPushButton::clicked, this, [this] {
    if (OkClick()) accept();
  });
  connect(FCancel, &QPushButton::clicked, this, [this] { reject(); });
  FNumberInput->setFocus();
}

// FLoginNumber is 0 until OkClick has succeeded once, so call this after an accepted dialog.
std::string TFormLogin::BuildToken() const {
  return BuildLoginToken(FLoginNumber, LoginRandom());
}

bool TFormLogin::OkClick() {
  uint32_t number = 0;
  // Text can arrive without a key press, for example through the context menu's paste, so the
  // whole field is parsed here regardless of the key filter.
  const std::string error = ParseLoginNumber(FNumberInput->text().toStdString(), number);
  if (!error.empty()) {
    ShowInfoBox(error, "Remote login");
    FNumberInput->setFocus();
    return false;
  }
  FLoginNumber = number;
  return true;
}

bool TFormLogin::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FNumberInput && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Keys without text, such as the arrows, pass through. Character 8 is backspace. Returning
    // true consumes the event, so the edit never sees a refused character.
    if (text.size() == 1) {
      const char16_t c = text.at(0).unicode();
      const bool ok = c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      if (!ok) {
        QApplication::beep();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zrv
