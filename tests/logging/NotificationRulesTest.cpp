// Notification rules matching messages: mail rules with a fake mail queue,
// automatic Big rules with a recording show callback.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/App_Settings.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "logging/NotificationTestSupport.h"

namespace zrv {
namespace {

using testing::MailRule;
using testing::Message;

// Feeds messages to a notification list and checks what comes out: mails recorded by a fake queue,
// and Big rules that the show callback collects in shown_. The fixture gives each test a fresh
// list with three sources. NotifyMessage drives both paths, so a message meant for a mail rule can
// also leave a Big rule in the list, which matters wherever rules are counted. Messages marked as
// coming from a worker thread take a longer way: their Big rules wait until
// TakeDeferredBigMessages hands them over.
class NotificationRulesTest : public testing::NotificationFixture {};

TEST_F(NotificationRulesTest, ClassSourceAndCodeDecideWhatIsMailed) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint8_t cls;
    int32_t source;
    std::vector<int32_t> codes;
    TMessageItem item;
    std::size_t mails;
  };
  // The fields are mode, class, source and codes of the rule, then the message and the expected
  // mails. Source -1 matches any source, -2 the logger. Negative codes stand for all codes of a
  // class, yet -1 still needs a listed code (999 gives no mail), while -2 mails the unlisted 9999.
  // With {41, -1}, message 41 matches both entries: two mails for an always rule, one for a once
  // rule.
  const std::vector<Case> cases = {
      {"errors-warnings all, listed warning",
       nmAlways,
       ncErrorWarning,
       -1,
       {-1},
       Message(mkWarning, 41, 0),
       1},
      {"errors-warnings all, info code", nmAlways, ncErrorWarning, -1, {-1}, Message(mkInfo, 13, 0), 0},
      {"errors-warnings all, unlisted error",
       nmAlways,
       ncErrorWarning,
       -1,
       {-1},
       Message(mkError, 999, 0),
       0},
      {"infos all, unlisted info", nmAlways, ncInfo, -1, {-2}, Message(mkInfo, 9999, 0), 1},
      {"infos all, an error", nmAlways, ncInfo, -1, {-2}, Message(mkError, 92, 0), 0},
      {"hardware all", nmAlways, ncHW, -1, {-3}, Message(mkError, 0x7FFF, 0), 1},
      {"hardware all, a warning", nmAlways, ncHW, -1, {-3}, Message(mkWarning, 41, 0), 0},
      {"software all", nmAlways, ncSW, -1, {-4}, Message(mkError, 51, 0), 1},
      {"one code, that code", nmAlways, ncErrorWarning, -1, {41}, Message(mkWarning, 41, 0), 1},
      {"one code, another code", nmAlways, ncErrorWarning, -1, {41}, Message(mkWarning, 43, 0), 0},
      {"source B, message of A", nmAlways, ncErrorWarning, 1, {-1}, Message(mkWarning, 41, 0), 0},
      {"source B, message of B", nmAlways, ncErrorWarning, 1, {-1}, Message(mkWarning, 41, 1), 1},
      {"logger rule, logger message", nmAlways, ncErrorWarning, -2, {-1}, Message(mkWarning, 41, -2), 1},
      {"always: code and all-codes entry",
       nmAlways,
       ncErrorWarning,
       -1,
       {41, -1},
       Message(mkWarning, 41, 0),
       2},
      {"once: code and all-codes entry", nmOnce, ncErrorWarning, -1, {41, -1}, Message(mkWarning, 41, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing also removes Big rules left by the previous case, and the new queue makes Count
    // start at 0 again.
    list_.Clear();
    mail_ = std::make_shared<testing::FakeMailQueue>();
    list_.SetMailSender(mail_);
    list_.Add(MailRule(c.mode, c.cls, c.source, c.codes));
    list_.NotifyMessage(c.item);
    EXPECT_EQ(mail_->Count(), c.mails);
  }
}

TEST_F(NotificationRulesTest, DisabledRulesAndBigRulesMailNothing) {
  auto off = MailRule(nmAlways, ncErrorWarning, -1, {-1});
  off->SetEnabled(false);
  list_.Add(off);
  list_.NotifyMessage(Message(mkError, 92, 0));  // makes a Big rule, which never mails
  // The repeat arrives when the Big rule is already in the list, so an existing one is covered as
  // well as a new one.
  list_.NotifyMessage(Message(mkError, 92, 0));
  EXPECT_EQ(mail_->Count(), 0u);
}

TEST_F(NotificationRulesTest, OnceForOneSourceEndsWithItsFirstMail) {
  // Two codes are listed, but with a fixed source a single mail finishes the rule: 42 is mailed,
  // then 41 finds the rule switched off.
  auto rule = MailRule(nmOnce, ncErrorWarning, 0, {41, 42});
  list_.Add(rule);
  list_.NotifyMessage(Message(mkWarning, 42, 0));
  EXPECT_EQ(mail_->Count(), 1u);
  EXPECT_FALSE(rule->Enabled());
  list_.NotifyMessage(Message(mkWarning, 41, 0));
  EXPECT_EQ(mail_->Count(), 1u);
}

TEST_F(NotificationRulesTest, OnceForAnySourceEndsWhenEverySourceWasMailed) {
  // The rule below ends only after one mail per source, so the number of sources fixes how many
  // messages the test needs.
  ASSERT_EQ(list_.SourceCount(), 3);
  auto rule = MailRule(nmOnce, ncErrorWarning, -1, {41});
  list_.Add(rule);
  for (const int32_t source : {0, 0, 1}) list_.NotifyMessage(Message(mkWarning, 41, source));
  EXPECT_EQ(mail_->Count(), 2u);  // A once, B once
  EXPECT_TRUE(rule->Enabled());
  // Source 2 is the last one without a mail. Its message brings the count to 3 and switches the
  // rule off.
  list_.NotifyMessage(Message(mkWarning, 41, 2));
  EXPECT_EQ(mail_->Count(), 3u);
  EXPECT_FALSE(rule->Enabled());
}

TEST_F(NotificationRulesTest, OnceWithAllCodesEndsWhenEveryCodeWasMailed) {
  const auto table = MessageCodeTable(ncHW);
  ASSERT_GT(table.size(), 2u);
  struct Case {
    int32_t ruleSource;
    std::vector<int32_t> sources;
  };
  // With source 1 the rule needs one mail per code; with -1 it needs one per code and source,
  // three times as many.
  for (const Case& c : {Case{1, {1}}, Case{-1, {0, 1, 2}}}) {
    SCOPED_TRACE(c.ruleSource);
    list_.Clear();
    auto rule = MailRule(nmOnce, ncHW, c.ruleSource, {-3});
    list_.Add(rule);
    std::size_t sent = 0;
    for (const int32_t source : c.sources) {
      // Entry 0 of the table is left out, and the rule must still end once the remaining entries
      // were mailed.
      for (std::size_t i = 1; i < table.size(); ++i) {
        // Checked before each send, so a rule that ends too early fails at the exact code and
        // source.
        EXPECT_TRUE(rule->Enabled());
        list_.NotifyMessage(Message(mkError, table[i].Code, source));
        list_.NotifyMessage(Message(mkError, table[i].Code, source));  // never twice
        EXPECT_EQ(mail_->Count() - sent, 1u);
        sent = mail_->Count();
      }
    }
    EXPECT_FALSE(rule->Enabled());
    // The next case starts with sent at 0, so it needs a queue whose Count is 0 too.
    mail_ = std::make_shared<testing::FakeMailQueue>();
    list_.SetMailSender(mail_);
  }
}

TEST_F(NotificationRulesTest, OnceKeepsItsRecordsWithoutAMailSender) {
  // With no queue to count mails, the rule's own state is the evidence: it ends, and CountDone
  // finds one record for code 41 of source 0.
  list_.SetMailSender(nullptr);
  auto rule = MailRule(nmOnce, ncErrorWarning, 0, {41});
  list_.Add(rule);
  list_.NotifyMessage(Message(mkWarning, 41, 0));
  EXPECT_FALSE(rule->Enabled());
  EXPECT_EQ(TNotificationList::CountDone(*rule, 41, 0), 1);
}

TEST_F(NotificationRulesTest, MailCarriesTextRuleLinesAndTheNotificationLine) {
  // The notification line holds the time to the millisecond, so the clock is fixed to make the
  // whole text comparable.
  ManualClock clock(EncodeDateTime({2026, 12, 12, 8, 45, 22, 123}));
  ScopedClock scoped(clock);
  auto rule = MailRule(nmAlways, ncErrorWarning, -1, {92});
  rule->Lines = {"first rule line", "second rule line"};
  list_.Add(rule);
  // With the default subject the mail's subject is put together from the list's name "pc1", the
  // source and the message text. The first rule has a plain subject, which is used as it stands.
  list_.Add(MailRule(nmAlways, ncErrorWarning, -1, {41}, kDefaultNotificationSubject));
  list_.NotifyMessage(Message(mkError, 92, 1, "Logfile closed"));
  list_.NotifyMessage(Message(mkWarning, 41, -2, "Clock warning"));
  list_.NotifyMessage(Message(mkWarning, 41, 0, "Clock warning"));
  const auto mails = mail_->Mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].From, "zrv@lab.test");
  EXPECT_EQ(mails[0].Recipients, (std::vector<std::string>{"ops@lab.test"}));
  EXPECT_EQ(mails[0].Subject, "subject");
  // The body's order is fixed: message text, the rule's own lines, then the notification line with
  // the code in decimal and hex (92 = 0x5C) and the source with its friendly name.
  EXPECT_EQ(mails[0].Body,
            (std::vector<std::string>{"Logfile closed", "first rule line", "second rule line",
                                      "2026-12-12 08:45:22.123 Notification(92=0x5C) Source B Lab"}));
  EXPECT_EQ(mails[1].Subject, "pc1  Logger Clock warning");
  EXPECT_EQ(mails[1].Body.back(), "2026-12-12 08:45:22.123 Notification(41=0x29) Logger");
  EXPECT_EQ(mails[2].Subject, "pc1  Source A Clock warning");  // A has no friendly name
}

