/*
 * Turns raw measurement and device values into display text and keeps small running statistics.
 * The conversions hold no state of their own, though some read the process's clock or format
 * settings; the statistics live in structures the caller owns and passes in, and nothing here
 * locks them. Grouped numbers go through one digit-text routine, and both hard-feature decoders
 * pick a model first and then share a table-driven loop for the options.
 */
#include "foundation/App_CommonTypes.h"

#include <algorithm>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

constexpr size_t kMaxValueGroups = 24;

struct BitText {
  int bit;
  const char* text;
};

// Options come out in table order, each with its own leading comma, so a Coldfire word of 0x0004,
// which has no model, gives ", S".
std::string HardFeatureText(const char* model, uint16_t word, std::span<const BitText> options) {
  std::string out = model;
  for (const BitText& o : options) {
    if (word & (1u << o.bit)) out += o.text;
  }
  return out;
}

}  // namespace

std::string MeasureTypeToStr(uint8_t type) {
  switch (type) {
    case 0:
      return "Freq";
    case 1:
      return "PhaseRes";
    case 2:
      return "PhaseDiff";
    default:
      return "";
  }
}

std::string MeasureTypeToStr(TMeasureType type) {
  return MeasureTypeToStr(static_cast<uint8_t>(type));
}

// A NaN Max marks the point as empty. A NaN x is returned but leaves a filled range alone, because
// both comparisons with it are false.
double TAllanPersistEntry::AddValue(double x) {
  if (std::isnan(Max)) {
    Max = x;
    Min = x;
  } else if (x < Min) {
    Min = x;
  } else if (x > Max) {
    Max = x;
  }
  return x;
}

void InitIntMinMax(TIntMinMax& r) {
  r = TIntMinMax{};
}

void MovingAverageAdd(TMovingAverage& r, double value) {
  if (r.Size == 0 || r.Items.size() < r.Size) return;
  if (r.Pos >= r.Size) r.Pos = 0;
  r.Items[r.Pos] = value;
  if (r.Fill < r.Size) ++r.Fill;
  r.Pos = static_cast<uint16_t>(r.Pos + 1 >= r.Size ? 0 : r.Pos + 1);
}

double MovingAverageValue(const TMovingAverage& r) {
  if (r.Fill == 0) return 0;
  // Until the ring is full the values sit in slots 0 to Pos - 1; after that Pos has wrapped and
  // all Size slots count. With Size 4 and three adds, Fill and Pos are 3, so slots 0 to 2 are
  // summed and divided by 3.
  const size_t held = r.Fill >= r.Size ? r.Size : r.Pos;
  const size_t n = std::min(held, r.Items.size());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += r.Items[i];
  return sum / r.Fill;
}

// Items keeps its old numbers. Fill and Pos must be reset together, because the mean takes Pos as
// the count while the ring fills.
void MovingAverageClear(TMovingAverage& r) {
  r.Fill = 0;
  r.Pos = 0;
}

std::string InsertThousandsSep(const std::string& text, char sep) {
  const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (sep == '\0' || text.size() == start) return text;
  if (!std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return text;
  const size_t digits = text.size() - start;
  std::string out = text.substr(0, start);
  for (size_t i = 0; i < digits; ++i) {
    // digits - i is the number of digits still to write: for 1234567 it is 6 at i = 1 and 3 at i =
    // 4. The test i > 0 prevents a leading separator in 123456.
    if (i > 0 && (digits - i) % 3 == 0) out.push_back(sep);
    out.push_back(text[start + i]);
  }
  return out;
}

std::string IntToGroupedStr(int64_t value, char sep) {
  return InsertThousandsSep(std::to_string(value), sep);
}

std::string UIntToGroupedStr(uint64_t value, char sep) {
  return InsertThousandsSep(std::to_string(value), sep);
}

std::string CardinalToBEStr(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return out;
}

std::string PercentToStr(double value) {
  return FloatToStrFixed(value, 10, 2) + "%";
}

int64_t MicrosecondsNow() {
  return GetClock().WallUs();
}

std::string ColdfireHardFeatureToStr(uint16_t word) {
  if (word == kHardFeatureUnknown) return "unknown";
  static constexpr BitText kOptions[] = {{1, ", U"},    {2, ", S"},    {4, ", Bit4"}, {5, ", Bit5"},
                                         {6, ", Bit6"}, {7, ", Bit7"}, {14, ", F"}};
  const char* model = "";
  // Bit 0 wins over bit 3, and bit 3 over bit 1. Bit 1 also counts as an option: 0x0006 gives
  // "VKP, U, S".
  if (word & 0x0001) {
    model = "QMJ";
  } else if (word & 0x0008) {
    model = "PL40";
  } else if (word & 0x0002) {
    model = "VKP";
  }
  return HardFeatureText(model, word, kOptions);
}

std::string ESPHardFeatureToStr(uint16_t word) {
  if (word == kHardFeatureUnknown) return "unknown";
  static constexpr BitText kOptions[] = {{1, ", VKP"}, {2, ", KQS"},       {3, ", serial"}, {4, ", analog"},
                                         {5, ", CAN"}, {6, ", static IP"}, {7, ", Bit7"}};
  const char* model = "";
  if (word & 0x0001) {
    model = "QMJ";
  } else if (word & 0x0002) {
    model = "VKP";
  }
  return HardFeatureText(model, word, kOptions);
}

std::string BEInt32ValuesToText(std::span<const uint8_t> data, int32_t divisor) {
  const size_t groups = std::min(data.size() / 4, kMaxValueGroups);
  const bool allZero = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0x00; });
  const bool allOnes = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; });
  const double d = divisor == 0 ? 1.0 : static_cast<double>(divisor);
  const TFormatSettings fs = DefaultFormatSettings();
  std::string out;
  // 14 characters for the padded number and one for the semicolon.
  out.reserve(groups * 15);
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* p = data.data() + 4 * g;
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more is not
    // shifted into the sign of an int. Bytes 00 00 30 39 give 12345, which a divisor of 10 turns
    // into 1234.500.
    const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                           (uint32_t{p[2]} << 8) | uint32_t{p[3]});
    const double x = (allZero || allOnes || v == -1) ? 0.0 : static_cast<double>(v) / d;
    out += FormatFixed(x, 14, 3, fs);
    out.push_back(';');
  }
  return out;
}

std::string BEInt32ValuesToText(std::string_view data, int32_t divisor) {
  return BEInt32ValuesToText(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), divisor);
}

}  // namespace zrv
