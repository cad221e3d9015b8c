#include "logging/App_MultiSamplerFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "foundation/App_CommonTypes.h"
#include "foundation/FileWrite.h"
#include "foundation/Format.h"
#include "foundation/LogText.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

std::string ErrorText(int error) {
  return std::strerror(error);
}

// Comment and warning lines of the engine ("# # ... #") carry free text,
// whose commas say nothing about the number format.
bool IsCommentLine(const std::string& text) {
  return !text.empty() && text[0] == '#';
}

char SeparatorOf(const std::string& text) {
  if (text.find(',') != std::string::npos) return ',';
  if (text.find('.') != std::string::npos) return '.';
  return 0;
}

// Only an existing entry (a dangling link included) makes a name taken.
enum class TNameState { Free, Taken, Unknown };
TNameState NameState(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) return TNameState::Taken;
  return errno == ENOENT ? TNameState::Free : TNameState::Unknown;
}

// A line of a log file holds no line break of its own: an event or device
// text with CR or LF must not forge lines in the file. The free texts (the
// header's names and comment lines) are escaped before as the debug logs
// are (LogText.h); data lines and the time column are the program's own.
void AppendLine(std::string& block, const std::string& line) {
  for (char c : line) block += (c == '\r' || c == '\n') ? ' ' : c;
  block += "\r\n";
}

}  // namespace

// ---- Notifications ------------------------------------------------------------

TLogFileMessage LogOpenedMessage(const std::string& fileName) {
  return {kNoMessageSource, kMsgCodeLogOpened, 0, "Log opened " + fileName, mkInfo, true};
}

TLogFileMessage LogClosedMessage(const std::string& fileName, const std::string& reason) {
  std::string text = reason.empty() ? "Log closed " + fileName : "Log closed (" + reason + "): " + fileName;
  return {kNoMessageSource, kMsgCodeLogClosed, 0, std::move(text), mkInfo, true};
}

TLogFileMessage LogClosedErrorMessage(const std::string& fileName, const std::string& reason) {
  return {kNoMessageSource, kMsgCodeLogClosed, 0, "Log closed (" + reason + "): " + fileName, mkError, true};
}

TLogFileMessage LogLinesLostMessage(const std::string& fileName, int64_t lostLines) {
  return {
      kNoMessageSource, kMsgCodeLogClosed, 0, LogLinesLostText(lostLines) + ": " + fileName, mkWarning, true};
}

std::string LogLinesLostText(int64_t lostLines) {
  return "Log resumed, " + std::to_string(lostLines) + " lines lost";
}

// ---- TMultiSamplerDefinition ----------------------------------------------------

TMultiSamplerDefinition::TMultiSamplerDefinition(int32_t logId, std::unique_ptr<TLogDefinition> definition,
                                                 IMultiSamplerDefinitionOwner& sampler, std::string className)
    : logId_(logId),
      definition_(definition ? std::move(definition) : std::make_unique<TLogDefinition>()),
      sampler_(sampler),
      name_(std::move(className)),
      write_([](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }) {
  Debug(".Create: " + definition_->FileName);
  Reason = kReasonFirstCreate;
  HeaderPending = definition_->AddHeader;
  SetFileParts(definition_->FileName);
}

TMultiSamplerDefinition::~TMultiSamplerDefinition() {
  Debug(".Destroy : " + fileName_);
  try {
    Close(true);
  } catch (const std::exception& e) {
    LogException(logId_, name_ + ".Destroy failed", e);
  } catch (...) {
    LogError(logId_, name_ + ".Destroy failed");
  }
}

void TMultiSamplerDefinition::Debug(const std::string& text) const {
  LogInfo(logId_, name_ + text);
}

void TMultiSamplerDefinition::SetIndex(int32_t index) {
  index_ = index;
  name_ += "[" + std::to_string(index) + "]";
}

void TMultiSamplerDefinition::SetWriteFunc(TWriteFunc write) {
  if (write) write_ = std::move(write);
}

void TMultiSamplerDefinition::SetFileParts(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  if (dot != std::string::npos) file.erase(dot);
  fileDir_ = folder.empty() ? GetExeDirectory() : folder;
  fileExt_ = ext.empty() ? ".txt" : ext;
  fileBaseName_ = file;
}

