/*
 * Matches each message against a list of rules: mail rules queue an e-mail, and automatic Big
 * rules decide whether a window opens. NotifyMessage renews the message's Big rule first, then
 * walks the mail rules, and opens a window only after releasing the lock. One mutex guards the
 * rules, the deferred queue and the wiring. It is not recursive, so code that holds it must call
 * the Locked helpers and not the public methods that take it again.
 */
#include "logging/Notifications.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {
namespace {

// Message lines cost a date format each: build them only when they are wanted.
bool MessagesDebugOn() {
  const auto conf = GetDebugConf();
  return conf && conf->IsEnabled(dbgMessages);
}

// The all-codes entries are exactly -4 to -1. Another negative number, such as -5, is treated as
// an ordinary code that must equal the message's own.
bool IsAllCodes(int32_t code) {
  return code >= -4 && code <= -1;
}

// An all-codes entry gets no special treatment here, so CheckRulesLocked keeps one only when the
// table itself lists it.
bool InTable(int group, int32_t code) {
  const auto table = MessageCodeTable(group);
  return std::any_of(table.begin(), table.end(),
                     [code](const TMessageCodeEntry& e) { return e.Code == code; });
}

// Codes of a class, the all-codes entry not counted.
int32_t CodeCount(uint8_t cls) {
  // Relies on one all-codes entry per table: 12 entries give 11 codes. An empty table gives 0, not
  // -1.
  const auto size = static_cast<int32_t>(MessageCodeTable(cls).size());
  return size > 0 ? size - 1 : 0;
}

// Info goes by the message's kind, the other classes by its code. A class outside the four matches
// nothing, so a rule that carries one never mails.
bool ClassMatches(uint8_t cls, const TMessageItem& item) {
  switch (cls) {
    case ncErrorWarning:
      return IsErrorWarningCode(item.Code);
    case ncInfo:
      return item.Kind == mkInfo;
    case ncHW:
      return IsHardwareErrorCode(item.Code);
    case ncSW:
      return IsSoftwareErrorCode(item.Code);
    default:
      return false;
  }
}

// The zeroed buffer is one byte longer than the size passed on, so the name stays terminated even
// when it is cut off. A failure gives an empty name.
std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

// "YYYY-MM-DD hh:nn:ss.zzz" whatever separators the display uses.
std::string MailTimeText(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                     p.Second, p.Millisecond);
}

}  // namespace

std::string NotificationModeName(uint8_t mode) {
  switch (mode) {
    case nmOnce:
      return "Once";
    case nmAlways:
      return "Always";
    case nmBig:
      return "Big";
    default:
      return {};
  }
}

std::string NotificationClassName(uint8_t cls) {
  switch (cls) {
    case ncErrorWarning:
      return "ErrorWarning";
    case ncInfo:
      return "Info";
    case ncHW:
      return "HW";
    case ncSW:
      return "SW";
    default:
      return {};
  }
}

// ---- TNotification -----------------------------------------------------------------

std::shared_ptr<TNotification> TNotification::CreateCopy(const TNotification& source) {
  // TNotification cannot be copied as a whole, so each field is carried over by hand; a field
  // added to the class has to be added here too.
  auto rule = std::make_shared<TNotification>();
  rule->SetEnabled(source.Enabled());
  rule->Mode = source.Mode;
  rule->Source = source.Source;
  rule->MessageKind = source.MessageKind;
  rule->MessageClass = source.MessageClass;
  rule->Lines = source.Lines;
  rule->Address = source.Address;
  rule->Subject = source.Subject;
  rule->CodesText = source.CodesText;
  rule->Codes = source.Codes;
  return rule;
}

void TNotification::UpdateCodesText() {
  // Text already present is kept, so whoever changes Codes must clear CodesText before calling
  // this. The class test keeps the table index in range.
  if (!CodesText.empty() || Codes.empty() || MessageClass >= kMessageCodeGroups) return;
  for (const TMessageCodeEntry& entry : MessageCodeTable(MessageClass)) {
    if (entry.Code == Codes.front()) {
      CodesText = entry.Caption;
      break;
    }
  }
  if (Codes.size() > 1) CodesText += "...";
}

