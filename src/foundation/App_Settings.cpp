/*
 * Keeps settings as "Name=Value" text lines and converts them on each typed read or write, so the
 * line list is the only copy of most values. Public operations lock the store and work through the
 * Locked helpers; a changing write then releases the lock before it may save. Saving copies the
 * list under the lock and writes the copy to disk under a separate save lock. Unreadable values
 * and notes are queued under a lock, while callbacks and logging run after it is released, so a
 * callback may call back into the store.
 */
#include "foundation/App_Settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "foundation/FileWrite.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// Notes are rare (a changed file mode); the bound only keeps a settings
// object whose logger never gets a file from growing.
constexpr std::size_t kMaxHeldNotes = 16;
// Texts of unreadable values waiting to be told: a whole file of garbage is
// told as this many lines and a count of the rest.
constexpr std::size_t kMaxBadValues = 500;
// Of a very long value only the beginning is told.
constexpr std::size_t kMaxShownValue = 40;

// Independent of the locale; bytes outside A to Z, including those of UTF-8 characters, pass
// unchanged.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares only the first aLen characters of a, so the name part of a line can be tested without
// copying it. aLen must not exceed a.size().
bool SameTextAscii(const std::string& a, std::size_t aLen, const std::string& b) {
  if (aLen != b.size()) return false;
  for (std::size_t i = 0; i < aLen; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Decimal integer with optional leading blanks and sign; false on anything
// else or when it leaves the 64-bit range.
bool ParseInt64(const std::string& text, int64_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects an empty text, blanks alone and a lone sign.
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With the positive limit 9223372036854775807 and
    // magnitude 922337203685477580, a digit 7 still passes, but 8 gives a bound of
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic lets the lowest 64-bit value through without a signed
  // overflow.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseInt32(const std::string& text, int32_t& out) {
  int64_t v = 0;
  if (!ParseInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// A value as a message shows it: control characters as "?", a long one cut
// (on a character boundary) and its length told.
std::string ShownValue(const std::string& value) {
  std::size_t end = value.size();
  if (end > kMaxShownValue) {
    // value[end] is the first byte left out. While it is a UTF-8 continuation byte, end moves back
    // to the start of that character: a three-byte character at 39 to 41 is dropped whole and 39
    // bytes are shown.
    end = kMaxShownValue;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  }
  std::string shown = value.substr(0, end);
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  if (end < value.size())
    shown += fmt::format("...\" ({} characters)", value.size());
  else
    shown += '"';
  return '"' + shown;
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A UTF-8 byte order mark would otherwise become part of the first name.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  std::size_t i = start;
  while (i < content.size()) {
    const char c = content[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(content, start, i - start);
      // CR LF counts as one line end; without this step each such line would be followed by an
      // empty one.
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  // Keeps a last line that has no line end. A text that ends with one adds no empty line here.
  if (start < content.size()) lines.emplace_back(content, start, content.size() - start);
  return lines;
}

std::string ErrnoText(int err) {
  return std::string(std::strerror(err));
}

// Appends to content, which may hold part of the file when the result is false. On failure errno
// describes the error, and the caller puts it into its log message.
bool ReadWholeFile(const std::string& fileName, std::string& content) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated, not treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  // close may overwrite errno, so the value left by read is kept across it.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

}  // namespace

// The list is still empty here, so this read adds the AutoSaveSettings line with its default; a
// successful load later replaces the whole list.
TAppSettings::TAppSettings() : formatSettings_(DefaultFormatSettings()) {
  autoSave_.store(ReadBool("AutoSaveSettings", false));
}

// The first matching line wins, so a later duplicate of a key stays hidden as long as the first
// exists. Names match without regard to ASCII case, and a line without "=" never matches. The
// index is valid only while mutex_ stays held.
int TAppSettings::FindLocked(const std::string& name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextAscii(line, eq, name)) return static_cast<int>(i);
  }
  return -1;
}

bool TAppSettings::FindValueLocked(const std::string& name, std::string& value) const {
  const int index = FindLocked(name);
  if (index < 0) return false;
  const std::string& line = lines_[static_cast<std::size_t>(index)];
  // Only the first "=" separates, so the value may contain more of them: "a=b=c" gives "b=c" for
  // a.
  value = line.substr(line.find('=') + 1);
  return true;
}

bool TAppSettings::SetValueLocked(const std::string& name, const std::string& value) {
  const int index = FindLocked(name);
  if (index < 0) {
    if (value.empty()) return false;  // an empty value for a missing key adds no line
    lines_.push_back(name + "=" + value);
    return true;
  }
  std::string& line = lines_[static_cast<std::size_t>(index)];
  // Only the value is compared, so a name that differs just in letter case is no change. When the
  // value does differ, the line is rewritten with the caller's spelling of the name.
  if (line.compare(line.find('=') + 1, std::string::npos, value) == 0) return false;
  line = name + "=" + value;
  return true;
}

void TAppSettings::BadValueLocked(const std::string& name, const std::string& value, const std::string& kind,
                                  const std::string& def, bool always) {
  // Throws before anything is changed, so the bad line stays in the list and the next strict read
  // throws again.
  if (!always && !lenient_.load()) {
    throw ESettingsConvertError("\"" + value + "\" is an invalid " + kind + " (key " + name + ")");
  }
  // Comes before the bound below, so the line takes its default even when its text is only
  // counted.
  SetValueLocked(name, def);
  if (badValues_.size() >= kMaxBadValues) {
    ++badValuesDropped_;
    return;
  }
  badValues_.push_back(ShownValue(value) + " is an invalid " + kind + " (key " + name + ") -> default " +
                       (def.empty() ? std::string("none") : def));
  badValueNotifyDue_ = true;
}

// The flag is tested and cleared under mutex_, so of several readers only one reports a waiting
// text. The callback is copied and then called with neither lock held, so it may call
// TakeBadValues or replace itself. Without a callback the texts stay queued.
void TAppSettings::NotifyBadValue() {
  {
    std::lock_guard lock(mutex_);
    if (!badValueNotifyDue_) return;
    badValueNotifyDue_ = false;
  }
  std::function<void()> notify;
  {
    std::lock_guard lock(notifyMutex_);
    notify = badValueNotify_;
  }
  if (notify) notify();
}

std::vector<std::string> TAppSettings::TakeBadValues() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.swap(badValues_);
  if (badValuesDropped_ > 0) {
    texts.push_back(
        fmt::format("{} more values could not be read and take their defaults", badValuesDropped_));
    badValuesDropped_ = 0;
  }
  // The caller now has the texts, so a reader that has queued one but not yet notified need not
  // announce it.
  badValueNotifyDue_ = false;
  return texts;
}

void TAppSettings::SetBadValueNotify(std::function<void()> notify) {
  std::lock_guard lock(notifyMutex_);
  badValueNotify_ = std::move(notify);
}

bool TAppSettings::TryReadInteger(const std::string& name, int32_t def, int32_t& value) {
  std::lock_guard lock(mutex_);
  // A missing key is added with def, which converts, so value becomes def. ParseInt32 writes its
  // output only on success, which leaves value untouched on failure.
  return ParseInt32(ReadStringLocked(name, std::to_string(def)), value);
}

void TAppSettings::ReplaceBadValue(const std::string& name, const std::string& kind, const std::string& def) {
  {
    std::lock_guard lock(mutex_);
    std::string value;
    // The result is ignored: for a missing key the value stays empty and is reported as an empty
    // text.
    FindValueLocked(name, value);
    BadValueLocked(name, value, kind, def, true);
  }
  NotifyBadValue();
}

// Gaps count as stored entries: with head "Chan" and first 1, the keys "Chan1" and "Chan3_Name"
// give 3. The head is compared with letter case, unlike the lookup of a whole name.
int32_t TAppSettings::StoredCount(const std::string& head, int32_t first) const {
  std::lock_guard lock(mutex_);
  int64_t highest = -1;
  for (const std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq <= head.size() || line.compare(0, head.size(), head) != 0) continue;
    std::size_t i = head.size();
    int64_t n = 0;
    // Stops once n passes the 32-bit maximum, so a long run of digits cannot overflow the 64-bit
    // n.
    while (i < eq && line[i] >= '0' && line[i] <= '9' && n <= std::numeric_limits<int32_t>::max())
      n = n * 10 + (line[i++] - '0');
    // Skips keys with no digit after the head, with something other than "_" after the number, or
    // with a number so large that adding one would leave the 32-bit range.
    if (i == head.size() || (i < eq && line[i] != '_') || n >= std::numeric_limits<int32_t>::max()) continue;
    highest = std::max(highest, n);
  }
  return highest < first ? 0 : static_cast<int32_t>(highest + 1 - first);
}

// With none 0 and three stored entries, a count of 1000000 gives 3, 2 gives 2, -5 gives 3 and 0
// gives 0. An unreadable count gives 3 as well, and its line is rewritten to 3.
int32_t TAppSettings::ReadCount(const std::string& key, const std::string& head, int32_t first,
                                int32_t none) {
  const int32_t stored = StoredCount(head, first);
  const int32_t fallback = stored > 0 ? stored : none;
  int32_t count = none;
  if (!TryReadInteger(key, none, count)) {
    ReplaceBadValue(key, "integer", std::to_string(fallback));
    return fallback;
  }
  if (count < none) return fallback;
  return count == none ? none : std::min(count, stored);
}

std::string TAppSettings::ReadStringLocked(const std::string& name, const std::string& def) {
  std::string value;
  if (FindValueLocked(name, value)) return value;
  // Adds the line even for an empty default, which SetValueLocked would not do. A read does not
  // save; the new line reaches the disk with the next save.
  lines_.push_back(name + "=" + def);
  return def;
}

// Takes over the caller's lock and always returns with it released, so the caller must not touch
// guarded members afterwards. Save locks mutex_ itself, and std::mutex is not recursive, so
// calling it with the lock held would deadlock.
void TAppSettings::SaveIfAutoLocked(std::unique_lock<std::mutex>& lock) {
  const bool save = autoSave_.load() && updateCount_ == 0;
  lock.unlock();
  if (save) Save();
}

void TAppSettings::LoadFromFile(const std::string& fileName) {
  {
    std::lock_guard lock(mutex_);
    // Set before the file is touched, so later saves go to this name even when loading fails.
    fileName_ = fileName;
  }
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    // Private: the file will hold the mail password.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      LogError(LogId(), "TAppSettings.LoadFromFile: cannot create " + fileName + ": " + ErrnoText(errno));
      return;
    }
    ::close(fd);
  }
  std::string content;
  if (!ReadWholeFile(fileName, content)) {
    LogError(LogId(), "TAppSettings.LoadFromFile: cannot read " + fileName + ": " + ErrnoText(errno));
    return;
  }
  std::vector<std::string> lines = SplitLines(content);
  std::lock_guard lock(mutex_);
  lines_ = std::move(lines);
  // Also true for a file that existed but held no lines; GetIniVersion relies on it.
  fileIsNew_ = lines_.empty();
}

