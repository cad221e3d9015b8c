// The network module's command channel as bytes and texts, and the
// process-wide list of missing disconnects.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/Tavro_NetworkProtocol.h"

namespace zrv {
namespace {

// Builds a byte string from integers, so that zero bytes and values above 0x7F can be listed
// without escape sequences. The cast keeps the low eight bits, and appending char by char keeps
// zeros as ordinary content.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(NetworkProtocol, ServerAddressAndUserCharacter) {
  // Seven raw bytes: C0 A8 01 05 for the four numbers, 3A for a colon, then the port with its high
  // byte first, since 10000 is 0x2710.
  EXPECT_EQ(StrToHex(BuildServerAddress(IPv4TextToBytes("192.168.1.5"), 10000)), "C0A801053A2710");
  // Without address bytes there is no server address at all, not a bare port. IPv4TextToBytes
  // returns an empty string for the three bad texts below, so a bad address passes through both
  // calls as empty.
  EXPECT_EQ(BuildServerAddress("", 10000), "");
  EXPECT_EQ(IPv4TextToBytes("192.168.1"), "");
  EXPECT_EQ(IPv4TextToBytes("300.1.1.1"), "");
  EXPECT_EQ(IPv4TextToBytes("host.example"), "");
  // Users 1, 2 and 4 get the digit one below their id. The ids 0, 5 and 255 fall back to a space.
  const std::pair<uint8_t, char> users[] = {{1, '0'}, {2, '1'}, {4, '3'}, {0, ' '}, {5, ' '}, {255, ' '}};
  // A stream prints a uint8_t as a character, so the id is converted to int to show its number in
  // a failure message.
  for (const auto& [id, ch] : users) EXPECT_EQ(UserCharacter(id), ch) << int(id);
}

TEST(NetworkProtocol, RequestsByteExact) {
  const std::string address = BuildServerAddress(IPv4TextToBytes("192.168.1.5"), 10000);
  struct Case {
    TNetRequest request;
    std::string bytes;
    std::string log;
  };
  // The address travels as raw bytes but is logged as hex. A command follows its length byte, so
  // 0x21 is sent as 01 21 and an empty command as 00. The two block numbers are 32 bits wide with
  // the low byte first: 0x01020304 goes out as 4, 3, 2, 1 and is logged in decimal as 16909060.
  // The last argument chooses between BLO and BLK.
  const Case cases[] = {
      {BuildConnectLine("CONNECT", ' ', address), "CONNECT " + address + "\r\n", "CONNECT C0A801053A2710"},
      {BuildConnectLine("DISCONN", '1', address), "DISCONN1" + address + "\r\n", "DISCONN1C0A801053A2710"},
      {BuildConnectLine("TRYBABY", '3', address), "TRYBABY3" + address + "\r\n", "TRYBABY3C0A801053A2710"},
      // No address known: the request carries none.
      {BuildConnectLine("DISCONN", ' ', ""), "DISCONN \r\n", "DISCONN "},
      {BuildCommandLine(address, "\x21"), "CMD.... " + address + " " + Bytes({0x01, 0x21}),
       "CMD.... C0A801053A2710 0121"},
      {BuildCommandLine(address, ""), "CMD.... " + address + " " + Bytes({0x00}),
       "CMD.... C0A801053A2710 00"},
      {BuildBlockLine(address, 1, 0x01020304, true),
       "BLO.... " + address + " " + Bytes({1, 0, 0, 0, 4, 3, 2, 1}), "BLO.... C0A801053A2710 1 16909060"},
      {BuildBlockLine(address, 7, 8, false), "BLK.... " + address + " " + Bytes({7, 0, 0, 0, 8, 0, 0, 0}),
       "BLK.... C0A801053A2710 7 8"},
  };
  for (const Case& c : cases) {
    // Both sides are compared as hex because the requests hold unprintable bytes, which would make
    // a failure message hard to read.
    EXPECT_EQ(StrToHex(c.request.Bytes), StrToHex(c.bytes)) << c.log;
    EXPECT_EQ(c.request.LogText, c.log);
  }
  // 255 command bytes: the length byte says so.
  const TNetRequest longest = BuildCommandLine(address, std::string(255, '\x01'));
  // 272 bytes: the keyword with its space, the address, another space, the length byte and the
  // command.
  EXPECT_EQ(longest.Bytes.size(), 8u + 7 + 1 + 1 + 255);
  // Offset 16 is 8 + 7 + 1, just behind the second space. Without the cast a signed char would
  // compare as -1 instead of 255.
  EXPECT_EQ(static_cast<uint8_t>(longest.Bytes[16]), 255);
}

// Sends a login through the functions that make a text from a command and searches the results for
// its token. The first two bytes may stay readable; the eight behind them must not, whatever way
// the exchange ends.
TEST(NetworkProtocol, LoginNeverReachesATextUnmasked) {
  const std::string address = BuildServerAddress(IPv4TextToBytes("10.0.0.7"), 4711);
  const std::string login = Bytes({0x85, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18});
  const std::string secret = "A11A8242A972E442";
  const TNetRequest r = BuildCommandLine(address, login);
  // Offset 17 skips the keyword, the address, the space and the length byte. Masking must touch
  // LogText alone, or the login itself would be broken.
  EXPECT_EQ(r.Bytes.substr(17), login);  // the module gets the token itself
  // 0A is the length of ten, 8512 the two readable bytes, and the sixteen stars stand for the hex
  // digits of the eight hidden bytes.
  EXPECT_EQ(r.LogText, "CMD.... 0A0000073A1267 0A8512****************");
  const std::string texts[] = {
      r.LogText,
      CutLogText(r.LogText),
      CommandHexForText(login, false),
      CommandHexForText(login, true),
      MapCommandReply(TNetExchangeEnd::Reply, "", login, r.LogText, "").Text,
      MapCommandReply(TNetExchangeEnd::Reply, "no", login, r.LogText, "").Text,
      MapCommandReply(TNetExchangeEnd::Closed, "", login, r.LogText, "").Text,
      MapCommandReply(TNetExchangeEnd::Failed, "", login, r.LogText, "reset by peer").Text,
      MapCommandReply(TNetExchangeEnd::ConnectFailed, "", login, r.LogText, "refused").Text,
  };
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find(secret), std::string::npos) << t;
    // A text that is cut short could show the start of the token without matching it whole, so its
    // first four digits are searched for as well.
    EXPECT_EQ(t.find("A1B2"), std::string::npos) << t;
  }
  EXPECT_EQ(CommandHexForText(login, true), "8512****************");
  // Ten bytes are shown at most. The login fills them exactly, so the two extra bytes turn into
  // three dots.
  EXPECT_EQ(CommandHexForText(login + "\x01\x02", true), "8512****************...");
}

