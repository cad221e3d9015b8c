// Sources from the connection string to report lines over the real devices:
// "DemoData" through the simulator (its thread run cycle by cycle), the
// report device and the decoders, with commands that change what it sends,
// on the source object and through the source API; and the replay of a
// recorded file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/Tavro_Report.h"
#include "device/Tavro_ReportDecoders.h"
#include "source/Gathera.h"
#include "source/PacedSimulatorTestSupport.h"
#include "source/SourceTestSupport.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_FileDevices.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {
namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class SourceEndToEnd : public SourceFixture {
 protected:
  SourceEndToEnd() {
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
    RegisterTransportDevices(host.Registry);
  }
  ~SourceEndToEnd() override { source.reset(); }

  // The registered simulator, its thread paced by the test.
  void PaceTheSimulator() {
    host.Registry.Register(TSourceDeviceKind::Simulator, PacedSimulatorCreator(pacer, 7));
  }

  // Every raw report string the source has now (the text path), up to the
  // first error, whose code and text are kept.
  std::vector<std::string> Reports() {
    std::vector<std::string> reports;
    lastCode = Tavro_No_Err;
    lastText.clear();
    for (int guard = 0; guard < 1000; ++guard) {
      std::string s;
      Tavro_Result code = source->ProcessString(s);
      // An empty answer may be a command step instead of a read: try once more.
      if (code == Tavro_No_Err && s.empty()) code = source->ProcessString(s);
      if (code != Tavro_No_Err) {
        lastCode = code;
        lastText = s;
        break;
      }
      if (s.empty()) break;
      reports.push_back(s);
    }
    return reports;
  }
  // The simulator's reports as decoded lines.
  std::vector<std::string> DemoLines() {
    std::vector<std::string> lines;
    for (const std::string& s : Reports()) {
      std::string line;
      ProcessDemoReport(line, *source, s);
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  Tavro_Result lastCode = Tavro_No_Err;
  std::string lastText;
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
};

TEST_F(SourceEndToEnd, DemoDataDeliversLinesAndTakesCommands) {
  PaceTheSimulator();
  source->SetDecimalSeparator(',');
  ASSERT_EQ(Open("DemoData USERID=2"), Tavro_No_Err) << source->GetErrorText();
  ASSERT_NE(dynamic_cast<TTavro_SimulDevice*>(source->GetActualDevice()->GetDevice()), nullptr);

  // One second at 1 s: ten time stamps, one measurement of four channels
  // around 10 MHz with the source's decimal separator.
  pacer->Run(10);
  std::vector<std::string> lines = DemoLines();
  const auto data = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("0900;", 0) == 0 && std::count(l.begin(), l.end(), ';') == 4 &&
           l.find(',') != std::string::npos;
  });
  EXPECT_EQ(data, 1) << ::testing::PrintToString(lines);
  EXPECT_TRUE(HasLine(lines, "7015; 1")) << ::testing::PrintToString(lines);
  EXPECT_EQ(source->DecoderState().DataHeader, 0x0900u);

  // A new interval (10 ms) and the version request pass the source's gate,
  // reach the simulator and show in what it sends.
  std::string interval(1, '\x23');
  EXPECT_EQ(source->SendCommand(interval), Tavro_No_Err) << interval;
  std::string version(1, '\x01');
  EXPECT_EQ(source->SendCommand(version), Tavro_No_Err) << version;
  lines.clear();
  for (int round = 0; round < 20 && !(HasLine(lines, "0300;") && HasLine(lines, "7001")); ++round) {
    const std::vector<std::string> more = DemoLines();
    lines.insert(lines.end(), more.begin(), more.end());
    pacer->Run(5);
  }
  EXPECT_TRUE(HasLine(lines, "7020")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(HasLine(lines, "0300;")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(HasLine(lines, "7001")) << ::testing::PrintToString(lines);
  EXPECT_NE(source->GetHardFeature(), 0);
  EXPECT_EQ(source->GetPendingCommands(), 0);

  source->CloseConnection();
  EXPECT_FALSE(source->HasDevice());
  std::string cmd(1, '\x01');
  EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
}

TEST_F(SourceEndToEnd, RegisteredSimulatorRunsOnItsOwnClock) {
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err) << source->GetErrorText();
  auto* simulator = dynamic_cast<TTavro_SimulDevice*>(source->GetActualDevice()->GetDevice());
  ASSERT_NE(simulator, nullptr);
  EXPECT_TRUE(simulator->HasThread());
  source->CloseConnection();
  EXPECT_FALSE(source->HasDevice());
}

TEST_F(SourceEndToEnd, RecordedReportLinesReplay) {
  const std::vector<std::string> recorded = {
      "7015; 1", "0900;       10000000,00000000001;       9999999,99999999999", "7015; 2"};
  std::string content;
  for (const std::string& l : recorded) content += l + "\r\n";
  const std::string file = folder.File("20240101_120000_A_Tavro_ReportData.txt", content);

  ASSERT_EQ(Open(file + " WAIT_INTERVAL"), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(source->GetConnectionType(), Tavro_TxtFile);
  EXPECT_TRUE(source->IsFileSource());
  EXPECT_TRUE(source->GetTextLineSource());
  EXPECT_TRUE(source->GetWaitInterval());
  EXPECT_EQ(Reports(), recorded);
  EXPECT_EQ(lastCode, Tavro_Err_EndOfFile);
  EXPECT_EQ(lastText, "File " + file + " EOF reached");

  // Looping starts over at the end of the file.
  ASSERT_EQ(Open(file + " LOOP_FOR_EVER"), Tavro_No_Err) << source->GetErrorText();
  auto* replay = dynamic_cast<TTavro_FileDeviceItem*>(source->GetActualDevice()->GetDevice());
  ASSERT_NE(replay, nullptr);
  EXPECT_TRUE(replay->GetLoop());
  std::vector<std::string> twice;
  for (int i = 0; i < 6; ++i) {
    std::string s;
    source->ProcessString(s);
    if (s.empty()) source->ProcessString(s);
    twice.push_back(s);
  }
  EXPECT_EQ(std::vector<std::string>(twice.begin(), twice.begin() + 3), recorded);
  EXPECT_EQ(std::vector<std::string>(twice.begin() + 3, twice.end()), recorded);
}

TEST_F(SourceEndToEnd, FileInUseIsNotReplayed) {
  const std::string file = folder.File("run.bin", "x");
  const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(Open(file), Tavro_DeviceNotFound);
  EXPECT_EQ(source->GetErrorText(), "Cannot open file " + file + ": file in use");
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection as file failed"));
  EXPECT_FALSE(source->HasDevice());
  ::close(holder);
  EXPECT_EQ(Open(file), Tavro_No_Err) << source->GetErrorText();
}

// ---------------------------------------------------------------------------
// Through the source API

class SourceApiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)GetClock();
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, PacedSimulatorCreator(pacer, 11));
  }
  void TearDown() override {
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    SetLogDiskFreePercentFunc(nullptr);
  }

  struct Polled {
    std::string Line;
    int64_t Ms;
  };
  // The simulator runs cycles; every line the API has then, with its time.
  std::vector<Polled> Run(int cycles) {
    pacer->Run(cycles);
    std::vector<Polled> lines;
    for (int guard = 0; guard < 100000; ++guard) {
      std::string text;
      int64_t ms = -1;
      EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk) << text;
      // An empty answer may be a command step instead of a read: ask once more.
      if (text.empty()) Multi_GetReportEx(id, text, ms);
      if (text.empty()) break;
      lines.push_back({text, ms});
    }
    return lines;
  }
  static std::vector<std::string> Starting(const std::vector<Polled>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const Polled& p : lines)
      if (p.Line.starts_with(prefix)) out.push_back(p.Line);
    return out;
  }
  static int Values(const std::string& line) {
    return static_cast<int>(std::count(line.begin(), line.end(), ';'));
  }

  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  int32_t id = -1;
};

