// The LabJack T4 sensor device and the LJM library's loader, against a fake
// libLabJackM.so with the same eight entry points.
#include <condition_variable>

#include "fakes/labjack/FakeLabJackControl.h"
#include "sessions/LabJack_Device.h"
#include "sessions/LabJack_Library.h"
#include "sessions/SensorTestSupport.h"

namespace zrv::testing {
namespace {

// The fake control and the loader under test are both given this path, so counters and scripted
// results set through the control apply to the library the device calls.
inline const std::string kFakeLjmPath = std::string(ZRV_FAKE_LJM_DIR) + "/libLabJackM.so";
// A library that exists but lacks an entry point, so loading it fails at symbol lookup rather than
// at opening the file.
inline const std::string kFakeLjmMissingPath = std::string(ZRV_FAKE_LJM_MISSING_DIR) + "/libLabJackM.so";

// The fake's error text for this code is LJME_RECONNECT_FAILED, and for the next one
// LJME_DEVICE_NOT_FOUND; the tests compare those names.
constexpr int kReconnectFailed = 1239;
constexpr int kDeviceNotFound = 1227;

class LabJackDeviceTest : public SensorSessionTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because loading writes to its log; the fake is reset before any
    // device can call it, so each test counts from zero.
    SensorSessionTest::SetUp();
    fake.Reset();
    ASSERT_TRUE(LoadLabJackLibrary(kFakeLjmPath, logId));
  }
  void TearDown() override {
    // An open device holds its own reference to the library, so the device goes first and the
    // unload can then drop the last one.
    labjack.reset();
    UnloadLabJackLibrary();
    SensorSessionTest::TearDown();
  }
  // With the idle wait a test drives readings itself through GenerateData, which keeps read counts
  // and queued results predictable. Passing false leaves the device's own wait in place, so its
  // thread reads at the set interval.
  std::shared_ptr<TLabJack_Device> Make(bool idle = true) {
    auto made = std::make_shared<TLabJack_Device>(settings);
    if (idle) made->SetWaitFunction(IdleWait());
    return made;
  }

  FakeLabJack fake{kFakeLjmPath};
  std::shared_ptr<TLabJack_Device> labjack;
};

TEST_F(LabJackDeviceTest, IdentifierChoosesTheOpenArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"192.168.1.50", "4 3 192.168.1.50"},  // T4 over Ethernet
      {"470012345", "4 1 470012345"},        // T4 over USB by serial number
      {"DemoSensor", "0 0 -2"},              // LJM's demonstration device
  };
  for (const auto& [identifier, expected] : cases) {
    SCOPED_TRACE(identifier);
    labjack = Make();
    ASSERT_EQ(labjack->OpenConnection(identifier), "");
    EXPECT_EQ(fake.LastOpen(), expected);
    EXPECT_NE(labjack->GetHandle(), -1);
    EXPECT_EQ(labjack->GetIdentifier(), identifier);
    EXPECT_TRUE(labjack->IsRunning());
    labjack->CloseConnection();
    EXPECT_EQ(labjack->GetHandle(), -1);
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
  // The counter runs on across the cases: three opens, each closed once.
  EXPECT_EQ(fake.Count("LJM_Close"), 3);
}

TEST_F(LabJackDeviceTest, OpenFailureGivesLjmTextUpToItsNul) {
  fake.SetOpenResult(kDeviceNotFound);
  labjack = Make();
  // Exact equality also checks the length, so bytes of the text buffer behind the NUL would make
  // this fail.
  EXPECT_EQ(labjack->OpenConnection("470012345"), "Open LabJack device failed: LJME_DEVICE_NOT_FOUND");
  EXPECT_EQ(labjack->GetHandle(), -1);
  EXPECT_FALSE(labjack->IsRunning());
  labjack->CloseConnection();  // nothing to close
  EXPECT_EQ(fake.Count("LJM_Close"), 0);
}

TEST_F(LabJackDeviceTest, FailedReadIsReportedOnceAndTheNextReadingStored) {
  labjack = Make();
  ASSERT_EQ(labjack->OpenConnection("DemoSensor"), "");
  std::vector<double> values;
  // Queues one failing read; once it is used up, the fake answers normally again.
  fake.PushReadResult(kReconnectFailed, 4);
  labjack->GenerateData();
  EXPECT_EQ(labjack->GetReport(values), Tavro_System_Err);
  EXPECT_EQ(labjack->GetErrorText(),
            "Reading from LabJack device failed: LJME_RECONNECT_FAILED, error address=4");
  // Fetching the error consumed it, and the failed read left no values behind, so this report is
  // empty but not an error.
  EXPECT_EQ(labjack->GetReport(values), Tavro_No_Err);
  EXPECT_TRUE(values.empty());
  labjack->GenerateData();
  EXPECT_EQ(labjack->GetReport(values), Tavro_No_Err);
  // The fake derives each value from its address as address / 2 + 0.5, so address 0 gives 0.5 and
  // address 14 gives 7.5.
  EXPECT_EQ(values, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5}));
  // Frame count, then addresses, then type codes. Addresses advance by two per channel, so channel
  // 7 is read at 14.
  EXPECT_EQ(fake.LastRead(), "8|0,2,4,6,8,10,12,14|3,3,3,3,3,3,3,3");
}

