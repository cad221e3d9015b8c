// The channel table: defaults per kind, shades, edge channels, flag strings
// and the persisted id, name and colour lists (also of older files).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/Tavro_ChannelData.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

// Checks how a 24-channel table fills itself from a kind, derives dark and light shades from its
// colours, guards channel numbers and stores itself in settings. The helper here returns a table
// after Init, and the settings tests load a TAppSettings from text written to a temporary file.
// Flags go through SaveFlags or ReadFlags, which tie a table to a settings object and a key
// prefix; ids, names and colours go through SaveSettings and ReadSettings. The INI_Version in the
// settings decides whether lists or one key per channel are read. The system colour table is
// shared by the tests, so the test that replaces it puts the default back.
TTavro_ChannelData Table(int32_t kind) {
  TTavro_ChannelData table;
  table.Init(kind);
  return table;
}

TEST(ChannelDataInit, PaletteStartsPerKind) {
  struct Case {
    int32_t kind;
    TColor first;
    TColor last;
  };
  for (const Case& c : {Case{ctkChannels, 0x3F3F3F, 0x800080}, Case{ctkLinComb, 0x3F3F3F, 0x800080},
                        Case{ctkSensor, 0xFFC90E, 0xFF00FF}, Case{ctkVKP, 0x808000, 0xFF8000},
                        Case{ctkVirtual, 0xFFFF80, 0xFF80C0}, Case{ctkVirtualVKP, 0xEFC4B0, 0xFF0080}}) {
    const TTavro_ChannelData table = Table(c.kind);
    EXPECT_EQ(table.GetColor(1), c.first) << c.kind;
    EXPECT_EQ(table.GetColor(24), c.last) << c.kind;
  }
}

TEST(ChannelDataInit, DefaultsOfATable) {
  const TTavro_ChannelData table = Table(ctkChannels);
  EXPECT_EQ(table.Count, 24);
  EXPECT_EQ(table.Selected, 0);
  for (int32_t n = 1; n <= 24; ++n) {
    EXPECT_TRUE(table.GetEnabled(n));
    // The arrays are indexed by channel number, so channel 1 is element 1, whereas ChannelPalette
    // starts at 0.
    EXPECT_FALSE(table.Persist[static_cast<std::size_t>(n)]);
    EXPECT_EQ(table.GetId(n), std::to_string(n));
    EXPECT_EQ(table.GetName(n), "Channel_" + std::to_string(n));
  }
  EXPECT_EQ(Table(ctkLinComb).GetName(3), "LC_3");
}

// A kind without a case of its own must still give a fully filled table, so 7 falls back to the
// colours, shades and names of ctkChannels.
TEST(ChannelDataInit, UnknownKindEqualsKindZero) {
  const TTavro_ChannelData a = Table(7);
  const TTavro_ChannelData b = Table(ctkChannels);
  EXPECT_EQ(a.Colors, b.Colors);
  EXPECT_EQ(a.DarkColors, b.DarkColors);
  EXPECT_EQ(a.Names, b.Names);
}

// Shading changes lightness on a 0 to 255 scale: the dark shade takes 50 away (128 to 78), the
// light shade adds 80 (128 to 208). TColor keeps red in the lowest byte, so 0x0000FF is red.
TEST(ChannelDataShades, LightnessMovesAndWraps) {
  TTavro_ChannelData table = Table(ctkChannels);
  table.SetColor(5, 0x0000FF);  // pure red: lightness 128
  EXPECT_EQ(table.GetColor(5), 0x0000FF);
  EXPECT_EQ(table.GetDarkColor(5), 0x00009C);   // lightness 78
  EXPECT_EQ(table.GetLightColor(5), 0xA1A1FF);  // lightness 208
  // Grey of lightness 200: the light shade wraps to lightness 24.
  EXPECT_EQ(ShadeColor(0xC8C8C8, kLightShade), 0x181818);
  // 200 - 50 = 150, which is 0x96 in every byte of a grey. The light shade above gives 200 + 80 =
  // 280, and 280 - 256 = 24, or 0x18.
  EXPECT_EQ(ShadeColor(0xC8C8C8, kDarkShade), 0x969696);
  // A system colour is shaded from its theme value, not its bits.
  EXPECT_EQ(ShadeColor(kClBtnFace, kDarkShade), ShadeColor(0xF0F0F0, kDarkShade));
}

