// The network-module device against a fake module on loopback: open and
// close, the CONNECT rounds, commands, the data server and the missing
// disconnects. Each test has a free module address of its own (127.x.0.N).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/FakeNetworkModule.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/NetworkDeviceTestSupport.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::FakeModuleReply;
using test::FakeNetworkModule;
using test::FastTimings;
using test::SilentModuleTimings;
using test::WaitUntil;

// Requests and addresses hold NUL and other unprintable bytes, so both sides of a comparison are
// turned into hex first and a mismatch shows readable digits instead of a cut-off string.
std::string Hex(const std::string& s) {
  return StrToHex(s);
}

// The tests share the base fixture's device, module, ip, logs and reachable flag, and Make(N) has
// to run before they are used. A new test needs an N that no other test here takes, since N picks
// the module's address.
class NetworkDevice : public test::NetworkDeviceFixture {
 protected:
  // The 7 address bytes the module is to connect back to.
  std::string Address() const { return device->GetServerAddressBytes(); }
};

// Follows one registration from CONNECT to DISCONN. Both requests must carry the same seven
// address bytes, because that is how the module is told which registration ends.
TEST_F(NetworkDevice, OpensAndClosesAReachableModule) {
  Make(21);
  EXPECT_EQ(device->GetServerAddress(), "0.0.0.0:0");
  // Filled beforehand so that the check below proves a successful open empties the text rather
  // than leaving it alone.
  std::string error = "stale";
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->ServerActive());
  EXPECT_TRUE(device->DataConnected());
  const uint16_t port = device->GetServerPort();
  EXPECT_NE(port, 0) << "the system's port is taken";
  EXPECT_EQ(device->GetServerIP(), "127.0.0.1");
  EXPECT_EQ(device->GetServerAddress(), "127.0.0.1:" + std::to_string(port));
  // The explicit length is needed because the literal contains NUL bytes: built from the pointer
  // alone, the string would end after \x7F. Seven bytes result, four for the IP, the colon and the
  // port with its high byte first.
  const std::string address = std::string("\x7F\x00\x00\x01:", 5) + WordToBEStr(port);
  EXPECT_EQ(Hex(Address()), Hex(address));
  EXPECT_EQ(device->ToString(), "Tavro_Network: Device=" + ip + ":1024, Server=127.0.0.1:" +
                                    std::to_string(port) + ", active=True, PeerType=unknown");
  // A second open asks nothing.
  ASSERT_TRUE(device->OpenPort(error));
  // An ASSERT, since the next line indexes the first request and must not run on an empty list.
  ASSERT_EQ(module->Requests().size(), 1u);
  EXPECT_EQ(Hex(module->Requests()[0]), Hex("CONNECT " + address + "\r\n"));

  EXPECT_TRUE(device->ClosePort());
  EXPECT_FALSE(device->GetPortOpened());
  EXPECT_FALSE(device->ServerActive());
  EXPECT_FALSE(device->DataConnected());
  ASSERT_EQ(module->Requests().size(), 2u);
  EXPECT_EQ(Hex(module->Requests()[1]), Hex("DISCONN " + address + "\r\n"));
  EXPECT_TRUE(MissingDisconnectList().Empty());
  const std::string log = logs.Text(0);
  // The logged address is searched only as far as 3A, the colon, because the port digits after it
  // differ from run to run.
  EXPECT_NE(log.find("TTavro_NetworkDevice.StartData CONNECT 7F0000013A"), std::string::npos);
  EXPECT_NE(log.find("TTavro_NetworkDevice.StartData successful"), std::string::npos);
  EXPECT_NE(log.find("TTavro_NetworkDevice.OpenPort ok " + ip + ":1024"), std::string::npos);
  // Requests and their replies are traced in log text 1, while the progress and error lines
  // checked above stand in log text 0.
  EXPECT_NE(logs.Text(1).find("{DISCONN 7F0000013A"), std::string::npos);
  EXPECT_NE(logs.Text(1).find("-> ok"), std::string::npos);
}

