// The fixture of the text window tests on Qt's offscreen platform: settings
// of INI version 6, debug lines of the area "TextChild" on, and a counter
// session of four channels whose mode flags and ids the test sets. Windows
// beep into a count instead of the system's bell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "views/ChildWin.h"
#include "views/DebugAreaTestSupport.h"

namespace zrv::testing {

class TTextTestCounter : public TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetQMJOnlyValue(bool on) { FQMJOnly.store(on); }
  void SetVKPOnlyValue(bool on) { FVKPOnly.store(on); }
  void SetChannelId(int32_t channel, const std::string& id) { FChannelData.SetId(channel, id); }
};

class TextWindowTest : public CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    settings = LoadSettings("INI_Version=6\n");
    UseDebugArea(dbgTextChild, logId);
    counter = std::make_shared<TTextTestCounter>(logId, 1, settings, counterApi, events);
    counter->GetDataManagement()->BaseSetChannelCount(4);
  }
  void TearDown() override {
    SetDebugConf(nullptr);
    CounterSessionTest::TearDown();
  }
  template <class T>
  T* Window(std::shared_ptr<TSessionItem> session, int32_t index = 1) {
    auto* w = TMDIChild::CreateChild<T>(index, std::move(session), nullptr);
    w->Beep = [this] { ++beeps; };
    return w;
  }
  std::string Key(const std::string& name) { return Value(*settings, name); }
  // A click on the corner cell runs the main window's "New Text Window..."
  // action once, with the window as sender.
  template <class T>
  void ExpectCornerRunsViewText(T& w) {
    std::vector<TMDIChild*> actions;
    w.ViewTextAction = [&](TMDIChild* sender) { actions.push_back(sender); };
    w.DataGridHeaderClick(true, 0);
    w.ViewTextAction = nullptr;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], &w);
  }

  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<TTextTestCounter> counter;
  int beeps = 0;
};

}  // namespace zrv::testing
