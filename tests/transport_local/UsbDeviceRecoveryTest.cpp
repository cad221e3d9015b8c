// Interruption, recovery and reconnection of the USB device object, over a
// scripted bus and scripted CDC threads, with the exact commands written.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/LogCapture.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/FakeUsbThread.h"
#include "foundation/Clock.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadList.h"

namespace zrv {
namespace {

// Most tests don't look at the log; RecoveryInTheLog passes the id of its own LogCapture instead,
// so that its lines can be searched.
constexpr int32_t kLog = -1;
const char* const kInterrupted = "UsbDevice: Data transfer interrupted. Please wait...";
const char* const kRestarted = "Data lost! Data transfer restarted";

// Builds the string byte by byte, so zero bytes and values above 0x7F survive. B({0x02, 0xBE,
// 0x00}) is three bytes long, where a C string would end before the zero. In the commands below
// the first byte counts the bytes that follow it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

class UsbRecoveryTest : public testing::Test {
 protected:
  // Runs after the locals of the test body are destroyed, so every device must have left the
  // global thread list by then. A connection left behind would otherwise leak into the next test.
  void TearDown() override { EXPECT_TRUE(UsbThreadList().Empty()); }

  // With onBus false the bus stays as it is, for a second device object on the same counter or for
  // a counter the test has plugged itself. The serial number is always "0001", so only the ids
  // tell two counters apart.
  std::unique_ptr<TTavro_UsbDevice> Device(TUsbIdPair ids, uint8_t user, bool onBus = true) {
    if (onBus) counter = bus.Add(FakeUsbDevice::Cdc(ids, "0001"));
    TTavro_UsbInfo info;
    info.ConnectionType = Tavro_CDC;
    info.VendorId = ids.VendorId;
    info.ProductId = ids.ProductId;
    info.SerialNumber = "0001";
    auto d = std::make_unique<TTavro_UsbDevice>(kLog, 1, nullptr, false, info);
    d->SetUserID(user);
    return d;
  }

  // An open counter that has been delivering data: the device knows its
  // user id and the last device second.
  std::unique_ptr<TTavro_UsbDevice> Streaming(TUsbIdPair ids, uint8_t user = 1) {
    // Plugs a counter only if the test has none yet; a second call would otherwise replace the
    // counter that the test goes on to unplug or block.
    auto d = Device(ids, user, counter == nullptr);
    std::string error;
    EXPECT_TRUE(d->OpenPort(error)) << error;
    d->SetCFUserID(user);
    // Second 5 is what a Coldfire restart command carries later, as its last byte 0x05. Left at
    // zero, a silent counter would count as one that never sent anything.
    d->SetReceivedSec(5);
    return d;
  }

  // Drops the target device of the entry and keeps the bytes. Without any command it returns an
  // empty string, so a comparison fails instead of back() being called on an empty list.
  static std::string LastCommand(const std::shared_ptr<FakeUsbThread>& t) {
    auto all = t->AllCommands();
    return all.empty() ? std::string() : all.back().first;
  }

  // The order of the members matters: each scope refers to the object above it and is destroyed
  // before it, as members are destroyed in reverse order.
  ManualClock clock;
  ScopedClock clockScope{clock};
  FakeUsbBackend bus;
  ScopedUsbBackend busScope{bus};
  ScopedFakeUsbThreads threads;
  std::shared_ptr<FakeUsbDevice> counter;
};

// ---- the thread ends ----

TEST_F(UsbRecoveryTest, CounterThatStopsSendingIsRecovered) {
  auto d = Streaming(kColdfireCdcIds);
  auto first = threads.Last();
  first->End(110, "nothing received");

  // The whole recovery runs inside this call: stop on the old thread, a new thread, and the
  // restart command. True means that an ended connection was found, even though the port is open
  // again afterwards.
  EXPECT_TRUE(d->CheckDeviceClosed());
  // The old connection got its stop and is gone.
  EXPECT_EQ(LastCommand(first), B({0x02, 0x85, 0x60}));
  EXPECT_FALSE(first->GetUSBOpened());
  ASSERT_EQ(threads.Created().size(), 2u);
  auto second = threads.Last();
  // No resume address was set, so the new thread is not created as a reconnected one, although the
  // device itself reports IsReconnected below.
  EXPECT_FALSE(second->IsReconnectedAtCreation);
  // Restart from the last device second.
  EXPECT_EQ(LastCommand(second), B({0x03, 0x85, 'r', 0x05}));
  EXPECT_TRUE(d->GetPortOpened());
  // The error stays set although the port works again, so the caller learns of the gap in the
  // data.
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_DataTransferInterrupted);
  EXPECT_EQ(d->GetErrorText(), kInterrupted);
  EXPECT_EQ(d->GetInterruptionCount(), 1);
  EXPECT_TRUE(d->IsReconnected());

