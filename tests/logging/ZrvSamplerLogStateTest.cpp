// What one log keeps and owes across events of its own: an edit of a
// waiting log (definition set again, switched off, removed) ends its stretch
// by writing every instant its main source delivered up to then, with
// placeholders where the other sources have nothing of that instant yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint32_t kFreq = 1u << 1;
constexpr auto kStd = TLogStringClass::Standard;

class ZrvSamplerLogState : public ZrvTwoCountersTest {
 protected:
  struct TLine {
    int64_t A = -1;
    int64_t Other = -1;  // -1: placeholders
  };
  // The data lines of one file.
  static std::vector<TLine> DataOf(const std::vector<std::string>& lines) {
    static const std::regex data(R"(^\d{6} \d{6}\.\d{3} 1 +(\d+)(?: 1 +(\d+))?.*$)");
    std::vector<TLine> out;
    for (const std::string& l : lines) {
      std::smatch m;
      if (!std::regex_match(l, m, data)) continue;
      TLine line;
      line.A = std::stoll(m[1].str());
      if (m[2].matched) line.Other = std::stoll(m[2].str());
      out.push_back(line);
    }
    return out;
  }
  // The data lines of every file of the log, file by file.
  std::vector<std::vector<TLine>> DataByFile(const std::string& name = "log") const {
    std::vector<std::vector<TLine>> out;
    for (const std::string& f : Files(name)) out.push_back(DataOf(LogFileLines(dir.File("logs/" + f))));
    return out;
  }
  std::vector<std::string> Comments(const std::string& name = "log") const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(name))
      if (l.find("# # ") != std::string::npos) out.push_back(l.substr(l.find("# # ")));
    return out;
  }
  bool ToldLoss() const {
    return std::any_of(sampler->Messages.begin(), sampler->Messages.end(), [](const std::string& m) {
      return m.find(" E31:") != std::string::npos || m.find(" E92:") != std::string::npos;
    });
  }
  // Each line's instants from fromMs to toMs at 1 s, each once.
  static void ExpectInstants(const std::vector<TLine>& lines, int64_t fromMs, int64_t toMs) {
    ASSERT_EQ(static_cast<int64_t>(lines.size()), (toMs - fromMs) / 1000 + 1)
        << "first " << (lines.empty() ? -1 : lines.front().A) << " last "
        << (lines.empty() ? -1 : lines.back().A);
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].A, fromMs + 1000 * static_cast<int64_t>(k)) << "line " << k;
  }
  void Reset() {
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
};