// Pairs the way an exchange ended with the reply text and checks the outcome. An empty reply
// counts as a timeout even when the end is Reply. The detail text "boom" appears for Failed and
// ConnectFailed, while Closed has a fixed text of its own.
TEST(NetworkProtocol, ConnectReplies) {
  const std::string dev = "10.0.0.7:1024";
  struct Case {
    TNetExchangeEnd end;
    std::string reply;
    bool ok;
    Tavro_Result code;
    std::string text;
  };
  const Case cases[] = {
      {TNetExchangeEnd::Reply, "ok", true, Tavro_No_Err, ""},
      {TNetExchangeEnd::Reply, "", false, Tavro_Err_RequestTimeout, "CONNECT-Request timed out"},
      {TNetExchangeEnd::Reply, "sv", false, Tavro_Err_AlreadyConnected, "Already connected"},
      {TNetExchangeEnd::Reply, "ta", false, Tavro_Err_RepeatRequest, "Please repeat CONNECT-Request(ta)"},
      {TNetExchangeEnd::Reply, "fe12", false, Tavro_Err_RepeatRequest, "Please repeat CONNECT-Request(fe12)"},
      {TNetExchangeEnd::Reply, "ab", false, Tavro_TooManyUser, ""},
      {TNetExchangeEnd::Reply, "xy", false, Tavro_Err_RequestDenied,
       "CONNECT-Request to 10.0.0.7:1024 failed: xy"},
      {TNetExchangeEnd::Closed, "", false, Tavro_Err_RequestFailed,
       "CONNECT-Request failed: TCP-connection closed"},
      {TNetExchangeEnd::Failed, "", false, Tavro_Err_RequestFailed, "boom"},
      {TNetExchangeEnd::ConnectFailed, "", false, Tavro_Err_ConnectFailed, "boom"},
  };
  for (const Case& c : cases) {
    const TNetConnectOutcome o = MapConnectReply(c.end, c.reply, dev, "boom");
    EXPECT_EQ(o.Ok, c.ok) << c.reply;
    EXPECT_EQ(o.Code, c.code) << c.reply;
    EXPECT_EQ(o.Text, c.text) << c.reply;
    // Refused and AlreadyConnected are tested in every case, so a flag that is set for some other
    // reply fails here too.
    EXPECT_EQ(o.Refused, c.reply == "ab");
    EXPECT_EQ(o.AlreadyConnected, c.reply == "sv");
  }
  // A reply counts only with its CR LF.
  EXPECT_EQ(ConnectReplyText("ok\r\n"), "ok");
  // An unfinished reply becomes empty, which MapConnectReply then reports as a timeout.
  EXPECT_EQ(ConnectReplyText("ok"), "");
  // Bytes behind the first CR LF are dropped, here sixteen zeros.
  EXPECT_EQ(ConnectReplyText("ab\r\n" + std::string(16, '\0')), "ab");
}