std::string TNotification::ToString() const {
  std::string text = std::string(BoolToStr(Enabled())) + ", " + GetModeName() + ", " +
                     std::to_string(Source) + ", " + NotificationClassName(MessageClass) + ", " + Address +
                     ", " + Subject;
  for (const int32_t code : Codes) text += ", " + std::to_string(code);
  for (const std::string& line : Lines) text += ", " + line;
  return text;
}

// ---- TNotificationList ---------------------------------------------------------------

TNotificationList::TNotificationList(const std::string& hostName)
    : hostName_(hostName.empty() ? LocalHostName() : hostName) {}

void TNotificationList::Add(TNotificationPtr rule) {
  // A null pointer is dropped here because the loops over rules_ dereference each entry without a
  // test.
  if (!rule) return;
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

// An index is good only for the moment: a repeated message erases its Big rule and appends a new
// one, which moves the rules behind it. The returned pointer keeps its rule alive regardless.
TNotificationPtr TNotificationList::GetItem(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= rules_.size()) return nullptr;
  return rules_[static_cast<std::size_t>(index)];
}

int32_t TNotificationList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(rules_.size());
}

void TNotificationList::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  // Goes together with the rules, else a later display tick would still show a window for a
  // removed one.
  deferred_.clear();
}

void TNotificationList::ReplaceMailRules(std::vector<TNotificationPtr> rules) {
  std::lock_guard lock(mutex_);
  // The done lists go with the old rules, so a Once rule put in as a fresh copy may mail again for
  // messages already reported.
  std::erase_if(rules_, [](const TNotificationPtr& rule) { return rule->Mode != nmBig; });
  for (TNotificationPtr& rule : rules)
    if (rule) rules_.push_back(std::move(rule));
  CheckRulesLocked();
}

std::vector<TNotificationPtr> TNotificationList::Items() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

void TNotificationList::SetMailSender(std::shared_ptr<IEMailQueue> sender) {
  std::lock_guard lock(mutex_);
  mailSender_ = std::move(sender);
}

bool TNotificationList::HasMailSender() const {
  std::lock_guard lock(mutex_);
  return mailSender_ != nullptr;
}

void TNotificationList::SetSessions(const INotificationSessions* sessions) {
  std::lock_guard lock(mutex_);
  sessions_ = sessions;
}

void TNotificationList::SetShowBigMessage(TShowBigMessage show) {
  std::lock_guard lock(mutex_);
  showBigMessage_ = std::move(show);
}

int32_t TNotificationList::GetMailCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(std::count_if(rules_.begin(), rules_.end(),
                                            [](const TNotificationPtr& r) { return r->Mode != nmBig; }));
}

// Gives 0 without a session object, so loops bounded by this count never run then and may use
// sessions_ without a null test.
int32_t TNotificationList::SessionEntryCountLocked() const {
  return sessions_ != nullptr ? std::max(0, sessions_->EntryCount()) : 0;
}

// Empty slots do not count: five entries with two empty ones give 3. The total tells a Once rule
// for any source how many sources must have reported.
void TNotificationList::UpdateSourceCount() {
  std::lock_guard lock(mutex_);
  const int32_t entries = SessionEntryCountLocked();
  int32_t count = 0;
  for (int32_t i = 0; i < entries; ++i)
    if (sessions_->Exists(i)) ++count;
  sourceCount_ = count;
  CheckRulesLocked();
}

int32_t TNotificationList::SourceCount() const {
  std::lock_guard lock(mutex_);
  return sourceCount_;
}

// An info whose code is not listed here gets no Big rule at all. This runs with the list's lock
// held, so an override must not call methods that take it.
bool TNotificationList::IsBigInfoCode(int32_t code) const {
  switch (code) {
    case 23:
    case 43:
    case 115:
    case 151:
    case 0x7001:
    case 0x7F51:
    case 0x7FF8:
      return true;
    default:
      return false;
  }
}

// Sets only the starting state: a warning not listed here still gets a Big rule, but switched off.
// The lock is held here as well.
bool TNotificationList::IsBigWarningCode(int32_t code) const {
  return code == 41 || code == 42 || code == 43 || code == 114 || code == 115;
}

