// Persistence of the session base under its key prefix, the open parameters
// and the folder of the source's diagnostic files.
#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/App_Sessions.h"

namespace zrv {

namespace {

constexpr int32_t kLegacyDebugLogVersion = 7;  // files below store "Debug_Log" as a global boolean
constexpr int32_t kLastConnectionType = 8;     // ctDemoNone

// Row 3 gives "V_3_Factors". The leading "V_" matches the prefix + "V_" group that SaveSettings
// deletes when no virtual channel is left.
std::string RowKey(int32_t row) {
  return "V_" + std::to_string(row) + "_Factors";
}

// ---- Reading with range checks ----

// An integer key; a value that does not convert or lies outside min..max
// takes the default, which is written back.
int32_t ReadIntegerInRange(TAppSettings& settings, const std::string& key, int32_t def, int32_t min,
                           int32_t max) {
  int32_t value = def;
  bool valid = true;
  try {
    value = settings.ReadInteger(key, def);
  } catch (const ESettingsConvertError&) {
    // After a throw value still holds def, which would pass the range check below. The flag makes
    // sure that the unusable text is replaced all the same.
    valid = false;
  }
  // With -1..8 and default -1, as ConnectionType is read, a stored 9 returns -1 and leaves -1 in
  // the settings.
  if (!valid || value < min || value > max) {
    settings.WriteInteger(key, def);
    return def;
  }
  return value;
}

}  // namespace

// Gives a log level from 0 to 2. Without settings it is 1, and the default is 2 in ProfiMode and 1
// otherwise. The integer form is tried first, then the boolean words.
int32_t TSessionItem::ReadDebugLogSetting() {
  if (!FSettings) return 1;
  const int32_t def = FSettings->ProfiMode() ? 2 : 1;
  // The old key is read without Key(), because it was one setting for the program and not one per
  // session.
  if (FSettings->GetIniVersion() < kLegacyDebugLogVersion) {
    return FSettings->ReadBool("Debug_Log", FSettings->ProfiMode()) ? 2 : 1;
  }
  int32_t mode = def;
  // A number outside 0..2, such as 5, gives the default here and is not corrected in the settings.
  if (FSettings->TryReadInteger(Key("Debug_Log"), def, mode)) return mode >= 0 && mode <= 2 ? mode : def;
  // Written as a boolean without a version note: read it the old way.
  const std::string value = FSettings->ReadString(Key("Debug_Log"), "");
  if (value == "True") return 2;
  // Only a text that is neither of the two boolean words is reported and replaced. A legible old
  // value stays as it is until SaveSettings writes the integer.
  if (value != "False") FSettings->ReplaceBadValue(Key("Debug_Log"), "integer", std::to_string(def));
  return def;
}

// Needs FSettings to be set, which ReadSettings has checked. Each row from 1 to kChannels is set,
// even if its key holds nothing, so factors from an earlier read do not survive.
void TSessionItem::ReadVirtualFactorRows() {
  const TFormatSettings fs = FSettings->FormatSettings();
  for (int32_t row = 1; row <= kChannels; ++row) {
    std::vector<std::string> parts;
    SplitString(FSettings->ReadString(Key(RowKey(row)), ""), ";", parts);
    // Starts at zero, so a missing part or one that does not parse counts as factor 0. Parts
    // beyond the row's size are ignored.
    TFactorRow factors{};
    for (std::size_t c = 0; c < factors.size() && c < parts.size(); ++c) {
      double value = 0.0;
      if (TryStrToFloat(ChangeDecimalSeparator(parts[c], fs.DecimalSeparator), value, fs)) factors[c] = value;
    }
    // This setter also writes the row back, so a short or partly unreadable row is stored again in
    // full, with zeros in the gaps.
    SetVirtualChannelFactors(row, factors);
  }
}

void TSessionItem::ReadHorizontalScale() {
  std::vector<std::string> parts;
  SplitString(FSettings->ReadString(Key("HorizontalScale"), ""), ";", parts);
  // The text is "short;long". "4;0" gives 4 for hsShort and keeps 1 for hsLong, as does a lone
  // "4".
  int32_t factors[2] = {1, 1};
  for (std::size_t i = 0; i < 2 && i < parts.size(); ++i) {
    int32_t value = 0;
    // A factor below 1 would average nothing (or divide by it): default.
    if (TryStrToInt32(parts[i], value) && value >= 1) factors[i] = value;
  }
  SetScaleFactor(hsShort, factors[0]);
  SetScaleFactor(hsLong, factors[1]);
}

void TSessionItem::ReadInterval() {
  int32_t interval = kDefaultIntervalMs;
  try {
    interval = FSettings->ReadInteger(Key("Interval"), kDefaultIntervalMs);
  } catch (const ESettingsConvertError&) {
    // A text that does not convert is treated like a stored 0, so that one check below handles
    // both cases.
    interval = 0;
  }
  FIntervalMs.store(interval);
  // 0 (or a negative value) is no interval: the default, written back.
  if (interval <= 0) SetIntervalMs(kDefaultIntervalMs);
  // Set on each path, also when the default had to stand in for the stored value.
  FIntervalFromIni.store(true);
  Log(".BaseReadSettings IntervalMs=" + std::to_string(FIntervalMs.load()));
}

// Loads the session base from the keys under prefix. Bad values are replaced or noted and the
// reading goes on, so one damaged key does not cost the others. Without settings nothing changes.
void TSessionItem::ReadSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettings& settings = *FSettings;
  // Lives to the end of the method, so the write-backs made by the readers below fall inside the
  // same bracket.
  TAppSettingsUpdate bracket(settings);
  Log(".BaseReadSettings");
  // Must come before the first Key() call, since the helpers build their key names from this
  // prefix.
  SetKeyPrefix(prefix);

