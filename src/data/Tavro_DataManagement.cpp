/*
 * Takes the phases, frequencies or phase differences of a counter's channels and derives
 * frequency, relative frequency, phase residual and phase differences from them, keeping the
 * newest value and a ring entry of each. AddPhase feeds the full chain: residual against the ideal
 * phase, then CalculateFromPhase, CalculateFrequencies and CalculatePhaseDifferences. The ideal
 * phase follows from the nominal frequency, the report interval and a value count, so a change of
 * either of the first two starts it afresh. Public methods take Guard() and call one another while
 * holding it, so the lock has to be re-entrant. Channels of a sample must be added in ascending
 * order.
 */
#include "data/Tavro_DataManagement.h"

#include <cmath>
#include <limits>

#include "data/ClockAlarm.h"
#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Phase.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding half to even or truncation toward zero that saturates instead of
// overflowing.
int64_t SaturatedInt64(long double x) {
  return TruncToInt64Saturated(x);
}

// Falls back to the default format when no settings object exists, so logging works without one.
TFormatSettings LogFormatSettings() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

// The result is -1 unless the debug configuration exists and has dbgAllanData enabled.
int32_t AllanLogId(int32_t logId) {
  const auto conf = GetDebugConf();
  return conf && conf->IsEnabled(dbgAllanData) ? logId : -1;
}

}  // namespace

TTavro_DataManagement::TTavro_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                                             const std::string& className)
    : TTavro_DataManagement(logId, sessionIndex, isCopy, className, TDeferCreate{}) {
  // The delegated constructor has only made the rings; the Allan objects come from TavroCreate.
  TavroCreate();
}

// Leaves FAllan empty and BaseCreate uncalled, so whoever constructs through this overload has to
// run TavroCreate before using the object.
TTavro_DataManagement::TTavro_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                                             const std::string& className, TDeferCreate)
    : TDataManagement(logId, sessionIndex, isCopy, className, TDeferCreate{}),
      FRings(std::make_unique<TRings>()) {}

void TTavro_DataManagement::TavroCreate() {
  LogLine(".TavroCreate");
  const int32_t allanLogId = AllanLogId(GetLogId());
  // One Allan calculation per kind of input: frequency, phase residual and phase difference, in
  // the fixed slots 0, 1 and 2.
  FAllan[0] = std::make_unique<TVirtAllanData>(allanLogId, kAllanTauMax, TMeasureType::Freq);
  FAllan[1] = std::make_unique<TVirtAllanData>(allanLogId, kAllanTauMax, TMeasureType::PhaseRes);
  FAllan[2] = std::make_unique<TVirtAllanData>(allanLogId, kAllanTauMax, TMeasureType::PhaseDiff);
  FDecimals.fill(11);
  BaseCreate();
  LogLine(".TavroCreate END");
}

TTavro_DataManagement::~TTavro_DataManagement() {
  LogLine(".TavroDestroy");
}

// Hands out no definitions here, so a caller must be ready for a null pointer.
std::shared_ptr<TClockAlarmDefs> TTavro_DataManagement::GetClockAlarmDefs() {
  return nullptr;
}

// ---- Reset and events ----

void TTavro_DataManagement::Reset() {
  LogLine(".TavroReset");
  {
    // The inner block ends this hold of the lock before BaseReset is called. Nominal frequencies
    // and their UserInput marks are not touched in the block.
    auto guard = Guard();
    // While this is set, phase differences take a new reference with each value, and phases yield
    // no new frequency.
    FRestartReference = true;
    for (int32_t c = 1; c <= kMaxChannels; ++c) {
      PhaseClear(FPrevPhase[c]);
      PhaseClear(PPhaseRes[c]);
      FDecimals[c] = 11;
      // FPrevPhase has just been cleared, so the next phase has no predecessor and a frequency
      // formed from it would be meaningless.
      FSuppressFirstFrequency[c] = true;
      FFrequency[c] = 0;
      FFrequencyRelative[c] = 0;
      FPhaseResNs[c] = 0;
    }
    ResetTheoPhase(-1);
    // A negative interval means not known yet; CalculateTheoPhaseOffset does nothing until it is
    // replaced.
    FIntervalMs = -1;
    FRings->DeviceMsRing.fill(-1);
    ResetAllan();
  }
  BaseReset();
}

