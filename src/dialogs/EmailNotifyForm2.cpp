/*
 * Edits e-mail notification rules in a list with an editor above it. FRules holds the rules and
 * FList shows them, row i for rule i, so both change together in AddRuleRow and DeleteRow.
 * Selecting a row loads its rule into the editor; Add and Change build a new rule from the editor
 * through RuleFromEditor and append it. FUpdating is set while code changes the widgets, so that
 * their signals are not taken for the operator's input. Nothing is written back to the source list
 * here.
 */
#include "dialogs/EmailNotifyForm2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/NotificationInput.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"

namespace zrv {

namespace {

constexpr const char* kCaption = "Email Notification";
// One group index g serves these names, the titles, the column counts, the entries of
// FComboPreSelect and the pages of FClassStack. It is also stored as a rule's MessageClass, so a
// change of order has to be made in all of them.
const char* const kGroupNames[TFormEmailNotify2::kClassGroups] = {"MsgClassErrorWarning", "MsgClassInfos",
                                                                  "MsgClassHW", "MsgClassSW"};
// The groups' titles name their class as the class list above them does; the
// component names are no text for the operator.
const char* const kGroupTitles[TFormEmailNotify2::kClassGroups] = {
    " Error, Warning ", " Info ", " Internal Hardware Error ", " Internal Software Error "};
constexpr int kGroupColumns[TFormEmailNotify2::kClassGroups] = {2, 3, 2, 3};

// Wraps the work started by a signal, so that a std::exception is reported with the handler's name
// and does not leave the slot. AddClick and the other public methods are not wrapped when called
// directly.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormEmailNotify2.") + name, e);
  }
}

// One-line form of the additional text for its list column: "a" and "b" become "a/b", and no lines
// give an empty text. The editor gets the lines from the rule itself, not from this text.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "/" : "") + lines[i];
  return text;
}

}  // namespace

