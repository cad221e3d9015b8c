// A Coldfire USB counter through the source API, as the program reaches it:
// enumerated by name, opened with Multi_OpenConnection (the registered USB
// device and its CDC service thread), reports polled one by one,
// commands sent, and closed again, while the thread reads the counter's
// blocks from the scripted bus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

class SourceApi : public UsbThreadFixture {
 protected:
  void SetUp() override {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    RegisterUsbCdcThread();
  }
  void TearDown() override {
    bus.Release();
    Gathera_Finalize();
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      SourceDeviceRegistry().Register(static_cast<TSourceDeviceKind>(k), nullptr);
    UsbThreadList().SetFactory(nullptr);
    SetLogDiskFreePercentFunc(nullptr);
    UsbThreadFixture::TearDown();
  }

  // Polls the source (in real time, bounded) until n reports came.
  static std::vector<std::string> Reports(int32_t id, size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10000 && lines.size() < n; ++i) {
      std::string text;
      int64_t ms = -1;
      const TMultiResultCode code = Multi_GetReportEx(id, text, ms);
      EXPECT_EQ(code, mrOk) << text;
      if (code != mrOk) break;
      if (text.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      lines.push_back(text);
    }
    return lines;
  }
};

TEST_F(SourceApi, ColdfireCounterFromEnumerationToReports) {
  std::string list;
  EXPECT_EQ(Multi_EnumerateDevices(list, kEnumUsb), 0);
  EXPECT_EQ(list, "Lab");

  bus.Hold();
  Silence();  // nobody left connected from before
  Send(DataBlock(1, Report(Bytes({0x70, 0x16, 0, 0, 0, 1})) + Report(Bytes({0x70, 0x15, 0, 0, 0, 1}))));
  const int32_t id = Multi_CreateSource();
  std::string buffer = "Lab";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  // The thread may have read all of it before the login was queued: a read
  // that finds nothing lets it go on to send.
  Silence();
  EXPECT_TRUE(AwaitWritten(Bytes({1, 0xBE})));  // the login

  // The reports decoded, one per poll (a time stamp off a whole second is an
  // empty 7000 line).
  EXPECT_EQ(Reports(id, 2), (std::vector<std::string>{"7000;", "7015; 1"}));
  EXPECT_EQ(Multi_GetDeviceStartState(id), DeviceStart_ColdStart);
  EXPECT_EQ(Multi_GetUserID(id), 1);  // the user id the counter gave

  // A command through the API reaches the counter.
  std::string command = "\x01";
  EXPECT_EQ(Multi_SendCommand(id, command), mrOk) << command;
  for (int i = 0; i < 3; ++i) Silence();  // the thread reads nothing and goes on to send
  EXPECT_TRUE(AwaitWritten(Bytes({1, 0x01})));

  bus.Release();
  Multi_CloseConnection(id);
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(SourceApi, SecondSourceOnACounterWithoutMultiUsbIsRefused) {
  std::string list;
  Multi_EnumerateDevices(list, kEnumUsb);
  bus.Hold();
  Silence();
  const int32_t first = Multi_CreateSource();
  std::string buffer = "Lab";
  ASSERT_EQ(Multi_OpenConnection(first, buffer, false), mrOk) << buffer;
  const int32_t second = Multi_CreateSource();
  buffer = "Lab";
  EXPECT_EQ(Multi_OpenConnection(second, buffer, false), mrFailed);
  EXPECT_EQ(buffer, "Error open Tavro device \"Lab\": USB device is already in use");
  bus.Release();
  Multi_CloseConnection(first);
  EXPECT_TRUE(UsbThreadList().Empty());
}

}  // namespace
}  // namespace zrv::usbtest
