/*
 * Turns the three raw words of a channel into a 1 ms phase and derives frequency, residual,
 * interval outputs and channel differences from it. For each millisecond the caller runs Calculate
 * for the channels in ascending order and then NextIndex once. Calculate extends the count beyond
 * its counter's width and converts the tick time with the frequency of the step before; AddPhase
 * then sets the frequency for the next step, so each millisecond depends on the last. The
 * per-channel arrays carry this state, and a change of interval, averaging or time base resets it.
 */
#include "data/Tavro_RawData.h"

#include <cmath>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {

namespace {

constexpr double kMinFrequency = 4000.0;       // Hz, lowest 1 ms step taken without FHR
constexpr double kMaxFrequency = 131072000.0;  // Hz, 131072 cycles per ms: the 17-bit counter's limit
constexpr int32_t kWrap16 = 0x10000;
constexpr int32_t kWrap17 = 0x20000;

std::string Hex4(int32_t word) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int k = 3; k >= 0; --k) {
    text[static_cast<std::size_t>(k)] = digits[word & 0xF];
    word >>= 4;
  }
  return text;
}

bool IsIntegral(long double value) {
  return std::isfinite(value) && value == std::truncl(value);
}

// A whole number of cycles as int64; a value beyond its range (an absurd
// nominal frequency from the settings) saturates instead of overflowing.
int64_t WholeCycles(long double value) {
  // Just below 2^63, about 9.22e18, so the cast at the limit is still defined; casting a larger
  // value or NaN would not be.
  constexpr long double kLimit = 9.2e18L;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return static_cast<int64_t>(kLimit);
  if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(value);
}

TTavro_Phase Normalized(TTavro_Phase p) {
  PhaseNormalize(p);
  return p;
}

}  // namespace

// The arrays start as zeros. A factor of 0 would send Calculate into the high-resolution branch
// and divide by 0, and FirstValue false would take the first phase as a step from 0.
TTavro_RawData::TTavro_RawData(int32_t logId) : LogId(logId) {
  FirstValue.fill(true);
  FHRFactor.fill(1.0L);
}

void TTavro_RawData::Log(const std::string& text) const {
  LogInfo(LogId, Name + text);
}

void TTavro_RawData::LogErr(const std::string& text) const {
  LogError(LogId, Name + text);
}

// ---- Samples ----

void TTavro_RawData::Calculate(int32_t ch, int32_t t1, int32_t t2, int32_t t3) {
  if (!Valid(ch)) return;
  const std::size_t s = Slot(ch);
  t1 &= 0xFFFF;
  t2 &= 0xFFFF;
  t3 &= 0xFFFF;
  RawText[s] = "  " + Hex4(t1) + " " + Hex4(t2) + " " + Hex4(t3);
  FValueCount[s] += 1.0L;

  // The first channel of each group of four tells the counter's width.
  if ((ch - 1) % 4 == 0) Mode17Bit = t2 > 32767;

  int32_t count = t3;
  int32_t wrap = kWrap16;
  if (Mode17Bit) {
    // Bit 13 of T2 moves to bit 16: T3 = 5 with that bit set gives 65536 + 5 = 65541.
    count = t3 | ((t2 & 0x2000) << 3);
    wrap = kWrap17;
  }
  // An equal count is a whole turn of the counter too.
  if (count <= PrevCount[s]) Wraps[s] += wrap;
  // Updated after the comparison. In 16-bit mode 65000 followed by 1000 adds 65536, a step of 1536
  // cycles.
  PrevCount[s] = count;

  // Time from the edge to the millisecond mark in time-base ticks, in single
  // precision as the counter's reference computes it. T1 scaled by a power
  // of two is exact in float, so only the subtraction rounds.
  const float fine = static_cast<float>(t1) * (Ref20MHz ? 0x1p-12f : 0x1p-13f);
  const float ticks = static_cast<float>(t2 & 0x1FFF) - fine;
  const double d = static_cast<double>(ticks);
  // Ticks over the time base give seconds, times the frequency cycles: 5000 ticks at 10 MHz are
  // 0.5 ms, or 5000 cycles of a 10 MHz signal. The frequency is that of the step before; while it
  // is 0 the phase is the bare count.
  const double fraction = static_cast<double>(count) - d * Frequency[s] / (Ref20MHz ? 2e7 : 1e7);
  TTavro_Phase p = PhaseMake(Wraps[s], fraction);

  if (Frequency[s] != 0.0 && PPhaseZeroOffset[s].Whole == 0) {
    // Taken at the earliest in the third millisecond after a reset: the first leaves the frequency
    // at 0 and the second sets it only at its end. Whole 0 means not yet taken. The count restarts
    // with it so that theory and measurement begin at the same point and the residual starts at 0.
    PPhaseZeroOffset[s] = p;
    Log(".Calculate PPhaseZeroOffset[" + std::to_string(ch) + "]=" + PhaseToStr(p));
    FValueCount[s] = 0.0L;
  }
  Residual[s] = PhaseSub(p, PPhaseZeroOffset[s]);
  if (FHRFactor[s] == 1.0L) {
    Residual[s] = Normalized(PhaseSub(Residual[s], GetTheoPhase(s)));
  } else {
    // The high-resolution counter runs on its own scale: the residual
    // against the 10 MHz grid is rescaled, and the phase rebuilt from it.
    Residual[s] = PhaseDiv(PhaseSub(Residual[s], GetTheoPhase10MHz(s)), FHRFactor[s]);
    p = PhaseAdd(GetTheoPhase(s), Residual[s]);
  }
  AddPhase(ch, Normalized(p));
}

