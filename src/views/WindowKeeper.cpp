#include "views/WindowKeeper.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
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
  const int32_t stripBottom = &window == PlaceStrip() ? INT32_MIN : StripBottom();
  const QRect client = window.geometry();
  const TPlaceRect placed =
      PlaceInWorkArea(ToPlace(client), FrameMarginsOf(window), ToPlace(area), stripBottom);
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

}  // namespace zrv
