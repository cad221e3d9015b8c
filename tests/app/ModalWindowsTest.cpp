// Modal windows where the operator meets them, on a main window built as the
// program builds it (margins standing in for a window manager): the close
// question of a running log comes up over the big message popup, which
// gives way while the question is up and can be answered again after it;
// and every dialog of the menus opens with its frame in the work area below
// the main window's strip, centred on the strip, not over it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/AppMessageBoxes.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/BigMessageForm.h"
#include "dialogs/ConnectionForm.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;

constexpr TFrameMargins kFrame{2, 20, 2, 4};
// "FHR Data missing": an error the default rules pop up as a big message.
constexpr int32_t kFhrMissing = 102;

class ModalWindowsTest : public testing::TProgramRunFixture {
 protected:
  void SetUp() override {
    TProgramRunFixture::SetUp();
    OverrideFrameMargins(kFrame);
    OverrideWorkArea(QRect(0, 0, 1920, 1080));
    // The first start's connection question: the simulator.
    SetModalDialogRunner([](QDialog& shown) {
      auto* connection = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (connection == nullptr) return false;
      connection->ConnectionButton(8)->click();
      connection->DemoButton()->click();
      return connection->OkClick();
    });
  }
  void TearDown() override {
    TProgramRunFixture::TearDown();
    OverrideWorkArea(std::nullopt);
    OverrideFrameMargins(std::nullopt);
  }
  void Click(const char* entry) {
    QAction* action = form->FindMenuEntry(entry);
    ASSERT_NE(action, nullptr) << entry;
    action->trigger();
  }
  // A log of source A's frequencies, writing.
  void StartALog() {
    auto def = std::make_unique<TLogDefinition>();
    TLogEnabledMatrix enabled{};
    for (std::size_t c = 0; c < 4; ++c) enabled[0][c] = true;
    def->AddSimple(
        std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, TLogStringClass::Standard, enabled));
    def->FileName = dir.File("Logs/a.txt");
    def->Enabled = true;
    form->MultiSampler()->BaseAddDefinition(std::move(def));
    ASSERT_TRUE(ProcessEventsUntil([this] { return form->MultiSampler()->IsLoggingActive(); }));
  }
};

bool OnTop(const QWidget& window) {
  return window.windowHandle() != nullptr && (window.windowHandle()->flags() & Qt::WindowStaysOnTopHint) != 0;
}

TEST_F(ModalWindowsTest, TheCloseQuestionComesUpOverAPopupAndLeavesItAnswerable) {
  Start();
  ASSERT_TRUE(form->Started());
  form->show();
  ASSERT_NO_FATAL_FAILURE(StartALog());
  // The popup a rule shows for a source's message, on top of every window.
  form->AddError(0, kFhrMissing, 0, "VERSION Simulator: 5.0 240826");
  TFormBigMessage* popup = AppForms().FormBigMessage;
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());
  ASSERT_TRUE(OnTop(*popup));

  // The program's own boxes, shown for real; the runner looks at the shown
  // question and answers it with its button.
  TScopedQtMessageBoxes qtBoxes;
  struct TSeen {
    std::string Text;
    bool Shown = false, Modal = false, OverEverything = false, PopupGaveWay = false, Placed = false;
  };
  std::vector<TSeen> seen;
  QMessageBox::StandardButton answer = QMessageBox::No;
  SetModalDialogRunner([&](QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (box == nullptr) return false;
    // Shown modally as exec() shows it.
    box->setAttribute(Qt::WA_ShowModal, true);
    box->show();
    TSeen s;
    s.Text = box->text().toStdString();
    s.Shown = box->isVisible();
    s.Modal = QApplication::activeModalWidget() == box;
    s.OverEverything = OnTop(*box);
    s.PopupGaveWay = popup->isVisible() && !OnTop(*popup);
    const QRect frame = FrameRectOf(*box);
    s.Placed = WorkAreaOf(*box).contains(frame) && frame.top() >= StripBottom();
    seen.push_back(s);
    box->button(answer)->click();
    return true;
  });

  // The operator closes the main window and answers No.
  form->close();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Logging is active\r\nClose application?");
  EXPECT_TRUE(seen[0].Shown && seen[0].Modal);
  EXPECT_TRUE(seen[0].OverEverything) << "stays on top, over the popup";
  EXPECT_TRUE(seen[0].PopupGaveWay) << "the popup no longer stays on top of the question";
  EXPECT_TRUE(seen[0].Placed) << "in the work area below the strip";
  EXPECT_FALSE(form->Closing());
  EXPECT_TRUE(form->MultiSampler()->IsLoggingActive());
  // The popup is on top again and its Ok answers it.
  EXPECT_TRUE(OnTop(*popup));
  ASSERT_TRUE(popup->isVisible());
  popup->OkButton()->click();
  EXPECT_FALSE(popup->isVisible());

  // With a popup up once more, Yes closes the program.
  form->AddError(0, kFhrMissing, 0, "VERSION Simulator: 5.0 240826");
  ASSERT_TRUE(popup->isVisible());
  answer = QMessageBox::Yes;
  form->close();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].OverEverything && seen[1].PopupGaveWay);
  EXPECT_TRUE(form->Closing());
}

TEST_F(ModalWindowsTest, EveryDialogOfTheMenusOpensInTheWorkAreaBelowTheStripCentredOnIt) {
  Start();
  ASSERT_TRUE(form->Started());
  form->show();
  // The dialogs run their own modal loops, as for the operator; each is
  // looked at once it is the active modal window, then cancelled.
  // "New Digital Inputs Window..." is offered once the counter told its cards.
  ASSERT_TRUE(ProcessEventsUntil([this] { return form->ViewLRTNewEnabled(); }));
  SetModalDialogRunner(nullptr);
  struct TOpened {
    std::string Name;
    QRect Frame;
    QRect Area;
  };
  std::optional<TOpened> opened;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&opened] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    opened = TOpened{dialog->metaObject()->className(), FrameRectOf(*dialog), WorkAreaOf(*dialog)};
    dialog->reject();
  });
  answerer.start();
  const QRect strip = FrameRectOf(*form);
  for (const char* entry : {"cmdGraphic", "cmdText", "cmdLRT", "cmdLogNewDef", "cmdSourceNew",
                            "cmdEmailNotifications", "cmdConfigEmailServer"}) {
    SCOPED_TRACE(entry);
    opened.reset();
    Click(entry);
    ASSERT_TRUE(opened.has_value()) << "no dialog";
    SCOPED_TRACE(opened->Name);
    const QRect& frame = opened->Frame;
    EXPECT_TRUE(opened->Area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_GE(frame.top(), StripBottom()) << "over the strip";
    EXPECT_EQ(frame.top(), StripBottom()) << "centred on the strip, then just below it";
    EXPECT_LE(std::abs(frame.center().x() - strip.center().x()), 1) << "centred on the strip";
  }
}

}  // namespace
}  // namespace zrv
