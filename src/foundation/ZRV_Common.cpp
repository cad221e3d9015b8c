/*
 * Turns message items into display lines, serves the four tables of message codes and routes
 * message boxes to the installed implementation. The tables are function-local statics behind one
 * atomic flag: MessageCodeTable gives nothing until CreateMessageCodeTables has set it, and the
 * code tests and the last index go through that function, so they share this gate. ShowInfoBox,
 * ShowErrorBox and AskYesNo go through Boxes, which falls back to a silent, recording
 * implementation while no pointer is installed.
 */
#include "foundation/ZRV_Common.h"

#include <algorithm>
#include <atomic>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// Code 92 also stands in InfoCodes with another caption, so a code alone does not name one entry
// across the tables.
const std::vector<TMessageCodeEntry>& ErrorWarningCodes() {
  static const std::vector<TMessageCodeEntry> table = {
      {0, -1, "E - All Errors, Warnings"},
      {0, 92, "E - Logfile closed"},
      {0, 102, "E - FHR Data missing"},
      {0, 0x7FF9, "E - 10MHz Reference Invalid"},
      {0, 0x7FF7, "E - No measurements, check reference clock"},
      {0, 0x7FF3, "E - Performance Limitation: 10ms"},
      {0, 0x7FF23, "E - Scrambler in use"},
      {0, 0x7FF0, "E - Unsupported mode"},
      {0, 95, "E - Transmit calibration data to device failed"},
      {1, 17, "W - PPI Offset"},
      {1, 41, "W - Clock Supervisor Warning"},
      {1, 43, "W - Clock Supervisor End Warning"},
      {1, 42, "W - Sensor Supervisor Warning"},
      {1, 45, "W - QMJ time resetted"},
      {1, 0x7F22, "W - Measurement or Timestamp Count Failure"},
      {1, 141, "W - Disk space"},
  };
  return table;
}

const std::vector<TMessageCodeEntry>& InfoCodes() {
  static const std::vector<TMessageCodeEntry> table = {
      {2, -2, "I - All Infos"},
      {2, 13, "I - Mode, Interval Settings Changed"},
      {2, 14, "I - Scrambler Settings Changed"},
      {2, 15, "I - PPI Settings Changed"},
      {2, 16, "I - Phase Difference Resetted"},
      {2, 23, "I - Interrupted connection is running again"},
      {2, 71, "I - Connected, Disconnected"},
      {2, 75, "I - Sending Command"},
      {2, 82, "I - Start/Stop Local Server"},
      {2, 91, "I - Logfile opened"},
      {2, 92, "I - Logfile closed"},
      {2, 96, "I - VKP calibration changed"},
      {2, 101, "I - FHR Data Changed"},
      {2, 105, "I - ADEV Configuration Changed"},
      {2, 151, "I - Compatibility adjustments"},
      {2, 0x7001, "I - Device Version "},
      {2, 0x7F51, "I - Device Measurement interval (re-)synchronized"},
      {2, 0x7FF8, "I - 10MHz Reference Clock Ok"},
  };
  return table;
}

const std::vector<TMessageCodeEntry>& HardwareErrorCodes() {
  static const std::vector<TMessageCodeEntry> table = {
      {2, -3, "E - All Internal Hardware Errors"},
      {0, 0x7FFF, "E - PLL unlocked"},
      {0, 0x7FFE, "E - KQS: 10MHz PLL unlocked"},
      {0, 0x7FFD, "E - SCR: 5MHz:10MHz PLL unlocked"},
      {0, 0x7FFB, "E - HVB: Dithering/Scrambling is obsolete"},
      {0, 0x7FF4, "E - FPGA Data Format Error"},
      {0, 0x7FF21, "E - Input Data Overrun Error"},
      {0, 0x7FF11, "E - QMJ: T2 underflow"},
      {0, 0x7FF12, "E - QMJ: T2 d4>=2"},
      {0, 0x7F90, "E - Sync Error with VKP data"},
  };
  return table;
}