TFormEmailNotify2::TFormEmailNotify2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);

  auto* mail = new QGroupBox(" Email: ", this);
  auto* mailGrid = new QGridLayout(mail);
  FEmailInput = new QLineEdit(mail);
  FSubjectInput = new QLineEdit(kDefaultNotificationSubject, mail);
  FLabelWarning = new QLabel("No email server has been configured; emails cannot be sent", mail);
  QFont bold = FLabelWarning->font();
  bold.setBold(true);
  FLabelWarning->setFont(bold);
  FAdd = new QPushButton("Add", mail);
  FChange = new QPushButton("Change", mail);
  FRemove = new QPushButton("Remove", mail);
  // No class entry is checked and no row is selected yet, so none of the three has anything to
  // work on.
  for (QPushButton* b : {FAdd, FChange, FRemove}) b->setEnabled(false);
  mailGrid->addWidget(new QLabel("Address", mail), 0, 0);
  mailGrid->addWidget(FEmailInput, 0, 1);
  mailGrid->addWidget(new QLabel("Subject", mail), 0, 2);
  mailGrid->addWidget(FSubjectInput, 0, 3);
  mailGrid->addWidget(FAdd, 0, 4);
  mailGrid->addWidget(FChange, 0, 5);
  mailGrid->addWidget(FRemove, 0, 6);
  mailGrid->addWidget(FLabelWarning, 1, 1, 1, 6);
  mailGrid->setColumnStretch(1, 1);
  mailGrid->setColumnStretch(3, 2);
  layout->addWidget(mail);

  auto* message = new QGroupBox(" Message: ", this);
  auto* messageGrid = new QGridLayout(message);
  FComboPreSelect = new QComboBox(message);
  FComboPreSelect->addItems({"Error, Warning", "Info", "Internal Hardware Error", "Internal Software Error"});
  FComboSource = new QComboBox(message);
  // The item data, not the text, becomes the rule's Source; -1 stands for all sources.
  FComboSource->addItem("- All -", -1);
  FComboNotify = new QComboBox(message);
  FComboNotify->addItems({"Once", "Always"});
  messageGrid->addWidget(new QLabel("Class", message), 0, 0);
  messageGrid->addWidget(FComboPreSelect, 0, 1);
  messageGrid->addWidget(new QLabel("Source", message), 0, 2);
  messageGrid->addWidget(FComboSource, 0, 3);
  messageGrid->addWidget(new QLabel("Notify", message), 0, 4);
  messageGrid->addWidget(FComboNotify, 0, 5);
  messageGrid->setColumnStretch(6, 1);
  FClassStack = new QStackedWidget(message);
  for (int g = 0; g < kClassGroups; ++g) {
    auto* group = new QGroupBox(kGroupTitles[g], FClassStack);
    group->setObjectName(kGroupNames[g]);
    auto* grid = new QGridLayout(group);
    const auto table = MessageCodeTable(g);
    int columns = kGroupColumns[g];
    if (g == mcgErrorWarning && table.size() > 12) columns = 3;
    // Rounds up so that the last column may be shorter: 13 entries in 3 columns give (13 + 2) / 3
    // = 5 rows, and entry 7 goes to row 7 % 5 = 2, column 7 / 5 = 1. An empty table gives 0 rows,
    // but then the loop below does not divide by it.
    const int rows = (static_cast<int>(table.size()) + columns - 1) / std::max(columns, 1);
    for (std::size_t i = 0; i < table.size(); ++i) {
      auto* box = new QCheckBox(ToQ(table[i].Caption), group);
      // Column by column, as a check group fills its columns.
      grid->addWidget(box, static_cast<int>(i) % rows, static_cast<int>(i) / rows);
      FClassEntries[static_cast<std::size_t>(g)].push_back(box);
      // Codes and boxes are filled in step: index i in FClassCodes belongs to box i in
      // FClassEntries, which CodesOfChecked and ChecksOfCodes depend on.
      FClassCodes[static_cast<std::size_t>(g)].push_back(table[i].Code);
      // clicked is not sent by setChecked, so SetGroupChecks does not come back into
      // MsgClassItemClick. g and i are captured by value because the loop variables are gone when
      // the slot runs.
      connect(box, &QCheckBox::clicked, this, [this, g, i](bool) {
        Guarded("MsgClassItemClick", [this, g, i] { MsgClassItemClick(g, i); });
      });
    }
    FClassStack->addWidget(group);
  }
  messageGrid->addWidget(FClassStack, 1, 0, 1, 7);
  layout->addWidget(message);

  auto* additional = new QGroupBox(" Additional Text: ", this);
  auto* additionalLayout = new QVBoxLayout(additional);
  FMemo1 = new QPlainTextEdit(additional);
  FMemo1->setFixedHeight(48);
  additionalLayout->addWidget(FMemo1);
  layout->addWidget(additional);

  FList = new QTreeWidget(this);
  FList->setRootIsDecorated(false);
  FList->setColumnCount(7);
  FList->setHeaderLabels({"", "Notify", "Source", "Message", "Additional", "Email Address", "Email Subject"});
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->header()->setStretchLastSection(false);
  const int startWidths[7] = {
      20, 58, 60, kColumnWidths[0], kColumnWidths[1], kColumnWidths[2], kColumnWidths[3]};
  for (int c = 0; c < 7; ++c) FList->setColumnWidth(c, startWidths[c]);
  layout->addWidget(FList, 1);

  auto* bottom = new QHBoxLayout;
  FCancel = new QPushButton("Cancel", this);
  FOk = new QPushButton("Ok", this);
  bottom->addStretch();
  bottom->addWidget(FCancel);
  bottom->addWidget(FOk);
  layout->addLayout(bottom);

  connect(FAdd, &QPushButton::clicked, this, [this] { Guarded("btnAddClick", [this] { AddClick(); }); });
  connect(FChange, &QPushButton::clicked, this,
          [this] { Guarded("btnChangeClick", [this] { ChangeClick(); }); });
  connect(FRemove, &QPushButton::clicked, this,
          [this] { Guarded("btnRemoveClick", [this] { RemoveClick(); }); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // This signal also fires when ListSelectionChanged sets the class, unlike activated and
  // textEdited below, which report the user's input alone.
  connect(FComboPreSelect, &QComboBox::currentIndexChanged, this,
          [this](int) { Guarded("ComboPreSelectChange", [this] { ComboPreSelectChange(); }); });
  for (QComboBox* combo : {FComboSource, FComboNotify})
    connect(combo, &QComboBox::activated, this,
            [this](int) { Guarded("ComboChange", [this] { EditorChanged(); }); });
  for (QLineEdit* edit : {FEmailInput, FSubjectInput})
    connect(edit, &QLineEdit::textEdited, this,
            [this] { Guarded("InputChange", [this] { EditorChanged(); }); });
  // textChanged also fires on setPlainText, so FUpdating has to tell a loaded rule from typing.
  connect(FMemo1, &QPlainTextEdit::textChanged, this, [this] {
    if (!FUpdating) Guarded("InputChange", [this] { EditorChanged(); });
  });
  connect(FList, &QTreeWidget::itemSelectionChanged, this,
          [this] { Guarded("ListViewNotificationsSelectItem", [this] { ListSelectionChanged(); }); });
  // The check box is the one part of a row that changes its rule at once, without the Change
  // button. Changes to other columns, and those made while FUpdating is set, are ignored.
  connect(FList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (FUpdating || column != colCheck) return;
    const int row = FList->indexOfTopLevelItem(item);
    if (row >= 0 && row < static_cast<int>(FRules.size()))
      FRules[static_cast<std::size_t>(row)]->SetEnabled(item->checkState(colCheck) == Qt::Checked);
  });
  resize(884, 541);
}

