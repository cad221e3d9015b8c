// Connection strings: the grammar, and which device the factory asks for
// with which parameters, or which error a bad string gives.
#include <gtest/gtest.h>

#include <optional>

#include "foundation/Tavro_Convert.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {
namespace {

// One connection string and all that splitting it must yield. The flags default to false, so a row
// names only the options it turns on.
struct SplitCase {
  std::string text;
  Tavro_Result code;
  // 255 stands for no user, and it is also what an unusable number such as 7, 0 or one too long to
  // convert gives; the string itself is still accepted.
  uint8_t userID;
  std::string host;
  std::string port;
  bool isHost = false;
  bool isYDW = false;
  bool libLog = false;
  bool loop = false;
  bool wait = false;
};

using ConnectionStringSplit = SourceFixture;

TEST_F(ConnectionStringSplit, TableOfForms) {
  // The string is cut at a colon after its options are taken off. TCP and ARCHIVE prefixes stay in
  // the host, and the port takes the whole rest, archive times included. The prefixes YDW:/,
  // RawQMJ:/ and HOST:/ are removed instead. Case matters for HOST:/ and LIBLOG, so
  // "host:/counter-lab" is split at its first colon and "liblog" stays in the host, while USERID
  // and the replay options are found in either case and in any order.
  const SplitCase cases[] = {
      {" 192.168.1.20:5000 ", Tavro_No_Err, 255, "192.168.1.20", "5000"},
      {"\t192.168.1.20\r\n", Tavro_No_Err, 255, "192.168.1.20", ""},
      {"tcp:10.0.0.2:4711", Tavro_No_Err, 255, "tcp:10.0.0.2", "4711"},
      {"ARCHIVE:10.0.0.2:4711 20240101_120000;20240101_130000", Tavro_No_Err, 255, "ARCHIVE:10.0.0.2",
       "4711 20240101_120000;20240101_130000"},
      {"DemoData USERID=2", Tavro_No_Err, 2, "DemoData", ""},
      {"DemoData userid=3", Tavro_No_Err, 3, "DemoData", ""},
      {"DemoData USERID=7", Tavro_No_Err, 255, "DemoData", ""},
      {"DemoData USERID=0", Tavro_No_Err, 255, "DemoData", ""},
      {"DemoData USERID=99999999999999999999", Tavro_No_Err, 255, "DemoData", ""},
      {"DemoData USERID=", Tavro_No_Err, 255, "DemoData", ""},
      {"YDW:/10.0.0.5 LIBLOG", Tavro_No_Err, 255, "10.0.0.5", "", false, true, true},
      {"YDW:/10.0.0.5", Tavro_No_Err, 255, "10.0.0.5", "", false, true, false},
      {"YDW:/10.0.0.5 liblog", Tavro_No_Err, 255, "10.0.0.5 liblog", "", false, true, false},
      {"RawQMJ:/192.168.1.7:0", Tavro_No_Err, 255, "192.168.1.7", "0"},
      {"HOST:/counter-lab:6000 USERID=4", Tavro_No_Err, 4, "counter-lab", "6000", true},
      {"host:/counter-lab", Tavro_No_Err, 255, "host", "/counter-lab"},
      {"/dev/ttyUSB0:9600 USERID=1", Tavro_No_Err, 1, "/dev/ttyUSB0", "9600"},
      {"rec.bin LOOP_FOR_EVER WAIT_INTERVAL", Tavro_No_Err, 255, "rec.bin", "", false, false, false, true,
       true},
      {"rec.bin wait_interval loop_for_ever USERID=2", Tavro_No_Err, 2, "rec.bin", "", false, false, false,
       true, true},
      {"rec.bin USERID=3 LOOP_FOR_EVER", Tavro_No_Err, 3, "rec.bin", "", false, false, false, true, false},
      {"CAN:REDIR 0", Tavro_No_Err, 255, "CAN", "REDIR 0"},
      {":4711", Tavro_Err_BadFormat, 255, "", ""},
      {"  :", Tavro_Err_BadFormat, 255, "", ""},
      {"", Tavro_No_Err, 255, "", ""},
  };
  for (const SplitCase& c : cases) {
    uint8_t userID = 0;
    // Start values that no row expects, so an output left untouched is noticed, even for the
    // strings that give an error.
    std::string host = "old", port = "old";
    EXPECT_EQ(source->SplitConnectionString(c.text, userID, host, port), c.code) << c.text;
    EXPECT_EQ(userID, c.userID) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    // One source splits all the rows, so these checks also show that the flags of an earlier
    // string are cleared: the row after "LIBLOG" expects the library log to be off again.
    EXPECT_EQ(source->GetIsHost(), c.isHost) << c.text;
    EXPECT_EQ(source->GetIsYDW(), c.isYDW) << c.text;
    EXPECT_EQ(source->GetYDWLibLog(), c.libLog) << c.text;
    EXPECT_EQ(source->GetLoopForEver(), c.loop) << c.text;
    EXPECT_EQ(source->GetWaitInterval(), c.wait) << c.text;
  }
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: invalid UserID 7"));
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: invalid UserID 0"));
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: invalid UserID 99999999999999999999"));
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString extract UserID failed"));
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: LOOP FOR EVER"));
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: WAIT INTERVALL"));
}

TEST_F(ConnectionStringSplit, ExistingFileWithAColonStaysWhole) {
  // The file has to exist for this test, because its existence decides whether the colon is part
  // of a name or a separator.
  const std::string file = folder.File("run:1.bin", "data");
  uint8_t userID = 0;
  std::string host, port;
  // The option is removed before the file is looked up; with it attached no such file would be
  // found.
  EXPECT_EQ(source->SplitConnectionString(file + " LOOP_FOR_EVER", userID, host, port), Tavro_No_Err);
  EXPECT_EQ(host, file);
  EXPECT_EQ(port, "");
  EXPECT_TRUE(Logged("TSourceItem[1].SplitConnectionString: FileExists " + file));

  // The same shape of name without a file behind it is split at the colon, so "none:2.bin" gives
  // host "none" and port "2.bin".
  const std::string missing = (folder.Path() / "none:2.bin").string();
  EXPECT_EQ(source->SplitConnectionString(missing, userID, host, port), Tavro_No_Err);
  EXPECT_EQ(host, (folder.Path() / "none").string());
  EXPECT_EQ(port, "2.bin");
}

// ---------------------------------------------------------------------------
// Factory: the device kind and its parameters per string

struct FactoryCase {
  std::string text;
  Tavro_Result code;
  std::optional<TSourceDeviceKind> kind;  // none: no device asked for
  std::string host;
  // 0 when the string names no port, and also when it names port 0.
  uint16_t port = 0;
  // Filled only for the HOST form, where the host becomes the resolved address and the name is
  // kept beside it.
  std::string hostName;
  std::string errorText;  // checked when not empty
};

class ConnectionStringFactory : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    // Both entries exist before any string is opened, as ports and USB counters are found by their
    // enumerated name. The pointers are kept to compare them with the entry that the factory
    // passes on.
    serial = &host.Enumerate("/dev/ttyUSB0", Tavro_Serial);
    usb = &host.Enumerate("Tavro QMJ2 ABC", Tavro_CDC);
  }
  FakeDevice* serial = nullptr;
  FakeDevice* usb = nullptr;
};

