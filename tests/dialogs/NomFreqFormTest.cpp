// The nominal frequency and calibration dialog offscreen on a "DemoData"
// counter session: the texts and range of mode 0 with an FHR channel, the
// copy and apply rules, the refusals of "Ok", and mode 1 with its editing
// conditions and the calibration fold.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "dialogs/DialogTestSupport.h"
#include "dialogs/NomFreqForm.h"
#include "foundation/ZRV_Common.h"

namespace zrv {
namespace {

// Drives a grid dialog that edits one number per channel, in two modes that share the same rows,
// copy column and Ok handling. The fixture provides a demo counter session; a test changes that
// session first, then calls SetMode and InitSession in this order, because the form loads its
// cells from the session at that point. Edits go in through SetCellText, and OkClick checks them
// from the top row down before GetValue returns them. Message boxes are read from Boxes(). Form
// rows count from 1, while the rows of the Qt grid count from 0.
std::string FHRLine(const std::vector<std::string>& entries) {
  std::string line = "7902; ";
  for (int i = 0; i < 24; ++i) {
    if (i > 0) line += "/";
    // Pads to 24 groups whatever the number of entries: two entries give those two, then 22 times
    // "0;0;0", joined by 23 slashes. Entries past the 24th are dropped.
    line += i < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(i)] : "0;0;0";
  }
  return line;
}

class NomFreqFormTest : public testing::CounterDialogTest {
 protected:
  void SetUp() override {
    CounterDialogTest::SetUp();
    MakeDemoCounter(1, 4);
    // Mode 1 takes its row count from this store and mode 0 from the counter's own. With 3 here
    // against 4 there, a test notices when the form asks the wrong one.
    session->GetVKPData()->BaseSetChannelCount(3);
  }

  TFormNomFreq form;
};

TEST_F(NomFreqFormTest, NominalFrequenciesShowAndComeBack) {
  session->SetNominalFrequency(1, 10e6);
  session->SetNominalFrequency(2, 2000);  // stored outside the range
  session->SetNominalFrequency(3, 131072000);
  form.SetMode(0);
  form.InitSession(*session);
  form.show();
  EXPECT_EQ(form.windowTitle().toStdString(), "[B] Nominal Frequencies");
  EXPECT_EQ(form.ChannelCount(), 4);
  EXPECT_EQ(form.Grid()->rowCount(), 4);
  EXPECT_EQ(form.Grid()->horizontalHeaderItem(1)->text().toStdString(), "Nominal Frequency [Hz]");
  EXPECT_EQ(form.Grid()->horizontalHeaderItem(3)->text().toStdString(), "Current Frequency Avg. [Hz]");
  EXPECT_TRUE(form.CalibPanel()->isHidden());
  EXPECT_EQ(form.ApplyButton()->text().toStdString(), "Apply  to all channels");
  EXPECT_EQ(form.CellText(1, 1), "10,000,000.00000000000");
  // 2000 lies below the 4 kHz limit, so the cell shows dashes instead of a number that Ok would
  // have to refuse.
  EXPECT_EQ(form.CellText(2, 1), "----");
  EXPECT_EQ(form.CellText(3, 1), "131,072,000.00000000000");
  EXPECT_EQ(form.CellText(1, 2), "\u2190");
  EXPECT_TRUE(form.Editable());

  // Thousands separators are accepted on input, as the grid writes them itself: "4,000" comes back
  // as 4000.
  form.SetCellText(4, 1, "4,000");
  ASSERT_TRUE(form.OkClick());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(form.GetValue(1), 10e6);
  EXPECT_EQ(form.GetValue(2), 0) << "---- reads back as 0";
  EXPECT_EQ(form.GetValue(4), 4000);
  // Channel 25 lies past the 24 channels; the getter answers 0 for it.
  EXPECT_EQ(form.GetValue(25), 0);
  TChannelValues values{};
  form.GetValues(values);
  // The array counts from 0, so index 2 holds channel 3.
  EXPECT_EQ(values[2], 131072000);
}

TEST_F(NomFreqFormTest, OkRefusesAndStopsAtTheFirstBadRow) {
  form.SetMode(0);
  form.InitSession(*session);
  struct Case {
    std::string text;
    std::string box;
  };
  // The first two entries sit just outside the limits: 4000 and 131072000 are themselves accepted,
  // 0.1 below or above is not. The third has a valid number in front, but the unit behind it makes
  // the whole text invalid.
  const Case cases[] = {
      {"3999.9", "[B] Nominal Frequencies | Frequency out of range (4kHz ... 130 MHz)"},
      {"131072000.1", "[B] Nominal Frequencies | Frequency out of range (4kHz ... 130 MHz)"},
      {"5 MHz", "[B] Nominal Frequencies | Invalid floating point input 5 MHz"},
  };
  for (const Case& c : cases) {
    // Rows 1 and 3 hold valid values around the bad row 2. Row 1 shows that values are stored
    // while the loop runs, row 3 that nothing after the refusal is stored.
    form.SetCellText(1, 1, "5000");
    form.SetCellText(2, 1, c.text);
    form.SetCellText(3, 1, "6000");
    EXPECT_FALSE(form.OkClick()) << c.text;
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), c.box);
    EXPECT_EQ(form.GetValue(1), 5000) << "earlier rows keep their new values";
    EXPECT_NE(form.GetValue(3), 6000) << "the loop stops at the bad row";
  }
}

