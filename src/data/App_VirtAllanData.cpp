#include "data/App_VirtAllanData.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "foundation/LogUnit.h"

namespace zrv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Str(int64_t v) {
  return std::to_string(v);
}

// Decimal exponent rounded half to even, as the plot's decade grid wants it.
int32_t RoundDecade(double x) {
  return static_cast<int32_t>(std::nearbyint(x));
}

bool UsablePositive(double v) {
  return v > 0 && std::isfinite(v);
}

}  // namespace

TVirtAllanData::TVirtAllanData(int32_t LogId, int32_t TauMax, TMeasureType Kind)
    : FName("TVirtAllanData-" + MeasureTypeToStr(Kind)),
      FLogId(LogId),
      FKind(Kind),
      FTauMax(std::clamp(TauMax, 0, MaxTauMax)),
      FTauCount(FTauMax + 1) {
  // 1, 2, 5, 10, 20, 50, ...
  FTaus.resize(FTauCount);
  int32_t mantissa = 1;
  int32_t decade = 1;
  for (int32_t i = 0; i < FTauCount; ++i) {
    FTaus[i] = mantissa * decade;
    if (mantissa == 1) {
      mantissa = 2;
    } else if (mantissa == 2) {
      mantissa = 5;
    } else {
      mantissa = 1;
      if (i + 1 < FTauCount) decade *= 10;
    }
  }
  FCountdown.assign(FTauCount, 0);
  FUpdated.assign(FTauCount, 0);
  FTauCounts.assign(FTauCount, 0);
  FPhaseScale.assign(FTauCount, 0.0L);
  FDue.assign(FTauCount, 0);
  FGroupOf.assign(FTauCount, 0);
  FGroupUsers.assign(FTauCount, 0);
  FActiveGroups.reserve(FTauCount);
  FFactors.fill(1.0);
  FDivisors.fill(1.0);
  ResetState();
  Log(".Create: TauMax=" + Str(FTauMax));
}

void TVirtAllanData::Log(const std::string& text) const {
  if (Debug()) LogInfo(FLogId, FName + text);
}

void TVirtAllanData::LogInput(const char* operation, int32_t c, double value) const {
  Log(operation + (" v=" + Str(c)) + " Input=" + FloatToStrGeneral(value));
}

void TVirtAllanData::LogMinMax(const char* field, int32_t c, int32_t t, double v) const {
  Log(".CalcADEVMinMax " + std::string(field) + "[" + Str(c) + "," + Str(t) + "]=" + FloatToStrGeneral(v));
}

void TVirtAllanData::SetChannelCount(int32_t Count) {
  Count = std::clamp(Count, 0, MaxChannels);
  if (Count == FRealCount) return;
  Log(".SetChannelCount " + Str(Count) + ", old=" + Str(FRealCount));
  FRealCount = Count;
  const std::size_t cells = static_cast<std::size_t>(Count) * FTauCount;
  FValues.assign(Count, 0.0);
  FGroupSum.assign(cells, 0.0);
  FCells.assign(cells, TCell{});
  FPersist.assign(cells, TPersist{});
  FPersistCount.assign(Count, 0);
  FDirty.assign(Count, 0);
  BaseReset();
}

void TVirtAllanData::SetDecayConst(int32_t Decay) {
  Decay = std::max(Decay, 0);
  if (Decay == FDecayConst) return;
  Log(".SetDecayConst " + Str(Decay));
  FDecayConst = Decay;
}

void TVirtAllanData::SetFactors(const TChannelValues& Factors) {
  Log(".SetFactors " + ChannelValuesToText(Factors, ChannelCount));
  FFactors = Factors;
  for (int i = 0; i < ChannelCount; ++i) {
    const double f = Factors[i];
    FDivisors[i] = (f == 0 || !std::isfinite(f)) ? 1.0 : std::fabs(f);
  }
}

void TVirtAllanData::SetIntervalMs(int32_t IntervalMs) {
  if (IntervalMs == FIntervalMs) return;
  FIntervalMs = IntervalMs;
  UpdateScales();
}

// ADEV = 1000 x (s / (1e12 x tau)) / IntervalMs with s in ps: one extended
// factor per tau, so each update costs a single multiplication.
void TVirtAllanData::UpdateScales() {
  for (int32_t t = 0; t < FTauCount; ++t) {
    FPhaseScale[t] =
        FIntervalMs > 0 ? 1000.0L / (1e12L * static_cast<long double>(FTaus[t])) / FIntervalMs : 0.0L;
  }
}

