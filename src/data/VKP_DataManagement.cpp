// VKP store: construction, reset, extraction of the 0x7900 reports, averages
// and calibration. Sampler strings and readers: VKP_DataManagementReaders.cpp.
#include "data/VKP_DataManagement.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"

namespace zrv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint16_t kReceiveBufferLost = 0x7F23;

TFormatSettings LogFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A number of a report in the log number format (either separator accepted).
bool ParseReportNumber(const std::string& text, double& value, const TFormatSettings& fs) {
  return TryStrToFloat(ChangeDecimalSeparator(Trim(text), fs.DecimalSeparator), value, fs);
}

std::string ValuesText(const TChannelValues& values) {
  std::string text;
  for (double value : values) text += FloatToStrGeneral(value) + " ";
  return text;
}

}  // namespace

// TDeferCreate holds back the creation step of the base; BaseCreate runs it as the last action
// here, when the rings exist and the averages are NaN. Calls from a base constructor would not
// reach overrides of this class.
TVKP_DataManagement::TVKP_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TDataManagement(logId, sessionIndex, isCopy, "TVKP_DataManagement", TDeferCreate{}),
      FValueOffset(GetValueOffset()),
      FValueRing(std::make_unique<TRings>()),
      FShortAvgRing(std::make_unique<TRings>()),
      FLongAvgRing(std::make_unique<TRings>()) {
  LogLine(".Create");
  FLastLongAvg.fill(kNaN);
  FLastShortAvg.fill(kNaN);
  for (TRing& ring : *FShortAvgRing) ring.fill(kNaN);
  for (TRing& ring : *FLongAvgRing) ring.fill(kNaN);
  BaseCreate();
}

TVKP_DataManagement::~TVKP_DataManagement() {
  LogLine(".Destroy");
}

// ---- Reset ----

void TVKP_DataManagement::Reset() {
  LogLine(".Reset");
  {
    // This guard covers the fields of this class and is released before BaseReset.
    // SetCalibrationData calls Reset with the calibration lock held, so the order is calibration
    // lock, then store lock.
    auto guard = Guard();
    for (int32_t i = 1; i <= kMaxChannels; ++i) {
      const std::size_t s = Slot(i);
      FLastValue[s] = 0.0;
      (*FValueRing)[s].fill(0.0);
      // 0 tells AddValue to start the smoothing from the next difference.
      FSmoothed[s] = 0.0;
      FLastLongAvg[s] = kNaN;
      FLastShortAvg[s] = kNaN;
      FShortText[s].clear();
      FLongText[s].clear();
    }
  }
  BaseReset();
}

void TVKP_DataManagement::DeviceOpened() {
  LogLine(".DeviceOpened");
  Reset();
}

void TVKP_DataManagement::BufferCleared(uint16_t headerWord) {
  LogLine(".BufferCleared header=" + IntToHexText(headerWord, 4));
  Reset();
  if (headerWord != kReceiveBufferLost) return;
  const char letter = static_cast<char>('A' + FSessionIndex);
  try {
    MultiSamplerLink()->UpdateSession(
        FSessionIndex, GetSessIsCopy(), seText,
        std::string("Source ") + letter + " One or more lines lost due to receive buffer overflow");
  } catch (const std::exception& e) {
    LogErrorLine(std::string(".BufferCleared: multi-sampler failed: ") + e.what());
  }
}

void TVKP_DataManagement::SetDeviceTime(const std::string& text, double value) {
  // Kept for the next StoreSample, which puts the text in slot 9 and gives the number to the
  // server; it has to be set before the line is extracted.
  auto guard = Guard();
  FTimeText = text;
  FTimeValue = value;
}

void TVKP_DataManagement::SetReportArrival(double arrivalUtcMs) {
  auto guard = Guard();
  FArrivalUtcMs = arrivalUtcMs;
}

void TVKP_DataManagement::SetAddLogStrings(bool value) {
  // exchange swaps and returns the old value in one step, so of two threads setting the same value
  // only one logs the change.
  if (FAddLogStrings.exchange(value) == value) return;
  LogLine(std::string(".SetAddLogStrings ") + BoolToStr(value));
}