TEST_F(NomFreqFormTest, EnterKeepsAnOutOfRangeEntryForOkToRefuse) {
  form.SetMode(0);
  form.InitSession(*session);
  // Written back as "----" it would read as 0 and pass "Ok" silently.
  form.SetCellText(1, 1, "131072000.1");
  EXPECT_EQ(form.CellText(1, 1), "131072000.1");
  // An entry within the range is rewritten in the display format at once, unlike the one in row 1,
  // which stays as typed and makes Ok fail below.
  form.SetCellText(2, 1, "8000");
  EXPECT_EQ(form.CellText(2, 1), "8,000.00000000000");
  EXPECT_FALSE(form.OkClick());
}

TEST_F(NomFreqFormTest, FHRChannelsAreSkippedAndCannotBeSelected) {
  session->AddDeviceFHRData(FHRLine({"0;0;0", "10000000;9999000;1"}));
  // Guards the setup: the second group of the line belongs to channel 2, and without its enabled
  // flag the checks below would test an ordinary row.
  ASSERT_TRUE(session->GetFHRChannelSettings(2).Enabled);
  form.SetMode(0);
  form.InitSession(*session);
  EXPECT_FALSE(form.CellEditable(2));
  EXPECT_FALSE(form.SelectCell(2, 1));
  EXPECT_TRUE(form.SelectCell(1, 1));
  const std::string fhrText = form.CellText(2, 1);

  // Apply copies from the current cell, so the selection has to be set first. Grid row 0 is form
  // row 1, while the column number is the same in both.
  form.Grid()->setCurrentCell(0, 1);
  form.SetCellText(1, 1, "5,000,000");
  EXPECT_EQ(form.CellText(1, 1), "5,000,000.00000000000");
  form.ApplyClick();
  EXPECT_EQ(form.CellText(3, 1), "5,000,000.00000000000");
  EXPECT_EQ(form.CellText(4, 1), "5,000,000.00000000000");
  // Apply filled rows 3 and 4 but passed over the FHR row between the source and them.
  EXPECT_EQ(form.CellText(2, 1), fhrText);

  // The title of the arrow column copies every current value, FHR rows too.
  form.CopyAllClick();
  for (int32_t r = 1; r <= 4; ++r) EXPECT_EQ(form.CellText(r, 1), form.CellText(r, 3)) << r;
}

TEST_F(NomFreqFormTest, AnFHRChannelIsMarkedGoldenrod) {
  session->AddDeviceFHRData(FHRLine({"0;0;0", "10000000;9999000;1"}));
  form.SetMode(0);
  form.InitSession(*session);
  form.show();
  // The pixels are read from a grab of the viewport, so the window must be up and laid out before
  // the cell rectangles are taken.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QImage image = form.Grid()->viewport()->grab().toImage();
  // Grid row 1 is channel 2, the FHR channel; grid row 2 is channel 3, an ordinary one for
  // comparison.
  const QRect fhr = form.Grid()->visualItemRect(form.Grid()->item(1, 1));
  const QRect plain = form.Grid()->visualItemRect(form.Grid()->item(2, 1));
  EXPECT_EQ(image.pixelColor(fhr.left() + 2, fhr.center().y()), QColor(0xDA, 0xA5, 0x20));
  EXPECT_NE(image.pixelColor(plain.left() + 2, plain.center().y()), QColor(0xDA, 0xA5, 0x20));
}

TEST_F(NomFreqFormTest, ArrowCellAndLeftKeyCopyTheCurrentValue) {
  session->SetNominalFrequency(1, 10e6);
  form.SetMode(0);
  form.InitSession(*session);
  EXPECT_EQ(form.CellText(1, 3), "0");
  // Selecting the arrow cell acts as a button: it copies column 3 into column 1 and returns false,
  // so the cell is not selected. Here 10,000,000 gives way to the current value "0".
  EXPECT_FALSE(form.SelectCell(1, 2));
  EXPECT_EQ(form.CellText(1, 1), "0");
  form.SetCellText(2, 1, "7000");
  // The key takes the row as its argument and ends in the same copy: 7000 becomes "0".
  form.CopyCurrentKey(2);
  EXPECT_EQ(form.CellText(2, 1), "0");
}

