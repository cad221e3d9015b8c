// The e-mail rules dialog offscreen: copies of the mail rules only, the
// all-codes entries, adding, changing (refused and accepted) and removing
// rules, the source combo with an empty slot, and the growing columns.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "dialogs/DialogTestSupport.h"
#include "dialogs/EmailNotifyForm2.h"
#include "foundation/ZRV_Common.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"

namespace zrv {
namespace {

// Drives a TFormEmailNotify2 that is never shown: a test fills a TNotificationList, hands it over
// with SetNotificationList and then clicks, types and selects through the form's accessors.
// Results are read from the rules the form holds, from the tree's cell texts and from the message
// boxes the fixture records. The form edits its own copies, so a rule added to the list later
// reaches it only when the list is handed over again. The queue declared here discards its
// messages; a test needs it only as a mail sender that exists.
class NullMailQueue : public IEMailQueue {
 public:
  std::string From() const override { return "zrv@lab.test"; }
  void QueueMessage(std::unique_ptr<TEMailMessage>) override {}
};

// Returns an enabled rule. A source of -1 stands for all sessions, other values are session
// indexes; a code of -1 is the wildcard of the error and warning class.
TNotificationPtr Rule(uint8_t mode, int32_t source, uint8_t cls, std::vector<int32_t> codes,
                      const std::string& address, const std::string& subject) {
  auto rule = std::make_shared<TNotification>();
  rule->SetEnabled(true);
  rule->Mode = mode;
  rule->Source = source;
  rule->MessageClass = cls;
  rule->Codes = std::move(codes);
  rule->Address = address;
  rule->Subject = subject;
  rule->UpdateCodesText();
  return rule;
}

class EmailNotifyForm2Test : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    CreateMessageCodeTables();
    SetMessageBoxes(&boxes);
    form = std::make_unique<TFormEmailNotify2>();
  }
  // The form goes first, while the message box hook is still installed. The hook points at a
  // member of this fixture, so it has to be cleared before the fixture itself is destroyed.
  void TearDown() override {
    form.reset();
    SetMessageBoxes(nullptr);
    CounterSessionTest::TearDown();
  }
  std::vector<std::string> Boxes() const { return testing::ShownBoxTexts(boxes); }
  std::string Cell(int row, int column) const {
    return form->ListViewNotifications()->topLevelItem(row)->text(column).toStdString();
  }
  // Uses click() because it toggles the box and emits clicked, which setChecked would not do. The
  // group number is the message class constant.
  void Click(int group, int entry) { form->ClassEntries(group).at(static_cast<std::size_t>(entry))->click(); }
  // One digit per check box in entry order, so "0110" means that entries 1 and 2 are checked while
  // the all-codes entry 0 and entry 3 are not.
  std::string Checks(int group) const {
    std::string out;
    for (const QCheckBox* box : form->ClassEntries(group)) out += box->isChecked() ? '1' : '0';
    return out;
  }
  void Type(const std::string& address, const std::string& subject) {
    form->EmailInput()->setText(QString::fromStdString(address));
    form->SubjectInput()->setText(QString::fromStdString(subject));
  }

  TNonInteractiveMessageBoxes boxes;
  std::unique_ptr<TFormEmailNotify2> form;
  TNotificationList list{"testhost"};
};