  // The first block header confirms the reconnection.
  d->SetDeviceBufferAmount(100);
  EXPECT_FALSE(d->IsReconnected());
  EXPECT_EQ(d->GetErrorCode(), Tavro_No_Err_Recovered);
  EXPECT_EQ(d->GetErrorText(), "Data transmission recovered");
  EXPECT_FALSE(d->CheckDeviceClosed());
}

TEST_F(UsbRecoveryTest, RecoveryInTheLog) {
  LogCapture log;
  // Built by hand because the Device helper passes kLog, and those lines would not reach the
  // capture.
  counter = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  TTavro_UsbInfo info;
  info.VendorId = kColdfireCdcIds.VendorId;
  info.ProductId = kColdfireCdcIds.ProductId;
  info.SerialNumber = "0001";
  TTavro_UsbDevice d(log.Id(), 1, nullptr, false, info);
  std::string error;
  ASSERT_TRUE(d.OpenPort(error));
  d.SetReceivedSec(5);
  threads.Last()->End(110, "nothing received");
  d.CheckDeviceClosed();
  // An amount of 0 is enough: the arrival of the value clears the reconnected flag, not its size.
  d.SetDeviceBufferAmount(0);
  // Each line is looked up on its own, so the loop proves that the lines are there but not their
  // order.
  for (const char* line : {
           "TTavro_UsbDevice.CDCCheckThreadEnd: after timeout -> send stop cmd",
           "TTavro_UsbDevice.CDCCheckThreadEnd: UsbDevice: Data transfer interrupted. Please wait... (1) "
           "ErrorCode=Tavro_Err_DataTransferInterrupted",
           "##### TTavro_UsbDevice.RecoverFromUSBError     ###############",
           "TTavro_UsbDevice.RecoverFromUSBError: reopened USB: #####################",
           "TTavro_UsbDevice.RecoverFromUSBError: Tavro_Err_DataTransferInterrupted reassigned",
           "TTavro_UsbDevice.RecoverFromUSBError: is reconnected",
           "##### TTavro_UsbDevice.RecoverFromUSBError END ###############",
           "TTavro_UsbDevice.SetDeviceBufferAmount: clear flag reconnected",
       }) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // Closed explicitly because the destructor would log the closing line only after the check.
  // Neither user id was set, hence 255/255.
  d.ClosePort();
  EXPECT_TRUE(
      log.Contains("### Close Device Tavro_CDC: User/CF=255/255, VID=16D0, PID=0E11, Serialnumber=0001"));
}

TEST_F(UsbRecoveryTest, CounterThatNeverSentDataIsAHardwareFault) {
  auto d = Streaming(kColdfireCdcIds);
  // Takes back the 5 set by Streaming. With zero seconds the same end of thread counts as a fault
  // of the hardware, and no new connection is tried.
  d->SetReceivedSec(0);
  threads.Last()->End(110, "nothing received");
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_HardwareFault);
  EXPECT_EQ(d->GetErrorText(),
            "UsbDevice does not send measurement data: Please check measurement hardware!");
  EXPECT_EQ(threads.Created().size(), 1u);  // no recovery
}

TEST_F(UsbRecoveryTest, WriteTimeoutGivesUp) {
  auto d = Streaming(kColdfireCdcIds);
  // The same code 110 as for a silent counter, but ended as a failed write. That leads to
  // Tavro_WriteError, and the single thread shows that no recovery was started.
  threads.Last()->End(110, "Sending command Timeout, requested=2, written=0", true);
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_WriteError);
  EXPECT_EQ(d->GetErrorText(), "Writing to USB device failed: timeout");
  EXPECT_EQ(threads.Created().size(), 1u);
}

