// Lenient reads of the settings files an operator may edit by hand: a value
// a typed reader cannot take reads as the default, its line is mended and
// the key is told once; the application and debug settings read this way.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/App_Settings.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {
namespace {

using testing::TempFolder;
using testing::WriteText;

// Selects the typed read a table row goes through, and with it the default and the kind word
// expected in the message.
enum class TReader { Integer, Cardinal, Float, Bool };

// One unreadable value. The name serves as the key in the file, so it has to be unique in the
// table: a lookup stops at the first line with that key.
struct TBadValue {
  const char* name;
  TReader reader;
  std::string value;
  std::string told;  // the value as the text shows it
};

// Digits only, so it is refused for its size and not for a stray letter; the message shows the
// first 40 characters and the full length.
const std::string kLong(5000, '7');

const std::vector<TBadValue>& BadValues() {
  static const std::vector<TBadValue> cases = {
      {"IntText", TReader::Integer, "abc", "\"abc\""},
      {"IntAboveRange", TReader::Integer, "99999999999", "\"99999999999\""},
      {"IntBelowRange", TReader::Integer, "-2147483649", "\"-2147483649\""},
      {"IntEmpty", TReader::Integer, "", "\"\""},
      {"IntBlank", TReader::Integer, " ", "\" \""},
      {"IntFloat", TReader::Integer, "1.5", "\"1.5\""},
      {"IntTail", TReader::Integer, "12abc", "\"12abc\""},
      {"IntLong", TReader::Integer, kLong, "\"" + kLong.substr(0, 40) + "...\" (5000 characters)"},
      {"IntControl", TReader::Integer, "1\x1b[2J", "\"1?[2J\""},
      {"CardText", TReader::Cardinal, "x1", "\"x1\""},
      {"CardEmpty", TReader::Cardinal, "", "\"\""},
      {"CardBeyond64", TReader::Cardinal, "99999999999999999999", "\"99999999999999999999\""},
      {"FloatText", TReader::Float, "abc", "\"abc\""},
      {"FloatTwoPoints", TReader::Float, "1.2.3", "\"1.2.3\""},
      {"FloatInfinite", TReader::Float, "1e999", "\"1e999\""},
      {"FloatLong", TReader::Float, "1" + std::string(100, 'x'),
       "\"1" + std::string(39, 'x') + "...\" (101 characters)"},
      {"BoolText", TReader::Bool, "abc", "\"abc\""},
      {"BoolSmall", TReader::Bool, "true", "\"true\""},
      {"BoolEmpty", TReader::Bool, "", "\"\""},
      {"BoolDigit", TReader::Bool, "1", "\"1\""},
  };
  return cases;
}

// Integer and Cardinal share the default branch, as both are told as "integer".
const char* KindOf(TReader reader) {
  switch (reader) {
    case TReader::Float:
      return "float";
    case TReader::Bool:
      return "bool";
    default:
      return "integer";
  }
}

// Reads the key with its reader and a default of its kind; the default's text.
std::string ReadAsDefault(TAppSettings& store, const TBadValue& c) {
  // The defaults are neither 0 nor False, so a read that fell back to a zero value would be
  // noticed. The returned text is what the mended line must hold afterwards.
  switch (c.reader) {
    case TReader::Integer:
      EXPECT_EQ(store.ReadInteger(c.name, -7), -7) << c.name;
      return "-7";
    case TReader::Cardinal:
      EXPECT_EQ(store.ReadCardinal(c.name, 7u), 7u) << c.name;
      return "7";
    case TReader::Float:
      EXPECT_EQ(store.ReadFloat(c.name, 2.5), 2.5) << c.name;
      return "2.5";
    case TReader::Bool:
      EXPECT_TRUE(store.ReadBool(c.name, true)) << c.name;
      return "True";
  }
  return {};
}

class LenientSettingsTest : public ::testing::Test {
 protected:
  // Leaves the store in its plain mode; a test switches lenient reads on itself once the file is
  // loaded.
  void Load(const std::string& content) {
    WriteText(name, content);
    store.LoadFromFile(name);
  }
  TempFolder dir;
  // Has to stay below dir: members are initialised in order of declaration, and this one calls
  // dir.File.
  const std::string name = dir.File("store.ini");
  TAppSettings store;
};

TEST_F(LenientSettingsTest, EveryUnreadableValueReadsAsItsDefaultAndIsToldOnce) {
  std::string content = "Kept=5\n";
  for (const TBadValue& c : BadValues()) content += std::string(c.name) + "=" + c.value + "\n";
  Load(content);
  store.SetLenientReads(true);
  int notified = 0;
  // Told outside the store's lock: the callback may fetch at once.
  std::vector<std::string> told;
  // Each call takes whatever is waiting, so told collects the texts in the order of the reads
  // while notified counts the calls.
  store.SetBadValueNotify([&] {
    ++notified;
    for (std::string& text : store.TakeBadValues()) told.push_back(std::move(text));
  });
  std::vector<std::string> expected;
  for (const TBadValue& c : BadValues()) {
    SCOPED_TRACE(c.name);
    const std::string def = ReadAsDefault(store, c);
    // Read again: the line took the default, nothing is told twice.
    ReadAsDefault(store, c);
    // The "?" would come back if the bad line had been removed and not rewritten; FloatText, for
    // example, must now hold 2.5.
    EXPECT_EQ(store.ReadString(c.name, "?"), def);
    expected.push_back(c.told + " is an invalid " + KindOf(c.reader) + " (key " + c.name + ") -> default " +
                       def);
  }
  EXPECT_EQ(told, expected);
  // One call per key, although each key was read three times.
  EXPECT_EQ(notified, static_cast<int>(BadValues().size()));
  EXPECT_EQ(store.ReadInteger("Kept", 0), 5);
  EXPECT_TRUE(store.TakeBadValues().empty());
  // The next save mends the file.
  ASSERT_TRUE(store.Save());
  // Four of the bad values contain "abc"; had any line kept its old text, it would be found here.
  EXPECT_EQ(testing::ReadText(name).find("abc"), std::string::npos);
}

TEST_F(LenientSettingsTest, APlainStoreStillThrowsAndValuesThatConvertAreNotTold) {
  Load("I=abc\nF=x\nB=true\nN=\nU=-1\nV=7x\nW=7\n");
  EXPECT_THROW(store.ReadInteger("I", 0), ESettingsConvertError);
  EXPECT_THROW(store.ReadFloat("F", 0.0), ESettingsConvertError);
  EXPECT_FALSE(store.ReadBool("B", true));  // anything but "True" is false to a plain store
  EXPECT_TRUE(store.TakeBadValues().empty());
  store.SetLenientReads(true);
  EXPECT_TRUE(std::isnan(store.ReadFloat("N", 1.0)));  // empty is NaN, as written
  EXPECT_EQ(store.ReadCardinal("U", 0), 0xFFFFFFFFu);  // cut to 32 bits, as written
  int32_t value = 3;
  // A refused try leaves the variable at its earlier 3 and does not put in the default 1.
  EXPECT_FALSE(store.TryReadInteger("V", 1, value));
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(store.TryReadInteger("W", 1, value));
  EXPECT_EQ(value, 7);
  // A missing key is no failure: the try succeeds and hands out the default 4.
  EXPECT_TRUE(store.TryReadInteger("Missing", 4, value));
  EXPECT_EQ(value, 4);
  EXPECT_EQ(store.ReadString("V", ""), "7x");  // a try tells and mends nothing
  EXPECT_TRUE(store.TakeBadValues().empty());
  // Does by hand what a typed lenient read does by itself: the line becomes V=1 and the message is
  // queued with the kind word given here.
  store.ReplaceBadValue("V", "integer", "1");
  EXPECT_EQ(store.TakeBadValues(),
            std::vector<std::string>{"\"7x\" is an invalid integer (key V) -> default 1"});
  EXPECT_EQ(store.ReadInteger("V", 0), 1);
}

TEST_F(LenientSettingsTest, TheFormatVersionTakesTheCurrentOne) {
  Load("INI_Version=seven\n");
  store.SetLenientReads(true);
  // The text cannot be compared with 3, so the version asked for becomes the default, and the
  // message names 3 and not 0.
  store.RaiseIniVersion(3);
  EXPECT_EQ(store.GetIniVersion(), 3);
  EXPECT_EQ(store.TakeBadValues(),
            std::vector<std::string>{"\"seven\" is an invalid integer (key INI_Version) -> default 3"});
}

TEST_F(LenientSettingsTest, AFileOfGarbageIsToldBoundedWithACountOfTheRest) {
  std::string content;
  for (int i = 0; i < 700; ++i) content += "K" + std::to_string(i) + "=x\n";
  Load(content);
  store.SetLenientReads(true);
  for (int i = 0; i < 700; ++i) EXPECT_EQ(store.ReadInteger("K" + std::to_string(i), 1), 1);
  const std::vector<std::string> told = store.TakeBadValues();
  // 500 texts are kept and one closing line counts the rest, 700 - 500 = 200. The bound is on the
  // messages only; all 700 reads above still gave their default.
  ASSERT_EQ(told.size(), 501u);
  EXPECT_EQ(told.back(), "200 more values could not be read and take their defaults");
  // Taking the texts clears the count of the rest as well, or the closing line would come again.
  EXPECT_TRUE(store.TakeBadValues().empty());
}

// A damaged count of a numbered list (sources, views, log definitions) is
// taken from the keys stored, and never walks past them.
TEST_F(LenientSettingsTest, CountsOfNumberedListsKeepToWhatIsStored) {
  Load(
      "SessionCount=abc\nSession_0_A=1\nSession_2_B=x\nSession_Count=7\nView_1_Id=1\nView_4_Id=2\n"
      "ViewMessage_Left=0\nN_12=5\nN_=1\nN_x=2\nN_3x=4\nN_2147483647=1\nBig=2147483647\nNeg=-5\n"
      "Fine=2\nNone=-1\n");
  store.SetLenientReads(true);
  // The second argument is the number the list starts at. The highest stored number decides, gaps
  // included: 0 and 2 counted from 0 make 3, while 1 and 4 counted from 1 make 4. Session_Count
  // has no number after the prefix and is passed over.
  EXPECT_EQ(store.StoredCount("Session_", 0), 3);
  EXPECT_EQ(store.StoredCount("View_", 1), 4);
  // Only N_12 counts. A key with no digits, with letters in or after them, or with the number
  // 2147483647 is left out; taking that last one would send a loop over the list far past its
  // entries.
  EXPECT_EQ(store.StoredCount("N_", 1), 12);
  EXPECT_EQ(store.StoredCount("Missing_", 0), 0);
  // The stored keys come before the default: the damaged count becomes 3 and not -1, and its line
  // is mended to match.
  EXPECT_EQ(store.ReadCount("SessionCount", "Session_", 0, -1), 3);
  EXPECT_EQ(store.TakeBadValues(),
            std::vector<std::string>{"\"abc\" is an invalid integer (key SessionCount) -> default 3"});
  EXPECT_EQ(store.ReadInteger("SessionCount", 0), 3);
  // 2147483647 and -5 are proper integers, so nothing is told about them, yet neither can be the
  // length of a list whose highest number is 4. A smaller count such as Fine=2 stands, which
  // leaves later entries out.
  EXPECT_EQ(store.ReadCount("Big", "View_", 1, -1), 4);
  EXPECT_EQ(store.ReadCount("Neg", "View_", 1, -1), 4);
  EXPECT_EQ(store.ReadCount("Fine", "View_", 1, -1), 2);
  // -1 is the default passed in and is kept although it is negative, so a list marked that way is
  // not refilled from the View_ keys.
  EXPECT_EQ(store.ReadCount("None", "View_", 1, -1), -1);
  // A missing count takes the default even though View_ keys exist, and the default is added to
  // the store.
  EXPECT_EQ(store.ReadCount("Absent", "View_", 1, -1), -1);
  EXPECT_EQ(store.ReadString("Absent", ""), "-1");
  EXPECT_EQ(store.ReadCount("Other", "Missing_", 1, 0), 0);
  EXPECT_TRUE(store.TakeBadValues().empty());
}

TEST_F(LenientSettingsTest, TheProgramsSettingsFilesReadLeniently) {
  const std::string debugName = dir.File("ZRV_DebugConf.ini");
  WriteText(debugName, "Main=abc\nMenu=true\nSampler=True\n");
  TDebugConf debug(debugName);
  debug.ReadFlags();
  // Main is on by default and Menu off, so each answer shows that flag's own default and not one
  // shared by all.
  EXPECT_TRUE(debug.IsEnabled(dbgMain));     // its default
  EXPECT_FALSE(debug.IsEnabled(dbgMenu));    // its default
  EXPECT_TRUE(debug.IsEnabled(dbgSampler));  // read
  EXPECT_EQ(debug.TakeBadValues(),
            (std::vector<std::string>{"\"abc\" is an invalid bool (key Main) -> default True",
                                      "\"true\" is an invalid bool (key Menu) -> default False"}));

  const std::string appName = dir.File("ZRV_App.ini");
  WriteText(appName, "LogTimeSourceQMJ=yes\nMain_Left=abc\n");
  TZRVSettings app(appName);
  // Values met while the object loads are reported through LoadWarnings with the class name in
  // front; a key first read later, like Main_Left below, is told through TakeBadValues without it.
  EXPECT_FALSE(app.LogTimeSourceQMJ());
  EXPECT_EQ(app.LoadWarnings(),
            std::vector<std::string>{
                "TZRVSettings: \"yes\" is an invalid bool (key LogTimeSourceQMJ) -> default False"});
  EXPECT_EQ(app.ReadInteger("Main_Left", 66), 66);
  EXPECT_EQ(app.TakeBadValues(),
            std::vector<std::string>{"\"abc\" is an invalid integer (key Main_Left) -> default 66"});
}

}  // namespace
}  // namespace zrv