TEST_F(EmailNotifyForm2Test, CopiesTheMailRulesButNotTheBigOnes) {
  list.Add(Rule(nmOnce, -1, ncErrorWarning, {-1}, "ops@lab.test", "first"));
  // The rule to be skipped sits between the two mail rules, so positions shift: list index 2
  // becomes form index 1.
  list.Add(Rule(nmBig, 0, ncErrorWarning, {92}, "-", "-"));
  list.Add(Rule(nmAlways, 0, ncInfo, {13, 14}, "other@lab.test", "second"));
  form->SetNotificationList(list);
  ASSERT_EQ(form->GetNotificationCount(), 2);
  EXPECT_EQ(form->GetNotification(0)->Subject, "first");
  EXPECT_EQ(form->GetNotification(1)->Subject, "second");
  // An index past the last copy yields null.
  EXPECT_EQ(form->GetNotification(2), nullptr);
  EXPECT_NE(form->GetNotification(0), list.GetItem(0));  // copies
  EXPECT_EQ(form->EmailInput()->text(), "ops@lab.test");
  // isHidden reports the widget's own flag. isVisible would be false for everything here, as the
  // form is not shown.
  EXPECT_FALSE(form->LabelWarning()->isHidden());  // no mail server
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colNotify), "Once");
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colSource), "All");
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colMessage), "E - All Errors, Warnings");
  EXPECT_EQ(Cell(1, TFormEmailNotify2::colNotify), "Always");
  // The cell shows the session index as a letter: 0 is "A", 2 is "C" and 5 is "F", while -1 reads
  // "All".
  EXPECT_EQ(Cell(1, TFormEmailNotify2::colSource), "A");
  EXPECT_EQ(Cell(1, TFormEmailNotify2::colMessage), "I - Mode, Interval Settings Changed...");

  // A rule switched off in the list stays in the copies, off.
  form->CheckRule(1, false);
  EXPECT_FALSE(form->GetNotification(1)->Enabled());
  // List index 2 and form index 1 are the same rule, so the enabled flag must belong to the copy
  // alone.
  EXPECT_TRUE(list.GetItem(2)->Enabled());

  // The sender is set before the list is handed over again, and the warning label is examined only
  // after that.
  list.SetMailSender(std::make_shared<NullMailQueue>());
  form->SetNotificationList(list);
  EXPECT_TRUE(form->LabelWarning()->isHidden());
  EXPECT_FALSE(form->AddButton()->isEnabled());
  EXPECT_FALSE(form->RemoveButton()->isEnabled());
}

TEST_F(EmailNotifyForm2Test, AllCodesEntryChecksEveryEntryAndStoresTheWildcard) {
  form->SetNotificationList(list);
  const int n = static_cast<int>(form->ClassEntries(ncErrorWarning).size());
  // The expected strings are built from n, so an empty group would satisfy them trivially; this
  // bound rules that out.
  ASSERT_GT(n, 12);
  Click(ncErrorWarning, 0);
  EXPECT_EQ(Checks(ncErrorWarning), std::string(static_cast<std::size_t>(n), '1'));
  EXPECT_TRUE(form->AddButton()->isEnabled());
  // Taking one code out of a full group also clears entry 0: entries 1 and 2 stay checked, giving
  // "0110". Checking the code again completes the group and brings entry 0 back.
  Click(ncErrorWarning, 3);
  EXPECT_EQ(Checks(ncErrorWarning).substr(0, 4), "0110");
  Click(ncErrorWarning, 3);
  EXPECT_EQ(Checks(ncErrorWarning), std::string(static_cast<std::size_t>(n), '1'));

  Type("ops@lab.test", "all errors");
  ASSERT_TRUE(form->AddClick());
  ASSERT_EQ(form->GetNotificationCount(), 1);
  // A full group is stored as the single code -1, not as a list of its codes.
  EXPECT_EQ(form->GetNotification(0)->Codes, std::vector<int32_t>{-1});
  EXPECT_EQ(form->GetNotification(0)->Source, -1);
  EXPECT_EQ(Checks(ncErrorWarning), std::string(static_cast<std::size_t>(n), '0'));  // the group is cleared
  EXPECT_FALSE(form->AddButton()->isEnabled());

  // Shown again, the wildcard checks the whole group.
  form->SelectRule(0);
  EXPECT_EQ(Checks(ncErrorWarning), std::string(static_cast<std::size_t>(n), '1'));
  EXPECT_TRUE(form->RemoveButton()->isEnabled());
  // Right after the selection, with the editor untouched, a change is not yet offered.
  EXPECT_FALSE(form->ChangeButton()->isEnabled());
}