TEST_F(NetworkDevice, RequestedUserAndPortReachTheRequests) {
  Make(22);
  // User numbers count from 1 in the device but from 0 on the wire, so user 2 shows up as the
  // digit 1 in DISCONN1 below.
  device->SetUserID(2);
  device->SetServerPort(0);  // no port in the connection string
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_TRUE(device->ClosePort());
  const auto requests = module->Requests();
  // Checked before indexing. The list is a copy taken after the close, so the reopen at the end of
  // the test does not change it.
  ASSERT_EQ(requests.size(), 2u);
  // CONNECT names the slot the data stream named (none yet); DISCONN the
  // requested one.
  EXPECT_EQ(requests[0].substr(0, 8), "CONNECT ");
  // The eighth character is the slot. A blank there, as in the CONNECT, means that no slot is
  // named.
  EXPECT_EQ(requests[1].substr(0, 8), "DISCONN1");
  // The server keeps its port across reopen.
  const uint16_t port = device->GetServerPort();
  // The port was picked by the system on the first open and is now a fixed setting, so the reopen
  // must bind that same number again.
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_EQ(device->GetServerPort(), port);
  EXPECT_TRUE(device->ClosePort());
}

TEST_F(NetworkDevice, ServerSettingsAreTakenOnce) {
  Make(23);
  device->SetServerPort(5000);
  // The first non-zero port wins. The second call only writes a log line and leaves 5000 in place.
  device->SetServerPort(6000);
  EXPECT_EQ(device->GetServerPort(), 5000);
  EXPECT_EQ(device->GetServerAddress(), "0.0.0.0:5000");
  EXPECT_NE(logs.Text(0).find("TTavro_NetworkDevice.SetServerPort failed, already running"),
            std::string::npos);
  device->SetServerIPforPeer("10.1.2.3");
  EXPECT_EQ(Hex(Address()), "0A0102033A1388");
  device->SetServerIP("127.0.0.1");
  // The peer's address stays in the requests; a new one is refused now.
  EXPECT_EQ(Hex(Address()), "0A0102033A1388");
  // The order of the setters matters: the peer address can only be set while the server IP is
  // still unset, so this call changes nothing and is logged as failed.
  device->SetServerIPforPeer("10.9.9.9");
  EXPECT_EQ(device->GetServerIPforPeer(), "10.1.2.3");
  EXPECT_NE(logs.Text(0).find(".ServerIPforPeer: 10.1.2.3 failed, ServerIP already set 127.0.0.1"),
            std::string::npos);
}

TEST_F(NetworkDevice, UnreachableModuleIsNeitherOpenedNorAsked) {
  Make(24);
  // Makes the device's reachability check fail while the fake module is still listening, so an
  // empty request list proves that the check comes before any connection.
  reachable = false;
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_EQ(error, "No connection to network device " + ip + ": Destination Host Unreachable");
  EXPECT_EQ(device->GetErrorText(), error);
  EXPECT_TRUE(module->Requests().empty());
  EXPECT_FALSE(device->ServerActive());
}

TEST_F(NetworkDevice, CloseOfAnUnreachableModuleRecordsOneMissingDisconnect) {
  Make(25);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  // The entry recorded on a failed close is built from this slot number and the server port in
  // four hex digits: slot 2 on port 5000 would read UserID=2Port=1388.
  device->SetCFUserID(2);  // as the data stream would tell
  reachable = false;
  EXPECT_FALSE(device->ClosePort());
  EXPECT_FALSE(device->GetPortOpened());
  const std::string entry = fmt::format("UserID=2Port={:04X}", device->GetServerPort());
  EXPECT_EQ(MissingDisconnectList().Entries(), std::vector<std::string>{entry});
  EXPECT_TRUE(device->ServerActive()) << "the data server keeps running";
  // No DISCONN is attempted, because the failed reachability check already decides the close. That
  // is why the disconnect has to be remembered in the list.
  EXPECT_EQ(module->Words(), std::vector<std::string>{"CONNECT"});
  EXPECT_NE(logs.Text(0).find("TTavro_NetworkDevice.ClosePort added missing disconnect " + entry),
            std::string::npos);

  // Reachable again: the next open uses the running server as it is.
  reachable = true;
  // The data server survived the failed close, so its port is the one the reopen must announce
  // again.
  const uint16_t port = device->GetServerPort();
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_EQ(device->GetServerPort(), port);
  // After a reset command the module forgets its users: nothing is owed.
  device->SetResetCmdSent(true);
  reachable = false;
  EXPECT_FALSE(device->ClosePort());
  EXPECT_EQ(MissingDisconnectList().Entries(), std::vector<std::string>{entry});
}

