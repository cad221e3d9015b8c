// The HID half of the USB device over the scripted bus: reports of every
// length, the HID thread in measurement mode and direct report I/O in tool mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/LogCapture.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/WaitTestSupport.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {
namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

std::string Counting(size_t n, int first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<int>(i));
  return s;
}

using testing::WaitBounded;

void PutBE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// One input report as the counter sends it: the 128 bytes after the report
// id, with the length byte, the data area and the two pointers.
std::string Report(int length, const std::string& data, uint32_t writePointer = 0x100,
                   uint32_t readPointer = 0x10) {
  std::string r(128, '\0');
  r[0] = static_cast<char>(length);
  r.replace(1, std::min<size_t>(data.size(), 118), data.substr(0, 118));
  PutBE32(r, 119, writePointer);
  PutBE32(r, 123, readPointer);
  r[127] = '\x5A';
  return r;
}

// A report arrives as two 64-byte interrupt transfers.
void Queue(FakeUsbDevice& dev, const std::string& report) {
  dev.QueueInterrupt(TUsbTransferStatus::Completed, report.substr(0, 64));
  dev.QueueInterrupt(TUsbTransferStatus::Completed, report.substr(64));
}

TTavro_UsbInfo HidInfo(TUsbIdPair ids = kHidCounterIds, const std::string& product = "Tavro HID") {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_HID;
  info.VendorId = ids.VendorId;
  info.ProductId = ids.ProductId;
  info.SerialNumber = "0042";
  info.Product = product;
  info.Manufacturer = "Tavro";
  return info;
}

class HidDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<TTavro_UsbDevice> Open(bool tool) {
    auto d = std::make_unique<TTavro_UsbDevice>(log.Id(), 1, nullptr, false, HidInfo());
    d->SetContextTool(tool);
    std::string error;
    EXPECT_TRUE(d->OpenPort(error)) << error;
    return d;
  }
  // Output reports sent so far, without their report id (the 128 bytes of a chunk).
  std::vector<std::string> Sent() const {
    std::vector<std::string> v;
    for (const auto& r : counter->ControlOut()) v.push_back(r.Data);
    return v;
  }
  static std::string Chunk(const std::string& bytes) { return bytes + std::string(128 - bytes.size(), '\0'); }
  static std::string Received(TTavro_UsbDevice& d) {
    d.ReceiveBuffer().TakeBufferCleared();
    std::string s;
    d.ReceiveBuffer().PeekAnsiString(s, d.ReceiveBuffer().GetAmount());
    return s;
  }

  ManualClock clock;
  ScopedClock clockScope{clock};
  FakeUsbBackend bus;
  ScopedUsbBackend busScope{bus};
  LogCapture log;
  std::shared_ptr<FakeUsbDevice> counter = bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0042"));
};

// ---- the wrapper's cancel, which ends the HID thread's read ----

TEST_F(HidDeviceTest, CancelEndsEveryLaterRead) {
  TTavro_LibUsbDeviceHID hid(log.Id(), kHidCounterIds.VendorId, kHidCounterIds.ProductId, "0042");
  std::string data;
  counter->QueueEventsError(kUsbErrorIo);
  ASSERT_EQ(hid.ReadChunk(data, 64), kUsbErrorIo);  // the transfer stays in flight
  counter->QueueInterrupt(TUsbTransferStatus::Completed, "late");
  hid.CancelRead();
  EXPECT_TRUE(hid.ReadCanceled());
  EXPECT_EQ(hid.ReadChunk(data, 64), kUsbErrorInterrupted);  // no wait, nothing submitted
  int count = -1;
  EXPECT_FALSE(hid.Read(data, 129, count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(log.Contains("LibUsbDeviceHID.READ: "));  // a cancel is no read error
  hid.ResumeRead();
  // The transfer in flight completes as cancelled; the script waits for the next one.
  EXPECT_EQ(hid.ReadChunk(data, 64), kUsbErrorIo);
  EXPECT_TRUE(log.Contains("read_callback(LIBUSB_TRANSFER_CANCELLED)"));
  EXPECT_EQ(hid.ReadChunk(data, 64), 4);
  EXPECT_EQ(data, "late");
}

// ---- measurement mode: the HID thread ----

TEST_F(HidDeviceTest, OpenStartsTheDataWithACommandAndCloseStopsIt) {
  auto d = Open(false);
  EXPECT_TRUE(log.Contains("LibUsb Tavro_HID device reset"));
  ASSERT_TRUE(WaitBounded([&] { return Sent().size() == 1; }));
  EXPECT_EQ(Sent()[0], Chunk(B({0x01, 0x01})));
  // The silent counter makes the thread suspend itself.
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));

  EXPECT_TRUE(d->ClosePort());
  EXPECT_EQ(Sent(), (std::vector<std::string>{Chunk(B({0x01, 0x01})), Chunk(B({0x02, 0x85, 0x60}))}));
  EXPECT_TRUE(log.Contains("UsbDevice.HIDCloseThread"));
  EXPECT_TRUE(log.Contains("UsbDevice.HIDCloseThread: HIDThread.Free"));
  EXPECT_TRUE(log.Contains("HID Device closed USB: 0042"));
  EXPECT_FALSE(log.Contains("did not finish"));
  EXPECT_EQ(counter->OpenHandles(), 0);
  EXPECT_TRUE(d->CheckDeviceClosed());
}

