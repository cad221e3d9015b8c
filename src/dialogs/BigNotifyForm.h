// The popup list "Enable Popup Message Notifications": every Big rule of the
// notification list with its source, level and message, each switched on or
// off by its check box. The rules change in place; the caller shows the list
// modally and saves the notification list afterwards. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "logging/Notifications.h"

class QPushButton;
class QTreeWidget;

namespace zrv {

class TFormBigNotify : public QDialog {
 public:
  enum TColumn : int { colCheck = 0, colSource = 1, colLevel = 2, colMessage = 3 };
  static constexpr int kHeaderHeight = 28;
  static constexpr int kRowHeight = 17;
  static constexpr int kBottomHeight = 35;

  explicit TFormBigNotify(QWidget* parent = nullptr);

  // Fills the list with the Big rules of list and sizes the window.
  void SetNotificationList(const TNotificationList& list);
  // As a click on row index's check box does.
  void CheckRule(int32_t index, bool enabled);

  int32_t RuleCount() const { return static_cast<int32_t>(FRules.size()); }
  TNotificationPtr GetRule(int32_t index) const;
  QTreeWidget* ListView() const { return FListView; }
  QPushButton* OkButton() const { return FOk; }

 private:
  void ListViewItemChecked(int row);

  std::vector<TNotificationPtr> FRules;
  bool FFilling = false;
  QTreeWidget* FListView;
  QWidget* FBottomPanel;
  QPushButton* FOk;
};

}  // namespace zrv
