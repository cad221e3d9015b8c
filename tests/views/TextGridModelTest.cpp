// The value grid's state without a screen, driven by a fake store: the row
// map rebuilt only when the number of shown channels changes, the columns
// and their captions (" (-)" for an unavailable type), one display update
// (alignment, alarm prefix only in the frequency columns of real channels,
// a failing store), the font fitting applied to the grid.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/Format.h"
#include "views/TextGridModel.h"

namespace zrv {
namespace {

class TFakeValues : public ITextGridValues {
 public:
  int32_t ChannelCount(bool virtualChannels) override { return virtualChannels ? virtualCount : count; }
  std::string ValueString(int32_t type, int32_t channel, bool virtualChannels) override {
    ++reads;
    if (throwAt == std::make_pair(type, channel)) throw std::runtime_error("store gone");
    const auto it = texts.find({type, channel});
    return (virtualChannels ? "v" : "") + (it == texts.end() ? std::string() : it->second);
  }
  std::string Caption(int32_t type, bool shortForm) override {
    return (shortForm ? "S" : "Type ") + std::to_string(type);
  }
  bool IsValueTypeAvailable(int32_t type) override { return type != unavailable; }
  bool IsClockAlarm(int32_t channel) override { return channel == alarmChannel; }

  int32_t count = 4;
  int32_t virtualCount = 2;
  std::map<std::pair<int32_t, int32_t>, std::string> texts;
  int32_t unavailable = -1;
  int32_t alarmChannel = 0;
  std::pair<int32_t, int32_t> throwAt{-1, -1};
  int reads = 0;
};

class TFixedMeasurer : public ITextMeasurer {
 public:
  int32_t TextWidth(const std::string& text, int32_t size) const override {
    return static_cast<int32_t>(text.size()) * size / 2;
  }
};

TTavro_ChannelData Channels(int32_t count) {
  TTavro_ChannelData table;
  table.Init(0);
  table.Count = count;
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    table.SetId(k, "C" + std::to_string(k));
    table.SetColor(k, static_cast<TColor>(k));
    table.SetEnabled(k, true);
  }
  return table;
}

class TextGridModelTest : public ::testing::Test {
 protected:
  void Shown(std::initializer_list<int32_t> slots) {
    model.ColumnEnabled = {};
    for (const int32_t s : slots) model.ColumnEnabled[static_cast<std::size_t>(s - 1)] = true;
    model.SetColumnCount(&values, false);
  }
  void Update(bool virtualChannels = false) {
    model.UpdateValues(values, values.ChannelCount(virtualChannels), virtualChannels, channels, ',',
                       measurer);
  }

