// The YDW session on the real source API with the fake closed library: it is
// polled by the report thread, its store receives the library's records, the
// nominal frequencies flow between library and store both ways without
// turning the library's into user values, and a library error closes it with
// the mapped message. Each body that loads the library runs in a child
// process of its own (a library once loaded stays loaded).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/YDW_DataManagement.h"
#include "fakes/RunInChild.h"
#include "fakes/ydw/FakeTavromControl.h"
#include "foundation/Clock.h"
#include "foundation/WaitTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/TavroSessionTestSupport.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_ReportThread.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_net/YDW_Library.h"

namespace zrv {
namespace {

using testing::FakeTavrom;
using testing::MessageText;
using testing::RunInChild;
using testing::WaitBounded;
using testing::YdwConfig;
using testing::YdwRecord;

constexpr const char* kOpenString = "YDW:/127.0.0.2";
// Unix ms of the manual clock's start (TDateTime 46000.5), on a whole second.
constexpr uint64_t kStartMs = 1'765'281'600'000ULL;

// Records of whole-cycle phases (16 bytes per channel).
std::string Phases(const std::vector<int64_t>& whole) {
  std::string bytes(whole.size() * 16, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) std::memcpy(bytes.data() + 16 * i, &whole[i], 8);
  return bytes;
}

class YDWSessionTest : public testing::RealSourceApiTest<std::shared_ptr<TYDW_SessionItem>> {
 protected:
  void MakeSession(std::shared_ptr<TTavro_SourceApi> sourceApi = nullptr) {
    auto events = this->events;
    session = std::make_shared<TYDW_SessionItem>(
        logId, 1, LoadSettings(""),
        [events](TSessionItem* sender) { events->Add(sender ? "Notify self" : "Notify nil"); },
        [events](int32_t, int32_t code, int32_t, const std::string& text, int32_t kind, bool fromThread) {
          events->Add(MessageText(code, text, kind, fromThread));
        },
        std::move(sourceApi));
    session->ReadSettings("Session_1_");
    session->SetOpenParams(kOpenString, 13, 0xFFFF00, "");
    events->Take();
  }
  TYDW_DataManagement& Store() { return *session->GetYDWDataManagement(); }
  // Channel n's nominal frequency and whether the user entered it.
  void ExpectNominal(int32_t channel, double value, bool user) {
    EXPECT_EQ(Store().GetNom_Frequ(channel), value) << channel;
    EXPECT_EQ(Store().GetUserNom_Frequ(channel), user ? value : 0.0) << channel;
  }
};

// The fake library with a device of two channels (phase mode, 1 s) that
// reports 10 MHz and 5 MHz, the manual clock (the open's pause after
// disable_all_tracker passes at once) and the session on top.
struct LibraryRig {
  LibraryRig() {
    TYDWLib::SetLibraryFolder(ZRV_FAKE_YDW_DIR);
    fake.SetConfig(YdwConfig(2, 0, 1000, {10e6, 5e6, 0, 0}));
    fake.SetText("error", "connection lost");
  }
  ManualClock clock;
  ScopedClock clockScope{clock};
  FakeTavrom fake{std::string(ZRV_FAKE_YDW_DIR) + "/libtavrom_cdylib.so"};
};

TEST_F(YDWSessionTest, CreationMakesATypeFourSessionWithItsOwnStore) {
  MakeSession();
  EXPECT_EQ(session->GetSessionType(), stYDW);
  EXPECT_EQ(session->GetChannelPrefix(), "YDW_");
  EXPECT_EQ(session->GetChannelData().GetName(3), "YDW_B3");
  EXPECT_EQ(session->GetLogName(), "TYDW_SessionItem[1/False]");
  ASSERT_TRUE(session->GetYDWDataManagement());
  EXPECT_EQ(session->GetDataManagement(), session->GetYDWDataManagement());
  EXPECT_EQ(session->GetTavroDataManagement().get(),
            static_cast<ITavro_CounterStore*>(session->GetYDWDataManagement().get()));
  EXPECT_EQ(Store().GetName(), "TYDW_DataManagement[1/False]");
  EXPECT_EQ(Store().GetSourceId(), session->GetMultiID());
  EXPECT_EQ(Store().GetSyncMarkDefault(), "0");
  EXPECT_FALSE(Store().GetAddLogStrings());

  // The store's notices reach the session.
  Store().BaseAddError(31, "too many values");
  Store().BaseAddWarning(41, "clock alarm");
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"E31:too many values", "W41:clock alarm"}));

  const int32_t multiID = session->GetMultiID();
  session.reset();
  const std::string log = Log();
  std::size_t at = 0;
  for (const std::string& line : {std::string("TYDW_SessionItem[1/False].Create"),
                                  std::string("TYDW_SessionItem[1/False].CreateDatamanager"),
                                  std::string("TYDW_DataManagement[1/False].Create END"),
                                  "TYDW_SessionItem[1/False].Created: MultiID=" + std::to_string(multiID)}) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + line.size();
  }
}

