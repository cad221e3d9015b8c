// The closed-library device against the fake library; each test body runs
// in a child process of its own (the library stays loaded once loaded).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "device/Tavro_Report.h"
#include "foundation/Clock.h"
#include "foundation/ProcessRunner.h"
#include "transport_net/Tavro_YDW_Device.h"
#include "transport_net/YdwTestSupport.h"

namespace zrv {
namespace {

using testing::CountOf;
using testing::FakeTavrom;
using testing::FakeYdwPath;
using testing::kFakeYdwFolder;
using testing::LogFile;
using testing::RunInChild;
using testing::TempFolder;
using testing::YdwConfig;
using testing::YdwRecord;

// The system's ping program, answered from a script.
class PingRunner : public IProcessRunner {
 public:
  // Answers for a host that is up or down by setting exit status and output together, so it fits
  // whichever of them the device judges by. Started stays true in both cases: the program ran, the
  // host did not reply. The host is taken from the last argument.
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args, int64_t) override {
    ++calls;
    lastHost = args.empty() ? std::string() : args.back();
    TProcessResult r;
    r.Started = true;
    r.ExitStatus = reachable ? 0 : 1;
    r.Output = reachable ? "PING " + lastHost + "\n64 bytes from " + lastHost + ": icmp_seq=1\n"
                         : "PING " + lastHost + "\n\n1 packets transmitted, 0 received";
    (void)program;
    return r;
  }
  bool reachable = true;
  int calls = 0;
  std::string lastHost;
};

// Loggers, clock, ping and the fake library around one device.
struct Rig {
  // The folder has to be set before a device exists, because the library is loaded while the
  // device is being built. The configuration of mode 3 and 1000 ms is what makes the header word
  // 0x3900 after an open.
  Rig() {
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    fake.SetValue("local_device_id", 7);
    fake.SetConfig(YdwConfig(2, 3, 1000, {10e6, 5e6, 0, 0}));
    fake.SetText("error", "lib says no");
  }
  void Create(const std::string& ip = "192.168.1.20", bool libLog = false) {
    dev = std::make_unique<TTavro_YDWDevice>(log.Id(), 4, nullptr, false, ip, libLog);
    // Building the device already calls the library (init_lib, create_lib_id,
    // get_local_device_id); clearing them lets a test compare Calls() with just what it triggers
    // itself.
    fake.ClearCalls();
  }
  bool Open() {
    std::string text;
    return dev->OpenPort(text);
  }

