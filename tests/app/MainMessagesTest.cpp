// The main window's message entry points in this process on Qt's offscreen
// platform: which messages bring the message window up, the thread variants
// that leave the window to the display tick, colours of sources, the
// hand-over to the notification rules and the logging indicator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/Notifications.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"
#include "views/MessageWin.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;
using testing::TMainFormFixture;
using testing::TTestSession;

// The tests call the main form's message methods directly and then read back the item list, the
// message window's row count, the drive list or the indicator text. The fixture puts a manual
// clock in place before it creates the form, so time stamps and the five-minute disk check depend
// only on the test. Messages from worker threads are first queued with a waiting flag, and the
// window follows when the main thread processes events or ShowThreadMessages is called. Several
// tests call LosGehts first, because the form treats errors differently before and after it.
class MainMessagesTest : public TMainFormFixture<> {
 protected:
  void SetUp() override {
    // The clock goes in before the base SetUp and CreateForm, so time read while the form is being
    // built already comes from it.
    SetClock(&clock);
    TMainFormFixture::SetUp();
    CreateForm();
  }
  void TearDown() override {
    // The form's fixture is taken down while the clock is still installed. The global pointer is
    // cleared last, before the clock member itself is destroyed.
    TMainFormFixture::TearDown();
    SetClock(nullptr);
  }

  // Time stands still until a test calls AdvanceMs, which makes exact comparisons of time stamps
  // possible.
  ManualClock clock;
};

TEST_F(MainMessagesTest, WhichMessagesBringTheWindowUp) {
  // Before the start routine, errors are only collected.
  form->AddError(-1, 5, 0, "early");
  // Instance stays null until the window is first created, so this proves more than a hidden
  // window would.
  EXPECT_EQ(TMessageChild::Instance(), nullptr);
  form->AddInfo(-1, 13, 0, "info");
  EXPECT_EQ(TMessageChild::Instance(), nullptr);
  // A warning always does.
  form->AddWarning(-1, 6, 0, "warned");
  TMessageChild* window = TMessageChild::Instance();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The window also lists what was collected before it existed: one error, one info and this
  // warning make 3.
  EXPECT_EQ(window->LastCount(), 3);
  // Hiding keeps the instance alive, so the visibility checks below tell apart which later message
  // shows it again.
  window->hide();

  form->LosGehts();
  form->AddInfo(-1, 13, 0, "info again");
  // After LosGehts an info still adds a row (4) but leaves the window hidden, while the error adds
  // row 5 and shows it.
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->LastCount(), 4);
  form->AddError(-1, 5, 0, "late");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->LastCount(), 5);

  form->ClearMessages();
  EXPECT_EQ(form->MessageItems().size(), 0u);
  EXPECT_EQ(window->LastCount(), 0);
}

TEST_F(MainMessagesTest, AddMessageDispatchesByKindAndThread) {
  // The fifth argument selects the kind (0 error, 1 warning, 2 info) and the sixth the thread
  // variant. Kind 3 matches nothing and is dropped, so five calls leave four items.
  form->AddMessage(-1, 1, 0, "e", 0, false);
  form->AddMessage(-1, 2, 0, "w", 1, false);
  form->AddMessage(-1, 3, 0, "i", 2, false);
  form->AddMessage(-1, 4, 0, "ignored", 3, false);
  form->AddMessage(-1, 5, 0, "te", 0, true);
  const std::vector<TMessageItem> items = form->MessageItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Kind, mkError);
  // A new error starts with a repeat count of 1, a new warning with 0.
  EXPECT_EQ(items[0].RepeatCount, 1);
  EXPECT_EQ(items[1].Kind, mkWarning);
  EXPECT_EQ(items[1].RepeatCount, 0);
  EXPECT_EQ(items[2].Kind, mkInfo);
  EXPECT_FALSE(items[2].ViaThread);
  EXPECT_TRUE(items[3].ViaThread);
  EXPECT_DOUBLE_EQ(items[3].Time, clock.LocalNow());
}

TEST_F(MainMessagesTest, ThreadMessagesWaitForTheDisplayTick) {
  form->LosGehts();
  // The timer must be idle here, otherwise its later activity would not prove that the worker's
  // messages started it.
  ASSERT_FALSE(form->DisplayTimer().isActive());
  std::thread worker([this] {
    form->AddInfoThread(-1, 13, 0, "from a worker");
    form->AddErrorThread(-1, 5, 0, "failed in a worker");
  });
  // After the join both messages are queued, yet no events have been processed on the main thread,
  // so the window cannot have appeared.
  worker.join();
  EXPECT_TRUE(form->ThreadMessagesWaiting());
  EXPECT_EQ(TMessageChild::Instance(), nullptr);
  // The timer is switched on for a pass; its tick shows what waits.
  ASSERT_TRUE(ProcessEventsUntil([this] { return form->DisplayTimer().isActive(); }));
  ASSERT_TRUE(ProcessEventsUntil([this] { return !form->ThreadMessagesWaiting(); }));
  ASSERT_NE(TMessageChild::Instance(), nullptr);
  EXPECT_TRUE(TMessageChild::Instance()->isVisible());
  // Both messages arrive in the same window. The error is what creates it, since a thread info
  // alone would not.
  EXPECT_EQ(TMessageChild::Instance()->LastCount(), 2);
}

