// The log file of one log definition of the multi-sampler: file names,
// opening (one writer at a time), rollover on a new day of the main source
// and at the size limit, the header block and the lines, the watch on the
// decimal separator, closing with a reason, and the user notifications about
// each opening and closing (codes 91 and 92).
//
// All operations run while the multi-sampler holds its lock: on the report
// thread when a line is written, on the main thread when definitions or
// options change. The object itself takes no lock.
//
// Write errors (a full disk) and files that cannot be opened (a folder gone,
// a read-only medium, a file locked by another program) are one outage: a
// block that the file system stores only in part is taken off the file
// again, so the file ends with whole lines; the file is closed with an error
// notification (once per outage), every line that could not be written is
// counted, and once writing works again the amount goes into the file (a
// comment line right before the first line written again) and into the
// message list.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "logging/App_LogDefinition.h"
#include "logging/App_LogState.h"

namespace zrv {

// A log file that cannot be created, opened or locked for writing.
class ELogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Notifications about log files ------------------------------------------

constexpr int32_t kMsgCodeLogOpened = 91;  // "I - Logfile opened"
constexpr int32_t kMsgCodeLogClosed = 92;  // "I - Logfile closed" / "E - Logfile closed"
constexpr int32_t kMsgCodeDataLoss = 31;   // "E - Data Loss"

// One entry for the main window's message list, as the multi-sampler hands
// it over (no particular source, possibly from the report thread).
struct TLogFileMessage {
  int32_t Source = kNoMessageSource;
  int32_t Code = 0;
  int32_t Param = 0;
  std::string Text;
  uint8_t Kind = mkInfo;
  bool FromThread = true;
};

// "Log opened " + file, info 91.
TLogFileMessage LogOpenedMessage(const std::string& fileName);
// "Log closed (" + reason + "): " + file, or "Log closed " + file without a
// reason; info 92.
TLogFileMessage LogClosedMessage(const std::string& fileName, const std::string& reason);
// "Log closed (" + reason + "): " + file; error 92.
TLogFileMessage LogClosedErrorMessage(const std::string& fileName, const std::string& reason);
// "Log resumed, " + n + " lines lost: " + file; warning 92.
TLogFileMessage LogLinesLostMessage(const std::string& fileName, int64_t lostLines);
// The text of the comment line that carries the same amount in the file:
// "Log resumed, " + n + " lines lost".
std::string LogLinesLostText(int64_t lostLines);

// Reasons a file was started or ended (they go into the next header).
inline constexpr const char* kReasonFirstCreate = "First create";
inline constexpr const char* kReasonDefinitionChanged = "Definition changed";
inline constexpr const char* kReasonHeaderChanged = "Header changed";
inline constexpr const char* kReasonNewDay = "New Day";
inline constexpr const char* kReasonFileSizeReached = "File size reached";
inline constexpr const char* kReasonSeparatorChanged = "Floating point format changed";

// ---- What a log file needs of the multi-sampler engine ------------------------

class IMultiSamplerDefinitionOwner {
 public:
  virtual ~IMultiSamplerDefinitionOwner() = default;
  // Date-time (TDateTime) of the log's main source, the source of its first
  // simple definition; the file names and the new-day test use it.
  virtual double GetDefinitionDateTime(const TLogDefinition& definition) = 0;
  // Time text for a line that has none of its own.
  virtual std::string GetTimeString() = 0;
  virtual void NotifyLogOpened(const std::string& fileName) = 0;
  virtual void NotifyLogClosed(const std::string& fileName, const std::string& reason) = 0;
  virtual void NotifyLogClosedError(const std::string& fileName, const std::string& reason) = 0;
  // Writing works again after lostLines lines could not be written.
  virtual void NotifyLogLinesLost(const std::string& fileName, int64_t lostLines) = 0;
  // Every source of the log starts the next file from fresh positions.
  virtual void ResetProtocolItems(int32_t defIndex, const TLogDefinition& definition) = 0;
  // A file was opened or closed.
  virtual void LogFileStateChanged() {}
  // True when the simple definition's source is no device source, or its
  // progress record of this log and class has a valid time offset.
  virtual bool SimpleOffsetKnown(int32_t defIndex, const TSimpleLogDefinition& simple) = 0;
};

// ---- The log file of one definition ------------------------------------------

class TMultiSamplerDefinition {
 public:
  // Writes one block to fd like ::write: bytes stored (possibly fewer than
  // given) or -1 with errno set. A seam for tests of a full disk.
  using TWriteFunc = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

