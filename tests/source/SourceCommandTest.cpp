// The command gate of a source: the tools and plain tables per peer as data,
// the rewrites for ESP and YDW peers, the firmware and serial-rate limits,
// the refusal texts, and the FHR settings writes that pass the same gate.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/Tavro_Report.h"
#include "foundation/Tavro_Convert.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {
namespace {

// What the device is.
struct Peer {
  const char* Name;
  TTavro_ConnectionType Connection;
  TTavro_PeerType Type;
  // 0 stands for a firmware that the device has not told yet; the firmware limits do not apply
  // then.
  int32_t Firmware = 0;
  // Bits that unlock commands: 0x2001 contains bit 13 (0x2000), 0x0004 is the S/KQS option and
  // 0x4000 the F option used in the tools table.
  uint16_t HardFeature = 0;
  // 0 means that no count has been seen yet, which the serial-rate limit treats like the full
  // number of channels.
  int32_t Channels = 0;
  // Lets command 46 pass, which is refused with a text of its own otherwise.
  bool AllowMode6 = false;
};

const Peer kCfUsb{"Coldfire USB", Tavro_CDC, TTavro_PeerType::Coldfire, 70};
const Peer kCfSerial{"Coldfire serial 16 ch", Tavro_Serial, TTavro_PeerType::Coldfire, 70, 0, 16};
const Peer kEspUsb{"ESP USB", Tavro_CDC, TTavro_PeerType::ESP, 124};
const Peer kEspSerial{"ESP serial 16 ch", Tavro_Serial, TTavro_PeerType::ESP, 124, 0, 16};
const Peer kYdw{"YDW", Tavro_ClosedLib, TTavro_PeerType::YDW};
const Peer kQmj13{"QMJ bit 13", Tavro_CDC, TTavro_PeerType::Coldfire, 70, 0x2001};
const Peer kBit2{"S/KQS option", Tavro_CDC, TTavro_PeerType::Coldfire, 70, 0x0004};
const Peer kTextReplay{"text replay", Tavro_TxtFile, TTavro_PeerType::Unknown};

// One row of a table: a device, a command and the outcome. Expected has two meanings, chosen by
// Accepted, so rows are built through the helpers below rather than by hand.
struct Case {
  Peer Device;
  std::string Cmd;       // hexadecimal
  std::string Expected;  // accepted: the command as sent (hexadecimal); refused: the text
  bool Accepted;
};

// Without a third argument the command must go out unchanged. Ok(kEspUsb, "81", "01") instead says
// that 81 is accepted but queued as 01.
Case Ok(const Peer& p, const std::string& cmd, const std::string& sent = "") {
  return {p, cmd, sent.empty() ? cmd : sent, true};
}
Case No(const Peer& p, const std::string& cmd, const std::string& text) {
  return {p, cmd, text, false};
}
// In the plain table this is the answer for a code that the peer does not have at all. The text
// quotes the command in upper-case hexadecimal, so the rows have to be written that way.
Case Unknown(const Peer& p, const std::string& cmd) {
  return No(p, cmd, "Ignore unknown command: " + cmd);
}
// The answer for a code that exists but has a wrong length or parameter, such as 0305 where 0302
// passes. Codes under 85 that are not in the tools table, such as 85FF, get this text too.
Case Invalid(const Peer& p, const std::string& cmd) {
  return No(p, cmd, "Ignore invalid command: " + cmd);
}

// The count is in bytes, not digits: Repeat("11", 8) gives 16 digits.
std::string Repeat(const std::string& hexByte, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += hexByte;
  return s;
}

class SourceCommand : public SourceFixture {
 protected:
  // Puts a fresh, opened device with the peer's properties into the source. The source owns it, so
  // the returned reference is good only until the next Give or until the source drops the device.
  FakeDevice& Give(const Peer& p) {
    auto device = std::make_unique<FakeDevice>(p.Connection, source->LogId(), nullptr, true, 1);
    device->AssignPeerType(p.Type);
    device->SetFirmwareVersionNumber(p.Firmware);
    device->SetHardFeature(p.HardFeature);
    device->SetChannelCount(p.Channels);
    std::string text;
    device->OpenPort(text);
    // Taken before the move; the object itself stays where it is when its unique_ptr changes
    // hands.
    FakeDevice& ref = *device;
    // With true the previous device is not handed back. The FHR test passes false to get it
    // returned and keep it alive.
    source->SetActualDevice(std::move(device), true);
    // Set for each peer, so the permission of an "expert" row does not carry over to the rows
    // after it.
    source->SetAllowMode6(p.AllowMode6);
    return ref;
  }

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Device.Name) + " " + c.Cmd);
      // A new device for each row means an empty queue, which is what makes the exact counts of 1
      // and 0 below valid.
      Give(c.Device);
      std::string cmd = HexToStr(c.Cmd);
      // Catches a typing error in the table, since a string that is not proper hexadecimal would
      // otherwise test an empty command.
      ASSERT_FALSE(cmd.empty());
      // The string is both input and output: it comes back as the bytes really queued, or as the
      // refusal text when the command is ignored.
      const Tavro_Result result = source->SendCommand(cmd);
      if (c.Accepted) {
        EXPECT_EQ(result, Tavro_No_Err) << cmd;
        EXPECT_EQ(RawStrToHex(cmd), c.Expected);
        // It reached the report device's queue.
        EXPECT_EQ(source->GetPendingCommands(), 1);
      } else {
        EXPECT_EQ(result, Tavro_CmdIgnored);
        EXPECT_EQ(cmd, c.Expected);
        EXPECT_EQ(source->GetPendingCommands(), 0);
        // The caller's text and the log must agree; the log adds only the source's number in
        // front.
        EXPECT_TRUE(Logged("TSourceItem[1].SendCommand failed: " + c.Expected));
      }
    }
  }
};

