// Version texts of both device generations and of replayed text files,
// well-formed and malformed: what each parser takes and what it hands to the
// device.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "device/ReportDeviceTestSupport.h"
#include "device/Tavro_BaseDevice.h"

namespace zrv::testing {
namespace {

// The defaults stand for a piece that was not read: -1 for firmware and serial number, 255 for the
// user ID, empty strings. The tables below fill the fields by position and leave off trailing
// ones, so a field inserted in the middle would shift the values of the rows.
struct Expected {
  bool Result = false;
  uint16_t HardFeature = 0;
  int32_t FVersion = -1;
  std::string Date{};
  std::string FPGAVersion{};
  int32_t SerialNumber = -1;
  std::string IP{};
  uint8_t UserID = 255;
};

void ExpectVersion(const TTavro_VersionInfo& v, const Expected& e) {
  EXPECT_EQ(v.HardFeature, e.HardFeature);
  EXPECT_EQ(v.FVersion, e.FVersion);
  EXPECT_EQ(v.Date, e.Date);
  EXPECT_EQ(v.FPGAVersion, e.FPGAVersion);
  EXPECT_EQ(v.SerialNumber, e.SerialNumber);
  EXPECT_EQ(v.IP, e.IP);
  EXPECT_EQ(v.UserID, e.UserID);
}

std::string VersionReport(const std::string& text) {
  return Bytes({0x70, 0x01}) + text;
}

using namespace std::string_literals;

class VersionTextTest : public ReportDeviceFixture {};

// ---- Coldfire ----

struct ColdfireCase {
  std::string Text;  // after the report id
  Expected Want;
};

class ColdfireVersionTest : public ReportDeviceFixture, public ::testing::WithParamInterface<ColdfireCase> {};

// Two places are checked: the version record in rd, which may hold pieces even when the parse
// fails, and the device, which must then keep its starting values. With abc as the firmware number
// the result is false, yet the date is in the record.
TEST_P(ColdfireVersionTest, TakesEveryPiece) {
  const ColdfireCase& c = GetParam();
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  EXPECT_EQ(rd->ExtractFirmware(VersionReport(c.Text)), c.Want.Result);
  const TTavro_VersionInfo v = rd->GetVersionInfo();
  ExpectVersion(v, c.Want);
  EXPECT_EQ(rd->GetFVersion(), c.Want.FVersion);
  EXPECT_EQ(rd->GetHardFeature(), c.Want.HardFeature);
  // What the device learnt.
  if (c.Want.FVersion != -1) {
    EXPECT_EQ(dev->GetFirmwareVersionNumber(), c.Want.FVersion);
  }
  // True does not mean that a firmware number was read: the row with User3 and no number succeeds
  // with FVersion -1.
  if (c.Want.Result) {
    EXPECT_EQ(dev->GetHardFeature(), c.Want.HardFeature);
    EXPECT_EQ(dev->GetFPGAVersion(), c.Want.FPGAVersion);
    EXPECT_EQ(dev->GetSerialNumberValue(), c.Want.SerialNumber);
    EXPECT_EQ(dev->GetCFUserID(), c.Want.UserID);
  } else {
    EXPECT_EQ(dev->GetFirmwareVersionNumber(), 0);
    EXPECT_EQ(dev->GetSerialNumberValue(), -1);
  }
  // A serial number puts the device into the list, with an empty IP if none was taken, as for
  // firmware 45. The rows that get here use different serial numbers, so an entry left by one
  // could not satisfy the check of another.
  if (c.Want.Result && c.Want.SerialNumber != -1) {
    const std::optional<TTavro_DeviceInfo> info = TavroDeviceInfoList().FindBySerial(c.Want.SerialNumber);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->IP, c.Want.IP);
    EXPECT_TRUE(log.Contains("ExtractFirmware set IP in DeviceInfo="));
  }
}

// Feature bits add up: QMJ is 1, U is 2 and S is 4, so US gives 0007. An unknown model is 8000,
// which with F (4000) and S makes C004. In the last row FFFFFFFFF does not fit 32 bits, so the
// search for the serial number goes on and takes 3; the address is the fourth piece by position,
// here the same 3. A firmware number that is too large counts as not read: that row returns false
// but keeps date and FPGA version.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColdfireVersionTest,
    ::testing::Values(
        // Firmware 123: every piece.
        ColdfireCase{"xVERSION QMJ: 123 US CF 2019-01-01 x/1.7/0A1B2C3D/10.0.0.5/x",
                     {true, 0x0007, 123, "2019-01-01", "1.7", 0x0A1B2C3D, "10.0.0.5"}},
        // Firmware 39: neither serial number nor address; 45: the serial number only.
        ColdfireCase{"xVERSION QMJ: 39 US CF 2019-01-01 x/1.7/0A1B2C3E/10.0.0.5/x",
                     {true, 0x0007, 39, "2019-01-01", "1.7"}},
        ColdfireCase{"xVERSION QMJ: 45 US CF 2019-01-01 x/1.7/0A1B2C3F/10.0.0.5/x",
                     {true, 0x0007, 45, "2019-01-01", "1.7", 0x0A1B2C3F}},
        // No "/": no FPGA version, serial number or address; the user ID is taken.
        ColdfireCase{"xVERSION QMJ: 123 US CF 2019-01-01 User2",
                     {true, 0x0007, 123, "2019-01-01", "", -1, "", 2}},
        ColdfireCase{"xVERSION HVB: 60 CF 2021-03-04 a/b", {true, 0x2001, 60, "2021-03-04", "b"}},
        ColdfireCase{"xVERSION PL40: 60 CF 2021-03-04 a", {true, 0x0008, 60, "2021-03-04", ""}},
        ColdfireCase{"xVERSION RawQMJ: 60 F CF 2021-03-04 a", {true, 0x4001, 60, "2021-03-04", ""}},
        // An unknown model keeps its feature letters.
        ColdfireCase{"xVERSION ABC: 60 SF CF 2021-03-04 a", {true, 0xC004, 60, "2021-03-04", ""}},
        // The first piece that reads as hexadecimal is the serial number.
        ColdfireCase{"xVERSION QMJ: 45 CF 2019-01-01 a/1.7/zz/0000BEEF",
                     {true, 0x0001, 45, "2019-01-01", "1.7", 0xBEEF}},
        // Line end and padding are not part of the text; a final date is still the date.
        ColdfireCase{"xVERSION QMJ: 12 CF 2019-01-01\r\n\0"s, {true, 0x0001, 12, "2019-01-01", ""}},
        // Only the user ID read.
        ColdfireCase{"xVERSION QMJ: CF 2019-01-01 User3", {true, 0x0001, -1, "2019-01-01", "", -1, "", 3}},
        // Malformed texts.
        ColdfireCase{"xVERSION QMJ: abc CF 2019-01-01 x", {false, 0x0001, -1, "2019-01-01", ""}},
        ColdfireCase{"xVERSION QMJ: 12 CF 2019-01-01 Userx", {true, 0x0001, 12, "2019-01-01", ""}},
        ColdfireCase{"no version here: 12", {false, 0x8000, -1, "", ""}},
        ColdfireCase{"xVERSION QMJ 12 CF 2019-01-01", {false, 0x8000, -1, "", ""}},
        ColdfireCase{"", {false, 0x8000, -1, "", ""}},
        ColdfireCase{"xVERSION QMJ: 99999999999999 CF d a/1/2/3/4", {false, 0x0001, -1, "d", "1"}},
        ColdfireCase{"xVERSION QMJ: 50 CF d a/1/FFFFFFFFF/3/4", {true, 0x0001, 50, "d", "1", 3, "3"}}));

