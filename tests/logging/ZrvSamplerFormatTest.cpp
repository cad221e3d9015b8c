// Golden log files of the program's multi-sampler (header block, caption
// lines, sample lines) for the sources and settings an operator meets, and
// the column rules behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "logging/ZrvSamplerTestSupport.h"
#include "sessions/CounterSessionTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint16_t kFreq1s = 0x2900;       // Frequency, 1 s, scrambler off
constexpr uint16_t kFreq2s = 0x2A00;       // Frequency, 2 s
constexpr uint16_t kPhase1sAuto = 0x0910;  // Phase, 1 s, scrambler Auto
constexpr auto kStd = TLogStringClass::Standard;
constexpr auto kVirt = TLogStringClass::Virtual;

// Turns type numbers into the mask of a log entry, for example {0, 15} into 0x8001. The numbers
// must lie between 0 and 31, the width of the mask.
uint32_t Types(std::initializer_list<int> types) {
  uint32_t mask = 0;
  for (int t : types) mask |= 1u << t;
  return mask;
}

// A standard report: sync mark (and phase fields) at 0, frequencies at 1,
// device time text at 9.
TMultiSamplerStrings FreqReport(char mark, const std::vector<std::string>& frequencies,
                                const std::string& time = "") {
  TMultiSamplerStrings s;
  s[0] = std::string(1, mark);
  s[1] = Fields(22, frequencies);
  s[9] = time;
  return s;
}

using ZrvSamplerFormat = ZrvSamplerTest;

TEST_F(ZrvSamplerFormat, OneCounterWithDefaultSettings) {
  MakeSampler();
  Counter(kFreq1s, 3);
  HandOver();
  AddLog({{0, Types({0, 1}), kStd, false, {1, 2}}});
  // Three channels are reported but the log enables 1 and 2, so "1.0" and the phase "3" must not
  // appear in the lines.
  TMultiSamplerStrings s = FreqReport('1', {"10000000.000000012", "5000000.000000002", "1.0"});
  s[0] += Fields(26, {"1.25", "-2.5", "3"});
  sampler->BaseAddStrings(0, false, s, 1000);
  // The time column shows PC time, so the second line's 120001 comes from this step and not from
  // the device time 2000 passed below.
  clock.AdvanceMs(1000);
  // The mark is the first character of string 0. Replacing it alone leaves the phase fields behind
  // it as they are.
  s[0][0] = '0';
  sampler->BaseAddStrings(0, false, s, 2000);
  // The header has 4 general lines, 8 for the source and 2 of captions. Columns are grouped by
  // type and then by channel, and the values are right-aligned under their captions.
  const std::vector<std::string> expected = {
      "#Filename:  " + LogPath(),
      R"(#Message:   First create)",
      R"(#Time:      PC time, time zone local)",
      R"(#)",
      R"(#Source:    [A])",
      R"(#Device:    DemoData)",
      R"(#Mode:      Frequency)",
      R"(#Interval:  1s)",
      R"(#Scrambler: off)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#zone local                        Phase [Pd]                                  Frequency [Hz]                      )",
      R"(#PC time          S               1:Channel_1               2:Channel_2           1:Channel_1           2:Channel_2)",
      R"(250324 120000.000 1                      1.25                      -2.5    10000000.000000012     5000000.000000002)",
      R"(250324 120001.000 0                      1.25                      -2.5    10000000.000000012     5000000.000000002)",
  };
  EXPECT_EQ(Lines(), expected);
  // Both lines belong to one file, the first of the clock's day.
  EXPECT_EQ(Files(), std::vector<std::string>{"log_250324_1.txt"});
}