void TAppSettings::SaveAs(const std::string& fileName) {
  {
    std::lock_guard lock(mutex_);
    fileName_ = fileName;
  }
  Save();
}

bool TAppSettings::Save() {
  // Held from the copy to the end of the write, so two saves cannot finish in the wrong order and
  // leave the older list on disk.
  std::lock_guard saveLock(saveMutex_);
  std::vector<std::string> lines;
  std::string fileName;
  bool holdsSecret = false;
  {
    std::lock_guard lock(mutex_);
    // An open update bracket postpones the write and is not a failure, hence true. EndUpdate saves
    // later if auto-save is on.
    if (updateCount_ > 0) return true;
    // Runs before the test for a file name, so the version line enters the list even when there is
    // nowhere to write it.
    SetValueLocked("INI_Version", std::to_string(iniVersion_));
    if (fileName_.empty()) return true;
    lines = lines_;
    fileName = fileName_;
    // Decided under the same lock as the copy, so it describes exactly the lines that will be
    // written.
    holdsSecret = HoldsSecretLocked();
  }
  return WriteFile(fileName, lines, holdsSecret);
}

void TAppSettings::AddSecretKey(const std::string& name) {
  std::lock_guard lock(mutex_);
  secretKeys_.push_back(name);
}

bool TAppSettings::HoldsSecretLocked() const {
  for (const std::string& key : secretKeys_) {
    std::string value;
    if (FindValueLocked(key, value) && !value.empty()) return true;
  }
  return false;
}

