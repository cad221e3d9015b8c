// The guard against unwired actions: on a main window built as the program
// builds it, with two "DemoData" sources (so that every per-source menu and
// cloned action exists) in expert mode, every action of the action list,
// every entry of the main menu and every button of the info windows is
// triggered; none may end in "no handler for" or "nothing to do".
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <set>

#include "app/ActionTestSupport.h"
#include "dialogs/GraphicViewSelection.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"

namespace zrv {
namespace {

// Removal last: the display tick takes the source away with its entries.
bool RemovesSource(const std::string& name) {
  return name.find("SourceRemove") != std::string::npos;
}

void CollectEntries(const QList<QAction*>& entries, std::vector<QPointer<QObject>>& out) {
  for (QAction* entry : entries) {
    if (entry->isSeparator()) continue;
    if (entry->menu() != nullptr) {
      CollectEntries(entry->menu()->actions(), out);
    } else {
      out.emplace_back(entry);
    }
  }
}

std::string NameOf(const QObject* item) {
  if (const auto* action = dynamic_cast<const TTagAction*>(item)) return action->TemplateName;
  if (const auto* entry = qobject_cast<const QAction*>(item)) return EntryName(entry);
  return item->objectName().toStdString();
}

class ActionWiringTest : public testing::TActionTest {};

TEST_F(ActionWiringTest, EveryActionEntryAndInfoButtonReachesItsHandler) {
  Start(true);
  // Set-up through the actions too: on failure the walk still names every
  // unwired entry.
  EXPECT_NE(AddDemoSource(), nullptr);
  EXPECT_NE(AddDemoSource(), nullptr);
  // A graphic window of its own makes the graphic-only actions reachable.
  answer = [](QDialog& d) {
    auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&d);
    if (graphic != nullptr) graphic->ClickMode(1);
    return graphic != nullptr;
  };
  Click("cmdGraphic");
  answer = nullptr;
  EXPECT_FALSE(Windows<TGraphicChild>().empty());

  std::vector<QPointer<QObject>> items;
  for (TTagAction* action : form->findChildren<TTagAction*>()) items.emplace_back(action);
  CollectEntries(form->menuBar()->actions(), items);
  for (const auto& info : form->Infos()) {
    if (!info) continue;
    for (QPushButton* button : info->findChildren<QPushButton*>()) items.emplace_back(button);
  }
  std::stable_partition(items.begin(), items.end(),
                        [](const QPointer<QObject>& item) { return !RemovesSource(NameOf(item)); });

  std::set<const QObject*> done;
  std::vector<std::string> triggered;
  for (const QPointer<QObject>& item : items) {
    if (!item || !done.insert(item.data()).second) continue;
    const std::string name = NameOf(item);
    triggered.push_back(item->objectName().toStdString() + " (" + name + ")");
    if (auto* action = qobject_cast<QAction*>(item.data())) {
      // A disabled action is still bound: it must reach code once enabled.
      const bool enabled = action->isEnabled();
      action->setEnabled(true);
      action->trigger();
      if (item) action->setEnabled(enabled);
    } else if (auto* button = qobject_cast<QPushButton*>(item.data())) {
      button->click();
    }
    QApplication::processEvents();
  }
  EXPECT_GT(triggered.size(), 100u);

  const std::string log = UserInputLog();
  // The log holds the user-input lines, so a missing handler would show.
  EXPECT_NE(log.find("TMainForm.SourceNewExecute sIndex=1"), std::string::npos) << log.size();
  std::vector<std::string> unwired;
  std::size_t from = 0;
  while (from < log.size()) {
    const std::size_t end = std::min(log.find('\n', from), log.size());
    const std::string line = log.substr(from, end - from);
    if (line.find("no handler for") != std::string::npos || line.find("nothing to do") != std::string::npos)
      unwired.push_back(line);
    from = end + 1;
  }
  EXPECT_TRUE(unwired.empty()) << ::testing::PrintToString(unwired);
}

}  // namespace
}  // namespace zrv
