// The global session lists and their lookups: missing lists, empty slots,
// copies, captions, lookups by class, and sessions that outlive their slot
// while a caller still holds them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"

namespace zrv {
namespace {

using testing::TSessionRecord;
using testing::TTestSession;

// Stands in for the session classes built on the base: each answers its
// class hook with an address of its own (never dereferenced here).
class TClassSession : public TTestSession {
 public:
  // The kind decides which hooks answer: Instrument only AsTavro_SessionItem, Counter that one and
  // AsTavroSessionItem, Sensor only AsSensorSessionItem. A Counter is therefore found by two
  // lookups.
  enum Kind { Instrument, Counter, Sensor };
  TClassSession(Kind kind, uint32_t index, std::shared_ptr<TZRVSettings> settings)
      : TTestSession(-1, index, std::move(settings)), kind_(kind) {}
  // Called here while this class's overrides are still in place; from a base destructor, virtual
  // calls would no longer reach them.
  ~TClassSession() override { BaseDestroy(); }
  TTavro_SessionItem* AsTavro_SessionItem() override {
    return kind_ == Sensor ? nullptr : reinterpret_cast<TTavro_SessionItem*>(&marker_);
  }
  TTavroSessionItem* AsTavroSessionItem() override {
    return kind_ == Counter ? reinterpret_cast<TTavroSessionItem*>(&marker_) : nullptr;
  }
  TSensorSessionItem* AsSensorSessionItem() override {
    return kind_ == Sensor ? reinterpret_cast<TSensorSessionItem*>(&marker_) : nullptr;
  }
  // Returned as a void pointer, so a test can compare it with the result of any lookup by address
  // alone.
  const void* Marker() const { return &marker_; }

 private:
  Kind kind_;
  // Its value is unused. As a member it gives each session an address that no other live session
  // shares.
  int marker_ = 0;
};

// The lists are global and outlive a test, so each test installs its own and TearDown takes them
// away again.
class SessionListsTest : public testing::SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    settings = LoadSettings("");
  }
  void TearDown() override {
    // Both lists are dropped before the base fixture is torn down, so sessions still in them do
    // not carry over into the next test.
    SetSessionListCopy(nullptr);
    SetSessionList(nullptr);
    SessionSettingsTest::TearDown();
  }
  // Not part of SetUp, because one test needs the lists to be missing.
  void InstallLists() {
    SetSessionList(std::make_shared<TSessionList>());
    SetSessionListCopy(std::make_shared<TSessionList>());
  }
  std::shared_ptr<TZRVSettings> settings;
};

TEST_F(SessionListsTest, EveryLookupToleratesMissingLists) {
  EXPECT_EQ(GetSessionItem(0), nullptr);
  EXPECT_EQ(GetSessionCopy(0), nullptr);
  EXPECT_EQ(GetSessionCaption(0, true), "");
  EXPECT_EQ(GetTavro_SessionItem(0), nullptr);
  EXPECT_EQ(GetTavroSessionItem(0), nullptr);
  EXPECT_EQ(GetSensorSessionItem(0), nullptr);
}

TEST_F(SessionListsTest, PositionsOutsideTheListAndEmptySlots) {
  InstallLists();
  auto session = std::make_shared<TTestSession>(-1, 2, settings);
  // Putting at position 2 of an empty list makes it three long, with empty slots at 0 and 1.
  SessionList()->Put(2, session);
  EXPECT_EQ(SessionList()->Count(), 3);
  EXPECT_EQ(GetSessionItem(2), session);
  EXPECT_EQ(GetSessionItem(1), nullptr);  // empty slot
  // -1 and 3 lie just outside the two ends of the list and give null, the same answer as an empty
  // slot.
  EXPECT_EQ(GetSessionItem(-1), nullptr);
  EXPECT_EQ(GetSessionItem(3), nullptr);
  EXPECT_EQ(GetSessionCaption(1, true), "");
}

TEST_F(SessionListsTest, Captions) {
  InstallLists();
  auto named = std::make_shared<TTestSession>(-1, 1, settings);
  named->SetOpenParams("DemoData", 8, 0xFFFF00, "N");
  auto plain = std::make_shared<TTestSession>(-1, 2, settings);
  SessionList()->Put(1, named);
  SessionList()->Put(2, plain);
  // The flag matters only for a named session: true puts the letter before the name, false leaves
  // the letter out. Without a name the letter is used either way, so the caption still identifies
  // the session.
  EXPECT_EQ(GetSessionCaption(1, true), "Source B: N");
  EXPECT_EQ(GetSessionCaption(1, false), "Source N");
  EXPECT_EQ(GetSessionCaption(2, true), "Source C");
  EXPECT_EQ(GetSessionCaption(2, false), "Source C");
}