void TTavro_DataManagement::DeviceOpened() {
  LogLine(".TavroDeviceOpened");
  Reset();
}

// Milder than Reset: newest values, value counts and Allan data stay, and only the references of
// the phase differences are taken anew.
void TTavro_DataManagement::IgnoreFirstPhase() {
  auto guard = Guard();
  FRestartReference = true;
}

void TTavro_DataManagement::BufferCleared(uint16_t headerWord) {
  LogLine(".BufferCleared header=" + IntToHexText(headerWord, 4));
  Reset();
  // The reset above applies to any header; the message to the multi-sampler is only for lost
  // lines.
  if (headerWord != kLinesLostHeader) return;
  // Session index 0 gives "A", index 2 gives "C".
  const std::string letter(1, static_cast<char>('A' + FSessionIndex));
  MultiSamplerLink()->UpdateSession(
      FSessionIndex, GetSessIsCopy(), seText,
      "Source " + letter + " One or more lines lost due to receive buffer overflow");
}

void TTavro_DataManagement::SetAddLogStrings(bool value) {
  // The exchange stores and compares in one step, so concurrent callers with the same value log
  // the change once.
  if (FAddLogStrings.exchange(value) == value) return;
  LogLine(std::string(".SetAddLogStrings ") + BoolToStr(value));
}

void TTavro_DataManagement::SetLocalServerRunning(bool running) {
  FLocalServerRunning.store(running);
}

void TTavro_DataManagement::SetDeviceTimeText(const std::string& text) {
  auto guard = Guard();
  FDeviceTimeText = text;
}

void TTavro_DataManagement::SetDeviceDateTime(double dateTime) {
  auto guard = Guard();
  FDeviceDateTime = dateTime;
}

void TTavro_DataManagement::SetDeviceTime(const std::string& text, double utc) {
  // Both fields change under one hold of the lock, so a reader that holds it cannot see the text
  // of one sample with the time of another.
  auto guard = Guard();
  FDeviceTimeText = text;
  FDeviceDateTime = utc;
}

void TTavro_DataManagement::SetReportArrival(double arrivalUtcMs) {
  auto guard = Guard();
  FArrivalUtcMs = arrivalUtcMs;
}

int64_t TTavro_DataManagement::GetDeviceMsAt(int32_t index) {
  auto guard = Guard();
  // The mask folds any index into the ring, negative ones included: -1 gives slot kRingMask. Slots
  // not filled since the last Reset hold -1.
  return FRings->DeviceMsRing[static_cast<std::size_t>(index & kRingMask)];
}

int32_t TTavro_DataManagement::GetIntervalMs() {
  auto guard = Guard();
  return FIntervalMs;
}

void TTavro_DataManagement::BeginUpdate() {
  auto guard = Guard();
  ++FUpdateCount;
  LogLine(".BeginUpdate Counter=" + std::to_string(FUpdateCount));
}

void TTavro_DataManagement::EndUpdate() {
  auto guard = Guard();
  // A surplus EndUpdate cannot push the counter below 0. With two nested brackets the first
  // EndUpdate leaves 1 and returns; the second reaches 0 and runs the pending reset.
  if (FUpdateCount > 0) {
    --FUpdateCount;
    LogLine(".TavroEndUpdate Counter=" + std::to_string(FUpdateCount));
  }
  if (FUpdateCount > 0) return;
  LogLine(".TavroEndUpdate Changes done -> react");
  if (FAllanResetPending) {
    ResetAllan();
    FAllanResetPending = false;
  }
}

// ---- Nominal frequencies and the ideal phase ----

