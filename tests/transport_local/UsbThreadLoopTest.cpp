// The CDC service thread's own loop, run to its end on a scripted counter:
// the start phase that disconnects orphaned users, the reads without data
// that end it, and how it is created, stopped and freed.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

// Runs the service thread's loop against a scripted counter and checks what it wrote, delivered
// and logged. A test takes a user and a suspended thread from the fixture, queues blocks, silences
// and commands, and then lets Run start the thread and wait for its end, so the results are read
// once they no longer change. The script has to be queued before Run: when it is used up, reads on
// a bus that is not held find nothing, and that silence normally ends the loop. Tests that stop a
// thread in mid-read hold the bus instead and release it from a second thread.
class Loop : public UsbThreadFixture {};

// Serves both as the thread's error text and as the tail of its log line; an "ERROR: " prefix
// there tells an unexpected end from one after the thread's own stop.
const char* const kEnd = "ReadCDCBlock: nothing received, terminate Thread";
// Looked for in the owner's stream log (logger id + 1), not in its main log.
const char* const kBanner = "############################## TERMINATED ##############################";

TEST_F(Loop, StartPhaseDisconnectsOrphanedUsersThenLogsIn) {
  TTavro_UsbDevice& a = User(255);
  TTavro_UsbThread& t = Thread(a);
  // Queued before the start, yet expected last in Written(): the login waits until the start phase
  // is over.
  t.AddCommand(Bytes({1, 0xBE}), &a);
  // Users left connected by an earlier run still send.
  Send(DataBlock(3, "old3"));
  Send(DataBlock(2, "old2"));
  Send(DataBlock(2, "old2"));
  Run(t);
  // Entries begin with their length byte. User 3 sent first, so its pair (0x2A, then 0x60)
  // precedes user 2's (0x29, then 0x60). User 2's second block is logged as orphaned again but
  // brings no second disconnect.
  EXPECT_EQ(Written(),
            (std::vector<std::string>{Bytes({2, 0x85, 0x2A}), Bytes({2, 0x85, 0x60}), Bytes({2, 0x85, 0x29}),
                                      Bytes({2, 0x85, 0x60}), Bytes({1, 0xBE})}));
  LogCapture& log = LogOf(a);
  EXPECT_EQ(log.Count("TTavro_UsbThread.ReadCDCBlock MissingDisconnect=UserID=2"), 1);
  EXPECT_EQ(log.Count("TTavro_UsbThread.ReadCDCBlock orphaned userId=2"), 2);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.Execute: delay cmd ms=10"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.Execute: no orphaned users -> reset checkMissingDisconnects"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.Execute: checkMissingDisconnects END -> reset last cmd delay"));
  EXPECT_EQ(Received(a), "");
  EXPECT_TRUE(t.NewDevices() == std::vector<TTavro_UsbDevice*>{&a});
  EXPECT_EQ(a.GetDelayNextCmdMs(), 0);
  EXPECT_EQ(t.LastError(), 110);
}

TEST_F(Loop, BlockWithoutUserInTheStartPhaseGoesToTheOwner) {
  TTavro_UsbDevice& a = User(255);
  TTavro_UsbThread& t = Thread(a);
  // User 0 sets both block pointers to 0, so the block names no user who could be orphaned.
  Send(DataBlock(0, "hello"));
  Run(t);
  EXPECT_EQ(Received(a), "hello");
  EXPECT_TRUE(t.MissingDisconnects().empty());
}

TEST_F(Loop, ReconnectionSkipsTheStartPhase) {
  TTavro_UsbDevice& a = User(255);
  TTavro_UsbThread& t = Thread(a, true);
  // The same kind of block would count as orphaned in a start phase; here it reaches the owner,
  // who asked for any user id (255), and no disconnect is written.
  Send(DataBlock(2, "data"));
  Run(t);
  EXPECT_EQ(Received(a), "data");
  EXPECT_TRUE(Written().empty());
  EXPECT_FALSE(LogOf(a).Contains("checkMissingDisconnects"));
}

