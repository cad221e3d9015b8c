/*
 * Checks what a device object does with the identity data handed to it: firmware, feature words,
 * serial number, user ids, FPGA text, time stamps, connected users and a few switches. The tests
 * push values into a FakeDevice, then compare its getters and the exact log text that a LogCapture
 * gathered under the id passed to the device. Order counts, since a result can rest on earlier
 * calls: the tests assign peer type and firmware before the FPGA text that is judged by them.
 * Tests that depend on the calendar year install a ManualClock, so they don't age. Device
 * information entries outlive the device that created them, which is why those tests use serial
 * numbers of their own.
 */
#include <gtest/gtest.h>

#include "device/LogCapture.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

// Takes ints so that values such as 0xBF can be listed without a narrowing error, and builds the
// string byte by byte so that zero bytes survive. Bytes({0x08, 0}) has length 2, where a plain
// literal would stop at the zero.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The log has to be declared before the device: members are built in declaration order and the
// device needs log.Id(). Destruction runs the other way round, so the log outlives the device
// writing to it.
class BaseDeviceIdentity : public testing::Test {
 protected:
  LogCapture log;
  FakeDevice dev{Tavro_CDC, log.Id()};
};

// ---------------------------------------------------------------------------
// Version and identity setters

struct FirmwareCase {
  TTavro_PeerType peer;
  int32_t firmware;
  // Expected GetNewFormat result: 0 or 1 once peer and firmware settle it, 255 while it is
  // undecided, which is also the value of a new device.
  uint8_t newFormat;
};

class BaseDeviceNewFormat : public testing::TestWithParam<FirmwareCase> {};

TEST_P(BaseDeviceNewFormat, FromFirmware) {
  FakeDevice dev;
  // Peer first, then firmware, as the result depends on both. AssignPeerType is used because
  // SetPeerType has no effect on live connections, as OnlyFileReplayTakesIt shows.
  dev.AssignPeerType(GetParam().peer);
  dev.SetFirmwareVersionNumber(GetParam().firmware);
  EXPECT_EQ(dev.GetFirmwareVersionNumber(), GetParam().firmware);
  EXPECT_EQ(dev.GetNewFormat(), GetParam().newFormat);
}

// For an ESP the border lies between 113 (gives 0) and 114 (gives 1). The same 114 on a Coldfire
// leaves 255, so the number alone must not decide.
INSTANTIATE_TEST_SUITE_P(Firmware, BaseDeviceNewFormat,
                         testing::Values(FirmwareCase{TTavro_PeerType::ESP, 114, 1},
                                         FirmwareCase{TTavro_PeerType::ESP, 200, 1},
                                         FirmwareCase{TTavro_PeerType::ESP, 113, 0},
                                         FirmwareCase{TTavro_PeerType::Coldfire, 114, 255},
                                         FirmwareCase{TTavro_PeerType::Unknown, 50, 255}));

TEST_F(BaseDeviceIdentity, FirmwareChangesAreLogged) {
  dev.SetFirmwareVersionNumber(80);
  dev.SetFirmwareVersionNumber(80);
  // Count instead of Contains, because the repeated call with 80 must stay silent: a line is
  // written on a change, not per call.
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetFirmwareVersionNumber old=0, new=80\r\n"), 1);
  dev.SetESPFirmwareVersion(2, 4);
  dev.SetESPFirmwareVersion(2, 5);
  dev.SetESPFirmwareVersion(2, 5);
  int32_t major = 0, minor = 0;
  dev.GetESPFirmwareVersion(major, minor);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 5);
  // A new device holds -1 for both parts, hence the old value -1.-1 in the first line.
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetESPFirmwareVersion old=-1.-1 new=2.4\r\n"));
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetESPFirmwareVersion old=2.4 new=2.5\r\n"), 1);
}