TEST_F(HidDeviceTest, CloseOfALateThreadSaysSoAndWaitsForItsEnd) {
  // The counter holds the last write of the thread until the test lets it go.
  std::mutex gateLock;
  std::condition_variable gateWake;
  bool holding = false, held = false, released = false;
  counter->BeforeControl = [&] {
    std::unique_lock lock(gateLock);
    if (!holding) return;
    held = true;
    gateWake.notify_all();
    gateWake.wait(lock, [&] { return released; });
  };
  auto d = Open(false);
  d->SetHidThreadEndWaitMs(0);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  {
    std::lock_guard lock(gateLock);
    holding = true;
  }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(d->ClosePort());
    closed = true;
  });
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("thread did not finish in time -> wait for its end"); }));
  {
    std::unique_lock lock(gateLock);
    // The thread is in its write, or about to be (the close does not wait
    // for it to get there under load).
    gateWake.wait_for(lock, std::chrono::seconds(20), [&] { return held; });
    EXPECT_TRUE(held);
    released = true;
    gateWake.notify_all();
  }
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(log.Contains("UsbDevice.HIDCloseThread: HIDThread.Free"));
  EXPECT_EQ(Sent().back(), Chunk(B({0x02, 0x85, 0x60})));  // the held write went out
  EXPECT_EQ(counter->OpenHandles(), 0);
  EXPECT_TRUE(d->CheckDeviceClosed());
}

TEST_F(HidDeviceTest, BootloaderGetsNoFirstCommand) {
  auto boot = bus.Add(FakeUsbDevice::Hid(kHidBootloaderIds, "0042", "Loader"));
  TTavro_UsbDevice d(log.Id(), 1, nullptr, false, HidInfo(kHidBootloaderIds, "Loader"));
  std::string error;
  ASSERT_TRUE(d.OpenPort(error)) << error;
  // Not started: not taken for a counter that stopped sending.
  EXPECT_FALSE(d.CheckDeviceClosed());
  EXPECT_TRUE(d.ClosePort());
  EXPECT_TRUE(boot->ControlOut().empty());
}

TEST_F(HidDeviceTest, ReportsFlowIntoTheReceiveBuffer) {
  Queue(*counter, Report(8 + 5, "abcde"));
  Queue(*counter, Report(8 + 3, "fgh"));
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return d->ReceiveBuffer().GetAmount() == 8; }));
  EXPECT_EQ(Received(*d), "abcdefgh");
}

TEST_F(HidDeviceTest, CommandsGoOutThroughTheThread) {
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  EXPECT_TRUE(d->DeviceWrite(B({0x25})));
  ASSERT_TRUE(WaitBounded([&] { return Sent().size() == 2; }));
  EXPECT_EQ(Sent()[1], Chunk(B({0x01, 0x25})));
  EXPECT_FALSE(d->DeviceWrite(std::string(256, 'x')));
  EXPECT_EQ(d->GetPendingCmdsCount(), 0);
}

// A failed write is tried again without waiting for the next command; one
// that keeps failing stays queued and goes out in front of the next command,
// each chunk in a pass of its own.
TEST_F(HidDeviceTest, FailedCommandWriteIsTriedAgainAFewTimes) {
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  for (int i = 0; i < 3; ++i) counter->QueueControlResult(kUsbErrorPipe);
  EXPECT_TRUE(d->DeviceWrite(B({0x25})));
  ASSERT_TRUE(WaitBounded([&] { return log.Count("HIDThread.Suspend") == 2; }));
  const auto sent = Sent();  // after the one of the open
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(sent[i], Chunk(B({0x01, 0x25}))) << i;
  EXPECT_EQ(log.Count("HIDWriteReport: Write(0125"), 3);
  EXPECT_EQ(d->GetPendingCmdsCount(), 1);

  EXPECT_TRUE(d->DeviceWrite(B({0x26})));
  ASSERT_TRUE(WaitBounded([&] { return Sent().size() == 6; }));
  EXPECT_EQ(Sent()[4], Chunk(B({0x01, 0x25})));
  EXPECT_EQ(Sent()[5], Chunk(B({0x01, 0x26})));
}

