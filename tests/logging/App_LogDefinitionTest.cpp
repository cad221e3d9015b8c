/*
 * Checks how log definitions behave in memory and how they survive an ini file. The plain tests
 * cover the bounds of one simple definition (type bits, rows of enabled columns) and the lookups
 * of the definition that owns a list of them. The fixture tests go through the store: SaveSettings
 * puts prefixed keys into it, Saved writes the file, Load reads it into a fresh store and
 * CreateFromSettings rebuilds the definition. INI_Version decides how log types are read, so the
 * version in each test text matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/App_Settings.h"
#include "foundation/SettingsTestSupport.h"
#include "logging/App_LogDefinition.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// Takes copy before types, while the constructor wants types first. The matrix starts with every
// column off, so a test sees only the rows it sets itself.
std::unique_ptr<TSimpleLogDefinition> MakeSimple(int32_t session, bool copy, uint32_t types,
                                                 TLogStringClass cls = TLogStringClass::Standard) {
  return std::make_unique<TSimpleLogDefinition>(session, types, copy, cls, TLogEnabledMatrix{});
}

class LogDefinitionSettingsTest : public ::testing::Test {
 protected:
  // Loads an ini file with the given text into a fresh store.
  TAppSettings& Load(const std::string& content) {
    WriteText(dir.File("ZRV_App.ini"), content);
    // Destroys the store of an earlier Load, so a reference returned by that call must not be used
    // any more.
    store = std::make_unique<TAppSettings>();
    store->LoadFromFile(dir.File("ZRV_App.ini"));
    return *store;
  }
  // Needs a Load first, as store is null until then. A failed save is recorded, but the file is
  // still read and returned.
  std::string Saved() {
    EXPECT_TRUE(store->Save());
    return ReadText(dir.File("ZRV_App.ini"));
  }
  TempFolder dir;
  std::unique_ptr<TAppSettings> store;
};

TEST(LogStringClassTest, TextsOfEveryClassAndNoneOutside) {
  EXPECT_EQ(LogStringClassToStr(TLogStringClass::Standard), "Standard");
  EXPECT_EQ(LogStringClassToStr(1), "AvgShort");
  EXPECT_EQ(LogStringClassToStr(2), "AvgLong");
  EXPECT_EQ(LogStringClassToStr(TLogStringClass::Virtual), "Virtual");
  EXPECT_EQ(LogStringClassToStr(4), "Special");
  // Valid indexes are 0 to 4; a number outside gives an empty text instead of an error.
  EXPECT_EQ(LogStringClassToStr(5), "");
  EXPECT_EQ(LogStringClassToStr(-1), "");
}

TEST(SimpleLogDefinitionTest, LogTypesOutsideTheSetAreIgnored) {
  auto s = MakeSimple(0, false, 0);
  s->AddLogType(31);
  // Type n is bit n of a 32-bit set. Shifting by 32 or -1 is undefined in C++, so both must be
  // turned away before the shift; only bit 31 remains, 0x80000000.
  s->AddLogType(32);
  s->AddLogType(-1);
  EXPECT_EQ(s->LogTypes, 0x80000000u);
  EXPECT_TRUE(s->HasLogType(31));
  EXPECT_FALSE(s->HasLogType(32));
  EXPECT_FALSE(s->HasLogType(-1));
  EXPECT_FALSE(s->HasLogType(0));
}

TEST(SimpleLogDefinitionTest, EnabledRowsAsText) {
  auto s = MakeSimple(0, false, 0);
  // Rows and columns count from 1, and the first character is column 1. The 21 missing columns
  // read back as '0'.
  s->SetEnabledString(1, "101");
  EXPECT_TRUE(s->IsEnabled(1, 1));
  EXPECT_FALSE(s->IsEnabled(1, 2));
  EXPECT_TRUE(s->IsEnabled(1, 3));
  EXPECT_EQ(s->GetEnabledString(1), "101" + std::string(21, '0'));
  // Only '1' counts; text past 24 columns is ignored; other rows untouched.
  s->SetEnabledString(3, "1x1" + std::string(30, '1'));
  // The text has 33 characters: the x turns column 2 off, and 21 of the 30 trailing ones fill
  // columns 4 to 24.
  EXPECT_EQ(s->GetEnabledString(3), "101" + std::string(21, '1'));
  EXPECT_EQ(s->GetEnabledString(2), std::string(24, '0'));
  // A shorter text clears the rest of the row.
  s->SetEnabledString(3, "1");
  EXPECT_EQ(s->GetEnabledString(3), "1" + std::string(23, '0'));
  s->SetEnabledString(0, "1");
  s->SetEnabledString(5, "1");
  // Rows run from 1 to 4. Outside them a write does nothing and a read gives an empty text, not 24
  // zeros.
  EXPECT_EQ(s->GetEnabledString(0), "");
  EXPECT_EQ(s->GetEnabledString(5), "");
  EXPECT_FALSE(s->IsEnabled(1, 25));
}

TEST(SimpleLogDefinitionTest, DebugText) {
  auto s = MakeSimple(2, true, 0x2A, TLogStringClass::Virtual);
  s->SetEnabledString(1, "11");
  s->ReportFactor = 2.5;
  EXPECT_EQ(s->ToString(),
            "Session=2/True StringClass=Virtual Types=0000002A ReportFactor=2.5 Enabled[1]=11" +
                std::string(22, '0') + " Enabled[2]=" + std::string(24, '0') +
                " Enabled[3]=" + std::string(24, '0') + " Enabled[4]=" + std::string(24, '0'));
}

TEST(LogDefinitionTest, SimplesAreOwnedAndLookedUpByIndex) {
  auto def = TLogDefinition::CreateWithSimple(MakeSimple(0, false, 2));
  def->AddSimple(MakeSimple(1, true, 4));
  // A null is dropped, so the count stays at 2 and callers of GetSimple meet null only for an
  // index out of range.
  def->AddSimple(nullptr);
  ASSERT_EQ(def->GetSimpleCount(), 2);
  EXPECT_EQ(def->GetSimple(0)->SessionIndex, 0);
  EXPECT_EQ(def->GetSimple(2), nullptr);
  EXPECT_EQ(def->GetSimple(-1), nullptr);
  TSimpleLogDefinition* main = def->GetSimple(0);
  EXPECT_TRUE(def->RemoveSimple(main));
  // The first call ended the list's ownership, so main serves only as a value to search for and
  // must not be dereferenced. The later entry has moved down to index 0.
  EXPECT_FALSE(def->RemoveSimple(main));
  ASSERT_EQ(def->GetSimpleCount(), 1);
  EXPECT_EQ(def->GetSimple(0)->SessionIndex, 1);
}

TEST(LogDefinitionTest, HasSimpleTellsTheSourceFromItsCopy) {
  TLogDefinition def;
  auto copy = MakeSimple(3, true, 1u << 4);
  copy->SetEnabledString(3, "0001");
  def.AddSimple(std::move(copy));
  def.AddSimple(MakeSimple(1, false, 1u << 1, TLogStringClass::Special));

  struct Case {
    int32_t session;
    bool copy;
    // -1 sets no condition on the type; otherwise that bit must be set, so 4 matches 1u << 4 and 5
    // does not.
    int32_t type;
    // A row from 1 to 4 must have some column on: row 3 has column 4, row 1 has none. Values
    // outside, here -1, 0 and 5, set no condition.
    int32_t row;
    bool expected;
  };
  const Case cases[] = {
      {3, false, -1, -1, false},  // only the copy of session 3 is recorded
      {3, true, -1, -1, true},   {3, true, 4, -1, true},  {3, true, 5, -1, false},
      {3, true, 4, 3, true},     {3, true, 4, 1, false},  {3, true, -1, 0, true},
      {3, true, -1, 5, true},    {1, false, 1, -1, true}, {2, false, -1, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(def.HasSimple(c.session, c.copy, c.type, c.row), c.expected)
        << c.session << "/" << c.copy << " type " << c.type << " row " << c.row;
  }
  // One shared bit is enough: 0x30 asks for types 4 and 5, and the copy has only 4. 0x0F shares
  // none.
  EXPECT_TRUE(def.HasSimpleLogTypes(3, true, 0x30));
  EXPECT_FALSE(def.HasSimpleLogTypes(3, true, 0x0F));
  EXPECT_FALSE(def.HasSimpleLogTypes(3, false, 0x30));
  EXPECT_TRUE(def.HasSimpleStringClass(1, false, TLogStringClass::Special));
  EXPECT_FALSE(def.HasSimpleStringClass(1, false, TLogStringClass::Standard));
  EXPECT_FALSE(def.HasSimpleStringClass(1, true, TLogStringClass::Special));
}

TEST(LogDefinitionTest, NegativeFileSizeMeansNoLimit) {
  TLogDefinition def;
  def.SetFileSize(-5);
  EXPECT_EQ(def.FileSize, 0);
  // One more than a signed 32-bit number can hold, so the size has to stay 64 bits wide all the
  // way.
  def.SetFileSize(int64_t{1} << 31);
  EXPECT_EQ(def.FileSize, int64_t{1} << 31);
}

TEST_F(LogDefinitionSettingsTest, RoundTripThroughTheFile) {
  TAppSettings& settings = Load("");
  auto def = TLogDefinition::CreateWithSimple(MakeSimple(0, false, 0x0002'0006));
  def->GetSimple(0)->SetEnabledString(1, "110");
  // The only '1' stands in column 25 and is cut off, so row 4 stays all zeros.
  def->GetSimple(0)->SetEnabledString(4, "0000000000000000000000001");
  def->AddSimple(MakeSimple(1, true, 0x30, TLogStringClass::Virtual));
  def->FileName = "/data/logs/run.csv";
  def->PrependDate = true;
  def->AddHeader = false;
  def->Enabled = true;
  def->DifferentDevices = true;
  def->Option = true;
  def->SetFileSize(int64_t{1} << 31);
  def->SaveSettings(settings, "Log_1_");
  const std::string text = Saved();
  EXPECT_NE(text.find("Log_1_FileSize=2147483648\n"), std::string::npos) << text;
  // 0x00020006 is 131072 + 6 = 131078, written in decimal. Keys number the simples from 1,
  // GetSimple from 0.
  EXPECT_NE(text.find("Log_1_Simple1_LogTypes=131078\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INI_Version=4\n"), std::string::npos) << text;

  TAppSettings& reread = Load(text);
  auto back = TLogDefinition::CreateFromSettings(reread, "Log_1_");
  EXPECT_EQ(back->FileName, "/data/logs/run.csv");
  EXPECT_TRUE(back->PrependDate);
  EXPECT_FALSE(back->AddHeader);
  EXPECT_TRUE(back->Enabled);
  EXPECT_TRUE(back->DifferentDevices);
  EXPECT_TRUE(back->Option);
  EXPECT_EQ(back->FileSize, int64_t{1} << 31);
  ASSERT_EQ(back->GetSimpleCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back->GetSimple(i)->ToString(), def->GetSimple(i)->ToString()) << i;
  }
  // Nothing was missing, so nothing was added.
  EXPECT_EQ(Saved(), text);
}

TEST_F(LogDefinitionSettingsTest, MissingKeysGiveDefaultsAndAreWrittenBack) {
  TAppSettings& settings = Load("INI_Version=7\n");
  // Reading also changes the store: each missing key is added with its default.
  auto def = TLogDefinition::CreateFromSettings(settings, "Log_1_");
  EXPECT_TRUE(def->AddHeader);
  EXPECT_TRUE(def->Enabled);
  EXPECT_FALSE(def->DifferentDevices);
  EXPECT_FALSE(def->PrependDate);
  EXPECT_FALSE(def->Option);
  EXPECT_EQ(def->FileSize, 0);
  EXPECT_EQ(def->FileName, "");
  EXPECT_EQ(def->GetSimpleCount(), 0);
  for (const char* key :
       {"Log_1_AddHeader=True", "Log_1_Enabled=True", "Log_1_FileName=", "Log_1_DifferentDevices=False",
        "Log_1_FileSize=0", "Log_1_PrependDate=False", "Log_1_Option=False", "Log_1_Count=0"}) {
    EXPECT_TRUE(settings.HasKey(std::string(key).substr(0, std::string(key).find('=')))) << key;
  }
}

TEST_F(LogDefinitionSettingsTest, OldFormatReadsOneLogType) {
  TAppSettings& settings = Load(
      "INI_Version=3\n"
      "Log_1_Count=1\n"
      "Log_1_Simple1_SessionIndex=2\n"
      "Log_1_Simple1_LogType=5\n"
      "Log_1_Simple1_LogTypes=255\n"
      "Log_1_Simple1_Enabled1=101\n");
  auto def = TLogDefinition::CreateFromSettings(settings, "Log_1_");
  ASSERT_EQ(def->GetSimpleCount(), 1);
  TSimpleLogDefinition* s = def->GetSimple(0);
  // Before version 4 LogType holds one type number, so 5 becomes 1 << 5 = 32 and the 255 under
  // LogTypes is not used.
  EXPECT_EQ(s->LogTypes, 32u);
  EXPECT_EQ(s->SessionIndex, 2);
  EXPECT_EQ(s->GetEnabledString(1), "101" + std::string(21, '0'));

  def->SaveSettings(settings, "Log_1_");
  const std::string text = Saved();
  EXPECT_NE(text.find("Log_1_Simple1_LogTypes=32\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Log_1_Simple1_Enabled1=101000000000000000000000\n"), std::string::npos) << text;
  // The version must rise together with the new LogTypes key; with 3 left in place the next load
  // would go by the old LogType again.
  EXPECT_NE(text.find("INI_Version=4\n"), std::string::npos) << text;
}

TEST_F(LogDefinitionSettingsTest, OldTypeNumbersWrapAtThirtyTwo) {
  TAppSettings& settings = Load("INI_Version=2\nP_Count=2\nP_Simple1_LogType=33\nP_Simple2_LogType=-1\n");
  auto def = TLogDefinition::CreateFromSettings(settings, "P_");
  ASSERT_EQ(def->GetSimpleCount(), 2);
  // 33 wraps to 33 - 32 = 1, which is bit 1, value 2. A negative number is not wrapped to bit 31
  // but gives an empty set.
  EXPECT_EQ(def->GetSimple(0)->LogTypes, 2u);
  EXPECT_EQ(def->GetSimple(1)->LogTypes, 0u);
}

TEST_F(LogDefinitionSettingsTest, TwoGigabyteLimitOfOlderFilesStaysALimit) {
  struct Case {
    const char* stored;
    int64_t expected;
  };
  // Only the exact value -2147483648 is turned back into 2147483648; another negative such as -5
  // becomes 0, no limit.
  const Case cases[] = {
      {"-2147483648", int64_t{1} << 31},  // what a 32-bit writer made of 2 GiB
      {"134217728", int64_t{1} << 27},   {"4294967296", int64_t{1} << 32}, {"-5", 0}, {"0", 0},
  };
  for (const Case& c : cases) {
    TAppSettings& settings = Load(std::string("INI_Version=7\nLog_1_FileSize=") + c.stored + "\n");
    EXPECT_EQ(TLogDefinition::CreateFromSettings(settings, "Log_1_")->FileSize, c.expected) << c.stored;
  }
  TAppSettings& bad = Load("INI_Version=7\nLog_1_FileSize=12MB\n");
  // Text that is no number throws, so a damaged limit does not quietly turn into no limit.
  EXPECT_THROW(TLogDefinition::CreateFromSettings(bad, "Log_1_"), ESettingsConvertError);
}

TEST_F(LogDefinitionSettingsTest, StringClassOutsideTheQueuesIsLeftOut) {
  TAppSettings& settings = Load(
      "INI_Version=7\nLog_1_Count=3\n"
      "Log_1_Simple1_StringClass=4\nLog_1_Simple1_SessionIndex=0\n"
      "Log_1_Simple2_StringClass=5\nLog_1_Simple2_SessionIndex=1\n"
      "Log_1_Simple3_StringClass=-1\nLog_1_Simple3_SessionIndex=2\n");
  auto def = TLogDefinition::CreateFromSettings(settings, "Log_1_");
  // Classes 5 and -1 lie outside 0 to 4, so their entries are skipped whole rather than moved to a
  // valid class; the count falls from 3 to 1.
  ASSERT_EQ(def->GetSimpleCount(), 1);
  EXPECT_EQ(def->GetSimple(0)->StringClass, TLogStringClass::Special);
}

TEST_F(LogDefinitionSettingsTest, LogTypesWithTheTopBitSurviveTheSignedKey) {
  TAppSettings& settings = Load("");
  auto def = TLogDefinition::CreateWithSimple(MakeSimple(0, false, 0x80000001u));
  def->SaveSettings(settings, "L_");
  const std::string text = Saved();
  // The key is a signed 32-bit number: 0x80000001 is 2147483649, and less 4294967296 that is
  // -2147483647. Converting back to unsigned restores the same bits.
  EXPECT_NE(text.find("L_Simple1_LogTypes=-2147483647\n"), std::string::npos) << text;
  TAppSettings& reread = Load(text);
  EXPECT_EQ(TLogDefinition::CreateFromSettings(reread, "L_")->GetSimple(0)->LogTypes, 0x80000001u);
}

}  // namespace
}  // namespace zrv