void TTavro_DataManagement::SetNom_Frequ(int32_t channel, double value) {
  if (!ValidChannel(channel) || value == 0) return;
  // NaN passes the test for 0 above, as it compares unequal to everything, and would then spoil
  // the ideal phase and every residual.
  if (!std::isfinite(value)) {
    LogErrorLine(".TavroSetNom_Frequ[" + std::to_string(channel) + "]=" + FloatToStrGeneral(value) +
                 " refused");
    return;
  }
  auto guard = Guard();
  if (value != Nom_Frequ[channel]) {
    // Only the Allan reset waits for the end of the bracket; the frequency and the ideal phase
    // below change at once.
    if (FUpdateCount < 1) {
      ResetAllan();
    } else {
      FAllanResetPending = true;
    }
  }
  Nom_Frequ[channel] = value;
  // Set even when the value is unchanged: it turns a nominal frequency found automatically into
  // one given by the user, which GetUserNom_Frequ then reports.
  UserInput[channel] = true;
  LogLine(".TavroSetNom_Frequ[" + std::to_string(channel) + "]=" + FloatToStrGeneral(value) +
          ", UserInput=True");
  CalculateTheoPhaseOffset(channel);
}

double TTavro_DataManagement::GetNom_Frequ(int32_t channel) {
  if (!ValidChannel(channel)) return 0;
  auto guard = Guard();
  return Nom_Frequ[channel];
}

double TTavro_DataManagement::GetUserNom_Frequ(int32_t channel) {
  if (!ValidChannel(channel)) return 0;
  auto guard = Guard();
  return UserInput[channel] ? Nom_Frequ[channel] : 0;
}

double TTavro_DataManagement::GetFrequGltt(int32_t channel) {
  if (!ValidChannel(channel)) return 0;
  auto guard = Guard();
  return FrequGltt[channel];
}

// Channel -1 recalculates the 10 MHz reference and all channels. While the interval is unknown a
// new nominal frequency is stored but has no effect on the ideal phase until a later call.
void TTavro_DataManagement::CalculateTheoPhaseOffset(int32_t channel) {
  auto guard = Guard();
  if (FIntervalMs < 0) return;
  if (channel == -1) {
    // 10 MHz makes 10000 cycles per millisecond, so an interval of 1000 ms gives 10000000 cycles.
    Ftheo10MHzPerInterval = static_cast<long double>(FIntervalMs) * 10000.0L;
    LogLine(".CalculateTheoPhaseOffset: Ftheo10MHzPerInterval=" +
            FloatToStrGeneral(static_cast<double>(Ftheo10MHzPerInterval)));
    for (int32_t c = 1; c <= kMaxChannels; ++c) CalculateTheoPhaseOffset(c);
    return;
  }
  if (!ValidChannel(channel)) return;
  // Count and zero point belong to the old rate; kept with a new one, they would make the residual
  // jump.
  ResetTheoPhase(channel);
  const long double nominal = Nom_Frequ[channel];
  // Cycles per interval: 10 MHz over 100 ms gives 1000000. A nominal frequency of 0 gives 0, an
  // ideal phase that stands still.
  FtheoPerInterval[channel] =
      nominal != 0 ? static_cast<long double>(FIntervalMs) * (nominal / 1000.0L) : 0.0L;
  FtheoFractional[channel] = FtheoPerInterval[channel] != std::truncl(FtheoPerInterval[channel]);
}

void TTavro_DataManagement::ResetTheoPhase(int32_t channel) {
  auto guard = Guard();
  if (channel == -1) {
    for (int32_t c = 1; c <= kMaxChannels; ++c) ResetTheoPhase(c);
    return;
  }
  if (!ValidChannel(channel)) return;
  FValueCount[channel] = 0;
  // A cleared offset tells AddPhase to take the next phase as the new zero point.
  PhaseClear(PPhaseZeroOffset[channel]);
}

TTavro_Phase TTavro_DataManagement::GetTheoPhase(int32_t channel) {
  if (!ValidChannel(channel)) return {};
  auto guard = Guard();
  return TheoPhaseHeld(channel);
}

// The caller holds the guard and has checked the channel, as GetTheoPhase and AddPhase do.
TTavro_Phase TTavro_DataManagement::TheoPhaseHeld(int32_t channel) const {
  const long double perInterval = FtheoPerInterval[channel];
  const long double p = perInterval * FValueCount[channel];
  // Whole cycles per interval times a whole count is a whole number (or no
  // number): rounding it would change nothing.
  if (!FtheoFractional[channel]) return {SaturatedInt64(p), 0.0};
  // Whole and fractional cycles are kept apart so that a long run does not cost fractional digits:
  // 1000000.25 cycles per interval after 3 values gives 3000000 and 0.75.
  const long double whole = std::truncl(p);
  return {SaturatedInt64(whole), static_cast<double>(p - whole)};
}

