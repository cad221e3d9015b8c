// Counter store: the column strings of a sample for the multi-sampler and
// the local server, the value texts, captions, availability and hints of the
// views.
#include <cmath>
#include <string>

#include "data/MultiSamplerLink.h"
#include "data/Tavro_DataManagement.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

namespace {

// Width of a frequency column with its leading blank. Channel c of a string starts at (c - 1) *
// 22, so channel 3 starts at offset 44, and a channel without a value has to be written as blanks.
constexpr std::size_t kFrequencyWidth = 22;
constexpr std::size_t kPhaseWidth = 26;
// Stands for a NaN in the virtual values: VirtualValueText returns it, VirtualColumn turns it into
// blanks for the log, and GetVirtualValueString hands it to the views as it is.
constexpr const char* kNoValue = "-----";

TFormatSettings LogFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

TFormatSettings WinFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsWin() : DefaultFormatSettings();
}

// Right-aligned in width characters; a longer text keeps its first width.
std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

// A column of a physical string: every column begins with a blank, so a
// text that fills the width loses its last character.
std::string Column(const std::string& text, std::size_t width) {
  // With width 22 a text of 22 characters becomes 23 with the blank and is cut back to 22; one of
  // 10 gets the blank and 11 more in front. An empty text skips this branch and comes out as
  // blanks over the whole width.
  if (!text.empty() && text[0] != ' ') return RightAligned(" " + text, width);
  return RightAligned(text, width);
}

// A column of a virtual string: "-----" (no value) is blank.
std::string VirtualColumn(const std::string& text, std::size_t width) {
  if (text == kNoValue) return std::string(width, ' ');
  return Column(text, width);
}

std::string FrequencyText(double value, const TFormatSettings& fs) {
  return FormatFixed(value, static_cast<int>(kFrequencyWidth), 11, fs);
}

std::string RelativeText(double value, const TFormatSettings& fs) {
  std::string text = FloatToStrExponent(value, 8, 2, fs);
  if (text.empty() || text[0] != '-') text.insert(0, "+");
  return text;
}

std::string ResidualText(double ns, const TFormatSettings& fs) {
  return RightAligned(FloatToStrFixed(ns, 18, 5, fs), kPhaseWidth);
}

// Report modes come in groups: 0, 1 and 6 are phase, 2 and 3 frequency, 4 and 5 phase difference;
// 1, 3 and 5 are the averaging ones.
bool FrequencyMode(uint8_t mode) {
  return mode == 2 || mode == 3;
}

bool PhaseDiffMode(uint8_t mode) {
  return mode == 4 || mode == 5;
}

}  // namespace

// Takes the lock for the one read, for callers that do not hold it. The mode can change again once
// this returns, so a caller should read it once and decide everything from that copy.
uint8_t TTavro_DataManagement::ModeLocked() {
  auto guard = Guard();
  return HeaderMode();
}

// ---- Sampler strings ----

void TTavro_DataManagement::GenerateSamplerStrings() {
  // The generators called below take the guard again, so this relies on a re-entrant lock; holding
  // it throughout makes the strings describe the same sample.
  auto guard = Guard();
  // A running local server needs the physical strings whatever the log selection; the virtual
  // strings further down follow the log types alone. The flag is read once so that all six tests
  // agree.
  const bool all = FLocalServerRunning.load();
  try {
    if (all || IsSamplerLogType(0)) GenerateSamplerStringPhase(FStringPhase);
    if (all || IsSamplerLogType(1)) GenerateSamplerStringFrequency(FStringFrequency);
    if (all || IsSamplerLogType(2)) GenerateSamplerStringPhaseDiff(FStringPhaseDiff);
    if (all || IsSamplerLogType(6)) GenerateSamplerStringPhasePrev(FStringPhaseDiffPrev);
    if (all || IsSamplerLogType(15)) GenerateSamplerStringPhaseRes(FStringPhaseRes);
    if (all || IsSamplerLogType(7)) GenerateSamplerStringType7(FStringType7);
  } catch (const std::exception& e) {
    DebugException(GetName() + ".GenerateSamplerStrings failed: ", e);
    throw;
  }
  if (GetVirtualChannelCount() < 1) return;
  try {
    if (IsSamplerLogType(11)) GenerateSamplerVirtualStringFreqAbs(FVStringFreqAbs);
    if (IsSamplerLogType(12)) GenerateSamplerVirtualStringFreqRel(FVStringFreqRel);
    if (IsSamplerLogType(10)) GenerateSamplerVirtualStringPhaseRes(FVStringPhaseRes);
    if (IsSamplerLogType(13)) GenerateSamplerVirtualStringType13(FVStringType13);
    if (IsSamplerLogType(16)) GenerateSamplerVirtualStringPhaseDiff(FVStringPhaseDiff);
    if (IsSamplerLogType(17)) GenerateSamplerVirtualStringPhasePrev(FVStringPhaseDiffPrev);
  } catch (const std::exception& e) {
    DebugException(GetName() + ".GenerateSamplerStrings virtual sampler strings failed: ", e);
    throw;
  }
}

