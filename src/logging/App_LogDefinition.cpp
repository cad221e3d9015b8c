/*
 * Loads, edits, queries and saves the definition of one log file together with the list of sources
 * that feed it. Loading reads the definition's own keys under the caller's prefix, then one
 * numbered group of keys per source ("Simple1_", "Simple2_" and so on) below it; saving walks the
 * same tree. Groups on disk and the rows and columns of the flag matrix count from 1, while
 * GetSimple counts from 0. A list entry is never null, because AddSimple is the one way in and
 * drops null, so the other methods dereference entries without a check.
 */
#include "logging/App_LogDefinition.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "foundation/Format.h"

namespace zrv {
namespace {

// Format version from which a simple definition stores a set of value types.
constexpr int32_t kIniVersionLogTypes = 4;

// The 2 GiB limit as the 32-bit writer of older versions stored it.
constexpr int64_t kWrappedTwoGiB = std::numeric_limits<int32_t>::min();

// The size is kept as text because it needs 64 bits. Negative numbers other than the wrapped 2 GiB
// are returned as they are; SetFileSize turns them into 0.
int64_t ReadFileSize(TAppSettings& settings, const std::string& name) {
  const std::string text = settings.ReadString(name, "0");
  std::size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  // std::from_chars takes a minus sign but neither leading blanks nor a plus sign, so both are
  // skipped by hand.
  if (begin < text.size() && text[begin] == '+') ++begin;
  int64_t value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // The number must reach the end of the text: "100 KB" or "100 " counts as damaged, as does a
  // value too large for int64.
  if (ec != std::errc() || end != last || first == last) {
    if (!settings.LenientReads())
      throw ESettingsConvertError("\"" + text + "\" is an invalid integer (key " + name + ")");
    settings.ReplaceBadValue(name, "integer", "0");
    return 0;
  }
  // Older files could only hold 32 bits: their 2 GiB choice reads back as
  // the smallest int32. Take it as what the user chose, not as no limit.
  return value == kWrappedTwoGiB ? -value : value;
}

}  // namespace

// The order of the texts must follow the values of TLogStringClass, which index the table
// directly.
std::string LogStringClassToStr(int value) {
  static constexpr const char* kTexts[kLogStringClassCount] = {"Standard", "AvgShort", "AvgLong", "Virtual",
                                                               "Special"};
  if (value < 0 || value >= kLogStringClassCount) return {};
  return kTexts[value];
}

std::string LogStringClassToStr(TLogStringClass value) {
  return LogStringClassToStr(static_cast<int>(value));
}

// ---- TSimpleLogDefinition ----------------------------------------------------

TSimpleLogDefinition::TSimpleLogDefinition(int32_t sessionIndex, uint32_t logTypes, bool sourceCopy,
                                           TLogStringClass stringClass, const TLogEnabledMatrix& enabled)
    : SessionIndex(sessionIndex),
      SourceCopy(sourceCopy),
      LogTypes(logTypes),
      StringClass(stringClass),
      Enabled(enabled) {}

std::unique_ptr<TSimpleLogDefinition> TSimpleLogDefinition::CreateFromSettings(TAppSettings& settings,
                                                                               const std::string& prefix) {
  const int32_t sessionIndex = settings.ReadInteger(prefix + "SessionIndex", 0);
  const bool sourceCopy = settings.ReadBool(prefix + "SourceCopy", false);
  // Held as a full int32 until its range is checked below: cast straight to the 8-bit enum, 256
  // would wrap to 0 and pass for Standard.
  const int32_t stringClass = settings.ReadInteger(prefix + "StringClass", 0);
  uint32_t logTypes = 0;
  // The version belongs to the whole file, so it decides for each entry alike which of the two
  // keys is read.
  if (settings.GetIniVersion() >= kIniVersionLogTypes) {
    logTypes = settings.ReadCardinal(prefix + "LogTypes", 0);
  } else {
    // The single type becomes a set with one bit: 3 gives 0x00000008. The remainder keeps the
    // shift below the 32 bits of the set, as a wider shift is undefined; 33 therefore lands on bit
    // 1.
    const int32_t logType = settings.ReadInteger(prefix + "LogType", 0);
    // A negative type names nothing that can be logged.
    if (logType >= 0) logTypes = uint32_t{1} << (logType % 32);
  }
  // Classes outside 0..255 cannot be held; they are invalid like 5..255.
  const auto cls = static_cast<TLogStringClass>(stringClass >= 0 && stringClass < 256 ? stringClass : 255);
  auto simple =
      std::make_unique<TSimpleLogDefinition>(sessionIndex, logTypes, sourceCopy, cls, TLogEnabledMatrix{});
  for (int32_t row = 1; row <= kLogEnabledRows; ++row) {
    simple->SetEnabledString(row, settings.ReadString(prefix + "Enabled" + std::to_string(row), ""));
  }
  return simple;
}

// ReportFactor is not written, so a reloaded entry holds 0.0 until it is set again. The update
// bracket nests inside the one of TLogDefinition::SaveSettings.
void TSimpleLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  settings.BeginUpdate();
  try {
    // Must go with the "LogTypes" key: at a lower version CreateFromSettings would look for
    // "LogType" and miss the set.
    settings.RaiseIniVersion(kIniVersionLogTypes);
    settings.WriteInteger(prefix + "SessionIndex", SessionIndex);
    settings.WriteBool(prefix + "SourceCopy", SourceCopy);
    settings.WriteInteger(prefix + "StringClass", static_cast<int32_t>(StringClass));
    // The set is written as the signed 32-bit integer older versions read.
    settings.WriteInteger(prefix + "LogTypes", static_cast<int32_t>(LogTypes));
    for (int32_t row = 1; row <= kLogEnabledRows; ++row) {
      settings.WriteString(prefix + "Enabled" + std::to_string(row), GetEnabledString(row));
    }
  } catch (...) {
    // Closes the bracket on failure too, so that each BeginUpdate is matched by one EndUpdate
    // before the exception goes on.
    settings.EndUpdate();
    throw;
  }
  settings.EndUpdate();
}