bool TVirtAllanData::IsUpdated(int32_t Tau) const {
  return Tau >= 0 && Tau < FTauCount && FUpdated[Tau] != 0;
}

// ---- reset ----

void TVirtAllanData::ResetState() {
  FLastTau.store(-1, std::memory_order_relaxed);
  FSampleCount = 0;
  std::copy(FTaus.begin(), FTaus.end(), FCountdown.begin());
  std::fill(FUpdated.begin(), FUpdated.end(), 0);
  std::fill(FTauCounts.begin(), FTauCounts.end(), 0);
  std::fill(FValues.begin(), FValues.end(), 0.0);
  // Every block begins with the first sample: one row for all taus.
  std::fill(FGroupSum.begin(), FGroupSum.end(), 0.0);
  std::fill(FGroupOf.begin(), FGroupOf.end(), 0);
  std::fill(FGroupUsers.begin(), FGroupUsers.end(), 0);
  FGroupUsers[0] = FTauCount;
  FActiveGroups.assign(1, 0);
  for (TCell& cell : FCells) cell = TCell{{0, 0, 0}, 0, 0, 0, kNaN, kNaN};
}

void TVirtAllanData::BaseReset() {
  const std::string count = Str(FRealCount);
  Log(".BaseReset, FtauMax=" + Str(FTauMax) + ", FRealCount=" + count + ", FVirtualCount=" + count);
  ResetState();
  for (int32_t c = 0; c < FRealCount; ++c) BaseResetMinimumMaximum(c);
  BaseResetPersist(-1);
}

void TVirtAllanData::BaseResetMinimumMaximum(int32_t Channel) {
  Log(".BaseResetMinimumMaximum, v=" + Str(Channel));
  if (Channel < 0 || Channel >= FRealCount) return;
  for (int32_t t = 0; t < FTauCount; ++t) {
    FCells[Cell(Channel, t)].Min = kNaN;
    FCells[Cell(Channel, t)].Max = kNaN;
  }
  FDirty[Channel] = ~0u;
}

void TVirtAllanData::BaseResetPersist(int32_t Channel) {
  Log(".BaseResetPersist, v=" + Str(Channel));
  if (Channel < -1 || Channel >= FRealCount) return;
  const int32_t first = Channel < 0 ? 0 : Channel;
  const int32_t last = Channel < 0 ? FRealCount - 1 : Channel;
  for (int32_t c = first; c <= last; ++c) {
    FPersistCount[c] = 0;
    // The min/max fold is idempotent, so marking every tau only rebuilds the
    // envelope from the current deviations.
    FDirty[c] = ~0u;
  }
}

// ---- feeding ----

void TVirtAllanData::AddData(std::span<const double> Values) {
  if (Values.empty()) return;
  const int32_t n = static_cast<int32_t>(std::min<std::size_t>(Values.size(), MaxChannels));
  if (n != FRealCount) SetChannelCount(n);

  ++FSampleCount;
  std::fill(FUpdated.begin(), FUpdated.end(), 0);
  if (Debug()) {
    std::string text = ".AddData sampleCount=" + Str(FSampleCount) + ", Kanalanz=" + Str(n) + ", Data=";
    for (double v : Values) text += FloatToStrGeneral(v) + "; ";
    Log(text);
  }
  std::copy_n(Values.begin(), n, FValues.begin());

  CollectDueTaus();
  // Other stores ran since this one's last sample: the cells and envelope
  // entries of the due taus are cold. Asking for them now overlaps the
  // misses with the arithmetic.
  for (int32_t i = 0; i < FDueCount; ++i) {
    const std::size_t first = Cell(0, FDue[i]);
    for (int32_t c = 0; c < FRealCount; ++c) {
      __builtin_prefetch(FCells.data() + first + c);
      __builtin_prefetch(FPersist.data() + first + c);
    }
  }
  if (FKind == TMeasureType::Freq) {
    CalcADEVfrequency();
  } else {
    CalcADEVphase();
  }
  for (int32_t i = 0; i < FDueCount; ++i) {
    if (FUpdated[FDue[i]]) ++FTauCounts[FDue[i]];
  }
  CalcADEVMinMax();
}

// A tau completes when the sample count is a multiple of it; a countdown per
// tau saves the 64-bit divisions.
void TVirtAllanData::CollectDueTaus() {
  FDueCount = 0;
  for (int32_t t = 0; t < FTauCount; ++t) {
    if (--FCountdown[t] == 0) {
      FCountdown[t] = FTaus[t];
      FDue[FDueCount++] = t;
    }
  }
}

