/*
 * Checks a record that holds one message, one error or a list of values, and the texts built from
 * it. A setter stores id, data and length and fixes the kind; the getters and the two text methods
 * then read the record by that kind, and the texts are cached in the record. The tests pin the
 * exact text for each id, the size limits past which a setter stores an error instead, what
 * getters return for a record of another kind, and when the caches must be renewed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {
namespace {

// Builds data byte by byte, so zero bytes are kept; a string made from a plain literal would end
// at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TFormatSettings Sep(char sep) {
  TFormatSettings fs;
  fs.DecimalSeparator = sep;
  return fs;
}

TTavro_ReportStruct Message(uint16_t id, const std::string& data) {
  TTavro_ReportStruct r;
  r.SetMessage(id, data);
  return r;
}

TEST(ReportLineTest, MessageRecords) {
  struct Case {
    uint16_t id;
    std::string data;
    const char* line;
  };
  // The id decides how the data is shown, sometimes together with its length. 0x7020 shows two
  // bytes as a hex word but three as text. 0x7016 reads its bytes with the highest first, so 00 01
  // E2 40 is 123456 and 12 34 is 4660, while three bytes give 0. 0x7123 shows each byte as two hex
  // digits. A semicolon in the data passes through unchanged.
  const Case cases[] = {
      {0x7001, "ABC", "7001ABC"},
      {0x7030, "ABC", "7030; ABC"},
      {0x7123, Bytes({0x01, 0x02, 0x03}), "7123; 010203"},
      {0x7123, Bytes({0xAB, 0xCD}), "7123; ABCD"},
      {0x7123, Bytes({0x01, 0x02, 0xAB, 0xCD}), "7123; 0102ABCD"},
      {0x7020, Bytes({0x12, 0x34}), "7020; $1234"},
      {0x7020, "abc", "7020; abc"},
      {0x7016, Bytes({0x00, 0x01, 0xE2, 0x40}), "7016; 123456"},
      {0x7015, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "7015; -1"},
      {0x7016, Bytes({0x12, 0x34}), "7016; 4660"},
      {0x7016, Bytes({0x12, 0x34, 0x56}), "7016; 0"},
      {0x7100, " 0000FFFF", "7100;  0000FFFF"},
      {0x7FF2, "Transmit Buffer Overflow", "7FF2; Transmit Buffer Overflow"},
      {0x7F23, "lost", "7F23; lost"},
      {0x7902, "a;b", "7902; a;b"},
      {0x7050, "", "7050; "},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.id, c.data).ToReportLine(Sep('.')), c.line) << c.line;

  TTavro_ReportStruct ts;
  // Must equal a message with id 0x7016 whose four data bytes are written highest first.
  ts.SetTimestampReport(123456);
  EXPECT_EQ(ts.ToReportLine(Sep('.')), "7016; 123456");
  EXPECT_EQ(ts.GetDataString(), Bytes({0x00, 0x01, 0xE2, 0x40}));
}

TEST(ReportLineTest, ValueRecords) {
  TTavro_ReportStruct r;
  TReportDoubles d{};
  d[0] = 1.5;
  r.SetDoubles(0x7901, 1, d);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7901;         1.500");

  // Under 0x7040 the value is shown divided by 1000, here 2.5, with 11 decimals in a field of 26
  // characters.
  d[0] = 2500.0;
  r.SetDoubles(0x7040, 1, d);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7040;             2.50000000000");

  d[0] = 12.345;
  d[1] = -0.5;
  // 0x7900 uses two decimals in 13 characters, where 0x7901 above uses three in 14.
  r.SetDoubles(0x7900, 2, d);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7900;        12.35;        -0.50");

  TReportPhases p{};
  p[0] = {12, 0.5};
  p[1] = {-3, -0.25};
  r.SetPhases(0x7000, 2, p);
  TReportDecimals dec{};
  dec[1] = 9;
  // Has to come after SetPhases, which clears the decimals. The first value keeps 0 and gets the
  // minimum of 7 decimals, the second gets its 9.
  r.SetDecimals(dec);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7000;                12.5000000;              -3.250000000");

  TReportInt32s ints{};
  ints[0] = 1;
  ints[1] = -1;
  r.SetInt32s(0x7200, 2, ints);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7200;00000001;FFFFFFFF");

  TReportWords64 words{};
  words[0] = 0x0000000200000001ULL;
  words[1] = 0xFFFFFFFF00000000ULL;
  // Each 64-bit word becomes two Int32 values, the low half first: 0x0000000200000001 gives 1,
  // then 2. Two words are therefore 16 bytes.
  r.SetInt32sFrom64(0x7EFF, 2, words);
  EXPECT_EQ(r.Length, 16);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7EFF;00000001;00000002;00000000;FFFFFFFF");
}

TEST(ReportLineTest, ErrorAndNone) {
  TTavro_ReportStruct r;
  EXPECT_EQ(r.ToReportLine(Sep('.')), "");
  EXPECT_EQ(r.ToDebugText(), "");
  r.SetError(Tavro_WriteError, "write failed");
  EXPECT_EQ(r.ToReportLine(Sep('.')), "ERROR Tavro_WriteError: write failed");
  EXPECT_EQ(r.ToDebugText(), "Error Tavro_WriteError: write failed");
}

// The cached line must not hand one caller's decimal separator to another.
TEST(ReportLineTest, CacheFollowsTheDecimalSeparator) {
  TTavro_ReportStruct r;
  TReportDoubles d{};
  d[0] = 1.5;
  r.SetDoubles(0x7901, 1, d);
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7901;         1.500");
  EXPECT_EQ(r.ToReportLine(Sep(',')), "7901;         1,500");
  // A comma line was requested in between, so a cache that ignored the separator could return
  // 1,500 here.
  EXPECT_EQ(r.GetReportLine(Sep('.')), "7901;         1.500");
  const TTavro_ReportStruct copy = r;  // the cache travels with the copy
  EXPECT_EQ(copy.ReportLine, "7901;         1.500");
  EXPECT_EQ(copy.ToReportLine(Sep(',')), "7901;         1,500");
}

TEST(ReportStructTest, OversizedDataBecomesAnErrorRecord) {
  const std::string text496(496, 'y');
  struct Case {
    const char* name;
    void (*fill)(TTavro_ReportStruct&);
    const char* text;
  };
  // Each case goes just past a limit. Value lists hold 24 doubles, 24 phases or 48 Int32, and the
  // error names the length in bytes: 25 phases of 16 bytes give 400, and -1 words of 8 bytes give
  // -8. Double bytes must also be a multiple of 8, which 20 is not, and a stated length may not
  // exceed the data handed over.
  const Case cases[] = {
      {"error text", [](TTavro_ReportStruct& r) { r.SetError(11, std::string(497, 'x')); },
       "Error text too long (497)"},
      {"message", [](TTavro_ReportStruct& r) { r.SetMessage(0x7001, std::string(497, 'x')); },
       "Message too long (497)"},
      {"message len beyond data", [](TTavro_ReportStruct& r) { r.SetMessage(0x7001, 10, "abc"); },
       "Invalid data len 10"},
      {"negative message len", [](TTavro_ReportStruct& r) { r.SetMessage(0x7001, -1, "abc"); },
       "Invalid data len -1"},
      {"double bytes not whole",
       [](TTavro_ReportStruct& r) { r.SetDoubleBytes(0x7000, 20, std::string(20, 0)); },
       "Invalid data len 20"},
      {"double bytes too many",
       [](TTavro_ReportStruct& r) { r.SetDoubleBytes(0x7000, 504, std::string(504, 0)); },
       "Invalid data len 504"},
      {"double bytes beyond data",
       [](TTavro_ReportStruct& r) { r.SetDoubleBytes(0x7000, 16, std::string(8, 0)); },
       "Invalid data len 16"},
      {"25 doubles", [](TTavro_ReportStruct& r) { r.SetDoubles(0x7000, 25, TReportDoubles{}); },
       "Invalid data len 200"},
      {"25 phases", [](TTavro_ReportStruct& r) { r.SetPhases(0x7000, 25, TReportPhases{}); },
       "Invalid data len 400"},
      {"49 Int32", [](TTavro_ReportStruct& r) { r.SetInt32s(0x7000, 49, TReportInt32s{}); },
       "Invalid data len 196"},
      {"negative words", [](TTavro_ReportStruct& r) { r.SetInt32sFrom64(0x7000, -1, TReportWords64{}); },
       "Invalid data len -8"},
  };
  for (const auto& c : cases) {
    TTavro_ReportStruct r;
    c.fill(r);
    EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error) << c.name;
    // The refusal replaces the requested code too: SetError with 11 and a text that is too long
    // ends as Tavro_Err_BadFormat, not as 11.
    EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat) << c.name;
    EXPECT_EQ(r.GetErrorText(), c.text) << c.name;
  }

  TTavro_ReportStruct r;
  // 496 characters is the longest text accepted, for errors and messages alike.
  r.SetError(11, text496);
  EXPECT_EQ(r.GetErrorCode(), 11);
  EXPECT_EQ(r.GetErrorText(), text496);
  r.SetMessage(0x7001, text496);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Message);
  EXPECT_EQ(r.GetDataString(), text496);
}

TEST(ReportStructTest, Getters) {
  TTavro_ReportStruct r = Message(0x7020, Bytes({0x12, 0x34}));
  EXPECT_EQ(r.GetReportId(), 0x7020);
  EXPECT_EQ(r.GetDataWord(), 0x1234);
  // The data is two bytes long, so there is no double word to read and the result is -1.
  EXPECT_EQ(r.GetDataDWord(), -1);
  EXPECT_EQ(r.GetTimestamp(), -1);
  EXPECT_EQ(r.GetValueCount(), 0);
  r.SetError(3, "boom");
  EXPECT_EQ(r.GetReportId(), -1);  // ReportId still holds 0x7020
  EXPECT_EQ(r.ReportId, 0x7020);
  EXPECT_EQ(r.GetErrorCode(), 3);

  r = Message(0x7016, Bytes({0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(r.GetTimestamp(), 0xFFFFFFFE);
  EXPECT_EQ(r.GetErrorCode(), 0);
  EXPECT_EQ(r.GetErrorText(), "");
  r = Message(0x7001, "A");
  EXPECT_EQ(r.GetDataWord(), 0xFFFF);

  // Sets the fields directly, since SetDoubleBytes refuses such a length. 20 bytes are not a whole
  // number of doubles, so the count is 0 rather than 2.
  r.Kind = TTavro_ReportKind::Double;
  r.Length = 20;
  EXPECT_EQ(r.GetValueCount(), 0);

  TReportDoubles d{};
  d[0] = 1.25;
  d[1] = -7.0;
  d[2] = 99.0;  // beyond the count
  r.SetDoubles(0x7001, 2, d);
  TReportDoubles expected{};
  expected[0] = 1.25;
  expected[1] = -7.0;
  // The 99.0 lay beyond the count of 2 and must not come back; unused places read as zero.
  EXPECT_EQ(r.GetDoubles(), expected);
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_EQ(r.DoublesToText(), "         1.250;        -7.000;");
  EXPECT_EQ(r.GetPhases(), TReportPhases{});  // another kind: all zero

  // Hands over the memory of the doubles as it is, so the bytes are in the machine's own order; 16
  // bytes are two values.
  r.SetDoubleBytes(0x7002, 16, std::string(reinterpret_cast<const char*>(expected.data()), 16));
  EXPECT_EQ(r.GetDoubles(), expected);

  TReportPhases p{};
  // Fills the record to its limit of 24 phases, 24 * 16 = 384 bytes, to show that the last one is
  // kept as well.
  for (int i = 0; i < 24; ++i) p[i] = {i, -0.5};
  r.SetPhases(0x7000, 24, p);
  EXPECT_EQ(r.Length, 384);
  EXPECT_EQ(r.GetPhases(), p);

  TReportInt32s ints{};
  for (int i = 0; i < 48; ++i) ints[i] = -i;
  r.SetInt32s(0x7000, 48, ints);
  EXPECT_EQ(r.GetInt32s(), ints);
}

TEST(ReportStructTest, MessageTexts) {
  struct Case {
    uint16_t id;
    const char* text;
  };
  // The separator differs from the report line for some ids: 0x7100 has a colon without a blank
  // here but "; " in ToReportLine.
  const Case cases[] = {{0x7001, "7001x"},   {0x7100, "7100:x"},  {0x7030, "7030; x"},
                        {0x7EFF, "7EFF; x"}, {0x7F00, "7F00: x"}, {0x7F23, "7F23: x"}};
  for (const auto& c : cases) EXPECT_EQ(Message(c.id, "x").GetMessageText(), c.text);
  TTavro_ReportStruct r;
  r.SetError(3, "x");
  EXPECT_EQ(r.GetMessageText(), "");
  EXPECT_EQ(r.DoublesToText(), "");
}

TEST(ReportStructTest, DebugTexts) {
  TTavro_ReportStruct r = Message(0x7020, Bytes({0x12, 0x34}));
  r.SetMs(1234567);
  EXPECT_EQ(r.ToDebugText(), "Message ms=1.234.567 header=0x7020 len=2 0x1234");
  r = Message(0x7016, Bytes({0x00, 0x01, 0xE2, 0x40}));
  EXPECT_EQ(r.ToDebugText(), "Message ms=0 header=0x7016 len=4 0x0001E240");
  r = Message(0x7030, "ABC");
  EXPECT_EQ(r.ToDebugText(), "Message ms=0 header=0x7030 len=3 ABC");
  r = Message(0x7FF5, "Text");
  // This id shows even readable text as hex: T, e, x, t are 54 65 78 74. Four bytes get the 0x
  // prefix, the three bytes of the 0x7902 record below do not.
  EXPECT_EQ(r.ToDebugText(), "Message ms=0 header=0x7FF5 len=4 0x54657874");
  r = Message(0x7902, "ABC");
  EXPECT_EQ(r.ToDebugText(), "Message ms=0 header=0x7902 len=3 414243");

  TReportPhases p{};
  p[0] = {12, 0.5};
  p[1] = {-3, -0.25};
  r.SetPhases(0x7000, 2, p);
  EXPECT_EQ(r.ToDebugText(), "Phase ms=0 header=0x7000 len=32 Phases:  12.5 -3.25");
  TReportDoubles d{};
  d[0] = 1.5;
  r.SetDoubles(0x7901, 1, d);
  r.SetMs(-5);
  EXPECT_EQ(r.ToDebugText(), "Double ms=-5 header=0x7901 len=8 Doubles: 1.5");
  TReportInt32s ints{};
  ints[0] = 1;
  ints[1] = -1;
  r.SetInt32s(0x7200, 2, ints);
  // The ms value is still -5 from the SetMs call before: SetInt32s leaves the time alone.
  EXPECT_EQ(r.ToDebugText(), "Int32 ms=-5 header=0x7200 len=8 Int32:   00000001 FFFFFFFF");
}

TEST(ReportStructTest, CachesAndDecimals) {
  TTavro_ReportStruct r;
  TReportPhases p{};
  p[0] = {1, 0.5};
  r.SetPhases(0x7000, 1, p);
  TReportDecimals dec{};
  dec[0] = 11;
  r.SetDecimals(dec);
  const std::string line = r.ToReportLine(Sep('.'));
  EXPECT_EQ(line, "7000;             1.50000000000");
  const std::string debug = r.ToDebugText();
  r.SetMs(1000);  // the debug text shows ms, the report line does not
  EXPECT_NE(r.ToDebugText(), debug);
  // SetMs may drop the debug text but must leave the cached report line in place.
  EXPECT_EQ(r.ReportLine, line);
  EXPECT_EQ(r.ToReportLine(Sep('.')), line);

  r.SetPhases(0x7000, 1, p);  // a setter clears the decimals and both caches
  EXPECT_EQ(r.GetDecimals(), TReportDecimals{});
  EXPECT_TRUE(r.ReportLine.empty());
  EXPECT_TRUE(r.DebugText.empty());
  // With the decimals cleared, the same phase falls back from 11 decimals to 7.
  EXPECT_EQ(r.ToReportLine(Sep('.')), "7000;                 1.5000000");

  r.Clear();
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  EXPECT_EQ(r.Length, 0);
  // Clear resets the time as well, which SetMs had put at 1000.
  EXPECT_EQ(r.GetMs(), 0);
  EXPECT_TRUE(r.ReportLine.empty());
}

TEST(ReportStructTest, KindTexts) {
  const char* texts[] = {"None", "Error", "Message", "Phase", "Double", "Int32", ""};
  // 6 is one past the last kind; it and 255 must give an empty text instead of reading beyond the
  // names.
  for (uint8_t k = 0; k < 7; ++k) EXPECT_EQ(ReportKindToStr(k), texts[k]);
  EXPECT_EQ(ReportKindToStr(255), "");
}

}  // namespace
}  // namespace zrv