// The range test comes before the shift, which is undefined for a negative count or one above 31.
bool TSimpleLogDefinition::HasLogType(int32_t logType) const {
  return logType >= 0 && logType <= 31 && (LogTypes & (uint32_t{1} << logType)) != 0;
}

void TSimpleLogDefinition::AddLogType(int32_t logType) {
  if (logType >= 0 && logType <= 31) LogTypes |= uint32_t{1} << logType;
}

// Column 1 is the leftmost character; with columns 1 and 3 on, the text starts "101" and goes on
// with 21 zeros.
std::string TSimpleLogDefinition::GetEnabledString(int32_t row) const {
  if (row < 1 || row > kLogEnabledRows) return {};
  std::string text(kLogEnabledColumns, '0');
  const auto& flags = Enabled[static_cast<std::size_t>(row - 1)];
  for (std::size_t c = 0; c < flags.size(); ++c) {
    if (flags[c]) text[c] = '1';
  }
  return text;
}

// Overwrites the whole row instead of adding to it: "101" turns columns 1 and 3 on and 2 and 4 to
// 24 off. Characters past the 24th are ignored.
void TSimpleLogDefinition::SetEnabledString(int32_t row, const std::string& text) {
  if (row < 1 || row > kLogEnabledRows) return;
  auto& flags = Enabled[static_cast<std::size_t>(row - 1)];
  for (std::size_t c = 0; c < flags.size(); ++c) flags[c] = c < text.size() && text[c] == '1';
}