// The module accepts the CONNECT but opens no data connection, so the open has to fail even though
// the reply was ok.
TEST_F(NetworkDevice, ModuleThatNeverConnectsBack) {
  Make(26);
  // The false in the third field keeps the fake from connecting back after it has sent its reply.
  module->Script("CONNECT", {{FakeModuleReply::Send, "ok\r\n", false}});
  TTavro_NetworkTimings t = FastTimings();
  // Bounds how long OpenPort looks for the data connection and so keeps the test short.
  t.DataConnectionWaitRounds = 5;
  device->SetTimings(t);
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RequestFailed);
  EXPECT_EQ(error, "No Data connection to " + ip + ". Please check firewall settings");
  // The module has already registered this computer, so the failed open must take that back with a
  // DISCONN, or the slot would stay occupied.
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN"}));
  EXPECT_FALSE(device->ServerActive());
  EXPECT_FALSE(device->GetDeviceDisconnectNeccessary());
}

// OpenPort repeats the CONNECT for some replies and gives up at once for others. Scripted replies
// are used up in order, after which the fake answers ok again.
TEST_F(NetworkDevice, ConnectRepliesDecideTheRounds) {
  Make(27);
  std::string error;
  // Already connected: DISCONN, then a second CONNECT that succeeds.
  module->Script("CONNECT", {FakeModuleReply::Line("sv")});
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  // One sv is scripted, so the first CONNECT is refused, the DISCONN clears the old registration
  // and the second CONNECT gets the ordinary ok.
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN", "CONNECT"}));
  ASSERT_TRUE(device->ClosePort());

  // Busy four times: four rounds, then the refusal in plain words.
  module->Script("CONNECT", {FakeModuleReply::Line("fe12"), FakeModuleReply::Line("fe12"),
                             FakeModuleReply::Line("ta"), FakeModuleReply::Line("fe12")});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RepeatRequest);
  EXPECT_EQ(error, "Connect to " + ip + ":1024 failed - command execution denied");
  // The first four words are CONNECT, DISCONN, CONNECT and the DISCONN of the close. The other
  // four are all CONNECTs, so a busy module is not sent a DISCONN.
  EXPECT_EQ(module->Words().size(), 4u + 4u);  // open, close, four rounds
  EXPECT_NE(logs.Text(0).find("StartData Please repeat CONNECT-Request(fe12)"), std::string::npos);

  // Silence: a time-out, not a success.
  device->SetTimings(SilentModuleTimings());
  // Silence and a hang-up must stay apart: no reply gives the time-out code, a closed connection
  // further down gives the request-failed code.
  module->Script("CONNECT", {FakeModuleReply::Quiet()});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RequestTimeout);
  EXPECT_EQ(error, "CONNECT-Request timed out");

  // A reply without its CR LF is none.
  module->Script("CONNECT", {FakeModuleReply::Raw("ok")});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RequestTimeout);

  module->Script("CONNECT", {FakeModuleReply::Hangup()});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RequestFailed);
  EXPECT_EQ(error, "CONNECT-Request failed: TCP-connection closed");
  EXPECT_FALSE(device->ServerActive());
}

TEST_F(NetworkDevice, RefusedConnectShowsTheConnectedUsers) {
  Make(28);
  module->Script("CONNECT",
                 {FakeModuleReply::Raw("ab\r\n" + std::string("\0\0\0\x02", 4) + std::string(12, '\0'))});
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_TooManyUser);
  EXPECT_EQ(error, "CONNECT-Request to " + ip +
                       ":1024 failed: Too many users. Connected: USB     ---     ---     ---     ");
  EXPECT_EQ(module->Words(), std::vector<std::string>{"CONNECT"});

  // With a definite user requested and no slot table in the reply, the message names that user
  // instead of listing all slots.
  device->SetUserID(3);
  module->Script("CONNECT", {FakeModuleReply::Line("ab")});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(error, "CONNECT-Request to " + ip + ":1024 failed: UserID 3 already in use");
}