void TTavro_DataManagement::GenerateSamplerStringType7(std::string& text) {
  text.clear();
}

void TTavro_DataManagement::GenerateSamplerStringRaw(std::string& text) {
  text.clear();
}

void TTavro_DataManagement::GenerateSamplerStringFrequency(std::string& text) {
  auto guard = Guard();
  text.clear();
  // A zero frequency on channel 1 counts as no frequency for the whole sample and the string stays
  // empty; a zero on a later channel is printed as a number. The arrays are indexed by channel
  // number, from 1.
  if (FFrequency[1] == 0) return;
  const TFormatSettings fs = LogFormat();
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    const std::string value = FrequencyText(FFrequency[c], fs);
    text += value.empty() ? std::string(kFrequencyWidth, ' ') : Column(value, kFrequencyWidth);
  }
}

void TTavro_DataManagement::GenerateSamplerStringPhase(std::string& text) {
  auto guard = Guard();
  text.clear();
  const uint8_t mode = HeaderMode();
  // The text is already cleared, so in the other modes the phase of an earlier sample cannot be
  // logged again.
  if (mode != 0 && mode != 1 && mode != 6) return;
  const TFormatSettings fs = LogFormat();
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    const std::string column = Column(FormatPhase(FLastPhase[c], FDecimals[c], fs), kPhaseWidth);
    text += ChangeDecimalSeparator(column, fs.DecimalSeparator);
  }
}

void TTavro_DataManagement::GenerateSamplerStringPhaseDiff(std::string& text) {
  auto guard = Guard();
  text.clear();
  // Only the frequency modes are left out: modes 4 and 5 deliver differences although they have no
  // phase string.
  if (FrequencyMode(HeaderMode())) return;
  const TFormatSettings fs = LogFormat();
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    text += Column(FormatPhase(FPhaseDiff[c], FDecimals[c], fs), kPhaseWidth);
  }
}

void TTavro_DataManagement::GenerateSamplerStringPhasePrev(std::string& text) {
  auto guard = Guard();
  text.clear();
  if (FrequencyMode(HeaderMode())) return;
  const TFormatSettings fs = LogFormat();
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    text += Column(FormatPhase(FPhaseDiffPrev[c], FDecimals[c], fs), kPhaseWidth);
  }
}

void TTavro_DataManagement::GenerateSamplerStringPhaseRes(std::string& text) {
  auto guard = Guard();
  text.clear();
  if (FrequencyMode(HeaderMode())) return;
  // The log's number format, whatever the value windows show.
  const TFormatSettings fs = LogFormat();
  // The loop allows for a report with more channels than the store has; the surplus channels get
  // blank columns, because ValueText checks no range itself.
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    text += Column(c <= GetChannelCount() ? ValueText(5, c, fs) : std::string(), kPhaseWidth);
  }
}

