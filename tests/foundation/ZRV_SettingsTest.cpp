/*
 * Checks the program's settings: defaults for a new file, separators and time format, nominal
 * frequencies, values of older or damaged files, the mail login and the mode of the file. Start
 * writes an ini file, opens it and turns on automatic saving, so later setters reach the disk at
 * once. Tests then read the file as text or open a second TZRVSettings on the same name to see
 * what was stored. The order matters for the file mode test, where the first save comes before a
 * logger exists.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// The program's default separator is "." for these tests, whatever the machine.
class ZRVSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DefaultFormatSettings();
    SetDefaultDecimalSeparator('.');
  }
  void TearDown() override { SetDefaultFormatSettings(saved_); }

  // Start-up as the program body does it.
  std::unique_ptr<TZRVSettings> Start(const std::string& content, bool write = true) {
    // With write false the file stays as it is or stays missing, which is how the new-file and
    // file-mode tests get their starting point.
    if (write) WriteText(name, content);
    auto settings = std::make_unique<TZRVSettings>(name);
    settings->SetAutoSaveSettings(true);
    return settings;
  }

  TempFolder dir;
  // This must stay below dir, since members are initialised in the order of their declaration.
  const std::string name = dir.File("ZRV_App.ini");

 private:
  TFormatSettings saved_;
};

TEST_F(ZRVSettingsTest, NewFileListsEveryOwnKeyWithItsDefault) {
  auto s = Start("", false);
  EXPECT_EQ(
      ReadText(name),
      "INI_Version=7\nDecSepWin=.\nDecSepLog=.\nLogTimeSourceQMJ=False\nLogTimeFormat=YYMMDD HHNNSS.ZZZ\n"
      "LogTimeZoneSystem=False\nTempUnit=0\nGlobalNomFrequ=False\nNomFreq1_4=\nNomFreq5_8=\nNomFreq9_12=\n"
      "NomFreq13_16=\nNomFreq17_20=\nNomFreq21_24=\nTestOptions=00000000\nAutoSaveSettings=True\n");
  EXPECT_EQ(s->GetIniVersion(), 7);
  EXPECT_EQ(s->TestOptions(), 0);
  EXPECT_EQ(s->GetTempUnitText(),
            "\xC2\xB0"
            "C");
  EXPECT_EQ(s->GetDebugRootFolder(), s->BaseDir() + "Debug/");
  EXPECT_EQ(s->GetLogRootFolder(), s->BaseDir() + "Logs/");
  EXPECT_EQ(s->BaseDir().back(), '/');
  // The Debug folder isn't among the keys written at the start. It is in the file now because it
  // was asked for above and then saved.
  s->Save();
  EXPECT_NE(ReadText(name).find("DebugRootFolder=" + s->BaseDir() + "Debug/\n"), std::string::npos);
}

TEST_F(ZRVSettingsTest, LogSeparatorDrivesTheTimeFormatAndTheStoresFloats) {
  auto s = Start("DecSepLog=,\nDecSepWin=,\n");
  EXPECT_EQ(s->LogTimeFormat(), "YYMMDD HHNNSS,ZZZ");
  EXPECT_EQ(s->FormatSettingsLog().DecimalSeparator, ',');
  // The thousands separator is always the other one of dot and comma, so the two can't clash.
  EXPECT_EQ(s->FormatSettingsLog().ThousandSeparator, '.');
  EXPECT_EQ(s->FormatSettingsWin().ThousandSeparator, '.');
  EXPECT_EQ(s->FormatSettings().DecimalSeparator, ',');
  s->WriteFloat("F", 0.25);
  EXPECT_EQ(s->ReadString("F", ""), "0,25");

  EXPECT_TRUE(s->SetDecSepLog('.'));
  EXPECT_EQ(s->LogTimeFormat(), "YYMMDD HHNNSS.ZZZ");
  EXPECT_NE(ReadText(name).find("DecSepLog=.\n"), std::string::npos);
  EXPECT_NE(ReadText(name).find("LogTimeFormat=YYMMDD HHNNSS.ZZZ\n"), std::string::npos);
  // The result says whether the time format changed, not whether the separator was accepted. A
  // character other than dot or comma changes neither.
  EXPECT_FALSE(s->SetDecSepLog('.'));  // unchanged separator
  EXPECT_FALSE(s->SetDecSepLog(';'));
  EXPECT_EQ(s->FormatSettingsLog().DecimalSeparator, '.');
}

// The character just before ZZZ is replaced when it is a dot or comma, in either letter case, so
// the dots of the date stay. Without milliseconds, or with a space before them, the format is left
// alone and the call returns false, yet the decimal separator still changes.
TEST_F(ZRVSettingsTest, OnlyTheSeparatorInFrontOfTheMillisecondsChanges) {
  struct Case {
    const char* format;
    char to;
    const char* expected;
    bool changed;
  };
  const Case cases[] = {
      {"DD.MM.YYYY HH:NN:SS.ZZZ", ',', "DD.MM.YYYY HH:NN:SS,ZZZ", true},
      {"yyyy.mm.dd hh:nn:ss.zzz", ',', "yyyy.mm.dd hh:nn:ss,zzz", true},
      {"DD.MM.YYYY HH:NN:SS", ',', "DD.MM.YYYY HH:NN:SS", false},
      {"HHNNSS ZZZ", ',', "HHNNSS ZZZ", false},
  };
  for (const Case& c : cases) {
    auto s = Start(std::string("LogTimeFormat=") + c.format + "\n");
    EXPECT_EQ(s->SetDecSepLog(c.to), c.changed) << c.format;
    EXPECT_EQ(s->LogTimeFormat(), c.expected);
    EXPECT_EQ(s->FormatSettingsLog().DecimalSeparator, c.to);
  }
}

TEST_F(ZRVSettingsTest, SeparatorOtherThanDotOrCommaIsNotTaken) {
  auto s = Start("DecSepWin=;\nDecSepLog=\n");
  EXPECT_EQ(s->FormatSettingsWin().DecimalSeparator, '.');
  EXPECT_EQ(s->FormatSettingsLog().DecimalSeparator, '.');
  EXPECT_EQ(s->ReadString("DecSepWin", ""), ";");  // the key is left as the operator wrote it
  // A character that isn't accepted leaves the earlier separator in force.
  s->SetDecSepWin('x');
  EXPECT_EQ(s->FormatSettingsWin().DecimalSeparator, '.');
  s->SetDecSepWin(',');
  EXPECT_EQ(s->FormatSettingsWin().DecimalSeparator, ',');
  EXPECT_EQ(s->FormatSettingsWin().ThousandSeparator, '.');
  EXPECT_EQ(s->ReadString("DecSepWin", ""), ",");
}

TEST_F(ZRVSettingsTest, NominalFrequencies) {
  auto s = Start(
      "NomFreq1_4=      10000000.00000000000;        5000000,50000000000; \n"
      "NomFreq5_8=1.5; abc; ; 2,25; 99; \n");
  // Dot and comma are both read as the decimal point, whatever separator is set. A missing, empty
  // or malformed part becomes 0 without shifting the parts behind it, so 2,25 still belongs to
  // channel 8.
  EXPECT_EQ(s->GetNomFreq(1), 10000000.0);
  EXPECT_EQ(s->GetNomFreq(2), 5000000.5);
  EXPECT_EQ(s->GetNomFreq(3), 0.0);  // only two parts
  EXPECT_EQ(s->GetNomFreq(4), 0.0);
  EXPECT_EQ(s->GetNomFreq(5), 1.5);
  EXPECT_EQ(s->GetNomFreq(6), 0.0);  // malformed
  EXPECT_EQ(s->GetNomFreq(7), 0.0);  // empty
  EXPECT_EQ(s->GetNomFreq(8), 2.25);
  // Channels run from 1 to 24, and numbers outside that range read as 0.
  EXPECT_EQ(s->GetNomFreq(0), 0.0);
  EXPECT_EQ(s->GetNomFreq(25), 0.0);

  s->SetNomFreq(25, 7.0);  // stores nothing but rewrites the six keys
  // Each number is right-aligned in 22 characters with 11 decimals: 9 spaces and 13 characters for
  // a zero.
  const std::string zero = "         0.00000000000; ";
  EXPECT_EQ(s->ReadString("NomFreq21_24", ""), zero + zero + zero + zero);
  EXPECT_EQ(s->ReadString("NomFreq1_4", ""),
            "  10000000.00000000000;    5000000.50000000000; " + zero + zero);

  // Writing uses the Win separator, so the keys now hold commas. The second object reads the same
  // values back.
  s->SetDecSepWin(',');
  s->SetNomFreq(24, 0.5);
  const std::string zeroComma = "         0,00000000000; ";
  EXPECT_EQ(s->ReadString("NomFreq21_24", ""),
            zeroComma + zeroComma + zeroComma + "         0,50000000000; ");
  TZRVSettings again(name);
  EXPECT_EQ(again.GetNomFreq(24), 0.5);
  EXPECT_EQ(again.GetNomFreq(2), 5000000.5);
}

// The characters are read from the left, and the first one is bit 0. In 10100001 positions 0, 2
// and 7 are set: 1 + 4 + 128 = 0x85. Characters after the eighth are ignored, and a short text
// leaves the upper bits 0.
TEST_F(ZRVSettingsTest, TestOptionBits) {
  EXPECT_EQ(Start("TestOptions=10100001\n")->TestOptions(), 0x85);
  EXPECT_EQ(Start("TestOptions=01\n")->TestOptions(), 0x02);
  EXPECT_EQ(Start("TestOptions=111111111111\n")->TestOptions(), 0xFF);
}

// Up to version 6 the key is a bool, where True means 2 and False means 1. From version 7 on it is
// the number itself. A missing key gives 2 in profi mode and otherwise 1.
TEST_F(ZRVSettingsTest, DebugLogMainByFileVersion) {
  struct Case {
    const char* content;
    bool profi;
    int32_t expected;
  };
  const Case cases[] = {
      {"INI_Version=6\nDebug_LogMain=True\n", false, 2},
      {"INI_Version=6\nDebug_LogMain=False\n", true, 1},
      {"INI_Version=6\n", true, 2},
      {"INI_Version=7\nDebug_LogMain=1\n", true, 1},
      {"INI_Version=7\nDebug_LogMain=0\n", false, 0},
      {"INI_Version=7\n", true, 2},
      {"INI_Version=7\n", false, 1},
      {"", false, 1},
      {"Other=1\nDebug_LogMain=True\n", false, 2},  // old bool form without a version
  };
  for (const Case& c : cases) {
    auto s = Start(c.content);
    // The mode has to be set before the value is asked for, because it supplies the default of a
    // missing key.
    s->SetProfiMode(c.profi);
    EXPECT_EQ(s->GetDebugLogMain(), c.expected) << c.content;
  }
  auto s = Start("INI_Version=7\n");
  s->SetDebugLogMain(2);
  EXPECT_EQ(TZRVSettings(name).GetDebugLogMain(), 2);
}

TEST_F(ZRVSettingsTest, DamagedValuesTakeTheirDefaultsAndTheStartGoesOn) {
  std::unique_ptr<TZRVSettings> s;
  // ASSERT, because the lines below use s, which would be null if the constructor had thrown.
  ASSERT_NO_THROW(s = Start("INI_Version=7x\nTempUnit=Celsius\nDecSepLog=,\n"));
  EXPECT_EQ(s->TempUnit(), 0);
  EXPECT_EQ(s->GetIniVersion(), 7);
  EXPECT_EQ(s->FormatSettingsLog().DecimalSeparator, ',');  // the rest is read as usual
  EXPECT_EQ(s->LoadWarnings(),
            (std::vector<std::string>{
                "TZRVSettings: \"7x\" is an invalid integer (key INI_Version) -> default 7",
                "TZRVSettings: \"Celsius\" is an invalid integer (key TempUnit) -> default 0"}));
  // The next save mends the file.
  ASSERT_TRUE(s->Save());
  const std::string text = ReadText(name);
  EXPECT_NE(text.find("TempUnit=0"), std::string::npos) << text;
  EXPECT_EQ(text.find("Celsius"), std::string::npos) << text;
  EXPECT_EQ(text.find("7x"), std::string::npos) << text;
}

TEST_F(ZRVSettingsTest, LegacyKeysAreMigratedAtStartUp) {
  auto s = Start(
      "eMail_isDefault=True\nKeep=1\neMail_Default_Host=x\neMail_Default_User=y\neMail_isDefault2=1\n"
      "email_Default_Lower=1\n");
  // The prefix also takes eMail_isDefault2, which continues after the same beginning.
  EXPECT_FALSE(s->HasKeyWithPrefix("eMail_isDefault"));
  EXPECT_FALSE(s->HasKeyWithPrefix("eMail_Default_"));
  EXPECT_TRUE(s->HasKey("email_Default_Lower"));  // prefixes compare with case
  EXPECT_EQ(s->GetIniVersion(), 7);               // a file without a version has the current layout
  const std::string file = ReadText(name);
  EXPECT_EQ(file.find("eMail_Default_"), std::string::npos);
  EXPECT_NE(file.find("INI_Version=7\n"), std::string::npos);
  // rfind with position 0 tests whether the file begins with this text. The line before Keep was
  // removed, and the remaining keys kept their order.
  EXPECT_EQ(file.rfind("Keep=1\n", 0), 0u);
}

TEST_F(ZRVSettingsTest, OwnSettersWriteTheirKeys) {
  auto s = Start("");
  s->SetTempUnit(1);
  s->SetLogTimeSourceQMJ(true);
  s->SetLogTimeZoneSystem(true);
  s->SetGlobalNomFrequ(true);
  s->SetDebugRootFolder("/tmp/dbg/");
  s->SetLogRootFolder("/tmp/logs/");
  EXPECT_EQ(s->GetTempUnitText(),
            "\xC2\xB0"
            "F");
  // No Save is called: the second object sees the values because each setter has already written
  // the file.
  TZRVSettings again(name);
  EXPECT_EQ(again.TempUnit(), 1);
  EXPECT_TRUE(again.LogTimeSourceQMJ());
  EXPECT_TRUE(again.LogTimeZoneSystem());
  EXPECT_TRUE(again.GlobalNomFrequ());
  EXPECT_EQ(again.GetDebugRootFolder(), "/tmp/dbg/");
  EXPECT_EQ(again.GetLogRootFolder(), "/tmp/logs/");
}

TEST_F(ZRVSettingsTest, MailServerLogin) {
  auto s = Start("");
  EXPECT_EQ(s->GetEMailServerLogin(), nullptr);
  // Asking for the login added the Host key. With an empty host it gives up before it gets to the
  // user, so that key was never added.
  EXPECT_TRUE(s->HasKey("eMail_Config_Host"));
  EXPECT_FALSE(s->HasKey("eMail_Config_User"));

  s->SetEMailServerLogin(
      TEMailServerLogin::CreateFromValues("me", "smtp.example.org", "pw", "me@x.org", false));
  auto login = s->GetEMailServerLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->Host(), "smtp.example.org");

  TZRVSettings again(name);
  auto reread = again.GetEMailServerLogin();
  ASSERT_NE(reread, nullptr);
  // The file holds the password in enciphered form, so this also covers the way back to plain
  // text.
  EXPECT_EQ(reread->GetPlainPass(), "pw");
  EXPECT_FALSE(reread->Auth());
  EXPECT_EQ(reread->Sender(), "me@x.org");
}

// A settings file of an earlier installation is 0644. Once the program
// writes a password into it, others lose their access, said once in the
// debug log (also when the save came before the logger existed, as at
// start-up); a stricter mode of the operator's stays, and a file without a
// password keeps its mode.
TEST_F(ZRVSettingsTest, AFileOthersCanReadIsMadePrivateWhenAPasswordIsWritten) {
  // If stat fails the result is 07777, which matches none of the expected modes, so a vanished
  // file can't pass.
  const auto mode = [this] {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c :
       {Case{0644, 0600}, Case{0664, 0600}, Case{0604, 0600}, Case{0600, 0600}, Case{0400, 0400}}) {
    SCOPED_TRACE(c.before);
    TempFolder logDir;
    const std::string logName = logDir.File("debug.log");
    WriteText(name, "A=1\n");
    ::chmod(name.c_str(), c.before);
    // Keeping the existing file matters: the mode was just set on it, and this save must not
    // change it.
    auto s = Start("", false);    // saves once before the logger exists
    EXPECT_EQ(mode(), c.before);  // nothing secret yet
    // This save puts the password into the file and changes the mode. No log is connected yet, so
    // the note has to wait.
    s->SetEMailServerLogin(
        TEMailServerLogin::CreateFromValues("me", "smtp.example.org", "pw", "me@x.org", true));
    EXPECT_EQ(mode(), c.after);
    s->WriteString("A", "2");  // the next saves change nothing more
    const int32_t logId = CreateLogger();
    // From here on the waiting note has somewhere to go. It must have been written by the time the
    // next save is done.
    LogSetFile(logId, logName, false);
    s->SetLogId(logId);
    s->WriteString("A", "3");
    // The log file is detached before it is read and before its folder goes away at the end of the
    // round.
    LogSetFile(logId, "", false);
    EXPECT_EQ(mode(), c.after);
    EXPECT_NE(ReadText(name).find("eMail_Config_Pass=" + TEMailServerLogin::EncipherPass("pw")),
              std::string::npos);
    const std::string log = ReadText(logName);
    const std::string note = fmt::format(
        "WARN:  TAppSettings.Save: {} holds a password and was readable by others (mode {:04o}), mode now "
        "{:04o}",
        name, c.before, c.after);
    const bool changed = c.before != c.after;
    EXPECT_EQ(log.find(note) != std::string::npos, changed) << log;
    // find and rfind agree when the text occurs once, and also when it is absent, as both are then
    // npos. This holds for the rows with and without a change.
    EXPECT_EQ(log.find("readable by others") == log.rfind("readable by others"), true) << log;
  }
}

TEST_F(ZRVSettingsTest, ReadersSeeWholeFormatSettings) {
  auto s = Start("");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const TFormatSettings fs = s->FormatSettingsLog();
      // A copy taken halfway through a change could show the same character twice. The reader just
      // counts such cases, and the result is checked after join.
      if (fs.DecimalSeparator == fs.ThousandSeparator) ++bad;
      (void)s->LogTimeFormat();
    }
  });
  // The start value is a dot and the first call sets a comma, so each of the 100 calls makes a
  // real change.
  for (int i = 0; i < 100; ++i) s->SetDecSepLog(i % 2 ? '.' : ',');
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ZRVSettingsTest, GlobalInstance) {
  // The instance is process-wide, so this holds only if earlier tests left none behind. For the
  // same reason it is cleared again at the end.
  EXPECT_EQ(GetZRVSettings(), nullptr);
  auto s = std::shared_ptr<TZRVSettings>(Start(""));
  SetZRVSettings(s);
  EXPECT_EQ(GetZRVSettings(), s);
  SetZRVSettings(nullptr);
  EXPECT_EQ(GetZRVSettings(), nullptr);
}

}  // namespace
}  // namespace zrv
