// Data store of a QMJ counter: the counter store (TTavro_DataManagement) plus
// what the counter's own text reports bring: extraction of data lines
// (phases, frequencies, phase differences) and raw lines (raw counter words,
// turned into samples by TTavro_RawData), the PLL-error state, the
// high-resolution (FHR) factors, the digital-input (LRT) cards, device time
// stamps and the count of data losses. The counter session creates it for
// the QMJ part of a counter, hands it every data line on the report thread
// and tells it when the device was opened, when the raw-data settings change
// and when a new data header applies.
//
// Line formats (after the 4-character report id, trailing control characters
// and blanks dropped):
// - data line (modes 0..5): one 27-character field per channel, a separator
//   and the 26-character value text; at most 24 fields (648 characters);
// - raw line (modes 6, 7): one 16-character field per channel, two
//   separators and "T1 T2 T3" (three 4-digit hex words); at most 24 fields
//   (384 characters).
// A field is read only when it lies wholly inside the line, and a line whose
// value texts do not all parse is refused as a whole (code 51) before any
// value is stored, so a bad line never leaves half a sample behind.
//
// Raw mode: each raw line feeds FRawData; when a line ends a raw interval,
// the next line writes the interval's outputs (phase, residual) as one sample
// at the write index W, and the line that ends the following interval
// completes it (W advances). So the rings get one sample per raw interval,
// one line late.
//
// FHR: a channel's factor F (1 = off) scales its measurement down: phases
// around the ideal 10 MHz phase, frequencies around the nominal frequency,
// phase differences by F only while all enabled channels share one factor
// and one nominal frequency.
//
// Threads: as the counter store. FRawData, the FHR factors and the raw-mode
// flags are used under the store's lock; the counts the session and views
// read are atomics. The LRT-count handler and the clock-alarm lookup sit
// behind leaf locks of their own and are called outside them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "data/Tavro_DataManagement.h"
#include "data/Tavro_RawData.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class TQMJ_DataManagement : public TTavro_DataManagement {
 public:
  // Code 5, Count = the new number of digital-input cards.
  using TLRTCountEvent = std::function<void(int32_t code, int32_t count)>;
  // The clock-alarm definitions of the counter session with this index (null
  // when there is none). The sessions layer installs it.
  using TClockAlarmDefsLookup = std::function<std::shared_ptr<TClockAlarmDefs>(int32_t sessionIndex)>;

  static constexpr int32_t kDataFieldLength = 27;
  static constexpr int32_t kDataValueLength = 26;
  static constexpr int32_t kRawFieldLength = 16;
  static constexpr int32_t kRawValueLength = 14;
  static constexpr int32_t kMaxDataLength = kMaxChannels * kDataFieldLength;  // 648
  static constexpr int32_t kMaxRawLength = kMaxChannels * kRawFieldLength;    // 384
  static constexpr int32_t kLRTCards = 8;

  TQMJ_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TQMJ_DataManagement() override;

  // Installs the lookup for every QMJ store (nullptr: none, no definitions).
  static void SetClockAlarmDefsLookup(TClockAlarmDefsLookup lookup);

  // ---- Report extraction (report thread; each takes the store lock) ----
  // One data line of modes 0..5 (report id, then the value fields). True
  // when the line was taken and the after-extraction chain ran. Too long:
  // code 31, the first 24 fields are taken; no complete field, or a report id
  // that is no hex word: code 31 "Transfer error. Data lost: %line%"; a value
  // text that does not parse: code 51. During a PLL error a line of a broken
  // length or of another channel count is refused with an error line.
  bool ExtractData(const std::string& line, int64_t deviceMs);
  // One raw line of modes 6 and 7; the header comes from SetNewHeader. The
  // same length rules with 16-character fields (at most 384 characters).
  // An exception while the previous interval's outputs are taken reaches
  // the caller (the lock is released).
  bool ExtractRawData(const std::string& line, int64_t deviceMs);

  // ---- Device state and events (report thread) ----
  void SetPLLError(bool on);
  bool IsPLLError() override { return FPLLError.load(); }
  // A new data header (from the device or set by the session in raw mode).
  // A change tells the multi-sampler (event 3); a change into a phase mode
  // (0, 1) makes the next line start the phases anew; the raw data restart.
  void SetNewHeader(uint16_t headerWord);
  // The device's data-loss reports: 0x7F21, 0x7FF21, 0x7FF22, 0x7FF24 tell
  // the logs why (event 5); 0x7FF23 changes nothing; every other code
  // restarts the Allan deviation only.
  void DataLoss(int32_t code);
  // The device lost data: counted, the multi-sampler gets event 7, the store
  // is reset.
  void Lost();
  // Re-synchronisation: no channel's next frequency counts; the text goes to
  // the logs (event 5).
  void ReSync(const std::string& text);
  // A device time stamp (in 100 ms); every whole second is counted with the
  // write index of its moment.
  virtual void CheckTimeStamp(int32_t value);

  // ---- Value input (inside the extraction's lock) ----
  // One 26-character field of a data line, by header mode.
  void AddValueString(const std::string& text, int32_t channel);
  virtual void AddPhaseText(const std::string& text, int32_t channel);
  virtual void AddPhaseDifferenceText(const std::string& text, int32_t channel);
  // kHz with either separator; a text that is no number counts as 0 Hz.
  void AddFrequencyText(const std::string& text, int32_t channel);
  // The 14 characters "T1 T2 T3" of one raw field (hex words).
  void AddRawValueString(const std::string& text, int32_t channel);
  void AddPhase(const TTavro_Phase& phase, int32_t channel) override;
  // Held inside 4000..131072000 Hz (NaN passes), then the FHR factor.
  void AddFrequency(int32_t channel, long double value) override;
  void AddPhaseDifference(const TTavro_Phase& phase, int32_t channel) override;
  bool AfterExtractData() override;
  // Raw modes: the strings of one raw line for the multi-sampler (sync time,
  // sync mark, raw column, digital inputs, device time).
  virtual void AddSamplerStringsRawData();
  // The raw words "  T1 T2 T3" of the line's channels, one field each.
  void GenerateSamplerStringRaw(std::string& text) override;

  // ---- Settings and events (counter session) ----
  // Also restarts the raw data (at once, or at the end of an update bracket).
  void SetNom_Frequ(int32_t channel, double value) override;
  // Takes the counter's FHR settings (factor and nominal frequency F1 of the
  // enabled channels, 1.0 for the others); true when anything changed, which
  // resets the store.
  virtual bool AddFHRData(const TFHRSettings& settings);
  long double GetFHRFactor(int32_t channel);
  bool GetFHRUniform();
  void SetRef20MHz(bool on);
  bool GetRef20MHz();
  // Raw interval (ms) and averaging of the raw-data mode; each is passed on
  // only when it changed.
  void SetRawSettings(int32_t rawMs, bool rawAvg);
  int32_t GetRawMs();
  bool GetRawAvg();
  // FHR factors back to 1, no FHR data received, loss count 0, no device
  // time; then the counter store's DeviceOpened (which resets the store).
  void DeviceOpened() override;
  // No digital-input cards, no time stamps, no PLL error, raw data
  // restarted; then the counter store's Reset.
  void Reset() override;
  // At the end of the outermost bracket a pending raw restart runs too.
  void EndUpdate() override;
  void IgnoreFirstPhase() override;
  // Header modes 1, 3 and 5, and mode 6 while the raw data average.
  bool IsAverageMode() override;
  std::shared_ptr<TClockAlarmDefs> GetClockAlarmDefs() override;

  void SetOnLRTCount(TLRTCountEvent handler);

  // ---- Raw-mode sampler strings (QMJ_DataManagementViews.cpp) ----
  // One fixed-width field per channel of the line (26 characters, 22 for
  // frequencies) from the newest 1 ms values of the raw data; empty without
  // channels. Residuals in ns, blank without nominal frequency.
  virtual void GenerateSamplerStringRawPhase(std::string& text);
  virtual void GenerateSamplerStringRawFrequency(std::string& text);
  virtual void GenerateSamplerStringRawPhaseDiff(std::string& text);
  virtual void GenerateSamplerStringRawPhasePre(std::string& text);
  virtual void GenerateSamplerStringRawPhaseRes(std::string& text);

  // ---- Digital inputs and debug reports (report thread) ----
  // A digital-input line: the report id and its separator (5 characters),
  // then per card a separator and 8 hex digits. At most 8 cards are taken;
  // during a PLL error a line of more cards or of another card count is
  // refused (false). A card field that is no hex word refuses the line.
  // A new card count is notified (code 5) after the store's lock is left.
  bool AddLRT(const std::string& text);
  // The newest input word of card 1..8; 0 outside.
  uint32_t GetLRTValue(int32_t card);
  std::string GetLRTString();
  // The counter's debug report 0x7EFF (id, then fields of a separator and 8
  // hex digits): grouped device ms and at most 12 words as hex.
  void AddDebugReport(const std::string& text, int64_t deviceMs);
  void AddDebugReportStruct(const TTavro_ReportStruct& report);
  // The debug text, emptied.
  std::string TakeDebugText();

  // ---- Readers of the views (main thread; each takes the store lock) ----
  // The phase of ChannelNo from ring index StartX on, every block of 256
  // samples relative to its first phase, less the advance of an ideal signal
  // (10000 cycles per ms and 1/256 cycle per sample); PlotX is the position
  // of StartX inside its block. Empty for a channel outside 1..24 or a count
  // outside 1..2048.
  TDoubleArray GetPhaseTrim(int32_t channelNo, int32_t startX, uint8_t plotX, int32_t count);
  // Newest trim of every channel over Span mod 256 samples; empty before the
  // first sample.
  TDoubleArray GetLastPhaseTrims(int32_t span);
  // Average rings (never written by this store: zeros); empty for a channel
  // outside 1..24 or a count outside 1..2048.
  virtual TDoubleArray GetLongAvgValues(bool isVirtual, int32_t channelNo, int32_t startIndex, int32_t count);
  virtual TDoubleArray GetShortAvgValues(bool isVirtual, int32_t channelNo, int32_t startIndex,
                                         int32_t count);
  TDoubleArray GetLastLongAvgValues();
  TDoubleArray GetLastShortAvgValues();
  // Samples from the last device time stamp to the value Back (-1: the
  // newest), counted across the ring's wrap; 0 without time stamp or when the
  // stamp is newer than that value.
  int32_t GetNewCountTimeStamp(int32_t back);
  // Device ms of the newest sample; -1 while the ring is empty.
  int64_t GetLastDeviceMs();
  int64_t GetLastDeviceSec();
  bool IsRawMode();
  static std::string GetRawDataCaption() { return "T1   T2   T3"; }
  // The raw words of channel 0..channel count; empty outside.
  std::string GetRawDataString(int32_t channel);

  int32_t GetLRTCount() const { return FLRTCount.load(); }
  bool GetFHRReceived() const { return FFHRReceived.load(); }
  int32_t GetLostCount() const { return FLostCount.load(); }
  int32_t GetTimeStampCount() const { return FTimeStampCount.load(); }
  int32_t GetTimeStampIndex() const { return FTimeStampIndex.load(); }

 protected:
  // Stores the card count and calls the LRT-count handler (code 5).
  void NotifyLRTCount(int32_t count);
  // FRawData->Reset and the raw-mode flags with it; lock held.
  void ResetRawData();
  // The outputs of the raw interval that the previous line ended, as one
  // sample at W (step one of a raw line); lock held.
  void TakeRawIntervalOutputs(int32_t count);
  // AddValueString and AddPhaseText with the lock already held: every field
  // of a data line takes this road.
  void AddValueStringHeld(const std::string& text, int32_t channel);
  // The lines of a value field that does not convert.
  void ValueStringFailed(const std::string& text, int32_t channel, uint8_t mode,
                         const std::exception& e) const;
  void AddPhaseTextHeld(const std::string& text, int32_t channel);
  // The Allan feeds of one raw-interval sample of n channels.
  void FeedAllanRaw(int32_t n);

  std::atomic<bool> FPLLError{false};
  std::unique_ptr<TTavro_RawData> FRawData;          // under FLock
  std::array<uint32_t, kLRTCards + 1> FLRTValues{};  // cards 1..8; under FLock
  std::atomic<int32_t> FLRTCount{0};
  std::atomic<bool> FFHRReceived{false};
  bool FFHRUniform = true;                // under FLock
  TPerChannel<long double> FFHRFactor{};  // under FLock; 1 = no correction
  std::atomic<int32_t> FTimeStampCount{0};
  std::atomic<int32_t> FTimeStampIndex{-1};
  std::atomic<int32_t> FLostCount{0};
  bool FRawResetPending = false;  // under FLock
  std::string FDebugText;         // under FLock
  // Raw mode, under FLock: the previous line ended a raw interval whose
  // outputs are not taken yet; the sample at W holds such outputs.
  bool FRawOutputsReady = false;
  bool FRawSampleWritten = false;
  bool FRawLineTaken = false;  // the line being extracted fed the raw data

  // The phase texts of the data line being extracted, read once while the
  // line is checked: the adding of the same text takes that reading. Under
  // FLock; Text points into the line, valid while FLinePhasesValid is set.
  struct TLinePhase {
    std::string_view Text;
    TTavro_Phase Phase;
    int Decimals = 0;
    bool Read = false;  // TryCommonStrToPhase took the text
  };
  std::array<TLinePhase, kMaxChannels + 1> FLinePhases{};
  bool FLinePhasesValid = false;
  // The reading of text for channel, when the line's check made it; null otherwise.
  const TLinePhase* LinePhase(const std::string& text, int32_t channel) const;
  // The phase of a value text (the line's reading when it has one) and its
  // decimals into FDecimals; the store's lock is held.
  TTavro_Phase PhaseOfText(const std::string& text, int32_t channel);

 private:
  mutable std::mutex FLRTNoticeLock;  // leaf lock
  TLRTCountEvent FOnLRTCount;
};

}  // namespace zrv