TEST(ChannelDataEdges, ChannelsOutsideTheTable) {
  TTavro_ChannelData table = Table(ctkChannels);
  // The copy is the reference: a setter given a channel outside 1 to 24 must leave the arrays as
  // they were, and a getter answers with button face, an empty text or false.
  const TTavro_ChannelData before = table;
  table.SetColor(25, 0x123456);
  table.SetColor(0, 0x123456);
  table.SetId(25, "x");
  table.SetName(-1, "x");
  EXPECT_EQ(table.Colors, before.Colors);
  EXPECT_EQ(table.Ids, before.Ids);
  EXPECT_EQ(table.Names, before.Names);
  EXPECT_EQ(table.GetColor(0), kClBtnFace);
  EXPECT_EQ(table.GetDarkColor(25), kClBtnFace);
  EXPECT_EQ(table.GetLightColor(-3), kClBtnFace);
  EXPECT_EQ(table.GetId(0), "");
  EXPECT_EQ(table.GetName(25), "");
  EXPECT_FALSE(table.GetEnabled(0));
}

TEST(ChannelDataEdges, CountBoundsOnlyTheFlagReaders) {
  TTavro_ChannelData table = Table(ctkChannels);
  // Lowering Count hides channel 9 from GetEnabled although its stored flag stays true, while
  // GetId still answers for it.
  table.Count = 8;
  EXPECT_TRUE(table.Enabled[9]);
  EXPECT_FALSE(table.GetEnabled(9));
  EXPECT_EQ(table.GetId(9), "9");
  table.SetPersist(3, true);
  EXPECT_TRUE(table.GetPersist(3));
  table.SetEnabled(3, false);
  EXPECT_FALSE(table.GetPersist(3));  // persisted but not enabled
}

class ChannelDataSettingsTest : public ::testing::Test {
 protected:
  std::shared_ptr<TAppSettings> Load(const std::string& text) {
    testing::WriteText(fileName, text);
    auto settings = std::make_shared<TAppSettings>();
    settings->LoadFromFile(fileName);
    return settings;
  }
  std::string Value(TAppSettings& settings, const std::string& key) {
    EXPECT_TRUE(settings.HasKey(key)) << key;
    return settings.ReadString(key, "<missing>");
  }
  testing::TempFolder dir;
  // Members are initialised in declaration order, so dir has to stay above fileName, which is
  // built from it.
  const std::string fileName = dir.File("table.ini");
};

TEST_F(ChannelDataSettingsTest, FlagStringsReadShortAndMissingKeys) {
  // The text covers four channels. Channel 4 is off because of its '0', channels 5 to 24 because
  // the text ends before them; they do not keep their default of enabled.
  auto settings = Load("INI_Version=7\nP=1010\n");
  TTavro_ChannelData table = Table(ctkChannels);
  table.ReadFlags(settings, "P");
  EXPECT_TRUE(table.Enabled[1]);
  EXPECT_FALSE(table.Enabled[2]);
  EXPECT_TRUE(table.Enabled[3]);
  for (std::size_t n = 4; n <= 24; ++n) EXPECT_FALSE(table.Enabled[n]) << n;
  EXPECT_EQ(Value(*settings, "PPersist"), "000000000000000000000000");  // missing: default written back

  // With the flag key itself missing, the channels stay enabled and 24 ones are written back,
  // unlike the short text above, which switches the rest off.
  TTavro_ChannelData fresh = Table(ctkChannels);
  fresh.ReadFlags(settings, "Q");
  EXPECT_TRUE(fresh.GetEnabled(24));
  EXPECT_EQ(Value(*settings, "Q"), "111111111111111111111111");
}

TEST_F(ChannelDataSettingsTest, LinkedCopiesWriteFlagsAtOnce) {
  auto settings = Load("INI_Version=7\n");
  TTavro_ChannelData table = Table(ctkChannels);
  // Saving also links the table to these settings and this prefix. From here on a flag setter
  // writes without another SaveFlags call, and the copy below inherits that.
  table.SaveFlags(settings, "View_1_");
  TTavro_ChannelData copy = table;  // a selector's copy carries the link
  copy.SetEnabled(2, false);
  copy.SetPersist(1, true);
  EXPECT_EQ(Value(*settings, "View_1_"), "101111111111111111111111");
  EXPECT_EQ(Value(*settings, "View_1_Persist"), "100000000000000000000000");
  copy.SetEnabled(30, false);  // out of range: nothing stored, flags still saved
  // Init switches channel 2 on again and keeps the link, so the stored text returns to 24 ones.
  copy.Init(ctkChannels);      // Init of a linked table saves too
  EXPECT_EQ(Value(*settings, "View_1_"), "111111111111111111111111");
}

