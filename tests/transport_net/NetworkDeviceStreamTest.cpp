// The data-connection paths of the network-module device, fed byte vectors
// straight through ProcessReceived (what one read of the data connection
// hands on): Coldfire blocks and ESP transmit reports, cut at every
// position, with garbage, repeats, gaps, bad sizes and split magics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_net/NetworkDeviceTestSupport.h"
#include "transport_net/Tavro_NetworkDevice.h"

namespace zrv {
namespace {

using test::DeviceLogs;

// Reaches the receive-side flags that commands and recovery set.
class StreamDevice : public TTavro_NetworkDevice {
 public:
  StreamDevice(int32_t logId, TTavro_PeerType peer)
      : TTavro_NetworkDevice(logId, 1, nullptr, false, "127.0.0.250", "") {
    if (peer != TTavro_PeerType::Unknown) AssignPeerType(peer);
  }
  void AfterReconnect(bool requested) {
    (requested ? FAfterRequestedReconnect : FAfterReconnect).store(true);
  }
  void WaitConnectedUsers() { FWaitConnectedUsers.store(true); }
  void WaitHardFeature(bool on) { FWaitHardFeature.store(on); }
  void IgnoreData(bool on) { IgnoreDataUntilStreamInterrupted.store(on); }
  const std::string& Remainder() const { return FRemainder; }
  std::string Received() {
    std::string s;
    const uint32_t n = GetReceiveBufferAmount();
    if (n > 0) ReceiveBuffer().PeekAnsiString(s, n);
    return s;
  }
};

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

struct BlockRecipe {
  std::string Payload;
  uint32_t Size = 64;
  uint32_t Offset = 0;
  uint32_t Flags = 0;
  uint32_t WritePtr = 0x00000100;  // user 1
  uint32_t ReadPtr = 0;
  int64_t ByteCount = -1;  // -1: the payload's length
};

std::string Block(const BlockRecipe& b) {
  const uint32_t count =
      b.ByteCount < 0 ? static_cast<uint32_t>(b.Payload.size()) : static_cast<uint32_t>(b.ByteCount);
  std::string s = BE32(0xBFBFBFBF) + BE32(b.Size) + BE32(count) + BE32(b.Offset) + BE32(b.Flags) +
                  BE32(b.WritePtr) + BE32(b.ReadPtr) + BE32(0);
  std::string area(b.Size <= 4096 ? b.Size : 0, '\0');
  if (b.Offset + b.Payload.size() <= area.size()) area.replace(b.Offset, b.Payload.size(), b.Payload);
  return s + area;
}

std::string Block(const std::string& payload, uint32_t readPtr = 0) {
  BlockRecipe b;
  b.Payload = payload;
  b.ReadPtr = readPtr;
  return Block(b);
}

// Device frames as the counter sends them: each ends with 0xBF.
const std::string kFrameA("\x10\x11\x12\xBF", 4);
const std::string kFrameB("\x20\x21\x22\x23\x24\xBF", 6);
const std::string kFrameC("\x30\xBF", 2);

std::string Hex(const std::string& s) {
  return StrToHex(s);
}

class ColdfireBlocks : public ::testing::Test {
 protected:
  std::unique_ptr<StreamDevice> Make() {
    return std::make_unique<StreamDevice>(logs.Id(), TTavro_PeerType::Coldfire);
  }
  DeviceLogs logs;
};

TEST_F(ColdfireBlocks, EverySplitOfAStreamGivesThePayloadsOnce) {
  const std::string stream = Block(kFrameA, 4) + Block(kFrameB, 10) + Block(kFrameC, 12);
  const std::string expected = kFrameA + kFrameB + kFrameC;
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    auto device = Make();
    device->ProcessReceived(stream.substr(0, cut));
    device->ProcessReceived(stream.substr(cut));
    EXPECT_EQ(Hex(device->Received()), Hex(expected)) << "cut at " << cut;
    EXPECT_TRUE(device->Remainder().empty()) << "cut at " << cut;
  }
  // Byte by byte: a rest never outlives the block it belongs to.
  auto device = Make();
  for (char c : stream) device->ProcessReceived(std::string(1, c));
  EXPECT_EQ(Hex(device->Received()), Hex(expected));
  EXPECT_TRUE(device->Remainder().empty());
  EXPECT_FALSE(device->GetFirstReceive());
  EXPECT_NE(device->GetLastDataTimeMs(), TTavro_NetworkDevice::kNoDataTime);
}

TEST_F(ColdfireBlocks, GarbageAndBadHeadersAreSkippedUpToTheNextBlock) {
  BlockRecipe tooBig;
  tooBig.Payload = "x";
  tooBig.Size = 0x00100000;  // beyond the module's 128 KiB ring
  BlockRecipe outside;
  outside.Payload = "y";
  outside.Offset = 60;
  outside.ByteCount = 10;  // 60 + 10 > 64
  BlockRecipe wrapping;
  wrapping.Size = 0xFFFFFFFF;  // ByteCount + Offset wraps in 32 bits
  wrapping.ByteCount = 0xFFFFFFF0;
  wrapping.Offset = 0x20;
  BlockRecipe zero;
  zero.Size = 0;
  const std::string good = Block(kFrameA, 4);
  const std::string garbage10("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string logged;
  };
  const Case cases[] = {
      {"10 bytes before a block", {garbage10 + good}, "ignore=" + Hex(garbage10) + " bad header="},
      {"garbage alone, then a block", {garbage10, good}, "ignore=" + Hex(garbage10)},
      {"magic split over two reads",
       {garbage10 + good.substr(0, 2), good.substr(2)},
       "ignore=" + Hex(garbage10)},
      {"magic split after three bytes", {garbage10 + good.substr(0, 3), good.substr(3)}, "ignore="},
      {"size beyond the ring", {Block(tooBig).substr(0, 40) + good}, "bad header=BFBFBFBF, 00100000"},
      {"payload outside the block", {Block(outside) + good}, "bad header=BFBFBFBF, 00000040, 0000000A"},
      {"sizes that wrap", {Block(wrapping) + good}, "bad header=BFBFBFBF, FFFFFFFF"},
      {"size zero", {Block(zero) + good}, "bad header=BFBFBFBF, 00000000"},
      {"a run of 0xBF", {std::string(7, '\xBF'), good}, "ignore=BF bad header=BFBFBFBF, BFBFBFBF"},
  };
  for (const Case& c : cases) {
    auto device = Make();
    for (const std::string& read : c.reads) device->ProcessReceived(read);
    EXPECT_EQ(Hex(device->Received()), Hex(kFrameA)) << c.name;
    EXPECT_TRUE(device->Remainder().empty()) << c.name;
    EXPECT_NE(logs.Text(0).find(c.logged), std::string::npos) << c.name;
  }
}

TEST_F(ColdfireBlocks, AHeaderThatClaimsTheWholeRingWaitsBounded) {
  // A valid header of the largest size: its rest is kept, and no more.
  BlockRecipe big;
  big.Size = 0x20000;
  big.Payload = kFrameA;
  auto device = Make();
  std::string block = BE32(0xBFBFBFBF) + BE32(big.Size) + BE32(4) + BE32(0) + BE32(0) + BE32(0x100) +
                      BE32(0) + BE32(0) + kFrameA + std::string(big.Size - 4, '\0');
  device->ProcessReceived(block.substr(0, 1000));
  EXPECT_EQ(device->Remainder().size(), 1000u);
  EXPECT_GT(device->GetUnprocessedBytes(), 0) << "the receive time-out waits for the rest";
  device->ProcessReceived(block.substr(1000));
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameA));
  EXPECT_TRUE(device->Remainder().empty());
  // A read of nothing leaves nothing counted as in process.
  device->ProcessReceived(block.substr(0, 100));
  device->ProcessReceived("");
  EXPECT_EQ(device->GetUnprocessedBytes(), 0);
}

