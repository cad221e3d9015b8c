#include "app/AppMessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace zrv {

bool TQtMessageBoxes::Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

int TQtMessageBoxes::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  const bool question = flags == kMsgBoxYesNoQuestion;
  if (Headless()) {
    std::fprintf(stderr, "%s: %s%s\n", caption.c_str(), text.c_str(), question ? " -> No" : "");
    std::fflush(stderr);
    return question ? kIdNo : kIdOk;
  }
  const QString title = QString::fromStdString(caption);
  const QString body = QString::fromStdString(text);
  if (question) {
    return QMessageBox::question(nullptr, title, body, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes
               ? kIdYes
               : kIdNo;
  }
  if (flags == kMsgBoxIconError) {
    QMessageBox::critical(nullptr, title, body);
  } else {
    QMessageBox box(QMessageBox::NoIcon, title, body, QMessageBox::Ok);
    box.exec();
  }
  return kIdOk;
}

}  // namespace zrv