TEST_F(BaseDeviceIdentity, HardFeatureWords) {
  dev.SetHardFeature(0x4001);
  EXPECT_EQ(dev.GetHardFeature(), 0x4001);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetHardFeature old=0000, new=4001\r\n"));
  // The 32-bit setter also replaces the 16-bit word with its low half: 0x00AB2025 gives 0x2025 in
  // place of 0x4001, and this gets a log line of its own. The reverse doesn't happen: after
  // SetHardFeature(0x4001) the 32-bit word is still logged as 00000000.
  dev.SetHardFeature32(0x00AB2025);
  EXPECT_EQ(dev.GetHardFeature32(), 0x00AB2025u);
  EXPECT_EQ(dev.GetHardFeature(), 0x2025);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetHardFeature32 old=00000000, new=00AB2025\r\n"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetHardFeature32 -> HardFeature old=4001, new=2025\r\n"));
}

TEST_F(BaseDeviceIdentity, SerialNumberMarksTheFlashRead) {
  EXPECT_FALSE(dev.GetFlashRead());
  dev.SetSerialNumberValue(0x1E240);
  EXPECT_EQ(dev.GetSerialNumberValue(), 0x1E240);
  // Nothing sets this flag directly; storing a serial number is what turns it on.
  EXPECT_TRUE(dev.GetFlashRead());
  // The old value is the start value -1, printed as eight hex digits of its 32-bit pattern.
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetSerialNumberValue old=FFFFFFFF, new=0001E240\r\n"));
}

TEST_F(BaseDeviceIdentity, UserIds) {
  // Pairs of input and expected id. 1 and 4 are kept, while their outer neighbours 0 and 5 turn
  // into 255, the value for no user.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 255}, {1, 1}, {4, 4}, {5, 255}, {255, 255}};
  for (auto [in, out] : cases) {
    dev.SetUserID(in);
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(dev.GetUserID(), out) << int(in);
  }
  dev.SetCFUserID(2);
  dev.SetCFUserID(2);
  EXPECT_EQ(dev.GetCFUserID(), 2);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCFUserID old=255, new=2\r\n"));
  // Unlike most setters tested here, this one logs a repeated value too, so old and new are both
  // 2.
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetCFUserID old=2, new=2\r\n"));
}

// A replayed file has no live peer to ask, so the type may be set from outside. On the other
// connections tested the call is ignored without an error and the type stays Unknown.
TEST(BaseDevicePeerType, OnlyFileReplayTakesIt) {
  for (TTavro_ConnectionType type : {Tavro_BinFile, Tavro_TxtFile, Tavro_RawFile}) {
    FakeDevice dev(type);
    dev.SetPeerType(TTavro_PeerType::ESP);
    EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::ESP);
  }
  for (TTavro_ConnectionType type : {Tavro_Serial, Tavro_CDC, Tavro_Simul}) {
    FakeDevice dev(type);
    dev.SetPeerType(TTavro_PeerType::ESP);
    EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::Unknown);
  }
}

TEST_F(BaseDeviceIdentity, HeaderWordChanges) {
  dev.SetQMJReportHeader(0x2a02);
  dev.SetQMJReportHeader(0x2a02);
  EXPECT_EQ(dev.GetQMJReportHeader(), 0x2a02);
  // FFFF is the start value of the header word. The second call finds 2A02 already stored and adds
  // no line.
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetQMJReportHeader: old=FFFF new=2A02\r\n"), 1);
}

TEST_F(BaseDeviceIdentity, StartStateAndFlags) {
  dev.SetDeviceStartState(1);
  dev.SetDeviceStartState(1);
  // The state is logged by name, 1 being ColdStart, and setting the same state again is silent.
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetDeviceStartState: ColdStart\r\n"), 1);
  dev.SetLowLevelLog(true);
  dev.SetLowLevelLog(true);
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetLowLevelLog True\r\n"), 1);
  dev.SetIsGPL();
  EXPECT_TRUE(dev.GetIsGPL());
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetIsGPL\r\n"));
}

