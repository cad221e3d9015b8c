#include "views/WindowPlace.h"

#include <algorithm>
#include <optional>
#include <tuple>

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

TPlaceRect FreePlaceNear(const TPlaceRect& wanted, const std::vector<TPlaceRect>& taken,
                         const TPlaceRect& room) {
  constexpr int64_t kBig = int64_t{1} << 62;
  constexpr int64_t kFar = int64_t{1} << 30;  // farther is as far: squares stay summable
  const int64_t width = wanted.Width;
  const int64_t height = wanted.Height;
  if (width <= 0 || height <= 0 || width > room.Width || height > room.Height) return wanted;
  const int64_t minLeft = room.Left;
  const int64_t minTop = room.Top;
  const int64_t maxLeft = Wide(room.Left) + room.Width - width;
  const int64_t maxTop = Wide(room.Top) + room.Height - height;
  // The only corners worth trying: the wanted one, the room's edges, and
  // against each taken frame's edges (beside, above or below it).
  std::vector<int64_t> lefts{wanted.Left, minLeft, maxLeft};
  std::vector<int64_t> tops{wanted.Top, minTop, maxTop};
  for (const TPlaceRect& t : taken) {
    lefts.push_back(Wide(t.Left) + t.Width);
    lefts.push_back(Wide(t.Left) - width);
    tops.push_back(Wide(t.Top) + t.Height);
    tops.push_back(Wide(t.Top) - height);
  }
  for (int64_t& x : lefts) x = std::clamp(x, minLeft, maxLeft);
  for (int64_t& y : tops) y = std::clamp(y, minTop, maxTop);
  std::sort(lefts.begin(), lefts.end());
  lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  const auto covered = [&](int64_t x, int64_t y) {
    int64_t sum = 0;
    for (const TPlaceRect& t : taken) {
      const int64_t w = std::min(x + width, Wide(t.Left) + t.Width) - std::max(x, Wide(t.Left));
      const int64_t h = std::min(y + height, Wide(t.Top) + t.Height) - std::max(y, Wide(t.Top));
      // Each term below 2^62; the sum saturates there.
      if (w > 0 && h > 0) sum = std::min(sum + w * h, kBig);
    }
    return sum;
  };
  // Covered area, squared distance, top, left: the least of each in turn.
  using TScore = std::tuple<int64_t, int64_t, int64_t, int64_t>;
  std::optional<TScore> best;
  for (const int64_t y : tops) {
    for (const int64_t x : lefts) {
      const int64_t dx = std::clamp<int64_t>(x - wanted.Left, -kFar, kFar);
      const int64_t dy = std::clamp<int64_t>(y - wanted.Top, -kFar, kFar);
      const TScore score{covered(x, y), dx * dx + dy * dy, y, x};
      if (!best || score < *best) best = score;
    }
  }
  return {Narrow(std::get<3>(*best)), Narrow(std::get<2>(*best)), wanted.Width, wanted.Height};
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