// A device whose command queue fails when a command is handed to it.
class BrokenQueueDevice : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  // Called while a command is handed to the queue, so the fault occurs only after the gate has
  // accepted the command.
  int32_t GetDelayNextCmdMs() override { throw std::runtime_error("queue broken"); }
};

TEST_F(SourceCommand, AFaultOfTheDeviceComesBackAsTheCommandsText) {
  auto device = std::make_unique<BrokenQueueDevice>(Tavro_CDC, source->LogId(), nullptr, true, 1);
  device->AssignPeerType(TTavro_PeerType::Coldfire);
  device->SetFirmwareVersionNumber(70);
  std::string text;
  device->OpenPort(text);
  source->SetActualDevice(std::move(device), true);
  std::string cmd = HexToStr("01");
  // The exception must not leave SendCommand. It comes back as a result code of its own, distinct
  // from the one for a refusal, and its type and message go into the caller's string.
  EXPECT_EQ(source->SendCommand(cmd), Tavro_Err_Exception);
  EXPECT_EQ(cmd, "Command failed: EXCEP(std::runtime_error) queue broken");
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand failed\r\n"));
  EXPECT_TRUE(Logged("EXCEP: std::runtime_error queue broken"));
}

TEST_F(SourceCommand, PlainTableByCodeLengthAndDevice) {
  // Rows stand in pairs on both sides of a limit. Code 3F takes one parameter byte from 0C to 17,
  // so 0B and 18 are refused; firmware 60 is refused for 0302 because it is below 67. For ESP
  // peers the stored-value reads turn into read-NVS: 02 becomes 85456200 and 0304 becomes
  // 85456204, the parameter moving to the last byte. Code 10 shows that the length rule can depend
  // on the device: it stands alone with bit 13 but needs bytes after it with the S/KQS option.
  Check({
      Ok(kCfUsb, "00"),
      Ok(kCfUsb, "01"),
      Ok(kCfUsb, "0A"),
      Ok(kCfUsb, "0F"),
      Invalid(kCfUsb, "0101"),
      Unknown(kCfUsb, "04"),
      Unknown(kCfUsb, "06"),
      Unknown(kCfUsb, "07"),
      // Read stored values: a firmware limit, and read-NVS for ESP peers.
      Ok(kCfUsb, "02"),
      No({"Coldfire fw 50", Tavro_CDC, TTavro_PeerType::Coldfire, 50}, "02",
         "Command not supported, Firmware < 62: 02"),
      Ok(kEspUsb, "02", "85456200"),
      Ok(kCfUsb, "0302"),
      Invalid(kCfUsb, "0305"),
      Invalid(kCfUsb, "0300"),
      Invalid(kCfUsb, "03"),
      No({"Coldfire fw 60", Tavro_CDC, TTavro_PeerType::Coldfire, 60}, "0302",
         "Command not supported, Firmware < 67: 0302"),
      Ok(kEspUsb, "0304", "85456204"),
      Ok(kEspUsb, "05AABB"),
      Ok(kCfUsb, "05"),
      Invalid(kCfUsb, "0500"),
      // Features of QMJ counters with bit 13 and of the S/KQS option.
      Unknown(kCfUsb, "08"),
      Ok(kQmj13, "08"),
      Invalid(kQmj13, "0800"),
      Ok(kQmj13, "0D"),
      Ok(kEspUsb, "0E"),
      Unknown(kCfUsb, "0E"),
      Ok(kTextReplay, "10010203"),
      Ok(kBit2, "10010203"),
      Invalid(kBit2, "10"),
      Ok(kQmj13, "10"),
      Unknown(kCfUsb, "10"),
      Ok(kBit2, "14"),
      Unknown(kCfUsb, "11"),
      Ok(kQmj13, "15"),
      Ok(kQmj13, "1F"),
      Unknown(kCfUsb, "1F"),
      // Interval, channels, mode, scrambler.
      Ok(kCfUsb, "20"),
      Ok(kCfUsb, "2D"),
      Invalid(kCfUsb, "2000"),
      Unknown(kCfUsb, "2E"),
      Unknown(kCfUsb, "2F"),
      Ok(kCfUsb, "30"),
      Ok(kCfUsb, "3B"),
      Unknown(kCfUsb, "3C"),
      Unknown(kCfUsb, "3E"),
      Ok(kCfUsb, "3F0C"),
      Ok(kCfUsb, "3F17"),
      Invalid(kCfUsb, "3F0B"),
      Invalid(kCfUsb, "3F18"),
      Invalid(kCfUsb, "3F"),
      Ok(kCfUsb, "40"),
      Ok(kCfUsb, "45"),
      No(kCfUsb, "46", "Mode raw data not supported: 46"),
      Ok({"expert", Tavro_CDC, TTavro_PeerType::Coldfire, 70, 0, 0, true}, "46"),
      Unknown(kCfUsb, "47"),
      Ok(kQmj13, "47"),
      Unknown(kCfUsb, "48"),
      Unknown(kCfUsb, "4F"),
      Ok(kCfUsb, "50"),
      Ok(kCfUsb, "5F"),
      Ok(kEspUsb, "6001020304"),
      No({"ESP fw 110", Tavro_CDC, TTavro_PeerType::ESP, 110}, "6001020304",
         "Command not supported, Firmware < 114: 6001020304"),
      Invalid(kEspUsb, "60"),
      Unknown(kCfUsb, "6001020304"),
      Unknown(kCfUsb, "61"),
      Unknown(kCfUsb, "7F"),
  });
}

