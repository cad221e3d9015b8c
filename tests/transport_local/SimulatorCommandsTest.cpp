/*
 * Feeds command bytes to a TTavro_CommandInterpreter and checks what it keeps of them. An accepted
 * command may leave requests, which the Take methods hand out once; a rejected one leaves none and
 * sets Tavro_CmdIgnored with a text. Most tests drain the interpreter through TakeAll into one
 * string, so an expected value also proves that no other request is waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_Commands.h"

namespace zrv {
namespace {

constexpr int32_t kLog = -1;

// Every request the interpreter holds, taken and written as one text, so that a
// case names exactly what a command asked for (and nothing else).
std::string TakeAll(TTavro_CommandInterpreter& ip) {
  // Parts stand in the order of the checks below, not in the order the commands came, so expected
  // strings must follow this order.
  std::vector<std::string> parts;
  uint8_t b = 0;
  uint32_t u = 0;
  int32_t n = 0;
  std::string data;
  if (ip.TakeVersionRequest()) parts.push_back("version");
  if (ip.Take7901Request()) parts.push_back("7901");
  // The value itself tells whether a request waits: 0 means none.
  if (uint16_t s = ip.Take7902Request()) parts.push_back("7902:" + std::to_string(s));
  if (ip.TakeResyncRequest()) parts.push_back("resync");
  if (ip.TakeRateRequest(b, u)) parts.push_back("rate:" + std::to_string(b) + "/" + std::to_string(u));
  if (ip.TakeChannelRequest(n)) parts.push_back("channels:" + std::to_string(n));
  if (ip.TakeModeRequest(b)) parts.push_back("mode:" + std::to_string(b));
  if (ip.TakeScramblerRequest(b)) parts.push_back("scrambler:" + std::to_string(b));
  if (ip.TakeUnsupportedRequest()) parts.push_back("unsupported");
  // Only the length is written out, so the data bytes need a check of their own.
  if (ip.TakeFlashWriteRequest(u, data))
    parts.push_back("flash:" + std::to_string(u) + "/" + std::to_string(data.size()));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Builds the two command bytes, the address and then dataLength filler bytes; the default of 128
// is the one length the interpreter accepts.
std::string FlashWrite(uint32_t address, size_t dataLength = 128) {
  std::string cmd = "\x85\x23";
  cmd += IntToBEStr(address);
  cmd += std::string(dataLength, '\x5A');
  return cmd;
}

// Requests is in the form TakeAll writes; an empty text means accepted without leaving a request.
struct AcceptCase {
  std::string CommandHex;
  std::string Requests;
};

TEST(SimulatorCommandsTest, AcceptedCommandsAndTheirRequests) {
  // In one-byte commands the low digit selects the value: 2B is rate code 11, hence 5000 ms, and
  // A9 without bit 7 is 29. Channel counts from 12 to 23 do not fit that scheme and take a second
  // byte, so 3F0C gives 12, while 30 stands for 24. The second byte of 03 selects one bit: 04
  // gives 1 << 3 = 8.
  const AcceptCase cases[] = {
      {"00", ""},
      {"05", ""},
      {"01", "version"},
      {"81", "version"},  // bit 7 is ignored
      {"02", "7901"},
      {"0A", "unsupported"},
      {"0F", "resync"},
      {"10", ""},
      {"1F", ""},
      {"20", "rate:0/1"},
      {"21", "rate:1/2"},
      {"22", "rate:2/5"},
      {"23", "rate:3/10"},
      {"24", "rate:4/20"},
      {"25", "rate:5/50"},
      {"26", "rate:6/100"},
      {"27", "rate:7/200"},
      {"28", "rate:8/500"},
      {"29", "rate:9/1000"},
      {"A9", "rate:9/1000"},
      {"2A", "rate:10/2000"},
      {"2B", "rate:11/5000"},
      {"2C", "rate:12/10000"},
      {"2D", "rate:13/20000"},
      {"30", "channels:24"},
      {"31", "channels:1"},
      {"34", "channels:4"},
      {"3B", "channels:11"},
      {"40", "mode:0"},
      {"42", "mode:2"},
      {"45", "mode:5"},
      {"46", "mode:6"},  // accepted here, refused by the device
      {"50", "scrambler:0"},
      {"5E", "scrambler:1"},
      {"5F", "scrambler:2"},
      {"DF", "scrambler:2"},
      {"60", ""},
      {"7F", ""},
      {"FF", ""},
      {"0301", "7902:1"},
      {"0304", "7902:8"},
      {"10000000", ""},
      {"3F0C", "channels:12"},
      {"3F10", "channels:16"},
      {"3F17", "channels:23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CommandHex);
    // A new interpreter for each case, since requests and error texts outlast a command.
    TTavro_CommandInterpreter ip(kLog);
    EXPECT_TRUE(ip.CheckCommand(HexToStr(c.CommandHex)));
    EXPECT_EQ(ip.GetErrorCode(), Tavro_No_Err);
    EXPECT_EQ(TakeAll(ip), c.Requests);
    EXPECT_EQ(TakeAll(ip), "") << "a request is taken once";
  }
}

TEST(SimulatorCommandsTest, FlashWritesInsideTheImage) {
  // The offset is the address less 0x7E000. The last row ends exactly at the limit: 512 + 128 =
  // 640.
  const struct {
    uint32_t Address;
    std::string Requests;
  } cases[] = {
      {0x7E000, "flash:0/128"},
      {0x7E080, "flash:128/128"},
      {0x7E001, "flash:1/128"},  // stored, but answered by no frame
      {0x7E200, "flash:512/128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    TTavro_CommandInterpreter ip(kLog);
    EXPECT_TRUE(ip.CheckCommand(FlashWrite(c.Address)));
    EXPECT_EQ(TakeAll(ip), c.Requests);
  }
  TTavro_CommandInterpreter ip(kLog);
  ASSERT_TRUE(ip.CheckCommand(FlashWrite(0x7E080)));
  uint32_t offset = 0;
  std::string data;
  ASSERT_TRUE(ip.TakeFlashWriteRequest(offset, data));
  EXPECT_EQ(data, std::string(128, '\x5A'));
}

struct RejectCase {
  std::string Command;
  std::string Text;
};

TEST(SimulatorCommandsTest, RejectedCommandsAndTheirTexts) {
  // Several rows sit just outside an accepted range: 0300 and 0305 around 1 to 4, 3F0B and 3F18
  // around 12 to 23. The text repeats the bytes as sent, so 8E keeps its bit 7. Only the 8512 row
  // hides what follows, with two asterisks for each of its 8 bytes.
  const RejectCase cases[] = {
      {"", "command missing"},
      {HexToStr("03"), "Unknown command 03"},
      {HexToStr("04"), "Unknown command 04"},
      {HexToStr("06"), "Unknown command 06"},
      {HexToStr("09"), "Unknown command 09"},
      {HexToStr("0B"), "Unknown command 0B"},
      {HexToStr("0E"), "Unknown command 0E"},
      {HexToStr("8E"), "Unknown command 8E"},
      {HexToStr("85"), "Unknown command 85"},
      {HexToStr("2E"), "Unknown command 2E"},
      {HexToStr("2F"), "Unknown command 2F"},
      {HexToStr("3C"), "Unknown command 3C"},
      {HexToStr("3F"), "Unknown command 3F"},
      {HexToStr("47"), "Unknown command 47"},
      {HexToStr("4F"), "Unknown command 4F"},
      {HexToStr("51"), "Unsupported scrambler command 51"},
      {HexToStr("5A"), "Unsupported scrambler command 5A"},
      {HexToStr("5D"), "Unsupported scrambler command 5D"},
      {HexToStr("DA"), "Unsupported scrambler command DA"},
      {HexToStr("0300"), "Unknown command 0300"},
      {HexToStr("0305"), "Unknown command 0305"},
      {HexToStr("030101"), "Unknown command 030101"},
      {HexToStr("100000"), "Unknown command 100000"},
      {HexToStr("1000000000"), "Unknown command 1000000000"},
      {HexToStr("3F0B"), "Unknown command 3F0B"},
      {HexToStr("3F18"), "Unknown command 3F18"},
      {HexToStr("8540"), "Unsupported command 8540"},
      {HexToStr("8512DEADBEEFC0FFEE42"), "Unsupported command 8512****************"},  // a login
      {HexToStr("2900"), "Unknown command 2900"},
      {HexToStr("8101"), "Unknown command 8101"},  // bit 7 counts in longer commands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrToHex(c.Command));
    TTavro_CommandInterpreter ip(kLog);
    EXPECT_FALSE(ip.CheckCommand(c.Command));
    EXPECT_EQ(ip.GetErrorCode(), Tavro_CmdIgnored);
    EXPECT_EQ(ip.GetErrorText(), c.Text);
    EXPECT_EQ(TakeAll(ip), "");
  }
}

TEST(SimulatorCommandsTest, FlashWritesOutsideTheImageOrOfTheWrongLength) {
  // The first address is one below the image, and the last case has no address at all. The data
  // must be exactly 128 bytes, so both 127 and 129 are refused.
  const std::string cases[] = {
      FlashWrite(0x7DFFF),
      FlashWrite(0x7E201),  // would end beyond the 640 bytes
      FlashWrite(0xFFFFFFFF), FlashWrite(0x7E000, 127), FlashWrite(0x7E000, 129), std::string("\x85\x23", 2),
  };
  for (const auto& cmd : cases) {
    SCOPED_TRACE(StrToHex(cmd.substr(0, 6)));
    TTavro_CommandInterpreter ip(kLog);
    EXPECT_FALSE(ip.CheckCommand(cmd));
    EXPECT_EQ(ip.GetErrorText(), "Unknown command " + StrToHex(cmd));
    EXPECT_EQ(TakeAll(ip), "");
  }
}

// A second rate replaces the first, so 2B wins over 26. The 7902 selections add up instead: 0302
// sets 2 and 0304 sets 8, giving 10.
TEST(SimulatorCommandsTest, RequestsWaitUntilTakenAndCarryTheLastValues) {
  TTavro_CommandInterpreter ip(kLog);
  ASSERT_TRUE(ip.CheckCommand(HexToStr("26")));
  ASSERT_TRUE(ip.CheckCommand(HexToStr("2B")));
  ASSERT_TRUE(ip.CheckCommand(HexToStr("0302")));
  ASSERT_TRUE(ip.CheckCommand(HexToStr("0304")));
  ASSERT_TRUE(ip.CheckCommand(HexToStr("01")));
  // A rejected command in between leaves the waiting requests alone.
  ASSERT_FALSE(ip.CheckCommand(HexToStr("2E")));
  EXPECT_EQ(TakeAll(ip), "version 7902:10 rate:11/5000");
}

// CheckCommand does not clear the error on success, so its return value, not the error text, tells
// whether the latest command was accepted.
TEST(SimulatorCommandsTest, ErrorOfTheLastRejectionStaysAfterAnAcceptedCommand) {
  TTavro_CommandInterpreter ip(kLog);
  ASSERT_FALSE(ip.CheckCommand(HexToStr("4F")));
  ASSERT_TRUE(ip.CheckCommand(HexToStr("41")));
  EXPECT_EQ(ip.GetErrorText(), "Unknown command 4F");
}

// Codes 0 to 13 have an interval; 0 is the answer for a code past the table.
TEST(SimulatorCommandsTest, RateTable) {
  EXPECT_EQ(SimulRateToIntervalMs(0), 1u);
  EXPECT_EQ(SimulRateToIntervalMs(13), 20000u);
  EXPECT_EQ(SimulRateToIntervalMs(14), 0u);
}

}  // namespace
}  // namespace zrv