namespace {

// One virtual string: a column per virtual channel.
template <class F>
std::string VirtualString(int32_t count, std::size_t width, F valueText) {
  // A count of 0 gives an empty string. Channel numbers run from 1 to count, which is the range
  // VirtualValueText expects from its callers; 3 channels of width 22 give 66 characters.
  std::string text;
  for (int32_t v = 1; v <= count; ++v) text += VirtualColumn(valueText(v), width);
  return text;
}

}  // namespace

void TTavro_DataManagement::GenerateSamplerVirtualStringFreqAbs(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  text = VirtualString(GetVirtualChannelCount(), kFrequencyWidth,
                       [&](int32_t v) { return VirtualValueText(2, v, fs); });
  LogLine(".GenerateSamplerVirtualStringFreqAbs=" + text);
}

void TTavro_DataManagement::GenerateSamplerVirtualStringFreqRel(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  text = VirtualString(GetVirtualChannelCount(), kFrequencyWidth,
                       [&](int32_t v) { return VirtualValueText(3, v, fs); });
  LogLine(".GenerateSamplerVirtualStringFreqRel=" + text);
}

void TTavro_DataManagement::GenerateSamplerVirtualStringPhaseRes(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  text = VirtualString(GetVirtualChannelCount(), kPhaseWidth,
                       [&](int32_t v) { return VirtualValueText(5, v, fs); });
  LogLine(".GenerateSamplerVirtualStringPhaseRes=" + text);
}

void TTavro_DataManagement::GenerateSamplerVirtualStringType13(std::string& text) {
  text.clear();
}

void TTavro_DataManagement::GenerateSamplerVirtualStringPhaseDiff(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  // In modes 2 and 3 value type 1 has no text, so this gives blank columns of full width where the
  // physical string is empty.
  text = VirtualString(GetVirtualChannelCount(), kPhaseWidth,
                       [&](int32_t v) { return VirtualValueText(1, v, fs); });
  LogLine(".GenerateSamplerVirtualStringPhaseDiff=" + text);
}

void TTavro_DataManagement::GenerateSamplerVirtualStringPhasePrev(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  text = VirtualString(GetVirtualChannelCount(), kPhaseWidth,
                       [&](int32_t v) { return VirtualValueText(4, v, fs); });
  LogLine(".GenerateSamplerVirtualStringPhasePrev=" + text);
}

void TTavro_DataManagement::AddSamplerStrings(const std::string& warningText) {
  // Expects GenerateSamplerStrings to have run, whose member strings are collected here. Slot
  // numbers are the contract with the multi-sampler, and the physical and virtual sets number them
  // differently: slot 2 is the phase difference in the first and the relative frequency in the
  // second.
  auto guard = Guard();
  if (!FSyncTime.empty()) Debug(dbgAlways, GetName() + ".AddSamplerStrings FSyncTime=" + FSyncTime);
  const std::shared_ptr<IMultiSamplerLink> link = MultiSamplerLink();
  const bool stringClass = GetSessIsCopy();
  const std::string syncMark = GetSyncMark();
  // A failing multi-sampler loses this sample's log line, never the rest of
  // the sample (Allan deviation, local server, the advance of W).
  try {
    link->SetSessionArrival(FSessionIndex, stringClass, FArrivalUtcMs);
    link->SetSessionSyncTime(FSessionIndex, stringClass, FSyncTime);
    TMultiSamplerStrings strings;
    // The sync mark stands before the first column, so a reader of slot 0 finds the columns
    // shifted by its length.
    strings[0] = syncMark + FStringPhase;
    strings[1] = FStringFrequency;
    strings[2] = FStringPhaseDiff;
    GenerateSamplerStringRaw(strings[3]);
    strings[5] = FLRTString;
    strings[6] = FStringPhaseDiffPrev;
    strings[7] = FStringType7;
    strings[8] = FStringPhaseRes;
    strings[9] = FDeviceTimeText;
    link->BaseAddStrings(FSessionIndex, stringClass, strings, FDeviceMs);
    // Comes after the strings, so a warning is only added for a sample whose BaseAddStrings did
    // not throw.
    if (!warningText.empty()) link->BaseAddWarning(FSessionIndex, stringClass, warningText);
  } catch (const std::exception& e) {
    DebugException(GetName() + ".AddSamplerStrings failed", e);
  }
  if (GetVirtualChannelCount() < 1) return;
  // A try block of its own: the virtual strings are still sent when the physical ones failed. The
  // new array keeps physical texts out of slots 6 to 8, which the virtual set does not use.
  try {
    TMultiSamplerStrings strings;
    strings[0] = syncMark + FVStringPhaseRes;
    strings[1] = FVStringFreqAbs;
    strings[2] = FVStringFreqRel;
    strings[3] = FVStringType13;
    strings[4] = FVStringPhaseDiff;
    strings[5] = FVStringPhaseDiffPrev;
    strings[9] = FDeviceTimeText;
    link->BaseAddStringsVirtual(FSessionIndex, stringClass, strings);
  } catch (const std::exception& e) {
    DebugException(GetName() + ".AddSamplerStrings virtual failed", e);
  }
}