// ---------------------------------------------------------------------------
// Device information shared by every user of one device

// Serial numbers of this test only: the list lives as long as the process.
constexpr int32_t kSerialEspUsb = 0x7E570001;
// Differs from the serials of the ESP test, which count up from kSerialEspUsb + 0x1000, so the two
// tests can't meet in one list entry.
constexpr int32_t kSerialColdfire = 0x7E570002;

TEST(BaseDeviceInfo, NoneWithoutSerialNumber) {
  FakeDevice dev;
  // A new device still has serial number -1. Without a serial there is nothing to find an entry
  // by, so the optional stays empty.
  EXPECT_FALSE(dev.GetDeviceInfo().has_value());
}

TEST(BaseDeviceInfo, EspOnUsbFillsTheSecondUnitFirmware) {
  // The device-information list lives as long as the process: a fresh serial
  // per run keeps a repeated run from finding the entry of the last one.
  static int32_t nextSerial = kSerialEspUsb + 0x1000;
  // The first run in a process takes 0x7E571001, the next 0x7E571002, so the count of "create"
  // lines below starts from a list without this serial.
  const int32_t serial = nextSerial++;
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.AssignPeerType(TTavro_PeerType::ESP);
  // The values below are set before GetDeviceInfo, because the first call creates the entry and
  // fills it from what the device knows by then.
  dev.SetSerialNumberValue(serial);
  dev.SetHardFeature32(0x00012025);
  dev.SetFirmwareVersionNumber(130);
  dev.SetIsGPL();
  const std::optional<TTavro_DeviceInfo> info = dev.GetDeviceInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->GetSerialNumber(), serial);
  EXPECT_EQ(info->GetPeerType(), TTavro_PeerType::ESP);
  // An ESP entry keeps the full 32 bits, whereas the Coldfire test below expects the low 16.
  EXPECT_EQ(info->HardFeature, 0x00012025u);
  EXPECT_TRUE(info->GetIsGPL());
  // With an ESP on USB, firmware 130 lands in the U2 field and the main firmware field stays 0.
  EXPECT_EQ(info->GetFirmwareVersionU2(), 130);
  EXPECT_EQ(info->GetFirmwareVersion(), 0);
  EXPECT_EQ(log.Count("TTavro_BaseDevice.GetDeviceInfo create\r\n"), 1);

  // A second user of the same device finds the entry.
  FakeDevice second(Tavro_CDC, log.Id());
  // Peer type and serial are enough to find the entry. Both devices write to the same log, so a
  // second creation would raise the count to 2.
  second.AssignPeerType(TTavro_PeerType::ESP);
  second.SetSerialNumberValue(serial);
  ASSERT_TRUE(second.GetDeviceInfo().has_value());
  EXPECT_EQ(log.Count("TTavro_BaseDevice.GetDeviceInfo create\r\n"), 1);
}

TEST(BaseDeviceInfo, ColdfireKeepsTheSixteenBitWordAndMainFirmware) {
  FakeDevice dev(Tavro_Serial);
  dev.AssignPeerType(TTavro_PeerType::Coldfire);
  dev.SetSerialNumberValue(kSerialColdfire);
  // The upper half must not reach the entry: 0x00AB4001 is cut to 0x4001. Firmware 80 goes to the
  // main field here and U2 stays 0, the mirror image of the ESP case.
  dev.SetHardFeature32(0x00AB4001);
  dev.SetFirmwareVersionNumber(80);
  const std::optional<TTavro_DeviceInfo> info = dev.GetDeviceInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->HardFeature, 0x4001u);
  EXPECT_EQ(info->GetFirmwareVersion(), 80);
  EXPECT_EQ(info->GetFirmwareVersionU2(), 0);
}

// ---------------------------------------------------------------------------
// FPGA version

