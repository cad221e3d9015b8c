// Source events, notifications about log files, changed options and the
// conversion of old linear-combination entries in the program's
// multi-sampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint16_t kFreq1s = 0x2900;
constexpr auto kStd = TLogStringClass::Standard;
// Log types are bits of a mask, type n at bit n, so an entry can ask for several types at once.
// Type 1 is the frequency, type 4 the VKP values.
constexpr uint32_t kFreq = 1u << 1;
constexpr uint32_t kVkp = 1u << 4;

// String 0 holds the sync mark and string 1 the frequency fields of 22 characters. One value is
// enough, as the logs here enable channel 1 alone.
TMultiSamplerStrings Report(const std::string& value) {
  TMultiSamplerStrings s;
  s[0] = "1";
  s[1] = Fields(22, {value});
  return s;
}

// FourLogs builds the state an event meets, and Ended and FileOf read the outcome back. Log names
// stand for slots, so the tests do not depend on slot numbers.
class ZrvSamplerEvents : public ZrvSamplerTest {
 protected:
  // Counter A with four logs: "freq" (frequency), "vkp" (type 4), "closed"
  // (frequency, its file closed after its first line), and "other" of
  // counter B. Every log has written one line; A has one more report queued.
  void FourLogs() {
    MakeSampler();
    Counter(kFreq1s, 1);
    Counter(kFreq1s, 1);
    HandOver();
    AddLog({{0, kFreq, kStd, false, {1}}}, "freq");
    AddLog({{0, kVkp, kStd, false, {1}}}, "vkp");
    AddLog({{0, kFreq, kStd, false, {1}}}, "closed");
    AddLog({{1, kFreq, kStd, false, {1}}}, "other");
    // These two reports make the logs write their first lines and so open their files. Source B
    // needs its own report, or "other" would have no open file to compare with.
    sampler->BaseAddStrings(0, false, Report("1.0"), 1000);
    sampler->BaseAddStrings(1, false, Report("2.0"), 1000);
    Slot("closed").Close(true);
    // A known reason marks the file as closed before the event. Ended can then tell a log that the
    // event reached from one that was merely closed already.
    Slot("closed").Reason = "before";
    // The report goes straight into the session's queue, past the sampler, so no line is written
    // for it. It stays there until an event clears the queue, which is what the queue check looks
    // for.
    sampler->GetMultiSession(0, false)->AppendReport(kStd, Report("1.1"), 2000);
    // Opening and closing the files above left notifications; the tests compare the whole list, so
    // it must start empty.
    sampler->Messages.clear();
  }
  // Slots are found by the full path of their log, and null slots are skipped. An unknown name
  // throws, so that a mistyped name fails the test instead of giving a null reference.
  TMultiSamplerDefinition& Slot(const std::string& name) {
    for (int32_t d = 0; d < sampler->GetDefinitionCount(); ++d) {
      TMultiSamplerDefinition* slot = sampler->GetDefinition(d);
      if (slot && slot->LogDefinition().FileName == LogPath(name)) return *slot;
    }
    throw std::runtime_error("no log " + name);
  }
  // Logs whose file the event ended (a closed log: whose reason changed).
  std::set<std::string> Ended(const std::string& reason) {
    std::set<std::string> ended;
    for (const char* name : {"freq", "vkp", "closed", "other"}) {
      TMultiSamplerDefinition& slot = Slot(name);
      // Both conditions are needed. "closed" is not open from the start, so the reason decides for
      // it: after event 1 it still says "before" and is not counted.
      if (!slot.IsOpen() && slot.Reason == reason) ended.insert(name);
    }
    return ended;
  }
  // The name carries the date 25-03-24 and the number 1, the first file of that day. This holds
  // for every case because the log directory is removed between cases.
  std::string FileOf(const std::string& name) { return dir.File("logs/" + name + "_250324_1.txt"); }
};

// Source 1 is shown as "B". Events 15 to 17 have texts without a source, and 0, 5, 8 and 18 have
// none; event 5 gets its reason from the text passed along with it.
TEST_F(ZrvSamplerEvents, EventTexts) {
  MakeSampler();
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, ""},
      {1, "Source B Header changed"},
      {2, "Source B Header changed"},
      {3, "Source B Measurement settings changed"},
      {4, "Source B Data cleared"},
      {5, ""},
      {6, "Source B Virtual definitions changed"},
      {7, "Source B One or more lines lost due to QMJ transmit buffer overflow"},
      {8, ""},
      {9, "Source B Device error message received"},
      {10, "Source B VKP Channels changed"},
      {11, "Source B VKP Data cleared"},
      {12, "Source B closed"},
      {13, "Source B Reference clock error"},
      {14, "Source B VKP Calibration Data changed"},
      {15, "First create"},
      {16, "Loss of data"},
      {17, "FHR Data changed"},
      {18, ""},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(sampler->GetEventText(1, event), text) << event;
}

