// Lifetime of the sources against the main window: the dialogs that list
// the sources never keep one alive, a window ended with a running demo
// counter frees its sessions before the receive event and the message list
// go (the sanitizer build catches a late session), and the callback gate
// lets nothing reach the window once its destruction has begun.
#include <gtest/gtest.h>

#include <QAction>
#include <QRadioButton>
#include <atomic>
#include <memory>
#include <thread>

#include "app/AppForms.h"
#include "app/CallbackGate.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_Common.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;

class MainLifetimeTest : public testing::TAppFormsFixture {
 protected:
  // A demo counter through "New Source...", running: its first values are in.
  std::weak_ptr<TSessionItem> NewRunningDemoSource() {
    SetModalDialogRunner([](QDialog& shown) {
      auto* d = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (d == nullptr) return false;
      d->ConnectionButton(8)->click();
      d->DemoButton()->click();
      return d->OkClick();
    });
    form->Actions()->Find("SourceNew")->trigger();
    SetModalDialogRunner(nullptr);
    EXPECT_TRUE(ProcessEventsUntil([] {
      const std::shared_ptr<TSessionItem> s = GetSessionItem(0);
      const TTavroSessionItem* counter = s ? s->AsTavroSessionItem() : nullptr;
      return counter != nullptr && counter->IsOpened() && counter->HasQMJ();
    }));
    return GetSessionItem(0);
  }
  // "New Text Window..." answered with Cancel: the dialog has chosen the source.
  void OpenAndCancelTextWindowDialog() {
    int shown = 0;
    SetModalDialogRunner([&shown](QDialog& dialog) {
      if (auto* text = dynamic_cast<TFormTextViewSelection*>(&dialog)) {
        ++shown;
        EXPECT_NE(text->Session(), nullptr);
      }
      return false;
    });
    form->Actions()->Find("ViewText")->trigger();
    SetModalDialogRunner(nullptr);
    EXPECT_EQ(shown, 1);
  }
};

TEST_F(MainLifetimeTest, WindowEndedWithARunningDemoSourceFreesItWithTheSessionList) {
  form->LosGehts();
  const std::weak_ptr<TSessionItem> session = NewRunningDemoSource();
  ASSERT_FALSE(session.expired());
  OpenAndCancelTextWindowDialog();
  ASSERT_NE(AppForms().FormTextViewSelection, nullptr);
  // As the test fixtures end a window: the forms forgotten, the window gone
  // with the source open. A session freed after the window would signal a
  // freed event and write into a freed message list.
  EndFormWithAppForms();
  EXPECT_TRUE(session.expired());
}

TEST_F(MainLifetimeTest, RemovedSourceIsLetGoByTheDialogsThatListIt) {
  form->LosGehts();
  std::weak_ptr<TSessionItem> session = NewRunningDemoSource();
  ASSERT_FALSE(session.expired());
  OpenAndCancelTextWindowDialog();
  TFormTextViewSelection* text = AppForms().FormTextViewSelection;
  ASSERT_NE(text, nullptr);
  form->Actions()->Find("SourceRemove")->trigger();
  ASSERT_TRUE(ProcessEventsUntil([] { return GetSessionItem(0) == nullptr; }));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The views of the source go with it; no dialog keeps it.
  EXPECT_TRUE(ProcessEventsUntil([&session] { return session.expired(); }));
  EXPECT_EQ(text->Session(), nullptr);
}

TEST(CallbackGate, CloseWaitsForRunningCallbacksAndStopsLaterOnes) {
  TCallbackGate gate;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    gate.Run([&] {
      entered = true;
      while (!release.load()) std::this_thread::yield();
      finished = true;
    });
  });
  while (!entered.load()) std::this_thread::yield();
  std::thread closer([&] {
    gate.Close();
    // Close returned: the running callback must have ended.
    EXPECT_TRUE(finished.load());
  });
  release = true;
  closer.join();
  worker.join();
  bool ran = false;
  EXPECT_FALSE(gate.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(gate.IsOpen());
}

TEST(CallbackGate, ClosedFromInsideACallbackOfTheSameThread) {
  auto gate = std::make_shared<TCallbackGate>();
  int calls = 0;
  auto callback = Gated(gate, [&](int n) {
    calls += n;
    gate->Close();  // the window ended from inside one of its callbacks
  });
  callback(2);
  callback(5);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zrv