  // Declaration order is part of the setup: the scopes come after the clock and runner they
  // install, the two logs are built one after the other to get neighbouring ids, and dev is last
  // so that it is destroyed first, while the rest is still there for its final log lines and
  // library calls.
  ManualClock clock;
  ScopedClock clockScope{clock};
  PingRunner ping;
  ScopedProcessRunner pingScope{ping};
  LogFile log;
  LogFile stream;  // the logger after the device's: its stream log
  FakeTavrom fake{FakeYdwPath()};
  std::unique_ptr<TTavro_YDWDevice> dev;
};

// The library calls of a complete open, in order. The leading 1 is the id create_lib_id gave out,
// and the configuration is read at the end, which is where the header word gets its values.
constexpr const char* kOpenCalls =
    "open_connection_ipV4(1, 192.168.1.20)\n"
    "get_device_version(1, 1024)\n"
    "disable_all_tracker(1)\n"
    "start_job(1)\n"
    "get_connection_config(1)\n";

TEST(YDWDevice, CreationTakesALibraryIdAndSendsNothing) {
  RunInChild([] {
    Rig r;
    ASSERT_EQ(r.stream.Id(), r.log.Id() + 1);
    r.dev = std::make_unique<TTavro_YDWDevice>(r.log.Id(), 4, nullptr, false, "192.168.1.20", true);
    EXPECT_EQ(r.fake.Calls(), "init_lib(1)\ncreate_lib_id -> 1\nget_local_device_id\n");
    EXPECT_EQ(r.dev->ToString(), "Tavro_YDWDevice: IP=192.168.1.20, GUI-ID=7, PeerType=YDW");
    EXPECT_EQ(r.dev->GetConnectionType(), 13);
    EXPECT_EQ(r.dev->GetPeerType(), TTavro_PeerType::YDW);
    EXPECT_EQ(r.dev->GetLocalDeviceId(), 7);
    EXPECT_FALSE(r.dev->GetPortOpened());
    // CheckDeviceClosed is not the opposite of GetPortOpened: both are false for a device that was
    // never opened.
    EXPECT_FALSE(r.dev->CheckDeviceClosed());
    EXPECT_NE(r.log.Text().find(
                  "TTavro_YDWDevice.Created: Tavro_YDWDevice: IP=192.168.1.20, GUI-ID=7, PeerType=YDW"),
              std::string::npos);
    r.dev.reset();
    const std::string log = r.log.Text();
    const size_t destroy = log.find("TTavro_YDWDevice.Destroy: Tavro_YDWDevice: IP=192.168.1.20");
    const size_t lib = log.find("TYDWLib.Destroy lib_id=1");
    ASSERT_NE(destroy, std::string::npos) << log;
    EXPECT_LT(destroy, lib);
  });
}

TEST(YDWDevice, CreationFailsWithoutTheLibrary) {
  RunInChild([] {
    TempFolder empty;
    TYDWLib::SetLibraryFolder(empty.Path());
    LogFile log;
    try {
      // The constructor throws, so no device exists that could be asked for an error; the
      // exception's text has to say it. ADD_FAILURE is reached only if construction gets through.
      TTavro_YDWDevice dev(log.Id(), 1, nullptr, false, "192.168.1.20", false);
      ADD_FAILURE() << "created without a library";
    } catch (const EYDWLibException& e) {
      EXPECT_STREQ(e.what(), "Load error libtavrom_cdylib.so: not found");
    }
  });
}

TEST(YDWDevice, OpenRunsTheLibrarysSequence) {
  RunInChild([] {
    Rig r;
    r.Create();
    const int64_t before = r.clock.MonotonicMs();
    std::string text = "stale";
    EXPECT_TRUE(r.dev->OpenPort(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(r.fake.Calls(), kOpenCalls);
    // The manual clock stands still unless the code sleeps on it, so the 100 ms come from the
    // pause itself.
    EXPECT_GE(r.clock.MonotonicMs() - before, 100);  // the pause after disable_all_tracker
    EXPECT_EQ(r.ping.lastHost, "192.168.1.20");
    EXPECT_TRUE(r.dev->GetPortOpened());
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x3900);  // mode 3, 1000 ms from the library
    const std::string log = r.log.Text();
    for (const char* line : {"TTavro_YDWDevice.OpenPort: Tavro_YDWDevice: IP=192.168.1.20",
                             "TTavro_YDWDevice.OpenPort -> YDWLib.OpenConnectionIpV4",
                             "TTavro_YDWDevice.OpenPort get version string=YDW fake device 2.3",
                             "TTavro_YDWDevice.OpenPort -> YDWLib.DisableAllTracker",
                             "TTavro_YDWDevice.OpenPort.DisableAllTracker auf Antwort warten -> Sleep(100)",
                             "TTavro_YDWDevice.OpenPort -> YDWLib.StartJob",
                             "TTavro_YDWDevice.OpenPort: StartJob ok", "TTavro_YDWDevice.OpenPort: END"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // Open again: nothing reaches the library.
    r.fake.ClearCalls();
    EXPECT_TRUE(r.dev->OpenPort(text));
    EXPECT_EQ(r.fake.Calls(), "");
    // Still the ping of the first open: an open device returns before the host check.
    EXPECT_EQ(r.ping.calls, 1);
  });
}

TEST(YDWDevice, UnreachableHostIsNotOpened) {
  RunInChild([] {
    Rig r;
    r.Create("10.1.1.1");
    r.ping.reachable = false;
    std::string text;
    EXPECT_FALSE(r.dev->OpenPort(text));
    EXPECT_EQ(text,
              "No connection to network device 10.1.1.1: PING 10.1.1.1\n\n1 packets transmitted, 0 received");
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_Err_ConnectFailed);
    EXPECT_EQ(r.dev->GetErrorText(), text);
    // The ping comes first and ends the open, so the library hears nothing and the closing END
    // entry is missing too. A connection refused by the library does get that entry.
    EXPECT_EQ(r.fake.Calls(), "");
    const std::string log = r.log.Text();
    EXPECT_NE(log.find("ERROR: TTavro_YDWDevice.CheckIP(10.1.1.1): Ping failed (PING 10.1.1.1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: TTavro_YDWDevice.OpenPort failed 10.1.1.1"), std::string::npos);
    EXPECT_EQ(log.find("OpenPort: END"), std::string::npos);
  });
}

TEST(YDWDevice, RefusedConnectionIsNotClosed) {
  RunInChild([] {
    Rig r;
    r.Create();
    r.fake.PushResult("open_connection_ipV4", 11);
    std::string text;
    EXPECT_FALSE(r.dev->OpenPort(text));
    EXPECT_EQ(text, "lib says no #1");
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_Err_ConnectFailed);
    // No close_connection: there is no connection to give back. The text fetched from the library
    // is what OpenPort returns.
    EXPECT_EQ(r.fake.Calls(), "open_connection_ipV4(1, 192.168.1.20)\nget_error_text(1, 1024)\n");
    EXPECT_FALSE(r.dev->GetPortOpened());
    const std::string log = r.log.Text();
    EXPECT_NE(log.find("TTavro_YDWDevice.SetError(EcConnectionRefused) Text=lib says no #1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: TTavro_YDWDevice.OpenPort failed: Tavro_Err_ConnectFailed=lib says no #1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TTavro_YDWDevice.OpenPort: END"), std::string::npos);
  });
}

TEST(YDWDevice, FailedStartJobClosesTheConnection) {
  RunInChild([] {
    Rig r;
    r.Create();
    // By now the connection stands, so unlike a refused one it must be closed again. The error
    // text is fetched before the close, and the start_job result 10, a request timeout, stays the
    // device's error after it.
    r.fake.PushResult("start_job", 10);
    std::string text;
    EXPECT_FALSE(r.dev->OpenPort(text));
    EXPECT_EQ(text, "lib says no #1");
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_Err_RequestTimeout);
    EXPECT_FALSE(r.dev->GetPortOpened());
    const std::string calls = r.fake.Calls();
    EXPECT_TRUE(calls.ends_with("start_job(1)\nget_error_text(1, 1024)\nclose_connection(1)\n")) << calls;
    const std::string log = r.log.Text();
    EXPECT_NE(
        log.find("ERROR: TTavro_YDWDevice.OpenPort.StartJob failed: Tavro_Err_RequestTimeout=lib says no #1"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("TTavro_YDWDevice.OpenPort-> YDWLib.CloseConnection"), std::string::npos);
  });
}

TEST(YDWDevice, FailedDisableAllTrackerSkipsThePauseOnly) {
  RunInChild([] {
    Rig r;
    r.Create();
    // The pause waits for the answer to disable_all_tracker, which is pointless after a failed
    // call, so the clock must not move. The failure is logged as an error but neither stops the
    // open nor remains as the device's error code.
    r.fake.PushResult("disable_all_tracker", 9);
    const int64_t before = r.clock.MonotonicMs();
    EXPECT_TRUE(r.Open());
    EXPECT_EQ(r.clock.MonotonicMs(), before);
    EXPECT_TRUE(r.dev->GetPortOpened());
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_No_Err);
    EXPECT_NE(r.log.Text().find("ERROR: TTavro_YDWDevice.OpenPort.DisableAllTracker failed: "),
              std::string::npos);
  });
}

TEST(YDWDevice, CloseAndOpenAgain) {
  RunInChild([] {
    Rig r;
    r.Create();
    EXPECT_TRUE(r.dev->ClosePort());  // closed already: nothing happens
    EXPECT_EQ(r.fake.Calls(), "");
    ASSERT_TRUE(r.Open());
    r.fake.ClearCalls();
    EXPECT_TRUE(r.dev->ClosePort());
    EXPECT_EQ(r.fake.Calls(), "close_connection(1)\n");
    EXPECT_FALSE(r.dev->GetPortOpened());
    EXPECT_NE(r.log.Text().find("TTavro_YDWDevice.Close: CloseConnection=EcNoError"), std::string::npos);
    r.fake.ClearCalls();
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.fake.Calls(), kOpenCalls);
    // A failing close still leaves the device closed.
    r.fake.PushResult("close_connection", 12);
    // The caller gets false for result 12, yet the device no longer counts as open; otherwise the
    // next OpenPort would take it for open and return without calling the library.
    EXPECT_FALSE(r.dev->ClosePort());
    EXPECT_FALSE(r.dev->GetPortOpened());
    EXPECT_NE(r.log.Text().find("TTavro_YDWDevice.Close: CloseConnection=EcClosed"), std::string::npos);
  });
}

