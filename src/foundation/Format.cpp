#include "foundation/Format.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace zrv {
namespace {

constexpr int kMaxPrecision = 15;  // reliable decimal digits of a double
constexpr int kMaxDecimals = 18;

// ---- process defaults ----

std::mutex g_defaultsMutex;
TFormatSettings& DefaultsLocked() {
  static TFormatSettings fs;
  return fs;
}
// Number texts need only the two separators; keep them lock-free for the hot paths.
std::atomic<char> g_decimalSep{'.'};
std::atomic<char> g_thousandSep{','};

TFormatSettings NumberDefaults() {
  TFormatSettings fs;
  fs.DecimalSeparator = g_decimalSep.load(std::memory_order_relaxed);
  fs.ThousandSeparator = g_thousandSep.load(std::memory_order_relaxed);
  return fs;
}

// ---- decimal digits ----

// |value| = 0.d[0]d[1]... x 10^exp, d[0] != '0' unless the value is zero.
struct Digits {
  std::string d;
  int exp = 0;
  bool zero = true;
};

// The digits of std::to_chars's scientific text [text, end) ("d.ddde+x",
// value = d.ddd x 10^exp) into out, at most cap of them; their count.
int SplitScientific(const char* text, const char* end, char* out, int cap, int& exp) {
  const char* e = std::find(text, end, 'e');
  int n = 0;
  for (const char* c = text; c < e && n < cap; ++c)
    if (*c != '.') out[n++] = *c;
  exp = 0;
  if (e < end) std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);
  return n;
}

// The significant digits of a ("d.ddde+x", precision digits after the point) and its decimal
// exponent. std::to_chars is exact and correctly rounded like fmt, and far faster for values
// with large exponents (fmt falls back to big-integer arithmetic there).
void SciDigits(double a, int precision, std::string& digits, int& e) {
  char buf[800];  // 780 digits, point, sign and exponent
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, precision);
  char d[sizeof buf];
  digits.assign(d, static_cast<std::size_t>(SplitScientific(buf, r.ec == std::errc() ? r.ptr : buf, d,
                                                            static_cast<int>(sizeof d), e)));
}

// Adds one unit in the last place of the digits [begin, end); true when it overflowed ("99" -> "00").
bool Increment(char* begin, char* end) {
  while (end != begin) {
    --end;
    if (*end != '9') {
      ++*end;
      return false;
    }
    *end = '0';
  }
  return true;
}

bool Increment(std::string& d) {
  return Increment(d.data(), d.data() + d.size());
}

// Keeps the first `keep` digits of g, rounding half away from zero on the digit after them
// (digits beyond g.d count as 0). A carry out of the first digit ("99" -> "100") raises exp and
// leaves keep + 1 digits, so that exp + decimals digits remain for a fixed text.
void RoundAt(Digits& g, int keep) {
  if (keep < 0) {
    g.d.clear();
    return;
  }
  if (static_cast<size_t>(keep) >= g.d.size()) {
    g.d.append(keep - g.d.size(), '0');
    return;
  }
  const bool up = g.d[keep] >= '5';
  g.d.resize(keep);
  if (up && Increment(g.d)) {
    g.d.insert(g.d.begin(), '1');
    ++g.exp;
  }
}

// The digits of |value| correctly rounded to `precision` significant digits, a value exactly
// half-way rounded away from zero.
Digits ToDigits(double value, int precision) {
  Digits g;
  const double a = std::fabs(value);
  const int p = std::clamp(precision, 1, kMaxPrecision);
  if (a == 0) {
    g.d.assign(p, '0');
    return g;
  }
  g.zero = false;
  // One digit more than asked, correctly rounded: it settles the rounding unless it is a 5.
  int e = 0;
  SciDigits(a, p, g.d, e);
  g.exp = e + 1;
  if (g.d[p] == '5') {
    // Near a tie: look further. 25 more digits decide unless they read 5000..., in which case
    // only the exact expansion (at most 767 significant digits) can tell.
    std::string more;
    SciDigits(a, p + 25, more, e);
    if (more[p] == '5' && std::all_of(more.begin() + p + 1, more.end(), [](char c) { return c == '0'; })) {
      SciDigits(a, 780, more, e);
    }
    g.d[p] = more[p] >= '5' ? '5' : '4';
  }
  RoundAt(g, p);
  g.d.resize(p);
  return g;
}