void TAppSettings::SetLogId(int32_t id) {
  logId_.store(id);
  std::vector<std::string> notes;
  {
    std::lock_guard lock(noteMutex_);
    // The id is already stored, but with no open log the notes stay queued for a later call.
    if (id < 0 || !LogIsOpen(id)) return;
    notes.swap(pendingNotes_);
  }
  for (const std::string& text : notes) LogWarning(id, text);
}

void TAppSettings::SetNoteHandler(TNoteHandler handler) {
  std::vector<std::string> notes;
  {
    std::lock_guard lock(noteMutex_);
    noteHandler_ = handler;
    // An empty handler leaves the queue alone, and later notes are collected again until a real
    // handler is set.
    if (handler) notes.swap(unheardNotes_);
  }
  for (const std::string& text : notes) handler(text);
}

// The log and the handler are served independently: a note may reach one at once and wait for the
// other. The log gets the text with its place in front, the handler the bare text. Each queue
// keeps its first 16 notes and drops later ones.
void TAppSettings::Note(const std::string& where, const std::string& text) {
  const int32_t id = LogId();
  const std::string logText = where + ": " + text;
  TNoteHandler handler;
  bool logNow = true;
  {
    std::lock_guard lock(noteMutex_);
    // A logger without a file drops what it is given: the note waits for
    // SetLogId once the file is open (the program loads and saves its
    // settings before it opens its debug log).
    if (id < 0 || !LogIsOpen(id)) {
      if (pendingNotes_.size() < kMaxHeldNotes) pendingNotes_.push_back(logText);
      logNow = false;
    }
    handler = noteHandler_;
    if (!handler && unheardNotes_.size() < kMaxHeldNotes) unheardNotes_.push_back(text);
  }
  if (logNow) LogWarning(id, logText);
  if (handler) handler(text);
}

