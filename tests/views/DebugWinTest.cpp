// The debug (heartbeat) window: the row texts by table, and the window on
// Qt's offscreen platform bound to a counter whose QMJ store receives
// heartbeat reports: one row per tick, conversion per column, the limit
// that trims the oldest rows, and its settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>
#include <string>

#include "data/QMJ_DataManagement.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "views/DebugWin.h"

namespace zrv {
namespace {

using heartbeat::kColumns;

// Column 0 keeps its text even with its decimal flag set: the "12" of the fourth case would read
// as hex 18, yet it stays "12".
TEST(HeartbeatRows, LinesToCells) {
  std::array<bool, kColumns> hex{};
  std::array<bool, kColumns> dec{};
  dec.fill(true);
  struct Case {
    const char* line;
    const std::array<bool, kColumns>* decimal;
    std::vector<std::string> cells;
  };
  // A false flag shows the field as delivered, a true one converts it, so 0000000A becomes 10. The
  // last line carries 15 fields for 13 columns; the surplus D and E are dropped.
  const Case cases[] = {
      {"", &hex, {}},
      {"    1.234;0000000A;FFFFFFFF", &hex, {"    1.234", "0000000A", "FFFFFFFF"}},
      {"    1.234;0000000A;FFFFFFFF", &dec, {"    1.234", "10", "4294967295"}},
      {"12;zz;00000010", &dec, {"12", "zz", "16"}},  // no hex number: shown as delivered
      {"1;1;2;3;4;5;6;7;8;9;A;B;C;D;E",
       &hex,
       {"1", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C"}},
  };
  for (const Case& c : cases) EXPECT_EQ(heartbeat::ParseLine(c.line, *c.decimal), c.cells) << c.line;
  // The conversions work within 32 bits: 4294967295 is the largest value that fits. One more, or
  // the nine digits 100000000 read as hex, comes back unchanged instead of being cut.
  EXPECT_EQ(heartbeat::DecimalToHex("4294967295"), "FFFFFFFF");
  EXPECT_EQ(heartbeat::DecimalToHex("4294967296"), "4294967296") << "too large: unchanged";
  EXPECT_EQ(heartbeat::HexToDecimal("100000000"), "100000000");
}

TEST(HeartbeatRows, ColumnFormatAndWidths) {
  std::array<bool, kColumns> d{};
  d[1] = d[12] = true;
  // One character per column, with 1 for decimal. When read back, text after the 13th character is
  // ignored, and empty text leaves each flag false.
  EXPECT_EQ(heartbeat::FormatText(d), "0100000000001");
  EXPECT_EQ(heartbeat::ParseFormat("0100000000001xyz"), d);
  EXPECT_EQ(heartbeat::ParseFormat(""), (std::array<bool, kColumns>{}));
  std::vector<int32_t> widths{85, 85, 65};
  // Widths are overwritten in place, so the vector must hold the defaults beforehand. Here x and
  // -3 leave 85 and 65 standing, and 70 has no fourth entry to go to; the vector does not grow.
  heartbeat::ParseWidths("90;x;-3;70", widths);
  EXPECT_EQ(widths, (std::vector<int32_t>{90, 85, 65}));
  EXPECT_EQ(heartbeat::WidthsText({90, 85, 65}), "90;85;65");
}

class DebugWinTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    counter = MakeCounter("DemoData", ctDemoNone, 0);
    // CreateChild returns a raw pointer, which the fixture owns from here on. The counter has to
    // exist first because the window is bound to it.
    window.reset(TMDIChild::CreateChild<TDebugChild>(1, counter, nullptr));
    window->show();
  }
  // The reverse order of SetUp: the window goes before the counter it is bound to.
  void TearDown() override {
    window.reset();
    counter.reset();
    CounterSessionTest::TearDown();
  }
  // A heartbeat report of two words as the device sends it.
  void Report(int64_t ms, const char* w1, const char* w2) {
    counter->GetQMJData()->AddDebugReport(std::string("HB01 ") + w1 + " " + w2, ms);
  }

  std::shared_ptr<testing::TTestCounterSession> counter;
  std::unique_ptr<TDebugChild> window;
};

TEST_F(DebugWinTest, OneRowPerTickAndColumnsToggle) {
  Report(1000, "0000000A", "000000FF");
  Report(2000, "0000000B", "00000100");  // only the latest reaches the window
  window->UpdateDisplay();
  window->UpdateDisplay();  // nothing new: no row
  ASSERT_EQ(window->ListView()->rowCount(), 1);
  EXPECT_EQ(window->Cell(0, 1), "0000000B");
  EXPECT_EQ(window->Cell(0, 2), "00000100");

  // A click flips the column's format and rewrites the rows already shown; rows added later follow
  // the same flag, so 00000010 arrives as 16. The second click restores eight digits with their
  // leading zeros.
  window->ListViewColumnClick(2);
  EXPECT_EQ(window->Cell(0, 2), "256");
  Report(3000, "0000000C", "00000010");
  window->UpdateDisplay();
  EXPECT_EQ(window->Cell(1, 1), "0000000C");
  EXPECT_EQ(window->Cell(1, 2), "16");
  window->ListViewColumnClick(2);
  EXPECT_EQ(window->Cell(0, 2), "00000100");
  EXPECT_EQ(window->Cell(1, 2), "00000010");

  const std::string time = window->Cell(0, 0);
  window->ListViewColumnClick(0);
  EXPECT_TRUE(window->DecimalColumns()[0]);
  EXPECT_EQ(window->Cell(0, 0), time) << "the device time is never converted";

  window->ClearBtnClick();
  EXPECT_EQ(window->ListView()->rowCount(), 0);
}

TEST_F(DebugWinTest, RowsAreTrimmedToTheLimit) {
  window->SetLimit(3);
  for (int i = 1; i <= 5; ++i) window->AddLine(std::to_string(i) + ";00000001");
  ASSERT_EQ(window->ListView()->rowCount(), 3);
  EXPECT_EQ(window->Cell(0, 0), "3") << "the oldest rows go first";
  EXPECT_EQ(window->Cell(2, 0), "5");
  window->SetLimit(1);
  ASSERT_EQ(window->ListView()->rowCount(), 1);
  EXPECT_EQ(window->Cell(0, 0), "5");
  window->SetLimit(0);
  EXPECT_EQ(window->ListView()->rowCount(), 1) << "the newest row always stays";
}

TEST_F(DebugWinTest, LimitInputKeys) {
  EXPECT_TRUE(window->LimitInputKeyPress(Qt::Key_5));
  EXPECT_TRUE(window->LimitInputKeyPress(Qt::Key_Backspace));
  EXPECT_FALSE(window->LimitInputKeyPress(Qt::Key_A));
  EXPECT_FALSE(window->LimitInputKeyPress(Qt::Key_Minus));
  window->LimitInput()->setText("7");
  EXPECT_TRUE(window->LimitInputKeyPress(Qt::Key_Return));
  EXPECT_EQ(window->Limit(), 7);
  window->LimitInput()->setText("42");
  // Escape puts the current limit back into the field, dropping the 42, and returns false like a
  // rejected key.
  EXPECT_FALSE(window->LimitInputKeyPress(Qt::Key_Escape));
  EXPECT_EQ(window->LimitInput()->text().toStdString(), "7");
  EXPECT_EQ(window->Limit(), 7);
  window->LimitInput()->setText("");
  window->LimitInputKeyPress(Qt::Key_Return);
  EXPECT_EQ(window->Limit(), 7) << "an empty field keeps the limit";
}

TEST_F(DebugWinTest, SettingsRoundTrip) {
  window->ListViewColumnClick(3);
  window->ListView()->setColumnWidth(4, 120);
  window->SetLimit(250);
  window->ScrollDown()->setChecked(false);
  // The prefix goes in front of the key names, so windows can share one settings store.
  window->SaveSettings(settings, "DebugChild_1_");
  EXPECT_EQ(settings->ReadString("DebugChild_1_ColumnFormat", ""), "0001000000000");
  EXPECT_EQ(settings->ReadInteger("DebugChild_1_Limit", 0), 250);

  std::unique_ptr<TDebugChild> other(TMDIChild::CreateChild<TDebugChild>(2, counter, nullptr));
  other->ReadSettings(settings, "DebugChild_1_");
  EXPECT_TRUE(other->DecimalColumns()[3]);
  EXPECT_FALSE(other->DecimalColumns()[2]);
  EXPECT_EQ(other->ListView()->columnWidth(4), 120);
  EXPECT_EQ(other->Limit(), 250);
  EXPECT_EQ(other->LimitInput()->text().toStdString(), "250");
  EXPECT_FALSE(other->ScrollDown()->isChecked());

  std::unique_ptr<TDebugChild> fresh(TMDIChild::CreateChild<TDebugChild>(3, counter, nullptr));
  // Nothing was saved under this prefix, so the defaults must appear.
  fresh->ReadSettings(settings, "DebugChild_9_");
  EXPECT_EQ(fresh->Limit(), 100);
  EXPECT_TRUE(fresh->ScrollDown()->isChecked());
  EXPECT_EQ(fresh->ListView()->columnWidth(7), 65);
}

}  // namespace
}  // namespace zrv