TEST_F(NetworkDevice, MissingDisconnectOfOneDeviceIsRepeatedByTheNext) {
  Make(29);
  // The first device of this module lost the module while closing.
  std::string error;
  device->SetUserID(2);
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  device->SetCFUserID(2);
  const uint16_t firstPort = device->GetServerPort();
  reachable = false;
  EXPECT_FALSE(device->ClosePort());
  // The list belongs to no single device, so the entry must outlive the one that recorded it.
  device.reset();
  // The text starts with the same characters as the wanted UserID=2 entry. A search for that bare
  // prefix would also hit user 25, so this entry proves that the whole number is compared.
  MissingDisconnectList().Add("UserID=25Port=0001");  // another user's, kept
  const std::string entry = fmt::format("UserID=2Port={:04X}", firstPort);
  ASSERT_EQ(MissingDisconnectList().Entries(), (std::vector<std::string>{entry, "UserID=25Port=0001"}));

  // A second device asks for the same slot; the module still lists this
  // computer there and refuses.
  auto second = std::make_unique<TTavro_NetworkDevice>(logs.Id(), 2, nullptr, false, ip, "");
  second->SetTimings(FastTimings());
  // The second device gets its own check that succeeds, because the fixture's reachable flag is
  // still false from the failed close.
  second->SetReachabilityCheck([](const std::string&, int, std::string&) { return true; });
  second->SetUserID(2);
  second->SetCFUserID(2);  // the slot a recovery reopen asks for again
  module->Script("CONNECT", {FakeModuleReply::Raw("ab\r\n" + std::string(4, '\0') +
                                                  std::string("\x7F\0\0\x01", 4) + std::string(8, '\0'))});
  // StartData is called directly, without OpenPort, so that the owed DISCONN can be looked at
  // before StopData sends it.
  EXPECT_FALSE(second->StartData());
  EXPECT_EQ(second->GetErrorCode(), Tavro_TooManyUser);
  EXPECT_TRUE(second->GetDeviceDisconnectNeccessary());
  // The entry has moved from the shared list into the device, so no other device can pick it up as
  // well.
  EXPECT_EQ(second->GetMissingDisconnect(), entry);
  EXPECT_EQ(MissingDisconnectList().Entries(), std::vector<std::string>{"UserID=25Port=0001"});

  // The DISCONN repeats the old registration: its port, once.
  EXPECT_TRUE(second->StopData());
  const auto requests = module->Requests();
  ASSERT_GE(requests.size(), 1u);
  // The module knows the old registration by the first device's port, so the request must carry
  // that port and not the second device's own. Once it is confirmed, the remembered entry is
  // dropped.
  EXPECT_EQ(Hex(requests.back()),
            Hex("DISCONN1" + std::string("\x7F\0\0\x01:", 5) + WordToBEStr(firstPort) + "\r\n"));
  EXPECT_EQ(second->GetMissingDisconnect(), "");
  EXPECT_FALSE(second->GetDeviceDisconnectNeccessary());
  second.reset();
}

TEST_F(NetworkDevice, CommandRequestsAndReplies) {
  Make(30);
  const std::string cmd = "\x21";
  // Commands need no open port, but their frame carries the server address. Without an open to
  // fill it in, address and port are set by hand.
  device->SetServerIP("127.0.0.1");
  device->SetServerPort(0x2710);
  ASSERT_TRUE(device->SendServerCmd(cmd)) << device->GetErrorText();
  ASSERT_EQ(module->Requests().size(), 1u);
  // The frame is eight bytes of CMD.... with the slot, four of IP, the colon, two of port
  // (0x2710), a blank, one length byte and then the command: 17 + 1 = 18 bytes.
  EXPECT_EQ(Hex(module->Requests()[0]), Hex(std::string("CMD.... \x7F\0\0\x01:\x27\x10 \x01\x21", 18)));
  EXPECT_NE(logs.Text(1).find("{21} -> ok"), std::string::npos);

  struct Case {
    FakeModuleReply reply;
    Tavro_Result code;
    std::string text;
  };
  // Error texts keep the readable start of the frame and print the rest as hex: the address with
  // its port, then length 01 and command 21.
  const std::string log = "CMD.... 7F0000013A2710 0121";
  // The time-out row has to stay last, because the checks after the loop rely on the ping request
  // it leaves behind.
  const Case cases[] = {
      {FakeModuleReply::Line("bu"), Tavro_Err_RepeatRequest,
       "Command execution denied (busy), please repeat CMD"},
      {FakeModuleReply::Line("no"), Tavro_Err_RequestDenied, "Request " + log + " failed: no"},
      {FakeModuleReply::Hangup(), Tavro_Err_RequestFailed, "Command (21) failed: TCP connection closed"},
      {FakeModuleReply::Quiet(), Tavro_Err_RequestTimeout, "Request " + log + " timed out -> PingNeeded"},
  };
  for (const Case& c : cases) {
    device->SetTimings(c.code == Tavro_Err_RequestTimeout ? SilentModuleTimings() : FastTimings());
    module->Script("CMD", {c.reply});
    EXPECT_FALSE(device->SendServerCmd(cmd));
    EXPECT_EQ(device->GetErrorCode(), c.code) << c.text;
    EXPECT_EQ(device->GetErrorText(), c.text);
  }
  device->SetTimings(FastTimings());
  // After the time-out the next command pings first.
  EXPECT_TRUE(device->GetPingNeeded());
  reachable = false;
  // Remembered to show that a failed ping stops the command before anything is sent. Only a later
  // successful command clears the flag.
  const size_t asked = module->Requests().size();
  EXPECT_FALSE(device->SendServerCmd(cmd));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_EQ(device->GetErrorText(),
            "No connection to network device " + ip + ": Destination Host Unreachable");
  EXPECT_EQ(module->Requests().size(), asked);
  reachable = true;
  EXPECT_TRUE(device->SendServerCmd(cmd));
  EXPECT_FALSE(device->GetPingNeeded());

  // Too long for the length byte: never sent.
  EXPECT_FALSE(device->SendServerCmd(std::string(256, '\x01')));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(device->GetErrorText(), "CMD too long (256)");
  // 255 is the largest value the length byte can hold, so this is the longest command that still
  // goes out: 17 bytes of frame plus 255.
  EXPECT_TRUE(device->SendServerCmd(std::string(255, '\x01')));
  EXPECT_EQ(module->Requests().back().size(), 17u + 255u);

  // Busy three times, then accepted: DeviceWrite asks again.
  module->Script("CMD",
                 {FakeModuleReply::Line("bu"), FakeModuleReply::Line("fe"), FakeModuleReply::Line("bu")});
  // Three refusals and the ordinary ok make four requests. SendServerCmd by itself reports the
  // first refusal, as the table above shows; the repeating is done by DeviceWrite.
  const size_t before = module->Requests().size();
  EXPECT_TRUE(device->DeviceWrite(cmd));
  EXPECT_EQ(module->Requests().size(), before + 4);
}