  TMultiSamplerDefinition(int32_t logId, std::unique_ptr<TLogDefinition> definition,
                          IMultiSamplerDefinitionOwner& sampler,
                          std::string className = "TMultiSamplerDefinition");
  virtual ~TMultiSamplerDefinition();
  TMultiSamplerDefinition(const TMultiSamplerDefinition&) = delete;
  TMultiSamplerDefinition& operator=(const TMultiSamplerDefinition&) = delete;

  // May the log write now as far as the common start of its sources goes.
  virtual bool CheckCommonStart() { return true; }
  // The main source's device ms of the common start its sources give now,
  // found or not (-1: none known, or none needed); withoutLeaving: of the
  // sources that stay.
  virtual int64_t CommonStartMainMs(bool /*withoutLeaving*/ = false) { return -1; }
  // A clock of its sources anchored on one read alone holds its lines: no
  // instant of its is decided yet.
  virtual bool AnchorsHoldLines() { return false; }
  // The log cannot write its next line yet (reason says why): false. The
  // program's log tells the operator once the wait lasts.
  virtual bool Waits(const std::string& /*reason*/) { return false; }
  // The log was switched off or its definition replaced: a wait it told is
  // over without a line.
  virtual void StopWaiting() {}

  // Stores the slot and appends "[" + index + "]" to the debug name.
  void SetIndex(int32_t index);
  int32_t Index() const { return index_; }
  void SetLogId(int32_t logId) { logId_ = logId; }
  int32_t LogId() const { return logId_; }
  const std::string& Name() const { return name_; }