TEST_F(EmailNotifyForm2Test, AddRefusesMissingAddressOrSubjectAndKeepsTheEditor) {
  form->SetNotificationList(list);
  // The index of this combo is the message class, and the new rule takes its class from it.
  form->ComboPreSelect()->setCurrentIndex(ncInfo);
  Click(ncInfo, 1);
  Click(ncInfo, 2);
  form->Memo1()->setPlainText("line one\nline two");
  Type("", "subject");
  EXPECT_FALSE(form->AddClick());
  Type("ops@lab.test", "");
  EXPECT_FALSE(form->AddClick());
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Email Notification | Email Address missing",
                                               "Email Notification | Email Subject missing"}));
  EXPECT_EQ(form->GetNotificationCount(), 0);
  // A refused rule leaves the checks in place, whereas an accepted one clears the group.
  EXPECT_EQ(Checks(ncInfo).substr(0, 3), "011");

  Type("ops@lab.test", "infos");
  form->ComboNotify()->setCurrentIndex(1);
  ASSERT_TRUE(form->AddClick());
  const auto rule = form->GetNotification(0);
  EXPECT_EQ(rule->Mode, nmAlways);
  EXPECT_EQ(rule->MessageClass, ncInfo);
  // Entry positions are not codes: entries 1 and 2 of this class stand for codes 13 and 14.
  EXPECT_EQ(rule->Codes, (std::vector<int32_t>{13, 14}));
  // The memo is split at its line breaks, and the list column joins the parts with "/".
  EXPECT_EQ(rule->Lines, (std::vector<std::string>{"line one", "line two"}));
  EXPECT_TRUE(rule->Enabled());
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colAdditional), "line one/line two");
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colAddress), "ops@lab.test");
}

TEST_F(EmailNotifyForm2Test, ChangeKeepsTheRuleWhenRefusedAndReplacesItWhenAccepted) {
  list.Add(Rule(nmOnce, -1, ncErrorWarning, {92}, "one@lab.test", "first"));
  list.Add(Rule(nmOnce, -1, ncHW, {-3}, "two@lab.test", "second"));
  form->SetNotificationList(list);
  form->SelectRule(0);
  // Code 92 is entry 1 of its group, hence "010".
  EXPECT_EQ(Checks(ncErrorWarning).substr(0, 3), "010");
  EXPECT_EQ(form->SubjectInput()->text(), "first");

  form->SubjectInput()->setText("");
  ASSERT_FALSE(form->ChangeClick());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Email Notification | Email Subject missing"});
  // An accepted change moves the rule to the end of the list, so a refusal must come before
  // anything is taken out.
  ASSERT_EQ(form->GetNotificationCount(), 2);  // nothing lost
  EXPECT_EQ(form->GetNotification(0)->Subject, "first");

  form->SubjectInput()->setText("first, changed");
  // Entry 2 adds code 102 to the 92 already checked.
  Click(ncErrorWarning, 2);
  ASSERT_TRUE(form->ChangeClick());
  ASSERT_EQ(form->GetNotificationCount(), 2);
  // The second rule moves up from index 1 to 0, so indexes held from before an accepted change no
  // longer fit.
  EXPECT_EQ(form->GetNotification(0)->Subject, "second");
  const auto changed = form->GetNotification(1);  // the changed rule goes to the end
  EXPECT_EQ(changed->Subject, "first, changed");
  EXPECT_EQ(changed->Codes, (std::vector<int32_t>{92, 102}));
  EXPECT_EQ(Cell(1, TFormEmailNotify2::colSubject), "first, changed");

  // Without a selection there is nothing to change or remove.
  EXPECT_FALSE(form->ChangeClick());
  form->RemoveClick();
  EXPECT_EQ(form->GetNotificationCount(), 2);

  form->SelectRule(0);
  form->RemoveClick();
  ASSERT_EQ(form->GetNotificationCount(), 1);
  EXPECT_EQ(form->GetNotification(0)->Subject, "first, changed");
  EXPECT_EQ(form->ListViewNotifications()->topLevelItemCount(), 1);
  EXPECT_TRUE(form->AddButton()->isEnabled());
  EXPECT_FALSE(form->RemoveButton()->isEnabled());
}

