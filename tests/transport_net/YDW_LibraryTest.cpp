// The binding against the fake closed library. Every test that loads a
// library runs in a child process of its own (RunInChild).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/YDW_Library.h"
#include "transport_net/YdwTestSupport.h"

namespace zrv {
namespace {

using testing::CountOf;
using testing::FakeTavrom;
using testing::FakeYdwPath;
using testing::kFakeYdwFolder;
using testing::kFakeYdwMissingFolder;
using testing::LogFile;
using testing::RunInChild;
using testing::TempFolder;
using testing::YdwConfig;
using testing::YdwRecord;

TEST(YDWLibraryPath, DefaultIsTheBareName) {
  // Only paths: nothing is loaded here.
  EXPECT_EQ(TYDWLib::GetLibraryPath(), "libtavrom_cdylib.so");
  TYDWLib::SetLibraryFolder("/opt/vendor");
  EXPECT_EQ(TYDWLib::GetLibraryPath(), "/opt/vendor/libtavrom_cdylib.so");
  TYDWLib::SetLibraryFolder("/opt/vendor/");
  EXPECT_EQ(TYDWLib::GetLibraryPath(), "/opt/vendor/libtavrom_cdylib.so");
  // The folder belongs to the class, not to an object, so it is put back for whatever runs later
  // in this process.
  TYDWLib::SetLibraryFolder("");
  EXPECT_EQ(TYDWLib::GetLibraryPath(), "libtavrom_cdylib.so");
  EXPECT_FALSE(TYDWLib::IsLoaded());
}

// The loader reads LD_LIBRARY_PATH once at process start, so this test runs
// itself again in a fresh process whose search path holds the fake library.
constexpr const char* kSearchPathMarker = "ZRV_YDW_SEARCH_PATH_RUN";

TEST(YDWLibraryLoad, LibraryOnTheLoadersSearchPathIsFound) {
  // Without the marker this is the first run, which only starts the second one. The marker is what
  // stops the new process from starting yet another.
  if (std::getenv(kSearchPathMarker) == nullptr) {
    RunInChild([] {
      const std::string filter = "--gtest_filter=YDWLibraryLoad.LibraryOnTheLoadersSearchPathIsFound";
      const std::string searchPath = "LD_LIBRARY_PATH=" + kFakeYdwFolder;
      const std::string marker = std::string(kSearchPathMarker) + "=1";
      std::vector<char*> env;
      // An inherited LD_LIBRARY_PATH is left out, since with two entries of that name the fake's
      // folder might not be the one that counts.
      for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
      env.push_back(const_cast<char*>(searchPath.c_str()));
      env.push_back(const_cast<char*>(marker.c_str()));
      env.push_back(nullptr);
      char* argv[] = {const_cast<char*>("test_transport_net"), const_cast<char*>(filter.c_str()), nullptr};
      ::execve("/proc/self/exe", argv, env.data());
      // Reached only if execve fails. On success the new program takes over this child process,
      // and its exit status becomes the child's.
      ADD_FAILURE() << "execve failed: " << std::strerror(errno);
    });
    return;
  }
  // From here on the code runs in the fresh process, so the library loaded below does not stay
  // behind in the process of the other tests.
  LogFile log;
  // A folder set but empty: the installed library is taken instead.
  TempFolder empty;
  TYDWLib::SetLibraryFolder(empty.Path());
  TYDWLib::LoadInitYDWLibrary(false, log.Id());
  EXPECT_TRUE(TYDWLib::IsLoaded());
  EXPECT_TRUE(TYDWLib::GetLoadError().empty());
  std::string version;
  TYDWLib::GetVersionDate(version);
  // GetVersionDate gives this text when no library is loaded, so any other answer shows that the
  // call got through to one.
  EXPECT_NE(version, "libtavrom_cdylib.so not loaded");
}

TEST(YDWLibraryLoad, MissingLibraryIsReportedAndTriedAgainLater) {
  RunInChild([] {
    TempFolder empty;
    LogFile log;
    TYDWLib::SetLibraryFolder(empty.Path());
    try {
      TYDWLib::LoadInitYDWLibrary(false, log.Id());
      ADD_FAILURE() << "loaded a library that is not there";
    } catch (const EYDWLibException& e) {
      EXPECT_STREQ(e.what(), "Load error libtavrom_cdylib.so: not found");
    }
    // After the failed load the static calls still work without a library: the version call gives
    // a fixed text and the device id is 0.
    EXPECT_FALSE(TYDWLib::IsLoaded());
    EXPECT_EQ(TYDWLib::GetLoadError(), "Load error libtavrom_cdylib.so: not found");
    std::string version;
    TYDWLib::GetVersionDate(version);
    EXPECT_EQ(version, "libtavrom_cdylib.so not loaded");
    EXPECT_EQ(TYDWLib::GetLocalDeviceId(), 0);
    // The constructor and Enumerate_ydw_ipV4 both try to load the library themselves, so they fail
    // with the same exception type instead of going on without one.
    EXPECT_THROW(TYDWLib lib(false), EYDWLibException);
    std::vector<std::string> list;
    EXPECT_THROW(TYDWLib::Enumerate_ydw_ipV4(list, log.Id()), EYDWLibException);

    // The loader's search path (the default) holds no library either.
    TYDWLib::SetLibraryFolder("");
    EXPECT_THROW(TYDWLib::LoadInitYDWLibrary(false, log.Id()), EYDWLibException);

    // An earlier failure is not final: once the folder is right, the next call loads the library.
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    TYDWLib::LoadInitYDWLibrary(true, log.Id());
    EXPECT_TRUE(TYDWLib::IsLoaded());
    const std::string text = log.Text();
    // The three lines come from the three direct calls to LoadInitYDWLibrary. The constructor was
    // given no logger, and Enumerate_ydw_ipV4 logs under its own name. Only the last call got as
    // far as the init line.
    EXPECT_EQ(CountOf(text, "TYDWLib.LoadInitYDWLibrary: load YDW library"), 3) << text;
    EXPECT_EQ(CountOf(text, "TYDWLib.LoadInitYDWLibrary: init YDW library, logToFile=True"), 1) << text;
  });
}

TEST(YDWLibraryLoad, AllEntryPointsOrNone) {
  RunInChild([] {
    LogFile log;
    TYDWLib::SetLibraryFolder(kFakeYdwMissingFolder);
    try {
      TYDWLib::LoadInitYDWLibrary(false, log.Id());
      ADD_FAILURE() << "a library without dbg_log_running_jobs was taken";
    } catch (const EYDWLibException& e) {
      // The message names the entry point that could not be resolved, while a missing file gives
      // just "not found".
      EXPECT_STREQ(e.what(), "Load error libtavrom_cdylib.so: dbg_log_running_jobs: not found");
    }
    EXPECT_FALSE(TYDWLib::IsLoaded());
    EXPECT_EQ(TYDWLib::GetLoadError(), "Load error libtavrom_cdylib.so: dbg_log_running_jobs: not found");
    std::string version;
    TYDWLib::GetVersionDate(version);
    EXPECT_EQ(version, "libtavrom_cdylib.so not loaded");
    // The refused copy was closed again: the complete one loads in its place.
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    // The constructor loads and initialises the library on its own, then asks it for an id. The
    // call list below shows that order, with the false passed on as init_lib(0).
    TYDWLib lib(false);
    EXPECT_TRUE(TYDWLib::IsLoaded());
    FakeTavrom fake(FakeYdwPath());
    EXPECT_EQ(fake.Calls(), "init_lib(0)\ncreate_lib_id -> 1\n");
  });
}

TEST(YDWLibraryLoad, LoadsAndInitialisesOnce) {
  RunInChild([] {
    LogFile log;
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    TYDWLib::LoadInitYDWLibrary(true, log.Id());
    // The library is loaded already, so this call changes nothing: its false does not reach the
    // library, and the call list holds just the init_lib(1) of the first call.
    TYDWLib::LoadInitYDWLibrary(false, log.Id());
    TYDWLib lib(false);
    FakeTavrom fake(FakeYdwPath());
    EXPECT_EQ(fake.Calls(), "init_lib(1)\ncreate_lib_id -> 1\n");
    const std::string text = log.Text();
    const size_t load = text.find("TYDWLib.LoadInitYDWLibrary: load YDW library");
    const size_t init = text.find("TYDWLib.LoadInitYDWLibrary: init YDW library, logToFile=True");
    const size_t again = text.find("TYDWLib.LoadInitYDWLibrary: library already loaded");
    // This must be an ASSERT: npos is the largest size_t, so with the last line missing, init <
    // again would hold for any init found. A missing load or init line fails the comparisons by
    // itself.
    ASSERT_NE(again, std::string::npos) << text;
    EXPECT_LT(load, init);
    EXPECT_LT(init, again);
    EXPECT_TRUE(TYDWLib::GetLoadError().empty());

    fake.SetText("version_date", "tavrom 3.1 2025-02-03");
    std::string version;
    TYDWLib::GetVersionDate(version);
    EXPECT_EQ(version, "tavrom 3.1 2025-02-03");
    // The value needs more than 32 bits, so a narrowing anywhere on the way would show.
    fake.SetValue("local_device_id", 1234567890123LL);
    EXPECT_EQ(TYDWLib::GetLocalDeviceId(), 1234567890123LL);
  });
}

TEST(YDWLibraryEnumerate, LoadsWhenNeededAndSplitsTheList) {
  RunInChild([] {
    LogFile log;
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    FakeTavrom fake(FakeYdwPath());  // shares the copy the binding loads below
    fake.SetText("enumerate", "192.168.1.20:5025; 10.0.0.7; 10.0.0.8:x");
    // The entry already in the list shows that results are appended, so a caller who wants a fresh
    // list has to clear it first.
    std::vector<std::string> list = {"kept"};
    EXPECT_EQ(TYDWLib::Enumerate_ydw_ipV4(list, log.Id()), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "192.168.1.20:5025", "10.0.0.7", "10.0.0.8:x"}));
    // No create_lib_id appears, because enumerating is a static call that needs no library object.
    // The 1024 is the buffer size the library is told.
    EXPECT_EQ(fake.Calls(), "init_lib(0)\nenumerate_ydw_ipV4(1024)\n");
    std::string text = log.Text();
    EXPECT_NE(text.find("TYDWLib.Enumerate_ydw_ipV4: load YDW library"), std::string::npos) << text;
    EXPECT_NE(text.find("TYDWLib.Enumerate_ydw_ipV4: init YDW library, logToFile=False"), std::string::npos);

    // Loaded now: no second init; an empty answer adds nothing.
    fake.SetText("enumerate", "");
    list.clear();
    EXPECT_EQ(TYDWLib::Enumerate_ydw_ipV4(list, log.Id()), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(CountOf(fake.Calls(), "init_lib"), 1);

    // More than the 1024 bytes the library is given: result 1, list cut short.
    std::string many;
    // Ten entries of 15 characters and ninety of 16 make 1590, well over 1024. About 64 whole
    // entries fit, which is why the size is checked only against 10 and 100.
    for (int i = 0; i < 100; ++i) many += "10.0.0." + std::to_string(i) + ":1024; ";
    fake.SetText("enumerate", many);
    EXPECT_EQ(TYDWLib::Enumerate_ydw_ipV4(list, log.Id()), 1);
    EXPECT_GT(list.size(), 10u);
    EXPECT_LT(list.size(), 100u);
    EXPECT_EQ(list.front(), "10.0.0.0:1024");
  });
}

// A loaded binding with one library object and the fake's controls.
struct Bound {
  Bound() {
    // The folder has to be set before the object is made, because the constructor loads the
    // library from it.
    TYDWLib::SetLibraryFolder(kFakeYdwFolder);
    lib = std::make_unique<TYDWLib>(false);
    lib->SetLogId(log.Id());
    // Drops the init_lib and create_lib_id calls made so far, so a test sees only the calls it
    // causes itself.
    fake.ClearCalls();
  }
  // Declared before lib and so destroyed after it: the destructor of TYDWLib still writes its
  // Destroy line to this logger.
  LogFile log;
  std::unique_ptr<TYDWLib> lib;
  // Member initialisers run before the constructor body, so the fake opens the library first and
  // the binding then shares that copy.
  FakeTavrom fake{FakeYdwPath()};
};

TEST(YDWLibraryInstance, LibraryIdsAndDefaults) {
  RunInChild([] {
    Bound b;
    // Ids count up from 1 in each process. As every test here has its own child, the object in
    // Bound gets id 1, which the expected call texts rely on.
    EXPECT_EQ(b.lib->GetLibId(), 1u);
    TYDWLib second(false);
    EXPECT_EQ(second.GetLibId(), 2u);
    EXPECT_EQ(b.lib->GetChannelCount(), 0);
    EXPECT_EQ(b.lib->GetConfig().mode, 3);
    EXPECT_EQ(b.lib->GetHeaderWord(), 0xFF00);          // interval 0 is not on the ladder
    EXPECT_EQ(b.fake.Calls(), "create_lib_id -> 2\n");  // nothing sent to a device
    b.lib.reset();
    EXPECT_NE(b.log.Text().find("TYDWLib.Destroy lib_id=1"), std::string::npos);
  });
}

TEST(YDWLibraryInstance, CommandTranslation) {
  RunInChild([] {
    Bound b;
    // The high half of the first byte picks the field: 2 the interval, 3 the channel count, 4 the
    // mode. The low half is the value, for intervals the ladder index: 0x29 is index 9, 1000 ms.
    // 0x3F takes the count from the next byte, so 3F 0C means 12 channels, and 3F alone means 0.
    // Anything not understood returns 20 and leaves the configuration as it was.
    struct Case {
      std::string cmd;
      uint8_t result;
      uint8_t channels;
      uint8_t mode;
      uint16_t interval;
      const char* logLine;
    };
    // Applied one after the other; each changes one field of the configuration.
    const Case cases[] = {
        {"\x29", 0, 0, 3, 1000, "TYDWLib.SetCommand: interval ok"},
        {"\x20", 0, 0, 3, 1, "TYDWLib.SetCommand: change interval to 1 ms -> SetConnectionConfig"},
        {"\x2D", 0, 0, 3, 20000, "TYDWLib.SetCommand: change interval to 20000 ms -> SetConnectionConfig"},
        {"\x35", 0, 5, 3, 20000, "TYDWLib.SetCommand: change channel_count to 5 -> SetConnectionConfig"},
        {std::string("\x3F\x0C", 2), 0, 12, 3, 20000, "TYDWLib.SetCommand: channel_count ok"},
        {"\x3F", 0, 0, 3, 20000, "TYDWLib.SetCommand: change channel_count to 0 -> SetConnectionConfig"},
        {std::string("\x30\x07\x01", 3), 0, 0, 3, 20000, "TYDWLib.SetCommand: 300701"},
        {"\x42", 0, 0, 2, 20000, "TYDWLib.SetCommand: change mode to 2 -> SetConnectionConfig"},
        {"\x45", 0, 0, 5, 20000, "TYDWLib.SetCommand: mode ok"},
        {"\x2E", 20, 0, 5, 20000, "ERROR: TYDWLib.SetCommand: cmd ignored"},
        {"\x2F", 20, 0, 5, 20000, "TYDWLib.SetCommand: 2F"},
        {"\x46", 20, 0, 5, 20000, "TYDWLib.SetCommand: 46"},
        {"\x1F", 20, 0, 5, 20000, "TYDWLib.SetCommand: 1F"},
        {"\x7F", 20, 0, 5, 20000, "TYDWLib.SetCommand: 7F"},
        {"", 20, 0, 5, 20000, "TYDWLib.SetCommand: "},
    };
    for (const Case& c : cases) {
      b.fake.ClearCalls();
      EXPECT_EQ(b.lib->SetCommand(c.cmd), c.result) << StrToHex(c.cmd);
      const TYDWConnectionConfig config = b.lib->GetConfig();
      EXPECT_EQ(config.channel_count, c.channels) << StrToHex(c.cmd);
      EXPECT_EQ(config.mode, c.mode) << StrToHex(c.cmd);
      EXPECT_EQ(config.interval_ms, c.interval) << StrToHex(c.cmd);
      const std::string calls = b.fake.Calls();
      // An accepted command sends the configuration exactly once, even if it changes nothing, as
      // 30 07 01 does with the count already at 0. A refused one sends nothing.
      EXPECT_EQ(CountOf(calls, "set_connection_config(1, "), c.result == 0 ? 1 : 0) << calls;
      if (c.result == 0) {
        // The library received exactly what the binding now holds.
        const auto held = b.fake.GetConfig();
        EXPECT_EQ(held, YdwConfig(c.channels, c.mode, c.interval)) << StrToHex(c.cmd);
      }
      // Text() returns only what was written since the last call, so a line found here belongs to
      // this command and not to an earlier one.
      const std::string log = b.log.Text();
      EXPECT_NE(log.find(c.logLine), std::string::npos) << StrToHex(c.cmd) << "\n" << log;
    }
    // Mode 5 and 20000 ms (index 13, hex D) are still in force after the refused commands at the
    // end of the table.
    EXPECT_EQ(b.lib->GetHeaderWord(), 0x5D00);
  });
}

TEST(YDWLibraryInstance, IntervalCommandLogsOldAndNewConfig) {
  RunInChild([] {
    Bound b;
    EXPECT_EQ(b.lib->SetCommand("\x29"), 0);
    const std::string log = b.log.Text();
    // The line break in the expected text proves that nothing follows the command bytes on that
    // line.
    EXPECT_NE(log.find("TYDWLib.SetCommand: 29\r\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("TYDWLib.SetCommand: config old=channel_count=0, mode=3, interval_ms=0, "
                 "nom_freqs=0;0;0;0;, new=channel_count=0, mode=3, interval_ms=1000, nom_freqs=0;0;0;0;"),
        std::string::npos)
        << log;
    EXPECT_EQ(b.lib->GetHeaderWord(), 0x3900);
  });
}

TEST(YDWLibraryInstance, LoginCredentialNeverReachesTheLog) {
  RunInChild([] {
    Bound b;
    EXPECT_EQ(b.lib->SetCommand(std::string("\x05\x12") + "SECRET42"), 20);
    const std::string log = b.log.Text();
    // The two leading bytes stay readable, and each of the eight characters after them becomes two
    // stars, one per hex digit.
    EXPECT_NE(log.find("TYDWLib.SetCommand: 0512****************"), std::string::npos) << log;
    // These are the hex digits of "SECRET", the form in which the command bytes would stand in the
    // log if they were not masked.
    EXPECT_EQ(log.find("534543524554"), std::string::npos) << log;
  });
}

TEST(YDWLibraryInstance, RejectedConfigurationLeavesTheCopyUnchanged) {
  RunInChild([] {
    Bound b;
    b.fake.SetText("error", "not now");
    b.fake.PushResult("set_connection_config", 9);
    EXPECT_EQ(b.lib->SetCommand("\x29"), 9);
    // The binding changes its own copy only after the library has accepted the new configuration,
    // so the two do not drift apart.
    EXPECT_EQ(b.lib->GetConfig().interval_ms, 0);
    // This call also uses up the log written so far, so the text read further down covers the
    // frequency call alone.
    EXPECT_EQ(b.log.Text().find("interval ok"), std::string::npos);

    TChannelValues freqs{};
    for (size_t i = 0; i < freqs.size(); ++i) freqs[i] = 1000.0 * (i + 1);
    b.fake.PushResult("set_connection_config", 11);
    // The failure is not visible at the call itself. It shows in the log and in the frequencies
    // read back, which are still 0.
    b.lib->SetNominalFreqs(freqs);
    TChannelValues back{};
    b.lib->GetNominalFreqs(back);
    EXPECT_EQ(back[0], 0.0);
    const std::string log = b.log.Text();
    EXPECT_NE(
        log.find(
            "ERROR: TYDWLib.SetNominalFreqs: SetConnectionConfig failed EcConnectionRefused: not now #1"),
        std::string::npos)
        << log;
  });
}

TEST(YDWLibraryInstance, NominalFrequenciesOnlyFirstFourReachTheLibrary) {
  RunInChild([] {
    Bound b;
    TChannelValues freqs{};
    for (size_t i = 0; i < freqs.size(); ++i) freqs[i] = 1e6 * (i + 1);
    b.lib->SetNominalFreqs(freqs);
    EXPECT_EQ(b.fake.GetConfig(), YdwConfig(0, 3, 0, {1e6, 2e6, 3e6, 4e6}));
    TChannelValues back;
    // The -1 fill shows that GetNominalFreqs writes every slot: those past the fourth must come
    // back as 0, not be left alone.
    back.fill(-1.0);
    b.lib->GetNominalFreqs(back);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], i < 4 ? 1e6 * (i + 1) : 0.0) << i;
  });
}

