// ZRV_Screenshots: the whole program (the same body as ZRV_App_64), which
// after a while saves every visible window as a PNG (and, when asked, each
// menu of the main window's menu bar opened), then opens the dialogs
// of a few menu entries one after the other and saves each (cancelled right
// after), and then ends as on SIGTERM, saving its workspace.
// scripts/screenshots runs it beside a prepared settings file on Qt's
// offscreen platform.
//
//   ZRV_SCREENSHOT_DIR       folder for the PNG files (required)
//   ZRV_SCREENSHOT_AFTER_MS  delay from the start of the application (5000)
//   ZRV_SCREENSHOT_MENUS     when set, the menus are saved too
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ZRV_App_64.h"
#include "app/ZRV_Menu.h"
#include "views/WindowKeeper.h"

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

// Menu entries whose dialogs are saved, by entry name or caption, and the
// title of the dialog shown directly when the entry opens none.
struct TDialogEntry {
  const char* Entry;
  const char* Title;
};
constexpr TDialogEntry kDialogEntries[] = {{"cmdSourceNew", "ZRV Connection Settings"},
                                           {"cmdDebugFiles", "Debug Files"},
                                           {"cmdLogNewDef", "Define Log Configuration"}};

void SaveWindow(QWidget* window, const QString& folder, int number) {
  const QString file = QDir(folder).filePath(QString::asprintf("%02d-", number) +
                                             FileStem(window->windowTitle()) + QStringLiteral(".png"));
  if (window->grab().save(file, "PNG"))
    std::printf("%s\n", file.toLocal8Bit().constData());
  else
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
  std::fflush(stdout);
}

int SaveWindows(const QString& folder) {
  int number = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->width() <= 0 || window->height() <= 0) continue;
    SaveWindow(window, folder, ++number);
  }
  return number;
}

// Every menu of the main window's menu bar, opened as a click opens it
// (only when ZRV_SCREENSHOT_MENUS is set).
int SaveMenus(const QString& folder, int number) {
  if (std::getenv("ZRV_SCREENSHOT_MENUS") == nullptr) return number;
  // Opening a menu runs the event loop, which may free other top-level
  // widgets (windows closed with deleteLater): the main windows are taken
  // first, and held weakly.
  std::vector<QPointer<QMainWindow>> mains;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* main = qobject_cast<QMainWindow*>(window)) mains.emplace_back(main);
  for (const QPointer<QMainWindow>& main : mains) {
    if (main == nullptr || !main->isVisible()) continue;
    std::vector<QPointer<QAction>> entries;
    for (QAction* entry : main->menuBar()->actions()) entries.emplace_back(entry);
    for (const QPointer<QAction>& entry : entries) {
      if (entry == nullptr || main == nullptr) continue;
      const QPointer<QMenu> menu = entry->menu();
      if (menu == nullptr || !entry->isVisible() || menu->actions().isEmpty()) continue;
      menu->popup(main->mapToGlobal(main->menuBar()->actionGeometry(entry).bottomLeft()));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      if (menu == nullptr) continue;
      const QString file = QDir(folder).filePath(QString::asprintf("%02d-Menu_", ++number) +
                                                 FileStem(menu->title()) + QStringLiteral(".png"));
      if (menu->grab().save(file, "PNG")) std::printf("%s\n", file.toLocal8Bit().constData());
      menu->hide();
    }
  }
  return number;
}

QAction* FindEntry(const QString& key) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (QAction* action : window->findChildren<QAction*>()) {
      if (action->text() == key || QString::fromStdString(zrv::EntryName(action)) == key) return action;
    }
  }
  return nullptr;
}

QDialog* FindDialog(const QString& title) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog && dialog->windowTitle() == title) return dialog;
  }
  return nullptr;
}

// The log definition dialog shows its source panels: the first two sources
// are added as an operator adds them.
void AddLogSources(QWidget* dialog) {
  auto* combo = dialog->findChild<QComboBox*>();
  if (combo == nullptr) return;
  for (int i = 0; i < std::min(2, combo->count()); ++i) {
    combo->setCurrentIndex(i);
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == QStringLiteral("Phase+Frequency QMJ") && box->isVisible() && box->isEnabled() &&
          !box->isChecked())
        box->click();
    }
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Add") && button->isEnabled()) button->click();
    }
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Triggers each entry (or, when it opens no dialog, shows the dialog of that
// title); the modal dialog is saved and cancelled from inside its own event
// loop, as is any further box it opens.
void SaveDialogs(const QString& folder, int number) {
  for (const TDialogEntry& item : kDialogEntries) {
    const QString title = QString::fromUtf8(item.Title);
    bool saved = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (modal->windowTitle() == QStringLiteral("Define Log Configuration")) AddLogSources(modal);
      SaveWindow(modal, folder, ++number);
      saved = saved || modal->windowTitle() == title;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    });
    closer.start(1000);
    if (QAction* entry = FindEntry(QString::fromUtf8(item.Entry))) entry->trigger();
    if (saved) continue;
    if (QDialog* dialog = FindDialog(title)) {
      dialog->exec();
    } else {
      std::fprintf(stderr, "no dialog %s\n", item.Title);
    }
  }
}

// Runs as soon as the program body has made its QApplication.
void ArmScreenshots() {
  const char* folder = std::getenv("ZRV_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') {
    std::fprintf(stderr, "ZRV_SCREENSHOT_DIR is not set: no screenshots\n");
    return;
  }
  const QString target = QString::fromLocal8Bit(folder);
  // The offscreen platform's screen is 800 x 600: the windows are kept on a
  // screen of an operator's size instead, so that they keep their sizes.
  zrv::OverrideWorkArea(QRect(0, 0, 1920, 1080));
  QTimer::singleShot(AfterMs(), qApp, [target] {
    if (!QDir().mkpath(target)) std::fprintf(stderr, "cannot create %s\n", target.toLocal8Bit().constData());
    SaveDialogs(target, SaveMenus(target, SaveWindows(target)));
    // The program's own shut-down path: the main window closes and saves.
    std::raise(SIGTERM);
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ArmScreenshots)

int main(int argc, char** argv) {
  return zrv::ZRV_App_Main(argc, argv);
}