TEST(NetworkProtocol, DisconnTryAndCommandReplies) {
  const std::string log = "DISCONN1C0A801053A2710";
  struct StopCase {
    TNetExchangeEnd end;
    std::string reply;
    bool ok;
    Tavro_Result code;
    std::string text;
    // True for "ok" and for a reply starting with "fe", which asks for a repeat; a denial, a
    // timeout and a closed connection give false.
    bool keepClosing;
  };
  const StopCase stops[] = {
      {TNetExchangeEnd::Reply, "ok", true, Tavro_No_Err, "", true},
      {TNetExchangeEnd::Reply, "fe3", false, Tavro_Err_RepeatRequest, "repeat DISCONN-Request(fe3)", true},
      {TNetExchangeEnd::Reply, "no", false, Tavro_Err_RequestDenied, "Request " + log + " failed: no", false},
      {TNetExchangeEnd::Reply, "", false, Tavro_Err_RequestTimeout, "Request " + log + " timed out", false},
      {TNetExchangeEnd::Closed, "", false, Tavro_Err_RequestFailed,
       "DISCONN-Request failed: TCP connection closed", false},
  };
  for (const StopCase& c : stops) {
    const TNetStopOutcome o = MapDisconnReply(c.end, c.reply, log, "");
    EXPECT_EQ(o.Ok, c.ok) << c.reply;
    EXPECT_EQ(o.Code, c.code) << c.reply;
    EXPECT_EQ(o.Text, c.text) << c.reply;
    EXPECT_EQ(o.KeepClosing, c.keepClosing) << c.reply;
  }

  const std::string tryLog = "TRYBABY C0A801053A2710";
  const TNetTryOutcome denied = MapTryReply(TNetExchangeEnd::Reply, "xx", tryLog, "");
  EXPECT_EQ(denied.Code, Tavro_Err_RequestDenied);
  EXPECT_EQ(denied.Text, "Request " + tryLog + " failed: xx");
  // A denied TRYBABY sets this flag, while the "fe" reply, which only asks for a repeat, leaves it
  // clear.
  EXPECT_TRUE(denied.ClearDisconnectNeeded);
  EXPECT_TRUE(MapTryReply(TNetExchangeEnd::Reply, "ok", tryLog, "").Ok);
  EXPECT_EQ(MapTryReply(TNetExchangeEnd::Reply, "fe", tryLog, "").Text, "repeat TRYBABY-Request(fe)");
  EXPECT_EQ(MapTryReply(TNetExchangeEnd::Reply, "", tryLog, "").Code, Tavro_Err_RequestTimeout);
  EXPECT_EQ(MapTryReply(TNetExchangeEnd::Closed, "", tryLog, "").Text,
            "Test Data Connected failed: TCP connection closed");
  EXPECT_FALSE(MapTryReply(TNetExchangeEnd::Reply, "fe", tryLog, "").ClearDisconnectNeeded);

  const std::string cmd = "\x21";
  const std::string cmdLog = "CMD.... C0A801053A2710 0121";
  struct CmdCase {
    TNetExchangeEnd end;
    std::string reply;
    Tavro_Result code;
    std::string text;
    // Expected for a timeout and for a failed connect, but not when an open connection closes or
    // fails.
    bool ping;
  };
  const CmdCase cmds[] = {
      {TNetExchangeEnd::Reply, "ok", Tavro_No_Err, "", false},
      {TNetExchangeEnd::Reply, "", Tavro_Err_RequestTimeout, "Request " + cmdLog + " timed out -> PingNeeded",
       true},
      {TNetExchangeEnd::Reply, "bu", Tavro_Err_RepeatRequest,
       "Command execution denied (busy), please repeat CMD", false},
      {TNetExchangeEnd::Reply, "fe", Tavro_Err_RepeatRequest,
       "Command execution denied (busy), please repeat CMD", false},
      {TNetExchangeEnd::Reply, "no", Tavro_Err_RequestDenied, "Request " + cmdLog + " failed: no", false},
      {TNetExchangeEnd::Closed, "", Tavro_Err_RequestFailed, "Command (21) failed: TCP connection closed",
       false},
      {TNetExchangeEnd::Failed, "", Tavro_Err_RequestFailed, "Command (21) failed: why", false},
      {TNetExchangeEnd::ConnectFailed, "", Tavro_Err_ConnectFailed, "Command (21) failed: why", true},
  };
  for (const CmdCase& c : cmds) {
    // The detail "why" shows up for Failed and ConnectFailed. Those texts and the one for Closed
    // name the command by its bytes, (21), whereas denial and timeout quote the log text.
    const TNetCmdOutcome o = MapCommandReply(c.end, c.reply, cmd, cmdLog, "why");
    EXPECT_EQ(o.Ok, c.code == Tavro_No_Err) << c.reply;
    EXPECT_EQ(o.Code, c.code) << c.reply;
    EXPECT_EQ(o.Text, c.text) << c.reply;
    EXPECT_EQ(o.PingNeeded, c.ping) << c.reply;
  }
  // Reply texts cut the CMD log text at 40 characters.
  const std::string longLog = "CMD.... C0A801053A2710 0A" + std::string(40, 'F');
  // The part before the run of F is 25 characters long, so 15 of the 40 F remain after the cut.
  EXPECT_EQ(MapCommandReply(TNetExchangeEnd::Reply, "no", "x", longLog, "").Text,
            "Request " + longLog.substr(0, 40) + " failed: no");
  // Connect failures show at most 10 command bytes.
  EXPECT_EQ(MapCommandReply(TNetExchangeEnd::ConnectFailed, "", std::string(11, '\x01'), cmdLog, "why").Text,
            "Command (01010101010101010101...) failed: why");
}