TEST_F(UsbRecoveryTest, TooManyUsersIsNotRecovered) {
  auto d = Streaming(kColdfireCdcIds);
  // Must be set before the thread ends. Code 74 does start a reopening in other tests; here the
  // flag keeps the device from logging in again to a counter that is full.
  d->SetTooManyUsers();
  threads.Last()->End(74, "Too Many");
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(threads.Created().size(), 1u);
  EXPECT_NE(d->GetErrorCode(), Tavro_Err_DataTransferInterrupted);
}

TEST_F(UsbRecoveryTest, BufferOverflowIsReported) {
  auto d = Streaming(kColdfireCdcIds);
  d->SetBufferOverflow();
  // False because the thread is still running; the check raises the overflow error all the same.
  // It also uses up the flag, which is why the second check after ClearError finds nothing.
  EXPECT_FALSE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(d->GetErrorText(), "UsbDevice: Receive buffer overflow, buffer cleared");
  d->ClearError();
  EXPECT_FALSE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_No_Err);
}

TEST_F(UsbRecoveryTest, InterruptionIsReportedOncePerSeries) {
  auto d = Streaming(kColdfireCdcIds);
  threads.Last()->End(110, "nothing received");
  d->CheckDeviceClosed();
  EXPECT_EQ(d->GetInterruptionCount(), 1);
  d->SetDeviceBufferAmount(0);  // the first block header after the reconnection
  // Empties the error code, so that the next check shows whether the second interruption sets it
  // again.
  d->ClearError();

  // Again without data in between: counted, not reported afresh.
  clock.AdvanceMs(1000);
  threads.Last()->End(110, "nothing received");
  d->CheckDeviceClosed();
  EXPECT_EQ(d->GetInterruptionCount(), 2);
  EXPECT_EQ(d->GetErrorCode(), Tavro_No_Err);
  d->SetDeviceBufferAmount(0);

  // Data came in since: a new series.
  clock.AdvanceMs(1000);
  // On the manual clock the first two interruptions lie at 0 and 1000 ms, this data at 2000 ms and
  // the next interruption at 3000 ms. Data newer than the last interruption starts the count again
  // at 1 and lets the error be reported.
  ASSERT_TRUE(d->ReceiveBuffer().WriteAnsi("x"));
  clock.AdvanceMs(1000);
  threads.Last()->End(110, "nothing received");
  d->CheckDeviceClosed();
  EXPECT_EQ(d->GetInterruptionCount(), 1);
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_DataTransferInterrupted);
}

// ---- reconnection ----

TEST_F(UsbRecoveryTest, ReconnectionWithoutDataFor7000MsIsRecoveredAgain) {
  auto d = Streaming(kColdfireCdcIds, 1);
  threads.Last()->End(110, "nothing received");
  d->CheckDeviceClosed();
  ASSERT_TRUE(d->IsReconnected());
  d->ClearError();  // read by the report device
  auto reconnected = threads.Last();

  // The limit itself still passes: at exactly 7000 ms nothing happens, at 7001 ms the silent
  // connection is replaced. The thread never ends by itself here, so only the elapsed time can
  // trigger this.
  clock.AdvanceMs(7000);
  EXPECT_FALSE(d->CheckDeviceClosed());
  EXPECT_EQ(threads.Created().size(), 2u);

  clock.AdvanceMs(1);
  EXPECT_TRUE(d->CheckDeviceClosed());
  // A stop for the silent connection, which is let go, and a fresh login.
  EXPECT_EQ(LastCommand(reconnected), B({0x02, 0x85, 0x60}));
  EXPECT_TRUE(reconnected->Terminated());
  ASSERT_EQ(threads.Created().size(), 3u);
  // A login instead of a restart from second 5: the user number goes out less one, so user 1
  // becomes 0x00.
  EXPECT_EQ(LastCommand(threads.Last()), B({0x02, 0xBE, 0x00}));
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_EQ(d->GetErrorText(), kRestarted);
  // Still set, because the third connection has to be confirmed by a block header of its own.
  EXPECT_TRUE(d->IsReconnected());
  // The replaced thread has left the list; only the newest one is registered.
  EXPECT_EQ(UsbThreadList().Count(), 1u);
}

