/*
 * Plain size arithmetic for the digital-input window: the least client sizes in rows and columns,
 * and the client size after a turn between the two.
 */
#include "views/LRTWinBase.h"

namespace zrv {

int32_t LRTMinHeight(bool lowBitFirst, int32_t cardCount, int32_t colorPanelHeight,
                     int32_t bottomPanelHeight) {
  const int32_t card = lowBitFirst ? kLRTCardHeightLowBitFirst : kLRTCardHeightBytes;
  return card * cardCount + colorPanelHeight + bottomPanelHeight + kLRTExtraHeight;
}

TLRTWinSize LRTMinSize(bool horizontal, bool lowBitFirst, int32_t cardCount, int32_t colorPanelHeight,
                       int32_t bottomPanelHeight) {
  // Columns have a fixed minimum, whatever the card count and bit order.
  if (!horizontal) return {kLRTColumnsMinWidth, kLRTColumnsMinHeight};
  return {kLRTRowsMinWidth, LRTMinHeight(lowBitFirst, cardCount, colorPanelHeight, bottomPanelHeight)};
}

// Only the area between the strips is swapped: 583 by 378 with strips of 8 and 44 has an area of
// 583 by 326 and becomes 326 by 635.
TLRTWinSize TurnLRTClient(TLRTWinSize client, int32_t colorPanelHeight, int32_t bottomPanelHeight) {
  const int32_t areaWidth = client.Width;
  const int32_t areaHeight = client.Height - colorPanelHeight - bottomPanelHeight;
  return {areaHeight, areaWidth + colorPanelHeight + bottomPanelHeight};
}

}  // namespace zrv