bool TSimpleLogDefinition::IsEnabled(int32_t row, int32_t column) const {
  if (row < 1 || row > kLogEnabledRows || column < 1 || column > kLogEnabledColumns) return false;
  return Enabled[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

bool TSimpleLogDefinition::RowHasEnabled(int32_t row) const {
  if (row < 1 || row > kLogEnabledRows) return false;
  const auto& flags = Enabled[static_cast<std::size_t>(row - 1)];
  return std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

std::string TSimpleLogDefinition::ToString() const {
  std::string text = fmt::format("Session={}/{} StringClass={} Types={:08X} ReportFactor={}", SessionIndex,
                                 BoolToStr(SourceCopy), LogStringClassToStr(StringClass), LogTypes,
                                 FloatToStrGeneral(ReportFactor));
  for (int32_t row = 1; row <= kLogEnabledRows; ++row) {
    text += fmt::format(" Enabled[{}]={}", row, GetEnabledString(row));
  }
  return text;
}

// ---- TLogDefinition ----------------------------------------------------------

std::unique_ptr<TLogDefinition> TLogDefinition::CreateWithSimple(
    std::unique_ptr<TSimpleLogDefinition> simple) {
  auto definition = std::make_unique<TLogDefinition>();
  definition->AddSimple(std::move(simple));
  return definition;
}

// AddHeader and Enabled default to true here, whereas a definition built in memory starts with
// both false.
std::unique_ptr<TLogDefinition> TLogDefinition::CreateFromSettings(TAppSettings& settings,
                                                                   const std::string& prefix) {
  auto definition = std::make_unique<TLogDefinition>();
  definition->AddHeader = settings.ReadBool(prefix + "AddHeader", true);
  definition->Enabled = settings.ReadBool(prefix + "Enabled", true);
  definition->FileName = settings.ReadString(prefix + "FileName", "");
  definition->DifferentDevices = settings.ReadBool(prefix + "DifferentDevices", false);
  // Goes through the setter so that a negative size from the file ends up as 0, no limit.
  definition->SetFileSize(ReadFileSize(settings, prefix + "FileSize"));
  definition->PrependDate = settings.ReadBool(prefix + "PrependDate", false);
  definition->Option = settings.ReadBool(prefix + "Option", false);
  const int32_t count = settings.ReadCount(prefix + "Count", prefix + "Simple", 1, 0);
  for (int32_t m = 1; m <= count; ++m) {
    auto simple =
        TSimpleLogDefinition::CreateFromSettings(settings, prefix + "Simple" + std::to_string(m) + "_");
    // No queue would ever feed it; the entry goes with the next save.
    if (simple->HasValidStringClass()) definition->AddSimple(std::move(simple));
  }
  return definition;
}

void TLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  settings.BeginUpdate();
  try {
    settings.WriteBool(prefix + "AddHeader", AddHeader);
    settings.WriteBool(prefix + "Enabled", Enabled);
    settings.WriteString(prefix + "FileName", FileName);
    settings.WriteBool(prefix + "DifferentDevices", DifferentDevices);
    // Written as decimal text because a size above 2 GiB does not fit the int32 of WriteInteger;
    // ReadFileSize parses it again.
    settings.WriteString(prefix + "FileSize", std::to_string(FileSize));
    settings.WriteBool(prefix + "PrependDate", PrependDate);
    settings.WriteBool(prefix + "Option", Option);
    settings.WriteInteger(prefix + "Count", GetSimpleCount());
    // Entries are numbered afresh by position, so no gap stays after a removal or a skipped entry:
    // if the second of three was left out, the third is saved as "Simple2_".
    for (std::size_t i = 0; i < simples_.size(); ++i) {
      simples_[i]->SaveSettings(settings, prefix + "Simple" + std::to_string(i + 1) + "_");
    }
  } catch (...) {
    settings.EndUpdate();
    throw;
  }
  settings.EndUpdate();
}

void TLogDefinition::AddSimple(std::unique_ptr<TSimpleLogDefinition> simple) {
  if (simple) simples_.push_back(std::move(simple));
}

// Compares addresses, not contents. The pointer is dangling after a true result, while pointers to
// the other entries stay valid because the list holds them by unique_ptr. Later entries move down
// one index, so removing the first makes the next one the main source.
bool TLogDefinition::RemoveSimple(const TSimpleLogDefinition* simple) {
  const auto it = std::find_if(simples_.begin(), simples_.end(),
                               [simple](const auto& owned) { return owned.get() == simple; });
  if (it == simples_.end()) return false;
  simples_.erase(it);
  return true;
}

TSimpleLogDefinition* TLogDefinition::GetSimple(int32_t index) const {
  if (index < 0 || index >= GetSimpleCount()) return nullptr;
  return simples_[static_cast<std::size_t>(index)].get();
}

bool TLogDefinition::HasSimple(int32_t sessionIndex, bool sourceCopy, int32_t logType, int32_t row) const {
  return std::any_of(simples_.begin(), simples_.end(), [&](const auto& s) {
    if (s->SessionIndex != sessionIndex || s->SourceCopy != sourceCopy) return false;
    if (logType != -1 && !s->HasLogType(logType)) return false;
    return row < 1 || row > kLogEnabledRows || s->RowHasEnabled(row);
  });
}

// One shared bit is enough: mask 0x6 matches an entry with type 1 or type 2. A mask of 0 never
// matches.
bool TLogDefinition::HasSimpleLogTypes(int32_t sessionIndex, bool sourceCopy, uint32_t mask) const {
  return std::any_of(simples_.begin(), simples_.end(), [&](const auto& s) {
    return s->SessionIndex == sessionIndex && s->SourceCopy == sourceCopy && (s->LogTypes & mask) != 0;
  });
}

bool TLogDefinition::HasSimpleStringClass(int32_t sessionIndex, bool sourceCopy,
                                          TLogStringClass stringClass) const {
  return std::any_of(simples_.begin(), simples_.end(), [&](const auto& s) {
    return s->SessionIndex == sessionIndex && s->SourceCopy == sourceCopy && s->StringClass == stringClass;
  });
}

}  // namespace zrv
