// Notification rules: every message the main window adds to its message
// list is matched here. Mail rules (Once, Always) queue a plain-text e-mail
// with the mail sender; automatic Big rules, one per message kind, source and
// code, bring errors, chosen warnings and chosen infos into the big-message
// window unless the operator switched that rule off.
//
// Threads: NotifyMessage runs on whichever thread added the message (main
// thread or a worker). One lock serialises it and every other use of the
// list; a rule's Enabled and Deferred flags are atomics so that windows may
// read the rules they hold. Rules are shared: a message or a window that
// still refers to a replaced Big rule keeps it alive. The big-message window
// is shown only on the main thread: directly through the show callback when
// the message came from the main thread, else on the next display tick via
// TakeDeferredBigMessages. Lock order: this list, then the mail sender's
// queue, then the settings store. Callbacks run without the list's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "logging/App_eMail.h"

namespace zrv {

class TAppSettings;

enum TNotificationMode : uint8_t { nmOnce = 0, nmAlways = 1, nmBig = 2 };
enum TNotificationClass : uint8_t { ncErrorWarning = 0, ncInfo = 1, ncHW = 2, ncSW = 3 };

// A rule subject that asks for host, source and message text instead.
inline constexpr const char* kDefaultNotificationSubject = "<ZRV Default Notification>";

// "Once", "Always", "Big"; empty for any other value.
std::string NotificationModeName(uint8_t mode);
// "ErrorWarning", "Info", "HW", "SW"; empty for any other value.
std::string NotificationClassName(uint8_t cls);

// What the rules need of the session list; the main window fills it in. It
// is asked under the list's lock from whichever thread notifies, so it must
// be safe from any thread and must not call back into the list. Set it before
// ReadSettings / UpdateSourceCount: without it no session exists and rules for
// sessions are dropped.
class INotificationSessions {
 public:
  virtual ~INotificationSessions() = default;
  // Entries of the session list, empty slots included.
  virtual int32_t EntryCount() const = 0;
  // True when entry index holds a session.
  virtual bool Exists(int32_t index) const = 0;
  // The session's friendly name; empty when it has none or does not exist.
  virtual std::string FriendlyName(int32_t index) const = 0;
};

struct TNotificationDone {
  int32_t Source = 0;
  int32_t Code = 0;
};

class TNotification {
 public:
  TNotification() = default;
  TNotification(const TNotification&) = delete;
  TNotification& operator=(const TNotification&) = delete;

  // Copies everything but the done list (empty) and Deferred (false).
  static std::shared_ptr<TNotification> CreateCopy(const TNotification& source);
  // Reads one rule stored under key ("Notification_" + n), then UpdateCodesText.
  static std::shared_ptr<TNotification> CreateFromSettings(TAppSettings& settings, const std::string& key);
  void SaveSettings(TAppSettings& settings, const std::string& key) const;

  // Only while CodesText is empty: the caption of the first code in the
  // class's table, "..." appended when there are more codes.
  void UpdateCodesText();
  std::string GetModeName() const { return NotificationModeName(Mode); }
  // Enabled, mode, source, class, address, subject, codes and lines joined
  // by ", " (debug lines only).
  std::string ToString() const;

  bool Enabled() const { return enabled_.load(); }
  void SetEnabled(bool value) { enabled_.store(value); }
  // Big rules of worker-thread messages: the window is still to be shown.
  bool Deferred() const { return deferred_.load(); }
  void SetDeferred(bool value) { deferred_.store(value); }

  std::vector<TNotificationDone> DoneList;  // Once rules: what was mailed; memory only
  uint8_t Mode = nmOnce;
  int32_t Source = 0;       // -1 any source, -2 the logger, else a session index
  uint8_t MessageKind = 0;  // Big rules: 0 error, 1 warning, 2 info
  uint8_t MessageClass = ncErrorWarning;
  std::vector<int32_t> Codes;  // -1 .. -4: every code of the class
  std::vector<std::string> Lines;
  std::string Address;  // "-" in Big rules
  std::string Subject;  // "-" in Big rules
  std::string CodesText;