TEST_F(EmailNotifyForm2Test, SourceComboSkipsEmptySlotsAndStoresTheSessionIndex) {
  auto sessions = std::make_shared<TSessionList>();
  // Slot 1 stays empty, so combo positions and session indexes drift apart: position 1 is session
  // 0 and position 2 is session 2.
  sessions->Put(0, std::shared_ptr<TSessionItem>(MakeCounter("DemoData", ctDemoNone, 0)));
  sessions->Put(2, std::shared_ptr<TSessionItem>(MakeCounter("DemoData", ctDemoNone, 2)));
  form->FillComboSource(*sessions);
  ASSERT_EQ(form->ComboSource()->count(), 3);
  EXPECT_EQ(form->ComboSource()->itemText(0), "- All -");
  EXPECT_EQ(form->ComboSource()->itemText(1), "A");
  EXPECT_EQ(form->ComboSource()->itemText(2), "C");

  form->SetNotificationList(list);
  form->ComboSource()->setCurrentIndex(2);
  form->ComboPreSelect()->setCurrentIndex(ncSW);
  Click(ncSW, 0);
  Type("ops@lab.test", "from C");
  ASSERT_TRUE(form->AddClick());
  // Counting from the combo position less the "- All -" entry would give 1 here.
  EXPECT_EQ(form->GetNotification(0)->Source, 2);
  // The wildcard depends on the class: entry 0 stores -4 for this one and -1 for errors and
  // warnings.
  EXPECT_EQ(form->GetNotification(0)->Codes, std::vector<int32_t>{-4});
  EXPECT_EQ(Cell(0, TFormEmailNotify2::colSource), "C");

  // Moves the combo away first, so that the "C" below can only come from selecting the rule.
  form->ComboSource()->setCurrentIndex(0);
  form->SelectRule(0);
  EXPECT_EQ(form->ComboSource()->currentText(), "C");
  EXPECT_EQ(form->ComboPreSelect()->currentIndex(), ncSW);

  // A rule of a session that is gone keeps its source through a change.
  list.Add(Rule(nmOnce, 5, ncSW, {-4}, "ops@lab.test", "from F"));
  // The rule added through the dialog was never written to the list, so the one for session 5 is
  // now at index 0.
  form->SetNotificationList(list);
  form->SelectRule(0);
  EXPECT_EQ(form->ComboSource()->currentText(), "F");
  form->Memo1()->setPlainText("more");
  ASSERT_TRUE(form->ChangeClick());
  EXPECT_EQ(form->GetNotification(0)->Source, 5);
}

TEST_F(EmailNotifyForm2Test, ColumnsGrowToWideTextsOnly) {
  const QFontMetrics fm(form->ListViewNotifications()->font());
  const std::string wide(200, 'W');
  // Makes sure that the text is wider than the column's starting width of 468 in whatever font the
  // platform supplies.
  ASSERT_GT(fm.horizontalAdvance(QString::fromStdString(wide)), 468);
  list.Add(Rule(nmOnce, -1, ncErrorWarning, {92}, "ops@lab.test", "short subject"));
  form->SetNotificationList(list);
  QTreeWidget* view = form->ListViewNotifications();
  EXPECT_EQ(view->columnWidth(TFormEmailNotify2::colSubject), 468);

  list.Add(Rule(nmOnce, -1, ncErrorWarning, {92}, "ops@lab.test", wide));
  form->SetNotificationList(list);
  EXPECT_EQ(view->columnWidth(TFormEmailNotify2::colSubject),
            fm.horizontalAdvance(QString::fromStdString(wide)));

  // A new list starts from the form's widths again.
  list.Clear();
  form->SetNotificationList(list);
  EXPECT_EQ(view->columnWidth(TFormEmailNotify2::colSubject), 468);
}

// The group of codes under the class list is titled as the class the
// operator chose there, never with its component name ("MsgClassErrorWarning").
TEST_F(EmailNotifyForm2Test, EachClassGroupIsTitledAsItsClass) {
  form->SetNotificationList(list);
  QComboBox* classes = form->ComboPreSelect();
  // Combo index and group index are used interchangeably below, which needs equal counts.
  ASSERT_EQ(classes->count(), TFormEmailNotify2::kClassGroups);
  for (int g = 0; g < classes->count(); ++g) {
    classes->setCurrentIndex(g);
    const QString chosen = classes->itemText(g);
    SCOPED_TRACE(chosen.toStdString());
    // The group that holds the class's check boxes.
    const auto* group = qobject_cast<const QGroupBox*>(form->ClassEntries(g).front()->parentWidget());
    // The group box is found as the parent of the class's first check box, so the test does not
    // depend on component names.
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title().trimmed(), chosen);
    EXPECT_FALSE(group->isHidden());
  }
  // Goes over all group boxes of the form, including those that belong to no class.
  for (const QGroupBox* group : form->findChildren<QGroupBox*>())
    EXPECT_FALSE(group->title().contains("MsgClass")) << group->title().toStdString();
}

}  // namespace
}  // namespace zrv