TEST_F(ColdfireBlocks, RepeatedHeaderIsDroppedUntilANewOne) {
  auto device = Make();
  const std::string block = Block(kFrameA, 4);
  device->ProcessReceived(block + block);
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameA));
  EXPECT_EQ(device->GetErrorFlags() & 0x01, 0x01);
  EXPECT_NE(logs.Text(0).find("received same block -> ignore it"), std::string::npos);
  device->ProcessReceived(Block(kFrameB, 10));
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameA + kFrameB));
  EXPECT_EQ(device->GetErrorFlags(), 0);
}

TEST_F(ColdfireBlocks, FirstBlockAfterAReconnectIsCheckedForContinuity) {
  // The last read pointer was 0x100; each block carries 4 payload bytes.
  struct Case {
    const char* name;
    bool requested;
    uint32_t readPtr;
    uint32_t flags;
    std::string received;  // after kFrameB was in the buffer
    Tavro_Result code;
    std::string text;
    bool lostMark;
  };
  const Case cases[] = {
      {"fits", true, 0x104, 0, kFrameB + kFrameA, Tavro_No_Err, "", false},
      {"repeated", false, 0x100, 0, kFrameB, Tavro_No_Err, "", false},
      {"gap, device restarted", true, 0x10004, 0, kFrameA, Tavro_Err_Reconnected,
       "Data lost! Device restarted", true},
      {"gap, transfer restarted", false, 0x209, 0, kFrameA, Tavro_Err_Reconnected,
       "Data lost! Data transfer restarted", true},
      {"gap with a cleared device buffer", false, 0x209, 0x01, kFrameA, Tavro_Err_Reconnected,
       "Data lost! Data transfer restarted", true},
  };
  for (const Case& c : cases) {
    auto device = Make();
    device->ReceiveBuffer().WriteAnsi(kFrameB);
    device->SetRepeatAddr(0x100);
    device->AfterReconnect(c.requested);
    BlockRecipe b;
    b.Payload = kFrameA;
    b.ReadPtr = c.readPtr;
    b.Flags = c.flags;
    device->ProcessReceived(Block(b));
    // The reader takes the lost-data mark before it reads on.
    EXPECT_EQ(device->GetBufferCleared(), c.lostMark) << c.name;
    EXPECT_EQ(Hex(device->Received()), Hex(c.received)) << c.name;
    EXPECT_EQ(device->GetErrorCode(), c.code) << c.name;
    EXPECT_EQ(device->GetErrorText(), c.text) << c.name;
    EXPECT_FALSE(device->GetAfterReconnect() || device->GetAfterRequestedReconnect()) << c.name;
    EXPECT_EQ(device->GetRepeatAddr(), c.readPtr) << c.name;
    // Only the first block is checked.
    device->ProcessReceived(Block(kFrameC, 0x300));
    EXPECT_EQ(device->GetErrorCode(), c.code) << c.name;
  }
  EXPECT_NE(logs.Text(0).find("### CDC-Header-Block after requested reconnect"), std::string::npos);
}

