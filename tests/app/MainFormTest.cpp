// The main window in this process on Qt's offscreen platform: create handler,
// hot-plug forwarding over the scripted USB bus, close question, SIGTERM
// through the self-pipe, destroy handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "data/MultiSamplerLink.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/DigitalInputName.h"
#include "dialogs/LicenseDialog.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/SensorRangeForm.h"
#include "dialogs/TextViewSelection.h"
#include "dialogs/VirtualChannelsForm.h"
#include "dialogs/about.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/Notifications.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;
using testing::TempFolder;
using testing::TMainFormFixture;
using testing::TSessionRecord;
using testing::TTestSession;
namespace fs = std::filesystem;

// The scripted bus answers at once; a real event pump waits.
class PacedUsbBackend : public FakeUsbBackend {
 public:
  // Sleeps on every call, whatever timeout is asked for, so that a thread polling in a loop does
  // not spin at full load.
  int HandleEventsTimeout(int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FakeUsbBackend::HandleEventsTimeout(timeoutMs);
  }
};

// The window is held by each test and not by the fixture, so a test can destroy it midway and
// check what is left.
class MainFormTest : public TMainFormFixture<PacedUsbBackend> {
 protected:
  // Returns a window whose create handler has already run; LosGehts() is left to the test. An
  // empty path is replaced by the running executable's, and BareStart is set whatever the caller
  // passed.
  std::unique_ptr<TMainForm> Create(TMainFormStart start = {}) {
    if (start.ExePath.empty()) start.ExePath = GetExeFileName();
    start.BareStart = true;
    auto form = std::make_unique<TMainForm>(std::move(start));
    form->FormCreate();
    return form;
  }
};

TEST_F(MainFormTest, CreateHandlerBuildsTheOwnedObjectsAndTheDestroyHandlerFreesThem) {
  {
    // The inner scope ends the window's life before the last checks, which look at the globals and
    // the bus after the destroy handler.
    auto form = Create();
    EXPECT_TRUE(form->LibVersionOK());
    EXPECT_FALSE(form->Profi());
    EXPECT_EQ(form->windowTitle().toStdString(), "ZRV_App  Version 3.5.0 - 2026-06-12");
    EXPECT_EQ(form->DllInfo(), "21.2.4 26-06-03");
    EXPECT_EQ(form->DisplayTimer().interval(), 100);
    EXPECT_FALSE(form->DisplayTimer().isActive());
    ASSERT_NE(SessionList(), nullptr);
    ASSERT_NE(SessionListCopy(), nullptr);
    ASSERT_NE(SyncList(), nullptr);
    ASSERT_NE(form->Notifications(), nullptr);
    ASSERT_NE(form->MultiSampler(), nullptr);
    // The stores' pushes reach the multi-sampler.
    EXPECT_EQ(MultiSamplerLink().get(), static_cast<IMultiSamplerLink*>(form->MultiSampler()));
    EXPECT_TRUE(form->MessageItems().empty());
    EXPECT_EQ(bus.HotplugRegistrations(), 1);

    // The second stage of the start, after which the report thread runs. No close() follows in
    // this test, so the destroy handler meets a thread that is still running.
    form->LosGehts();
    EXPECT_TRUE(form->Started());
    ASSERT_NE(form->ReportThread(), nullptr);
    EXPECT_FALSE(form->ReportThread()->Terminated());
  }
  EXPECT_EQ(SessionList(), nullptr);
  EXPECT_EQ(SessionListCopy(), nullptr);
  EXPECT_EQ(SyncList(), nullptr);
  EXPECT_EQ(bus.HotplugRegistrations(), 0);
}

// A session that notes its end.
class TNotedSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // Writes through the shared list, so it must be set before the session dies. The list itself is
  // kept alive by the test, beyond the window.
  ~TNotedSession() override { ended->push_back(name); }
  std::shared_ptr<std::vector<std::string>> ended;
  std::string name;
};

TEST_F(MainFormTest, CloseClosesEverySessionAndDestroyFreesCopiesBeforeTheirSessions) {
  auto record = std::make_shared<TSessionRecord>();
  auto ended = std::make_shared<std::vector<std::string>>();
  {
    auto form = Create();
    form->LosGehts();
    form->show();
    auto first = std::make_shared<TNotedSession>(-1, 1, settings, record);
    // Built from the first session and put only into SessionListCopy(), while the two others are
    // in both lists.
    auto copy = std::make_shared<TNotedSession>(*first, record);
    auto second = std::make_shared<TNotedSession>(-1, 2, settings, record);
    first->name = "first";
    copy->name = "copy";
    second->name = "second";
    for (auto* s : {first.get(), copy.get(), second.get()}) s->ended = ended;
    first->throwOnClose = true;  // a failing close does not stop the others
    SessionList()->Put(1, first);
    SessionList()->Put(2, second);
    for (const auto& s :
         {std::static_pointer_cast<TSessionItem>(first), std::static_pointer_cast<TSessionItem>(copy),
          std::static_pointer_cast<TSessionItem>(second)}) {
      SessionListCopy()->Add(s);
    }
    // From here on the test holds no reference of its own. Otherwise the check after close() that
    // no session has ended would pass even if the lists had let them go.
    first.reset();
    copy.reset();
    second.reset();

    // The notification rules see the session list.
    form->Notifications()->UpdateSourceCount();
    // The copy does not count as a source: three sessions exist, but SessionList() holds two.
    EXPECT_EQ(form->Notifications()->SourceCount(), 2);

    EXPECT_TRUE(form->close());
    // The count matches the two entries of SessionList(), not the three of SessionListCopy().
    EXPECT_EQ(record->CloseCount, 2);
    EXPECT_TRUE(form->ReportThread()->Terminated());
    // Closing ends the sessions' work but does not free them; that is left to the destroy handler
    // at the end of the scope.
    EXPECT_TRUE(ended->empty());
  }
  ASSERT_EQ(ended->size(), 3u);
  // Only the copy's place is fixed. The order in which the other two end is left open.
  EXPECT_EQ(ended->front(), "copy");
}