const char* NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

bool AllZero(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

// Integer and fraction digits of |value| at `decimals` places.
struct FixedText {
  std::string intPart;   // no leading zeros; "0" when the integer part is zero
  std::string fracPart;  // exactly `decimals` digits
  bool zero = true;      // every printed digit is 0
};

FixedText ToFixed(double value, int precision, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  Digits g = ToDigits(value, precision);
  FixedText t;
  if (g.zero) {
    t.intPart = "0";
    t.fracPart.assign(decimals, '0');
    return t;
  }
  const int keep = g.exp + decimals;
  if (keep < 0) {
    g.d.clear();
    g.exp = -decimals;
  } else {
    RoundAt(g, keep);
  }
  // Now g.d holds exactly g.exp + decimals digits.
  if (g.exp > 0) {
    t.intPart = g.d.substr(0, g.exp);
    t.fracPart = g.d.substr(g.exp);
  } else {
    t.intPart = "0";
    t.fracPart.assign(-g.exp, '0');
    t.fracPart += g.d;
  }
  t.zero = AllZero(t.intPart) && AllZero(t.fracPart);
  return t;
}

std::string Group(const std::string& digits, char sep) {
  if (sep == '\0' || digits.size() <= 3) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

std::string FixedToString(double value, int precision, int decimals, const TFormatSettings& fs, bool group) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  const FixedText t = ToFixed(value, precision, decimals);
  std::string out;
  if (value < 0 && !t.zero) out.push_back('-');
  out += group ? Group(t.intPart, fs.ThousandSeparator) : t.intPart;
  if (!t.fracPart.empty()) {
    out.push_back(fs.DecimalSeparator);
    out += t.fracPart;
  }
  return out;
}

std::string Pad(std::string text, int width) {
  const size_t w = static_cast<size_t>(width < 0 ? -static_cast<int64_t>(width) : width);
  if (text.size() >= w) return text;
  if (width < 0) return text.append(w - text.size(), ' ');
  return std::string(w - text.size(), ' ') + text;
}

std::string ExponentText(int exp, int minDigits, bool alwaysSign) {
  std::string out;
  if (exp < 0) {
    out.push_back('-');
  } else if (alwaysSign) {
    out.push_back('+');
  }
  std::string n = std::to_string(exp < 0 ? -exp : exp);
  if (static_cast<int>(n.size()) < minDigits) out.append(minDigits - n.size(), '0');
  return out + n;
}

// ---- FormatFloat patterns ----

struct PatternSection {
  size_t begin = 0, end = 0;  // [begin, end) in the pattern
};

// Splits the pattern at ';' outside quotes.
std::vector<PatternSection> SplitSections(const std::string& p) {
  std::vector<PatternSection> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back({start, i});
      start = i + 1;
    }
  }
  out.push_back({start, p.size()});
  return out;
}

struct SectionInfo {
  int before = 0;          // digit places before the decimal point
  int after = 0;           // digit places after it
  int firstZero = -1;      // index (among places before the point) of the first '0'
  int lastZeroAfter = -1;  // index (among places after the point) of the last '0'
  bool hasPoint = false;
  bool grouping = false;
  bool scientific = false;
  int expDigits = 0;
};

bool IsExpAt(const std::string& p, size_t i, size_t end) {
  return (p[i] == 'E' || p[i] == 'e') && i + 1 < end && (p[i + 1] == '+' || p[i + 1] == '-');
}

SectionInfo ScanSection(const std::string& p, PatternSection s) {
  SectionInfo info;
  for (size_t i = s.begin; i < s.end; ++i) {
    const char c = p[i];
    if (c == '"' || c == '\'') {
      const size_t close = p.find(c, i + 1);
      i = (close == std::string::npos || close >= s.end) ? s.end : close;
    } else if (c == '0' || c == '#') {
      if (info.hasPoint) {
        if (c == '0') info.lastZeroAfter = info.after;
        ++info.after;
      } else {
        if (c == '0' && info.firstZero < 0) info.firstZero = info.before;
        ++info.before;
      }
    } else if (c == '.') {
      info.hasPoint = true;
    } else if (c == ',') {
      info.grouping = true;
    } else if (IsExpAt(p, i, s.end) && !info.scientific) {
      info.scientific = true;
      size_t j = i + 2;
      while (j < s.end && p[j] == '0' && info.expDigits < 4) {
        ++info.expDigits;
        ++j;
      }
      i = j - 1;
    }
  }
  return info;
}

