// VKP store: sampler strings, virtual values, value texts, captions and the
// readers of the view windows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "data/VKP_DataManagement.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

namespace {

// Stored invalid values are the number -9.99. RealValue turns them into NaN on the way out, and
// the text functions then turn NaN into "---" or a blank column.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kNoValue = "---";

// The settings are fetched again on each call, so a changed format applies from the next string
// on. Without a settings object the default format is used.
TFormatSettings LogFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

TFormatSettings WinFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsWin() : DefaultFormatSettings();
}

// Pads only and never cuts: "12.34" at width 15 gets ten leading blanks, while a text longer than
// the width comes back whole.
std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// 2 decimals, right-aligned in one sampler column.
std::string Column(double value, const TFormatSettings& fs) {
  return PadLeft(FloatToStrFixed(value, 15, 2, fs), TVKP_DataManagement::kValueWidth);
}

// The ring kind that holds a reader kind: values for 0 and 1, short
// averages for 2, long averages for 3.
THorizontalScale RingOfKind(int32_t kind) {
  // Each ring kind has a write index of its own, so the newest entry of an average must be looked
  // up with the average's ring kind. Any other kind falls through to the value ring.
  if (kind == TVKP_DataManagement::vtShortAverage) return hsShort;
  if (kind == TVKP_DataManagement::vtLongAverage) return hsLong;
  return hsNone;
}

}  // namespace

// ---- Sampler strings (store lock held by the extraction) ----

std::string TVKP_DataManagement::GenerateSamplerStringVKP() {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  std::string text;
  // Invalid inputs are not blanked here; they appear as the stored -9.99, so each input keeps its
  // column.
  for (int32_t i = 1; i <= GetChannelCount(); ++i) text += Column(FLastValue[Slot(i)], fs);
  LogLine(".GenerateSamplerStringVKP=" + text);
  return text;
}

std::string TVKP_DataManagement::GenerateSamplerStringVKPDiff() {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  // Input 1 is the reference. With input 1 at 5.00 and input 3 at 7.25, column 3 shows 2.25, and
  // column 1 shows 0.00 as long as input 1 is valid.
  const double reference = FLastValue[0];
  std::string text;
  for (int32_t i = 1; i <= GetChannelCount(); ++i) {
    const double value = FLastValue[Slot(i)];
    // A difference to an invalid input 1 means nothing either.
    const bool invalid = IsInvalid(value) || IsInvalid(reference);
    text += Column(invalid ? kInvalidValue : value - reference, fs);
  }
  return text;
}

std::string TVKP_DataManagement::GenerateSamplerVirtualStringVKP() {
  const int32_t count = GetVirtualChannelCount();
  if (count <= 0) return {};
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  // The extraction calls this before it advances the ring, so the sample being stored still sits
  // at the write index itself. The view readers run after the advance and therefore step one back;
  // doing that here would log the previous sample.
  const int32_t w = GetWriteIndex(hsNone);
  std::string text;
  for (int32_t v = 1; v <= count; ++v) {
    const double value = GetVirtualValue(vtInterval, v, w);
    // The blanks are exactly one column wide, so the virtual channels after an invalid one stay
    // aligned.
    text += std::isnan(value) ? std::string(kValueWidth, ' ') : Column(value, fs);
  }
  LogLine(".GenerateSamplerVirtualStringVKP=" + text);
  return text;
}

std::string TVKP_DataManagement::AverageString(const TTexts& texts) {
  auto guard = Guard();
  const int32_t count = GetChannelCount();
  // The text of input 1 decides for the whole block: while it is empty no average string is
  // produced, even if other inputs still hold texts. Its length also sets the width of every
  // column below.
  if (texts[0].empty() || count <= 0) return {};
  const char separator = LogFormat().DecimalSeparator;
  const std::size_t width = texts[0].size();
  std::string text;
  for (int32_t i = 1; i <= count; ++i) {
    // An input without an average yet keeps its column blank.
    std::string item = ChangeDecimalSeparator(texts[Slot(i)], separator);
    item = PadLeft(item, width);
    // After the padding this only matters for a text longer than that of input 1: its end is cut
    // so that the columns keep one width.
    item.resize(width, ' ');
    text += item;
  }
  return text;
}