const std::vector<TMessageCodeEntry>& SoftwareErrorCodes() {
  static const std::vector<TMessageCodeEntry> table = {
      {2, -4, "E - All Internal Software Errors"},
      {0, 12, "E - Device Reports Invalid Mode, Interval"},
      {0, 22, "E - Reading Report Failed, Connection Closed"},
      {0, 51, "E - Internal Exception Error"},
      {0, 61, "E - Error INI File"},
      {0, 0x7FF22, "E - Raw Data Reception Error"},
      {0, 0x7FF24, "E - Transmit Buffer Overflow"},
      {0, 21, "E - Reading Report Failed"},
      {0, 31, "E - Data Loss"},
      {0, 72, "E - Connect Source Failed"},
      {0, 76, "E - Send Command Failed"},
      {0, 77, "E - Send Command Failed, Connection Closed"},
      {0, 81, "E - Local TCP Server Start/Stop Error"},
  };
  return table;
}

// The tables are constant data; "building" them only makes them visible.
std::atomic<bool> g_tablesBuilt{false};

// Looks at Code alone and ignores Kind. The group entry counts too: -1 is found in the error and
// warning table. While the tables are not built the span is empty and the answer is false.
bool InTable(int group, int32_t code) {
  const auto table = MessageCodeTable(group);
  return std::any_of(table.begin(), table.end(),
                     [code](const TMessageCodeEntry& e) { return e.Code == code; });
}

// Each text is five characters wide, the one for an unknown kind included, so the columns after it
// stay aligned in FormatLine.
const char* KindText(uint8_t kind) {
  switch (kind) {
    case mkError:
      return "ERR  ";
    case mkWarning:
      return "WARN ";
    case mkInfo:
      return "INFO ";
    default:
      return "     ";
  }
}

TNonInteractiveMessageBoxes& DefaultBoxes() {
  static TNonInteractiveMessageBoxes boxes;
  return boxes;
}

std::atomic<IMessageBoxes*> g_boxes{nullptr};

// The acquire load pairs with the release store in SetMessageBoxes, so a thread that sees the
// pointer also sees the object as it was when installed. The pointer carries no ownership; the
// object must outlive each call made through it.
IMessageBoxes& Boxes() {
  IMessageBoxes* boxes = g_boxes.load(std::memory_order_acquire);
  return boxes ? *boxes : DefaultBoxes();
}

}  // namespace

std::string TMessageItem::FormatLine(const TMessageItem* previous) const {
  const TFormatSettings fs = DefaultFormatSettings();
  std::string date = FormatDateTime("ddddd", Time, fs);
  std::string time = FormatDateTime("tt", Time, fs);
  std::string kind = KindText(Kind);
  // A repeated column becomes as many spaces, which keeps the layout. Date and time are compared
  // as formatted text, so items that differ by less than the format shows count as equal.
  if (previous != nullptr) {
    if (FormatDateTime("ddddd", previous->Time, fs) == date) date.assign(date.size(), ' ');
    if (FormatDateTime("tt", previous->Time, fs) == time) time.assign(time.size(), ' ');
    if (previous->Kind == Kind) kind.assign(kind.size(), ' ');
  }
  std::string line = date + " " + time + " " + kind;
  if (ViaThread) line += " via thread";
  // The letter gives way to a space when the source repeats or there is none: sources 0, 0, 1 on
  // three lines show 'A', a space, then 'B'. The thread note is not blanked.
  const bool blankLetter = (previous != nullptr && previous->Source == Source) || Source == kNoMessageSource;
  line += ' ';
  line += blankLetter ? ' ' : SourceLetter(Source);
  line += " " + Text;
  if (RepeatCount > 1) line += " (" + std::to_string(RepeatCount) + ")";
  return line;
}

bool TMessageItem::TextNotCompared() const {
  // For these codes SameMessage ignores the text, so two reports with differing details still
  // count as the same message.
  return Code == 152 || Code == 0x7F22 || Code == 0x7FF4;
}

bool TMessageItem::SameMessage(const TMessageItem& other) const {
  return Source == other.Source && Kind == other.Kind && Code == other.Code && SubCode == other.SubCode &&
         (TextNotCompared() || Text == other.Text);
}

