// The main window's sessions in this process on Qt's offscreen platform:
// creation by type, the copy list, opening (with its failures), the change
// and removal carried out by the display tick while the report thread polls
// (also "DemoData" counters on the real simulator), the sync handlers 1..5,
// the display timer's switch and the check of sensors without a counter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "data/App_DataManagement.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/ChildWin.h"

namespace zrv {
namespace {

using testing::TMainFormFixture;
using testing::TSessionRecord;
using testing::TTestSession;

// The tests put scripted, blocking or simulated sessions into the global session list and let the
// main form open, change, remove and redraw them. Changes and removals are first noted with
// SetPendingChange or SetPendingRemove and then carried out by DoPendingSessionWork, which the
// tests call directly. Sync items added with AddSync are drained by the display timer while this
// helper pumps events. Recording views append a short code per handler call, so one string shows
// what ran and in which order. Weak pointers prove that a session is freed, which requires the
// test to drop its own reference first.
bool ProcessEventsUntil(const std::function<bool()>& pred) {
  return testing::ProcessEventsUntil(pred, 5);
}

// A session whose open answers from a script and whose close is counted
// (atomically: the report thread reads it in the blocking poll below).
class TScriptedSession : public TTestSession {
 public:
  TScriptedSession(uint32_t index, std::shared_ptr<TZRVSettings> settings, int32_t type = stCounter)
      : TTestSession(-1, index, std::move(settings)) {
    SetSessionType(type);
  }
  std::string OpenDevice() override {
    ++opens;
    std::string error;
    // Errors are used up from the front, one per open. Once the script is empty, opening succeeds,
    // so a single entry means one failure followed by success.
    if (!openErrors.empty()) {
      error = openErrors.front();
      openErrors.erase(openErrors.begin());
    }
    // The opened state follows the result: an empty error text means open.
    FOpened.store(error.empty());
    return error;
  }
  void CloseDevice(bool) override {
    // Counted even when the session was not open, so a superfluous close would show up in the
    // tests.
    ++closes;
    FOpened.store(false);
  }
  std::vector<std::string> openErrors;
  int opens = 0;
  std::atomic<int> closes{0};
};

// A view that records what the sync handlers ask of it.
class TRecordingChild : public TMDIChild {
 public:
  TRecordingChild(int32_t tag, std::shared_ptr<TSessionItem> session)
      : TMDIChild(tag, std::move(session), nullptr, "TRecordingChild[" + std::to_string(tag) + "]") {
    KindName = "Recording";
  }
  void ChannelCount() override { calls += "C"; }
  void ChannelCount2nd() override { calls += "2"; }
  void DataReset() override { calls += "R"; }
  void LRTCount() override { calls += "L"; }
  // Base 2 asks about the view's second session, any other value about its first.
  bool IsVKPBase(int32_t base) override { return base == 2 ? vkp2 : vkp1; }
  // Unlike the other handlers this one also calls the base class, because the tests check which
  // session the view is bound to afterwards.
  void UpdateSession(int32_t base) override {
    calls += "U" + std::to_string(base);
    TMDIChild::UpdateSession(base);
  }
  // Calls in order of arrival, for example "U1U2" for UpdateSession(1) followed by
  // UpdateSession(2).
  std::string calls;
  bool vkp1 = false;
  bool vkp2 = false;
};

class MainSessionsTest : public TMainFormFixture<> {
 protected:
  void SetUp() override {
    // The globals are installed here directly instead of through the base SetUp, and before the
    // form that uses them.
    InstallGlobals(false);
    CreateForm();
  }