TEST(YDWDevice, CommandsChangeTheHeaderWordAtOnce) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    // The highest hex digit of the header word is the mode and the next one the interval: 9 stands
    // for 1000 ms, 6 for 100 ms. So 0x3900 becomes 0x3600 here and 0x1600 after the mode command,
    // without a data record having to arrive first.
    EXPECT_TRUE(r.dev->DeviceWrite("\x26"));  // 100 ms
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x3600);
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_No_Err);
    EXPECT_NE(
        r.log.Text().find(
            "TTavro_YDWDevice.DeviceWrite.SetCommand: libRes=EcNoError, oldHeader=3900, newHeader=3600"),
        std::string::npos);
    EXPECT_TRUE(r.dev->DeviceWrite("\x41"));  // mode 1
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x1600);

    // Not translated: refused, header unchanged.
    EXPECT_FALSE(r.dev->DeviceWrite("\x2E"));
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_CmdIgnored);
    EXPECT_EQ(r.dev->GetErrorText(), "Command ignored");
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x1600);
    std::string log = r.log.Text();
    // libRes is empty because the command never got as far as the library, so old and new header
    // are equal.
    EXPECT_NE(log.find("libRes=, oldHeader=1600, newHeader=1600"), std::string::npos) << log;
    EXPECT_NE(log.find("TTavro_YDWDevice.SetError() Text=Command ignored"), std::string::npos) << log;

    // Rejected by the library: its text, header unchanged.
    r.fake.PushResult("set_connection_config", 7);
    EXPECT_FALSE(r.dev->DeviceWrite("\x29"));
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_YDW_Error);
    EXPECT_EQ(r.dev->GetErrorText(), "lib says no #1");
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x1600);

    // An accepted command clears the error.
    EXPECT_TRUE(r.dev->DeviceWrite("\x32"));
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_No_Err);
    EXPECT_EQ(r.dev->GetErrorText(), "");
  });
}

