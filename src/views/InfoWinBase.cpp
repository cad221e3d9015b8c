/*
 * Holds the rules of the info window as constant tables and functions whose result depends on
 * their arguments alone, so no state is kept between calls. InfoPanelPlan decides what a source
 * offers, InfoLayout stacks what is currently shown, and the count it returns can be compared with
 * the plan's by InfoShowButtonState. InfoRateEntries cuts the interval list to a range, and
 * InfoRateEntryOf needs that same result to translate a rate index into a list entry. The PPI
 * functions share one limit for typed and stepped offsets.
 */
#include "views/InfoWinBase.h"

#include <algorithm>

namespace zrv {

// The position is the mode number: the window uses a mode directly as list index and as index of
// its mode actions, so the order must stay.
const std::array<std::string_view, kInfoModeCount> kInfoModeTexts = {
    "Phase",           "Phase Average", "Frequency",     "Frequency Avg.", "Phase Difference",
    "Phase Avg Diff.", "Raw Data",      "Raw Data Avg.",
};

// The position is the rate index, in ascending order; InfoRateEntries copies a contiguous piece of
// this table.
const std::array<std::string_view, kInfoRateCount> kInfoRateTexts = {
    "  1ms", "  2ms", "  5ms", " 10ms", " 20ms", " 50ms", "100ms",
    "200ms", "500ms", "   1s", "   2s", "   5s", "  10s", "  20s",
};

TInfoPanelPlan InfoPanelPlan(uint8_t kind, bool qmjOnly, bool vkpOnly, bool ppi) {
  (void)qmjOnly;  // a QMJ-only counter offers what every counter offers
  TInfoPanelPlan plan;
  // Starts from everything but id 5; the cases below only take away. A counter with PPI and
  // without vkpOnly keeps ids 1, 2, 3, 4, 6 and 7, which makes a count of 6.
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) plan.Present[id] = id != ipNone5;
  switch (kind) {
    case 0:
      if (vkpOnly) {
        plan.Present[ipMode] = plan.Present[ipRate] = plan.Present[ipScrambler] = false;
        plan.SyncControls = false;
      }
      break;
    case 1:
    case 2:
      plan.InternAllowed = false;
      plan.Present[ipMode] = plan.Present[ipScrambler] = false;
      plan.SyncControls = false;
      break;
    case 4:
      plan.Present[ipScrambler] = plan.Present[ipPPI] = false;
      break;
    default:
      break;
  }
  // Applied after the switch because kinds such as 3 pass through it with the PPI panel still
  // present.
  if (!ppi) plan.Present[ipPPI] = false;
  // Counted last, after all removals, and from index 1 because slot 0 is no panel. A vkpOnly
  // counter without PPI is left with logging and Allan, so 2.
  plan.VisiblePanelCount =
      static_cast<int32_t>(std::count(plan.Present.begin() + 1, plan.Present.end(), true));
  return plan;
}

TInfoShowButton InfoShowButtonState(int32_t visibleCount, int32_t offeredCount) {
  if (visibleCount >= offeredCount) return {1, "Show less"};
  return {0, "Show all"};
}

TInfoLayout InfoLayout(const TInfoLayoutInput& in) {
  TInfoLayout out;
  const int32_t w = std::max(0, in.ClientWidth - 2 * kInfoMargin);
  int32_t y = kInfoMargin;
  // Gives an item the full width at the current y and moves y below it plus one margin: a height
  // of 50 at y 3 puts the next item at 56. Calling it is what takes up space, so hidden items must
  // not reach it and keep an all-zero rectangle.
  const auto place = [&](int32_t h) {
    const TInfoRect r{kInfoMargin, y, w, h};
    y += h + kInfoMargin;
    return r;
  };
  if (in.Intern) out.Intern = place(*in.Intern);
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
    if (!in.Panels[id]) continue;
    out.Panels[id] = place(*in.Panels[id]);
    ++out.VisibleCount;
  }
  if (in.SyncRow) {
    // Two buttons with one margin between them share the row. ReCenter takes what the rounding
    // leaves: a client width of 166 gives w 160, half 78 and 79 for ReCenter.
    const int32_t half = (w - kInfoMargin) / 2;
    out.SyncEnable = {kInfoMargin, y, half, *in.SyncRow};
    out.ReCenter = {kInfoMargin + half + kInfoMargin, y, w - half - kInfoMargin, *in.SyncRow};
    y += *in.SyncRow + kInfoMargin;
    out.Show = place(in.ShowButton);
  }
  if (in.Status) out.Status = place(*in.Status);
  out.Height = y;
  return out;
}

