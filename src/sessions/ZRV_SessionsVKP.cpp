// Counter session: the settings of the VKP virtual channels, the conversion
// of the linear combinations of old settings files into virtual channels,
// and the calibration of the VKP part (read from the device, applied to the
// VKP store, edited values transmitted to the device).
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

constexpr int32_t kInfoCalibrationChanged = 96;
constexpr int32_t kErrorTransmitCalibration = 95;
constexpr int32_t kInfoCompatibility = 151;
// Both limits belong to CheckCalibrationRange: values must lie strictly within plus or minus the
// limit, and those beyond half of it are shifted by one whole limit.
constexpr double kCalibrationLimit = 1e9;
constexpr double kCalibrationHalf = 5e8;

// Groups of the old linear-combination keys with the first channel of each.
struct TLinCombGroup {
  // The key is only the tail of the settings key; TransformLinComb puts the session and the number
  // of the combination before it. Channels count from 1, and each group covers four of them, so
  // the six groups fill channels 1 to 24.
  const char* key;
  int32_t first;
};
constexpr TLinCombGroup kLinCombGroups[] = {{"Mult1_4", 1},    {"Mult5_8", 5},    {"Mult9_12", 9},
                                            {"Mult13_16", 13}, {"Mult17_20", 17}, {"Mult21_24", 21}};

// The row number is closed by "_Factors", so that deleting by this key as a prefix for row 1 does
// not touch rows 10 to 19.
std::string VKPRowKey(int32_t row) {
  return "VVKP_" + std::to_string(row) + "_Factors";
}

// A number in the settings file's own format; 0 when it is none.
double SettingsNumber(const std::string& text, const TFormatSettings& fs) {
  double value = 0.0;
  if (!TryStrToFloat(ChangeDecimalSeparator(text, fs.DecimalSeparator), value, fs)) return 0.0;
  return value;
}

// Up to 24 factors separated by ";"; missing ones are 0, extra ones ignored.
TSessionItem::TFactorRow ParseFactorRow(const std::string& text, const TFormatSettings& fs) {
  // Starts with all zeros: "1;0;-1" gives 1, 0, -1 and zeros for the other channels. A part that
  // is no number costs only its own factor.
  TSessionItem::TFactorRow factors{};
  if (text.empty()) return factors;
  std::vector<std::string> parts;
  SplitString(text, ";", parts);
  for (std::size_t i = 0; i < factors.size() && i < parts.size(); ++i)
    factors[i] = SettingsNumber(parts[i], fs);
  return factors;
}

std::string ValuesText(const TChannelValues& values) {
  std::string text;
  for (double value : values) text += FloatToStrGeneral(value) + " ";
  return text;
}

// The text before the first ", " of rest, which loses it and the separator;
// without a separator the whole rest.
std::string TakeName(std::string& rest) {
  // Without a separator pos is npos, which substr takes as "up to the end". "LC_A1, LC_A2, " gives
  // "LC_A1" and leaves "LC_A2, " for the next call.
  const std::size_t pos = rest.find(", ");
  std::string name = rest.substr(0, pos);
  rest = pos == std::string::npos ? std::string() : rest.substr(pos + 2);
  return name;
}

}  // namespace

// ---- VKP virtual channels ----

void TTavroSessionItem::ReadVKPVirtualChannelFactors() {
  if (!CanWriteSettings()) return;
  const TFormatSettings fs = FSettings->FormatSettings();
  for (int32_t row = 1; row <= kChannels; ++row) {
    // Every row is set, also those without a key: the empty text gives a row of zeros, which
    // clears factors held from before.
    SetVKPVirtualChannelFactors(row, ParseFactorRow(FSettings->ReadString(Key(VKPRowKey(row)), ""), fs));
  }
}

void TTavroSessionItem::SaveVKPVirtualChannels() {
  if (!CanWriteSettings()) return;
  TAppSettingsUpdate bracket(*FSettings);
  const int32_t count = GetVKPVirtualChannelCount();
  // Without virtual channels nothing under the prefix is kept, names and description included.
  if (count <= 0) {
    FSettings->DeleteKeysWithPrefix(Key("VVKP_"));
    return;
  }
  GetVKPVirtualChannelData().SaveSettings(*FSettings, Key("VVKP_"));
  for (int32_t row = 1; row <= count; ++row) {
    FSettings->WriteString(Key(VKPRowKey(row)), FactorRowText(GetVKPVirtualChannelFactors(row)));
  }
  // Rows above the count would come back as virtual channels at the next
  // start when they still held factors.
  for (int32_t row = count + 1; row <= kChannels; ++row) FSettings->DeleteKeysWithPrefix(Key(VKPRowKey(row)));
}

