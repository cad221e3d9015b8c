// Channel table, nominal frequencies, Allan settings, the update bracket and
// the persistence of the instrument session under its key prefix.
#include <cmath>
#include <optional>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {

namespace {

constexpr int32_t kStreamIntegerVersion = 7;  // older files keep "Debug_Stream" as a global boolean
// Six keys of four channels cover the 24 channels. The key at index k holds channels k * 4 + 1 to
// k * 4 + 4, so index 5 holds 21 to 24; this count, the names below and their order must change
// together.
constexpr int32_t kChannelsPerKey = 4;
const char* const kNomFreqKeys[6] = {"NomFreq1_4",   "NomFreq5_8",   "NomFreq9_12",
                                     "NomFreq13_16", "NomFreq17_20", "NomFreq21_24"};

// Every '.' or ',' becomes sep, whichever the text was written with.
std::string WithSeparator(std::string text, char sep) {
  // The text is a copy, so the caller's string stays as it was. Grouped thousands are not
  // recognised: with '.' as separator, "1.234,5" turns into "1.234.5".
  for (char& c : text) {
    if (c == '.' || c == ',') c = sep;
  }
  return text;
}

// One set channel is enough. UpdateNominalFrequencies uses this to decide which side supplies the
// frequencies.
bool AnyNonZero(const TChannelValues& values) {
  for (double v : values) {
    if (v != 0.0) return true;  // NaN counts as set
  }
  return false;
}

// A number in the settings store's format; either separator is taken.
std::optional<double> ParseNumber(const std::string& text, const TFormatSettings& fs) {
  double value = 0.0;
  // An empty result leaves the fallback to the caller: a nominal frequency falls back to 0.0, an
  // Allan factor to 1.0.
  if (!TryStrToFloat(WithSeparator(text, fs.DecimalSeparator), value, fs)) return std::nullopt;
  return value;
}

}  // namespace

// ---- Channel table ----

void TTavro_SessionItem::SetChannelData(const TTavro_ChannelData& table) {
  {
    // The lock spans the whole loop, so the alarm definitions never show a mix of old and new
    // names to another holder of the lock. The block ends it before the settings are written.
    const auto lock = FClockAlarmDefs->Lock();
    for (int32_t n = 1; n <= kChannels; ++n) {
      FChannelData.SetColor(n, table.GetColor(n));
      FChannelData.SetName(n, table.GetName(n));
      FClockAlarmDefs->GetItem(n).Name = table.GetName(n);
    }
  }
  // Without a settings store the table still changes in memory; only the saving is left out.
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  FChannelData.SaveSettings(*FSettings, GetKeyPrefix());
  FClockAlarmDefs->SaveSettings(*FSettings, GetKeyPrefix());
}

// ---- Update bracket ----

void TTavro_SessionItem::BeginUpdate() {
  // Settings open first and the data store last; EndUpdate closes them in the reverse order. Each
  // call needs its own EndUpdate, which TSessionUpdate takes care of within this file.
  if (FSettings) FSettings->BeginUpdate();
  const int32_t counter = FUpdateCounter.fetch_add(1) + 1;
  Log(".BeginUpdate Counter=" + std::to_string(counter));
  if (const auto store = GetTavroDataManagement()) store->BeginUpdate();
}

void TTavro_SessionItem::EndUpdate() {
  int32_t counter = FUpdateCounter.load();
  // A failed exchange reloads counter, so the test for zero runs again on the fresh value. If two
  // threads end at a count of 1, one takes it to 0 and the other returns without touching the
  // store or the settings.
  do {
    // An unbalanced end must not close a settings bracket someone else holds.
    if (counter <= 0) return;
  } while (!FUpdateCounter.compare_exchange_weak(counter, counter - 1));
  Log(".EndUpdate Counter=" + std::to_string(counter - 1));
  if (const auto store = GetTavroDataManagement()) store->EndUpdate();
  if (FSettings) FSettings->EndUpdate();
}

namespace {

// BeginUpdate/EndUpdate of a session on every way out.
class TSessionUpdate {
 public:
  explicit TSessionUpdate(TTavro_SessionItem& session) : session_(session) { session_.BeginUpdate(); }
  ~TSessionUpdate() { session_.EndUpdate(); }
  // A copy would call EndUpdate a second time for a single BeginUpdate, so copying is ruled out.
  // The session is held by reference and must outlive this object.
  TSessionUpdate(const TSessionUpdate&) = delete;
  TSessionUpdate& operator=(const TSessionUpdate&) = delete;

 private:
  TTavro_SessionItem& session_;
};

}  // namespace

// ---- Nominal frequencies ----