// The display tick looks at the free space of every log drive at its first
// pass and then every five minutes; below 20 % each drive gets warning 141.
TEST_F(MainMessagesTest, LowDiskSpaceIsWarnedAtTheFirstTickAndEveryFiveMinutes) {
  std::vector<std::string> probed;
  // The probe reports a fixed 15.5 %, below the limit, so a warning is due for each drive. The
  // recorded folders give the number of probes.
  form->SetDiskFreeProbe([&probed](const std::string& folder) {
    probed.push_back(folder);
    return 15.5;
  });
  form->LosGehts();
  // With an empty drive list the counts below would all be 0 and the test would prove nothing.
  ASSERT_FALSE(form->DriveList().empty());
  const std::size_t drives = form->DriveList().size();
  // With no device open, a queued worker message is what gets the timer going. The join comes
  // first so that the waiting flag is set before the loop looks for it to fall.
  const auto tick = [this] {
    std::thread([this] { form->AddInfoThread(-1, 13, 0, "wake"); }).join();
    return ProcessEventsUntil([this] { return !form->ThreadMessagesWaiting(); });
  };
  // The wake-up infos land in the same list, so the warnings are picked out by their code.
  const auto warnings = [this] {
    std::vector<std::string> texts;
    for (const TMessageItem& item : form->MessageItems())
      if (item.Code == 141) texts.push_back(item.Text);
    return texts;
  };
  ASSERT_TRUE(tick());
  EXPECT_EQ(probed.size(), drives);
  ASSERT_EQ(warnings().size(), drives);
  // The percentage is written with two decimals, so 15.5 becomes 15.50.
  EXPECT_EQ(warnings()[0], "Insufficient free disk space for drive " + form->DriveList()[0] + " 15.50%");

  // 299 s is one second short of the interval. The 2 s added below make 301 s since the first
  // check, so the drives are probed a second time.
  clock.AdvanceMs(299000);
  ASSERT_TRUE(tick());
  EXPECT_EQ(probed.size(), drives) << "not again within five minutes";
  clock.AdvanceMs(2000);
  ASSERT_TRUE(tick());
  EXPECT_EQ(probed.size(), 2 * drives);
}

TEST_F(MainMessagesTest, ThreadInfoAloneOnlyRedrawsAnExistingWindow) {
  form->LosGehts();
  std::thread([this] { form->AddInfoThread(-1, 13, 0, "info"); }).join();
  // Called directly instead of through the timer. The waiting flag is cleared even though there is
  // no window to redraw.
  form->ShowThreadMessages();
  EXPECT_EQ(TMessageChild::Instance(), nullptr);
  EXPECT_FALSE(form->ThreadMessagesWaiting());
}

TEST_F(MainMessagesTest, ColourOfTheSource) {
  auto session = std::make_shared<TTestSession>(-1, 0, settings);
  session->SetOpenParams("DemoData", ctDemoNone, 0x00AA00, "");
  SessionList()->Put(0, session);
  // Source 0 takes its session's colour, -1 stands for no source and gives white, and 4 points to
  // an empty slot and gives 255, which is red.
  form->AddError(0, 1, 0, "own");
  form->AddError(-1, 1, 0, "none");
  form->AddError(4, 1, 0, "missing");
  std::vector<TMessageItem> items = form->MessageItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Colour, 0x00AA00u);
  EXPECT_EQ(items[1].Colour, 0xFFFFFFu);
  EXPECT_EQ(items[2].Colour, 255u);
  session->SetOpenParams("DemoData", ctDemoNone, 0x0000AA, "");
  // Items store their colour, so one already in the list gets the new colour through this call.
  form->UpdateMessageColour(0);
  EXPECT_EQ(form->MessageItems()[0].Colour, 0x0000AAu);
  SessionList()->Clear();
}

TEST_F(MainMessagesTest, EveryAddedMessageReachesTheNotificationRules) {
  int shown = 0;
  form->Notifications()->SetShowBigMessage([&shown](const TNotificationPtr&) { ++shown; });
  form->AddError(-1, 5, 0, "main thread");
  EXPECT_EQ(shown, 1);
  // From a worker the callback must not run, so the count stays at 1 and the notification is put
  // aside until TakeDeferredBigMessages fetches it.
  std::thread([this] { form->AddErrorThread(-1, 6, 0, "worker"); }).join();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(form->Notifications()->TakeDeferredBigMessages().size(), 1u);
}

