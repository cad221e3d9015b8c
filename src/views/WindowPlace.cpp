#include "views/WindowPlace.h"

#include <algorithm>

namespace zrv {

TPlaceRect FrameOf(const TPlaceRect& client, const TFrameMargins& margins) {
  return {client.Left - margins.Left, client.Top - margins.Top, client.Width + margins.Left + margins.Right,
          client.Height + margins.Top + margins.Bottom};
}

TPlaceRect PlaceInWorkArea(const TPlaceRect& client, const TFrameMargins& margins, const TPlaceRect& area,
                           int32_t stripBottom) {
  TPlaceRect room = area;
  if (stripBottom > room.Top && area.Bottom() - stripBottom >= kPlaceMinRoomBelowStrip) {
    room.Height = area.Bottom() - stripBottom;
    room.Top = stripBottom;
  }
  const int32_t addX = margins.Left + margins.Right;
  const int32_t addY = margins.Top + margins.Bottom;
  TPlaceRect placed = client;
  placed.Width = std::max(1, std::min(client.Width, room.Width - addX));
  placed.Height = std::max(1, std::min(client.Height, room.Height - addY));
  // The frame's far edge first, then its near edge: a frame wider than the
  // room keeps its title bar and left border in sight.
  int32_t frameLeft = client.Left - margins.Left;
  int32_t frameTop = client.Top - margins.Top;
  frameLeft = std::max(std::min(frameLeft, room.Right() - (placed.Width + addX)), room.Left);
  frameTop = std::max(std::min(frameTop, room.Bottom() - (placed.Height + addY)), room.Top);
  placed.Left = frameLeft + margins.Left;
  placed.Top = frameTop + margins.Top;
  return placed;
}

}  // namespace zrv
