// The user check after opening a serial or USB counter: a "too many users"
// answer fails the open, a report that came first is kept for the first
// retrieval, and the wait for the device never holds the API lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/FramingTestSupport.h"
#include "device/Tavro_Report.h"
#include "foundation/Clock.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {
namespace {

const std::string kTooManyUsers = std::string("\x7F\xFA", 2) + "Too many users connected";

class UserCheck : public SourceFixture {
 protected:
  // An open device on the text path (TCP framing) or the record path (the
  // simulator's framing).
  FakeDevice& Give(TTavro_ConnectionType type, uint8_t userID = 255) {
    auto device = std::make_unique<FakeDevice>(type, source->LogId(), nullptr, true, 1);
    if (type == Tavro_Simul) device->SetDemoData(true);
    device->SetUserID(userID);
    std::string text;
    device->OpenPort(text);
    FakeDevice& ref = *device;
    source->SetActualDevice(std::move(device), true);
    return ref;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
};

TEST_F(UserCheck, TooManyUsersOnTheTextPath) {
  struct Case {
    uint8_t userID;
    std::string connected;  // 16-byte user table, or none
    std::string text;
  };
  const std::string table = std::string(4, '\0') + std::string("\0\0\0\x02", 4) + std::string(8, '\0');
  const Case cases[] = {
      {255, "", "7FFA: Too many users connected"},
      {2, "", "7FFA: UserID 2 already in use"},
  };
  for (const Case& c : cases) {
    FakeDevice& d = Give(Tavro_TCP_Device, c.userID);
    if (!c.connected.empty()) d.SetUserConnected(c.connected);
    d.Feed(TcpFrame(kTooManyUsers));
    std::string text;
    EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_TooManyUser);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - Fehlermeldung eingetroffen: " + c.text));
  }
  // With the device's table of connected users appended.
  FakeDevice& d = Give(Tavro_TCP_Device, 3);
  d.SetUserConnected(table);
  const std::string users = d.GetUserConnectedText();
  ASSERT_FALSE(users.empty());
  d.Feed(TcpFrame(kTooManyUsers));
  std::string text;
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_TooManyUser);
  EXPECT_EQ(text, "7FFA: UserID 3 already in use " + users);
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - inkl. connected: " + text));
}

TEST_F(UserCheck, FirstReportOfTheTextPathIsKept) {
  FakeDevice& d = Give(Tavro_TCP_Device);
  const std::string report = std::string("\x39\x00", 2) + "data";
  d.Feed(TcpFrame(report));
  std::string text = "stale";
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_No_Err);
  EXPECT_EQ(text, "");
  EXPECT_EQ(source->GetPendingText(), report);
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - Empfangsstring aufbewahren: 390064617461"));
  std::string s;
  EXPECT_EQ(source->ProcessString(s), Tavro_No_Err);
  EXPECT_EQ(s, report);
  EXPECT_EQ(source->GetPendingText(), "");
}

TEST_F(UserCheck, NothingReceivedEndsAfterItsAttempts) {
  Give(Tavro_TCP_Device);
  std::string text;
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_No_Err);
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers: CallCounter=99"));
  EXPECT_FALSE(Logged("TSourceItem[1].CheckTooManyUsers: CallCounter=100"));
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - nichts empfangen"));
}

TEST_F(UserCheck, DeviceErrorFailsTheCheck) {
  FakeDevice& d = Give(Tavro_TCP_Device);
  d.SetError(Tavro_HardwareFault, "line fault");
  std::string text;
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_HardwareFault);
  EXPECT_EQ(text, "line fault");
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - Fehler aufgetreten: line fault"));
}

TEST_F(UserCheck, BytesFromBeforeTheOpenAreNoError) {
  // A framing error of old bytes is ignored, and the report after it counts.
  FakeDevice& d = Give(Tavro_TCP_Device);
  d.SetError(Tavro_Err_BadFormat, "unexpected end character received");
  int checks = 0;
  d.OnCheck = [&d, &checks] {
    if (++checks == 2) d.Feed(TcpFrame(kTooManyUsers));
  };
  std::string text;
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_TooManyUser);
  EXPECT_EQ(text, "7FFA: Too many users connected");
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers: Formatfehler ignorieren"));

  // A cleared receive buffer: the report read with it is what the check sees.
  MakeSource();
  FakeDevice& e = Give(Tavro_TCP_Device);
  e.Feed(TcpFrame(kTooManyUsers));
  e.ReceiveBuffer().SetReceivedDataIgnored();
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_TooManyUser);
  EXPECT_EQ(text, "7FFA: Too many users connected");
  EXPECT_EQ(source->GetPendingText(), "");
}

TEST_F(UserCheck, RecordPathOfTheSimulatorAndESPCounters) {
  FakeDevice& d = Give(Tavro_Simul, 1);
  d.Feed(DemoMessage(0x7FFA, "too many users"));
  std::string text;
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_TooManyUser);
  EXPECT_EQ(text, "7FFA: UserID 1 already in use");
  EXPECT_TRUE(source->GetStructCheckPending());

  // A data report that came first goes back to the report device and its
  // line waits for the first retrieval.
  FakeDevice& e = Give(Tavro_Simul);
  e.Feed(DemoValues(0x3900, {0.0, 0.0}));
  EXPECT_EQ(source->CheckTooManyUsers(text), Tavro_No_Err);
  EXPECT_EQ(source->GetActualDevice()->SavedReportCount(), 1);
  EXPECT_EQ(source->GetPendingLine().rfind("3900;", 0), 0u) << source->GetPendingLine();
}

