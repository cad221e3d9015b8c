// The engine around the lines: definitions in slots, the update bracket,
// settings, following the session list, removed and closed sources, source
// events and warnings, and the main thread's changes while the report thread
// pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "logging/MultiSamplerTestSupport.h"

namespace zrv::testing {
namespace {

using TLines = std::vector<std::string>;
const TSimpleLogRecipe A{0};
const TSimpleLogRecipe B{1};

using MultiSamplerEngine = MultiSamplerTest;

TEST_F(MultiSamplerEngine, DefinitionsAddedInsideABracketAreBuiltOnce) {
  Sources({{stCounter, 1000}});
  sampler->Rebuilds.clear();
  sampler->BeginUpdate();
  AddLog({A}, "one");
  AddLog({A}, "two");
  EXPECT_TRUE(sampler->Rebuilds.empty());
  sampler->EndUpdate();
  EXPECT_EQ(sampler->Rebuilds, (TLines{"keep -1"}));
  sampler->EndUpdate();  // unbalanced: nothing
  EXPECT_EQ(sampler->Rebuilds.size(), 1u);
}

TEST_F(MultiSamplerEngine, AFreedSlotIsReusedAndSavingNumbersWithoutGaps) {
  Sources({{stCounter, 1000}});
  AddLog({A}, "first");
  AddLog({A}, "second");
  AddLog({A}, "third");
  sampler->BaseRemoveDefinition(0);
  EXPECT_EQ(sampler->GetLogDefinition(0), nullptr);
  EXPECT_EQ(AddLog({A}, "new"), 0);
  settings->WriteString("Log_9_FileName", "stale");
  sampler->BaseSaveSettings(*settings);
  EXPECT_EQ(settings->ReadInteger("Log_DefsCount", 0), 3);
  EXPECT_EQ(settings->ReadString("Log_1_FileName", ""), dir.File("logs/new.txt"));
  EXPECT_EQ(settings->ReadString("Log_2_FileName", ""), dir.File("logs/second.txt"));
  EXPECT_EQ(settings->ReadString("Log_3_FileName", ""), dir.File("logs/third.txt"));
  EXPECT_FALSE(settings->HasKey("Log_9_FileName"));

  TTestSampler again(logId);
  again.BaseUpdateSessionList(SessionList());
  again.BaseReadSettings(*settings);
  ASSERT_EQ(again.GetDefinitionCount(), 3);
  EXPECT_EQ(again.GetLogDefinition(2)->FileName, dir.File("logs/third.txt"));
  EXPECT_EQ(again.Rebuilds.size(), 2u) << "one for the session list, one for all definitions read";
  EXPECT_TRUE(again.IsLoggingActive());
}

TEST_F(MultiSamplerEngine, RebuildSetsFactorsMasksAndRecords) {
  Sources({{stCounter, 1000}, {stCounter, 100}, {stCounter, 0}});
  const int32_t d = AddLog({A, {1, TLogStringClass::Standard, false, 0x6}, {2}});
  TLogDefinition* def = sampler->GetLogDefinition(d);
  EXPECT_EQ(def->GetSimple(0)->ReportFactor, 1.0);
  EXPECT_EQ(def->GetSimple(1)->ReportFactor, 10.0);
  EXPECT_TRUE(std::isnan(def->GetSimple(2)->ReportFactor)) << "no interval yet: no division by zero";
  EXPECT_EQ(sources[1]->GetSamplerLogTypes(), 0x6u);
  EXPECT_NE(sampler->GetMultiSession(1, false)->GetProtocolItem(d, TLogStringClass::Standard), nullptr);
  EXPECT_TRUE(sampler->GetDefinition(d)->CommonStartPending);
  // Switched off: records and masks go.
  sampler->BaseSetEnabled(d, false);
  EXPECT_EQ(sources[1]->GetSamplerLogTypes(), 0u);
  EXPECT_FALSE(sampler->GetMultiSession(1, false)->HasProtocolItem(d));
  EXPECT_FALSE(sampler->IsLoggingActive());
}

TEST_F(MultiSamplerEngine, ChangingAnEmptySlotFreesTheGivenDefinition) {
  Sources({{stCounter, 1000}});
  sampler->BaseChangeDefinition(5, Definition({A}, "x"));  // ASan: nothing leaks
  EXPECT_EQ(sampler->GetDefinitionCount(), 0);
  const int32_t d = AddLog({A}, "old");
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  sampler->BaseChangeDefinition(d, Definition({A}, "new"));
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  EXPECT_EQ(Lines("old"), (TLines{" a1"}));
  EXPECT_EQ(Lines("new"), (TLines{" a2"}));
}

TEST_F(MultiSamplerEngine, RemovingASourceTakesItOutOfEveryLog) {
  Sources({{stCounter, 1000}, {stCounter, 2000}});
  AddLog({A, B}, "ab");
  AddLog({B}, "b");
  sampler->RemoveSession(1);
  EXPECT_EQ(sampler->GetLogDefinition(1), nullptr) << "a log of B alone disappears";
  ASSERT_NE(sampler->GetLogDefinition(0), nullptr);
  EXPECT_EQ(sampler->GetLogDefinition(0)->GetSimpleCount(), 1);
  EXPECT_EQ(sampler->GetMultiSession(1, false), nullptr);
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  EXPECT_EQ(Lines("ab"), (TLines{" a1"})) << "the log goes on with A alone";
}

TEST_F(MultiSamplerEngine, FollowingTheSessionList) {
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  AddLog({A, B}, "ab");
  auto copy = std::make_shared<TTestSession>(*sources[0], std::make_shared<TSessionRecord>());
  sampler->BaseUpdateSessionList({sources[0], copy});
  EXPECT_EQ(sampler->GetSamplerSessionCount(), 2);
  EXPECT_NE(sampler->GetMultiSession(0, true), nullptr);
  EXPECT_EQ(sampler->GetLogDefinition(0)->GetSimpleCount(), 1) << "B left the list";
  EXPECT_EQ(sampler->Rebuilds.back(), "reset -1");
  // No session left: every log goes.
  sampler->BaseUpdateSessionList({});
  EXPECT_EQ(sampler->GetDefinitionCount(), 0);
  EXPECT_EQ(sampler->GetSamplerSessionCount(), 0);
}

// A source whose first serial number read (the one that updates its store's
// nominal frequencies under the store's guard) notes whether the sampler's
// lock was held: the report thread takes that lock while it holds the store's
// guard, so a read under it is the inverse order (ThreadSanitizer reported
// it for a source added from the main window).
class TSerialReadSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  uint32_t GetSerialNumber() override {
    if (!Read) {
      Read = true;
      bool free = false;
      // Another thread gets a lock that the reading thread holds only after it is let go.
      std::thread([&] {
        if (SamplerLock->try_lock()) {
          free = true;
          SamplerLock->unlock();
        }
      }).join();
      ReadUnderTheLock = !free;
    }
    return TTestSession::GetSerialNumber();
  }
  std::recursive_mutex* SamplerLock = nullptr;
  bool Read = false;
  bool ReadUnderTheLock = false;
};

TEST_F(MultiSamplerEngine, ASourceThatJoinsIsReadOutsideTheSamplersLock) {
  Sources({{stCounter, 1000}});
  AddLog({A}, "a");
  auto joining = std::make_shared<TSerialReadSession>(logId, 1, settings);
  joining->SetSessionType(stCounter);
  joining->SetIntervalMs(1000);
  joining->SamplerLock = sampler->Lock().mutex();
  sources.push_back(joining);
  sampler->BaseUpdateSessionList(SessionList());
  ASSERT_EQ(sampler->GetSamplerSessionCount(), 2);
  EXPECT_TRUE(joining->Read);
  EXPECT_FALSE(joining->ReadUnderTheLock);
}

TEST_F(MultiSamplerEngine, TextEventsAndWarnings) {
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  AddLog({A}, "plain");
  AddLog({A}, "headed", true);
  const int32_t off = AddLog({A}, "off", true);
  sampler->BaseSetEnabled(off, false);
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  sampler->UpdateSession(0, false, seText, "Lines lost");
  sampler->BaseAddWarning(0, false, "Clock warning");
  sampler->BaseAddWarning(1, false, "not ours");
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  EXPECT_EQ(Lines("plain"), (TLines{" a1", "# # Lines lost #", "# # Clock warning #", " a2"}));
  const std::vector<std::string> files = Files("headed");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(FileLines(files[0]), (TLines{"#Message:   First create", " a1"}));
  EXPECT_EQ(FileLines(files[1]), (TLines{"#Message:   Clock warning", " a2"}));
  EXPECT_TRUE(Files("off").empty());
  EXPECT_EQ(std::count(sampler->Notes.begin(), sampler->Notes.end(), "closed " + files[0] + " (Lines lost)"),
            1);
}

TEST_F(MultiSamplerEngine, EventsAndTheirTexts) {
  Sources({{stCounter, 1000}});
  AddLog({A}, "log", true);
  EXPECT_EQ(sampler->GetEventText(0, 1), "Source A Header changed");
  EXPECT_EQ(sampler->GetEventText(1, 3), "Source B Measurement settings changed");
  EXPECT_EQ(sampler->GetEventText(0, 4), "Source A Data cleared");
  EXPECT_EQ(sampler->GetEventText(0, 6), "Source A Virtual definitions changed");
  EXPECT_EQ(sampler->GetEventText(0, 5), "");
  EXPECT_EQ(sampler->GetEventText(0, 12), "");

  // Data cleared empties the queues (a log of A and a missing B keeps A's report).
  AddLog({A, B}, "ab");
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  EXPECT_EQ(QueuedReports(0), 1);
  sampler->UpdateSession(0, false, seDataCleared, "");
  EXPECT_EQ(QueuedReports(0), 0);
  // Events that concern the log end its file; the next file names the event.
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  sampler->UpdateSession(0, false, seHeaderChanged, "");
  sampler->BaseAddStrings(0, false, Report("a3"), 2000);
  std::vector<std::string> files = Files("log");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(FileLines(files[1]), (TLines{"#Message:   Source A Data cleared", " a2"}));
  EXPECT_EQ(FileLines(files[2]), (TLines{"#Message:   Source A Header changed", " a3"}));
  // A subclass that does not care keeps the file.
  sampler->HasLogTypesAnswer = false;
  sampler->UpdateSession(0, false, seHeaderChanged, "");
  sampler->BaseAddStrings(0, false, Report("a4"), 3000);
  EXPECT_EQ(Files("log").size(), 3u);
  // Measurement settings: a rebuild for the source.
  sampler->UpdateSession(0, false, seMeasurementChanged, "");
  EXPECT_EQ(sampler->Rebuilds.back(), "reset 0");
}

TEST_F(MultiSamplerEngine, ChangedVirtualChannelsEndOnlyTheLogsThatReadThem) {
  Sources({{stCounter, 1000}});
  AddLog({A, {0, TLogStringClass::Virtual}}, "virt", true);
  AddLog({A}, "plain", true);
  sampler->HasLogTypesAnswer = false;  // only the virtual strings decide
  for (int k = 1; k <= 2; ++k) {
    sampler->BaseAddStrings(0, false, Report("a" + std::to_string(k)), k * 1000);
    sampler->BaseAddStringsVirtual(0, false, Report("v" + std::to_string(k)));
    if (k == 1) sampler->UpdateSession(0, false, seVirtualChanged, "");
  }
  const std::vector<std::string> files = Files("virt");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(FileLines(files[1]), (TLines{"#Message:   Source A Virtual definitions changed", " a2 v2"}));
  EXPECT_EQ(Lines("plain"), (TLines{"#Message:   First create", " a1", " a2"}));
}

TEST_F(MultiSamplerEngine, AClosedSourceEndsItsFilesAndTheLogGoesOn) {
  Sources({{stCounter, 1000}});
  AddLog({A}, "log", true);
  sampler->BaseAddStrings(0, false, Report("a1"), 0);
  EXPECT_EQ(sampler->GetLogFileDrives(), (TLines{dir.File("logs") + "/"}));
  sampler->SourceClosed(0, false);
  EXPECT_TRUE(sampler->GetLogFileDrives().empty());
  EXPECT_TRUE(sampler->IsLoggingActive());
  sampler->BaseAddStrings(0, false, Report("a2"), 1000);
  const std::vector<std::string> files = Files("log");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(FileLines(files[1]), (TLines{"#Message:   Source A closed", " a2"}));
}

TEST_F(MultiSamplerEngine, StartOfASourceGoesToEveryRecord) {
  Sources({{stCounter, 1000}});
  const int32_t d = AddLog({A, {0, TLogStringClass::Virtual}});
  sampler->GetDefinition(d)->OffsetsChecked = true;
  const double utc = EncodeDateTime({2025, 3, 24, 11, 0, 0, 0});
  sampler->SetSessionStartUTC(0, false, 5000, utc);
  for (TLogStringClass c : {TLogStringClass::Standard, TLogStringClass::Virtual}) {
    const TMultiProtocolItem* item = sampler->GetMultiSession(0, false)->GetProtocolItem(d, c);
    EXPECT_TRUE(item->StartValid);
    EXPECT_EQ(item->StartMs, 5000);
    EXPECT_EQ(item->StartUTC, utc);
  }
  EXPECT_FALSE(sampler->GetDefinition(d)->OffsetsChecked);
  sampler->SetSessionStartUTC(4, false, 1, utc);  // unknown source: nothing
}

TEST_F(MultiSamplerEngine, TheEngineIsTheLinkOfTheStores) {
  Sources({{stCounter, 1000}});
  AddLog({A});
  SetMultiSamplerLink(sampler);
  MultiSamplerLink()->BaseAddStrings(0, false, Report("a1"), 0);
  MultiSamplerLink()->AddString(0, false, "a2", 1000);
  SetMultiSamplerLink(nullptr);
  EXPECT_EQ(Lines(), (TLines{" a1", " a2"}));
}

// The main thread changes definitions and sessions while the report thread
// pushes: every change lands between two pushes (the sanitizers watch).
TEST_F(MultiSamplerEngine, MainThreadChangesWhileTheReportThreadPushes) {
  Sources({{stCounter, 1000}, {stCounter, 1000}});
  AddLog({A, B}, "ab");
  std::atomic<bool> stop{false};
  std::thread reports([&] {
    for (int64_t k = 0; !stop.load(); ++k) {
      sampler->BaseAddStrings(0, false, Report("a"), k * 1000);
      sampler->BaseAddStrings(1, false, Report("b"), k * 1000);
      sampler->SetSessionStartUTC(0, false, k * 1000, 45000.5);
    }
  });
  for (int round = 0; round < 100; ++round) {
    sampler->BeginUpdate();
    const int32_t d = AddLog({A}, "a" + std::to_string(round % 3));
    sampler->EndUpdate();
    sampler->BaseUpdateSessionList({sources[0]});
    sampler->BaseUpdateSessionList(SessionList());
    sampler->RemoveSession(1);
    sampler->BaseUpdateSessionList(SessionList());
    sampler->BaseRemoveDefinition(d);
    (void)sampler->GetLogFileDrives();
  }
  sampler->BaseUpdateSessionList({});
  stop.store(true);
  reports.join();
  EXPECT_EQ(sampler->GetDefinitionCount(), 0);
}

// The main thread's questions about the open files and the logs never wait
// for the engine's lock: while another thread holds it (as the report thread
// does while it writes lines, or drops a long queue), they get what the
// engine published when that thread opened or closed the file.
TEST_F(MultiSamplerEngine, FileQuestionsAnswerWhileAnotherThreadHoldsTheEngine) {
  Sources({{stCounter, 1000}});
  const int32_t d = AddLog({A}, "log", true);
  std::mutex m;
  std::condition_variable changed;
  enum class TStep { Start, Opened, Asked, Closed, Released } step = TStep::Start;
  const auto waitFor = [&](std::unique_lock<std::mutex>& lock, TStep wanted) {
    // Generous: a question that waits for the lock shows as a released lock below.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return step >= wanted; });
  };
  const auto set = [&](TStep next) {
    std::lock_guard lock(m);
    step = next;
    changed.notify_all();
  };
  std::thread holder([&] {
    auto engine = sampler->Lock();
    sampler->BaseAddStrings(0, false, Report("a1"), 0);  // opens the file
    set(TStep::Opened);
    {
      std::unique_lock lock(m);
      waitFor(lock, TStep::Asked);
    }
    sampler->GetDefinition(d)->Close(false);
    set(TStep::Closed);
    {
      std::unique_lock lock(m);
      waitFor(lock, TStep::Released);
    }
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(waitFor(lock, TStep::Opened));
  lock.unlock();
  EXPECT_EQ(sampler->GetLogFileDrives(), (TLines{dir.File("logs") + "/"}));
  EXPECT_TRUE(sampler->IsLoggingActive());
  set(TStep::Asked);
  lock.lock();
  ASSERT_TRUE(waitFor(lock, TStep::Closed));
  lock.unlock();
  EXPECT_TRUE(sampler->GetLogFileDrives().empty());
  EXPECT_TRUE(sampler->IsLoggingActive());
  set(TStep::Released);
  holder.join();
  // Switched off on this thread: the answer follows at once.
  sampler->BaseSetEnabled(d, false);
  EXPECT_FALSE(sampler->IsLoggingActive());
}

}  // namespace
}  // namespace zrv::testing
