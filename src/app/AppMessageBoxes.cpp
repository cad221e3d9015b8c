#include "app/AppMessageBoxes.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <memory>

#include "app/AppForms.h"
#include "app/SignalPipe.h"

namespace zrv {

bool TQtMessageBoxes::Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

int TQtMessageBoxes::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  const bool question = flags == kMsgBoxYesNoQuestion;
  // After a SIGTERM nobody waits for an answer: the program is closing.
  if ((Headless() && !ModalDialogRunnerInstalled()) || SigTermPipe().Received()) {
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
  // A SIGTERM while the box is up ends it as if answered with the default
  // (the main window, once it reads the signal, closes the program). The
  // signal stays in the pipe for the main window: this only watches.
  std::unique_ptr<QSocketNotifier> sigTerm;
  if (SigTermPipe().ReadFd() >= 0) {
    sigTerm = std::make_unique<QSocketNotifier>(SigTermPipe().ReadFd(), QSocketNotifier::Read);
    QObject::connect(sigTerm.get(), &QSocketNotifier::activated, &box, [&box, &sigTerm] {
      sigTerm->setEnabled(false);
      box.done(0);
    });
  }
  RunModalDialog(box);
  if (!question) return kIdOk;
  return box.standardButton(box.clickedButton()) == QMessageBox::Yes ? kIdYes : kIdNo;
}

}  // namespace zrv