TEST(YDWDevice, LibraryResultsBecomeDeviceResults) {
  struct Case {
    uint8_t lib;
    Tavro_Result tavro;
  };
  // A pure mapping, so it needs no child process. 6 to 9 share the general Tavro_YDW_Error, and so
  // do the values tried around the specific ones: 14 after 13, 19 and 21 on either side of 20, and
  // 255, the end of uint8_t.
  const Case cases[] = {{0, Tavro_No_Err},
                        {1, Tavro_YDW_BufferToSmall},
                        {2, Tavro_Err_BadFormat},
                        {3, Tavro_YDW_LibIdNotFound},
                        {4, Tavro_YDW_LastError},
                        {5, Tavro_System_Err},
                        {6, Tavro_YDW_Error},
                        {7, Tavro_YDW_Error},
                        {8, Tavro_YDW_Error},
                        {9, Tavro_YDW_Error},
                        {10, Tavro_Err_RequestTimeout},
                        {11, Tavro_Err_ConnectFailed},
                        {12, Tavro_Err_Disconnected},
                        {13, Tavro_Err_DataTransferInterrupted},
                        {14, Tavro_YDW_Error},
                        {19, Tavro_YDW_Error},
                        {20, Tavro_CmdIgnored},
                        {21, Tavro_YDW_Error},
                        {255, Tavro_YDW_Error}};
  for (const Case& c : cases) EXPECT_EQ(YDWResultToTavro(c.lib), c.tavro) << int(c.lib);
}