struct FpgaCase {
  // Becomes the test name suffix through the lambda at the end of the table, so it must be unique
  // there and made of letters, digits or underscores.
  const char* name;
  TTavro_PeerType peer;
  int32_t firmware;
  const char* text;
  // Expected type: 0 for rejected or undetermined, 1 for the cleared text, 2 for Altera, 3 for
  // MicroSemi.
  uint8_t type;
  const char* line;  // expected log text
};

class BaseDeviceFpga : public testing::TestWithParam<FpgaCase> {
 protected:
  // 9 December 2025, noon.
  ManualClock clock{46000.5};
  // Installs the clock above for the lifetime of the fixture. It must come after it, so that it is
  // built later and removed before the clock is gone.
  ScopedClock scoped{clock};
  LogCapture log;
};

TEST_P(BaseDeviceFpga, Table) {
  const FpgaCase& c = GetParam();
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.AssignPeerType(c.peer);
  dev.SetFirmwareVersionNumber(c.firmware);
  dev.SetFFPGAVersion(c.text);
  // The text is stored even when it is refused: "2301" is returned unchanged although its type is
  // 0.
  EXPECT_EQ(dev.GetFPGAVersion(), c.text);
  EXPECT_EQ(dev.GetFPGAType(), c.type);
  EXPECT_TRUE(log.Contains(std::string(c.line) + "\r\n")) << log.Text();
}

