// State of the channel selector without a GUI: the click modes and the order
// of their events, the last-channel guard, what each cell shows, and the
// selector's settings keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/SettingsTestSupport.h"
#include "views/Tavro_ChannelSelection.h"

namespace zrv {
namespace {

// Drives a selection object directly, without a window, and checks what clicks, setters and
// settings do to its channel table and which callbacks they raise. The fixture turns the callbacks
// and the beep into text lines such as "enabled 3 off" in one list, so a single comparison covers
// kind, channel, value and order. Take hands out that list and leaves it empty, so a comparison
// covers what happened since the previous Take, and a bare Take drops the events of setup steps. A
// derived fixture adds a temporary settings file for the tests of the stored keys.
class ChannelSelectionTest : public ::testing::Test {
 protected:
  ChannelSelectionTest() {
    sel.OnChannelEnabled = [this](int32_t c, bool v) { Log("enabled", c, v); };
    sel.OnPersistEnabled = [this](int32_t c, bool v) { Log("persist", c, v); };
    sel.OnChannelSelected = [this](int32_t c, bool v) { Log("selected", c, v); };
    sel.Beep = [this] { events.push_back("beep"); };
  }
  void Log(const char* what, int32_t c, bool v) {
    events.push_back(std::string(what) + " " + std::to_string(c) + (v ? " on" : " off"));
  }
  std::vector<std::string> Take() { return std::exchange(events, {}); }
  // Writes the flags straight into the table instead of going through SetChannelEnabled, so no
  // events are logged and the last-channel guard cannot refuse a step.
  void OnlyEnabled(std::initializer_list<int32_t> channels) {
    for (int32_t n = 1; n <= 24; ++n) sel.Table().Enabled[static_cast<std::size_t>(n)] = false;
    for (int32_t n : channels) sel.Table().Enabled[static_cast<std::size_t>(n)] = true;
  }