TTavro_Phase TTavro_DataManagement::GetTheoPhase10MHz(int32_t channel) {
  if (!ValidChannel(channel)) return {};
  auto guard = Guard();
  return {SaturatedInt64(std::rintl(Ftheo10MHzPerInterval * FValueCount[channel])), 0.0};
}

// ---- Value input ----

void TTavro_DataManagement::AddPhase(const TTavro_Phase& phase, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  const std::size_t w = static_cast<std::size_t>(W());
  // A whole part of 0 means that no zero point is set. The phase then becomes the zero point and
  // the count restarts, so its own residual is 0.
  if (PPhaseZeroOffset[channel].Whole == 0) {
    PPhaseZeroOffset[channel] = phase;
    LogLine(".TavroAddPhase PPhaseZeroOffset[" + std::to_string(channel) + "]=" + PhaseToStr(phase));
    FValueCount[channel] = 0;
  }
  const TTavro_Phase relative = PhaseSub(phase, PPhaseZeroOffset[channel]);
  // With zero point 5000000, 10000000 cycles per interval and a count of 1, phase 15000003 is
  // 10000003 relative to the zero point and leaves a residual of 3 cycles.
  const TTavro_Phase residual = PhaseSub(relative, TheoPhaseHeld(channel));
  // Has to precede CalculateFromPhase, which works from FLastPhase and not from an argument.
  FLastPhase[channel] = phase;
  if (Nom_Frequ[channel] != 0) PPhaseRes[channel] = residual;
  FRings->PhaseRing[channel][w] = phase;
  CalculateFromPhase(channel);
}

void TTavro_DataManagement::AddFrequency(int32_t channel, long double value) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  // A frequency delivered directly is stored as it comes, without the limits CalculateFromPhase
  // applies, and leaves the phase values alone.
  FFrequency[channel] = static_cast<double>(value);
  FRings->FrequencyRing[channel][static_cast<std::size_t>(W())] = FFrequency[channel];
  CalculateFrequencies(channel);
}

// For input that already is a phase difference: it is stored without subtracting a reference, and
// no frequency or residual is derived from it.
void TTavro_DataManagement::AddPhaseDifference(const TTavro_Phase& phase, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  const std::size_t w = static_cast<std::size_t>(W());
  FPhaseDiff[channel] = phase;
  FRings->PhaseRing[channel][w] = phase;
  FRings->PhaseDiffRing[channel][w] = PhaseToDouble(phase);
  if (channel == 1) {
    PhaseClear(FPhaseDiffPrev[channel]);
  } else {
    // Uses the difference stored for the channel before, which is from this sample only if that
    // channel was added first.
    FPhaseDiffPrev[channel] = PhaseSub(phase, FPhaseDiff[channel - 1]);
  }
  FRings->PhaseDiffPrevRing[channel][w] = PhaseToDouble(FPhaseDiffPrev[channel]);
}

void TTavro_DataManagement::AddPhaseFromDouble(int32_t channel, double value) {
  AddPhase(PhaseMake(0, value), channel);
}

void TTavro_DataManagement::AddPhaseDifferenceFromDouble(int32_t channel, double value) {
  AddPhaseDifference(PhaseMake(0, value), channel);
}

// The result is 0 when the header carries no valid rate; CalculateFromPhase then forms no
// frequency.
int32_t TTavro_DataManagement::HeaderIntervalMs() const {
  return FHeader.RateValid() ? FHeader.IntervalMs() : 0;
}

