// Shared pieces of the dialog tests: the message boxes shown, as
// "caption | text", and a fixture with a "DemoData" counter session for the
// counter dialogs, the application settings (decimal point) and the
// non-interactive message boxes installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"

namespace zrv::testing {

inline std::vector<std::string> ShownBoxTexts(const TNonInteractiveMessageBoxes& boxes) {
  std::vector<std::string> texts;
  for (const auto& b : boxes.ShownBoxes()) texts.push_back(b.Caption + " | " + b.Text);
  return texts;
}

class CounterDialogTest : public CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    SetZRVSettings(settings);
    SetMessageBoxes(&boxes);
    settings->SetDecSepWin('.');
  }
  void TearDown() override {
    SetMessageBoxes(nullptr);
    SetZRVSettings(nullptr);
    session.reset();
    CounterSessionTest::TearDown();
  }
  // A "DemoData" counter at index with channels QMJ channels.
  void MakeDemoCounter(uint32_t index, int32_t channels) {
    session = MakeCounter("DemoData", ctDemoNone, index);
    session->GetQMJData()->BaseSetChannelCount(channels);
  }
  std::vector<std::string> Boxes() const { return ShownBoxTexts(boxes); }

  TNonInteractiveMessageBoxes boxes;
  std::unique_ptr<TTestCounterSession> session;
};

}  // namespace zrv::testing