TEST(NetworkProtocol, SocketErrorTexts) {
  // Codes 101 and 113 have fixed texts and drop the one passed in; 111 keeps it behind the number.
  EXPECT_EQ(NetworkSocketErrorText(101, "x"), "No connection to network");
  EXPECT_EQ(NetworkSocketErrorText(113, "x"), "No connection to network device");
  EXPECT_EQ(NetworkSocketErrorText(111, "Connection refused"),
            "NetworkDevice.SocketError(111): Connection refused");
}

TEST(MissingDisconnects, EntriesAreMatchedWhole) {
  // The user is written in decimal and the port as four upper-case hex digits.
  EXPECT_EQ(TMissingDisconnectList::MakeEntry(2, 0x2710), "UserID=2Port=2710");
  EXPECT_EQ(TMissingDisconnectList::MakeEntry(255, 0xBEEF), "UserID=255Port=BEEF");
  uint32_t user = 0;
  uint16_t port = 0;
  ASSERT_TRUE(TMissingDisconnectList::ParseEntry("UserID=2Port=2710", user, port));
  EXPECT_EQ(user, 2u);
  EXPECT_EQ(port, 0x2710);
  // The port needs exactly four digits, so 271 and 27100 both fail. An empty or non-numeric user,
  // a different key and a missing port fail as well.
  for (const char* bad : {"UserID=Port=2710", "UserID=2Port=271", "UserID=2Port=27100", "UserID=xPort=2710",
                          "User=2Port=2710", "UserID=2"})
    EXPECT_FALSE(TMissingDisconnectList::ParseEntry(bad, user, port)) << bad;

  // User 2 is also the beginning of 25 and 255. Matching entries by their first characters would
  // hand out the ports of those users too.
  TMissingDisconnectList list;
  list.Add("UserID=255Port=1000");
  list.Add("UserID=2Port=2710");
  list.Add("UserID=25Port=1001");
  list.Add("UserID=2Port=2710");  // once only
  list.Add("UserID=2Port=3000");
  // Taking removes the entries and returns them in the order they were added; the second call
  // below finds nothing.
  EXPECT_EQ(list.TakeUser(2), (std::vector<std::string>{"UserID=2Port=2710", "UserID=2Port=3000"}));
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"UserID=255Port=1000", "UserID=25Port=1001"}));
  EXPECT_TRUE(list.TakeUser(2).empty());
  // 5 is the last digit of 25 and 255, which must not count as a match.
  EXPECT_TRUE(list.TakeUser(5).empty());
  EXPECT_FALSE(list.Empty());
}

TEST(MissingDisconnects, ListIsSharedByThreads) {
  TMissingDisconnectList list;
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread has its own user and 500 different ports, so no entry is dropped as a
        // duplicate.
        list.Add(TMissingDisconnectList::MakeEntry(static_cast<uint8_t>(t + 1), static_cast<uint16_t>(i)));
        if (i % 7 == 0) taken += static_cast<int>(list.TakeUser(static_cast<uint32_t>(t + 1)).size());
      }
    });
  }
  for (auto& th : threads) th.join();
  // An entry was either taken once or is still listed. Each thread takes for the last time at i =
  // 497, so ports 498 and 499 stay: 1992 taken plus 8 left make 2000. A lost or doubled entry
  // changes the sum.
  EXPECT_EQ(taken.load() + static_cast<int>(list.Entries().size()), 4 * 500);
}

}  // namespace
}  // namespace zrv