TEST_F(HidDeviceTest, DuplicatedReportsAreLoggedWithLowLevelLog) {
  const std::string same = Report(9, "x", 1, 2);
  Queue(*counter, same);
  Queue(*counter, same);
  auto d = std::make_unique<TTavro_UsbDevice>(log.Id(), 1, nullptr, false, HidInfo());
  d->SetLowLevelLog(true);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error));
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  EXPECT_TRUE(d->GetDuplicated());
  EXPECT_EQ(log.Count("################### duplicated string #####################"), 1);
  EXPECT_TRUE(log.Contains("###################   HIDReadReport: 0 Bytes read   #####################"));
  EXPECT_TRUE(log.Contains("####   HIDReadReport: Schreibzeiger/Lesezeiger: 00000001 00000002"));
  EXPECT_TRUE(log.Contains("####   HIDThread: read(1)=78"));
}

TEST_F(HidDeviceTest, SilentCounterWithoutDataIsAHardwareFault) {
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return d->CheckDeviceClosed(); }));
  EXPECT_EQ(d->GetErrorCode(), Tavro_HardwareFault);
  EXPECT_EQ(d->GetErrorText(),
            "UsbDevice does not send measurement data: Please check measurement hardware!");
}

TEST_F(HidDeviceTest, CounterThatStoppedAfterDataIsReopened) {
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  d->SetReceivedSec(7);
  // Reopened: the restart command resumes the thread.
  EXPECT_FALSE(d->CheckDeviceClosed());
  ASSERT_TRUE(WaitBounded([&] { return Sent().size() == 2; }));
  EXPECT_EQ(Sent()[1], Chunk(B({0x03, 0x85, 'r', 7})));
  EXPECT_EQ(log.Count("LibUsb Tavro_HID device reset"), 2);
}

TEST_F(HidDeviceTest, CounterThatLeftTheBusIsNotConnected) {
  auto d = Open(false);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  d->SetReceivedSec(7);
  bus.Unplug(counter);
  EXPECT_TRUE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);
}

TEST_F(HidDeviceTest, OpenOfACounterThatIsNotThere) {
  bus.Unplug(counter);
  TTavro_UsbDevice d(log.Id(), 1, nullptr, false, HidInfo());
  std::string error;
  EXPECT_FALSE(d.OpenPort(error));
  EXPECT_NE(error.find("Error open Tavro device \"USB: 0042\""), std::string::npos) << error;
  EXPECT_TRUE(d.CheckDeviceClosed());
}

// ---- reports ----

class HidReportTest : public HidDeviceTest {
 protected:
  std::unique_ptr<TTavro_UsbDevice> d = Open(true);
  std::string data = "stale";
};

// Every value of the length byte: below 8 the report is refused; up to 126
// it is one report; above, the data continues in the following reports.
TEST_F(HidReportTest, EveryLength) {
  const std::string stream = Counting(400, 1);
  for (int length = 0; length <= 255; ++length) {
    SCOPED_TRACE(length);
    int reports = 1;
    if (length > 126) {
      // The first report, from its length byte on, and each further one but
      // its last byte.
      Queue(*counter, std::string(1, static_cast<char>(length)) + stream.substr(0, 127));
      for (size_t have = 127; have < static_cast<size_t>(length); have += 127, ++reports) {
        Queue(*counter, stream.substr(126 + 127 * (reports - 1), 127) + "\x5A");
      }
    } else {
      Queue(*counter, Report(length, stream));
    }
    if (length < 8) {
      EXPECT_FALSE(d->HIDReadReport(data));
      EXPECT_EQ(data, "");
      continue;
    }
    ASSERT_TRUE(d->HIDReadReport(data));
    const size_t n = static_cast<size_t>(length - 8);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(static_cast<uint8_t>(data[0]), n);
    if (length <= 126) {
      EXPECT_EQ(data.size(), 119u);  // the length byte and the whole data area
      EXPECT_EQ(data.substr(1, n), stream.substr(0, n));
    } else {
      // The data runs on through every report (the continuations' first byte
      // included) up to the last report's pointers. At 127 and 254 the
      // reports hold one byte less than the length byte says: the piece is
      // what they hold.
      EXPECT_EQ(data.size(), 127u * static_cast<size_t>(reports) - 8);
      std::string joined = stream.substr(0, 126);
      for (int r = 1; r < reports; ++r) joined += stream.substr(126 + 127 * (r - 1), 127);
      EXPECT_EQ(data.substr(1), joined.substr(0, data.size() - 1));
      EXPECT_GE(data.size() - 1, n - ((length == 127 || length == 254) ? 1 : 0));
    }
  }
  EXPECT_TRUE(log.Contains("####   HIDReadReport: read more than one report usb_len=200(0xC8)"));
  EXPECT_TRUE(log.Contains("################### HIDReadReport: invalid length usb_len=7"));
}