// Both calculations run tau by tau over the channels: the channels' updates
// are independent, so their divisions and roots overlap in the pipeline.
void TVirtAllanData::CalcADEVfrequency() {
  const bool debug = Debug();
  if (debug) [[unlikely]] {
    for (int32_t c = 0; c < FRealCount; ++c) LogInput(".CalcADEVfrequency", c, FValues[c]);
  }
  const std::size_t width = static_cast<std::size_t>(FRealCount);
  for (const int32_t g : FActiveGroups) {
    double* sums = FGroupSum.data() + static_cast<std::size_t>(g) * width;
    for (int32_t c = 0; c < FRealCount; ++c) sums[c] += FValues[c];
  }
  for (int32_t i = 0; i < FDueCount; ++i) {
    const int32_t t = FDue[i];
    const double tau = FTaus[t];
    const double* sums = FGroupSum.data() + static_cast<std::size_t>(FGroupOf[t]) * width;
    bool updated = false;
    for (int32_t c = 0; c < FRealCount; ++c) {
      TCell& cell = FCells[Cell(c, t)];
      cell.Trip[0] = cell.Trip[1];
      cell.Trip[1] = sums[c] / tau;
      // A previous block mean of exactly 0 counts as none: the first block
      // only primes the pair.
      if (cell.Trip[0] == 0) continue;
      const double d = cell.Trip[1] - cell.Trip[0];
      if (!UpdateMean(cell, d * d)) continue;
      cell.ADEV = Scaled(std::sqrt(0.5 * cell.Mean), c);
      FDirty[c] |= 1u << t;
      updated = true;
    }
    if (updated) MarkUpdated(t);
  }
  RegroupDueTaus();
  if (debug) [[unlikely]]
    Log(".CalcADEVfrequency LastTau=" + Str(LastTau()));
}

void TVirtAllanData::RegroupDueTaus() {
  if (FDueCount == 0) return;
  for (int32_t i = 0; i < FDueCount; ++i) --FGroupUsers[FGroupOf[FDue[i]]];
  // The taus that are not due keep at most FTauCount - 1 rows busy.
  int32_t fresh = 0;
  while (FGroupUsers[fresh] != 0) ++fresh;
  const std::size_t width = static_cast<std::size_t>(FRealCount);
  std::fill_n(FGroupSum.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(fresh) * width), width,
              0.0);
  for (int32_t i = 0; i < FDueCount; ++i) FGroupOf[FDue[i]] = fresh;
  FGroupUsers[fresh] = FDueCount;
  FActiveGroups.clear();
  for (int32_t g = 0; g < FTauCount; ++g) {
    if (FGroupUsers[g] != 0) FActiveGroups.push_back(g);
  }
}

void TVirtAllanData::CalcADEVphase() {
  const bool debug = Debug();
  if (debug) [[unlikely]] {
    for (int32_t c = 0; c < FRealCount; ++c) LogInput(".CalcADEVphase", c, FValues[c]);
  }
  for (int32_t i = 0; i < FDueCount; ++i) {
    const int32_t t = FDue[i];
    const long double scale = FPhaseScale[t];
    bool updated = false;
    for (int32_t c = 0; c < FRealCount; ++c) {
      TCell& cell = FCells[Cell(c, t)];
      cell.Trip[0] = cell.Trip[1];
      cell.Trip[1] = cell.Trip[2];
      cell.Trip[2] = FValues[c];
      // Fewer than three points yet, or an oldest point of exactly 0.
      if (cell.Trip[0] == 0) continue;
      const double d = cell.Trip[0] - 2 * cell.Trip[1] + cell.Trip[2];
      if (!UpdateMean(cell, d * d)) continue;
      // Without an interval the deviation has no time scale: keep averaging
      // and show nothing.
      if (FIntervalMs <= 0) continue;
      const long double s = std::sqrt(0.5 * cell.Mean);
      cell.ADEV = Scaled(static_cast<double>(s * scale), c);
      FDirty[c] |= 1u << t;
      updated = true;
    }
    if (updated) MarkUpdated(t);
  }
  if (debug) [[unlikely]]
    Log(".CalcADEVphase LastTau=" + Str(LastTau()));
}

