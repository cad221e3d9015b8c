// Data store of the VKP part of a counter: the time-interval values (ns) of
// up to 24 inputs measured against input 1. The counter session owns one
// beside its QMJ store and shares it with its copy, which shows the VKP part
// in windows of its own; the copy marks the store as the copy's
// (BaseSetSessIsCopy) for as long as it lives.
//
// Per sample the store subtracts each input's calibration, keeps rings of
// values and of short and long averages (24 inputs x 2048 each, allocated
// once with the store), follows a smoothed difference of every input to
// input 1 (the proposal of calibration values), evaluates the VKP virtual
// channels and hands value strings to the multi-sampler and the source's
// local TCP server (log types 3 and 4).
//
// Entry points of the report evaluation (report thread): SetDeviceTime before
// each report, then ExtractData for a "7900;" line or ExtractDataStruct for
// its record twin; BufferCleared for 0x7022 and 0x7F23; AddCalibration for
// 0x7901. None of them throws for bad report contents: an unusable report
// gives false and an error line, and leaves the store as it was.
//
// Threads and locks:
// - The store lock (base, re-entrant) guards the rings, the last values and
//   texts, the device calibration and the time texts. Views take it around
//   their reads (Lock/Unlock) and every reader takes it again.
// - CalibrationLock guards the calibration in use. Lock order: CalibrationLock
//   before the store lock. Only SetCalibrationData holds both (it resets the
//   store inside CalibrationLock); extraction copies the calibration before
//   it takes the store lock. So nobody may call ExtractData,
//   ExtractDataStruct, SetCalibrationData or GetCalibrationData while holding
//   the store lock.
// - A calibration change bumps a generation number inside CalibrationLock
//   before the reset; an extraction that finds it changed once it holds the
//   store lock takes the calibration again, so no sample calibrated with the
//   old values lands in the freshly reset store.
// - The multi-sampler and the local server are called under the store lock
//   (their locks come after it). A failing multi-sampler is logged and never
//   stops the sample.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "data/App_DataManagement.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class TVKP_DataManagement : public TDataManagement {
 public:
  // A received value at or below this is invalid; invalid values are stored
  // as this value.
  static constexpr double kInvalidValue = -9.99;
  // Fields of a "7900;" line: 13 characters and a separator.
  static constexpr std::size_t kFieldWidth = 14;
  static constexpr std::size_t kMaxLineData = kFieldWidth * kMaxChannels;  // 336
  // Widths of the sampler columns and of the average texts.
  static constexpr int kValueWidth = 15;
  static constexpr int kAverageWidth = 26;
  // Smoothing of the difference to input 1: 1/30 of the new difference.
  static constexpr double kSmoothing = 30.0;
  // Code of the error notice of an over-long line.
  static constexpr int32_t kDataLossCode = 31;

  // Value types of the readers and captions.
  enum TValueType : int32_t { vtInterval = 0, vtDifference = 1, vtShortAverage = 2, vtLongAverage = 3 };

  TVKP_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TVKP_DataManagement() override;

  // ---- Virtual operations ----
  // Empties the rings, last values, averages and smoothed differences, then
  // the base.
  void Reset() override;
  // Input minus input 1 at the current write index; 0 for input 1 and for an
  // invalid value; NaN while input 1 is invalid (no difference to follow).
  virtual double GetDifference(int32_t input, double value);
  // The calibrated value as stored (unchanged here).
  virtual double TransformValue(double value) { return value; }
  // Added to every received value (0 here).
  virtual double GetValueOffset() const { return 0.0; }
  // One short or long average per input (sums[i - 1] / count, inputs up to
  // 24); a count below 1 is refused with an error line.
  virtual void AddShort(std::span<const double> sums, int32_t count);
  virtual void AddLong(std::span<const double> sums, int32_t count);
  virtual std::string GenerateSamplerStringLongAvg();
  virtual std::string GenerateSamplerStringShortAvg();
  // Newest value per input, 2 decimals, 15 characters each.
  virtual std::string GenerateSamplerStringVKP();
  // Newest difference to input 1 per input; an invalid value as -9.99.
  virtual std::string GenerateSamplerStringVKPDiff();
  // Virtual values (kind 0) of the current sample; 15 blanks when invalid.
  virtual std::string GenerateSamplerVirtualStringVKP();
  // A report line "7900;" + 14-character fields, device time in ms. False
  // (nothing stored) when a field is not a number.
  virtual bool ExtractData(const std::string& text, int64_t deviceMs);
  // The record twin: the record's doubles (at most 24). The kept device
  // time stays; the sampler gets the record's own.
  virtual bool ExtractDataStruct(const TTavro_ReportStruct& report);
  // Readers (store lock): values from ring index start on, wrapping at 2048.
  // Empty for a channel outside 1..24, a count outside 1..2048. Differences
  // to input 1 (virtual: kind 1), or the short / long averages (virtual:
  // kinds 2 / 3); NaN where a value is invalid.
  virtual void GetValues(TDoubleArray& values, bool isVirtual, int32_t channel, int32_t start, int32_t count);
  virtual void GetShortAvgValues(TDoubleArray& values, bool isVirtual, int32_t channel, int32_t start,
                                 int32_t count);
  virtual void GetLongAvgValues(TDoubleArray& values, bool isVirtual, int32_t channel, int32_t start,
                                int32_t count);
  // One value per channel 1..channel count (virtual: 1..virtual count) at
  // the newest index of the ring kind.
  virtual void GetLastValues(TDoubleArray& values, bool isVirtual);
  // Captions of the value types 0..3; empty for others.
  virtual std::string GetCaption(int32_t type) const;
  // Type 0 with at least one input, types 1..3 with at least two.
  virtual bool IsValueTypeAvailable(int32_t type) const;
  // The device was (re)opened: the store is reset.
  virtual void DeviceOpened();

  // ---- Further readers ----
  void GetLastShortAvgValues(TDoubleArray& values, bool isVirtual);
  void GetLastLongAvgValues(TDoubleArray& values, bool isVirtual);
  // Newest value of a type for channel 1..channel count in the window format;
  // "---" for an invalid value or a missing average, empty outside.
  std::string GetValueString(int32_t type, int32_t channel);
  // Newest virtual value of a kind 0..3 for 1..virtual count; "---" when
  // invalid, empty outside.
  std::string GetVirtualValueString(int32_t kind, int32_t virtualChannel);
  // Virtual value (kind 0..3) of row v at ring index; NaN when invalid.
  double GetVirtualValue(int32_t kind, int32_t virtualChannel, int32_t index);

  // ---- Calibration ----
  // A 0x7901 line: report id, then one value per input (input 1 is always 0).
  // True when the device calibration changed.
  bool AddCalibration(const std::string& text);
  // The calibration in use (values[i - 1] for input i, input 1 forced to 0);
  // true when it changed, and then the store is reset.
  bool SetCalibrationData(const TChannelValues& values);
  TChannelValues GetCalibrationData() const;
  // The same values under a leaf lock of their own: for readers that may
  // hold a store's or the multi-sampler's lock (the log-file header).
  TChannelValues GetCalibrationSnapshot() const;
  TChannelValues GetDeviceCalibrationData() const;
  bool GetDeviceCalibrationReceived() const { return FDeviceCalibrationReceived.load(); }
  // Smoothed difference of the input to input 1; 0 outside 1..24.
  double GetSmoothedValue(int32_t channel) const;

  // ---- Report context ----
  // 0x7022 / 0x7F23: the store is reset; 0x7F23 also tells the multi-sampler.
  void BufferCleared(uint16_t headerWord);
  // The session's device date-time as text (for the logs) and as value (for
  // the local server), set before each extraction.
  void SetDeviceTime(const std::string& text, double value);
  // When the report about to be extracted was read from its device (UTC ms,
  // NaN unknown).
  void SetReportArrival(double arrivalUtcMs);
  void SetAddLogStrings(bool value);
  bool GetAddLogStrings() const { return FAddLogStrings.load(); }
  // The session's source number (for the source's local TCP server).
  void SetSourceId(int32_t sourceId) { FSourceId.store(sourceId); }
  int32_t GetSourceId() const { return FSourceId.load(); }
  int64_t GetDeviceMs() const { return FDeviceMs.load(); }
  int32_t GetLastChannel() const { return FLastChannel.load(); }
  std::string GetServerLine() const;
  double GetInvalidValue() const { return kInvalidValue; }

 protected:
  using TRing = std::array<double, kRingSize>;
  using TRings = std::array<TRing, kMaxChannels>;  // [input - 1][index]
  using TTexts = std::array<std::string, kMaxChannels>;

  static std::size_t Slot(int32_t input) { return static_cast<std::size_t>(input - 1); }
  static bool ValidInput(int32_t input) { return input >= 1 && input <= kMaxChannels; }
  static bool IsInvalid(double value) { return !(value > kInvalidValue); }

  // Store lock held: one received value of input i with calibration c.
  void AddValue(int32_t input, double received, double calibration);
  // The values of one sample under the store lock, then the chain (channel
  // count, strings, server, ring advance). NewLine (a text line) also
  // empties the average texts of input 1; deviceMs goes to the sampler.
  void StoreSample(std::span<const double> values, bool newLine, int64_t deviceMs);
  // Copies the calibration and its generation under CalibrationLock.
  uint64_t CopyCalibration(TChannelValues& calibration) const;
  void AddAverage(std::span<const double> sums, int32_t count, bool isShort);
  std::string AverageString(const TTexts& texts);
  // A series reader: value(channel or row, ring index) for count indices.
  template <class ValueOf>
  void FillSeries(TDoubleArray& values, int32_t start, int32_t count, ValueOf valueOf);
  void LastOfKind(TDoubleArray& values, bool isVirtual, int32_t kind);
  // Store lock held: a real input's value of a reader kind at ring index.
  double RealValue(int32_t kind, int32_t input, std::size_t index) const;

  std::atomic<bool> FAddLogStrings{false};
  std::atomic<int32_t> FSourceId{-1};
  const double FValueOffset;
  // Under the store lock:
  std::array<double, kMaxChannels> FSmoothed{};
  TChannelValues FDeviceCalibration{};
  std::atomic<bool> FDeviceCalibrationReceived{false};
  std::atomic<int64_t> FDeviceMs{-1};
  std::string FTimeText;
  double FTimeValue = 0.0;
  double FArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
  std::string FServerLine;
  std::atomic<int32_t> FLastChannel{0};
  std::array<double, kMaxChannels> FLastValue{};
  std::array<double, kMaxChannels> FLastLongAvg{};
  std::array<double, kMaxChannels> FLastShortAvg{};
  std::unique_ptr<TRings> FValueRing;
  std::unique_ptr<TRings> FShortAvgRing;
  std::unique_ptr<TRings> FLongAvgRing;
  TTexts FShortText;
  TTexts FLongText;
  // Under CalibrationLock:
  mutable std::mutex FCalibrationLock;
  TChannelValues FCalibrationData{};
  // Copy of FCalibrationData, written inside CalibrationLock; leaf lock.
  mutable std::mutex FCalibrationCopyLock;
  TChannelValues FCalibrationCopy{};
  std::atomic<uint64_t> FCalibrationGeneration{0};
};

}  // namespace zrv