// Replaces the dialog's rules with copies, so edits do not touch the caller's list. FUpdating
// stays set throughout, since clearing the list can change the selection while FRules is already
// empty. Class checks are removed in every group.
void TFormEmailNotify2::SetNotificationList(const TNotificationList& list) {
  FLabelWarning->setVisible(!list.HasMailSender());
  FUpdating = true;
  FRules.clear();
  FList->clear();
  // FitColumn only widens, so the widths of an earlier list have to be reset here.
  FColumnWidth = kColumnWidths;
  for (int c = 0; c < 4; ++c)
    FList->setColumnWidth(colMessage + c, kColumnWidths[static_cast<std::size_t>(c)]);
  // Skipped rules leave no gap: a list of a big rule, A and B gives A index 0 and B index 1. An
  // index in this dialog is therefore not an index in the source list.
  for (const TNotificationPtr& rule : list.Items())
    if (rule && rule->Mode != nmBig) AddRuleRow(TNotification::CreateCopy(*rule));
  FEmailInput->setText(FRules.empty() ? QString() : ToQ(FRules.front()->Address));
  for (int g = 0; g < kClassGroups; ++g)
    SetGroupChecks(g, std::vector<bool>(FClassEntries[static_cast<std::size_t>(g)].size(), false));
  FUpdating = false;
  FAdd->setEnabled(false);
  FRemove->setEnabled(false);
  FChange->setEnabled(false);
}

TNotificationPtr TFormEmailNotify2::GetNotification(int32_t index) const {
  if (index < 0 || index >= GetNotificationCount()) return nullptr;
  // Hands out the dialog's own rule object, not another copy.
  return FRules[static_cast<std::size_t>(index)];
}