  // Puts session at its index with its controls, as a new source does.
  template <class T>
  std::shared_ptr<T> Add(std::shared_ptr<T> session) {
    // The session takes its slot before its controls are made. After both steps a real counter
    // also has its copy in the copy list.
    SessionList()->Put(static_cast<int32_t>(session->GetIndex()), session);
    form->CreateSessionControls(session);
    return session;
  }
  std::shared_ptr<TScriptedSession> Scripted(uint32_t index, int32_t type = stCounter,
                                             const std::string& openString = "USB0") {
    // Although its default type is a counter, this class gets no copy: a scripted session 0
    // appears in CopyList as "0" alone, while a real counter 1 appears as "1 1c".
    auto session = std::make_shared<TScriptedSession>(index, settings, type);
    session->SetOpenParams(openString, ctUSB, 0x00FF00, "");
    return session;
  }
  // Copy-list entries as "index/copy".
  static std::string CopyList() {
    std::string text;
    for (const auto& s : SessionListCopy()->Items()) {
      // A "c" marks the copy, so a counter with index 2 gives "2 2c".
      text += (text.empty() ? "" : " ") + std::to_string(s->GetIndex()) + (s->IsCopy() ? "c" : "");
    }
    return text;
  }
  // A view of session in entry (Tag = entry + 1).
  TRecordingChild* View(int32_t entry, std::shared_ptr<TSessionItem> session,
                        std::shared_ptr<TSessionItem> second = nullptr) {
    auto* child = TMDIChild::CreateChild<TRecordingChild>(entry + 1, std::move(session));
    if (second) child->SetSecondSession(std::move(second));
    auto& array = form->ChildArray();
    // The array only grows, so views in other entries stay where they are.
    if (array.size() <= static_cast<std::size_t>(entry)) array.resize(entry + 1);
    // The form finds the view through this entry. A test whose view survives must delete it and
    // clear the entry, or the form would keep a dangling pointer.
    array[static_cast<std::size_t>(entry)].Window = child;
    array[static_cast<std::size_t>(entry)].Id = 1;
    return child;
  }
  std::vector<TMessageItem> Errors(int32_t code) const {
    std::vector<TMessageItem> found;
    for (const TMessageItem& item : form->MessageItems()) {
      if (item.Code == code) found.push_back(item);
    }
    return found;
  }
};

// ---- Creation ----

TEST_F(MainSessionsTest, CreateSessionBuildsTheClassOfEachTypeAndNothingForOthers) {
  struct Case {
    int32_t type;
    const char* cls;
  };
  // Types 3, 5 and -1 have no class, so a null session is expected for them.
  const Case cases[] = {{0, "counter"}, {1, "sensor"}, {2, "labjack"}, {3, nullptr},
                        {4, "ydw"},     {5, nullptr},  {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::shared_ptr<TSessionItem> session = form->CreateSession(c.type, 3);
    if (!c.cls) {
      EXPECT_EQ(session, nullptr);
      // The checks below use the session, so a case without one must stop here.
      continue;
    }
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetIndex(), 3u);
    EXPECT_NE(session->GetKeyPrefix().find("Session_3_"), std::string::npos) << session->GetKeyPrefix();
    const std::string cls = c.cls;
    EXPECT_EQ(session->AsTavroSessionItem() != nullptr, cls == "counter");
    // The labjack class counts as a sensor too, and the dynamic_cast below is what tells the two
    // apart. A ydw session is neither counter nor sensor.
    EXPECT_EQ(session->AsSensorSessionItem() != nullptr, cls == "sensor" || cls == "labjack");
    EXPECT_EQ(dynamic_cast<TLabJackSessionItem*>(session.get()) != nullptr, cls == "labjack");
    EXPECT_EQ(dynamic_cast<TYDW_SessionItem*>(session.get()) != nullptr, cls == "ydw");
    EXPECT_EQ(session->GetDebugPath(), settings->GetDebugRootFolder());
  }
}

TEST_F(MainSessionsTest, SourceDebugKeyGivesTheSessionTheDebugLogger) {
  debug->WriteBool("Source1", true);
  debug->WriteBool("Source2", false);
  debug->WriteBool(TDebugConf::AreaKey(dbgSource), false);
  // The flags are read again after the keys are written, and once more below when the area
  // changes.
  debug->ReadFlags();
  // A source's own key wins over the area: Source1 gets the logger although the area is off. The
  // value -1 means no logger.
  EXPECT_EQ(form->CreateSession(1, 1)->GetLogId(), debug->LogId());
  EXPECT_EQ(form->CreateSession(1, 2)->GetLogId(), -1);
  // Without a key: whether the area "Source" is on.
  EXPECT_EQ(form->CreateSession(1, 5)->GetLogId(), -1);
  debug->WriteBool(TDebugConf::AreaKey(dbgSource), true);
  debug->ReadFlags();
  EXPECT_EQ(form->CreateSession(1, 6)->GetLogId(), debug->LogId());
}

TEST_F(MainSessionsTest, UnreadableSessionSettingsBecomeAnErrorWithCode61) {
  settings->RaiseIniVersion(1);
  // The second entry is not a number, so this colour list cannot be read.
  settings->WriteString("Session_2_Colors", "255, blue");
  // The session is created all the same, and the failure shows only as a message.
  ASSERT_NE(form->CreateSession(1, 2), nullptr);
  const std::vector<TMessageItem> errors = Errors(61);
  ASSERT_EQ(errors.size(), 1u);
  // The message carries the session's index as its source.
  EXPECT_EQ(errors[0].Source, 2);
  EXPECT_NE(errors[0].Text.find("Session_2_"), std::string::npos);
}

TEST_F(MainSessionsTest, CopyListKeepsIndexOrderWithEachCounterFollowedByItsCopy) {
  // Added in the order 2, 0, 1, so the sorted result cannot come from the order of insertion.
  // Session 0 is a sensor and has no copy.
  Add(form->CreateSession(0, 2));
  Add(form->CreateSession(1, 0));
  Add(form->CreateSession(0, 1));
  EXPECT_EQ(CopyList(), "0 1 1c 2 2c");
  const auto copy = GetSessionCopy(1);
  ASSERT_NE(copy, nullptr);
  // The copy does not duplicate anything: its data management is the very object that the counter
  // returns as its VKP data.
  EXPECT_EQ(copy->GetDataManagement(),
            std::static_pointer_cast<TTavroSessionItem>(GetSessionItem(1))->GetVKPData());
}

// ---- Opening ----

TEST_F(MainSessionsTest, OpenDeviceNoneIsSuccessWithoutReset) {
  auto session = Add(Scripted(0, stCounter, "none"));
  // Success is reported although the device is not touched, as the open count of 0 shows.
  EXPECT_TRUE(form->OpenDevice(session, false));
  EXPECT_EQ(session->opens, 0);
}

TEST_F(MainSessionsTest, FailedOpenReportsAndAsksAgainOnlyForAddresses) {
  struct Case {
    const char* openString;
    bool quiet;
    std::vector<int> answers;  // to the error box and "Connect server again?"
    int opens;
    int questions;
    int errorBoxes;
  };
  // In the first case the open fails, Yes leads to a second try that fails too, and No ends it:
  // two opens, two questions, two error boxes. In the last case quiet suppresses both kinds of box
  // although the address would otherwise bring up the question.
  const Case cases[] = {
      {"192.168.1.7:5000", false, {kIdOk, kIdYes, kIdOk, kIdNo}, 2, 2, 2},
      {"HOST:/counter.lab", false, {kIdOk, kIdNo}, 1, 1, 1},
      {"IP 10.0.0.1", false, {kIdOk, kIdNo}, 1, 1, 1},
      {"/dev/ttyUSB0 115200", false, {}, 1, 0, 1},
      {"Tavro USB 1234", false, {}, 1, 0, 1},
      {"HOST:/counter.lab", true, {}, 1, 0, 0},
  };
  // A new index per case gives the errors different sources, so they are not merged across cases.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openString + std::string(c.quiet ? " quiet" : ""));
    // Boxes of its own keep the answers and counts of one case out of the next.
    TNonInteractiveMessageBoxes caseBoxes;
    SetMessageBoxes(&caseBoxes);
    for (int answer : c.answers) caseBoxes.QueueAnswer(answer);
    auto session = Add(Scripted(static_cast<uint32_t>(index++), stCounter, c.openString));
    // Five errors are more than the opens of any case, so no attempt succeeds by running out of
    // script.
    session->openErrors.assign(5, "No device");
    const std::size_t before = Errors(72).size();
    EXPECT_FALSE(form->OpenDevice(session, c.quiet));
    EXPECT_EQ(session->opens, c.opens);
    int questions = 0;
    int errorBoxes = 0;
    for (const auto& box : caseBoxes.ShownBoxes()) {
      EXPECT_EQ(box.Caption, "ZRV_App");
      if (box.Text == "Connect server again?") ++questions;
      if (box.Text == "No device") ++errorBoxes;
    }
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(errorBoxes, c.errorBoxes);
    // Every failed open reports; the same error within a minute is merged
    // into one item with its repeat count.
    const std::vector<TMessageItem> errors = Errors(72);
    ASSERT_EQ(errors.size() - before, 1u);
    // The first case opens twice and so leaves one item with a repeat count of 2.
    EXPECT_EQ(errors.back().RepeatCount, c.opens);
    EXPECT_EQ(errors.back().Text, "No device");
    EXPECT_EQ(errors.back().Source, static_cast<int32_t>(session->GetIndex()));
    EXPECT_FALSE(session->IsOpened());
    // The case's boxes are destroyed at the end of this pass, so the fixture's own must be back in
    // place before that.
    SetMessageBoxes(&boxes);
  }
}

TEST(AddressOpenStrings, OnlyNetworkAddressesAskToConnectAgain) {
  struct Case {
    const char* text;
    bool address;
  };
  // Some forms count by their prefix alone, without a dotted number. A dotted number needs four
  // groups of at most three digits, so three groups or a group of four digits fail. Text in front
  // of it or a port behind it does no harm.
  const Case cases[] = {{"IP", true},
                        {"HOST:/lab-counter", true},
                        {"10.0.0.5", true},
                        {"10.0.0.5:4000", true},
                        {"TCP:10.0.0.5:4000", true},
                        {"ARCHIVE:host:1", true},
                        {"RawQMJ:/10.1.1.1", true},
                        {"YDW:/10.1.1.1", true},
                        {"TCW122B-CM: 10.1.1.9", true},
                        {"10.0.5", false},
                        {"1000.0.0.5", false},
                        {"DemoData", false},
                        {"none", false},
                        {"/dev/ttyS0 9600", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAddressOpenString(c.text), c.address) << c.text;
}

// ---- Removal and change ----

TEST_F(MainSessionsTest, RemovingTheMiddleSessionLeavesAnEmptySlotAndNoKeys) {
  form->LosGehts();
  Add(Scripted(0));
  // The middle session is a real counter, so its copy has to disappear along with it.
  auto middle = Add(form->CreateSession(0, 1));
  Add(Scripted(2));
  middle->SetOpenParams("none", ctDemoNone, 0x00FF00, "Mid");
  // The keys of source 10 begin like those of source 1. They must survive, which shows that the
  // removal matches the whole number.
  settings->WriteString("Info_1_Panel_3", "1");
  settings->WriteString("Info_10_Panel_3", "1");
  debug->WriteBool("Source1", true);
  debug->WriteBool("Source10", true);
  auto* shows = View(1, middle);
  // A QPointer turns null when its object is destroyed, so it can be tested safely after the view
  // is gone.
  QPointer<TRecordingChild> guard(shows);
  auto* other = View(2, GetSessionItem(2));
  // One item comes from the session and one from its copy. Both hold raw sender pointers, so both
  // must go before the objects are freed.
  AddSync(CSyncDataReset, 0, 0, middle.get());
  AddSync(CSyncDataReset, 0, 0, GetSessionCopy(1).get());
  // Checked beforehand, because the later check for missing keys would otherwise pass without any
  // removal.
  ASSERT_TRUE(settings->HasKeyWithPrefix("Session_1_"));
  EXPECT_EQ(CopyList(), "0 1 1c 2");

  std::weak_ptr<TSessionItem> gone = middle;
  form->SetPendingRemove(middle);
  // The test gives up its own reference, so only the form and the lists decide when the session is
  // freed.
  middle.reset();
  form->DoPendingSessionWork();
  // Objects passed to deleteLater are destroyed only when their event is delivered. No event loop
  // is running here, so that is done by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  EXPECT_EQ(GetSessionItem(1), nullptr);
  ASSERT_NE(GetSessionItem(0), nullptr);
  ASSERT_NE(GetSessionItem(2), nullptr);
  // The sessions behind the gap keep their indices, and nothing moves up.
  EXPECT_EQ(GetSessionItem(2)->GetIndex(), 2u);
  EXPECT_EQ(CopyList(), "0 2");
  EXPECT_TRUE(gone.expired()) << "the session is freed";
  EXPECT_TRUE(guard.isNull()) << "its view is closed";
  EXPECT_EQ(form->ChildArray()[1].Window, nullptr);
  EXPECT_EQ(form->ChildArray()[2].Window, other);
  EXPECT_EQ(SyncList()->Count(), 0) << "its pending sync items are dropped";
  EXPECT_FALSE(settings->HasKeyWithPrefix("Session_1_"));
  EXPECT_FALSE(settings->HasKeyWithPrefix("Info_1_Panel_"));
  EXPECT_TRUE(settings->HasKey("Info_10_Panel_3"));
  EXPECT_FALSE(debug->HasKey("Source1")) << "a later source 'B' starts without its debug log";
  EXPECT_TRUE(debug->HasKey("Source10"));
  // This view survived the removal, so the test frees it and clears its entry.
  delete other;
  form->ChildArray()[2].Window = nullptr;
}

TEST_F(MainSessionsTest, ChangingASessionKeepsItsViewsInTheirEntriesBoundToTheNewSession) {
  form->LosGehts();
  auto old = Add(form->CreateSession(0, 0));
  old->SetOpenParams("none", ctDemoNone, 0x00FF00, "Old");
  Add(Scripted(1));
  debug->WriteBool("Source0", true);
  // The views sit in separate entries: one on the counter, one on its copy and one on another
  // session that must stay untouched.
  auto* ofMain = View(3, old);
  auto* ofCopy = View(5, GetSessionCopy(0));
  auto* ofOther = View(4, GetSessionItem(1));
  // Calls recorded while the views were set up are dropped, so only those caused by the change
  // remain.
  for (auto* v : {ofMain, ofCopy, ofOther}) v->calls.clear();

  TSessionChangeRequest request;
  request.SessionType = 0;
  request.OpenString = "none";
  request.ConnectionType = ctDemoNone;
  request.Color = 0x0000FF;
  request.FriendlyName = "New";
  request.ClearBuffer = true;
  form->SetPendingChange(old, request);
  // Kept only to compare addresses and not followed, since the object may be freed by then.
  const TSessionItem* oldPointer = old.get();
  old.reset();
  form->DoPendingSessionWork();

  const auto fresh = GetSessionItem(0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh.get(), oldPointer);
  EXPECT_EQ(fresh->GetFriendlyName(), "New");
  EXPECT_EQ(fresh->GetColor(), 0x0000FF);
  // The timer locks must be balanced again after the change, so none is left behind.
  EXPECT_EQ(form->DisplayTimerLocks(), 0);
  EXPECT_EQ(CopyList(), "0 0c 1");
  auto& array = form->ChildArray();
  EXPECT_EQ(array[3].Window, ofMain);
  EXPECT_EQ(array[5].Window, ofCopy);
  EXPECT_EQ(array[4].Window, ofOther);
  EXPECT_EQ(ofMain->GetSession(), fresh);
  // The view of the copy follows to the new session's copy, not to the new session itself.
  EXPECT_EQ(ofCopy->GetSession(), GetSessionCopy(0));
  // Both bases are updated once, the first before the second.
  EXPECT_EQ(ofMain->calls, "U1U2");
  EXPECT_EQ(ofOther->calls, "");
  EXPECT_TRUE(debug->HasKey("Source0")) << "a changed source keeps its debug log";
  // The new session writes its settings under the same index as the old one.
  EXPECT_EQ(settings->ReadString("Session_0_FriendlyName", ""), "New");
  for (int i : {3, 4, 5}) {
    delete array[i].Window;
    array[i].Window = nullptr;
  }
}

TEST_F(MainSessionsTest, ANewSourceWhoseOpenFailsIsRemovedAgain) {
  form->LosGehts();
  auto session = Add(Scripted(0, stCounter, "HOST:/gone"));
  session->openErrors = {"Host not found"};
  // The key is written by hand so that its absence after the removal means something.
  settings->WriteString("Session_0_OpenString", "HOST:/gone");
  std::weak_ptr<TSessionItem> gone = session;
  EXPECT_FALSE(form->OpenDevice(session, true));
  // Here the removal is called directly rather than noted as pending work.
  form->RemoveSession(session);
  session.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(GetSessionItem(0), nullptr);
  EXPECT_EQ(CopyList(), "");
  EXPECT_FALSE(settings->HasKeyWithPrefix("Session_0_"));
  // The error outlives its source, so the user can still see why the session is gone.
  ASSERT_EQ(Errors(72).size(), 1u);
  EXPECT_EQ(Errors(72)[0].Text, "Host not found");
}

TEST_F(MainSessionsTest, ANoticeOfASessionRecoloursItsMessages) {
  auto session = Add(Scripted(1));
  form->AddErrorIntern(1, 72, 0, "one");
  form->AddErrorIntern(0, 72, 0, "other");
  session->SetOpenParams("USB0", ctUSB, 0x123456, "");
  // The item's stored colour changes with this notice, and the item of source 0 keeps its own.
  form->SessionNotify(session.get());
  const std::vector<TMessageItem> items = form->MessageItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Colour, 0x123456u);
  EXPECT_EQ(items[1].Colour, 0x0000FFu);  // red: its source has no session
  // From another thread the notice is queued; a removed session is skipped.
  form->AddErrorIntern(1, 72, 0, "two");
  session->SetOpenParams("USB0", ctUSB, 0x00AA00, "");
  std::thread worker([&] { form->SessionNotify(session.get()); });
  // Even after the join the new colour depends on the main thread handling the queued notice,
  // hence the event loop below.
  worker.join();
  // Item 2 is the message "two". Its text differs from "one", so it was not merged into the first
  // item.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->MessageItems()[2].Colour == 0x00AA00u; }));
}

TEST_F(MainSessionsTest, RenumberingMovesTheSourceDebugKeys) {
  debug->WriteBool("Source0", true);
  debug->WriteBool("Source2", false);
  debug->WriteBool("Source3", true);
  // The position is the old index and the value the new one, with -1 for a removed source. So 2
  // moves to 1 and takes "False" along, 3 moves to 2 with "True", and the old key 3 is gone.
  TMainForm::RenumberSessionDebugKeys({0, -1, 1, 2});
  EXPECT_EQ(debug->ReadString("Source0", ""), "True");
  EXPECT_EQ(debug->ReadString("Source1", ""), "False");
  EXPECT_EQ(debug->ReadString("Source2", ""), "True");
  EXPECT_FALSE(debug->HasKey("Source3"));
}

// A session whose first poll blocks until released; it notes whether it was
// closed while the poll ran.
class TBlockingSession : public TScriptedSession {
 public:
  using TScriptedSession::TScriptedSession;
  bool GetReport() override {
    // Only the first poll blocks. Later ones return at once, so the report thread is not held up
    // again.
    if (polled.exchange(true)) return false;
    std::unique_lock lock(mutex);
    inPoll = true;
    changed.notify_all();
    // The wait gives up the mutex, so Release and the test can take it while the poll hangs here.
    changed.wait(lock, [this] { return released; });
    // A close that came while the poll was blocked has been counted by now, so this records
    // whether the removal was too early.
    closedDuringPoll = closes.load() > 0;
    return false;
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::atomic<bool> polled{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool inPoll = false;
  bool released = false;
  // Atomic because the test reads it without taking the mutex.
  std::atomic<bool> closedDuringPoll{false};
};

TEST_F(MainSessionsTest, RemovalWaitsForAPollInProgressBeforeClosingAndFreeing) {
  form->LosGehts();
  auto session = std::make_shared<TBlockingSession>(0, settings);
  session->SetOpenParams("USB0", ctUSB, 0x00FF00, "");
  ASSERT_TRUE(form->OpenDevice(session, true));
  Add(session);
  // Setting the event wakes the report thread for a poll instead of leaving it to its own timing.
  form->ReportThread()->ReportEvent().SetEvent();
  {
    std::unique_lock lock(session->mutex);
    // The removal must start only when the poll is known to be running, otherwise there would be
    // nothing to wait for.
    ASSERT_TRUE(session->changed.wait_for(lock, std::chrono::seconds(30), [&] { return session->inPoll; }));
  }
  // The release comes while the main thread is (most likely) waiting in the
  // removal; whatever the order, the session must not be closed mid-poll.
  std::thread releaser([s = session.get()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The raw pointer stays valid because the test holds its reference until the releaser has been
    // joined.
    s->Release();
  });
  std::weak_ptr<TSessionItem> gone = session;
  TBlockingSession* raw = session.get();
  form->SetPendingRemove(session);
  form->DoPendingSessionWork();
  EXPECT_EQ(GetSessionItem(0), nullptr);
  EXPECT_FALSE(raw->closedDuringPoll.load());
  // Exactly one close shows that the removal closed the session and did so only once.
  EXPECT_EQ(raw->closes.load(), 1);
  releaser.join();
  // Reset after the join, as the releaser thread may still be inside Release until then.
  session.reset();
  EXPECT_TRUE(gone.expired());
}

// ---- DemoData counters under the running report thread ----

class MainSessionsDemoTest : public MainSessionsTest {
 protected:
  void SetUp() override {
    // Finalizing first clears what an earlier test may have left, and the devices are registered
    // before the form is created.
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    MainSessionsTest::SetUp();
  }
  void TearDown() override {
    // The form goes first, so the library is finalized only after the form and its sessions have
    // been torn down.
    MainSessionsTest::TearDown();
    Gathera_Finalize();
  }
  std::shared_ptr<TSessionItem> Demo(int32_t index, const std::string& name) {
    auto session = form->CreateSession(0, index);
    session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, name);
    Add(session);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(form->OpenDevice(session, false));
    return session;
  }
  // The report thread fills the session's store.
  static bool Delivers(const std::shared_ptr<TSessionItem>& session) {
    const auto store = session->GetDataManagement();
    // Data reaches the store on the report thread, so a channel count above 0 is the sign that
    // polling works.
    return ProcessEventsUntil([&] { return store->GetChannelCount() > 0; });
  }
};

TEST_F(MainSessionsDemoTest, CreateOpenChangeAndRemoveWhileTheReportThreadPolls) {
  form->LosGehts();
  // Each round uses slots 0 and 1 again, so anything a previous round left behind would disturb
  // the next.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto a = Demo(0, "A");
    auto b = Demo(1, "B");
    EXPECT_TRUE(form->DisplayTimer().isActive()) << "open devices run the display timer";
    ASSERT_TRUE(Delivers(a));
    ASSERT_TRUE(Delivers(b));
    EXPECT_EQ(CopyList(), "0 0c 1 1c");

    TSessionChangeRequest request;
    request.OpenString = "DemoData";
    request.ConnectionType = ctDemoNone;
    request.Color = 0x0000FF;
    request.FriendlyName = "A2";
    // A weak pointer does not keep the old session alive, so it can show whether the change freed
    // it.
    std::weak_ptr<TSessionItem> oldA = a;
    form->SetPendingChange(a, request);
    a.reset();
    form->DoPendingSessionWork();
    EXPECT_TRUE(oldA.expired());
    const auto a2 = GetSessionItem(0);
    ASSERT_NE(a2, nullptr);
    // The test does not open this session itself, so an open device means that the change reopened
    // it.
    EXPECT_TRUE(a2->IsOpened());
    ASSERT_TRUE(Delivers(a2));

    std::weak_ptr<TSessionItem> oldB = b;
    form->SetPendingRemove(b);
    b.reset();
    form->DoPendingSessionWork();
    EXPECT_TRUE(oldB.expired());
    EXPECT_EQ(CopyList(), "0 0c");
    // The display tick drains what the removed session left meanwhile.
    form->DisplayTimer().stop();
    // The reference a2 is still held here, which is why only the list is checked and not whether
    // the session is freed.
    form->SetPendingRemove(GetSessionItem(0));
    form->DoPendingSessionWork();
    EXPECT_EQ(CopyList(), "");
    ProcessEventsUntil([] { return true; });
    form->UpdateRunningConnections();
    // The timer may still be active at this point, but only for its last pass.
    EXPECT_FALSE(form->DisplayTimer().isActive() && !form->LastRun());
  }
}

// ---- Sync handlers ----

TEST_F(MainSessionsTest, SyncItemsReachTheHandlersOfTheirWindows) {
  form->LosGehts();
  auto a = Add(Scripted(0));
  auto b = Add(Scripted(1));
  auto* onA = View(1, a);
  auto* onAvkp = View(2, a);
  // This view reports its first session as VKP based, so a plain data reset of that session should
  // pass it by.
  onAvkp->vkp1 = true;
  // Here the sending session is the second one, which separates the handlers for the first base
  // from those for the second.
  auto* onBwithA = View(3, b, a);
  auto* onB = View(4, b);
  struct Case {
    int32_t what;
    const char* onA;
    const char* onAvkp;
    const char* onBwithA;
    const char* onB;
  };
  // A channel count from the sender gives "C" where it is the first session and "2" where it is
  // the second. The LRT item reaches only views with it as first session, and the VKP channel and
  // PLL items call none of the recorded handlers. The view on the other session stays empty
  // throughout.
  const Case cases[] = {
      {CSyncDataReset, "R", "", "R", ""},     {CSyncDataResetVKP, "", "R", "", ""},
      {CSyncChannelCount, "C", "C", "2", ""}, {CSyncVKPChannels, "", "", "", ""},
      {CSyncLRTCards, "L", "L", "", ""},      {CSyncPLLState, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SyncWhatName(c.what));
    // Cleared per case, so the strings hold only this item's calls.
    for (auto* v : {onA, onAvkp, onBwithA, onB}) v->calls.clear();
    AddSync(c.what, 0, 0, a.get());
    // The display tick carries the item out (the timer runs for it).
    form->UpdateRunningConnections();
    EXPECT_TRUE(form->DisplayTimer().isActive());
    // An empty list tells that the tick has taken the item, so the recorded calls can be compared.
    ASSERT_TRUE(ProcessEventsUntil([] { return SyncList()->Count() == 0; }));
    EXPECT_EQ(onA->calls, c.onA);
    EXPECT_EQ(onAvkp->calls, c.onAvkp);
    EXPECT_EQ(onBwithA->calls, c.onBwithA);
    EXPECT_EQ(onB->calls, c.onB);
  }
  // One last pass after the pending work, then the timer stops.
  EXPECT_TRUE(ProcessEventsUntil([&] { return !form->DisplayTimer().isActive(); }));
  // The views belong to the test, which frees them and leaves no pointers behind in the form's
  // array.
  for (int i : {1, 2, 3, 4}) {
    delete form->ChildArray()[i].Window;
    form->ChildArray()[i].Window = nullptr;
  }
}

TEST_F(MainSessionsTest, QMJOnlyRemovesTheCopyAndItsViews) {
  form->LosGehts();
  auto counter = Add(form->CreateSession(0, 0));
  counter->SetOpenParams("none", ctDemoNone, 0x00FF00, "");
  QPointer<TRecordingChild> ofCopy(View(1, GetSessionCopy(0)));
  auto* ofMain = View(2, counter);
  ofMain->calls.clear();
  // The item is built by hand and passed straight to the dispatcher, so neither the queue nor the
  // timer is involved.
  TMainSyncData item;
  item.what = CSyncQMJOnly;
  item.Sender = counter.get();
  EXPECT_TRUE(form->DispatchSessionSync(item));
  // The closed view is destroyed only when its deferred deletion is delivered, and the check of
  // the QPointer depends on that.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(CopyList(), "0");
  EXPECT_TRUE(ofCopy.isNull());
  EXPECT_EQ(form->ChildArray()[2].Window, ofMain);
  // The counter's own view stays in its entry and is updated once, for its first base.
  EXPECT_EQ(ofMain->calls, "U1");
  delete ofMain;
  form->ChildArray()[2].Window = nullptr;
}

// ---- Display timer and sensor check ----

TEST_F(MainSessionsTest, DisplayTimerRunsWhileADeviceIsOpenOrWorkWaits) {
  form->LosGehts();
  form->UpdateRunningConnections();
  // With no device open and nothing pending, there is no reason for the timer to run.
  EXPECT_FALSE(form->DisplayTimer().isActive());

  auto session = Add(Scripted(0));
  ASSERT_TRUE(form->OpenDevice(session, false));
  // A closing device notifies with no session, possibly on the report thread.
  std::thread worker([&] { form->SessionNotify(nullptr); });
  // The worker has finished, but the timer starts only when the main thread handles the queued
  // notice.
  worker.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->DisplayTimer().isActive(); }));
  // An open device means regular running, not a final pass.
  EXPECT_FALSE(form->LastRun());

  // With the device closed, the sync item added next is the only work left, so the timer runs for
  // one last pass and then stops.
  session->CloseDevice(true);
  AddSync(CSyncPLLState, 0, 0, session.get());
  form->UpdateRunningConnections();
  EXPECT_TRUE(form->DisplayTimer().isActive());
  EXPECT_TRUE(form->LastRun());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DisplayTimer().isActive(); }));
  EXPECT_EQ(SyncList()->Count(), 0);
}