TEST_F(ChannelDataSettingsTest, SavedDefaultTableAsListsAndBack) {
  auto settings = Load("");
  TTavro_ChannelData table = Table(ctkChannels);
  table.SetName(2, "Ref");
  table.SetColor(3, kClBtnFace);
  table.SaveSettings(*settings, "P");
  EXPECT_GE(settings->IniVersion(), 1);
  EXPECT_EQ(Value(*settings, "PIds").substr(0, 12), "1, 2, 3, 4, ");
  EXPECT_TRUE(Value(*settings, "PIds").ends_with("23, 24, "));  // every item ends in ", "
  EXPECT_EQ(Value(*settings, "PNames").substr(0, 25), "Channel_1, Ref, Channel_3");
  // Colours are stored as signed decimals: 0x3F3F3F is 4144959, and button face, 0x8000000F,
  // becomes -2147483648 + 15 = -2147483633. A system colour is thus saved as itself, not as the
  // shade it currently shows.
  EXPECT_EQ(Value(*settings, "PColors").substr(0, 31), "4144959, 65280, -2147483633, 16");

  // Starting from another kind, with a different palette, makes the colours match only if they
  // were really read. Matching light shades show that these follow the colours read.
  TTavro_ChannelData read = Table(ctkVKP);
  EXPECT_TRUE(read.ReadSettings(*settings, "P"));
  EXPECT_EQ(read.Names, table.Names);
  EXPECT_EQ(read.Colors, table.Colors);
  EXPECT_EQ(read.LightColors, table.LightColors);
}

TEST_F(ChannelDataSettingsTest, ListsWithFewerOrMoreItems) {
  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "N" + std::to_string(i) + ", ";
  // The separator after "B" must not count as an empty third name, or channel 3 would lose its
  // default. In the longer list the items past N24 are dropped.
  auto settings = Load("INI_Version=7\nANames=A, B, \nBNames=" + thirty + "\n");
  TTavro_ChannelData a = Table(ctkChannels);
  a.ReadSettings(*settings, "A");
  EXPECT_EQ(a.GetName(1), "A");
  EXPECT_EQ(a.GetName(2), "B");
  EXPECT_EQ(a.GetName(3), "Channel_3");
  TTavro_ChannelData b = Table(ctkChannels);
  b.ReadSettings(*settings, "B");
  EXPECT_EQ(b.GetName(24), "N24");
}

TEST_F(ChannelDataSettingsTest, ABadColourItemKeepsThatChannelsColour) {
  auto settings = Load("INI_Version=7\nPColors=255, red, 65280, \nPIds=a, b, \n");
  TTavro_ChannelData table = Table(ctkChannels);
  table.SetId(5, "kept?");
  // One unreadable colour makes the result false but does not stop the reading: 65280 still
  // reaches channel 3, and the ids are read as well.
  EXPECT_FALSE(table.ReadSettings(*settings, "P"));
  EXPECT_EQ(table.GetColor(1), 255);
  EXPECT_EQ(table.GetColor(2), ChannelPalette[1]);
  EXPECT_EQ(table.GetColor(3), 65280);
  EXPECT_EQ(table.GetId(1), "a");
  EXPECT_EQ(table.GetId(5), "5");  // ids are reset before reading
}

TEST_F(ChannelDataSettingsTest, OlderFilesKeepOneKeyPerChannel) {
  // Without an INI_Version the settings count as the old format. There too, a colour that is no
  // number gives false and leaves the palette colour.
  auto settings = Load("PName_2=Old\nPColor_2=255\nPColor_3=x\nPNames=New, \n");
  TTavro_ChannelData table = Table(ctkChannels);
  EXPECT_FALSE(table.ReadSettings(*settings, "P"));
  EXPECT_EQ(table.GetName(1), "Channel_1");  // the list is not read in the old format
  EXPECT_EQ(table.GetName(2), "Old");
  EXPECT_EQ(table.GetColor(2), 255);
  EXPECT_EQ(table.GetColor(3), ChannelPalette[2]);
  EXPECT_EQ(Value(*settings, "PName_24"), "Channel_24");  // defaults written back
}