// HasLogTypes answers for one source and its copy flag whether an event touches the types a log
// has of it. It is not the whole decision: events 12, 13, 14 and 17 are false here, yet
// UpdateSession ends files for them in the next test.
TEST_F(ZrvSamplerEvents, WhichLogsAnEventOfTheEngineConcerns) {
  MakeSampler();
  Counter(kFreq1s, 1);
  Sensor(10000, 2, "DemoSensor");
  HandOver();
  struct Case {
    int32_t session;
    uint32_t types;
    std::vector<int32_t> concerning;  // events for which HasLogTypes is true
  };
  // Types 1 and 15 react alike, as do 4 and 5. The virtual type 11 ignores header and VKP channel
  // changes, and the sensor in the last case ignores events 3, 7 and 9.
  const Case cases[] = {
      {0, kFreq, {1, 2, 3, 5, 7, 9, 16}}, {0, 1u << 15, {1, 2, 3, 5, 7, 9, 16}}, {0, kVkp, {2, 5, 9, 10, 16}},
      {0, 1u << 5, {2, 5, 9, 10, 16}},    {0, 1u << 11, {2, 5, 9, 16}},          {1, 1u, {1, 2, 5, 16}},
  };
  for (const Case& c : cases) {
    auto def = Definition({{c.session, c.types, kStd, false, {1}}}, "x");
    for (int32_t event = 0; event <= 18; ++event) {
      // Events missing from the list must give false, so each case checks all 19 numbers and not
      // just the listed ones.
      const bool expected = std::find(c.concerning.begin(), c.concerning.end(), event) != c.concerning.end();
      EXPECT_EQ(sampler->HasLogTypes(*def, c.session, false, event), expected)
          << "session " << c.session << " types " << c.types << " event " << event;
      EXPECT_FALSE(sampler->HasLogTypes(*def, c.session, true, event)) << "the copy is another source";
      EXPECT_FALSE(sampler->HasLogTypes(*def, 1 - c.session, false, event)) << "another source";
    }
  }
}