TEST(YDWLibraryInstance, StartJobTakesTheLibrarysConfiguration) {
  RunInChild([] {
    Bound b;
    b.fake.SetConfig(YdwConfig(2, 0, 100, {10e6, 5e6, 0, 0}));
    EXPECT_EQ(b.lib->StartJob(), 0);
    // The configuration is read back after the job has started, and it replaces the binding's
    // defaults.
    EXPECT_EQ(b.fake.Calls(), "start_job(1)\nget_connection_config(1)\n");
    EXPECT_EQ(b.lib->GetChannelCount(), 2);
    // Mode 0 and 100 ms (ladder index 6) give 0x0600.
    EXPECT_EQ(b.lib->GetHeaderWord(), 0x0600);
    TChannelValues freqs;
    b.lib->GetNominalFreqs(freqs);
    EXPECT_EQ(freqs[0], 10e6);
    EXPECT_EQ(freqs[1], 5e6);
    const std::string log = b.log.Text();
    EXPECT_NE(log.find("TYDWLib.StartJob lib_id=1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TYDWLib.StartJob -> getconnectionconfig"), std::string::npos);
    EXPECT_NE(log.find("TYDWLib.StartJob lib_id=1, config=channel_count=2, mode=0, interval_ms=100, "
                       "nom_freqs=10000000;5000000;0;0;"),
              std::string::npos)
        << log;
  });
}