TEST_F(ColdfireBlocks, ClearedDeviceBufferEndsTheIgnoredStretch) {
  auto device = Make();
  device->ReceiveBuffer().WriteAnsi(kFrameC);
  device->IgnoreData(true);
  device->ProcessReceived(Block(kFrameA, 4));
  EXPECT_TRUE(device->GetBufferCleared());
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameC)) << "stale data after a stream restart are dropped";
  BlockRecipe cleared;
  cleared.Payload = kFrameB;
  cleared.Flags = 0x01;
  cleared.ReadPtr = 10;
  device->ProcessReceived(Block(cleared));
  EXPECT_TRUE(device->GetBufferCleared());
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameB));
  EXPECT_FALSE(device->GetIgnoreDataUntilStreamInterrupted());
  EXPECT_NE(logs.Text(1).find("BUFFER CLEARED"), std::string::npos);
}

TEST_F(ColdfireBlocks, ChannelSelectionValueBecomesReport7021) {
  auto device = Make();
  BlockRecipe b;
  b.Payload = kFrameB;
  b.Flags = (0x123456u << 8) | 0x04;
  device->ProcessReceived(Block(kFrameA, 4) + Block(b));
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameA + Build7021Frame(0x123456) + kFrameB));
  EXPECT_NE(logs.Text(0).find("ChannelSelectionData added: " + Hex(Build7021Frame(0x123456))),
            std::string::npos);
}