 private:
  std::atomic<bool> enabled_{false};
  std::atomic<bool> deferred_{false};
};

using TNotificationPtr = std::shared_ptr<TNotification>;

class TNotificationList {
 public:
  using TShowBigMessage = std::function<void(const TNotificationPtr& rule)>;

  // hostName: this computer's name for default subjects; empty asks the system.
  explicit TNotificationList(const std::string& hostName = {});
  virtual ~TNotificationList() = default;
  TNotificationList(const TNotificationList&) = delete;
  TNotificationList& operator=(const TNotificationList&) = delete;

  // ---- plain list access ----
  void Add(TNotificationPtr rule);
  TNotificationPtr GetItem(int32_t index) const;  // nullptr out of range
  int32_t Count() const;
  void Clear();
  std::vector<TNotificationPtr> Items() const;
  // The mail rules (every rule not Big) replaced by rules, in their order,
  // in one step; the Big rules stay where they are.
  void ReplaceMailRules(std::vector<TNotificationPtr> rules);

  // ---- wiring by the main window ----
  // nullptr: no e-mail is built.
  void SetMailSender(std::shared_ptr<IEMailQueue> sender);
  bool HasMailSender() const;
  // Not owned; must outlive the list or be reset to nullptr first.
  void SetSessions(const INotificationSessions* sessions);
  // Shows the big-message window; called on the main thread only.
  void SetShowBigMessage(TShowBigMessage show);
  const std::string& HostName() const { return hostName_; }

  int32_t GetMailCount() const;  // rules whose mode is not Big
  void UpdateSourceCount();      // counts existing sessions, then CheckRules
  int32_t SourceCount() const;
  void ReadSettings(TAppSettings& settings);
  void SaveSettings(TAppSettings& settings) const;

  // Matches one message; true when its big-message window was shown. The
  // message's Big rule (or nullptr) is handed out through bigRule.
  bool NotifyMessage(const TMessageItem& item, TNotificationPtr* bigRule = nullptr);
  bool NotifyBigMessage(const TMessageItem& item, TNotificationPtr* bigRule = nullptr);
  TNotificationPtr AddBigMessage(const TMessageItem& item);
  // For the display tick: the enabled Big rules of worker-thread messages
  // whose window is still to be shown, oldest first; each leaves Deferred.
  std::vector<TNotificationPtr> TakeDeferredBigMessages();

  virtual bool IsBigInfoCode(int32_t code) const;
  virtual bool IsBigWarningCode(int32_t code) const;
  void CheckRules();
  // Records of the rule's done list with that code and source; -1 matches any.
  static int32_t CountDone(const TNotification& rule, int32_t code, int32_t source);
  std::string GetSourceText(const TMessageItem& item) const;
  std::string GetSubject(const std::string& subject, const TMessageItem& item) const;

 private:
  // The *Locked helpers expect mutex_ to be held.
  bool NotifyBigMessageLocked(const TMessageItem& item, TNotificationPtr& bigRule, TNotificationPtr& show);
  TNotificationPtr AddBigMessageLocked(const TMessageItem& item);
  void CheckRulesLocked();
  void MailLocked(const TNotification& rule, const TMessageItem& item);
  bool OnceFinishedLocked(const TNotification& rule, int32_t code) const;
  std::string GetSourceTextLocked(const TMessageItem& item) const;
  int32_t SessionEntryCountLocked() const;
  void ShowBig(const TNotificationPtr& rule);

  const std::string hostName_;
  mutable std::mutex mutex_;
  std::vector<TNotificationPtr> rules_;
  std::vector<TNotificationPtr> deferred_;
  std::shared_ptr<IEMailQueue> mailSender_;
  const INotificationSessions* sessions_ = nullptr;
  TShowBigMessage showBigMessage_;
  int32_t sourceCount_ = 0;
};

}  // namespace zrv