TEST_F(SourceCommand, TheFlagBitPerPeer) {
  // The flag is taken off before the table is consulted, so both rewrites can apply to one
  // command: 82 on an ESP peer first becomes 02 and then 85456200. The value 80 marks the
  // difference between the peers, as ESP keeps it and YDW sends 00.
  Check({
      // Coldfire counters take the flag; ESP peers lose it above 0x80, YDW from 0x80.
      Ok(kCfUsb, "80"),
      Ok(kCfUsb, "81"),
      Unknown(kCfUsb, "84"),
      Ok(kEspUsb, "80"),
      Ok(kEspUsb, "81", "01"),
      Ok(kEspUsb, "82", "85456200"),
      Ok(kYdw, "80", "00"),
      Ok(kYdw, "A3", "23"),
  });
  // Both steps of the rewrite of 82 are logged, each with the command as it stood before that
  // step.
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand QMJ2: omit MSB from 82"));
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand QMJ2: 02 -> ReadNVS"));
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand YDW: omit MSB from 80"));
}

TEST_F(SourceCommand, SerialLinesLimitTheIntervalByChannelCount) {
  // A lower code asks for a shorter interval. With 16 channels a Coldfire peer on a serial line
  // may go down to 24, so 23 is refused with "20ms"; with 4 channels 22 still passes and 21 is
  // refused with "5ms". The text names the limit that holds for the peer, not the interval asked
  // for.
  Check({
      No(kCfSerial, "23", "Command ignored: serial connection limited to 20ms"),
      No(kCfSerial, "20", "Command ignored: serial connection limited to 20ms"),
      Ok(kCfSerial, "24"),
      Ok(kCfSerial, "2D"),
      Ok(kEspSerial, "23"),
      No(kEspSerial, "21", "Command ignored: serial connection limited to 5ms"),
      // Few channels allow more.
      Ok({"Coldfire serial 4 ch", Tavro_Serial, TTavro_PeerType::Coldfire, 70, 0, 4}, "22"),
      No({"Coldfire serial 4 ch", Tavro_Serial, TTavro_PeerType::Coldfire, 70, 0, 4}, "21",
         "Command ignored: serial connection limited to 5ms"),
      // No channel count seen yet counts as all channels.
      No({"Coldfire serial", Tavro_Serial, TTavro_PeerType::Coldfire, 70}, "23",
         "Command ignored: serial connection limited to 20ms"),
      // USB is not limited.
      Ok({"Coldfire USB 16 ch", Tavro_CDC, TTavro_PeerType::Coldfire, 70, 0, 16}, "20"),
  });
  // The rate is the low digit of the code: a smallest allowed command of 24 is logged as 04, next
  // to the refused command 23.
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand: serial min rate=04 cmd=23"));
}