// With records (source 0, code 41), (1, 41) and (1, 42), code 41 with source -1 gives 2, code -1
// with source 1 gives 2, and code 41 with source 1 gives 1.
int32_t TNotificationList::CountDone(const TNotification& rule, int32_t code, int32_t source) {
  return static_cast<int32_t>(
      std::count_if(rule.DoneList.begin(), rule.DoneList.end(), [&](const TNotificationDone& d) {
        return (code == -1 || d.Code == code) && (source == -1 || d.Source == source);
      }));
}

std::string TNotificationList::GetSourceTextLocked(const TMessageItem& item) const {
  if (item.Source == kNoMessageSource) return " Logger";
  std::string text = " Source ";
  text += SourceLetter(item.Source);
  // A session that has gone since the message was made still gets its letter, just without a name.
  if (sessions_ != nullptr && sessions_->Exists(item.Source)) {
    const std::string name = sessions_->FriendlyName(item.Source);
    if (!name.empty()) text += " " + name;
  }
  return text;
}

std::string TNotificationList::GetSourceText(const TMessageItem& item) const {
  std::lock_guard lock(mutex_);
  return GetSourceTextLocked(item);
}

// Takes the lock through GetSourceText, which is why MailLocked builds the same subject itself
// instead of calling this.
std::string TNotificationList::GetSubject(const std::string& subject, const TMessageItem& item) const {
  if (subject != kDefaultNotificationSubject) return subject;
  // The source text brings its own leading blank: two blanks after the host.
  return hostName_ + " " + GetSourceText(item) + " " + item.Text;
}

// The caller must have checked mailSender_. The body is the message text, then the rule's own
// lines, then a stamp line; code 41 from the logger ends that line with "Notification(41=0x29)
// Logger".
void TNotificationList::MailLocked(const TNotification& rule, const TMessageItem& item) {
  const std::string sourceText = GetSourceTextLocked(item);
  std::vector<std::string> lines;
  lines.reserve(rule.Lines.size() + 2);
  lines.push_back(item.Text);
  lines.insert(lines.end(), rule.Lines.begin(), rule.Lines.end());
  lines.push_back(fmt::format("{} Notification({}=0x{:02X}){}", MailTimeText(Now()), item.Code,
                              static_cast<uint32_t>(item.Code), sourceText));
  const std::string subject = rule.Subject == kDefaultNotificationSubject
                                  ? hostName_ + " " + sourceText + " " + item.Text
                                  : rule.Subject;
  mailSender_->QueueMessage(CreateEMailMessage(mailSender_->From(), rule.Address, subject, lines));
}

// The code passed in is the rule's entry, possibly an all-codes one, not the message's code. The
// new record must already be in DoneList. NotifyMessage records a source and code pair only once
// per rule, so counting records counts distinct pairs.
bool TNotificationList::OnceFinishedLocked(const TNotification& rule, int32_t code) const {
  if (!IsAllCodes(code)) {
    // A fixed source and a fixed code are done after one mail. For any source with sourceCount_ at
    // 3, the third record of this code finishes the rule.
    if (rule.Source != -1) return true;
    // Counted with ">=": sessions may have gone since the first mail.
    return CountDone(rule, code, -1) >= sourceCount_;
  }
  const int32_t codeCount = CodeCount(rule.MessageClass);
  if (rule.Source >= 0) {
    if (CountDone(rule, -1, rule.Source) < codeCount) return false;
    Debug(dbgMessages, "Notification Once: einfache Source, alle Codes: fertig " + rule.ToString());
    return true;
  }
  // Each existing session needs its full set: 11 codes and two sessions take 22 records. One
  // session short of its set keeps the rule on.
  const int32_t entries = SessionEntryCountLocked();
  for (int32_t i = 0; i < entries; ++i)
    if (sessions_->Exists(i) && CountDone(rule, -1, i) < codeCount) return false;
  Debug(dbgMessages, "Notification Once: alle Sourcen, alle Codes: fertig " + rule.ToString());
  return true;
}