  TTavro_ChannelSelection sel;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(ChannelSelectionTest, ToggleEnabledAndTogglePersist) {
  sel.Click(3);
  EXPECT_FALSE(sel.GetChannelEnabled(3));
  sel.Click(3);
  EXPECT_EQ(Take(), (Events{"enabled 3 off", "enabled 3 on"}));

  sel.SetMouseClickAction(mcaTogglePersist);
  sel.Click(4);
  sel.Click(4);
  EXPECT_EQ(Take(), (Events{"persist 4 on", "persist 4 off"}));
  sel.SetChannelEnabled(4, false);
  Take();
  sel.Click(4);  // a disabled channel cannot be marked
  // Reads the stored flag itself, so the check does not depend on how GetChannelPersist treats a
  // disabled channel.
  EXPECT_FALSE(sel.Table().Persist[4]);
  EXPECT_EQ(Take(), Events{});

  sel.SetMouseClickAction(mcaNone);
  sel.Click(5);
  EXPECT_TRUE(sel.GetChannelEnabled(5));
  EXPECT_EQ(Take(), Events{});
}

TEST_F(ChannelSelectionTest, ToggleEnabledPersistCyclesOffOnMarked) {
  sel.SetMouseClickAction(mcaToggleEnabledPersist);
  sel.SetChannelEnabled(6, false);
  Take();
  sel.Click(6);
  EXPECT_TRUE(sel.GetChannelEnabled(6));
  EXPECT_FALSE(sel.GetChannelPersist(6));
  sel.Click(6);
  EXPECT_TRUE(sel.GetChannelPersist(6));
  sel.Click(6);
  EXPECT_FALSE(sel.GetChannelEnabled(6));
  EXPECT_FALSE(sel.Table().Persist[6]);
  // Three clicks give four events: the last one leaves the marked state, which clears the mark
  // first and only then switches the channel off.
  EXPECT_EQ(Take(), (Events{"enabled 6 on", "persist 6 on", "persist 6 off", "enabled 6 off"}));

  // A disabled channel that still carries a stored mark loses it when it comes on.
  sel.Table().Persist[6] = true;
  // If the old mark survived, this click would lead from off straight to marked and skip the plain
  // "on" step of the cycle.
  sel.Click(6);
  EXPECT_EQ(Take(), (Events{"enabled 6 on", "persist 6 off"}));
}

TEST_F(ChannelSelectionTest, SelectedToggleEnabled) {
  sel.SetMouseClickAction(mcaSelectedToggleEnabled);
  sel.SetSelectedChannel(2);
  Take();
  sel.Click(5);  // enabled, not selected: select it
  EXPECT_EQ(sel.SelectedChannel(), 5);
  sel.Click(5);  // the selected one: switch it off, no selection
  EXPECT_FALSE(sel.GetChannelEnabled(5));
  EXPECT_EQ(sel.SelectedChannel(), 0);
  sel.Click(5);  // disabled: on again, not selected
  EXPECT_TRUE(sel.GetChannelEnabled(5));
  // Switching off the selected channel reports the channel first and then the move of the
  // selection to 0; that move too is logged with "on".
  EXPECT_EQ(Take(), (Events{"selected 5 on", "enabled 5 off", "selected 0 on", "enabled 5 on"}));

  sel.SetSelectedChannel(-1);  // the whole set: a click switches off
  // NoSelection is true for -1 and false again once the click has moved the selection to 0.
  EXPECT_TRUE(sel.NoSelection());
  Take();
  sel.Click(7);
  EXPECT_EQ(Take(), (Events{"enabled 7 off", "selected 0 on"}));
  EXPECT_FALSE(sel.NoSelection());

  // With the last channel kept on, switching off fails and the selection stays.
  sel.SetForceOneEnabled(true);
  OnlyEnabled({9});
  sel.SetSelectedChannel(9);
  Take();
  // Channel 9 is the only enabled one, so the switch-off is refused with a beep; the selection
  // moves to 0 only after a switch-off that succeeded.
  sel.Click(9);
  EXPECT_EQ(sel.SelectedChannel(), 9);
  EXPECT_EQ(Take(), Events{"beep"});
}

TEST_F(ChannelSelectionTest, ForceOneEnabledCountsOnlyVisibleChannels) {
  sel.SetForceOneEnabled(true);
  OnlyEnabled({3, 5});
  // Bit n - 1 of the mask stands for channel n, so clearing bit 4 hides channel 5. It stays
  // enabled in the table but no longer counts, which makes channel 3 the last one the guard sees.
  sel.SetVisibleMask(~(1u << 4));  // channel 5 hidden
  sel.Click(3);
  EXPECT_TRUE(sel.GetChannelEnabled(3));
  EXPECT_EQ(Take(), Events{"beep"});
  sel.SetVisibleMask(0xFFFFFFFF);
  sel.Click(3);
  EXPECT_FALSE(sel.GetChannelEnabled(3));
  EXPECT_EQ(Take(), Events{"enabled 3 off"});
  sel.SetChannelEnabled(5, true);  // switching on is never refused
  EXPECT_EQ(Take(), Events{});     // already on
}

TEST_F(ChannelSelectionTest, ClicksWithoutAChannelChangeNothing) {
  sel.SetVisibleMask(0xFFFFFFFE);
  EXPECT_EQ(sel.VisibleCount(), 23);
  for (int32_t c : {0, -1, 1, 25, 30}) sel.Click(c);  // 1 is hidden: it has no cell
  EXPECT_EQ(Take(), Events{});
  // The last visible channel keeps its cell although its number is above
  // the count of visible channels.
  EXPECT_TRUE(sel.IsChannelCell(24));
  sel.Click(24);
  EXPECT_EQ(Take(), Events{"enabled 24 off"});
  EXPECT_EQ(sel.CellLook(24).Fill, kDisabledCellFill);

  // Lowering the limit puts channel 9 outside the selector, and both the click and the direct
  // setter then ignore such channels without an event.
  EXPECT_TRUE(sel.SetMaxChannels(8));
  sel.Click(9);
  sel.SetChannelEnabled(12, false);  // outside the selector
  EXPECT_EQ(Take(), Events{});
}

// The result tells whether the limit changed: the current value, 0 and negative numbers give
// false, while 30 is cut to 24 and counts as a change from 8.
TEST_F(ChannelSelectionTest, MaxChannels) {
  EXPECT_FALSE(sel.SetMaxChannels(24));  // unchanged
  EXPECT_FALSE(sel.SetMaxChannels(0));
  EXPECT_FALSE(sel.SetMaxChannels(-3));
  EXPECT_TRUE(sel.SetMaxChannels(8));
  EXPECT_EQ(sel.VisibleCount(), 8);
  EXPECT_TRUE(sel.SetMaxChannels(30));
  EXPECT_EQ(sel.MaxChannels(), 24);
}

TEST_F(ChannelSelectionTest, SelectedChannelEventsOnlyOnChange) {
  sel.SetSelectedChannel(4);
  sel.SetSelectedChannel(4);
  sel.SetSelectedChannel(-1);
  EXPECT_EQ(Take(), (Events{"selected 4 on", "selected -1 on"}));
}

TEST_F(ChannelSelectionTest, CellLooks) {
  sel.SetChannelEnabled(2, false);
  sel.SetChannelPersist(6, true);
  // A limit of 20 turns cell 21 into an empty one, which must look different from the disabled
  // channel 2.
  sel.SetMaxChannels(20);
  const TChannelCellLook one = sel.CellLook(1);  // dark grey: white id
  EXPECT_EQ(one.Fill, 0x3F3F3F);
  EXPECT_EQ(one.TextColor, 0xFFFFFF);
  EXPECT_TRUE(one.ShowText);
  EXPECT_EQ(one.Text, "1");
  EXPECT_FALSE(one.Selected);
  EXPECT_FALSE(one.PersistMark);
  const TChannelCellLook off = sel.CellLook(2);
  EXPECT_EQ(off.Fill, kDisabledCellFill);
  EXPECT_EQ(off.TextColor, 0x808080);
  EXPECT_TRUE(off.Bold);
  const TChannelCellLook empty = sel.CellLook(21);
  EXPECT_EQ(empty.Fill, kEmptyCellFill);
  EXPECT_EQ(empty.TextColor, 0xFFFFFF);
  EXPECT_FALSE(empty.ShowText);
  const TChannelCellLook marked = sel.CellLook(6);
  EXPECT_TRUE(marked.PersistMark);
  EXPECT_EQ(marked.PersistTextColor, 0);
  sel.Table().SetId(6, "Ref");
  EXPECT_EQ(sel.CellLook(6).Text, "Ref");
  sel.SetMouseClickAction(mcaNone);
  EXPECT_FALSE(sel.CellLook(1).ShowText);
}

// Colours are written 0xBBGGRR: 0x0000FF is red, 0x00FFFF yellow, 0xFF0000 blue. A cell gets the
// first colour as its frame unless its fill is too close to it, then the second: with red as first
// colour, red channel 3 and also orange channel 7 get yellow. The legend does not follow a changed
// first colour, so blue channel 4 has a yellow frame in the grid but a red one in the legend.
TEST_F(ChannelSelectionTest, SelectionFrameColours) {
  const struct {
    int32_t channel;  // fills: 3 red, 4 blue, 7 orange, 2 green
    TColor color1, frame, legendFrame;
  } cases[] = {
      {3, kSelectedColor1Default, 0x00FFFF, 0x00FFFF},
      {2, kSelectedColor1Default, 0x0000FF, 0x0000FF},
      {7, kSelectedColor1Default, 0x00FFFF, 0x00FFFF},
      {4, 0xFF0000, 0x00FFFF, 0x0000FF},
      {3, 0xFF0000, 0xFF0000, 0x00FFFF},
  };
  for (const auto& c : cases) {
    sel.SetSelectedColor1(c.color1);
    sel.SetSelectedChannel(c.channel);
    EXPECT_TRUE(sel.CellLook(c.channel).Selected);
    EXPECT_EQ(sel.CellLook(c.channel).FrameColor, c.frame) << c.channel;
    EXPECT_EQ(sel.LegendCellLook(c.channel).FrameColor, c.legendFrame) << c.channel;
    EXPECT_FALSE(sel.CellLook(c.channel + 1).Selected);
  }
  sel.SetSelectedChannel(-1);
  // The whole set is selected here, yet no single cell reports itself as selected.
  for (int32_t n = 1; n <= 24; ++n) EXPECT_FALSE(sel.CellLook(n).Selected);
  // The legend shows the number, not the id, and never the mark.
  sel.Table().SetId(5, "X");
  sel.SetChannelPersist(5, true);
  EXPECT_EQ(sel.LegendCellLook(5).Text, "5");
  EXPECT_FALSE(sel.LegendCellLook(5).PersistMark);
}

class ChannelSelectionSettingsTest : public ChannelSelectionTest {
 protected:
  std::shared_ptr<TAppSettings> Load(const std::string& text) {
    testing::WriteText(fileName, text);
    auto settings = std::make_shared<TAppSettings>();
    settings->LoadFromFile(fileName);
    return settings;
  }
  // Must stay declared before fileName, whose initializer calls dir.File.
  testing::TempFolder dir;
  const std::string fileName = dir.File("view.ini");
};

TEST_F(ChannelSelectionSettingsTest, ReadWritesDefaultsBackAndLinks) {
  auto settings = Load("INI_Version=1\nV_Channel1_=0111\nV_Channel1_SelectedColor2=65280\n");
  // Character n of the flags belongs to channel n, and a short string leaves the rest off: "0111"
  // enables 2 to 4 and nothing from 5 on. Keys absent from the text take their defaults and are
  // written back, so SelectedColor1 reads "255" afterwards.
  sel.ReadSettings(settings, "V_Channel1_");
  EXPECT_FALSE(sel.GetChannelEnabled(1));
  EXPECT_TRUE(sel.GetChannelEnabled(4));
  EXPECT_FALSE(sel.GetChannelEnabled(5));
  EXPECT_EQ(sel.SelectedColor1(), 0x0000FF);
  EXPECT_EQ(sel.SelectedColor2(), 0x00FF00);
  EXPECT_EQ(settings->ReadString("V_Channel1_SelectedColor1", ""), "255");
  EXPECT_EQ(settings->ReadString("V_Channel1_Persist", ""), "000000000000000000000000");

  sel.Click(1);  // linked: the flags are written at once
  EXPECT_EQ(settings->ReadString("V_Channel1_", ""), "111100000000000000000000");
  sel.SetSelectedColor1(0xFF0000);
  EXPECT_EQ(settings->ReadInteger("V_Channel1_SelectedColor1", 0), 0xFF0000);
}

TEST_F(ChannelSelectionSettingsTest, SaveAndReplaceWithFlagsOfAnotherTable) {
  auto settings = Load("INI_Version=1\n");
  // Saving also links the selection to these settings, which is why the later
  // SetChannelDataAndFlags shows up under the same keys without another save.
  sel.SaveSettings(settings, "S_");
  EXPECT_EQ(settings->ReadString("S_", ""), "111111111111111111111111");
  EXPECT_EQ(settings->ReadString("S_SelectedColor2", ""), "65535");

  TTavro_ChannelData data;
  data.Init(ctkVKP);
  data.SetName(1, "Maser");
  TTavro_ChannelData flags;
  flags.Init(ctkChannels);
  flags.Enabled[2] = false;
  flags.Persist[3] = true;
  // Names and colours come from the first table, the enabled and persist flags from the second.
  sel.SetChannelDataAndFlags(data, flags);
  EXPECT_EQ(sel.Table().GetName(1), "Maser");
  EXPECT_EQ(sel.Table().GetColor(1), data.GetColor(1));
  EXPECT_FALSE(sel.GetChannelEnabled(2));
  EXPECT_TRUE(sel.GetChannelPersist(3));
  EXPECT_EQ(settings->ReadString("S_", ""), "101111111111111111111111");
  EXPECT_EQ(settings->ReadString("S_Persist", ""), "001000000000000000000000");
}

}  // namespace
}  // namespace zrv
