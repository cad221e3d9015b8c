// The Qt-free rules of the digital-input window (LRTWin.h): its minimum
// sizes in both orientations and the turn of its lamp area.
#pragma once

#include <cstdint>

namespace zrv {

struct TLRTWinSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TLRTWinSize&) const = default;
};

inline constexpr int32_t kLRTCardHeightLowBitFirst = 36;  // lamps and bit numbers
inline constexpr int32_t kLRTCardHeightBytes = 56;        // and the byte values
inline constexpr int32_t kLRTExtraHeight = 39;
inline constexpr int32_t kLRTRowsMinWidth = 542;
inline constexpr int32_t kLRTColumnsMinWidth = 374;
inline constexpr int32_t kLRTColumnsMinHeight = 469;

// Minimum client height for cards stacked in rows (the bit-order choice uses
// it in both orientations).
int32_t LRTMinHeight(bool lowBitFirst, int32_t cardCount, int32_t colorPanelHeight,
                     int32_t bottomPanelHeight);
// Minimum client size after a turn to rows (horizontal) or to columns.
TLRTWinSize LRTMinSize(bool horizontal, bool lowBitFirst, int32_t cardCount, int32_t colorPanelHeight,
                       int32_t bottomPanelHeight);
// The client size after the lamp area (the client less the colour and
// bottom panels) turned by 90 degrees.
TLRTWinSize TurnLRTClient(TLRTWinSize client, int32_t colorPanelHeight, int32_t bottomPanelHeight);

}  // namespace zrv
