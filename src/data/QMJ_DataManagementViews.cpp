// QMJ store: the raw-mode strings for the multi-sampler, the digital-input
// cards, the device debug text and the readers of the view windows.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Phase.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

namespace {

// Widths of one channel's field in the raw-mode sampler strings. Fields follow each other without
// a delimiter, so a column is found by its position alone: field c of a phase string starts at 26
// x (c - 1).
constexpr std::size_t kPhaseField = 26;
constexpr std::size_t kFrequencyField = 22;
// One field of a digital-input or debug line: a separator and 8 hex digits.
constexpr std::size_t kWordField = 9;
// The 4-character report id plus one separator. Each card field then brings a separator of its
// own, so two cards need 5 + 2 x 9 = 23 characters.
constexpr std::size_t kLRTIdLength = 5;
constexpr std::size_t kDebugIdLength = 4;
constexpr int32_t kMaxDebugWords = 12;
// Samples per trim block. It must stay equal to the range of the uint8_t plotX (0..255) that
// GetPhaseTrim takes, because the block change there tests for exactly this value.
constexpr int32_t kTrimBlock = 256;
// Cycles per ms of the ideal signal of a phase trim.
constexpr int64_t kTrimCyclesPerMs = 10000;

// Without a settings object the default format is used, so the strings can be built at any time.
TFormatSettings LogFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

// A field of a raw string: a leading blank, cut or padded to width.
std::string RawField(const std::string& text, std::size_t width) {
  // The blank goes in before the width is checked, so neighbouring fields stay apart even when
  // full. The price is paid at the right end: a 26-character text without a leading blank grows to
  // 27 and loses its last character.
  std::string field = (!text.empty() && text[0] != ' ') ? " " + text : text;
  if (field.size() >= width) return field.substr(0, width);
  return std::string(width - field.size(), ' ') + field;
}

// The 8 hex digits of field k (1-based) of text; none when the field is not
// wholly inside the text or holds anything but hex digits.
std::optional<uint32_t> WordField(std::string_view text, std::size_t k) {
  // Skips the separator of each field without checking it: field 1 has its digits at 1..8, field 2
  // at 10..17.
  const std::size_t pos = kWordField * (k - 1) + 1;
  if (pos + 8 > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(pos, 8)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    // Exactly 8 digits are read, so the value fills 32 bits at most and cannot overflow.
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

std::string DebugHead(int64_t deviceMs) {
  // -1 stands for no device time. The head is then empty and the debug text begins directly with
  // the ';' of its first word.
  if (deviceMs == -1) return {};
  std::string head = IntToGroupedStr(deviceMs, '.');
  if (head.size() < 9) head.insert(0, 9 - head.size(), ' ');
  return head;
}

std::string HexWord(uint32_t word) {
  // The cast only changes the type for the formatter; words from 80000000 up keep their bit
  // pattern.
  return IntToHexText(static_cast<int32_t>(word), 8);
}

// The ideal advance of k samples: k x 10000 x interval whole cycles and
// k/256 of a cycle.
TTavro_Phase TrimRamp(int32_t k, int32_t intervalMs) {
  // k is widened before the multiplication because the product can leave 32 bits: k = 255 at an
  // interval of 1000 ms gives 2,550,000,000 cycles. At k = 128 and 1 ms the ramp is 1,280,000
  // cycles and 0.5 of a cycle.
  return PhaseMake(static_cast<int64_t>(k) * kTrimCyclesPerMs * intervalMs,
                   static_cast<double>(k) / kTrimBlock);
}

double TrimValue(const TTavro_Phase& phase, const TTavro_Phase& reference, const TTavro_Phase& ramp) {
  // Both subtractions are done on phases, and the conversion to double comes last. The large
  // whole-cycle counts cancel first, so the small remainder does not lose digits to them.
  TTavro_Phase diff = PhaseSub(phase, reference);
  PhaseNormalize(diff);
  TTavro_Phase trimmed = PhaseSub(diff, ramp);
  PhaseNormalize(trimmed);
  return PhaseToDouble(trimmed);
}

bool ValidCount(int32_t count) {
  return count >= 1 && count <= TDataManagement::kRingSize;
}

}  // namespace

// ---- Raw-mode sampler strings ----

namespace {

// One field per channel 1..n from value(c); logged with the tag.
template <class F>
void RawString(std::string& text, int32_t n, std::size_t width, F value) {
  // The caller's old text is replaced, not extended; with n = 0 it stays empty.
  text.clear();
  for (int32_t c = 1; c <= n; ++c) text += RawField(value(c), width);
}

}  // namespace

// The lock is held for the whole string, so the channel count, the decimals and the raw values
// belong to the same moment. The other raw-mode generators below do the same.
void TQMJ_DataManagement::GenerateSamplerStringRawPhase(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  RawString(text, FReportChannelCount, kPhaseField,
            [&](int32_t c) { return FormatPhase(FRawData->GetPhase(c), FDecimals[c], fs); });
  LogLine(".GenerateSamplerStringRawPhase=" + text);
}

void TQMJ_DataManagement::GenerateSamplerStringRawFrequency(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  // Nine integer digits, the point and 11 decimals make 21 characters, so a frequency of some 100
  // MHz still has room for the leading blank in its 22.
  RawString(text, FReportChannelCount, kFrequencyField,
            [&](int32_t c) { return FormatFixed(FRawData->GetFrequency(c), 22, 11, fs); });
  LogLine(".GenerateSamplerStringRawFrequency=" + text);
}

void TQMJ_DataManagement::GenerateSamplerStringRawPhaseDiff(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  RawString(text, FReportChannelCount, kPhaseField,
            [&](int32_t c) { return FormatPhase(FRawData->GetPhaseDiff(c), FDecimals[c], fs); });
  LogLine(".GenerateSamplerStringRawPhaseDiff=" + text);
}

void TQMJ_DataManagement::GenerateSamplerStringRawPhasePre(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  RawString(text, FReportChannelCount, kPhaseField,
            [&](int32_t c) { return FormatPhase(FRawData->GetPhasePrevDiff(c), FDecimals[c], fs); });
  LogLine(".GenerateSamplerStringRawPhasePre=" + text);
}

void TQMJ_DataManagement::GenerateSamplerStringRawPhaseRes(std::string& text) {
  auto guard = Guard();
  const TFormatSettings fs = LogFormat();
  RawString(text, FReportChannelCount, kPhaseField, [&](int32_t c) {
    const double nominal = Nom_Frequ[c];
    // Avoids a division by zero. The blank field has the full width so that the channels after it
    // keep their columns.
    if (nominal == 0) return std::string(kPhaseField, ' ');
    // Cycles divided by Hz give seconds, and 1e12 / 1000 turns them into ns: a residual of 0.01
    // cycle at 10 MHz is 0.01 / 1e7 s = 1 ns.
    const double ns = PhaseToDouble(FRawData->GetResidual(c)) / nominal * 1e12 / 1000;
    const std::string value = FloatToStrFixed(ns, 18, 5, fs);
    return value.size() >= kPhaseField ? value : std::string(kPhaseField - value.size(), ' ') + value;
  });
  LogLine(".GenerateSamplerStringRawPhaseRes=" + text);
}

// ---- Digital inputs ----

bool TQMJ_DataManagement::AddLRT(const std::string& text) {
  const std::string body = text.size() > kLRTIdLength ? text.substr(kLRTIdLength) : std::string();
  // Only whole fields count; a shorter rest at the end of the line is dropped by the integer
  // division.
  auto n = static_cast<int32_t>(body.size() / kWordField);
  const bool pllError = IsPLLError();
  const std::string invalid = ".AddLRT invalid LRTCount" + std::to_string(n) + " -> ";
  // Too many cards is handled in two ways: during a PLL error the line is refused and only its
  // text is kept, otherwise the first 8 cards are taken and the rest is ignored.
  if (n > kLRTCards) {
    if (pllError) {
      LogErrorLine(invalid + "ignore during PLL error");
      auto guard = Guard();
      FLRTString = body;
      return false;
    }
    LogErrorLine(invalid + std::to_string(kLRTCards));
    n = kLRTCards;
  }
  // The words are collected here first and copied to FLRTValues only when all of them parsed, so a
  // bad third card does not leave cards 1 and 2 changed.
  std::array<uint32_t, kLRTCards + 1> values{};
  for (int32_t k = 1; k <= n; ++k) {
    const auto word = WordField(body, static_cast<std::size_t>(k));
    if (!word) {
      // A garbled line must not set inputs that were never reported.
      LogErrorLine(".AddLRT invalid card " + std::to_string(k) + ": " + body);
      return false;
    }
    values[static_cast<std::size_t>(k)] = *word;
  }
  {
    // The scope ends the lock before the count is compared and notified. Only cards 1..n are
    // written; entries above n keep what they held.
    auto guard = Guard();
    FLRTString = body;
    for (int32_t k = 1; k <= n; ++k)
      FLRTValues[static_cast<std::size_t>(k)] = values[static_cast<std::size_t>(k)];
  }
  // An unchanged count ends here, so the handler hears of changes only and not of each line.
  if (n == FLRTCount.load()) return true;
  if (pllError) {
    LogErrorLine(".AddLRT invalid LRTCount" + std::to_string(n) + " -> ignore during PLL error");
    return false;
  }
  LogLine(": LRTCount=" + std::to_string(n));
  // Runs without the store's lock, so the handler may call readers such as GetLRTValue that take
  // it.
  NotifyLRTCount(n);
  return true;
}

uint32_t TQMJ_DataManagement::GetLRTValue(int32_t card) {
  // Index 0 of the array is unused. The 0 returned for an invalid card is also a possible input
  // word, so a caller that must tell them apart checks the card against GetLRTCount.
  if (card < 1 || card > kLRTCards) return 0;
  auto guard = Guard();
  return FLRTValues[static_cast<std::size_t>(card)];
}

std::string TQMJ_DataManagement::GetLRTString() {
  auto guard = Guard();
  return FLRTString;
}

// ---- Debug reports ----

void TQMJ_DataManagement::AddDebugReport(const std::string& text, int64_t deviceMs) {
  const std::string body = text.size() > kDebugIdLength ? text.substr(kDebugIdLength) : std::string();
  std::string debug = DebugHead(deviceMs);
  // Here the id is 4 characters and the separator after it belongs to the first field: a line of 4
  // + 27 characters holds 3 words. Words after the twelfth are ignored.
  const auto words = std::min<int32_t>(static_cast<int32_t>(body.size() / kWordField), kMaxDebugWords);
  for (int32_t k = 1; k <= words; ++k) {
    const auto word = WordField(body, static_cast<std::size_t>(k));
    if (!word) {
      LogErrorLine(".AddDebugReport invalid word " + std::to_string(k) + ": " + body);
      // Unlike a digital-input line, a debug line is not refused: the words before the bad one are
      // kept and stored with the time.
      break;
    }
    debug += ";" + HexWord(*word);
  }
  // The text is built before the lock is taken; time and text then change together. A text not yet
  // taken is overwritten.
  auto guard = Guard();
  FDeviceMs = deviceMs;
  FDebugText = std::move(debug);
}

void TQMJ_DataManagement::AddDebugReportStruct(const TTavro_ReportStruct& report) {
  const int64_t deviceMs = report.GetMs();
  std::string debug = DebugHead(deviceMs);
  const TReportInt32s values = report.GetInt32s();
  // The smallest of the three limits applies, so a reported count larger than the value array
  // never leads to a read past its end.
  const int32_t words =
      std::min<int32_t>({report.GetValueCount(), kMaxDebugWords, static_cast<int32_t>(values.size())});
  for (int32_t k = 0; k < words; ++k)
    debug += ";" + HexWord(static_cast<uint32_t>(values[static_cast<std::size_t>(k)]));
  auto guard = Guard();
  FDeviceMs = deviceMs;
  FDebugText = std::move(debug);
}

std::string TQMJ_DataManagement::TakeDebugText() {
  auto guard = Guard();
  // Reading and emptying happen under one lock, so a text is handed out once and a report arriving
  // in between is not lost.
  return std::exchange(FDebugText, std::string());
}

// ---- Readers ----

TDoubleArray TQMJ_DataManagement::GetPhaseTrim(int32_t channelNo, int32_t startX, uint8_t plotX,
                                               int32_t count) {
  if (!ValidChannel(channelNo) || !ValidCount(count)) return {};
  auto guard = Guard();
  const auto& ring = FRings->PhaseRing[static_cast<std::size_t>(channelNo)];
  const int32_t intervalMs = HeaderIntervalMs();
  // Ring index of the block's first sample, the reference phase. The mask also wraps negative
  // results: with the 2048-sample ring, startX 5 and plotX 10 give -5, which becomes 2043.
  int32_t i0 = (startX - plotX) & kRingMask;
  TTavro_Phase phase0 = ring[static_cast<std::size_t>(i0)];
  LogLine(".GetPhaseTrim: kanal=" + std::to_string(channelNo) + ", startX=" + std::to_string(startX) +
          ", plotX=" + std::to_string(plotX) + ", anz=" + std::to_string(count) +
          ", indexPhase0=" + std::to_string(i0) + ", Phase0=" + FloatToStrGeneral(PhaseToDouble(phase0)));
  TDoubleArray values(static_cast<std::size_t>(count));
  // Starts at plotX, not at 0, so a request that begins inside a block continues that block's
  // ramp: with plotX = 100 the first value has 100 steps of ideal advance taken off.
  int32_t k = plotX;
  int32_t index = startX & kRingMask;
  for (int32_t i = 0; i < count; ++i) {
    values[static_cast<std::size_t>(i)] =
        TrimValue(ring[static_cast<std::size_t>(index)], phase0, TrimRamp(k, intervalMs));
    index = (index + 1) & kRingMask;
    // Here index has already moved on to the first sample of the next block, which is also the new
    // i0. With plotX = 250 and count = 10, six values (k = 250..255) use the old reference and
    // four the new one, the first of these being 0.
    if (++k == kTrimBlock) {
      LogLine(".GetPhaseTrim: alt Phase0[" + std::to_string(i0) +
              "]=" + FloatToStrGeneral(PhaseToDouble(phase0)));
      i0 = (i0 + kTrimBlock) & kRingMask;
      phase0 = ring[static_cast<std::size_t>(i0)];
      k = 0;
      LogLine(".GetPhaseTrim: neu Phase0[" + std::to_string(i0) +
              "]=" + FloatToStrGeneral(PhaseToDouble(phase0)));
    }
  }
  return values;
}

TDoubleArray TQMJ_DataManagement::GetLastPhaseTrims(int32_t span) {
  auto guard = Guard();
  if (GetRingCount(hsNone) == 0) return {};
  // The second modulo brings negative spans into 0..255: 300 gives 44 and -1 gives 255. A span of
  // 0 or 256 compares the newest sample with itself and yields 0.
  const int32_t a = ((span % kTrimBlock) + kTrimBlock) % kTrimBlock;
  const TTavro_Phase ramp = TrimRamp(a, HeaderIntervalMs());
  // W is the next index to be written, so the newest sample lies one before it; W = 0 wraps to the
  // last index of the ring.
  const int32_t newest = (W() - 1) & kRingMask;
  const int32_t older = (newest - a) & kRingMask;
  const int32_t n = GetChannelCount();
  TDoubleArray values(static_cast<std::size_t>(n));
  for (int32_t c = 1; c <= n; ++c) {
    const auto& ring = FRings->PhaseRing[static_cast<std::size_t>(c)];
    // Channels count from 1 in the rings and from 0 in the result.
    values[static_cast<std::size_t>(c - 1)] =
        TrimValue(ring[static_cast<std::size_t>(newest)], ring[static_cast<std::size_t>(older)], ramp);
  }
  return values;
}

namespace {

template <class Ring>
TDoubleArray AverageSeries(const Ring& ring, const TDataManagement::TFactorRow* factors, int32_t channelNo,
                           int32_t startIndex, int32_t count) {
  TDoubleArray values(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::size_t>((startIndex + i) & TDataManagement::kRingMask);
    // Null factors mean a real channel: its ring is copied as it is, starting at startIndex and
    // wrapping at the ring's end.
    if (!factors) {
      values[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>(channelNo)][index];
      continue;
    }
    double sum = 0;
    for (int32_t c = 1; c <= TDataManagement::kMaxChannels; ++c) {
      const double factor = (*factors)[static_cast<std::size_t>(c - 1)];
      // A virtual channel is the weighted sum of all channels, so factors 1 and -1 for channels 1
      // and 2 give their difference. Channels with factor 0 are skipped, which also keeps a NaN in
      // an unused channel out of the sum.
      if (factor != 0) sum += factor * ring[static_cast<std::size_t>(c)][index];
    }
    values[static_cast<std::size_t>(i)] = sum;
  }
  return values;
}

}  // namespace

TDoubleArray TQMJ_DataManagement::GetLongAvgValues(bool isVirtual, int32_t channelNo, int32_t startIndex,
                                                   int32_t count) {
  if (!ValidChannel(channelNo) || !ValidCount(count)) return {};
  auto guard = Guard();
  // Looked up for real channels too, but passed on only when isVirtual is set.
  const TFactorRow factors = GetVirtualChannelFactors(channelNo);
  return AverageSeries(FRings->LongAvgRing, isVirtual ? &factors : nullptr, channelNo, startIndex, count);
}

TDoubleArray TQMJ_DataManagement::GetShortAvgValues(bool isVirtual, int32_t channelNo, int32_t startIndex,
                                                    int32_t count) {
  if (!ValidChannel(channelNo) || !ValidCount(count)) return {};
  auto guard = Guard();
  const TFactorRow factors = GetVirtualChannelFactors(channelNo);
  return AverageSeries(FRings->ShortAvgRing, isVirtual ? &factors : nullptr, channelNo, startIndex, count);
}

TDoubleArray TQMJ_DataManagement::GetLastLongAvgValues() {
  auto guard = Guard();
  const auto newest = static_cast<std::size_t>((W() - 1) & kRingMask);
  TDoubleArray values(static_cast<std::size_t>(GetChannelCount()));
  // The result has one entry per current channel, all read at the same ring index.
  for (std::size_t c = 1; c <= values.size(); ++c) values[c - 1] = FRings->LongAvgRing[c][newest];
  return values;
}

TDoubleArray TQMJ_DataManagement::GetLastShortAvgValues() {
  auto guard = Guard();
  const auto newest = static_cast<std::size_t>((W() - 1) & kRingMask);
  TDoubleArray values(static_cast<std::size_t>(GetChannelCount()));
  for (std::size_t c = 1; c <= values.size(); ++c) values[c - 1] = FRings->ShortAvgRing[c][newest];
  return values;
}

int32_t TQMJ_DataManagement::GetNewCountTimeStamp(int32_t back) {
  auto guard = Guard();
  const int32_t stamp = FTimeStampIndex.load();
  if (stamp == -1) {
    LogLine(".GetNewCountTimeStamp keine TimeStamps da -> 0");
    return 0;
  }
  const int32_t n = GetValueIndex(back, hsNone);
  LogLine(".GetNewCount=" + std::to_string(n));
  if (n == 0) return 0;
  // n is a 1-based position counted from the ring's start; this turns it into a ring index. With
  // start 0, n = 10 is index 9.
  const int32_t x = (n + GetRingStart(hsNone) - 1) & kRingMask;
  // The stamp holds the write index of its moment: its sample is the first
  // written after it. Ages count back from the write index, so a stamp
  // before the ring's wrap and a value after it still compare right.
  const int32_t w = W();
  const int32_t stampAge = (w - stamp) & kRingMask;
  const int32_t valueAge = (w - x) & kRingMask;
  // Age 0 means no sample followed the stamp; a stamp age below the value's age means the stamp is
  // newer than the value; an age above the ring's count means the stamp's sample is not among
  // those held.
  if (stampAge == 0 || stampAge < valueAge || stampAge > GetRingCount(hsNone)) {
    LogLine(".GetNewCountTimeStamp TimeStamp da aber Messwert nicht  -> 0");
    return 0;
  }
  // Both ends count. With w = 2, stamp = 2046 and x = 1 in a ring of 2048, the ages are 4 and 1,
  // and the result 4 covers the samples 2046, 2047, 0 and 1.
  const int32_t result = stampAge - valueAge + 1;
  LogLine(".GetNewCountTimeStamp=" + std::to_string(result) + ", x=" + std::to_string(x) +
          ", timeX=" + std::to_string(stamp));
  return result;
}

int64_t TQMJ_DataManagement::GetLastDeviceMs() {
  auto guard = Guard();
  if (GetRingCount(hsNone) == 0) return -1;
  return GetDeviceMsAt((W() - 1) & kRingMask);
}

int64_t TQMJ_DataManagement::GetLastDeviceSec() {
  // The division truncates towards zero, so the -1 of an empty ring becomes 0 here. Use
  // GetLastDeviceMs to recognise an empty ring.
  return GetLastDeviceMs() / 1000;
}

bool TQMJ_DataManagement::IsRawMode() {
  auto guard = Guard();
  // True for mode 6 only; mode 7 also brings raw lines but gives false.
  return HeaderMode() == 6;
}

std::string TQMJ_DataManagement::GetRawDataString(int32_t channel) {
  // Channel 0 is let through here, unlike in the ring readers above, which start at channel 1.
  if (channel < 0 || channel > GetChannelCount()) return {};
  auto guard = Guard();
  return FRawData->GetRawString(channel);
}

}  // namespace zrv