TEST_F(ConnectionStringFactory, EachFormOpensItsDevice) {
  using K = TSourceDeviceKind;
  // Unlike the split, the factory removes the tcp: and archive: prefixes, in either case, and
  // turns the port into a number; 65535 is the largest that passes. The simulator needs no
  // address, so its host stays empty.
  const FactoryCase cases[] = {
      {" 192.168.1.20:5000 ", Tavro_No_Err, K::NetworkModule, "192.168.1.20", 5000, "", ""},
      {"192.168.1.20", Tavro_No_Err, K::NetworkModule, "192.168.1.20", 0, "", ""},
      {"RawQMJ:/192.168.1.7:0", Tavro_No_Err, K::NetworkModule, "192.168.1.7", 0, "", ""},
      {"tcp:10.0.0.2:4711", Tavro_No_Err, K::TcpDevice, "10.0.0.2", 4711, "", ""},
      {"TCP:10.0.0.2:65535", Tavro_No_Err, K::TcpDevice, "10.0.0.2", 65535, "", ""},
      {"ARCHIVE:10.0.0.2:4711 20240101_120000;20240101_130000", Tavro_No_Err, K::TcpArchive, "10.0.0.2", 4711,
       "", ""},
      {"archive:10.0.0.2:4711 20240101_120000", Tavro_No_Err, K::TcpArchive, "10.0.0.2", 4711, "", ""},
      {"DemoData USERID=2", Tavro_No_Err, K::Simulator, "", 0, "", ""},
      {"YDW:/10.0.0.5 LIBLOG", Tavro_No_Err, K::ClosedLibrary, "10.0.0.5", 0, "", ""},
      {"HOST:/localhost:7000", Tavro_No_Err, K::NetworkModule, "127.0.0.1", 7000, "localhost", ""},
      {"HOST:/localhost", Tavro_No_Err, K::NetworkModule, "127.0.0.1", 0, "localhost", ""},
  };
  for (const FactoryCase& c : cases) {
    // Cleared for each row, so that exactly one call proves that the string led to one device and
    // no second kind was tried.
    creators.Calls.clear();
    EXPECT_EQ(Open(c.text), c.code) << c.text << ": " << source->GetErrorText();
    // Has to be an ASSERT, since Last() would have nothing to return after a failed open.
    ASSERT_EQ(creators.Calls.size(), 1u) << c.text;
    const CreatorCall& call = creators.Last();
    EXPECT_EQ(call.Kind, *c.kind) << c.text;
    EXPECT_EQ(call.Params.Host, c.host) << c.text;
    EXPECT_EQ(call.Params.Port, c.port) << c.text;
    EXPECT_EQ(call.Params.HostName, c.hostName) << c.text;
    EXPECT_EQ(call.Params.LogId, source->LogId()) << c.text;
    EXPECT_EQ(call.Params.MultiID, 1) << c.text;
    // The source reports the type that belongs to the kind asked for, so both must come from the
    // same row.
    EXPECT_EQ(source->GetConnectionType(), ConnectionTypeOf(*c.kind)) << c.text;
    EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection END")) << c.text;
  }
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection hostname localhost -> 127.0.0.1"));
}