TInfoLogBoxLayout InfoLogBoxLayout(int32_t subPanelWidth, int32_t boxHeight, int32_t count) {
  TInfoLogBoxLayout out;
  if (count <= 0) return out;
  const int32_t width = std::max(0, (subPanelWidth - 8) / 2);
  int32_t y = 4;
  for (int32_t i = 0; i < count; ++i) {
    const bool second = i % 2 == 1;
    out.Boxes.push_back({second ? width : 4, y, width, boxHeight});
    // A row ends after its right-hand box or after the last box. Three boxes of height 17 lie at y
    // 4, 4 and 25, and the sub-panel height becomes 46.
    if (second || i == count - 1) y += boxHeight + 4;
  }
  out.SubPanelHeight = y;
  return out;
}

TInfoRateEntries InfoRateEntries(int32_t lowest, int32_t highest) {
  TInfoRateEntries out;
  // Clamping keeps the table access below in range. The range 3..5 gives Offset 3 and the entries
  // for 10, 20 and 50 ms; a highest below lowest gives an empty list.
  lowest = std::clamp(lowest, 0, kInfoRateCount - 1);
  highest = std::clamp(highest, 0, kInfoRateCount - 1);
  out.Offset = lowest;
  for (int32_t i = lowest; i <= highest; ++i) out.Entries.emplace_back(kInfoRateTexts[i]);
  return out;
}

int32_t InfoRateEntryOf(int32_t rateIndex, const TInfoRateEntries& entries) {
  const int32_t entry = rateIndex - entries.Offset;
  return entry >= 0 && entry < static_cast<int32_t>(entries.Entries.size()) ? entry : -1;
}

std::optional<int16_t> ParsePPIoffset(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits = text.size() - i;
  // A lone sign has no digits and is refused. The limit of 6 characters keeps value at 999999 or
  // less, so the int32_t cannot overflow before the range check; leading zeros count towards it.
  if (digits == 0 || digits > 6) return std::nullopt;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  // Checked before the cast, as the limit of 19999 fits into int16_t while a six-digit value may
  // not.
  if (value < -kPPIoffsetMax || value > kPPIoffsetMax) return std::nullopt;
  return static_cast<int16_t>(value);
}

std::string ValidatePPIoffset(std::string_view text) {
  if (ParsePPIoffset(text)) return {};
  return "Invalid input PPI offset: " + std::string(text);
}

std::optional<int16_t> StepPPIoffset(int32_t offset, int32_t delta) {
  const int32_t value = offset + delta;
  if (value < -kPPIoffsetMax || value > kPPIoffsetMax) return std::nullopt;
  return static_cast<int16_t>(value);
}

TPPIKey ClassifyPPIKey(char32_t ch) {
  if (ch == 8 || ch == U'-' || (ch >= U'0' && ch <= U'9')) return TPPIKey::Accept;
  if (ch == 13) return TPPIKey::Enter;
  if (ch == 27) return TPPIKey::Escape;
  return TPPIKey::Reject;
}

std::string InfoCaption(char letter, const std::string& friendlyName) {
  std::string caption = "Info[";
  caption += letter;
  if (!friendlyName.empty()) caption += ": " + friendlyName;
  return caption + "]";
}

std::string InfoStatusText(const std::string& syncText, int32_t lost, int32_t userId) {
  return "Sync: " + (syncText.empty() ? std::string("-") : syncText) + "  Lost: " + std::to_string(lost) +
         "  User: " + (userId == 255 ? std::string("-") : std::to_string(userId));
}

std::string InfoStatus2Text(int32_t qmjChannels, int32_t vkpChannels, int32_t lrtCards) {
  const auto count = [](int32_t n) { return n > 0 ? std::to_string(n) : std::string("-"); };
  return "QMJ: " + count(qmjChannels) + "   VKP: " + count(vkpChannels) + "   LRT: " + count(lrtCards);
}

std::string InfoSettingsPrefix(int32_t index) {
  return "Info_" + std::to_string(index) + "_";
}

std::string InfoPanelKey(const std::string& prefix, int32_t id) {
  return prefix + "Panel_" + std::to_string(id);
}

// With the anchor at (1000, 600), a width of 165 and index 2 the window goes to (795, 640), so the
// windows of several sources form a cascade.
TInfoPoint InfoDefaultPos(TInfoPoint anchor, int32_t formWidth, int32_t index) {
  return {anchor.X - formWidth - 20 * index, anchor.Y + 20 * index};
}

}  // namespace zrv
