// The big message window and the popup list offscreen (fontconfig gives the
// DejaVu fonts): the window's size for short and wrapped texts, the source
// prefix and the level colour, the font fitted on resizing, switching a rule
// off, and the popup list's rows, colours, check boxes and height.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTreeWidget>

#include "dialogs/BigMessageForm.h"
#include "dialogs/BigNotifyForm.h"
#include "foundation/ZRV_Common.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

// Builds an enabled popup rule with one code and one line of text. The source is a session index
// counted from 0, shown as a letter: 0 gives "A", 3 gives "D", and -1 stands for all sessions.
TNotificationPtr BigRule(int32_t source, uint8_t kind, int32_t code, const std::string& text) {
  auto rule = std::make_shared<TNotification>();
  rule->SetEnabled(true);
  rule->Mode = nmBig;
  rule->Source = source;
  rule->MessageKind = kind;
  rule->Codes = {code};
  rule->Lines = {text};
  rule->Address = "-";
  rule->Subject = "-";
  return rule;
}

// The extent of lines at a point size in the memo's font.
TTextExtent Extent(const TFormBigMessage& form, const std::vector<std::string>& lines, int size) {
  QFont font = form.Memo1()->font();
  font.setPointSize(size);
  const QFontMetrics fm(font);
  int w = 0;
  // The longest line is chosen by its number of characters, not by its width in pixels, and the
  // first one wins a tie. The list must hold at least one line, since lines[longest] is read even
  // if the loop never ran.
  std::size_t longest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() > lines[longest].size()) longest = i;
  w = fm.horizontalAdvance(QString::fromStdString(lines[longest]));
  return {w, fm.lineSpacing() * static_cast<int>(lines.size())};
}