TEST_F(ConnectionStringFactory, ArchiveTimesAndClosedLibraryLog) {
  ASSERT_EQ(Open("ARCHIVE:10.0.0.2:4711 20240101_120000;20240101_130000"), Tavro_No_Err);
  EXPECT_DOUBLE_EQ(creators.Last().Params.StartTime, ArchiveTimeStrToDateTime("20240101_120000"));
  EXPECT_DOUBLE_EQ(creators.Last().Params.EndTime, ArchiveTimeStrToDateTime("20240101_130000"));
  // Times are counted in days, so the hour between 12:00 and 13:00 is 1/24, about 0.0417. The
  // tolerance allows for rounding in large day numbers.
  EXPECT_NEAR(creators.Last().Params.EndTime - creators.Last().Params.StartTime, 1.0 / 24, 1e-9);
  ASSERT_EQ(Open("ARCHIVE:10.0.0.2:4711 20240101_120000"), Tavro_No_Err);
  // An end time left out is passed on as 0 and is no error, whereas a missing start time is one.
  EXPECT_EQ(creators.Last().Params.EndTime, 0.0);
  ASSERT_EQ(Open("YDW:/10.0.0.5 LIBLOG"), Tavro_No_Err);
  EXPECT_TRUE(creators.Last().Params.LibLog);
  // Opened again without the option to show that the log setting does not stick to the source.
  ASSERT_EQ(Open("YDW:/10.0.0.5"), Tavro_No_Err);
  EXPECT_FALSE(creators.Last().Params.LibLog);
}

