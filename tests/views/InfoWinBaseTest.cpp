// The info window's rules without a window: interval trimming, the panels
// each kind of source offers, the PPI offset checks and steps, the keys of
// the offset edit, the status and caption texts, the layout of panels and
// log boxes, and the default place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/InfoWinBase.h"

namespace zrv {
namespace {

TEST(InfoWinBase, IntervalsAreTrimmedToTheDevicesRates) {
  struct Case {
    // Both ends are inclusive indexes into a ladder of 14 intervals, 0 for 1 ms to 13 for 20 s.
    int32_t lowest, highest;
    int32_t offset;
    std::vector<std::string> first2;  // first and last entry
    // The count is highest - lowest + 1 after clamping: 2 to 11 gives 10 entries, and -3 to 40
    // becomes 0 to 13 and gives 14.
    std::size_t count;
  };
  const Case cases[] = {
      {0, 13, 0, {"  1ms", "  20s"}, 14},   // a counter
      {2, 11, 2, {"  5ms", "   5s"}, 10},   // a device from 5 ms to 5 s
      {6, 13, 6, {"100ms", "  20s"}, 8},    // a sensor
      {-3, 40, 0, {"  1ms", "  20s"}, 14},  // indexes off the ladder are clamped
      {13, 13, 13, {"  20s", "  20s"}, 1},
  };
  for (const Case& c : cases) {
    const TInfoRateEntries e = InfoRateEntries(c.lowest, c.highest);
    EXPECT_EQ(e.Offset, c.offset) << c.lowest;
    ASSERT_EQ(e.Entries.size(), c.count) << c.lowest;
    EXPECT_EQ(e.Entries.front(), c.first2[0]) << c.lowest;
    EXPECT_EQ(e.Entries.back(), c.first2[1]) << c.lowest;
  }
  EXPECT_TRUE(InfoRateEntries(9, 4).Entries.empty()) << "a range upside down offers nothing";

  const TInfoRateEntries e = InfoRateEntries(2, 11);
  EXPECT_EQ(InfoRateEntryOf(2, e), 0) << "the first entry is rate index 2";
  // The list position is the rate index minus the offset, 11 - 2 = 9. An index outside the trimmed
  // range gives -1, which must not be used as a list position.
  EXPECT_EQ(InfoRateEntryOf(11, e), 9);
  EXPECT_EQ(InfoRateEntryOf(1, e), -1);
  EXPECT_EQ(InfoRateEntryOf(12, e), -1);
  EXPECT_EQ(InfoRateEntryOf(255, e), -1);
}

// Panels 1..7 as a string ('x' offered, '.' not), PanelIntern allowed, the
// sync controls and the number of offered panels.
std::string Present(const TInfoPanelPlan& p) {
  // Character i of the string is panel i + 1, as the plan is indexed by panel number from 1.
  // "xxxx.xx" thus offers every panel except 5.
  std::string s;
  for (int32_t id = 1; id <= 7; ++id) s += p.Present[id] ? 'x' : '.';
  return s;
}

TEST(InfoWinBase, PanelsPerKindOfSource) {
  struct Case {
    const char* what;
    uint8_t kind;
    bool qmjOnly, vkpOnly, ppi;
    const char* present;
    bool intern, sync;
  };
  // The PPI flag adds panel 7 and nothing else, as the first two rows show. A VKP-only counter
  // keeps just panels 4 and 6 and loses the sync controls, while the sensors also lose the intern
  // panel.
  const Case cases[] = {
      {"counter", 0, false, false, false, "xxxx.x.", true, true},
      {"counter with PPI", 0, false, false, true, "xxxx.xx", true, true},
      {"QMJ-only counter", 0, true, false, true, "xxxx.xx", true, true},
      {"VKP-only counter", 0, false, true, false, "...x.x.", true, false},
      {"TCW122B sensor", 1, false, false, false, ".x.x.x.", false, false},
      {"LabJack sensor", 2, false, false, false, ".x.x.x.", false, false},
      {"raw QMJ device", 3, false, false, false, "xxxx.x.", true, true},
      {"YDW device", 4, false, false, false, "xx.x.x.", true, true},
  };
  for (const Case& c : cases) {
    const TInfoPanelPlan p = InfoPanelPlan(c.kind, c.qmjOnly, c.vkpOnly, c.ppi);
    EXPECT_EQ(Present(p), c.present) << c.what;
    EXPECT_EQ(p.InternAllowed, c.intern) << c.what;
    EXPECT_EQ(p.SyncControls, c.sync) << c.what;
    // "Show less" appears exactly when every offered panel shows: a count
    // above the panels that exist would never get there (YDW, raw QMJ).
    int32_t n = 0;
    // The expected count is taken from the string itself, so a new row needs no separate number:
    // "xx.x.x." gives 4.
    for (char ch : std::string(c.present)) n += ch == 'x';
    EXPECT_EQ(p.VisiblePanelCount, n) << c.what;
  }
  // The caption and the tag change together when the number of shown panels equals the number
  // offered.
  EXPECT_EQ(InfoShowButtonState(4, 4).Caption, "Show less");
  EXPECT_EQ(InfoShowButtonState(4, 4).Tag, 1);
  EXPECT_EQ(InfoShowButtonState(3, 4).Caption, "Show all");
  EXPECT_EQ(InfoShowButtonState(3, 4).Tag, 0);
}

TEST(InfoWinBase, PPIoffsetValidation) {
  struct Case {
    const char* text;
    bool ok;
    int16_t value;
  };
  // Accepted are whole numbers from -19999 to 19999 with an optional sign and leading blanks. A
  // trailing blank, a fraction or a second sign is refused, and so is a number too long for the
  // 16-bit result, which must not wrap into the valid range.
  const Case cases[] = {
      {"0", true, 0},        {"19999", true, 19999},    {"-19999", true, -19999},
      {"+12", true, 12},     {"  7", true, 7},          {"-0", true, 0},
      {"20000", false, 0},   {"-20000", false, 0},      {"20001", false, 0},
      {"", false, 0},        {"-", false, 0},           {"1.5", false, 0},
      {"12a", false, 0},     {"abc", false, 0},         {"--1", false, 0},
      {"1234567", false, 0}, {"99999999999", false, 0}, {"1 ", false, 0},
  };
  for (const Case& c : cases) {
    // Both functions are run on each text because they must agree: an empty error goes with a
    // value, and an error, which quotes the text as typed, goes with no value.
    const std::string error = ValidatePPIoffset(c.text);
    if (c.ok) {
      EXPECT_EQ(error, "") << c.text;
      ASSERT_TRUE(ParsePPIoffset(c.text).has_value()) << c.text;
      EXPECT_EQ(*ParsePPIoffset(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(error, std::string("Invalid input PPI offset: ") + c.text);
      EXPECT_FALSE(ParsePPIoffset(c.text).has_value()) << c.text;
    }
  }
  // The buttons stop where the edit stops: -20000 would go out as 0, no offset.
  EXPECT_EQ(StepPPIoffset(19998, 1), std::optional<int16_t>(19999));
  // At the limit the step gives no value at all instead of repeating the old one, so a caller can
  // tell that nothing is to be sent.
  EXPECT_EQ(StepPPIoffset(19999, 1), std::nullopt);
  EXPECT_EQ(StepPPIoffset(-19998, -1), std::optional<int16_t>(-19999));
  EXPECT_EQ(StepPPIoffset(-19999, -1), std::nullopt);
  EXPECT_EQ(StepPPIoffset(0, -1), std::optional<int16_t>(-1));
}

TEST(InfoWinBase, KeysOfTheOffsetEdit) {
  // 8, 13 and 27 are the character codes of Backspace, Enter and Escape. The filter is stricter
  // than ParsePPIoffset: '+' and a blank cannot be typed, though "+12" and "  7" would parse.
  const std::pair<char32_t, TPPIKey> cases[] = {
      {U'0', TPPIKey::Accept}, {U'9', TPPIKey::Accept}, {U'-', TPPIKey::Accept}, {8, TPPIKey::Accept},
      {13, TPPIKey::Enter},    {27, TPPIKey::Escape},   {U'a', TPPIKey::Reject}, {U'+', TPPIKey::Reject},
      {U'.', TPPIKey::Reject}, {U' ', TPPIKey::Reject}, {U'ä', TPPIKey::Reject},
  };
  for (const auto& [ch, kind] : cases) EXPECT_EQ(ClassifyPPIKey(ch), kind) << static_cast<uint32_t>(ch);
}

TEST(InfoWinBase, Texts) {
  EXPECT_EQ(InfoCaption('A', ""), "Info[A]");
  EXPECT_EQ(InfoCaption('C', "Bench"), "Info[C: Bench]");
  EXPECT_EQ(InfoStatusText("12:00:01", 3, 2), "Sync: 12:00:01  Lost: 3  User: 2");
  // A dash replaces an empty sync time and the user value 255, while a lost count of 0 is printed
  // as a number. The next line shows that user 0 is an ordinary value.
  EXPECT_EQ(InfoStatusText("", 0, 255), "Sync: -  Lost: 0  User: -");
  EXPECT_EQ(InfoStatusText("5", 0, 0), "Sync: 5  Lost: 0  User: 0");
  EXPECT_EQ(InfoStatus2Text(4, 2, 1), "QMJ: 4   VKP: 2   LRT: 1");
  // Here 0 and negative numbers both count as absent and print a dash, unlike the lost count
  // above.
  EXPECT_EQ(InfoStatus2Text(0, -1, 0), "QMJ: -   VKP: -   LRT: -");
  EXPECT_EQ(InfoSettingsPrefix(3), "Info_3_");
  EXPECT_EQ(InfoPanelKey("Info_3_", 7), "Info_3_Panel_7");
  // The window's width is taken off the anchor's x, 1200 - 165 = 1035. Index 2 moves it a further
  // 40 left and 40 down, so that windows opened together do not cover each other.
  EXPECT_EQ(InfoDefaultPos({1200, 101}, 165, 0), (TInfoPoint{1035, 101}));
  EXPECT_EQ(InfoDefaultPos({1200, 101}, 165, 2), (TInfoPoint{995, 141}));
}

TEST(InfoWinBase, LayoutStacksWhatIsShown) {
  // Every height left at 0 means that the part is not shown and takes no space, not even a gap.
  TInfoLayoutInput in;
  in.ClientWidth = 165;
  in.Intern = 31;
  in.Panels[1] = 48;
  in.Panels[4] = 60;
  in.Panels[7] = 72;
  in.SyncRow = 25;
  in.ShowButton = 25;
  in.Status = 36;
  const TInfoLayout l = InfoLayout(in);
  // Rectangles are x, y, width, height. The margin and the gaps are 3, so the width is 165 - 6 =
  // 159, and each part starts at the previous y plus its height plus 3: 3 + 31 + 3 = 37, then 37 +
  // 48 + 3 = 88.
  EXPECT_EQ(l.Intern, (TInfoRect{3, 3, 159, 31}));
  EXPECT_EQ(l.Panels[1], (TInfoRect{3, 37, 159, 48}));
  EXPECT_EQ(l.Panels[4], (TInfoRect{3, 88, 159, 60}));
  EXPECT_EQ(l.Panels[7], (TInfoRect{3, 151, 159, 72}));
  // The sync row is shared by two buttons of (159 - 3) / 2 = 78, the second starting at 3 + 78 + 3
  // = 84.
  EXPECT_EQ(l.SyncEnable, (TInfoRect{3, 226, 78, 25}));
  EXPECT_EQ(l.ReCenter, (TInfoRect{84, 226, 78, 25}));
  EXPECT_EQ(l.Show, (TInfoRect{3, 254, 159, 25}));
  EXPECT_EQ(l.Status, (TInfoRect{3, 282, 159, 36}));
  // Only the numbered panels count here; the intern panel does not.
  EXPECT_EQ(l.VisibleCount, 3);
  // The last part ends at 282 + 36 = 318, and the bottom margin of 3 closes the window at 321.
  EXPECT_EQ(l.Height, 321);

  // A sensor: no intern panel, no sync row, no status.
  TInfoLayoutInput sensor;
  sensor.ClientWidth = 165;
  sensor.Panels[2] = 48;
  const TInfoLayout s = InfoLayout(sensor);
  EXPECT_EQ(s.Panels[2], (TInfoRect{3, 3, 159, 48}));
  EXPECT_EQ(s.VisibleCount, 1);
  EXPECT_EQ(s.Height, 54);
}

TEST(InfoWinBase, LogBoxesFillTwoColumns) {
  const TInfoLogBoxLayout three = InfoLogBoxLayout(151, 20, 3);
  ASSERT_EQ(three.Boxes.size(), 3u);
  EXPECT_EQ(three.Boxes[0], (TInfoRect{4, 4, 71, 20}));
  EXPECT_EQ(three.Boxes[1], (TInfoRect{71, 4, 71, 20}));
  // The third box opens a second row in the first column, at 4 + 20 + 4 = 28.
  EXPECT_EQ(three.Boxes[2], (TInfoRect{4, 28, 71, 20}));
  // Each started row takes the box height plus 4, and 4 more close the panel: 2 x 24 + 4 = 52.
  // With no boxes the height is 0, without that border.
  EXPECT_EQ(three.SubPanelHeight, 52);
  EXPECT_EQ(InfoLogBoxLayout(151, 20, 2).SubPanelHeight, 28);
  EXPECT_EQ(InfoLogBoxLayout(151, 20, 0).SubPanelHeight, 0);
  EXPECT_TRUE(InfoLogBoxLayout(151, 20, 0).Boxes.empty());
}

}  // namespace
}  // namespace zrv
