// Counter store: virtual channels, the readers of the view windows and the
// access to the three running Allan deviations.
#include <cmath>
#include <limits>

#include "data/ClockAlarm.h"
#include "data/Tavro_DataManagement.h"
#include "foundation/Format.h"

namespace zrv {

namespace {

// Derives virtual channels as weighted sums of the real ones and serves stored samples, newest
// values and Allan results to readers. CalculateVirtualChannel runs once per sample from the
// extraction chain and writes to the slot at W. The public readers check the channel, take the
// lock and use the small *At methods, which expect both to be done. Series and Newest turn those
// single values into arrays. Frequencies are given as the difference from nominal, phase
// differences in picoseconds. The Allan methods check the kind where one is passed and forward to
// the matching object.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPsPerSecond = 1e12;

// Maps any index into the ring by masking, which needs a ring size that is a power of two. With a
// mask of 2047, index 2050 gives slot 2 and index -1 gives slot 2047.
std::size_t Slot(int32_t index) {
  return static_cast<std::size_t>(index & TDataManagement::kRingMask);
}

}  // namespace

// ---- Virtual channels ----

void TTavro_DataManagement::CalculateVirtualChannel(int32_t v) {
  if (!ValidChannel(v)) return;
  auto guard = Guard();
  const TFactorRow& f = FVirtualFactors[static_cast<std::size_t>(v - 1)];
  const std::size_t w = Slot(W());
  TTavro_Phase phase{};
  TTavro_Phase diff{};
  TTavro_Phase diffPrev{};
  double residualNs = 0;
  double frequency = 0;
  double relative = 0;
  for (int32_t c = 1; c <= kMaxChannels; ++c) {
    const double factor = f[static_cast<std::size_t>(c - 1)];
    // Skipping a zero factor is more than a shortcut: an unused channel without nominal frequency
    // would otherwise turn the residual into NaN.
    if (factor == 0) continue;  // a NaN factor takes part
    phase = PhaseAdd(phase, PhaseMul(FLastPhase[c], factor));
    diff = PhaseAdd(diff, PhaseMul(FPhaseDiff[c], factor));
    diffPrev = PhaseAdd(diffPrev, PhaseMul(FPhaseDiffPrev[c], factor));
    // A channel without nominal frequency has no residual (its newest value
    // reads 0 only for the value windows): the sum has none either.
    residualNs += Nom_Frequ[c] == 0 ? kNaN : factor * FPhaseResNs[c];
    frequency += factor * FFrequency[c];
    relative += factor * FFrequencyRelative[c];
  }
  FVPhase[v] = phase;
  FVPhaseDiff[v] = diff;
  FVPhaseDiffPrev[v] = diffPrev;
  // A NaN term makes the sum NaN and keeps it so.
  FVPhaseResNs[v] = residualNs;
  // The member keeps nanoseconds and the ring picoseconds. With factors 1 and -1 and residuals of
  // 2.5 and 2.0 ns, the member gets 0.5 and the ring 500.
  FRings->VPhaseResRing[v][w] = std::isnan(residualNs) ? kNaN : residualNs * 1000;
  FVFrequency[v] = frequency;
  FRings->VFrequencyRing[v][w] = frequency;
  FVFrequencyRelative[v] = relative;
}

// Recomputes the sum from the rings of the real channels, so the present factors also apply to old
// samples. Each term is the difference from nominal: factors 0.5 and 0.5 with 10000000.2 and
// 10000000.4 Hz at 10 MHz nominal give 0.3 Hz, or 3e-8 if relative.
double TTavro_DataManagement::GetVirtualFreqValue(int32_t v, int32_t index, bool relative) {
  if (!ValidChannel(v)) return kNaN;
  auto guard = Guard();
  const TFactorRow& f = FVirtualFactors[static_cast<std::size_t>(v - 1)];
  const std::size_t i = Slot(index);
  double sum = 0;
  for (int32_t c = 1; c <= kMaxChannels; ++c) {
    const double factor = f[static_cast<std::size_t>(c - 1)];
    if (factor == 0) continue;
    const double nominal = Nom_Frequ[c];
    // One missing nominal frequency makes the whole sum meaningless, so the result is NaN and not
    // a partial sum.
    if (nominal == 0) return kNaN;
    double term = FRings->FrequencyRing[c][i] - nominal;
    if (relative) term /= nominal;
    sum += factor * term;
  }
  return sum;
}

// Expects a valid channel and the lock held. Each term is divided by its own nominal frequency
// before it is added, so channels with different nominals are summed as times. Factors 1 and -1
// with differences of 0.002 and 0.001 at 10 MHz give 200 - 100 = 100 ps.
double TTavro_DataManagement::VirtualPhaseDiffAt(int32_t v, int32_t index, bool prev) {
  const TFactorRow& f = FVirtualFactors[static_cast<std::size_t>(v - 1)];
  const auto& ring = prev ? FRings->PhaseDiffPrevRing : FRings->PhaseDiffRing;
  const std::size_t i = Slot(index);
  double sum = 0;
  for (int32_t c = 1; c <= kMaxChannels; ++c) {
    const double factor = f[static_cast<std::size_t>(c - 1)];
    if (factor == 0) continue;
    const double nominal = Nom_Frequ[c];
    if (nominal == 0) return kNaN;
    sum += factor * ring[c][i] / nominal * kPsPerSecond;
  }
  return sum;
}

double TTavro_DataManagement::GetVirtualPhaseDiffValue(int32_t v, int32_t index) {
  if (!ValidChannel(v)) return kNaN;
  auto guard = Guard();
  return VirtualPhaseDiffAt(v, index, false);
}

double TTavro_DataManagement::GetVirtualPhaseDiffPrevValue(int32_t v, int32_t index) {
  if (!ValidChannel(v)) return kNaN;
  auto guard = Guard();
  return VirtualPhaseDiffAt(v, index, true);
}

// ---- Single values (lock held, channel valid) ----

double TTavro_DataManagement::FreqAbsAt(bool isVirtual, int32_t channel, int32_t index) {
  if (isVirtual) return GetVirtualFreqValue(channel, index, false);
  return FRings->FrequencyRing[channel][Slot(index)] - Nom_Frequ[channel];
}

double TTavro_DataManagement::PhaseDiffAt(bool isVirtual, int32_t channel, int32_t index, bool prev) {
  // A virtual channel's number names no real channel: its own sum tells
  // where a nominal frequency is missing.
  if (isVirtual) return VirtualPhaseDiffAt(channel, index, prev);
  const double nominal = Nom_Frequ[channel];
  // A real channel without nominal frequency reads 0 here, whereas a virtual sum that needs such a
  // channel reads NaN.
  if (nominal == 0) return 0;
  const auto& ring = prev ? FRings->PhaseDiffPrevRing : FRings->PhaseDiffRing;
  return ring[channel][Slot(index)] / nominal * kPsPerSecond;
}

// Both rings already hold picoseconds. The virtual value is the one stored by
// CalculateVirtualChannel and is not recomputed with the present factors, unlike the virtual
// frequency and phase difference.
double TTavro_DataManagement::TheoPhaseDiffAt(bool isVirtual, int32_t channel, int32_t index) {
  return isVirtual ? FRings->VPhaseResRing[channel][Slot(index)] : FRings->PhaseResRing[channel][Slot(index)];
}

// An invalid channel gives NaN, so callers can tell it from a true difference of 0.
double TTavro_DataManagement::GetFreqAbsValue(bool isVirtual, int32_t channel, int32_t index) {
  if (!ValidChannel(channel)) return kNaN;
  auto guard = Guard();
  return FreqAbsAt(isVirtual, channel, index);
}

double TTavro_DataManagement::GetPhaseDiffValue(bool isVirtual, int32_t channel, int32_t index) {
  if (!ValidChannel(channel)) return kNaN;
  auto guard = Guard();
  return PhaseDiffAt(isVirtual, channel, index, false);
}

double TTavro_DataManagement::GetPhaseDiffPrevValue(bool isVirtual, int32_t channel, int32_t index) {
  if (!ValidChannel(channel)) return kNaN;
  auto guard = Guard();
  return PhaseDiffAt(isVirtual, channel, index, true);
}

double TTavro_DataManagement::GetTheoPhaseDiffValue(bool isVirtual, int32_t channel, int32_t index) {
  if (!ValidChannel(channel)) return kNaN;
  auto guard = Guard();
  return TheoPhaseDiffAt(isVirtual, channel, index);
}

// ---- Series readers ----

bool TTavro_DataManagement::ValidSeries(int32_t channel, int32_t count) {
  return ValidChannel(channel) && count >= 1 && count <= kRingSize;
}

// Calls value once per ring index, beginning at start and wrapping at the end of the ring. The
// caller must have checked count and must hold the lock for the whole run, so that no sample is
// stored halfway through.
template <class F>
TDoubleArray TTavro_DataManagement::Series(int32_t start, int32_t count, F value) {
  TDoubleArray values(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = value(WrapIndex(start, k));
  return values;
}

TDoubleArray TTavro_DataManagement::GetFreqAbsValues(bool isVirtual, int32_t channel, int32_t start,
                                                     int32_t count) {
  if (!ValidSeries(channel, count)) return {};
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  // The phase-difference modes deliver no frequencies, so the answer is an empty array and not a
  // row of meaningless numbers.
  if (mode == 4 || mode == 5) return {};
  return Series(start, count, [&](int32_t i) { return FreqAbsAt(isVirtual, channel, i); });
}

TDoubleArray TTavro_DataManagement::GetFreqRelValues(bool isVirtual, int32_t channel, int32_t start,
                                                     int32_t count) {
  if (!ValidSeries(channel, count)) return {};
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  if (mode == 4 || mode == 5) return {};
  if (isVirtual)
    return Series(start, count, [&](int32_t i) { return GetVirtualFreqValue(channel, i, true); });
  const double nominal = Nom_Frequ[channel];
  // Without a nominal frequency a real channel yields a full-length series of zeros, while the
  // virtual branch above yields NaN for a sum that uses such a channel.
  return Series(start, count,
                [&](int32_t i) { return nominal == 0 ? 0.0 : FreqAbsAt(false, channel, i) / nominal; });
}

TDoubleArray TTavro_DataManagement::GetPhaseDiffValues(bool isVirtual, int32_t channel, int32_t start,
                                                       int32_t count) {
  if (!ValidSeries(channel, count)) return {};
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  // The frequency modes have no phase differences. The nominal frequency is tested for real
  // channels only, because a virtual number is no index into Nom_Frequ.
  if (mode == 2 || mode == 3 || (!isVirtual && Nom_Frequ[channel] == 0)) return {};
  return Series(start, count, [&](int32_t i) { return PhaseDiffAt(isVirtual, channel, i, false); });
}

TDoubleArray TTavro_DataManagement::GetPhaseDiffPrevValues(bool isVirtual, int32_t channel, int32_t start,
                                                           int32_t count) {
  if (!ValidSeries(channel, count)) return {};
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  if (mode == 2 || mode == 3 || (!isVirtual && Nom_Frequ[channel] == 0)) return {};
  return Series(start, count, [&](int32_t i) { return PhaseDiffAt(isVirtual, channel, i, true); });
}

TDoubleArray TTavro_DataManagement::GetTheoPhaseDiffPs(bool isVirtual, int32_t channel, int32_t start,
                                                       int32_t count) {
  if (!ValidSeries(channel, count)) return {};
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  // Residuals exist neither in the frequency modes 2 and 3 nor in the phase-difference modes 4 and
  // 5.
  if (mode >= 2 && mode <= 5) return {};
  TDoubleArray values =
      Series(start, count, [&](int32_t i) { return TheoPhaseDiffAt(isVirtual, channel, i); });
  // A single NaN discards the whole series, so a caller gets either complete data or an empty
  // array. This affects, for example, virtual channels that use a channel without nominal
  // frequency.
  for (double value : values) {
    if (std::isnan(value)) {
      LogLine(".GetTheoPhaseDiffPs[" + std::to_string(channel) + "]: NaN");
      return {};
    }
  }
  return values;
}

// ---- Newest values ----

template <class F>
TDoubleArray TTavro_DataManagement::Newest(F value) {
  auto guard = Guard();
  if (GetRingCount(hsNone) == 0) return {};
  // W is the slot to be written next, so the newest sample lies one before it; WrapIndex covers
  // the case where W is 0.
  const int32_t index = WrapIndex(W(), -1);
  const int32_t count = GetChannelCount();
  TDoubleArray values(static_cast<std::size_t>(count));
  for (int32_t c = 1; c <= count; ++c) values[static_cast<std::size_t>(c - 1)] = value(c, index);
  return values;
}

TDoubleArray TTavro_DataManagement::GetLastFreqAbs(bool isVirtual) {
  return Newest([&](int32_t c, int32_t i) { return FreqAbsAt(isVirtual, c, i); });
}

TDoubleArray TTavro_DataManagement::GetLastFreqRel(bool isVirtual) {
  // Uses the newest relative values kept in members, so the ring index is not needed.
  return Newest([&](int32_t c, int32_t) {
    if (isVirtual) return FVFrequencyRelative[c];
    return Nom_Frequ[c] == 0 ? 0.0 : FFrequencyRelative[c];
  });
}

TDoubleArray TTavro_DataManagement::GetLastPhaseDiff(bool isVirtual) {
  return Newest([&](int32_t c, int32_t i) { return PhaseDiffAt(isVirtual, c, i, false); });
}

TDoubleArray TTavro_DataManagement::GetLastPhaseDiffPrev(bool isVirtual) {
  return Newest([&](int32_t c, int32_t i) { return PhaseDiffAt(isVirtual, c, i, true); });
}

TDoubleArray TTavro_DataManagement::GetLastTheoPhaseDiff(bool isVirtual) {
  return Newest([&](int32_t c, int32_t i) { return TheoPhaseDiffAt(isVirtual, c, i); });
}

bool TTavro_DataManagement::IsClockAlarm(int32_t channel) {
  auto guard = Guard();
  // The limit is the channel count of the latest report, since FFrequency is current only up to
  // there.
  if (channel < 1 || channel > FReportChannelCount) return false;
  const std::shared_ptr<TClockAlarmDefs> defs = GetClockAlarmDefs();
  return defs && defs->IsDeviation(channel, FFrequency[channel]);
}

// ---- Allan access ----

int32_t TTavro_DataManagement::GetAllanDecay() {
  auto guard = Guard();
  return Allan(TMeasureType::Freq).DecayConst();
}

void TTavro_DataManagement::SetAllanDecay(int32_t decay) {
  auto guard = Guard();
  for (auto& allan : FAllan) allan->SetDecayConst(decay);
}

TChannelValues TTavro_DataManagement::GetAllanScaleFactors() {
  auto guard = Guard();
  return Allan(TMeasureType::Freq).Factors();
}

// Compares the factors as text, so a difference that does not show in the text counts as no change
// and keeps the collected data. A real change calls ResetAllan, because values gathered under the
// old factors must not mix with new ones.
void TTavro_DataManagement::SetAllanScaleFactors(const TChannelValues& factors) {
  auto guard = Guard();
  const std::string newText = ChannelValuesToText(factors, kMaxChannels);
  const std::string oldText = ChannelValuesToText(Allan(TMeasureType::Freq).Factors(), kMaxChannels);
  LogLine(".SetAllanScaleFactors: new=" + newText + ", old=" + oldText);
  if (newText == oldText) return;
  for (auto& allan : FAllan) allan->SetFactors(factors);
  ResetAllan();
}

// Setting both ignore flags stops FeedAllan until ApplyAllanIgnoreRules finds usable values again.
// The start time stays empty until then.
void TTavro_DataManagement::ResetAllan() {
  LogLine(".ResetAllan");
  auto guard = Guard();
  for (auto& allan : FAllan) allan->BaseReset();
  AllanIgnorePhase = true;
  AllanIgnoreFrequ = true;
  FAllanStartTime.clear();
}

// Resets just the persistence data of the Allan objects; the ignore flags and the start time keep
// their values, so feeding goes on.
void TTavro_DataManagement::ResetAllanPersist(int32_t channel) {
  LogLine(".ResetAllanPersist channel=" + std::to_string(channel));
  auto guard = Guard();
  for (auto& allan : FAllan) allan->BaseResetPersist(channel);
}

std::vector<int64_t> TTavro_DataManagement::GetAllanTaus(TMeasureType kind) {
  // The kind selects the object inside Allan(), so it has to be checked before that call; the
  // methods below do the same.
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetTauCounts();
}

TDoubleArray TTavro_DataManagement::GetADEV(TMeasureType kind, int32_t channelNo) {
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetLogADEVValues(channelNo);
}

TDoubleArray TTavro_DataManagement::GetAllanRawValues(TMeasureType kind, int32_t channelNo) {
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetADEVValues(channelNo);
}

int32_t TTavro_DataManagement::GetAllanLastTau(TMeasureType kind) {
  // -1 marks an invalid kind.
  if (!ValidKind(kind)) return -1;
  auto guard = Guard();
  return Allan(kind).LastTau();
}

std::vector<TAllanPersistEntry> TTavro_DataManagement::GetAllanPersistEntries(TMeasureType kind,
                                                                              int32_t channelNo) {
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetPersistEntries(channelNo);
}

TIntMinMax TTavro_DataManagement::GetGraphicActualScaleMinMax(TMeasureType kind, int32_t channelNo) {
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetGraphicActualScaleMinMax(channelNo);
}

TIntMinMax TTavro_DataManagement::GetGraphicScaleMinMax(TMeasureType kind, int32_t channelNo) {
  if (!ValidKind(kind)) return {};
  auto guard = Guard();
  return Allan(kind).GetGraphicScaleMinMax(channelNo);
}

std::string TTavro_DataManagement::GetAllanTauLabels(TMeasureType kind, int32_t width, int32_t intervalMs) {
  if (!ValidKind(kind)) return {};
  return Allan(kind).GetTauLabels(width, intervalMs);
}

// Empty after ResetAllan until both ignore flags have been cleared. The text is copied under the
// lock, as the extraction may replace it.
std::string TTavro_DataManagement::GetAllanStartTime() {
  auto guard = Guard();
  return FAllanStartTime;
}

// While this is true, FeedAllan holds back both the phase residuals and the phase differences.
bool TTavro_DataManagement::GetAllanIgnorePhase() {
  auto guard = Guard();
  return AllanIgnorePhase;
}

// While this is true, FeedAllan holds back the relative frequencies; the phase kinds do not depend
// on it.
bool TTavro_DataManagement::GetAllanIgnoreFrequ() {
  auto guard = Guard();
  return AllanIgnoreFrequ;
}

}  // namespace zrv