TEST(YDWDevice, ErrorStateFromLibraryResults) {
  RunInChild([] {
    Rig r;
    r.Create();
    // Results 5 and 4 point to a second number that SetError fetches from the library: for 5 the
    // system's error, 111 here, for 4 the library's own, -42. Result 4 also sets the system error
    // back to 0, so a value from an earlier failure does not linger.
    r.fake.SetValue("last_os_error", 111);
    r.fake.SetValue("last_error", -42);
    r.dev->SetError(uint8_t{5});
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_System_Err);
    EXPECT_EQ(r.dev->GetSystemLastError(), 111u);
    EXPECT_EQ(r.dev->GetErrorText(), "lib says no #1");
    r.dev->SetError(uint8_t{4});
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_YDW_LastError);
    EXPECT_EQ(r.dev->GetLastLibError(), -42);
    EXPECT_EQ(r.dev->GetSystemLastError(), 0u);
    r.dev->SetError(uint8_t{0});
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_No_Err);
    EXPECT_EQ(r.dev->GetErrorText(), "");

    // Makes the text lookup inside SetError fail with 3. That is logged on its own and must not
    // replace the error being set: the code still comes from 12.
    r.fake.PushResult("get_error_text", 3);
    r.dev->SetError(uint8_t{12});
    EXPECT_EQ(r.dev->GetErrorCode(), Tavro_Err_Disconnected);
    const std::string log = r.log.Text();
    EXPECT_NE(log.find("ERROR: TTavro_YDWDevice.SetError: GetErrorText failed EcLibIdNotFound"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TTavro_YDWDevice.SetError(EcClosed) Text=lib says no #1"), std::string::npos) << log;
  });
}

TEST(YDWDevice, DataRecords) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    // Text() hands out what was logged since the last call, so this drops earlier entries.
    r.stream.Text();
    // Two channels of 16 bytes each: byte 0 opens channel 0 and byte 16 channel 1. The 11000000 in
    // the stream log is the start of channel 0 in hex.
    std::string phases(32, '\0');
    phases[0] = 0x11;
    phases[16] = 0x22;
    r.fake.PushData(0, YdwRecord(5000, 5, 2, 16, phases));
    TYDWDataRecord rec{};
    EXPECT_EQ(r.dev->GetData(rec), Tavro_No_Err);
    EXPECT_EQ(rec.ms, 5000u);
    EXPECT_EQ(rec.channel_count, 2);
    EXPECT_EQ(r.dev->GetChannelCount(), 2);
    EXPECT_NE(r.stream.Text().find("5000, 5, 2, 16 (1): 11000000"), std::string::npos);

    // Library errors: the record stays, the error carries the library's text.
    r.fake.PushData(13, YdwRecord(6000, 6, 1, 8));
    // A library result other than 0 makes GetData leave the caller's record alone, although the
    // fake supplied one for 6000 ms, and nothing is written to the stream log for it.
    EXPECT_EQ(r.dev->GetData(rec), Tavro_Err_DataTransferInterrupted);
    EXPECT_EQ(rec.ms, 5000u);
    EXPECT_EQ(r.dev->GetErrorText(), "lib says no #1");
    r.fake.PushData(7, YdwRecord(6000, 6, 1, 8));
    EXPECT_EQ(r.dev->GetData(rec), Tavro_YDW_Error);
    r.fake.PushData(1, YdwRecord(6000, 6, 1, 8));
    EXPECT_EQ(r.dev->GetData(rec), Tavro_YDW_BufferToSmall);
    EXPECT_EQ(r.stream.Text(), "");

    // No data waiting: success with an empty record.
    EXPECT_EQ(r.dev->GetData(rec), Tavro_No_Err);
    // An empty queue is no error, so a caller tells it from a record by channel_count 0.
    EXPECT_EQ(rec.channel_count, 0);
  });
}