TEST_F(HidReportTest, LongestSingleReport) {
  Queue(*counter, Report(126, Counting(118, 1)));
  ASSERT_TRUE(d->HIDReadReport(data));
  EXPECT_EQ(data, std::string(1, static_cast<char>(118)) + Counting(118, 1));
}

TEST_F(HidReportTest, SilentCounterGivesNoReport) {
  EXPECT_FALSE(d->HIDReadReport(data));
  EXPECT_EQ(data, "");
  EXPECT_EQ(d->GetErrorCode(), Tavro_No_Err);
}

TEST_F(HidReportTest, MissingContinuationEndsTheRead) {
  Queue(*counter, std::string(1, '\xC8') + Counting(127, 1));
  EXPECT_FALSE(d->HIDReadReport(data));
  EXPECT_TRUE(log.Contains("####   HIDReadReport: continuation report missing"));
  // The next report is read on its own.
  Queue(*counter, Report(10, "ok"));
  ASSERT_TRUE(d->HIDReadReport(data));
  EXPECT_EQ(data.substr(0, 3), B({2, 'o', 'k'}));
}

TEST_F(HidReportTest, CounterThatLeftMarksTheDeviceNotConnected) {
  counter->QueueInterrupt(TUsbTransferStatus::NoDevice);
  EXPECT_FALSE(d->HIDReadReport(data));
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_TRUE(log.Contains("### BytesToRead=129, BytesRead=0 ###"));
  EXPECT_TRUE(d->CheckDeviceClosed());
}

TEST_F(HidReportTest, UnexpectedCounterIsOnlyLogged) {
  d->SetLowLevelLog(true);
  Queue(*counter, Report(8 + 4, "abcd", 0, 0x00010004));
  Queue(*counter, Report(8 + 2, "ef", 0, 0x00010006));  // 6 - 2 = 4: in order
  Queue(*counter, Report(8 + 2, "gh", 0, 0x00010009));  // 9 - 2 = 7: two bytes missing
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d->HIDReadReport(data));
  EXPECT_EQ(log.Count("unexpected counter!"), 1);
  EXPECT_TRUE(
      log.Contains("################### unexpected counter! old=0006 neu=00010009 #####################"));
}

TEST_F(HidReportTest, PiecesGoToTheRecording) {
  const auto file = log.Dir() / "raw.bin";
  ASSERT_TRUE(d->SaveBinaryData(file.string()));
  Queue(*counter, Report(8 + 3, "xyz"));
  ASSERT_TRUE(d->HIDReadReport(data));
  d->StopSaveBinaryData();
  EXPECT_EQ(std::filesystem::file_size(file), 3u);
}

// ---- tool mode ----

TEST_F(HidReportTest, ToolModeOpensWithTheToolCommand) {
  EXPECT_EQ(Sent(), std::vector<std::string>{Chunk(B({0x02, 0x85, 0x10}))});
  EXPECT_FALSE(d->CheckDeviceClosed());
  EXPECT_EQ(d->GetPendingCmdsCount(), 0);
}

TEST_F(HidReportTest, LongToolCommandIsTwoReports) {
  const std::string cmd = Counting(200, 1);
  ASSERT_TRUE(d->DeviceWrite(cmd));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], std::string(1, static_cast<char>(200)) + cmd.substr(0, 127));
  EXPECT_EQ(sent[2], cmd.substr(127) + std::string(55, '\0'));
}