TEST_F(ColdfireBlocks, ToolsDataAndTheConnectedUsers) {
  const std::string users("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  struct Case {
    std::string payload;
    bool waiting;
    std::string received;
  };
  const Case cases[] = {
      {users, true, BuildEscapedFrame("p0" + users)},
      {users.substr(0, 15), true, ""},
      {users, false, ""},
  };
  for (const Case& c : cases) {
    auto device = Make();
    if (c.waiting) device->WaitConnectedUsers();
    BlockRecipe b;
    b.Payload = c.payload;
    b.Flags = 0x02;
    device->ProcessReceived(Block(b));
    EXPECT_EQ(Hex(device->GetToolsData()), Hex(c.payload));
    EXPECT_EQ(Hex(device->Received()), Hex(c.received)) << c.payload.size();
    EXPECT_EQ(device->GetWaitConnectedUsers(), c.waiting && c.received.empty());
  }
}

TEST_F(ColdfireBlocks, UserIdAndDeviceBufferComeFromTheHeader) {
  auto device = Make();
  BlockRecipe b;
  b.Payload = kFrameA;
  b.WritePtr = (2u << 17) | 0x400;  // user 3
  b.ReadPtr = 0x100;
  device->ProcessReceived(Block(b));
  EXPECT_EQ(device->GetCFUserID(), 3);
  EXPECT_EQ(device->GetDeviceBufferAmount(), 0x300u);
}

TEST_F(ColdfireBlocks, OverflowClearsTheBufferAndWritesAgain) {
  auto device = Make();
  const uint32_t size = device->ReceiveBuffer().GetBufferSize();
  ASSERT_TRUE(device->ReceiveBuffer().WriteAnsi(std::string(size - 2, '\x01')));
  device->ProcessReceived(Block(kFrameA, 4));
  EXPECT_TRUE(device->GetBufferCleared());
  EXPECT_EQ(Hex(device->Received()), Hex(kFrameA));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(device->GetErrorText(), "NetworkDevice: Receive buffer overflow, buffer cleared");
  EXPECT_EQ(device->GetStatistics().ReceiveBuffer.Overflows, 1);
  EXPECT_NE(logs.Text(0).find("NetworkDevice BufferAmount=2.097.150"), std::string::npos);
}

TEST_F(ColdfireBlocks, PeerTypeIsFoundOnceBehindLeadingGarbage) {
  StreamDevice device(logs.Id(), TTavro_PeerType::Unknown);
  device.ProcessReceived(std::string("\x00\x01", 2));
  EXPECT_EQ(device.GetPeerType(), TTavro_PeerType::Unknown);
  device.ProcessReceived(Block(kFrameA, 4));
  EXPECT_EQ(device.GetPeerType(), TTavro_PeerType::Coldfire);
  EXPECT_EQ(Hex(device.Received()), Hex(kFrameA));
  EXPECT_NE(logs.Text(1).find("Magic     Size      ByteCount Offset"), std::string::npos);

  // A first read that ends inside the first header keeps it.
  StreamDevice split(logs.Id(), TTavro_PeerType::Unknown);
  const std::string block = Block(kFrameB, 4);
  split.ProcessReceived(std::string("\x07", 1) + block.substr(0, 10));
  split.ProcessReceived(block.substr(10));
  EXPECT_EQ(split.GetPeerType(), TTavro_PeerType::Coldfire);
  EXPECT_EQ(Hex(split.Received()), Hex(kFrameB));
}

// ---------------------------------------------------------------------------
// ESP transmit reports

struct ReportRecipe {
  uint8_t Type = 0x23;  // a measurement
  uint8_t Count = 2;
  uint16_t Id = 0;
  uint32_t Counter = 0;
  uint32_t Info = 0x100;  // user 1, pointer 0x100
  std::string Values;     // padded with zeros to 8 x Count
};

std::string Report(const ReportRecipe& r) {
  std::string s = "QMJ2";
  s += static_cast<char>(r.Type);
  s += static_cast<char>(r.Count);
  s += static_cast<char>(r.Id & 0xFF);
  s += static_cast<char>(r.Id >> 8);
  for (int i = 0; i < 4; ++i) s += static_cast<char>(r.Counter >> (8 * i));
  for (int i = 0; i < 4; ++i) s += static_cast<char>(r.Info >> (8 * i));
  std::string values = r.Values;
  values.resize(8u * r.Count, '\0');
  return s + values;
}

std::string Measurement(uint32_t ptr, uint8_t type = 0x23, uint32_t scrambler = 0) {
  ReportRecipe r;
  r.Type = type;
  r.Info = ptr | (scrambler << 18);
  r.Values = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  return Report(r);
}

