// The Qt-free rules of the info window (InfoWin.h): the entries of its mode
// and interval lists (the interval list trimmed to the device's rate range),
// which panels a kind of source offers, the layout of its panels and log
// boxes, the PPI offset edit's checks and steps, the status texts, the
// caption and the settings keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrv {

// ---- Panels ----
// Ids of the panels that can be shown and hidden (also their Tag); id 5 has
// no panel.
enum TInfoPanelId : int32_t {
  ipMode = 1,
  ipRate = 2,
  ipScrambler = 3,
  ipLogging = 4,
  ipNone5 = 5,
  ipAllan = 6,
  ipPPI = 7,
};
inline constexpr int32_t kInfoPanelFirst = 1;
inline constexpr int32_t kInfoPanelLast = 7;
inline bool IsInfoPanelId(int32_t id) {
  return id >= kInfoPanelFirst && id <= kInfoPanelLast;
}

// What a kind of source offers (UpdatePanels).
struct TInfoPanelPlan {
  std::array<bool, 8> Present{};  // [id] the panel is offered (in Panels); [0] unused
  bool InternAllowed = true;      // PanelIntern may show (expert mode decides the rest)
  bool SyncControls = true;       // SyncEnableBox, btnReCenter and btnShow
  // Panels offered: the number "Show all" brings up. Counted from Present,
  // so it matches the panels that exist for every kind.
  int32_t VisiblePanelCount = 0;
};
// kind: 0 counter, 1 and 2 sensors, 3 raw QMJ, 4 YDW; qmjOnly / vkpOnly of a
// counter's device; ppi: the counter's device has PPI.
TInfoPanelPlan InfoPanelPlan(uint8_t kind, bool qmjOnly, bool vkpOnly, bool ppi);

// "Show all" (tag 0) while some offered panel is hidden, else "Show less"
// (tag 1).
struct TInfoShowButton {
  int32_t Tag = 0;
  std::string_view Caption;
};
TInfoShowButton InfoShowButtonState(int32_t visibleCount, int32_t offeredCount);

// ---- Layout ----
inline constexpr int32_t kInfoMargin = 3;
struct TInfoRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Bottom() const { return Top + Height; }
  bool operator==(const TInfoRect&) const = default;
};
// ReArrangePanels: heights of what is shown (a hidden item has no value).
struct TInfoLayoutInput {
  int32_t ClientWidth = 0;
  std::optional<int32_t> Intern;
  std::array<std::optional<int32_t>, 8> Panels{};  // [id]
  // SyncEnableBox and btnReCenter side by side, then btnShow; only together.
  std::optional<int32_t> SyncRow;
  int32_t ShowButton = 0;
  std::optional<int32_t> Status;
};
struct TInfoLayout {
  TInfoRect Intern;
  std::array<TInfoRect, 8> Panels{};  // [id]
  TInfoRect SyncEnable, ReCenter, Show;
  TInfoRect Status;
  int32_t VisibleCount = 0;  // panels 1..7 shown
  int32_t Height = 0;        // the client height the window keeps
};
TInfoLayout InfoLayout(const TInfoLayoutInput& in);

// UpdateLogging: the log boxes in two columns inside the sub-panel.
struct TInfoLogBoxLayout {
  std::vector<TInfoRect> Boxes;
  int32_t SubPanelHeight = 0;  // the y below the last row; 0 without boxes
};
TInfoLogBoxLayout InfoLogBoxLayout(int32_t subPanelWidth, int32_t boxHeight, int32_t count);

// ---- Lists ----
inline constexpr int32_t kInfoModeCount = 8;
inline constexpr int32_t kInfoRateCount = 14;
extern const std::array<std::string_view, kInfoModeCount> kInfoModeTexts;
extern const std::array<std::string_view, kInfoRateCount> kInfoRateTexts;
// The interval entries a device offers (rate indexes lowest..highest, each
// clamped to 0..13) and the rate index of the first one.
struct TInfoRateEntries {
  int32_t Offset = 0;
  std::vector<std::string> Entries;
};
TInfoRateEntries InfoRateEntries(int32_t lowest, int32_t highest);
// The list entry of a rate index; -1 when the list has none for it.
int32_t InfoRateEntryOf(int32_t rateIndex, const TInfoRateEntries& entries);

// Scrambler codes of the three buttons (index 0, 1, 2); index 3 = in use.
inline constexpr std::array<int32_t, 3> kInfoScramblerCodes = {0, 14, 15};
inline constexpr int32_t kInfoScramblerActions = 16;  // codes 0..15

// ---- PPI offset ----
inline constexpr int32_t kPPIoffsetMax = 19999;
// Empty when text is an integer within -19999..19999, else "Invalid input
// PPI offset: " + text.
std::string ValidatePPIoffset(std::string_view text);
// The value of a text ValidatePPIoffset accepts.
std::optional<int16_t> ParsePPIoffset(std::string_view text);
// offset + delta, or nothing when it leaves -19999..19999.
std::optional<int16_t> StepPPIoffset(int32_t offset, int32_t delta);
// Keys typed into the offset edit.
enum class TPPIKey { Accept, Enter, Escape, Reject };
// Qt key codes are not needed: Backspace 8, Enter 13, Escape 27, '-',
// '0'..'9' by character.
TPPIKey ClassifyPPIKey(char32_t ch);

// ---- Texts ----
// "Info[A: name]", or "Info[A]" without a name.
std::string InfoCaption(char letter, const std::string& friendlyName);
// "Sync: " + sync text ("-" when empty) + "  Lost: " + lost + "  User: " +
// user id ("-" for 255).
std::string InfoStatusText(const std::string& syncText, int32_t lost, int32_t userId);
// "QMJ: n   VKP: n   LRT: n", "-" for a count of 0 or less.
std::string InfoStatus2Text(int32_t qmjChannels, int32_t vkpChannels, int32_t lrtCards);

// ---- Settings ----
// "Info_" + index + "_".
std::string InfoSettingsPrefix(int32_t index);
// prefix + "Panel_" + id.
std::string InfoPanelKey(const std::string& prefix, int32_t id);
// Default place of source index's window: left of the anchor by its width
// and 20 per index, 20 lower per index.
struct TInfoPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TInfoPoint&) const = default;
};
TInfoPoint InfoDefaultPos(TInfoPoint anchor, int32_t formWidth, int32_t index);

}  // namespace zrv