// A view whose redraw raises: one error 51 per tick, and the tick's other
// steps (the sync drain before it) still ran.
class TFailingChild : public TRecordingChild {
 public:
  using TRecordingChild::TRecordingChild;
  void UpdateDisplay() override {
    // Counted before the throw, so the failed attempt is included.
    ++redraws;
    throw std::runtime_error("broken view");
  }
  int redraws = 0;
};

TEST_F(MainSessionsTest, AFailingRedrawBecomesError51AndDoesNotStopTheTick) {
  form->LosGehts();
  auto session = Add(Scripted(0));
  // Built by hand because the fixture's View helper makes plain recording views. Tag 2 belongs to
  // entry 1.
  auto* child = TMDIChild::CreateChild<TFailingChild>(2, session);
  auto& array = form->ChildArray();
  if (array.size() < 2) array.resize(2);
  array[1].Window = child;
  array[1].Id = 1;
  AddSync(CSyncPLLState, 0, 0, session.get());
  form->UpdateRunningConnections();  // one last run for the pending item
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DisplayTimer().isActive(); }));
  EXPECT_EQ(SyncList()->Count(), 0);
  // The single pending item allows one pass, so there is one redraw and, below, exactly one error.
  EXPECT_EQ(child->redraws, 1);
  const std::vector<TMessageItem> errors = Errors(51);
  ASSERT_EQ(errors.size(), 1u);
  // The text names the step that failed, and its end gives the exception's type and message.
  EXPECT_EQ(errors[0].Text.rfind("Internal Exception DisplayTimer Child.UpdateDisplay(", 0), 0u)
      << errors[0].Text;
  EXPECT_NE(errors[0].Text.find("(std::runtime_error): broken view"), std::string::npos) << errors[0].Text;
  // The entry is emptied before the view is deleted, so the form is never left with a pointer to a
  // freed view.
  array[1] = {};
  delete child;
}

