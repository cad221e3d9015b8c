// The sensor warnings dialog offscreen, filled from a sensor session with a
// scripted four-channel device: grid and height, the warning check box, the
// OK rules with their error boxes, and the round trip into the session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "dialogs/DialogTestSupport.h"
#include "dialogs/SensorRangeForm.h"
#include "foundation/ZRV_Common.h"
#include "sessions/SensorTestSupport.h"

namespace zrv {
namespace {

using testing::TScriptedSensorDevice;

// Everything about the device is fixed in its constructor, so the factory that SetUp registers can
// build it from the settings alone. Four channels with the same signal give four grid rows.
class TFourChannelDevice : public TScriptedSensorDevice {
 public:
  explicit TFourChannelDevice(std::shared_ptr<TZRVSettings> settings)
      : TScriptedSensorDevice(std::move(settings)) {
    SetChannelSignals({1, 1, 1, 1});
    SetChannelCounts(4);
  }
};

class SensorRangeFormTest : public testing::SensorSessionTest {
 protected:
  // The order matters: the base SetUp runs first because later lines use the inherited settings,
  // and the device factory is registered before the session is made and opened. The limits and
  // alarm values set last are what the tests expect to find in the dialog.
  void SetUp() override {
    SensorSessionTest::SetUp();
    SetMessageBoxes(&boxes);
    // A decimal comma is set here, so the grid shows 10.5 as "10,5 V" and an input written with a
    // point is refused.
    settings->SetDecSepWin(',');
    RegisterSensorDevice(TSensorDeviceClass::Demo, [](std::shared_ptr<TZRVSettings> s) {
      return std::make_shared<TFourChannelDevice>(std::move(s));
    });
    session = MakeSession("DemoSensor");
    // An empty string means success. If the open fails, the assertion ends SetUp and the test body
    // does not run.
    ASSERT_EQ(session->OpenDevice(), "");
    // Sessions count channels from 1 while grid rows count from 0, so channel 1 is row 0. The
    // values are Min, Max and Enabled.
    session->SetRangeInfo(1, {10.5, 30, true});
    session->SetRangeInfo(2, {-1, 1, false});
    session->SetAlarmSettings({3, 10, true});
  }
  // The session is closed and released before the box recorder is unhooked and before the base
  // class takes down what the session was built on.
  void TearDown() override {
    session->CloseDevice(false);
    session.reset();
    SetMessageBoxes(nullptr);
    SensorSessionTest::TearDown();
  }
  std::string Text(int row, int column) const { return form.Grid()->item(row, column)->text().toStdString(); }
  // Writes straight into the cell item without opening an editor. The path through an open editor
  // has its own test below.
  void Type(int row, int column, const std::string& text) {
    form.Grid()->item(row, column)->setText(QString::fromStdString(text));
  }
  std::vector<std::string> Boxes() const { return testing::ShownBoxTexts(boxes); }

