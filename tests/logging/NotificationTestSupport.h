// Fakes for the notification-rule tests: a mail queue that records what it
// is given, and a session list.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "logging/Notifications.h"

namespace zrv::testing {

// Stands in for the mail queue and the session list and builds messages and rules, so that
// notification tests need no network or real sessions. The fixture connects both fakes and a
// recording callback to list_ before each test. Tests then add rules, send messages through the
// list, and look at the queue or shown_.
class FakeMailQueue : public IEMailQueue {
 public:
  std::string From() const override { return "zrv@lab.test"; }
  void QueueMessage(std::unique_ptr<TEMailMessage> message) override {
    std::lock_guard lock(mutex_);
    // Stores a copy; the message itself is freed when the pointer goes out of scope.
    mails_.push_back(*message);
  }
  // Returns a copy made under the lock, so the caller can read it while other threads still queue
  // mails.
  std::vector<TEMailMessage> Mails() const {
    std::lock_guard lock(mutex_);
    return mails_;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return mails_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TEMailMessage> mails_;
};

// Entries of the session list: a friendly name per session, nullopt for an
// empty slot.
class FakeSessions : public INotificationSessions {
 public:
  explicit FakeSessions(std::vector<std::optional<std::string>> entries = {})
      : entries_(std::move(entries)) {}
  int32_t EntryCount() const override { return static_cast<int32_t>(entries_.size()); }
  bool Exists(int32_t index) const override {
    // The range is checked before the cast, so a negative source such as -2 gives false instead of
    // a huge index.
    return index >= 0 && index < EntryCount() && entries_[static_cast<std::size_t>(index)].has_value();
  }
  std::string FriendlyName(int32_t index) const override {
    return Exists(index) ? *entries_[static_cast<std::size_t>(index)] : std::string();
  }

 private:
  std::vector<std::optional<std::string>> entries_;
};

inline TMessageItem Message(uint8_t kind, int32_t code, int32_t source, const std::string& text = "text",
                            bool viaThread = false) {
  TMessageItem item;
  item.Kind = kind;
  item.Code = code;
  item.Source = source;
  item.Text = text;
  item.ViaThread = viaThread;
  return item;
}

inline TNotificationPtr MailRule(uint8_t mode, uint8_t cls, int32_t source, std::vector<int32_t> codes,
                                 const std::string& subject = "subject") {
  auto rule = std::make_shared<TNotification>();
  // The rule starts switched on and is not in any list until the test adds it.
  rule->SetEnabled(true);
  rule->Mode = mode;
  rule->MessageClass = cls;
  rule->Source = source;
  rule->Codes = std::move(codes);
  rule->Address = "ops@lab.test";
  rule->Subject = subject;
  return rule;
}

// The message-code tables are process-wide and read-only once built.
class NotificationFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CreateMessageCodeTables(); }

  void SetUp() override {
    list_.SetSessions(&sessions_);
    list_.SetMailSender(mail_);
    list_.SetShowBigMessage([this](const TNotificationPtr& rule) { shown_.push_back(rule); });
    // Must follow SetSessions, since the count comes from the sessions: three here.
    list_.UpdateSourceCount();
  }
  void TearDown() override { list_.SetSessions(nullptr); }

  // Declared before list_, so it is destroyed after the list that points to it.
  FakeSessions sessions_{{"", "Lab", "Roof"}};  // A, B "Lab", C "Roof"
  std::shared_ptr<FakeMailQueue> mail_ = std::make_shared<FakeMailQueue>();
  TNotificationList list_{"pc1"};
  std::vector<TNotificationPtr> shown_;
};

}  // namespace zrv::testing
