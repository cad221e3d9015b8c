// Notification rules in the settings file: what is stored, how it reads back,
// older forms, and the rules dropped while reading.
#include <gtest/gtest.h>

#include "foundation/App_Settings.h"
#include "foundation/Tavro_Convert.h"
#include "logging/NotificationTestSupport.h"

namespace zrv {
namespace {

using testing::MailRule;
using testing::Message;

// Checks how notification rules are written to settings keys and read back. Most round trips save
// list_ into settings_, then read it into a second list that borrows the same sessions, and
// compare the rules or their raw stored text. Other tests write the keys by hand to cover older
// formats and entries that must be dropped. Each rule has a main line of seven fields, with its
// codes and text lines under keys of their own.
class NotificationSettingsTest : public testing::NotificationFixture {
 protected:
  // A settings file of the given format version holding the lines.
  void WriteFile(int32_t version, const std::vector<std::pair<std::string, std::string>>& keys) {
    settings_.WriteString("INI_Version", std::to_string(version));
    for (const auto& [name, value] : keys) settings_.WriteString(name, value);
  }
  // The marker keeps an absent key apart from one stored with an empty value.
  std::string Value(const std::string& name) {
    return settings_.HasKey(name) ? settings_.ReadString(name, "") : "<missing>";
  }
  // Compares the stored properties only. CodesText and DoneList are left out and are checked
  // separately where they matter.
  static void ExpectSameRule(const TNotification& a, const TNotification& b) {
    EXPECT_EQ(a.Enabled(), b.Enabled());
    EXPECT_EQ(a.Mode, b.Mode);
    EXPECT_EQ(a.Source, b.Source);
    EXPECT_EQ(a.MessageKind, b.MessageKind);
    EXPECT_EQ(a.MessageClass, b.MessageClass);
    EXPECT_EQ(a.Codes, b.Codes);
    EXPECT_EQ(a.Lines, b.Lines);
    EXPECT_EQ(a.Address, b.Address);
    EXPECT_EQ(a.Subject, b.Subject);
  }

