// The virtual channels dialog offscreen on a "DemoData" counter session:
// a first definition, Apply and Ok with their faults, the round trip into the
// session's tables and settings, deleting, "Delete All", the VKP family and
// the colour box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "dialogs/DialogCommon.h"
#include "dialogs/VirtualChannelsForm.h"
#include "foundation/Format.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/YDW_Sessions.h"

namespace zrv {
namespace {

using Row = TSessionItem::TFactorRow;

// The values go in from the front and the places after them stay zero, so MakeRow({0, 0, 2}) is a
// row whose third factor is 2 and whose others are 0. The index isn't checked, so the list must
// not be longer than a factor row.
Row MakeRow(std::initializer_list<double> values) {
  Row row{};
  std::size_t i = 0;
  for (double v : values) row[i++] = v;
  return row;
}

class VirtualChannelsFormTest : public testing::CounterSessionTest {
 protected:
  // The point is set as decimal separator because the tests type "0.5" as a valid factor and
  // expect "1,5" to be refused. QMJ gets 4 channels and VKP 3, so RealCount() tells which family
  // the form has loaded.
  void SetUp() override {
    CounterSessionTest::SetUp();
    SetDefaultDecimalSeparator('.');
    session = MakeCounter("DemoData", ctDemoNone, 1);
    session->GetQMJData()->BaseSetChannelCount(4);
    session->GetVKPData()->BaseSetChannelCount(3);
  }
  // Definitions 1..n of the QMJ family, as a session of an earlier run has them.
  void Define(int32_t n) {
    // This is a local copy; the ids, names and count reach the session only with
    // SetVirtualChannelData() below.
    TTavro_ChannelData table = session->GetVirtualChannelData();
    for (int32_t v = 1; v <= n; ++v) {
      table.SetId(v, "V" + std::to_string(v));
      table.SetName(v, "Sum" + std::to_string(v));
      // Definition v has the factors 1 and v, so each one can be recognised: definition 3 shows
      // "3" in its second factor cell.
      session->SetVirtualChannelFactors(v, MakeRow({1, static_cast<double>(v)}));
    }
    table.Count = n;
    session->SetVirtualChannelData(table);
    session->SetVirtualDescription("Sums");
  }
  // Types from the first column on and leaves the columns after the last given cell as they are.
  // The cells must already exist, so InitSession() has to run first and no more cells may be given
  // than there are real channels.
  void TypeFactors(const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      form.FactorGrid()->item(0, static_cast<int>(c))->setText(QString::fromStdString(cells[c]));
    }
  }
  // As the tests read them, column 0 is the number, 1 the id, 2 the name and 3 the applied
  // factors, each followed by ";".
  std::string Cell(int row, int column) const {
    return form.DefGrid()->item(row, column)->text().toStdString();
  }
  std::string Error() const { return form.LabelError()->text().toStdString(); }

  // Declared before the form, so it is destroyed after it: members go in reverse order, and the
  // form was given this session by reference.
  std::unique_ptr<testing::TTestCounterSession> session;
  TFormVirtualChannels form;
};

TEST_F(VirtualChannelsFormTest, ASourceWithoutVirtualChannelsStartsWithV1) {
  form.InitSession(*session, false);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "Virtual QMJ Channels");
  // With no description in the session the input starts with the window title.
  EXPECT_EQ(form.DescriptionInput()->text().toStdString(), "Virtual QMJ Channels");
  EXPECT_EQ(form.RealCount(), 4);
  EXPECT_EQ(form.FactorGrid()->columnCount(), 4);
  EXPECT_EQ(form.FactorGrid()->horizontalHeaderItem(3)->text().toStdString(), "4");
  // The session has no definition yet, but the form offers an empty one with a ready id, which
  // must be completed and applied before Ok is enabled.
  ASSERT_EQ(form.DefCount(), 1);
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(Cell(0, 1), "V1");
  EXPECT_EQ(form.IdInput()->text().toStdString(), "V1");
  EXPECT_EQ(form.VNumberLabel()->text().toStdString(), "Virtual channel number: 1");
  EXPECT_FALSE(form.OkButton()->isEnabled());
  EXPECT_FALSE(form.DeleteButton()->isEnabled());
}