double TTavro_SessionItem::GetNominalFrequency(int32_t channel) {
  // Channels count from 1. An invalid channel and a missing data store both give 0.0, the value
  // that also stands for "not set".
  if (channel < 1 || channel > kChannels) return 0.0;
  const auto store = GetTavroDataManagement();
  return store ? store->GetNom_Frequ(channel) : 0.0;
}

void TTavro_SessionItem::SetNominalFrequency(int32_t channel, double value) {
  if (channel < 1 || channel > kChannels) return;
  // The optional lets the bracket open only when there are settings, yet last until the method
  // returns.
  std::optional<TAppSettingsUpdate> bracket;
  if (FSettings) bracket.emplace(*FSettings);
  const auto store = GetTavroDataManagement();
  if (!store) return;
  store->SetNom_Frequ(channel, value);
  // The alarm item gets what the store reports after the change, not the argument. If that is 0.0,
  // the alarm item keeps its previous frequency.
  const double nominal = store->GetNom_Frequ(channel);
  if (nominal != 0.0) {
    const auto lock = FClockAlarmDefs->Lock();
    FClockAlarmDefs->GetItem(channel).Freq = nominal;
  }
}

void TTavro_SessionItem::SetNominalFrequencies(const TChannelValues& frequencies) {
  // One bracket surrounds all 24 changes and the save, so the brackets opened by the single
  // setters are nested inside it.
  TSessionUpdate update(*this);
  for (int32_t n = 1; n <= kChannels; ++n)
    SetNominalFrequency(n, frequencies[static_cast<std::size_t>(n - 1)]);
  SaveNominalFrequencies();
}

// Brings the store's user frequencies and the device info entry into line. User values win as soon
// as one of them is set; only when all are zero do the device's values flow into the session. If
// both sides are all zero, nothing changes.
void TTavro_SessionItem::UpdateNominalFrequencies() {
  const std::string name = ".UpdateNominalFrequencies";
  Log(name);
  const auto serial = static_cast<int32_t>(GetSerialNumber());
  const std::optional<TTavro_DeviceInfo> info = FApi->Multi_GetDeviceInfo(serial);
  if (!info) {
    Log(name + ": no device info");
    return;
  }
  TChannelValues user{};
  if (const auto store = GetTavroDataManagement()) {
    for (int32_t n = 1; n <= kChannels; ++n)
      user[static_cast<std::size_t>(n - 1)] = store->GetUserNom_Frequ(n);
  }
  if (AnyNonZero(user)) {
    Log(name + ": DataManager -> DeviceInfo");
    Log(name + ": DeviceInfo alt=" + info->NomFreqsToText());
    // Preset with the old list, so the log line below still has a text if the callback is not run.
    std::string newText = info->NomFreqsToText();
    // All 24, zeros included: the device's frequencies are this session's.
    FApi->UpdateDeviceInfo(serial, [&](TTavro_DeviceInfo& entry) {
      for (int32_t n = 1; n <= kChannels; ++n) entry.SetNomFreq(n, user[static_cast<std::size_t>(n - 1)]);
      newText = entry.NomFreqsToText();
    });
    Log(name + ": DeviceInfo neu=" + newText);
    return;
  }
  TChannelValues shared{};
  info->GetNomFreqs(shared);
  if (AnyNonZero(shared)) {
    Log(name + ": DeviceInfo -> DataManager");
    // Sets all 24 channels and also saves them under the session's keys.
    SetNominalFrequencies(shared);
  }
}

void TTavro_SessionItem::ReadNominalFrequencies() {
  if (!FSettings) return;
  TSessionUpdate update(*this);
  // The global frequencies apply only when both switches are on. They then replace the session's
  // own keys, which are neither read nor written on this path.
  if (FSettings->ProfiMode() && FSettings->GlobalNomFrequ()) {
    Log(".TavroReadSettings GlobalNominalFrequencies");
    for (int32_t n = 1; n <= kChannels; ++n) {
      const double value = FSettings->GetNomFreq(n);
      // Zeros are set too, so a channel without a global value does not keep an earlier one. Only
      // the log skips them.
      SetNominalFrequency(n, value);
      if (value != 0.0) {
        Log(".TavroReadSettings GlobalNominalFrequency[" + std::to_string(n) +
            "]=" + FloatToStrGeneral(value));
      }
    }
    return;
  }
  const TFormatSettings fs = FSettings->FormatSettings();
  for (int32_t k = 0; k < 6; ++k) {
    const int32_t first = k * kChannelsPerKey + 1;
    const std::string text = FSettings->ReadString(Key(kNomFreqKeys[k]), "");
    Log(".ReadSettings.assignNomFreq " + text + ", start=" + std::to_string(first));
    std::vector<std::string> parts;
    SplitString(text, "; ", parts);
    for (int32_t p = 0; p < kChannelsPerKey; ++p) {
      double value = 0.0;
      // Missing or unreadable entries become 0.0, so every channel of the key is set. If the
      // second key (first = 5) yields two parts, channels 5 and 6 take them and 7 and 8 get 0.0.
      // Parts beyond the fourth are ignored.
      if (static_cast<std::size_t>(p) < parts.size())
        value = ParseNumber(parts[static_cast<std::size_t>(p)], fs).value_or(0.0);
      SetNominalFrequency(first + p, value);
    }
  }
}