TEST_F(VersionTextTest, UserDigitMissingIsLoggedAndLeavesNoUser) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  EXPECT_TRUE(rd->ExtractFirmware(VersionReport("xVERSION QMJ: 12 CF d Userx")));
  EXPECT_TRUE(log.Contains("ExtractFirmware: ExtractUserID failed"));
  EXPECT_EQ(dev->GetCFUserID(), 255);
}

// The first text sets firmware 12, so that the refusals can be seen to leave the record alone.
// Both parsers get a wrong id, an id cut to one byte and an empty report.
TEST_F(VersionTextTest, OtherReportsAreNotVersionTexts) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  ASSERT_TRUE(rd->ExtractFirmware(VersionReport("xVERSION QMJ: 12 CF d a")));
  for (const std::string& s :
       {Bytes({0x70, 0x02}) + "xVERSION QMJ: 99 CF d a", Bytes({0x70}), std::string()}) {
    EXPECT_FALSE(rd->ExtractFirmware(s));
    EXPECT_FALSE(rd->ESPExtractFirmware(s));
  }
  // This parser takes the id as four hex digits, not as two bytes.
  EXPECT_FALSE(rd->ExtractFirmwareVersionDateTextReport("7002VERSION QMJ: 99 CF d"));
  EXPECT_EQ(rd->GetFVersion(), 12);  // unchanged
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].ExtractFirmware: VERSIONQMJ: 12 CF d a"));
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].ExtractFirmware Version: 12 Date: d"));
}