bool TTavroSessionItem::TransformLinComb(int32_t& firstChannel, int32_t& secondChannel) {
  // The two channel numbers are written only for combinations that were converted, so callers have
  // to preset them; a return of false leaves both untouched.
  if (!FSettings || FIsCopy) return false;
  Log(".TransformLinComb");
  const TFormatSettings fs = FSettings->FormatSettings();
  const std::string session = "Session_" + std::to_string(GetIndex()) + "_";
  std::string rest = FSettings->ReadString(session + "LC" + "_Names", "LC_A1, LC_A2, ");
  // The elements of a braced list are evaluated from left to right, so the first call takes the
  // first name and the second call works on what is left.
  const std::string names[2] = {TakeName(rest), TakeName(rest)};

  int32_t count = GetVirtualChannelCount();
  TTavro_ChannelData table = GetVirtualChannelData();
  std::string description;
  bool converted = false;
  for (int32_t k = 1; k <= 2; ++k) {
    TFactorRow factors{};
    bool used = false;
    for (const TLinCombGroup& group : kLinCombGroups) {
      const std::string value =
          FSettings->ReadString(session + "LC" + std::to_string(k) + "_" + group.key, "");
      // The text of four zeros with a blank at its end stands for an unused group. One group with
      // other text is enough to convert the combination.
      if (!value.empty() && value != "0 0 0 0 ") used = true;
      Log(".assignLCmult " + value + ", start=" + std::to_string(group.first));
      std::vector<std::string> parts;
      SplitString(value, " ", parts);
      for (int32_t s = 1; s <= 4; ++s) {
        const std::size_t part = static_cast<std::size_t>(s - 1);
        const std::string text = part < parts.size() ? parts[part] : std::string();
        // The channel counts from 1 and the array from 0: group 5 with s = 1 gives index 4, and
        // group 21 with s = 4 gives 23, the last one.
        factors[static_cast<std::size_t>(group.first + s - 2)] =
            text.empty() ? 0.0 : SettingsNumber(text, fs);
      }
    }
    if (!used) continue;
    if (count >= kChannels) {
      LogErr(".TransformLinComb[" + std::to_string(k) + "]: all " + std::to_string(kChannels) +
             " virtual channels in use, combination not converted");
      continue;
    }
    // New channels go behind those in use: with 3 in use, two combinations become 4 and 5. If only
    // the second is used, it becomes 4 and firstChannel keeps its value.
    ++count;
    SetVirtualChannelFactors(count, factors);
    table.SetId(count, "V" + std::to_string(count));
    if (!names[k - 1].empty()) table.SetName(count, names[k - 1]);
    (k == 1 ? firstChannel : secondChannel) = count;
    Log(".TransformLinComb[" + std::to_string(k) + "] into virtual channel " + std::to_string(count));
    // Both combinations give "Linear combination 1/2", the second alone "Linear combination 2".
    description = description.empty() ? "Linear combination " + std::to_string(k)
                                      : description + "/" + std::to_string(k);
    converted = true;
  }
  if (!converted) return false;
  // Names and count were collected in a local table and go in together here, after the factors of
  // the new channels have been set.
  table.Count = count;
  SetVirtualChannelData(table);
  if (!description.empty() && GetVirtualDescription().empty()) SetVirtualDescription(description);
  AddInfo(kInfoCompatibility, 0, "Linear combinations converted into virtual channels");
  return true;
}

// ---- VKP calibration ----

void TTavroSessionItem::ReadDeviceCalibration() {
  // The length of 4 is given because the last byte is zero and would otherwise end the text. The
  // literal is split after \x85 because the E behind it is a hex digit and would be read as part
  // of the escape.
  const std::string command = FQMJ2.load() ? std::string(
                                                 "\x85"
                                                 "Eb\x00",
                                                 4)
                                           : std::string(1, '\x02');
  Log(".ReadDeviceCalibration: send cmd " + StrToHex(command));
  SendCommand(command);
}

void TTavroSessionItem::VKPSessionIdentity(int32_t& index, bool& isCopy) const {
  index = static_cast<int32_t>(GetIndex());
  isCopy = FIsCopy;
  // A copy or a VKP-only session stands for itself. Otherwise the partner's index is used, and the
  // own values set above stay if the callback does not run.
  if (FIsCopy || FVKPOnly.load()) return;
  WithPartner([&](TTavroSessionItem& copy) {
    index = static_cast<int32_t>(copy.GetIndex());
    isCopy = copy.IsCopy();
  });
}

void TTavroSessionItem::SetCalibrationData(const TChannelValues& values) {
  Log(".SetCalibrationData: " + ValuesText(values));
  // When the store reports no change, everything below is skipped: no sync, no multi-sampler
  // update and no message.
  if (!FVKPData || !FVKPData->SetCalibrationData(values)) return;
  Log(".SetCalibrationData: changed");
  AddSync(CSyncVKPCalibration, 0, 0, this);
  if (FVKPData->GetAddLogStrings()) {
    int32_t index = 0;
    bool isCopy = false;
    VKPSessionIdentity(index, isCopy);
    // A failure of the multi-sampler is logged and goes no further, so the caller's work and the
    // message below still take place.
    try {
      MultiSamplerLink()->UpdateSession(index, isCopy, seVKPCalibration, "");
    } catch (const std::exception& e) {
      LogErr(std::string(".SetCalibrationData: multi-sampler failed: ") + e.what());
    }
  }
  // exchange returns the old flag, so the change that first sets it is silent and later ones are
  // reported.
  if (FCalibrationApplied.exchange(true)) AddInfo(kInfoCalibrationChanged, 0, "VKP calibration changed");
}

