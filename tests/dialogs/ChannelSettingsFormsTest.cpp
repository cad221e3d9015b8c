// The high-resolution channel, Allan configuration and clock alarm dialogs
// offscreen on a "DemoData" counter session: what they load, what "Ok"
// refuses and what reaches the session (Allan) or the dialog's copy (clock
// alarms, FHR), and that "Cancel" changes nothing.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "dialogs/AllanConfigForm.h"
#include "dialogs/ClockAlarmForm.h"
#include "dialogs/DialogTestSupport.h"
#include "dialogs/FHR_SettingsForm.h"
#include "dialogs/KeyFilterEditor.h"
#include "foundation/ZRV_Common.h"

namespace zrv {
namespace {

// Cells of the given columns whose text does not fit the column, or whose
// column ends outside the grid's visible area: "row/column text".
std::vector<std::string> CutCells(const QTableWidget& grid, std::initializer_list<int> columns) {
  std::vector<std::string> cut;
  // Widths are measured with the grid's own font, so the result follows whatever font the
  // offscreen platform supplies.
  const QFontMetrics metrics(grid.font());
  for (const int c : columns) {
    // The test is on the column's right edge. Once that lies beyond the viewport, each non-empty
    // cell of the column is reported, even if its text would fit the column width.
    const bool outside = grid.columnViewportPosition(c) + grid.columnWidth(c) > grid.viewport()->width();
    for (int r = 0; r < grid.rowCount(); ++r) {
      const QTableWidgetItem* item = grid.item(r, c);
      // item() returns null for a cell that was never set. Such cells and empty ones have no text
      // that could be cut.
      if (!item || item->text().isEmpty()) continue;
      // The 6 pixels are an allowance on top of the bare text width. A reported row counts from 1,
      // as the forms do, while the column stays the grid's index from 0.
      if (outside || metrics.horizontalAdvance(item->text()) + 6 > grid.columnWidth(c))
        cut.push_back(std::to_string(r + 1) + "/" + std::to_string(c) + " " + item->text().toStdString());
    }
  }
  return cut;
}

// Visible labels that their layout gives less height than their text needs.
std::vector<std::string> SqueezedLabels(const QWidget& form) {
  std::vector<std::string> squeezed;
  for (const QLabel* label : form.findChildren<QLabel*>()) {
    // isVisible() is true only once the form is on screen, so callers must show it first. On a
    // hidden form this returns an empty list whatever the layout does.
    if (label->isVisible() && label->height() < label->sizeHint().height())
      squeezed.push_back(label->text().toStdString());
  }
  return squeezed;
}

// Fixture for the three dialogs: each test starts with its own session on a demo counter with
// three channels. A test that needs another channel count changes it in the session before
// InitSession.
class ChannelSettingsFormsTest : public testing::CounterDialogTest {
 protected:
  void SetUp() override {
    CounterDialogTest::SetUp();
    // The tests address rows 1 to 3 and expect ChannelCount() to be 3, so changing this call
    // changes what most of them see.
    MakeDemoCounter(2, 3);
  }
};

// ---- FHR ----

TEST_F(ChannelSettingsFormsTest, FHRFactorToggleAndOk) {
  TFormFHR form;
  form.InitSession(*session);
  EXPECT_EQ(form.windowTitle().toStdString(), "[C] QMJ High Resolution Channels");
  EXPECT_EQ(form.ChannelCount(), 3);
  EXPECT_EQ(form.CellText(1, 1), "");

  // One frequency alone gives no factor, so the factor cell has to stay empty until F2 is entered
  // as well.
  form.SetCellText(1, TFormFHR::colF1, "10010000");
  EXPECT_EQ(form.CellText(1, TFormFHR::colFactor), "");
  form.SetCellText(1, TFormFHR::colF2, "10,000,000");
  // The typed "10010000" has been rewritten in display format, with thousands separators and
  // twelve decimals.
  EXPECT_EQ(form.CellText(1, TFormFHR::colF1), "10,010,000.000000000000");
  // The factor is F2 over the difference: 10,000,000 / (10,010,000 - 10,000,000) = 1,000. Dividing
  // F1 by the difference would give 1,001.
  EXPECT_EQ(form.CellText(1, TFormFHR::colFactor), "1,000.000000000000");
  EXPECT_EQ(form.KeyPress(','), '.');

  // High resolution on without an LO frequency on channel 2: refused.
  form.ChannelCellClick(1);
  // A click toggles the high resolution flag of the row, so after these two clicks channels 1 and
  // 2 are both on.
  form.ChannelCellClick(2);
  form.SetCellText(2, TFormFHR::colF1, "5000000");
  EXPECT_FALSE(form.OkClick());
  // Boxes() records message boxes as "caption | text", and back() is the latest one. A refused Ok
  // leaves the form usable, so the test corrects the input and tries again.
  EXPECT_EQ(Boxes().back(), "[C] QMJ High Resolution Channels | LO Frequency missing");
  form.ChannelCellClick(2);  // off again: the nominal frequency is dropped
  ASSERT_TRUE(form.OkClick());
  TFHRSettings result;
  form.GetFHRSettings(result);
  // The record's Channel array counts from 0 and the form's rows from 1, so Channel[0] is row 1
  // and Channel[1] is the row that was switched off.
  EXPECT_TRUE(result.Channel[0].Enabled);
  EXPECT_DOUBLE_EQ(static_cast<double>(result.Channel[0].Factor), 1000.0);
  EXPECT_EQ(result.Channel[1].F1, 0);
  EXPECT_FALSE(result.Channel[1].Enabled);
  // The session still differs from the result after a successful Ok, so OkClick has not stored it.
  // The caller has to fetch the record with GetFHRSettings and pass it on.
  EXPECT_TRUE(session->IsFHRSettingsChanged(result));

  // Equal frequencies are refused; Cancel hands out a cleared record.
  form.InitSession(*session);
  // Channel 3 is not switched on here. The check that F1 lies above F2 applies to a disabled
  // channel too, provided both frequencies are given.
  form.SetCellText(3, TFormFHR::colF1, "5000000");
  form.SetCellText(3, TFormFHR::colF2, "5000000");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(Boxes().back(), "[C] QMJ High Resolution Channels | LO Frequency too large");
  form.reject();
  form.GetFHRSettings(result);
  EXPECT_EQ(result.Channel[2].F1, 0);
}

TEST_F(ChannelSettingsFormsTest, FHRFrequenciesAreShownWhole) {
  TFormFHR form;
  form.InitSession(*session);
  // 130 MHz makes a long text: "130,000,000.000000000000" has 24 characters, and the column must
  // hold it without cutting.
  form.SetCellText(1, TFormFHR::colF1, "130000000");
  form.SetCellText(1, TFormFHR::colF2, "100000");
  form.SetCellText(2, TFormFHR::colF1, "5000000");
  form.SetCellText(2, TFormFHR::colF2, "5000000");
  form.show();
  // Column positions and the viewport width are settled only when the window is laid out and
  // exposed, so measuring has to wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Comparing with an empty list, rather than asking for its size, makes a failure print the cells
  // that were cut.
  EXPECT_EQ(CutCells(*form.Grid(), {TFormFHR::colF1, TFormFHR::colF2, TFormFHR::colFactor}),
            std::vector<std::string>{});
}

// The editor is taken straight from the grid's delegate, so the filter that works while a cell is
// being typed in is tested without simulating key strokes.
TEST_F(ChannelSettingsFormsTest, FHRCellEditorTypesTheDecimalSeparator) {
  TFormFHR form;
  form.InitSession(*session);
  QStyleOptionViewItem option;
  const QModelIndex f1 = form.Grid()->model()->index(0, TFormFHR::colF1);
  const QModelIndex factor = form.Grid()->model()->index(0, TFormFHR::colFactor);
  // The grid is passed as the parent, yet the test owns the editor. As the pointer is declared
  // after the form, the editor is destroyed first and takes itself off its parent, so nothing is
  // deleted twice.
  std::unique_ptr<QWidget> editor(form.Grid()->itemDelegate()->createEditor(form.Grid(), option, f1));
  auto* line = qobject_cast<QLineEdit*>(editor.get());
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->validator(), nullptr);
  QString text = "1,5e-x.2";
  int pos = 8;
  // validate() takes text and cursor by reference and rewrites both. The comma becomes a point and
  // "e" and "x" are dropped, so "1,5e-x.2" turns into "1.5-.2" and the cursor moves from 8 to 6.
  // Characters are filtered one by one; whether the rest is a number is not judged here.
  line->validator()->validate(text, pos);
  EXPECT_EQ(text.toStdString(), "1.5-.2");
  EXPECT_EQ(pos, 6);
  std::unique_ptr<QWidget> other(form.Grid()->itemDelegate()->createEditor(form.Grid(), option, factor));
  // The factor column may yield no line edit at all. If it does yield one, it must not carry the
  // frequency validator.
  if (auto* plain = qobject_cast<QLineEdit*>(other.get())) {
    EXPECT_EQ(plain->validator(), nullptr);
  }
}

// ---- Allan configuration ----

TEST_F(ChannelSettingsFormsTest, AllanTextsAreShownWhole) {
  // A channel count of 0 makes the form show 24 rows with a permanent vertical scroll bar, which
  // narrows the visible area. The column has to fit in both layouts.
  for (const int32_t channels : {3, 0}) {
    session->GetQMJData()->BaseSetChannelCount(channels);
    TFormAllanConfig form;
    form.InitSession(*session);
    // A long divisor with separators and three decimals is the demanding case for the column
    // width.
    form.SetFactorText(1, "1,000,000.000");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(CutCells(*form.Grid(), {1}), std::vector<std::string>{}) << channels;
    EXPECT_EQ(SqueezedLabels(form), std::vector<std::string>{}) << channels;
  }
}

TEST_F(ChannelSettingsFormsTest, AllanOkWritesDecayAndDivisorsIntoTheSession) {
  // A start value unlike the ones typed below lets the test tell an untouched session from a
  // written one.
  session->SetAllanDecay(50);
  TFormAllanConfig form;
  int beeps = 0;
  // Beep is a replaceable callback, so the test counts the calls instead of making a sound.
  form.Beep = [&] { ++beeps; };
  form.InitSession(*session);
  EXPECT_EQ(form.windowTitle().toStdString(), "[C] Configure Allan Calculation");
  EXPECT_EQ(form.DecayInput()->text().toStdString(), "50");
  EXPECT_EQ(form.ChannelCount(), 3);
  EXPECT_EQ(form.FactorText(1), "1.000");

  // 100 is one above the range 0 .. 99. It is answered with a beep and no message box, unlike an
  // empty decay, which opens one.
  form.DecayInput()->setText("100");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(Boxes().empty());

  form.DecayInput()->setText("99");
  // The decay is valid now, so this refusal comes from row 2 alone. An unreadable divisor beeps as
  // well.
  form.SetFactorText(2, "abc");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(session->GetAllanDecay(), 50) << "nothing reaches the session before Ok";

  form.SetFactorText(2, "2.5");
  // Thousands separators are accepted on input: "1,000.5" reaches the session as 1000.5.
  form.SetFactorText(3, "1,000.5");
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(session->GetAllanDecay(), 99);
  // The session's factors count from 0 and reach beyond the three rows shown, so index 3 is a
  // channel the form never displayed.
  const TChannelValues factors = session->GetAllanScaleFactors();
  EXPECT_EQ(factors[0], 1.0);
  EXPECT_EQ(factors[1], 2.5);
  EXPECT_EQ(factors[2], 1000.5);
  EXPECT_EQ(factors[3], 1.0) << "rows not shown keep their divisor";
}

// Both inputs here are refused with a message box that names the fault: a decay that is no number,
// and a divisor that can be read but lies below 1.
TEST_F(ChannelSettingsFormsTest, AllanRefusesDivisorsBelowOneAndAnEmptyDecay) {
  TFormAllanConfig form;
  form.Beep = [] {};
  form.InitSession(*session);
  form.DecayInput()->setText("");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(Boxes().back(), "[C] Configure Allan Calculation | Invalid decay input  (0 .. 99)");
  form.DecayInput()->setText("10");
  form.SetFactorText(1, "0");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(Boxes().back(), "[C] Configure Allan Calculation | Channel 1: scale divisor 0 below 1");
  // The decay 10 was valid, but the bad divisor beside it holds back the whole input. Nothing is
  // written in part. This relies on the session not starting with a decay of 10.
  EXPECT_NE(session->GetAllanDecay(), 10);
  EXPECT_EQ(session->GetAllanScaleFactors()[0], 1.0);
}

TEST_F(ChannelSettingsFormsTest, AllanCommaDecimalSeparatorAndTwentyFourRows) {
  // The separator is set before InitSession, so loading, typing and Ok all run in the comma
  // format.
  settings->SetDecSepWin(',');
  // With no channels reported by the counter, the form offers 24 rows.
  session->GetQMJData()->BaseSetChannelCount(0);
  TFormAllanConfig form;
  form.InitSession(*session);
  EXPECT_EQ(form.ChannelCount(), 24);
  EXPECT_EQ(form.Grid()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  form.SetFactorText(24, "1.000,5");
  // FactorEnter reads the cell and writes it back in display form: "1.000,5" becomes "1000,500",
  // with three decimals and no thousands separator. OkClick then has to read that rewritten text
  // as 1000.5.
  ASSERT_TRUE(form.FactorEnter(24));
  EXPECT_EQ(form.FactorText(24), "1000,500");
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(session->GetAllanScaleFactors()[23], 1000.5);
}

// ---- Clock alarms ----

TEST_F(ChannelSettingsFormsTest, ClockAlarmEditsACopy) {
  {
    // The inner block ends the lock before the form loads from the same definitions. The shared
    // pointer is declared before the lock, so it outlives it.
    const std::shared_ptr<TClockAlarmDefs> defs = session->GetClockAlarmDefs();
    const auto lock = defs->Lock();
    // GetItem counts from 1 like the form's rows: item 1 appears in row 1.
    defs->GetItem(1).Freq = 10e6;
    defs->GetItem(1).Eps = 0.5;
    defs->GetItem(1).Alarm = true;
    defs->GetItem(2).Name = "Maser";
    defs->Repeat = 3;
    defs->Idle = 7;
  }
  TFormClockAlarm form;
  form.InitSession(*session);
  EXPECT_EQ(form.windowTitle().toStdString(), "[C] Clock Warnings");
  ASSERT_EQ(form.ChannelCount(), 3);
  EXPECT_EQ(form.CellText(1, TFormClockAlarm::colFreq), "10,000,000.00 Hz");
  EXPECT_EQ(form.CellText(1, TFormClockAlarm::colMargin), "0.5 Hz");
  EXPECT_EQ(form.CellText(1, TFormClockAlarm::colAlarm), "Yes");
  EXPECT_EQ(form.CellText(1, TFormClockAlarm::colRefAlarm), "No");
  EXPECT_EQ(form.ChannelHint(2), "Maser");
  EXPECT_EQ(form.RepeatCountInput()->text().toStdString(), "3");

  // A click on a flag toggles it at once and opens no editor.
  EXPECT_FALSE(form.SelectCell(1, TFormClockAlarm::colAlarm));
  EXPECT_EQ(form.CellText(1, TFormClockAlarm::colAlarm), "No");
  // SelectCell returns whether the cell may be edited in place, which holds for the frequency but
  // not for the flags.
  EXPECT_TRUE(form.SelectCell(1, TFormClockAlarm::colFreq));
  // The unit is accepted in lower case, and the cell is read as 5000.
  form.SetCellText(2, TFormClockAlarm::colFreq, "5000 hz");
  form.IdleTimeInput()->setText("9");
  ASSERT_TRUE(form.OkClick());
  // A successful Ok puts the values into the form's own definitions, which Defs() exposes.
  EXPECT_EQ(form.Defs().GetItem(2).Freq, 5000);
  EXPECT_FALSE(form.Defs().GetItem(1).Alarm);
  EXPECT_EQ(form.Defs().Idle, 9);
  // Only the caller's CopyTo reaches the session.
  EXPECT_TRUE(session->GetClockAlarmDefs()->GetItem(1).Alarm);
  EXPECT_EQ(session->GetClockAlarmDefs()->Idle, 7);
}

TEST_F(ChannelSettingsFormsTest, ClockAlarmRefusals) {
  settings->SetDecSepWin(',');
  TFormClockAlarm form;
  form.InitSession(*session);
  // In the comma format the points are thousands separators, so this is 10 MHz and valid.
  form.SetCellText(1, TFormClockAlarm::colFreq, "10.000.000,00 hz");
  form.SetCellText(2, TFormClockAlarm::colFreq, "0 Hz");
  form.IdleTimeInput()->setText("");
  EXPECT_FALSE(form.OkClick());
  // One Ok reports both faults, the grid's first and the idle time's after it. The whole list is
  // compared, so an extra box would fail the test. The last text ends in a blank because the
  // quoted input is empty.
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{"[C] Clock Warnings | Frequency out of range (4kHz ... 130 MHz)",
                                      "[C] Clock Warnings | Invalid integer input "}));
  // Row 1 was already taken into the form's copy before row 2 was refused. After a failed Ok the
  // copy may thus be partly updated and must not be passed on.
  EXPECT_EQ(form.Defs().GetItem(1).Freq, 1e7);
}

}  // namespace
}  // namespace zrv