TEST_F(VirtualChannelsFormTest, ApplyRefusesFaultsWithTheirTexts) {
  form.InitSession(*session, false);
  form.show();
  struct Case {
    std::vector<std::string> factors;
    std::string id, name, error;
  };
  // Each case has one fault. Zeros and blanks together count as no factors at all, and the channel
  // in a message counts from 1, so the second cell is "Real channel 2".
  const Case cases[] = {
      {{"0", "", "0", "0"}, "V1", "Sum", "Missing Factors"},
      {{"1", "1,5", "", ""}, "V1", "Sum", "Real channel 2: invalid factor = 1,5"},
      {{"1", "abc", "", ""}, "V1", "Sum", "Real channel 2: invalid factor = abc"},
      {{"1", "-1", "", ""}, "", "Sum", "Missing Id"},
      {{"1", "-1", "", ""}, "V1", "", "Missing Name"},
  };
  for (const Case& c : cases) {
    TypeFactors(c.factors);
    form.IdInput()->setText(QString::fromStdString(c.id));
    form.NameInput()->setText(QString::fromStdString(c.name));
    EXPECT_FALSE(form.ApplyClick()) << c.error;
    EXPECT_EQ(Error(), c.error);
    EXPECT_FALSE(form.OkButton()->isEnabled());
    // A refused Apply must leave the definition alone, so its factors column is still blank.
    EXPECT_EQ(Cell(0, 3), "");
  }
  // Ok refuses the definition that was never applied.
  EXPECT_FALSE(form.OkClick());
  // Ok puts the number of the faulty definition before the fault, unlike Apply, and the dialog
  // stays open.
  EXPECT_EQ(Error(), "Virtual channel 1: missing Name");
  EXPECT_TRUE(form.isVisible());
}

TEST_F(VirtualChannelsFormTest, ApplyAndOkRoundTripIntoTheSession) {
  form.InitSession(*session, false);
  form.show();
  // The blank cell becomes 0 and the leading space of " 0.5" is dropped, which gives "1;-1;0;0.5;"
  // in the table.
  TypeFactors({"1", "-1", "", " 0.5"});
  form.NameInput()->setText("A, B");
  ASSERT_TRUE(form.ApplyClick());
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Cell(0, 3), "1;-1;0;0.5;");
  EXPECT_EQ(Cell(0, 2), "A,B");  // the stored name lists are separated by ", "
  EXPECT_TRUE(form.OkButton()->isEnabled());
  // Add also selects the new definition, so the typing and the Apply that follow go to V2 and not
  // to V1.
  form.AddButton()->click();
  EXPECT_EQ(form.DefCount(), 2);
  EXPECT_EQ(Cell(1, 1), "V2");
  TypeFactors({"", "", "2", ""});
  form.NameInput()->setText("Twice 3");
  ASSERT_TRUE(form.ApplyClick());
  form.DescriptionInput()->setText("Mine");
  form.OkButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(form.Changed());

  EXPECT_EQ(session->GetVirtualChannelCount(), 2);
  EXPECT_EQ(session->GetVirtualChannelFactors(1), MakeRow({1, -1, 0, 0.5}));
  // Only four real channels exist, but the whole row is compared, so the places behind them must
  // be zero as well.
  EXPECT_EQ(session->GetVirtualChannelFactors(2), MakeRow({0, 0, 2}));
  EXPECT_EQ(session->GetVirtualDescription(), "Mine");
  const TTavro_ChannelData table = session->GetVirtualChannelData();
  EXPECT_EQ(table.Count, 2);
  EXPECT_EQ(table.GetName(1), "A,B");
  EXPECT_EQ(table.GetId(2), "V2");
  EXPECT_EQ(Value(*settings, "Session_1_V_Description"), "Mine");
  // The saved text runs on past the four real channels. Their part "1;-1;0;0.5;" has 11
  // characters, and the 12th is the zero of the fifth place.
  EXPECT_EQ(Value(*settings, "Session_1_V_1_Factors").substr(0, 12), "1;-1;0;0.5;0");

  // The next use shows what the session now has; Ok without a change is no change.
  TFormVirtualChannels again;
  again.InitSession(*session, false);
  ASSERT_EQ(again.DefCount(), 2);
  EXPECT_EQ(again.DefGrid()->item(1, 3)->text().toStdString(), "0;0;2;0;");
  EXPECT_EQ(again.DescriptionInput()->text().toStdString(), "Mine");
  EXPECT_TRUE(again.OkClick());
  EXPECT_FALSE(again.Changed());
}

TEST_F(VirtualChannelsFormTest, OnlyTheLastDefinitionCanBeDeleted) {
  Define(3);
  form.InitSession(*session, false);
  form.show();
  ASSERT_EQ(form.DefCount(), 3);
  // The form opens on the first definition; Delete stays off until the last one is selected.
  EXPECT_EQ(form.CurrentDef(), 1);
  EXPECT_FALSE(form.DeleteButton()->isEnabled());
  form.SelectDefinition(3);
  EXPECT_TRUE(form.DeleteButton()->isEnabled());
  EXPECT_EQ(form.NameInput()->text().toStdString(), "Sum3");
  EXPECT_EQ(form.FactorGrid()->item(0, 1)->text().toStdString(), "3");
  form.DeleteButton()->click();
  // After the deletion the selection moves to the new last definition, so Delete stays enabled and
  // can be used again.
  EXPECT_EQ(form.DefCount(), 2);
  EXPECT_EQ(form.CurrentDef(), 2);
  EXPECT_TRUE(form.DeleteButton()->isEnabled());
  form.OkButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(form.Changed());
  EXPECT_EQ(session->GetVirtualChannelCount(), 2);
  // A smaller count is not enough: the factors of the deleted definition must be cleared in the
  // session too.
  EXPECT_EQ(session->GetVirtualChannelFactors(3), Row{});
  EXPECT_EQ(session->GetVirtualChannelData().Count, 2);
}