// Clearing queues and ending files are separate effects: event 4 clears A's queue and leaves the
// files open, event 1 ends "freq" and keeps the queue, event 6 does neither.
TEST_F(ZrvSamplerEvents, EachEventsEffectOnQueuesAndFiles) {
  struct Case {
    int32_t event;
    std::string text;  // given with the event
    bool queuesCleared;
    std::set<std::string> ended;
  };
  const Case cases[] = {
      {1, "", false, {"freq"}},
      {2, "", false, {"freq", "vkp"}},
      // New measurement settings: the old settings' reports are cleared (each
      // log whose main source it is announces what it had not written).
      {3, "", true, {"freq"}},
      {4, "", true, {}},
      {5, "Resync at 12:00", false, {"freq", "vkp"}},
      {6, "", false, {}},
      {7, "", true, {"freq", "vkp"}},
      {9, "", false, {"freq", "vkp"}},
      {10, "", false, {"vkp"}},
      {11, "", true, {}},
      {12, "", true, {"freq", "vkp", "closed"}},
      {13, "", true, {"freq", "vkp", "closed"}},
      {13, "Reference clock 10 MHz missing", true, {"freq", "vkp", "closed"}},
      {14, "", false, {"vkp"}},
      {16, "", true, {"freq", "vkp", "closed"}},
      {16, "Connection lost for 12 s", true, {"freq", "vkp", "closed"}},
      {17, "", false, {"freq", "closed"}},
  };
  for (const Case& c : cases) {
    FourLogs();
    sampler->UpdateSession(0, false, c.event, c.text);
    // A text given with the event replaces the standard one. Event 13 thus closes once with
    // "Source A Reference clock error" and once with "Reference clock 10 MHz missing".
    const std::string reason = c.text.empty() ? sampler->GetEventText(0, c.event) : c.text;
    const int32_t queued = sampler->GetMultiSession(0, false)->GetReportCount(kStd);
    EXPECT_EQ(queued == 0, c.queuesCleared) << c.event;
    EXPECT_EQ(Ended(reason), c.ended) << c.event;
    // "other" has entries of source B alone, so no event of A may end its file.
    EXPECT_TRUE(Slot("other").IsOpen()) << c.event;
    // One notification per open file that was ended.
    std::vector<std::string> expected;
    // "closed" is left out on purpose: an event may change its reason, but without an open file
    // there is nothing to announce. The order follows the order in which the logs were added.
    for (const char* name : {"freq", "vkp"}) {
      if (c.ended.count(name)) expected.push_back("-2 I92:Log closed (" + reason + "): " + FileOf(name));
    }
    EXPECT_EQ(sampler->Messages, expected) << c.event;
    // HeaderPending makes the next file begin with a header. It is also expected for "closed",
    // whose file the event did not have to close.
    for (const std::string& name : c.ended) {
      EXPECT_TRUE(Slot(name).HeaderPending) << c.event << " " << name;
    }
    // Each case starts from nothing. The sampler goes before the directory that holds its files,
    // and the emptied source list lets the next counters be A and B again.
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

// The next file after an event starts with a header that names it; a
// device text cannot break a line of the file.
TEST_F(ZrvSamplerEvents, NextFileNamesTheEventAndTextsStayOnOneLine) {
  FourLogs();
  sampler->UpdateSession(0, false, seText, "Resync\r\n250324 120000.000 forged line");
  sampler->BaseAddStrings(0, false, Report("1.2"), 3000);
  const std::vector<std::string> lines = Lines("freq");
  // Lines joins the files of a log. Each has 14 header lines and one sample line, so the second
  // file starts at index 15 and its message line is index 16. An unescaped line break in the text
  // would make the count 31.
  ASSERT_EQ(lines.size(), 15u + 15u);
  EXPECT_EQ(lines[16], "#Message:   Resync\\x0D\\x0A250324 120000.000 forged line");

  // A log without header gets a comment line instead.
  AddLog({{0, kFreq, kStd, false, {1}}}, "plain", false);
  // The report gives the new log its first line, so that the event finds an open file to put the
  // comment in.
  sampler->BaseAddStrings(0, false, Report("1.3"), 4000);
  sampler->UpdateSession(0, false, seText, "one\ntwo\rthree");
  EXPECT_EQ(Lines("plain").back(), "250324 120000.000# # one\\x0Atwo\\x0Dthree #");
  sampler->BaseAddWarning(0, false, "alarm\r\nchannel 1");
  EXPECT_EQ(Lines("plain").back(), "250324 120000.000# # alarm\\x0D\\x0Achannel 1 #");
}

// A source's name and the texts of comment lines are escaped as the debug
// logs are: no line or paragraph separator, direction override, terminal
// escape or line break of theirs reaches a log file; the data lines and
// their time column stay as they are.
TEST_F(ZrvSamplerEvents, NamesAndCommentsAreEscapedAsInTheDebugLogs) {
  // The text holds U+2028, U+202E, a terminal escape and CR LF. The literal is split after \xA8
  // because a hex escape takes in all hex digits that follow, and the date's digits would become
  // part of it.
  const std::string text =
      "Lab\xE2\x80\xA8"
      "250324 120000.000 1.0\xE2\x80\xAE"
      "gpj\x1B[2J\r\nx";
  const std::string escaped =
      "Lab\\xE2\\x80\\xA8"
      "250324 120000.000 1.0\\xE2\\x80\\xAE"
      "gpj\\x1B[2J\\x0D\\x0Ax";
  MakeSampler();
  Counter(kFreq1s, 1, 1000, "DemoData", text);
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}}, "named");
  AddLog({{0, kFreq, kStd, false, {1}}}, "plain", false);
  // The order matters: the first report opens both files, the warning and the event then write to
  // them, and the last report starts the file of "named" whose header carries the event's text.
  sampler->BaseAddStrings(0, false, Report("1.0"), 1000);
  sampler->BaseAddWarning(0, false, text);
  sampler->UpdateSession(0, false, seText, text);
  sampler->BaseAddStrings(0, false, Report("1.1"), 2000);

  const std::vector<std::string> named = Lines("named");
  EXPECT_NE(std::find(named.begin(), named.end(), "#Source:    [A: " + escaped + "]"), named.end());
  EXPECT_NE(std::find(named.begin(), named.end(), "#Message:   " + escaped), named.end());
  const std::vector<std::string> plain = Lines("plain");
  // One sample, the warning, the event and another sample. A line break that got through would
  // raise the count, which covers CR and LF; the raw search below cannot look for line breaks,
  // since the files have their own.
  ASSERT_EQ(plain.size(), 4u);
  const std::string value = Fields(22, {"1.0"});
  EXPECT_EQ(plain[0], "250324 120000.000 1" + value);
  EXPECT_EQ(plain[1], "250324 120000.000# # " + escaped + " #");
  EXPECT_EQ(plain[2], "250324 120000.000# # " + escaped + " #");
  EXPECT_EQ(plain[3], "250324 120000.000 1" + Fields(22, {"1.1"}));
  for (const std::string& file : Files("named")) {
    const std::string bytes = ReadText(dir.File("logs/" + file));
    for (const char* raw : {"\xE2\x80\xA8", "\xE2\x80\xAE", "\x1B"})
      EXPECT_EQ(bytes.find(raw), std::string::npos) << file;
  }
}