  FDebugLog.store(ReadDebugLogSetting());
  FDebugLowLevel.store(settings.ReadBool(Key("Debug_LowLevel"), true));
  FDebugReport.store(settings.ReadBool(Key("Debug_Report"), true));
  DebugFlags(FDebugReport.load(), FDebugLowLevel.load());
  SetDebugOpenError(Debug(FDebugLog.load()));

  const std::string openString = settings.ReadString(Key("OpenString"), "");
  const int32_t connectionType =
      ReadIntegerInRange(settings, Key("ConnectionType"), -1, -1, kLastConnectionType);
  // The range is the whole of int32_t, so only a text that does not convert takes the default
  // colour.
  const TColor color = ReadIntegerInRange(settings, Key("Color"), kDefaultColor, INT32_MIN, INT32_MAX);
  const std::string friendlyName = settings.ReadString(Key("FriendlyName"), "");
  SetOpenParamFields(openString, connectionType, color, friendlyName);
  Log(".BaseOpenString=" + openString + ", ConnectionType=" + std::to_string(connectionType) +
      ", Color=" + IntToHexText(color, 6) + ", FriendlyName=" + friendlyName);
  UpdateBitmap();

  if (!FChannelData.ReadSettings(settings, prefix)) {
    LogErr(".BaseReadSettings: invalid channel colour");
    AddSettingsError("Invalid channel colour in " + prefix);
  }
  if (!FVirtualChannelData.ReadSettings(settings, prefix + "V_")) {
    LogErr(".BaseReadSettings: invalid virtual channel colour");
    AddSettingsError("Invalid virtual channel colour in " + prefix + "V_");
  }
  {
    // Read before the lock is taken, so FTextLock covers just the assignment and is not held
    // during settings access.
    const std::string description = settings.ReadString(Key("V_Description"), "");
    std::lock_guard lock(FTextLock);
    FVirtualDescription = description;
  }

  ReadVirtualFactorRows();
  // Must follow ReadVirtualFactorRows, which passes the factors on. It overwrites the Count that
  // the channel table held until then.
  FVirtualChannelData.Count = GetVirtualChannelCount();
  Log(".BaseReadSettings VirtualChannelCount=" + std::to_string(FVirtualChannelData.Count));

  ReadHorizontalScale();
  ReadInterval();
}

// Writes what ReadSettings reads, under the same keys, with the session type in addition. The
// prefix given here stays in force, so later setters write under it too.
void TSessionItem::SaveSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettings& settings = *FSettings;
  TAppSettingsUpdate bracket(settings);
  Log(".BaseSaveSettings");
  SetKeyPrefix(prefix);
  settings.WriteInteger(Key("SessionType"), GetSessionType());
  settings.WriteInteger(Key("Debug_Log"), GetDebugLog());
  settings.WriteBool(Key("Debug_Report"), GetDebugReport());
  settings.WriteBool(Key("Debug_LowLevel"), GetDebugLowLevel());
  settings.WriteString(Key("OpenString"), GetOpenString());
  settings.WriteInteger(Key("ConnectionType"), GetConnectionType());
  settings.WriteInteger(Key("Color"), GetColor());
  settings.WriteString(Key("FriendlyName"), GetFriendlyName());
  FChannelData.SaveSettings(settings, prefix);
  settings.WriteString(Key("V_Description"), GetVirtualDescription());
  const int32_t count = GetVirtualChannelCount();
  if (count <= 0) {
    // Removes the rows, names and colours of the group together, so that the next read finds no
    // leftover virtual channels.
    settings.DeleteKeysWithPrefix(prefix + "V_");
  } else {
    FVirtualChannelData.SaveSettings(settings, prefix + "V_");
    for (int32_t row = 1; row <= count && row <= kChannels; ++row) {
      settings.WriteString(Key(RowKey(row)), FactorRowText(GetVirtualChannelFactors(row)));
    }
  }
  SaveHorizontalScale();
  SaveInterval();
}

