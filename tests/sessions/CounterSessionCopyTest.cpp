// The copy of a counter session (the VKP part in windows of its own): what it
// shares and takes from its main session, the VKP channel tables, and the
// lifetimes: main and copy destroyed in either order, with the shared stores
// still in use and notices still arriving (checked by ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sessions/CounterSessionTestSupport.h"

namespace zrv {
namespace {

using testing::CounterSessionTest;
using testing::SyncRecorder;
using Events = std::vector<std::string>;

TEST_F(CounterSessionTest, CreateSetsTheCounterDefaults) {
  auto session = MakeCounter("QMJ-USB 9", ctUSB, 2);
  EXPECT_EQ(session->GetSessionType(), stCounter);
  EXPECT_EQ(session->GetLogName(), "TTavroSessionItem[2/False]");
  EXPECT_EQ(session->GetChannelData().GetName(4), "QMJ_C4");
  EXPECT_EQ(session->GetVKPChannelData().GetName(4), "VKP_C4");
  EXPECT_EQ(session->GetVKPVirtualChannelData().GetName(24), "VVKP_C24");
  EXPECT_EQ(session->GetDemoChannels(), 4);
  EXPECT_EQ(session->GetDemoMode(), 1);
  EXPECT_EQ(session->GetDemoRate(), 9);
  EXPECT_EQ(session->GetScramblerState(), 255);
  EXPECT_EQ(session->GetUserID(), 255);
  EXPECT_EQ(session->GetDataManagement(), session->GetQMJData());
  EXPECT_EQ(session->GetQMJData()->GetSourceId(), session->GetMultiID());
  EXPECT_EQ(session->GetVKPData()->GetSourceId(), session->GetMultiID());
  EXPECT_EQ(session->GetQMJData()->GetSyncMarkDefault(), "0");
  EXPECT_EQ(session->GetQMJData()->GetName(), "TQMJ_DataManagement[2/False]");
  EXPECT_EQ(session->GetVKPData()->GetName(), "TVKP_DataManagement[2/False]");
  EXPECT_EQ(session->AsTavroSessionItem(), session.get());
  EXPECT_EQ(session->GetVKPSession(), nullptr);
  EXPECT_FALSE(session->HasQMJ());
  EXPECT_FALSE(session->HasVKP());
  // The simulator gets the demo options at creation.
  auto again = std::make_unique<testing::TTestCounterSession>(logId, 3, settings, counterApi, events);
  const Events e = events->Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "SimulatorOptions True True"), e.end());
}

TEST_F(CounterSessionTest, CopySharesSourceAndStoresAndShowsTheVKPPart) {
  auto main = MakeCounter("QMJ-USB 9");
  main->SetQMJDateTimeValue(45000.5);
  main->GetVKPData()->BaseSetChannelCount(3);
  auto copy = TTavroSessionItem::CopyVKPPart(*main);
  EXPECT_TRUE(copy->IsCopy());
  EXPECT_EQ(copy->GetLogName(), "TTavroSessionItem[1/True]");
  EXPECT_EQ(copy->GetMultiID(), main->GetMultiID());
  EXPECT_EQ(copy->GetDataManagement(), main->GetVKPData());
  EXPECT_EQ(copy->GetQMJData(), main->GetQMJData());
  EXPECT_TRUE(main->GetVKPData()->GetSessIsCopy());
  EXPECT_EQ(main->GetVKPData()->GetName(), "TVKP_DataManagement[1/True]");
  EXPECT_TRUE(copy->IsVKPOnly());
  EXPECT_TRUE(copy->HasVKP());
  EXPECT_EQ(copy->GetVKPChannelCount(), 3);
  EXPECT_EQ(copy->GetIntervalMs(), 1000);
  EXPECT_EQ(copy->GetQMJDateTime(), 45000.5);
  EXPECT_EQ(main->GetVKPSession(), copy.get());
  EXPECT_EQ(copy->GetVKPSession(), copy.get());
  EXPECT_TRUE(main->HasPartner());
  EXPECT_TRUE(copy->HasPartner());

  // The serial number read by the main session reaches the copy.
  counterApi->SerialNumber = 0x00C0FFEE;
  EXPECT_EQ(main->GetSerialNumber(), 0x00C0FFEEu);
  EXPECT_EQ(copy->GetSerialNumber(), 0x00C0FFEEu);
  EXPECT_TRUE(copy->GetSerialNumberRead());

  // The copy never opens or closes the shared source; closing the main
  // session tells the multi-sampler for both.
  events->Take();
  EXPECT_EQ(copy->OpenDevice(), "Copy of session B does not open the device");
  copy->CheckUsbAttached("QMJ-USB 9");
  EXPECT_FALSE(copy->IsOpened());
  for (const std::string& e : events->Take()) EXPECT_NE(e.rfind("Open ", 0), 0u) << e;
  // Nor does it write settings: it has no key prefix of its own.
  copy->SetVKPVirtualDescription("from the copy");
  EXPECT_EQ(Value(*settings, "VVKP_Description"), "<missing>");
  ASSERT_EQ(main->OpenDevice(), "");
  events->Take();
  copy->CloseDevice(true);
  EXPECT_TRUE(main->IsOpened());
  main->CloseDevice(true);
  const Events e = events->Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "UpdateSession 1 False 12 ''"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "UpdateSession 1 True 12 ''"), e.end());
}