TEST_F(MainFormTest, UnusableRootFoldersAndSettingsProblemsBecomeErrorsWithCode61) {
  // A plain file stands where a parent folder is needed, so neither root folder below it can be
  // created.
  const std::string blocker = dir.File("plain_file");
  testing::WriteText(blocker, "x");
  settings->SetDebugRootFolder(blocker + "/Debug/");
  settings->SetLogRootFolder(blocker + "/Logs/");
  const std::string exeDir = GetExeDirectory();
  auto form = Create({GetExeFileName(), {}, {"Settings file damaged"}});
  EXPECT_EQ(settings->GetDebugRootFolder(), exeDir + "Debug/");
  EXPECT_EQ(settings->GetLogRootFolder(), exeDir + "Logs/");
  const std::vector<TMessageItem> items = form->MessageItems();
  // The settings problem passed in at the start comes first, then the debug folder, then the log
  // folder. The size is asserted because the lines below index into the list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Text, "Settings file damaged");
  EXPECT_EQ(items[1].Text, "Invalid path DebugRootFolder=\"" + blocker + "/Debug/\" -> " + exeDir + "Debug/");
  EXPECT_EQ(items[2].Text, "Invalid path LogRootFolder=\"" + blocker + "/Logs/\" -> " + exeDir + "Logs/");
  for (const TMessageItem& item : items) {
    EXPECT_EQ(item.Source, -2);
    EXPECT_EQ(item.Code, 61);
    EXPECT_EQ(item.Kind, mkError);
    EXPECT_FALSE(item.ViaThread);
  }
}

TEST_F(MainFormTest, ExpertModeByAccessCode) {
  // The code is found behind an unrelated parameter, so its position does not matter.
  EXPECT_TRUE(Create({GetExeFileName(), {"x", "Rk5t=Hw!mo"}, {}})->Profi());
  EXPECT_TRUE(settings->ProfiMode());
  // A trailing blank is enough to miss, so the comparison is exact. The settings still have expert
  // mode on from the window before, which shows that Profi() follows the start parameters and not
  // that leftover value.
  EXPECT_FALSE(Create({GetExeFileName(), {"Rk5t=Hw!mo "}, {}})->Profi());
}

TEST_F(MainFormTest, HotplugEventsOfCountersReachTheHandlersOnTheMainThread) {
  // LosGehts() is not called: the hot-plug registration made by the create handler is enough for
  // events to arrive.
  auto form = Create();
  struct Notice {
    uint16_t ProductId;
    bool Arrived;
    std::thread::id Thread;
  };
  std::vector<Notice> notices;
  form->SetUsbHandlers(
      [&](uint16_t, uint16_t pid) {
        // Notes the calling thread, so the test can compare it with its own. The list has no lock
        // and relies on the handlers running on the main thread.
        notices.push_back({pid, true, std::this_thread::get_id()});
      },
      [&](uint16_t, uint16_t pid) {
        notices.push_back({pid, false, std::this_thread::get_id()});
      });
  auto other = std::make_shared<FakeUsbDevice>(0x046D, 0xC077, "mouse");
  auto counter = FakeUsbDevice::Cdc(kColdfireCdcIds, "1234");
  // The other device's events come before the counter's in both pairs, so a wrongly forwarded one
  // would tend to show up among the first notices.
  bus.Plug(other);
  bus.Plug(counter);
  bus.Unplug(other);
  bus.Unplug(counter);
  // Waits for at least two, so that a surplus notice ends the wait too and is caught by the exact
  // count below instead of a timeout.
  ASSERT_TRUE(ProcessEventsUntil([&] { return notices.size() >= 2; }));
  // Give a wrongly forwarded event of the other device the chance to arrive.
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].Arrived);
  EXPECT_FALSE(notices[1].Arrived);
  for (const Notice& n : notices) {
    EXPECT_EQ(n.ProductId, kColdfireCdcIds.ProductId);
    EXPECT_EQ(n.Thread, std::this_thread::get_id());
  }
}

