/*
 * Tests the device data types: names of peers and vendors, the device record with its derived MAC,
 * the shared device list, the buffer and connection statistics, and the channel settings and
 * values with their text forms. Setters of the device record feed GetMAC and ToString. The list
 * keys its records by serial number and hands out copies, which lets threads read while others
 * update. The statistics tests run on a manual clock, so time stamps can be compared exactly. The
 * channel tests go from single channel to whole settings, as the settings text is made of channel
 * texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {
namespace {

using namespace std::string_literals;

TEST(DeviceInfoNames, PeerVendorAndSessionKinds) {
  EXPECT_EQ(PeerTypeToStr(TTavro_PeerType::Unknown), "unknown");
  EXPECT_EQ(PeerTypeToStr(TTavro_PeerType::Coldfire), "Coldfire");
  EXPECT_EQ(PeerTypeToStr(TTavro_PeerType::ESP), "ESP");
  EXPECT_EQ(PeerTypeToStr(TTavro_PeerType::YDW), "");
  EXPECT_EQ(PeerTypeToStr(static_cast<TTavro_PeerType>(200)), "");
  // The four named vendors are 0 to 3; from 4 upwards the text is empty.
  const char* vendors[] = {"unknown", "cleared", "Altera", "MicroSemi", ""};
  for (uint8_t v = 0; v < 5; ++v) EXPECT_EQ(FpgaVendorToStr(v), vendors[v]);
  EXPECT_EQ(FpgaVendorToStr(255), "");
  // Indexed by the numeric value of the session kind. No kind is both device and sensor, and kind
  // 3 is neither, so one test cannot stand for the negation of the other.
  const bool device[] = {true, false, false, false, true};
  const bool sensor[] = {false, true, true, false, false};
  for (uint8_t k = 0; k < 5; ++k) {
    EXPECT_EQ(IsDeviceSessionKind(static_cast<TTavro_SessionKind>(k)), device[k]) << int(k);
    EXPECT_EQ(IsSensorSessionKind(static_cast<TTavro_SessionKind>(k)), sensor[k]) << int(k);
  }
}

TEST(DeviceInfo, InitialValues) {
  TTavro_DeviceInfo info;
  EXPECT_EQ(info.GetMAC(), "xx:xx:xx:xx:xx:xx");
  EXPECT_EQ(info.GetSerialNumber(), -1);
  EXPECT_EQ(info.GetUser(1), "unknown");
  EXPECT_EQ(info.GetUserU2(4), "unknown");
  // NaN marks a time not yet known. It is unequal to itself, so EXPECT_EQ could never succeed
  // here.
  EXPECT_TRUE(std::isnan(info.StartTime));
  EXPECT_TRUE(std::isnan(info.StartUTC));
  EXPECT_EQ(info.GetPeerType(), TTavro_PeerType::Unknown);
  EXPECT_EQ(info.GetNomFreq(1), 0.0);
}

TEST(DeviceInfo, MacFollowsPeerFirmwareAndSerial) {
  TTavro_DeviceInfo probe;
  probe.SetPeerType(TTavro_PeerType::Coldfire);
  // The address prefixes are read from probe objects and not repeated as constants. With the
  // serial still unknown, the 13 leading characters are filled in and the last three hex digits
  // are x.
  const std::string block = probe.GetMAC().substr(0, 13);  // hh:hh:hh:hh:h
  ASSERT_EQ(probe.GetMAC(), block + "x:xx");
  TTavro_DeviceInfo esp;
  esp.SetPeerType(TTavro_PeerType::ESP);
  const std::string fixed = esp.GetMAC();
  ASSERT_EQ(fixed.substr(8), ":xx:xx:xx");
  // If both prefixes were equal, the table below could not show which one was chosen.
  ASSERT_NE(fixed.substr(0, 8), block.substr(0, 8));

  struct Case {
    const char* name;
    TTavro_PeerType peer;
    int32_t serial;
    int32_t firmware;
    int32_t firmwareU2;
    // The low 12 bits of the serial fill the last three digits: 0x1234 leaves 0x234 and gives
    // "2:34". An ESP peer gets this form from firmware 130 on; with 129 it keeps three bytes and x
    // for the rest. The second unit's version decides when the first is 0, but not when the first
    // is 129.
    std::string mac;
  } cases[] = {
      {"Coldfire", TTavro_PeerType::Coldfire, 0x1234, 0, 0, block + "2:34"},
      {"Coldfire, low 12 bits only", TTavro_PeerType::Coldfire, 0x7FFFFABC, 0, 0, block + "A:BC"},
      {"ESP 129", TTavro_PeerType::ESP, 0x1234, 129, 0, fixed},
      {"ESP 130", TTavro_PeerType::ESP, 0x1234, 130, 0, block + "2:34"},
      {"ESP, second unit 130", TTavro_PeerType::ESP, 0x0005, 0, 130, block + "0:05"},
      {"ESP, first unit wins", TTavro_PeerType::ESP, 0x0005, 129, 130, fixed},
      {"ESP 130, serial unknown", TTavro_PeerType::ESP, -1, 130, 0, block + "x:xx"},
      {"YDW", TTavro_PeerType::YDW, 0x1234, 200, 0, "xx:xx:xx:xx:xx:xx"},
      {"unknown", TTavro_PeerType::Unknown, 0x1234, 200, 0, "xx:xx:xx:xx:xx:xx"},
  };
  for (const auto& c : cases) {
    // Any order of the setters gives the same text.
    TTavro_DeviceInfo a;
    a.SetPeerType(c.peer);
    a.SetSerialNumber(c.serial);
    a.SetFirmwareVersion(c.firmware);
    a.SetFirmwareVersionU2(c.firmwareU2);
    EXPECT_EQ(a.GetMAC(), c.mac) << c.name;
    TTavro_DeviceInfo b;
    // In this order the peer type is still Unknown during the first three calls, so an address
    // worked out then and not renewed would be wrong.
    b.SetFirmwareVersionU2(c.firmwareU2);
    b.SetFirmwareVersion(c.firmware);
    b.SetSerialNumber(c.serial);
    b.SetPeerType(c.peer);
    EXPECT_EQ(b.GetMAC(), c.mac) << c.name;
  }
}

TEST(DeviceInfo, UsersAndNominalFrequenciesOnlyInRange) {
  TTavro_DeviceInfo info;
  // Users count from 1 to 4. Outside that range a write is ignored and a read gives an empty text,
  // not "unknown".
  for (int i : {0, 5, -1}) {
    info.SetUser(i, "x");
    info.SetUserU2(i, "x");
    EXPECT_EQ(info.GetUser(i), "");
    EXPECT_EQ(info.GetUserU2(i), "");
  }
  info.SetUser(4, "four");
  info.SetUserU2(1, "one");
  EXPECT_EQ(info.GetUser(4), "four");
  EXPECT_EQ(info.GetUserU2(1), "one");

  // Channels count from 1 to 24 here, so 0 and 25 are the nearest values outside.
  info.SetNomFreq(0, 5);
  info.SetNomFreq(25, 5);
  info.SetNomFreq(1, 10);
  info.SetNomFreq(24, 0.5);
  EXPECT_EQ(info.GetNomFreq(0), 0.0);
  EXPECT_EQ(info.GetNomFreq(25), 0.0);
  EXPECT_EQ(info.GetNomFreq(1), 10.0);
  TChannelValues values{};
  info.GetNomFreqs(values);
  // The array counts from 0: channel 1 lands in values[0] and channel 24 in values[23].
  EXPECT_EQ(values[0], 10.0);
  EXPECT_EQ(values[23], 0.5);
  std::string expected = FloatToStrGeneral(10.0) + ";";
  // Channels 2 to 23 are unset and give "0;". The text ends with a separator, unlike that of
  // ChannelValuesToText.
  for (int i = 2; i < 24; ++i) expected += "0;";
  expected += FloatToStrGeneral(0.5) + ";";
  EXPECT_EQ(info.NomFreqsToText(), expected);
}

TEST(DeviceInfo, ToString) {
  TTavro_DeviceInfo info;
  info.SetPeerType(TTavro_PeerType::Coldfire);
  info.SetSerialNumber(0xABC);
  info.SetIsGPL(true);
  info.SetUser(2, "me");
  info.SetFirmwareVersion(19);
  info.HardFeature = 0x4005;
  info.IP = "10.0.0.2";
  info.Mask = "255.0.0.0";
  // The MAC is taken from the object, so this test checks its place in the text and not its
  // digits.
  const std::string tail = " HardFeature=00004005 IP=10.0.0.2 Mask=255.0.0.0 MAC=" + info.GetMAC();
  EXPECT_EQ(info.ToString(),
            "0: #00000ABC Peer=Coldfire IsGPL=True: User=unknown;me;unknown;unknown "
            "UserU2=unknown;unknown;unknown;unknown FirmwareVersion=19, U2=0 StartUTC=NaN" +
                tail);
  // A known start replaces the NaN text; the neighbouring labels in the search pin its position.
  info.StartUTC = 45000.25;
  EXPECT_NE(info.ToString().find(" StartUTC=" + DateTimeToStr(45000.25) + " HardFeature="),
            std::string::npos);
  TTavro_DeviceInfo unknown;
  // The unknown serial -1 appears as its 32-bit pattern FFFFFFFF.
  EXPECT_EQ(unknown.ToString().substr(0, 29), "0: #FFFFFFFF Peer=unknown IsG");
}

TTavro_DeviceInfo WithSerial(int32_t serial) {
  TTavro_DeviceInfo info;
  info.SetSerialNumber(serial);
  return info;
}

TEST(DeviceInfoList, AddFindAndUpdate) {
  TTavro_DeviceInfoList list;
  // A record without a serial has no key and is refused with -1.
  EXPECT_EQ(list.AddInfo(TTavro_DeviceInfo{}), -1);
  EXPECT_EQ(list.AddInfo(WithSerial(100)), 0);
  EXPECT_EQ(list.AddInfo(WithSerial(200)), 1);
  auto second = WithSerial(100);
  second.IP = "other";
  // Adding a known serial returns the existing index and leaves the stored record as it is; the
  // empty IP below proves that "other" was not taken over.
  EXPECT_EQ(list.AddInfo(second), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindBySerial(100)->IP, "");

  const auto found = list.FindBySerial(200);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->GetIndex(), 1);
  EXPECT_FALSE(list.FindBySerial(300).has_value());
  EXPECT_FALSE(list.FindBySerial(-1).has_value());

  // The callback works on the stored entry itself. Its new serial 999 must not stick: a changed
  // key would make the entry unreachable under 200.
  EXPECT_TRUE(list.Update(200, [](TTavro_DeviceInfo& e) {
    e.StartUTC = 45000.5;
    e.SetPeerType(TTavro_PeerType::ESP);
    e.SetSerialNumber(999);  // the key stays
  }));
  // Without a matching entry the callback must not run at all, as it would have nothing valid to
  // work on.
  EXPECT_FALSE(list.Update(300, [](TTavro_DeviceInfo&) { FAIL() << "no entry"; }));
  const auto updated = list.FindBySerial(200);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->StartUTC, 45000.5);
  EXPECT_EQ(updated->GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_EQ(updated->GetIndex(), 1);
  EXPECT_FALSE(list.FindBySerial(999).has_value());
  // A copy handed out earlier is the caller's and does not change.
  EXPECT_TRUE(std::isnan(found->StartUTC));

  const auto all = list.Snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].GetSerialNumber(), 100);
  EXPECT_EQ(all[1].GetIndex(), 1);
}

TEST(DeviceInfoList, DeviceThreadsAndReadersAtOnce) {
  // Device threads add and update entries while a session thread reads them.
  TTavro_DeviceInfoList list;
  constexpr int kDevices = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int d = 0; d < kDevices; ++d) {
    // The list is shared by reference and must outlive the threads; d is copied because the loop
    // goes on changing it.
    threads.emplace_back([&list, d] {
      for (int round = 0; round < kRounds; ++round) {
        // All four threads use the same eight serials, 1000 to 1007, so they compete both for
        // adding and for updating an entry.
        const int32_t serial = 1000 + (round % 8);
        list.AddInfo(WithSerial(serial));
        list.Update(serial, [&](TTavro_DeviceInfo& e) {
          e.SetFirmwareVersion(round);
          e.IP = "device " + std::to_string(d);
          e.SetNomFreq(1 + round % 24, round);
        });
      }
    });
  }
  threads.emplace_back([&list] {
    for (int round = 0; round < kRounds * 2; ++round) {
      // The entry may not have been added yet, so an empty result is no error here.
      if (auto e = list.FindBySerial(1000 + round % 8)) {
        EXPECT_EQ(e->GetSerialNumber(), 1000 + round % 8);
        EXPECT_FALSE(e->ToString().empty());
      }
      for (const auto& e : list.Snapshot()) EXPECT_GE(e.GetIndex(), 0);
    }
  });
  // All threads must be joined before the counts are checked, and before the vector is destroyed,
  // since destroying a joinable thread ends the program.
  for (auto& t : threads) t.join();
  ASSERT_EQ(list.Count(), 8);
  const auto all = list.Snapshot();
  // Each index equals the position in the list, so simultaneous adds produced neither gaps nor
  // doubles.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(all[i].GetIndex(), i);
}

class StatisticsTest : public ::testing::Test {
 protected:
  // The clock has to be declared before the object that refers to it: members are built in this
  // order and destroyed in reverse.
  ManualClock clock{45000.25};
  ScopedClock scoped{clock};
};

TEST_F(StatisticsTest, HighMarksFollowTheFill) {
  TTavro_BufferStatistics s;
  for (uint32_t n : {10u, 20u}) s.SetAmount(n);
  // Reading the flag also resets it, so the second call returns false until a new high or an
  // overflow sets it again.
  EXPECT_TRUE(s.TakeChanged());
  EXPECT_FALSE(s.TakeChanged());
  EXPECT_EQ(s.AllTimeHighDate, 45000.25);
  clock.AdvanceMs(1000);
  // A fill of 0 starts High afresh, so it becomes 5, while AllTimeHigh keeps 20 and its earlier
  // date.
  for (uint32_t n : {0u, 5u}) s.SetAmount(n);
  EXPECT_EQ(s.Amount, 5u);
  EXPECT_EQ(s.High, 5u);
  EXPECT_EQ(s.AllTimeHigh, 20u);
  EXPECT_EQ(s.AllTimeHighDate, 45000.25);
  EXPECT_FALSE(s.TakeChanged());

  // An overflow clears the all-time mark and its date, so a new one can build up, and stamps its
  // own date.
  s.AddOverflow();
  EXPECT_EQ(s.Overflows, 1);
  EXPECT_EQ(s.AllTimeHigh, 0u);
  EXPECT_EQ(s.AllTimeHighDate, 0.0);
  EXPECT_DOUBLE_EQ(s.OverflowDate, GetClock().LocalNow());
  EXPECT_TRUE(s.TakeChanged());
  s.SetAmount(3);
  // The new mark is 5 and not 3: it is taken from High, which the overflow left at 5.
  EXPECT_EQ(s.AllTimeHigh, 5u);

  TTavro_BufferStatistics copy;
  copy.Assign(s);
  EXPECT_EQ(copy.Overflows, 1);
  copy.Clear();
  EXPECT_EQ(copy.Overflows, 0);
  EXPECT_EQ(copy.AllTimeHigh, 0u);
}

TEST_F(StatisticsTest, Texts) {
  TTavro_BufferStatistics s;
  s.SetAmount(1234567);
  // Falling to 999 without reaching 0 leaves High at 1234567.
  s.SetAmount(999);
  EXPECT_EQ(s.ToText(), "Amount=999, High=1.234.567, AllTimeHigh=1.234.567, Date=" + DateTimeToStr(45000.25) +
                            ", AllChanged=True, Overflows=0, Date=" + DateTimeToStr(0));

  TTavro_Statistics st;
  st.Clear();
  st.AddTotalBytes(1000000);
  st.AddTotalBytes(234);
  st.SetFirstDeviceMs(-5000000);
  // The first device time wins, even a negative one; the later 7 is ignored.
  st.SetFirstDeviceMs(7);
  st.AddReSync();
  EXPECT_EQ(st.ReSyncs, 1);
  EXPECT_EQ(st.DeviceMs, -5000000);
  // RunningSince shows date 0 because Clear, unlike Reset, does not set it to the current time.
  EXPECT_EQ(st.ToText(), "ReceiveBuffer: " + st.ReceiveBuffer.ToText() +
                             ", TotalBytes=1.000.234 TransmitBuffer: " + st.TransmitBuffer.ToText() +
                             " ReSyncs=1 at " + DateTimeToStr(45000.25) + " RunningSince " +
                             DateTimeToStr(0) + " DeviceMs=-5.000.000");
}

TEST_F(StatisticsTest, ClearAndReset) {
  TTavro_Statistics st;
  EXPECT_EQ(st.DeviceMs, -1);
  st.ServerRunning = true;
  st.ServerClientCount = 3;
  st.ServerDataPerClient = "x";
  st.ReceiveBuffer.SetAmount(9);
  st.AddReSync();
  // Reset begins a new run: counters and client data go, RunningSince becomes the current time,
  // but ServerRunning survives. Clear, further down, takes back that flag and the start time too.
  st.Reset();
  EXPECT_TRUE(st.ServerRunning);
  EXPECT_EQ(st.ServerClientCount, 0);
  EXPECT_EQ(st.ServerDataPerClient, "");
  EXPECT_EQ(st.ReSyncs, 0);
  EXPECT_EQ(st.ReceiveBuffer.AllTimeHigh, 0u);
  EXPECT_EQ(st.RunningSince, 45000.25);
  st.Clear();
  EXPECT_FALSE(st.ServerRunning);
  EXPECT_EQ(st.RunningSince, 0.0);
  EXPECT_EQ(st.DeviceMs, -1);
}

TEST(FHRChannel, FactorAndTexts) {
  struct FactorCase {
    double f1, f2;
    long double factor;
  } factors[] = {{10, 9, 1e7L}, {10, 0, 1.0L}, {0, 10, 1.0L}, {5, 5, 1.0L}, {10, 12, -5e6L}};
  for (const auto& c : factors) {
    TFHRChannel ch;
    ch.F1 = c.f1;
    ch.F2 = c.f2;
    ch.CalcFactor();
    EXPECT_EQ(ch.Factor, c.factor) << c.f1 << " " << c.f2;
  }

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  TFHRChannel ch;
  ch.F1 = 10;
  ch.F2 = 0;
  ch.Enabled = true;
  // A frequency is written with twelve decimals, but a zero as a bare "0".
  EXPECT_EQ(ch.ToText(comma), FloatToStrFixed(10, 22, 12, comma) + ";0;1");
  EXPECT_EQ(FloatToStrFixed(10, 22, 12, comma), "10,000000000000");
}

TEST(FHRChannel, FromText) {
  TFormatSettings fs;
  struct Case {
    std::string text;
    bool ok;
    double f1, f2;
    bool enabled;
  } cases[] = {
      {"10;20;1", true, 10, 20, true},    {"10,5;20.25;1", true, 10.5, 20.25, true},
      {"10;20; 0 ", true, 10, 20, false}, {"10;0;1", true, 10, 0, false},
      {"10;20;yes", true, 10, 20, true},  {"10;20", false, 0, 0, false},
      {"10;20;", false, 0, 0, false},     {"", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    TFHRChannel ch;
    // The 99 must be gone after a failure too: a failed read leaves a cleared channel, not the old
    // one.
    ch.F1 = 99;
    EXPECT_EQ(ch.FromText(c.text, fs), c.ok) << c.text;
    EXPECT_EQ(ch.F1, c.f1) << c.text;
    EXPECT_EQ(ch.F2, c.f2) << c.text;
    EXPECT_EQ(ch.Enabled, c.enabled) << c.text;
  }
  TFHRChannel ch;
  // A frequency that is no number throws, in contrast to a missing field, which returns false.
  EXPECT_THROW(ch.FromText("ten;20;1", fs), std::invalid_argument);
}

TEST(FHRSettings, FromTextSetsReadChannelsAndClearsTheRest) {
  TFHRSettings s;
  s.Channel[5].F1 = 7;
  ASSERT_TRUE(s.FromText("10;20;1"));
  EXPECT_EQ(s.ErrorText, "");
  EXPECT_TRUE(s.Channel[0].Enabled);
  EXPECT_EQ(s.Channel[0].F2, 20.0);
  EXPECT_EQ(s.Channel[5].F1, 0.0);

  EXPECT_FALSE(s.FromText("10;20"));
  EXPECT_EQ(s.ErrorText, "Format error");

  // Channels are separated by '/'. Reading stops at the third one: the two before it keep their
  // values, and the valid fourth is not read. The exception of the channel ends up as ErrorText.
  EXPECT_FALSE(s.FromText("1;2;1/3;4;1/x;5;1/6;7;1"));
  EXPECT_EQ(s.ErrorText, "'x' is not a valid floating point value");
  EXPECT_EQ(s.Channel[1].F1, 3.0);
  EXPECT_EQ(s.Channel[2].F1, 0.0);
  EXPECT_EQ(s.Channel[3].F1, 0.0);

  // An empty text is valid; it means no channels and also removes the old error.
  EXPECT_TRUE(s.FromText(""));
  EXPECT_EQ(s.ErrorText, "");

  std::string many;
  // Twenty-six channels and a closing '/' are given. Those beyond the 24 places are passed over
  // without an error.
  for (int i = 1; i <= 26; ++i) many += std::to_string(i) + ";1;1/";
  ASSERT_TRUE(s.FromText(many));
  EXPECT_EQ(s.Channel[23].F1, 24.0);
}

TEST(FHRSettings, TextRoundTripEqualityAndFactors) {
  TFHRSettings s;
  s.FormatSettings.DecimalSeparator = ',';
  // 10.5 and 10.25 are exact in binary, so the round trip through decimal text can be compared for
  // equality.
  s.Channel[0] = {10.5, 10.25, 1.0L, true};
  // Left disabled on purpose: F2 = 0 is read back as disabled, so true would not survive the round
  // trip.
  s.Channel[23] = {3, 0, 1.0L, false};
  const std::string text = s.ToText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '/'), 23);
  TFHRSettings back;
  ASSERT_TRUE(back.FromText(text)) << back.ErrorText;
  EXPECT_TRUE(back.IsEqual(s));
  back.Channel[23].Enabled = true;
  EXPECT_FALSE(back.IsEqual(s));

  s.UpdateFactors();
  EXPECT_EQ(s.EnabledCount, 1);
  // 1e7 / (10.5 - 10.25) = 4e7.
  EXPECT_EQ(s.Channel[0].Factor, 4e7L);
  EXPECT_EQ(s.Channel[23].Factor, 1.0L);
  s.Changed = true;
  s.Clear();
  EXPECT_FALSE(s.Changed);
  EXPECT_EQ(s.Channel[0].F1, 0.0);
}

TEST(ChannelValues, Texts) {
  TChannelValues v{};
  v[0] = 1;
  v[1] = 2.5;
  v[2] = 3;
  EXPECT_EQ(ChannelValuesToText(v, 3), "[1;" + FloatToStrGeneral(2.5) + ";3]");
  EXPECT_EQ(ChannelValuesToText(v, 0), "[]");
  const std::string all = ChannelValuesToText(v, 24);
  EXPECT_EQ(std::count(all.begin(), all.end(), ';'), 23);
  // A count outside 0 to 24 means all channels, whereas 0 gives empty brackets.
  EXPECT_EQ(ChannelValuesToText(v, -1), all);
  EXPECT_EQ(ChannelValuesToText(v, 25), all);
  const std::string spaced = ChannelValuesToSpacedText(v);
  EXPECT_EQ(spaced.substr(0, 2), "1 ");
  // This form puts a blank behind each of the 24 values, the last included.
  EXPECT_EQ(std::count(spaced.begin(), spaced.end(), ' '), 24);
  ClearChannelValues(v);
  EXPECT_EQ(v[1], 0.0);
}

TEST(ChannelValues, FromText) {
  TChannelValues v{};
  v.fill(7);
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  TextToChannelValues(v, " 1,5 ;2;-3", comma);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[2], -3.0);
  // Channels the text does not reach keep their old value; the byte reader tested below sets them
  // to 0.
  EXPECT_EQ(v[3], 7.0);
  EXPECT_THROW(TextToChannelValues(v, "1;x", comma), std::invalid_argument);
  std::string many;
  for (int i = 0; i < 30; ++i) many += "1;";
  // Values beyond the 24th are ignored.
  TextToChannelValues(v, many, comma);
  EXPECT_EQ(v[23], 1.0);
}

TEST(ChannelValues, BigEndianInt32Bytes) {
  struct Case {
    const char* name;
    std::string data;
    double divisor;
    std::vector<double> expected;  // the first values; the rest 0
  } cases[] = {
      {"-1 and 100", "\xFF\xFF\xFF\xFF\x00\x00\x00\x64"s, 10, {0, 10}},
      {"all FF", std::string(8, '\xFF'), 10, {0, 0}},
      {"all 00", std::string(8, '\0'), 10, {0, 0}},
      {"empty", "", 10, {}},
      {"negative", "\xFF\xFF\xFF\xFE\x00\x01\x00\x00\x05"s, 2, {-1, 32768}},
  };
  for (const auto& c : cases) {
    TChannelValues v;
    // The 9 reveals any place that was not overwritten.
    v.fill(9);
    BEInt32BytesToChannelValues(v, c.data, c.divisor);
    for (std::size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i], i < c.expected.size() ? c.expected[i] : 0.0) << c.name << " value " << i;
    }
  }
  std::string many;
  // The s suffix keeps the three zero bytes; as a plain literal they would be an empty string.
  for (int i = 1; i <= 30; ++i) many += "\x00\x00\x00"s + static_cast<char>(i);
  TChannelValues v;
  BEInt32BytesToChannelValues(v, many, 1);
  EXPECT_EQ(v[23], 24.0);
}

}  // namespace
}  // namespace zrv
