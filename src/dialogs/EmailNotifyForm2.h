// The e-mail notification rules dialog: for messages of one class, with
// chosen codes, from one source or all, send an e-mail to an address with a
// subject and an additional text, once or every time. It works on copies of
// the mail rules of a notification list (SetNotificationList); after "Ok" the
// caller takes the copies back (GetNotificationCount, GetNotification) and
// saves its list. Big rules are neither shown nor returned. Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <vector>

#include "logging/Notifications.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zrv {

class TSessionList;

class TFormEmailNotify2 : public QDialog {
 public:
  static constexpr int kClassGroups = 4;
  enum TColumn : int {
    colCheck = 0,
    colNotify,
    colSource,
    colMessage,
    colAdditional,
    colAddress,
    colSubject
  };
  static constexpr std::array<int, 4> kColumnWidths = {76, 86, 114, 468};  // columns 3..6 at start

  explicit TFormEmailNotify2(QWidget* parent = nullptr);

  void SetNotificationList(const TNotificationList& list);
  int32_t GetNotificationCount() const { return static_cast<int32_t>(FRules.size()); }
  // nullptr out of range.
  TNotificationPtr GetNotification(int32_t index) const;
  // "- All -", then the letter of every session (empty slots skipped).
  void FillComboSource(const TSessionList& sessions);

  // ---- the buttons' and lists' work, public for tests ----
  // False when refused (error box) or nothing is checked.
  bool AddClick();
  // Replaces the selected rule with the editor's; nothing changes when the
  // editor's rule is refused.
  bool ChangeClick();
  void RemoveClick();
  // Selects row index (-1: none), as a click into the list does.
  void SelectRule(int32_t index);
  // Sets a rule's check box, as a click on it does.
  void CheckRule(int32_t index, bool enabled);

  QLineEdit* EmailInput() const { return FEmailInput; }
  QLineEdit* SubjectInput() const { return FSubjectInput; }
  QPlainTextEdit* Memo1() const { return FMemo1; }
  QLabel* LabelWarning() const { return FLabelWarning; }
  QComboBox* ComboPreSelect() const { return FComboPreSelect; }
  QComboBox* ComboSource() const { return FComboSource; }
  QComboBox* ComboNotify() const { return FComboNotify; }
  // The entries of class group g (0..3), the all-codes entry first.
  const std::vector<QCheckBox*>& ClassEntries(int g) const {
    return FClassEntries.at(static_cast<std::size_t>(g));
  }
  QTreeWidget* ListViewNotifications() const { return FList; }
  QPushButton* AddButton() const { return FAdd; }
  QPushButton* ChangeButton() const { return FChange; }
  QPushButton* RemoveButton() const { return FRemove; }

 private:
  int CurrentGroup() const;
  std::vector<bool> GroupChecks(int g) const;
  void SetGroupChecks(int g, const std::vector<bool>& checked);
  void ComboPreSelectChange();
  void MsgClassItemClick(int g, std::size_t index);
  void EditorChanged();
  // The rule in the editor, or an error text.
  TNotificationPtr RuleFromEditor(std::string& error) const;
  void AddRuleRow(const TNotificationPtr& rule);
  void FitColumn(int column, const std::string& text);
  void ListSelectionChanged();
  void DeleteRow(int32_t index);
  int32_t SelectedRow() const;

  std::vector<TNotificationPtr> FRules;
  std::array<std::vector<QCheckBox*>, kClassGroups> FClassEntries;
  std::array<std::vector<int32_t>, kClassGroups> FClassCodes;
  std::array<int, 4> FColumnWidth = kColumnWidths;
  bool FUpdating = false;

  QLineEdit* FEmailInput;
  QLineEdit* FSubjectInput;
  QLabel* FLabelWarning;
  QPushButton* FAdd;
  QPushButton* FChange;
  QPushButton* FRemove;
  QComboBox* FComboPreSelect;
  QComboBox* FComboSource;
  QComboBox* FComboNotify;
  QStackedWidget* FClassStack;
  QPlainTextEdit* FMemo1;
  QTreeWidget* FList;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