TEST_F(MainFormTest, CloseQuestionWhileLoggingAndSigTermWithoutIt) {
  auto form = Create();
  form->LosGehts();
  form->show();
  form->SetLoggingActive(true);
  // No answer was queued, and the scripted box then answers No. close() returns false when the
  // window refuses to close.
  EXPECT_FALSE(form->close()) << "No keeps the program running";
  EXPECT_FALSE(form->Closing());
  EXPECT_FALSE(form->ReportThread()->Terminated());
  ASSERT_EQ(boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(boxes.ShownBoxes()[0].Text, "Logging is active\r\nClose application?");
  EXPECT_EQ(boxes.ShownBoxes()[0].Caption, "ZRV_App");
  EXPECT_EQ(boxes.ShownBoxes()[0].Flags, kMsgBoxYesNoQuestion);

  // SIGTERM reaches the main thread through the pipe and skips the question.
  std::raise(SIGTERM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->Closing(); }));
  EXPECT_TRUE(form->EndSession());
  // Logging is still active, yet the count stays at the one box from the refused close.
  EXPECT_EQ(boxes.ShownBoxes().size(), 1u);
  EXPECT_TRUE(form->ReportThread()->Terminated());
  EXPECT_FALSE(form->isVisible());
  // The settings were saved at the close.
  EXPECT_NE(testing::ReadText(dir.File("ZRV_App.ini")).find("INI_Version=7"), std::string::npos);
}

TEST_F(MainFormTest, YesToTheCloseQuestionCloses) {
  auto form = Create();
  form->LosGehts();
  form->show();
  form->SetLoggingActive(true);
  // Queued before close(), because the box is answered while close() is still running.
  boxes.QueueAnswer(kIdYes);
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(form->Closing());
  // EndSession() tells the two ways apart: it is true after SIGTERM and stays false when the user
  // closes the window.
  EXPECT_FALSE(form->EndSession());
}

TEST_F(MainFormTest, DialogsAreCreatedHiddenAndOwnedByTheMainWindow) {
  auto form = Create();
  CreateAppForms(*form);
  const TAppForms& f = AppForms();
  EXPECT_EQ(f.MainForm, form.get());
  const QWidget* dialogs[] = {f.AboutBox,    f.FormChannelColorName, f.FormDigitalInputName,
                              f.FormLicense, f.FormSensorRange,      f.FormVirtualChannels};
  for (const QWidget* dialog : dialogs) {
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->parent(), form.get());
  }
  // Called while the window still exists, so the null entries below come from the clear itself and
  // not from the window's end.
  ClearAppForms();
  EXPECT_EQ(AppForms().MainForm, nullptr);
  EXPECT_EQ(AppForms().AboutBox, nullptr);
}

// As the program makes them: the forms, then the main window's create
// handler. The logging indicator is made in its place among the forms,
// after the sensor range dialog and before the text view selection, and
// the create handler keeps it.
TEST_F(MainFormTest, TheLoggingIndicatorIsMadeInItsPlaceAmongTheForms) {
  // Built by hand because Create() would run the create handler before the forms exist, the
  // reverse of the order tested here.
  TMainFormStart start;
  start.ExePath = GetExeFileName();
  start.BareStart = true;
  auto form = std::make_unique<TMainForm>(std::move(start));
  CreateAppForms(*form);
  const TAppForms& f = AppForms();
  const QWidget* indicator = form->LoggingIndicatorWindow();
  ASSERT_NE(indicator, nullptr) << "made with the forms";
  EXPECT_FALSE(indicator->isVisible());
  EXPECT_EQ(indicator->parent(), form.get());
  const QObjectList& made = form->children();  // in order of creation
  // The cast only satisfies indexOf(), which takes a non-const pointer; the object is not changed.
  // A widget that is not a child gives -1.
  const auto at = [&made](const QObject* o) { return made.indexOf(const_cast<QObject*>(o)); };
  // Without this check a missing sensor range dialog, at -1, would pass the order comparison
  // below.
  ASSERT_GE(at(f.FormSensorRange), 0);
  EXPECT_LT(at(f.FormSensorRange), at(indicator));
  EXPECT_LT(at(indicator), at(f.FormTextViewSelection));
  form->FormCreate();
  EXPECT_EQ(form->LoggingIndicatorWindow(), indicator);
  // The window takes its child dialogs with it, so AppForms() must not be used again until the
  // clear has reset its entries.
  form.reset();
  ClearAppForms();
}

TEST_F(MainFormTest, TheStartRoutineFillsTheAboutBox) {
  auto form = Create();
  CreateAppForms(*form);
  // The forms must exist by now, since this call writes the product name and version into the
  // About box.
  form->LosGehts();
  const TAboutBox* about = AppForms().AboutBox;
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->ProductName()->text().toStdString(), "ZRV_App");
  // The label is "Version " followed by the same text that the window's DllInfo() returns.
  EXPECT_EQ(about->DllInfo()->text().toStdString(), "Version 21.2.4 26-06-03");
  form.reset();
  ClearAppForms();
}

}  // namespace
}  // namespace zrv
