// The device's fields are written by the transport's thread and read by the
// report thread and the main thread at the same time. Run under
// ThreadSanitizer (ZRV_TSAN) this shows any field left unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "device/LogCapture.h"
#include "fakes/FakeDevice.h"

namespace zrv {
namespace {

constexpr int kChunks = 2000;
constexpr size_t kChunkSize = 37;

std::string Chunk(int i) {
  std::string s(kChunkSize, '\0');
  for (size_t k = 0; k < kChunkSize; ++k) s[k] = static_cast<char>((i * 31 + k) & 0xFF);
  return s;
}

TEST(BaseDeviceThreads, TransportReportAndMainThreadsShareOneDevice) {
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.SetBlockingIO(true);
  dev.SetReadTimeoutMs(5);
  std::string err;
  ASSERT_TRUE(dev.OpenPort(err));

  std::atomic<bool> done{false};

  // Transport thread: bytes, pacing, error state, header word, statistics, texts.
  std::thread transport([&] {
    for (int i = 0; i < kChunks; ++i) {
      while (!dev.Feed(Chunk(i))) std::this_thread::yield();
      dev.AddReceivedBytes(static_cast<int64_t>(kChunkSize));
      dev.SetQMJReportHeader(static_cast<uint16_t>(0x0900 + (i & 0xFF)));
      dev.SetRepeatAddr(static_cast<uint32_t>(i));
      dev.SetDeviceBufferAmount(static_cast<uint32_t>(i));
      dev.SetCmdResponse(i % 2 ? TTavro_CommandKind::interval : TTavro_CommandKind::none);
      dev.SetLastCommand(std::string(1, static_cast<char>(0x20 + (i % 10))));
      dev.SetDelayNextCmdMs(i % 3 ? 50 : 0);
      if (i % 100 == 0) {
        dev.SetSystemErrorText(static_cast<uint32_t>(i), "Reading from USB failed",
                               "detail " + std::to_string(i));
        dev.ClearError();
        dev.SetDevicePath("/dev/bus/usb/001/" + std::to_string(i));
        dev.SetUserConnected(std::string("\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\0", 16));
        dev.SetCFUserID(static_cast<uint8_t>(1 + i % 4));
      }
    }
    done = true;
  });

  // Main thread stand-in: reads texts and records while data flows.
  std::thread mainThread([&] {
    while (!done.load()) {
      (void)dev.GetErrorText();
      (void)dev.GetError();
      (void)dev.GetDevicePath();
      (void)dev.GetUserConnectedText();
      (void)dev.GetStatistics();
      (void)dev.GetLastCommand();
      (void)dev.GetDelayNextCmdMs();
      (void)dev.ToString();
      (void)dev.IsConnected();
      (void)dev.GetDeviceBufferAmount();
      std::this_thread::yield();
    }
  });

  // Report thread: identity from reports and the blocking reads.
  std::string received;
  received.reserve(kChunks * kChunkSize);
  int n = 0;
  while (received.size() < kChunks * kChunkSize) {
    const std::string piece = dev.DeviceRead(kChunkSize);
    received += piece;
    if (++n % 50 == 0) {
      dev.SetFirmwareVersionNumber(100 + n % 3);
      dev.SetHardFeature32(static_cast<uint32_t>(n));
      dev.SetESPFirmwareVersion(2, n % 5);
      (void)dev.GetQMJReportHeader();
      (void)dev.GetRepeatAddr();
    }
  }
  transport.join();
  mainThread.join();

  std::string expected;
  for (int i = 0; i < kChunks; ++i) expected += Chunk(i);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(dev.GetStatistics().TotalBytes, static_cast<int64_t>(kChunks * kChunkSize));
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);
}

}  // namespace
}  // namespace zrv
