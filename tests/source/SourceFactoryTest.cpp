// The factory's failures and what it does to a device before and after
// opening it; replacing and closing the device.
#include <gtest/gtest.h>

#include <stdexcept>

#include "device/Tavro_Report.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {
namespace {

using SourceFactory = SourceFixture;

// Replacing the creator of each kind with a null one leaves the factory nothing to build from, so
// an open has to stop with Tavro_DLL_internalError and a text that names the kind the connection
// string was resolved to.
TEST_F(SourceFactory, KindWithoutDeviceFailsNamingIt) {
  for (int k = 0; k < kSourceDeviceKinds; ++k)
    host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
  // The rows "/dev/ttyUSB0:9600" and "Tavro QMJ2 ABC" refer to these two enumerated entries and
  // the last row to the file created here, so keep the names in step with the table.
  host.Enumerate("/dev/ttyUSB0", Tavro_Serial);
  host.Enumerate("Tavro QMJ2 ABC", Tavro_CDC);
  const std::string file = folder.File("run.bin", "x");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"tcp:10.0.0.2:4711", "No TCP device in this build"},
      {"ARCHIVE:10.0.0.2:4711 20240101_120000", "No TCP archive in this build"},
      {"DemoData", "No simulator in this build"},
      {"YDW:/10.0.0.5", "No closed-library device in this build"},
      {"192.168.1.20:5000", "No network module in this build"},
      {"HOST:/localhost", "No network module in this build"},
      {"/dev/ttyUSB0:9600", "No serial device in this build"},
      {"Tavro QMJ2 ABC", "No USB device in this build"},
      {file, "No file replay in this build"},
  };
  // The rows share one source and nothing closes it in between, so a failed open must leave no
  // device behind for the next row.
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.text), Tavro_DLL_internalError) << c.text;
    EXPECT_EQ(source->GetErrorText(), c.error) << c.text;
    EXPECT_FALSE(source->HasDevice()) << c.text;
  }
}

TEST_F(SourceFactory, FailedOpenIsNeverSuccess) {
  // Without an error code of its own the device still fails the open.
  creators.Prepare = [](TSourceDeviceKind, FakeDevice& d) { d.OpenError = "port busy"; };
  // The device supplies only a text, so the code is the fallback Tavro_DeviceNotConnected, while
  // "port busy" is passed on unchanged.
  EXPECT_EQ(Open("192.168.1.20"), Tavro_DeviceNotConnected);
  EXPECT_EQ(source->GetErrorText(), "port busy");
  EXPECT_FALSE(source->HasDevice());
  // HasDevice() would also be false for a device that was detached but leaked; the live count of 0
  // shows that it was destroyed.
  EXPECT_EQ(creators.AliveDevices(), 0);

  // Without a text either: the device's text form says which one.
  struct SilentDevice : FakeDevice {
    using FakeDevice::FakeDevice;
    bool OpenPort(std::string& errorText) override {
      errorText.clear();
      return false;
    }
  };
  // This replaces the fake creator for network modules until the end of the test. The last part
  // therefore opens a "tcp:" string, whose kind still goes through creators and its Prepare hook.
  host.Registry.Register(TSourceDeviceKind::NetworkModule, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult r;
    r.Device = std::make_unique<SilentDevice>(Tavro_Remote, p.LogId, p.ReceiveEvent, p.ResetEventWhenEmpty);
    return r;
  });
  EXPECT_EQ(Open("192.168.1.20"), Tavro_DeviceNotConnected);
  // The text is built as "Open of " + the device's text form + " failed"; here that form is
  // "Tavro_Remote: fake".
  EXPECT_EQ(source->GetErrorText(), "Open of Tavro_Remote: fake failed");
  EXPECT_TRUE(Logged("open failed without an error code"));

  // The device's own code and text are kept.
  creators.Prepare = [](TSourceDeviceKind, FakeDevice& d) {
    d.OpenError = "no answer";
    d.SetError(Tavro_Err_ConnectFailed, "connect refused");
  };
  EXPECT_EQ(Open("tcp:10.0.0.2:4711"), Tavro_Err_ConnectFailed);
  EXPECT_EQ(source->GetErrorText(), "no answer");
}

// The creator itself throws, before any device exists. The exception's message becomes the error
// text as it is, without the prefix that an exception from OpenPort gets.
TEST_F(SourceFactory, ClosedLibraryThatCannotLoad) {
  host.Registry.Register(TSourceDeviceKind::ClosedLibrary,
                         [](const TSourceDeviceParams&) -> TSourceDeviceResult {
                           throw std::runtime_error("libtavrom_cdylib.so: cannot open shared object file");
                         });
  EXPECT_EQ(Open("YDW:/10.0.0.5"), Tavro_DLL_internalError);
  EXPECT_EQ(source->GetErrorText(), "libtavrom_cdylib.so: cannot open shared object file");
  EXPECT_FALSE(source->HasDevice());
  EXPECT_FALSE(Logged("OpenConnection END"));
}