TEST(BigMessageFormTest, ShortTextKeepsTheMinimumSizeAndShowsTheSourceAndLevel) {
  TFormBigMessage form;
  // The leading "1A2B: " of this text isn't displayed; the source prefix "A: " takes its place.
  const auto rule = BigRule(0, mkError, 0x7FF9, "1A2B: Ref");
  form.ShowNotification(rule);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.isModal());
  EXPECT_EQ(form.Memo1()->text(), "A: Ref");
  // The short text needs less than the minimum, so the memo stays at 284 x 33. The window adds a
  // margin of 20 on each side and 30 below for the controls: 20 + 284 + 20 = 324 and 20 + 33 + 20
  // + 30 = 103.
  EXPECT_EQ(form.Memo1()->geometry(), QRect(20, 20, 284, 33));
  EXPECT_EQ(form.size(), QSize(324, 103));
  EXPECT_EQ(form.Memo1()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // The form holds the same rule object and not a copy, which lets its check box act on the
  // caller's rule.
  EXPECT_EQ(form.Rule(), rule);

  form.ShowNotification(BigRule(-1, mkWarning, 41, "Clock Supervisor Warning"));
  EXPECT_EQ(form.Memo1()->text(), "All: Clock Supervisor Warning");
  EXPECT_EQ(form.Memo1()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  form.ShowNotification(nullptr);  // ignored
  EXPECT_EQ(form.Memo1()->text(), "All: Clock Supervisor Warning");
  form.BtnOkClick();
  EXPECT_FALSE(form.isVisible());
}

TEST(BigMessageFormTest, LongTextsWrapAt80AndSizeTheWindow) {
  TFormBigMessage form;
  const std::string eighty = std::string(40, 'a') + " " + std::string(36, 'b');  // "A: " makes 80
  form.ShowNotification(BigRule(0, mkInfo, 13, eighty));
  ASSERT_EQ(form.Lines().size(), 1u);
  const TTextExtent one = Extent(form, form.Lines(), TFormBigMessage::kFontSize);
  EXPECT_EQ(form.Memo1()->width(), std::max(one.W, 284));

  // One more character makes 81, so the text breaks at its last blank. The first line keeps "A: "
  // and the 40 a's, 43 characters, and the second takes the 36 b's and the c.
  form.ShowNotification(BigRule(0, mkInfo, 13, eighty + "c"));
  ASSERT_EQ(form.Lines().size(), 2u);
  EXPECT_EQ(form.Lines()[0], "A: " + std::string(40, 'a'));
  const TTextExtent two = Extent(form, form.Lines(), TFormBigMessage::kFontSize);
  // Width and height are each held at their minimum separately, so a wide text of few lines can
  // still use the minimum height.
  EXPECT_EQ(form.Memo1()->size(), QSize(std::max(two.W, 284), std::max(two.H, 33)));
  EXPECT_EQ(form.size(), QSize(2 * 20 + form.Memo1()->width(), 2 * 20 + form.Memo1()->height() + 30));
  EXPECT_EQ(form.Memo1()->text().count('\n'), 1);
}

TEST(BigMessageFormTest, ResizingFitsTheFontButNeverBelow10) {
  TFormBigMessage form;
  form.ShowNotification(BigRule(1, mkError, 92, "Logfile closed: the disk of the log folder is full"));
  ASSERT_EQ(form.FontSize(), TFormBigMessage::kFontSize);
  // Guards the last part of this test: at size 10 the line must be wider than 284, otherwise the
  // small window would not force the font down to its lower limit.
  ASSERT_GT(Extent(form, form.Lines(), 10).W, 284);

  form.resize(900, 400);
  const int grown = form.FontSize();
  EXPECT_GT(grown, TFormBigMessage::kFontSize);
  // The same margins as in the sizing of the window, taken the other way round: 900 - 40 = 860
  // wide and 400 - 30 - 40 = 330 high are left for the text.
  const int wMax = form.width() - 40;
  const int hMax = form.height() - 30 - 40;
  const TTextExtent fits = Extent(form, form.Lines(), grown);
  EXPECT_LE(fits.W, wMax);
  EXPECT_LE(fits.H, hMax);
  // One point more must overflow in at least one direction. Without this check a font that had
  // grown only a little would also pass.
  const TTextExtent next = Extent(form, form.Lines(), grown + 1);
  EXPECT_TRUE(next.W > wMax || next.H > hMax);  // the largest size that fits
  EXPECT_EQ(form.Memo1()->geometry(), QRect(20, 20, 860, 400 - 30 - 40));

  // The width leaves exactly 324 - 40 = 284. The height would leave 100 - 30 - 40 = 30, which is
  // under the memo's minimum, so the memo keeps 33.
  form.resize(324, 100);
  EXPECT_EQ(form.FontSize(), 10);  // the text no longer fits, but 10 is the least
  EXPECT_EQ(form.Memo1()->size(), QSize(284, 33));
}

TEST(BigMessageFormTest, DontShowAgainSwitchesTheRuleOffAtOnce) {
  TFormBigMessage form;
  const auto rule = BigRule(0, mkError, 92, "Logfile closed");
  form.ShowNotification(rule);
  form.CbDisable()->click();
  EXPECT_FALSE(rule->Enabled());  // before "Ok"
  // The box works in both directions: clearing it enables the rule again while the message is
  // still open.
  form.CbDisable()->click();
  EXPECT_TRUE(rule->Enabled());
  form.CbDisable()->click();
  form.ShowNotification(BigRule(0, mkError, 102, "FHR Data missing"));
  EXPECT_FALSE(form.CbDisable()->isChecked());  // a new message starts unchecked
  // Resetting the check box for the new message must not write through to the previous rule, which
  // the third click had switched off.
  EXPECT_FALSE(rule->Enabled());
}

class BigNotifyFormTest : public testing::CounterSessionTest {};

TEST_F(BigNotifyFormTest, ListsTheBigRulesWithColoursAndSwitchesThemInPlace) {
  auto sessions = std::make_shared<TSessionList>();
  auto session = MakeCounter("DemoData", ctDemoNone, 0);
  session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");  // green
  sessions->Put(0, std::shared_ptr<TSessionItem>(std::move(session)));
  // The form looks up a rule's session through this global list, so it has to be set before the
  // rules are handed over.
  SetSessionList(sessions);

  TNotificationList list{"testhost"};
  list.Add(BigRule(0, mkError, 92, "Logfile closed"));
  auto mailRule = std::make_shared<TNotification>();
  mailRule->Mode = nmOnce;
  // This rule isn't of the big kind and gets no row. From here on rows and list indexes differ:
  // row 1 is list item 2 and row 2 is list item 3.
  list.Add(mailRule);
  list.Add(BigRule(-1, mkWarning, 41, "Clock Supervisor Warning"));
  list.Add(BigRule(3, mkInfo, 13, "Interval changed"));  // a session that is gone
  // A disabled rule keeps its row and only loses its check mark, so it can be switched on again
  // from the form.
  list.GetItem(3)->SetEnabled(false);

  TFormBigNotify form;
  form.SetNotificationList(list);
  QTreeWidget* view = form.ListView();
  ASSERT_EQ(view->topLevelItemCount(), 3);
  auto cell = [&](int row, int col) { return view->topLevelItem(row)->text(col).toStdString(); };
  EXPECT_EQ(cell(0, TFormBigNotify::colSource), "A");
  EXPECT_EQ(cell(0, TFormBigNotify::colLevel), "E");
  EXPECT_EQ(cell(0, TFormBigNotify::colMessage), "Logfile closed");
  EXPECT_EQ(cell(1, TFormBigNotify::colSource), "All");
  EXPECT_EQ(cell(1, TFormBigNotify::colLevel), "W");
  EXPECT_EQ(cell(2, TFormBigNotify::colSource), "D");
  EXPECT_EQ(cell(2, TFormBigNotify::colLevel), "I");
  EXPECT_EQ(view->topLevelItem(2)->checkState(0), Qt::Unchecked);

  const QTreeWidgetItem* first = view->topLevelItem(0);
  // The source cell takes the colour of session 0, with a font colour chosen for contrast, while
  // the other cells take the colour of the level.
  EXPECT_EQ(first->background(TFormBigNotify::colSource).color(), QColor(0, 255, 0));
  EXPECT_EQ(first->foreground(TFormBigNotify::colSource).color(), ToQColor(ContrastFontColor(0x00FF00)));
  EXPECT_EQ(first->foreground(TFormBigNotify::colMessage).color(), QColor(255, 0, 0));
  EXPECT_EQ(view->topLevelItem(1)->foreground(TFormBigNotify::colLevel).color(), QColor(0, 0, 255));
  // No session exists at index 3, so there is no colour to show and the background is left unset.
  EXPECT_EQ(view->topLevelItem(2)->background(TFormBigNotify::colSource).style(), Qt::NoBrush);

  form.CheckRule(0, false);
  EXPECT_FALSE(list.GetItem(0)->Enabled());  // the list's own rule
  // CheckRule takes a row, not a list index: row 2 has to reach list item 3, past the mail rule
  // that isn't displayed.
  form.CheckRule(2, true);
  EXPECT_TRUE(list.GetItem(3)->Enabled());
  // The list is global and would otherwise remain set for the tests that follow.
  SetSessionList(nullptr);
}

TEST_F(BigNotifyFormTest, GrowsToShowEveryRule) {
  TNotificationList list{"testhost"};
  for (int i = 0; i < 3; ++i) list.Add(BigRule(-1, mkError, 92 + i, "short"));
  TFormBigNotify few;
  few.SetNotificationList(list);
  // Three rows would need only 28 + 3 * 17 + 35 = 114 pixels, so the form keeps its least height
  // of 219.
  EXPECT_EQ(few.size(), QSize(425, 219));  // room enough

  for (int i = 3; i < 20; ++i) list.Add(BigRule(-1, mkError, 92 + i, "short"));
  TFormBigNotify many;
  many.SetNotificationList(list);
  // Twenty rows of 17 pixels with 28 above and 35 below make 403, which is more than the least
  // height.
  EXPECT_EQ(many.height(), 28 + 20 * 17 + 35);

  const std::string wide(60, 'M');
  list.Add(BigRule(-1, mkError, 1, wide));
  TFormBigNotify wider;
  wider.SetNotificationList(list);
  // The widest message decides the width, with 78 pixels added for the rest of the row. The
  // maximum with 425 keeps the check valid for a font in which the text is narrow.
  const int wanted =
      QFontMetrics(wider.ListView()->font()).horizontalAdvance(QString::fromStdString(wide)) + 78;
  EXPECT_EQ(wider.width(), std::max(425, wanted));

  // Shown, the columns fit the list: no sideways scroll bar, with or without
  // the vertical one.
  for (TFormBigNotify* form : {&few, &wider}) {
    form->show();
    // The pending layout events must be handled first, otherwise the scroll bar and the column
    // widths would be read before they have settled.
    QApplication::processEvents();
    QTreeWidget* view = form->ListView();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_LE(view->header()->length(), view->viewport()->width());
    form->hide();
  }
}

}  // namespace
}  // namespace zrv