  TLogDefinition& LogDefinition() const { return *definition_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& FileName() const { return fileName_; }
  const std::string& FileDir() const { return fileDir_; }
  const std::string& FileBaseName() const { return fileBaseName_; }
  const std::string& FileExt() const { return fileExt_; }
  double OpenDateTime() const { return openDateTime_; }

  // Ends the current file ("Definition changed", or "First create" for a new
  // file name) and owns the new definition from now on.
  void ChangeDef(std::unique_ptr<TLogDefinition> definition);
  // Switching the header ends the current file ("Header changed").
  void SetAddHeader(bool value);
  // Switching the log on or off ends the current file; a text makes the
  // closing an error notification with that reason.
  void SetEnabled(bool value, const std::string& text);

  // Closes the file (an empty one is deleted); ResetProgress resets the
  // sources' positions for this log. Does not notify.
  void Close(bool resetProgress);
  // Before a data line while a file is open: true when the file was ended
  // (new day of the main source, or size limit reached) and a new name is
  // ready.
  bool CheckNewFile();
  // Folder + base + "_YYMMDD_n" + extension (or "YYMMDD_n_" + base first),
  // with the first n >= 1 whose file does not exist.
  std::string MakeFileName();
  // Creates the file when missing, locks it against other writers, truncates
  // it. Throws ELogFileError (nothing stays open) when that fails.
  void OpenFile(const std::string& name);
  // Opens the next file when none is open and writes the lines (each ended by
  // CR LF); clears HeaderPending. A file that cannot be opened starts (or
  // continues) an outage: the line it was opened for counts as lost, and
  // ELogFileError goes on to the caller.
  void WriteLines(const std::vector<std::string>& lines);
  // Writes LineTime + text + CR LF into the open file. A data line whose
  // decimal separator differs from the file's ends the file instead. False
  // when the line is not in the file; a data line is then counted as lost
  // during an outage, a comment line is not (its caller keeps it).
  bool WriteDataLine(const std::string& text);

  double GetDateTime();
  // Cached in OffsetsChecked.
  bool HasAllOffsets();
  void SetFileParts(const std::string& name);

  // Lines lost to write errors since writing last worked.
  int64_t LostLines() const { return lostLines_; }
  // The log's lines start anew during an outage (switched on or off,
  // definition replaced, another main source): the lines lost so far are
  // told in the message list now, and the next file's amount counts only
  // the lines from here on.
  void EndLostLines();
  // The program ends while the log's file fails (a full disk): the lines
  // lost so far are told in the debug log, at the end of the file when its
  // disk took them again, and in the message list. Returns the message
  // text, empty when nothing was lost.
  std::string EndAtClose();
  // The same for comments kept while no file was open (an amount told after
  // a reconnect closed the file): they go to the end of the log's last file,
  // never into the next one, where the lines start anew (a log that never
  // opened one keeps them for its first).
  void EndPendingComments();
  // Appends comment lines (time column given) to an existing file that no
  // log has open: true when all were written.
  static bool AppendComments(const std::string& file, const std::vector<std::string>& comments,
                             const std::string& time, const TWriteFunc& write);
  // The file that took the log's last block of lines (empty: none yet).
  const std::string& LastWrittenFile() const { return lastWrittenFile_; }
  void SetWriteFunc(TWriteFunc write);
  const TWriteFunc& WriteFunc() const { return write_; }

  // State the engine reads and sets under its lock.
  bool TimeSynchroPending = false;
  bool HeaderPending = false;
  std::string Reason;
  double CommonStart = std::numeric_limits<double>::quiet_NaN();
  bool CommonStartPending = false;
  bool OffsetsChecked = false;
  // Where the log's lines stand, what it owes and its wait (App_LogState.h).
  TLogState& State() { return state_; }
  const TLogState& State() const { return state_; }
  // The log's lines end (switched off or on, definition replaced): it waits
  // for nothing, tells what it lost and kept, remembers how far it wrote and
  // starts its next lines anew.
  void EndLines();
  char DecimalSeparator = 0;  // ',' or '.' seen in the current file; 0 = not yet
  std::string LineTime;
  // Comment lines told while no file was open (or whose write failed): they
  // go right after the header of the next file; a log that never opens again
  // keeps only the first ones.
  void KeepPendingComment(const std::string& text) {
    if (pendingComments_.size() < kMaxPendingComments) pendingComments_.push_back(text);
  }
  std::vector<std::string> TakePendingComments() { return std::exchange(pendingComments_, {}); }
  static constexpr std::size_t kMaxPendingComments = 100;

 protected:
  IMultiSamplerDefinitionOwner& Sampler() const { return sampler_; }
  void Debug(const std::string& text) const;

 private:
  // Writes the whole block; on failure takes a partial block off again and
  // ends the file with an error notification.
  bool WriteBlock(const std::string& block);
  // Keeps a comment line ("# # text #") that could not be written.
  void KeepComment(const std::string& text);
  void WriteFailed(int error);
  void OpenFailed(const std::string& reason);
  void WritingResumed();

  int32_t logId_;
  std::unique_ptr<TLogDefinition> definition_;
  int32_t index_ = -1;
  int fd_ = -1;
  double openDateTime_ = std::numeric_limits<double>::quiet_NaN();
  std::string fileDir_;
  std::string fileBaseName_;
  std::string fileExt_;
  std::string fileName_;
  std::string lastWrittenFile_;  // the file that took the last block written
  IMultiSamplerDefinitionOwner& sampler_;
  std::string name_;
  TWriteFunc write_;
  bool writeFailed_ = false;
  bool openNoticePending_ = false;
  int64_t lostLines_ = 0;
  TLogState state_;
  std::vector<std::string> pendingComments_;
};

}  // namespace zrv