// ---- ESP ----

struct EspCase {
  std::string Text;
  Expected Want;
  std::string VersionText;
  // Among the rows that parse, this is true from firmware 111 on: 1.10 leaves it false, 1.11 sets
  // it.
  bool IntervalEnd = false;
};

class EspVersionTest : public ReportDeviceFixture, public ::testing::WithParamInterface<EspCase> {};

TEST_P(EspVersionTest, TakesEveryPiece) {
  const EspCase& c = GetParam();
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  // The record takes the low 16 bits of the device's value, 2345 out of 00012345. The row with
  // nothing but a space and a line end gives 8000 instead.
  dev->SetHardFeature32(0x00012345);
  bool result = false;
  // The macro runs its statement in a block of its own, so result has to be declared before it.
  ASSERT_NO_THROW(result = rd->ESPExtractFirmware(VersionReport(c.Text)));
  EXPECT_EQ(result, c.Want.Result);
  const TTavro_VersionInfo v = rd->GetVersionInfo();
  ExpectVersion(v, c.Want);
  EXPECT_EQ(v.VersionText, c.VersionText);
  EXPECT_EQ(rd->GetQMJMeasIntervalEnd(), c.IntervalEnd);
  // A refused text must not reach the device even if the record has changed: 1.x leaves 100 in the
  // record, from the major alone, while the device stays at 0.
  if (!c.Want.Result) {
    EXPECT_EQ(dev->GetFirmwareVersionNumber(), 0);
    return;
  }
  EXPECT_EQ(dev->GetFirmwareVersionNumber(), c.Want.FVersion);
  int32_t major = 0, minor = 0;
  dev->GetESPFirmwareVersion(major, minor);
  // Major and minor are packed into one number: 1.23 becomes 123 and 2.05 becomes 205.
  EXPECT_EQ(major * 100 + minor, c.Want.FVersion);
  EXPECT_EQ(dev->GetCFUserID(), c.Want.UserID);
  EXPECT_EQ(dev->GetSerialNumberValue(), c.Want.SerialNumber);
  // The rows on both sides of the limit are 1.11, still the old format, and 1.14, the first new
  // one.
  EXPECT_EQ(dev->IsNewFormat(), c.Want.FVersion >= 114);
}