TEST_F(NetworkDevice, CommandToAModuleThatIsNotListening) {
  Make(31);
  module.reset();  // nothing listens on the command port any more
  // Twelve bytes are sent so that the error text has to be shortened: it shows the first ten as 20
  // hex digits, followed by dots.
  EXPECT_FALSE(device->SendServerCmd(std::string(12, '\x02')));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_EQ(device->GetErrorText(),
            "Command (02020202020202020202...) failed: NetworkDevice.SocketError(111): Connection refused");
  // A refused connection, like a time-out, makes the next command check the module's reachability
  // first.
  EXPECT_TRUE(device->GetPingNeeded());
  EXPECT_NE(logs.Text(0).find("NetworkDevice.SocketError=111 -> "), std::string::npos);
}

TEST_F(NetworkDevice, LoginIsMaskedInEveryLogAndErrorText) {
  Make(32);
  device->SetServerIP("127.0.0.1");
  // The first two bytes may appear in texts and logs, the eight after them must not. A1B2 is the
  // start of that hidden part and is what the searches below look for.
  const std::string login("\x85\x12\xA1\xB2\xC3\xD4\xE5\xF6\x07\x18", 10);
  std::vector<std::string> texts;
  module->Script("CMD", {FakeModuleReply::Line("no")});
  EXPECT_FALSE(device->DeviceWrite(login));
  // For a login the reply no gets its own wording, where another command would be reported with
  // its request text.
  EXPECT_EQ(device->GetErrorText(), "Login failed: invalid password");
  device->SetTimings(SilentModuleTimings());
  module->Script("CMD", {FakeModuleReply::Quiet()});
  EXPECT_FALSE(device->DeviceWrite(login));
  device->SetTimings(FastTimings());
  texts.push_back(device->GetErrorText());
  // The test for position 0 means "begins with". Length 0A and the two leading bytes stay visible,
  // and the stars start where the password would.
  EXPECT_EQ(texts.back().rfind("Request CMD.... 7F0000013A0000 0A8512***", 0), 0u) << texts.back();
  module->Script("CMD", {FakeModuleReply::Hangup()});
  EXPECT_FALSE(device->DeviceWrite(login));
  texts.push_back(device->GetErrorText());
  // Here the eight hidden bytes become sixteen stars, so the length can still be seen while the
  // content cannot.
  EXPECT_EQ(texts.back(), "Command (8512****************) failed: TCP connection closed");
  EXPECT_TRUE(device->DeviceWrite(login));
  // Without a listener the connection itself fails, which takes yet another path to an error text
  // that must be masked too.
  module.reset();
  EXPECT_FALSE(device->DeviceWrite(login));
  texts.push_back(device->GetErrorText());
  EXPECT_EQ(texts.back().rfind("Command (8512****************) failed: ", 0), 0u) << texts.back();
  for (const std::string& t : texts) EXPECT_EQ(t.find("A1B2"), std::string::npos) << t;
  const std::string all = logs.All();
  EXPECT_EQ(all.find("A1B2"), std::string::npos) << all;
  EXPECT_NE(logs.Text(1).find("{8512...} -> ok"), std::string::npos);
}

