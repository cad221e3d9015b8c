// What the message list, the message window and the notification rules
// share: the message item with its one-line text and duplicate test, the four
// message-code tables a rule can pick from, the connection-type names of the
// user interface, the modal message boxes, and small helpers for source
// letters, menu tags and text colours.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zrv {

enum TMessageKind : uint8_t { mkError = 0, mkWarning = 1, mkInfo = 2 };

// Source of messages that belong to no session.
constexpr int32_t kNoMessageSource = -2;

class TMessageItem {
 public:
  int32_t Source = kNoMessageSource;  // session index; its letter is 'A' + Source
  uint32_t Colour = 0xFFFFFF;         // 0x00BBGGRR of the session
  std::string Text;
  uint8_t Kind = mkError;
  int32_t Code = 0;
  uint32_t SubCode = 0;
  double Time = 0.0;  // TDateTime when it was added
  int32_t RepeatCount = 1;
  bool ViaThread = false;

  // Date, time, kind, thread note, source letter and text in one line; the
  // columns that equal those of the previous line are blanked. Dates and
  // times use the process's short date and long time formats.
  std::string FormatLine(const TMessageItem* previous) const;
  // Same source, kind, code and sub-code, and the same text unless the code's
  // texts vary from one report to the next.
  bool SameMessage(const TMessageItem& other) const;
  // True for the codes 152, 0x7F22 and 0x7FF4.
  bool TextNotCompared() const;
};

struct TMessageCodeEntry {
  uint8_t Kind;
  int32_t Code;
  std::string Caption;
};

// Group numbers of the tables; the first entry of each stands for the whole
// group (codes -1 .. -4).
enum TMessageCodeGroup : int { mcgErrorWarning = 0, mcgInfo = 1, mcgHardwareError = 2, mcgSoftwareError = 3 };
constexpr int kMessageCodeGroups = 4;

// Built once at start-up before any worker thread runs, emptied at the end;
// read-only in between.
void CreateMessageCodeTables();
void FreeMessageCodeTables();
// Empty for an unknown group or while the tables are not built.
std::span<const TMessageCodeEntry> MessageCodeTable(int group);
int MessageCodeTableLastIndex(int group);  // -1 when empty
bool IsErrorWarningCode(int32_t code);
bool IsHardwareErrorCode(int32_t code);
bool IsSoftwareErrorCode(int32_t code);

// "ctUSB" .. "ctDemoNone" for 0..8, empty otherwise.
std::string ConnectionTypeToStr(uint8_t connectionType);

// 'A' for 0; the character code is taken modulo 256.
char SourceLetter(int32_t index);
// Menus and actions carry a session index in bits 8..15 of their tag.
int32_t SessionIndexFromTag(int32_t tag);
// Black or white text for a background colour (0x00BBGGRR; negative values
// are system colours and get black).
int32_t ContrastFontColor(int32_t background);

// ---- Message boxes ----
// Flags and answers as the callers know them.
constexpr uint32_t kMsgBoxOk = 0;
constexpr uint32_t kMsgBoxIconError = 16;
constexpr uint32_t kMsgBoxYesNoQuestion = 36;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Shows a modal box and returns the button pressed. Implementations that
// show windows are called on the main thread only.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  virtual int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
};

// Shows nothing: records every box and answers from a queue of prepared
// answers, else OK for OK boxes and No for questions. Used before the GUI
// has installed its own boxes, and by tests.
class TNonInteractiveMessageBoxes : public IMessageBoxes {
 public:
  struct Shown {
    std::string Text;
    std::string Caption;
    uint32_t Flags;
  };
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  void QueueAnswer(int answer);
  // The last boxes shown, oldest first (at most kMaxShown).
  std::vector<Shown> ShownBoxes() const;
  static constexpr std::size_t kMaxShown = 1000;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<int> answers_;
};

// Installs the boxes the program shows; nullptr restores the non-interactive
// default. The caller keeps ownership and restores before they die.
void SetMessageBoxes(IMessageBoxes* boxes);

int ShowInfoBox(const std::string& text, const std::string& caption);   // OK, no icon
int ShowErrorBox(const std::string& text, const std::string& caption);  // OK, error icon
int AskYesNo(const std::string& text, const std::string& caption);      // Yes/No, question icon

}  // namespace zrv