// The whole road: open through the source API, the library's frequencies in
// the store without user marks, records polled by the report thread into the
// store, and a library error that closes the session with its message.
TEST_F(YDWSessionTest, OpenedSessionReceivesRecordsThroughTheReportThread) {
  RunInChild([this] {
    LibraryRig rig;
    MakeSession();
    session->SetNominalFrequency(1, 7e6);  // the user's entries
    session->SetNominalFrequency(3, 3e6);
    rig.fake.ClearCalls();

    ASSERT_EQ(session->OpenDevice(), "");
    EXPECT_TRUE(session->IsOpened());
    EXPECT_EQ(events->Take(), std::vector<std::string>{std::string("I71:Connected to: ") + kOpenString});
    EXPECT_NE(rig.fake.Calls().find("open_connection_ipV4(1, 127.0.0.2)"), std::string::npos);
    EXPECT_TRUE(Store().GetAddLogStrings());
    ExpectNominal(1, 10e6, true);  // marked before, still marked
    ExpectNominal(2, 5e6, false);
    ExpectNominal(3, 3e6, true);  // the library's 0 changes nothing
    ExpectNominal(4, 0, false);

    // A save keeps only the user's values.
    session->SaveSettings("Session_1_");
    const std::string saved = Value(*session->GetSettings(), "Session_1_NomFreq1_4");
    EXPECT_NE(saved.find("10000000.00000000000"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("5000000.00000000000"), std::string::npos) << saved;
    EXPECT_NE(saved.find("3000000.00000000000"), std::string::npos) << saved;

    for (int k = 0; k < 3; ++k) {
      rig.fake.PushData(0, YdwRecord(kStartMs + 1000 * k, k, 2, 16,
                                     Phases({100 + 10'000'000LL * k, 200 + 5'000'000LL * k})));
    }
    auto list = std::make_shared<TSessionList>();
    list->Add(session);
    SetSessionList(list);
    TZRV_ReportThread thread(nullptr, {}, [](TTavro_Event& event, uint32_t) { event.WaitFor(2); });
    ASSERT_TRUE(WaitBounded([&] { return Store().GetRingCount(hsNone) == 3; }));
    EXPECT_EQ(Store().GetChannelCount(), 2);
    EXPECT_EQ(Store().GetFrequency(1), 10e6);
    EXPECT_EQ(Store().GetFrequency(2), 5e6);
    EXPECT_EQ(Store().GetPhaseResNs(1), 0);
    EXPECT_EQ(session->GetLastHeaderWord(), 0x0900);
    EXPECT_EQ(session->GetIntervalMs(), 1000);
    EXPECT_EQ(session->GetDeviceMs(), static_cast<int64_t>(kStartMs + 2000));
    events->Take();

    // A library time-out: its own text, the session stays open.
    rig.fake.PushData(10, YdwRecord(0, 0, 0, 0));
    ASSERT_TRUE(WaitBounded([&] {
      std::lock_guard lock(events->Lock);
      return !events->Events.empty();
    }));
    EXPECT_EQ(events->Take(), std::vector<std::string>{"E21:connection lost #1"});
    EXPECT_TRUE(session->IsOpened());

    // The library reports the connection closed: the source's message, closed.
    rig.fake.PushData(12, YdwRecord(0, 0, 0, 0));
    ASSERT_TRUE(WaitBounded([&] { return !session->IsOpened(); }));
    thread.Stop();
    SetSessionList(nullptr);
    EXPECT_EQ(events->Take(),
              (std::vector<std::string>{"E22:No connection to device. Port closed", "I71:Disconnect",
                                        "UpdateSession 1 False 12 ''", "Notify nil"}));
    EXPECT_NE(rig.fake.Calls().find("close_connection(1)"), std::string::npos);
    EXPECT_FALSE(Multi_GetActualDevice(session->GetMultiID()));

    const std::string log = Log();
    EXPECT_NE(log.find("TYDW_SessionItem[1/False].OpenDevice SetYDW_NominalFreqs "
                       "[10000000;5000000;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0]"),
              std::string::npos)
        << log;
  });
}

TEST_F(YDWSessionTest, UserFrequenciesGoToTheLibraryWhileOpen) {
  RunInChild([this] {
    LibraryRig rig;
    MakeSession();
    ASSERT_EQ(session->OpenDevice(), "");
    TChannelValues freqs{};
    for (std::size_t i = 0; i < freqs.size(); ++i) freqs[i] = 100.0 * static_cast<double>(i + 1);
    session->SetNominalFrequencies(freqs);
    EXPECT_EQ(rig.fake.GetConfig(), YdwConfig(2, 0, 1000, {100, 200, 300, 400}));
    for (int32_t n = 1; n <= 24; ++n) ExpectNominal(n, 100.0 * n, true);
    EXPECT_NE(Value(*session->GetSettings(), "Session_1_NomFreq21_24").find("2400.00000000000"),
              std::string::npos);

    // What the store refuses never reaches the library: it keeps the store's value.
    freqs[0] = 1e7;
    freqs[1] = std::numeric_limits<double>::quiet_NaN();
    session->SetNominalFrequencies(freqs);
    EXPECT_EQ(rig.fake.GetConfig(), YdwConfig(2, 0, 1000, {1e7, 200, 300, 400}));
    ExpectNominal(2, 200, true);

    // A library that refuses: logged, the store keeps the new value.
    rig.fake.PushResult("set_connection_config", 7);
    freqs[0] = 2e7;
    session->SetNominalFrequencies(freqs);
    EXPECT_EQ(rig.fake.GetConfig(), YdwConfig(2, 0, 1000, {1e7, 200, 300, 400}));
    ExpectNominal(1, 2e7, true);

    // Closed: the store and the settings only.
    session->CloseDevice(true);
    freqs[0] = 3e7;
    session->SetNominalFrequencies(freqs);
    ExpectNominal(1, 3e7, true);
    EXPECT_EQ(rig.fake.GetConfig(), YdwConfig(2, 0, 1000, {1e7, 200, 300, 400}));
    const std::string log = Log();
    EXPECT_NE(
        log.find("TYDW_SessionItem[1/False].SetNominalFrequencies: no YDW device, store and settings only"),
        std::string::npos)
        << log;
  });
}

TEST_F(YDWSessionTest, FailedOpenExchangesNothing) {
  RunInChild([this] {
    LibraryRig rig;
    MakeSession();
    session->SetNominalFrequency(2, 7e6);
    rig.fake.PushResult("open_connection_ipV4", 11);
    EXPECT_EQ(session->OpenDevice(), "connection lost #1");
    EXPECT_FALSE(session->IsOpened());
    EXPECT_FALSE(Store().GetAddLogStrings());
    ExpectNominal(1, 0, false);
    ExpectNominal(2, 7e6, true);
    EXPECT_EQ(Log().find("SetYDW_NominalFreqs"), std::string::npos);

    // The next open works and takes the library's values.
    ASSERT_EQ(session->OpenDevice(), "");
    ExpectNominal(1, 10e6, false);
    ExpectNominal(2, 5e6, true);
  });
}

// A source that is not a YDW device: opened, but no frequency is exchanged.
TEST_F(YDWSessionTest, OtherDeviceBehindTheSourceIsLeftAlone) {
  MakeSession();
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_TRUE(session->IsOpened());
  EXPECT_TRUE(Store().GetAddLogStrings());
  TChannelValues freqs{};
  freqs[0] = 1e6;
  session->SetNominalFrequencies(freqs);
  ExpectNominal(1, 1e6, true);
  session->CloseDevice(true);
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: TYDW_SessionItem[1/False].OpenDevice: no YDW device behind the source"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("TYDW_SessionItem[1/False].SetNominalFrequencies: no YDW device, store and settings only"),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace zrv