TEST_F(NetworkDevice, DisconnRepliesAndTheClosingFlag) {
  Make(33);
  device->SetServerIP("127.0.0.1");
  struct Case {
    FakeModuleReply reply;
    bool ok;
    Tavro_Result code;
    bool closing;
    bool owed;
  };
  // Only a busy reply leaves the DISCONN owed, so that it can be repeated. After silence, a
  // refusal or a hang-up the device stops owing it, although StopData fails.
  const Case cases[] = {
      {FakeModuleReply::Line("fe1"), false, Tavro_Err_RepeatRequest, true, true},
      {FakeModuleReply::Quiet(), false, Tavro_Err_RequestTimeout, false, false},
      {FakeModuleReply::Line("xx"), false, Tavro_Err_RequestDenied, false, false},
      {FakeModuleReply::Hangup(), false, Tavro_Err_RequestFailed, false, false},
      {FakeModuleReply::Line("ok"), true, Tavro_Err_RequestFailed, true, false},
  };
  for (const Case& c : cases) {
    // A DISCONN is owed (as after "sv").
    device->SetTimings(FastTimings());
    module->Script("CONNECT", {FakeModuleReply::Line("sv")});
    // StartData makes a single attempt and returns false on sv with the DISCONN left owed. The
    // repeated rounds are run by OpenPort.
    EXPECT_FALSE(device->StartData());
    EXPECT_TRUE(device->GetDeviceDisconnectNeccessary());
    // A success must not overwrite an earlier error, so the ok row expects this code to be still
    // there after StopData.
    device->SetError(Tavro_Err_RequestFailed, "before");
    device->SetTimings(c.code == Tavro_Err_RequestTimeout ? SilentModuleTimings() : FastTimings());
    module->Script("DISCONN", {c.reply});
    EXPECT_EQ(device->StopData(), c.ok);
    EXPECT_EQ(device->GetErrorCode(), c.code) << int(c.code);
    EXPECT_EQ(device->GetClosing(), c.closing) << int(c.code);
    EXPECT_EQ(device->GetDeviceDisconnectNeccessary(), c.owed) << int(c.code);
  }
  // Nothing owed and no data connection: no request at all.
  const size_t asked = module->Requests().size();
  EXPECT_TRUE(device->StopData());
  EXPECT_EQ(module->Requests().size(), asked);
}

TEST_F(NetworkDevice, HardFeatureRequest) {
  Make(42);
  device->SetServerIP("127.0.0.1");
  // A value that differs from the one ReadHardFeature sets, so that both the change on success and
  // the return to the old value on refusal can be seen.
  device->SetCmdResponse(TTavro_CommandKind::channel);
  ASSERT_TRUE(device->ReadHardFeature());
  // The fixed part of the frame is 16 bytes long. What follows is the length 04 and the four
  // command bytes.
  EXPECT_EQ(Hex(module->Requests()[0].substr(16)), "0485456905");
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::readNVS);
  EXPECT_EQ(Hex(device->GetLastCommand()), "85456905");
  // Refused: the awaited answer is the one before.
  device->SetCmdResponse(TTavro_CommandKind::channel);
  module->Script("CMD", {FakeModuleReply::Line("fe")});
  EXPECT_FALSE(device->ReadHardFeature());
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::channel);
  EXPECT_NE(logs.Text(0).find("ReadHardFeature repeat CMD-Request(fe)"), std::string::npos);
}

TEST_F(NetworkDevice, CloseRepeatsABusyDisconn) {
  Make(43);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  module->Script("DISCONN", {FakeModuleReply::Line("fe1"), FakeModuleReply::Line("fe2")});
  EXPECT_TRUE(device->ClosePort());
  // ClosePort sends the DISCONN again after each busy reply: two refusals and one ok give three.
  // StopData called alone would have stopped at the first.
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN", "DISCONN", "DISCONN"}));
  EXPECT_FALSE(device->ServerActive());
  EXPECT_FALSE(device->GetDeviceDisconnectNeccessary());
  EXPECT_TRUE(MissingDisconnectList().Empty());
}

