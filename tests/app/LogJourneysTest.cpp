// A log of two "DemoData" sources keeps going through what an operator does
// to one of them from its Source menu: Re-Open, Change Source (a new name,
// no reconnect), Remove and add a new source. After each, the log's files
// grow again as soon as the sources deliver, or the message list says why
// the log waits. Clear Buffer of one source leaves the log going too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/ActionTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "logging/ZRV_MultiSampler.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;

class LogJourneysTest : public testing::TActionTest {
 protected:
  // Both demo sources at a short interval set from their Source menus, one
  // log of both (frequency, channels 1-4 of each, different devices).
  void TwoSourcesAndALog() {
    Start();
    a = AddDemoSource();
    b = AddDemoSource();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShortInterval(0));
    ASSERT_NO_FATAL_FAILURE(ShortInterval(1));
    auto def = std::make_unique<TLogDefinition>();
    for (int32_t source : {0, 1}) {
      TLogEnabledMatrix enabled{};
      for (std::size_t c = 0; c < 4; ++c) enabled[0][c] = true;
      def->AddSimple(
          std::make_unique<TSimpleLogDefinition>(source, 1u << 1, false, TLogStringClass::Standard, enabled));
    }
    def->FileName = dir.File("Logs/ab.txt");
    def->AddHeader = true;
    def->DifferentDevices = true;
    def->Enabled = true;
    form->MultiSampler()->BaseAddDefinition(std::move(def));
    ASSERT_TRUE(ProcessEventsUntil([&] { return DataLines() >= 2; })) << Messages();
  }
  // The source's interval set to 100 ms the way the operator sets it: its
  // rate entry in the Source menu. The device answers with the new interval.
  void ShortInterval(int32_t index) {
    QAction* rate = Entry("cmdRate100ms_" + std::to_string(index));
    ASSERT_NE(rate, nullptr);
    rate->trigger();
    ASSERT_TRUE(ProcessEventsUntil([index] {
      const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
      return session && session->GetIntervalMs() == 100;
    }));
  }
  // Data lines with every source's values in all files of the log.
  int DataLines() const {
    static const std::regex data(R"(^\d{6} \d{6}[.,]\d{3} .*\d.*$)");
    int count = 0;
    const std::filesystem::path folder = dir.File("Logs");
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().filename().string().rfind("ab_", 0) != 0) continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Placeholders of a source without its report do not count: both
        // sources' values must come again.
        if (line.find("# # ") == std::string::npos && line.find("---------") == std::string::npos &&
            std::regex_match(line, data))
          ++count;
      }
    }
    return count;
  }
  std::string Messages() {
    std::string text;
    for (const TMessageItem& item : form->MessageList().Items()) text += item.Text + "\n";
    return text;
  }
  bool Said(const std::string& part) { return Messages().find(part) != std::string::npos; }
  // The log goes on: new data lines in its files, and the indicator leaves
  // "Logging waits". A starved machine may hold the sources back long enough
  // for the log to tell a wait (the wait is measured in real time); the
  // indicator follows the lines through the main thread's queue, so it is
  // awaited, not read the moment the lines are seen.
  void ExpectTheLogGoesOn(const char* after) {
    const int before = DataLines();
    EXPECT_TRUE(ProcessEventsUntil([&] { return DataLines() >= before + 2; }))
        << after << ": the log stopped at " << before << " lines\n"
        << Messages();
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->LoggingIndicatorText() != "Logging waits"; }))
        << after << "\n"
        << Messages();
    // A wait the log told ends with its notice that it writes again.
    if (Said("Log waits for the time alignment of its sources (")) {
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return Said("Log writes again after waiting for its sources: ");
      })) << after
          << "\n"
          << Messages();
    }
  }

  std::shared_ptr<TSessionItem> a;
  std::shared_ptr<TSessionItem> b;
};

TEST_F(LogJourneysTest, ReOpenOfASourceLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdSourceReOpen_1");
  ASSERT_TRUE(b->IsOpened());
  EXPECT_TRUE(ProcessEventsUntil([&] { return Said("Log closed (Source B closed): "); })) << Messages();
  ExpectTheLogGoesOn("Re-Open");
  // Once more: the log keeps going through a second re-open too.
  Click("cmdSourceReOpen_1");
  ExpectTheLogGoesOn("second Re-Open");
}

TEST_F(LogJourneysTest, ChangeSourceWithANewNameLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  answer = [](QDialog& shown) {
    auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
    if (dialog == nullptr) return false;
    dialog->SetOpenParams(dialog->BuildOpenString(), dialog->ConnectionType(), dialog->GetColor(), "Renamed",
                          dialog->GetSessionType());
    return dialog->OkClick();
  };
  Click("cmdSourceChange_1");
  answer = nullptr;
  ExpectTheLogGoesOn("Change Source");
}

TEST_F(LogJourneysTest, ASourceRemovedAndAddedAgainLeavesTheLogOfTheOtherGoingOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdSourceRemove_1");
  ASSERT_TRUE(ProcessEventsUntil([] { return GetSessionItem(1) == nullptr; }));
  ExpectTheLogGoesOn("Remove");
  ASSERT_NE(AddDemoSource(), nullptr);
  ASSERT_NO_FATAL_FAILURE(ShortInterval(1));
  ExpectTheLogGoesOn("Add again");
}

TEST_F(LogJourneysTest, ClearBufferOfASourceLetsTheLogGoOn) {
  ASSERT_NO_FATAL_FAILURE(TwoSourcesAndALog());
  Click("cmdActionClearTransmit_1");
  EXPECT_NE(UserInputLog().find("ActionClearTransmitExecute"), std::string::npos);
  ExpectTheLogGoesOn("Clear Buffer");
}

}  // namespace
}  // namespace zrv