// A 1 s counter and a 2 s maser of another device, whose device ms 0 was ten
// seconds earlier: each line holds both devices' values of one instant (the
// maser's last report at or before it) and each source's sync time.
TEST_F(ZrvSamplerFormat, TwoCountersAtOneAndTwoSecondsAlignedByDeviceTime) {
  MakeSampler();
  Counter(kFreq1s, 2, 1001);
  Counter(kFreq2s, 1, 1002, "192.168.1.20", "Maser");
  HandOver();
  AddLog({{0, Types({1}), kStd, false, {1, 2}}, {1, Types({1}), kStd, false, {1}}}, "log", true,
         /*option*/ true, /*differentDevices*/ true);
  // Device times become comparable through the UTC of device ms 0. The maser started at 11:59:50,
  // so its 10000 ms and the counter's 0 ms are the same instant.
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, At(11, 59, 50));
  // Sync time and report are given the same milliseconds, so the sync columns show which report of
  // each source a line took.
  auto push = [&](int32_t source, int64_t ms, const std::vector<std::string>& values) {
    sampler->SetSessionSyncTime(source, false, MsToSecTenthsStr(ms, '.'));
    sampler->BaseAddStrings(source, false, FreqReport('1', values), ms);
  };
  // The maser comes first so that the counter's report at 0 ms finds a partner. For the counter's
  // 1000 ms the maser's 11000 ms are needed; the last report at or before that is 10000, so 1.0 is
  // repeated.
  push(1, 10000, {"1.0"});
  push(0, 0, {"10.0", "20.0"});
  push(0, 1000, {"10.1", "20.1"});
  // The maser's 12000 ms match the counter's 2000 ms, so it has to arrive before that report; the
  // line then shows 12.0 and 1.2.
  push(1, 12000, {"1.2"});
  push(0, 2000, {"10.2", "20.2"});
  push(0, 3000, {"10.3", "20.3"});
  push(1, 14000, {"1.4"});
  push(0, 4000, {"10.4", "20.4"});
  push(0, 5000, {"10.5", "20.5"});
  push(1, 16000, {"1.6"});
  push(0, 6000, {"10.6", "20.6"});
  // Seven lines for the seven reports of the counter, the log's first entry; the maser's reports
  // write none of their own. The PC time stands still because the test clock is not advanced.
  const std::vector<std::string> expected = {
      "#Filename:  " + LogPath(),
      R"(#Message:   First create)",
      R"(#Time:      PC time, time zone local)",
      R"(#)",
      R"(#Source:    [A])",
      R"(#Device:    DemoData)",
      R"(#Mode:      Frequency)",
      R"(#Interval:  1s)",
      R"(#Scrambler: off)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#Source:    [B: Maser])",
      R"(#Device:    192.168.1.20)",
      R"(#Mode:      Frequency)",
      R"(#Interval:  2s)",
      R"(#Scrambler: off)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#zone local                           Frequency [Hz]                                           Frequency [Hz])",
      R"(#PC time             Sync Time           1:Channel_1           2:Channel_2    Sync Time           1:Channel_1)",
      R"(250324 120000.000          0.0                  10.0                  20.0         10.0                   1.0)",
      R"(250324 120000.000          1.0                  10.1                  20.1         10.0                   1.0)",
      R"(250324 120000.000          2.0                  10.2                  20.2         12.0                   1.2)",
      R"(250324 120000.000          3.0                  10.3                  20.3         12.0                   1.2)",
      R"(250324 120000.000          4.0                  10.4                  20.4         14.0                   1.4)",
      R"(250324 120000.000          5.0                  10.5                  20.5         14.0                   1.4)",
      R"(250324 120000.000          6.0                  10.6                  20.6         16.0                   1.6)",
  };
  EXPECT_EQ(Lines(), expected);
  // What the lines consumed has left the queues; the maser keeps the report
  // the next line may need again.
  EXPECT_EQ(sampler->GetMultiSession(0, false)->GetReportCount(kStd), 0);
  // The report kept is the one of 16000 ms, which a line for the counter's 7000 ms would use
  // again.
  EXPECT_EQ(sampler->GetMultiSession(1, false)->GetReportCount(kStd), 1);
}

