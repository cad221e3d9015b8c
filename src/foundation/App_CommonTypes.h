// Small program-independent measurement helpers shared by the device layer,
// the logger, the data stores, the windows and the dialogs: measurement-type
// names, the min/max of one Allan tau point, a moving average over a ring of
// doubles, digit grouping, percentages, a microsecond wall clock and the
// texts of a device's hard-feature word.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zrv {

enum class TMeasureType : uint8_t { Freq = 0, PhaseRes = 1, PhaseDiff = 2 };

// "Freq", "PhaseRes", "PhaseDiff"; any other value gives "".
std::string MeasureTypeToStr(TMeasureType type);
std::string MeasureTypeToStr(uint8_t type);

using TDoubleArray = std::vector<double>;

// Min and max of one Allan tau point; both NaN until the first value.
class TAllanPersistEntry {
 public:
  explicit TAllanPersistEntry(int32_t index) : Index(index) {}
  // The first value sets Max and Min; afterwards a value below Min becomes
  // Min, otherwise a value above Max becomes Max. Returns x.
  double AddValue(double x);

  double Max = std::numeric_limits<double>::quiet_NaN();
  double Min = std::numeric_limits<double>::quiet_NaN();
  int32_t Index;
};

struct TIntMinMax {
  int32_t Index = -1;
  int32_t Min = std::numeric_limits<int32_t>::max();
  int32_t Max = std::numeric_limits<int32_t>::min();
};

// Index -1, Min 2147483647, Max -2147483648.
void InitIntMinMax(TIntMinMax& r);

// Ring of doubles; the owner sizes Items and sets Size (at most Items.size()).
struct TMovingAverage {
  uint16_t Fill = 0;  // values held, at most Size
  std::vector<double> Items;
  uint16_t Size = 0;  // capacity of the ring
  uint16_t Pos = 0;   // next write position
};

// Items[Pos] = value, Fill grows up to Size, Pos wraps after Size - 1. A ring
// without room (Size 0 or Items shorter than Size) ignores the value.
void MovingAverageAdd(TMovingAverage& r, double value);
// 0 when empty; otherwise the mean of the values held.
double MovingAverageValue(const TMovingAverage& r);
void MovingAverageClear(TMovingAverage& r);

// Decimal text with sep between groups of three digits: "1.234.567", "-123.456".
std::string IntToGroupedStr(int64_t value, char sep);
std::string UIntToGroupedStr(uint64_t value, char sep);
// Inserts sep into a decimal digit text (optionally led by '-') before every
// third digit from the right. A text with other characters, or sep '\0',
// is returned unchanged.
std::string InsertThousandsSep(const std::string& text, char sep);

// The value as 4 bytes, most significant first.
std::string CardinalToBEStr(uint32_t value);

// The value with 2 decimals in fixed notation (precision 10, the process's
// default format settings) followed by "%": 12.345 -> "12.35%".
std::string PercentToStr(double value);

// Wall-clock microseconds since the Unix epoch, from the process clock.
int64_t MicrosecondsNow();

inline double Int64ToFloat(int64_t value) {
  return static_cast<double>(value);
}

// Hard-feature word as read from a device (0xFFFF: not read).
constexpr uint16_t kHardFeatureUnknown = 0xFFFF;
// "unknown" for 0xFFFF; otherwise the model ("QMJ", "VKP", "PL40" or none)
// followed by the option texts of every set bit, in bit order.
std::string ColdfireHardFeatureToStr(uint16_t word);
std::string ESPHardFeatureToStr(uint16_t word);
// Bits 0 and 13 both set.
inline bool HardFeatureQMJBit13(uint16_t word) {
  return (word & 0x2001) == 0x2001;
}
// Bit 2 set (the S / KQS option).
inline bool HardFeatureBit2(uint16_t word) {
  return (word & 0x0004) != 0;
}

// For each complete group of 4 bytes (at most 24 groups): the big-endian
// signed 32-bit number v divided by divisor as Format("%14.3f;") with the
// process's default settings; v = -1 prints 0. A divisor of 0 counts as 1.
std::string BEInt32ValuesToText(std::span<const uint8_t> data, int32_t divisor);
std::string BEInt32ValuesToText(std::string_view data, int32_t divisor);

}  // namespace zrv