std::string TVKP_DataManagement::GenerateSamplerStringLongAvg() {
  return AverageString(FLongText);
}

std::string TVKP_DataManagement::GenerateSamplerStringShortAvg() {
  return AverageString(FShortText);
}

// ---- Virtual values ----

double TVKP_DataManagement::RealValue(int32_t kind, int32_t input, std::size_t index) const {
  // Input and index are used unchecked, so the caller must pass an input of 1..24 and an index
  // already wrapped into the ring.
  switch (kind) {
    case vtInterval: {
      const double value = (*FValueRing)[Slot(input)][index];
      return IsInvalid(value) ? kNaN : value;
    }
    case vtDifference: {
      const double value = (*FValueRing)[Slot(input)][index];
      // The reference is read at the same ring index, so both values belong to one sample.
      const double reference = (*FValueRing)[0][index];
      return IsInvalid(value) || IsInvalid(reference) ? kNaN : value - reference;
    }
    case vtShortAverage:
      // Averages are returned as stored, without the -9.99 test: they are averages of differences,
      // where -12.5 is an ordinary value. NaN marks a missing one.
      return (*FShortAvgRing)[Slot(input)][index];
    case vtLongAverage:
      return (*FLongAvgRing)[Slot(input)][index];
    default:
      return kNaN;
  }
}

double TVKP_DataManagement::GetVirtualValue(int32_t kind, int32_t virtualChannel, int32_t index) {
  auto guard = Guard();
  // The mask folds the index into the ring, so the element access in RealValue stays within
  // bounds.
  const std::size_t j = static_cast<std::size_t>(index & kRingMask);
  return VirtualSum(virtualChannel, [&](int32_t input) { return RealValue(kind, input, j); });
}

// ---- Value texts and captions ----

std::string TVKP_DataManagement::GetValueString(int32_t type, int32_t channel) {
  auto guard = Guard();
  // The check comes before Slot, which would turn channel 0 into a huge array index.
  if (channel < 1 || channel > GetChannelCount()) return {};
  const TFormatSettings fs = WinFormat();
  const std::size_t s = Slot(channel);
  switch (type) {
    case vtInterval:
      return IsInvalid(FLastValue[s]) ? kNoValue : FloatToStrFixed(FLastValue[s], 15, 2, fs);
    case vtDifference:
      if (IsInvalid(FLastValue[s]) || IsInvalid(FLastValue[0])) return kNoValue;
      return FloatToStrFixed(FLastValue[s] - FLastValue[0], 15, 2, fs);
    case vtShortAverage:
      return std::isnan(FLastShortAvg[s]) ? kNoValue : FloatToStrFixed(FLastShortAvg[s], 18, 2, fs);
    case vtLongAverage:
      return std::isnan(FLastLongAvg[s]) ? kNoValue : FloatToStrFixed(FLastLongAvg[s], 18, 2, fs);
    default:
      return {};
  }
}

std::string TVKP_DataManagement::GetVirtualValueString(int32_t kind, int32_t virtualChannel) {
  // An unknown kind has to be refused here; further down it would yield NaN and show as "---"
  // instead of an empty text.
  if (kind < vtInterval || kind > vtLongAverage) return {};
  if (virtualChannel < 1 || virtualChannel > GetVirtualChannelCount()) return {};
  auto guard = Guard();
  // The write index names the slot to be filled next, so the newest entry lies one before it. At
  // write index 0 that is 2047, the last slot of the ring.
  const int32_t newest = WrapIndex(GetWriteIndex(RingOfKind(kind)), -1);
  const double value = GetVirtualValue(kind, virtualChannel, newest);
  if (std::isnan(value)) return kNoValue;
  return FloatToStrFixed(value, kind <= vtDifference ? 15 : 18, 2, WinFormat());
}

std::string TVKP_DataManagement::GetCaption(int32_t type) const {
  switch (type) {
    case vtInterval:
      return "Time Interval [ns]";
    case vtDifference:
      return "Time Interval Difference [ns]";
    case vtShortAverage:
      return "Time Interval Diff. Short Average [ns]";
    case vtLongAverage:
      return "Time Interval Diff. Long Average [ns]";
    default:
      return {};
  }
}

