/*
 * Turns the message list into date and message rows in two passes. Update first walks back from
 * the newest entry to pick what fits the limit, then walks forward over that choice to build the
 * rows in display order. The count from the previous call stays in FLastCount, and the difference
 * tells which entries are new.
 */
#include "views/MessageRows.h"

#include <algorithm>

#include "foundation/Format.h"

namespace zrv {

TColor TMessageRow::TextColor() const {
  if (IsDate) return kMessageTextColor;
  if (Kind == mkError) return kMessageErrorColor;
  if (Kind == mkWarning) return kMessageWarningColor;
  return kMessageTextColor;
}

std::string MessageDateText(double time) {
  return FormatDateTime("ddddd", time, DefaultFormatSettings());
}

std::string MessageTimeText(double time) {
  return FormatDateTime("tt", time, DefaultFormatSettings());
}

bool KindShown(uint8_t kind, uint8_t kindMask) {
  // Kinds of 8 and above have no bit in the mask and are never shown. Mask 3 shows kinds 0 and 1
  // and hides 2.
  return kind < 8 && ((kindMask >> kind) & 1U) != 0;
}

bool TMessageRowModel::SetLimit(int32_t value) {
  if (value < 0) return false;
  FLimit = value;
  if (FLimit > 0 && FLimit < static_cast<int32_t>(FRows.size())) {
    FRows.erase(FRows.begin(), FRows.end() - FLimit);
  }
  return true;
}

bool TMessageRowModel::Update(const IMessageList& list) {
  const int32_t count = list.Count();
  // Negative when the list has shrunk: 5 entries after 8 give -3, so the last loop would have to
  // start at 8 and finds nothing new.
  const int32_t added = count - FLastCount;
  FLastCount = count;

  // The shown entries from the newest back, with a date row per day, until
  // the limit is reached or passed.
  std::vector<int32_t> shown;  // newest first
  int32_t rows = 0;
  std::string newerDate;
  for (int32_t i = count - 1; i >= 0; --i) {
    const TMessageItem& item = list.Item(i);
    if (!KindShown(item.Kind, KindMask)) continue;
    const std::string date = MessageDateText(item.Time);
    rows += 1;
    // Both passes add date rows by the same rule, so rows is the exact number to reserve.
    if (shown.empty() || date != newerDate) rows += 1;
    newerDate = date;
    shown.push_back(i);
    if (FLimit > 0 && rows >= FLimit) break;
  }

  FRows.clear();
  FRows.reserve(static_cast<std::size_t>(rows));
  std::string previousDate;
  std::string previousTime;
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    const TMessageItem& item = list.Item(*it);
    const std::string date = MessageDateText(item.Time);
    if (it == shown.rbegin() || date != previousDate) {
      TMessageRow dateRow;
      dateRow.IsDate = true;
      dateRow.Text = date;
      FRows.push_back(std::move(dateRow));
    }
    previousDate = date;
    TMessageRow row;
    row.Letter = item.Source >= 0 ? std::string(1, SourceLetter(item.Source)) : std::string(" ");
    row.Colour = item.Colour;
    const std::string time = MessageTimeText(item.Time);
    // A date row does not reset previousTime.
    if (time != previousTime) row.Time = time;
    previousTime = time;
    row.Text = item.Text;
    if (item.RepeatCount > 1) row.Text += " (" + std::to_string(item.RepeatCount) + ")";
    row.Kind = item.Kind;
    row.Code = item.Code;
    FRows.push_back(std::move(row));
  }

  // The entries added since the last call, newest first: the first shown one
  // that is no info brings the window up.
  for (int32_t i = count - 1; i >= std::max(count - added, 0); --i) {
    const TMessageItem& item = list.Item(i);
    if (KindShown(item.Kind, KindMask) && item.Kind != mkInfo) return true;
  }
  return false;
}

}  // namespace zrv