TEST(YDWDevice, ReportDataForTheReportDevice) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    IYDWReportSource& source = *r.dev;
    EXPECT_EQ(source.GetHeaderWord(), 0x3900);
    // More bytes than the first record uses: 3 channels of 16 bytes make 48 of the 64, and the
    // rest must not reach Values. The second record fills the area, 8 * 8 = 64. Phase follows the
    // size per channel, true for 16 bytes and false for 8.
    std::string phases(64, '\x5A');
    r.fake.PushData(0, YdwRecord(1234, 1, 3, 16, phases));
    TYDWReportData data;
    EXPECT_EQ(source.GetReportData(data), Tavro_No_Err);
    EXPECT_EQ(data.Ms, 1234u);
    EXPECT_EQ(data.ChannelCount, 3);
    EXPECT_TRUE(data.Phase);
    EXPECT_EQ(data.Values, std::string(48, '\x5A'));  // only the channels the record holds
    r.fake.PushData(0, YdwRecord(1300, 1, 8, 8, phases));
    EXPECT_EQ(source.GetReportData(data), Tavro_No_Err);
    EXPECT_FALSE(data.Phase);
    EXPECT_EQ(data.Values.size(), 64u);
    r.fake.PushData(12, YdwRecord(1400, 1, 1, 8));
    data = {};
    EXPECT_EQ(source.GetReportData(data), Tavro_Err_Disconnected);
    EXPECT_EQ(data.ChannelCount, 0);
  });
}

TEST(YDWDevice, RecordsThatDoNotFitAreRefused) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    struct Case {
      int32_t channels;
      int32_t size;
      const char* why;
    };
    // The library reports success for these, so the refusal is the device's own check. The value
    // area ends at 64 bytes: 5 * 16 = 80 and 9 * 8 = 72 are over it, while 8 * 8 passes in
    // ReportDataForTheReportDevice. 2 * 4096 would be over it too but is named an invalid size, so
    // the size is judged before the product.
    for (const Case& c : {Case{-1, 16, "YDW data record: invalid channel count -1"},
                          Case{5, 16, "YDW data record: 5 channels of 16 bytes exceed the record"},
                          Case{9, 8, "YDW data record: 9 channels of 8 bytes exceed the record"},
                          Case{2, 0, "YDW data record: invalid size per channel 0"},
                          Case{2, -16, "YDW data record: invalid size per channel -16"},
                          Case{2, 4096, "YDW data record: invalid size per channel 4096"}}) {
      r.fake.PushData(0, YdwRecord(9000, 9, c.channels, c.size));
      TYDWDataRecord rec{};
      // A mark that must survive, as a refused record may not be copied even in part.
      rec.ms = 1;
      EXPECT_EQ(r.dev->GetData(rec), Tavro_Err_BadFormat) << c.why;
      EXPECT_EQ(rec.ms, 1u);
      EXPECT_EQ(r.dev->GetErrorCode(), Tavro_Err_BadFormat);
      EXPECT_EQ(r.dev->GetErrorText(), c.why);
      EXPECT_NE(r.log.Text().find(std::string("ERROR: TTavro_YDWDevice.GetData: ") + c.why),
                std::string::npos);
    }
  });
}

TEST(YDWDevice, NominalFrequencies) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    TChannelValues freqs{};
    r.dev->GetNominalFreqs(freqs);
    EXPECT_EQ(freqs[0], 10e6);
    EXPECT_EQ(freqs[1], 5e6);
    EXPECT_NE(r.log.Text().find("TTavro_YDWDevice.GetNominalFreqs [10000000;5000000;0;"), std::string::npos);
    // Gives 100 to 2400 for the 24 channels. The library's configuration has four places, so 100
    // to 400 arrive there while the log lists the full set; mode 3 and 1000 ms must come through
    // unchanged.
    for (size_t i = 0; i < freqs.size(); ++i) freqs[i] = 100.0 * (i + 1);
    r.dev->SetNominalFreqs(freqs);
    EXPECT_EQ(r.fake.GetConfig(), YdwConfig(2, 3, 1000, {100, 200, 300, 400}));
    const std::string log = r.log.Text();
    EXPECT_NE(log.find("TTavro_YDWDevice.SetNominalFreqs [100;200;300;400;500;"), std::string::npos) << log;
    EXPECT_NE(log.find(";2400]"), std::string::npos);
  });
}

