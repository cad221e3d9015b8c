// Open strings of the connection dialog without a screen: what the inputs
// give, the text that names what is missing, the read-back, and the round
// trip through the source's own connection-string reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "dialogs/OpenStrings.h"
#include "foundation/Tavro_Convert.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_Source.h"

namespace zrv {
namespace {

// Only the splitter is used: the host answers nothing else.
class SplitOnlyHost : public ITavro_SourceHost {
 public:
  std::string LibraryVersion() override { return "21.2.4 26-06-03"; }
  const TSourceDeviceRegistry& DeviceRegistry() override { return Registry; }
  // Answers as if no device had been enumerated: a null pointer together with an error text.
  TTavro_BaseDevice* FindEnumeratedDevice(const std::string&, std::string& errorText) override {
    errorText = "none";
    return nullptr;
  }
  void RemoveVanishedDevice(const TTavro_BaseDevice*) override {}
  // Runs the wait directly, as this host has no lock to release around it.
  void RunOutsideApiLock(const std::function<void()>& wait) override { wait(); }
  // Handed out by reference, so the host has to outlive a source that uses it.
  TSourceDeviceRegistry Registry;
};

// Fills in the two selectors and leaves the rest at its defaults. As the tables below use them,
// sessions are 0 counter, 1 TCW122B sensor, 2 LabJack, 3 raw QMJ and 4 YDW. Connections are 0 USB,
// 1 serial, 2 network, 3 TCP server, 4 file, 5 CAN, 6 archive, 7 Bluetooth and 8 none or demo.
TOpenStringInputs Inputs(int32_t session, int32_t connection) {
  TOpenStringInputs in;
  in.SessionType = session;
  in.ConnectionType = connection;
  return in;
}

// One set of inputs with both texts made from it: the string that opens the source, and the text
// for the user. When nothing can be opened, the first is empty and the second usually names the
// reason.
struct BuildCase {
  const char* Name;
  TOpenStringInputs In;
  std::string Open;  // BuildOpenString
  std::string Text;  // GetConnectionText
};

// One variable is changed from case to case, so a case inherits what the cases before it have set
// until Inputs() starts a new group. Inserting or moving a case can therefore alter the ones after
// it.
std::vector<BuildCase> BuildCases() {
  std::vector<BuildCase> cases;
  // Takes the inputs by value, so later changes to the shared variable do not reach cases already
  // stored.
  auto add = [&](const char* name, TOpenStringInputs in, std::string open, std::string text) {
    cases.push_back({name, std::move(in), std::move(open), std::move(text)});
  };
  TOpenStringInputs in;

  in = Inputs(0, 0);
  in.Usb = "QMJ2 #1234";
  in.UsbCount = 2;
  add("usb counter", in, "QMJ2 #1234", "QMJ2 #1234");
  in.UserID = "2";
  add("usb counter user 2", in, "QMJ2 #1234 USERID=2", "QMJ2 #1234");
  // The raw session puts its prefix into the open string on USB, while the text shows the bare
  // device name.
  in.SessionType = 3;
  in.UserID.clear();
  add("usb raw qmj", in, "RawQMJ:/QMJ2 #1234", "QMJ2 #1234");
  in.SessionType = 2;
  in.Usb = "470012345";
  add("usb labjack", in, "LabJack-T4: 470012345", "470012345");
  in = Inputs(0, 0);
  // Without a device the result must stay empty; a lone " USERID=2" would look like something to
  // open.
  in.UserID = "2";
  add("usb none selected keeps no user id", in, "", "No Tavro devices found on USB");
  // The count separates two reasons for an empty selection: 0 means that nothing was found, 1 that
  // the user has not picked the device.
  in.UsbCount = 1;
  add("usb not selected", in, "", "No Tavro device selected on USB");

  in = Inputs(0, 1);
  in.Serial = "/dev/ttyUSB0";
  in.Baud = "57600";
  in.SerialCount = 1;
  add("serial with baud", in, "/dev/ttyUSB0:57600", "/dev/ttyUSB0");
  // A baud rate that is no integer is left out with its colon, so the port is opened without an
  // explicit rate.
  in.Baud = "fast";
  add("serial baud no integer", in, "/dev/ttyUSB0", "/dev/ttyUSB0");
  in.Baud.clear();
  add("serial baud empty", in, "/dev/ttyUSB0", "/dev/ttyUSB0");
  in.Serial.clear();
  in.SerialCount = 0;
  add("serial none", in, "", "No serial ports found");
  // As with USB, the count alone turns "none found" into "not selected".
  in.SerialCount = 3;
  add("serial not selected", in, "", "No serial port selected");

  in = Inputs(0, 2);
  in.IPAddress = "192.168.1.20";
  in.LocalDataPort = "5000";
  add("network counter with port", in, "192.168.1.20:5000", "192.168.1.20:5000");
  // A host name takes precedence over the address in the open string and is marked by HOST:/, but
  // the text goes on showing the address.
  in.HostName = "qmj2-lab";
  add("network counter host name", in, "HOST:/qmj2-lab:5000", "192.168.1.20:5000");
  // Here the raw prefix appears in the text as well, unlike in the USB case above.
  in.SessionType = 3;
  add("network raw qmj host name", in, "RawQMJ:/HOST:/qmj2-lab:5000", "RawQMJ:/192.168.1.20:5000");
  // A sensor takes neither the hidden data port nor a host name.
  in.SessionType = 1;
  add("network tcw122b", in, "TCW122B-CM: 192.168.1.20", "TCW122B-CM: 192.168.1.20");
  in = Inputs(0, 2);
  // A port alone is no address, so nothing is built from it.
  in.LocalDataPort = "5000";
  add("network only port", in, "", "Network address missing");
  in = Inputs(2, 2);
  in.AddressEntry = "10.0.0.7";
  add("network labjack", in, "LabJack-T4: 10.0.0.7", "LabJack-T4: 10.0.0.7");
  // The list shows this entry when it has no devices. It must not be taken for an address, and it
  // serves as the message itself.
  in.AddressEntry = kNoLabJackDevices;
  add("network labjack none", in, "", kNoLabJackDevices);
  in = Inputs(4, 2);
  in.AddressEntry = "YDW:/10.0.0.9";
  add("network ydw", in, "YDW:/10.0.0.9", "YDW:/10.0.0.9");
  in.LogYDWLibrary = true;
  add("network ydw liblog", in, "YDW:/10.0.0.9 LIBLOG", "YDW:/10.0.0.9");
  // The placeholder of this list is replaced by the general message, not shown as the LabJack one
  // is.
  in.AddressEntry = kNoYDWDevices;
  add("network ydw none", in, "", "Network address missing");
  // Only an entry with the YDW:/ prefix can be opened. The typed address still appears in the
  // text, so here a text that is not empty does not mean that there is an open string.
  in.AddressEntry = "10.0.0.9";
  add("network ydw typed without prefix", in, "", "10.0.0.9");

  in = Inputs(0, 3);
  in.Server = "10.1.1.1:7000";
  add("tcp server", in, "TCP:10.1.1.1:7000", "TCP:10.1.1.1:7000");
  in.Server.clear();
  add("tcp server missing", in, "", "TCP server address missing");

  in = Inputs(0, 4);
  in.FileName = "/data/run.bin";
  in.LoopForEver = true;
  in.WaitInterval = true;
  add("file with options", in, "/data/run.bin LOOP_FOR_EVER WAIT_INTERVAL", "/data/run.bin");
  in.FileName.clear();
  add("file missing", in, "", "Filename missing");

  in = Inputs(0, 5);
  // With untouched inputs the node is F, the channel has no number and type 0 gives 0x20. Type 1
  // below adds to that base and gives 0x21.
  add("can default", in, "CAN:REDIRF CHANNEL TYPE=0x20", "CAN:REDIR");
  in.CanNode = "A";
  in.CanChannel = "2";
  in.CanType = 1;
  add("can node a", in, "CAN:REDIRA CHANNEL2 TYPE=0x21", "CAN:REDIR");

  in = Inputs(0, 6);
  in.Server = "10.1.1.1:7000";
  in.ArchivePeriod = "20260101_000000";
  add("archive", in, "ARCHIVE:10.1.1.1:7000 20260101_000000", "ARCHIVE:10.1.1.1:7000");
  in.Server.clear();
  add("archive missing", in, "", "TCP archive address missing");

  in = Inputs(0, 8);
  add("none", in, "none", "none");
  // Inputs() starts with NoConnection set, which gave "none" above; it has to be cleared before
  // Demo can take effect.
  in.NoConnection = false;
  in.Demo = true;
  in.UserID = "3";
  add("demo counter user 3", in, "DemoData USERID=3", "DemoData");
  in.UserID.clear();
  in.SessionType = 1;
  add("demo sensor", in, "DemoSensor", "DemoSensor");
  in.SessionType = 2;
  add("demo labjack", in, "LabJack-T4: DemoSensor", "LabJack-T4: DemoSensor");
  // With neither choice made there is nothing to open and no message either.
  in.Demo = false;
  add("none and no demo", in, "", "");

  // Connection type 7 yields neither an open string nor a text.
  add("bluetooth", Inputs(0, 7), "", "");
  return cases;
}

TEST(OpenStrings, BuildAndConnectionText) {
  for (const BuildCase& c : BuildCases()) {
    EXPECT_EQ(BuildOpenString(c.In), c.Open) << c.Name;
    // The expected texts are those without a user id, so it is cleared in a copy and the case
    // itself stays as it was.
    TOpenStringInputs noUser = c.In;
    noUser.UserID.clear();
    EXPECT_EQ(GetConnectionText(noUser), c.Text) << c.Name;
  }
}

// Every string the dialog builds for a source, read back by the dialog and
// by the source's own splitter.
struct RoundTrip {
  // The cases fill this struct by position, so a new field belongs at the end or each initializer
  // below has to change. The flags default to false, and a case lists them only up to the last one
  // it needs.
  const char* Name;
  TOpenStringInputs In;
  // What the source's splitter makes of the string.
  std::string Host;
  std::string Port;
  uint8_t UserID;
  bool IsHost = false;
  bool IsYDW = false;
  bool YDWLibLog = false;
  bool Loop = false;
  bool Wait = false;
};

TEST(OpenStrings, RoundTripThroughSourceReader) {
  const std::string file = (std::filesystem::temp_directory_path() / "zrv_open_strings_run.bin").string();
  std::ofstream(file) << "x";
  // The value expected from the splitter when the string has no USERID part.
  constexpr uint8_t kNone = TTavro_BaseDevice::NoUserID;
  std::vector<RoundTrip> cases;
  TOpenStringInputs in = Inputs(0, 0);
  in.Usb = "QMJ2 #1234";
  in.UserID = "4";
  cases.push_back({"usb", in, "QMJ2 #1234", "", 4});
  in.SessionType = 3;
  in.UserID.clear();
  cases.push_back({"usb raw", in, "QMJ2 #1234", "", kNone});
  in = Inputs(0, 1);
  in.Serial = "/dev/ttyUSB0";
  in.Baud = "57600";
  in.UserID = "1";
  cases.push_back({"serial", in, "/dev/ttyUSB0", "57600", 1});
  in = Inputs(0, 2);
  in.IPAddress = "192.168.1.20";
  in.LocalDataPort = "5000";
  cases.push_back({"network", in, "192.168.1.20", "5000", kNone});
  in.HostName = "qmj2-lab";
  in.UserID = "2";
  // The trailing true is IsHost: the splitter strips HOST:/ from the name and reports it through
  // this flag.
  cases.push_back({"network host", in, "qmj2-lab", "5000", 2, true});
  in.SessionType = 3;
  in.UserID.clear();
  cases.push_back({"network raw host", in, "qmj2-lab", "5000", kNone, true});
  in = Inputs(4, 2);
  in.AddressEntry = "YDW:/10.0.0.9";
  in.LogYDWLibrary = true;
  // The three flags are IsHost, IsYDW and YDWLibLog; the prefix and the LIBLOG option are both
  // gone from host and port.
  cases.push_back({"ydw", in, "10.0.0.9", "", kNone, false, true, true});
  in = Inputs(0, 3);
  in.Server = "10.1.1.1:7000";
  cases.push_back({"tcp", in, "TCP:10.1.1.1", "7000", kNone});
  in = Inputs(0, 4);
  in.FileName = file;
  in.LoopForEver = true;
  in.WaitInterval = true;
  in.UserID = "3";
  cases.push_back({"file", in, file, "", 3, false, false, false, true, true});
  in = Inputs(0, 6);
  in.Server = "10.1.1.1:7000";
  in.ArchivePeriod = "20260101_000000";
  // The period is not split off here: whatever follows the last colon lands in the port, "7000
  // 20260101_000000".
  cases.push_back({"archive", in, "ARCHIVE:10.1.1.1", "7000 20260101_000000", kNone});
  in = Inputs(0, 8);
  in.NoConnection = false;
  in.Demo = true;
  in.UserID = "3";
  cases.push_back({"demo", in, "DemoData", "", 3});

  // Declared before the source, and so destroyed after it, because the source is given this host
  // by reference.
  SplitOnlyHost host;
  // One source reads the strings of all cases in turn, so the splitter must also reset its flags:
  // the tcp case expects IsYDW false right after the ydw case has set it.
  TSourceItem source(0, nullptr, false, host);
  for (const RoundTrip& c : cases) {
    const std::string open = BuildOpenString(c.In);
    // An empty string would make the checks below meaningless, so the test ends here.
    ASSERT_FALSE(open.empty()) << c.Name;
    uint8_t userID = 0;
    std::string h;
    std::string p;
    EXPECT_EQ(source.SplitConnectionString(open, userID, h, p), Tavro_No_Err) << c.Name;
    EXPECT_EQ(h, c.Host) << c.Name << ": " << open;
    EXPECT_EQ(p, c.Port) << c.Name << ": " << open;
    EXPECT_EQ(userID, c.UserID) << c.Name;
    EXPECT_EQ(source.GetIsHost(), c.IsHost) << c.Name;
    EXPECT_EQ(source.GetIsYDW(), c.IsYDW) << c.Name;
    EXPECT_EQ(source.GetYDWLibLog(), c.YDWLibLog) << c.Name;
    EXPECT_EQ(source.GetLoopForEver(), c.Loop) << c.Name;
    EXPECT_EQ(source.GetWaitInterval(), c.Wait) << c.Name;

    // The dialog reads back what it wrote.
    const TReadOpenString r =
        ReadOpenString(open, c.In.ConnectionType, c.In.SessionType == 3 ? 0 : c.In.SessionType);
    // The dialog keeps the user id as text, so no id reads back as an empty string, while the
    // splitter reports NoUserID.
    EXPECT_EQ(r.UserID, c.In.UserID) << c.Name;
    switch (c.In.ConnectionType) {
      case 0:
        EXPECT_EQ(r.Usb, c.In.Usb) << c.Name;
        // Only the RawQMJ:/ prefix tells the session type on USB. Without it the reader returns
        // -1, which leaves the type open.
        EXPECT_EQ(r.SessionType, c.In.SessionType == 3 ? 3 : -1) << c.Name;
        break;
      case 1:
        EXPECT_EQ(r.SerialPort, c.In.Serial) << c.Name;
        EXPECT_EQ(r.Baud, c.In.Baud) << c.Name;
        break;
      case 2:
        if (c.In.SessionType == 4) {
          EXPECT_EQ(r.SessionType, 4);
          EXPECT_EQ(r.AddressEntry, c.In.AddressEntry);
        } else {
          // The reader has one field for both kinds of address: a host name comes back in RemoteIP
          // with its prefix removed.
          EXPECT_EQ(r.RemoteIP, c.In.HostName.empty() ? c.In.IPAddress : c.In.HostName) << c.Name;
          EXPECT_EQ(r.LocalDataPort, c.In.LocalDataPort) << c.Name;
        }
        break;
      case 3:
        EXPECT_EQ(r.Server, c.In.Server) << c.Name;
        break;
      case 4:
        EXPECT_EQ(r.FileName, c.In.FileName) << c.Name;
        EXPECT_TRUE(r.LoopForEver && r.WaitInterval) << c.Name;
        break;
      case 6:
        EXPECT_EQ(r.Server, c.In.Server) << c.Name;
        EXPECT_EQ(r.ArchivePeriod, c.In.ArchivePeriod) << c.Name;
        break;
      case 8:
        EXPECT_TRUE(r.Demo && !r.NoConnection) << c.Name;
        break;
      default:
        break;
    }
  }
  std::filesystem::remove(file);
}

TEST(OpenStrings, SensorStringsCarryWhatTheirReaderTakes) {
  // The TCW122B-CM reader takes exactly an IPv4 address after its prefix.
  TOpenStringInputs in = Inputs(1, 2);
  in.IPAddress = "192.168.1.30";
  in.HostName = "tcw-hall";
  in.LocalDataPort = "5000";  // left in the hidden input by a counter
  const std::string open = BuildOpenString(in);
  ASSERT_EQ(open.rfind("TCW122B-CM: ", 0), 0u);
  // The prefix with its colon and space is 12 characters long, so the rest must be the bare
  // address. An appended ":5000" or the host name would fail here.
  EXPECT_TRUE(IsValidIPv4(open.substr(12))) << open;
  const TReadOpenString r = ReadOpenString(open, 2, 1);
  EXPECT_EQ(r.RemoteIP, "192.168.1.30");
  // The port was never written into the string, so it cannot come back.
  EXPECT_EQ(r.LocalDataPort, "");

  // A LabJack on USB reads back as its serial number, so the same unit is
  // selected again.
  EXPECT_EQ(ReadOpenString("LabJack-T4: 470012345", 0, 2).Usb, "470012345");
  EXPECT_EQ(ReadOpenString("LabJack-T4: 10.0.0.7", 2, 2).AddressEntry, "10.0.0.7");
}

TEST(OpenStrings, ReadBack) {
  struct Case {
    const char* Open;
    int32_t Connection;
    int32_t Session;
    // A default-constructed value with the expected fields set; those left alone check that the
    // reader fills in nothing else.
    TReadOpenString Want;
  };
  std::vector<Case> cases;
  TReadOpenString w;
  w.SerialPort = "/dev/ttyS0";
  // The string has no rate, so this is the default the reader supplies; the next case shows that
  // an explicit 9600 replaces it.
  w.Baud = "115200";
  cases.push_back({"/dev/ttyS0", 1, 0, w});
  // Resets the expectation, so that fields of the case before do not leak into the next one.
  w = {};
  w.SerialPort = "/dev/ttyS0";
  w.Baud = "9600";
  w.UserID = "1";
  cases.push_back({"/dev/ttyS0:9600 USERID=1", 1, 0, w});
  w = {};
  w.CanNode = "A";
  w.CanChannel = "2";
  w.CanType = 1;
  cases.push_back({"CAN:REDIRA CHANNEL2 TYPE=0x21", 5, 0, w});
  w = {};
  // Neither channel nor type is in this string, so both must keep their defaults and only the node
  // is set.
  w.CanNode = "F";
  cases.push_back({"CAN:REDIRF", 5, 0, w});
  w = {};
  w.Server = "10.1.1.1:7000";
  cases.push_back({"ARCHIVE:10.1.1.1:7000", 6, 0, w});
  w = {};
  w.NoConnection = true;
  cases.push_back({"none", 8, 0, w});
  w = {};
  w.RemoteIP = "qmj2-lab";
  w.LocalDataPort = "5000";
  cases.push_back({"HOST:/qmj2-lab:5000", 2, 0, w});
  w = {};
  w.RemoteIP = "10.0.0.1";
  cases.push_back({"10.0.0.1", 2, 0, w});
  // Compares field by field, so a field added to the result needs its own line here to be checked.
  for (const Case& c : cases) {
    const TReadOpenString r = ReadOpenString(c.Open, c.Connection, c.Session);
    EXPECT_EQ(r.UserID, c.Want.UserID) << c.Open;
    EXPECT_EQ(r.SerialPort, c.Want.SerialPort) << c.Open;
    EXPECT_EQ(r.Baud, c.Want.Baud) << c.Open;
    EXPECT_EQ(r.CanNode, c.Want.CanNode) << c.Open;
    EXPECT_EQ(r.CanChannel, c.Want.CanChannel) << c.Open;
    EXPECT_EQ(r.CanType, c.Want.CanType) << c.Open;
    EXPECT_EQ(r.Server, c.Want.Server) << c.Open;
    EXPECT_EQ(r.ArchivePeriod, c.Want.ArchivePeriod) << c.Open;
    EXPECT_EQ(r.NoConnection, c.Want.NoConnection) << c.Open;
    EXPECT_EQ(r.RemoteIP, c.Want.RemoteIP) << c.Open;
    EXPECT_EQ(r.LocalDataPort, c.Want.LocalDataPort) << c.Open;
  }
}

TEST(OpenStrings, InputChecks) {
  // Key filters: the character taken, '?' for a refused one.
  struct KeyCase {
    TAddressInput Input;
    const char* Keys;
    const char* Taken;
  };
  // A comma becomes a dot in the three address inputs, but the port input takes digits alone. A
  // colon is accepted only for the server, whose entry holds address and port together.
  const KeyCase keys[] = {
      {TAddressInput::RemoteIP, "a1-.,:_ Z", "a1-..??Z"},
      {TAddressInput::LocalDataPort, "12a,.", "12???"},
      {TAddressInput::IPforPeer, "1.,a:", "1..??"},
      {TAddressInput::RemoteServer, "1.,:a", "1..:?"},
  };
  for (const KeyCase& k : keys) {
    std::string taken;
    for (const char* c = k.Keys; *c; ++c) {
      const std::optional<char> r = FilterAddressKey(k.Input, *c);
      // A refused space leaves no mark at all, while other refused keys give '?'. That is why "_
      // Z" turns into "?Z".
      if (r || *c != ' ') taken += r ? *r : '?';
    }
    EXPECT_EQ(taken, k.Taken) << k.Keys;
    // Code 8 is backspace; each filter has to let it through, or the user could not delete.
    EXPECT_EQ(FilterAddressKey(k.Input, 8), std::optional<char>(8));
  }

  std::string ip = "old";
  std::string port = "old";
  EXPECT_TRUE(CheckRemoteServer("10.0.0.1:7000", ip, port));
  EXPECT_EQ(ShowRemoteServer(ip, port), "10.0.0.1:7000");
  // An address without a port is valid and empties the port, so the 7000 from the call before does
  // not survive.
  EXPECT_TRUE(CheckRemoteServer("10.0.0.2", ip, port));
  EXPECT_EQ(ip, "10.0.0.2");
  EXPECT_EQ(port, "");
  EXPECT_EQ(ShowRemoteServer(ip, port), "10.0.0.2");
  // Three refusals: a port above 65535, an address of three parts and an empty entry. The outputs
  // keep their last good values, as the check on ip shows.
  EXPECT_FALSE(CheckRemoteServer("10.0.0.3:65536", ip, port));
  EXPECT_FALSE(CheckRemoteServer("10.0.3:70", ip, port));
  EXPECT_FALSE(CheckRemoteServer("", ip, port));
  EXPECT_EQ(ip, "10.0.0.2");

  struct PortCase {
    const char* Text;
    uint16_t Port;
  };
  // Whatever is not a port from 1 to 65535 gives 0, the value that is shown as "auto". Blanks
  // around a number are ignored, so " 8081 " gives 8081, but "12ab" is refused as a whole.
  const PortCase ports[] = {{"auto", 0},      {"0", 0},       {"-1", 0},       {"65536", 0},
                            {"12ab", 0},      {"AUTO", 0},    {"Auto", 0},     {"", 0},
                            {"65535", 65535}, {"8080", 8080}, {" 8081 ", 8081}};
  for (const PortCase& p : ports) EXPECT_EQ(LocalServerPort(p.Text), p.Port) << p.Text;
  EXPECT_EQ(LocalServerPortText(0), "auto");
  EXPECT_EQ(LocalServerPortText(4000), "4000");

  // The fifth entry equals the first: index 4 starts the colours over again.
  const uint32_t colors[] = {0xFFFF00, 0xFF00FF, 0x808000, 0x000080, 0xFFFF00};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DefaultSourceColor(i), colors[i]) << i;
}

}  // namespace
}  // namespace zrv