bool TNotificationList::NotifyMessage(const TMessageItem& item, TNotificationPtr* bigRule) {
  TNotificationPtr rule;
  TNotificationPtr show;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    // Must come before the loop below, because it erases from and appends to rules_, which would
    // invalidate the loop's iterators.
    shown = NotifyBigMessageLocked(item, rule, show);
    if (MessagesDebugOn()) Debug(dbgMessages, "TNotificationList.NotifyMessage " + item.FormatLine(nullptr));
    try {
      for (const TNotificationPtr& entry : rules_) {
        TNotification& r = *entry;
        if (r.Mode == nmBig || !r.Enabled()) continue;
        if (!ClassMatches(r.MessageClass, item)) continue;
        if (r.Source != -1 && r.Source != item.Source) continue;
        // Each matching entry acts by itself: an Always rule that lists the
        // code and an all-codes entry mails twice.
        for (const int32_t code : r.Codes) {
          if (!IsAllCodes(code) && code != item.Code) continue;
          // Looks up the message's code, not the entry's. A Once rule listing both -1 and 41
          // therefore mails code 41 from one source once: the second entry finds the first one's
          // record.
          if (r.Mode == nmOnce && CountDone(r, item.Code, item.Source) > 0) continue;
          if (mailSender_) MailLocked(r, item);
          if (r.Mode == nmOnce) {
            r.DoneList.push_back({item.Source, item.Code});
            // A finished rule is switched off, not erased, since rules_ is being iterated.
            if (OnceFinishedLocked(r, code)) r.SetEnabled(false);
          }
        }
      }
    } catch (const std::exception& e) {
      // A failure ends the matching for the remaining rules but does not reach the code that added
      // the message; the Big result from before stays valid.
      DebugException("TNotificationList.NotifyMessage failed", e);
    }
  }
  // The rule is handed out even when it is switched off or deferred and no window opens.
  if (bigRule != nullptr) *bigRule = rule;
  if (show) ShowBig(show);
  return shown;
}

bool TNotificationList::NotifyBigMessage(const TMessageItem& item, TNotificationPtr* bigRule) {
  TNotificationPtr rule;
  TNotificationPtr show;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    shown = NotifyBigMessageLocked(item, rule, show);
  }
  if (bigRule != nullptr) *bigRule = rule;
  if (show) ShowBig(show);
  return shown;
}

void TNotificationList::ShowBig(const TNotificationPtr& rule) {
  TShowBigMessage show;
  {
    // The callback is copied under the lock and called outside it, so it may use the list, and
    // replacing it meanwhile does not disturb the running call.
    std::lock_guard lock(mutex_);
    show = showBigMessage_;
  }
  if (show) show(rule);
}