// The IP piece holds the address bytes in reverse as eight hex digits: in 0501A8C0 the last pair,
// C0, gives the leading 192 and the first pair, 05, the final 5. Ten digits, or a Z among them,
// leave the address empty but spoil nothing else. User ID 256 exceeds a byte and stays at 255. The
// FW piece decides the result: it needs its label, ESP-, and two numbers with a dot between them,
// so 123 alone fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, EspVersionTest,
    ::testing::Values(
        EspCase{"GPL3 / 1A2B3C4D 2 / FW: ESP-1.23 2024-06-01 / HW: 5 / IP: 0501A8C0",
                {true, 0x2345, 123, "2024-06-01", "5", 0x1A2B3C4D, "192.168.1.5", 2},
                "1.23",
                true},
        EspCase{"QMJ / 1A2B3C40 1 / FW: ESP-1.10 2024-06-01",
                {true, 0x2345, 110, "2024-06-01", "", 0x1A2B3C40, "", 1},
                "1.10"},
        EspCase{"QMJ / 1A2B3C41 1 / FW: ESP-1.11 2024-06-01",
                {true, 0x2345, 111, "2024-06-01", "", 0x1A2B3C41, "", 1},
                "1.11",
                true},
        EspCase{"  QMJ / 1A2B3C42 3 / FW: ESP-1.14 d / HW: 240101.01\r\n\0"s,
                {true, 0x2345, 114, "d", "240101.01", 0x1A2B3C42, "", 3},
                "1.14",
                true},
        // No date after the minor.
        EspCase{
            "QMJ / 1A2B3C43 1 / FW: ESP-2.05", {true, 0x2345, 205, "", "", 0x1A2B3C43, "", 1}, "2.05", true},
        // A malformed address is logged and left empty; nothing is thrown.
        EspCase{"QMJ / 1A2B3C44 1 / FW: ESP-1.23 d / HW: 5 / IP: 05Z1A8C0",
                {true, 0x2345, 123, "d", "5", 0x1A2B3C44, "", 1},
                "1.23",
                true},
        EspCase{"QMJ / 1A2B3C45 1 / FW: ESP-1.23 d / HW: 5 / IP: 1122334455",
                {true, 0x2345, 123, "d", "5", 0x1A2B3C45, "", 1},
                "1.23",
                true},
        EspCase{"QMJ / 1A2B3C46 1 / FW: ESP-1.23 d / HW: 5 / Addr 0501A8C0",
                {true, 0x2345, 123, "d", "5", 0x1A2B3C46, "", 1},
                "1.23",
                true},
        EspCase{"QMJ / 1A2B3C47 1 / FW: ESP-1.23 d / FPGA 5",
                {true, 0x2345, 123, "d", "", 0x1A2B3C47, "", 1},
                "1.23",
                true},
        // Serial number or user ID that do not read.
        EspCase{"QMJ / XYZ 2 / FW: ESP-1.23 d", {true, 0x2345, 123, "d", "", -1, "", 2}, "1.23", true},
        EspCase{
            "QMJ / 1A2B3C48 x / FW: ESP-1.23 d", {true, 0x2345, 123, "d", "", 0x1A2B3C48, ""}, "1.23", true},
        EspCase{"QMJ / 1A2B3C49 256 / FW: ESP-1.23 d",
                {true, 0x2345, 123, "d", "", 0x1A2B3C49, ""},
                "1.23",
                true},
        EspCase{
            "QMJ / 1A2B3C4A / FW: ESP-1.23 d", {true, 0x2345, 123, "d", "", 0x1A2B3C4A, ""}, "1.23", true},
        // No firmware: false.
        EspCase{"QMJ / 1A2B3C4B 1 / Firmware 1.23", {false, 0x2345, -1, "", "", 0x1A2B3C4B, "", 1}, ""},
        EspCase{
            "QMJ / 1A2B3C4C 1 / FW: ESP-x.23 d", {false, 0x2345, -1, "x.23 d", "", 0x1A2B3C4C, "", 1}, ""},
        EspCase{"QMJ / 1A2B3C4D 1 / FW: ESP-1.x d", {false, 0x2345, 100, "x d", "", 0x1A2B3C4D, "", 1}, "1."},
        EspCase{"QMJ / 1A2B3C4E 1 / FW: ESP-123", {false, 0x2345, -1, "123", "", 0x1A2B3C4E, "", 1}, ""},
        EspCase{"QMJ / 1A2B3C4F 1", {false, 0x2345, -1, "", "", 0x1A2B3C4F, "", 1}, ""},
        EspCase{"QMJ", {false, 0x2345, -1, "", ""}, ""}, EspCase{" \r\n", {false, 0x8000, -1, "", ""}, ""}));

// The serial number differs from those in the table, so the list entry has to come from this text.
// The line end is cut off before VersionString is stored.
TEST_F(VersionTextTest, EspVersionSetsTheDeviceIdentity) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  ASSERT_TRUE(rd->ESPExtractFirmware(
      VersionReport("GPL3 / 2A2B3C4D 2 / FW: ESP-1.23 2024-06-01 / HW: 5 / IP: 0501A8C0\r\n")));
  const TTavro_VersionInfo v = rd->GetVersionInfo();
  EXPECT_EQ(v.HardFeatureString, "GPL3");
  EXPECT_EQ(v.FWString, "ESP-1.23 2024-06-01");
  EXPECT_EQ(v.Major, 1);
  EXPECT_EQ(v.Minor, 23);
  EXPECT_EQ(v.VersionString, "GPL3 / 2A2B3C4D 2 / FW: ESP-1.23 2024-06-01 / HW: 5 / IP: 0501A8C0");
  EXPECT_TRUE(dev->GetIsGPL());
  EXPECT_EQ(dev->GetFPGAVersion(), "5");
  const std::optional<TTavro_DeviceInfo> info = TavroDeviceInfoList().FindBySerial(0x2A2B3C4D);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->IP, "192.168.1.5");
  EXPECT_TRUE(log.Contains("ESPExtractFirmware -> FlagVersion=1"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware -> FQMJMeasIntervalEnd"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware set IP in DeviceInfo="));
}