// A response or message carrying a length-prefixed text.
std::string TextReport(uint8_t type, const std::string& text, uint16_t id = 0) {
  ReportRecipe r;
  r.Type = type;
  r.Id = id;
  r.Count = static_cast<uint8_t>((text.size() + 1 + 7) / 8);
  r.Values = std::string(1, static_cast<char>(text.size())) + text;
  return Report(r);
}

std::string DataLost() {
  TTavro_TransmitReport lost;
  lost.SetMessage7F21("Read error on Network. Data lost!");
  return lost.ToBytes();
}

class EspReports : public ::testing::Test {
 protected:
  std::unique_ptr<StreamDevice> Make() {
    auto device = std::make_unique<StreamDevice>(logs.Id(), TTavro_PeerType::ESP);
    device->SetNewFormat(0);
    return device;
  }
  DeviceLogs logs;
};

TEST_F(EspReports, EverySplitOfAStreamGivesTheReportsOnce) {
  ReportRecipe status;
  status.Type = 's';
  status.Count = 1;
  status.Id = 5;
  const std::string stream = Measurement(0x100) + Report(status) + TextReport('p', "hello", 0x7002);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    auto device = Make();
    device->ProcessReceived(stream.substr(0, cut));
    device->ProcessReceived(stream.substr(cut));
    EXPECT_EQ(Hex(device->Received()), Hex(stream)) << "cut at " << cut;
    EXPECT_TRUE(device->Remainder().empty()) << "cut at " << cut;
  }
  auto device = Make();
  for (char c : stream) device->ProcessReceived(std::string(1, c));
  EXPECT_EQ(Hex(device->Received()), Hex(stream));
  EXPECT_EQ(device->GetChannelCount(), 2);
}

TEST_F(EspReports, PeerTypeIsFoundFromAReportHeaderCutByTheRead) {
  StreamDevice device(logs.Id(), TTavro_PeerType::Unknown);
  const std::string report = Measurement(0x100);
  device.ProcessReceived(report.substr(0, 7));
  EXPECT_EQ(device.GetPeerType(), TTavro_PeerType::Unknown);
  device.ProcessReceived(report.substr(7));
  EXPECT_EQ(device.GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_TRUE(device.ReceiveBuffer().GetNoEOL()) << "reports are copied as they are";
  EXPECT_TRUE(device.GetIgnoreFirstVersionCmd());
  EXPECT_EQ(Hex(device.Received()), Hex(report));
}

TEST_F(EspReports, TwoReportsAndTheStartOfAThird) {
  auto device = Make();
  const std::string third = Measurement(0x10C);
  device->ProcessReceived(Measurement(0x100) + Measurement(0x106) + third.substr(0, 10));
  EXPECT_EQ(Hex(device->Received()), Hex(Measurement(0x100) + Measurement(0x106)));
  EXPECT_EQ(Hex(device->Remainder()), Hex(third.substr(0, 10)));
  device->ProcessReceived(third.substr(10));
  EXPECT_EQ(Hex(device->Received()), Hex(Measurement(0x100) + Measurement(0x106) + third));
}

TEST_F(EspReports, GarbageAfterDataOwesADataLostReport) {
  const std::string a = Measurement(0x100);
  const std::string b = Measurement(0x106);
  const std::string garbage5("\x01\x02\x03\x04\x05", 5);
  std::string badCount = Report(ReportRecipe{});
  badCount[5] = 30;  // more values than a report can hold
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string received;
  };
  const Case cases[] = {
      {"5 bytes during the first receive", {garbage5 + a, b}, a + b},
      {"5 bytes after data", {a, garbage5 + b}, a + DataLost() + b},
      {"300 bytes without a magic", {a, std::string(300, 'x') + b}, a + DataLost() + b},
      {"magic across the 208-byte window", {a, std::string(206, 'x') + b}, a + DataLost() + b},
      {"magic split over two reads", {a, "xyQM", b.substr(2)}, a + DataLost() + b},
      {"a value count above 24", {a, badCount + std::string(100, 'z') + b}, a + DataLost() + b},
  };
  for (const Case& c : cases) {
    auto device = Make();
    for (const std::string& read : c.reads) device->ProcessReceived(read);
    EXPECT_EQ(Hex(device->Received()), Hex(c.received)) << c.name;
    EXPECT_TRUE(device->Remainder().empty()) << c.name;
  }
}