TEST_F(ConnectionStringFactory, BadStringsGiveTheirErrors) {
  const FactoryCase cases[] = {
      {":4711", Tavro_Err_BadFormat, {}, "", 0, "", ""},
      {"tcp:counter-lab:4711", Tavro_Err_BadFormat, {}, "", 0, "", "Invalid TCP-Server address: "},
      {"TCP:10.0.0.2:70000", Tavro_Err_BadFormat, {}, "", 0, "", "Invalid TCP-Server address: "},
      {"TCP:10.0.0.2", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device TCP not found"},
      {"ARCHIVE:10.0.0.2:4711", Tavro_Err_BadFormat, {}, "", 0, "", "TCP-Archive StartTime missing: "},
      {"ARCHIVE:counter:4711 20240101_120000",
       Tavro_Err_BadFormat,
       {},
       "",
       0,
       "",
       "Invalid TCP-Server address: "},
      {"ARCHIVE:10.0.0.2:4711 2024", Tavro_Err_BadFormat, {}, "", 0, "", "Invalid TCP-Archive StartTime: "},
      {"ARCHIVE:10.0.0.2:4711 20240101_120000;x",
       Tavro_Err_BadFormat,
       {},
       "",
       0,
       "",
       "Invalid TCP-Archive EndTime: "},
      {"HOST:/localhost:fast", Tavro_Err_BadFormat, {}, "", 0, "", "Invalid port: "},
      {"demodata", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device demodata not found"},
      {"CAN:REDIR 0", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device CAN not found"},
      {"192.168.1.300", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device 192.168.1.300 not found"},
      {"none", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device none not found"},
      {"TCW122B-CM: 10.0.0.9", Tavro_DeviceNotFound, {}, "", 0, "", "Tavro Device TCW122B-CM not found"},
  };
  for (const FactoryCase& c : cases) {
    creators.Calls.clear();
    EXPECT_EQ(Open(c.text), c.code) << c.text;
    // The string must be rejected before a device is built, not by a device that fails to open.
    EXPECT_TRUE(creators.Calls.empty()) << c.text;
    EXPECT_FALSE(source->HasDevice()) << c.text;
    // An empty text means that the row does not check the message, as for ":4711".
    if (!c.errorText.empty()) {
      EXPECT_EQ(source->GetErrorText(), c.errorText) << c.text;
    }
  }
}

TEST_F(ConnectionStringFactory, UnknownHostNameIsNotFound) {
  // The top-level domain "invalid" is reserved and never resolves, so the outcome does not depend
  // on the network the test runs in.
  EXPECT_EQ(Open("HOST:/no-such-host.invalid:5000"), Tavro_DeviceNotFound);
  EXPECT_TRUE(creators.Calls.empty());
  // Searching backwards from position 0 is a test for a prefix; what follows the name in the
  // message is left open.
  EXPECT_EQ(source->GetErrorText().rfind("Host name no-such-host.invalid not found", 0), 0u)
      << source->GetErrorText();
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection hostname not found no-such-host.invalid"));
}

TEST_F(ConnectionStringFactory, EnumeratedPortsAndUsbCounters) {
  struct Case {
    std::string text;
    TSourceDeviceKind kind;
    FakeDevice* entry;
    // 115200 is the fallback for a port that is left out, is not a number or is 0, so only "9600"
    // changes it.
    uint32_t baud;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0:9600", TSourceDeviceKind::Serial, serial, 9600},
      {"/dev/ttyUSB0", TSourceDeviceKind::Serial, serial, 115200},
      {"/dev/ttyUSB0:fast", TSourceDeviceKind::Serial, serial, 115200},
      {"/dev/ttyUSB0:0", TSourceDeviceKind::Serial, serial, 115200},
      {"Tavro QMJ2 ABC USERID=2", TSourceDeviceKind::Usb, usb, 115200},
  };
  for (const Case& c : cases) {
    creators.Calls.clear();
    Open(c.text);  // the outcome depends on the user check, tested on its own
    ASSERT_EQ(creators.Calls.size(), 1u) << c.text;
    EXPECT_EQ(creators.Last().Kind, c.kind) << c.text;
    // Compares pointers: the factory must hand over the enumerated entry itself, not just one with
    // the same name.
    EXPECT_EQ(creators.Last().Params.Entry, c.entry) << c.text;
    EXPECT_EQ(creators.Last().Params.Baud, c.baud) << c.text;
  }
}

TEST_F(ConnectionStringFactory, RecordedFileWithReplayOptions) {
  // The explicit length fixes the content at two bytes, whatever they are.
  const std::string file = folder.File("run.bin", std::string("\x70\x01", 2));
  ASSERT_EQ(Open(file + " LOOP_FOR_EVER WAIT_INTERVAL"), Tavro_No_Err) << source->GetErrorText();
  ASSERT_EQ(creators.Calls.size(), 1u);
  EXPECT_EQ(creators.Last().Kind, TSourceDeviceKind::File);
  EXPECT_EQ(creators.Last().Params.Host, file);
  // The loop option travels to the device in its parameters, while the waiting option is read back
  // from the source.
  EXPECT_TRUE(creators.Last().Params.LoopForEver);
  EXPECT_TRUE(source->GetWaitInterval());
  EXPECT_TRUE(source->IsFileSource());
  // The second open uses the same source and file without options, so both settings must return to
  // off.
  ASSERT_EQ(Open(file), Tavro_No_Err);
  EXPECT_FALSE(creators.Last().Params.LoopForEver);
  EXPECT_FALSE(source->GetWaitInterval());
}

}  // namespace
}  // namespace zrv::testing