TEST_F(Loop, SilenceEndsTheThreadAtTheSixthEmptyRead) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  Silence();                              // the start phase
  for (int i = 0; i < 5; ++i) Silence();  // five in a row are forgiven
  Send(DataBlock(1, "alive"));            // data counts from zero again
  Run(t);
  // One read ends the start phase without being counted, five are forgiven before "alive" resets
  // the count, and then five more are forgiven and the sixth ends the thread: 12 in all.
  EXPECT_EQ(bus.SilentReads(), 1 + 5 + 6);
  EXPECT_EQ(Received(a), "alive");
  EXPECT_EQ(t.LastError(), 110);
  EXPECT_EQ(t.ErrorText(), kEnd);
  EXPECT_FALSE(t.EndedByWriteTimeout());
  LogCapture& log = LogOf(a);
  // The count reaches 5 twice, once on each side of the data. The sixth empty read logs the end
  // instead of another warning.
  EXPECT_EQ(log.Count("WARN:  ReadCDCBlock: timeout count =5 -> ignore"), 2);
  EXPECT_EQ(log.Count("ReadCDCBlock: timeout count =6"), 0);
  EXPECT_TRUE(log.Contains(std::string("ERROR: TTavro_UsbThread: ") + kEnd));
  EXPECT_TRUE(log.Contains("ReadCDCBlock: nothing received during CheckMissingDisconnects"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.Execute terminated"));
  EXPECT_TRUE(StreamOf(a).Contains(kBanner));
  EXPECT_TRUE(t.Terminated());
}

TEST_F(Loop, CloseEndsTheThreadAtTheNextEmptyRead) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  t.Close();
  Silence();
  Run(t);
  // After Close no empty read is forgiven: the first ends the start phase, the second the thread.
  EXPECT_EQ(bus.SilentReads(), 2);
  EXPECT_EQ(t.LastError(), 110);
  EXPECT_TRUE(LogOf(a).Contains(std::string("ERROR: TTavro_UsbThread: ") + kEnd));
  // After its own stop the end is no error.
  TTavro_UsbDevice& b = User(1);
  TTavro_UsbThread& t2 = Thread(b);
  // With this stop command sent before the end, the same silence is logged without the ERROR
  // prefix.
  t2.AddCommand(Bytes({2, 0x85, 0x60}), &b);
  t2.Close();
  Silence();
  Run(t2);
  EXPECT_TRUE(t2.StopSent());
  EXPECT_TRUE(LogOf(b).Contains(std::string("TTavro_UsbThread: ") + kEnd));
  EXPECT_FALSE(LogOf(b).Contains(std::string("ERROR: TTavro_UsbThread: ") + kEnd));
}

TEST_F(Loop, EmptyReadsAreForgivenWhileCommandsWaitOrTheReferenceFails) {
  // The bus answers 40 silent reads with a time-out and the 41st with "no device", which bounds a
  // loop that forgives every empty read.
  bus.SilentReadLimit = 40;
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // The user now expects a response that the script never gives, so the command stays pending.
  a.SetCmdResponse(TTavro_CommandKind::interval);
  t.AddCommand(Bytes({1, 0x01}), &a);
  Run(t);
  // Only the bus giving up ends it.
  EXPECT_EQ(t.LastError(), 6);
  EXPECT_TRUE(LogOf(a).Contains("ERROR: ReadCDCBlock: nothing received, but pending commands"));
  EXPECT_FALSE(LogOf(a).Contains("timeout count ="));

  // The bus counts silent reads across threads; without the reset the second thread's first empty
  // read would already be past the limit of 40.
  bus.ResetSilentReads();
  TTavro_UsbDevice& b = User(1);
  TTavro_UsbThread& t2 = Thread(b);
  b.SetReferenceClockError(true);
  Run(t2);
  EXPECT_EQ(t2.LastError(), 6);
  EXPECT_EQ(b.GetErrorText(), "Reading from USB failed: (4)=LIBUSB_ERROR_NO_DEVICE");
  EXPECT_TRUE(LogOf(b).Contains("ERROR: ReadCDCBlock: timeout during reference clock error -> ignore"));
  EXPECT_FALSE(LogOf(b).Contains("timeout count ="));
}

TEST_F(Loop, EmptyReadLimitDependsOnPeerAndContext) {
  TTavro_UsbDevice& a = User(1);
  Thread(a);
  // Both limits work out at 200 ms per empty read: 5 make 1000 ms, 150 make 30000 ms.
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread created, FTimeoutCountLimit=5 -> 1000ms"));
  TTavro_UsbDevice& b = User(1);
  // Has to be set before the thread is created, since the limit is already fixed and logged then.
  b.SetContextTool(true);
  Thread(b);
  EXPECT_TRUE(LogOf(b).Contains("TTavro_UsbThread created, FTimeoutCountLimit=150 -> 30000ms"));
  EXPECT_TRUE(LogOf(b).Contains(
      "TTavro_UsbThread created, isReconnected=False, CreateSuspended=True, FOwner Lab: User/CF=1/255"));
}