TEST_F(SessionListsTest, CopiesAreFoundInTheCopyList) {
  InstallLists();
  auto first = std::make_shared<TTestSession>(-1, 0, settings);
  auto second = std::make_shared<TTestSession>(-1, 1, settings);
  // The copy takes index 0 from its source, and it is found by that index later.
  auto copy = std::make_shared<TTestSession>(*first, std::make_shared<TSessionRecord>());
  SessionList()->Put(0, first);
  SessionList()->Put(1, second);
  // The main sessions go into the copy list as well, and this one stands ahead of its copy, so a
  // lookup by index alone would return the wrong object.
  SessionListCopy()->Add(first);
  SessionListCopy()->Add(copy);
  SessionListCopy()->Add(second);
  // The argument is the session's index, not its position: the copy stands at position 1 but
  // answers to 0. At position 1 there is thus an entry, yet GetSessionCopy(1) gives null.
  EXPECT_EQ(GetSessionCopy(0), copy);
  EXPECT_EQ(GetSessionCopy(1), nullptr);  // the session itself is no copy
  EXPECT_EQ(SessionListCopy()->IndexOf(copy.get()), 1);
}

TEST_F(SessionListsTest, LookupsByClass) {
  InstallLists();
  auto counter = std::make_shared<TClassSession>(TClassSession::Counter, 0, settings);
  auto ydw = std::make_shared<TClassSession>(TClassSession::Instrument, 1, settings);
  auto labJack = std::make_shared<TClassSession>(TClassSession::Sensor, 2, settings);
  SessionList()->Put(0, counter);
  SessionList()->Put(1, ydw);
  SessionList()->Put(2, labJack);

  // Only addresses are compared, since the pointers do not lead to real objects of these classes.
  EXPECT_EQ(static_cast<const void*>(GetTavroSessionItem(0).get()), counter->Marker());
  EXPECT_EQ(static_cast<const void*>(GetTavro_SessionItem(0).get()), counter->Marker());
  EXPECT_EQ(GetSensorSessionItem(0), nullptr);

  // An instrument is found by the wider lookup but not by the narrower one, unlike the counter
  // above.
  EXPECT_EQ(static_cast<const void*>(GetTavro_SessionItem(1).get()), ydw->Marker());
  EXPECT_EQ(GetTavroSessionItem(1), nullptr);

  EXPECT_EQ(static_cast<const void*>(GetSensorSessionItem(2).get()), labJack->Marker());
  EXPECT_EQ(GetTavro_SessionItem(2), nullptr);
  // A position past the end gives null here too, so callers need no range check of their own.
  EXPECT_EQ(GetTavroSessionItem(5), nullptr);
}

TEST_F(SessionListsTest, ASessionHandedOutOutlivesItsSlot) {
  InstallLists();
  // No local pointer is kept, which leaves the slot as the session's only owner.
  SessionList()->Put(0, std::make_shared<TClassSession>(TClassSession::Counter, 0, settings));
  // The pointer has another type but shares ownership of the whole session, which is what keeps it
  // alive below.
  auto held = GetTavroSessionItem(0);  // e.g. the report thread's walk
  // The temporary owner ends with this statement, so the watch does not add to the owners.
  std::weak_ptr<TSessionItem> watch = GetSessionItem(0);

  SessionList()->Put(0, nullptr);  // the main thread removes it meanwhile
  EXPECT_FALSE(watch.expired());
  // With the slot empty this was the last owner, so the session is destroyed here, on the holder's
  // side.
  held.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(SessionListsTest, PuttingASessionReplacesAndReleasesTheOldOne) {
  InstallLists();
  // The record is held by the test, so the close can still be counted after its session is gone.
  auto record = std::make_shared<TSessionRecord>();
  SessionList()->Put(0, std::make_shared<TTestSession>(-1, 0, settings, record));
  // The list held the only reference to the first session, so replacing it destroys it at once.
  SessionList()->Put(0, std::make_shared<TTestSession>(-1, 0, settings));
  EXPECT_EQ(record->CloseCount, 1);  // the old session was destroyed
  SessionList()->Delete(0);
  SessionList()->Delete(7);  // nothing there: nothing happens
  EXPECT_EQ(SessionList()->Count(), 0);
}

}  // namespace
}  // namespace zrv