TEST(YDWLibraryInstance, StartJobFailures) {
  RunInChild([] {
    Bound b;
    b.fake.SetConfig(YdwConfig(2, 0, 100));
    b.fake.PushResult("start_job", 10);
    EXPECT_EQ(b.lib->StartJob(), 10);
    // If the start fails, the configuration is not asked for.
    EXPECT_EQ(b.fake.Calls(), "start_job(1)\n");
    EXPECT_NE(b.log.Text().find("TYDWLib.StartJob lib_id=1 failed EcTimedOut"), std::string::npos);

    // A failing get_connection_config scribbles over its record: not taken.
    b.fake.PushResult("get_connection_config", 8);
    // The job start itself succeeds here. The 8 comes from reading the configuration, and StartJob
    // passes it on as its own result.
    EXPECT_EQ(b.lib->StartJob(), 8);
    EXPECT_EQ(b.lib->GetChannelCount(), 0);
    EXPECT_EQ(b.lib->GetConfig().mode, 3);
    TYDWConnectionConfig config = YDWDefaultConfig();
    config.channel_count = 77;
    b.fake.PushResult("get_connection_config", 8);
    EXPECT_EQ(b.lib->GetConnectionConfig(config), 8);
    // The caller's struct is written only on success, so the 77 set above survives.
    EXPECT_EQ(config.channel_count, 77);
  });
}