// A throwing creator is reported differently for a file: the code is Tavro_DeviceNotFound instead
// of Tavro_DLL_internalError, and the failure is logged as a file open.
TEST_F(SourceFactory, FileThatCannotBeReplayed) {
  host.Enumerate("/dev/ttyUSB0", Tavro_Serial);
  host.Registry.Register(TSourceDeviceKind::File, [](const TSourceDeviceParams&) -> TSourceDeviceResult {
    throw std::runtime_error("file locked");
  });
  const std::string file = folder.File("run.bin", "x");
  EXPECT_EQ(Open(file), Tavro_DeviceNotFound);
  EXPECT_EQ(source->GetErrorText(), "file locked");
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection as file failed"));
  EXPECT_FALSE(source->HasDevice());
}

// A creator can also fail without throwing, by returning a result with no device but with a code
// and a text. Both must reach the caller unchanged.
TEST_F(SourceFactory, UsbCounterInInvalidState) {
  host.Enumerate("Tavro QMJ2 ABC", Tavro_CDC);
  host.Registry.Register(TSourceDeviceKind::Usb, [](const TSourceDeviceParams&) {
    TSourceDeviceResult r;
    r.Code = Tavro_System_Err;
    r.ErrorText = kUsbStateInvalidText;
    return r;
  });
  EXPECT_EQ(Open("Tavro QMJ2 ABC"), Tavro_System_Err);
  // The text is spelled out rather than compared with kUsbStateInvalidText, so a change to the
  // constant's wording shows up here.
  EXPECT_EQ(source->GetErrorText(),
            "USB state of Tavro Device is invalid. Please re-power Tavro Device and try again");
  EXPECT_FALSE(source->HasDevice());
}

// Here the device has already been created when OpenPort throws, so the source has to drop it as
// well as turn the exception into a code and a text holding the exception's type and message.
TEST_F(SourceFactory, ExceptionWhileOpeningLeavesTheSourceClosed) {
  struct ThrowingDevice : FakeDevice {
    using FakeDevice::FakeDevice;
    bool OpenPort(std::string&) override { throw std::logic_error("driver fault"); }
  };
  host.Registry.Register(TSourceDeviceKind::TcpDevice, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult r;
    r.Device = std::make_unique<ThrowingDevice>(Tavro_TCP_Device, p.LogId);
    return r;
  });
  EXPECT_EQ(Open("tcp:10.0.0.2:4711"), Tavro_Err_Exception);
  EXPECT_EQ(source->GetErrorText(), "Open connection failed: EXCEP(std::logic_error) driver fault");
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection failed"));
  EXPECT_FALSE(source->HasDevice());
}

TEST_F(SourceFactory, SettingsReachTheDevice) {
  source->SetLowLevelLog(true);
  source->SetReportLog(true);
  source->SetDecimalSeparator(',');
  source->SetOpt7019(true);
  // The settings are made before the open because the device is created during it. The two flags
  // are blocking mode and the context tool, in that order, as the file case below shows with true,
  // false.
  ASSERT_EQ(Open("192.168.1.20:5000 USERID=3", true, true), Tavro_No_Err);
  FakeDevice* d = OpenDevice();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->GetLowLevelLog());
  EXPECT_TRUE(d->GetBlockingIO());
  EXPECT_TRUE(d->GetContextTool());
  EXPECT_EQ(d->GetUserID(), 3);
  EXPECT_EQ(d->GetFormatSettings().DecimalSeparator, ',');
  // Only the decimal separator was set. With ',' there, the device gets '.' for thousands, so the
  // two stay distinct.
  EXPECT_EQ(d->GetFormatSettings().ThousandSeparator, '.');
  EXPECT_EQ(d->GetCalibFactor(), 1000);
  EXPECT_TRUE(d->GetOpt7019());
  EXPECT_TRUE(source->GetActualDevice()->GetReportLog());

  // The simulator takes neither blocking mode, context-tool flag nor user ID.
  ASSERT_EQ(Open("DemoData USERID=2", true, true), Tavro_No_Err);
  // Opening again frees the previous device, so the pointer must be fetched anew after each open.
  d = OpenDevice();
  EXPECT_FALSE(d->GetBlockingIO());
  EXPECT_FALSE(d->GetContextTool());
  // 255 is what the device reports when no user ID was handed to it; the 2 from the connection
  // string must not arrive.
  EXPECT_EQ(d->GetUserID(), 255);
  // A file takes no user ID; without the context-tool request the flag stays off.
  const std::string file = folder.File("run.bin", "x");
  ASSERT_EQ(Open(file + " USERID=2", true, false), Tavro_No_Err);
  d = OpenDevice();
  EXPECT_TRUE(d->GetBlockingIO());
  EXPECT_FALSE(d->GetContextTool());
  EXPECT_EQ(d->GetUserID(), 255);
}

