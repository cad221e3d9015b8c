// The rows of the message window, without a screen: the main window's
// message list (oldest first) seen through IMessageList, turned into date
// rows and message rows (the newest messages, at most Limit rows, date rows
// included), and the rule that a new error or warning brings the window up.
//
// Rows hold copies of what they show: the main window may replace or delete
// its items (duplicates, clearing the list) before the next repaint, and a
// row never points at an item. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/ZRV_Common.h"

namespace zrv {

// The main window's message list as the window reads it; index 0 is the
// oldest entry. Read on the main thread while the list does not change.
class IMessageList {
 public:
  virtual ~IMessageList() = default;
  virtual int32_t Count() const = 0;
  virtual const TMessageItem& Item(int32_t index) const = 0;
};

// IMessageList over contiguous items (a vector or an array).
class TMessageSpanList : public IMessageList {
 public:
  explicit TMessageSpanList(std::span<const TMessageItem> items) : items_(items) {}
  int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
  const TMessageItem& Item(int32_t index) const override { return items_[static_cast<std::size_t>(index)]; }

 private:
  std::span<const TMessageItem> items_;
};

// Colours of the message texts by kind (0x00BBGGRR).
inline constexpr TColor kMessageErrorColor = 0x0000FF;    // red
inline constexpr TColor kMessageWarningColor = 0xFF0000;  // blue
inline constexpr TColor kMessageTextColor = 0x000000;
// Messages of this code are drawn bold.
inline constexpr int32_t kBoldMessageCode = 151;

struct TMessageRow {
  bool IsDate = false;
  std::string Letter;        // the source letter, " " below 0; empty in a date row
  TColor Colour = 0xFFFFFF;  // the source colour behind the letter
  std::string Time;          // empty when equal to the message row above
  std::string Text;          // date text, or message text with " (n)" repeats
  uint8_t Kind = mkInfo;
  int32_t Code = 0;
  TColor TextColor() const;
  bool Bold() const { return !IsDate && Code == kBoldMessageCode; }
  bool operator==(const TMessageRow&) const = default;
};

// Date and time texts of a message: the program's short date and long time
// formats applied to its time.
std::string MessageDateText(double time);
std::string MessageTimeText(double time);
// Kind bit 0 errors, 1 warnings, 2 infos.
bool KindShown(uint8_t kind, uint8_t kindMask);

class TMessageRowModel {
 public:
  static constexpr int32_t kDefaultLimit = 100;

  // Most rows, date rows included; 0: no limit.
  int32_t Limit() const { return FLimit; }
  // Negative: nothing (false). Else the limit is kept and, when above 0,
  // rows beyond it are dropped from the top.
  bool SetLimit(int32_t value);
  uint8_t KindMask = 7;
  int32_t LastCount() const { return FLastCount; }
  const std::vector<TMessageRow>& Rows() const { return FRows; }

  // Rebuilds the rows from list. True when one of the entries added since
  // the last call is a shown error or warning: the window must come up and
  // scroll to the last row. Infos alone never bring it up.
  bool Update(const IMessageList& list);

 private:
  int32_t FLimit = 0;
  int32_t FLastCount = 0;
  std::vector<TMessageRow> FRows;
};

}  // namespace zrv