std::string TVKP_DataManagement::GetServerLine() const {
  auto guard = std::unique_lock(FLock);
  return FServerLine;
}

// ---- Values ----

double TVKP_DataManagement::GetDifference(int32_t input, double value) {
  if (input == 1 || IsInvalid(value)) return 0.0;
  // Reads input 1 at the index now being written, so input 1 of this sample has to be stored
  // first; StoreSample does this by going upwards from 1. A NaN result says that input 1 is
  // unusable.
  const double reference = (*FValueRing)[0][static_cast<std::size_t>(GetWriteIndex(hsNone))];
  return IsInvalid(reference) ? kNaN : value - reference;
}

void TVKP_DataManagement::AddValue(int32_t input, double received, double calibration) {
  FLastChannel.store(input);
  const std::size_t s = Slot(input);
  // An unusable input still writes kInvalidValue to its ring place, or the value of an earlier
  // turn of the ring would stay there.
  double stored = kInvalidValue;
  // A non-finite value of a binary report is as unusable as -9.99.
  if (!IsInvalid(received) && std::isfinite(received)) {
    const double v = received + FValueOffset;
    // The first difference is taken over whole, later ones move the smoothed value by 1/kSmoothing
    // of the distance. With a kSmoothing of 10, 2.0 followed by 3.0 would give 2.1.
    const double d = GetDifference(input, v);
    // Without a valid input 1 there is no difference to follow.
    if (!std::isnan(d))
      FSmoothed[s] = FSmoothed[s] == 0.0 ? d : FSmoothed[s] - (FSmoothed[s] - d) / kSmoothing;
    // Calibration goes into the stored value only; the difference and the smoothed value are
    // formed without it.
    stored = TransformValue(v - calibration);
  }
  FLastValue[s] = stored;
  (*FValueRing)[s][static_cast<std::size_t>(GetWriteIndex(hsNone))] = stored;
}

uint64_t TVKP_DataManagement::CopyCalibration(TChannelValues& calibration) const {
  std::lock_guard lock(FCalibrationLock);
  // Values and generation are read under the lock that SetCalibrationData holds when it changes
  // both, so they belong together.
  calibration = FCalibrationData;
  return FCalibrationGeneration.load();
}

void TVKP_DataManagement::StoreSample(std::span<const double> values, bool newLine, int64_t deviceMs) {
  const auto count = static_cast<int32_t>(values.size());
  TChannelValues calibration{};
  uint64_t generation = CopyCalibration(calibration);
  auto guard = Guard();
  // A calibration change between the copy and the lock reset the store: take
  // the new values (the lock order forbids taking CalibrationLock here).
  while (generation != FCalibrationGeneration.load()) {
    // SetCalibrationData holds the calibration lock while its Reset waits for the store lock;
    // asking for the first while holding the second could deadlock. The loop ends when the copy's
    // generation is still current with the store lock held.
    guard.unlock();
    generation = CopyCalibration(calibration);
    guard.lock();
  }
  if (newLine) {
    // The average strings stay empty until new averages arrive.
    FLongText[0].clear();
    FShortText[0].clear();
  }
  for (int32_t i = 1; i <= count; ++i) AddValue(i, values[Slot(i)], calibration[Slot(i)]);

  if (count != GetChannelCount()) {
    LogLine(": VKPCount=" + std::to_string(count));
    const int32_t old = GetChannelCount();
    // A count that replaces 0 is the first one and is not reported as a change.
    if (BaseSetChannelCount(count) && old > 0) {
      try {
        MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seVKPChannelsChanged, "");
      } catch (const std::exception& e) {
        LogErrorLine(std::string(".ExtractData: multi-sampler failed: ") + e.what());
      }
    }
  }

  if (FAddLogStrings.load()) {
    const std::string s1 = GenerateSamplerStringVKP();
    const std::string s2 = GenerateSamplerStringVKPDiff();
    // Exceptions of the multi-sampler end in this block; the server lines and the advance of the
    // index below still happen.
    try {
      TMultiSamplerStrings strings{};
      strings[0] = s1;
      strings[1] = s2;
      strings[9] = FTimeText;
      MultiSamplerLink()->SetSessionArrival(FSessionIndex, GetSessIsCopy(), FArrivalUtcMs);
      MultiSamplerLink()->BaseAddStrings(FSessionIndex, GetSessIsCopy(), strings, deviceMs);
      if (GetVirtualChannelCount() > 0) {
        TMultiSamplerStrings virtualStrings{};
        virtualStrings[0] = GenerateSamplerVirtualStringVKP();
        virtualStrings[9] = FTimeText;
        MultiSamplerLink()->BaseAddStringsVirtual(FSessionIndex, GetSessIsCopy(), virtualStrings);
      }
    } catch (const std::exception& e) {
      LogErrorLine(std::string(".ExtractData: multi-sampler failed: ") + e.what());
    }
    if (!s1.empty()) {
      FServerLine = s1;
      Multi_TcpServerTakeLogData(FSourceId.load(), s1, 3, FTimeValue);
    }
    if (!s2.empty()) Multi_TcpServerTakeLogData(FSourceId.load(), s2, 4, FTimeValue);
  } else {
    LogLine(": FAddLogStrings=False");
  }
  // Comes last, because AddValue and GetDifference of one sample must use the same write index. It
  // runs with logging switched off too.
  AdvanceIndex(hsNone);
}

