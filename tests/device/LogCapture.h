// A logger writing into a temporary file, so that tests can look for the
// lines a unit writes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/LogUnit.h"

namespace zrv {

class LogCapture {
 public:
  LogCapture() {
    // A fixed 50 percent keeps the tests independent of how full the machine's disk is.
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    // The process id separates test programs running in parallel, the counter separates several
    // captures within one program.
    dir_ = std::filesystem::temp_directory_path() /
           ("zrv_device_log_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    id_ = CreateLogger();
    LogSetFile(id_, (dir_ / "device.log").string(), false);
  }
  ~LogCapture() {
    // The logger is taken off the file before its directory goes. Passing ec makes a failed
    // removal report there instead of throwing out of the destructor.
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int32_t Id() const { return id_; }
  std::string Text() const {
    std::ifstream in(dir_ / "device.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }
  // Occurrences of a text in the log.
  int Count(const std::string& line) const {
    const std::string text = Text();
    int n = 0;
    // The search resumes behind each match, so overlapping matches count once: "aa" is found once
    // in "aaa". The text must not be empty, or the position would never advance.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
  }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  int32_t id_ = -1;
};

}  // namespace zrv