void CreateMessageCodeTables() {
  g_tablesBuilt.store(true, std::memory_order_release);
}

// Clears the flag only. The entries stay in their static tables, so a span handed out earlier does
// not dangle because of this call.
void FreeMessageCodeTables() {
  g_tablesBuilt.store(false, std::memory_order_release);
}

std::span<const TMessageCodeEntry> MessageCodeTable(int group) {
  if (!g_tablesBuilt.load(std::memory_order_acquire)) return {};
  switch (group) {
    case mcgErrorWarning:
      return ErrorWarningCodes();
    case mcgInfo:
      return InfoCodes();
    case mcgHardwareError:
      return HardwareErrorCodes();
    case mcgSoftwareError:
      return SoftwareErrorCodes();
    default:
      return {};
  }
}

int MessageCodeTableLastIndex(int group) {
  // The size becomes signed before 1 is taken away, so an empty table gives -1 instead of a huge
  // unsigned number.
  return static_cast<int>(MessageCodeTable(group).size()) - 1;
}

bool IsErrorWarningCode(int32_t code) {
  return InTable(mcgErrorWarning, code);
}
bool IsHardwareErrorCode(int32_t code) {
  return InTable(mcgHardwareError, code);
}
bool IsSoftwareErrorCode(int32_t code) {
  return InTable(mcgSoftwareError, code);
}

std::string ConnectionTypeToStr(uint8_t connectionType) {
  static const char* const kNames[] = {"ctUSB", "ctSerial",  "ctNetwork",   "ctTCPServer", "ctFile",
                                       "ctCAN", "ctArchive", "ctBlueTooth", "ctDemoNone"};
  return connectionType < std::size(kNames) ? kNames[connectionType] : "";
}

char SourceLetter(int32_t index) {
  // Index 2 gives 67, 'C'. kNoMessageSource, -2, would give 63, '?'; FormatLine tests for it and
  // prints a space instead.
  return static_cast<char>(static_cast<uint32_t>(65 + index) & 0xFFu);
}

int32_t SessionIndexFromTag(int32_t tag) {
  // Tag 0x0305 gives 3. The unsigned cast keeps the sign out of the shift, and the mask drops what
  // came from bits 16 and up.
  return static_cast<int32_t>((static_cast<uint32_t>(tag) >> 8) & 0xFFu);
}

int32_t ContrastFontColor(int32_t background) {
  return GetContrastTextColor(background);
}

int TNonInteractiveMessageBoxes::ShowMessageBox(const std::string& text, const std::string& caption,
                                                uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (shown_.size() >= kMaxShown) shown_.erase(shown_.begin());  // bounded when it stands in for the GUI
  shown_.push_back({text, caption, flags});
  // Prepared answers are used up in the order queued, one per box, whatever the box's flags.
  if (!answers_.empty()) {
    const int answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  // The low four bits select the buttons: kMsgBoxYesNoQuestion, 36, is 0x24 and leaves 4, so No;
  // kMsgBoxIconError, 16, leaves 0, so OK.
  return (flags & 0x0F) == 4 ? kIdNo : kIdOk;
}

void TNonInteractiveMessageBoxes::QueueAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<TNonInteractiveMessageBoxes::Shown> TNonInteractiveMessageBoxes::ShownBoxes() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller can walk the list while other threads show boxes.
  return shown_;
}

void SetMessageBoxes(IMessageBoxes* boxes) {
  g_boxes.store(boxes, std::memory_order_release);
}

int ShowInfoBox(const std::string& text, const std::string& caption) {
  return Boxes().ShowMessageBox(text, caption, kMsgBoxOk);
}

int ShowErrorBox(const std::string& text, const std::string& caption) {
  return Boxes().ShowMessageBox(text, caption, kMsgBoxIconError);
}

int AskYesNo(const std::string& text, const std::string& caption) {
  return Boxes().ShowMessageBox(text, caption, kMsgBoxYesNoQuestion);
}

}  // namespace zrv