bool TVKP_DataManagement::ExtractData(const std::string& text, int64_t deviceMs) {
  FDeviceMs.store(deviceMs);
  // The values start after 5 characters; a text of 5 or fewer has no fields and is stored as a
  // sample of 0 inputs.
  std::string data = text.size() > 5 ? text.substr(5) : std::string();
  // Fields are kFieldWidth long including their separator. A last field without one leaves the
  // length one short, and the division below would drop it: 3 * kFieldWidth - 1 would count as 2
  // fields.
  if (data.size() % kFieldWidth != 0) data += ';';
  if (data.size() > kMaxLineData) {
    BaseAddError(kDataLossCode,
                 "VKP data too long! Truncated to " + std::to_string(kMaxLineData) + " Bytes!");
    data.resize(kMaxLineData);
  }
  const std::size_t count = std::min<std::size_t>(data.size() / kFieldWidth, kMaxChannels);
  // Every field is read before anything is stored: a line with a field that
  // is no number is refused whole.
  const TFormatSettings fs = LogFormat();
  std::array<double, kMaxChannels> values{};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string field = data.substr(i * kFieldWidth, kFieldWidth - 1);
    if (!ParseReportNumber(field, values[i], fs)) {
      LogErrorLine(".ExtractData: input " + std::to_string(i + 1) + " is no number: '" + field +
                   "', line refused");
      return false;
    }
  }
  StoreSample(std::span<const double>(values.data(), count), true, deviceMs);
  return true;
}

bool TVKP_DataManagement::ExtractDataStruct(const TTavro_ReportStruct& report) {
  const int count = report.GetKind() == TTavro_ReportKind::Double ? report.GetValueCount() : 0;
  const TReportDoubles doubles = report.GetDoubles();
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), kMaxChannels);
  // The record carries its own device time: the multi-sampler aligns the
  // sample by it (the kept time of the last text line would be stale).
  const int64_t ms = report.GetMs() >= 0 ? report.GetMs() : FDeviceMs.load();
  StoreSample(std::span<const double>(doubles.data(), n), false, ms);
  return true;
}

// ---- Averages ----