TEST_F(HidReportTest, FailedToolWriteDropsTheCommand) {
  counter->QueueControlResult(kUsbErrorPipe);
  EXPECT_FALSE(d->DeviceWrite(Counting(200, 1)));
  EXPECT_EQ(d->GetErrorText().rfind("HIDWriteReport: Write(C8010203", 0), 0u) << d->GetErrorText();
  EXPECT_TRUE(log.Contains("#### HIDWrite failed: 01020304"));
  // Nothing of it goes out in front of the next command.
  ASSERT_TRUE(d->DeviceWrite(B({0x21})));
  EXPECT_EQ(Sent().back(), Chunk(B({0x01, 0x21})));
}

// The login token is a credential: neither the low-level log nor an error
// text shows its bytes, in tool mode or through the HID thread.
const std::string kLogin = B({0x85, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0xC0, 0xFF, 0xEE, 0x42});
constexpr const char* kToken = "DEADBEEFC0FFEE42";

TEST_F(HidReportTest, LoginTokenNeverReachesTheLogOrTheErrorText) {
  d->SetLowLevelLog(true);
  ASSERT_TRUE(d->DeviceWrite(kLogin));
  EXPECT_EQ(Sent().back(), Chunk(B({0x0A}) + kLogin));
  EXPECT_TRUE(log.Contains("#### HIDWrite: 8512**************** ###"));
  EXPECT_TRUE(log.Contains("#### HIDWriteReport: --> 0A8512****************000000"));

  counter->QueueControlResult(kUsbErrorPipe);
  EXPECT_FALSE(d->DeviceWrite(kLogin));
  EXPECT_EQ(d->GetErrorText().rfind("HIDWriteReport: Write(0A8512****************0000", 0), 0u)
      << d->GetErrorText();
  EXPECT_TRUE(log.Contains("#### HIDWrite failed: 8512**************** ###"));
  EXPECT_EQ(log.Text().find(kToken), std::string::npos);
}

TEST_F(HidDeviceTest, LoginTokenThroughTheThreadIsMasked) {
  auto d = Open(false);
  d->SetLowLevelLog(true);
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDThread.Suspend"); }));
  counter->QueueControlResult(kUsbErrorPipe);  // the first try fails, the thread writes it again
  EXPECT_TRUE(d->DeviceWrite(kLogin));
  // The fake counter keeps the report before the device logs the failed
  // write: wait for the log line, not for the report.
  ASSERT_TRUE(WaitBounded([&] { return log.Contains("HIDWriteReport: Write(0A8512****************00"); }));
  ASSERT_TRUE(WaitBounded([&] { return Sent().size() == 3; }));
  EXPECT_EQ(Sent()[1], Chunk(B({0x0A}) + kLogin));
  EXPECT_EQ(Sent()[2], Chunk(B({0x0A}) + kLogin));
  EXPECT_TRUE(log.Contains("HIDThread.WriteCommand 8512****************"));
  EXPECT_EQ(log.Text().find(kToken), std::string::npos);
  d.reset();
}

TEST_F(HidReportTest, ShortToolWrite) {
  counter->QueueControlResult(50);
  EXPECT_FALSE(d->DeviceWrite(B({0x21})));
  EXPECT_TRUE(log.Contains("BytesToWrite=129, BytesWritten=51"));
  EXPECT_FALSE(d->DeviceWrite(""));
}

TEST_F(HidReportTest, ToolReadTakesPiecesUpToTheCount) {
  Queue(*counter, Report(8 + 5, "abcde"));
  Queue(*counter, Report(8 + 7, "fghijkl"));
  Queue(*counter, Report(8 + 2, "mn"));
  EXPECT_EQ(d->ToolsRead(10), "abcdefghij");  // the rest of the second report is dropped
  EXPECT_EQ(d->DeviceRead(5), "mn");          // the counter has no more
}

TEST_F(HidReportTest, ToolReadStopsAtAnEmptyPiece) {
  Queue(*counter, Report(8, ""));
  Queue(*counter, Report(9, "z"));
  EXPECT_EQ(d->ToolsRead(4), "");
  EXPECT_EQ(d->ToolsRead(4), "z");
}

TEST_F(HidReportTest, ToolModeCloseSendsTheStopsDirectly) {
  EXPECT_TRUE(d->ClosePort());
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], Chunk(B({0x02, 0x85, 0x11})));
  EXPECT_EQ(sent[2], Chunk(B({0x02, 0x85, 0x60})));
  EXPECT_TRUE(d->CheckDeviceClosed());
}

}  // namespace
}  // namespace zrv