// ---- Big rules ----

TEST_F(NotificationRulesTest, AnErrorOpensTheBigWindowAtOnce) {
  TNotificationPtr ref;
  EXPECT_TRUE(list_.NotifyMessage(Message(mkError, 92, 0, "Logfile closed"), &ref));
  ASSERT_EQ(shown_.size(), 1u);
  // The callback must get the very object returned through ref, not a copy, so that switching it
  // off acts on the rule in the list.
  EXPECT_EQ(shown_[0], ref);
  EXPECT_EQ(ref->Mode, nmBig);
  EXPECT_TRUE(ref->Enabled());
  EXPECT_EQ(ref->Lines, (std::vector<std::string>{"Logfile closed"}));
  EXPECT_EQ(ref->Codes, (std::vector<int32_t>{92}));
  EXPECT_EQ(ref->Address, "-");
  EXPECT_EQ(ref->Subject, "-");
}

TEST_F(NotificationRulesTest, KindAndCodeDecideTheBigRule) {
  struct Case {
    uint8_t kind;
    int32_t code;
    bool rule;
    bool shown;
  };
  // Warning 17 makes a rule that starts switched off and is not shown; info 13 makes no rule at
  // all. Every kind and code pair occurs once, because the list is not cleared between cases and a
  // repeat would meet the earlier rule.
  const std::vector<Case> cases = {
      {mkError, 999, true, true},   {mkWarning, 17, true, false}, {mkWarning, 41, true, true},
      {mkWarning, 115, true, true}, {mkInfo, 23, true, true},     {mkInfo, 0x7FF8, true, true},
      {mkInfo, 13, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.code));
    shown_.clear();
    // Starts as a non-null pointer, so a null afterwards proves that NotifyMessage reset it.
    TNotificationPtr ref = std::make_shared<TNotification>();
    EXPECT_EQ(list_.NotifyMessage(Message(c.kind, c.code, 0), &ref), c.shown);
    EXPECT_EQ(ref != nullptr, c.rule);
    if (ref) {
      EXPECT_EQ(ref->Enabled(), c.shown);
    }
    EXPECT_EQ(shown_.size(), c.shown ? 1u : 0u);
  }
}