void TVKP_DataManagement::AddAverage(std::span<const double> sums, int32_t count, bool isShort) {
  const std::string name = isShort ? ".AddShort" : ".AddLong";
  LogLine(name + " count=" + std::to_string(count));
  // A count of 0 would put infinity or NaN into the ring.
  if (count < 1) {
    LogErrorLine(name + " count=" + std::to_string(count) + " refused");
    return;
  }
  const TFormatSettings fs = LogFormat();
  const THorizontalScale kind = isShort ? hsShort : hsLong;
  auto guard = Guard();
  TRings& ring = isShort ? *FShortAvgRing : *FLongAvgRing;
  auto& last = isShort ? FLastShortAvg : FLastLongAvg;
  TTexts& texts = isShort ? FShortText : FLongText;
  // Each average kind has its own write index, apart from that of the values; it is moved once at
  // the end, so the inputs of one average share a place.
  const auto w = static_cast<std::size_t>(GetWriteIndex(kind));
  // Inputs beyond the given sums keep what they had. For the others a sum of 30.0 over 10 values
  // gives 3.0.
  const std::size_t inputs = std::min<std::size_t>(sums.size(), kMaxChannels);
  for (std::size_t s = 0; s < inputs; ++s) {
    const double a = sums[s] / count;
    ring[s][w] = a;
    last[s] = a;
    std::string text = FloatToStrFixed(a, 18, 3, fs);
    if (text.size() < static_cast<std::size_t>(kAverageWidth))
      text.insert(0, kAverageWidth - text.size(), ' ');
    texts[s] = text;
    if (isShort) LogLine(".AddShort[" + std::to_string(s + 1) + "]=" + text);
  }
  AdvanceIndex(kind);
}

void TVKP_DataManagement::AddShort(std::span<const double> sums, int32_t count) {
  AddAverage(sums, count, true);
}

void TVKP_DataManagement::AddLong(std::span<const double> sums, int32_t count) {
  AddAverage(sums, count, false);
}

// ---- Calibration ----

bool TVKP_DataManagement::AddCalibration(const std::string& text) {
  std::vector<std::string> parts;
  SplitString(text, ";", parts);
  const TFormatSettings fs = LogFormat();
  TChannelValues values{};
  // Part 0 is the report id, part i the value of input i; input 1 is the
  // reference and always 0.
  for (std::size_t i = 2; i < parts.size() && i <= static_cast<std::size_t>(kMaxChannels); ++i) {
    double value = 0.0;
    if (ParseReportNumber(parts[i], value, fs)) values[i - 1] = value;
  }
  bool changed = false;
  {
    auto guard = Guard();
    // Compared before the overwrite. This only records what the device reported; StoreSample works
    // with the values of SetCalibrationData.
    changed = values != FDeviceCalibration;
    FDeviceCalibration = values;
    FDeviceCalibrationReceived.store(true);
  }
  LogLine(".AddCalibration " + ValuesText(values) + ", changed=" + BoolToStr(changed));
  return changed;
}

bool TVKP_DataManagement::SetCalibrationData(const TChannelValues& values) {
  std::lock_guard lock(FCalibrationLock);
  TChannelValues next = values;
  next[0] = 0.0;  // input 1 is the reference
  // A value that is no number would turn every value of its input into one.
  for (double& value : next) {
    if (!std::isfinite(value)) value = 0.0;
  }
  // Compared after the cleaning: NaN is unequal to itself, so an uncleaned one would count as a
  // change on each call.
  const bool changed = next != FCalibrationData;
  FCalibrationData = next;
  {
    // The copy has a short lock of its own, so GetCalibrationSnapshot does not wait for the Reset
    // below.
    std::lock_guard copyLock(FCalibrationCopyLock);
    FCalibrationCopy = next;
  }
  LogLine(".SetCalibrationData " + ValuesText(next) + ", changed=" + BoolToStr(changed));
  if (changed) {
    // Raised before the reset: a StoreSample that copied the old values then sees the new number
    // once it has the store lock, and copies again.
    FCalibrationGeneration.fetch_add(1);
    Reset();
  }
  return changed;
}

TChannelValues TVKP_DataManagement::GetCalibrationData() const {
  std::lock_guard lock(FCalibrationLock);
  return FCalibrationData;
}

TChannelValues TVKP_DataManagement::GetCalibrationSnapshot() const {
  std::lock_guard lock(FCalibrationCopyLock);
  return FCalibrationCopy;
}

TChannelValues TVKP_DataManagement::GetDeviceCalibrationData() const {
  auto guard = std::unique_lock(FLock);
  return FDeviceCalibration;
}

double TVKP_DataManagement::GetSmoothedValue(int32_t channel) const {
  // Input numbers outside the range give 0, the same as an input without a smoothed value so far.
  if (!ValidInput(channel)) return 0.0;
  auto guard = std::unique_lock(FLock);
  return FSmoothed[Slot(channel)];
}

}  // namespace zrv