TEST_F(NomFreqFormTest, AStoreWithoutChannelsShowsTwentyFourRowsWithAScrollBar) {
  // With no channels in the store the form falls back to the full 24 rows instead of an empty
  // grid.
  session->GetQMJData()->BaseSetChannelCount(0);
  form.SetMode(0);
  form.InitSession(*session);
  EXPECT_EQ(form.ChannelCount(), 24);
  EXPECT_EQ(form.Grid()->rowCount(), 24);
  EXPECT_EQ(form.Grid()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(NomFreqFormTest, GlobalDefinitionsOnlyWithTheExpertPanel) {
  form.SetMode(0);
  form.SetAllDevices(true);
  // The request is remembered but hidden while the expert panel is off: the getter says false here
  // and true once SetProfiMode(true) is called, without a second request.
  EXPECT_FALSE(form.GetAllDevices());
  form.SetProfiMode(true);
  EXPECT_TRUE(form.GetAllDevices());
  form.SetMode(1);
  EXPECT_FALSE(form.GetAllDevices());
}

class CalibrationFormTest : public NomFreqFormTest {
 protected:
  // Brings the session into one state and loads the form in mode 1. The order matters: device data
  // must be in place before its use is switched on, and InitSession comes last because it reads
  // the outcome.
  void Prepare(int32_t firmware, bool deviceData, bool use) {
    session->SetFirmwareValue(firmware);
    // The values behind the line number belong to channels 1 to 3: 0 for the reference, then 3 and
    // 4, which the grid shows as "3.000" and "4.000".
    if (deviceData) session->GetVKPData()->AddCalibration("7901;0;3;4");
    session->SetUseDeviceCalibration(use);
    // Applying a calibration resets the store: its inputs come afterwards.
    session->GetVKPData()->BaseSetChannelCount(3);
    form.SetMode(1);
    form.InitSession(*session);
  }
};

TEST_F(CalibrationFormTest, EditableOnlyWithDeviceDataFirmwareAndTheBox) {
  struct Case {
    int32_t firmware;
    bool deviceData, use, editable;
  };
  // The first case meets the three conditions, and each other case breaks just one. Firmware 60
  // and 61 are the two sides of the limit, since more than 60 is needed.
  const Case cases[] = {
      {61, true, true, true},
      {60, true, true, false},
      {61, false, true, false},
      {61, true, false, false},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh session, otherwise the calibration line of an earlier case would
    // still count as device data.
    session = MakeCounter("DemoData", ctDemoNone, 1);
    Prepare(c.firmware, c.deviceData, c.use);
    EXPECT_EQ(form.Editable(), c.editable) << c.firmware << c.deviceData << c.use;
    EXPECT_EQ(form.WriteDevice(), c.firmware > 60);
    EXPECT_EQ(form.CellEditable(2), c.editable);
    EXPECT_FALSE(form.CellEditable(1)) << "the reference";
  }
}

TEST_F(CalibrationFormTest, ReferenceRowAndFold) {
  Prepare(61, true, true);
  EXPECT_EQ(form.windowTitle().toStdString(), "[B] Calibration Values");
  EXPECT_EQ(form.ChannelCount(), 3);
  EXPECT_FALSE(form.CalibPanel()->isHidden());
  EXPECT_TRUE(form.UseDeviceCalib());
  // The reference row has no arrow, as there is nothing to copy into it.
  EXPECT_EQ(form.CellText(1, 2), "");
  EXPECT_EQ(form.CellText(2, 1), "3.000");
  EXPECT_EQ(form.CellText(3, 1), "4.000");
  EXPECT_FALSE(form.SelectCell(1, 1));

  form.Grid()->setCurrentCell(1, 1);
  form.SetCellText(2, 1, "600000000");
  form.ApplyClick();
  EXPECT_EQ(form.CellText(1, 1), "0") << "Apply skips the reference";
  EXPECT_EQ(form.CellText(2, 1), "600000000.000");
  // The cells still show the value as entered; folding happens in Ok, not while editing or
  // applying.
  EXPECT_EQ(form.CellText(3, 1), "600000000.000");
  ASSERT_TRUE(form.OkClick());
  // 6e8 lies above 5e8, so one full turn of 1e9 is taken off: 6e8 - 1e9 = -4e8.
  EXPECT_EQ(form.GetValue(2), -4e8) << "folded into +-5e8";
  EXPECT_EQ(form.GetValue(3), -4e8);

  Prepare(61, false, true);
  // A value of a full 1e9 is refused and not folded to 0.
  form.SetCellText(2, 1, "1000000000");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(Boxes().back(), "[B] Calibration Values | Calibration value 1000000000 out of range");
}

TEST_F(CalibrationFormTest, UncheckingReloadsTheDeviceValuesReadOnly) {
  Prepare(61, true, true);
  form.SetCellText(2, 1, "99");
  form.UseDeviceCalibBox()->setChecked(false);
  // In Qt setChecked does not emit clicked, so the handler is called by hand after the box has
  // changed.
  form.UseDeviceCalibClick();
  EXPECT_FALSE(form.Editable());
  EXPECT_EQ(form.CellText(2, 1), "3.000");
  EXPECT_FALSE(form.CellEditable(2));
  EXPECT_FALSE(form.SelectCell(2, 2)) << "no copy while read-only";
  // An arrow cell returns false even when it copies, so the unchanged text is the real proof that
  // nothing was copied.
  EXPECT_EQ(form.CellText(2, 1), "3.000");
}

}  // namespace
}  // namespace zrv
