// The device configuration dialog's rules without a screen, and the remote
// login token, as tables.
#include <gtest/gtest.h>

#include <set>

#include "dialogs/ConfigDeviceInput.h"

namespace zrv {
namespace {

// A set of inputs that passes the checks for both device generations. A test changes single
// fields, so a reported fault can come from that change alone. A new field that is checked needs a
// valid value here, or unrelated cases will fail.
TConfigInputs ValidInputs() {
  TConfigInputs in;
  in.IP = "192.168.1.10";
  in.Subnet = "255.255.255.0";
  in.Gateway = "192.168.1.1";
  in.CANRx = "00000123";
  in.CANTx = "00000124";
  in.Name = "QMJ2-lab";
  in.BaudRate = "115200";
  in.PPIInterval = 8;
  in.PPIOffset = "0";
  return in;
}

TEST(ConfigDeviceInput, GroupsByGenerationAndFirmware) {
  struct Case {
    bool esp;
    int32_t fw;
    bool cf, hard, ppi, can;
  };
  // The firmware number matters for the ESP rows: 108 has neither start condition nor PPI, 113 has
  // the start condition, and 114 has both. CAN belongs to the other generation.
  const Case cases[] = {
      {false, 117, true, false, false, true},
      {true, 108, false, false, false, false},
      {true, 113, false, true, false, false},
      {true, 114, false, true, true, false},
  };
  for (const Case& c : cases) {
    const TConfigGroups g = ConfigGroupsFor(c.esp, c.fw);
    SCOPED_TRACE(c.fw);
    EXPECT_EQ(g.CFIP, c.cf);
    EXPECT_EQ(g.CFNickName, c.cf);
    // The ESP address and serial groups depend on the generation alone, so they are present even
    // with firmware 108.
    EXPECT_EQ(g.ESPIP, c.esp);
    EXPECT_EQ(g.ESPSerial, c.esp);
    EXPECT_EQ(g.ESPHard, c.hard);
    EXPECT_EQ(g.ESPPPI, c.ppi);
    EXPECT_EQ(g.CAN, c.can);
  }
}

TEST(ConfigDeviceInput, ChangeMask) {
  const TConfigGroups esp = ConfigGroupsFor(true, 114);
  const TConfigGroups cf = ConfigGroupsFor(false, 117);
  const TConfigGroups esp108 = ConfigGroupsFor(true, 108);
  struct Case {
    const char* what;
    TConfigGroups groups;
    TConfigMarks marks;
    uint32_t mask;
  };
  // Builds marks with the flags one setter turns on, which keeps each case on a single line. The
  // parameter is generic because every lambda has its own type.
  auto m = [](auto set) {
    TConfigMarks marks;
    set(marks);
    return marks;
  };
  // A mark counts only if the device has the group it belongs to, otherwise it adds nothing to the
  // mask. Several marks are joined: subnet and gateway together give 0x0018. Static IP and the
  // start condition share bit 0x0020, because both are stored in the same word.
  const Case cases[] = {
      {"none", esp, {}, 0},
      {"ip", cf, m([](TConfigMarks& x) { x.IP = true; }), 0x0004},
      {"subnet+gw", cf, m([](TConfigMarks& x) { x.Subnet = x.Gateway = true; }), 0x0018},
      {"static ip", esp, m([](TConfigMarks& x) { x.StaticIP = true; }), 0x0020},
      {"static ip on cf", cf, m([](TConfigMarks& x) { x.StaticIP = true; }), 0},
      {"hard combo", esp, m([](TConfigMarks& x) { x.HardInterval = true; }), 0x0020},
      {"hard combo before 109", esp108, m([](TConfigMarks& x) { x.HardMode = true; }), 0},
      {"can rx ext", cf, m([](TConfigMarks& x) { x.CANRxExt = true; }), 0x0040},
      {"can tx", cf, m([](TConfigMarks& x) { x.CANTx = true; }), 0x0080},
      {"nick", cf, m([](TConfigMarks& x) { x.Name = true; }), 0x0100},
      {"host", esp, m([](TConfigMarks& x) { x.Name = true; }), 0x0100},
      {"baud", esp, m([](TConfigMarks& x) { x.BaudRate = true; }), 0x0800},
      {"baud on cf", cf, m([](TConfigMarks& x) { x.BaudRate = true; }), 0},
      {"ppi", esp, m([](TConfigMarks& x) { x.PPIUser = true; }), 0x2000},
      {"ppi before 114", esp108, m([](TConfigMarks& x) { x.PPIOffset = true; }), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigChangeMask(c.groups, c.marks), c.mask) << c.what;
}

TEST(ConfigDeviceInput, CheckInputs) {
  const TConfigGroups esp = ConfigGroupsFor(true, 114);
  const TConfigGroups cf = ConfigGroupsFor(false, 117);
  struct Case {
    const char* what;
    TConfigGroups groups;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(TConfigInputs&);
    std::string text;
    TConfigField first;
  };
  // Faults are joined with ", " in field order, and the first one also decides the field returned.
  // An empty field is "Missing", a wrong one is "Invalid" and quoted. Baud rates must be multiples
  // of 100, so 115250 fails. A field whose group is absent is not checked, as with the baud rate
  // on cf.
  const Case cases[] = {
      {"valid", esp, [](TConfigInputs&) {}, "", TConfigField::None},
      {"three faults", esp,
       [](TConfigInputs& in) {
         in.IP = "1.2.3";
         in.Subnet = "";
         in.Name = "";
       },
       "Invalid input IP address: 1.2.3, Missing input Subnetmask, Missing input Host name",
       TConfigField::IP},
      {"gateway", cf, [](TConfigInputs& in) { in.Gateway = "1.2.3.256"; },
       "Invalid input Standard gateway: 1.2.3.256", TConfigField::Gateway},
      {"can rx", cf, [](TConfigInputs& in) { in.CANRx = "12G"; }, "Invalid input CAN Receive ID: 12G",
       TConfigField::CANRx},
      {"can tx missing", cf, [](TConfigInputs& in) { in.CANTx = ""; }, "Missing input CAN Transmit ID",
       TConfigField::CANTx},
      {"can too long", cf, [](TConfigInputs& in) { in.CANTx = "123456789"; },
       "Invalid input CAN Transmit ID: 123456789", TConfigField::CANTx},
      {"empty nick allowed on cf", cf, [](TConfigInputs& in) { in.Name = ""; }, "", TConfigField::None},
      {"pasted name", cf, [](TConfigInputs& in) { in.Name = "lab 1"; }, "Invalid input Name: lab 1",
       TConfigField::Name},
      {"name too long", esp, [](TConfigInputs& in) { in.Name = std::string(41, 'a'); },
       "Invalid input Name: " + std::string(41, 'a'), TConfigField::Name},
      {"name non-ascii", esp, [](TConfigInputs& in) { in.Name = "m\xC3\xBCller"; },
       "Invalid input Name: m\xC3\xBCller", TConfigField::Name},
      {"baud missing", esp, [](TConfigInputs& in) { in.BaudRate = ""; }, "Missing input Baud rate",
       TConfigField::BaudRate},
      {"baud not 100s", esp, [](TConfigInputs& in) { in.BaudRate = "115250"; },
       "Invalid input Baud rate: 115250", TConfigField::BaudRate},
      {"baud ignored on cf", cf, [](TConfigInputs& in) { in.BaudRate = "x"; }, "", TConfigField::None},
      {"ppi 500 of 500 ms", esp,
       [](TConfigInputs& in) {
         // Interval index 8 stands for 500 ms, and the offset must be smaller than the interval:
         // 500 is refused and 499 passes.
         in.PPIInterval = 8;
         in.PPIOffset = "500";
       },
       "PPI offset too large", TConfigField::PPIOffset},
      {"ppi 499 of 500 ms", esp,
       [](TConfigInputs& in) {
         in.PPIInterval = 8;
         in.PPIOffset = "499";
       },
       "", TConfigField::None},
      {"no ppi offset 1", esp,
       [](TConfigInputs& in) {
         // Index 0 means no interval, so any positive offset is already too large, while the
         // baseline offset of 0 would pass.
         in.PPIInterval = 0;
         in.PPIOffset = "1";
       },
       "PPI offset too large", TConfigField::PPIOffset},
      {"ppi 19999 of 20 s", esp,
       [](TConfigInputs& in) {
         // 19999 ms is less than the 20 s of index 13 and is refused nevertheless, so the interval
         // is not the offset's only upper limit.
         in.PPIInterval = 13;
         in.PPIOffset = "19999";
       },
       "PPI offset too large", TConfigField::PPIOffset},
      {"ppi negative", esp, [](TConfigInputs& in) { in.PPIOffset = "-1"; }, "PPI offset too large",
       TConfigField::PPIOffset},
      {"ppi text", esp, [](TConfigInputs& in) { in.PPIOffset = "1x"; }, "Invalid input PPI offset: 1x",
       TConfigField::PPIOffset},
      {"ppi empty", esp, [](TConfigInputs& in) { in.PPIOffset = ""; }, "Missing input PPI offset",
       TConfigField::PPIOffset},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh valid inputs, so an edit cannot carry over to the next one.
    TConfigInputs in = ValidInputs();
    c.edit(in);
    TConfigField first = TConfigField::None;
    EXPECT_EQ(CheckConfigInputs(c.groups, in, first), c.text) << c.what;
    EXPECT_EQ(first, c.first) << c.what;
  }
}

TEST(ConfigDeviceInput, StartConditionByte) {
  TTavro_FlashVariables config;
  // The low half of the word comes from the stored features and has to survive. The start
  // condition goes into the top byte.
  config.HardFeature = 0x0011;
  config.HardFeature32 = 0x0011;
  const TConfigGroups esp = ConfigGroupsFor(true, 114);
  struct Case {
    bool user;
    int32_t mode, interval;
    bool dynamic;
    uint32_t word;
  };
  // The top byte holds the mode in its high four bits and the interval in its low four: mode 2
  // with interval 9 gives 0x29. Mode 0 with interval 0 is written as 0x7F, since 0x00 already
  // stands for the default. Bit 6 adds 0x40, turning 0x11 into 0x51.
  const Case cases[] = {
      {true, 0, 0, true, 0x7F000011},    // Phase, 1 ms
      {true, 2, 9, true, 0x29000011},    // Frequency, 1 s
      {false, 2, 9, true, 0x00000011},   // default
      {false, 0, 0, false, 0x00000051},  // static IP sets bit 6
  };
  for (const Case& c : cases) {
    TConfigInputs in = ValidInputs();
    in.HardUser = c.user;
    in.HardMode = c.mode;
    in.HardInterval = c.interval;
    in.DynamicIP = c.dynamic;
    EXPECT_EQ(HardFeatureInput(config, esp, in), c.word);
  }
}

TEST(ConfigDeviceInput, GetConfigAndRoundTrip) {
  TTavro_FlashVariables config;
  config.Valid = true;
  config.Name = "QMJ2-lab";
  config.IPAddress = TFlashAddress::FromText("192.168.1.10");
  config.SubnetMask = TFlashAddress::FromText("255.255.255.0");
  config.Gateway = TFlashAddress::FromText("192.168.1.1");
  config.HardFeature = 0x0059;  // QMJ, serial, static IP
  // The top byte 0x29 must come back as mode 2 and interval 9, and the low half repeats
  // HardFeature.
  config.HardFeature32 = 0x29000059;
  // The top bit marks an extended identifier. The dialog splits it off: the edit shows "00000123"
  // and CANRxExt carries the bit.
  config.CANRxID = 0x80000123;
  config.CANTxID = 0x00000124;
  config.SetBaudRate(57600);
  config.SetPPIInterval(8);
  config.SetPPIOffset(250);
  config.SetPPIUser(true);

  const TConfigGroups esp = ConfigGroupsFor(true, 114);
  // The inputs as read give back the record: Apply says "already set".
  TConfigInputs in = ConfigToInputs(config, true);
  EXPECT_EQ(in.CANRx, "00000123");
  EXPECT_TRUE(in.CANRxExt);
  // 0x0059 contains 0x40, the static IP bit, so the dynamic flag has to be off.
  EXPECT_FALSE(in.DynamicIP);
  EXPECT_EQ(in.HardMode, 2);
  EXPECT_EQ(in.HardInterval, 9);
  EXPECT_EQ(in.BaudRate, "57600");
  // The mask passed in is stored as the record's Flags, here the IP bit, although no input was
  // changed.
  TTavro_FlashVariables same = GetConfigFromInputs(config, esp, in, 0x0004);
  EXPECT_EQ(same.Flags, 0x0004u);
  EXPECT_TRUE(config.IsEqual(same));

  in.IP = "10.0.0.5";
  in.BaudRate = "9600";
  in.PPIOffset = "100";
  // The mask matches the three edits: 0x2000 for PPI, 0x0800 for the baud rate and 0x0004 for the
  // IP address.
  const TTavro_FlashVariables n = GetConfigFromInputs(config, esp, in, 0x2804);
  EXPECT_FALSE(config.IsEqual(n));
  EXPECT_EQ(n.IPAddress.Text, "10.0.0.5");
  EXPECT_EQ(n.IPAddress.Value, 0x0500000Au);
  EXPECT_EQ(n.GetBaudRate(), 9600u);
  EXPECT_EQ(n.GetPPIOffset(), 100);
  EXPECT_EQ(n.PageSize, 1024);

  // An empty address edit gives FFFFFFFF.
  in.Gateway = "";
  EXPECT_EQ(GetConfigFromInputs(config, esp, in, 0).Gateway.Value, 0xFFFFFFFFu);

  // Baud rate 0 shows 115200.
  config.BaudRate100 = 0;
  EXPECT_EQ(ConfigToInputs(config, true).BaudRate, "115200");
}

TEST(ConfigDeviceInput, KeyFilters) {
  struct Case {
    // A filter returns the character to insert, or 0 when the key is to be dropped.
    char (*filter)(char);
    char key;
    char out;
  };
  // The IP filter turns a comma into a point, and the hex filter keeps the case of the letter. The
  // clipboard and Backspace codes tested here must pass, or those keys would be dead in the edits.
  const Case cases[] = {
      {IpKeyFilter, ',', '.'},
      {IpKeyFilter, '.', '.'},
      {IpKeyFilter, '7', '7'},
      {IpKeyFilter, 'a', 0},
      {IpKeyFilter, kKeyCtrlV, kKeyCtrlV},
      {HexKeyFilter, 'f', 'f'},
      {HexKeyFilter, 'F', 'F'},
      {HexKeyFilter, 'g', 0},
      {HexKeyFilter, kKeyBackspace, kKeyBackspace},
      {NameKeyFilter, '-', '-'},
      {NameKeyFilter, 'z', 'z'},
      {NameKeyFilter, '_', 0},
      {NameKeyFilter, ' ', 0},
      {BaudKeyFilter, '9', '9'},
      {BaudKeyFilter, '.', 0},
      {BaudKeyFilter, kKeyCtrlC, kKeyCtrlC},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(c.key), c.out) << int(c.key);
}

TEST(ConfigDeviceInput, ConnectedUsers) {
  // A reply holds four entries of 4 bytes. The lengths are given explicitly because the entries
  // contain zero bytes, at which a plain literal would end.
  const std::string z(4, '\0');
  // The connection code sits in the last byte here and in the first byte for ESP. The parser
  // therefore has to know the generation.
  const std::string usbCF("\0\0\0\x02", 4);
  const std::string usbESP("\x02\0\0\0", 4);
  const std::string ip("\xC0\xA8\x01\x05", 4);  // 192.168.1.5
  struct Case {
    std::string reply;
    bool esp;
    int32_t type;
    std::string server;
    bool valid;
    int32_t count;
    std::string line;
  };
  // Code 2 is usb and 4 is serial, anything else non-zero is shown as an address, and zero is a
  // free place. "(me)" goes to the entry that fits the own connection: type 0 usb, 1 serial, 2
  // network. For network the server's address is compared without its port. Count covers the
  // places in use.
  const Case cases[] = {
      {usbCF + z + z + z, false, 0, "", true, 1, "Connected users:   1: usb (me)  2: ---  3: ---  4: ---"},
      {usbESP + ip + z + z, true, 2, "192.168.1.5:1024", true, 2,
       "Connected users:   1: usb  2: 192.168.1.5 (me)  3: ---  4: ---"},
      {std::string("\0\0\0\x04", 4) + z + z + z, false, 1, "", true, 1,
       "Connected users:   1: serial (me)  2: ---  3: ---  4: ---"},
      {usbCF + z + z, false, 0, "", false, 0, ""},  // 12 bytes: not a user list
      {"", false, 0, "", false, 0, ""},
  };
  for (const Case& c : cases) {
    const TConnectedUsers u = ParseConnectedUsers(c.reply, c.esp, c.type, c.server);
    EXPECT_EQ(u.Valid, c.valid);
    EXPECT_EQ(u.Count, c.count);
    EXPECT_EQ(u.MessageLine, c.line);
  }
  // The server text matches without a port as well. QuestionLines holds the same list with one
  // user to a line.
  const TConnectedUsers two = ParseConnectedUsers(usbESP + ip + z + z, true, 2, "192.168.1.5");
  EXPECT_EQ(two.QuestionLines,
            "Connected users: \r\n          1:  usb\r\n          2:  192.168.1.5 (me)\r\n          3:  ---"
            "\r\n          4:  ---");
}

TEST(ConfigDeviceInput, LoginTokenLayout) {
  struct Case {
    uint32_t number, random;
    std::string token;
  };
  // a = number ^ 3C7D24B1; token r3 r2 a2 a1 r1 a0 r0 a3.
  const Case cases[] = {
      {0x00000000, 0x00000000, std::string("\x00\x00\x7D\x24\x00\xB1\x00\x3C", 8)},
      {0x3C7D24B1, 0x7FFFFFFE, std::string("\x7F\xFF\x00\x00\xFF\x00\xFE\x00", 8)},
      {0x12345678, 0x01020304, std::string("\x01\x02\x49\x72\x03\xC9\x04\x2E", 8)},
  };
  // In the third case the XOR gives 2E4972C9, so a3 = 2E, a2 = 49, a1 = 72 and a0 = C9.
  // Interleaved with the random bytes 01 02 03 04 this yields 01 02 49 72 03 C9 04 2E.
  for (const Case& c : cases) EXPECT_EQ(BuildLoginToken(c.number, c.random), c.token);
  // The command is the two bytes 85 12 followed by the token unchanged.
  EXPECT_EQ(LoginCommand(std::string(8, 'x')), std::string("\x85\x12", 2) + std::string(8, 'x'));

  // Fresh random halves: never above 7F in byte 0, and they differ.
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    const std::string t = BuildLoginToken(0xDEADBEEF, LoginRandom());
    // The cast matters where char is signed: a byte from 0x80 up would be negative and pass the
    // comparison.
    EXPECT_LE(static_cast<uint8_t>(t[0]), 0x7F);
    // Bytes 2, 3, 5 and 7 depend on the number alone, so they must equal those of a token built
    // with random 0.
    const std::string first = BuildLoginToken(0xDEADBEEF, 0);
    EXPECT_EQ(t[2], first[2]);
    EXPECT_EQ(t[3], first[3]);
    EXPECT_EQ(t[5], first[5]);
    EXPECT_EQ(t[7], first[7]);
    tokens.insert(t);
  }
  // The margin of a few tokens allows for chance repeats among the 50.
  EXPECT_GT(tokens.size(), 45u);
}

TEST(ConfigDeviceInput, LoginNumber) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t number;
  };
  // One to eight hex digits in either case are accepted. Nine digits would not fit 32 bits.
  const Case cases[] = {
      {"", false, 0},    {"DeadBeef", true, 0xDEADBEEF}, {"0", true, 0}, {"123456789", false, 0},
      {"12G", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    const std::string err = ParseLoginNumber(c.text, n);
    EXPECT_EQ(err.empty(), c.ok) << c.text;
    // After a refusal the number has no defined meaning for the test, so it is not compared.
    if (c.ok) {
      EXPECT_EQ(n, c.number);
    }
  }
  uint32_t n = 0;
  EXPECT_EQ(ParseLoginNumber("", n), "Password input missing");
}

TEST(ConfigDeviceInput, OpenStringsAfterWrite) {
  // The rest starts at the first colon or blank and includes it, so it can be appended to a new
  // address or name as it is. A text without either, or one with nothing before the colon, gives
  // an empty rest.
  EXPECT_EQ(OpenStringRest("192.168.1.10:1024 -x"), ":1024 -x");
  EXPECT_EQ(OpenStringRest("QMJ-lab"), "");
  EXPECT_EQ(OpenStringRest(":1024"), "");
  EXPECT_EQ(OpenStringRest("name opt"), " opt");
  // The baud rate between the colon and the blank is replaced and the options after it are kept.
  // Without a rate, the new one is appended with a colon.
  EXPECT_EQ(SerialOpenStringWithBaud("/dev/ttyUSB0:115200 -e", "9600"), "/dev/ttyUSB0:9600 -e");
  EXPECT_EQ(SerialOpenStringWithBaud("/dev/ttyUSB0", "9600"), "/dev/ttyUSB0:9600");
}

}  // namespace
}  // namespace zrv