TEST_F(UsbRecoveryTest, EspReconnectionThatTimesOutResetsTheCounter) {
  auto d = Streaming(kEspCdcIds, 2);
  threads.Last()->End(110, "nothing received");
  d->CheckDeviceClosed();
  ASSERT_TRUE(d->IsReconnected());
  auto reconnected = threads.Last();
  // Ends before any block header has confirmed the reconnection. That is the difference from a
  // first interruption, and it leads to the reset without waiting for 7000 ms.
  reconnected->End(110, "nothing received");

  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(reconnected->AllCommands().back().first, B({0x02, 0x85, 0x50}));
  EXPECT_EQ(reconnected->ResettedCalls(), 1);
  ASSERT_EQ(threads.Created().size(), 3u);
  EXPECT_EQ(LastCommand(threads.Last()), B({0x02, 0xBE, 0x01}));
  // The mark of the reset is already gone when the recovery returns, so the new connection starts
  // without it.
  EXPECT_FALSE(d->GetDeviceResetted());
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_Reconnected);
}

// ---- the restart command ----

struct RestartCase {
  const char* Name;
  TUsbIdPair Ids;
  // User is the number asked for, CF the one the counter assigned, and 255 means none. CF wins
  // when it is set: User 1 with CF 4 logs in with 0x03, while User 3 with CF 255 logs in with
  // 0x02.
  uint8_t User, CF;
  // Any value but zero asks to resume at that address and goes before the device second, unless a
  // reset was sent.
  uint32_t ResumeAddress;
  int32_t Firmware;
  int32_t ReceivedSec;
  bool Tool, ResetSent;
  std::string Command;
};

