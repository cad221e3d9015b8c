// The report device's serial paths over the real serial device and a real
// pty pair: a scripted Coldfire counter answered frame by frame, with a
// command carried through its echo, and a scripted ESP counter whose frames
// the serial thread hands to the ESP path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialDeviceTestSupport.h"
#include "device/Tavro_Report.h"
#include "foundation/Tavro_ReportStruct.h"
#include "transport_local/Tavro_SerialDevice.h"

namespace zrv {
namespace {

TEST(SerialReportPathTest, ColdfireFramesAreAnsweredAndACommandIsEchoed) {
  SerialTestFolder folder;
  ColdfirePeer peer;
  peer.SetLink(folder.PortPath());
  const std::vector<std::string> payloads = {std::string("\x70\x16\x00\x00\x00\x01", 6), "\x70\x20\x10\x00",
                                             std::string("\x70\x16\x00\x00\x00\x02", 6), "\x10\x20\xBD\x01"};
  for (const auto& p : payloads) peer.QueueFrame(ColdfirePeer::Frame(p));
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
  TTavro_ReportDevice rd(&dev);
  ASSERT_EQ(rd.SendCommand("\x23\x24"), Tavro_No_Err);

  std::vector<std::string> delivered;
  ASSERT_TRUE(PollUntil([&] { return delivered.size() == payloads.size(); },
                        [&] {
                          std::string s;
                          ASSERT_EQ(rd.GetReport(s), Tavro_No_Err) << s;
                          if (!s.empty()) delivered.push_back(s);
                        }));
  EXPECT_EQ(delivered, payloads);
  EXPECT_EQ(peer.Echoed(), "\x23\x24");
  EXPECT_EQ(rd.PendingCmdsCount(), 0);
  EXPECT_EQ(rd.GetDeviceMs(), 200);
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::Coldfire);
}

TEST(SerialReportPathTest, EspFramesFromTheSerialThreadReachTheEspPath) {
  SerialTestFolder folder;
  EspPeer peer;
  peer.SetLink(folder.PortPath());
  // The counter answers the open with the preamble and its version and
  // streams from then on. Streaming before the open would queue frames ahead
  // of the preamble on a slow machine, and bytes between good frames are a
  // broken stream (interrupted, then recovered), not a detection cost.
  peer.SetPreamble("abcd");
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
  TTavro_ReportDevice rd(&dev);
  // The scripted counter sends no version report; measurements need one.
  ASSERT_TRUE(rd.ESPExtractFirmware(std::string("\x70\x01", 2) +
                                    "GPL3 / 0001E240 1 / FW: QMJ-1.14 a 2020-01-01 / HW: 3"));

  // The serial parser finds the peer and hands over to the ESP parser.
  int measurements = 0;
  ASSERT_TRUE(PollUntil([&] { return measurements >= 5; },
                        [&] {
                          std::string s;
                          const Tavro_Result r = rd.GetReport(s);
                          // Bytes taken while the peer was still unknown cost one frame at most.
                          if (r != Tavro_No_Err) {
                            EXPECT_EQ(r, Tavro_Err_BadFormat) << TavroResultToStr(r) << ": " << s;
                          }
                          if (r == Tavro_No_Err && !s.empty() && static_cast<uint8_t>(s[0]) < 0x70)
                            ++measurements;
                        }));
  EXPECT_TRUE(rd.BoundGetReport() == &TTavro_ReportDevice::ESPGetReport);
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::ESP);
}

}  // namespace
}  // namespace zrv