bool TVirtAllanData::UpdateMean(TCell& cell, double q) const {
  // A value that cannot be formed (NaN) would poison the mean for the rest
  // of the run; leave it out.
  if (!std::isfinite(q)) return false;
  double n = cell.Weight;
  // A decay constant lowered during a run caps the weight at once.
  if (FDecayConst > 0 && n > FDecayConst) n = FDecayConst;
  cell.Mean = n == 0 ? q : (cell.Mean * n + q) / (n + 1);
  cell.Weight = (FDecayConst == 0 || n < FDecayConst) ? n + 1 : n;
  return true;
}

void TVirtAllanData::MarkUpdated(int32_t t) {
  FUpdated[t] = 1;
  if (t > FLastTau.load(std::memory_order_relaxed)) FLastTau.store(t, std::memory_order_relaxed);
}

// Folds ADEV of taus 0..LastTau into the run minimum, maximum and envelope.
// Folding a value twice changes nothing, so only taus whose ADEV changed (or
// whose minimum, maximum or envelope were reset) are visited. A tau up to
// LastTau without a value of its own contributes 0.
void TVirtAllanData::CalcADEVMinMax() {
  const int32_t lastTau = LastTau();
  if (lastTau < 0) return;
  const uint32_t range = lastTau >= 31 ? ~0u : (2u << lastTau) - 1;
  const bool debug = Debug();
  for (int32_t c = 0; c < FRealCount; ++c) {
    uint32_t todo = FDirty[c] & range;
    FDirty[c] &= ~todo;
    while (todo != 0) {
      const int32_t t = std::countr_zero(todo);
      todo &= todo - 1;
      const std::size_t k = Cell(c, t);
      TCell& cell = FCells[k];
      const double v = cell.ADEV;
      if (std::isnan(cell.Min) || v < cell.Min) {
        cell.Min = v;
        if (debug) [[unlikely]]
          LogMinMax("FADEVMin", c, t, v);
      }
      if (std::isnan(cell.Max) || v > cell.Max) {
        cell.Max = v;
        if (debug) [[unlikely]]
          LogMinMax("FADEVMax", c, t, v);
      }
      // The entry of tau t joins the channel's list when the list holds t.
      if (t == FPersistCount[c]) {
        FPersist[k] = TPersist{kNaN, kNaN, kInf, -kInf};
        ++FPersistCount[c];
      } else if (t > FPersistCount[c]) {
        continue;
      }
      // log10 is monotonic: a deviation between two already folded in lies
      // inside the envelope.
      TPersist& p = FPersist[k];
      if (v < p.Lo || v > p.Hi) WidenPersist(p, v);
    }
  }
}

void TVirtAllanData::WidenPersist(TPersist& p, double v) {
  // A deviation of 0 (a constant input) has no logarithm: taking it as
  // log 0 = 0, i.e. a deviation of 1, would throw the envelope to the top.
  if (!UsablePositive(v)) return;
  const double x = std::log10(v);
  if (std::isnan(p.Max)) {
    p.Min = x;
    p.Max = x;
  } else if (x < p.Min) {
    p.Min = x;
  } else if (x > p.Max) {
    p.Max = x;
  }
  p.Lo = std::min(p.Lo, v);
  p.Hi = std::max(p.Hi, v);
}

// ---- readers ----

double TVirtAllanData::GetADEVValue(int32_t Channel, int32_t Tau) const {
  if (Channel < 0 || Channel >= FRealCount || Tau < 0 || Tau >= FTauCount) return 0;
  return FCells[Cell(Channel, Tau)].ADEV;
}

double TVirtAllanData::GetLogADEV(int32_t Channel, int32_t Tau) const {
  const double v = GetADEVValue(Channel, Tau);
  return v != 0 ? std::log10(v) : 0.0;
}

double TVirtAllanData::GetADEVMin(int32_t Channel, int32_t Tau) const {
  if (Channel < 0 || Channel >= FRealCount || Tau < 0 || Tau >= FTauCount) return kNaN;
  return FCells[Cell(Channel, Tau)].Min;
}

double TVirtAllanData::GetADEVMax(int32_t Channel, int32_t Tau) const {
  if (Channel < 0 || Channel >= FRealCount || Tau < 0 || Tau >= FTauCount) return kNaN;
  return FCells[Cell(Channel, Tau)].Max;
}

TDoubleArray TVirtAllanData::GetADEVValues(int32_t ChannelNo) const {
  TDoubleArray values(FTauCount);
  for (int32_t t = 0; t < FTauCount; ++t) values[t] = GetADEVValue(ChannelNo - 1, t);
  return values;
}