double TMultiSamplerDefinition::GetDateTime() {
  return sampler_.GetDefinitionDateTime(*definition_);
}

bool TMultiSamplerDefinition::HasAllOffsets() {
  if (OffsetsChecked) return true;
  bool all = true;
  if (definition_->DifferentDevices) {
    for (int32_t i = 0; i < definition_->GetSimpleCount() && all; ++i) {
      all = sampler_.SimpleOffsetKnown(index_, *definition_->GetSimple(i));
    }
  }
  OffsetsChecked = all;
  return all;
}

std::string TMultiSamplerDefinition::MakeFileName() {
  double date = GetDateTime();
  if (std::isnan(date)) date = Now();
  const std::string day = FormatDateTime("yymmdd", date);
  std::string name;
  for (int64_t n = 1;; ++n) {
    const std::string number = std::to_string(n);
    name = definition_->PrependDate ? fileDir_ + day + "_" + number + "_" + fileBaseName_ + fileExt_
                                    : fileDir_ + fileBaseName_ + "_" + day + "_" + number + fileExt_;
    // A folder that cannot be looked into gives Unknown: the open says why.
    if (NameState(name) != TNameState::Taken) break;
  }
  return name;
}

void TMultiSamplerDefinition::OpenFile(const std::string& name) {
  Debug(".OpenFile: " + name);
  openDateTime_ = GetDateTime();
  fileName_ = name;
  // A log folder removed while the program runs is made again.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(name.substr(0, slash), ec);
  }
  // The name was free when chosen; a link planted there since is refused.
  const int fd = OpenOwnFile(name, 0, 0666);
  if (fd < 0) {
    const int error = errno;
    throw ELogFileError("Cannot open file \"" + name + "\". " + ErrorText(error) + LinkRefusal(name));
  }
  // Other writers are refused, readers are not. The lock comes before the
  // truncation so that another writer's file is never emptied.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    throw ELogFileError("Cannot open file \"" + name + "\". " +
                        (error == EWOULDBLOCK ? std::string("The file is being written by another program")
                                              : ErrorText(error)));
  }
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    throw ELogFileError("Cannot open file \"" + name + "\". " + ErrorText(error));
  }
  fd_ = fd;
  sampler_.LogFileStateChanged();
  // After a write error the opening is told once writing works again.
  if (writeFailed_) {
    openNoticePending_ = true;
  } else {
    sampler_.NotifyLogOpened(name);
  }
}

void TMultiSamplerDefinition::WriteLines(const std::vector<std::string>& lines) {
  if (!IsOpen()) {
    fileName_ = MakeFileName();
    try {
      OpenFile(fileName_);
    } catch (const ELogFileError& e) {
      // The line this file was opened for cannot be written either: an
      // outage like a full disk, told once and counted.
      OpenFailed(e.what());
      throw;
    }
  }
  std::string block;
  for (const std::string& line : lines) AppendLine(block, LogSafeText(line));
  HeaderPending = false;
  if (!block.empty()) WriteBlock(block);
}

void TMultiSamplerDefinition::KeepComment(const std::string& text) {
  // "# # " + comment + " #": the comment waits for the next file.
  const std::size_t frame = text.size() >= 6 && text.compare(0, 4, "# # ") == 0 ? 4 : 0;
  KeepPendingComment(frame ? text.substr(frame, text.size() - frame - 2) : text);
}

bool TMultiSamplerDefinition::WriteDataLine(const std::string& text) {
  // A comment (an amount of lost reports among them) is no instant: it is
  // kept for the next file instead of being counted as a lost line.
  const bool comment = IsCommentLine(text);
  if (!IsOpen()) {
    // Only a write error leaves the line's file closed here.
    if (comment) {
      KeepComment(text);
    } else if (writeFailed_) {
      ++lostLines_;
    }
    return false;
  }
  if (!comment) {
    const char separator = SeparatorOf(text);
    if (separator != 0) {
      if (DecimalSeparator == 0) {
        DecimalSeparator = separator;
      } else if (separator != DecimalSeparator) {
        sampler_.NotifyLogClosed(fileName_, kReasonSeparatorChanged);
        Close(true);
        Reason = kReasonSeparatorChanged;
        HeaderPending = definition_->AddHeader;
        DecimalSeparator = 0;
        return false;
      }
    }
  }
  if (LineTime.empty()) LineTime = sampler_.GetTimeString();
  std::string block;
  // The amount of an outage stands where its lines are missing: right
  // before the first line written again, in the same block.
  if (writeFailed_ && lostLines_ > 0)
    AppendLine(block, sampler_.GetTimeString() + "# # " + LogLinesLostText(lostLines_) + " #");
  AppendLine(block, LineTime + (comment ? LogSafeText(text) : text));
  if (!WriteBlock(block)) {
    if (comment) {
      KeepComment(text);
    } else {
      ++lostLines_;
    }
    return false;
  }
  if (writeFailed_) WritingResumed();
  return true;
}