// Called with saveMutex_ held but not mutex_, so it works only on the copies passed in and readers
// can go on during the write.
bool TAppSettings::WriteFile(const std::string& fileName, const std::vector<std::string>& lines,
                             bool holdsSecret) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += '\n';
  }
  // Write through the link so that a linked settings file stays linked.
  std::string target = fileName;
  // With an error code these calls report failure instead of throwing; if the link cannot be
  // resolved, the given name is used as it is.
  std::error_code ec;
  if (std::filesystem::is_symlink(fileName, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(fileName, ec);
    if (!ec) target = resolved.string();
  }
  // Private by default: the file holds the mail password. An operator's own
  // mode of an existing file is kept, unless others could read a secret in it
  // (a file made by an earlier installation, 0644): they lose their access.
  mode_t withdraw = 0;
  struct stat st {};
  // 077 covers the access bits of group and others. A mode of 0644 has 044 of them set, so they
  // are withdrawn and 0600 remains.
  if (holdsSecret && ::stat(target.c_str(), &st) == 0 && (st.st_mode & 077) != 0) withdraw = 077;
  const std::string failure = ReplaceFileContent(target, content, 0600, true, withdraw);
  // An empty text means success; otherwise it is the reason, which goes to the log.
  if (failure.empty()) {
    if (withdraw != 0) {
      Note("TAppSettings.Save",
           fmt::format("{} holds a password and was readable by others (mode {:04o}), mode now {:04o}",
                       target, st.st_mode & 07777, st.st_mode & 07777 & ~withdraw));
    }
    return true;
  }
  LogError(LogId(), "TAppSettings.Save failed, " + failure);
  return false;
}