// The text starts with year, month and day in two digits each: 210512.01 is 12 May 2021 and gives
// Altera on a Coldfire with firmware 80. 260101.01 fails because 2026 lies after the clock's 2025.
// Valid dates like 230505.01 can still leave the type open, which the German line reports as
// "cannot be determined". Firmware 120 on an ESP and 72 on a Coldfire settle the type by
// themselves, so for 72 even an empty text gives 2, while firmware 80 reports it as empty.
INSTANTIATE_TEST_SUITE_P(
    Versions, BaseDeviceFpga,
    testing::Values(FpgaCase{"Cleared", TTavro_PeerType::Coldfire, 80, "FFFFFF.FF", 1,
                             "TTavro_BaseDevice.SetFFPGAVersion: empty FPGA"},
                    FpgaCase{"OldColdfireDate", TTavro_PeerType::Coldfire, 80, "210512.01", 2,
                             "TTavro_BaseDevice.SetFFPGAVersion: FPGA type=Altera"},
                    FpgaCase{
                        "FutureYear", TTavro_PeerType::Coldfire, 80, "260101.01", 0,
                        "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA year 260101.01, CurrentYear=2025"},
                    FpgaCase{"Month13", TTavro_PeerType::Coldfire, 80, "231301.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA month 231301.01"},
                    FpgaCase{"Month0", TTavro_PeerType::ESP, 130, "230001.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA month 230001.01"},
                    FpgaCase{"Day32", TTavro_PeerType::Coldfire, 80, "230132.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA day 230132.01"},
                    FpgaCase{"NotANumber", TTavro_PeerType::Coldfire, 80, "23AB01.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA version 23AB01.01"},
                    FpgaCase{"TooShort", TTavro_PeerType::Coldfire, 80, "2301", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA version 2301"},
                    FpgaCase{"Empty", TTavro_PeerType::Coldfire, 80, "", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: empty string"},
                    FpgaCase{"NewEsp", TTavro_PeerType::ESP, 130, "230505.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: FPGA kann nicht bestimmt werden"},
                    FpgaCase{"NewColdfire", TTavro_PeerType::Coldfire, 80, "230505.01", 0,
                             "TTavro_BaseDevice.SetFFPGAVersion: FPGA kann nicht bestimmt werden"},
                    FpgaCase{"EspByFirmware", TTavro_PeerType::ESP, 120, "230505.01", 3,
                             "TTavro_BaseDevice.SetFFPGAVersion: Peer=ESP Firmware=120 FPGATpe=MicroSemi"},
                    FpgaCase{"ColdfireByFirmware", TTavro_PeerType::Coldfire, 72, "", 2,
                             "TTavro_BaseDevice.SetFFPGAVersion: Peer=Coldfire Firmware=72 FPGATpe=Altera"}),
    [](const testing::TestParamInfo<FpgaCase>& info) { return info.param.name; });

TEST(BaseDeviceFpgaYear, CurrentYearComesFromTheClock) {
  ManualClock clock(EncodeDateTime(TDateTimeParts{2030, 6, 1, 12, 0, 0, 0}));
  ScopedClock scoped(clock);
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.AssignPeerType(TTavro_PeerType::ESP);
  dev.SetFirmwareVersionNumber(130);
  // 2029 would be a future year for a clock in 2025. Getting as far as the undetermined line
  // proves that the year check passed against 2030.
  dev.SetFFPGAVersion("290101.01");
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetFFPGAVersion: FPGA kann nicht bestimmt werden\r\n"));
  dev.SetFFPGAVersion("310101.01");
  EXPECT_TRUE(log.Contains("illegal FPGA year 310101.01, CurrentYear=2030\r\n"));
}

TEST(BaseDeviceFpgaRepeat, KnownTypeIsNotDecodedAgain) {
  ManualClock clock;
  ScopedClock scoped(clock);
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.AssignPeerType(TTavro_PeerType::Coldfire);
  dev.SetFirmwareVersionNumber(80);
  dev.SetFFPGAVersion("210512.01");
  // The first call settled the type as 2, so the same text is not decoded or logged again.
  dev.SetFFPGAVersion("210512.01");
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetFFPGAVersion: 210512.01\r\n"), 1);
  // An undetermined type is tried again with the same text.
  dev.SetFFPGAVersion("230505.01");
  dev.SetFFPGAVersion("230505.01");
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetFFPGAVersion: 230505.01\r\n"), 2);
}

// ---------------------------------------------------------------------------
// Time stamps

struct StampCase {
  const char* name;
  // Raw received bytes, with or without other bytes around the time stamp.
  std::string data;
  uint8_t state;
};

class BaseDeviceTimeStamp : public testing::TestWithParam<StampCase> {};

TEST_P(BaseDeviceTimeStamp, StartState) {
  LogCapture log;
  // A fresh device for each case, since a start state once found is not changed by later stamps.
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.CheckTimeStampBytes(GetParam().data);
  EXPECT_EQ(dev.GetDeviceStartState(), GetParam().state);
}

// The pattern is 08 70 16, followed by a four-byte value with the high byte first. In "Cold" that
// value is 00000001, giving state 1; in "Warm" it is 00001234, giving 2. A stamp cut off after the
// pattern can't show the value 1 and counts as 2. With two patterns the first decides, so the
// trailing 9 is ignored. Without the leading 08 nothing is found and the state stays 0.
INSTANTIATE_TEST_SUITE_P(
    Bytes, BaseDeviceTimeStamp,
    testing::Values(StampCase{"Cold", Bytes({0xBF, 0x00, 0x08, 0x70, 0x16, 0, 0, 0, 1, 0xAA, 0xBF}), 1},
                    StampCase{"Warm", Bytes({0x08, 0x70, 0x16, 0, 0, 0x12, 0x34}), 2},
                    StampCase{"ShortAfterPattern", Bytes({0x01, 0x08, 0x70, 0x16, 0x00, 0x00}), 2},
                    StampCase{"PatternAtEnd", Bytes({0x08, 0x70, 0x16}), 2},
                    StampCase{"FirstOccurrenceCounts",
                              Bytes({0x08, 0x70, 0x16, 0, 0, 0, 1, 0x08, 0x70, 0x16, 9}), 1},
                    StampCase{"NoPattern", Bytes({0x70, 0x16, 0, 0, 0, 1}), 0}, StampCase{"Empty", "", 0}),
    [](const testing::TestParamInfo<StampCase>& info) { return info.param.name; });

TEST(BaseDeviceTimeStampLog, FoundLineAndLaterStampsKeepTheState) {
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.CheckTimeStampBytes(Bytes({0x08, 0x70, 0x16, 0, 0, 0, 1}));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.CheckTimeStampBytes Timestamp found 00000001\r\n"));
  EXPECT_EQ(dev.GetDeviceStartState(), 1);
  // The next time stamp carries the running time, not a restart.
  dev.CheckTimeStampBytes(Bytes({0x08, 0x70, 0x16, 0, 0, 0, 2}));
  EXPECT_EQ(dev.GetDeviceStartState(), 1);
}

// ---------------------------------------------------------------------------
// Connected users

TEST_F(BaseDeviceIdentity, UserConnectedText) {
  // Four slots of four bytes, high byte first. The values 0, 2, 3 and 4 become ---, USB, CAN and
  // Serial, and five spaces follow each entry, the last one included.
  dev.SetUserConnected(Bytes({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}));
  EXPECT_EQ(dev.GetUserConnectedText(), "Connected: ---     USB     CAN     Serial     ");
  EXPECT_TRUE(
      log.Contains("TTavro_BaseDevice.SetUserConnected Connected: ---     USB     CAN     Serial     \r\n"));
  // Other values are printed as an IPv4 address. 1 is not one of the codes, so 0,0,0,1 reads
  // 0.0.0.1.
  dev.SetUserConnected(Bytes({192, 168, 1, 20, 0, 0, 0, 1, 0, 0, 0, 0, 10, 0, 0, 255}));
  EXPECT_EQ(dev.GetUserConnectedText(), "Connected: 192.168.1.20     0.0.0.1     ---     10.0.0.255     ");
}

TEST_F(BaseDeviceIdentity, UserConnectedOfWrongLengthClearsTheText) {
  dev.SetUserConnected(Bytes({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}));
  // 15 bytes instead of 16. The text of the first call must vanish, or the display would go on
  // showing users from an older report.
  dev.SetUserConnected(Bytes({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(dev.GetUserConnectedText(), "");
  EXPECT_TRUE(
      log.Contains("TTavro_BaseDevice.SetUserConnected invalid string 000000000000000200000003000000\r\n"));
}

struct UsersCase {
  const char* name;
  TTavro_ConnectionType type;
  TTavro_PeerType peer;
  std::string data;
  // Own address with port for a network connection; empty where the connection kind itself
  // identifies the user.
  const char* own;
  const char* text;
};

class BaseDeviceUsersToText : public testing::TestWithParam<UsersCase> {};

TEST_P(BaseDeviceUsersToText, Table) {
  const UsersCase& c = GetParam();
  FakeDevice dev(c.type);
  dev.AssignPeerType(c.peer);
  EXPECT_EQ(dev.UsersToText(c.data, c.own), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Users, BaseDeviceUsersToText,
    testing::Values(UsersCase{"EspLittleEndianOnUsb", Tavro_CDC, TTavro_PeerType::ESP,
                              Bytes({2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}), "",
                              "  1: usb (me)  2: ---  3: can  4: serial"},
                    UsersCase{"ColdfireBigEndianOnSerial", Tavro_Serial, TTavro_PeerType::Coldfire,
                              Bytes({0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0}), "",
                              "  1: usb  2: serial (me)  3: can  4: ---"},
                    UsersCase{"ColdfireCodesReadAsAddressOnEsp", Tavro_CDC, TTavro_PeerType::ESP,
                              Bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "",
                              "  1: 0.0.0.2  2: ---  3: ---  4: ---"},
                    UsersCase{"CanOnCan", Tavro_CAN_Redir, TTavro_PeerType::Coldfire,
                              Bytes({0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "",
                              "  1: can (me)  2: ---  3: ---  4: ---"},
                    UsersCase{"OwnAddress", Tavro_Remote, TTavro_PeerType::ESP,
                              Bytes({192, 168, 1, 20, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
                              "192.168.1.20:5000", "  1: 192.168.1.20 (me)  2: 10.0.0.1  3: ---  4: ---"},
                    UsersCase{"UnknownPeerShowsAddresses", Tavro_CDC, TTavro_PeerType::Unknown,
                              Bytes({0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "",
                              "  1: 0.0.0.2  2: 2.0.0.0  3: ---  4: ---"},
                    UsersCase{"ShortTableShowsWholeSlotsOnly", Tavro_CDC, TTavro_PeerType::ESP,
                              Bytes({2, 0, 0, 0, 0, 0}), "", "  1: usb (me)"}),
    [](const testing::TestParamInfo<UsersCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Context tool, demo data, COM port name

TEST_F(BaseDeviceIdentity, ContextToolReopensAnOpenDevice) {
  std::string err;
  dev.OpenPort(err);
  dev.SetRepeatAddr(0x1234);
  // The switch closes the open port and opens it again, so one close and two opens are counted,
  // and it resets the repeat address to 0.
  dev.SetContextTool(true);
  EXPECT_TRUE(dev.GetContextTool());
  EXPECT_EQ(dev.GetRepeatAddr(), 0u);
  EXPECT_EQ(dev.CloseCount, 1);
  EXPECT_EQ(dev.OpenCount, 2);
  EXPECT_TRUE(dev.GetPortOpened());
  EXPECT_FALSE(dev.GetForcedClose());
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.ContextTool: old=False, new=True\r\n"));
  // The same value again must not interrupt a running connection, so the close count stays 1.
  dev.SetContextTool(true);
  EXPECT_EQ(dev.CloseCount, 1);
}

TEST(BaseDeviceContextTool, ClosedDeviceStaysClosedAndNetworkIsForced) {
  FakeDevice dev(Tavro_Remote);
  dev.SetContextTool(true);
  // The close is called even though the port was never opened; the reopening is skipped because it
  // was closed before.
  EXPECT_EQ(dev.CloseCount, 1);
  EXPECT_EQ(dev.OpenCount, 0);
  EXPECT_FALSE(dev.GetPortOpened());
  // Forced close is set for the network connection, while the CDC device in the test above reports
  // false.
  EXPECT_TRUE(dev.GetForcedClose());
}

TEST_F(BaseDeviceIdentity, DemoDataSwitchClearsTheReceiveBuffer) {
  dev.Feed("real");
  // False is already the current value, so the four bytes stay. Only a real switch clears them,
  // since real and demo data must not mix in one buffer.
  dev.SetDemoData(false);
  EXPECT_EQ(dev.GetReceiveBufferAmount(), 4u);
  dev.SetDemoData(true);
  EXPECT_TRUE(dev.GetDemoData());
  EXPECT_EQ(dev.GetReceiveBufferAmount(), 0u);
  EXPECT_TRUE(dev.GetBufferCleared());
  EXPECT_TRUE(log.Contains(
      "TTavro_BaseDevice.SetDemoData: Wechsel reale Daten - Demodaten, lösche Empfangspuffer\r\n"));
}

TEST(BaseDeviceComPort, NameFromThePath) {
  FakeDevice dev;
  dev.SetDevicePath("/dev/ttyUSB0");
  EXPECT_EQ(dev.GetComPortName(), "");
  dev.SetDevicePath("Serial COM3");
  EXPECT_EQ(dev.GetComPortName(), "COM3");
  // The name runs from the first "COM" to the end of the path. Here that is position 0, so the
  // whole text is returned; a search from the end would give "COM12)". A path without "COM" gives
  // an empty name.
  dev.SetDevicePath("COM12 (COM12)");
  EXPECT_EQ(dev.GetComPortName(), "COM12 (COM12)");
}

}  // namespace
}  // namespace zrv