TEST_F(MainMessagesTest, LogfileMessagesRebuildTheDriveList) {
  EXPECT_TRUE(form->DriveList().empty());
  // LosGehts is not called here, so the message with code 91 is the only thing that can fill the
  // list.
  form->AddInfo(-1, 91, 0, "Logfile opened");
  ASSERT_EQ(form->DriveList().size(), 1u);
  EXPECT_EQ(form->DriveList()[0], dir.File("Debug"));
}

// The report thread opens a log file and goes on holding the multi-sampler
// (as while it writes lines or drops a long queue): the "Logfile opened"
// message it queued rebuilds the drive list on the main thread from what the
// engine published, without waiting for the engine; so does the logging
// indicator.
TEST_F(MainMessagesTest, TheDriveCheckNeverWaitsForTheReportThreadsEngine) {
  auto sensor = std::make_shared<TTestSession>(-1, 0, settings);
  sensor->SetSessionType(stTCW122B);
  sensor->SetIntervalMs(10000);
  sensor->SetOpenParams("TCW122B-CM: 192.168.1.5", 0, TSessionItem::kDefaultColor, "");
  sensor->GetDataManagement()->BaseSetChannelCount(2);
  SessionList()->Put(0, sensor);
  TZRV_MultiSampler& sampler = *form->MultiSampler();
  sampler.BaseUpdateSessionList({sensor});
  auto definition = std::make_unique<TLogDefinition>();
  TLogEnabledMatrix enabled{};
  enabled[0][0] = true;
  definition->AddSimple(
      std::make_unique<TSimpleLogDefinition>(0, 1u, false, TLogStringClass::Standard, enabled));
  definition->FileName = dir.File("Logs/sensor.txt");
  definition->Enabled = true;
  // The move hands the definition over to the sampler, so the local pointer is empty from here on.
  sampler.BaseAddDefinition(std::move(definition));

  std::mutex m;
  std::condition_variable changed;
  bool opened = false;
  bool release = false;
  std::thread reportThread([&] {
    // The engine lock is declared first and therefore released last, after the flags have been
    // updated and their mutex is free.
    auto engine = sampler.Lock();
    sampler.AddString(0, false, "21.5", -1);
    std::unique_lock lock(m);
    opened = true;
    changed.notify_all();
    // Generous: a main thread that waits for the engine shows as a released
    // engine below.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    // Set after a timeout as well. A main thread stuck on the engine gets on only after this line,
    // so it would find release already true and fail the check below.
    release = true;
  });
  {
    // The main thread goes on only once the log file is open and the engine is held, otherwise the
    // test could pass without any contention.
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return opened; }));
  }
  // The expected drive entry is the log file's folder with a trailing slash.
  const std::string folder = dir.File("Logs") + "/";
  EXPECT_TRUE(ProcessEventsUntil([&] {
    const std::vector<std::string>& drives = form->DriveList();
    return std::find(drives.begin(), drives.end(), folder) != drives.end();
  }));
  form->UpdateLoggingIndicator();
  EXPECT_EQ(form->LoggingIndicatorText(), "Logging");
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(release) << "the main thread waited until the report thread let the engine go";
    release = true;
    changed.notify_all();
  }
  // The thread uses the sampler and these local variables by reference, so it must end before the
  // sessions are cleared.
  reportThread.join();
  sampler.BaseUpdateSessionList({});
  SessionList()->Clear();
}

TEST_F(MainMessagesTest, LoggingIndicatorFollowsDebugSwitches) {
  // A start value the form does not send, so the empty text below proves that the callback ran.
  std::string shown = "unset";
  form->SetLoggingIndicator([&shown](const std::string& text) { shown = text; });
  // Level 1 does not count as debug logging, level 2 does.
  settings->SetDebugLogMain(1);
  form->UpdateLoggingIndicator();
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(form->DebugLogging());
  auto session = std::make_shared<TTestSession>(-1, 0, settings);
  SessionList()->Put(0, session);
  session->SetDebugLog(2);
  form->UpdateLoggingIndicator();
  EXPECT_EQ(shown, "Debug Logging");
  // The session goes back to 1 and the main switch to 2, which shows that either one alone is
  // enough.
  session->SetDebugLog(1);
  settings->SetDebugLogMain(2);
  form->UpdateLoggingIndicator();
  EXPECT_EQ(form->LoggingIndicatorText(), "Debug Logging");
  SessionList()->Clear();
}

}  // namespace
}  // namespace zrv