// ---- Value texts ----

std::string TTavro_DataManagement::ValueText(int32_t valueType, int32_t c, const TFormatSettings& fs) {
  // The caller holds the lock and has checked the channel. An empty text means no value in this
  // mode or for this channel.
  switch (valueType) {
    case 0:
      return FormatPhase(FLastPhase[c], FDecimals[c], fs);
    case 1:
      return FrequencyMode(HeaderMode()) ? std::string() : FormatPhase(FPhaseDiff[c], FDecimals[c], fs);
    case 2:
      // Zero is the mark for no frequency; the test is exact, so a small measured value is still
      // shown.
      return FFrequency[c] == 0 ? std::string() : FrequencyText(FFrequency[c], fs);
    case 3: {
      const double nominal = Nom_Frequ[c];
      // Offset from nominal as a fraction: 10000000.01 Hz against 10000000 Hz gives 1e-9. Without
      // a nominal frequency the division has no meaning and the text is empty.
      return nominal == 0 ? std::string() : RelativeText((FFrequency[c] - nominal) / nominal, fs);
    }
    case 4:
      return FormatPhase(FPhaseDiffPrev[c], FDecimals[c], fs);
    case 5:
      return ResidualText(FPhaseResNs[c], fs);
    default:
      return {};
  }
}

std::string TTavro_DataManagement::VirtualValueText(int32_t valueType, int32_t v, const TFormatSettings& fs) {
  switch (valueType) {
    case 0:
      return FormatPhase(FVPhase[v], FDecimals[v], fs);
    case 1:
      return FrequencyMode(HeaderMode()) ? std::string() : FormatPhase(FVPhaseDiff[v], FDecimals[v], fs);
    case 2:
      // isnan is needed because NaN compares unequal even to itself. Virtual frequency, offset and
      // residual mark a missing value this way, unlike the physical frequency with its zero.
      return std::isnan(FVFrequency[v]) ? kNoValue : FrequencyText(FVFrequency[v], fs);
    case 3:
      return std::isnan(FVFrequencyRelative[v]) ? kNoValue : RelativeText(FVFrequencyRelative[v], fs);
    case 4:
      return FormatPhase(FVPhaseDiffPrev[v], FDecimals[v], fs);
    case 5:
      return std::isnan(FVPhaseResNs[v]) ? kNoValue : ResidualText(FVPhaseResNs[v], fs);
    default:
      return {};
  }
}

std::string TTavro_DataManagement::GetValueString(int32_t valueType, int32_t channel) {
  auto guard = Guard();
  // The arrays are read without a check further down, so a number outside the channels must stop
  // here. The lock keeps the channel count and the value from the same state.
  if (channel < 1 || channel > GetChannelCount()) return {};
  return ValueText(valueType, channel, WinFormat());
}

std::string TTavro_DataManagement::GetVirtualValueString(int32_t valueType, int32_t channel) {
  auto guard = Guard();
  if (channel < 1 || channel > GetVirtualChannelCount()) return {};
  return VirtualValueText(valueType, channel, WinFormat());
}