// Log A,B at 1 s, two minutes of both delivering; from 120 s on B's reports
// reach the program 15 s late (a loaded link). At 127 s the operator sets the
// definition again, switches the log off (and on a second later), or removes
// it. The old file holds every instant of A up to 127 s: those B had
// delivered with B's value, the later ones with placeholders for B. The
// next stretch (the same log after a change or a switch) starts after A's
// newest report and pairs B's values of its own instants.
TEST_F(ZrvSamplerLogState, AnEditOfAWaitingLogWritesTheInstantsItHeldBack) {
  enum class Edit { Change, SwitchOffAndOn, Remove };
  constexpr int64_t kLagFromMs = 120000;
  constexpr int64_t kLagMs = 15000;
  constexpr int64_t kEditMs = 127000;
  constexpr int64_t kEndMs = 240000;
  for (Edit edit : {Edit::Change, Edit::SwitchOffAndOn, Edit::Remove}) {
    SCOPED_TRACE(static_cast<int>(edit));
    TwoCounters();
    for (int64_t ms = 0; ms <= kEndMs; ms += 1000) {
      clock.AdvanceMs(1000);
      Push(0, ms);
      if (ms < kLagFromMs) Push(1, ms);
      if (ms - kLagMs >= kLagFromMs) Push(1, ms - kLagMs);
      if (ms == kEditMs) {
        switch (edit) {
          case Edit::Change: {
            auto def = Definition({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log");
            def->DifferentDevices = true;
            sampler->BaseChangeDefinition(0, std::move(def));
            break;
          }
          case Edit::SwitchOffAndOn:
            sampler->BaseSetEnabled(0, false);
            break;
          case Edit::Remove:
            sampler->BaseRemoveDefinition(0);
            break;
        }
      }
      if (edit == Edit::SwitchOffAndOn && ms == kEditMs + 1000) sampler->BaseSetEnabled(0, true);
    }
    // B's lagging reports arrive.
    for (int64_t ms = kEndMs - kLagMs + 1000; ms <= kEndMs; ms += 1000) Push(1, ms);
    const std::vector<std::vector<TLine>> files = DataByFile();
    ASSERT_EQ(files.size(), edit == Edit::Remove ? 1u : 2u);
    const std::vector<TLine>& old = files.front();
    ExpectInstants(old, 0, kEditMs);
    for (const TLine& l : old) {
      if (l.A < kLagFromMs) {
        EXPECT_EQ(l.Other, l.A);
      } else {
        EXPECT_EQ(l.Other, -1) << l.A;
      }
    }
    if (edit != Edit::Remove) {
      // A's report of the second the log was off is no line of it.
      const int64_t first = edit == Edit::SwitchOffAndOn ? kEditMs + 2000 : kEditMs + 1000;
      ExpectInstants(files.back(), first, kEndMs);
      for (const TLine& l : files.back()) EXPECT_TRUE(l.Other == l.A || l.Other == -1) << l.A;
    }
    EXPECT_TRUE(Comments().empty()) << Comments().front();
    EXPECT_FALSE(ToldLoss());
    Reset();
  }
}

// The same log set again at 127 s while its disk has been full since 125 s:
// the instants it held back cannot be written; their number is told in the
// message list as the old lines end, and the new file holds none of them.
TEST_F(ZrvSamplerLogState, AnEditOnAFullDiskCountsTheInstantsItHeldBack) {
  constexpr int64_t kLagFromMs = 120000;
  constexpr int64_t kLagMs = 15000;
  constexpr int64_t kEditMs = 127000;
  constexpr int64_t kEndMs = 180000;
  TwoCounters();
  bool full = false;
  sampler->GetDefinition(0)->SetWriteFunc([&full](int fd, const char* data, std::size_t size) -> ssize_t {
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  });
  for (int64_t ms = 0; ms <= kEndMs; ms += 1000) {
    clock.AdvanceMs(1000);
    full = ms >= 125000 && ms <= kEditMs;
    Push(0, ms);
    if (ms < kLagFromMs) Push(1, ms);
    if (ms - kLagMs >= kLagFromMs) Push(1, ms - kLagMs);
    if (ms == kEditMs) {
      auto def = Definition({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log");
      def->DifferentDevices = true;
      sampler->BaseChangeDefinition(0, std::move(def));
    }
  }
  const std::vector<std::vector<TLine>> files = DataByFile();
  ASSERT_EQ(files.size(), 2u);
  ExpectInstants(files.front(), 0, kLagFromMs - 1000);
  ExpectInstants(files.back(), kEditMs + 1000, kEndMs - kLagMs);
  const auto told = std::find_if(
      sampler->Messages.begin(), sampler->Messages.end(),
      [](const std::string& m) { return m.rfind("-2 E92:Log closed (8 lines lost): ", 0) == 0; });
  EXPECT_NE(told, sampler->Messages.end()) << ::testing::PrintToString(sampler->Messages);
}

// The log's main source A is removed at 127 s while B lags: A's instants the
// log held back for B are still written, with placeholders for B, before
// the log goes on with B alone.
TEST_F(ZrvSamplerLogState, AMainSourceRemovedWhileAnotherLagsLeavesNoInstantBehind) {
  constexpr int64_t kLagFromMs = 120000;
  constexpr int64_t kEditMs = 127000;
  TwoCounters();
  for (int64_t ms = 0; ms <= kEditMs; ms += 1000) {
    clock.AdvanceMs(1000);
    Push(0, ms);
    if (ms < kLagFromMs) Push(1, ms);
  }
  sampler->RemoveSession(0);
  // A's columns and B's, with B's value or placeholders.
  static const std::regex both(R"(^\d{6} \d{6}\.\d{3} 1 +(\d+) (?:1 +(\d+)|- -+)$)");
  std::vector<TLine> lines;
  for (const std::string& l : Lines()) {
    std::smatch m;
    if (!std::regex_match(l, m, both)) continue;
    lines.push_back({std::stoll(m[1].str()), m[2].matched ? std::stoll(m[2].str()) : -1});
  }
  ExpectInstants(lines, 0, kEditMs);
  for (const TLine& l : lines) EXPECT_EQ(l.Other, l.A < kLagFromMs ? l.A : -1) << l.A;
  EXPECT_FALSE(ToldLoss());
}

}  // namespace
}  // namespace zrv::testing
