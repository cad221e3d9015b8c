// The big message window: one message of a Big notification rule, prefixed
// by its source, in a bold font fitted to the window; it stays on top and is
// not modal. "Don't Show This Message Again" switches the rule off at once.
// One window is created at start-up and shown again for every message
// (ShowNotification replaces what it shows). Main thread only: the main
// window calls ShowNotification from the notification list's show callback
// and for the rules of TakeDeferredBigMessages.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/NotificationInput.h"
#include "logging/Notifications.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zrv {

class TFormBigMessage : public QWidget {
 public:
  static constexpr int kMemoLeft = 20;
  static constexpr int kMemoTop = 20;
  static constexpr int kMemoMinWidth = 284;
  static constexpr int kMemoMinHeight = 33;
  static constexpr int kPanelBottomHeight = 30;
  static constexpr int kMargin = 20;
  // The form's bold 16 px at 96 dpi, in points (the unit the fitting counts in).
  static constexpr int kFontSize = 12;

  explicit TFormBigMessage(QWidget* parent = nullptr);

  // Shows the window for one rule; nullptr is ignored.
  void ShowNotification(const TNotificationPtr& rule);
  // Fits the memo's font to the window.
  void AdjustFont();
  void BtnOkClick();
  void CbDisableClick();

  const TNotificationPtr& Rule() const { return FRule; }
  QLabel* Memo1() const { return FMemo1; }
  QWidget* PanelBottom() const { return FPanelBottom; }
  QCheckBox* CbDisable() const { return FCbDisable; }
  QPushButton* OkButton() const { return FBtnOk; }
  // The lines the memo shows.
  const std::vector<std::string>& Lines() const { return FLines; }
  int32_t FontSize() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormResize();
  void LayoutPanel();
  TTextExtent Measure(int32_t size) const;

  TNotificationPtr FRule;
  std::vector<std::string> FLines;
  std::size_t FMeasured = 0;
  bool FBuilding = false;
  QLabel* FMemo1;
  QWidget* FPanelBottom;
  QCheckBox* FCbDisable;
  QPushButton* FBtnOk;
};

}  // namespace zrv