TEST_F(SourceCommand, ToolsTableByCodeLengthAndDevice) {
  // Firmware 0 lets 854201 pass, although firmware 44 is refused for the same command.
  const Peer cfFw0{"Coldfire fw unknown", Tavro_CDC, TTavro_PeerType::Coldfire, 0};
  // The refusals differ in kind: the connection or the peer may not support a command, the
  // firmware may be too old, or the length, address or parameter may be wrong. For 8520 a Coldfire
  // peer takes address 0007FFFF but not 00080000, which an ESP peer accepts, its own end being
  // before 00100000. Firmware limits differ per peer too: 8542 needs 45 on Coldfire and 101 on
  // ESP. For 8525 the byte after the code picks the length: 62 needs 129 more bytes on Coldfire,
  // 73 needs 41 there but only two or more on ESP.
  Check({
      No(kCfSerial, "8510", "Serial connection: Command not supported: 8510"),
      Ok(kEspSerial, "8510"),
      No(kYdw, "8510", "YDW: Command not supported: 8510"),
      Ok(kCfUsb, "8510"),
      Invalid(kCfUsb, "851000"),
      Invalid(kCfUsb, "85"),
      Invalid(kCfUsb, "85FF"),
      Ok(kCfUsb, "8512" + Repeat("11", 8)),
      Ok(kCfUsb, "851B"),
      // Reads within the readable ranges of each peer.
      Ok(kCfUsb, "8520" + std::string("0007FFFF") + "10"),
      Ok(kCfUsb, "8520" + std::string("2000FFFF") + "10"),
      Invalid(kCfUsb, "8520" + std::string("00080000") + "10"),
      Ok(kEspUsb, "8520" + std::string("00080000") + "10"),
      Invalid(kEspUsb, "8520" + std::string("00100000") + "10"),
      Ok(kCfUsb, "8540" + std::string("30000000") + "80"),
      Invalid(kCfUsb, "8540" + std::string("30000000") + "81"),
      Invalid(kCfUsb, "8540" + std::string("00080000") + "10"),
      Ok(kEspUsb, "8540" + std::string("00080000") + "10"),
      // Firmware limits; a firmware not told yet does not limit.
      Ok(kCfUsb, "8521" + Repeat("00", 12)),
      No({"Coldfire fw 10", Tavro_CDC, TTavro_PeerType::Coldfire, 10}, "8521",
         "Command not supported, Firmware < 19: 8521"),
      Ok(kCfUsb, "8522AA"),
      Invalid(kCfUsb, "8522"),
      Ok(kCfUsb, "854201"),
      Invalid(kCfUsb, "854202"),
      No({"Coldfire fw 44", Tavro_CDC, TTavro_PeerType::Coldfire, 44}, "854201",
         "Command not supported, Firmware < 45: 854201"),
      Ok(cfFw0, "854201"),
      No({"ESP fw 100", Tavro_CDC, TTavro_PeerType::ESP, 100}, "854201",
         "Command not supported, Firmware < 101: 854201"),
      // Flash writes.
      Ok(kCfUsb, "8523" + std::string("0007E080") + "AA"),
      Invalid(kCfUsb, "8523" + std::string("00000100") + "AA"),
      Ok({"Coldfire F option", Tavro_CDC, TTavro_PeerType::Coldfire, 70, 0x4000},
         "8523" + std::string("00000100") + "AA"),
      No({"Coldfire fw 61", Tavro_CDC, TTavro_PeerType::Coldfire, 61},
         "8523" + std::string("0007E080") + "AA", "Command not supported, Firmware < 62: 85230007E080AA"),
      No(kEspUsb, "8523" + std::string("0007E080") + "AA", "QMJ2: Command not supported: 85230007E080AA"),
      Ok(kCfUsb, "8525" + std::string("62") + Repeat("00", 129)),
      Invalid(kCfUsb, "8525" + std::string("62") + Repeat("00", 128)),
      Ok(kCfUsb, "8525" + std::string("69") + Repeat("00", 5)),
      Ok(kCfUsb, "8525" + std::string("73") + Repeat("00", 41)),
      Invalid(kCfUsb, "8525" + std::string("73") + Repeat("00", 42)),
      Invalid(kCfUsb, "8525" + std::string("78") + Repeat("00", 3)),
      Invalid(kCfUsb, "85257300"),
      // A stored text needs its number and at least one byte: an empty host
      // name goes out as a single 0 byte.
      Ok(kEspUsb, "8525730000"),
      Ok(kEspSerial, "8525730061"),
      Ok(kEspUsb, "852573006162"),
      Invalid(kEspUsb, "85257300"),
      Invalid(kEspUsb, "852573"),
      Invalid(kEspUsb, "8525690000"),
      Ok(kCfUsb, "8539" + Repeat("00", 4)),
      Ok(kCfUsb, "853A" + Repeat("00", 8)),
      Ok(kCfUsb, "853E" + Repeat("00", 8)),
      Ok(kCfUsb, "8543" + std::string("000007FF") + "80"),
      Invalid(kCfUsb, "8543" + std::string("00000800") + "80"),
      No({"Coldfire fw 72", Tavro_CDC, TTavro_PeerType::Coldfire, 72}, "854400",
         "Command not supported, Firmware < 73: 854400"),
      Ok({"Coldfire fw 73", Tavro_CDC, TTavro_PeerType::Coldfire, 73}, "854400"),
      Ok(kCfUsb, "85456201"),
      No(kCfUsb, "8546", "QMJ: Command not supported: 8546"),
      Ok(kEspUsb, "8546"),
      No({"ESP fw 120", Tavro_CDC, TTavro_PeerType::ESP, 120}, "8546",
         "Command not supported, Firmware < 124: 8546"),
      Ok(kCfUsb, "854805" + Repeat("00", 8)),
      Invalid(kCfUsb, "85480B" + Repeat("00", 8)),
      Ok(kCfUsb, "85490A"),
      Invalid(kCfUsb, "854900"),
      Ok(kCfUsb, "8550"),
      Ok(kEspUsb, "8551"),
      Ok(kCfUsb, "8560"),
      Ok(kCfUsb, "857201"),
      Ok(kCfUsb, "8573" + std::string("3007FFFF")),
      Invalid(kCfUsb, "8573" + std::string("40000000")),
      Ok(kCfUsb, "858001"),
  });
}

