// Support of the closed-library tests. A library once loaded stays loaded
// for the life of the process, so every test that loads one runs its body in
// a forked child: the child's failures are printed there and fail the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "fakes/RunInChild.h"
#include "fakes/ydw/FakeTavromControl.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv::testing {

// Folders of the fake library builds (set by the build).
inline const std::string kFakeYdwFolder = ZRV_FAKE_YDW_DIR;
inline const std::string kFakeYdwMissingFolder = ZRV_FAKE_YDW_MISSING_DIR;
inline std::string FakeYdwPath() {
  return kFakeYdwFolder + "/libtavrom_cdylib.so";
}

// A logger into a temporary file. Text() gives what was written since the
// last call.
class LogFile {
 public:
  LogFile() : id_(CreateLogger()) {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    LogSetFile(id_, name_, false);
  }
  ~LogFile() {
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int32_t Id() const { return id_; }
  std::string Text() {
    const std::string all = ReadText(name_);
    const std::string fresh = all.size() > read_ ? all.substr(read_) : std::string();
    read_ = all.size();
    return fresh;
  }

 private:
  TempFolder dir_;
  std::string name_ = dir_.File("ydw.log");
  int32_t id_;
  size_t read_ = 0;
};

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

}  // namespace zrv::testing