TEST_F(NotificationRulesTest, TheOperatorsSwitchOffSurvivesLaterMessages) {
  TNotificationPtr first;
  list_.NotifyMessage(Message(mkError, 92, 0), &first);
  first->SetEnabled(false);
  shown_.clear();
  TNotificationPtr second;
  EXPECT_FALSE(list_.NotifyMessage(Message(mkError, 92, 0), &second));
  EXPECT_TRUE(shown_.empty());
  // The repeat puts a new object in place of the old one and carries over its off state, so the
  // list still holds one rule.
  ASSERT_NE(second, first);
  EXPECT_FALSE(second->Enabled());
  EXPECT_EQ(list_.Count(), 1);
  // The replaced rule stays usable for whoever still holds it.
  EXPECT_EQ(first->Codes, (std::vector<int32_t>{92}));
  // Another source or code has a rule of its own.
  EXPECT_TRUE(list_.NotifyMessage(Message(mkError, 92, 1)));
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(NotificationRulesTest, WorkerThreadMessagesWaitForTheDisplayTick) {
  TNotificationPtr ref;
  // An error would normally open the window at once; with the thread flag set, the call returns
  // false and the rule only waits.
  EXPECT_FALSE(list_.NotifyMessage(Message(mkError, 92, 0, "old", true)));
  EXPECT_FALSE(list_.NotifyMessage(Message(mkError, 92, 0, "new", true), &ref));
  list_.NotifyMessage(Message(mkError, 51, 1, "off", true));
  // Relies on the newest rule being the last in the list.
  list_.GetItem(list_.Count() - 1)->SetEnabled(false);
  EXPECT_TRUE(shown_.empty());
  const auto due = list_.TakeDeferredBigMessages();
  ASSERT_EQ(due.size(), 1u);  // the newest of 92/A; the switched-off one not
  EXPECT_EQ(due[0], ref);
  EXPECT_EQ(due[0]->Lines, (std::vector<std::string>{"new"}));
  EXPECT_FALSE(due[0]->Deferred());
  // Taking the rules clears their deferred mark, so a second call finds nothing to show.
  EXPECT_TRUE(list_.TakeDeferredBigMessages().empty());
}

TEST_F(NotificationRulesTest, MessagesFromManyThreadsAreAllHandled) {
  list_.Add(MailRule(nmAlways, ncErrorWarning, -1, {-1}));
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Odd m sends 41 and even m sends 43, while t % 3 gives threads 0 and 3 the same source, so
      // two threads compete for the same Big rules.
      for (int m = 0; m < kMessages; ++m)
        list_.NotifyMessage(Message(mkWarning, m % 2 ? 41 : 43, t % 3, "w", true));
    });
  }
  TAppSettings settings;
  // Takes deferred rules and saves the list while the workers may still be adding to it, so
  // reading and writing overlap.
  for (int i = 0; i < 50; ++i) {
    for (const auto& rule : list_.TakeDeferredBigMessages()) EXPECT_FALSE(rule->Deferred());
    list_.SaveSettings(settings);
  }
  for (auto& th : threads) th.join();
  // Every message matches the mail rule once: 4 threads with 200 messages each make 800 mails. The
  // counts are final only after the joins.
  EXPECT_EQ(mail_->Count(), static_cast<std::size_t>(kThreads * kMessages));
  EXPECT_EQ(list_.Count(), 1 + 2 * 3);  // the mail rule and one Big rule per code and source
}