TEST_F(SourceCommand, ClosedDeviceRefusesEveryCommandFirst) {
  FakeDevice& d = Give(kCfUsb);
  d.ClosePort();
  // An accepted command, an unknown one and a tools command all get the same text, which shows
  // that the connection is checked before any table.
  for (const std::string hex : {"01", "04", "8510"}) {
    std::string cmd = HexToStr(hex);
    EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
    EXPECT_EQ(cmd, "No connection, Command ignored: " + hex);
  }
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand No connection, Command ignored: 04"));
  // Now the source has no device at all, not just a closed one; the answer must be the same and
  // nothing may be called on the missing device.
  source->CloseConnection();
  std::string cmd = HexToStr("01");
  EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
  EXPECT_EQ(cmd, "No connection, Command ignored: 01");
}

// A refused login command names its bytes without the token, in the error
// text handed back and in the log.
TEST_F(SourceCommand, RefusedLoginNeverShowsTheToken) {
  // 16 digits are 8 bytes, the length that 8512 needs, so only the reason named in each row below
  // causes the refusal.
  const std::string token = "0123456789ABCDEF";
  const struct {
    // A reference is enough, since the peers are constants of this file and outlive the table.
    const Peer& peer;
    std::string hex;
    bool closed;
  } cases[] = {
      {kCfSerial, "8512" + token, false},      // not supported on the line
      {kCfUsb, "8512" + token + "00", false},  // wrong length
      {kCfUsb, "8512" + token, true},          // no connection
  };
  for (const auto& c : cases) {
    FakeDevice& d = Give(c.peer);
    if (c.closed) d.ClosePort();
    std::string cmd = HexToStr(c.hex);
    EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
    EXPECT_EQ(cmd.find(token), std::string::npos) << cmd;
    // The text ends in a fixed mask, whatever the length of the bytes it replaces: the row with
    // the extra 00 gets the same four characters.
    EXPECT_EQ(cmd.substr(cmd.size() - 4), "****") << cmd;
    // The search covers the whole log, so a token written by any step on the way would be found as
    // well.
    EXPECT_FALSE(Logged(token));
  }
}

