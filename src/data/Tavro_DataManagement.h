// Data store of the counters: 24 channels, each with its newest phase and
// frequency and the quantities derived from them (residual against the ideal
// phase of the nominal frequency, smoothed and relative frequency, phase
// differences to channel 1 and to channel n-1), rings of the last 2048
// samples of every quantity on one write index (the hsNone ring of the base),
// up to 24 virtual channels (weighted sums of the real ones), the readers of
// the view windows and the three running Allan deviations.
//
// One sample: the extraction (report thread, store lock held) writes every
// quantity at the write index W through AddPhase / AddFrequency /
// AddPhaseDifference, then AfterExtractData feeds the Allan deviations,
// evaluates the virtual channels and advances W. A reader sees only complete
// samples (indices before W).
//
// Threads: everything that reads or writes a value takes the store's
// re-entrant lock. The readers run on the main thread; they copy what they
// return under the lock into fresh arrays, so they never see a half-written
// sample and never share a working buffer. Their cost is bounded by one ring
// (2048 values), so they never hold the report thread up for long. Lock
// order: the store's lock, then a clock-alarm set's lock or the
// multi-sampler's lock.
//
// Units: phases in cycles (TTavro_Phase: whole cycles + fraction), frequencies
// in Hz, residuals and differences in ps in the rings and in ns as newest
// residual, the interval in ms. NaN marks a value that cannot be formed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "data/App_VirtAllanData.h"
#include "data/Tavro_CounterStore.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Phase.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class TClockAlarmDefs;

class TTavro_DataManagement : public TDataManagement, public ITavro_CounterStore {
 public:
  // A frequency derived from two phases is held inside these bounds (Hz).
  static constexpr double kMinFrequency = 4000.0;
  static constexpr double kMaxFrequency = 131072000.0;
  // Highest tau index of the three Allan deviations (1 .. 10^6 samples).
  static constexpr int32_t kAllanTauMax = 18;
  // Weight of a new frequency in the smoothed frequency: 1/20.
  static constexpr double kSmoothing = 20.0;
  // BufferCleared with this word: the device lost lines.
  static constexpr uint16_t kLinesLostHeader = 0x7F23;

  // Per channel 1..24 (index = channel number, [0] unused).
  template <class T>
  using TPerChannel = std::array<T, kMaxChannels + 1>;
  // One ring of kRingSize samples per channel, read and written as
  // ring[channel][index]. The channels of one sample lie side by side: a
  // sample of all channels is written into a few cache lines, not one line
  // per channel, which at 1 ms with many stores is what the report thread
  // would otherwise wait for.
  template <class T>
  class TRingSet {
    using TRows = std::array<std::array<T, kMaxChannels + 1>, kRingSize>;

   public:
    // One channel across the ring.
    template <class Rows, class Ref>
    class TColumn {
     public:
      TColumn(Rows& rows, std::size_t channel) : FRows(&rows), FChannel(channel) {}
      Ref operator[](std::size_t index) const { return (*FRows)[index][FChannel]; }

     private:
      Rows* FRows;
      std::size_t FChannel;
    };

    TColumn<TRows, T&> operator[](std::size_t channel) { return {FRows, channel}; }
    TColumn<const TRows, const T&> operator[](std::size_t channel) const { return {FRows, channel}; }

   private:
    TRows FRows{};
  };