void TTavro_SessionItem::SaveNominalFrequencies() {
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  const TFormatSettings fs = FSettings->FormatSettingsWin();
  const auto store = GetTavroDataManagement();
  for (int32_t k = 0; k < 6; ++k) {
    std::string text;
    for (int32_t p = 1; p <= kChannelsPerKey; ++p) {
      // Saves the user's values, not the ones GetNominalFrequency reports; the two come from
      // different getters of the store.
      const double value = store ? store->GetUserNom_Frequ(k * kChannelsPerKey + p) : 0.0;
      text += FormatFixed(value, 22, 11, fs) + "; ";
    }
    FSettings->WriteString(Key(kNomFreqKeys[k]), text);
  }
  // SetNominalFrequency also changes the frequency in the alarm items, so they are saved along
  // with the keys.
  FClockAlarmDefs->SaveSettings(*FSettings, GetKeyPrefix());
}

// ---- Allan settings ----

int32_t TTavro_SessionItem::GetAllanDecay() {
  const auto store = GetTavroDataManagement();
  return store ? store->GetAllanDecay() : 0;
}

void TTavro_SessionItem::SetAllanDecay(int32_t decay) {
  const auto store = GetTavroDataManagement();
  // An unchanged value ends here without a write to the settings.
  if (!store || decay == store->GetAllanDecay()) return;
  store->SetAllanDecay(decay);
  if (FSettings) FSettings->WriteInteger(Key("AllanDecay"), decay);
}

TChannelValues TTavro_SessionItem::GetAllanScaleFactors() {
  TChannelValues factors;
  factors.fill(1.0);
  if (const auto store = GetTavroDataManagement()) factors = store->GetAllanScaleFactors();
  return factors;
}

void TTavro_SessionItem::SetAllanScaleFactors(const TChannelValues& factors) {
  if (const auto store = GetTavroDataManagement()) store->SetAllanScaleFactors(factors);
  // The text is built from the factors read back from the store, not from the argument.
  if (FSettings) FSettings->WriteString(Key("AllanScaleFactors"), AllanScaleFactorsText());
}

std::string TTavro_SessionItem::AllanScaleFactorsText() {
  const TFormatSettings fs = FSettings ? FSettings->FormatSettings() : DefaultFormatSettings();
  std::string text;
  for (double factor : GetAllanScaleFactors()) {
    // The separator goes between factors only, and ReadAllanSettings splits on the same "; ".
    if (!text.empty()) text += "; ";
    text += FloatToStrGeneral(factor, fs);
  }
  return text;
}

// ---- Reading and saving ----

int32_t TTavro_SessionItem::ReadIntegerKey(const std::string& name, int32_t def, int32_t min, int32_t max) {
  int32_t value = def;
  bool valid = true;
  try {
    value = FSettings->ReadInteger(Key(name), def);
  } catch (const ESettingsConvertError&) {
    valid = false;
  }
  if (valid && value >= min && value <= max) return value;
  FSettings->WriteInteger(Key(name), def);
  return def;
}

void TTavro_SessionItem::ReadAllanSettings() {
  // The full integer range is allowed, so only text that is no integer falls back to 0.
  const int32_t decay = ReadIntegerKey("AllanDecay", 0, INT32_MIN, INT32_MAX);
  TChannelValues factors;
  factors.fill(1.0);
  std::vector<std::string> parts;
  SplitString(FSettings->ReadString(Key("AllanScaleFactors"), ""), "; ", parts);
  const TFormatSettings fs = FSettings->FormatSettings();
  // Stops at the shorter list. A factor that is missing or unreadable stays at the neutral 1.0.
  for (std::size_t k = 0; k < factors.size() && k < parts.size(); ++k) {
    factors[k] = ParseNumber(parts[k], fs).value_or(1.0);
  }
  if (const auto store = GetTavroDataManagement()) {
    // Goes to the store directly: the session's own setters would write the values just read back
    // to the settings.
    store->SetAllanDecay(decay);
    store->SetAllanScaleFactors(factors);
  }
}

