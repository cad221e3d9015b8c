// The fuzz targets' check: a property of the input's handling that does not
// hold ends the run, so that the fuzzer keeps the input as a finding. And the
// split of an input into lines.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zrv::fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Calls each(line, start) for every line of input separated by LF, with the
// line's offset in input; an empty input and a trailing LF give an empty
// last line.
template <typename Each>
void ForEachLine(std::string_view input, Each each) {
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    each(std::string(input.substr(start, end - start)), start);
    start = end + 1;
  }
}

}  // namespace zrv::fuzzing
