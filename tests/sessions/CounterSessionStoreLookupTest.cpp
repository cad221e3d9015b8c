// The QMJ store of a counter session reaches the session's clock-alarm
// definitions through the session list, once the list is installed.
#include <gtest/gtest.h>

#include <memory>

#include "data/ClockAlarm.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"

namespace zrv {
namespace {

using testing::CounterSessionTest;
using testing::TTestCounterSession;

TEST_F(CounterSessionTest, QMJStoreFindsTheClockAlarmsOfItsSession) {
  std::shared_ptr<TTestCounterSession> session(MakeCounter("", ctUSB, 2).release());
  const auto store = session->GetQMJData();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(session->GetClockAlarmDefs(), nullptr);
  EXPECT_EQ(store->GetClockAlarmDefs(), nullptr);  // no list yet

  SetSessionList(std::make_shared<TSessionList>());
  EXPECT_EQ(store->GetClockAlarmDefs(), nullptr);  // not in the list
  SessionList()->Put(2, session);
  EXPECT_EQ(store->GetClockAlarmDefs(), session->GetClockAlarmDefs());
  SessionList()->Put(2, nullptr);
  EXPECT_EQ(store->GetClockAlarmDefs(), nullptr);

  SessionList()->Put(2, session);
  SetSessionList(nullptr);
  EXPECT_EQ(store->GetClockAlarmDefs(), nullptr);
}

}  // namespace
}  // namespace zrv
