// The channel colour and name dialog and the digital-input name dialog
// offscreen on a "DemoData" counter session: the tables per kind of counter,
// choosing channels and colours, "Like QMJ", the names handed back to the
// session, and the 4 x 32 signal names with their stored lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "dialogs/ChannelColorName.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/DigitalInputName.h"
#include "sessions/CounterSessionTestSupport.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

// Gives the tests access to two inherited state flags, so that a session can look open or
// VKP-only. The setters change nothing but the flag.
class TDialogCounter : public testing::TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetOpened(bool open) { FOpened.store(open); }
  void SetVKPOnlyValue(bool on) { FVKPOnly.store(on); }
};

class ChannelNameDialogsTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    // Index 1 makes this the second session, which is why the window title starts with "[B]" and
    // the settings keys with "Session_1_".
    session = std::make_unique<TDialogCounter>(logId, 1, settings, counterApi, events);
    session->SetKeyPrefixValue("Session_1_");
    session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
  }
  void TearDown() override {
    // The order matters: the flag set by Open is cleared before the session is destroyed, and the
    // base class is torn down last because its settings and events were passed to the session.
    session->SetOpened(false);
    session.reset();
    CounterSessionTest::TearDown();
  }
  // An open counter with QMJ and VKP channels.
  void Open(int32_t qmj, int32_t vkp) {
    // The channel counts are set before the session counts as open. A count of 0 means that the
    // counter lacks that part.
    session->GetQMJData()->BaseSetChannelCount(qmj);
    session->GetVKPData()->BaseSetChannelCount(vkp);
    session->SetOpened(true);
  }
  // Column 1 holds the name and column 0 the channel number. Rows count from 0 and channels from
  // 1, so row 2 is channel 3.
  static std::string Name(QTableWidget* grid, int row) { return grid->item(row, 1)->text().toStdString(); }
  static void Type(QTableWidget* grid, int row, const std::string& text) {
    grid->item(row, 1)->setText(QString::fromStdString(text));
  }

  std::unique_ptr<TDialogCounter> session;
};

TEST_F(ChannelNameDialogsTest, AClosedCounterShows24ChannelsInOneTable) {
  TFormChannelColorName form;
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "[B] Channel Color and Name");
  EXPECT_EQ(form.Count(1), 24);
  EXPECT_EQ(form.Count(2), 0);
  EXPECT_EQ(form.Grid(1)->rowCount(), 24);
  EXPECT_FALSE(form.Grid(2)->isVisible());
  EXPECT_FALSE(form.LikeQMJBox()->isVisible());
  EXPECT_FALSE(form.FirstIsVKP());
  EXPECT_EQ(form.width(), 421);
  EXPECT_EQ(Name(form.Grid(1), 0), session->GetChannelData().GetName(1));
  EXPECT_EQ(form.LabelColor()->text().toStdString(), "Select color for QMJ channel 1");
}

TEST_F(ChannelNameDialogsTest, ColoursAndNamesGoBackToTheSession) {
  Open(4, 0);
  TFormChannelColorName form;
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_EQ(form.Count(1), 4);
  // Choosing channel 3 by clicking its row, then a colour in the box.
  QTableWidget* grid = form.Grid(1);
  // The click goes to the viewport because that is the widget which receives the mouse events of a
  // table, and visualItemRect gives its coordinates.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(2, 0)).center());
  EXPECT_EQ(form.SelectedChannel(1), 3);
  EXPECT_EQ(form.LabelColor()->text().toStdString(), "Select color for QMJ channel 3");
  TColorBox* box = form.ColorBox();
  EXPECT_EQ(box->ColCount(), 6);
  EXPECT_EQ(box->RowCount(), 4);
  // The box has 6 x 4 = 24 cells, addressed by column and then row from 0, so (5, 3) is the last
  // one.
  QTest::mouseClick(box, Qt::LeftButton, {}, box->CellCentre(5, 3));
  const TColor chosen = box->GetCellChannelColor(5, 3);
  // The number cell: a square in the channel's colour on the row's background.
  const QRect third = grid->visualItemRect(grid->item(2, 0));
  const QImage cell = grid->viewport()->grab(third).toImage();
  // Pixel (6, 6) lies inside the colour square and (0, 0) outside it, so the two tell the
  // channel's colour from the row's background.
  EXPECT_EQ(cell.pixel(6, 6), ToQColor(chosen).rgb());
  EXPECT_NE(cell.pixel(0, 0), QColor(Qt::white).rgb());  // the selected row
  const QImage first = grid->viewport()->grab(grid->visualItemRect(grid->item(0, 0))).toImage();
  EXPECT_EQ(first.pixel(0, 0), QColor(Qt::white).rgb());
  EXPECT_EQ(first.pixel(6, 6), ToQColor(session->GetChannelData().GetColor(1)).rgb());
  // The name is still in the cell editor when Ok is pressed.
  grid->setCurrentCell(1, 1);
  grid->editItem(grid->item(1, 1));
  // While a cell is being edited the focus is in its editor. The assertion makes sure that the
  // keys below don't go to the table itself.
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, grid);
  // Selecting everything first makes the typed text replace the old name instead of being added to
  // it.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "Ref, 10 MHz");
  form.OkButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(form.NamesChanged());

  // The caller's part: the table goes to the session.
  TTavro_ChannelData table;
  form.GetChannelData(table);
  session->SetChannelData(table);
  EXPECT_EQ(session->GetChannelData().GetColor(3), chosen);
  // The blank after the comma is gone. The name was still in the editor when Ok was clicked, so
  // this also shows that Ok takes over an unfinished edit.
  EXPECT_EQ(session->GetChannelData().GetName(2), "Ref,10 MHz");

  TFormChannelColorName again;
  again.InitSession(*session);
  EXPECT_EQ(Name(again.Grid(1), 1), "Ref,10 MHz");
  // Ok without an edit must not report changed names.
  again.OkClick();
  EXPECT_FALSE(again.NamesChanged());
}