// The whole road: the library's records become reports of the report
// device, and a command sent through it changes the report id at once.
TEST(YDWDevice, ReportDeviceReadsRecordsAndSendsCommands) {
  RunInChild([] {
    Rig r;
    r.Create();
    ASSERT_TRUE(r.Open());
    TTavro_ReportDevice rd(r.dev.get());
    ASSERT_TRUE(rd.BoundGetReportStruct() == &TTavro_ReportDevice::YDWGetReportStruct);

    std::string phases(32, '\0');
    const int64_t whole[2] = {5, -7};
    const double fraction[2] = {0.25, 0.5};
    // A phase channel is an int64_t with the whole part followed by a double with the fraction:
    // channel 1 has -7 at byte 16 and 0.5 at byte 24. memcpy avoids alignment and aliasing trouble
    // in the string's buffer.
    for (int i = 0; i < 2; ++i) {
      std::memcpy(phases.data() + 16 * i, &whole[i], 8);
      std::memcpy(phases.data() + 16 * i + 8, &fraction[i], 8);
    }
    r.fake.PushData(0, YdwRecord(5000, 5, 2, 16, phases));
    TTavro_ReportStruct rep;
    rd.GetReportStruct(rep);
    ASSERT_EQ(rep.GetKind(), TTavro_ReportKind::Phase) << rep.ToDebugText();
    EXPECT_EQ(rep.GetReportId(), 0x3900);
    EXPECT_EQ(rep.GetValueCount(), 2);
    EXPECT_EQ(rep.GetPhases()[1], (TTavro_Phase{-7, 0.5}));
    EXPECT_EQ(rep.GetMs(), 5000);

    // Tavro_No_Err means accepted, not done: the command is sent from within GetReportStruct, and
    // it takes two calls here, as the first one finds no record and gives a report of kind None.
    ASSERT_EQ(rd.SendCommand("\x26"), Tavro_No_Err);
    rd.GetReportStruct(rep);  // nothing waiting; a command step is due
    EXPECT_EQ(rep.GetKind(), TTavro_ReportKind::None);
    rd.GetReportStruct(rep);  // the step: the command reaches the library
    EXPECT_EQ(r.dev->GetHeaderWord(), 0x3600);
    EXPECT_EQ(r.fake.GetConfig(), YdwConfig(2, 3, 100, {10e6, 5e6, 0, 0}));

    std::string doubles(16, '\0');
    const double values[2] = {1.5, -2.5};
    std::memcpy(doubles.data(), values, 16);
    r.fake.PushData(0, YdwRecord(5100, 5, 2, 8, doubles));
    rd.GetReportStruct(rep);
    ASSERT_EQ(rep.GetKind(), TTavro_ReportKind::Double);
    // The report id is the device's header word, hence the value the command has just set. Eight
    // bytes per channel make the report a Double.
    EXPECT_EQ(rep.GetReportId(), 0x3600);
    EXPECT_EQ(rep.GetDoubles()[1], -2.5);

    r.fake.PushData(13, YdwRecord(0, 0, 0, 0));
    rd.GetReportStruct(rep);
    EXPECT_EQ(rep.GetErrorCode(), Tavro_Err_DataTransferInterrupted);
    EXPECT_EQ(rep.GetErrorText(), "lib says no #1");

    r.fake.PushData(1, YdwRecord(0, 0, 0, 0));
    rd.GetReportStruct(rep);
    // Two translations in a row: library result 1 is Tavro_YDW_BufferToSmall at the device, and
    // the report device turns that into its receive buffer overflow. Result 13 above keeps the
    // device's code.
    EXPECT_EQ(rep.GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);

    // 7 * 16 = 112 bytes, over the 64 of a record: the device's refusal and its text arrive in the
    // report unchanged.
    r.fake.PushData(0, YdwRecord(5200, 5, 7, 16));
    rd.GetReportStruct(rep);
    EXPECT_EQ(rep.GetErrorCode(), Tavro_Err_BadFormat);
    EXPECT_EQ(rep.GetErrorText(), "YDW data record: 7 channels of 16 bytes exceed the record");
  });
}

}  // namespace
}  // namespace zrv
