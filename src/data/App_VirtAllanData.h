// Running Allan deviation of one value kind over all channels of a counter
// store, updated sample by sample on a 1-2-5 ladder of averaging times.
//
// Non-overlapping estimates: the frequency kind compares the means of
// consecutive blocks of tau samples; the phase kinds (ps) take a phase every
// tau samples and use second differences. Every block or phase point is
// aligned to the sample count, so tau t completes when SampleCount is a
// multiple of Taus[t]. Each channel and tau keeps a running mean of the
// squared differences (optionally forgetting with a decay constant), the
// current deviation, its run minimum and maximum, and a persisted envelope of
// log10 deviations that outlives a restart of minimum and maximum.
//
// Per sample the cost is O(channels x taus) without allocation; memory does
// not depend on the number of samples. The object has no lock: the owning
// store serialises every call except GetTauLabels, which only reads the
// immutable ladder and the atomic LastTau.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

class TVirtAllanData {
 public:
  // Highest tau index whose multiple still fits in 32 bits (10^9 samples).
  static constexpr int32_t MaxTauMax = 27;
  // A deviation needs a scale factor per channel, so at most 24 channels.
  static constexpr int32_t MaxChannels = ChannelCount;

  // TauMax is clamped to 0..MaxTauMax. LogId < 0 writes no debug lines.
  TVirtAllanData(int32_t LogId, int32_t TauMax, TMeasureType Kind);
  TVirtAllanData(const TVirtAllanData&) = delete;
  TVirtAllanData& operator=(const TVirtAllanData&) = delete;

  // Sizes the channel arrays (clamped to 0..24) and restarts the whole
  // calculation when Count differs from the current count; the same count
  // changes nothing.
  void SetChannelCount(int32_t Count);
  // One sample of all channels. A sample with another number of values than
  // the current channel count (at most 24 are used) re-sizes the object
  // first, so channels that appear are computed and channels that vanish
  // are no longer fed. An empty sample is ignored.
  void AddData(std::span<const double> Values);

  // 0 = plain mean over every difference; D > 0 lets each new squared
  // difference enter with weight 1/(D+1) once D differences are held.
  // Negative values count as 0. Takes effect with the next difference.
  void SetDecayConst(int32_t Decay);
  // Every deviation of channel i is divided by Factors[i]; a factor of 0 or
  // one that is not finite divides by 1, a negative one by its magnitude.
  // The owner restarts the calculation afterwards.
  void SetFactors(const TChannelValues& Factors);
  // Measurement interval; the phase kinds scale their deviation to seconds
  // with it. While it is not positive they keep averaging but give no values.
  void SetIntervalMs(int32_t IntervalMs);

  // Restarts everything except channel count, ladder, interval, decay and
  // factors.
  void BaseReset();
  // Channel is 0-based; out of range does nothing.
  void BaseResetMinimumMaximum(int32_t Channel);
  // Channel is 0-based, -1 = every channel. The envelope is rebuilt from the
  // current deviations with the next sample.
  void BaseResetPersist(int32_t Channel);

  // Channel and Tau 0-based; 0 outside the ranges or where no value exists.
  double GetADEVValue(int32_t Channel, int32_t Tau) const;
  // log10 of GetADEVValue, 0 where that is 0.
  double GetLogADEV(int32_t Channel, int32_t Tau) const;
  // Run minimum and maximum (0-based); NaN after a reset or outside the ranges.
  double GetADEVMin(int32_t Channel, int32_t Tau) const;
  double GetADEVMax(int32_t Channel, int32_t Tau) const;
  // TauMax+1 values of channel ChannelNo (1-based).
  TDoubleArray GetADEVValues(int32_t ChannelNo) const;
  TDoubleArray GetLogADEVValues(int32_t ChannelNo) const;
  // Deviation updates per tau since the last BaseReset, taus 0..LastTau.
  std::vector<int64_t> GetTauCounts() const;
  // Copies of the envelope entries of channel ChannelNo (1-based) for taus
  // 0..LastTau, in tau order, up to the first one without a value.
  std::vector<TAllanPersistEntry> GetPersistEntries(int32_t ChannelNo) const;
  // Decades for the plot: from the current deviations, and from the run
  // minimum and maximum. Index is LastTau.
  TIntMinMax GetGraphicActualScaleMinMax(int32_t ChannelNo) const;
  TIntMinMax GetGraphicScaleMinMax(int32_t ChannelNo) const;
  // Captions of taus 0..LastTau for IntervalMs, each right-aligned in Width:
  // "500 ms", "1 s", "2.5 s". Safe without the store's lock.
  std::string GetTauLabels(int32_t Width, int32_t IntervalMs, const TFormatSettings& fs) const;
  std::string GetTauLabels(int32_t Width, int32_t IntervalMs) const;  // default settings