std::string FormatSection(const std::string& p, PatternSection s, double value, bool withMinus,
                          const TFormatSettings& fs) {
  const SectionInfo info = ScanSection(p, s);
  std::string intDigits;   // what the places before the point show, aligned right
  std::string fracDigits;  // what the places after the point show, aligned left
  int exponent = 0;
  bool zero = true;
  if (info.scientific) {
    const int lead = std::max(1, info.before);
    const int places = lead + info.after;
    Digits g = ToDigits(value, kMaxPrecision);
    if (!g.zero) RoundAt(g, places);
    g.d.resize(places, '0');
    zero = g.zero;
    exponent = g.zero ? 0 : g.exp - lead;
    intDigits = g.d.substr(0, lead);
    fracDigits = g.d.substr(std::min<size_t>(lead, g.d.size()));
    fracDigits.resize(info.after, '0');
  } else {
    const FixedText t = ToFixed(value, kMaxPrecision, info.after);
    zero = t.zero;
    intDigits = t.intPart == "0" ? "" : t.intPart;
    fracDigits = t.fracPart;
    const int required = info.firstZero < 0 ? 0 : info.before - info.firstZero;
    if (static_cast<int>(intDigits.size()) < required) {
      intDigits.insert(0, required - intDigits.size(), '0');
    }
  }
  // Optional '#' places after the point drop trailing zeros.
  size_t fracShown = fracDigits.size();
  while (static_cast<int>(fracShown) > info.lastZeroAfter + 1 && fracDigits[fracShown - 1] == '0')
    --fracShown;
  fracDigits.resize(fracShown);

  std::string out;
  if (withMinus && !zero) out.push_back('-');
  const int nInt = static_cast<int>(intDigits.size());
  auto emitIntDigit = [&](int idx) {  // idx counts from the left of intDigits
    out.push_back(intDigits[idx]);
    const int remaining = nInt - idx - 1;
    if (info.grouping && !info.scientific && fs.ThousandSeparator && remaining > 0 && remaining % 3 == 0) {
      out.push_back(fs.ThousandSeparator);
    }
  };
  int beforeSeen = 0, afterSeen = 0;
  bool pointSeen = false, expDone = false;
  auto emitPendingInt = [&]() {  // a pattern without places before the point still shows them
    if (info.before == 0 && !pointSeen) {
      for (int k = 0; k < nInt; ++k) emitIntDigit(k);
    }
  };
  for (size_t i = s.begin; i < s.end; ++i) {
    const char c = p[i];
    if (c == '"' || c == '\'') {
      const size_t close = p.find(c, i + 1);
      const size_t stop = (close == std::string::npos || close >= s.end) ? s.end : close;
      out.append(p, i + 1, stop - i - 1);
      i = stop;
    } else if (c == '0' || c == '#') {
      if (!pointSeen) {
        // Place k (of info.before) shows digit nInt - before + k; the first also takes any excess.
        const int idx = nInt - info.before + beforeSeen;
        if (beforeSeen == 0) {
          for (int k = 0; k < idx; ++k) emitIntDigit(k);
        }
        if (idx >= 0) emitIntDigit(idx);
        ++beforeSeen;
      } else {
        if (afterSeen < static_cast<int>(fracDigits.size())) out.push_back(fracDigits[afterSeen]);
        ++afterSeen;
      }
    } else if (c == '.') {
      if (!pointSeen) {
        emitPendingInt();
        pointSeen = true;
        if (!fracDigits.empty()) out.push_back(fs.DecimalSeparator);
      }
    } else if (c == ',') {
      // grouping switch only
    } else if (IsExpAt(p, i, s.end) && !expDone) {
      emitPendingInt();
      pointSeen = true;
      expDone = true;
      out.push_back(c);
      out += ExponentText(exponent, info.expDigits, p[i + 1] == '+');
      size_t j = i + 2;
      int n = 0;
      while (j < s.end && p[j] == '0' && n < 4) {
        ++j;
        ++n;
      }
      i = j - 1;
    } else {
      out.push_back(c);
    }
  }
  if (!pointSeen) emitPendingInt();
  return out;
}

}  // namespace