TEST_F(ZrvSamplerFormat, CounterWithVirtualChannels) {
  MakeSampler();
  auto a = Counter(kPhase1sAuto, 3, 1001, "/dev/ttyUSB0", "Lab");
  // The factors make virtual channel 1 the difference of channels 1 and 2, and virtual channel 2
  // that of 2 and 3. Here they matter for the header's count of two; the values in the lines are
  // the strings given below.
  a->GetDataManagement()->SetVirtualChannelFactors(1, {1.0, -1.0});
  a->GetDataManagement()->SetVirtualChannelFactors(2, {0, 1.0, -1.0});
  HandOver();
  // Source A appears in two entries, standard and virtual. Each entry gets its own header block
  // and its own sync column, even though both describe the same device.
  AddLog({{0, Types({0, 15}), kStd, false, {1, 3}}, {0, Types({11, 12}), kVirt, false, {1, 2}}});
  TMultiSamplerStrings s;
  s[0] = "1" + Fields(26, {"1.5", "2.5", "3.5"});
  // Type 15 has position 9 counted from one, so its fields belong in string 8. Likewise the
  // virtual types 11 and 12 are strings 1 and 2 of the virtual report.
  s[8] = Fields(26, {"0.001", "0.002", "0.003"});
  TMultiSamplerStrings v;
  v[0] = "1";
  v[1] = Fields(22, {"1E-3", "2E-3"});
  v[2] = Fields(22, {"1E-10", "2E-10"});
  sampler->BaseAddStrings(0, false, s, 1000);
  // The first line contains the virtual values, although they come after the standard report. The
  // standard report alone therefore cannot complete a line of this log.
  sampler->BaseAddStringsVirtual(0, false, v);
  clock.AdvanceMs(500);
  // String 8 is left unchanged, so the second line has new phases but the same residuals.
  s[0] = "0" + Fields(26, {"1.6", "2.6", "3.6"});
  sampler->BaseAddStrings(0, false, s, 1500);
  sampler->BaseAddStringsVirtual(0, false, v);
  const std::vector<std::string> expected = {
      "#Filename:  " + LogPath(),
      R"(#Message:   First create)",
      R"(#Time:      PC time, time zone local)",
      R"(#)",
      R"(#Source:    [A: Lab])",
      R"(#Device:    /dev/ttyUSB0)",
      R"(#Mode:      Phase)",
      R"(#Interval:  1s)",
      R"(#Scrambler: Auto)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#Source:    [A: Lab])",
      R"(#Device:    /dev/ttyUSB0)",
      R"(#Mode:      Phase)",
      R"(#Interval:  1s)",
      R"(#Scrambler: Auto)",
      R"(#Virtual channels: 2)",
      R"(#)",
      R"(#)",
      R"(#zone local                        Phase [Pd]                                 Phase Residual [ns]                                         V FreqAbs                                   V FreqRel                      )",
      R"(#PC time          S               1:Channel_1               3:Channel_3               1:Channel_1               3:Channel_3 S           1:VTavro_A1           2:VTavro_A2           1:VTavro_A1           2:VTavro_A2)",
      R"(250324 120000.000 1                       1.5                       3.5                     0.001                     0.003 1                  1E-3                  2E-3                 1E-10                 2E-10)",
      R"(250324 120000.500 0                       1.6                       3.6                     0.001                     0.003 1                  1E-3                  2E-3                 1E-10                 2E-10)",
  };
  EXPECT_EQ(Lines(), expected);
}

