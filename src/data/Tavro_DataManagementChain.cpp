// Counter store: the frame of one sample (BeforeExtractData, the
// after-extraction chain) and the string and text operations of the views
// and the multi-sampler.
#include <cmath>
#include <span>
#include <string>

#include "data/Tavro_DataManagement.h"
#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

namespace {

std::string NowText() {
  const auto settings = GetZRVSettings();
  return DateTimeToStr(Now(), settings ? settings->FormatSettingsWin() : DefaultFormatSettings());
}

}  // namespace

bool TTavro_DataManagement::BeforeExtractData(const std::string& data) {
  auto guard = Guard();
  const int32_t intervalMs = HeaderIntervalMs();
  if (intervalMs != FIntervalMs) {
    FIntervalMs = intervalMs;
    for (auto& allan : FAllan) allan->SetIntervalMs(intervalMs);
    CalculateTheoPhaseOffset(-1);
  }
  FStringPhase = HeaderMode() == 6 ? "  " + data : std::string();
  FStringFrequency.clear();
  FStringPhaseDiff.clear();
  FStringPhaseDiffPrev.clear();
  FStringPhaseRes.clear();
  FStringType7.clear();
  FVStringType13.clear();
  FVStringFreqAbs.clear();
  FVStringFreqRel.clear();
  FVStringPhaseRes.clear();
  FVStringPhaseDiff.clear();
  FVStringPhaseDiffPrev.clear();
  FReportChannelCount = 0;
  return true;
}

bool TTavro_DataManagement::AfterExtractData() {
  auto guard = Guard();
  if (FIgnoreFirstPhase) {
    FIgnoreFirstPhase = false;
    Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset ignore first phase");
    return true;
  }
  ApplyAllanIgnoreRules();
  // The clock-alarm check belongs here, before the Allan feeds.
  FeedAllan();
  const int32_t virtualCount = GetVirtualChannelCount();
  for (int32_t v = 1; v <= virtualCount; ++v) CalculateVirtualChannel(v);
  // The output to the multi-sampler and the local server belongs here.
  EndSample();
  return true;
}

void TTavro_DataManagement::ApplyAllanIgnoreRules() {
  auto guard = Guard();
  const int32_t n = FReportChannelCount;
  const uint8_t mode = HeaderMode();
  if (AllanIgnorePhase) {
    AllanIgnorePhase = false;
    if (mode != 2 && mode != 3) {
      for (int32_t c = 1; c <= n; ++c) {
        if (PhaseIsZero(PPhaseRes[c])) {
          Debug(dbgAlways, GetName() + ".TavroAfterExtractData AllanIgnorePhase PPhaseRes[" +
                               std::to_string(c) + "].IsCleared");
          AllanIgnorePhase = true;
        }
      }
    }
    if (!AllanIgnorePhase) {
      Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset AllanIgnorePhase");
      if (!AllanIgnoreFrequ) FAllanStartTime = NowText();
    }
  } else if (AllanIgnoreFrequ) {
    AllanIgnoreFrequ = false;
    for (int32_t c = 1; c <= n; ++c) {
      if (FFrequencyRelative[c] == 0) {
        Debug(dbgAlways, GetName() + ".TavroAfterExtractData AllanIgnoreFrequ FFrequencyRelative[" +
                             std::to_string(c) + "]=0");
        AllanIgnoreFrequ = true;
      }
    }
    if (!AllanIgnoreFrequ) {
      Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset AllanIgnoreFrequ");
      if (!AllanIgnorePhase) FAllanStartTime = NowText();
    }
  }
}

void TTavro_DataManagement::FeedAllan() {
  const int32_t n = FReportChannelCount;
  if (n < 1) return;
  const uint8_t mode = HeaderMode();
  const std::size_t w = static_cast<std::size_t>(W());
  const std::span<const double> sample(FAllanSample.data(), static_cast<std::size_t>(n));
  auto feed = [&](TMeasureType kind) {
    TVirtAllanData& allan = Allan(kind);
    if (allan.RealCount() < 0) allan.SetChannelCount(n);
    allan.AddData(sample);
  };
  if (mode < 4 && !AllanIgnoreFrequ) {
    for (int32_t c = 1; c <= n; ++c) FAllanSample[static_cast<std::size_t>(c - 1)] = FFrequencyRelative[c];
    feed(TMeasureType::Freq);
  }
  if ((mode == 0 || mode == 1) && !AllanIgnorePhase) {
    for (int32_t c = 1; c <= n; ++c) {
      const double ps = FRings->PhaseResRing[c][w];
      FAllanSample[static_cast<std::size_t>(c - 1)] = std::isnan(ps) ? 0.0 : ps;
    }
    feed(TMeasureType::PhaseRes);
  }
  if ((mode == 0 || mode == 1 || mode == 4 || mode == 5) && !AllanIgnorePhase) {
    for (int32_t c = 1; c <= n; ++c) {
      const double nominal = Nom_Frequ[c];
      FAllanSample[static_cast<std::size_t>(c - 1)] =
          nominal == 0 ? 0.0 : FRings->PhaseDiffRing[c][w] / nominal * 1e12;
    }
    feed(TMeasureType::PhaseDiff);
  }
}

void TTavro_DataManagement::EndSample() {
  const bool belowRaw = HeaderMode() < 6;
  if (belowRaw) FRestartReference = false;
  SetSyncMark(GetSyncMarkDefault());
  FSyncTime.clear();
  if (!FLRTString.empty()) {
    for (std::size_t i = 0; i < FLRTString.size(); ++i) FLRTString[i] = i % 9 == 0 ? ' ' : '-';
  }
  if (belowRaw) AdvanceIndex(hsNone);
}

// ---- Sampler strings, value texts and captions ----
// This class builds no strings yet: every string stays empty and nothing is
// handed to the multi-sampler.

void TTavro_DataManagement::AddSamplerStrings(const std::string&) {}
void TTavro_DataManagement::GenerateSamplerStrings() {}
void TTavro_DataManagement::GenerateSamplerStringType7(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringFrequency(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringPhase(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringPhaseDiff(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringPhasePrev(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringPhaseRes(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerStringRaw(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringFreqAbs(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringFreqRel(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringPhaseRes(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringType13(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringPhaseDiff(std::string& text) {
  text.clear();
}
void TTavro_DataManagement::GenerateSamplerVirtualStringPhasePrev(std::string& text) {
  text.clear();
}
std::string TTavro_DataManagement::GetCaption(int32_t) {
  return {};
}
std::string TTavro_DataManagement::GetCaptionShort(int32_t) {
  return {};
}
std::string TTavro_DataManagement::GetValueString(int32_t, int32_t) {
  return {};
}
std::string TTavro_DataManagement::GetVirtualValueString(int32_t, int32_t) {
  return {};
}
bool TTavro_DataManagement::IsValueTypeAvailable(int32_t) {
  return false;
}

}  // namespace zrv
