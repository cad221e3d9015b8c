#include "views/WindowKeeper.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <memory>

namespace zrv {
namespace {

constexpr int kFramePollMs = 50;
constexpr int kFramePolls = 100;  // five seconds

QPointer<QWidget>& Strip() {
  static QPointer<QWidget> strip;
  return strip;
}

TFrameMargins& Assumed() {
  static TFrameMargins margins;
  return margins;
}

std::optional<QRect>& AreaOverride() {
  static std::optional<QRect> area;
  return area;
}

std::optional<TFrameMargins>& Override() {
  static std::optional<TFrameMargins> margins;
  return margins;
}

std::function<QRect()>& Obstacle() {
  static std::function<QRect()> obstacle;
  return obstacle;
}

bool Frameless(const QWidget& window) {
  return (window.windowFlags() & Qt::FramelessWindowHint) != 0 || !window.isWindow();
}

// The frame the window system reports for the window; none before it
// framed the window. Asked of the platform window: the widget's own frame
// geometry follows only after the window's next move or resize.
QMargins ReportedMargins(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && window.isVisible() ? handle->frameMargins() : QMargins();
}

bool FrameKnown(const QWidget& window) {
  return !ReportedMargins(window).isNull();
}

TPlaceRect ToPlace(const QRect& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

void SetPlaceStrip(QWidget* strip) {
  Strip() = strip;
}

QWidget* PlaceStrip() {
  return Strip().data();
}

void SetAssumedFrameMargins(const TFrameMargins& margins) {
  Assumed() = margins;
}

TFrameMargins AssumedFrameMargins() {
  return Assumed();
}

void OverrideWorkArea(const std::optional<QRect>& area) {
  AreaOverride() = area;
}

std::optional<QRect> WorkAreaOverride() {
  return AreaOverride();
}

void OverrideFrameMargins(const std::optional<TFrameMargins>& margins) {
  Override() = margins;
}

TFrameMargins FrameMarginsOf(const QWidget& window) {
  if (Frameless(window)) return {};
  if (Override()) return *Override();
  const QMargins reported = ReportedMargins(window);
  if (reported.isNull()) return Assumed();
  const TFrameMargins margins{reported.left(), reported.top(), reported.right(), reported.bottom()};
  // Every framed window of the program gets the same decoration: later
  // windows start from these.
  Assumed() = margins;
  return margins;
}

QRect FrameRectOf(const QWidget& window) {
  const TFrameMargins m = FrameMarginsOf(window);
  return window.geometry().adjusted(-m.Left, -m.Top, m.Right, m.Bottom);
}

QRect WorkAreaOf(const QWidget& window) {
  if (AreaOverride()) return *AreaOverride();
  const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
  if (screen == nullptr) screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

int32_t StripBottom() {
  const QWidget* strip = PlaceStrip();
  if (strip == nullptr) return INT32_MIN;
  const QRect frame = FrameRectOf(*strip);
  return frame.y() + frame.height();
}

bool KeepInWorkArea(QWidget& window) {
  // The window system places those itself.
  if (window.isMaximized() || window.isFullScreen() || window.isMinimized()) return false;
  const QRect area = WorkAreaOf(window);
  if (area.isEmpty()) return false;
  const bool strip = &window == PlaceStrip();
  const int32_t stripBottom = strip ? INT32_MIN : StripBottom();
  const QRect client = window.geometry();
  const TFrameMargins margins = FrameMarginsOf(window);
  TPlaceRect placed = PlaceInWorkArea(ToPlace(client), margins, ToPlace(area), stripBottom);
  // A title bar under the indicator would have its buttons covered: such a
  // window goes below the indicator, as below a deeper strip.
  const QRect obstacle = strip || Frameless(window) ? QRect() : PlaceObstacle();
  if (!obstacle.isEmpty()) {
    const TPlaceRect frame = FrameOf(placed, margins);
    const QRect titleBar(frame.Left, frame.Top, frame.Width, std::max(1, margins.Top));
    if (titleBar.intersects(obstacle))
      placed = PlaceInWorkArea(placed, margins, ToPlace(area), std::max(stripBottom, obstacle.bottom() + 1));
  }
  const QRect target(placed.Left, placed.Top, placed.Width, placed.Height);
  if (target == client) return false;
  window.setGeometry(target);
  return true;
}

void PlaceFrameAt(QWidget& window, QPoint frameTopLeft) {
  const TFrameMargins m = FrameMarginsOf(window);
  window.setGeometry(frameTopLeft.x() + m.Left, frameTopLeft.y() + m.Top, window.width(), window.height());
  KeepInWorkArea(window);
}

std::vector<QRect> ShownWindowFrames(const QWidget& window, const std::vector<const QWidget*>& ignore) {
  std::vector<QRect> frames;
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &window || other == PlaceStrip() || !other->isVisible() || other->isMinimized()) continue;
    if (std::find(ignore.begin(), ignore.end(), other) != ignore.end()) continue;
    const Qt::WindowType type = other->windowType();
    if (type != Qt::Window && type != Qt::Tool) continue;
    // Dialogs come and go; popups stay on top of everything anyway.
    if (qobject_cast<const QDialog*>(other) != nullptr || Frameless(*other) ||
        (other->windowFlags() & Qt::WindowStaysOnTopHint) != 0)
      continue;
    frames.push_back(FrameRectOf(*other));
  }
  // The indicator's place at the strip's right end.
  if (const QRect obstacle = PlaceObstacle(); !obstacle.isEmpty()) frames.push_back(obstacle);
  return frames;
}

bool MoveOffShownWindows(QWidget& window, const std::vector<const QWidget*>& ignore, QSize below) {
  if (window.isMaximized() || window.isFullScreen() || window.isMinimized()) return false;
  const QRect area = WorkAreaOf(window);
  if (area.isEmpty()) return false;
  TPlaceRect room = ToPlace(area);
  // Below the strip, as the place rule keeps every window.
  const int64_t stripBottom = StripBottom();
  const int64_t roomBottom = static_cast<int64_t>(room.Top) + room.Height;
  if (stripBottom > room.Top && roomBottom - stripBottom >= kPlaceMinRoomBelowStrip) {
    room.Height = static_cast<int32_t>(roomBottom - stripBottom);
    room.Top = static_cast<int32_t>(stripBottom);
  }
  std::vector<TPlaceRect> taken;
  for (const QRect& frame : ShownWindowFrames(window, ignore)) taken.push_back(ToPlace(frame));
  const QRect frame = FrameRectOf(window);
  TPlaceRect wanted = ToPlace(frame);
  if (below.isValid()) {
    wanted.Width = std::max(wanted.Width, below.width());
    wanted.Height += below.height();
  }
  const TPlaceRect free = FreePlaceNear(wanted, taken, room);
  if (free.Left == frame.x() && free.Top == frame.y()) return false;
  PlaceFrameAt(window, QPoint(free.Left, free.Top));
  return true;
}

void KeepInWorkAreaWhenFramed(QWidget& window) {
  if (Frameless(window) || Override() || FrameKnown(window)) return;
  // Platforms that draw no frames never report one.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  static const QString kWatchName = QStringLiteral("zrvFrameWatch");
  if (window.findChild<QTimer*>(kWatchName, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* timer = new QTimer(&window);
  timer->setObjectName(kWatchName);
  timer->setInterval(kFramePollMs);
  auto polls = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, &window, [&window, timer, polls] {
    if (FrameKnown(window)) {
      timer->deleteLater();
      if (window.isVisible()) KeepInWorkArea(window);
    } else if (++*polls >= kFramePolls) {
      timer->deleteLater();
    }
  });
  timer->start();
}

void SetPlaceObstacle(std::function<QRect()> obstacle) {
  Obstacle() = std::move(obstacle);
}

QRect PlaceObstacle() {
  return Obstacle() ? Obstacle()() : QRect();
}

namespace {

const char* const kCentring = "zrvCentring";
const char* const kGaveWay = "zrvGaveWay";

bool IsDialog(const QWidget& window) {
  return window.isWindow() && (window.windowType() == Qt::Dialog || qobject_cast<const QDialog*>(&window));
}

// The window a dialog of nobody (or of the main window) was opened from: the
// modal dialog up when it is shown (a test mail's result over the mail
// dialog), kept for its later resizes, when the result itself is the
// modal window on top.
class TCentreAnchor : public QObject {
 public:
  using QObject::QObject;
  QPointer<QWidget> Window;
};

QWidget* CallerOf(QWidget& dialog) {
  static const QString kName = QStringLiteral("zrvCentreAnchor");
  auto* kept = dialog.findChild<TCentreAnchor*>(kName, Qt::FindDirectChildrenOnly);
  // Not mapped yet: the modal window up is the caller's, not this one.
  const bool mapped = dialog.windowHandle() != nullptr && dialog.windowHandle()->isVisible();
  if (!mapped) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == &dialog || (modal != nullptr && (!modal->isVisible() || dialog.isAncestorOf(modal))))
      modal = nullptr;
    if (kept == nullptr) {
      kept = new TCentreAnchor(&dialog);
      kept->setObjectName(kName);
    }
    kept->Window = modal;
  }
  return kept != nullptr ? kept->Window.data() : nullptr;
}

// Centred on its parent window; a dialog of the main window or of nobody on
// the dialog it was opened from, else on the strip (Qt centres those on the
// strip, which puts them over it), also before the strip is shown (the
// first start's connection dialog), else on the work area; then kept below
// the strip.
void CentreDialog(QWidget& dialog) {
  QWidget* strip = PlaceStrip();
  QWidget* parent = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
  QWidget* anchor = parent;
  if (parent == nullptr || parent == strip) {
    anchor = CallerOf(dialog);
    if (anchor == nullptr) anchor = strip;
  }
  QRect around;
  if (anchor != nullptr && (anchor->isVisible() || anchor == strip)) {
    around = FrameRectOf(*anchor);
  } else if (anchor == nullptr) {
    around = WorkAreaOf(dialog);
  }
  if (around.isEmpty()) {
    KeepInWorkArea(dialog);
    return;
  }
  const QRect frame = FrameRectOf(dialog);
  PlaceFrameAt(dialog, around.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

// A window that stays on top gives way to a modal window that blocks it, so
// the modal window is seen; it takes its place back when unblocked.
void GiveWay(QWindow& window) {
  if ((window.flags() & Qt::WindowStaysOnTopHint) == 0) return;
  window.setProperty(kGaveWay, true);
  window.setFlags(window.flags() & ~Qt::WindowStaysOnTopHint);
}

void TakeBack(QWindow& window) {
  if (!window.property(kGaveWay).toBool()) return;
  window.setProperty(kGaveWay, QVariant());
  window.setFlags(window.flags() | Qt::WindowStaysOnTopHint);
}

class TDialogPlaces : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only widgets and windows are placed. Any other receiver's event is left
    // unread: a worker's hand-over (THandOver) was made on that worker, and
    // its receiver reads it only after taking the queue's lock, the edge
    // that orders the two; a filter runs before it.
    if (!watched->isWidgetType() && !watched->isWindowType()) return false;
    switch (event->type()) {
      case QEvent::Show:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isWindow()) {
          if (IsDialog(*widget)) {
            // Moved by its caller: that place, only kept in reach. Else
            // centred; a message box sizes itself in its own show handler,
            // after this filter: its resizes until it is mapped centre it
            // again.
            const bool centre = !widget->testAttribute(Qt::WA_Moved);
            widget->setProperty(kCentring, centre);
            if (centre) {
              CentreDialog(*widget);
            } else {
              KeepInWorkArea(*widget);
            }
            KeepInWorkAreaWhenFramed(*widget);
          }
          // Shown while a modal window is up (a new message): it gives way at once.
          QWidget* modal = QApplication::activeModalWidget();
          const Qt::WindowType type = widget->windowType();
          if (modal != nullptr && modal != widget && !widget->isAncestorOf(modal) && widget->windowHandle() &&
              (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) &&
              (widget->windowFlags() & Qt::WindowStaysOnTopHint) != 0)
            GiveWay(*widget->windowHandle());
        }
        break;
      case QEvent::Resize:
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget != nullptr && widget->property(kCentring).toBool() && IsDialog(*widget)) {
          CentreDialog(*widget);
        }
        break;
      case QEvent::ShowToParent:
      case QEvent::Hide:
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget != nullptr && widget->isWindow() && widget->property(kCentring).isValid()) {
          // Mapped where it was put (Qt maps a window that was not moved
          // wherever the platform likes); not a place of the caller's, so
          // the next show centres it again.
          if (widget->property(kCentring).toBool()) widget->setAttribute(Qt::WA_Moved, false);
          widget->setProperty(kCentring, QVariant());
        }
        break;
      case QEvent::WindowBlocked:
        if (auto* window = qobject_cast<QWindow*>(watched)) GiveWay(*window);
        break;
      case QEvent::WindowUnblocked:
        if (auto* window = qobject_cast<QWindow*>(watched)) TakeBack(*window);
        break;
      default:
        break;
    }
    return false;
  }
};

}  // namespace

void InstallDialogPlaces() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  static const QString kName = QStringLiteral("zrvDialogPlaces");
  if (app->findChild<TDialogPlaces*>(kName, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* places = new TDialogPlaces(app);
  places->setObjectName(kName);
  app->installEventFilter(places);
}

}  // namespace zrv