TEST_F(ChannelNameDialogsTest, ACounterWithBothPartsGetsTwoTablesAndLikeQMJ) {
  Open(4, 2);
  TFormChannelColorName form;
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.Count(1), 4);
  EXPECT_EQ(form.Count(2), 2);
  EXPECT_TRUE(form.Grid(2)->isVisible());
  EXPECT_TRUE(form.LikeQMJBox()->isVisible());
  EXPECT_EQ(form.width(), 653);
  EXPECT_EQ(Name(form.Grid(2), 0), session->GetVKPChannelData().GetName(1));
  form.GridSelectCell(2, 2);
  EXPECT_EQ(form.ActiveTable(), 2);
  EXPECT_EQ(form.LabelColor()->text().toStdString(), "Select color for VKP channel 2");
  // The colour goes to the channel last chosen in the active table, here VKP channel 2, as the
  // check on GetColor(2) below confirms.
  form.ColorBoxSelectCell(0, 0);
  // "Like QMJ" copies the names on every click, also when it unchecks.
  form.LikeQMJBox()->click();
  EXPECT_EQ(Name(form.Grid(2), 1), session->GetChannelData().GetName(2));
  // A name typed by hand is lost with the next click on the box, even though that click removes
  // the check mark.
  Type(form.Grid(2), 0, "mine");
  form.LikeQMJBox()->click();
  EXPECT_FALSE(form.LikeQMJBox()->isChecked());
  EXPECT_EQ(Name(form.Grid(2), 0), session->GetChannelData().GetName(1));
  form.OkClick();
  TTavro_ChannelData second;
  form.GetChannelDataSecond(second);
  EXPECT_EQ(second.GetName(2), session->GetChannelData().GetName(2));
  EXPECT_EQ(second.GetColor(2), form.ColorBox()->GetCellChannelColor(0, 0));
  session->SetVKPChannelData(second);
  EXPECT_EQ(session->GetVKPChannelData().GetName(1), session->GetChannelData().GetName(1));
}

TEST_F(ChannelNameDialogsTest, AVKPOnlyCounterShowsItsVKPChannelsFirst) {
  Open(0, 3);
  // With this flag the VKP channels fill the first table and the second stays empty, so callers
  // have to ask FirstIsVKP before they store table 1.
  session->SetVKPOnlyValue(true);
  TFormChannelColorName form;
  form.InitSession(*session);
  EXPECT_TRUE(form.FirstIsVKP());
  EXPECT_EQ(form.Count(1), 3);
  EXPECT_EQ(form.Count(2), 0);
  EXPECT_EQ(Name(form.Grid(1), 2), session->GetVKPChannelData().GetName(3));
  EXPECT_EQ(form.LabelColor()->text().toStdString(), "Select color for VKP channel 1");
}

TEST_F(ChannelNameDialogsTest, DigitalInputNamesKeepEachCardAndAreSaved) {
  TFormDigitalInputName form;
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.Grid(1)->item(0, 0)->text().toStdString(), "8");
  // GridName counts signals from 1 while the names count bits from 0: signal 9 is Bit8 and signal
  // 32 is Bit31.
  EXPECT_EQ(form.GridName(9), "LRT1_Bit8");
  form.SetGridName(1, "Door, front");
  // Changing the card must keep the edits of the card being left. The return to card 1 below finds
  // "Door,front" again, although Ok has not been pressed yet.
  form.SelectLRT()->button(3)->click();
  EXPECT_EQ(form.CurrentCard(), 3);
  EXPECT_EQ(form.LRTBox()->title().toStdString(), " LRT 3: ");
  EXPECT_EQ(form.GridName(1), "LRT3_Bit0");
  form.SetGridName(32, "Alarm");
  form.SelectLRT()->button(1)->click();
  EXPECT_EQ(form.GridName(1), "Door,front");
  form.OkButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);

  EXPECT_EQ(session->GetLRTSignalNames(1)[0], "Door,front");
  EXPECT_EQ(session->GetLRTSignalNames(3)[31], "Alarm");
  const std::string list = Value(*settings, "Session_1_LRT1_SigNames");
  // The first 23 characters are "Door,front, " with 12 and "LRT1_Bit1, " with 11. The comma inside
  // the name has no blank after it, so it can't be taken for the separator.
  EXPECT_EQ(list.substr(0, 23), "Door,front, LRT1_Bit1, ");
  int separators = 0;
  for (std::size_t p = list.find(", "); p != std::string::npos; p = list.find(", ", p + 2)) ++separators;
  // 32 names give 32 separators, so the last name is followed by one too. A name that had kept its
  // ", " would raise the count to 33.
  EXPECT_EQ(separators, 32);
  // Card 8 was never selected, yet Ok writes its list as well.
  EXPECT_NE(Value(*settings, "Session_1_LRT8_SigNames"), "<missing>");
  EXPECT_GE(settings->IniVersion(), 2);
}

TEST_F(ChannelNameDialogsTest, CancelLeavesTheSignalNamesAlone) {
  TFormDigitalInputName form;
  form.InitSession(*session);
  form.show();
  form.SetGridName(2, "changed");
  form.CancelButton()->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(session->GetLRTSignalNames(1)[1], "LRT1_Bit1");
  // The edit lived only in the form: neither the session's names nor the stored list, which
  // doesn't even exist yet, were touched.
  EXPECT_EQ(Value(*settings, "Session_1_LRT1_SigNames"), "<missing>");
}

}  // namespace
}  // namespace zrv