// Creators whose serial and USB devices speak the TCP and simulator framing,
// so that the factory's user check has a text and a record path to read.
class UserCheckOnOpen : public UserCheck {
 protected:
  void SetUp() override {
    UserCheck::SetUp();
    host.Enumerate("/dev/ttyUSB0", Tavro_Serial);
    host.Enumerate("Tavro QMJ2 ABC", Tavro_CDC);
    auto creator = [this](TTavro_ConnectionType type) {
      return [this, type](const TSourceDeviceParams& p) {
        TSourceDeviceResult r;
        auto device = std::make_unique<TrackedDevice>(type, p, creators.Alive);
        if (type == Tavro_Simul) device->SetDemoData(true);
        if (Script) Script(*device);
        created = device.get();
        r.Device = std::move(device);
        return r;
      };
    };
    host.Registry.Register(TSourceDeviceKind::Serial, creator(Tavro_TCP_Device));
    host.Registry.Register(TSourceDeviceKind::Usb, creator(Tavro_Simul));
  }
  std::function<void(FakeDevice&)> Script;
  FakeDevice* created = nullptr;
};

TEST_F(UserCheckOnOpen, TooManyUsersFailsTheOpenAndFreesTheDevice) {
  int closesWhenFreed = -1;
  host.RemovedHook = [&](const TTavro_BaseDevice*) { closesWhenFreed = created->CloseCount.load(); };
  Script = [](FakeDevice& d) { d.Feed(TcpFrame(kTooManyUsers)); };
  EXPECT_EQ(Open("/dev/ttyUSB0:9600 USERID=2"), Tavro_TooManyUser);
  EXPECT_EQ(source->GetErrorText(), "7FFA: UserID 2 already in use");
  EXPECT_FALSE(source->HasDevice());
  EXPECT_EQ(closesWhenFreed, 1);
  EXPECT_EQ(creators.AliveDevices(), 0);
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection failed Tavro_TooManyUser"));

  Script = [](FakeDevice& d) { d.Feed(DemoMessage(0x7FFA, "Too Many Users")); };
  EXPECT_EQ(Open("Tavro QMJ2 ABC"), Tavro_TooManyUser);
  EXPECT_EQ(source->GetErrorText(), "7FFA: Too Many Users");
  EXPECT_FALSE(source->HasDevice());
}

TEST_F(UserCheckOnOpen, DataFirstOpensAndKeepsTheReport) {
  const std::string report = std::string("\x39\x00", 2) + "data";
  Script = [&report](FakeDevice& d) { d.Feed(TcpFrame(report)); };
  EXPECT_EQ(Open("/dev/ttyUSB0"), Tavro_No_Err) << source->GetErrorText();
  EXPECT_TRUE(source->HasDevice());
  EXPECT_EQ(source->GetPendingText(), report);
}

TEST_F(UserCheckOnOpen, ReadingAndWaitingLeaveTheApiLockToOthers) {
  std::lock_guard apiLock(host.ApiLock);
  host.ApiLockHeld = true;
  // Each read of the check looks at the line; meanwhile another thread can
  // take the API lock.
  int reads = 0;
  int freeForOthers = 0;
  Script = [&](FakeDevice& d) {
    d.OnCheck = [&] {
      ++reads;
      std::thread other([&] {
        if (host.ApiLock.try_lock()) {
          ++freeForOthers;
          host.ApiLock.unlock();
        }
      });
      other.join();
    };
  };
  EXPECT_EQ(Open("/dev/ttyUSB0"), Tavro_No_Err);
  EXPECT_EQ(host.OutsideLockRuns, 1);
  EXPECT_GE(reads, 100);
  EXPECT_EQ(freeForOthers, reads);
  // Taken again before the open returned.
  bool lockedAgain = false;
  std::thread probe([&] {
    lockedAgain = !host.ApiLock.try_lock();
    if (!lockedAgain) host.ApiLock.unlock();
  });
  probe.join();
  EXPECT_TRUE(lockedAgain);
  host.ApiLockHeld = false;
}

TEST_F(UserCheckOnOpen, ReportArrivingLaterIsFound) {
  TTavro_Event event("receive");
  MakeSource(&event);
  int reads = 0;
  Script = [&](FakeDevice& d) {
    d.OnCheck = [&d, &reads, &event] {
      if (++reads == 3) {
        d.Feed(TcpFrame(kTooManyUsers));
        event.SetEvent();
      }
    };
  };
  EXPECT_EQ(Open("/dev/ttyUSB0"), Tavro_TooManyUser);
  EXPECT_TRUE(Logged("TSourceItem[1].CheckTooManyUsers - nichts empfangen"));
  EXPECT_GE(reads, 3);
}

}  // namespace
}  // namespace zrv::testing