TEST_F(NotificationRulesTest, CodesTextAndDebugText) {
  struct Case {
    uint8_t cls;
    std::vector<int32_t> codes;
    std::string preset;
    std::string expected;
  };
  // One code gives its own text, several give the first one's text with dots. A text already set
  // is kept, and the unknown class 9 leaves it empty.
  const std::vector<Case> cases = {
      {ncErrorWarning, {41}, "", "W - Clock Supervisor Warning"},
      {ncErrorWarning, {41, 43}, "", "W - Clock Supervisor Warning..."},
      {ncInfo, {-2}, "", "I - All Infos"},
      {ncErrorWarning, {41}, "kept", "kept"},
      {9, {41}, "", ""},
  };
  for (const Case& c : cases) {
    TNotification rule;
    rule.MessageClass = c.cls;
    rule.Codes = c.codes;
    rule.CodesText = c.preset;
    rule.UpdateCodesText();
    EXPECT_EQ(rule.CodesText, c.expected);
  }
  auto rule = MailRule(nmOnce, ncInfo, 2, {-2, 13});
  rule->Lines = {"L1"};
  // Codes and lines are joined with the same separator as the fields, so this text alone does not
  // show where the codes end.
  EXPECT_EQ(rule->ToString(), "True, Once, 2, Info, ops@lab.test, subject, -2, 13, L1");
  EXPECT_EQ(TNotification::CreateCopy(*rule)->ToString(), rule->ToString());
}

}  // namespace
}  // namespace zrv
