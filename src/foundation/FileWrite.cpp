/*
 * Opens, writes and replaces files through POSIX calls that report failure in errno.
 * ReplaceFileContent creates a temporary file beside the target, sets its mode, fills it through
 * WriteAll, flushes it if asked, closes it and renames it over the target. The first failure skips
 * the remaining steps except the close, and the temporary file is then removed.
 */
#include "foundation/FileWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zrv {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress: give up rather than spin
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int CreateNewFile(const std::string& name, mode_t mode) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenOwnFile(const std::string& name, int extraFlags, mode_t mode) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, mode);
}

std::string LinkRefusal(const std::string& name) {
  // lstat may overwrite errno, which the caller may still need for the reason the open failed.
  const int err = errno;
  struct stat st {};
  const bool link = ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  errno = err;
  return link ? " (a symbolic link, not followed)" : "";
}

int CreateTempBeside(const std::string& target, std::string& temp) {
  std::vector<char> name(target.begin(), target.end());
  for (const char c : std::string_view(".XXXXXX")) name.push_back(c);
  // The string_view leaves out the terminating zero, which mkostemp needs.
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) temp.assign(name.data());
  return fd;
}

std::string ReplaceFileContent(const std::string& name, std::string_view bytes, mode_t newFileMode, bool sync,
                               mode_t withdraw) {
  const auto why = [](const std::string& what, const std::string& file) {
    return what + " " + file + ": " + std::strerror(errno);
  };
  std::string temp;
  const int fd = CreateTempBeside(name, temp);
  if (fd < 0) return why("cannot create", name + ".XXXXXX");
  std::string failure;
  struct stat st {};
  // An existing mode of 0664 with 0022 withdrawn gives 0644; fchmod then sets it without the umask
  // taking part.
  const mode_t mode = ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 & ~withdraw : newFileMode;
  if (::fchmod(fd, mode) != 0) {
    failure = why("cannot set the mode of", temp);
  } else if (!WriteAll(fd, bytes)) {
    failure = why("cannot write", temp);
  } else if (sync && ::fsync(fd) != 0) {
    failure = why("cannot flush", temp);
  }
  // The descriptor is closed after a failure as well, but the earlier failure keeps its text.
  if (::close(fd) != 0 && failure.empty()) failure = why("cannot close", temp);
  if (failure.empty() && ::rename(temp.c_str(), name.c_str()) != 0) failure = why("cannot replace", name);
  if (!failure.empty()) ::unlink(temp.c_str());
  return failure;
}

}  // namespace zrv