TEST_F(ChannelDataSettingsTest, TableWithoutNamesWritesNoListsButRaisesTheFormat) {
  auto settings = Load("");
  TTavro_ChannelData empty;  // zeroed, never initialised
  empty.SaveSettings(*settings, "P");
  EXPECT_FALSE(settings->HasKey("PIds"));
  EXPECT_FALSE(settings->HasKey("PNames"));
  EXPECT_FALSE(settings->HasKey("PColors"));
  EXPECT_GE(settings->IniVersion(), 1);
}

TEST(ChannelDataShades, SystemColoursResolveThroughTheInstalledTable) {
  EXPECT_EQ(ResolveColor(0x0000FF), 0x0000FFu);
  EXPECT_EQ(ResolveColor(kClBtnFace), 0xF0F0F0u);
  // The low byte of a system colour is its index into the table: 5 here, 15 for button face and
  // 255 in the next line, which has no entry.
  EXPECT_EQ(ResolveColor(static_cast<TColor>(0x80000005)), 0xFFFFFFu);  // window
  EXPECT_EQ(ResolveColor(static_cast<TColor>(0x800000FF)), 0xF0F0F0u);  // unknown index: button face

  TSystemColorTable dark = DefaultSystemColorTable();
  dark[15] = 0x303030;
  SetSystemColorTable(dark);
  EXPECT_EQ(ResolveColor(kClBtnFace), 0x303030u);
  TTavro_ChannelData table = Table(ctkChannels);
  table.SetColor(1, kClBtnFace);
  EXPECT_EQ(table.GetColor(1), kClBtnFace);  // the stored value stays the system colour
  EXPECT_EQ(table.GetDarkColor(1), ShadeColor(0x303030, kDarkShade));
  EXPECT_EQ(table.GetLightColor(1), ShadeColor(0x303030, kLightShade));
  // The installed table outlives this test. Without this line, later tests that expect button face
  // to be 0xF0F0F0 would depend on the order of running.
  SetSystemColorTable(DefaultSystemColorTable());
  EXPECT_EQ(ResolveColor(kClBtnFace), 0xF0F0F0u);
}

// The stored lists separate items by ", " without an escape: a name or id
// holding ", " would split into two items and shift every later channel.
TEST_F(ChannelDataSettingsTest, NamesAndIdsWithTheListSeparatorReadBackWhole) {
  // Every space after a comma has to go: dropping just one from "a,  b" would leave "a, b", which
  // still holds the separator. Commas without a space and spaces elsewhere stay.
  const struct {
    std::string given, kept;
  } cases[] = {
      {"Ref, 10 MHz", "Ref,10 MHz"}, {"a,  b", "a,b"}, {", ", ","}, {"a,b c", "a,b c"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ListSafeText(c.given), c.kept) << c.given;

  auto settings = Load("");
  TTavro_ChannelData table = Table(ctkChannels);
  table.SetName(1, "Ref, 10 MHz");
  table.SetId(1, "R, 1");
  // A direct write skips the cleaning done by SetName, so SaveSettings has to clean the text again
  // before it joins the list.
  table.Names[2] = "H, maser";  // past the setter
  EXPECT_EQ(table.GetName(1), "Ref,10 MHz");
  EXPECT_EQ(table.GetId(1), "R,1");
  table.SaveSettings(*settings, "P");

  TTavro_ChannelData read = Table(ctkChannels);
  EXPECT_TRUE(read.ReadSettings(*settings, "P"));
  EXPECT_EQ(read.GetName(1), "Ref,10 MHz");
  EXPECT_EQ(read.GetName(2), "H,maser");
  // Channels 3 and 24 keeping their own names shows that no earlier name was split in two.
  EXPECT_EQ(read.GetName(3), "Channel_3");
  EXPECT_EQ(read.GetId(1), "R,1");
  EXPECT_EQ(read.GetId(2), "2");
  EXPECT_EQ(read.GetName(24), "Channel_24");
}

}  // namespace
}  // namespace zrv
