// The message window's rows without a screen, from message lists made here
// with times from a manual clock: the limit with date rows (150 entries on
// one day give 100 rows, two days 101), blanked repeated times, repeat
// counts, letters and colours, the kind mask, the limit's changes and the
// rule that only new errors and warnings bring the window up. Rows are
// copies: they stay valid when the list goes away.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "views/MessageRows.h"

namespace zrv {
namespace {

class MessageRowsTest : public ::testing::Test {
 protected:
  // A message at the clock's time; the clock moves on by stepMs.
  TMessageItem& Add(const std::string& text, uint8_t kind = mkError, int32_t source = 0,
                    int64_t stepMs = 1000) {
    TMessageItem item;
    item.Source = source;
    item.Colour = source >= 0 ? 0x00FF00 : 0xFFFFFF;
    item.Text = text;
    item.Kind = kind;
    item.Code = 7;
    item.Time = Now();
    clock.AdvanceMs(stepMs);
    items.push_back(item);
    return items.back();
  }
  bool Update() { return model.Update(TMessageSpanList(items)); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TMessageRow& r : model.Rows()) texts.push_back((r.IsDate ? "D " : "M ") + r.Text);
    return texts;
  }

  ManualClock clock{46000.5};  // 2025-12-08 12:00
  ScopedClock scoped{clock};
  std::vector<TMessageItem> items;
  TMessageRowModel model;
};

TEST_F(MessageRowsTest, LimitCountsDateRows) {
  ASSERT_TRUE(model.SetLimit(100));
  for (int i = 1; i <= 150; ++i) Add("m" + std::to_string(i));
  Update();
  ASSERT_EQ(model.Rows().size(), 100u);
  EXPECT_TRUE(model.Rows()[0].IsDate);
  EXPECT_EQ(model.Rows()[0].Text, MessageDateText(items[0].Time));
  EXPECT_EQ(model.Rows()[1].Text, "m52");  // the 99 newest, oldest first
  EXPECT_EQ(model.Rows()[99].Text, "m150");
  EXPECT_EQ(model.LastCount(), 150);

  // Two days: 99 rows counted (a date row and 98 messages), the next older
  // entry adds its date row too, which takes the count past the limit.
  items.clear();
  clock.SetLocalNow(46000.0 + 23.0 / 24);  // 23:00
  Add("older", mkError, 0, 0);
  Add("old day", mkError, 0, 3600 * 1000);
  for (int i = 1; i <= 98; ++i) Add("n" + std::to_string(i));
  Update();
  ASSERT_EQ(model.Rows().size(), 101u);
  EXPECT_EQ(Texts()[0], "D " + MessageDateText(46000.5));
  EXPECT_EQ(Texts()[1], "M old day");
  EXPECT_EQ(Texts()[2], "D " + MessageDateText(46001.5));
  EXPECT_EQ(Texts()[3], "M n1");

  // No limit: everything.
  model.SetLimit(0);
  for (int i = 0; i < 150; ++i) Add("x");
  Update();
  EXPECT_EQ(model.Rows().size(), 252u);  // 250 messages on two days
}

TEST_F(MessageRowsTest, RowTexts) {
  Add("first", mkError, 0, 0);
  Add("same second", mkWarning, 2, 1000);
  Add("repeated", mkInfo, -2, 0).RepeatCount = 3;
  Add("bold", mkInfo, 1, 0).Code = kBoldMessageCode;
  Update();
  const auto& rows = model.Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].Letter, "A");
  EXPECT_EQ(rows[1].Time, MessageTimeText(items[0].Time));
  EXPECT_EQ(rows[1].TextColor(), kMessageErrorColor);
  EXPECT_EQ(rows[2].Letter, "C");
  EXPECT_EQ(rows[2].Time, "");  // the same time as the row above
  EXPECT_EQ(rows[2].TextColor(), kMessageWarningColor);
  EXPECT_EQ(rows[3].Letter, " ");
  EXPECT_EQ(rows[3].Colour, 0xFFFFFFu);
  EXPECT_EQ(rows[3].Text, "repeated (3)");
  EXPECT_EQ(rows[3].Time, MessageTimeText(items[2].Time));
  EXPECT_EQ(rows[3].TextColor(), kMessageTextColor);
  EXPECT_TRUE(rows[4].Bold());
  EXPECT_FALSE(rows[3].Bold());
  EXPECT_EQ(rows[1].Colour, 0x00FF00u);

  // The rows keep their texts when the list's items go away.
  const std::vector<TMessageRow> kept = rows;
  items.clear();
  EXPECT_EQ(model.Rows(), kept);
  Update();
  EXPECT_TRUE(model.Rows().empty());
}

TEST_F(MessageRowsTest, KindMaskAndBringingUp) {
  Add("info", mkInfo);
  EXPECT_FALSE(Update());  // infos never bring the window up
  Add("warning", mkWarning);
  Add("info", mkInfo);
  EXPECT_TRUE(Update());   // a warning among the new entries
  EXPECT_FALSE(Update());  // nothing new
  model.KindMask = 1 << mkInfo;
  Add("error", mkError);
  EXPECT_FALSE(Update());  // errors are not shown
  EXPECT_EQ(Texts(), (std::vector<std::string>{"D " + MessageDateText(items[0].Time), "M info", "M info"}));
  model.KindMask = 7;
  Add("error", mkError);
  items.erase(items.begin());  // the main window dropped an entry
  EXPECT_FALSE(Update());      // the count did not grow
}

TEST_F(MessageRowsTest, Limits) {
  for (int i = 0; i < 20; ++i) Add("m" + std::to_string(i));
  Update();
  EXPECT_FALSE(model.SetLimit(-1));
  EXPECT_EQ(model.Limit(), 0);
  EXPECT_TRUE(model.SetLimit(0));
  EXPECT_EQ(model.Rows().size(), 21u);
  EXPECT_TRUE(model.SetLimit(10));
  ASSERT_EQ(model.Rows().size(), 10u);  // from the top
  EXPECT_EQ(model.Rows().back().Text, "m19");
  EXPECT_FALSE(model.Rows().front().IsDate);
  EXPECT_TRUE(model.SetLimit(50));
  EXPECT_EQ(model.Rows().size(), 10u);
}

// A device notice is listed in the form the session reports it: its report
// line, the report id in front (glued to a version text, "; " before other
// texts), as saved messages and notification mails carry it; only the big
// message window cuts the id off.
TEST_F(MessageRowsTest, DeviceNoticesKeepTheirReportLine) {
  const char* const lines[] = {"7001VERSION QMJ2 1.15CF 240826 / # 00012345 User 1", "7F51; ReSync 3",
                               "7FF2; Transmit Buffer Overflow"};
  for (const char* line : lines) Add(line, mkInfo);
  items[2].Kind = mkError;
  items[2].RepeatCount = 2;
  Update();
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"D " + MessageDateText(items[0].Time), std::string("M ") + lines[0],
                                      std::string("M ") + lines[1], std::string("M ") + lines[2] + " (2)"}));
}

}  // namespace
}  // namespace zrv