TDoubleArray TVirtAllanData::GetLogADEVValues(int32_t ChannelNo) const {
  TDoubleArray values(FTauCount);
  for (int32_t t = 0; t < FTauCount; ++t) values[t] = GetLogADEV(ChannelNo - 1, t);
  return values;
}

std::vector<int64_t> TVirtAllanData::GetTauCounts() const {
  return {FTauCounts.begin(), FTauCounts.begin() + (LastTau() + 1)};
}

std::vector<TAllanPersistEntry> TVirtAllanData::GetPersistEntries(int32_t ChannelNo) const {
  std::vector<TAllanPersistEntry> entries;
  const int32_t c = ChannelNo - 1;
  if (c < 0 || c >= FRealCount) return entries;
  const int32_t last = std::min(LastTau(), FPersistCount[c] - 1);
  for (int32_t t = 0; t <= last; ++t) {
    const TPersist& p = FPersist[Cell(c, t)];
    if (std::isnan(p.Max)) break;
    TAllanPersistEntry& e = entries.emplace_back(t);
    e.Min = p.Min;
    e.Max = p.Max;
  }
  return entries;
}

TIntMinMax TVirtAllanData::GetGraphicActualScaleMinMax(int32_t ChannelNo) const {
  TIntMinMax r;
  InitIntMinMax(r);
  r.Index = LastTau();
  const int32_t c = ChannelNo - 1;
  if (c >= 0 && c < FRealCount) {
    double smallest = kInf;
    double largest = -kInf;
    for (int32_t t = 0; t < FTauCount; ++t) {
      const double v = FCells[Cell(c, t)].ADEV;
      if (!UsablePositive(v)) continue;
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    if (smallest != kInf) r.Min = RoundDecade(std::log10(smallest) - 1);
    if (largest != -kInf) r.Max = RoundDecade(std::log10(largest) + 1);
  }
  Log("GetGraphicActualScaleMinMax channel " + Str(ChannelNo - 1) + ":" + " LastTaus=" + Str(r.Index) +
      ", Min=" + Str(r.Min) + ", Max=" + Str(r.Max));
  return r;
}

TIntMinMax TVirtAllanData::GetGraphicScaleMinMax(int32_t ChannelNo) const {
  TIntMinMax r;
  InitIntMinMax(r);
  r.Index = LastTau();
  const int32_t c = ChannelNo - 1;
  if (c >= 0 && c < FRealCount) {
    double smallest = kInf;
    double largest = -kInf;
    for (int32_t t = 0; t < FTauCount; ++t) {
      const TCell& cell = FCells[Cell(c, t)];
      if (!std::isnan(cell.Min)) smallest = std::min(smallest, cell.Min);
      if (!std::isnan(cell.Max)) largest = std::max(largest, cell.Max);
    }
    if (UsablePositive(smallest)) r.Min = RoundDecade(std::log10(smallest) - 1);
    if (UsablePositive(largest)) r.Max = RoundDecade(std::log10(largest) + 1);
  }
  Log(".GetGraphicScaleMinMax channel " + Str(ChannelNo - 1) + ":" + " LastTaus=" + Str(r.Index) +
      ", Min=" + Str(r.Min) + ", Max=" + Str(r.Max));
  return r;
}

std::string TVirtAllanData::GetTauLabels(int32_t Width, int32_t IntervalMs, const TFormatSettings& fs) const {
  std::string text;
  const int32_t lastTau = LastTau();
  for (int32_t t = 0; t <= lastTau; ++t) {
    const int64_t ms = static_cast<int64_t>(IntervalMs) * FTaus[t];
    std::string label;
    if (ms < 1000) {
      label = Str(ms) + " ms";
    } else {
      label = Str(ms / 1000);
      if (ms % 1000 != 0) {
        std::string frac = std::to_string(1000 + ms % 1000).substr(1);
        while (frac.back() == '0') frac.pop_back();
        label += fs.DecimalSeparator + frac;
      }
      label += " s";
    }
    if (static_cast<int32_t>(label.size()) < Width) text.append(Width - label.size(), ' ');
    text += label;
  }
  return text;
}

std::string TVirtAllanData::GetTauLabels(int32_t Width, int32_t IntervalMs) const {
  return GetTauLabels(Width, IntervalMs, DefaultFormatSettings());
}

}  // namespace zrv