// Refills the combo and returns it to "- All -". The data is the slot index and stays right when
// empty slots are skipped: with slots 0 and 2 in use the entries carry -1, 0 and 2.
void TFormEmailNotify2::FillComboSource(const TSessionList& sessions) {
  FComboSource->clear();
  FComboSource->addItem("- All -", -1);
  const auto items = sessions.Items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i])
      FComboSource->addItem(QString(QChar(SessionLetter(static_cast<int32_t>(i)))), static_cast<int>(i));
  FComboSource->setCurrentIndex(0);
}

int TFormEmailNotify2::CurrentGroup() const {
  // A combo without a selection reports -1, which becomes group 0, so the result can index the
  // group arrays.
  return std::clamp(FComboPreSelect->currentIndex(), 0, kClassGroups - 1);
}

std::vector<bool> TFormEmailNotify2::GroupChecks(int g) const {
  std::vector<bool> checked;
  for (const QCheckBox* box : FClassEntries[static_cast<std::size_t>(g)]) checked.push_back(box->isChecked());
  return checked;
}

void TFormEmailNotify2::SetGroupChecks(int g, const std::vector<bool>& checked) {
  const auto& entries = FClassEntries[static_cast<std::size_t>(g)];
  // Stops at the shorter of the two lists; boxes beyond the end of checked keep their state.
  for (std::size_t i = 0; i < entries.size() && i < checked.size(); ++i) entries[i]->setChecked(checked[i]);
}

// Add depends on the checks of the group now shown; checks left in a hidden group stay but do not
// count.
void TFormEmailNotify2::ComboPreSelectChange() {
  FClassStack->setCurrentIndex(CurrentGroup());
  FAdd->setEnabled(AnyEntryChecked(GroupChecks(CurrentGroup())));
  FChange->setEnabled(false);
  FRemove->setEnabled(false);
}

// The clicked box has already toggled when this runs. ClassEntryClicked gets the states of the
// whole group and the clicked index, and its result is written back to the boxes. The buttons are
// updated last, from the final checks.
void TFormEmailNotify2::MsgClassItemClick(int g, std::size_t index) {
  if (FUpdating) return;
  FUpdating = true;
  std::vector<bool> checked = GroupChecks(g);
  ClassEntryClicked(checked, index);
  SetGroupChecks(g, checked);
  FUpdating = false;
  EditorChanged();
}

// Add needs a checked entry in the shown group, Change just a selected row. Change can thus be
// clicked with nothing checked; RuleFromEditor then returns no rule and the old one stays.
void TFormEmailNotify2::EditorChanged() {
  FAdd->setEnabled(AnyEntryChecked(GroupChecks(CurrentGroup())));
  FChange->setEnabled(SelectedRow() >= 0);
}

// Has three outcomes: a rule with an empty error, nullptr with an error text for the box, or
// nullptr with an empty error when no code is checked. Callers therefore test both the text and
// the pointer.
TNotificationPtr TFormEmailNotify2::RuleFromEditor(std::string& error) const {
  error = CheckRuleInput(FromQ(FEmailInput->text()), FromQ(FSubjectInput->text()));
  if (!error.empty()) return nullptr;
  const int g = CurrentGroup();
  std::vector<int32_t> codes = CodesOfChecked(FClassCodes[static_cast<std::size_t>(g)], GroupChecks(g));
  if (codes.empty()) return nullptr;  // the buttons are off: nothing to add
  auto rule = std::make_shared<TNotification>();
  rule->SetEnabled(true);
  // The combo index is compared with the enum value itself, so the order of the Notify entries
  // matters.
  rule->Mode = FComboNotify->currentIndex() == nmAlways ? nmAlways : nmOnce;
  const QVariant source = FComboSource->currentData();
  // A combo without a current entry has no valid data; the rule then applies to all sources.
  rule->Source = source.isValid() ? source.toInt() : -1;
  rule->MessageClass = static_cast<uint8_t>(g);
  rule->Lines = TextToLines(FromQ(FMemo1->toPlainText()));
  rule->Address = FromQ(FEmailInput->text());
  rule->Subject = FromQ(FSubjectInput->text());
  rule->Codes = std::move(codes);
  // Comes after Codes is set and before the rule reaches AddRuleRow, which shows CodesText in the
  // Message column.
  rule->UpdateCodesText();
  return rule;
}