TEST_F(Loop, ExceptionInTheLoopEndsTheThread) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // The hook runs on the service thread, right after the transfer, so the exception rises out of
  // SendNextCommand into Execute.
  bus.OnWrite = [](const std::string&) { throw std::runtime_error("wire on fire"); };
  t.AddCommand(Bytes({1, 0x01}), &a);
  // Ends the start phase, so that the command gets sent at all.
  Silence();
  Run(t);
  bus.OnWrite = nullptr;
  EXPECT_EQ(t.LastError(), 574);
  EXPECT_EQ(t.ErrorText(), "wire on fire");
  EXPECT_EQ(t.PendingCommandCount(), 0);
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.SendNextCommand failed"));
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.Execute failed"));
  EXPECT_TRUE(StreamOf(a).Contains(kBanner));
}

// ---- creation and end ----

TEST_F(Loop, FailedOpenLeavesTheThreadEndedAndTheOwnerToldWhy) {
  TTavro_UsbInfo info = Info();
  // No counter with this serial number is on the bus, so the open inside Create fails; the name in
  // the messages is the part after the underscore.
  info.SerialNumber = "0002_Gone";
  LogCapture log;
  TTavro_UsbDevice gone(log.Id(), 1, nullptr, false, info);
  auto t = TTavro_UsbThread::Create(gone, false, false);
  EXPECT_TRUE(t->Terminated());
  EXPECT_EQ(t->DeviceCount(), 0);
  EXPECT_FALSE(t->GetUSBOpened());
  EXPECT_EQ(t->LastError(), 6);
  EXPECT_EQ(
      gone.GetErrorText(),
      "Error open Tavro device \"Gone\": : (6)=LibUsb: Tavro_USB device not found.: LIBUSB_ERROR_NO_DEVICE");
  EXPECT_TRUE(log.Contains("### Error open Tavro device \"Gone\""));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.Create open failed -> terminate"));
  t.reset();
}

TEST_F(Loop, OpenResetsTheCounterAndSetsTheTimeouts) {
  TTavro_UsbDevice& a = User(1);
  // Set before the thread opens the counter, so that the read below carries it.
  a.SetReadTimeoutMs(250);
  TTavro_UsbThread& t = Thread(a);
  EXPECT_TRUE(t.GetUSBOpened());
  EXPECT_TRUE(LogOf(a).Contains("LibUsb Tavro_CDC device reset"));
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.OpenUSB ok"));
  // Called on the test's own thread; the service thread was never started.
  t.Read();
  EXPECT_EQ(counter->BulkInTimeouts().back(), 250u);
}

TEST_F(Loop, FreeingEndsTheThreadAndReleasesTheCounter) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  bus.Hold();
  t.Start();
  // Makes sure the thread is inside a read, so that freeing has to wait for a transfer in
  // progress.
  ASSERT_TRUE(bus.AwaitHeldWaits(1));
  // Clearing the threads blocks this thread until the read returns, so the bus must be released
  // from another one; otherwise the held read would run into its 10 s bound and fail the test.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus.Release();
  });
  threads.clear();  // terminates, waits for the read, joins, frees the wrapper
  releaser.join();
  EXPECT_EQ(counter->OpenHandles(), 0);
  const std::vector<std::string> calls = counter->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "reset");  // the wrapper resets the counter as it goes
  EXPECT_EQ(calls.back(), "close");
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.Destroy"));
}

TEST_F(Loop, ReasonIsReadOnlyOnceTheThreadHasStopped) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  bus.Hold();
  t.Start();
  ASSERT_TRUE(bus.AwaitHeldWaits(1));
  t.Terminate();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus.Release();
  });
  // The call blocks until the loop has ended, hence the separate releaser. An end asked for by
  // Terminate leaves no error, although the released read timed out.
  EXPECT_EQ(t.LastError(), 0);
  // Answered only after the loop had ended.
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.Execute terminated"));
  releaser.join();
}

TEST_F(Loop, CloseUsbLetsTheConnectionGo) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // The callback does nothing because only the result matters: true while there is an open
  // connection, false after CloseUSB.
  EXPECT_TRUE(t.WithCdcDevice([](TTavro_LibUsbDeviceCDC&) {}));
  t.CloseUSB();
  EXPECT_FALSE(t.GetUSBOpened());
  EXPECT_FALSE(t.WithCdcDevice([](TTavro_LibUsbDeviceCDC&) {}));
  EXPECT_EQ(counter->OpenHandles(), 0);
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.CloseUSB Handle closed Lab"));
}

}  // namespace
}  // namespace zrv::usbtest