// ---- defaults ----

TFormatSettings DefaultFormatSettings() {
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  return DefaultsLocked();
}

void SetDefaultFormatSettings(const TFormatSettings& fs) {
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  DefaultsLocked() = fs;
  g_decimalSep = fs.DecimalSeparator;
  g_thousandSep = fs.ThousandSeparator;
}

void SetDefaultDecimalSeparator(char sep) {
  if (sep != '.' && sep != ',') return;
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  TFormatSettings& fs = DefaultsLocked();
  fs.DecimalSeparator = sep;
  fs.ThousandSeparator = sep == '.' ? ',' : '.';
  g_decimalSep = fs.DecimalSeparator;
  g_thousandSep = fs.ThousandSeparator;
}

// ---- numbers ----

std::string FormatFixed(double value, int width, int decimals, const TFormatSettings& fs) {
  return Pad(FixedToString(value, kMaxPrecision, decimals, fs, false), width);
}

std::string FormatFixed(double value, int width, int decimals) {
  return FormatFixed(value, width, decimals, NumberDefaults());
}

std::string FloatToStrFixed(double value, int precision, int decimals, const TFormatSettings& fs) {
  return FixedToString(value, precision, decimals, fs, false);
}

std::string FloatToStrFixed(double value, int precision, int decimals) {
  return FloatToStrFixed(value, precision, decimals, NumberDefaults());
}

std::string FloatToStrNumber(double value, int precision, int decimals, const TFormatSettings& fs) {
  return FixedToString(value, precision, decimals, fs, true);
}

namespace {

// The kMaxPrecision significant digits of |value| (finite, not zero) into d,
// rounded half away from zero; answers the exponent e of 0.d x 10^e. One
// conversion into a stack buffer: the text of many values per report is
// built from these.
// The digits (at most 20) and the exponent of to_chars's scientific text of
// |value|: the shortest that reads back when precision < 0, else precision
// digits after the first. False when the text does not fit.
bool ScientificDigits(double value, int precision, char* all, int& n, int& exp) {
  char text[40];  // "d.<up to 17 digits>e-308"
  const std::to_chars_result r =
      precision < 0 ? std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific)
                    : std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific,
                                    precision);
  if (r.ec != std::errc()) return false;
  n = SplitScientific(text, r.ptr, all, 20, exp);
  return true;
}

// The first kMaxPrecision of n digits into d, one unit higher when up; the
// exponent of d.ddd x 10^exp in, of 0.ddd x 10^exp out.
int KeepDigits(const char* all, int n, bool up, int exp, char* d) {
  std::fill(std::copy(all, all + std::min(n, kMaxPrecision), d), d + kMaxPrecision, '0');
  if (up && Increment(d, d + kMaxPrecision)) {  // 9.99..9 became 10.0..0
    d[0] = '1';
    ++exp;
  }
  return exp + 1;
}

int GeneralDigits(double value, char* d) {
  char all[20];
  int n = 0;
  int exp = 0;
  // The shortest text that reads back as the value is cheap and lies within
  // half a unit of the double's last bit, which is below 0.12 of a unit in
  // the 15th digit: unless its digits beyond the 15th lie within 0.12 of
  // half a unit, they round as the exact value does (not so for subnormal
  // values, whose last bit is coarser).
  if (std::isnormal(value) && ScientificDigits(value, -1, all, n, exp)) {
    const int beyond = n > kMaxPrecision ? (all[kMaxPrecision] - '0') * 10 +
                                               (n > kMaxPrecision + 1 ? all[kMaxPrecision + 1] - '0' : 0)
                                         : 0;
    if (beyond < 38 || beyond > 61) return KeepDigits(all, n, beyond > 61, exp, d);
  }
  // One digit more, correctly rounded: it settles the rounding unless it is a 5.
  if (ScientificDigits(value, kMaxPrecision, all, n, exp) && n == kMaxPrecision + 1 &&
      all[kMaxPrecision] != '5')
    return KeepDigits(all, n, all[kMaxPrecision] > '5', exp, d);
  // A possible tie needs the exact expansion: the general routine knows it.
  const Digits g = ToDigits(value, kMaxPrecision);
  std::copy(g.d.begin(), g.d.end(), d);
  return g.exp;
}

}  // namespace

