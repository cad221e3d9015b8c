// Pushes of the data stores in, log lines out: one table of scripts over one
// or two sources (equal and different intervals, a source that stops, a slow
// source, a sensor, virtual and special columns), and the queues left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/MultiSamplerTestSupport.h"

namespace zrv::testing {
namespace {

using TLines = std::vector<std::string>;

// One push: S standard, V virtual, P special, T a sensor's single string.
struct TPush {
  char Kind;
  int32_t Source;
  std::string Value;
  // Only a push of kind S hands this time on; V and P go to calls without a time argument, and T
  // always passes -1. For S, 0 is a real device time and -1 means the report has none.
  int64_t Ms = -1;
};

// One row of the table. Each row runs on a sampler and a log folder of its own, so definition
// numbers and queues start afresh and rows can be added or moved freely.
struct TScript {
  const char* Name;
  // The place in this list is the source's number, the one that pushes, log columns and
  // QueuedAfter refer to.
  std::vector<std::pair<int32_t, int32_t>> Sources;  // kind, interval
  // The columns from left to right. The test sampler takes the line's time from the first one
  // only.
  std::vector<TSimpleLogRecipe> Log;
  std::vector<TPush> Pushes;
  TLines Expected;
  // The number of device times still queued is checked against the same figure.
  std::vector<int32_t> QueuedAfter;  // standard reports left per source
};

// Gives reports from..to, both included, each stamped with its number times the step: Round(1,
// "b", 1, 10, 100) yields b1 at 100 up to b10 at 1000. With from above to the result is empty.
std::vector<TPush> Round(int32_t source, const std::string& prefix, int from, int to, int64_t stepMs) {
  std::vector<TPush> pushes;
  for (int k = from; k <= to; ++k) pushes.push_back({'S', source, prefix + std::to_string(k), k * stepMs});
  return pushes;
}

// Keeps the order of the parts and of the pushes within them. The scripts depend on it, because
// the order of arrival decides which push completes a line.
std::vector<TPush> Join(std::initializer_list<std::vector<TPush>> parts) {
  std::vector<TPush> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Standard strings of source 0, and below of source 1. Most logs here are built from these two, so
// a line reads as A's value followed by B's.
const TSimpleLogRecipe A{0};
const TSimpleLogRecipe B{1};
constexpr int32_t kSensor = stTCW122B;

class MultiSamplerLines : public MultiSamplerTest {
 protected:
  // Turns a script entry into the engine call for its kind. Report puts the value at string 0 of
  // ten and leaves the rest empty, so LineTime is empty too and a line is nothing but its columns.
  void Push(const TPush& p) {
    switch (p.Kind) {
      case 'S':
        sampler->BaseAddStrings(p.Source, false, Report(p.Value), p.Ms);
        break;
      case 'V':
        sampler->BaseAddStringsVirtual(p.Source, false, Report(p.Value));
        break;
      case 'P':
        sampler->BaseAddStringsSpecial(p.Source, false, Report(p.Value));
        break;
      case 'T':
        // A sensor hands over one string instead of a report of ten, and has no device time to
        // give.
        sampler->AddString(p.Source, false, p.Value, -1);
        break;
      default:
        // FAIL returns from the enclosing function, which must therefore be void. It leaves Push
        // only: the test is marked as failed, yet the script goes on with its next entry.
        FAIL() << "push kind " << p.Kind;
    }
  }
};

// What is left in a queue follows from counting, not from which report was used. In "B stops and
// comes back" the last line shows a5, but it consumes one report, so a3 goes while a4 and a5 stay:
// 2 left. In "virtual never delivered" three reports make two lines, which leaves 1.
TEST_F(MultiSamplerLines, ScriptsOfPushesGiveTheseLines) {
  const TScript scripts[] = {
      {"one source", {{stCounter, 1000}}, {A}, Round(0, "a", 1, 3, 1000), {" a1", " a2", " a3"}, {0}},
      {"equal intervals, A first",
       {{stCounter, 1000}, {stCounter, 1000}},
       {A, B},
       {{'S', 0, "a1", 0}, {'S', 1, "b1", 0}, {'S', 0, "a2", 1000}, {'S', 1, "b2", 1000}},
       {" a1 b1", " a2 b2"},
       {0, 0}},
      {"equal intervals, B first",
       {{stCounter, 1000}, {stCounter, 1000}},
       {A, B},
       {{'S', 1, "b1", 0}, {'S', 0, "a1", 0}, {'S', 1, "b2", 1000}, {'S', 0, "a2", 1000}},
       {" a1 b1", " a2 b2"},
       {0, 0}},
      // The first line needs one report of B, every later one ten.
      {"B ten times faster",
       {{stCounter, 1000}, {stCounter, 100}},
       {A, B},
       Join({{{'S', 1, "b0", 0}, {'S', 0, "a0", 0}},
             Round(1, "b", 1, 10, 100),
             {{'S', 0, "a1", 1000}},
             Round(1, "b", 11, 20, 100),
             {{'S', 0, "a2", 2000}},
             Round(1, "b", 21, 29, 100),
             {{'S', 0, "a3", 3000}, {'S', 1, "b30", 3000}}}),
       {" a0 b0", " a1 b10", " a2 b20", " a3 b30"},
       {0, 0}},
      // B's newest report stays until a newer one arrives, however often it
      // is used again.
      {"B half as fast",
       {{stCounter, 1000}, {stCounter, 2000}},
       {A, B},
       {{'S', 1, "b0", 0},
        {'S', 0, "a0", 0},
        {'S', 0, "a1", 1000},
        {'S', 0, "a2", 2000},
        {'S', 0, "a3", 3000},
        {'S', 1, "b4", 4000},
        {'S', 0, "a4", 4000},
        {'S', 0, "a5", 5000}},
       {" a0 b0", " a1 b0", " a2 b0", " a3 b0", " a4 b4", " a5 b4"},
       {0, 1}},
      {"sensor source",
       {{stCounter, 1000}, {kSensor, 1000}},
       {A, B},
       {{'S', 0, "a1", 0}, {'T', 1, "s1"}, {'S', 0, "a2", 1000}, {'T', 1, "s2"}, {'S', 0, "a3", 2000}},
       {" a1 s1", " a2 s1", " a3 s2"},
       {0, 1}},
      // While B is silent A's reports wait; then the newest of each are used.
      {"B stops and comes back",
       {{stCounter, 1000}, {stCounter, 1000}},
       {A, B},
       Join({{{'S', 0, "a1", 1000}, {'S', 1, "b1", 1000}, {'S', 0, "a2", 2000}, {'S', 1, "b2", 2000}},
             Round(0, "a", 3, 5, 1000),
             {{'S', 1, "b5", 5000}}}),
       {" a1 b1", " a2 b2", " a5 b5"},
       {2, 0}},
      {"virtual and special columns",
       {{stCounter, 1000}},
       {A, {0, TLogStringClass::Virtual}, {0, TLogStringClass::Special}},
       {{'S', 0, "a1", 0},
        {'V', 0, "v1"},
        {'P', 0, "p1"},
        {'S', 0, "a2", 1000},
        {'V', 0, "v2"},
        {'P', 0, "p2"}},
       {" a1 v1 p1", " a2 v2 p2"},
       {0}},
      {"virtual of a second source",
       {{stCounter, 1000}, {stCounter, 1000}},
       {A, {1, TLogStringClass::Virtual}},
       {{'S', 0, "a1", 0},
        {'S', 1, "b1", 0},
        {'V', 1, "v1"},
        {'S', 1, "b2", 1000},
        {'V', 1, "v2"},
        {'S', 0, "a2", 1000}},
       {" a1 v1", " a2 v2"},
       {0, 0}},
      // A class the source never delivers holds the log up for one report
      // only: from the next report on its columns get placeholders.
      {"virtual never delivered",
       {{stCounter, 1000}},
       {A, {0, TLogStringClass::Virtual}},
       Round(0, "a", 1, 3, 1000),
       {" a2 -", " a3 -"},
       {1}},
      {"main source without device time",
       {{stCounter, 1000}, {stCounter, 1000}},
       {A, B},
       {{'S', 0, "a1", -1}, {'S', 1, "b1", 0}, {'S', 0, "a2", -1}, {'S', 1, "b2", 1000}},
       {" a1 b1", " a2 b2"},
       {0, 0}},
  };
  // Pushes run in order on one thread, and the files are read only after the last of them, so a
  // row checks the final result and not the moment at which each line appeared.
  for (const TScript& s : scripts) {
    SCOPED_TRACE(s.Name);
    // Takes the place of the sampler from SetUp or from the row before. It must come first, since
    // Sources and AddLog both work on whatever sampler the fixture holds at that time.
    sampler = std::make_shared<TTestSampler>(logId);
    Sources(s.Sources);
    AddLog(s.Log, "log");
    for (const TPush& p : s.Pushes) Push(p);
    EXPECT_EQ(Lines(), s.Expected);
    // The length of QueuedAfter sets how many sources are checked; a source without an entry is
    // passed over.
    for (std::size_t i = 0; i < s.QueuedAfter.size(); ++i) {
      EXPECT_EQ(QueuedReports(static_cast<int32_t>(i)), s.QueuedAfter[i]) << "source " << i;
      // Reports and device times are two parallel queues. If one lost an entry without the other,
      // a time would point at the wrong report from then on.
      EXPECT_EQ(MsEntries(static_cast<int32_t>(i)), static_cast<std::size_t>(s.QueuedAfter[i]))
          << "source " << i;
    }
    sampler.reset();
    // Every row names its log "log", and Lines gathers all files of that name. A file left here
    // would put its lines in front of the next row's.
    std::filesystem::remove_all(dir.File("logs"));
  }
}

// The three classes of one source have separate queues, and a line takes one report from each.
// Fifty rounds make a queue that lags behind visible as a remainder at the end.
TEST_F(MultiSamplerLines, VirtualAndSpecialQueuesAreConsumedInStep) {
  Sources({{stCounter, 1000}});
  AddLog({A, {0, TLogStringClass::Virtual}, {0, TLogStringClass::Special}});
  for (int k = 0; k < 50; ++k) {
    sampler->BaseAddStrings(0, false, Report("a"), k * 1000);
    sampler->BaseAddStringsVirtual(0, false, Report("v"));
    sampler->BaseAddStringsSpecial(0, false, Report("p"));
  }
  // All lines are alike, so this checks their number; the values would not reveal a mix-up between
  // rounds.
  EXPECT_EQ(Lines(), TLines(50, " a v p"));
  for (TLogStringClass c : {TLogStringClass::Standard, TLogStringClass::Virtual, TLogStringClass::Special}) {
    EXPECT_EQ(QueuedReports(0, c), 0) << LogStringClassToStr(c);
    EXPECT_EQ(MsEntries(0, c), 0u) << LogStringClassToStr(c);
  }
}

TEST_F(MultiSamplerLines, AFullQueueDropsWholeReportsWithTheirDeviceTimes) {
  // Capacity counts strings, not reports: 30 strings at ten per report hold three.
  sampler = std::make_shared<TTestSampler>(logId, 30);  // three reports per queue
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  AddLog({A, B});
  // B is silent, so no line can use A's reports. The fourth and fifth push out a1 and a2, which
  // leaves a3 to a5.
  for (int k = 1; k <= 5; ++k) sampler->BaseAddStrings(0, false, Report("a" + std::to_string(k)), k * 1000);
  EXPECT_EQ(QueuedReports(0), 3);
  EXPECT_EQ(*sampler->GetMultiSession(0, false)->GetMsList(TLogStringClass::Standard),
            (TMultiSamplerSession::TMsList{3000, 4000, 5000}));
  // B's report of 5000 finds A's report of the same time, not an older one.
  // The drops are no silent loss: the log's first file says so first, and
  // tells the amount as soon as its line made room.
  sampler->BaseAddStrings(1, false, Report("b5"), 5000);
  EXPECT_EQ(Lines(), (TLines{"# # Source A: log queue full, its oldest reports are dropped #", " a5 b5",
                             "# # Source A: 2 reports dropped from the full log queue #"}));
  // The line showed a5 but consumed one report, so a3 left the queue and a4 and a5 remain.
  EXPECT_EQ(QueuedReports(0), 2);
  EXPECT_EQ(MsEntries(0), 2u);
}

// Both logs read the same queue of source A at different speeds. A report may go only when the
// slower log has consumed it too.
TEST_F(MultiSamplerLines, TwoLogsOnOneQueueDropOnlyWhatBothConsumed) {
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  AddLog({A, B}, "ab");
  AddLog({A}, "a");
  sampler->BaseAddStrings(0, false, Report("a1"), 1000);
  EXPECT_EQ(Lines("a"), (TLines{" a1"}));
  EXPECT_EQ(QueuedReports(0), 1) << "log ab has not used a1 yet";
  sampler->BaseAddStrings(1, false, Report("b1"), 1000);
  EXPECT_EQ(Lines("ab"), (TLines{" a1 b1"}));
  // Log ab has now used a1 as well, so the smaller of the two consumptions is one report and the
  // queue empties.
  EXPECT_EQ(QueuedReports(0), 0);
  sampler->BaseAddStrings(0, false, Report("a2"), 2000);
  sampler->BaseAddStrings(1, false, Report("b2"), 2000);
  EXPECT_EQ(Lines("a"), (TLines{" a1", " a2"}));
  EXPECT_EQ(Lines("ab"), (TLines{" a1 b1", " a2 b2"}));
}

TEST_F(MultiSamplerLines, PushesThatNoLogReadsAreDropped) {
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  // Each push from here on misses the log in a different way: no log yet, a source it does not
  // read, a class it does not read, a source number that does not exist, and the copy of a source
  // it reads only as the original.
  sampler->BaseAddStrings(0, false, Report("x"), 0);  // no definition at all
  AddLog({A});
  sampler->BaseAddStrings(1, false, Report("b1"), 0);
  sampler->BaseAddStringsVirtual(0, false, Report("v1"));
  sampler->BaseAddStrings(7, false, Report("unknown"), 0);
  sampler->BaseAddStrings(0, true, Report("copy"), 0);
  // QueuedReports gives -1 for a source the engine does not know, so 0 also shows that source 1 is
  // known and its queue is empty.
  EXPECT_EQ(QueuedReports(1), 0);
  EXPECT_EQ(QueuedReports(0, TLogStringClass::Virtual), 0);
  // Neither the definition nor the pushes opened a file.
  EXPECT_TRUE(Files().empty());
}

TEST_F(MultiSamplerLines, DisablingALogBetweenPushesStopsItsLines) {
  Sources({{stCounter, 1000}});
  const int32_t d = AddLog({A});
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  sampler->BaseSetEnabled(d, false);
  // a2 arrives while the log is off. It is not made up for later: after switching on, the lines go
  // on with a3.
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  sampler->BaseSetEnabled(d, true);
  sampler->BaseAddStrings(0, false, Report("a3"), 2000);
  EXPECT_EQ(Lines(), (TLines{" a1", " a3"}));
  EXPECT_EQ(Files().size(), 2u) << "switching off ended the first file";
}

TEST_F(MultiSamplerLines, TimeSynchronisationAndCommonStartGateTheLine) {
  Sources({{stCounter, 1000}});
  // UpdateTimeSynchro marks the logs in this list whenever the engine calls it, so the list is
  // filled before the log is added. 0 is the number of the first definition.
  sampler->SynchroLogs = {0};
  AddLog({A});
  sampler->TimeSynchroAnswer = false;
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  // One check was made and answered no, so not even the file was created.
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(sampler->TimeSynchroChecks, 1);
  sampler->TimeSynchroAnswer = true;
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  // The line that was held back is not written afterwards; the log starts with the report that
  // arrived once the answer was yes.
  EXPECT_EQ(Lines(), (TLines{" a2"}));
}

TEST_F(MultiSamplerLines, LineTimeComesFromTheMainSourcesReport) {
  Sources({{stCounter, 1000}});
  AddLog({A}, "log", true);
  // The time text goes to string 9 of the report, from where the test sampler copies it into
  // LineTime.
  sampler->BaseAddStrings(0, false, Report("a1", "250324 120000.000"), 0);
  // The warning comes between two reports. It ends up as the reason in the header of a second
  // file, and a2 follows there instead of in the first.
  sampler->BaseAddWarning(0, false, "Clock alarm");
  sampler->BaseAddStrings(0, false, Report("a2", "250324 120001.000"), 1000);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(FileLines(files[0]), (TLines{"#Message:   First create", "250324 120000.000 a1"}));
  EXPECT_EQ(FileLines(files[1]), (TLines{"#Message:   Clock alarm", "250324 120001.000 a2"}));
}

TEST_F(MultiSamplerLines, AFileThatCannotBeOpenedSpoilsNoOtherLog) {
  Sources({{stCounter, 1000}});
  // A file where the folder should be: this log cannot open its file.
  WriteText(dir.File("blocked"), "a file");
  // AddLog would place the file in the logs folder, so this definition is built by hand and its
  // path changed before the engine gets it.
  auto bad = Definition({A}, "bad");
  bad->FileName = dir.File("blocked/bad.txt");
  sampler->BaseAddDefinition(std::move(bad));
  // Added after the failing log, so the good one gets its line only if the engine carries on past
  // the failure.
  AddLog({A}, "good");
  // The error still reaches the caller, although the other log was served by the same push.
  EXPECT_THROW(sampler->BaseAddStrings(0, false, Report("a1"), 0), ELogFileError);
  EXPECT_EQ(Lines("good"), (TLines{" a1"}));
  // The engine's lock was released: the next push goes through.
  EXPECT_THROW(sampler->BaseAddStrings(0, false, Report("a2"), 1000), ELogFileError);
  EXPECT_EQ(Lines("good"), (TLines{" a1", " a2"}));
}

}  // namespace
}  // namespace zrv::testing