bool TMultiSamplerDefinition::WriteBlock(const std::string& block) {
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  int error = 0;
  // Short writes are retried: only what the file system refuses in the end
  // is an error (ENOSPC once the disk is full).
  while (done < block.size()) {
    const ssize_t n = write_(fd_, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n == 0 ? ENOSPC : errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == block.size()) {
    if (lastWrittenFile_ != fileName_) lastWrittenFile_ = fileName_;
    return true;
  }
  // The file keeps whole lines only: the stored part of the block goes again.
  if (done > 0 && start >= 0) {
    if (::ftruncate(fd_, start) != 0 || ::lseek(fd_, start, SEEK_SET) < 0) {
      Debug(".WriteBlock cannot take back a partial line: " + ErrorText(errno));
    }
  }
  WriteFailed(error);
  return false;
}

void TMultiSamplerDefinition::WriteFailed(int error) {
  const std::string reason = "Write failed: " + ErrorText(error);
  LogError(logId_, name_ + ".WriteFailed " + fileName_ + ": " + ErrorText(error));
  // One error notification per outage; later failed attempts are counted.
  if (!writeFailed_) sampler_.NotifyLogClosedError(fileName_, reason);
  writeFailed_ = true;
  openNoticePending_ = false;
  // The log goes on through the outage: its lines are counted, so the
  // records of its sources keep their progress (the failed write may come
  // between the alignment of a line and the taking of its reports).
  Close(false);
  Reason = reason;
  HeaderPending = definition_->AddHeader;
}

void TMultiSamplerDefinition::OpenFailed(const std::string& reason) {
  LogError(logId_, name_ + ".OpenFailed " + fileName_ + ": " + reason);
  if (!writeFailed_) sampler_.NotifyLogClosedError(fileName_, reason);
  writeFailed_ = true;
  openNoticePending_ = false;
  ++lostLines_;
}

void TMultiSamplerDefinition::EndLostLines() {
  // No file of the lines before can take their amount any more.
  if (lostLines_ == 0) return;
  sampler_.NotifyLogClosedError(fileName_, std::to_string(lostLines_) + " lines lost");
  lostLines_ = 0;
  // That outage is told whole: the next stretch's file is a plain open,
  // not a resumption with nothing lost.
  writeFailed_ = false;
}

std::string TMultiSamplerDefinition::EndAtClose() {
  if (lostLines_ == 0) return {};
  // The outage's files were never written (an empty file is removed): the
  // amount belongs to the last file that holds the log's lines.
  const std::string file = lastWrittenFile_.empty() ? fileName_ : lastWrittenFile_;
  const std::string amount = std::to_string(lostLines_) + " lines lost";
  const std::string text = LogClosedErrorMessage(file, amount).Text;
  LogError(logId_, name_ + ".EndAtClose " + text);
  // A disk still full takes nothing.
  if (!IsOpen() && !file.empty() &&
      !AppendComments(file, {"Log closed, " + amount}, sampler_.GetTimeString(), write_))
    Debug(".EndAtClose the amount did not fit into " + file);
  sampler_.NotifyLogClosedError(file, amount);
  lostLines_ = 0;
  return text;
}

bool TMultiSamplerDefinition::AppendComments(const std::string& file,
                                             const std::vector<std::string>& comments,
                                             const std::string& time, const TWriteFunc& write) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  std::string block;
  for (const std::string& comment : comments) AppendLine(block, time + "# # " + LogSafeText(comment) + " #");
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = write ? write(fd, block.data() + done, block.size() - done)
                            : ::write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == block.size();
}