// Device time stamps in UTC with ',' as decimal separator; a report without
// a device time gets the PC time. The sensor's columns are named "Sensor".
TEST_F(ZrvSamplerFormat, SensorWithCounterCommaSeparatorAndDeviceTime) {
  // The values in the reports already use the comma; the setting shows in the time stamps, as in
  // 120000,000.
  MakeSampler("DecSepLog=,\nLogTimeSourceQMJ=True\nLogTimeZoneSystem=True\n");
  Counter(kFreq1s, 1, 1001);
  Sensor(10000, 2, "TCW122B-CM: 192.168.1.5");
  HandOver();
  AddLog({{0, Types({1}), kStd, false, {1}}, {1, Types({0}), kStd, false, {1, 2}}});
  // The device time lies one second before the test clock's noon, so the line reveals which of the
  // two was used.
  sampler->BaseAddStrings(0, false, FreqReport('1', {"10000000,5"}, "250324 115959,000"), 1000);
  // The counter's first report has no sensor value beside it yet. The file still has a single line
  // for it, holding this value and the report's own time 115959,000.
  sampler->AddString(1, false, Fields(26, {"21,5", "45,0"}), -1);
  // The sensor reports every 10 s and the counter every second, so the next line repeats 21,5 and
  // 45,0.
  sampler->BaseAddStrings(0, false, FreqReport('1', {"10000000,6"}, ""), 2000);
  // The sensor's block keeps the length of eight lines, with a bare "#" where a counter has its
  // mode and scrambler. The interval is derived from the 10000 ms given above.
  const std::vector<std::string> expected = {
      "#Filename:  " + LogPath(),
      R"(#Message:   First create)",
      R"(#Time:      QMJ time, time zone UTC)",
      R"(#)",
      R"(#Source:    [A])",
      R"(#Device:    DemoData)",
      R"(#Mode:      Frequency)",
      R"(#Interval:  1s)",
      R"(#Scrambler: off)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#Source:    [B])",
      R"(#Device:    TCW122B-CM: 192.168.1.5)",
      R"(#)",
      R"(#Interval:  10s)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#)",
      R"(#zone UTC                  Frequency [Hz]                    Sensor                          )",
      R"(#QMJ time         S           1:Channel_1              1:Channel_B1              2:Channel_B2)",
      R"(250324 115959,000 1            10000000,5                      21,5                      45,0)",
      R"(250324 120000,000 1            10000000,6                      21,5                      45,0)",
  };
  EXPECT_EQ(Lines(), expected);
}

// PC time stamps follow the zone setting: local by the zone rules (TZ), or
// UTC; the pattern is the log time format.
TEST_F(ZrvSamplerFormat, PcTimeInLocalZoneOrUtc) {
  // The rule puts summer time between the last Sundays of March and October. On 24 March 2025 it
  // has not begun, so noon UTC is 13:00 local time.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* ini;
    const char* zoneLine;
    const char* firstCaptions;
    const char* time;
  };
  const Case cases[] = {
      {"", "#Time:      PC time, time zone local", "#zone local", "250324 130000.000"},
      {"LogTimeZoneSystem=True\n", "#Time:      PC time, time zone UTC", "#zone UTC  ", "250324 120000.000"},
      {"LogTimeFormat=hh:nn:ss\n", "#Time:      PC time, time zone local", "#zone local", "13:00:00"},
  };
  for (const Case& c : cases) {
    MakeSampler(c.ini);
    sources.clear();
    Counter(kFreq1s, 1);
    HandOver();
    // Files of the previous case would be counted by Lines and break the line count below, so they
    // are removed before the log is added.
    std::filesystem::remove_all(dir.File("logs"));
    AddLog({{0, Types({1}), kStd, false, {1}}});
    // The device time text is given although PC time is selected; it must not reach the line.
    sampler->BaseAddStrings(0, false, FreqReport('1', {"1.5"}, "ignored: PC time"), 1000);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 15u) << c.ini;
    EXPECT_EQ(lines[2], c.zoneLine);
    EXPECT_EQ(lines[12].substr(0, 11), c.firstCaptions);
    // The caption lines span the time column (at least 11 characters).
    EXPECT_EQ(lines[13].find(" S"), std::max<std::size_t>(11, std::string(c.time).size())) << c.ini;
    EXPECT_EQ(lines[14].substr(0, std::string(c.time).size() + 2), std::string(c.time) + " 1") << c.ini;
    sampler.reset();
  }
}