bool TFormEmailNotify2::AddClick() {
  std::string error;
  TNotificationPtr rule = RuleFromEditor(error);
  if (!error.empty()) ShowErrorBox(error, kCaption);
  if (!rule) return false;
  AddRuleRow(rule);
  // The checks are cleared below, so Add would find no codes until another entry is clicked.
  // Address, subject, source and text stay for the next rule.
  FAdd->setEnabled(false);
  FUpdating = true;
  SetGroupChecks(CurrentGroup(),
                 std::vector<bool>(FClassEntries[static_cast<std::size_t>(CurrentGroup())].size(), false));
  FUpdating = false;
  return true;
}

bool TFormEmailNotify2::ChangeClick() {
  const int32_t row = SelectedRow();
  if (row < 0) return false;
  // The editor's rule is checked before the old one goes, so a refused
  // change keeps the rule.
  std::string error;
  TNotificationPtr rule = RuleFromEditor(error);
  if (!error.empty()) ShowErrorBox(error, kCaption);
  if (!rule) return false;
  // Keeps the deselection in DeleteRow from running ListSelectionChanged. The new rule goes to the
  // end and not to the old place: changing row 0 of 3 makes it row 2.
  FUpdating = true;
  DeleteRow(row);
  AddRuleRow(rule);
  SetGroupChecks(CurrentGroup(),
                 std::vector<bool>(FClassEntries[static_cast<std::size_t>(CurrentGroup())].size(), false));
  FUpdating = false;
  FAdd->setEnabled(false);
  FChange->setEnabled(false);
  FRemove->setEnabled(false);
  return true;
}

void TFormEmailNotify2::RemoveClick() {
  const int32_t row = SelectedRow();
  if (row < 0) return;
  FUpdating = true;
  DeleteRow(row);
  FUpdating = false;
  // The editor is left as it was, so the removed rule's loaded values can be added again.
  FAdd->setEnabled(true);
  FChange->setEnabled(false);
  FRemove->setEnabled(false);
}

// Removes rule and row at the same index to keep them parallel. Callers set FUpdating first,
// because the selection changes on the way.
void TFormEmailNotify2::DeleteRow(int32_t index) {
  if (index < 0 || index >= GetNotificationCount()) return;
  FRules.erase(FRules.begin() + index);
  // takeTopLevelItem passes ownership of the item to the caller, so it has to be deleted here.
  delete FList->takeTopLevelItem(index);
  // Removing a row can make a neighbour current; clearing both leaves no row for a later Change or
  // Remove to hit unasked.
  FList->clearSelection();
  FList->setCurrentItem(nullptr);
}

void TFormEmailNotify2::SelectRule(int32_t index) {
  if (index < 0 || index >= FList->topLevelItemCount()) {
    FList->clearSelection();
    FList->setCurrentItem(nullptr);
    return;
  }
  FList->setCurrentItem(FList->topLevelItem(index));
  FList->topLevelItem(index)->setSelected(true);
}

void TFormEmailNotify2::CheckRule(int32_t index, bool enabled) {
  // Changes just the item; the itemChanged handler then passes the state to the rule. An index out
  // of range finds no item and does nothing.
  if (QTreeWidgetItem* item = FList->topLevelItem(index))
    item->setCheckState(colCheck, enabled ? Qt::Checked : Qt::Unchecked);
}

int32_t TFormEmailNotify2::SelectedRow() const {
  const auto selected = FList->selectedItems();
  return selected.isEmpty() ? -1 : FList->indexOfTopLevelItem(selected.front());
}

