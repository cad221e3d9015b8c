// Pieces the two source files of the info window share (InfoWin.cpp builds
// and lays out the window, InfoWinControls.cpp holds the confirmed states,
// the actions and the handlers of the controls). Not for other units.
#pragma once

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "foundation/ZRV_DebugConf.h"
#include "views/InfoWin.h"
#include "views/QtGuard.h"

namespace zrv::info_win {

// Executes an action the way the main window's menu would: its triggered
// signal with the current check state, which it does not toggle.
inline void ExecuteAction(QAction* action) {
  if (action == nullptr || !action->isEnabled()) return;
  Q_EMIT action->triggered(action->isChecked());
}

inline void SetChecked(QAction* action, bool checked) {
  if (action == nullptr) return;
  if (checked && !action->isCheckable()) action->setCheckable(true);
  if (action->isCheckable()) action->setChecked(checked);
}

inline QColor NormalLabelColor() {
  return QApplication::palette().color(QPalette::HighlightedText);
}

inline void SetLabelColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

inline void SetPending(QWidget* label, bool pending) {
  SetLabelColor(label, pending ? TInfoChild::kPendingColor : NormalLabelColor());
}

inline const QColor kPanelColor(191, 205, 219);  // light frame (inactive caption)
inline const QColor kInnerColor(166, 202, 240);  // sky blue

inline constexpr int32_t kInternHeight = 31;
inline constexpr int32_t kListPanelHeight = 48;
inline constexpr int32_t kAllanPanelHeight = 48;
inline constexpr int32_t kPPIPanelHeight = 72;
inline constexpr int32_t kStatusHeight = 36;
inline constexpr int32_t kButtonHeight = 25;
inline constexpr int32_t kLabelHeight = 16;
inline constexpr int32_t kDebugPanelHeight = 94;

}  // namespace zrv::info_win

namespace zrv {

template <class F>
void TInfoChild::Guarded(const char* what, F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    DebugException(FDebugName + what + " failed", e);
  } catch (...) {
    DebugException(FDebugName + what + " failed", std::runtime_error("unknown exception"));
  }
}

}  // namespace zrv
