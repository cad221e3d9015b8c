// ZRV_Screenshots: the whole program (the same body as ZRV_App_64), which
// after a while saves every visible window as a PNG and then ends as on
// SIGTERM, saving its workspace. scripts/screenshots runs it beside a
// prepared settings file on Qt's offscreen platform.
//
//   ZRV_SCREENSHOT_DIR       folder for the PNG files (required)
//   ZRV_SCREENSHOT_AFTER_MS  delay from the start of the application (5000)
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ZRV_App_64.h"

namespace {

int AfterMs() {
  const char* text = std::getenv("ZRV_SCREENSHOT_AFTER_MS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 5000;
}

// A file name from a window title: ASCII letters, digits and '-' kept, runs
// of anything else become one '_'.
QString FileStem(const QString& title) {
  QString stem;
  for (const QChar c : title) {
    if ((c.unicode() < 128 && c.isLetterOrNumber()) || c == '-')
      stem += c;
    else if (!stem.endsWith('_'))
      stem += '_';
  }
  while (stem.endsWith('_')) stem.chop(1);
  while (stem.startsWith('_')) stem.remove(0, 1);
  return stem.isEmpty() ? QStringLiteral("window") : stem;
}

void SaveWindows(const QString& folder) {
  int number = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->width() <= 0 || window->height() <= 0) continue;
    ++number;
    const QString file = QDir(folder).filePath(QString::asprintf("%02d-", number) +
                                               FileStem(window->windowTitle()) + QStringLiteral(".png"));
    if (window->grab().save(file, "PNG"))
      std::printf("%s\n", file.toLocal8Bit().constData());
    else
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
  }
  std::fflush(stdout);
}

// Runs as soon as the program body has made its QApplication.
void ArmScreenshots() {
  const char* folder = std::getenv("ZRV_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') {
    std::fprintf(stderr, "ZRV_SCREENSHOT_DIR is not set: no screenshots\n");
    return;
  }
  const QString target = QString::fromLocal8Bit(folder);
  QTimer::singleShot(AfterMs(), qApp, [target] {
    if (!QDir().mkpath(target)) std::fprintf(stderr, "cannot create %s\n", target.toLocal8Bit().constData());
    SaveWindows(target);
    // The program's own shut-down path: the main window closes and saves.
    std::raise(SIGTERM);
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ArmScreenshots)

int main(int argc, char** argv) {
  return zrv::ZRV_App_Main(argc, argv);
}
