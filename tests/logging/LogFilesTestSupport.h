// Reading a log back: the files of a log in their folder and their lines.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/SettingsTestSupport.h"

namespace zrv::testing {

// The files of a log ("name_250324_n.txt") in folder, oldest first.
inline std::vector<std::string> LogFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string f = e.path().filename().string();
    if (f.rfind(name + "_", 0) == 0) files.push_back(f);
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return files;
}

// The lines of a file with their CR LF removed; a last line without it is
// marked "<no CR LF>".
inline std::vector<std::string> LogFileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadText(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace zrv::testing