// The file's date comes from the main source: its device date when known,
// else the PC date in the chosen zone.
TEST_F(ZrvSamplerFormat, FileDateFollowsTheMainSourcesDeviceDate) {
  SetZone("EST5");
  // Two in the morning UTC lies on different days in the two zones, so the PC date itself shows
  // which zone was used.
  clock.SetLocalNow(EncodeDateTime({2025, 3, 24, 2, 0, 0, 0}));  // UTC; 21:00 the day before in EST
  struct Case {
    const char* name;
    const char* ini;
    double deviceDate;
    const char* file;
  };
  // NAN stands for an unknown device date. The date of the first case, 20 March, matches the PC
  // date in neither zone, so it can come from the device alone.
  const Case cases[] = {
      {"device", "", EncodeDateTime({2025, 3, 20, 8, 0, 0, 0}), "device_250320_1.txt"},
      {"local", "", NAN, "local_250323_1.txt"},
      {"utc", "LogTimeZoneSystem=True\n", NAN, "utc_250324_1.txt"},
  };
  for (const Case& c : cases) {
    MakeSampler(c.ini);
    sources.clear();
    auto a = Counter(kFreq1s, 1);
    // The device date is set before the first report, since that report opens the file and fixes
    // its name.
    a->DeviceDateTime = c.deviceDate;
    HandOver();
    AddLog({{0, Types({1}), kStd, false, {1}}}, c.name);
    sampler->BaseAddStrings(0, false, FreqReport('1', {"1.5"}), 1000);
    // Every case has its own log name, so files of earlier cases can stay in the directory without
    // changing the number 1.
    EXPECT_EQ(Files(c.name), std::vector<std::string>{c.file});
    sampler.reset();
  }
}

// Positions count from one within a report's strings, so type 1 at position 2 is string 1. Types
// share positions when they belong to different reports, as phase and VKP do.
TEST_F(ZrvSamplerFormat, ValueTypesHaveNamesWidthsAndPositions) {
  MakeSampler();
  struct Case {
    int32_t type;
    const char* name;
    int32_t width;
    int32_t index;
  };
  // Types 7 and 13 have a position but neither name nor width. Numbers outside the known types,
  // including -1, give an empty name, width 0 and position 1 instead of failing.
  const Case cases[] = {
      {0, "Phase [Pd]", 26, 1},
      {1, "Frequency [Hz]", 22, 2},
      {2, "Phase Difference", 26, 3},
      {3, "RawData 1ms", 16, 4},
      {4, "VKP", 15, 1},
      {5, "VKPDiff", 15, 2},
      {6, "Phase Difference", 26, 7},
      {7, "", 0, 8},
      {8, "Short avg", 26, 1},
      {9, "Long avg", 26, 1},
      {10, "V Phase Residual [ns]", 26, 1},
      {11, "V FreqAbs", 22, 2},
      {12, "V FreqRel", 22, 3},
      {13, "", 0, 4},
      {14, "V VKP", 15, 1},
      {15, "Phase Residual [ns]", 26, 9},
      {16, "V Phase Difference", 26, 5},
      {17, "V Phase Difference", 26, 6},
      {18, "", 0, 1},
      {-1, "", 0, 1},
      {31, "", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sampler->GetLogTypeName(c.type), c.name) << c.type;
    EXPECT_EQ(sampler->GetLogTypeWidth(c.type), c.width) << c.type;
    EXPECT_EQ(TZRV_MultiSampler::LogTypeStringIndex(c.type), c.index) << c.type;
  }
}