TEST_F(SourceApiEndToEnd, DemoDataTakesIntervalAndModeCommandsThatShowInItsReports) {
  id = Multi_CreateSource();
  std::string buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;

  // One second at 1 s, mode 0: ten time stamps of 100 ms, one measurement of
  // four phases.
  std::vector<Polled> lines = Run(10);
  EXPECT_EQ(Starting(lines, "7015; "), std::vector<std::string>{"7015; 1"});
  std::vector<std::string> data = Starting(lines, "0900;");
  ASSERT_EQ(data.size(), 1u) << ::testing::PrintToString(data);
  EXPECT_EQ(Values(data[0]), 4);
  EXPECT_EQ(lines.back().Ms, 1000);

  // 10 ms: the device announces the new header and measures every 10 ms.
  // The command leaves with the next poll and takes effect at the next
  // whole second.
  std::string cmd(1, '\x23');
  ASSERT_EQ(Multi_SendCommand(id, cmd), mrOk) << cmd;
  EXPECT_EQ(Multi_GetPendingCommands(id), 1);
  lines = Run(1);
  EXPECT_EQ(Multi_GetPendingCommands(id), 0);
  lines = Run(20);
  EXPECT_EQ(Starting(lines, "7020; "), std::vector<std::string>{"7020; $0300"});
  std::vector<int64_t> times;
  for (const Polled& p : lines)
    if (p.Line.starts_with("0300;")) times.push_back(p.Ms);
  ASSERT_GE(times.size(), 2u);
  // The device time goes on in steps of the interval (a measurement on a
  // time stamp shares its time).
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_TRUE(times[i] - times[i - 1] == 10 || times[i] == times[i - 1]);
  EXPECT_GE(times.back() - times.front(), 10 * static_cast<int64_t>(times.size() - 3));
  // Two whole seconds later: 100 measurements per second, and the data-rate
  // check, past its first partial second, finds nothing missing.
  lines = Run(200);
  EXPECT_EQ(Starting(lines, "7F22"), std::vector<std::string>{});
  int perSecond = -1;
  for (const Polled& p : lines) {
    if (p.Line.starts_with("7015; ")) {
      if (perSecond >= 0) {
        EXPECT_EQ(perSecond, 100) << p.Line;
      }
      perSecond = 0;
    } else if (p.Line.starts_with("0300;") && perSecond >= 0) {
      ++perSecond;
    }
  }
  EXPECT_EQ(Starting(lines, "7015; ").size(), 2u);

  // Mode 2, frequency: its header follows and the values are frequencies.
  cmd = std::string(1, '\x42');
  ASSERT_EQ(Multi_SendCommand(id, cmd), mrOk) << cmd;
  lines = Run(1);
  lines = Run(100);
  EXPECT_EQ(Starting(lines, "7020; "), std::vector<std::string>{"7020; $2300"});
  EXPECT_FALSE(Starting(lines, "2300;").empty());
  // The same reports as records.
  pacer->Run(5);
  int frequencies = 0;
  int64_t lastMs = -1;
  for (int i = 0; i < 40; ++i) {
    TTavro_ReportStruct r;
    Multi_GetReportStruct(r, id);
    if (r.GetReportId() != 0x2300) continue;
    ++frequencies;
    EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Double);
    ASSERT_EQ(r.GetValueCount(), 4);
    for (double f : r.GetDoubles()) {
      if (f == 0) break;
      EXPECT_NEAR(f, 10000.0, 0.01);
    }
    if (lastMs >= 0) {
      EXPECT_TRUE(r.GetMs() - lastMs == 10 || r.GetMs() == lastMs);
    }
    lastMs = r.GetMs();
  }
  EXPECT_EQ(frequencies, 5);

  // A command the counter does not know comes back with the reason.
  cmd = std::string(1, '\x2E');
  EXPECT_EQ(Multi_SendCommand(id, cmd), mrIgnored);
  EXPECT_EQ(cmd, "Ignore unknown command: 2E");

  Multi_CloseConnection(id);
  std::string text = "x";
  int64_t ms = 5;
  EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk);
  EXPECT_EQ(text, "");
  cmd = std::string(1, '\x23');
  EXPECT_EQ(Multi_SendCommand(id, cmd), mrIgnored);
  EXPECT_EQ(cmd, "No connection, Command ignored: 23");
}

}  // namespace
}  // namespace zrv::testing