  // className begins the log name. The Allan deviations write debug lines on
  // logId when the debug area "AllanData" is on. Ends with TavroCreate, which
  // leaves the store reset.
  TTavro_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                        const std::string& className = "TTavro_DataManagement");
  ~TTavro_DataManagement() override;

  // ---- Virtual operations of the counter stores ----
  // The session's clock-alarm definitions; none in this class.
  virtual std::shared_ptr<TClockAlarmDefs> GetClockAlarmDefs();
  // Value input: report thread, store lock held by the extraction. A channel
  // outside 1..24 is ignored.
  virtual void AddFrequency(int32_t channel, long double value);
  virtual void AddPhase(const TTavro_Phase& phase, int32_t channel);
  virtual void AddPhaseDifference(const TTavro_Phase& phase, int32_t channel);
  // Header mode 1, 3 or 5.
  virtual bool IsAverageMode();
  virtual bool IsPLLError() { return false; }
  // The after-extraction chain of one sample, in this order: Allan ignore
  // rules, clock alarm, the three Allan feeds, virtual channels, strings to
  // the multi-sampler and lines to the local server, advance of W. True
  // unless a step throws (then W does not advance). A failing multi-sampler
  // is logged and never stops the chain.
  virtual bool AfterExtractData();
  // Prepares a sample: takes a new interval from the header, empties the
  // sample's strings. Data is the raw line in "Raw Data" mode.
  virtual bool BeforeExtractData(const std::string& data);
  // Ignored outside 1..24, for 0 and for a value that is no finite number. A
  // changed value restarts the Allan deviation, at once or, inside an update
  // bracket, at its end; the residual restarts with the next phase.
  void SetNom_Frequ(int32_t channel, double value) override;
  // Sampler strings, value texts and captions. Physical strings hold one
  // column per channel of the report (frequency 22 characters, the phase
  // kinds 26), each with at least one leading blank, in the log number
  // format; virtual strings one right-aligned column per virtual channel.
  // An empty string means no values.
  virtual void AddSamplerStrings(const std::string& warningText);
  virtual void GenerateSamplerStrings();
  virtual void GenerateSamplerStringType7(std::string& text);
  virtual void GenerateSamplerStringFrequency(std::string& text);
  virtual void GenerateSamplerStringPhase(std::string& text);
  virtual void GenerateSamplerStringPhaseDiff(std::string& text);
  virtual void GenerateSamplerStringPhasePrev(std::string& text);
  virtual void GenerateSamplerStringPhaseRes(std::string& text);
  virtual void GenerateSamplerStringRaw(std::string& text);
  virtual void GenerateSamplerVirtualStringFreqAbs(std::string& text);
  virtual void GenerateSamplerVirtualStringFreqRel(std::string& text);
  virtual void GenerateSamplerVirtualStringPhaseRes(std::string& text);
  virtual void GenerateSamplerVirtualStringType13(std::string& text);
  virtual void GenerateSamplerVirtualStringPhaseDiff(std::string& text);
  virtual void GenerateSamplerVirtualStringPhasePrev(std::string& text);
  // Allan access (kind Freq, PhaseRes, PhaseDiff).
  virtual int32_t GetAllanLastTau(TMeasureType kind);
  virtual TDoubleArray GetAllanRawValues(TMeasureType kind, int32_t channelNo);
  // Series readers (see below).
  virtual TDoubleArray GetFreqAbsValues(bool isVirtual, int32_t channel, int32_t start, int32_t count);
  virtual TDoubleArray GetFreqRelValues(bool isVirtual, int32_t channel, int32_t start, int32_t count);
  virtual TDoubleArray GetTheoPhaseDiffPs(bool isVirtual, int32_t channel, int32_t start, int32_t count);
  // The device was (re)opened: the store is reset.
  virtual void DeviceOpened();
  // The next phase restarts the phase-difference references and gives no
  // new frequency.
  virtual void IgnoreFirstPhase();
  // Restarts the three Allan deviations; the feeding starts again once the
  // ignore rules allow it.
  virtual void ResetAllan();
  // Channel 0-based, -1 = every channel.
  virtual void ResetAllanPersist(int32_t channel);
  // Value types 0 phase, 1 difference to channel 1, 2 frequency, 3 relative
  // frequency offset, 4 difference to channel n-1, 5 residual. Value texts
  // use the display number format; empty outside the channel range or when
  // the mode has no such value.
  virtual std::string GetCaption(int32_t valueType);
  virtual std::string GetCaptionShort(int32_t valueType);
  virtual std::string GetValueString(int32_t valueType, int32_t channel);
  virtual std::string GetVirtualValueString(int32_t valueType, int32_t channel);
  virtual bool IsValueTypeAvailable(int32_t valueType);
  // Ends an update bracket; at the outermost end a pending Allan restart runs.
  void EndUpdate() override;

  void Reset() override;

  // ---- Report extraction (report thread) ----
  // Takes one data report (kind Phase or Double; the report id is the data
  // header word) as one sample and runs the after-extraction chain, all under
  // the store's lock. True when the sample was taken and the chain ran to
  // its end; false for a refused report (no values, a wrong channel count
  // during a PLL error) or when a step threw (message code 51). More than 24
  // values: code 31, the first 24 are taken.
  bool ExtractReport(const TTavro_ReportStruct& report) override;
  // The first count (at most 24) values of the report, channel i = value i.
  void AddReportPhase(const TTavro_ReportStruct& report, int32_t count);
  void AddReportDouble(const TTavro_ReportStruct& report, int32_t count);

  // ---- Hints for views and dialogs: why a value is missing; empty: none ----
  std::string GetAllanModeHint(TMeasureType kind);
  std::string GetFrequencyHint();
  std::string GetPhaseDiffHint(int32_t channel);
  std::string GetTheoPhaseHint(int32_t channel);

  // ---- ITavro_CounterStore ----
  double GetNom_Frequ(int32_t channel) override;
  double GetUserNom_Frequ(int32_t channel) override;
  int32_t GetAllanDecay() override;
  void SetAllanDecay(int32_t decay) override;
  TChannelValues GetAllanScaleFactors() override;
  // Logs new and old factors; only changed factors restart the Allan
  // deviation.
  void SetAllanScaleFactors(const TChannelValues& factors) override;
  void SetLocalServerRunning(bool running) override;
  void BeginUpdate() override;

  // ---- Value input helpers ----
  // Whole part 0 plus value, normalized.
  void AddPhaseFromDouble(int32_t channel, double value);
  void AddPhaseDifferenceFromDouble(int32_t channel, double value);

  // ---- Nominal frequencies and the ideal phase ----
  // 0 outside 1..24.
  double GetFrequGltt(int32_t channel);
  // Channel -1 = all. Nothing while no interval is known.
  void CalculateTheoPhaseOffset(int32_t channel);
  // Channel -1 = all: the residual restarts with the next phase.
  void ResetTheoPhase(int32_t channel);
  // Ideal phase of the channel's nominal frequency after FValueCount
  // intervals; of a 10 MHz signal.
  TTavro_Phase GetTheoPhase(int32_t channel);
  TTavro_Phase GetTheoPhase10MHz(int32_t channel);

  // ---- Device and session events ----
  // Resets the store; with kLinesLostHeader the multi-sampler also gets the
  // lines-lost text.
  void BufferCleared(uint16_t headerWord);
  void SetAddLogStrings(bool value);
  bool GetAddLogStrings() const { return FAddLogStrings.load(); }
  bool GetLocalServerRunning() const { return FLocalServerRunning.load(); }
  void SetSourceId(int32_t sourceId) { FSourceId.store(sourceId); }
  int32_t GetSourceId() const { return FSourceId.load(); }
  // Device time of the samples, written by the session.
  void SetDeviceTimeText(const std::string& text);
  void SetDeviceDateTime(double dateTime);
  // The session's call before each data report: both at once.
  void SetDeviceTime(const std::string& text, double utc) override;
  void SetReportArrival(double arrivalUtcMs) override;
  // Device ms of the sample at a ring index (any index, taken mod 2048); -1
  // when none.
  int64_t GetDeviceMsAt(int32_t index);
  int32_t GetIntervalMs();

  // ---- Newest values (under the lock; 0 outside 1..24) ----
  TTavro_Phase GetLastPhase(int32_t channel);
  TTavro_Phase GetPhaseDiff(int32_t channel);
  TTavro_Phase GetPhaseDiffPrev(int32_t channel);
  TTavro_Phase GetPhaseRes(int32_t channel);
  double GetFrequency(int32_t channel);
  double GetFrequencyRelative(int32_t channel);
  double GetPhaseResNs(int32_t channel);
  // Virtual channel 1..24.
  TTavro_Phase GetVPhase(int32_t channel);
  TTavro_Phase GetVPhaseDiff(int32_t channel);
  TTavro_Phase GetVPhaseDiffPrev(int32_t channel);
  double GetVFrequency(int32_t channel);
  double GetVFrequencyRelative(int32_t channel);
  double GetVPhaseResNs(int32_t channel);

  // ---- Virtual channels ----
  // Evaluates virtual channel v (1..24) for the sample at W; called by the
  // chain for v = 1..GetVirtualChannelCount.
  void CalculateVirtualChannel(int32_t v);
  // Ring-based virtual values at a ring index; NaN when a contributing
  // channel has no nominal frequency.
  double GetVirtualFreqValue(int32_t v, int32_t index, bool relative);
  double GetVirtualPhaseDiffValue(int32_t v, int32_t index);
  double GetVirtualPhaseDiffPrevValue(int32_t v, int32_t index);

  // ---- Readers ----
  // Series start at ring index start (taken mod 2048) and hold exactly count
  // values, or are empty when the channel is outside 1..24, count is outside
  // 1..2048 or the header mode has no such values.
  // Phase differences to channel 1 and to channel n-1 (ps).
  TDoubleArray GetPhaseDiffValues(bool isVirtual, int32_t channel, int32_t start, int32_t count);
  TDoubleArray GetPhaseDiffPrevValues(bool isVirtual, int32_t channel, int32_t start, int32_t count);
  // The newest complete sample of channels 1..channel count; empty before
  // the first sample.
  TDoubleArray GetLastFreqAbs(bool isVirtual);
  TDoubleArray GetLastFreqRel(bool isVirtual);
  TDoubleArray GetLastPhaseDiff(bool isVirtual);
  TDoubleArray GetLastPhaseDiffPrev(bool isVirtual);
  TDoubleArray GetLastTheoPhaseDiff(bool isVirtual);
  // The channel's newest frequency deviates by the clock-alarm definitions.
  bool IsClockAlarm(int32_t channel);
  // Single values at a ring index; NaN for a channel outside 1..24.
  double GetFreqAbsValue(bool isVirtual, int32_t channel, int32_t index);
  double GetPhaseDiffValue(bool isVirtual, int32_t channel, int32_t index);
  double GetPhaseDiffPrevValue(bool isVirtual, int32_t channel, int32_t index);
  double GetTheoPhaseDiffValue(bool isVirtual, int32_t channel, int32_t index);

  // ---- Allan access ----
  // Under the lock; empty (or defaults) for a kind outside Freq..PhaseDiff.
  std::vector<int64_t> GetAllanTaus(TMeasureType kind);
  TDoubleArray GetADEV(TMeasureType kind, int32_t channelNo);
  std::vector<TAllanPersistEntry> GetAllanPersistEntries(TMeasureType kind, int32_t channelNo);
  TIntMinMax GetGraphicActualScaleMinMax(TMeasureType kind, int32_t channelNo);
  TIntMinMax GetGraphicScaleMinMax(TMeasureType kind, int32_t channelNo);
  // Without the lock.
  std::string GetAllanTauLabels(TMeasureType kind, int32_t width, int32_t intervalMs);
  // When the running Allan deviation started to be fed; empty after a restart.
  std::string GetAllanStartTime();
  bool GetAllanIgnorePhase();
  bool GetAllanIgnoreFrequ();

 protected:
  // For subclasses, which end their own construction with TavroCreate.
  TTavro_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy, const std::string& className,
                        TDeferCreate);
  // ".TavroCreate", the Allan deviations, BaseCreate (the virtual reset) and
  // ".TavroCreate END".
  void TavroCreate();
  // The end of every extraction: the channel count of the sample (a change
  // from a known count tells the multi-sampler), then the chain.
  bool FinishExtract(int32_t channels);
  // A failed extraction: the exception line and code 51 naming the operation
  // (e.g. "ExtractData"); e is null for an exception of unknown type.
  void ExtractFailed(const std::string& logOperation, const std::string& codeOperation,
                     const std::exception* e);

  // The rings of all channels, allocated once with the store.
  struct TRings {
    TRingSet<TTavro_Phase> PhaseRing;    // delivered phase (or phase difference)
    TRingSet<double> PhaseDiffRing;      // to channel 1, cycles
    TRingSet<double> PhaseDiffPrevRing;  // to channel n-1, cycles
    TRingSet<double> FrequencyRing;      // Hz
    TRingSet<double> ShortAvgRing;       // averages of the QMJ readers; 0 here
    TRingSet<double> LongAvgRing;
    TRingSet<double> VFrequencyRing;              // virtual channel v, Hz
    TRingSet<double> PhaseResRing;                // residual, ps; NaN without nominal frequency
    TRingSet<double> VPhaseResRing;               // virtual residual, ps
    std::array<int64_t, kRingSize> DeviceMsRing;  // -1 after a reset
  };

  // Per-sample steps, store lock held.
  // GetTheoPhase of a valid channel (1..24) without taking the lock again:
  // the phase of every channel of every sample asks for it.
  TTavro_Phase TheoPhaseHeld(int32_t channel) const;
  void CalculateFromPhase(int32_t channel);
  void CalculateFrequencies(int32_t channel);
  void CalculatePhaseDifferences(int32_t channel);
  // The Allan ignore rules, the three Allan feeds, the end of a sample.
  void ApplyAllanIgnoreRules();
  void FeedAllan();
  void EndSample();
  // The clock-alarm check of the sample; the warning text for the logs
  // (empty unless the definitions log alarms).
  std::string CheckClockAlarm();
  // Lines of the sample to the local server.
  void FeedLocalServer();
  // The value text of GetValueString / GetVirtualValueString in the number
  // format fs; lock held, channel valid.
  std::string ValueText(int32_t valueType, int32_t channel, const TFormatSettings& fs);
  std::string VirtualValueText(int32_t valueType, int32_t channel, const TFormatSettings& fs);
  // The header mode under the lock.
  uint8_t ModeLocked();
  // The header's interval when its rate is valid, else 0.
  int32_t HeaderIntervalMs() const;
  uint8_t HeaderMode() const { return FHeader.Mode(); }
  int32_t W() const { return FWriteIndex[hsNone].load(); }
  TVirtAllanData& Allan(TMeasureType kind) { return *FAllan[static_cast<std::size_t>(kind)]; }

  static bool ValidChannel(int32_t channel) { return channel >= 1 && channel <= kMaxChannels; }
  static bool ValidKind(TMeasureType kind) { return static_cast<uint8_t>(kind) <= 2; }

  std::atomic<bool> FAddLogStrings{false};
  std::atomic<bool> FLocalServerRunning{false};
  std::atomic<int32_t> FSourceId{-1};

  // Everything below is read and written under the store's lock.
  // Strings of the sample being built.
  std::string FStringType7;
  std::string FStringFrequency;
  std::string FStringPhaseDiff;
  std::string FStringPhaseDiffPrev;
  std::string FStringPhaseRes;
  std::string FStringPhase;  // in "Raw Data" mode the raw line
  std::string FVStringType13;
  std::string FVStringFreqAbs;
  std::string FVStringFreqRel;
  std::string FVStringPhaseRes;
  std::string FVStringPhaseDiff;
  std::string FVStringPhaseDiffPrev;
  std::string FServerLine;

  int32_t FReportChannelCount = 0;  // channels of the report being extracted
  bool FIgnoreFirstPhase = false;   // the next report is not stored
  TPerChannel<bool> FSuppressFirstFrequency{};
  std::array<std::unique_ptr<TVirtAllanData>, 3> FAllan;  // by TMeasureType
  bool AllanIgnorePhase = true;
  bool AllanIgnoreFrequ = true;
  std::string FAllanStartTime;
  std::string FLRTString;  // digital-input columns of the sample

  TPerChannel<TTavro_Phase> FLastPhase{};
  TPerChannel<TTavro_Phase> FPrevPhase{};
  TPerChannel<TTavro_Phase> FPhaseDiffRef{};
  TPerChannel<TTavro_Phase> FPhaseDiffPrevRef{};
  TPerChannel<TTavro_Phase> FPhaseDiff{};
  TPerChannel<TTavro_Phase> FPhaseDiffPrev{};
  TPerChannel<int32_t> FDecimals{};
  TPerChannel<TTavro_Phase> FVPhase{};
  TPerChannel<TTavro_Phase> FVPhaseDiff{};
  TPerChannel<TTavro_Phase> FVPhaseDiffPrev{};
  TPerChannel<double> FFrequency{};
  TPerChannel<double> FFrequencyRelative{};
  TPerChannel<double> FrequGltt{};  // smoothed frequency; 0: not started; survives resets
  TPerChannel<double> Nom_Frequ{};  // 0: none; survives resets
  TPerChannel<bool> UserInput{};
  TPerChannel<double> FVFrequency{};
  TPerChannel<double> FVFrequencyRelative{};

  std::unique_ptr<TRings> FRings;

  bool FRestartReference = true;
  int32_t FIntervalMs = -1;
  TPerChannel<long double> FValueCount{};
  long double Ftheo10MHzPerInterval = 0;
  TPerChannel<long double> FtheoPerInterval{};
  TPerChannel<bool> FtheoFractional{};           // FtheoPerInterval is no whole number
  TPerChannel<TTavro_Phase> PPhaseZeroOffset{};  // whole part 0: not taken
  TPerChannel<TTavro_Phase> PPhaseRes{};
  TPerChannel<double> FPhaseResNs{};
  TPerChannel<double> FVPhaseResNs{};
  int64_t FDeviceMs = -1;
  std::string FDeviceTimeText;
  double FDeviceDateTime = 0;
  std::string FSyncTime;  // seconds and tenths of a sample on a whole 100 ms; else empty
  double FArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();  // of the report being extracted
  int32_t FUpdateCount = 0;
  bool FAllanResetPending = false;
  // One sample of up to 24 values for the Allan feeds.
  std::array<double, kMaxChannels> FAllanSample{};

 private:
  double FreqAbsAt(bool isVirtual, int32_t channel, int32_t index);
  double PhaseDiffAt(bool isVirtual, int32_t channel, int32_t index, bool prev);
  double TheoPhaseDiffAt(bool isVirtual, int32_t channel, int32_t index);
  double VirtualPhaseDiffAt(int32_t v, int32_t index, bool prev);
  // count is 1..2048 and the channel 1..24.
  static bool ValidSeries(int32_t channel, int32_t count);
  template <class F>
  TDoubleArray Series(int32_t start, int32_t count, F value);
  template <class F>
  TDoubleArray Newest(F value);
};

}  // namespace zrv