TEST_F(EspReports, SecondMagicAtTheRingsWrapStartsTheNextReport) {
  auto device = Make();
  // A report whose pointer wraps the 17-bit ring, broken off after its header
  // by the next report.
  ReportRecipe r;
  r.Info = 0x1FFFE;
  const std::string next = Measurement(0x4);
  const std::string broken = Report(r).substr(0, 16) + next;
  device->ProcessReceived(Measurement(0x1FFF8) + broken);
  EXPECT_EQ(Hex(device->Received()), Hex(Measurement(0x1FFF8) + next));
  EXPECT_NE(logs.Text(0).find("on buffer limit contains second magic at position 17"), std::string::npos);
}

TEST_F(EspReports, ReportsGoWhereTheirKindSays) {
  ReportRecipe nvsBlock;
  nvsBlock.Type = 'x';
  nvsBlock.Count = 1;
  nvsBlock.Id = (3 << 8) | 'b';
  ReportRecipe debug;
  debug.Type = '~';
  debug.Count = 1;
  ReportRecipe rawValues;
  rawValues.Type = 'v';
  rawValues.Count = 1;
  rawValues.Values = "ABCDEFGH";
  struct Case {
    const char* name;
    std::string report;
    bool toReceive;
    std::string tools;
  };
  const Case cases[] = {
      {"measurement", Measurement(0x100), true, ""},
      {"message", TextReport('p', "text", 0x7002), true, ""},
      {"q response", TextReport('q', "answer"), false, "answer"},
      {"v response", Report(rawValues), false, "ABCDEFGH"},
      {"NVS info", TextReport('x', "nvs", (2 << 8) | 'i'), false, "nvs"},
      {"NVS block", Report(nvsBlock), true, ""},
      {"debug", Report(debug), false, ""},
  };
  for (const Case& c : cases) {
    auto device = Make();
    device->ProcessReceived(c.report);
    EXPECT_EQ(Hex(device->Received()), Hex(c.toReceive ? c.report : std::string())) << c.name;
    EXPECT_EQ(device->GetToolsData(), c.tools) << c.name;
  }
}

TEST_F(EspReports, BufferClearedStatusClearsAndEndsTheIgnoredStretch) {
  auto device = Make();
  device->ProcessReceived(Measurement(0x100));
  device->IgnoreData(true);
  ReportRecipe cleared;
  cleared.Type = 's';
  cleared.Count = 0;
  cleared.Id = 255;
  device->ProcessReceived(Report(cleared) + Measurement(0x106));
  EXPECT_TRUE(device->GetBufferCleared());
  EXPECT_EQ(Hex(device->Received()), Hex(Measurement(0x106)));
  EXPECT_FALSE(device->GetIgnoreDataUntilStreamInterrupted());
}

TEST_F(EspReports, HardFeatureWordByFirmware) {
  const std::string word("\x78\x56\x34\x12", 4);
  struct Case {
    const char* name;
    int32_t firmware;
    bool opt7019;
    std::string report;
    uint32_t hardFeature;
    bool toReceive;
    std::string tools;
  };
  const Case cases[] = {
      {"q with firmware 108", 108, false, TextReport('q', word), 0x12345678, false, word},
      {"q with firmware 108, passed on", 108, true, TextReport('q', word), 0x12345678, true, ""},
      {"q with firmware 109", 109, false, TextReport('q', word), 0, false, word},
      {"NVS index 5", 109, false, TextReport('x', word, (5 << 8) | 'i'), 0x12345678, false, ""},
      {"NVS index 5, passed on", 109, true, TextReport('x', word, (5 << 8) | 'i'), 0x12345678, true, ""},
  };
  for (const Case& c : cases) {
    auto device = Make();
    device->SetFirmwareVersionNumber(c.firmware);
    device->SetOpt7019(c.opt7019);
    device->WaitHardFeature(true);
    device->ProcessReceived(c.report);
    EXPECT_EQ(device->GetHardFeature32(), c.hardFeature) << c.name;
    EXPECT_EQ(device->GetWaitHardFeature(), c.hardFeature == 0) << c.name;
    EXPECT_EQ(Hex(device->Received()), Hex(c.toReceive ? c.report : std::string())) << c.name;
    EXPECT_EQ(Hex(device->GetToolsData()), Hex(c.tools)) << c.name;
  }
}