  // Declared before the session and the form, so it is destroyed after both of them. TearDown also
  // clears the global pointer to it.
  TNonInteractiveMessageBoxes boxes;
  std::unique_ptr<TSensorSessionItem> session;
  TFormSensorRange form;
};

TEST_F(SensorRangeFormTest, ShowsEveryChannelAndFitsItsHeight) {
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "[A] Sensor Warnings");
  ASSERT_EQ(form.Grid()->rowCount(), 4);  // and the title row
  EXPECT_EQ(form.GetRangeCount(), 4);
  EXPECT_EQ(Text(0, 0), "1");
  EXPECT_EQ(Text(0, 1), "Voltage");
  EXPECT_EQ(Text(0, 2), "10,5 V");
  EXPECT_EQ(Text(0, 3), "30 V");
  EXPECT_EQ(Text(0, 4), "Yes");
  EXPECT_EQ(Text(1, 2), "-1 V");
  EXPECT_EQ(Text(1, 4), "No");
  EXPECT_EQ(form.RepeatCountInput()->text().toStdString(), "3");
  EXPECT_EQ(form.IdleTimeInput()->text().toStdString(), "10");
  EXPECT_TRUE(form.AddLogBox()->isChecked());
  // Every row is visible without scrolling, and the form is as high as its parts.
  EXPECT_EQ(form.Grid()->verticalScrollBar()->maximum(), 0);
  // The item rectangle is in viewport coordinates, so it is compared with the viewport height and
  // not with that of the whole grid. Row 3 is the last of the four.
  const QRect last = form.Grid()->visualItemRect(form.Grid()->item(3, 0));
  EXPECT_LE(last.bottom(), form.Grid()->viewport()->height());
  // Four rows of 24 pixels make 96, plus the header and the frame at top and bottom.
  EXPECT_EQ(form.Grid()->height(),
            form.Grid()->horizontalHeader()->height() + 4 * 24 + 2 * form.Grid()->frameWidth());
  // Only the limits can be selected and edited.
  EXPECT_TRUE(form.Grid()->item(0, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(form.Grid()->item(0, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(form.Grid()->item(0, 4)->flags() & Qt::ItemIsSelectable);
}

TEST_F(SensorRangeFormTest, AClickIntoTheWarningColumnTogglesTheDrawnBox) {
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTableWidget* grid = form.Grid();
  // The rectangle is relative to the viewport, so both the clicks and the grabbed images have to
  // go through the viewport too.
  const QRect cell = grid->visualItemRect(grid->item(1, 4));
  const QImage before = grid->viewport()->grab(cell).toImage();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(Text(1, 4), "Yes");
  const QImage checked = grid->viewport()->grab(cell).toImage();
  EXPECT_NE(before, checked);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(Text(1, 4), "No");
  // The second click must restore exactly the pixels grabbed before the first one, not just the
  // text.
  EXPECT_EQ(grid->viewport()->grab(cell).toImage(), before);
  // A click elsewhere changes nothing.
  form.CellClick(1, 2);
  EXPECT_EQ(Text(1, 4), "No");
}

TEST_F(SensorRangeFormTest, OkTakesTheLimitsAndTheSessionGetsThem) {
  form.InitSession(*session);
  form.show();
  // The leading blank and the unit are dropped when the text is read, which leaves 12.5. The unit
  // typed here is not kept: the reopened dialog shows "12,5 V".
  Type(0, 2, " 12,5 °C");
  Type(0, 3, "12,5");  // Min equal to Max
  Type(2, 2, "4");
  Type(2, 3, "5 V");
  // SetUp gives channel 3 no range, and the one click on its warning cell is what makes it enabled
  // after OK.
  form.CellClick(2, 4);
  form.RepeatCountInput()->setText("5");
  form.IdleTimeInput()->setText("0");
  form.AddLogBox()->setChecked(false);
  form.OkButton()->click();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  const TSensorRangeInfo first = form.GetRangeInfo(1);
  EXPECT_DOUBLE_EQ(first.Min, 12.5);
  EXPECT_DOUBLE_EQ(first.Max, 12.5);
  EXPECT_TRUE(first.Enabled);
  EXPECT_TRUE(form.GetRangeInfo(3).Enabled);
  EXPECT_FALSE(form.GetRangeInfo(2).Enabled);
  // A number beyond the four channels yields a disabled range instead of an error.
  EXPECT_FALSE(form.GetRangeInfo(5).Enabled);  // outside

  // The caller hands the results over; the next use shows them.
  for (int32_t n = 1; n <= form.GetRangeCount(); ++n) session->SetRangeInfo(n, form.GetRangeInfo(n));
  session->SetAlarmSettings(form.GetAlarmSettings());
  EXPECT_EQ(SensorAlarmToText(session->GetAlarmSettings()), "5, 0, False");
  TFormSensorRange again;
  again.InitSession(*session);
  EXPECT_EQ(again.Grid()->item(0, 2)->text().toStdString(), "12,5 V");
  EXPECT_EQ(again.Grid()->item(2, 4)->text().toStdString(), "Yes");
  EXPECT_EQ(again.IdleTimeInput()->text().toStdString(), "0");
}

TEST_F(SensorRangeFormTest, TextStillInTheCellEditorIsTakenByOk) {
  form.InitSession(*session);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTableWidget* grid = form.Grid();
  // Row 3 and column 3 are the upper limit of channel 4, which is read back as Max at the end.
  grid->setCurrentCell(3, 3);
  grid->editItem(grid->item(3, 3));
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  // If the grid itself still had the focus, no editor would be open and the keys typed below would
  // not test the pending edit.
  ASSERT_NE(editor, grid);
  // Selects the old text so that the typed text replaces it instead of being added to it.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "7,25 V");
  // The editor is still open at this point, so the new limit can arrive only if OK commits the
  // pending text before it reads the cells.
  EXPECT_TRUE(form.OkClick());
  EXPECT_DOUBLE_EQ(form.GetRangeInfo(4).Max, 7.25);
}

TEST_F(SensorRangeFormTest, RefusedInputShowsErrorBoxesAndKeepsTheDialogOpen) {
  struct Case {
    int row, column;
    std::string text;
    std::string repeat;
    std::vector<std::string> boxes;
  };
  // Each case breaks one rule: a decimal point where a comma is set, a Min of 5 above the Max of 1
  // that SetUp gave channel 2, and a repeat count that is no number. In the last case the typed
  // limit is valid, so the box can come only from the repeat count.
  const Case cases[] = {
      {0, 2, "12.5 °C", "3", {"[A] Sensor Warnings | Channel 1: Invalid floating point input = 12.5 °C"}},
      {1, 2, "5", "3", {"[A] Sensor Warnings | Channel 2: Min(5) > Max(1)"}},
      {0, 3, "30", "three", {"[A] Sensor Warnings | Invalid integer input three"}},
  };
  for (const Case& c : cases) {
    // Reloading from the session removes the bad cell of the previous case, which would otherwise
    // fail again.
    form.InitSession(*session);
    form.show();
    Type(c.row, c.column, c.text);
    form.RepeatCountInput()->setText(QString::fromStdString(c.repeat));
    // The recorder keeps the boxes of all rounds, so the number shown so far is noted and cut off
    // below, leaving only the boxes of this case.
    const std::size_t shown = boxes.ShownBoxes().size();
    EXPECT_FALSE(form.OkClick());
    std::vector<std::string> fresh = Boxes();
    fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(shown));
    EXPECT_EQ(fresh, c.boxes);
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    form.reject();
  }
  for (const auto& b : boxes.ShownBoxes()) EXPECT_EQ(b.Flags, kMsgBoxIconError);
}

TEST_F(SensorRangeFormTest, ASessionWithoutDeviceLeavesThePreviousGrid) {
  form.InitSession(*session);
  ASSERT_EQ(form.Grid()->rowCount(), 4);
  // This session is never opened, so it has no channels to offer. The title still follows it, with
  // index 2 giving the letter C, while the rows and limits of the first session stay.
  auto other = std::make_unique<TSensorSessionItem>(logId, 2, settings, nullptr, Recorder());
  other->SetOpenParams("DemoSensor", 8, 0x00FF00, "");
  form.InitSession(*other);
  EXPECT_EQ(form.windowTitle().toStdString(), "[C] Sensor Warnings");
  EXPECT_EQ(form.Grid()->rowCount(), 4);
  EXPECT_EQ(form.Grid()->item(0, 2)->text().toStdString(), "10,5 V");
}

}  // namespace
}  // namespace zrv
