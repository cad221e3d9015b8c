// A stand-in for the multi-sampler engine that records what a log file tells
// it, a fixture with a manual clock and a temporary folder, and the engine's
// write path of one line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/SettingsTestSupport.h"
#include "logging/App_MultiSamplerFile.h"

namespace zrv::testing {

// Lets a test drive real log file objects without the engine and look afterwards at both the disk
// and the notifications. The fixture's Make wraps a definition in a TMultiSamplerDefinition that
// gets the shared sampler as its owner, and WriteLine then pushes lines through it. Calls back
// into the sampler are kept in the order they arrive, notifications in one list and resets in
// another. Dates come from the current clock, while the time string and the known offsets are
// plain fields that a test sets beforehand.
class RecordingSampler : public IMultiSamplerDefinitionOwner {
 public:
  double GetDefinitionDateTime(const TLogDefinition&) override { return GetClock().LocalNow(); }
  std::string GetTimeString() override { return TimeString; }
  void NotifyLogOpened(const std::string& fileName) override {
    Messages.push_back(LogOpenedMessage(fileName));
  }
  void NotifyLogClosed(const std::string& fileName, const std::string& reason) override {
    Messages.push_back(LogClosedMessage(fileName, reason));
  }
  void NotifyLogClosedError(const std::string& fileName, const std::string& reason) override {
    Messages.push_back(LogClosedErrorMessage(fileName, reason));
  }
  void NotifyLogLinesLost(const std::string& fileName, int64_t lostLines) override {
    Messages.push_back(LogLinesLostMessage(fileName, lostLines));
  }
  void ResetProtocolItems(int32_t defIndex, const TLogDefinition&) override { Resets.push_back(defIndex); }
  bool SimpleOffsetKnown(int32_t, const TSimpleLogDefinition& simple) override {
    // Looked up with find, so asking adds no entry: with OffsetKnown holding only {0, true},
    // session 0 answers true and session 1 false.
    const auto it = OffsetKnown.find(simple.SessionIndex);
    return it != OffsetKnown.end() && it->second;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TLogFileMessage& m : Messages) texts.push_back(m.Text);
    return texts;
  }

  std::string TimeString = "T ";
  std::vector<TLogFileMessage> Messages;
  std::vector<int32_t> Resets;
  std::map<int32_t, bool> OffsetKnown;
};

// The default hour is noon, so Date(2025, 3, 24) lies twelve hours from midnight on either side.
inline double Date(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

class MultiSamplerFileTest : public ::testing::Test {
 protected:
  // scoped is built from clock, so clock has to stay declared before it; members are destroyed in
  // reverse, which also ends scoped first.
  MultiSamplerFileTest() : clock(Date(2025, 3, 24)), scoped(clock) {}

  std::unique_ptr<TLogDefinition> Definition(const std::string& fileName, bool header = false,
                                             int64_t fileSize = 0) {
    auto def = TLogDefinition::CreateWithSimple(
        std::make_unique<TSimpleLogDefinition>(0, 2u, false, TLogStringClass::Standard, TLogEnabledMatrix{}));
    def->FileName = fileName;
    def->AddHeader = header;
    def->Enabled = true;
    def->SetFileSize(fileSize);
    return def;
  }

  std::unique_ptr<TMultiSamplerDefinition> Make(const std::string& fileName, bool header = false,
                                                int64_t fileSize = 0) {
    auto file =
        std::make_unique<TMultiSamplerDefinition>(-1, Definition(fileName, header, fileSize), sampler);
    file->SetIndex(0);
    return file;
  }

  // The engine's path of one data line: a new file (with its header) when
  // none is open or the rollover test ends the current one, then the line.
  void WriteLine(TMultiSamplerDefinition& file, const std::string& line) {
    // The rollover test runs only for an open file, because the first condition short-circuits it.
    if (!file.IsOpen() || file.CheckNewFile()) {
      std::vector<std::string> header;
      if (file.HeaderPending)
        header = {"#Filename:  " + file.LogDefinition().FileName, "#Message:   " + file.Reason};
      // Called even when no header is pending, then with an empty list, and before the data line,
      // so header lines come first.
      file.WriteLines(header);
    }
    file.WriteDataLine(line);
  }

  std::string Path(const std::string& name) const { return dir.File(name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::string Read(const std::string& name) const { return ReadText(Path(name)); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) {
      if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), dir.Path()).string());
    }
    // Directory order is unspecified, hence the sort. It is by text, not number: "log_10.txt"
    // comes before "log_2.txt".
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder dir;
  ManualClock clock;
  ScopedClock scoped;
  RecordingSampler sampler;
};

}  // namespace zrv::testing