TEST_F(EspReports, ConnectedUsersBecomeReport7030) {
  const std::string users("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  auto device = Make();
  device->SetFirmwareVersionNumber(109);
  device->WaitConnectedUsers();
  device->ProcessReceived(TextReport('q', users.substr(0, 15)));
  EXPECT_EQ(device->Received(), "");
  EXPECT_TRUE(device->GetWaitConnectedUsers());
  device->ProcessReceived(TextReport('q', users));
  TTavro_TransmitReport expected;
  expected.SetMessage7030(users);
  EXPECT_EQ(Hex(device->Received()), Hex(expected.ToBytes()));
  EXPECT_FALSE(device->GetWaitConnectedUsers());
}

TEST_F(EspReports, UserIdOfTheReports) {
  auto device = Make();
  device->ProcessReceived(Measurement(0x100 | (2u << 20)));
  EXPECT_EQ(device->GetCFUserID(), 3);
  device->ProcessReceived(Measurement(0x106 | (7u << 20)));
  EXPECT_EQ(device->GetCFUserID(), 3) << "an id of 5 or more is refused";
  EXPECT_NE(logs.Text(0).find("TransmitReport invalid userId=0x08"), std::string::npos);
  EXPECT_EQ(device->GetReceiveBufferAmount(), 2u * 32u) << "both are passed on";
}

TEST_F(EspReports, MeasurementHeaderConfirmsTheAwaitedCommand) {
  struct Case {
    const char* name;
    TTavro_CommandKind kind;
    char cmd;
    uint16_t oldHeader;
    uint8_t type;
    uint32_t scrambler;
    bool confirmed;
  };
  const Case cases[] = {
      {"interval", TTavro_CommandKind::interval, 0x23, 0xFFFF, 0x23, 0, true},
      {"interval not yet", TTavro_CommandKind::interval, 0x24, 0xFFFF, 0x23, 0, false},
      {"mode", TTavro_CommandKind::mode, 0x42, 0xFFFF, 0x23, 0, true},
      {"mode not yet", TTavro_CommandKind::mode, 0x43, 0xFFFF, 0x23, 0, false},
      {"scrambler ^ from unknown", TTavro_CommandKind::scrambler, '^', 0xFFFF, 0x23, 1, true},
      {"scrambler ^ unchanged 00", TTavro_CommandKind::scrambler, '^', 0x2300, 0x23, 0, false},
      {"scrambler changed", TTavro_CommandKind::scrambler, '_', 0x2300, 0x23, 1, true},
      {"same scrambler P", TTavro_CommandKind::scrambler, 'P', 0x2300, 0x23, 0, true},
      {"channel", TTavro_CommandKind::channel, 0x31, 0xFFFF, 0x23, 0, true},
      {"phase reset", TTavro_CommandKind::PhaseReset, 0x0A, 0xFFFF, 0x23, 0, true},
  };
  for (const Case& c : cases) {
    auto device = Make();
    device->SetQMJReportHeader(c.oldHeader);
    device->SetLastCommand(std::string(1, c.cmd));
    device->SetCmdResponse(c.kind);
    device->ProcessReceived(Measurement(0x100, c.type, c.scrambler));
    EXPECT_EQ(device->GetCmdResponse(), c.confirmed ? TTavro_CommandKind::none : c.kind) << c.name;
    EXPECT_EQ(device->GetQMJReportHeader(), (c.type << 8) | (c.scrambler << 4)) << c.name;
  }
}

TEST_F(EspReports, HeaderStatusEndsAllButAChannelWait) {
  ReportRecipe header;
  header.Type = 's';
  header.Count = 1;
  header.Id = 3;
  for (const TTavro_CommandKind kind : {TTavro_CommandKind::interval, TTavro_CommandKind::channel}) {
    auto device = Make();
    device->SetCmdResponse(kind);
    device->ProcessReceived(Report(header));
    EXPECT_EQ(device->GetCmdResponse(),
              kind == TTavro_CommandKind::channel ? TTavro_CommandKind::channel : TTavro_CommandKind::none);
  }
}

}  // namespace
}  // namespace zrv