TEST_F(LabJackDeviceTest, ThreeChannelsAreReadAsThreeFrames) {
  labjack = Make();
  ASSERT_EQ(labjack->OpenConnection("470012345"), "");
  // A one-byte command, 0x33 (the character 3), reduces the default eight frames to three.
  ASSERT_EQ(labjack->SendCommand(std::string(1, '\x33')), Tavro_No_Err);
  labjack->GenerateData();
  std::vector<double> values;
  EXPECT_EQ(labjack->GetReport(values), Tavro_No_Err);
  EXPECT_EQ(values, (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(fake.LastRead(), "3|0,2,4|3,3,3");
}

TEST_F(LabJackDeviceTest, CloseStopsTheThreadBeforeTheHandleGoes) {
  // A read of 20 ms against an interval of 1 ms keeps the thread inside a read nearly all the
  // time, so the close below can land in the middle of one.
  fake.SetReadDelayMs(20);
  labjack = Make(false);
  ASSERT_TRUE(labjack->SetInterval(1));
  ASSERT_EQ(labjack->OpenConnection("470012345"), "");
  // Closed in the middle of a read.
  ASSERT_TRUE(WaitUntil([&] { return fake.Count("LJM_eReadAddresses") >= 2 && fake.ReadsInProgress() > 0; }));
  labjack->CloseConnection();
  // Taken right after the close and compared again at the end: a thread still running would raise
  // the count.
  const int reads = fake.Count("LJM_eReadAddresses");
  EXPECT_EQ(fake.ClosesDuringRead(), 0);
  EXPECT_EQ(fake.ReadsOnClosed(), 0);
  EXPECT_EQ(fake.Count("LJM_Close"), 1);
  EXPECT_FALSE(labjack->IsRunning());
  EXPECT_EQ(fake.Count("LJM_eReadAddresses"), reads);
}

TEST_F(LabJackDeviceTest, LibraryStaysUntilTheLastDeviceHasClosed) {
  labjack = Make();
  ASSERT_EQ(labjack->OpenConnection("470012345"), "");
  // A weak pointer watches the library's lifetime without prolonging it.
  std::weak_ptr<TLabJackLibrary> library = LabJackLibrary();
  UnloadLabJackLibrary();
  EXPECT_FALSE(LabJackLibraryLoaded());
  EXPECT_FALSE(library.expired());
  // The open device still reads and closes through it.
  labjack->GenerateData();
  std::vector<double> values;
  EXPECT_EQ(labjack->GetReport(values), Tavro_No_Err);
  EXPECT_EQ(values.size(), 8u);
  labjack->CloseConnection();
  EXPECT_EQ(fake.Count("LJM_Close"), 1);
  // The device object still exists here, so it is closing the connection, not destroying the
  // device, that gives up the library.
  EXPECT_TRUE(library.expired());
  // A new device meets the unloaded library.
  auto other = Make();
  EXPECT_EQ(other->OpenConnection("470012345"), "Open 470012345 failed: Library libLabJackM.so not loaded");
}

TEST_F(LabJackDeviceTest, WithoutTheLibraryNothingOpens) {
  const std::pair<std::string, std::string> cases[] = {
      {kFakeLjmMissingPath, "lacks LJM_eReadName"},
      {dir.File("nowhere/libLabJackM.so"), "dlopen "},
  };
  for (const auto& [path, logged] : cases) {
    SCOPED_TRACE(path);
    // SetUp had already loaded a working library; a failed load does not leave that earlier one in
    // use.
    EXPECT_FALSE(LoadLabJackLibrary(path, logId));
    EXPECT_FALSE(LabJackLibraryLoaded());
    labjack = Make();
    EXPECT_EQ(labjack->OpenConnection("192.168.1.50"),
              "Open 192.168.1.50 failed: Library libLabJackM.so not loaded");
    EXPECT_EQ(labjack->GetHandle(), -1);
    int32_t handle = -1;
    // The bare wrappers throw when no library is loaded, whereas OpenConnection returns the same
    // reason as text.
    EXPECT_THROW(LJM_Open(4, 3, "192.168.1.50", handle), ELabJackException);
    EXPECT_THROW(LJM_Close(1), ELabJackException);
    try {
      LJM_ErrorToString(1227);
      ADD_FAILURE() << "no exception";
    } catch (const ELabJackException& e) {
      EXPECT_STREQ(e.what(), "Library libLabJackM.so not loaded");
    }
  }
  EXPECT_EQ(fake.Count("LJM_Open"), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("lacks LJM_eReadName"), std::string::npos);
}

TEST_F(LabJackDeviceTest, WrappersPassThrough) {
  int32_t handle = -1;
  ASSERT_EQ(LJM_Open(4, 1, "470012345", handle), 0);
  EXPECT_EQ(fake.LastOpen(), "4 1 470012345");
  const std::array<int32_t, 2> addresses = {0, 2};
  const std::array<int32_t, 2> types = {3, 3};
  std::array<double, 2> values{};
  int32_t errorAddress = 0;
  EXPECT_EQ(LJM_eReadAddresses(handle, 2, addresses.data(), types.data(), values.data(), errorAddress), 0);
  EXPECT_EQ(values, (std::array<double, 2>{0.5, 1.5}));
  EXPECT_EQ(LJM_Close(handle), 0);
  // LJM's own error codes come back as return values; closing the handle twice yields 1224 and no
  // exception.
  EXPECT_EQ(LJM_Close(handle), 1224);
  EXPECT_EQ(LJM_ErrorToString(1224), "LJME_DEVICE_NOT_OPEN");
}

// ---- Through a LabJack session ----

TEST_F(LabJackDeviceTest, SessionSeesOneMessageForAFailedRead) {
  // The session creates its device through this factory. Keeping a second reference in the fixture
  // lets the test trigger readings on the very device the session polls.
  RegisterSensorDevice(TSensorDeviceClass::LabJack, [this](std::shared_ptr<TZRVSettings> s) {
    auto made = std::make_shared<TLabJack_Device>(std::move(s));
    made->SetWaitFunction(IdleWait());
    labjack = made;
    return made;
  });
  auto session = std::make_unique<TLabJackSessionItem>(logId, 1, settings, nullptr, Recorder());
  session->ReadSettings("Session_1_");
  session->SetOpenParams("LabJack-T4: DemoSensor", 8, 0, "");
  ASSERT_EQ(session->OpenDevice(), "");
  // The session passes on only the part after the "LabJack-T4: " prefix, hence the demonstration
  // device's arguments.
  EXPECT_EQ(fake.LastOpen(), "0 0 -2");
  // Two identical failures in a row must yield a single E21 message; the first good reading after
  // them then yields I23.
  fake.PushReadResult(kReconnectFailed, 2);
  fake.PushReadResult(kReconnectFailed, 2);
  labjack->GenerateData();
  EXPECT_FALSE(session->GetReport());
  labjack->GenerateData();
  EXPECT_FALSE(session->GetReport());
  // Nothing was generated since the last poll, so there is neither a report nor another message.
  EXPECT_FALSE(session->GetReport());
  labjack->GenerateData();
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(session->GetSensorDM()->GetLastValues(),
            (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5}));
  EXPECT_TRUE(session->IsOpened());
  session->CloseDevice(true);
  EXPECT_EQ(fake.Count("LJM_Close"), 1);
  // The whole list is compared in order, so a repeated error or an extra message fails the test.
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "I71:Connected to: LabJack-T4: DemoSensor",
                            "E21:Reading from LabJack device failed: LJME_RECONNECT_FAILED, error address=2",
                            "I23:Readings of LabJack-T4: DemoSensor are running again", "I71:Disconnect"}));
}

TEST_F(LabJackDeviceTest, SessionWithoutTheLibraryStaysClosed) {
  UnloadLabJackLibrary();
  RegisterSensorDevice(TSensorDeviceClass::LabJack, [](std::shared_ptr<TZRVSettings> s) {
    return std::make_shared<TLabJack_Device>(std::move(s));
  });
  auto session = std::make_unique<TLabJackSessionItem>(logId, 1, settings, nullptr, Recorder());
  session->ReadSettings("Session_1_");
  session->SetOpenParams("LabJack-T4: 192.168.1.50", 8, 0, "");
  EXPECT_EQ(session->OpenDevice(), "Open 192.168.1.50 failed: Library libLabJackM.so not loaded");
  EXPECT_FALSE(session->IsOpened());
  // After a failed open the session does not keep the device it created.
  EXPECT_EQ(session->GetDevice(), nullptr);
}

}  // namespace
}  // namespace zrv::testing