TEST_F(CounterSessionTest, VKPTablesAreSharedWithTheCopy) {
  auto main = MakeCounter("QMJ-USB 9");
  auto copy = TTavroSessionItem::CopyVKPPart(*main);
  TTavro_ChannelData table = main->GetVKPVirtualChannelData();
  table.SetName(2, "Diff 2-3");
  table.SetColor(2, 0x123456);
  table.Count = 2;
  main->SetVKPVirtualChannelData(table);
  EXPECT_EQ(copy->GetVKPVirtualChannelData().GetName(2), "Diff 2-3");
  EXPECT_EQ(copy->GetVKPVirtualChannelData().Count, 2);
  main->SetVKPVirtualDescription("VKP differences");
  EXPECT_EQ(copy->GetVKPVirtualDescription(), "VKP differences");
  EXPECT_EQ(Value(*settings, "Session_1_VVKP_Description"), "VKP differences");

  TTavro_ChannelData vkp = main->GetVKPChannelData();
  vkp.SetName(1, "Ref");
  main->SetVKPChannelData(vkp);
  EXPECT_EQ(main->GetVKPChannelData().GetName(1), "Ref");
  EXPECT_NE(Value(*settings, "Session_1_VKP_Names"), "<missing>");

  TSessionItem::TFactorRow row{};
  row[1] = 1.0;
  row[2] = -1.0;
  main->SetVKPVirtualChannelFactors(1, row);
  EXPECT_EQ(copy->GetVKPVirtualChannelCount(), 1);
  EXPECT_EQ(copy->GetVKPVirtualChannelFactors(1)[2], -1.0);
}

TEST_F(CounterSessionTest, CopyDestroyedFirstLeavesTheMainSessionWhole) {
  SyncRecorder sync;
  auto main = MakeCounter("QMJ-USB 9");
  std::weak_ptr<TVKP_DataManagement> vkp = main->GetVKPData();
  std::weak_ptr<TQMJ_DataManagement> qmj = main->GetQMJData();
  { auto copy = TTavroSessionItem::CopyVKPPart(*main); }
  EXPECT_FALSE(main->HasPartner());
  EXPECT_FALSE(main->GetVKPData()->GetSessIsCopy());
  EXPECT_EQ(main->GetVKPData()->GetName(), "TVKP_DataManagement[1/False]");
  main->GetVKPData()->BaseSetChannelCount(2);  // still reaches the main session
  EXPECT_EQ(main->GetVKPChannelCount(), 2);
  ASSERT_EQ(main->OpenDevice(), "");
  main->CloseDevice(true);
  main.reset();
  EXPECT_TRUE(vkp.expired());
  EXPECT_TRUE(qmj.expired());
  sync.Take();
}

TEST_F(CounterSessionTest, MainDestroyedFirstLeavesTheCopyWithLiveStores) {
  SyncRecorder sync;
  auto main = MakeCounter("QMJ-USB 9");
  main->SetQMJDateTimeValue(45000.5);
  auto copy = TTavroSessionItem::CopyVKPPart(*main);
  std::weak_ptr<TVKP_DataManagement> vkp = main->GetVKPData();
  main.reset();
  sync.Take();
  EXPECT_FALSE(copy->HasPartner());
  ASSERT_FALSE(vkp.expired());
  // Notices of the stores no longer reach the freed main session.
  copy->GetVKPData()->BaseSetChannelCount(5);
  copy->GetVKPData()->Reset();
  copy->GetQMJData()->BaseSetChannelCount(5);
  copy->GetQMJData()->Reset();
  EXPECT_TRUE(sync.Take().empty());
  EXPECT_EQ(copy->GetDataManagement()->GetChannelCount(), 0);
  EXPECT_TRUE(std::isnan(copy->GetQMJDateTime())) << "its own value without a partner";
  EXPECT_EQ(copy->GetSerialNumber(), 0xFFFFFFFFu);
  copy.reset();
  EXPECT_TRUE(vkp.expired());
}

TEST_F(CounterSessionTest, CopyGoesWhileTheMainSessionWorksOnAnotherThread) {
  auto main = MakeCounter("QMJ-USB 9");
  counterApi->SerialNumber = -1;  // asked again on every call
  for (int round = 0; round < 20; ++round) {
    auto copy = TTavroSessionItem::CopyVKPPart(*main);
    std::atomic<bool> stop{false};
    std::atomic<int> loops{0};
    std::thread worker([&] {
      // What the report thread does with a partner: a close (after a report
      // error, here with a reopen first) and the serial number's push.
      while (!stop.load()) {
        main->OpenDevice();
        main->CloseDevice(true);
        main->GetSerialNumber();
        ++loops;
      }
    });
    while (loops.load() < 1) std::this_thread::yield();
    copy.reset();
    stop.store(true);
    worker.join();
    EXPECT_FALSE(main->HasPartner());
    events->Take();
  }
}

}  // namespace
}  // namespace zrv