void TTavro_DataManagement::CalculateFromPhase(int32_t channel) {
  const std::size_t w = static_cast<std::size_t>(W());
  const double nominal = Nom_Frequ[channel];
  if (nominal == 0) {
    // NaN in the ring marks a gap, while the newest value reads 0.
    FRings->PhaseResRing[channel][w] = kNaN;
    FPhaseResNs[channel] = 0;
  } else {
    // Cycles divided by Hz are seconds, and 1e12 makes them picoseconds: 3 cycles at 10 MHz give
    // 300000 ps, stored below as 300 ns.
    const double ps = PhaseToDouble(PPhaseRes[channel]) / nominal * 1e12;
    FRings->PhaseResRing[channel][w] = ps;
    FPhaseResNs[channel] = ps / 1000;
  }

  // The 0 stored for the first phase never reaches CalculateFrequencies, so it cannot pull down
  // the smoothed frequency.
  const bool suppressed = FSuppressFirstFrequency[channel];
  if (suppressed) {
    FFrequency[channel] = 0;
  } else if (!FRestartReference) {
    // Without a valid interval no frequency can be formed (and none divides
    // by 0); NaN keeps it out of the smoothing and the nominal frequency.
    const int32_t intervalMs = HeaderIntervalMs();
    double frequency = kNaN;
    if (intervalMs > 0) {
      // The phases are subtracted before the conversion, which keeps the small difference of two
      // large numbers exact. 1000000 cycles in 100 ms give 10 MHz.
      const long double cycles = PhaseToExtended(PhaseSub(FLastPhase[channel], FPrevPhase[channel]));
      frequency = static_cast<double>(cycles * 1000.0L / static_cast<long double>(intervalMs));
      if (frequency < kMinFrequency) {
        frequency = kMinFrequency;
      } else if (frequency > kMaxFrequency) {
        frequency = kMaxFrequency;
      }
    }
    FFrequency[channel] = frequency;
    CalculateFrequencies(channel);
  }
  // During a restart of the reference no frequency was formed above, so the previous one is
  // entered again.
  FRings->FrequencyRing[channel][w] = FFrequency[channel];
  // Only now may the previous phase be replaced; any earlier and the difference above would be 0.
  FPrevPhase[channel] = FLastPhase[channel];
  CalculatePhaseDifferences(channel);
  if (suppressed) LogLine(".SuppressFirstFrequency[" + std::to_string(channel) + "] = false");
  FSuppressFirstFrequency[channel] = false;
}

void TTavro_DataManagement::CalculateFrequencies(int32_t channel) {
  const double frequency = FFrequency[channel];
  // A frequency that is no number would stay in the smoothed frequency and
  // the automatic nominal frequency for good.
  if (std::isfinite(frequency)) {
    // The first finite frequency seeds the smoothing, so the average does not have to climb from
    // 0.
    if (FrequGltt[channel] == 0) {
      FrequGltt[channel] = frequency;
      LogLine(".FrequGltt[" + std::to_string(channel) + "]=" + FloatToStrGeneral(frequency));
    }
    // Without a nominal frequency the smoothed one takes its place. UserInput stays unset, so
    // GetUserNom_Frequ still answers 0.
    if (Nom_Frequ[channel] == 0) {
      Nom_Frequ[channel] = FrequGltt[channel];
      LogLine(".CalculateFrequencies.Nom_Frequ[" + std::to_string(channel) +
              "]=" + FormatFixed(Nom_Frequ[channel], 22, 11, LogFormatSettings()));
      // This also clears the zero point when the interval is known, so the next phase starts the
      // residual again.
      CalculateTheoPhaseOffset(channel);
    } else if (!FRestartReference) {
      // Moves the average by 1 / kSmoothing of its distance to the new value; a larger constant
      // follows more slowly.
      FrequGltt[channel] -= (FrequGltt[channel] - frequency) / kSmoothing;
    }
  }
  const double nominal = Nom_Frequ[channel];
  // At 10 MHz nominal, 10000001 Hz gives 1e-7. Without a nominal frequency the last relative value
  // stays.
  if (nominal != 0) FFrequencyRelative[channel] = (frequency - nominal) / nominal;
}