// The FHR settings are written as four flash blocks through the same gate:
// queued behind other commands, refused where tools commands are refused.
TEST_F(SourceCommand, FHRSettingsWritesPassTheGate) {
  const std::string settings = "10000000;9999999;1";
  struct Row {
    Peer Device;
    bool Written;
    size_t SliceLength;
  };
  for (const Row& row :
       {Row{kCfUsb, true, 134}, Row{kEspUsb, true, 132}, Row{kCfSerial, false, 0}, Row{kYdw, false, 0}}) {
    SCOPED_TRACE(row.Device.Name);
    FakeDevice& d = Give(row.Device);
    // The device belongs to the source here, so its writes are offered to the source as 8523
    // commands. The call reports false when they are refused.
    EXPECT_EQ(d.SetFHRDataString(settings), row.Written);
    EXPECT_TRUE(d.Writes().empty());  // nothing goes past the report device
    // Nothing takes commands out of the queue in this test, so the four blocks of an accepted
    // write are all still waiting.
    EXPECT_EQ(source->GetPendingCommands(), row.Written ? 4 : 0);
  }
  EXPECT_TRUE(Logged("TSourceItem[1].SendCommand failed: Serial connection: Command not supported: 8523"));
  EXPECT_TRUE(Logged("TTavro_BaseDevice.SetFHRData failed cmd="));
  // A device handed back to the caller no longer reaches this source.
  FakeDevice& kept = Give(kCfUsb);
  // With false the source gives up ownership and returns the device. The reference stays valid
  // because this pointer now keeps it alive.
  std::unique_ptr<TTavro_BaseDevice> old = source->SetActualDevice(nullptr, false);
  ASSERT_EQ(old.get(), &kept);
  EXPECT_TRUE(kept.SetFHRDataString(settings));
  // Without a source behind it the device writes the four blocks itself, so they appear in its own
  // list of writes.
  EXPECT_EQ(kept.Writes().size(), 4u);
}

}  // namespace
}  // namespace zrv::testing
