// A logger into a temporary file for the TCP server tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv::testing {

// How often part stands in text (a line logged once or every time).
inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A logger into a temporary file; Text() reads what was written so far.
class TestLog {
 public:
  TestLog() : id_(CreateLogger()) {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    LogSetFile(id_, name_, false);
  }
  ~TestLog() {
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
  }
  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;

  int32_t Id() const { return id_; }
  std::string Text() const { return ReadText(name_); }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  TempFolder dir_;
  std::string name_ = dir_.File("server.log");
  int32_t id_;
};

}  // namespace zrv::testing