void AppendFloatGeneral(std::string& out, double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) {
    out += NonFiniteText(value);
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  char d[kMaxPrecision];
  const int exp = GeneralDigits(value, d);
  int n = kMaxPrecision;
  while (n > 1 && d[n - 1] == '0') --n;
  // At most a sign, 15 digits, 3 zeros after the point (or the exponent) and the point.
  char text[32];
  char* p = text;
  if (value < 0) *p++ = '-';
  if (exp > kMaxPrecision || exp < -3) {
    *p++ = d[0];
    if (n > 1) {
      *p++ = fs.DecimalSeparator;
      p = std::copy(d + 1, d + n, p);
    }
    *p++ = 'E';
    if (exp - 1 < 0) *p++ = '-';
    p = std::to_chars(p, text + sizeof text, std::abs(exp - 1)).ptr;
  } else if (exp <= 0) {
    *p++ = '0';
    *p++ = fs.DecimalSeparator;
    p = std::fill_n(p, -exp, '0');
    p = std::copy(d, d + n, p);
  } else {
    p = std::copy(d, d + std::min(n, exp), p);
    if (n < exp) p = std::fill_n(p, exp - n, '0');
    if (n > exp) {
      *p++ = fs.DecimalSeparator;
      p = std::copy(d + exp, d + n, p);
    }
  }
  out.append(text, static_cast<std::size_t>(p - text));
}

void AppendFloatGeneral(std::string& out, double value) {
  AppendFloatGeneral(out, value, NumberDefaults());
}

std::string FloatToStrGeneral(double value, const TFormatSettings& fs) {
  std::string out;
  AppendFloatGeneral(out, value, fs);
  return out;
}

std::string FloatToStrGeneral(double value) {
  return FloatToStrGeneral(value, NumberDefaults());
}

std::string FloatToStrExponent(double value, int precision, int expDigits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  const int p = std::clamp(precision, 1, kMaxPrecision);
  const Digits g = ToDigits(value, p);
  std::string out;
  if (value < 0 && !g.zero) out.push_back('-');
  out.push_back(g.d[0]);
  if (p > 1) {
    out.push_back(fs.DecimalSeparator);
    out.append(g.d, 1);
  }
  out.push_back('E');
  out += ExponentText(g.zero ? 0 : g.exp - 1, std::clamp(expDigits, 0, 4), true);
  return out;
}

std::string FormatExp(double value, int precision, const TFormatSettings& fs) {
  return FloatToStrExponent(value, precision, 3, fs);
}

std::string FormatFloatPattern(const std::string& pattern, double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (pattern.empty()) return FloatToStrGeneral(value, fs);
  const std::vector<PatternSection> sections = SplitSections(pattern);
  auto usable = [&](size_t k) { return k < sections.size() && sections[k].end > sections[k].begin; };
  if (value == 0 && usable(2)) return FormatSection(pattern, sections[2], value, false, fs);
  if (value < 0 && usable(1)) return FormatSection(pattern, sections[1], value, false, fs);
  return FormatSection(pattern, sections[0], value, value < 0, fs);
}

int64_t RoundBankers(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  double r = std::round(value);  // ties away from zero
  if (std::fabs(value - std::trunc(value)) == 0.5) r = 2.0 * std::round(value / 2.0);
  if (r >= kLimit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  std::string s;
  s.reserve(e - b);
  size_t i = b;
  bool negative = false;
  if (i < e && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int digits = 0;
  bool point = false;
  for (; i < e; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      s.push_back(c);
    } else if (c == fs.DecimalSeparator && !point) {
      point = true;
      s.push_back('.');
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < e && (text[i] == 'e' || text[i] == 'E')) {
    s.push_back('e');
    ++i;
    if (i < e && (text[i] == '+' || text[i] == '-')) s.push_back(text[i++]);
    int expDigits = 0;
    for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits) s.push_back(text[i]);
    if (expDigits == 0) return false;
  }
  if (i != e) return false;
  double v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

bool TryStrToFloat(const std::string& text, double& value) {
  return TryStrToFloat(text, value, NumberDefaults());
}

}  // namespace zrv