// Captions of the difference types, the name-or-number rule, and the
// columns a type of width 0 adds.
TEST_F(ZrvSamplerFormat, CaptionsOfDifferenceTypesAndEmptyTypes) {
  // Each case enables one channel, so the expected text is a single column and any change of the
  // caption rule shows directly.
  struct Case {
    uint32_t types;
    int32_t channel;
    std::vector<std::string> names;
    std::string captions;  // after the sync column
  };
  const std::vector<std::string> plain = {"Channel_1", "Channel_2"};
  const std::vector<std::string> longNames = {"A very long channel one", "Another long name two"};
  // A caption needs a blank in front to fit. With "1:" a name of 19 characters takes 21 of 22 and
  // fits; one of 20 would take 22, so it loses its number. In type 2, "Another long name two - 1"
  // has 25 of 26 characters, and one character more leaves "2 - 1". Type 6 goes to the numbers
  // directly.
  const Case cases[] = {
      {Types({2}), 2, plain, Fields(26, {"Channel_2 - Channel_1"})},
      {Types({2}), 2, longNames, Fields(26, {"Another long name two - 1"})},
      {Types({2}), 2, {"A very long channel one", "Another long name: two"}, Fields(26, {"2 - 1"})},
      {Types({6}), 1, plain, Fields(26, {"Channel_1 - Channel_1"})},
      {Types({6}), 2, plain, Fields(26, {"Channel_2 - Channel_1"})},
      {Types({6}), 2, longNames, Fields(26, {"2 - 1"})},
      {Types({1}), 1, {"Name of exactly 20ch"}, Fields(22, {"Name of exactly 20ch"})},
      {Types({1}), 1, {"Name of exactly 19c"}, Fields(22, {"1:Name of exactly 19c"})},
      {Types({1}), 1, {"This name is longer than the field"}, "This name is longer th"},
      {Types({1, 7}), 1, plain, Fields(22, {"1:Channel_1"}) + "  "},
  };
  for (const Case& c : cases) {
    MakeSampler();
    sources.clear();
    auto a = Counter(kFreq1s, 2);
    TTavro_ChannelData table = a->GetChannelData();
    for (std::size_t n = 0; n < c.names.size(); ++n) table.SetName(static_cast<int32_t>(n + 1), c.names[n]);
    // The names are changed in a local table, so they take effect through this call; channels
    // count from one, hence n + 1 above.
    a->SetChannelData(table);
    HandOver();
    AddLog({{0, c.types, kStd, false, {c.channel}}});
    // The header is built straight from the definition, so no report and no file are needed. With
    // one source it has 14 lines, the last two being the captions.
    const std::vector<std::string> header = sampler->GetHeaderLines(*sampler->GetLogDefinition(0), "R");
    ASSERT_EQ(header.size(), 14u);
    EXPECT_EQ(header[13], "#PC time          S" + c.captions) << c.captions;
    // A type of width 0 makes the upper caption line one character longer than the lower one;
    // without such a type both have the same length.
    EXPECT_EQ(header[12].size(), header[13].size() + (c.types & Types({7}) ? 1 : 0)) << c.captions;
    sampler.reset();
  }
}

// A source without the report a line needs keeps its columns: a blank and
// dashes per enabled channel, " -" in its sync column, and the two blanks
// of a type of width 0.
TEST_F(ZrvSamplerFormat, SourceWithoutReportGetsPlaceholders) {
  MakeSampler();
  Counter(kFreq1s, 1);
  Counter(kFreq1s, 2);
  HandOver();
  // The log has neither header nor sync-time column at first. Source B never gets a report in this
  // test.
  AddLog({{0, Types({1}), kStd, false, {1}}, {1, Types({1, 7}), kStd, false, {1, 2}}}, "log", false,
         /*option*/ false);
  TMultiSamplerSession* a = sampler->GetMultiSession(0, false);
  // Queueing the report and setting NeededMs by hand takes the place of the sampler's own steps,
  // so GetSampleData can be tested alone. NeededMs must match the report's time for it to be
  // found.
  a->AppendReport(kStd, FreqReport('0', {"1.1"}), 2000);
  a->GetProtocolItem(0, kStd)->NeededMs = 2000;
  std::string line;
  sampler->GetSampleData(line, *sampler->GetDefinition(0));
  const std::string dashes = " " + std::string(21, '-');
  // A's part is complete. B follows with " -" for sync, two fields of a blank and 21 dashes for
  // its channels, and two blanks for type 7.
  EXPECT_EQ(line, " 0" + Fields(22, {"1.1"}) + " -" + dashes + dashes + "  ");
  EXPECT_EQ(a->GetReportCount(kStd), 0) << "the main report was consumed";

  // With the sync-time column the placeholder is a blank and 12 dashes.
  sampler->GetLogDefinition(0)->Option = true;
  // The first report was consumed above, so the second check needs a new one with its own
  // NeededMs.
  a->AppendReport(kStd, FreqReport('1', {"1.2"}), 3000);
  a->GetProtocolItem(0, kStd)->NeededMs = 3000;
  sampler->SetSessionSyncTime(0, false, "3.0");
  sampler->GetSampleData(line, *sampler->GetDefinition(0));
  EXPECT_EQ(line, "          3.0" + Fields(22, {"1.2"}) + " ------------" + dashes + dashes + "  ");
}

