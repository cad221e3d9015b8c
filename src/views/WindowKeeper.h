// The place rule of WindowPlace.h on Qt's top-level windows. The window
// system reports a window's frame only some time after the window is shown
// (Qt's offscreen platform never does): until then the margins of the last
// frame seen are taken, or those set by SetAssumedFrameMargins, and a shown
// window is checked once more when its own frame is known.
// Main thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>
#include <vector>

#include "views/WindowPlace.h"

class QWidget;

namespace zrv {

// The main window: every other window keeps below its menu strip, frame
// included. Null: no strip.
void SetPlaceStrip(QWidget* strip);
QWidget* PlaceStrip();

// Margins taken for a window whose frame is not known yet.
void SetAssumedFrameMargins(const TFrameMargins& margins);
TFrameMargins AssumedFrameMargins();
// Margins taken for every framed window, whatever the platform reports
// (tests stand in for a window manager with them); none: the platform's.
void OverrideFrameMargins(const std::optional<TFrameMargins>& margins);

// The window's own margins once the window system reported its frame (a
// frameless window has none), else the assumed ones.
TFrameMargins FrameMarginsOf(const QWidget& window);
// The window's frame: its client rectangle grown by FrameMarginsOf.
QRect FrameRectOf(const QWidget& window);
// The work area of the screen that holds the window's centre (else of the
// window's own screen).
QRect WorkAreaOf(const QWidget& window);
// One work area for every window instead of the screens' (tests lay out
// windows larger than Qt's offscreen screen with it); none: the screens'.
void OverrideWorkArea(const std::optional<QRect>& area);
// The work area set by OverrideWorkArea, if any: the main window's default
// size and its fitting onto a monitor take it as the only monitor.
std::optional<QRect> WorkAreaOverride();
// The strip's frame bottom (one past its last row); INT32_MIN without strip.
int32_t StripBottom();

// Moves, and shrinks where needed, the window so that its frame lies in the
// work area, below the strip unless the window is the strip. True when it
// changed.
bool KeepInWorkArea(QWidget& window);
// Puts the window's frame corner at frameTopLeft, then keeps it in the work
// area.
void PlaceFrameAt(QWidget& window, QPoint frameTopLeft);
// A window at a default place that would cover a window of the program
// already shown (views, info and message windows; not the strip, dialogs or
// windows that stay on top) moves to the nearest place in the work area
// below the strip where it covers none, or least (FreePlaceNear); windows
// in ignore do not count; below: the frame size of a window that will stand
// right below it (a column of two), kept clear too. True when it moved.
bool MoveOffShownWindows(QWidget& window, const std::vector<const QWidget*>& ignore = {},
                         QSize below = QSize());
// The frames MoveOffShownWindows keeps clear of the window: those of every
// other shown window of the program of the kinds above, but those in ignore.
std::vector<QRect> ShownWindowFrames(const QWidget& window, const std::vector<const QWidget*>& ignore = {});

// For a shown window whose frame is not known yet: keeps it in the work area
// again once the frame is reported (polled for a few seconds).
void KeepInWorkAreaWhenFramed(QWidget& window);

// A frameless window that stays on top (the logging indicator) covers what
// lies under it: no other window's title bar may stand in the rectangle this
// gives (empty: none). KeepInWorkArea moves such a window below it. Null:
// no such window.
void SetPlaceObstacle(std::function<QRect()> obstacle);
QRect PlaceObstacle();

// The place rule for dialogs and message boxes, and modal windows over the
// program's windows that stay on top, on every window of the application
// (an application-wide event filter; main thread):
// - a dialog being shown (QDialog, message boxes included) that its caller
//   did not move is centred on its parent window, or on the strip when it
//   has no parent or the strip is its parent; then its frame is kept in the
//   work area below the strip like every other window;
// - while a modal window is up, every window it blocks that stays on top
//   (popups such as the big message window, the indicator) gives up staying
//   on top, so the modal window opens above it and can be answered; it
//   stays on top again when the modal window is gone.
// Idempotent; removed with the application.
void InstallDialogPlaces();

}  // namespace zrv
