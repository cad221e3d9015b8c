// Writing the files the program makes in folders that come from the settings
// or a dialog (logs, debug files, recordings, the store). Such a folder may be
// shared with other accounts, so nothing is opened through a symbolic link
// planted under the name we chose, a file meant to be new is made new or not
// at all, and temporary names cannot be guessed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zrv {

// Writes all of data to fd, retrying after signals and short writes; false
// with errno set when the system refuses.
bool WriteAll(int fd, std::string_view data);

// A new file for writing: fails (EEXIST) when anything, a link included, has
// the name already. -1 with errno set on failure.
int CreateNewFile(const std::string& name, mode_t mode);

// An existing file or a new one for writing (extra flags: O_APPEND, O_TRUNC),
// never through a symbolic link as its last part (ELOOP). -1 with errno set.
int OpenOwnFile(const std::string& name, int extraFlags, mode_t mode);

// For the failure text of an open: " (a symbolic link, not followed)" when
// name is a symbolic link, else empty.
std::string LinkRefusal(const std::string& name);

// A new temporary file (mode 0600) in target's folder, named target + "." and
// six random characters; its name goes to temp. -1 with errno set.
int CreateTempBeside(const std::string& target, std::string& temp);

// Replaces the file name with bytes through a temporary file beside it, so a
// reader sees the old file or the whole new one. An existing file keeps its
// mode less the withdrawn bits; a new one gets newFileMode. sync flushes the
// data to the disk before the rename. Empty, or what failed ("cannot create
// ...: reason").
std::string ReplaceFileContent(const std::string& name, std::string_view bytes, mode_t newFileMode, bool sync,
                               mode_t withdraw = 0);

}  // namespace zrv