void TAppSettings::SetAutoSaveSettings(bool value) {
  // Set before the line is written, so switching auto-save on can save that change at once, while
  // switching it off leaves the changed line in memory until another save.
  autoSave_.store(value);
  WriteBool("AutoSaveSettings", value);
}

void TAppSettings::BeginUpdate() {
  std::lock_guard lock(mutex_);
  ++updateCount_;
}

void TAppSettings::EndUpdate() {
  std::unique_lock lock(mutex_);
  // An unmatched call cannot push the count below zero, which would keep the count from matching
  // later brackets.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0) SaveIfAutoLocked(lock);
}

int32_t TAppSettings::UpdateCount() const {
  std::lock_guard lock(mutex_);
  return updateCount_;
}

std::string TAppSettings::ReadString(const std::string& name, const std::string& def) {
  std::lock_guard lock(mutex_);
  return ReadStringLocked(name, def);
}

int32_t TAppSettings::ReadInteger(const std::string& name, int32_t def) {
  int32_t result = def;
  {
    std::lock_guard lock(mutex_);
    const std::string text = std::to_string(def);
    const std::string value = ReadStringLocked(name, text);
    if (!ParseInt32(value, result)) {
      result = def;
      BadValueLocked(name, value, "integer", text);
    }
  }
  // Called after the block has released mutex_, because NotifyBadValue locks it again and the
  // callback may read settings.
  NotifyBadValue();
  return result;
}

uint32_t TAppSettings::ReadCardinal(const std::string& name, uint32_t def) {
  uint32_t result = def;
  {
    std::lock_guard lock(mutex_);
    const std::string text = std::to_string(def);
    const std::string value = ReadStringLocked(name, text);
    int64_t v = 0;
    if (ParseInt64(value, v)) {
      // Keeps the low 32 bits, so any 64-bit number is accepted: "-1" reads as 4294967295 and
      // "4294967296" as 0.
      result = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    } else {
      BadValueLocked(name, value, "integer", text);
    }
  }
  NotifyBadValue();
  return result;
}

bool TAppSettings::ReadBool(const std::string& name, bool def) {
  bool result = def;
  {
    std::lock_guard lock(mutex_);
    const std::string value = ReadStringLocked(name, BoolToStr(def));
    // The comparison is exact. A strict store reads "true" or "1" as false without throwing; a
    // lenient one reports it and returns def.
    if (value == "True" || value == "False" || !lenient_.load()) {
      result = value == "True";  // anything else is false to a plain store
    } else {
      BadValueLocked(name, value, "bool", BoolToStr(def));
    }
  }
  NotifyBadValue();
  return result;
}

char TAppSettings::ReadChar(const std::string& name, char def) {
  std::lock_guard lock(mutex_);
  const std::string value = ReadStringLocked(name, std::string(1, def));
  return value.empty() ? def : value[0];
}

double TAppSettings::ReadFloat(const std::string& name, double def) {
  double result = def;
  {
    std::lock_guard lock(mutex_);
    // NaN is stored as an empty value, and an empty value reads back as NaN below. formatSettings_
    // is used directly because FormatSettings() would lock mutex_ a second time.
    const std::string text = std::isnan(def) ? std::string() : FloatToStrGeneral(def, formatSettings_);
    std::string value;
    if (!FindValueLocked(name, value)) {
      // The result stays def itself, not the number its text would give, so formatting cannot
      // round the first read.
      lines_.push_back(name + "=" + text);
    } else if (value.empty()) {
      result = std::numeric_limits<double>::quiet_NaN();
    } else if (!TryStrToFloat(ChangeDecimalSeparator(value, formatSettings_.DecimalSeparator), result,
                              formatSettings_)) {
      // "." or "," after the first character is taken as the decimal
      // separator (".5" stays as it is).
      result = def;
      BadValueLocked(name, value, "float", text);
    }
  }
  NotifyBadValue();
  return result;
}