void TFormEmailNotify2::AddRuleRow(const TNotificationPtr& rule) {
  // The old value is restored at the end instead of false, because SetNotificationList and
  // ChangeClick call this in the middle of their own update.
  const bool updating = FUpdating;
  FUpdating = true;
  FRules.push_back(rule);
  auto* item = new QTreeWidgetItem;
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(colCheck, rule->Enabled() ? Qt::Checked : Qt::Unchecked);
  const std::string texts[6] = {rule->GetModeName(), RuleSourceText(rule->Source),
                                rule->CodesText,     JoinLines(rule->Lines),
                                rule->Address,       rule->Subject};
  // texts starts at the Notify column, so column c shows texts[c - 1]: colMessage is 3 and takes
  // texts[2], the codes. The loop below uses the same offset.
  for (int c = 0; c < 6; ++c) item->setText(colNotify + c, ToQ(texts[c]));
  FList->addTopLevelItem(item);
  for (int c = colMessage; c <= colSubject; ++c) FitColumn(c, texts[c - 1]);
  FUpdating = updating;
}

// Widens a column to fit text and never narrows it: from 76 pixels a text of 120 sets 120, and a
// later one of 90 leaves it there. Text with no more characters than the caption is not measured.
// The column must be colMessage to colSubject, as FColumnWidth has just those four.
void TFormEmailNotify2::FitColumn(int column, const std::string& text) {
  const QString caption = FList->headerItem()->text(column);
  const QString q = ToQ(text);
  if (q.size() <= caption.size()) return;
  int& width = FColumnWidth[static_cast<std::size_t>(column - colMessage)];
  width = std::max(width, QFontMetrics(FList->font()).horizontalAdvance(q));
  FList->setColumnWidth(column, width);
}

// Loads the selected rule into the editor under FUpdating, so that filling the fields does not
// count as an edit. Without a selection the fields keep their contents and just the buttons
// change.
void TFormEmailNotify2::ListSelectionChanged() {
  if (FUpdating) return;
  const int32_t row = SelectedRow();
  if (row >= 0) {
    const TNotification& rule = *FRules[static_cast<std::size_t>(row)];
    FUpdating = true;
    FComboNotify->setCurrentIndex(rule.Mode == nmAlways ? 1 : 0);
    // Searches by slot index, since the position in the combo differs from it once empty slots
    // were skipped.
    int source = FComboSource->findData(rule.Source);
    if (source < 0 && rule.Source >= 0) {
      // A session that is gone keeps its entry, so "Change" does not turn
      // the rule into one for all sources behind the operator's back.
      FComboSource->addItem(ToQ(RuleSourceText(rule.Source)), rule.Source);
      source = FComboSource->count() - 1;
    }
    FComboSource->setCurrentIndex(std::max(source, 0));
    std::string memo;
    // Joins with line breaks, so that RuleFromEditor can split the text into lines again.
    for (std::size_t i = 0; i < rule.Lines.size(); ++i) memo += (i > 0 ? "\n" : "") + rule.Lines[i];
    FMemo1->setPlainText(ToQ(memo));
    FEmailInput->setText(ToQ(rule.Address));
    FSubjectInput->setText(ToQ(rule.Subject));
    // Keeps a class outside the four groups from indexing past the arrays; a class of 7 would show
    // group 3.
    const int g = std::clamp<int>(rule.MessageClass, 0, kClassGroups - 1);
    FComboPreSelect->setCurrentIndex(g);
    FClassStack->setCurrentIndex(g);
    SetGroupChecks(g, ChecksOfCodes(FClassCodes[static_cast<std::size_t>(g)], rule.Codes));
    FUpdating = false;
  }
  // Set last, because changing the class above runs ComboPreSelectChange, which sets the same
  // buttons. A freshly loaded rule can be removed at once, while Add and Change wait for
  // EditorChanged to report an edit.
  FRemove->setEnabled(row >= 0);
  FAdd->setEnabled(false);
  FChange->setEnabled(false);
}

}  // namespace zrv