TEST_F(VirtualChannelsFormTest, OkReportsTheFaultOfADefinitionAndShowsIt) {
  Define(2);
  form.InitSession(*session, false);
  // Both definitions are complete, so the empty description is the only fault. Once it is filled
  // in, the same form accepts Ok.
  form.DescriptionInput()->clear();
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(Error(), "Missing Description");
  form.DescriptionInput()->setText("d");
  EXPECT_TRUE(form.OkClick());
}

TEST_F(VirtualChannelsFormTest, AddStopsAt24Definitions) {
  form.InitSession(*session, false);
  // The form starts with one definition, so 23 of the 30 calls add one and the last 7 have no
  // effect.
  for (int i = 0; i < 30; ++i) form.AddClick(true);
  EXPECT_EQ(form.DefCount(), 24);
  EXPECT_FALSE(form.AddButton()->isEnabled());
}

TEST_F(VirtualChannelsFormTest, DeleteAllClosesAsOkWithNoVirtualChannels) {
  Define(2);
  form.InitSession(*session, false);
  form.show();
  // This one click stores the empty state and closes the dialog; no click on Ok follows.
  form.DeleteAllButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(session->GetVirtualChannelCount(), 0);
  EXPECT_EQ(session->GetVirtualDescription(), "");
  EXPECT_EQ(session->GetVirtualChannelData().GetName(1), "");
  EXPECT_TRUE(form.Changed());
}

TEST_F(VirtualChannelsFormTest, TheVKPFamilyUsesTheVKPTablesAndSavesThem) {
  // The second argument chooses the VKP family of a counter session, here with 3 real channels.
  form.InitSession(*session, true);
  EXPECT_EQ(form.windowTitle().toStdString(), "Virtual VKP Channels");
  EXPECT_EQ(form.RealCount(), 3);
  TypeFactors({"1", "", "-1"});
  form.NameInput()->setText("Diff");
  ASSERT_TRUE(form.ApplyClick());
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(session->GetVKPVirtualChannelCount(), 1);
  EXPECT_EQ(session->GetVKPVirtualChannelFactors(1), MakeRow({1, 0, -1}));
  EXPECT_EQ(session->GetVKPVirtualChannelData().GetName(1), "Diff");
  EXPECT_EQ(session->GetVKPVirtualDescription(), "Virtual VKP Channels");
  // The QMJ tables of the same session must stay untouched.
  EXPECT_EQ(session->GetVirtualChannelCount(), 0);
  EXPECT_NE(Value(*settings, "Session_1_VVKP_1_Factors"), "<missing>");
}

TEST_F(VirtualChannelsFormTest, ASourceThatIsNoCounterIsTheYDWFamily) {
  auto ydw = std::make_unique<TYDW_SessionItem>(logId, 2, settings, nullptr, nullptr, counterApi);
  ydw->GetDataManagement()->BaseSetChannelCount(2);
  // The flag is false as for QMJ, yet the title names YDW: for this session type the source
  // decides the family.
  form.InitSession(*ydw, false);
  EXPECT_EQ(form.windowTitle().toStdString(), "Virtual YDW Channels");
  EXPECT_EQ(form.RealCount(), 2);
  TypeFactors({"0.5", "0.5"});
  form.NameInput()->setText("Mean");
  ASSERT_TRUE(form.ApplyClick());
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(ydw->GetVirtualChannelFactors(1), MakeRow({0.5, 0.5}));
  EXPECT_EQ(ydw->GetVirtualChannelData().GetName(1), "Mean");
}

TEST_F(VirtualChannelsFormTest, AClickIntoTheColourBoxChoosesTheColourOfApply) {
  form.InitSession(*session, false);
  form.show();
  // The click below goes to a position inside the box, so the window has to be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TColorBox* box = form.ColorBox();
  EXPECT_EQ(box->ColCount(), 12);
  EXPECT_EQ(box->RowCount(), 2);
  // The first argument is the column: with 12 columns and 2 rows, 4 could not be a row.
  QTest::mouseClick(box, Qt::LeftButton, {}, box->CellCentre(4, 1));
  const TColor chosen = box->GetCellChannelColor(4, 1);
  EXPECT_EQ(form.ChosenColor(), chosen);
  TypeFactors({"1"});
  form.NameInput()->setText("One");
  ASSERT_TRUE(form.ApplyClick());
  ASSERT_TRUE(form.OkClick());
  // The click only chooses the colour; Apply puts it into the definition and Ok carries it into
  // the session.
  EXPECT_EQ(session->GetVirtualChannelData().GetColor(1), chosen);
}

}  // namespace
}  // namespace zrv
