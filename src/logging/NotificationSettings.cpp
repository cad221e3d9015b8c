// How the notification rules are kept in the settings file.
//
// A rule's main line joins its fields with ", ". Address lists and subjects
// may hold ", " themselves: such a value is written into the line with ","
// (so that older program versions still find seven fields) and, exactly,
// under the rule's own keys "_Address" and "_Subject", which win on reading.
// Lines written by older versions with ", " inside the address or subject
// are put back together: the address is the run of parts that hold an "@".
#include <algorithm>
#include <optional>

#include "foundation/App_Settings.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "logging/Notifications.h"

namespace zrv {
namespace {

constexpr const char* kSeparator = ", ";
constexpr int32_t kMaxStoredRules = 10000;
constexpr int32_t kMaxStoredLines = 10000;

// Opens an update bracket of the settings and closes it also on an exception.
class TUpdateBracket {
 public:
  explicit TUpdateBracket(TAppSettings& settings) : settings_(settings) { settings_.BeginUpdate(); }
  ~TUpdateBracket() { settings_.EndUpdate(); }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TAppSettings& settings_;
};

std::optional<int32_t> ToInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX + int64_t{1}) return std::nullopt;
  }
  value = negative ? -value : value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A value for the ", "-joined main line: no line breaks, no separator.
std::string LineField(const std::string& value) {
  std::string out = ReplaceLineBreaks(value, ' ');
  for (std::size_t pos = 0; (pos = out.find(kSeparator, pos)) != std::string::npos;) out.erase(pos + 1, 1);
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += kSeparator;
    out += parts[i];
  }
  return out;
}

// Puts an older line with ", " inside the address or subject back to the
// expected field count: fields 5 .. n-1 (version 2) or 5 .. n (version 1)
// hold address and subject.
void MergeShiftedFields(std::vector<std::string>& fields, std::size_t need) {
  const std::size_t tail = need == 7 ? 1 : 0;  // the class follows the subject
  const std::size_t first = 4;
  const std::size_t last = fields.size() - tail;  // one past the subject's parts
  std::size_t split = first + 1;
  while (split < last - 1 && fields[split].find('@') != std::string::npos) ++split;
  std::vector<std::string> merged(fields.begin(), fields.begin() + first);
  merged.push_back(Join(fields, first, split));
  merged.push_back(Join(fields, split, last));
  if (tail == 1) merged.push_back(fields.back());
  fields = std::move(merged);
}

}  // namespace

std::shared_ptr<TNotification> TNotification::CreateFromSettings(TAppSettings& settings,
                                                                 const std::string& key) {
  auto rule = std::make_shared<TNotification>();
  std::vector<std::string> fields;
  SplitString(settings.ReadString(key, ""), kSeparator, fields);
  const int32_t version = settings.GetIniVersion();
  const std::size_t need = version >= 2 ? 7 : 6;
  if (fields.size() < need) {
    rule->SetEnabled(true);
    rule->Mode = nmOnce;
    rule->Source = -1;
    rule->MessageClass = ncErrorWarning;
  } else {
    if (fields.size() > need) MergeShiftedFields(fields, need);
    rule->SetEnabled(fields[0] == "True");
    // A field that is no number ends the reading of the line.
    [&] {
      const auto mode = ToInt(fields[1]);
      if (!mode || *mode < 0 || *mode > 255) return;
      rule->Mode = static_cast<uint8_t>(*mode);
      const auto source = ToInt(fields[2]);
      if (!source) return;
      rule->Source = *source;
      const auto kind = ToInt(fields[3]);
      if (!kind || *kind < 0 || *kind > 255) return;
      rule->MessageKind = static_cast<uint8_t>(*kind);
      rule->Address = fields[4];
      rule->Subject = fields[5];
      if (need < 7) return;
      const auto cls = ToInt(fields[6]);
      if (!cls || *cls < 0 || *cls > 255) return;
      rule->MessageClass = static_cast<uint8_t>(*cls);
    }();
  }
  // The exact values, when the line could not hold them.
  if (settings.HasKey(key + "_Address")) rule->Address = settings.ReadString(key + "_Address", "");
  if (settings.HasKey(key + "_Subject")) rule->Subject = settings.ReadString(key + "_Subject", "");

  std::vector<std::string> codes;
  SplitString(settings.ReadString(key + "_Codes", ""), kSeparator, codes);
  for (const std::string& part : codes) {
    int32_t code = ToInt(part).value_or(0);
    if (version < 2) {
      // Older files numbered the all-codes entries differently.
      if (code == -3)
        code = -1;
      else if (code == -5)
        code = -2;
    }
    rule->Codes.push_back(code);
  }
  const int32_t lines =
      std::clamp(settings.ReadCount(key + "_LinesCount", key + "_Line", 1, 0), 0, kMaxStoredLines);
  for (int32_t i = 1; i <= lines; ++i) {
    std::string line = settings.ReadString(key + "_Line" + std::to_string(i), "");
    if (!line.empty()) rule->Lines.push_back(std::move(line));
  }
  rule->UpdateCodesText();
  return rule;
}

void TNotification::SaveSettings(TAppSettings& settings, const std::string& key) const {
  const std::string address = ReplaceLineBreaks(Address, ' ');
  const std::string subject = ReplaceLineBreaks(Subject, ' ');
  settings.WriteString(key, std::string(BoolToStr(Enabled())) + kSeparator + std::to_string(Mode) +
                                kSeparator + std::to_string(Source) + kSeparator +
                                std::to_string(MessageKind) + kSeparator + LineField(address) + kSeparator +
                                LineField(subject) + kSeparator + std::to_string(MessageClass));
  if (address.find(kSeparator) != std::string::npos) settings.WriteString(key + "_Address", address);
  if (subject.find(kSeparator) != std::string::npos) settings.WriteString(key + "_Subject", subject);
  std::string codes;
  for (const int32_t code : Codes) {
    if (!codes.empty()) codes += kSeparator;
    codes += std::to_string(code);
  }
  settings.WriteString(key + "_Codes", codes);
  settings.WriteInteger(key + "_LinesCount", static_cast<int32_t>(Lines.size()));
  for (std::size_t i = 0; i < Lines.size(); ++i)
    settings.WriteString(key + "_Line" + std::to_string(i + 1), ReplaceLineBreaks(Lines[i], ' '));
}

void TNotificationList::ReadSettings(TAppSettings& settings) {
  std::lock_guard lock(mutex_);
  rules_.clear();
  deferred_.clear();
  const int32_t count =
      std::clamp(settings.ReadCount("Notification_Count", "Notification_", 1, 0), 0, kMaxStoredRules);
  for (int32_t n = 1; n <= count; ++n)
    rules_.push_back(TNotification::CreateFromSettings(settings, "Notification_" + std::to_string(n)));
  CheckRulesLocked();
}

void TNotificationList::SaveSettings(TAppSettings& settings) const {
  std::lock_guard lock(mutex_);
  TUpdateBracket bracket(settings);
  settings.DeleteKeysWithPrefix("Notification");
  int32_t n = 0;
  for (const TNotificationPtr& rule : rules_) {
    // A switched-on Big rule of an error or info comes back with the next
    // such message; only warnings and the operator's switched-off rules stay.
    if (rule->Mode == nmBig && rule->MessageKind != mkWarning && rule->Enabled()) continue;
    ++n;
    rule->SaveSettings(settings, "Notification_" + std::to_string(n));
    settings.RaiseIniVersion(2);
  }
  settings.WriteInteger("Notification_Count", n);
}

}  // namespace zrv