// The VKP part (a counter's copy): its own header lines, 15-character
// columns also for its averages; the counter's digital-input cards.
TEST_F(ZrvSamplerFormat, VkpPartAndDigitalInputCards) {
  MakeSampler();
  auto a = Counter(kFreq1s, 1);
  // The copy is a second session made from the same counter. The sampler addresses both by index 0
  // and tells them apart by the copy flag.
  auto copy = std::make_shared<TTestSession>(*a, std::make_shared<TSessionRecord>());
  sampler->BaseUpdateSessionList({a, copy});
  // Tweaks are keyed by index and copy flag and adjust what the sampler learns of a source, so
  // cards, calibration and VKP channels need no real device.
  sampler->Tweaks[{0, false}] = [](TZRV_SamplerSource& s) { s.LRTCards = 3; };
  sampler->Tweaks[{0, true}] = [](TZRV_SamplerSource& s) {
    s.VKPCalibration = {1.5, -0.25};
    s.VKPChannelCount = 2;
    s.VKPChannels.Init(ctkVKP);
  };
  // The last list of the first entry enables digital-input cards 1 and 3 of the three. Both other
  // entries belong to the copy, which has VKP values but no averages in this test.
  AddLog({{0, Types({1}), kStd, false, {1}, {1, 3}},
          {0, Types({4}), kStd, true, {1, 2}},
          {0, Types({8}), TLogStringClass::AvgShort, true, {1, 2}}});
  TMultiSamplerStrings v;
  v[0] = Fields(15, {"0.5", "0.6"});
  // The VKP values come before the counter's report, because the report of the log's first source
  // writes the line.
  sampler->BaseAddStrings(0, true, v, 1000);
  TMultiSamplerStrings s = FreqReport('1', {"7.0"});
  // String 5 holds one field of nine characters per card. The middle value, 0000000B, belongs to
  // the card that is not enabled and must be left out.
  s[5] = " 0000000A 0000000B 0000000C";
  sampler->BaseAddStrings(0, false, s, 1000);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 31u);
  const std::vector<std::string> vkp(lines.begin() + 12, lines.begin() + 20);
  const std::vector<std::string> expectedVkp = {"#Source:    [A]",
                                                "#Device:    DemoData",
                                                "#Mode:      VKP",
                                                "#",
                                                "#",
                                                "#VKP-Calib: 1.5  -0.25  ",
                                                "#",
                                                "#"};
  EXPECT_EQ(vkp, expectedVkp);
  // Index 25 is the place in the averages' block where the VKP block has its calibration.
  EXPECT_EQ(lines[25], "#") << "no calibration line without types 4 and 5";
  const std::string vkpCaptions = Fields(15, {"1:Channel_1", "2:Channel_2"});
  // The gap consists of 6 characters to fill the time column of 17, 2 for the sync mark and 18 for
  // two cards of 9 each.
  EXPECT_EQ(lines[28], "#zone local" + std::string(6 + 2 + 18, ' ') + Fields(22, {"Frequency [Hz]"}) +
                           Fields(15, {"VKP"}) + std::string(15, ' ') + Fields(15, {"Short avg"}) +
                           std::string(15, ' '));
  EXPECT_EQ(lines[29], "#PC time          S  LRT1     LRT3   " + Fields(22, {"1:Channel_1"}) + vkpCaptions +
                           vkpCaptions);
  const std::string dashes = " " + std::string(14, '-');
  // The averages have no report, so their two channels get a blank and 14 dashes. This is the
  // 15-character width of the copy, not the 26 that type 8 has otherwise.
  EXPECT_EQ(lines[30], "250324 120000.000 1 0000000A 0000000C" + Fields(22, {"7.0"}) +
                           Fields(15, {"0.5", "0.6"}) + dashes + dashes);
}