TEST_F(MainSessionsTest, ASensorWithoutCounterArmsTheCheckTimerAndIsClosedWhenItRunsOut) {
  auto sensor = Add(form->CreateSession(1, 0));
  ASSERT_TRUE(sensor->AsSensorSessionItem()->NeedsCounter());
  // The first call finds no counter, starts the timer and returns false. The second returns true
  // because the timer is already running.
  EXPECT_FALSE(form->CheckSensorConnections());
  EXPECT_TRUE(form->CheckTimer().isActive());
  EXPECT_TRUE(form->CheckSensorConnections()) << "already running";

  auto counter = Add(Scripted(1));
  ASSERT_TRUE(form->OpenDevice(counter, false));  // the check runs after an opening
  // With an open counter the sensor has what it needs, so the pending check is called off.
  EXPECT_FALSE(form->CheckTimer().isActive());

  counter->CloseDevice(true);
  // Closing the counter puts the sensor back in its first state, and the check arms the timer
  // again.
  EXPECT_FALSE(form->CheckSensorConnections());
  // The handler is called directly, so the test need not wait for the timer to run out.
  form->CheckTimerTimer();
  EXPECT_FALSE(form->CheckTimer().isActive()) << "the handler always switches it off";
}

}  // namespace
}  // namespace zrv