void TTavro_SessionItem::ReadAlarmDefinitions(const std::string& prefix) {
  FClockAlarmDefs->ReadSettings(*FSettings, prefix);
  {
    const auto lock = FClockAlarmDefs->Lock();
    for (int32_t n = 1; n <= kChannels; ++n) {
      TClockAlarmItem& item = FClockAlarmDefs->GetItem(n);
      // Number, name and colour come from the channel table, whatever the stored definitions held.
      // The save below then writes the merged result.
      item.Channel = n;
      item.Name = FChannelData.GetName(n);
      item.Color = static_cast<int32_t>(FChannelData.GetColor(n));
    }
  }
  FClockAlarmDefs->SaveSettings(*FSettings, prefix);
}

void TTavro_SessionItem::ReadDebugStream() {
  const bool expert = FSettings->ProfiMode();
  int32_t mode = 0;
  if (FSettings->GetIniVersion() >= kStreamIntegerVersion) {
    try {
      mode = FSettings->ReadInteger(Key("Debug_Stream"), expert ? 2 : 0);
    } catch (const ESettingsConvertError&) {
      mode = expert ? 2 : 0;
    }
    // A level the source does not know (a hand-edited 3) means the fullest log.
    if (mode < 0) mode = 0;
    if (mode > kMaxDebugStream) mode = kMaxDebugStream;
  } else {
    // The old key has no session prefix, so Key() is left out. True maps to the fullest level, 2.
    mode = FSettings->ReadBool("Debug_Stream", expert) ? 2 : 0;
  }
  SetDebugStream(mode);
}

void TTavro_SessionItem::ClampDebugLogKey(const std::string& prefix) {
  if (FSettings->GetIniVersion() < kStreamIntegerVersion) return;  // the old boolean, read by the base
  const std::string key = prefix + "Debug_Log";
  // An absent key stays absent.
  if (!FSettings->HasKey(key)) return;
  int32_t mode = 0;
  if (!FSettings->TryReadInteger(key, 0, mode)) return;  // not a level: the base reads it its own way
  // A hand-edited level beyond the source's log modes means the fullest log.
  if (mode > 2) FSettings->WriteInteger(key, 2);
  if (mode < 0) FSettings->WriteInteger(key, 0);
}

void TTavro_SessionItem::ReadSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  // Has to come before the base class reads, since that is where the level is picked up.
  ClampDebugLogKey(prefix);
  TSessionItem::ReadSettings(prefix);
  Log(".TavroReadSettings");
  ReadAllanSettings();
  ReadAlarmDefinitions(prefix);
  ReadDebugStream();

  double start = NAN;
  try {
    start = FSettings->ReadFloat(Key("QMJDateTimeStart"), NAN);
  } catch (const ESettingsConvertError&) {
    start = NAN;
  }
  // The stored start is kept apart from FQMJDateTimeStart and marked for checking. NaN means there
  // is none, and then no check is requested.
  FQMJDateTimeStartIni.store(start);
  FQMJDateTimeCheckNeeded.store(!std::isnan(start));
  Log(".TavroReadSettings FQMJDateTimeCheckNeeded INItime=" +
      (std::isnan(start) ? std::string("NaN") : FormatDateTime("YYYYMMDD_hhnnss.zzz", start)));

  FRunLocalTcpServer.store(FSettings->ReadBool(Key("RunLocalTcpServer"), false));
  FLocalTcpServerPort.store(static_cast<uint16_t>(ReadIntegerKey("LocalTcpServerPort", 0, 0, 65535)));
  // Follows ReadAlarmDefinitions, so nonzero nominal frequencies reach the alarm items after those
  // were loaded.
  ReadNominalFrequencies();
  FTCPDataPort.store(static_cast<uint16_t>(ReadIntegerKey("TCPDataPort", 0, 0, 65535)));
  Log(".TavroReadSettings END");
}

void TTavro_SessionItem::SaveSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  const int32_t interval = HeaderIntervalMs();
  // An interval of 0 keeps the last known one. This is settled before the base class saves.
  if (interval != 0) FIntervalMs.store(interval);
  TSessionItem::SaveSettings(prefix);
  Log(".SaveSettings");
  FSettings->WriteInteger(Key("AllanDecay"), GetAllanDecay());
  FSettings->WriteString(Key("AllanScaleFactors"), AllanScaleFactorsText());
  FSettings->WriteInteger(Key("Debug_Stream"), FDebugStream.load());
  FSettings->WriteFloat(Key("QMJDateTimeStart"), FQMJDateTimeStart.load());
  FSettings->WriteBool(Key("RunLocalTcpServer"), FRunLocalTcpServer.load());
  FSettings->WriteInteger(Key("LocalTcpServerPort"), FLocalTcpServerPort.load());
  SaveNominalFrequencies();
  FSettings->WriteInteger(Key("TCPDataPort"), FTCPDataPort.load());
}

}  // namespace zrv
