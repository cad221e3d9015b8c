// Signal names of a counter's digital-input cards: defaults, the list
// separator kept out of names, cards out of range, and the stored lists.
#include <gtest/gtest.h>

#include <string>

#include "sessions/CounterSessionTestSupport.h"

namespace zrv {
namespace {

using testing::CounterSessionTest;

TEST_F(CounterSessionTest, LRTSignalNamesHaveDefaultsAndAreSavedAsLists) {
  auto session = MakeCounter("DemoData", ctDemoNone, 1);
  EXPECT_EQ(session->GetLRTSignalNames(8)[31], "LRT8_Bit31");
  EXPECT_EQ(session->GetLRTSignalNames(0)[0], "LRT1_Bit0");  // out of range: the default names
  auto names = session->GetLRTSignalNames(2);
  names[0] = "In, 1";
  session->SetLRTSignalNames(2, names);
  session->SetLRTSignalNames(9, names);  // ignored
  EXPECT_EQ(session->GetLRTSignalNames(2)[0], "In,1");
  EXPECT_EQ(Value(*settings, "Session_1_LRT2_SigNames"), "<missing>");  // not saved yet
  session->SaveLRTSignalNames();
  const std::string list = Value(*settings, "Session_1_LRT2_SigNames");
  EXPECT_EQ(list.substr(0, 17), "In,1, LRT2_Bit1, ");
  EXPECT_EQ(list.substr(list.size() - 12), "LRT2_Bit31, ");
  EXPECT_EQ(Value(*settings, "Session_1_LRT9_SigNames"), "<missing>");
  EXPECT_GE(settings->IniVersion(), 2);
}

}  // namespace
}  // namespace zrv