bool TNotificationList::NotifyBigMessageLocked(const TMessageItem& item, TNotificationPtr& bigRule,
                                               TNotificationPtr& show) {
  bigRule = nullptr;
  try {
    if (MessagesDebugOn())
      Debug(dbgMessages, "TNotificationList.NotifyBigMessage " + item.FormatLine(nullptr));
    TNotificationPtr old;
    // Removing the earlier rule before adding the new one keeps repeated messages from growing the
    // list. The search starts at the end, where new rules are appended.
    for (std::size_t i = rules_.size(); i-- > 0;) {
      const TNotification& r = *rules_[i];
      if (r.Mode == nmBig && r.MessageKind == item.Kind && r.Source == item.Source && !r.Codes.empty() &&
          r.Codes.front() == item.Code) {
        old = rules_[i];
        rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (old) {
      // The new rule stands for the old one, also for a window still to show.
      deferred_.erase(std::remove(deferred_.begin(), deferred_.end(), old), deferred_.end());
    }
    TNotificationPtr rule;
    if (item.Kind == mkError) {
      rule = AddBigMessageLocked(item);
    } else if (item.Kind == mkWarning) {
      rule = AddBigMessageLocked(item);
      // Only a default, which an earlier rule overrides below: if the operator switched off
      // warning 41, this sets true and the old rule's state then turns it off again.
      rule->SetEnabled(IsBigWarningCode(item.Code));
    } else if (item.Kind == mkInfo && IsBigInfoCode(item.Code)) {
      rule = AddBigMessageLocked(item);
    }
    bigRule = rule;
    if (!rule) return false;
    // The operator's choice for this kind, source and code survives.
    if (old) rule->SetEnabled(old->Enabled());
    if (!rule->Enabled()) return false;
    if (rule->Deferred()) {
      // Queued for the display tick; false tells the caller that no window opens now.
      deferred_.push_back(rule);
      return false;
    }
    show = rule;
    return true;
  } catch (const std::exception& e) {
    DebugException("TNotificationList.NotifyBigMessage failed", e);
    return false;
  }
}

// Adds without looking for an earlier rule of the same kind, source and code; that replacement
// happens in NotifyBigMessageLocked.
TNotificationPtr TNotificationList::AddBigMessage(const TMessageItem& item) {
  std::lock_guard lock(mutex_);
  return AddBigMessageLocked(item);
}

TNotificationPtr TNotificationList::AddBigMessageLocked(const TMessageItem& item) {
  auto rule = std::make_shared<TNotification>();
  rule->SetEnabled(true);
  rule->Mode = nmBig;
  rule->Source = item.Source;
  rule->MessageKind = item.Kind;
  rule->Lines.push_back(item.Text);
  rule->Address = "-";
  rule->Subject = "-";
  // This single code, with kind and source, is what a later message is compared with to find the
  // rule.
  rule->Codes.push_back(item.Code);
  rule->SetDeferred(item.ViaThread);
  if (MessagesDebugOn()) Debug(dbgMessages, "TNotificationList.AddBigMessage " + item.FormatLine(nullptr));
  rules_.push_back(rule);
  return rule;
}

std::vector<TNotificationPtr> TNotificationList::TakeDeferredBigMessages() {
  std::lock_guard lock(mutex_);
  std::vector<TNotificationPtr> out;
  for (const TNotificationPtr& rule : deferred_) {
    // A rule switched off while it waited is skipped, and the clear below forgets it. Resetting
    // the flag under the lock keeps a rule from being handed out twice.
    if (!rule->Enabled() || !rule->Deferred()) continue;
    rule->SetDeferred(false);
    out.push_back(rule);
  }
  deferred_.clear();
  return out;
}

void TNotificationList::CheckRules() {
  std::lock_guard lock(mutex_);
  CheckRulesLocked();
}

void TNotificationList::CheckRulesLocked() {
  const int32_t entries = SessionEntryCountLocked();
  // Runs backwards, as does the loop over codes, so that erasing an element does not shift those
  // still to be visited.
  for (std::size_t i = rules_.size(); i-- > 0;) {
    TNotification& r = *rules_[i];
    // With 4 entries, sources 0 to 3 stay and 4 is dropped. Source -1 is below any entry count, so
    // rules for any source survive without sessions.
    bool drop = (r.Source != kNoMessageSource && r.Source >= entries) ||
                (r.Mode != nmBig && (r.Address.empty() || r.Subject.empty()));
    if (!drop) {
      // Big rules with this code skip the table lookup and stay whether or not a table lists it.
      if (r.Mode == nmBig && !r.Codes.empty() && r.Codes.front() == 152) continue;
      for (std::size_t k = r.Codes.size(); k-- > 0;) {
        const int32_t code = r.Codes[k];
        bool known = false;
        // AddBigMessageLocked leaves the class of a Big rule at its default, so its code is looked
        // for in every table; a mail rule's codes must be in its own class.
        if (r.Mode == nmBig) {
          for (int group = 0; group < kMessageCodeGroups && !known; ++group) known = InTable(group, code);
        } else {
          known = InTable(r.MessageClass, code);
        }
        if (!known) r.Codes.erase(r.Codes.begin() + static_cast<std::ptrdiff_t>(k));
      }
      // A rule without codes could never match a message, whether it came that way or lost its
      // last code here.
      drop = r.Codes.empty();
    }
    if (drop) {
      // Has to precede the erase below, after which rules_[i] would be the next rule or past the
      // end.
      deferred_.erase(std::remove(deferred_.begin(), deferred_.end(), rules_[i]), deferred_.end());
      rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace zrv