TEST_F(NetworkDevice, TryRequestRunsOnAWorker) {
  Make(34);
  device->SetUserID(4);
  // The call returns before the request is done, so the outcome has to be polled. State 2 marks it
  // as finished, and the other fields are read only after that.
  ASSERT_TRUE(device->StartTestDataConnected());
  ASSERT_TRUE(WaitUntil([&] { return device->GetTryOutcome().State == 2; }));
  TTavro_TryOutcome o = device->GetTryOutcome();
  EXPECT_TRUE(o.Result);
  EXPECT_EQ(o.Code, Tavro_No_Err);
  EXPECT_EQ(o.Text, "");
  // User 4 goes out as digit 3, and the port is zero because no data server has been started.
  ASSERT_EQ(module->Requests().size(), 1u);
  // The server IP was unknown: the try learnt it from its connection.
  EXPECT_EQ(Hex(module->Requests()[0]), Hex(std::string("TRYBABY3\x7F\0\0\x01:\0\0\r\n", 17)));

  module->Script("TRYBABY", {FakeModuleReply::Line("xx")});
  ASSERT_TRUE(device->StartTestDataConnected());
  // This wait relies on the start having reset State. If the old 2 were still there, the outcome
  // of the previous try would be read.
  ASSERT_TRUE(WaitUntil([&] { return device->GetTryOutcome().State == 2; }));
  o = device->GetTryOutcome();
  EXPECT_FALSE(o.Result);
  EXPECT_EQ(o.Code, Tavro_Err_RequestDenied);

  reachable = false;
  ASSERT_TRUE(device->StartTestDataConnected());
  ASSERT_TRUE(WaitUntil([&] { return device->GetTryOutcome().State == 2; }));
  o = device->GetTryOutcome();
  EXPECT_EQ(o.Code, Tavro_Err_PingFailed);
  EXPECT_EQ(o.Text, "No connection to " + ip + ":1024");
  // The count is still two: the unreachable module was not asked a third time.
  EXPECT_EQ(module->Requests().size(), 2u);
}

TEST_F(NetworkDevice, ToolsModeEntersAndLeavesTheToolsContext) {
  Make(35);
  device->SetContextTool(true);
  device->AssignPeerType(TTavro_PeerType::Coldfire);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_TRUE(device->ClosePort());
  const auto requests = module->Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The first two commands belong to the open and the third to the close. Leaving the context must
  // come before the DISCONN, while the device is still registered.
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "CMD", "CMD", "CMD", "DISCONN"}));
  EXPECT_EQ(Hex(requests[1].substr(16)), "0180");
  EXPECT_EQ(Hex(requests[2].substr(16)), "028510");
  EXPECT_EQ(Hex(requests[3].substr(16)), "028511");

  // A module that refuses the tools context fails the open.
  module->Script("CMD", {FakeModuleReply::Line("ok"), FakeModuleReply::Line("no")});
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RequestDenied);
  EXPECT_FALSE(device->ServerActive());
}

TEST_F(NetworkDevice, DataServerTakesOnlyTheModule) {
  Make(36);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  const uint16_t port = device->GetServerPort();
  // Another host (here: another loopback address) is refused.
  const int intruder = module->ConnectFrom("127.0.0.1", "127.0.0.1", port);
  // The connect succeeds even for a peer that will be refused, because the system completes the
  // handshake before the server looks at the address. The refusal can therefore only be seen in
  // the log.
  ASSERT_GE(intruder, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return logs.Text(0).find("ServerConnect: refused connection from 127.0.0.1") != std::string::npos;
  }));
  EXPECT_TRUE(device->DataConnected());
  // A second connection of the module replaces the first.
  const int again = module->ConnectFrom(ip, "127.0.0.1", port);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return logs.Text(0).find("ServerConnect: another DeviceDataConnection") != std::string::npos; }));
  EXPECT_TRUE(device->DataConnected());
  // Closing the replaced connection must not be taken for a loss of the module, which would close
  // the whole device.
  EXPECT_TRUE(device->GetPortOpened()) << "a replaced connection is no loss";
  EXPECT_TRUE(device->ClosePort());
  ::close(intruder);
  ::close(again);
}

TEST_F(NetworkDevice, AnyPeerIsTakenBehindAddressTranslation) {
  Make(37);
  device->SetServerIPforPeer("127.0.0.1");
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  const int other = module->ConnectFrom("127.0.0.1", "127.0.0.1", device->GetServerPort());
  ASSERT_GE(other, 0);
  // The module's connection and the other one both wait to show the module's data.
  ASSERT_TRUE(WaitUntil([&] { return device->GetCandidateCount() == 2; }));
  EXPECT_TRUE(device->DataConnected());
  EXPECT_EQ(logs.Text(0).find("refused connection"), std::string::npos);
  ::close(other);
}

