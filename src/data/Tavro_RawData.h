// Raw counter words of the QMJ counter's raw-data mode, one line per
// millisecond, turned into phases of up to 24 channels; from these one
// output per channel and raw interval (the last phase of the interval or its
// mean), the frequency of the 1 ms phase step, the phase residual against the
// nominal frequency and the phase differences between channels.
//
// Per channel and millisecond the counter sends three 16-bit words: T3 the
// cycle count (17 bits in the 17-bit mode, bit 16 then in bit 13 of T2), T2
// the time-base ticks from the last edge to the millisecond mark (low 13
// bits; bit 15 of the first channel of a group of four selects the 17-bit
// mode) and T1 the interpolator's fine part of a tick. The phase is the
// count minus that time converted into cycles.
//
// The interpolation is evaluated in single precision, exactly as the counter
// firmware's reference does; that is why nothing of the program may be built
// with -ffast-math.
//
// Channels are 1..24; setters ignore other numbers and getters give 0 or a
// zero phase for them. No lock of its own: the QMJ store owns exactly one and
// calls it on the report thread under the store's lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/Tavro_Phase.h"

namespace zrv {

class TTavro_RawData {
 public:
  static constexpr int32_t kChannels = 24;

  explicit TTavro_RawData(int32_t logId);

  // The three raw words of channel ch for the current millisecond. Each word
  // is taken as 16 bits.
  void Calculate(int32_t ch, int32_t t1, int32_t t2, int32_t t3);
  // One 1 ms phase of channel ch.
  void AddPhase(int32_t ch, const TTavro_Phase& phase);
  // After all channels of a millisecond line.
  void NextIndex();
  // True when the line before completed a raw interval: the outputs are fresh.
  bool IsPhaseValid() const { return MsIndex == 0; }
  void Reset();

  // Raw interval in ms; a value below 1 is taken as 1 (an interval of 0
  // would never end).
  void SetRawMs(int32_t ms);
  void SetRawAvg(bool on);
  void SetRef20MHz(bool on);
  void SetNom_Frequ(int32_t ch, double hz);
  void SetFHRFactor(int32_t ch, long double factor);
  // ch -1: every channel.
  void ResetZeroOffset(int32_t ch);

  std::string GetRawString(int32_t ch) const;
  double GetFrequency(int32_t ch) const;
  TTavro_Phase GetPhase(int32_t ch) const;
  TTavro_Phase GetResidual(int32_t ch) const;
  TTavro_Phase GetOutPhase(int32_t ch) const;
  TTavro_Phase GetOutResidual(int32_t ch) const;
  TTavro_Phase GetPhaseDiff(int32_t ch) const;
  TTavro_Phase GetPhasePrevDiff(int32_t ch) const;
  double GetNom_Frequ(int32_t ch) const;
  long double GetFHRFactor(int32_t ch) const;
  long double GetTheoNomFreqPerInterval(int32_t ch) const;

  bool GetRef20MHz() const { return Ref20MHz; }
  int32_t GetRawMs() const { return RawMs; }
  bool GetRawAvg() const { return RawAvg; }
  bool GetMode17Bit() const { return Mode17Bit; }
  int32_t GetMsIndex() const { return MsIndex; }
  const std::string& GetName() const { return Name; }

 private:
  template <typename T>
  using PerChannel = std::array<T, kChannels>;

  static bool Valid(int32_t ch) { return ch >= 1 && ch <= kChannels; }
  static std::size_t Slot(int32_t ch) { return static_cast<std::size_t>(ch - 1); }
  // Theoretical phases after FValueCount milliseconds.
  TTavro_Phase GetTheoPhase10MHz(std::size_t slot) const;
  TTavro_Phase GetTheoPhase(std::size_t slot) const;
  void Log(const std::string& text) const;
  void LogErr(const std::string& text) const;

  int32_t LogId;
  std::string Name = "TTavro_RawData";
  PerChannel<std::string> RawText{};
  PerChannel<int32_t> PrevCount{};
  PerChannel<int64_t> Wraps{};
  bool Mode17Bit = false;
  PerChannel<TTavro_Phase> Phase{};
  PerChannel<TTavro_Phase> SumPhase{};
  PerChannel<TTavro_Phase> Residual{};
  PerChannel<TTavro_Phase> SumResidual{};
  PerChannel<bool> FirstValue{};
  PerChannel<double> Frequency{};
  int32_t MsIndex = 0;
  int32_t RawMs = 1;
  bool RawAvg = false;
  PerChannel<TTavro_Phase> OutPhase{};
  PerChannel<TTavro_Phase> OutResidual{};
  PerChannel<TTavro_Phase> PhaseDiff{};
  PerChannel<TTavro_Phase> PhasePrevDiff{};
  PerChannel<long double> FHRFactor{};
  PerChannel<double> NomFrequ{};
  bool Ref20MHz = false;
  PerChannel<long double> FValueCount{};
  PerChannel<TTavro_Phase> PPhaseZeroOffset{};
  PerChannel<long double> FtheoNomFreqPerInterval{};
};

}  // namespace zrv