void TAppSettings::WriteString(const std::string& name, const std::string& value) {
  std::unique_lock lock(mutex_);
  // When nothing changed, the lock is simply released at the end of the scope and no save follows.
  if (SetValueLocked(name, value)) SaveIfAutoLocked(lock);
}

void TAppSettings::WriteInteger(const std::string& name, int32_t value) {
  WriteString(name, std::to_string(value));
}

void TAppSettings::WriteCardinal(const std::string& name, uint32_t value) {
  WriteString(name, std::to_string(value));
}

void TAppSettings::WriteBool(const std::string& name, bool value) {
  WriteString(name, BoolToStr(value));
}

void TAppSettings::WriteFloat(const std::string& name, double value) {
  // A NaN clears an existing value but adds no line for a missing key. No lock is held yet, so the
  // settings are fetched through the locking getter.
  WriteString(name, std::isnan(value) ? std::string() : FloatToStrGeneral(value, FormatSettings()));
}

void TAppSettings::DeleteKeysWithPrefix(const std::string& prefix) {
  if (prefix.empty()) return;
  std::unique_lock lock(mutex_);
  bool deleted = false;
  // Goes backwards so that erasing a line does not shift those still to be visited.
  for (std::size_t i = lines_.size(); i-- > 0;) {
    const std::string& line = lines_[i];
    const std::size_t eq = line.find('=');
    // The prefix must lie within the name, not reach into the value. "Chan1" also matches "Chan1="
    // and "Chan10=".
    if (eq != std::string::npos && eq >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      deleted = true;
    }
  }
  if (deleted) SaveIfAutoLocked(lock);
}

void TAppSettings::DeleteKey(const std::string& name) {
  std::unique_lock lock(mutex_);
  const int i = FindLocked(name);
  if (i < 0) return;
  // Removes the first match only; a later duplicate of the key then becomes the one that is read.
  lines_.erase(lines_.begin() + i);
  SaveIfAutoLocked(lock);
}

bool TAppSettings::HasKeyWithPrefix(const std::string& prefix) const {
  if (prefix.empty()) return false;
  std::lock_guard lock(mutex_);
  for (const std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && eq >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

// Call it before a save, which overwrites the stored version. With 5 in the program and 3 in the
// file the result is 3, so the caller can see the file is older, while the next save writes 5. A
// new file gives 5. A file with 7 raises the program's number to 7, so a save does not lower it.
int32_t TAppSettings::GetIniVersion() {
  int32_t result = 0;
  {
    std::lock_guard lock(mutex_);
    const std::string text = std::to_string(iniVersion_);
    const std::string value = ReadStringLocked("INI_Version", text);
    int32_t v = iniVersion_;
    if (!ParseInt32(value, v)) {
      v = iniVersion_;
      BadValueLocked("INI_Version", value, "integer", text);
    }
    if (iniVersion_ >= v) {
      result = fileIsNew_ ? iniVersion_ : v;
    } else {
      iniVersion_ = v;
      result = v;
    }
  }
  NotifyBadValue();
  return result;
}

void TAppSettings::RaiseIniVersion(int32_t version) {
  std::lock_guard lock(mutex_);
  if (version > iniVersion_) iniVersion_ = version;
}

int32_t TAppSettings::IniVersion() const {
  std::lock_guard lock(mutex_);
  return iniVersion_;
}

std::vector<std::string> TAppSettings::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t TAppSettings::Count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

// Empties only the list in memory; the file name and version stay, and nothing is saved here.
void TAppSettings::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool TAppSettings::HasKey(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return FindLocked(name) >= 0;
}

std::string TAppSettings::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

bool TAppSettings::FileIsNew() const {
  std::lock_guard lock(mutex_);
  return fileIsNew_;
}

TFormatSettings TAppSettings::FormatSettings() const {
  std::lock_guard lock(mutex_);
  return formatSettings_;
}

// Affects later float conversions only; values already in the list keep their text.
void TAppSettings::SetFormatSettings(const TFormatSettings& fs) {
  std::lock_guard lock(mutex_);
  formatSettings_ = fs;
}

}  // namespace zrv
