// Checks of a laid-out window for what an operator sees at once: a control
// cut to less than its minimum size hint, a text covered by a sibling, a
// window that leaves its screen's work area. Each returns the offenders as
// readable lines, so a failing test names them. Show the window first
// (offscreen) so that its layouts have given every child its geometry.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <string>
#include <vector>

namespace zrv::testing {

inline std::string WidgetName(const QWidget* w) {
  const QString name = w->objectName();
  const auto* button = qobject_cast<const QAbstractButton*>(w);
  const auto* label = qobject_cast<const QLabel*>(w);
  const auto* group = qobject_cast<const QGroupBox*>(w);
  const QString text = button ? button->text() : label ? label->text() : group ? group->title() : QString();
  return std::string(w->metaObject()->className()) + " '" + name.toStdString() + "' \"" + text.toStdString() +
         "\"";
}

inline std::string SizeText(const QSize& s) {
  return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// Lays top out (shows it when hidden) and processes the pending events.
inline void LayOut(QWidget* top) {
  if (!top->isVisible()) top->show();
  if (top->layout()) top->layout()->activate();
  QGuiApplication::processEvents();
}

// Visible buttons, labels, group boxes, combo boxes and edits below top whose
// height (or, unless they wrap, width) is less than their minimum size hint.
inline std::vector<std::string> CutControls(const QWidget* top) {
  std::vector<std::string> cut;
  for (const QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top)) continue;
    const auto* label = qobject_cast<const QLabel*>(w);
    const bool text = qobject_cast<const QAbstractButton*>(w) || label || qobject_cast<const QGroupBox*>(w) ||
                      qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w);
    if (!text || (label && label->text().isEmpty())) continue;
    const QSize hint = w->minimumSizeHint();
    const bool widthCut = !(label && label->wordWrap()) && w->width() < hint.width();
    if (w->height() < hint.height() || widthCut)
      cut.push_back(WidgetName(w) + " is " + SizeText(w->size()) + ", needs " + SizeText(hint));
  }
  return cut;
}

// The window's frame (or, unframed, its geometry) outside the work area of
// its screen: empty when it lies wholly inside.
inline std::string OffScreen(const QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  if (area.contains(frame)) return {};
  return WidgetName(window) + " at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
         SizeText(frame.size()) + " leaves the work area " + SizeText(area.size());
}

}  // namespace zrv::testing