// ---- Virtual channels ----

std::string TSessionItem::FactorRowText(const TFactorRow& factors) const {
  // The default format lets this work for a session without settings as well.
  const TFormatSettings fs = FSettings ? FSettings->FormatSettings() : DefaultFormatSettings();
  std::string text;
  // Each factor is followed by ";", the last one too. ReadVirtualFactorRows splits at the same
  // sign.
  for (double factor : factors) text += FloatToStrGeneral(factor, fs) + ";";
  return text;
}

// Takes over ids, colours, names and Count, then stores them if there are settings. The factors
// are not part of the table and go through SetVirtualChannelFactors.
void TSessionItem::SetVirtualChannelData(const TTavro_ChannelData& table) {
  for (int32_t n = 1; n <= kChannels; ++n) {
    FVirtualChannelData.SetId(n, table.GetId(n));
    FVirtualChannelData.SetColor(n, table.GetColor(n));
    FVirtualChannelData.SetName(n, table.GetName(n));
  }
  FVirtualChannelData.Count = table.Count;
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  FVirtualChannelData.SaveSettings(*FSettings, Key("V_"));
}

void TSessionItem::SetVirtualChannelFactors(int32_t row, const TFactorRow& factors) {
  // Rows count from 1. Others are ignored without notice, so neither the data side nor the
  // settings sees a bad row number.
  if (row < 1 || row > kChannels) return;
  if (FDataManagement) FDataManagement->SetVirtualChannelFactors(row, factors);
  if (FSettings) FSettings->WriteString(Key(RowKey(row)), FactorRowText(factors));
}

// ---- Open parameters and diagnostic folder ----

void TSessionItem::SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                                 const std::string& friendlyName) {
  // The bracket needs a settings object, so it is optional. Declared out here, it still spans the
  // writes at the end.
  std::optional<TAppSettingsUpdate> bracket;
  if (FSettings) bracket.emplace(*FSettings);
  SetOpenParamFields(openString, connectionType, color, friendlyName);
  UpdateBitmap();
  Log(".BaseSetOpenParams: OpenString=" + openString + ", ConnectionType=" + std::to_string(connectionType) +
      ", Color=" + IntToHexText(color, 8) + ", FriendlyName=" + friendlyName);
  // Without settings the new parameters hold in memory only. The fields and the bitmap are already
  // up to date.
  if (!FSettings) return;
  FSettings->WriteString(Key("OpenString"), openString);
  FSettings->WriteInteger(Key("ConnectionType"), connectionType);
  FSettings->WriteInteger(Key("Color"), color);
  FSettings->WriteString(Key("FriendlyName"), friendlyName);
}

// Returns an empty string on success or if the path is already set, otherwise the error text.
// Failures come back as text, not as exceptions.
std::string TSessionItem::SetDebugPath(const std::string& path) {
  if (path == GetDebugPath()) return {};
  std::string folder = path;
  // Drops one trailing separator of either kind and adds "/", so "logs", "logs/" and "logs\" all
  // become "logs/".
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  folder += '/';
  try {
    // Has to run before the write test, which needs an existing folder.
    std::filesystem::create_directories(folder);
    // The write test never touches a file of the operator's.
    if (!DirectoryIsWritable(folder)) {
      LogErr(".BaseSetDebugPath: path invalid " + folder);
      return "Invalid path: " + folder;
    }
    // Taken over only after the test has passed, so a failed call leaves the previous folder in
    // use.
    SetDebugPathValue(folder);
    Log(".BaseSetDebugPath: " + folder);
    // With logging on, Debug is called again at the current level now that the folder has changed.
    if (GetDebugLog() > 0) (void)Debug(GetDebugLog());
    return {};
  } catch (const std::exception& e) {
    LogExc(".BaseSetDebugPath(" + folder + ") failed", e);
    return "Invalid path(" + folder + "): " + e.what();
  }
}

}  // namespace zrv
