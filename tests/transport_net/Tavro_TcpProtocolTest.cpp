/*
 * Runs tables of request lines, options and times through the parsers, the dispatcher and the text
 * builders of the TCP protocol and compares whole texts, without opening a connection. A request
 * line is first split into word, address, port and data; for CONNECT the data is then read as a
 * mode and time patterns. The dispatcher does both and turns the result into a call on a target,
 * here a fake that notes its calls and gives a preset answer. At the end a line built by the
 * receiving side goes through both parsers, which ties the two halves together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpSocket.h"

namespace zrv {
namespace {

// ---- Request line -------------------------------------------------------------

struct RequestCase {
  std::string Line;
  bool Ok;
  std::string Answer;  // refusal when !Ok
  std::string Word, Address;
  uint16_t Port;
  std::string Data;
};
// Fills only the line and the refusal; the other fields are placeholders, as the loop does not
// look at them for a refused line.
RequestCase Refused(const std::string& line, const std::string& answer) {
  return {line, false, answer, "", "", 0, ""};
}

TEST(TcpRequestParser, FieldsAndPositionRules) {
  // The word takes 7 characters and the blank is the 8th; then come address and port up to the
  // next blank, and the rest is data. Only that one blank is removed: ":80  two  blanks " leaves "
  // two  blanks ". A format refusal quotes everything behind the 8th character, so a second blank
  // after CONNECT shows up in the answer. A line that breaks several rules gets the answer of the
  // first check: "HELLOOO x" is a bad address, not an unsupported word.
  const std::vector<RequestCase> cases = {
      {"CONNECT 127.0.0.1:5000", true, "", "CONNECT", "127.0.0.1", 5000, ""},
      {"CONNECT 127.0.0.1:5000 MODE=FREQLOG UTC-Time=hh:nn", true, "", "CONNECT", "127.0.0.1", 5000,
       "MODE=FREQLOG UTC-Time=hh:nn"},
      {"GETDATA 10.0.0.1:1 20250101_120000", true, "", "GETDATA", "10.0.0.1", 1, "20250101_120000"},
      {"APPDATA 127.0.0.2:80  two  blanks ", true, "", "APPDATA", "127.0.0.2", 80, " two  blanks "},
      {"DISCONN 127.0.0.1:80 ", true, "", "DISCONN", "127.0.0.1", 80, ""},
      // The shortest address puts the ':' at the 8th character: allowed.
      {"TRYBABY 1.1.1.1:0", true, "", "TRYBABY", "1.1.1.1", 0, ""},
      {"ARCHIVE 255.255.255.255:65535 x", true, "", "ARCHIVE", "255.255.255.255", 65535, "x"},
      // Addresses are kept in one canonical form.
      {"DISCONN 010.000.000.001:80", true, "", "DISCONN", "10.0.0.1", 80, ""},
      // The blank must be the 8th character.
      Refused("CONNEC 127.0.0.1:5000", "ERR unknown request: CONNEC 127.0.0.1:5000"),
      Refused("CONNECTX 1.2.3.4:5", "ERR unknown request: CONNECTX 1.2.3.4:5"),
      Refused(" CONNECT 1.2.3.4:5", "ERR unknown request:  CONNECT 1.2.3.4:5"),
      Refused("CONNECT", "ERR unknown request: CONNECT"),
      Refused("hello", "ERR unknown request: hello"),
      // Address and port come before the word is looked up.
      Refused("HELLOOO 1.2.3.4:5", "ERR request not supported: HELLOOO"),
      Refused("connect 1.2.3.4:5", "ERR request not supported: connect"),
      Refused("HELLOOO x", "ERR bad format (IP:Port): x"),
      Refused("CONNECT ", "ERR bad format (IP:Port): "),
      Refused("CONNECT 1.2.3.4:65536", "ERR bad format (IP:Port): 1.2.3.4:65536"),
      Refused("CONNECT 1.2.3.4:", "ERR bad format (IP:Port): 1.2.3.4:"),
      Refused("CONNECT 1.2.3.4: 80", "ERR bad format (IP:Port): 1.2.3.4: 80"),
      Refused("CONNECT 1.2.3.4:80x", "ERR bad format (IP:Port): 1.2.3.4:80x"),
      Refused("CONNECT 1.2.3.4:+80", "ERR bad format (IP:Port): 1.2.3.4:+80"),
      Refused("CONNECT 1.2.3.4:80:90", "ERR bad format (IP:Port): 1.2.3.4:80:90"),
      Refused("CONNECT 1.2.3.4:999999", "ERR bad format (IP:Port): 1.2.3.4:999999"),
      Refused("CONNECT 1.2.3:80", "ERR bad format (IP:Port): 1.2.3:80"),
      Refused("CONNECT 1.2.3.4", "ERR bad format (IP:Port): 1.2.3.4"),
      Refused("CONNECT 1.2.3.256:80", "ERR bad format (IP:Port): 1.2.3.256:80"),
      Refused("CONNECT 1.2.3.4.5:80", "ERR bad format (IP:Port): 1.2.3.4.5:80"),
      Refused("CONNECT 1.2..3.4:80", "ERR bad format (IP:Port): 1.2..3.4:80"),
      Refused("CONNECT  1.2.3.4:80", "ERR bad format (IP:Port):  1.2.3.4:80"),
      Refused("CONNECT 1.2.3.a:80", "ERR bad format (IP:Port): 1.2.3.a:80"),
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TTcpRequest r;
    // Starts with old text, so a parser that left the answer untouched on success would be caught
    // by the comparison with the empty string.
    std::string answer = "stale";
    ASSERT_EQ(ParseTcpRequest(c.Line, r, answer), c.Ok);
    EXPECT_EQ(answer, c.Answer);
    if (!c.Ok) continue;
    EXPECT_EQ(r.Word, c.Word);
    EXPECT_EQ(r.Address, c.Address);
    EXPECT_EQ(r.Port, c.Port);
    EXPECT_EQ(r.Data, c.Data);
    EXPECT_EQ(r.Endpoint(), c.Address + ":" + std::to_string(c.Port));
  }
}

TEST(TcpRequestParser, EmptyLineGetsNoAnswer) {
  TTcpRequest r;
  std::string answer = "stale";
  // False with an empty answer sets this case apart from a refusal, which has a text. The
  // dispatcher passes the empty answer on, so nothing is said to an empty line.
  EXPECT_FALSE(ParseTcpRequest("", r, answer));
  EXPECT_EQ(answer, "");
}

// ---- CONNECT options ------------------------------------------------------------

struct OptionCase {
  std::string Data;
  // One bit for each log mode: bit n offers mode 16 + n. So 0x02 offers 17, FREQLOG, and 0x80
  // offers 23, USERLOG2; 0xFD has all bits but that of FREQLOG. Mode 7, all reports, is the
  // default without a MODE token and needs no bit.
  uint8_t Marks;
  bool Ok;
  uint8_t Mode;
  bool Utc;
  std::string UtcFormat;
  bool Device;
  std::string DeviceFormat;
};
// Takes no answer, unlike the request version: the loop builds the expected refusal from the data
// itself.
OptionCase Refused(const std::string& data, uint8_t marks) {
  return {data, marks, false, 0, false, "", false, ""};
}

TEST(TcpConnectOptions, TokensPatternsAndModes) {
  // The data is read as tokens between blanks, and runs of blanks count as one. A token without a
  // known lead is joined with one blank to a pattern that is still open, the UTC one first, which
  // then closes. In "UTC-Time=a QMJ-Time=b c" the c therefore makes "a c" and leaves "b" alone; in
  // "QMJ-Time=dd hh UTC-Time=nn" no UTC pattern is open yet, so hh goes to the device pattern.
  const std::vector<OptionCase> cases = {
      {"", 0, true, 7, false, "", false, ""},
      {"   ", 0, true, 7, false, "", false, ""},
      {"MODE=PHASELOG", 0x01, true, 16, false, "", false, ""},
      {"MODE=FREQLOG", 0x02, true, 17, false, "", false, ""},
      {"MODE=PHASEDIFFLOG", 0x04, true, 18, false, "", false, ""},
      {"MODE=VKPLOG", 0x08, true, 19, false, "", false, ""},
      {"MODE=VKPDIFFLOG", 0x10, true, 20, false, "", false, ""},
      {"MODE=PHASEPREDECESSORLOG", 0x20, true, 21, false, "", false, ""},
      {"MODE=USERLOG1", 0x40, true, 22, false, "", false, ""},
      {"MODE=USERLOG2", 0x80, true, 23, false, "", false, ""},
      // A mode is offered only while its mark is set.
      Refused("MODE=FREQLOG", 0xFD),
      Refused("MODE=USERLOG1", 0x00),
      Refused("MODE=freqlog", 0xFF),
      // A later mode overrides an earlier one.
      {"MODE=PHASELOG MODE=VKPLOG", 0x08, true, 19, false, "", false, ""},
      {"UTC-Time=hh:nn:ss", 0, true, 7, true, "hh:nn:ss", false, ""},
      {"MODE=FREQLOG  UTC-Time=hh  QMJ-Time=zzz", 0x02, true, 17, true, "hh", true, "zzz"},
      // One blank may stand inside a pattern; a further token is refused.
      {"UTC-Time=yyyy-mm-dd hh:nn:ss", 0, true, 7, true, "yyyy-mm-dd hh:nn:ss", false, ""},
      Refused("UTC-Time=yyyy-mm-dd hh:nn:ss extra", 0),
      {"QMJ-Time=dd hh UTC-Time=nn", 0, true, 7, true, "nn", true, "dd hh"},
      // The open UTC pattern takes the next plain token, even after QMJ-Time.
      {"UTC-Time=a QMJ-Time=b c", 0, true, 7, true, "a c", true, "b"},
      {"UTC-Time=", 0, true, 7, true, "", false, ""},
      Refused("bogus", 0xFF),
      Refused("MODE=FREQLOG bogus", 0xFF),
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.Data);
    TTcpConnectOptions o;
    std::string answer;
    ASSERT_EQ(ParseConnectOptions(c.Data, c.Marks, o, answer), c.Ok);
    if (!c.Ok) {
      // The refusal quotes the whole data, even if only one token is wrong: "MODE=FREQLOG bogus"
      // comes back in full although FREQLOG is offered.
      EXPECT_EQ(answer, "ERR mode not available: " + c.Data);
      continue;
    }
    EXPECT_EQ(o.Mode, c.Mode);
    EXPECT_EQ(o.Time.UtcTime, c.Utc);
    EXPECT_EQ(o.Time.UtcFormat, c.UtcFormat);
    EXPECT_EQ(o.Time.DeviceTime, c.Device);
    EXPECT_EQ(o.Time.DeviceFormat, c.DeviceFormat);
  }
}

// ---- Dispatch and answers ---------------------------------------------------------

class FakeTarget final : public ITcpRequestTarget {
 public:
  uint8_t Marks = 0;
  bool Store = true;
  // NAN is equal to nothing, not even itself, so ArchiveExists answers false for each time until a
  // case sets an hour.
  double HourWithData = NAN;
  bool KnownClient = false;
  std::string Answer = "OK";
  // Notes the calls that act on the target, in order. The questions about marks, store, hours and
  // clients leave no entry, so TRYBABY is answered with an empty list.
  std::vector<std::string> Calls;

  uint8_t LogTypeMarks() const override { return Marks; }
  bool HasArchive() const override { return Store; }
  bool ArchiveExists(double t) const override { return t == HourWithData; }
  std::string Connect(const TTcpRequest& r, const TTcpConnectOptions& o) override {
    Calls.push_back("connect " + r.Endpoint() + " mode " + std::to_string(o.Mode));
    return Answer;
  }
  std::string Archive(const TTcpRequest& r, double t) override {
    // The time is noted as text, which shows that the stamp of the request line arrived as the
    // same date and hour.
    Calls.push_back("archive " + r.Endpoint() + " " + FormatDateTime("yyyymmdd hhnnss", t));
    return Answer;
  }
  std::string GetData(const TTcpRequest& r, double t) override {
    Calls.push_back("getdata " + r.Endpoint() + " " + FormatDateTime("yyyymmdd hhnnss", t));
    return Answer;
  }
  std::string Disconnect(const TTcpRequest& r) override {
    Calls.push_back("disconnect " + r.Endpoint());
    return Answer;
  }
  bool HasClient(const std::string&, uint16_t) const override { return KnownClient; }
  std::string AppData(const TTcpRequest& r) override {
    // The dispatcher reads an empty answer from here as an unknown client and puts its own text in
    // its place. An empty answer from Disconnect is passed on as it is.
    Calls.push_back("appdata " + r.Data);
    return Answer;
  }
};

TEST(TcpRequestDispatch, EveryAnswerText) {
  // The one hour with data: a request for 20250101_120000 finds it, one for 20250101_130000 gets
  // "ERR no archive data".
  const double hour = EncodeDateTime({2025, 1, 1, 12, 0, 0, 0});
  struct Case {
    std::string Line;
    std::function<void(FakeTarget&)> Setup;
    std::string Answer;
    std::vector<std::string> Calls;
  };
  const auto none = [](FakeTarget&) {};
  // For ARCHIVE and GETDATA the checks run in a fixed order: is there a store, is the start time
  // well formed, does that hour exist; only then is the target called. The stamp must fit
  // yyyymmdd_hhnnss exactly: 14 characters, a hyphen for the underscore, month 13 or a blank
  // behind it are refused. The three texts for an unknown client differ by request and are
  // compared to the letter.
  const std::vector<Case> cases = {
      {"", none, "", {}},
      {"HELLO", none, "ERR unknown request: HELLO", {}},
      {"CONNECT 127.0.0.1:5000", none, "OK", {"connect 127.0.0.1:5000 mode 7"}},
      {"CONNECT 127.0.0.1:5000 MODE=FREQLOG",
       [](FakeTarget& t) { t.Marks = 2; },
       "OK",
       {"connect 127.0.0.1:5000 mode 17"}},
      {"CONNECT 127.0.0.1:5000 MODE=USERLOG1", none, "ERR mode not available: MODE=USERLOG1", {}},
      {"CONNECT 127.0.0.1:5000",
       [](FakeTarget& t) { t.Answer = "ERR Connect to data server failed: x"; },
       "ERR Connect to data server failed: x",
       {"connect 127.0.0.1:5000 mode 7"}},
      {"DISCONN 127.0.0.1:5000 ignored",
       [](FakeTarget& t) { t.Answer = ""; },
       "",
       {"disconnect 127.0.0.1:5000"}},
      {"TRYBABY 127.0.0.1:5000", [](FakeTarget& t) { t.KnownClient = true; }, "OK", {}},
      {"TRYBABY 127.0.0.1:5000", none, "Unknown client: 127.0.0.1:5000", {}},
      {"ARCHIVE 127.0.0.1:5000 20250101_120000",
       [](FakeTarget& t) { t.Store = false; },
       "ERR no archive",
       {}},
      // The store is asked before the start time is read.
      {"GETDATA 127.0.0.1:5000 garbage", [](FakeTarget& t) { t.Store = false; }, "ERR no archive", {}},
      {"ARCHIVE 127.0.0.1:5000 20250101_12000", none, "ERR bad format (StartTime): 20250101_12000", {}},
      {"ARCHIVE 127.0.0.1:5000 20250101-120000", none, "ERR bad format (StartTime): 20250101-120000", {}},
      {"GETDATA 127.0.0.1:5000 20251301_120000", none, "ERR bad format (StartTime): 20251301_120000", {}},
      {"GETDATA 127.0.0.1:5000 20250101_120000 ", none, "ERR bad format (StartTime): 20250101_120000 ", {}},
      {"GETDATA 127.0.0.1:5000 ../../etc/passwd", none, "ERR bad format (StartTime): ../../etc/passwd", {}},
      {"ARCHIVE 127.0.0.1:5000 20250101_130000",
       [=](FakeTarget& t) { t.HourWithData = hour; },
       "ERR no archive data",
       {}},
      {"ARCHIVE 127.0.0.1:5000 20250101_120000",
       [=](FakeTarget& t) { t.HourWithData = hour; },
       "OK",
       {"archive 127.0.0.1:5000 20250101 120000"}},
      {"GETDATA 127.0.0.1:5000 20250101_120000",
       [=](FakeTarget& t) {
         // The hour has to exist here, or the request would end before the target is asked. That
         // the client is unknown is found by the target, not by the dispatcher.
         t.HourWithData = hour;
         t.Answer = "ERR unknown client: 127.0.0.1:5000";
       },
       "ERR unknown client: 127.0.0.1:5000",
       {"getdata 127.0.0.1:5000 20250101 120000"}},
      {"APPDATA 127.0.0.1:5000 some text", none, "OK", {"appdata some text"}},
      {"APPDATA 127.0.0.1:5000 some text",
       [](FakeTarget& t) { t.Answer = ""; },
       "ERR: Unknown client: 127.0.0.1:5000",
       {"appdata some text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    FakeTarget target;
    c.Setup(target);
    EXPECT_EQ(DoTcpRequest(c.Line, target), c.Answer);
    // Compared in each case, so a refused line is also shown not to have reached the target: its
    // list must be empty.
    EXPECT_EQ(target.Calls, c.Calls);
  }
}

TEST(TcpRequestDispatch, AnswerTextsOfTheServerSide) {
  EXPECT_EQ(TcpAnswerConnectFailed("No connection to data server"),
            "ERR Connect to data server failed: No connection to data server");
  EXPECT_EQ(TcpAnswerDisconnectFailed("r"), "ERR Disconnect from data server failed: r");
  EXPECT_EQ(TcpAnswerUnknownClientGet("1.2.3.4:5"), "ERR unknown client: 1.2.3.4:5");
  EXPECT_EQ(TcpAnswerSendingArchiveFailed("r"), "ERR sending archive data failed: r");
  EXPECT_EQ(kTcpAnswerTooManyStrings, "ERR: Too many strings");
  EXPECT_EQ(TcpAuthLine(), "AUTH=Zq7-Lmw-Noder");
}

TEST(TcpReasons, SocketErrorsAndOtherFailures) {
  // These are the Linux error numbers ENETUNREACH, ETIMEDOUT and EHOSTUNREACH, which get texts of
  // their own. Others, such as ECONNREFUSED, show the number and the system's text.
  EXPECT_EQ(TcpSocketReason(101), "No connection to network");
  EXPECT_EQ(TcpSocketReason(110), "No connection to data server");
  EXPECT_EQ(TcpSocketReason(113), "No connection to data server");
  EXPECT_EQ(TcpSocketReason(ECONNREFUSED), "SocketError(111): Connection refused");
  EXPECT_EQ(TcpSocketReason(TcpSocket::kErrClosedGracefully), "Connection Closed Gracefully.");
  // Carriage return and line feed each become one blank, hence two in a row. A reason with a line
  // break inside would no longer fit into an answer of one line.
  EXPECT_EQ(TcpFailureReason("line one\r\nline two"), "line one  line two");
}

TEST(TcpModeNames, EveryMode) {
  // The names end at 23. Numbers without a name come out as two upper-case hex digits: 24 is 0x18
  // and reads "18", 0 reads "00".
  const std::vector<std::pair<uint8_t, std::string>> cases = {{7, "all Reports"},
                                                              {16, "PHASELOG"},
                                                              {17, "FREQLOG"},
                                                              {18, "PHASEDIFFLOG"},
                                                              {19, "VKPLOG"},
                                                              {20, "VKPDIFFLOG"},
                                                              {21, "PHASEPREDECESSORLOG"},
                                                              {22, "USERLOG1"},
                                                              {23, "USERLOG2"},
                                                              {255, "FF"},
                                                              {24, "18"},
                                                              {0, "00"}};
  for (const auto& [mode, name] : cases) EXPECT_EQ(TcpModeName(mode), name) << int(mode);
}

// ---- Time prefixes ------------------------------------------------------------------

TEST(TcpDataLinePrefix, PatternElementsAndNaN) {
  // The two times differ in every element, from the year to the milliseconds, so a prefix that
  // took the wrong one cannot pass by chance.
  const double utc = EncodeDateTime({2025, 1, 2, 3, 4, 5, 678});
  const double device = EncodeDateTime({2024, 12, 31, 23, 59, 58, 9});
  struct Case {
    TTcpTimeOptions Options;
    double Device;
    std::string Prefix;
  };
  // Each part is followed by a blank, and with both parts one more blank stands between them:
  // "03:04", two blanks, "58", blank. For NAN each character of the pattern gives one dash, quotes
  // included: "hh:nn:ss.zzz" gives 12 and "'x'" gives 3, though with a real time the latter would
  // print a single x.
  const std::vector<Case> cases = {
      {{}, device, ""},
      {{true, "hh:mm:ss", false, ""}, device, "03:04:05 "},  // mm after hh: minutes
      {{true, "yyyy-mm-dd", false, ""}, device, "2025-01-02 "},
      {{true, "yymmdd hhnnss.zzz", false, ""}, device, "250102 030405.678 "},
      {{true, "nn", false, ""}, device, "04 "},
      {{true, "'T'hh\"h\"", false, ""}, device, "T03h "},
      {{true, "yyyy-mm-dd hh:nn", false, ""}, device, "2025-01-02 03:04 "},
      {{false, "", true, "hh:nn:ss.zzz"}, device, "23:59:58.009 "},
      {{false, "", true, "hh:nn:ss.zzz"}, NAN, "------------ "},
      {{false, "", true, "'x'"}, NAN, "--- "},
      // Both parts: UTC text, blank, blank, device text, blank.
      {{true, "hh:nn", true, "ss"}, device, "03:04  58 "},
      {{true, "hh:nn", true, "ss.zzz"}, NAN, "03:04  ------ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options.UtcFormat + " / " + c.Options.DeviceFormat);
    EXPECT_EQ(TcpDataLinePrefix(c.Options, utc, c.Device), c.Prefix);
  }
}

// ---- Request lines of the receiving side ------------------------------------------

TEST(TcpReceiverRequests, LinesOfEachPurpose) {
  const std::string ep = TcpDataEndpoint("127.0.0.1", 40001);
  EXPECT_EQ(ep, "127.0.0.1:40001");
  EXPECT_EQ(TcpDataEndpoint("", 40001), "0.0.0.0:40001");
  const TTcpTimeOptions both{true, "hh:nn:ss", true, "yyyy-mm-dd hh:nn"};
  EXPECT_EQ(TcpConnectRequest(ep, "", {}), "CONNECT 127.0.0.1:40001");
  // Time options go only with a mode.
  EXPECT_EQ(TcpConnectRequest(ep, "", both), "CONNECT 127.0.0.1:40001");
  // The blank inside the device pattern goes out without quotes; the option parser allows for just
  // one such blank in a pattern.
  EXPECT_EQ(TcpConnectRequest(ep, "MODE=FREQLOG", both),
            "CONNECT 127.0.0.1:40001 MODE=FREQLOG UTC-Time=hh:nn:ss QMJ-Time=yyyy-mm-dd hh:nn");
  EXPECT_EQ(TcpConnectRequest(ep, "MODE=FREQLOG", {false, "x", true, "zzz"}),
            "CONNECT 127.0.0.1:40001 MODE=FREQLOG QMJ-Time=zzz");
  EXPECT_EQ(TcpDisconnRequest(ep), "DISCONN 127.0.0.1:40001");
  EXPECT_EQ(TcpTryBabyRequest(ep), "TRYBABY 127.0.0.1:40001");
  EXPECT_EQ(TcpArchiveRequest(ep, "20250101_120000"), "ARCHIVE 127.0.0.1:40001 20250101_120000");
  EXPECT_EQ(TcpGetDataRequest(ep, "20250101_130000"), "GETDATA 127.0.0.1:40001 20250101_130000");
}

TEST(TcpReceiverRequests, ServingSideReadsWhatTheReceiverWrites) {
  const TTcpTimeOptions both{true, "yyyy-mm-dd hh:nn:ss", true, "hh:nn:ss.zzz"};
  // The UTC pattern has a blank inside, so the line carries it as two tokens that the option
  // parser must join again. A change to the wording on one side only makes this test fail.
  const std::string line = TcpConnectRequest(TcpDataEndpoint("127.0.0.1", 5001), "MODE=VKPLOG", both);
  TTcpRequest r;
  std::string answer;
  ASSERT_TRUE(ParseTcpRequest(line, r, answer));
  TTcpConnectOptions o;
  // The mark 0x08 is needed because the server offers VKPLOG, mode 19, only with that bit set;
  // without it the line would be refused, however well it is formed.
  ASSERT_TRUE(ParseConnectOptions(r.Data, 0x08, o, answer));
  EXPECT_EQ(o.Mode, 19);
  EXPECT_EQ(o.Time.UtcFormat, both.UtcFormat);
  EXPECT_EQ(o.Time.DeviceFormat, both.DeviceFormat);
}

}  // namespace
}  // namespace zrv