// ---- Captions, availability, hints ----

namespace {

// [type][0 plain, 1 average]
constexpr const char* kCaptions[6][2] = {
    {"Phase [Pd]", "Phase Average [Pd]"},
    {"Phase Difference (\xCE\x94 Chan. 1) [Pd]", "Phase Avg. Difference (\xCE\x94 Chan. 1) [Pd]"},
    {"Absolute Frequency [Hz]", "Absolute Frequency Avg. [Hz]"},
    {"Relative Frequency Offset", "Relative Frequency Avg. Offset"},
    {"Phase Difference (\xCE\x94 Chan. n-1) [Pd]", "Phase Avg. Difference (\xCE\x94 Chan. n-1) [Pd]"},
    {"Phase Residual [ns]", "Phase Avg. Residual [ns]"},
};

std::string Caption(int32_t valueType, bool average) {
  if (valueType < 0 || valueType > 5) return {};
  return kCaptions[valueType][average ? 1 : 0];
}

}  // namespace

std::string TTavro_DataManagement::GetCaption(int32_t valueType) {
  return Caption(valueType, IsAverageMode());
}

std::string TTavro_DataManagement::GetCaptionShort(int32_t valueType) {
  const uint8_t mode = ModeLocked();
  // The mode is read once and the average flag derived from it; 6 is a phase mode without
  // averaging. Only type 2 has a shorter text, the others share the long caption.
  const bool average = mode == 1 || mode == 3 || mode == 5;
  if (valueType == 2) return average ? "Frequency Avg. [Hz]" : "Frequency [Hz]";
  return Caption(valueType, average);
}

bool TTavro_DataManagement::IsValueTypeAvailable(int32_t valueType) {
  const uint8_t mode = ModeLocked();
  // Phase modes offer all six types, since frequency and differences can be derived from phases.
  // Mode 4 offers types 1 and 4 only, mode 2 types 2 and 3 only.
  const bool phase = mode == 0 || mode == 1 || mode == 6;
  switch (valueType) {
    case 0:
    case 5:
      return phase;
    case 1:
    case 4:
      return phase || PhaseDiffMode(mode);
    case 2:
    case 3:
      return phase || FrequencyMode(mode);
    default:
      return false;
  }
}

std::string TTavro_DataManagement::GetAllanModeHint(TMeasureType kind) {
  uint8_t mode = 0;
  {
    auto guard = Guard();
    if (GetHeaderWord() == 0x7FFF) return {};  // no data header yet
    mode = HeaderMode();
  }
  switch (kind) {
    case TMeasureType::Freq:
      return PhaseDiffMode(mode) ? "No Frequency values for Phase Difference report modes" : "";
    case TMeasureType::PhaseRes:
      return mode > 1 && mode != 6 ? "Phase residual values only for report modes Phase" : "";
    case TMeasureType::PhaseDiff:
      return FrequencyMode(mode) ? "No Phase difference values for Frequency report modes" : "";
  }
  return {};
}

std::string TTavro_DataManagement::GetFrequencyHint() {
  return PhaseDiffMode(ModeLocked()) ? "No frequency value in phase difference report mode" : "";
}

std::string TTavro_DataManagement::GetPhaseDiffHint(int32_t channel) {
  // The mode comes first: in a frequency mode a nominal frequency would not help, so the hint
  // about it would mislead.
  if (FrequencyMode(ModeLocked())) return "No phase difference value in frequency report mode";
  return GetNom_Frequ(channel) == 0 ? "Nominal frequency missing" : "";
}

std::string TTavro_DataManagement::GetTheoPhaseHint(int32_t channel) {
  const uint8_t mode = ModeLocked();
  if (FrequencyMode(mode)) return "No ideal phase value in frequency report mode";
  if (PhaseDiffMode(mode)) return "No ideal phase value in phase Difference report mode";
  return GetNom_Frequ(channel) == 0 ? "Nominal frequency missing" : "";
}

}  // namespace zrv