void TTavro_DataManagement::CalculatePhaseDifferences(int32_t channel) {
  const std::size_t w = static_cast<std::size_t>(W());
  // d1 is the distance to channel 1 and d2 the distance to the channel before; both read phases
  // stored by earlier calls, hence the ascending order of channels.
  const TTavro_Phase d1 = PhaseSub(FLastPhase[channel], FLastPhase[1]);
  const TTavro_Phase d2 = channel == 1 ? d1 : PhaseSub(FLastPhase[channel], FLastPhase[channel - 1]);
  // The current distances become the reference, so both differences start at 0. If channel 3 leads
  // channel 1 by 7 cycles now and by 10 later, the later difference is 3.
  if (FRestartReference) {
    FPhaseDiffRef[channel] = d1;
    FPhaseDiffPrevRef[channel] = d2;
  }
  FPhaseDiff[channel] = PhaseSub(d1, FPhaseDiffRef[channel]);
  PhaseNormalize(FPhaseDiff[channel]);
  FRings->PhaseDiffRing[channel][w] = PhaseToDouble(FPhaseDiff[channel]);
  FPhaseDiffPrev[channel] = PhaseSub(d2, FPhaseDiffPrevRef[channel]);
  PhaseNormalize(FPhaseDiffPrev[channel]);
  FRings->PhaseDiffPrevRing[channel][w] = PhaseToDouble(FPhaseDiffPrev[channel]);
}

bool TTavro_DataManagement::IsAverageMode() {
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  return mode == 1 || mode == 3 || mode == 5;
}

// ---- Newest values ----

namespace {

// Outside the channel range the result is a value-initialised T, which is 0 for a double. The
// getters below take the guard before calling it.
template <class T>
T At(const TTavro_DataManagement::TPerChannel<T>& values, int32_t channel) {
  return channel >= 1 && channel <= TDataManagement::kMaxChannels ? values[static_cast<std::size_t>(channel)]
                                                                  : T{};
}

}  // namespace

TTavro_Phase TTavro_DataManagement::GetLastPhase(int32_t channel) {
  auto guard = Guard();
  return At(FLastPhase, channel);
}

// Relative to the reference taken at the last restart when phases are fed in, but the delivered
// value itself after AddPhaseDifference.
TTavro_Phase TTavro_DataManagement::GetPhaseDiff(int32_t channel) {
  auto guard = Guard();
  return At(FPhaseDiff, channel);
}

TTavro_Phase TTavro_DataManagement::GetPhaseDiffPrev(int32_t channel) {
  auto guard = Guard();
  return At(FPhaseDiffPrev, channel);
}

// In cycles. It is not updated while the channel has no nominal frequency.
TTavro_Phase TTavro_DataManagement::GetPhaseRes(int32_t channel) {
  auto guard = Guard();
  return At(PPhaseRes, channel);
}

// Reads 0 after the first phase following a reset, and NaN when the last header had no valid
// interval.
double TTavro_DataManagement::GetFrequency(int32_t channel) {
  auto guard = Guard();
  return At(FFrequency, channel);
}

double TTavro_DataManagement::GetFrequencyRelative(int32_t channel) {
  auto guard = Guard();
  return At(FFrequencyRelative, channel);
}

// A reading of 0 can also mean that there is no nominal frequency; the residual ring holds NaN in
// that case.
double TTavro_DataManagement::GetPhaseResNs(int32_t channel) {
  auto guard = Guard();
  return At(FPhaseResNs, channel);
}

// Each getter locks for itself, so values fetched by separate calls may come from different
// samples.
TTavro_Phase TTavro_DataManagement::GetVPhase(int32_t channel) {
  auto guard = Guard();
  return At(FVPhase, channel);
}

TTavro_Phase TTavro_DataManagement::GetVPhaseDiff(int32_t channel) {
  auto guard = Guard();
  return At(FVPhaseDiff, channel);
}

TTavro_Phase TTavro_DataManagement::GetVPhaseDiffPrev(int32_t channel) {
  auto guard = Guard();
  return At(FVPhaseDiffPrev, channel);
}

double TTavro_DataManagement::GetVFrequency(int32_t channel) {
  auto guard = Guard();
  return At(FVFrequency, channel);
}

double TTavro_DataManagement::GetVFrequencyRelative(int32_t channel) {
  auto guard = Guard();
  return At(FVFrequencyRelative, channel);
}

double TTavro_DataManagement::GetVPhaseResNs(int32_t channel) {
  auto guard = Guard();
  return At(FVPhaseResNs, channel);
}

}  // namespace zrv
