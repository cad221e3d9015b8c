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

// A flag that one thread raises (as often as it likes) and another waits for.
class TSignal {
 public:
  void Raise() {
    FRaised.store(true);
    FRaised.notify_all();
  }
  void Wait() const { FRaised.wait(false); }
  bool Raised() const { return FRaised.load(); }

 private:
  std::atomic<bool> FRaised{false};
};

// A worker thread inside a callback of gate until released.
struct TCallbackInside {
  explicit TCallbackInside(TCallbackGate& gate)
      : thread([this, &gate] {
          gate.Run([this] {
            entered.Raise();
            release.Wait();
            finished.Raise();
          });
        }) {
    entered.Wait();
  }
  ~TCallbackInside() {
    release.Raise();  // also where a faulty Close never asked
    thread.join();
  }
  TSignal entered, release, finished;
  std::thread thread;
};

// Close finds the other thread's callback running and waits for its end: the
// callback is let go only once Close tells that it waits, so a Close that
// returns at once finds it still running.
TEST(CallbackGate, CloseWaitsForRunningCallbacksAndStopsLaterOnes) {
  TCallbackGate gate;
  TCallbackInside inside(gate);
  gate.SetWaitHook([&inside] { inside.release.Raise(); });
  gate.Close();
  EXPECT_TRUE(inside.finished.Raised()) << "Close returned while a callback ran";
  bool ran = false;
  EXPECT_FALSE(gate.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(gate.IsOpen());
}

// Nested callbacks of one thread run under the outermost one's hold, also
// while another thread's Close waits for it; Close returns after the
// outermost ended.
TEST(CallbackGate, NestedCallbacksRunWhileACloseWaitsForTheOutermost) {
  TCallbackGate gate;
  TSignal closing, entered;
  std::atomic<int> depthReached{0};
  std::atomic<bool> finished{false};
  gate.SetWaitHook([&closing] { closing.Raise(); });
  std::thread worker([&] {
    gate.Run([&] {
      entered.Raise();
      closing.Wait();
      gate.Run([&] { gate.Run([&] { depthReached = 3; }); });
      finished = true;
    });
  });
  entered.Wait();
  gate.Close();
  EXPECT_TRUE(finished.load()) << "Close returned while a callback ran";
  closing.Raise();  // also where a faulty Close never asked
  worker.join();
  EXPECT_EQ(depthReached.load(), 3);
}

// Being inside a callback of one gate does not count for another: its Close
// still waits for the callbacks of other threads.
TEST(CallbackGate, InsideAnotherGatesCallbackCloseStillWaits) {
  TCallbackGate own;
  TCallbackGate other;
  TCallbackInside inside(other);
  other.SetWaitHook([&inside] { inside.release.Raise(); });
  own.Run([&] { other.Close(); });
  EXPECT_TRUE(inside.finished.Raised()) << "Close returned while a callback ran";
  EXPECT_TRUE(own.IsOpen());
  EXPECT_FALSE(other.IsOpen());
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