void TTavroSessionItem::StoreUseDeviceCalibration(bool use) {
  FUseDeviceCalibration.store(use);
  std::string prefix = GetKeyPrefix();
  WithPartner([&](TTavroSessionItem& partner) {
    // Both sessions must hold the same flag, whichever of them was called.
    partner.FUseDeviceCalibration.store(use);
    // A copy has no keys of its own: its main session keeps them.
    if (prefix.empty()) prefix = partner.GetKeyPrefix();
  });
  if (FSettings && !prefix.empty()) FSettings->WriteBool(prefix + "UseDeviceCalibration", use);
}

void TTavroSessionItem::SetUseDeviceCalibration(bool use) {
  Log(std::string(".SetUseDeviceCalibration=") + BoolToStr(use));
  StoreUseDeviceCalibration(use);
  const bool received = FVKPData && FVKPData->GetDeviceCalibrationReceived();
  // Zeros are applied when the device calibration is off, and also when it is on but has not been
  // received yet.
  TChannelValues values{};
  if (use && received) values = FVKPData->GetDeviceCalibrationData();
  // Comes before the log strings are switched on: as long as they are off, SetCalibrationData
  // leaves out the multi-sampler update.
  SetCalibrationData(values);
  // With the device calibration still to come, the strings wait for 0x7901.
  if ((!use || received) && FVKPData) FVKPData->SetAddLogStrings(true);
}

void TTavroSessionItem::UserChangedDeviceCalibration(const TChannelValues& values) {
  Log(".UserChangedDeviceCalibration " + ValuesText(values));
  std::string errorText;
  // The device has to accept the values first. After a failure the flag and the settings stay as
  // they were; after success only the flag is stored, and the VKP store is not changed here.
  if (!TransmitDeviceCalibrationData(values, errorText)) {
    AddError(kErrorTransmitCalibration, 0, errorText);
    return;
  }
  StoreUseDeviceCalibration(true);
}

bool TTavroSessionItem::TransmitDeviceCalibrationData(const TChannelValues& values, std::string& errorText) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ";";
    text += FormatFixed(values[i], 15, 3);
  }
  Log(".TransmitDeviceCalibrationData " + text);
  errorText.clear();
  // Preset for the case that the call throws. errorText then already holds the exception text, and
  // the test below keeps it from being replaced by a general one.
  TMultiResultCode result = mrFailed;
  try {
    result = Api().Multi_SetCalibrationDataString(GetMultiID(), text);
  } catch (const std::exception& e) {
    errorText = std::string("Change Device Calibration failed: ") + e.what();
  }
  if (errorText.empty()) {
    if (result == mrOk) {
      AddInfo(tmSendingCommand, 0, "Cmd Transmit calibration data");
      return true;
    }
    errorText = result == mrNotSupported ? "Change Device Calibration not supported, Firmware-Version=" +
                                               std::to_string(FFirmwareVersion.load())
                                         : "Change Device Calibration failed, format error";
  }
  LogErr(".TransmitDeviceCalibrationData: " + errorText);
  return false;
}

bool TTavroSessionItem::CheckCalibrationRange(double& value) {
  // A value that is no number would scale to 0 and pass.
  if (!std::isfinite(value)) return false;
  // Both ends are excluded, so a single shift below is enough to bring the value within half the
  // limit.
  if (value <= -kCalibrationLimit || value >= kCalibrationLimit) return false;
  if (value < -kCalibrationHalf) {
    value += kCalibrationLimit;
  } else if (value > kCalibrationHalf) {
    // 600,000,000 becomes -400,000,000, and -700,000,000 becomes 300,000,000 in the branch above;
    // exactly 500,000,000 stays. The caller's variable is changed, and stays changed even if the
    // check below fails.
    value -= kCalibrationLimit;
  }
  // The scaled number has to fit into 32 bits but is formed in 64, so that the overflow can be
  // seen. With a factor of 10, 400,000,000 would give 4,000,000,000, above 2,147,483,647, and be
  // refused.
  const int64_t scaled = RoundBankers(value * GetCalibFactor());
  if (scaled > std::numeric_limits<int32_t>::max() || scaled < std::numeric_limits<int32_t>::min()) {
    LogErr(".CheckCalibrationRange out of range: " + FloatToStrGeneral(value) +
           ", aInt=" + std::to_string(scaled));
    return false;
  }
  return true;
}

}  // namespace zrv