// Four bad pieces in one text give four log entries, so a bad piece does not end the parse. The
// second text lacks the colon after FW; the third is empty once its line end is gone and has a
// message of its own.
TEST_F(VersionTextTest, MalformedEspPiecesAreLogged) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  rd->ESPExtractFirmware(VersionReport("QMJ / XYZ q / FW: ESP-1.23 d / HX: 5 / IP: nothex"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware invalid SerialNumber=XYZ"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware invalid UserID=q"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware invalid HW=HX: 5"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware invalid IP=IP: nothex"));
  rd->ESPExtractFirmware(VersionReport("QMJ / 1 1 / FW ESP-1.23"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware invalid FW=FW ESP-1.23"));
  rd->ESPExtractFirmware(VersionReport("\r\n"));
  EXPECT_TRUE(log.Contains("ESPExtractFirmware: empty VersionString"));
}

// ---- Replayed text files ----

struct TextCase {
  // The report id stands in the line as four hex digits, followed at once by the version text in
  // plain characters.
  std::string Line;
  Expected Want;
};

class TextFileVersionTest : public ReportDeviceFixture, public ::testing::WithParamInterface<TextCase> {};

// On failure the device must stay at 0, although the record may already hold model and date, as in
// the row with x for the number.
TEST_P(TextFileVersionTest, TakesModelFirmwareAndDate) {
  const TextCase& c = GetParam();
  Make(Tavro_TxtFile, TTavro_PeerType::Coldfire);
  EXPECT_EQ(rd->ExtractFirmwareVersionDateTextReport(c.Line), c.Want.Result);
  ExpectVersion(rd->GetVersionInfo(), c.Want);
  EXPECT_EQ(dev->GetFirmwareVersionNumber(), c.Want.Result ? c.Want.FVersion : 0);
  EXPECT_EQ(dev->GetSerialNumberValue(), -1);  // never taken from a text file
}

// The second row carries the same pieces as the Coldfire row for firmware 123, but FPGA version,
// serial number, address and user ID stay at their defaults here. Failures differ in the feature
// word: after a complete VERSION an unreadable rest gives 8000, while 7001VERS is turned away
// earlier and leaves 0. Extra spaces before the model and after the date do no harm.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextFileVersionTest,
    ::testing::Values(TextCase{"7001VERSION VKP: 77 CF 2020-02-02", {true, 0x0002, 77, "2020-02-02", ""}},
                      TextCase{"7001VERSION QMJ: 123 US CF 2019-01-01 x/1.7/0A1B2C3D/10.0.0.5 User2",
                               {true, 0x0007, 123, "2019-01-01", ""}},
                      TextCase{"7001VERSION  HVB: 9 CF d  ", {true, 0x2001, 9, "d", ""}},
                      TextCase{"7001VERSION QMJ: x CF d", {false, 0x0001, -1, "d", ""}},
                      TextCase{"7001VERSION garbage", {false, 0x8000, -1, "", ""}},
                      TextCase{"7001VERSION", {false, 0x8000, -1, "", ""}},
                      TextCase{"7001VERS", {false, 0, -1, "", ""}}));

TEST_F(VersionTextTest, TextFileVersionLogs) {
  Make(Tavro_TxtFile, TTavro_PeerType::Coldfire);
  rd->ExtractFirmwareVersionDateTextReport("7001VERSION VKP: 77 CF 2020-02-02");
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].GetReport: VERSIONVKP: 77 CF 2020-02-02"));
  EXPECT_TRUE(
      log.Contains("TTavro_ReportDevice[1].ExtractFirmwareVersionDateTextReport Version: 77 Date: 2020-02-02 "
                   "HardFeature=0002"));
  rd->ExtractFirmwareVersionDateTextReport("7001VERSION garbage");
  EXPECT_TRUE(log.Contains("ExtractFirmwareVersionDateTextReport: unknown version string=garbage"));
}

}  // namespace
}  // namespace zrv::testing