TEST_F(NetworkDevice, UnexpectedLossClosesTheDeviceFromTheServerThread) {
  Make(38);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  device->SetCFUserID(1);
  const uint16_t port = device->GetServerPort();
  module->CloseData();
  // The close runs on the server's thread, so both conditions are polled. The port is not assumed
  // to be closed at the same moment as the server.
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened() && !device->ServerActive(); }));
  // The DISCONN sent during the clean-up must not replace the reason for the close.
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_Disconnected);
  // The module confirmed the DISCONN: nothing is owed.
  EXPECT_TRUE(MissingDisconnectList().Empty());
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN"}));

  // The device reopens on the same port; this time the module does not
  // answer the DISCONN after the loss, so it is owed.
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  EXPECT_EQ(device->GetServerPort(), port);
  module->Script("DISCONN", {FakeModuleReply::Hangup()});
  module->CloseData();
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened() && !device->ServerActive(); }));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_Disconnected);
  // No slot was named after the reopen, so the entry carries 255. The slot 1 set before the first
  // loss no longer counts.
  EXPECT_EQ(MissingDisconnectList().Entries(),
            std::vector<std::string>{fmt::format("UserID=255Port={:04X}", port)});
}

TEST_F(NetworkDevice, LossWhileACommandWaitsUsesATemporaryClient) {
  Make(40);
  // The loss must come while the command still waits, however busy the machine.
  TTavro_NetworkTimings t = FastTimings();
  // Half a minute of waiting keeps the command's client occupied while the loss is handled. With
  // the fast timings the command might have ended before.
  t.ReplyMs = 30000;
  device->SetTimings(t);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  module->Script("CMD", {FakeModuleReply::Quiet()});
  // The command blocks in its wait for a reply, so it needs a thread of its own while the test
  // drops the data connection.
  std::thread command([&] { device->SendServerCmd("\x21"); });
  // Two words mean that CONNECT and CMD have both arrived. Dropping the data connection earlier
  // could miss the state under test.
  ASSERT_TRUE(WaitUntil([&] { return module->Words().size() == 2; }));
  module->CloseData();
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened(); }));
  EXPECT_NE(logs.Text(0).find("StopData temporären Client erzeugt"), std::string::npos);
  // The DISCONN gets through although the command is still unanswered, because it travels over the
  // temporary client's own connection.
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "CMD", "DISCONN"}));
  // The thread uses the device through a reference, so it must have ended before the fixture goes
  // away.
  command.join();
}

TEST_F(NetworkDevice, DataServerPortInUse) {
  Make(41);
  TcpListener other(TTcpListenerHandlers{});
  // Port 0 lets the system choose a free port, which this listener then holds for the whole test.
  ASSERT_EQ(other.Start("0.0.0.0", 0), 0);
  device->SetServerPort(other.Port());
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_StartServerFailed);
  EXPECT_EQ(error, "Address already in use");
  // The data server is started before the CONNECT, so a port conflict never reaches the module and
  // no registration has to be undone.
  EXPECT_TRUE(module->Requests().empty());
}

TEST_F(NetworkDevice, TestCloseOfTheDataConnection) {
  Make(39);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  // Drops the connection from the device's own side. It must end in the same state as a loss
  // caused by the module: closed, server stopped, DISCONN confirmed.
  device->TestCloseDataConnection();
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened() && !device->ServerActive(); }));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_Disconnected);
  EXPECT_TRUE(MissingDisconnectList().Empty());
  // Destroying the device joins the server it handed over.
  device.reset();
}

// The only test here without the fake module or a substituted check, so it needs a system where a
// real ping of the loopback works.
TEST(NetworkDeviceReachability, RealPingOfTheLoopback) {
  TTavro_NetworkDevice device(-1, 1, nullptr, false, "127.0.0.1", "");
  EXPECT_TRUE(device.CheckIP("127.0.0.1")) << device.GetPingOutput();
  EXPECT_NE(device.GetPingOutput().find("127.0.0.1"), std::string::npos);
  // Ping would read a leading dash as an option, -f being its flood mode, so such a text must not
  // count as a reachable address.
  EXPECT_FALSE(device.CheckIP("-f"));
}

}  // namespace
}  // namespace zrv
