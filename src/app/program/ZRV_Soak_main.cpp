// ZRV_Soak: the whole program (the same body as ZRV_App_64) that re-opens
// sources the way an operator does, through "Re-Open Source" of their Source
// menus, at a fixed pace. scripts/soak-logging runs it beside a prepared
// settings file on Qt's offscreen platform to see what logs do when their
// sources are opened anew while they run for a long time.
//
//   ZRV_SOAK_REOPEN_S        seconds between two re-opens (none when unset or 0)
//   ZRV_SOAK_REOPEN_SOURCES  the sources' letters, taken in turn ("B" by default)
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/ZRV_App_64.h"
#include "app/ZRV_Menu.h"

namespace {

int ReOpenSeconds() {
  const char* text = std::getenv("ZRV_SOAK_REOPEN_S");
  return text != nullptr ? std::atoi(text) : 0;
}

std::string ReOpenSources() {
  const char* text = std::getenv("ZRV_SOAK_REOPEN_SOURCES");
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("B");
}

QAction* FindEntry(const QString& name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (QAction* action : window->findChildren<QAction*>()) {
      if (QString::fromStdString(zrv::EntryName(action)) == name) return action;
    }
  }
  return nullptr;
}

// Runs as soon as the program body has made its QApplication.
void ArmReOpens() {
  const int seconds = ReOpenSeconds();
  if (seconds <= 0) return;
  const std::string letters = ReOpenSources();
  auto* timer = new QTimer(qApp);
  auto next = std::make_shared<std::size_t>(0);
  QObject::connect(timer, &QTimer::timeout, [letters, next] {
    const char letter = letters[(*next)++ % letters.size()];
    if (letter < 'A' || letter > 'Z') return;
    const QString name = QStringLiteral("cmdSourceReOpen_%1").arg(letter - 'A');
    if (QAction* entry = FindEntry(name)) {
      std::fprintf(stderr, "soak: Re-Open Source %c\n", letter);
      entry->trigger();
    } else {
      std::fprintf(stderr, "soak: no entry %s\n", name.toLocal8Bit().constData());
    }
  });
  timer->start(seconds * 1000);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ArmReOpens)

int main(int argc, char** argv) {
  return zrv::ZRV_App_Main(argc, argv);
}