TEST(YDWLibraryInstance, DataRecordsCrossWithTheirLayout) {
  RunInChild([] {
    Bound b;
    std::string data;
    // Two channels of 16 bytes take 32 bytes, 0xA0 to 0xBF, so the first and last byte checked
    // below mark both ends of the data.
    for (int i = 0; i < 32; ++i) data += static_cast<char>(0xA0 + i);
    b.fake.PushData(0, YdwRecord(123456789012ULL, 42, 2, 16, data));
    TYDWDataRecord rec{};
    EXPECT_EQ(b.lib->GetData(rec), 0);
    // A value above 32 bits shows that the 64-bit field crosses whole and the fields after it keep
    // their places.
    EXPECT_EQ(rec.ms, 123456789012ULL);
    EXPECT_EQ(rec.sec, 42u);
    EXPECT_EQ(rec.channel_count, 2);
    EXPECT_EQ(rec.bytes_per_channel, 16);
    EXPECT_EQ(rec.data[0], 0xA0);
    EXPECT_EQ(rec.data[31], 0xBF);
    EXPECT_TRUE(YDW_IsPhaseData(rec));

    // A failing call leaves the caller's record alone but is logged.
    b.fake.PushData(13, YdwRecord(999, 1, 1, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(b.lib->GetData(rec), 13);
    EXPECT_EQ(rec.ms, 123456789012ULL);
    const std::string log = b.log.Text();
    EXPECT_NE(log.find("TYDWLib.GetData=123456789012, 42, 2, 16 (1): A0A1"), std::string::npos) << log;
    EXPECT_NE(log.find("TYDWLib.GetData=999, 1, 1, 8 (1): 0102030405060708"), std::string::npos) << log;

    // No data waiting: an empty record.
    EXPECT_EQ(b.lib->GetData(rec), 0);
    EXPECT_EQ(rec.channel_count, 0);
  });
}

TEST(YDWLibraryInstance, ConnectionCallsAndTexts) {
  RunInChild([] {
    Bound b;
    EXPECT_EQ(b.lib->OpenConnectionIpV4("192.168.1.20"), 0);
    EXPECT_EQ(b.lib->DisableAllTracker(), 0);
    b.fake.PushResult("close_connection", 12);
    EXPECT_EQ(b.lib->CloseConnection(), 12);
    EXPECT_EQ(b.fake.Calls(),
              "open_connection_ipV4(1, 192.168.1.20)\ndisable_all_tracker(1)\nclose_connection(1)\n");

    std::string text = "old";
    b.fake.SetText("device_version", "YDW-4 fw 1.2.3");
    EXPECT_EQ(b.lib->GetDeviceVersion(text), 0);
    EXPECT_EQ(text, "YDW-4 fw 1.2.3");
    b.fake.SetText("error", "device busy");
    b.fake.PushResult("get_device_version", 9);
    EXPECT_EQ(b.lib->GetDeviceVersion(text), 9);
    // On failure the text is emptied, not left at the old version, and the library's error text
    // goes to the log.
    EXPECT_EQ(text, "");
    EXPECT_NE(b.log.Text().find("ERROR: TYDWLib.GetDeviceVersion failed EcError: device busy #1"),
              std::string::npos);

    // The error text is taken whatever get_error_text answers.
    b.fake.PushResult("get_error_text", 3);
    EXPECT_EQ(b.lib->GetErrorText(text), 3);
    EXPECT_EQ(text, "device busy #1");
    // A text longer than the 1024 bytes told is cut by the library, not overrun.
    b.fake.SetText("error", std::string(3000, 'x'));
    EXPECT_EQ(b.lib->GetErrorText(text), 1);
    // Of the 1024 bytes one goes to the terminating zero, which leaves 1023 characters. The 1
    // returned above is EcBufferTooSmall.
    EXPECT_EQ(text, std::string(1023, 'x'));

    b.fake.SetValue("last_error", -17);
    b.fake.SetValue("last_os_error", 111);
    EXPECT_EQ(b.lib->GetLastError(), -17);
    EXPECT_EQ(b.lib->GetLastOSError(), 111);
  });
}

}  // namespace
}  // namespace zrv
