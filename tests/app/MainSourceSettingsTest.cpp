// The source settings actions of the main window: a "DemoData" counter on the
// real source API and the simulator (paced step by step) whose store shows
// the effect of the nominal frequency, Allan configuration, restart and
// clearing actions; scripted counters for the global nominal frequencies,
// clock warnings and channel names. Dialogs are answered through the
// ExecDialog hook instead of a modal loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTableWidget>
#include <chrono>
#include <thread>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "app/MainSourceSettings.h"
#include "data/Tavro_DataManagement.h"
#include "dialogs/AllanConfigForm.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/ClockAlarmForm.h"
#include "dialogs/NomFreqForm.h"
#include "dialogs/VirtualChannelsForm.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/SimulatedSourceTestSupport.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sync.h"
#include "views/ChildWinBase.h"
#include "views/GraphicWin.h"

namespace zrv::testing {
namespace {

// The scripted bus answers at once; the hot-plug thread's pump waits.
class PacedUsbBackend : public FakeUsbBackend {
 public:
  int HandleEventsTimeout(int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FakeUsbBackend::HandleEventsTimeout(timeoutMs);
  }
};

class MainSourceSettingsTest : public CounterSessionTest {
 protected:
  void SetUp() override {
    (void)GetClock();
    CounterSessionTest::SetUp();
    settings->SetDecSepWin('.');
    debug = InstallMainGlobals(settings, dir, boxes);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    if (demo) demo->CloseDevice(true);
    main.reset();  // its lists go with it
    ClearAppForms();
    demo.reset();
    counter.reset();
    if (simulator) {
      RemoveSimulator();
    }
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    CounterSessionTest::TearDown();
  }

  void CreateMain(bool profi = false) {
    TMainFormStart start;
    start.BareStart = true;
    if (profi) start.Arguments.push_back(TMainForm::kProfiAccessCode);
    main = CreateMainWithAppForms(std::move(start));
    TSourceSettingsHooks& hooks = SourceSettingsHooks(*main);
    hooks.UpdateSession = [this](TSessionItem& s) { updated.push_back(static_cast<int32_t>(s.GetIndex())); };
    hooks.ClearGraphs = [this](int32_t index) { cleared.push_back(index); };
  }
  // Answers the next dialogs with answer (Rejected when it returns false).
  template <class Form>
  void Answer(std::function<bool(Form&)> answer) {
    SourceSettingsHooks(*main).ExecDialog = [answer](QDialog& dialog) {
      auto* form = dynamic_cast<Form*>(&dialog);
      return form && answer(*form) ? QDialog::Accepted : QDialog::Rejected;
    };
  }
  void Trigger(const std::string& name) {
    QAction* action = main->SourceSettingsAction(name);
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  }

