#include "views/WindowPlace.h"

#include <algorithm>

namespace zrv {
namespace {

// Sums of stored values near the int32 limits must not wrap: the rule
// reckons in 64 bits and hands back values inside the area.
int64_t Wide(int32_t v) {
  return static_cast<int64_t>(v);
}

int32_t Narrow(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

TPlaceRect FrameOf(const TPlaceRect& client, const TFrameMargins& margins) {
  return {Narrow(Wide(client.Left) - margins.Left), Narrow(Wide(client.Top) - margins.Top),
          Narrow(Wide(client.Width) + margins.Left + margins.Right),
          Narrow(Wide(client.Height) + margins.Top + margins.Bottom)};
}

TPlaceRect PlaceInWorkArea(const TPlaceRect& client, const TFrameMargins& margins, const TPlaceRect& area,
                           int32_t stripBottom) {
  int64_t roomLeft = area.Left;
  int64_t roomTop = area.Top;
  const int64_t roomRight = Wide(area.Left) + area.Width;
  const int64_t roomBottom = Wide(area.Top) + area.Height;
  if (stripBottom > roomTop && roomBottom - stripBottom >= kPlaceMinRoomBelowStrip) roomTop = stripBottom;
  const int64_t addX = Wide(margins.Left) + margins.Right;
  const int64_t addY = Wide(margins.Top) + margins.Bottom;
  const int64_t width = std::max<int64_t>(1, std::min<int64_t>(client.Width, roomRight - roomLeft - addX));
  const int64_t height = std::max<int64_t>(1, std::min<int64_t>(client.Height, roomBottom - roomTop - addY));
  // The frame's far edge first, then its near edge: a frame wider than the
  // room keeps its title bar and left border in sight.
  int64_t frameLeft = Wide(client.Left) - margins.Left;
  int64_t frameTop = Wide(client.Top) - margins.Top;
  frameLeft = std::max(std::min(frameLeft, roomRight - (width + addX)), roomLeft);
  frameTop = std::max(std::min(frameTop, roomBottom - (height + addY)), roomTop);
  return {Narrow(frameLeft + margins.Left), Narrow(frameTop + margins.Top), Narrow(width), Narrow(height)};
}

int32_t CheckedStoredCoordinate(int32_t stored, int32_t fallback) {
  return stored >= kStoredPlaceMin && stored <= kStoredPlaceMax ? stored : fallback;
}

int32_t CheckedStoredSize(int32_t stored, int32_t fallback) {
  return stored >= 1 && stored <= kStoredPlaceMax ? stored : fallback;
}

bool StoredPlaceUsable(const TPlaceRect& stored) {
  return CheckedStoredCoordinate(stored.Left, 0) == stored.Left &&
         CheckedStoredCoordinate(stored.Top, 0) == stored.Top && CheckedStoredSize(stored.Width, 0) != 0 &&
         CheckedStoredSize(stored.Height, 0) != 0;
}

}  // namespace zrv