  const std::string& Name() const { return FName; }
  TMeasureType Kind() const { return FKind; }
  int32_t LogId() const { return FLogId; }
  int32_t TauMax() const { return FTauMax; }
  const std::vector<int32_t>& Taus() const { return FTaus; }
  // -1 until the first sample or SetChannelCount.
  int32_t RealCount() const { return FRealCount; }
  int32_t LastTau() const { return FLastTau.load(std::memory_order_relaxed); }
  int64_t SampleCount() const { return FSampleCount; }
  // Tau t produced a new deviation during the last AddData.
  bool IsUpdated(int32_t Tau) const;
  int32_t DecayConst() const { return FDecayConst; }
  const TChannelValues& Factors() const { return FFactors; }
  int32_t IntervalMs() const { return FIntervalMs; }

 private:
  // One channel and tau, one cache line.
  struct TCell {
    double Trip[3];  // oldest, middle, newest phase point (frequency: two block means)
    double Mean;     // running mean of the squared differences
    double Weight;   // differences in the mean, capped by the decay constant
    double ADEV;
    double Min;  // run minimum and maximum of ADEV
    double Max;
  };
  // Envelope of log10 ADEV of one channel and tau. Lo and Hi are the
  // smallest and largest positive deviation already folded in, so that a
  // deviation between them needs no logarithm.
  struct TPersist {
    double Min;
    double Max;
    double Lo;
    double Hi;
  };

  // Tau-major: the channels of one tau, which one sample updates together,
  // lie side by side.
  std::size_t Cell(int32_t c, int32_t t) const { return static_cast<std::size_t>(t) * FRealCount + c; }
  bool Debug() const { return FLogId >= 0; }
  void Log(const std::string& text) const;
  [[gnu::cold, gnu::noinline]] void LogInput(const char* operation, int32_t c, double value) const;
  [[gnu::cold, gnu::noinline]] void LogMinMax(const char* field, int32_t c, int32_t t, double v) const;
  // Dividing by 1 changes nothing: skip it for the usual factor.
  double Scaled(double adev, int32_t c) const { return FDivisors[c] == 1.0 ? adev : adev / FDivisors[c]; }
  void ResetState();
  void UpdateScales();
  void CollectDueTaus();
  void CalcADEVfrequency();
  // The due taus leave their rows and start a fresh row together.
  void RegroupDueTaus();
  void CalcADEVphase();
  // Folds q into the mean of the cell; false when q is not finite.
  bool UpdateMean(TCell& cell, double q) const;
  void MarkUpdated(int32_t t);
  void CalcADEVMinMax();
  static void WidenPersist(TPersist& p, double v);

  std::string FName;
  int32_t FLogId;
  TMeasureType FKind;
  int32_t FTauMax;
  int32_t FTauCount;  // FTauMax + 1
  std::vector<int32_t> FTaus;
  int32_t FIntervalMs = 0;
  int32_t FDecayConst = 0;
  TChannelValues FFactors;
  TChannelValues FDivisors;  // the factors as used: never 0, never negative

  int32_t FRealCount = -1;
  int64_t FSampleCount = 0;
  std::atomic<int32_t> FLastTau{-1};

  // Per tau.
  std::vector<int32_t> FCountdown;  // samples until the tau completes its next block
  std::vector<uint8_t> FUpdated;
  std::vector<int64_t> FTauCounts;
  std::vector<long double> FPhaseScale;  // ps of a second difference to seconds per second
  std::vector<int32_t> FDue;             // taus completing with the current sample
  int32_t FDueCount = 0;

  // Per channel, and per tau and channel (index Cell(c, t)).
  std::vector<double> FValues;
  // Frequency block sums. Taus whose blocks began with the same sample have
  // had the same additions since 0, so they share one row of sums: a sample
  // adds to a few rows instead of one per tau.
  std::vector<double> FGroupSum;       // row g at g * FRealCount, one sum per channel
  std::vector<int32_t> FGroupOf;       // per tau: its row
  std::vector<int32_t> FGroupUsers;    // per row: taus in it; 0 = free
  std::vector<int32_t> FActiveGroups;  // rows with taus
  std::vector<TCell> FCells;
  std::vector<TPersist> FPersist;
  std::vector<int32_t> FPersistCount;  // entries in the channel's envelope list
  std::vector<uint32_t> FDirty;        // taus whose minimum, maximum or envelope lag behind ADEV
};

}  // namespace zrv
