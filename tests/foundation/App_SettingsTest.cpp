/*
 * Runs the settings store against real files in a temporary folder. The store keeps the file's
 * lines in memory; a read of a missing key adds its default there, and the file follows with Save,
 * or with each change once auto-save is on. Update brackets hold saves back until the outermost
 * one ends. Saving adds an INI_Version line when there is none, which is why many expected texts
 * end in a line the test did not write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/App_Settings.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

class AppSettingsTest : public ::testing::Test {
 protected:
  // Returns the file name so that a test can read or overwrite the file without the store knowing.
  std::string Load(const std::string& content) {
    const std::string name = dir.File("store.ini");
    WriteText(name, content);
    store.LoadFromFile(name);
    return name;
  }
  TempFolder dir;
  TAppSettings store;
};

TEST_F(AppSettingsTest, ConstructionAddsAutoSaveLineOnly) {
  EXPECT_FALSE(store.AutoSaveSettings());
  // The constructor reads its own auto-save key, and that read adds the default like any other.
  // INI_Version is not there yet.
  EXPECT_EQ(store.Lines(), std::vector<std::string>{"AutoSaveSettings=False"});
  EXPECT_EQ(store.IniVersion(), 0);
}

TEST_F(AppSettingsTest, MissingFileIsCreatedAndReadsWriteDefaultsBackOnSave) {
  const std::string name = dir.File("new.ini");
  store.LoadFromFile(name);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(store.FileIsNew());
  EXPECT_EQ(store.ReadInteger("A", 5), 5);
  // The AutoSaveSettings line from construction is gone: loading replaces the whole list, here
  // with that of an empty file.
  EXPECT_EQ(store.Lines(), std::vector<std::string>{"A=5"});
  EXPECT_EQ(ReadText(name), "");  // added keys reach the file with the next save
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadText(name), "A=5\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, EveryLineEndIsAcceptedAndLinesKeepTheirOrder) {
  // Mixes all three line ends, and the last line has none. The byte order mark is a literal of its
  // own because a B straight after \xBF would be read as another hex digit.
  Load(
      "\xEF\xBB\xBF"
      "B=1\r\nA=2\nno name here\rC=x=y\r\n\nD=");
  EXPECT_EQ(store.Lines(), (std::vector<std::string>{"B=1", "A=2", "no name here", "C=x=y", "", "D="}));
  // The value starts after the first equals sign; later ones belong to it.
  EXPECT_EQ(store.ReadString("C", "?"), "x=y");
  EXPECT_EQ(store.ReadString("D", "?"), "");
  EXPECT_FALSE(store.FileIsNew());
  store.WriteString("E", "5");
  store.Save();
  // Saved with plain line feeds and without the byte order mark, while the blank line and the line
  // without a name keep their places.
  EXPECT_EQ(ReadText(store.FileName()), "B=1\nA=2\nno name here\nC=x=y\n\nD=\nE=5\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, LookupIgnoresCaseAndFirstMatchWins) {
  Load("Key=first\nKEY=second\n");
  EXPECT_EQ(store.ReadString("key", ""), "first");
  store.WriteString("kEy", "changed");
  // A write replaces the whole first matching line, so the key takes the spelling of the call; the
  // second line with that key stays as it was.
  EXPECT_EQ(store.Lines(), (std::vector<std::string>{"kEy=changed", "KEY=second"}));
  EXPECT_TRUE(store.HasKey("KEY"));
}

TEST_F(AppSettingsTest, WritesChangeTheFileOnlyWhenTheTextChanges) {
  const std::string name = Load("A=5\nX=1\n");
  // Switching auto-save on is itself a change and saves at once, which is where the two added
  // lines come from.
  store.SetAutoSaveSettings(true);
  EXPECT_EQ(ReadText(name), "A=5\nX=1\nAutoSaveSettings=True\nINI_Version=0\n");
  // A marker put in behind the store's back: as long as it can be read, no save has taken place.
  WriteText(name, "untouched");
  store.WriteString("A", "5");
  store.WriteInteger("A", 5);
  store.WriteString("Missing", "");  // empty value for a missing key adds no line
  EXPECT_EQ(ReadText(name), "untouched");
  EXPECT_FALSE(store.HasKey("Missing"));
  // Unlike the missing key above, a key that exists can be emptied.
  store.WriteString("X", "");
  EXPECT_EQ(ReadText(name), "A=5\nX=\nAutoSaveSettings=True\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, TypedReadsAddTheirDefaults) {
  Load("");
  EXPECT_TRUE(store.ReadBool("B1", true));
  EXPECT_FALSE(store.ReadBool("B2", false));
  EXPECT_EQ(store.ReadChar("C", ','), ',');
  // Above 2147483647, so the value has to be written and read as unsigned.
  EXPECT_EQ(store.ReadCardinal("U", 4000000000u), 4000000000u);
  EXPECT_EQ(store.ReadInteger("I", -7), -7);
  EXPECT_TRUE(std::isnan(store.ReadFloat("F", std::nan(""))));
  EXPECT_EQ(store.ReadFloat("G", 2.5), 2.5);
  EXPECT_EQ(store.Lines(),
            (std::vector<std::string>{"B1=True", "B2=False", "C=,", "U=4000000000", "I=-7", "F=", "G=2.5"}));
}

TEST_F(AppSettingsTest, PresentValuesConvert) {
  Load("B=true\nB2=True\nC=\nC2=xy\nU=-1\nU2=4294967297\nI=abc\nI2= 12\nI3=99999999999\n");
  EXPECT_FALSE(store.ReadBool("B", true));  // letter case matters
  EXPECT_TRUE(store.ReadBool("B2", false));
  EXPECT_EQ(store.ReadChar("C", '.'), '.');  // empty value: the default
  EXPECT_EQ(store.ReadChar("C2", '.'), 'x');
  EXPECT_EQ(store.ReadCardinal("U", 0), 0xFFFFFFFFu);
  // 4294967297 is 2^32 + 1; the low 32 bits leave 1.
  EXPECT_EQ(store.ReadCardinal("U2", 0), 1u);
  EXPECT_THROW(store.ReadInteger("I", 0), ESettingsConvertError);
  EXPECT_EQ(store.ReadString("I", ""), "abc");  // the line stays
  EXPECT_EQ(store.ReadInteger("I2", 0), 12);
  // Too large for 32 bits: a signed read throws where the unsigned one above cuts.
  EXPECT_THROW(store.ReadInteger("I3", 0), ESettingsConvertError);
}

// One text read with one decimal separator. When throws is set, expected is not looked at, and the
// rows put 0 there.
struct FloatCase {
  const char* value;
  char separator;
  double expected;  // NaN: empty value
  bool throws;
};

class ReadFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ReadFloatTest, EitherSeparatorIsAccepted) {
  const FloatCase& c = GetParam();
  TAppSettings store;
  TFormatSettings fs = store.FormatSettings();
  fs.DecimalSeparator = c.separator;
  // Takes the other sign, so that the decimal and the thousand separator are never the same.
  fs.ThousandSeparator = c.separator == '.' ? ',' : '.';
  store.SetFormatSettings(fs);
  store.WriteString("F", c.value);
  if (c.throws) {
    EXPECT_THROW(store.ReadFloat("F", 0.0), ESettingsConvertError);
  } else if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(store.ReadFloat("F", 0.0)));
  } else {
    EXPECT_DOUBLE_EQ(store.ReadFloat("F", 0.0), c.expected);
  }
}

// A point is also understood by a store that uses a comma, but not without a digit before it: ".5"
// throws there. Grouped digits such as "1.234,5" are refused even when both signs fit the
// settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFloatTest,
    ::testing::Values(FloatCase{"1,5", '.', 1.5, false}, FloatCase{"1.5", ',', 1.5, false},
                      FloatCase{"1.5", '.', 1.5, false}, FloatCase{".5", '.', 0.5, false},
                      FloatCase{".5", ',', 0, true}, FloatCase{"  1,25", '.', 1.25, false},
                      FloatCase{"   -3.5", ',', -3.5, false}, FloatCase{"1.234,5", ',', 0, true},
                      FloatCase{"abc", '.', 0, true}, FloatCase{"1E-7", '.', 1e-7, false}));

TEST_F(AppSettingsTest, FloatsAreWrittenWithTheStoresSeparatorAndNaNAsEmpty) {
  TFormatSettings fs = store.FormatSettings();
  fs.DecimalSeparator = ',';
  store.SetFormatSettings(fs);
  store.WriteFloat("F", 1.5);
  store.WriteFloat("N", 2.0);
  // The key is written with a number first because an empty value for a missing key adds no line;
  // here it has to replace the 2.0.
  store.WriteFloat("N", std::nan(""));
  EXPECT_EQ(store.ReadString("F", ""), "1,5");
  EXPECT_EQ(store.ReadString("N", "?"), "");
  EXPECT_TRUE(std::isnan(store.ReadFloat("N", 1.0)));
}

TEST_F(AppSettingsTest, UpdateBracketsSaveOnceAtTheOutermostEnd) {
  const std::string name = Load("");
  store.SetAutoSaveSettings(true);
  WriteText(name, "before");
  store.BeginUpdate();
  store.BeginUpdate();
  store.WriteString("A", "1");
  store.WriteString("B", "2");
  // Inside a bracket Save reports success without touching the file, so the result is no proof
  // that anything was written.
  EXPECT_TRUE(store.Save());  // nothing happens inside a bracket
  store.EndUpdate();
  // The first end only brings the count from 2 to 1, so the marker is still in place.
  EXPECT_EQ(ReadText(name), "before");
  store.EndUpdate();
  // A and B come last because INI_Version already joined the list with the save that switching
  // auto-save on caused.
  EXPECT_EQ(ReadText(name), "AutoSaveSettings=True\nINI_Version=0\nA=1\nB=2\n");
  WriteText(name, "again");
  store.BeginUpdate();
  store.EndUpdate();  // saves even when nothing changed
  EXPECT_NE(ReadText(name), "again");
  store.EndUpdate();  // unbalanced end stays at 0
  EXPECT_EQ(store.UpdateCount(), 0);
}

TEST_F(AppSettingsTest, PrefixOperationsCompareWithCase) {
  Load("Session_1_A=1\nsession_1_B=2\nSession_2_A=3\nplain\nView_1=4\n");
  EXPECT_TRUE(store.HasKeyWithPrefix("Session_"));
  // Differs from HasKey, which ignores letter case.
  EXPECT_FALSE(store.HasKeyWithPrefix("SESSION_"));
  // An empty prefix would fit every line; it is taken to match none, so that deleting by it cannot
  // empty the store.
  EXPECT_FALSE(store.HasKeyWithPrefix(""));
  store.DeleteKeysWithPrefix("");
  EXPECT_EQ(store.Count(), 5u);
  store.DeleteKeysWithPrefix("Session_");
  EXPECT_EQ(store.Lines(), (std::vector<std::string>{"session_1_B=2", "plain", "View_1=4"}));
}

TEST_F(AppSettingsTest, DeleteKeyTakesOnlyThatKey) {
  const std::string name = Load("Source1=True\nSource10=True\nSource1x=1\n");
  store.SetAutoSaveSettings(true);
  // Source1 is also the beginning of the two other names, so the whole name has to be compared.
  store.DeleteKey("Source1");
  store.DeleteKey("Source7");  // absent: nothing happens
  EXPECT_FALSE(store.HasKey("Source1"));
  EXPECT_TRUE(store.HasKey("Source10"));
  EXPECT_TRUE(store.HasKey("Source1x"));
  // The equals sign is part of the search, since "Source1" alone would be found in Source10.
  EXPECT_EQ(ReadText(name).find("Source1="), std::string::npos);
  EXPECT_NE(ReadText(name).find("Source10=True"), std::string::npos);
}

TEST_F(AppSettingsTest, PrefixDeletionSavesWithAutoSave) {
  const std::string name = Load("eMail_Default_A=1\nKeep=1\n");
  store.SetAutoSaveSettings(true);
  store.DeleteKeysWithPrefix("eMail_Default_");
  EXPECT_EQ(ReadText(name), "Keep=1\nAutoSaveSettings=True\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, IniVersion) {
  const std::string name = Load("");
  // Asking for the version adds its line, as the typed reads do with their defaults.
  EXPECT_EQ(store.GetIniVersion(), 0);
  EXPECT_TRUE(store.HasKey("INI_Version"));
  store.RaiseIniVersion(7);
  // Lower than the 7 already set, so it has no effect.
  store.RaiseIniVersion(3);
  EXPECT_EQ(store.GetIniVersion(), 7);  // a new file reports the version in memory
  store.Save();
  EXPECT_EQ(ReadText(name), "INI_Version=7\n");

  TAppSettings old;
  WriteText(name, "INI_Version=6\n");
  old.LoadFromFile(name);
  // A version line in the file wins over the 0 a fresh store starts with, and the value in memory
  // follows it.
  EXPECT_EQ(old.GetIniVersion(), 6);
  EXPECT_EQ(old.IniVersion(), 6);
}

TEST_F(AppSettingsTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const std::string name = Load("A=1\n");
  ::chmod(name.c_str(), 0640);
  store.WriteString("B", "2");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadText(name), "A=1\nB=2\nINI_Version=0\n");
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // The replacement is a new file, so it has to be given the mode of the old one. The mask drops
  // the file type bits that stat returns along with it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
  // One entry means that the temporary file took the place of store.ini and was not left beside
  // it.
  EXPECT_EQ(files, 1);
}

// The file holds the mail password: whatever the program makes is for its
// account only, while a mode the operator gave an existing file stays.
TEST_F(AppSettingsTest, NewFilesArePrivateAndAnOperatorsModeIsKept) {
  // When stat fails the result is 07777, which equals none of the modes expected below, so a
  // missing file fails the check.
  const auto mode = [](const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  const std::string loaded = dir.File("loaded.ini");
  store.LoadFromFile(loaded);
  EXPECT_EQ(mode(loaded), 0600u);
  store.WriteString("eMail_Config_Pass", "0A1B");
  ASSERT_TRUE(store.Save());
  // Checked again after Save because that puts a new file in place of the one made by loading.
  EXPECT_EQ(mode(loaded), 0600u);

  const std::string savedAs = dir.File("saved_as.ini");
  store.SaveAs(savedAs);
  EXPECT_EQ(mode(savedAs), 0600u);

  const std::string shared = Load("A=1\n");
  ::chmod(shared.c_str(), 0644);
  store.WriteString("A", "2");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(mode(shared), 0644u);
  EXPECT_EQ(ReadText(shared), "A=2\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, SaveWritesThroughALink) {
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  WriteText(real, "A=1\n");
  // Renaming a new file onto the link's own name would replace the link and leave real.ini with
  // the old text; the target has to be found first.
  std::filesystem::create_symlink(real, link);
  store.LoadFromFile(link);
  store.WriteString("A", "2");
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadText(real), "A=2\nINI_Version=0\n");
}

TEST_F(AppSettingsTest, FailedSaveIsLoggedAndKeepsTheOldFile) {
  const int32_t logId = CreateLogger();
  const std::string logName = dir.File("settings.log");
  LogSetFile(logId, logName, false);
  store.SetLogId(logId);

  // A folder in place of the file: the rename fails, the folder is untouched.
  const std::string blocked = dir.File("blocked.ini");
  std::filesystem::create_directory(blocked);
  // Gives the folder some content, so the test can tell that the failed save did not remove or
  // empty it.
  WriteText(blocked + "/inside", "keep");
  store.SaveAs(blocked);
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(ReadText(blocked + "/inside"), "keep");

  // Fails one step earlier than the case before: with no folder the new file cannot even be
  // created, hence the other log text.
  store.SaveAs(dir.File("missing/folder/x.ini"));
  EXPECT_FALSE(store.Save());
  LogSetFile(logId, "", false);
  const std::string log = ReadText(logName);
  EXPECT_NE(log.find("TAppSettings.Save failed, cannot replace " + blocked), std::string::npos) << log;
  EXPECT_NE(log.find("TAppSettings.Save failed, cannot create"), std::string::npos) << log;
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 2);  // the log and the folder; no temporary file left behind
}

TEST_F(AppSettingsTest, UncreatableFileLeavesTheList) {
  store.WriteString("A", "1");
  store.LoadFromFile(dir.File("no/such/folder/x.ini"));
  // A file that cannot be created does not clear the list, unlike a missing file in an existing
  // folder. The name is taken over all the same, so a later Save would go to that path.
  EXPECT_EQ(store.Lines(), (std::vector<std::string>{"AutoSaveSettings=False", "A=1"}));
  EXPECT_EQ(store.FileName(), dir.File("no/such/folder/x.ini"));
}

TEST_F(AppSettingsTest, ReadersOnOtherThreadsNeverSeeHalfWrittenValues) {
  // The two values differ in letter and in length, so a mixture of both, or a text cut short,
  // equals neither.
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  store.WriteString("Value", a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        const std::string v = store.ReadString("Value", "");
        if (v != a && v != b) ++bad;
        // The first read of this key adds a line, so the list also grows from the reader threads
        // while the writer replaces a value in it.
        store.ReadString("Reader_" + std::to_string(i), "x");  // readers append too
      }
    });
  }
  for (int i = 0; i < 2000; ++i) store.WriteString("Value", i % 2 ? a : b);
  // Has to come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zrv
