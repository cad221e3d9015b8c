#pragma once

#include <string_view>

namespace zrv {

// Writes all of data to fd, retrying after signals and short writes; false
// with errno set when the system refuses.
bool WriteAll(int fd, std::string_view data);

}  // namespace zrv