TEST_F(ZrvSamplerEvents, NotificationsAboutLogFiles) {
  MakeSampler();
  sampler->NotifyLogOpened("/logs/a_250324_1.txt");
  sampler->NotifyLogClosed("/logs/a_250324_1.txt", "New Day");
  sampler->NotifyLogClosed("/logs/a_250324_1.txt", "");
  sampler->NotifyLogClosedError("/logs/a_250324_1.txt", "Write failed: No space left on device");
  sampler->NotifyLogLinesLost("/logs/a_250324_2.txt", 3);
  const std::vector<std::string> expected = {
      "-2 I91:Log opened /logs/a_250324_1.txt",
      "-2 I92:Log closed (New Day): /logs/a_250324_1.txt",
      "-2 I92:Log closed /logs/a_250324_1.txt",
      "-2 E92:Log closed (Write failed: No space left on device): /logs/a_250324_1.txt",
      "-2 W92:Log resumed, 3 lines lost: /logs/a_250324_2.txt",
  };
  EXPECT_EQ(sampler->Messages, expected);
}

TEST_F(ZrvSamplerEvents, ChangedOptionsEndTheConcernedFiles) {
  struct Case {
    int32_t flags;
    std::string reason;
    std::set<std::string> ended;
  };
  // Flag 4 concerns logs with a sensor entry; 8 and 32 concern both logs. With 4 + 8 each file is
  // still ended once, and the time reason wins over the temperature reason.
  const Case cases[] = {
      {4, "Temperature unit changed", {"sensor"}},
      {8, "Time settings changed", {"counter", "sensor"}},
      {16 + 8, "Time settings changed", {"counter", "sensor"}},
      {32, "Time settings changed", {"counter", "sensor"}},
      {4 + 8, "Time settings changed", {"counter", "sensor"}},
      {1, "", {}},
      {0, "", {}},
  };
  for (const Case& c : cases) {
    MakeSampler();
    Counter(kFreq1s, 1);
    Sensor(1000, 1, "DemoSensor");
    HandOver();
    AddLog({{0, kFreq, kStd, false, {1}}}, "counter");
    // The counter is this log's first entry and the sensor its second, so the log shows that a
    // change to a secondary source's unit is enough to end a file.
    AddLog({{0, kFreq, kStd, false, {1}}, {1, 1u, kStd, false, {1}}}, "sensor");
    sampler->AddString(1, false, Fields(26, {"21.5"}), -1);
    sampler->BaseAddStrings(0, false, Report("1.0"), 1000);
    sampler->Messages.clear();
    sampler->UpdateOptions(c.flags);
    std::set<std::string> ended;
    for (int32_t d = 0; d < 2; ++d) {
      TMultiSamplerDefinition& slot = *sampler->GetDefinition(d);
      if (!slot.IsOpen()) {
        ended.insert(d == 0 ? "counter" : "sensor");
        EXPECT_EQ(slot.Reason, c.reason);
      }
    }
    EXPECT_EQ(ended, c.ended) << c.flags;
    EXPECT_EQ(sampler->Messages.size(), c.ended.size()) << c.flags;
    // The next line starts a new file whose header names the change.
    sampler->AddString(1, false, Fields(26, {"21.6"}), -1);
    sampler->BaseAddStrings(0, false, Report("1.1"), 2000);
    if (c.ended.count("sensor")) {
      const std::vector<std::string> files = Files("sensor");
      ASSERT_EQ(files.size(), 2u) << c.flags;
      // The first file has 22 header lines (4 general, 8 for each of two sources, 2 of captions)
      // and one sample line. Index 23 is therefore the second file's name and index 24 its
      // message.
      EXPECT_EQ(Lines("sensor")[22 + 1 + 1], "#Message:   " + c.reason);
    }
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

TEST_F(ZrvSamplerEvents, OldLinearCombinationsBecomeVirtualEntries) {
  MakeSampler();
  Counter(kFreq1s, 2);
  Counter(kFreq1s, 2);
  HandOver();
  // Row 2 of an entry's enabled strings holds the two old linear-combination flags in its first
  // two places; row 1 holds the enabled channels.
  auto linComb = [](TSimpleLogDefinition& s, const char* row2) { s.SetEnabledString(2, row2); };
  // Log 0: a standard entry of A with both linear-combination flags, one of B.
  auto def0 = Definition({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "new");
  linComb(*def0->GetSimple(0), "110000000000000000000000");
  linComb(*def0->GetSimple(1), "100000000000000000000000");
  // Log 1: A's flagged standard entry and a virtual entry of A on channel 1.
  auto def1 = Definition({{0, kFreq, kStd, false, {1}}, {0, 1u << 12, TLogStringClass::Virtual, false, {1}}},
                         "existing");
  linComb(*def1->GetSimple(0), "010000000000000000000000");
  // Log 2: no flags of A.
  auto def2 = Definition({{0, kFreq, kStd, false, {1}}}, "none");
  // The definitions are moved into the sampler, so the flags must be set before this and the
  // checks below must fetch the definitions from the sampler again.
  sampler->BaseAddDefinition(std::move(def0));
  sampler->BaseAddDefinition(std::move(def1));
  sampler->BaseAddDefinition(std::move(def2));

  // The first argument is source A. The 3 reappears below as the enabled virtual channel, the
  // third place in row 1.
  sampler->TransformLinComb(0, 3, 0);

  TLogDefinition& log0 = *sampler->GetLogDefinition(0);
  ASSERT_EQ(log0.GetSimpleCount(), 3);
  // Converted flags are erased from A's entry, while the entry itself stays with its own channels.
  EXPECT_EQ(log0.GetSimple(0)->GetEnabledString(2), std::string(24, '0'));
  EXPECT_EQ(log0.GetSimple(1)->GetEnabledString(2), "100000000000000000000000") << "B's entry stays";
  const TSimpleLogDefinition& created = *log0.GetSimple(2);
  EXPECT_EQ(created.SessionIndex, 0);
  EXPECT_FALSE(created.SourceCopy);
  EXPECT_EQ(created.StringClass, TLogStringClass::Virtual);
  EXPECT_EQ(created.LogTypes, 1u << 11);
  EXPECT_EQ(created.GetEnabledString(1), "001000000000000000000000");

  TLogDefinition& log1 = *sampler->GetLogDefinition(1);
  // A virtual entry of A already exists, so it is extended instead of a second one being added:
  // channel 3 joins channel 1, and type 11 joins type 12.
  ASSERT_EQ(log1.GetSimpleCount(), 2);
  EXPECT_EQ(log1.GetSimple(0)->GetEnabledString(2), std::string(24, '0'));
  EXPECT_EQ(log1.GetSimple(1)->GetEnabledString(1), "101000000000000000000000");
  EXPECT_EQ(log1.GetSimple(1)->LogTypes, (1u << 11) | (1u << 12));

  EXPECT_EQ(sampler->GetLogDefinition(2)->GetSimpleCount(), 1);
  // The engine follows the new entries: A's virtual queue is read now.
  EXPECT_TRUE(sampler->GetMultiSession(0, false)->HasStringClass(TLogStringClass::Virtual));
  EXPECT_TRUE(sources[0]->GetSamplerLogTypes() & (1u << 11));
}

TEST_F(ZrvSamplerEvents, SyncTimeTextsAreRightAlignedInTwelve) {
  MakeSampler("DecSepLog=,\n");
  Counter(kFreq1s, 1);
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}}, "log", false, /*option*/ true);
  // The cast to a reference throws if the session has another type, so the test cannot go on with
  // a null pointer.
  auto& session = dynamic_cast<TZRV_MultiSamplerSession&>(*sampler->GetMultiSession(0, false));
  EXPECT_EQ(session.SyncTimeText(), std::string(12, ' '));
  sampler->SetSessionSyncTime(0, false, "12,3");
  EXPECT_EQ(session.SyncTimeText(), "        12,3");
  sampler->SetSessionSyncTime(0, false, "1234567890,12345");
  EXPECT_EQ(session.SyncTimeText(), "1234567890,12345") << "a longer text stays whole";
  // The value is beyond the 32-bit range. 5000012345 ms give 5000012,3 with one decimal, nine
  // characters, hence three blanks in front.
  session.SetSyncTime(int64_t{5000000000} + 12345);
  EXPECT_EQ(session.SyncTimeText(), "   5000012,3");
  // A line takes the text of the report it uses.
  sampler->BaseAddStrings(0, false, Report("1,0"), 4500);
  // The report's 4500 ms appear as "4,5", not the 5000012,3 set last. Nine blanks fill the field
  // up to twelve.
  EXPECT_EQ(Lines().back(), "250324 120000,000 " + std::string(9, ' ') + "4,5" + Fields(22, {"1,0"}));
}

}  // namespace
}  // namespace zrv::testing