TEST_F(UsbRecoveryTest, RestartCommandTable) {
  // The address is sent high byte first, so 0x12345678 goes out as 12 34 56 78. With the two
  // command bytes this makes the length 0x06.
  const std::string addr = B({0x12, 0x34, 0x56, 0x78});
  // Rows with an address use 's' for an ESP or firmware 50, and with firmware 80 a letter counted
  // from 't' by user: 't' for 1, 'u' for 2, 'w' for 4. A device second sends just its low byte,
  // 0x34 of 0x1234, and an ESP skips it. After a reset both address and second are ignored, and a
  // plain login follows.
  const RestartCase cases[] = {
      {"esp resume", kEspCdcIds, 1, 1, 0x12345678, 0, 0, false, false, B({0x06, 0x04, 's'}) + addr},
      {"old firmware resume", kColdfireCdcIds, 1, 1, 0x12345678, 50, 0, false, false,
       B({0x06, 0x85, 's'}) + addr},
      {"user 2 resume", kColdfireCdcIds, 2, 2, 0x12345678, 80, 0, false, false, B({0x06, 0x85, 'u'}) + addr},
      {"user 4 resume", kColdfireCdcIds, 4, 4, 0x12345678, 80, 0, false, false, B({0x06, 0x85, 'w'}) + addr},
      {"user 1 resume", kColdfireCdcIds, 1, 1, 0x12345678, 80, 0, false, false, B({0x06, 0x85, 't'}) + addr},
      {"device second", kColdfireCdcIds, 1, 1, 0, 80, 0x1234, false, false, B({0x03, 0x85, 'r', 0x34})},
      {"esp ignores seconds", kEspCdcIds, 1, 3, 0, 0, 0x1234, false, false, B({0x02, 0xBE, 0x02})},
      {"tool", kColdfireCdcIds, 1, 1, 0, 80, 0, true, false, B({0x02, 0x85, 0x10})},
      {"assigned user", kColdfireCdcIds, 1, 4, 0, 80, 0, false, false, B({0x02, 0xBE, 0x03})},
      {"no user", kColdfireCdcIds, 255, 255, 0, 80, 0, false, false, B({0x01, 0xBE})},
      {"requested user", kColdfireCdcIds, 3, 255, 0, 80, 0, false, false, B({0x02, 0xBE, 0x02})},
      {"after reset", kColdfireCdcIds, 1, 2, 0x12345678, 80, 9, false, true, B({0x02, 0xBE, 0x01})},
      {"after reset, no user yet", kColdfireCdcIds, 3, 255, 0, 80, 9, false, true, B({0x02, 0xBE, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = Device(c.Ids, c.User);
    d->SetContextTool(c.Tool);
    std::string error;
    ASSERT_TRUE(d->OpenPort(error)) << error;
    d->SetCFUserID(c.CF);
    d->SetResumeAddress(c.ResumeAddress);
    d->SetFirmwareVersionNumber(c.Firmware);
    d->SetReceivedSec(c.ReceivedSec);
    if (c.ResetSent) d->SetResetCmdSet();
    // Created() also holds the threads of the earlier rows, so the check below is for one more,
    // not for a fixed number.
    const size_t before = threads.Created().size();

    // Called directly while the old thread is still running, so the recovery has to close that
    // connection itself.
    d->RecoverFromUSBError();

    // The counter is reset through the old connection before it is closed.
    const auto calls = counter->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "reset"), calls.end());
    ASSERT_EQ(threads.Created().size(), before + 1);
    // Depends on the address alone. The row "after reset" is therefore created as reconnected too,
    // although it sends a login and its address reads 0 afterwards.
    EXPECT_EQ(threads.Last()->IsReconnectedAtCreation, c.ResumeAddress != 0);
    EXPECT_EQ(LastCommand(threads.Last()), c.Command);
    EXPECT_TRUE(d->GetPortOpened());
    if (c.ResetSent) {
      EXPECT_FALSE(d->GetResetCmdSent());
      EXPECT_EQ(d->GetRepeatAddr(), 0u);
    }
    // The device must go before its counter is unplugged; the next row then plugs a fresh counter
    // with the same serial number.
    d.reset();
    bus.Unplug(counter);
  }
}

// ---- the counter goes away and comes back ----

TEST_F(UsbRecoveryTest, CounterThatLeftIsReopenedWhenItReturns) {
  auto d = Streaming(kColdfireCdcIds);
  bus.Unplug(counter);
  threads.Last()->End(6, "LIBUSB_ERROR_NO_DEVICE");

  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_EQ(d->GetSystemLastError(), 6u);
  // This flag is what makes later checks try again; without it a closed device stays closed.
  EXPECT_TRUE(d->GetRecoverNeeded());
  EXPECT_FALSE(d->IsDevicePresent());

  // Still gone: tried again at every check.
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_TRUE(d->GetRecoverNeeded());

  bus.Plug(counter);
  EXPECT_TRUE(d->IsDevicePresent());
  // The check that succeeds in reopening also returns true, so the result alone does not tell
  // whether the port is open. The last device second has outlived the absence, as the restart with
  // 0x05 shows.
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_FALSE(d->GetRecoverNeeded());
  EXPECT_TRUE(d->GetPortOpened());
  EXPECT_EQ(LastCommand(threads.Last()), B({0x03, 0x85, 'r', 0x05}));
}

TEST_F(UsbRecoveryTest, PresentCounterThatCannotBeOpenedStaysClosed) {
  auto d = Streaming(kColdfireCdcIds);
  // The counter stays on the bus but its interface cannot be claimed, so the device is present and
  // yet the reopening fails.
  counter->ClaimResult = kUsbErrorBusy;  // another program holds it
  threads.Last()->End(74, "Read error on USB. Data lost!");

  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_TRUE(d->IsDevicePresent());
  EXPECT_EQ(d->GetErrorCode(), Tavro_System_Err);
  EXPECT_EQ(d->GetSystemLastError(), 6u);
  EXPECT_FALSE(d->GetRecoverNeeded());
  EXPECT_TRUE(d->CheckDeviceClosed());  // given up: nothing more happens
  // One thread from the opening and one from the failed attempt. A third would mean that the
  // second check had tried again.
  EXPECT_EQ(threads.Created().size(), 2u);
}

TEST_F(UsbRecoveryTest, SlaveRejoinsTheOwnersNewConnection) {
  auto owner = Streaming(kEspCdcIds, 1);
  auto slave = Device(kEspCdcIds, 2, false);
  std::string error;
  ASSERT_TRUE(slave->OpenPort(error)) << error;
  slave->SetCFUserID(2);
  slave->SetReceivedSec(5);
  auto shared = threads.Last();
  shared->End(74, "Read error on USB. Data lost!");

  // The owner checks first and so creates the new thread and stays its owner; the slave then finds
  // that thread in the list.
  EXPECT_TRUE(owner->CheckDeviceClosed());
  ASSERT_EQ(threads.Created().size(), 2u);
  auto renewed = threads.Last();
  EXPECT_EQ(renewed->Owner(), owner.get());

  EXPECT_TRUE(slave->CheckDeviceClosed());
  EXPECT_TRUE(slave->GetSlave());
  EXPECT_EQ(threads.Created().size(), 2u);  // joined, not a thread of its own
  EXPECT_EQ(renewed->Users(), 2);
  EXPECT_TRUE(slave->GetPortOpened());
  const auto cmds = renewed->AllCommands();
  ASSERT_FALSE(cmds.empty());
  // The slave has to log in again on the new thread: its user 2 goes out as 0x01, and the entry
  // names the slave as target so the shared thread can tell the users apart.
  EXPECT_EQ(cmds.back().first, B({0x02, 0xBE, 0x01}));
  EXPECT_EQ(cmds.back().second, slave.get());
  EXPECT_FALSE(slave->IsReconnected());  // only the owner's stream confirms
}

// ---- the thread's setters ----

TEST_F(UsbRecoveryTest, ReconnectFailedReportsTheLoss) {
  auto d = Streaming(kEspCdcIds, 1);
  ASSERT_TRUE(d->ReceiveBuffer().WriteAnsi("stale"));
  // The first flag selects the text for a restarted device, the second the one for a restarted
  // transfer; the error code is the same for the first case as after a timed-out reconnection.
  d->SetReconnectFailed(true, false);
  EXPECT_EQ(d->GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_EQ(d->GetErrorText(), "Data lost! Device restarted");
  EXPECT_EQ(d->PeekData(5), "");  // what it held is ignored
  d->SetReconnectFailed(false, true);
  EXPECT_EQ(d->GetErrorText(), kRestarted);
}

TEST_F(UsbRecoveryTest, DeviceResettedForgetsTheResumeAddress) {
  auto d = Streaming(kEspCdcIds, 1);
  d->SetResumeAddress(0x100);
  d->SetDeviceResetted();
  // The old address has no meaning after the counter was reset, so a later restart must not resume
  // from it.
  EXPECT_EQ(d->GetRepeatAddr(), 0u);
  EXPECT_TRUE(d->GetDeviceResetted());
  EXPECT_FALSE(d->IsReconnected());
}

TEST_F(UsbRecoveryTest, ServiceThreadSettersRaceWithTheReader) {
  auto d = Streaming(kEspCdcIds, 1);
  std::atomic<bool> stop{false};
  // The CDC thread's side: flags and fields only.
  std::thread service([&] {
    // Runs until the reader is done. The remainder of i by 3 keeps the login state within 0 to 2,
    // and the overflow is raised only every 64th round.
    for (uint32_t i = 0; !stop; ++i) {
      d->SetLoginState(static_cast<uint8_t>(i % 3));
      d->SetResumeAddress(i);
      d->SetStopSent(i % 2 == 0);
      d->SetDeviceBufferAmount(i);
      d->SetMultiUSB();
      if (i % 64 == 0) d->SetBufferOverflow();
    }
  });
  // The reader's side.
  for (int i = 0; i < 2000; ++i) {
    // The scripted thread never ends here, so these checks find no closed connection and the port
    // must still be open at the end. The values read are not compared; the point is that both
    // sides run at once.
    d->CheckDeviceClosed();
    (void)d->ToString();
    (void)d->UserText();
    (void)d->GetPendingCmdsCount();
  }
  // Must come before join, or the service loop would never end. Nothing in between may leave the
  // test early either, as destroying a joinable std::thread terminates the program.
  stop = true;
  service.join();
  EXPECT_TRUE(d->GetPortOpened());
}

// ---- the thread list ----

TEST_F(UsbRecoveryTest, TwoSourcesOpeningOneCounterAtOnceShareOneThread) {
  counter = bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, "0001"));
  auto a = Device(kEspCdcIds, 1, false);
  auto b = Device(kEspCdcIds, 2, false);
  // Each flag is written by one thread and read after both joins, so they need no lock.
  bool okA = false, okB = false;
  std::thread ta([&] {
    std::string e;
    okA = a->OpenPort(e);
  });
  std::thread tb([&] {
    std::string e;
    okB = b->OpenPort(e);
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  // Whichever device comes second must find the thread of the first, not create another. This
  // needs an ESP, as a Coldfire counter refuses a second source.
  ASSERT_EQ(threads.Created().size(), 1u);
  EXPECT_EQ(threads.Last()->Users(), 2);
  EXPECT_TRUE(UsbThreadList().CheckThread(*a));
}

}  // namespace
}  // namespace zrv
