// Fixture for tests that read what a unit logged: a logger writing to a file
// in a temporary folder, closed again before the file is read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv::testing {

class LogFileTest : public ::testing::Test {
 protected:
  explicit LogFileTest(const std::string& logFile) : logName(dir.File(logFile)) {}
  void SetUp() override {
    logId = CreateLogger();
    LogSetFile(logId, logName, false);
  }
  // Closes the log file and returns its text.
  std::string Log() {
    LogSetFile(logId, "", false);
    return ReadText(logName);
  }
  TempFolder dir;
  const std::string logName;
  int32_t logId = -1;
};

}  // namespace zrv::testing