  TTextGridModel model{"TTextChild[1]"};
  TFakeValues values;
  TTavro_ChannelData channels = Channels(24);
  TFixedMeasurer measurer;
};

TEST_F(TextGridModelTest, RowsFollowTheShownChannels) {
  EXPECT_FALSE(model.SetChannelCount(0, channels));
  EXPECT_FALSE(model.SetChannelCount(25, channels));
  EXPECT_FALSE(model.RowsInitialised);
  channels.SetEnabled(2, false);
  ASSERT_TRUE(model.SetChannelCount(4, channels));
  EXPECT_EQ(model.RowCount(), 4);
  EXPECT_EQ(model.Cell(0, 1), "C1");
  EXPECT_EQ(model.Cell(0, 2), "C3");
  EXPECT_EQ(model.Cell(0, 3), "C4");
  EXPECT_EQ(model.Colors[2], 3u);
  EXPECT_EQ(model.ChannelRow[2], 0);
  EXPECT_EQ(model.ChannelRow[3], 2);
  EXPECT_EQ(model.RowToChannel(2), 3);
  EXPECT_EQ(model.RowToChannel(7), 0);
  // Row 0 belongs to every hidden channel: the highest and the lowest.
  EXPECT_EQ(model.RowToChannel(0), 24);
  EXPECT_EQ(model.LowestRowChannel(0), 2);

  // The same number of rows: ids and map stay, even for other channels.
  model.ResizeNeeded = false;
  channels.SetEnabled(2, true);
  channels.SetEnabled(4, false);
  EXPECT_FALSE(model.SetChannelCount(4, channels));
  EXPECT_EQ(model.Cell(0, 3), "C4");
  EXPECT_FALSE(model.ResizeNeeded);
  // Another number: rebuilt, the rows below move up.
  channels.SetEnabled(1, false);
  ASSERT_TRUE(model.SetChannelCount(4, channels));
  EXPECT_EQ(model.RowCount(), 3);
  EXPECT_EQ(model.Cell(0, 1), "C2");
  EXPECT_EQ(model.Cell(0, 2), "C3");
  EXPECT_TRUE(model.ResizeNeeded);

  // Virtual channels: ids and colours change row by row, the map stays.
  TTavro_ChannelData virt = Channels(24);
  virt.SetId(1, "V1");
  virt.SetId(2, "V2");
  model.SetVirtualRows(virt);
  EXPECT_EQ(model.Cell(0, 1), "V1");
  EXPECT_EQ(model.Cell(0, 2), "V2");
  EXPECT_EQ(model.ChannelRow[2], 1);
}

TEST_F(TextGridModelTest, ColumnsAndCaptions) {
  values.unavailable = 0;
  Shown({1, 3});
  EXPECT_EQ(model.ColCount(), 3);
  EXPECT_EQ(model.Cell(0, 0), "+");
  EXPECT_EQ(model.Cell(1, 0), "Type 0 (-)");
  EXPECT_EQ(model.Cell(2, 0), "Type 2");
  EXPECT_TRUE(model.CaptionUnavailable);
  EXPECT_TRUE(model.ResizeNeeded);
  EXPECT_EQ(model.ColumnIndex, (std::array<int32_t, 6>{1, 0, 2, 0, 0, 0}));
  EXPECT_EQ(model.ColumnToType(2), 3);
  EXPECT_EQ(model.ColumnToType(0), 0);
  EXPECT_EQ(model.ColumnToType(5), 0);
  EXPECT_EQ(model.ColumnCaption(&values, 3, true), "S2");
  EXPECT_EQ(model.ColumnCaption(nullptr, 3, false), "");

  // No slot shown: only the id column.
  Shown({});
  EXPECT_EQ(model.ColCount(), 1);
  EXPECT_FALSE(model.CaptionUnavailable);
}

TEST_F(TextGridModelTest, DisplayUpdateAlignsAndMarksAlarms) {
  Shown({3, 6});
  values.texts = {{{2, 1}, "10000000.5"}, {{2, 2}, "9999999.25"}, {{5, 1}, "1.0"}, {{5, 2}, " 2.5\n"}};
  values.alarmChannel = 2;
  values.count = 2;
  model.SetChannelCount(2, channels);
  Update();
  EXPECT_EQ(model.Cell(1, 1), " 10000000,5");
  EXPECT_EQ(model.Cell(1, 2), "A9999999,25");
  EXPECT_EQ(model.Cell(2, 1), " 1,0");
  EXPECT_EQ(model.Cell(2, 2), " 2,5");  // residuals carry no alarm
  // The next update: one decimal less is padded to the widest seen.
  Update();
  EXPECT_EQ(model.Cell(1, 1), " 10000000,5" + std::string(PadBlankCount(5, 5), ' '));
  EXPECT_EQ(model.Widths[2].MaxChars, 11);  // slot 3: lead 9, decimals 2
  // A steady display writes nothing and needs no repaint.
  EXPECT_TRUE(model.TakeChanged());
  const int readsBefore = values.reads;
  Update();
  EXPECT_FALSE(model.TakeChanged());
  EXPECT_EQ(values.reads - readsBefore, 4);  // one value text per shown cell

  // Virtual channels: no alarm marks, the virtual texts.
  values.alarmChannel = 1;
  Update(true);
  EXPECT_EQ(model.Cell(1, 1).substr(0, 4), " v10");
  EXPECT_EQ(model.Cell(1, 1).front(), ' ');

  // A disabled channel is skipped, the next takes its row.
  channels.SetEnabled(1, false);
  model.SetChannelCount(2, channels);
  values.alarmChannel = 0;
  Update();
  EXPECT_EQ(model.RowCount(), 2);
  EXPECT_EQ(model.Cell(1, 1).substr(0, 11), " 9999999,25");
}

TEST_F(TextGridModelTest, UnavailableTypeKeepsTheFittingRunning) {
  values.unavailable = 5;
  Shown({3, 6});
  model.SetChannelCount(4, channels);
  model.DoSizeChanged(&values, false, measurer, 385, false);
  EXPECT_FALSE(model.ResizeNeeded);
  EXPECT_TRUE(model.CaptionUnavailable);
  Update();
  EXPECT_TRUE(model.ResizeNeeded);
  EXPECT_FALSE(model.CaptionUnavailable);
  model.DoSizeChanged(&values, false, measurer, 385, false);
  Update();
  EXPECT_TRUE(model.ResizeNeeded);  // again on every update

  values.unavailable = -1;
  model.DoSizeChanged(&values, false, measurer, 385, false);
  EXPECT_EQ(model.Cell(2, 0), "Type 5");  // the mark goes with the fitting
  Update();
  EXPECT_FALSE(model.ResizeNeeded);
}

TEST_F(TextGridModelTest, FittingSizesTheGrid) {
  Shown({3});
  model.SetChannelCount(3, channels);
  model.DoSizeChanged(&values, false, measurer, 400, false);
  const int32_t f = model.FontSize;
  EXPECT_EQ(model.ColWidth(0), FixedColumnWidth(f));
  EXPECT_EQ(model.RowHeight(1), static_cast<int32_t>(RoundBankers(1.6 * f)));
  EXPECT_EQ(model.RowHeight(0), static_cast<int32_t>(RoundBankers(1.6 * model.CaptionFontSize)));
  // The columns fill the client width: id column, value column, 3 grid lines.
  EXPECT_EQ(model.ColWidth(0) + model.ColWidth(1) + 3, 400);
  // Nothing to do until something flags it.
  model.SetColWidth(1, 5);
  model.DoSizeChanged(&values, false, measurer, 400, false);
  EXPECT_EQ(model.ColWidth(1), 5);
}

TEST_F(TextGridModelTest, AFailingStoreEndsTheUpdate) {
  Shown({1, 3});
  values.texts = {{{0, 1}, "1.5"}, {{2, 1}, "2.5"}, {{0, 2}, "3.5"}};
  model.SetChannelCount(2, channels);
  Update();
  values.texts[{0, 2}] = "4.5";
  values.texts[{0, 1}] = "9.5";
  values.throwAt = {2, 1};
  EXPECT_THROW(Update(), std::runtime_error);
  EXPECT_EQ(model.Cell(1, 1), " 9,5");  // written before the failure
  EXPECT_EQ(model.Cell(1, 2), " 3,5");  // the rest stays as it was

  // A failing caption leaves the columns as far as they were built.
  values.throwAt = {-1, -1};
  struct TThrowingCaptions : TFakeValues {
    std::string Caption(int32_t, bool) override { throw std::runtime_error("no header"); }
  } broken;
  EXPECT_NO_THROW(model.SetColumnCount(&broken, false));
  EXPECT_EQ(model.ColCount(), 3);
}

TEST_F(TextGridModelTest, NoConnectionClearsTheValues) {
  Shown({1, 3});
  values.texts = {{{0, 1}, "1.5"}, {{2, 2}, "2.5"}};
  model.SetChannelCount(2, channels);
  Update();
  model.ClearValues(" no connection");
  EXPECT_EQ(model.Cell(1, 1), " no connection");
  EXPECT_EQ(model.Cell(2, 2), "");
  EXPECT_EQ(model.Cell(0, 1), "C1");
  EXPECT_FALSE(model.SetCell(9, 9, "x"));
  EXPECT_EQ(model.Cell(9, 9), "");
}

}  // namespace
}  // namespace zrv