// FMode is not reachable from a test, so this subclass opens a way to set the mode that the header
// calls "Raw Data Avg.".
class TRawAvgCounter : public TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetRawAvgMode() { FMode.store(7); }
};

// What a log knows of a counter session and its copy: the copy is the VKP
// part with the VKP channel table; the counter has its LRT cards and mode.
TEST_F(ZrvSamplerFormat, CounterSessionAndItsVkpPart) {
  MakeSampler();
  auto counterApi = std::make_shared<RecordingCounterApi>(events);
  auto main = std::make_shared<TRawAvgCounter>(logId, 0, settings, counterApi, events);
  // The copy is made before cards, mode and calibration are set on the main session. What the VKP
  // part shows of them later was therefore not taken over at this moment.
  auto copy = TTavroSessionItem::CopyVKPPart(*main);
  main->LRTCardsChanged(5, 2);
  main->SetRawAvgMode();
  TTavro_ChannelData vkpTable = copy->GetVKPChannelData();
  vkpTable.SetName(1, "PPS in");
  // The name is set on the copy's own VKP table, which is the one the log must read for the VKP
  // part.
  copy->SetVKPChannelData(vkpTable);
  // Two time-interval inputs with a calibration: the header lists it.
  TChannelValues calibration{};
  // The index counts from zero, so 2.5 belongs to the second input and the first keeps 0.
  calibration[1] = 2.5;
  main->GetVKPData()->SetCalibrationData(calibration);
  // The data line carries two values, which makes two inputs known. The calibration is then listed
  // for exactly those two, as {0.0, 2.5} below.
  ASSERT_TRUE(main->GetVKPData()->ExtractData(
      "7900;" + std::string(8, ' ') + "0.000;" + std::string(8, ' ') + "1.000;", 1000));
  sampler->BaseUpdateSessionList({main, copy});
  AddLog({{0, 1u << 1, kStd, false, {1}, {2}}, {0, 1u << 4, kStd, true, {1}}});

  // The sources are described by the sampler itself here, without tweaks, so the values come from
  // the counter session and its copy.
  const TZRV_SamplerSource a = dynamic_cast<TZRV_MultiSamplerSession&>(*sampler->GetMultiSession(0, false))
                                   .Describe(TZRV_SourceDetail::Texts);
  EXPECT_TRUE(a.IsCounterMain());
  EXPECT_EQ(a.LRTCards, 2);
  EXPECT_TRUE(a.RawAvgMode);
  const TZRV_SamplerSource vkp = dynamic_cast<TZRV_MultiSamplerSession&>(*sampler->GetMultiSession(0, true))
                                     .Describe(TZRV_SourceDetail::Texts);
  EXPECT_TRUE(vkp.VKPPart);
  // The cards belong to the main session; the VKP part must report none, or its columns would be
  // counted twice.
  EXPECT_EQ(vkp.LRTCards, 0);
  EXPECT_EQ(vkp.VKPChannels.GetName(1), "PPS in");
  EXPECT_EQ(vkp.VKPCalibration, (std::vector<double>{0.0, 2.5}));

  const std::vector<std::string> header = sampler->GetHeaderLines(*sampler->GetLogDefinition(0), "R");
  // Two entries give 4 + 2 * 8 + 2 lines. The mode is the third line of a block, hence indexes 6
  // and 14, and the column captions are the last line.
  ASSERT_EQ(header.size(), 22u);
  EXPECT_EQ(header[6], "#Mode:      Raw Data Avg.");
  EXPECT_EQ(header[14], "#Mode:      VKP");
  EXPECT_EQ(header[21].substr(0, 28), "#PC time          S  LRT2   ");
  // The sampler is a member of the fixture and would outlive the counters declared in this test,
  // so it is released while they still exist.
  sampler.reset();
}

}  // namespace
}  // namespace zrv::testing