void TTavro_RawData::AddPhase(int32_t ch, const TTavro_Phase& phase) {
  if (!Valid(ch)) return;
  const std::size_t s = Slot(ch);
  if (!(FirstValue[s] && MsIndex == 0)) {
    // A step of 10000 cycles per millisecond is 10 MHz. A result that is not finite keeps the old
    // frequency, which Calculate needs for the next sample.
    double f = PhaseToDouble(PhaseSub(phase, Phase[s])) * 1000.0;
    if (!std::isfinite(f)) {
      LogErr(".AddPhase PhaseDiff failed");
      LogErr(".AddPhase Kanal=" + std::to_string(ch) + ", aPhase=" + PhaseToStr(phase) +
             ", prev.Phase=" + PhaseToStr(Phase[s]));
    } else {
      if (FHRFactor[s] == 1.0L) {
        if (f < kMinFrequency) f = kMinFrequency;
        if (f > kMaxFrequency) f = kMaxFrequency;
      }
      Frequency[s] = f;
    }
  } else {
    Frequency[s] = 0.0;
  }

  Phase[s] = Normalized(phase);
  SumPhase[s] = PhaseAdd(SumPhase[s], Phase[s]);
  SumResidual[s] = PhaseAdd(SumResidual[s], Residual[s]);
  // Last millisecond of the interval; with RawMs 1 this is each one. The outputs then stand until
  // the next interval ends, and the sums start again from 0.
  if (MsIndex >= RawMs - 1) {
    OutPhase[s] = RawAvg ? PhaseDiv(SumPhase[s], RawMs) : Phase[s];
    FirstValue[s] = false;
    PhaseClear(SumPhase[s]);
    OutResidual[s] = RawAvg ? PhaseDiv(SumResidual[s], RawMs) : Normalized(Residual[s]);
    PhaseClear(SumResidual[s]);
  }
  // Channels come in ascending order: the lower channels' outputs are current.
  if (ch == 1) {
    PhaseClear(PhaseDiff[s]);
    PhaseClear(PhasePrevDiff[s]);
  } else {
    PhaseDiff[s] = Normalized(PhaseSub(OutPhase[s], OutPhase[0]));
    PhasePrevDiff[s] = Normalized(PhaseSub(OutPhase[s], OutPhase[s - 1]));
  }
}

void TTavro_RawData::NextIndex() {
  MsIndex = MsIndex >= RawMs - 1 ? 0 : MsIndex + 1;
}

TTavro_Phase TTavro_RawData::GetTheoPhase10MHz(std::size_t s) const {
  return {WholeCycles(std::rint(FValueCount[s] * 10000.0L)), 0.0};
}

TTavro_Phase TTavro_RawData::GetTheoPhase(std::size_t s) const {
  const long double x = FValueCount[s] * FtheoNomFreqPerInterval[s];
  // A whole number of cycles per millisecond needs no fraction. Otherwise 10000.0005 per ms after
  // 3 ms splits into 30000 whole and 0.0015; an infinite value is caught before the split, as its
  // fraction would be NaN.
  if (IsIntegral(FtheoNomFreqPerInterval[s])) return {WholeCycles(std::rint(x)), 0.0};
  if (!std::isfinite(x)) return {WholeCycles(x), 0.0};
  const long double whole = std::truncl(x);
  return {WholeCycles(whole), static_cast<double>(x - whole)};
}

// ---- State and settings ----