void TMultiSamplerDefinition::EndPendingComments() {
  if (pendingComments_.empty() || IsOpen()) return;
  // The last file that took the log's lines (an outage's files were never
  // written); a log that wrote none has no last one: they wait for its
  // first.
  const std::string file = lastWrittenFile_;
  if (file.empty()) return;
  const std::vector<std::string> comments = TakePendingComments();
  AppendComments(file, comments, sampler_.GetTimeString(), write_);
  Debug(".EndPendingComments " + std::to_string(comments.size()) + " to " + file);
}

void TMultiSamplerDefinition::WritingResumed() {
  if (openNoticePending_) sampler_.NotifyLogOpened(fileName_);
  sampler_.NotifyLogLinesLost(fileName_, lostLines_);
  Debug(".WriteDataLine resumed, lines lost: " + std::to_string(lostLines_));
  writeFailed_ = false;
  openNoticePending_ = false;
  lostLines_ = 0;
}

bool TMultiSamplerDefinition::CheckNewFile() {
  if (!IsOpen()) return false;
  const double date = GetDateTime();
  std::string reason;
  if (openDateTime_ < std::floor(date)) {
    Debug(".CheckNewFile True");
    reason = kReasonNewDay;
  } else {
    const int64_t limit = definition_->FileSize;
    if (limit <= 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const int64_t size = st.st_size;
    if (size < limit) return false;
    Debug(".CheckNewFile file size reached: limit=" + IntToGroupedStr(limit, '.') +
          ", size=" + IntToGroupedStr(size, '.'));
    reason = kReasonFileSizeReached;
  }
  sampler_.NotifyLogClosed(fileName_, reason);
  Close(false);
  fileName_ = MakeFileName();
  Reason = reason;
  HeaderPending = definition_->AddHeader;
  return true;
}

void TMultiSamplerDefinition::Close(bool resetProgress) {
  if (IsOpen()) {
    Debug(".Close: " + fileName_);
    struct stat st {};
    const bool empty = ::fstat(fd_, &st) == 0 && st.st_size == 0;
    ::close(fd_);
    fd_ = -1;
    // A log that wrote nothing leaves no file behind.
    if (empty) ::unlink(fileName_.c_str());
    sampler_.LogFileStateChanged();
  }
  if (resetProgress) sampler_.ResetProtocolItems(index_, *definition_);
}

void TMultiSamplerDefinition::ChangeDef(std::unique_ptr<TLogDefinition> definition) {
  if (!definition) definition = std::make_unique<TLogDefinition>();
  Debug(".ChangeDef : " + fileName_);
  if (IsOpen()) sampler_.NotifyLogClosed(fileName_, kReasonDefinitionChanged);
  Close(true);
  Reason = definition->FileName == definition_->FileName ? kReasonDefinitionChanged : kReasonFirstCreate;
  definition_ = std::move(definition);
  EndLines();
  HeaderPending = definition_->AddHeader;
  fileName_.clear();
  SetFileParts(definition_->FileName);
  TimeSynchroPending = false;
  OffsetsChecked = false;
}

void TMultiSamplerDefinition::EndLines() {
  StopWaiting();
  EndLostLines();
  EndPendingComments();
  state_.StretchEnds();
}

void TMultiSamplerDefinition::SetAddHeader(bool value) {
  if (value == definition_->AddHeader) return;
  if (IsOpen()) sampler_.NotifyLogClosed(fileName_, kReasonHeaderChanged);
  Close(true);
  Reason = kReasonHeaderChanged;
  definition_->AddHeader = value;
  HeaderPending = value;
}

void TMultiSamplerDefinition::SetEnabled(bool value, const std::string& text) {
  if (value == definition_->Enabled) return;
  if (IsOpen()) {
    if (text.empty()) {
      sampler_.NotifyLogClosed(fileName_, "");
    } else {
      sampler_.NotifyLogClosedError(fileName_, text);
    }
  }
  Close(true);
  definition_->SetEnabled(value);
  // Switched off, the log waits for nothing; switched on, its lines start
  // anew (the instants while it was off are no lines of it).
  EndLines();
  Reason = kReasonFirstCreate;
  HeaderPending = definition_->AddHeader;
}

}  // namespace zrv