TEST_F(SourceFactory, NetworkModuleGetsTheServerAddressForItsPeer) {
  EXPECT_EQ(source->SetServerIPforPeer("192.168.1.2"), Tavro_No_Err);
  EXPECT_TRUE(Logged("TSourceItem[1].SetServerIPforPeer old=, new=192.168.1.2"));
  ASSERT_EQ(Open("192.168.1.20:5000"), Tavro_No_Err);
  EXPECT_EQ(creators.Last().Params.ServerIPforPeer, "192.168.1.2");
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection set server IP for peer 192.168.1.2"));
  // The address is handed over when a device is created, so this change shows only after the next
  // open, in the parameters of the newest device.
  source->SetServerIPforPeer("");
  ASSERT_EQ(Open("192.168.1.20:5000"), Tavro_No_Err);
  EXPECT_EQ(creators.Last().Params.ServerIPforPeer, "");
}

TEST_F(SourceFactory, OpeningAgainClosesAndFreesTheOldDeviceFirst) {
  TTavro_Event event("shared");
  // The source is rebuilt around an event owned by the test, and the device must receive that same
  // pointer rather than an event of its own.
  MakeSource(&event);
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err);
  FakeDevice* first = OpenDevice();
  EXPECT_EQ(first->GetReceiveEvent(), &event);
  EXPECT_EQ(creators.AliveDevices(), 1);
  // Straight into OpenConnection, without the API's close.
  int aliveWhenCreated = -1;
  // The live count is sampled inside the creator because after the open it is 1 in either order. A
  // 0 here proves the old device was destroyed before the new one was built.
  host.Registry.Register(TSourceDeviceKind::TcpDevice, [&](const TSourceDeviceParams& p) {
    aliveWhenCreated = creators.AliveDevices();
    TSourceDeviceResult r;
    r.Device = std::make_unique<TrackedDevice>(Tavro_TCP_Device, p, creators.Alive);
    return r;
  });
  EXPECT_EQ(source->OpenConnection(255, "tcp:10.0.0.2", "4711", false, false), Tavro_No_Err);
  EXPECT_EQ(aliveWhenCreated, 0);
  EXPECT_EQ(creators.AliveDevices(), 1);
  ASSERT_EQ(host.Removed.size(), 1u);
  // The old device is already freed, so first may only be compared as an address, not
  // dereferenced.
  EXPECT_EQ(host.Removed.front(), first);
  EXPECT_TRUE(Logged("TSourceItem[1].CloseConnection"));
  EXPECT_TRUE(Logged("TSourceItem[1].SetActualDevice free old device=Tavro_Simul: fake"));
}

TEST_F(SourceFactory, CloseConnectionClosesThePortAndFreesTheDevice) {
  ASSERT_EQ(Open("tcp:10.0.0.2:4711"), Tavro_No_Err);
  FakeDevice* d = OpenDevice();
  ASSERT_TRUE(d->GetPortOpened());
  // The port is closed before the device is freed.
  int closesWhenFreed = -1;
  // The hook runs while the device still exists and copies its close count, since d dangles once
  // CloseConnection returns. A count of 1 means the port was closed before removal, and only once.
  host.RemovedHook = [&](const TTavro_BaseDevice*) { closesWhenFreed = d->CloseCount.load(); };
  source->CloseConnection();
  EXPECT_EQ(closesWhenFreed, 1);
  EXPECT_FALSE(source->HasDevice());
  EXPECT_EQ(source->GetActualDevice(), nullptr);
  EXPECT_EQ(creators.AliveDevices(), 0);
  EXPECT_TRUE(Logged("TSourceItem[1].SetActualDevice nil"));
  // Closing a closed source does nothing.
  source->CloseConnection();
  // Still one removal: the second close found no device to report.
  EXPECT_EQ(host.Removed.size(), 1u);
}

TEST_F(SourceFactory, SetActualDeviceHandsBackTheOldDeviceWhenAsked) {
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err);
  FakeDevice* first = OpenDevice();
  auto replacement = std::make_unique<FakeDevice>(Tavro_TxtFile, source->LogId());
  // With false as second argument the caller becomes the owner of the old device and the host gets
  // no removal notice, so first stays valid as long as old holds it.
  std::unique_ptr<TTavro_BaseDevice> old = source->SetActualDevice(std::move(replacement), false);
  EXPECT_EQ(old.get(), first);
  EXPECT_TRUE(host.Removed.empty());
  // The source's text-line mode and connection type follow the device now installed, even though
  // no open took place.
  EXPECT_TRUE(source->GetTextLineSource());
  EXPECT_EQ(source->GetConnectionType(), Tavro_TxtFile);
  // With true the source frees the replacement itself and hands back nothing; a null device leaves
  // it closed.
  EXPECT_EQ(source->SetActualDevice(nullptr, true), nullptr);
  EXPECT_FALSE(source->HasDevice());
}

}  // namespace
}  // namespace zrv::testing