  // A "DemoData" counter at index 0, polled by a report thread of its own.
  void StartDemo() {
    simulator = true;
    InstallSimulator(event, pacer, 7);
    demo = std::make_shared<TTestCounterSession>(logId, 0, settings, std::make_shared<TTavro_SourceApi>(),
                                                 events);
    demo->SetKeyPrefixValue("Session_0_");
    demo->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
    ASSERT_EQ(demo->OpenDevice(), "");
    SessionList()->Put(0, demo);
    store = std::dynamic_pointer_cast<TTavro_DataManagement>(demo->GetDataManagement());
    ASSERT_TRUE(store);
    thread = std::make_unique<TZRV_ReportThread>(&event);
  }
  // Paces the simulator until the store's Allan deviation has reached tau
  // (a bound against a hang, not a timing check); then stops the polling so
  // that the store stays as it is.
  bool RunUntilTau(int32_t tau) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (store->GetAllanLastTau(TMeasureType::Freq) < tau) {
      if (std::chrono::steady_clock::now() > end) return false;
      pacer->Run(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->Stop();
    return true;
  }

  // A scripted counter (no device) with channels at index.
  void AddCounter(int32_t index, int32_t channels) {
    counter = MakeCounter("DemoData", ctDemoNone, static_cast<uint32_t>(index));
    counter->GetQMJData()->BaseSetChannelCount(channels);
    SessionList()->Put(index, counter);
  }

  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TDebugConf> debug;
  PacedUsbBackend bus;
  ScopedUsbBackend scope{bus};
  std::unique_ptr<TMainForm> main;
  std::vector<int32_t> updated;
  std::vector<int32_t> cleared;
  bool simulator = false;
  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TTestCounterSession> demo;
  std::shared_ptr<TTestCounterSession> counter;
  std::shared_ptr<TTavro_DataManagement> store;
  std::unique_ptr<TZRV_ReportThread> thread;
};

TEST(SourceSettingsActions, TemplatesAndCopies) {
  EXPECT_EQ(SourceActionTemplateName("SourceNomFreq"), "SourceNomFreq");
  EXPECT_EQ(SourceActionTemplateName("SourceNomFreq_3"), "SourceNomFreq");
  EXPECT_EQ(SourceActionTemplateName("SourceNomFreq_"), "SourceNomFreq_");
  EXPECT_EQ(SourceActionTemplateName("SourceNomFreq_x1"), "SourceNomFreq_x1");
  std::size_t count = 0;
  const TSourceSettingsActionDef* defs = SourceSettingsActionDefs(count);
  ASSERT_EQ(count, 10u);
  EXPECT_STREQ(defs[5].Caption, "Restart Calculation");
  EXPECT_EQ(defs[5].Tag, 1);
  EXPECT_STREQ(defs[6].Caption, "Clear Min-/Max Values");
  EXPECT_EQ(defs[6].Tag, 2);
}

TEST_F(MainSourceSettingsTest, NominalFrequenciesReachTheStoreAndRestartAllan) {
  CreateMain();
  StartDemo();
  ASSERT_TRUE(RunUntilTau(1));
  const double before = store->GetNom_Frequ(1);
  ASSERT_NE(before, 0);
  Answer<TFormNomFreq>([](TFormNomFreq& f) {
    EXPECT_EQ(f.windowTitle().toStdString(), "[A] Nominal Frequencies");
    f.SetCellText(1, 1, "10,000,001");
    return f.OkClick();
  });
  Trigger("SourceNomFreq");
  EXPECT_EQ(store->GetNom_Frequ(1), 10'000'001);
  EXPECT_EQ(demo->GetNominalFrequency(1), 10'000'001);
  EXPECT_EQ(store->GetAllanLastTau(TMeasureType::Freq), -1) << "a new nominal frequency restarts Allan";
  EXPECT_EQ(cleared, std::vector<int32_t>{0});

  // The same values again: the session takes them, no plot is cleared.
  Answer<TFormNomFreq>([](TFormNomFreq& f) { return f.OkClick(); });
  Trigger("SourceNomFreq");
  EXPECT_EQ(cleared.size(), 1u);
  // Cancel changes nothing.
  Answer<TFormNomFreq>([](TFormNomFreq& f) {
    f.SetCellText(1, 1, "5000");
    return false;
  });
  Trigger("SourceNomFreq");
  EXPECT_EQ(store->GetNom_Frequ(1), 10'000'001);
  EXPECT_EQ(cleared.size(), 1u);
}

TEST_F(MainSourceSettingsTest, AllanClearRestartAndConfiguration) {
  CreateMain();
  StartDemo();
  ASSERT_TRUE(RunUntilTau(2));
  ASSERT_FALSE(store->GetAllanPersistEntries(TMeasureType::Freq, 1).empty());

  Trigger("SourceAllanClearPersist");
  for (int32_t ch = 1; ch <= store->GetChannelCount(); ++ch) {
    EXPECT_TRUE(store->GetAllanPersistEntries(TMeasureType::Freq, ch).empty()) << ch;
  }
  EXPECT_GE(store->GetAllanLastTau(TMeasureType::Freq), 2) << "clearing keeps the calculation";
  Trigger("SourceAllanRestart");
  EXPECT_EQ(store->GetAllanLastTau(TMeasureType::Freq), -1);

  // The configuration's Ok writes decay and divisors itself.
  Answer<TFormAllanConfig>([](TFormAllanConfig& f) {
    f.DecayInput()->setText("7");
    f.SetFactorText(1, "2");
    return f.OkClick();
  });
  Trigger("SourceAllanConfig");
  EXPECT_EQ(store->GetAllanDecay(), 7);
  EXPECT_EQ(store->GetAllanScaleFactors()[0], 2.0);
  EXPECT_EQ(settings->ReadInteger("Session_0_AllanDecay", 0), 7);
  // A refused divisor reaches nothing.
  Answer<TFormAllanConfig>([](TFormAllanConfig& f) {
    f.SetFactorText(1, "0");
    EXPECT_FALSE(f.OkClick());
    return false;
  });
  Trigger("SourceAllanConfig");
  EXPECT_EQ(store->GetAllanScaleFactors()[0], 2.0);
}

TEST_F(MainSourceSettingsTest, GlobalNominalFrequenciesIgnoreZeros) {
  CreateMain(true);
  settings->SetGlobalNomFrequ(true);
  AddCounter(1, 8);
  counter->SetNominalFrequency(1, 10e6);
  Answer<TFormNomFreq>([](TFormNomFreq& f) {
    EXPECT_TRUE(f.GetAllDevices());
    f.SetCellText(5, 1, "5,000,000");
    f.SetCellText(1, 1, "0");
    return f.OkClick();
  });
  QAction copy("SourceNomFreq_1");
  copy.setObjectName("SourceNomFreq_1");
  copy.setProperty("Tag", 256);
  ASSERT_TRUE(main->ExecuteSourceSettingsAction(&copy));
  EXPECT_EQ(settings->GetNomFreq(5), 5e6);
  EXPECT_NE(settings->ReadString("NomFreq5_8", "").find("5000000"), std::string::npos)
      << settings->ReadString("NomFreq5_8", "");
  EXPECT_EQ(settings->GetNomFreq(1), 0) << "0 is never a global value";
  EXPECT_EQ(counter->GetNominalFrequency(1), 10e6) << "0 leaves the channel as it is";
  EXPECT_EQ(counter->GetNominalFrequency(5), 5e6);
  EXPECT_EQ(cleared, std::vector<int32_t>{1});

  // Only zeros typed: no change at all.
  Answer<TFormNomFreq>([](TFormNomFreq& f) {
    for (int32_t r = 1; r <= 8; ++r) f.SetCellText(r, 1, "0");
    return f.OkClick();
  });
  main->ExecuteSourceSettingsAction(&copy);
  EXPECT_EQ(cleared.size(), 1u);
  EXPECT_EQ(counter->GetNominalFrequency(5), 5e6);
}

TEST_F(MainSourceSettingsTest, ClockWarningsAreCopiedOnlyOnOk) {
  CreateMain();
  AddCounter(0, 2);
  const std::shared_ptr<TClockAlarmDefs> defs = counter->GetClockAlarmDefs();
  Answer<TFormClockAlarm>([](TFormClockAlarm& f) {
    f.SelectCell(1, TFormClockAlarm::colAlarm);
    return false;
  });
  Trigger("SourceClockAlarm");
  EXPECT_FALSE(defs->GetItem(1).Alarm);
  Answer<TFormClockAlarm>([](TFormClockAlarm& f) {
    f.SelectCell(1, TFormClockAlarm::colAlarm);
    f.IdleTimeInput()->setText("12");
    return f.OkClick();
  });
  Trigger("SourceClockAlarm");
  EXPECT_TRUE(defs->GetItem(1).Alarm);
  EXPECT_EQ(defs->Idle, 12);
}

TEST_F(MainSourceSettingsTest, ChannelNamesGoToTheSessionAndItsViews) {
  CreateMain();
  AddCounter(0, 2);
  // A new colour only.
  Answer<TFormChannelColorName>([](TFormChannelColorName& f) {
    f.GridSelectCell(1, 2);
    f.ColorBoxSelectCell(3, 0);
    f.OkClick();
    return true;
  });
  const TColor colourBefore = counter->GetChannelData().GetColor(2);
  Trigger("SourceChannel");
  EXPECT_NE(counter->GetChannelData().GetColor(2), colourBefore);

  Answer<TFormChannelColorName>([](TFormChannelColorName& f) {
    f.Grid(1)->item(0, 1)->setText("Maser");
    f.OkClick();
    return true;
  });
  Trigger("SourceChannel");
  EXPECT_EQ(counter->GetChannelData().GetName(1), "Maser");
  EXPECT_EQ(updated, (std::vector<int32_t>{0, 0}));
  // No session at the index: nothing happens.
  QAction other;
  other.setObjectName("SourceChannel_5");
  other.setProperty("Tag", 5 * 256);
  EXPECT_TRUE(main->ExecuteSourceSettingsAction(&other));
  EXPECT_EQ(updated.size(), 2u);
  other.setObjectName("SourceSomethingElse_5");
  EXPECT_FALSE(main->ExecuteSourceSettingsAction(&other));
}

// A closed-library source's "Virtual YDW Channels..." entry opens the
// virtual channels dialog for that source.
TEST_F(MainSourceSettingsTest, VirtualYDWChannelsEntryOpensTheDialog) {
  CreateMain();
  AddCounter(0, 4);
  counter->SetSessionType(stYDW);
  main->MenuAddNewSession(*counter);
  QAction* entry = main->FindMenuEntry("cmdSourceVirtualYDWChannels_0");
  if (entry == nullptr) entry = main->FindMenuEntry("cmdSourceVirtualYDWChannels");
  ASSERT_NE(entry, nullptr);
  int shown = 0;
  Answer<TFormVirtualChannels>([&shown](TFormVirtualChannels&) {
    ++shown;
    return false;
  });
  entry->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(updated.empty());  // cancelled
}

// A counter reports its number of VKP channels (sync code 4): the graphic
// windows that show its VKP differences and its VKP grids take it on the
// next display tick.
TEST_F(MainSourceSettingsTest, TransmittedVKPChannelsReachVKPGraphicsAndGrids) {
  CreateMain();
  main->LosGehts();
  AddCounter(0, 2);
  counter->GetVKPData()->BaseSetChannelCount(1);
  auto* vkpGraphic = dynamic_cast<TGraphicChild*>(main->CreateChildView(vkGraphic, counter, false));
  TMDIChild* grid = main->CreateChildView(vkVkp, counter, false);
  ASSERT_TRUE(vkpGraphic && grid);
  vkpGraphic->SetGraphicMode(gmVKPdiff);
  ASSERT_FALSE(vkpGraphic->GetModel().Info(1).DataAvailable);
  counter->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "Maser");
  counter->GetVKPData()->BaseSetChannelCount(4);
  AddSync(CSyncVKPChannels, 4, 0, counter.get());
  main->UpdateRunningConnections();
  ASSERT_TRUE(ProcessEventsUntil([vkpGraphic] { return vkpGraphic->GetModel().Info(1).DataAvailable; }));
  EXPECT_NE(grid->windowTitle().toStdString().find("Maser"), std::string::npos);
  main->ViewCloseAll();
}

}  // namespace
}  // namespace zrv::testing
