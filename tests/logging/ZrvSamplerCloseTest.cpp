// The program closes while a log's disk is still full: the lines the log lost
// since its last written line are told, never dropped without a word. At the
// scale it was found: a log of two counters at 10 ms whose disk fills for the
// last 10 s before the close (1,000 lines).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/SettingsTestSupport.h"
#include "logging/LogFilesTestSupport.h"
#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint32_t kFreq = 1u << 1;
constexpr auto kStd = TLogStringClass::Standard;
constexpr int64_t kIntervalMs = 10;

class ZrvSamplerClose : public ZrvSamplerTest {
 protected:
  // Counters A and B at 10 ms in one log (A main); they run 20 s, the log's
  // disk is full for the last 10 s.
  void RunIntoAFullDisk() {
    MakeSampler("", 100000);
    for (uint32_t serial : {1001u, 1002u}) Counter(0x2900, 1, serial)->SetIntervalMs(kIntervalMs);
    HandOver();
    AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log", true, false, true);
    sampler->SetSessionStartUTC(0, false, 0, Noon());
    sampler->SetSessionStartUTC(1, false, 0, Noon());
    sampler->GetDefinition(0)->SetWriteFunc([this](int fd, const char* data, std::size_t size) -> ssize_t {
      if (full) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    });
    for (int64_t ms = 0; ms < 20000; ms += kIntervalMs) {
      clock.AdvanceMs(kIntervalMs);
      full = ms >= 10000;
      for (int32_t source : {0, 1}) {
        TMultiSamplerStrings s;
        s[0] = "1";
        s[1] = Fields(22, {std::to_string(ms)});
        sampler->BaseAddStrings(source, false, s, ms);
      }
    }
  }
  // The last of the log's files: the one that holds its last lines (the
  // outage's files were never written).
  std::string LastFile() const {
    std::string last;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("logs"))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("log_", 0) == 0 && name > last) last = name;
    }
    return dir.File("logs/" + last);
  }
  bool InDebugLog(const std::string& part) const {
    return ReadText(dir.File("session.log")).find(part) != std::string::npos;
  }
  std::vector<std::string> Comments() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.find("# # ") != std::string::npos) out.push_back(l.substr(l.find("# # ")));
    return out;
  }
  // The lines lost: from the first that failed to the last pushed (the log
  // writes a line once both sources delivered its instant).
  int64_t Lost() const {
    int64_t written = 0;
    for (const std::string& l : Lines())
      if (l.find("# ") == std::string::npos && l.find('#') != 0) ++written;
    return 20000 / kIntervalMs - written;
  }

  // The program ends without its close handler (the sampler goes with its
  // sources): whether or not the disk has room again, the amount is in the
  // debug log; with room, also at the end of the log's last file.
  void CloseWith(bool roomAtClose) {
    RunIntoAFullDisk();
    const int64_t lost = Lost();
    ASSERT_GE(lost, 995) << "about 1,000 lines at 10 ms";
    const std::string amount = std::to_string(lost) + " lines lost";
    full = !roomAtClose;
    sampler.reset();
    EXPECT_TRUE(InDebugLog("Log closed (" + amount + "): " + LastFile())) << amount;
    const std::vector<std::string> comments = Comments();
    const bool inFile =
        std::find(comments.begin(), comments.end(), "# # Log closed, " + amount + " #") != comments.end();
    EXPECT_EQ(inFile, roomAtClose) << ::testing::PrintToString(comments);
  }

  bool full = false;
};

TEST_F(ZrvSamplerClose, ClosingWithTheDiskStillFullTellsTheLinesLostInTheDebugLog) {
  CloseWith(false);
}

TEST_F(ZrvSamplerClose, ClosingWhenTheDiskHasRoomAgainAlsoEndsTheFileWithTheAmount) {
  CloseWith(true);
}

// The main window's close asks for the amounts while its message list still
// takes them: the operator reads it there, once.
TEST_F(ZrvSamplerClose, TheCloseTellsTheAmountInTheMessageListOnce) {
  RunIntoAFullDisk();
  const std::string amount = std::to_string(Lost()) + " lines lost";
  const std::vector<std::string> told = sampler->EndLogsAtClose();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Log closed (" + amount + "): " + LastFile());
  const std::string message = "Log closed (" + amount + "): " + LastFile();
  EXPECT_EQ(std::count_if(sampler->Messages.begin(), sampler->Messages.end(),
                          [&](const std::string& m) { return m.find(message) != std::string::npos; }),
            1)
      << ::testing::PrintToString(sampler->Messages);
  EXPECT_TRUE(sampler->EndLogsAtClose().empty()) << "told once";
}

}  // namespace
}  // namespace zrv::testing