  // gtest builds a new fixture for every test, so no keys carry over from one test to the next.
  TAppSettings settings_;
};

TEST_F(NotificationSettingsTest, SavesMailRulesWarningsAndSwitchedOffBigRulesOnly) {
  auto mailRule = MailRule(nmAlways, ncErrorWarning, -1, {41, -1});
  mailRule->Lines = {"check the reference"};
  list_.Add(mailRule);
  // This error and the info after it make Big rules that are switched on, and neither is stored.
  // With the mail rule, both warnings and the switched-off error, the list holds six rules, of
  // which four are saved.
  list_.NotifyMessage(Message(mkError, 92, 0, "error, switched on"));
  list_.NotifyMessage(Message(mkInfo, 23, 0, "info, switched on"));
  list_.NotifyMessage(Message(mkWarning, 17, 1, "warning, off by itself"));
  list_.NotifyMessage(Message(mkWarning, 41, 1, "warning, on"));
  TNotificationPtr off;
  list_.NotifyMessage(Message(mkError, 51, 2, "error\r\nswitched off"), &off);
  off->SetEnabled(false);
  list_.SaveSettings(settings_);
  settings_.Save();  // no file: only brings "INI_Version" up to date

  EXPECT_GE(settings_.IniVersion(), 2);
  EXPECT_EQ(Value("Notification_Count"), "4");
  // The fields are enabled, mode, source, message kind, address, subject and message class. Here
  // mode 1 is always and source -1 is any source; Big rules below have mode 2.
  EXPECT_EQ(Value("Notification_1"), "True, 1, -1, 0, ops@lab.test, subject, 0");
  EXPECT_EQ(Value("Notification_1_Codes"), "41, -1");
  EXPECT_EQ(Value("Notification_1_LinesCount"), "1");
  EXPECT_EQ(Value("Notification_1_Line1"), "check the reference");
  EXPECT_EQ(Value("Notification_2"), "False, 2, 1, 1, -, -, 0");
  EXPECT_EQ(Value("Notification_3"), "True, 2, 1, 1, -, -, 0");
  EXPECT_EQ(Value("Notification_4"), "False, 2, 2, 0, -, -, 0");
  // The carriage return and the line feed each appear as a space, so the value stays on one line
  // of the settings file.
  EXPECT_EQ(Value("Notification_4_Line1"), "error  switched off");
  EXPECT_EQ(Value("Notification_5"), "<missing>");

  // A second list stands for the next program start; it knows only what the settings hold.
  TNotificationList read("pc1");
  read.SetSessions(&sessions_);
  read.ReadSettings(settings_);
  ASSERT_EQ(read.Count(), 4);
  ExpectSameRule(*read.GetItem(0), *mailRule);
  // The text is filled in on reading; the dots show that the rule has more than one code.
  EXPECT_EQ(read.GetItem(0)->CodesText, "W - Clock Supervisor Warning...");
  // Items count from 0 but keys from 1, so item 3 is Notification_4, the switched-off error.
  EXPECT_FALSE(read.GetItem(3)->Enabled());
  // A stored switched-off rule keeps a later message of its kind quiet.
  shown_.clear();
  read.SetShowBigMessage([this](const TNotificationPtr& rule) { shown_.push_back(rule); });
  EXPECT_FALSE(read.NotifyMessage(Message(mkError, 51, 2)));
  EXPECT_TRUE(shown_.empty());
  read.SetSessions(nullptr);
}

TEST_F(NotificationSettingsTest, SavingReplacesEveryOldNotificationKey) {
  // The first key belongs to a rule number no longer in use, the second only shares the word at
  // its start. Both must go, or old entries could mix with the new ones.
  WriteFile(2, {{"Notification_9_Line3", "stale"}, {"NotificationFoo", "stale"}, {"Other", "kept"}});
  list_.SaveSettings(settings_);
  EXPECT_EQ(Value("Notification_9_Line3"), "<missing>");
  EXPECT_EQ(Value("NotificationFoo"), "<missing>");
  EXPECT_EQ(Value("Other"), "kept");
  // An empty list still writes its count, so a later read finds 0 rather than no key.
  EXPECT_EQ(Value("Notification_Count"), "0");
}

TEST_F(NotificationSettingsTest, AddressListsAndSubjectsWithTheSeparatorReadBackUnchanged) {
  // Both this subject and the address below contain ", ", the text that also separates the fields
  // of the stored line.
  auto rule = MailRule(nmOnce, ncInfo, 1, {-2}, "Lab 2, clock A");
  rule->Address = "a@x.test, b@y.test";
  list_.Add(rule);
  list_.SaveSettings(settings_);
  settings_.Save();
  std::vector<std::string> fields;
  // Splits the raw value the simple way. Seven pieces show that the separators inside address and
  // subject were stored in another form; otherwise there would be nine.
  SplitString(Value("Notification_1"), ", ", fields);
  EXPECT_EQ(fields.size(), 7u);  // older versions still read the line
  TNotificationList read("pc1");
  read.SetSessions(&sessions_);
  read.ReadSettings(settings_);
  ASSERT_EQ(read.Count(), 1);
  ExpectSameRule(*read.GetItem(0), *rule);
  read.SetSessions(nullptr);
}

TEST_F(NotificationSettingsTest, ReadsOlderForms) {
  struct Case {
    const char* name;
    int32_t version;
    std::string line;
    std::string codes;
    bool enabled;
    uint8_t mode;
    int32_t source;
    std::string address;
    std::string subject;
    uint8_t cls;
    std::vector<int32_t> expectedCodes;
  };
  // Version 1 lines have no class field, so the class becomes 0, and their all-codes numbers are
  // translated: -3 to -1 and -5 to -2. In the line with nine pieces, both parts with an @ go to
  // the address and the next two to the subject. A line with too few fields is not used for mode
  // or source, though its codes are still read. At "x" the source becomes 0 and the later fields
  // stay unread, while "y" in the codes gives 0.
  const std::vector<Case> cases = {
      {"version 2",
       2,
       "False, 1, 2, 0, a@x.test, Alarm, 3",
       "41, 43",
       false,
       nmAlways,
       2,
       "a@x.test",
       "Alarm",
       3,
       {41, 43}},
      {"version 1: six fields, old all-codes",
       1,
       "True, 0, 1, 0, a@x.test, Alarm",
       "-3, 41, -5",
       true,
       nmOnce,
       1,
       "a@x.test",
       "Alarm",
       0,
       {-1, 41, -2}},
      {"separator inside address and subject",
       2,
       "True, 1, -1, 0, a@x.test, b@y.test, Alarm, lab 2, 1",
       "-2",
       true,
       nmAlways,
       -1,
       "a@x.test, b@y.test",
       "Alarm, lab 2",
       1,
       {-2}},
      {"too few fields", 2, "True, 1, 2", "41", true, nmOnce, -1, "", "", 0, {41}},
      {"a field that is no number ends the line",
       2,
       "True, 1, x, 0, a@x.test, Alarm, 1",
       "41, y",
       true,
       nmAlways,
       0,
       "",
       "",
       0,
       {41, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate settings for each case, so that keys added while reading one do not reach the next.
    TAppSettings settings;
    settings.WriteString("INI_Version", std::to_string(c.version));
    settings.WriteString("Notification_1", c.line);
    settings.WriteString("Notification_1_Codes", c.codes);
    // Reads a single rule directly, without the checks ReadSettings makes for a whole list, so
    // even a rule with an empty address comes back.
    const auto rule = TNotification::CreateFromSettings(settings, "Notification_1");
    EXPECT_EQ(rule->Enabled(), c.enabled);
    EXPECT_EQ(rule->Mode, c.mode);
    EXPECT_EQ(rule->Source, c.source);
    EXPECT_EQ(rule->Address, c.address);
    EXPECT_EQ(rule->Subject, c.subject);
    EXPECT_EQ(rule->MessageClass, c.cls);
    EXPECT_EQ(rule->Codes, c.expectedCodes);
    EXPECT_TRUE(settings.HasKey("Notification_1_LinesCount"));  // a missing key is added
  }
}

TEST_F(NotificationSettingsTest, ReadingDropsWhatNoLongerFits) {
  // Rule 1 names source 3, but the sessions end at 2. Rule 2 is for the logger and loses only code
  // 7777. Rules 3, 4 and 5 go for an empty address, an unknown class and no known code left. Rules
  // 6 and 7 are Big rules; the "-" address does not count against them, and 7 loses 0x7FFF but
  // keeps 23.
  WriteFile(2, {
                   {"Notification_Count", "7"},
                   {"Notification_1", "True, 1, 3, 0, a@x.test, source D, 0"},
                   {"Notification_1_Codes", "41"},
                   {"Notification_2", "True, 1, -2, 0, a@x.test, logger, 0"},
                   {"Notification_2_Codes", "41, 7777, 43"},
                   {"Notification_3", "True, 1, 0, 0, , no address, 0"},
                   {"Notification_3_Codes", "41"},
                   {"Notification_4", "True, 1, 0, 0, a@x.test, unknown class, 7"},
                   {"Notification_4_Codes", "41"},
                   {"Notification_5", "True, 1, 0, 0, a@x.test, only unknown codes, 0"},
                   {"Notification_5_Codes", "7777"},
                   {"Notification_6", "False, 2, 1, 0, -, -, 0"},
                   {"Notification_6_Codes", "152"},
                   {"Notification_7", "False, 2, 1, 2, -, -, 0"},
                   {"Notification_7_Codes", "0x7FFF, 23"},
               });
  list_.ReadSettings(settings_);
  ASSERT_EQ(list_.Count(), 3);
  EXPECT_EQ(list_.GetItem(0)->Subject, "logger");
  EXPECT_EQ(list_.GetItem(0)->Codes, (std::vector<int32_t>{41, 43}));
  EXPECT_EQ(list_.GetItem(1)->Codes, (std::vector<int32_t>{152}));  // kept as it is
  EXPECT_EQ(list_.GetItem(2)->Codes, (std::vector<int32_t>{23}));   // Big rules: any table
  // Of the three rules left, only the logger's is a mail rule.
  EXPECT_EQ(list_.GetMailCount(), 1);
}

TEST_F(NotificationSettingsTest, AFinishedOnceRuleStaysOffAfterARestart) {
  auto rule = MailRule(nmOnce, ncErrorWarning, 0, {41});
  list_.Add(rule);
  // The only mail this rule can send for its fixed source, so the rule is finished and switched
  // off.
  list_.NotifyMessage(Message(mkWarning, 41, 0));
  ASSERT_FALSE(rule->Enabled());
  list_.SaveSettings(settings_);
  settings_.Save();
  // Searching from position 0 for a match at 0 tests the start of the line: off, once, source 0,
  // kind 0.
  EXPECT_EQ(Value("Notification_1").rfind("False, 0, 0, 0,", 0), 0u);
  TNotificationList read("pc1");
  read.SetSessions(&sessions_);
  read.ReadSettings(settings_);
  ASSERT_EQ(read.Count(), 2);  // the mail rule and the warning's Big rule
  EXPECT_FALSE(read.GetItem(0)->Enabled());
  // The records of what was mailed do not come back; the stored off state alone keeps the rule
  // quiet.
  EXPECT_TRUE(read.GetItem(0)->DoneList.empty());
  read.SetSessions(nullptr);
}

}  // namespace
}  // namespace zrv
