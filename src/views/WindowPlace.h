// Where a top-level window may stand: its frame (title bar and borders
// included) inside the screen's work area and below the main window's menu
// strip. Defaults, stored places and moves of the program all go through
// this one rule; windows are placed and stored by their client rectangle,
// the frame being the client grown by the window system's margins.
// Qt-free.
#pragma once

#include <cstdint>
#include <vector>

namespace zrv {

struct TPlaceRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Right() const { return Left + Width; }   // one past the last column
  int32_t Bottom() const { return Top + Height; }  // one past the last row
  bool operator==(const TPlaceRect&) const = default;
};

// What the window system adds around a client rectangle.
struct TFrameMargins {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TFrameMargins&) const = default;
};

TPlaceRect FrameOf(const TPlaceRect& client, const TFrameMargins& margins);

// The least room a window keeps below the strip; with less (a strip near the
// bottom of the work area) the strip is ignored and the work area's top holds.
inline constexpr int32_t kPlaceMinRoomBelowStrip = 100;

// The client rectangle moved, and shrunk where the frame is larger than the
// room, so that its frame lies inside area and starts at or below
// stripBottom (one past the strip's last row, frame included). A window that
// already fits comes back unchanged. Any int32 input is safe (nothing wraps).
TPlaceRect PlaceInWorkArea(const TPlaceRect& client, const TFrameMargins& margins, const TPlaceRect& area,
                           int32_t stripBottom);

// Where a window that would cover windows already shown goes instead: the
// frame's place nearest to wanted (wanted itself when it covers none of
// taken) at which the frame lies in room and covers none of taken; where
// every place in room covers some, the one that covers least. The frame
// keeps its size; one larger than room comes back unchanged (the place rule
// shrinks it). Ties go to the higher, then the further left place. Any
// int32 input is safe.
TPlaceRect FreePlaceNear(const TPlaceRect& wanted, const std::vector<TPlaceRect>& taken,
                         const TPlaceRect& room);

// What a stored place may hold: X11 keeps window coordinates and sizes in 16
// bits, so values beyond that come from a damaged or hand-edited settings
// file. They are replaced by the window's default before any arithmetic.
inline constexpr int32_t kStoredPlaceMin = -32768;
inline constexpr int32_t kStoredPlaceMax = 32767;
// The stored coordinate (Left, Top), or fallback where it is out of range.
int32_t CheckedStoredCoordinate(int32_t stored, int32_t fallback);
// The stored size (Width, Height; at least 1), or fallback where it is out of range.
int32_t CheckedStoredSize(int32_t stored, int32_t fallback);
// True when every value of a stored client rectangle is in range.
bool StoredPlaceUsable(const TPlaceRect& stored);

}  // namespace zrv