bool TVKP_DataManagement::IsValueTypeAvailable(int32_t type) const {
  if (type == vtInterval) return GetChannelCount() >= 1;
  // A difference needs a second input beside the reference, input 1.
  if (type >= vtDifference && type <= vtLongAverage) return GetChannelCount() >= 2;
  return false;
}

// ---- Readers ----

template <class ValueOf>
void TVKP_DataManagement::FillSeries(TDoubleArray& values, int32_t start, int32_t count, ValueOf valueOf) {
  values.resize(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    // With start 2046 and count 4 the indices read are 2046, 2047, 0 and 1.
    values[static_cast<std::size_t>(k)] = valueOf(static_cast<std::size_t>(WrapIndex(start, k)));
  }
}

void TVKP_DataManagement::GetValues(TDoubleArray& values, bool isVirtual, int32_t channel, int32_t start,
                                    int32_t count) {
  // Cleared before the checks, so a refused request leaves an empty array and not the caller's
  // earlier values.
  values.clear();
  // The limit of 24 applies to virtual rows as well. A count above 2048 would run round the ring
  // and deliver samples twice.
  if (!ValidInput(channel) || count < 1 || count > kRingSize) return;
  // Held over the whole series, so no new sample can overwrite slots between two reads.
  auto guard = Guard();
  if (isVirtual) {
    FillSeries(values, start, count, [&](std::size_t j) {
      return VirtualSum(channel, [&](int32_t input) { return RealValue(vtDifference, input, j); });
    });
  } else {
    FillSeries(values, start, count, [&](std::size_t j) { return RealValue(vtDifference, channel, j); });
  }
}

void TVKP_DataManagement::GetShortAvgValues(TDoubleArray& values, bool isVirtual, int32_t channel,
                                            int32_t start, int32_t count) {
  values.clear();
  if (!ValidInput(channel) || count < 1 || count > kRingSize) return;
  // The start index counts in the short-average ring, which advances separately from the value
  // ring.
  auto guard = Guard();
  FillSeries(values, start, count, [&](std::size_t j) {
    if (!isVirtual) return RealValue(vtShortAverage, channel, j);
    return VirtualSum(channel, [&](int32_t input) { return RealValue(vtShortAverage, input, j); });
  });
}

void TVKP_DataManagement::GetLongAvgValues(TDoubleArray& values, bool isVirtual, int32_t channel,
                                           int32_t start, int32_t count) {
  values.clear();
  if (!ValidInput(channel) || count < 1 || count > kRingSize) return;
  auto guard = Guard();
  FillSeries(values, start, count, [&](std::size_t j) {
    if (!isVirtual) return RealValue(vtLongAverage, channel, j);
    return VirtualSum(channel, [&](int32_t input) { return RealValue(vtLongAverage, input, j); });
  });
}

void TVKP_DataManagement::LastOfKind(TDoubleArray& values, bool isVirtual, int32_t kind) {
  values.clear();
  const int32_t count = isVirtual ? GetVirtualChannelCount() : GetChannelCount();
  auto guard = Guard();
  // Determined once under the lock, so all channels are read at the same ring position.
  const auto newest = static_cast<std::size_t>(WrapIndex(GetWriteIndex(RingOfKind(kind)), -1));
  // A negative count would become a huge size in the cast; it gives an empty array instead.
  values.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int32_t i = 1; i <= count; ++i) {
    values[Slot(i)] = isVirtual ? VirtualSum(i, [&](int32_t input) { return RealValue(kind, input, newest); })
                                : RealValue(kind, i, newest);
  }
}

void TVKP_DataManagement::GetLastValues(TDoubleArray& values, bool isVirtual) {
  // Delivers differences, as GetValues does, so a valid input 1 reads 0 here and not its interval.
  LastOfKind(values, isVirtual, vtDifference);
}

void TVKP_DataManagement::GetLastShortAvgValues(TDoubleArray& values, bool isVirtual) {
  LastOfKind(values, isVirtual, vtShortAverage);
}

void TVKP_DataManagement::GetLastLongAvgValues(TDoubleArray& values, bool isVirtual) {
  LastOfKind(values, isVirtual, vtLongAverage);
}

}  // namespace zrv