void TTavro_RawData::Reset() {
  // Keeps the settings: interval, averaging, time base, nominal frequencies and factors stay.
  Log(".Reset");
  Mode17Bit = false;
  MsIndex = 0;
  PrevCount.fill(0);
  Wraps.fill(0);
  Frequency.fill(0.0);
  OutPhase.fill({});
  OutResidual.fill({});
  for (std::string& text : RawText) text.clear();
  Phase.fill({});
  SumPhase.fill({});
  Residual.fill({});
  SumResidual.fill({});
  FirstValue.fill(true);
  ResetZeroOffset(-1);
}

void TTavro_RawData::SetRawMs(int32_t ms) {
  if (ms < 1) {
    LogErr(".SetRawMs: invalid " + std::to_string(ms) + " -> 1");
    ms = 1;
  }
  Log(".SetRawMs: old=" + std::to_string(RawMs) + " new=" + std::to_string(ms));
  RawMs = ms;
  Reset();
}

void TTavro_RawData::SetRawAvg(bool on) {
  Log(std::string(".SetRawAvg: old=") + BoolToStr(RawAvg) + " new=" + BoolToStr(on));
  RawAvg = on;
  Reset();
}

void TTavro_RawData::SetRef20MHz(bool on) {
  if (on == Ref20MHz) return;
  Ref20MHz = on;
  Log(std::string(".SetRef20MHz ") + BoolToStr(on));
  Reset();
}

void TTavro_RawData::SetNom_Frequ(int32_t ch, double hz) {
  if (!Valid(ch)) return;
  const std::size_t s = Slot(ch);
  NomFrequ[s] = hz;
  FtheoNomFreqPerInterval[s] = hz / 1000.0;
  if (hz != 0.0) {
    Log(".SetNom_Frequ[" + std::to_string(ch) + "]=" + FloatToStrGeneral(hz) +
        " FtheoNomFreqPerInterval=" + FloatToStrGeneral(static_cast<double>(FtheoNomFreqPerInterval[s])));
  }
  // The theoretical phase has a new slope, so this channel takes a new zero point; the others keep
  // theirs.
  ResetZeroOffset(ch);
}

void TTavro_RawData::SetFHRFactor(int32_t ch, long double factor) {
  if (Valid(ch)) FHRFactor[Slot(ch)] = factor;
}

void TTavro_RawData::ResetZeroOffset(int32_t ch) {
  if (ch == -1) {
    FValueCount.fill(0.0L);
    PPhaseZeroOffset.fill({});
    return;
  }
  if (!Valid(ch)) return;
  // Count and offset go together: clearing one without the other would shift the residual.
  FValueCount[Slot(ch)] = 0.0L;
  PhaseClear(PPhaseZeroOffset[Slot(ch)]);
}

// ---- Getters ----

std::string TTavro_RawData::GetRawString(int32_t ch) const {
  return Valid(ch) ? RawText[Slot(ch)] : std::string();
}

double TTavro_RawData::GetFrequency(int32_t ch) const {
  return Valid(ch) ? Frequency[Slot(ch)] : 0.0;
}

TTavro_Phase TTavro_RawData::GetPhase(int32_t ch) const {
  return Valid(ch) ? Phase[Slot(ch)] : TTavro_Phase{};
}

TTavro_Phase TTavro_RawData::GetResidual(int32_t ch) const {
  return Valid(ch) ? Residual[Slot(ch)] : TTavro_Phase{};
}

TTavro_Phase TTavro_RawData::GetOutPhase(int32_t ch) const {
  return Valid(ch) ? OutPhase[Slot(ch)] : TTavro_Phase{};
}

TTavro_Phase TTavro_RawData::GetOutResidual(int32_t ch) const {
  return Valid(ch) ? OutResidual[Slot(ch)] : TTavro_Phase{};
}

TTavro_Phase TTavro_RawData::GetPhaseDiff(int32_t ch) const {
  return Valid(ch) ? PhaseDiff[Slot(ch)] : TTavro_Phase{};
}

TTavro_Phase TTavro_RawData::GetPhasePrevDiff(int32_t ch) const {
  return Valid(ch) ? PhasePrevDiff[Slot(ch)] : TTavro_Phase{};
}

double TTavro_RawData::GetNom_Frequ(int32_t ch) const {
  return Valid(ch) ? NomFrequ[Slot(ch)] : 0.0;
}

long double TTavro_RawData::GetFHRFactor(int32_t ch) const {
  return Valid(ch) ? FHRFactor[Slot(ch)] : 0.0L;
}

long double TTavro_RawData::GetTheoNomFreqPerInterval(int32_t ch) const {
  return Valid(ch) ? FtheoNomFreqPerInterval[Slot(ch)] : 0.0L;
}

}  // namespace zrv
