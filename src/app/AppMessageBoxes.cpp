#include "app/AppMessageBoxes.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "app/AppForms.h"

namespace zrv {

bool TQtMessageBoxes::Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

int TQtMessageBoxes::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  const bool question = flags == kMsgBoxYesNoQuestion;
  if (Headless() && !ModalDialogRunnerInstalled()) {
    std::fprintf(stderr, "%s: %s%s\n", caption.c_str(), text.c_str(), question ? " -> No" : "");
    std::fflush(stderr);
    return question ? kIdNo : kIdOk;
  }
  const QMessageBox::Icon icon = question                    ? QMessageBox::Question
                                 : flags == kMsgBoxIconError ? QMessageBox::Critical
                                                             : QMessageBox::NoIcon;
  // A box must be seen to be answered: it stays on top, over the program's
  // own popups and over those of another instance ("Application is still
  // running"); popups of this program give way while it is up.
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (question) box.setDefaultButton(QMessageBox::No);
  RunModalDialog(box);
  if (!question) return kIdOk;
  return box.standardButton(box.clickedButton()) == QMessageBox::Yes ? kIdYes : kIdNo;
}

}  // namespace zrv
