/*
 * Checks the record that parses, builds and converts device frames with a 16-byte header. LE,
 * DoubleBytes, TextPayload and Frame put input together byte by byte without the record's own
 * code. Parse then turns it into a TTavro_TransmitReport, whose getters, report bytes and dumps
 * are compared with values worked out by hand. The builder test goes the other way, out through
 * ToBytes and back in through Parse. ReadStream chains the header read, the size check and the
 * full read in the order a stream reader needs. The tests share no state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Tavro_TransmitReport.h"

namespace zrv {
namespace {

using namespace std::string_literals;

// Writes v with its lowest byte first, whatever the byte order of the host: LE(0x1234, 2) gives 34
// 12. Bits above the requested bytes are dropped without notice.
std::string LE(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// memcpy takes the bit pattern without breaking the aliasing rules. 1.5 is 0x3FF8000000000000, so
// the result is six zero bytes, then F8 3F.
std::string DoubleBytes(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return LE(v, 8);
}

// A frame as a device sends it; the checksum byte makes the byte sum 0 unless
// one is given. Info carries the user nibble, scrambler and pointer.
std::string Frame(uint8_t type, uint16_t id, uint32_t counter, uint32_t info, const std::string& values,
                  int checksum = -1) {
  std::string s = "QMJ2";
  s.push_back(static_cast<char>(type));
  // The count byte is in units of 8 bytes, so values of another length would claim less than they
  // carry. It isn't limited to 24 here, which lets a test claim 25.
  s.push_back(static_cast<char>(values.size() / 8));
  // Info goes in with its top byte zero, because that byte is offset 15, the place of the
  // checksum, and must add nothing to the sum below.
  s += LE(id, 2) + LE(counter, 4) + LE(info & 0x00FFFFFF, 4) + values;
  unsigned sum = 0;
  for (char c : s) sum += static_cast<uint8_t>(c);
  // A sum of 0x1F0 stores 0x10. When the low byte of the sum is already 0, the outer mask turns
  // 0x100 into 0.
  s[15] = static_cast<char>(checksum >= 0 ? checksum : (0x100 - (sum & 0xFF)) & 0xFF);
  return s;
}

// A length-prefixed text padded with NUL bytes to a multiple of 8.
std::string TextPayload(const std::string& text) {
  // The length byte takes room of its own, so 7 characters fill one value and 8 need two. An empty
  // text still takes one value, all zeros.
  std::string s = std::string(1, static_cast<char>(text.size())) + text;
  s.resize((s.size() + 7) / 8 * 8, '\0');
  return s;
}

// EXPECT and not ASSERT, because a function that returns a value can't hold a fatal gtest
// assertion. After a failure the caller goes on with the record as ReadFrom left it.
TTavro_TransmitReport Parse(const std::string& bytes) {
  TTavro_TransmitReport r;
  EXPECT_TRUE(r.ReadFrom(bytes, false)) << "frame of " << bytes.size() << " bytes";
  return r;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02X}", static_cast<uint8_t>(c));
  return out;
}

// A header-only read needs 16 bytes and a count of at most 24, but not the values. The full read
// also needs 16 + 8 * count bytes, so 39 of the 40 bytes of a three-value frame pass the first and
// fail the second.
TEST(TransmitReportReadFrom, HeaderAndValueChecks) {
  const std::string empty = Frame(0x29, 0, 0, 0, "");
  const std::string three = Frame(0x29, 0, 0, 0, std::string(24, 'v'));
  // This frame is complete, so nothing but the count can reject it.
  std::string count25 = Frame(0x29, 0, 0, 0, std::string(25 * 8, 'v'));
  std::string badMagic = empty;
  badMagic[3] = '3';
  struct Case {
    const char* name;
    std::string data;
    bool headerOnly;
    bool valid;
  } cases[] = {
      {"16 bytes, no values", empty, false, true},
      {"16 bytes, no values, header only", empty, true, true},
      {"15 bytes", empty.substr(0, 15), true, false},
      {"empty data", "", true, false},
      {"value count 25 with every byte present", count25, false, false},
      {"value count 25, header only", count25, true, false},
      {"count 3, 23 value bytes, header only", three.substr(0, 16 + 23), true, true},
      {"count 3, 23 value bytes", three.substr(0, 16 + 23), false, false},
      {"count 3, all values", three, false, true},
      {"wrong magic", badMagic, true, false},
  };
  for (const auto& c : cases) {
    TTavro_TransmitReport r;
    EXPECT_EQ(r.ReadFrom(c.data, c.headerOnly), c.valid) << c.name;
  }
}

TEST(TransmitReportReadFrom, CopiesTheFrameByteForByte) {
  const std::string bytes = Frame(0x29, 0x1234, 0xA1B2C3D4, 0x00512345, DoubleBytes(1.5) + DoubleBytes(-2.0));
  // Bytes behind the frame must be ignored even when they start like another frame. The size
  // follows from the count: 16 + 2 * 8 = 32.
  const std::string data = bytes + "QMJ2 trailing bytes";
  const auto r = Parse(data);
  EXPECT_EQ(r.Type, 0x29);
  EXPECT_EQ(r.ValueCount, 2);
  EXPECT_EQ(r.Id, 0x1234);
  EXPECT_EQ(r.Counter, 0xA1B2C3D4u);
  EXPECT_EQ(r.GetSize(), 32);
  EXPECT_EQ(r.GetDataSize(), 16);
  EXPECT_EQ(r.ToBytes(), bytes);
  // An empty text means that all 32 bytes, the checksum included, add up to 0 modulo 256.
  EXPECT_EQ(r.CheckSumText(), "");
  EXPECT_EQ(r.GetMagic(), "QMJ2");
}

TEST(TransmitReportChecksum, MismatchNamesStoredAndSummedByte) {
  const std::string good = Frame(0x29, 7, 0, 0, DoubleBytes(1.0));
  const auto stored = static_cast<uint8_t>(good[15]);
  // ReadFrom accepts a wrong checksum, so Parse succeeds and the mismatch shows in CheckSumText
  // alone. The good frame sums to 0, so a stored byte that is one higher gives the sum 01.
  const auto r = Parse(Frame(0x29, 7, 0, 0, DoubleBytes(1.0), (stored + 1) & 0xFF));
  EXPECT_EQ(r.CheckSumText(), fmt::format("CheckSum: {:02X} Sum: 01", (stored + 1) & 0xFF));
}

// The pointer counts 32-bit words, so the next one is the pointer plus size / 4, wrapped to 18 or
// 17 bits. In the first row 0x3FFFE + 16 / 4 = 0x40002, which wraps to 2. The fourth row has 24
// values: 208 / 4 = 0x34, and 0x10 + 0x34 = 0x44.
TEST(TransmitReportFields, PointersUserScramblerAndFlags) {
  struct Case {
    uint32_t info;
    uint32_t counter;
    int values;
    uint32_t ptr, next, ptr17, next17;
    int user, scramblerOld, scramblerNew, flags;
  } cases[] = {
      {0x3FFFE, 0, 0, 0x3FFFE, 0x00002, 0x1FFFE, 0x00002, 1, 0, 0, 0},
      {0x0C0000, 0, 0, 0, 4, 0, 4, 1, 3, 0, 0},
      {0x1FFFC, 0, 0, 0x1FFFC, 0x20000, 0x1FFFC, 0x00000, 1, 0, 0, 0},
      {0x00010, 0, 24, 0x00010, 0x00044, 0x00010, 0x00044, 1, 0, 0, 0},
      {0xF00000, 0x0F, 1, 0, 6, 0, 6, 16, 0, 3, 3},
      {0x140000 | 0x2ABCD, 0x06, 0, 0x2ABCD, 0x2ABD1, 0x0ABCD, 0x0ABD1, 2, 1, 2, 1},
  };
  for (const auto& c : cases) {
    const auto r = Parse(Frame(0x29, 0, c.counter, c.info, std::string(8 * c.values, '\0')));
    SCOPED_TRACE(fmt::format("info {:06X}", c.info));
    EXPECT_EQ(r.GetBufferPtr(), c.ptr);
    EXPECT_EQ(r.NextBufferPtr(), c.next);
    EXPECT_EQ(r.GetBufferPtr17(), c.ptr17);
    EXPECT_EQ(r.NextBufferPtr17(), c.next17);
    // The user nibble, Info bits 20-23, counts from 0 and the user from 1, so 0 is user 1 and 0xF
    // is user 16.
    EXPECT_EQ(r.GetUserID(), c.user);
    // The two formats take the scrambler from different words: in the last row Info 0x140000 gives
    // 1 and Counter 0x06 gives 2.
    EXPECT_EQ(r.GetScrambler(false), c.scramblerOld);
    EXPECT_EQ(r.GetScrambler(true), c.scramblerNew);
    EXPECT_EQ(r.GetFlagBits(), c.flags);
  }
}

// For 's' the Id decides further: 239 is still a header, while 240 passes no test at all. For 'x'
// the low Id byte is the kind and the high byte the index, so 0x0362 is 'b' with index 3. Kind 'i'
// is a hard feature with index 5, but not with index 4.
TEST(TransmitReportTypes, TypeAndStatusTests) {
  struct Case {
    uint8_t type;
    uint16_t id;
    const char* expected;  // the tests that hold, in a fixed order
  } cases[] = {
      {0x00, 0, "measurement"},
      {0x6F, 0, "measurement"},
      {'p', 0x7030, "message"},
      {'q', 0, "responseQ response"},
      {'r', 0, "timestamp"},
      {'s', 0x00EF, "header"},
      {'s', 240, ""},
      {'s', 251, "251"},
      {'s', 252, "overflow"},
      {'s', 253, "253"},
      {'s', 254, "toomany"},
      {'s', 255, "cleared"},
      {'t', 0, "7100"},
      {'v', 0, "response"},
      {'w', 0, "7900"},
      {'x', 0x0362, "nvs block"},
      {'x', 0x0569, "nvs hardfeature"},
      {'x', 0x0469, "nvs"},
      {'y', 0, "jtag"},
      {'z', 0, "dummy"},
      {'}', 0, "7eff"},
      {'~', 0, "debug"},
      {0xFF, 0, "empty"},
  };
  for (const auto& c : cases) {
    TTavro_TransmitReport r;
    ASSERT_TRUE(r.ReadFrom(Frame(c.type, c.id, 0, 0, ""), true));
    std::vector<std::string> held;
    // The calls below must keep the order of the words in the expected strings, because the names
    // are joined as they are found. A test that holds when it shouldn't shows up as an extra word.
    const auto add = [&](bool b, const char* name) {
      if (b) held.push_back(name);
    };
    add(r.IsMeasurement(), "measurement");
    add(r.IsMessage(), "message");
    add(r.IsResponseQ(), "responseQ");
    add(r.IsResponse(), "response");
    add(r.IsTimestamp(), "timestamp");
    add(r.IsHeader(), "header");
    add(r.IsStatus251(), "251");
    add(r.IsTransmitOverflow(), "overflow");
    add(r.IsStatus253(), "253");
    add(r.IsTooManyUsers(), "toomany");
    add(r.IsBufferCleared(), "cleared");
    add(r.Is7100Values(), "7100");
    add(r.Is7900Data(), "7900");
    add(r.IsNvs(), "nvs");
    add(r.IsNvsBlock(), "block");
    add(r.IsHardFeature(), "hardfeature");
    add(r.IsJtagResponse(), "jtag");
    add(r.IsDummy(), "dummy");
    add(r.Is7EFFValues(), "7eff");
    add(r.IsDebug(), "debug");
    add(r.IsEmpty(), "empty");
    std::string joined;
    for (const auto& h : held) joined += (joined.empty() ? "" : " ") + h;
    EXPECT_EQ(joined, c.expected) << fmt::format("type {:02X} id {}", c.type, c.id);
  }
}

TEST(TransmitReportTypes, IdDerivedNumbers) {
  TTavro_TransmitReport r;
  ASSERT_TRUE(r.ReadFrom(Frame('x', 0x0362, 0, 0, ""), true));
  EXPECT_EQ(r.GetNvsIndex(), 3);
  EXPECT_EQ(r.GetNvsKind(), 'b');
  EXPECT_EQ(r.GetNvsBlockIndex(), 3);
  EXPECT_EQ(r.GetMessageId(), 0);
  // The same object is read again, so nothing of the first frame may linger. Outside their own
  // type the Nvs numbers and the interval answer -1, but the message id answers 0.
  ASSERT_TRUE(r.ReadFrom(Frame('p', 0x7F21, 0, 0, ""), true));
  EXPECT_EQ(r.GetMessageId(), 0x7F21);
  EXPECT_EQ(r.GetNvsIndex(), -1);
  EXPECT_EQ(r.GetNvsKind(), -1);
  EXPECT_EQ(r.GetNvsBlockIndex(), -1);
  EXPECT_EQ(r.GetIntervalMs(), -1);
}

TEST(TransmitReportTypes, IntervalOfEveryCode) {
  // The low nibble of the type is the code: 0x29 has code 9, which is 1000 ms. Codes 14 and 15
  // give 0, which differs from the -1 of a message frame.
  const int expected[16] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 0, 0};
  for (int code = 0; code < 16; ++code) {
    TTavro_TransmitReport r;
    ASSERT_TRUE(r.ReadFrom(Frame(static_cast<uint8_t>(0x20 + code), 0, 0, 0, ""), true));
    EXPECT_EQ(r.GetIntervalMs(), expected[code]) << code;
  }
  TTavro_TransmitReport r;
  ASSERT_TRUE(r.ReadFrom(Frame(0x29, 0, 0, 0, ""), true));
  EXPECT_EQ(r.GetIntervalMs(), 1000);
  ASSERT_TRUE(r.ReadFrom(Frame(0x0E, 0, 0, 0, ""), true));
  EXPECT_EQ(r.GetIntervalMs(), 0);
}

TEST(TransmitReportTypes, ReportIdWord) {
  // Counter bits 0-1 scrambler 2, bits 2-3 flags 1; Info bits 18-19 scrambler 1.
  const auto r = Parse(Frame(0x29, 0, 0x06, 0x040000, ""));
  // The type is the high byte. The old low byte is the scrambler shifted up by 4, here 1 to 0x10.
  // The new one is the low Counter nibble shifted up by 4, here 6 to 0x60.
  EXPECT_EQ(r.GetReportIdWord(false), 0x2910);
  EXPECT_EQ(r.GetReportIdWord(true), 0x2960);
  // A message has no such word and answers 0xFFFF.
  EXPECT_EQ(Parse(Frame('p', 0x7030, 0, 0, "")).GetReportIdWord(true), 0xFFFF);
}

// Id and Counter arrive low byte first and leave high byte first, so counter 0x01020304 becomes 01
// 02 03 04, while measurement and 'w' values are copied as they came. Expected strings with a zero
// byte need the s suffix, or they would end there. Before "abc" the literal is split, because a, b
// and c are hex digits and the escape would swallow them.
TEST(TransmitReportConversion, ClassicReportBytes) {
  const std::string v1 = LE(0x1122334455667788ull, 8);
  const std::string v2 = LE(0xA0B0C0D0E0F00010ull, 8);
  // NVS block 0 leaves as 79 01, block 4 as 79 02, and block 7 gives an empty report. A 't' value
  // keeps just its low 32 bits, while '}' writes the low half and then the high half.
  struct Case {
    const char* name;
    std::string frame;
    bool newFormat;
    std::string expected;
  } cases[] = {
      {"measurement, old format", Frame(0x29, 0, 0x0E, 0x040000, v1), false, "\x29\x10"s + v1},
      {"measurement, new format", Frame(0x29, 0, 0x0E, 0x040000, v1), true, "\x29\xE0"s + v1},
      {"w", Frame('w', 0, 0, 0, v1 + v2), false, "\x79\x00"s + v1 + v2},
      {"time stamp", Frame('r', 0, 0x01020304, 0, ""), false, "\x70\x16\x01\x02\x03\x04"s},
      {"message", Frame('p', 0x7F44, 0, 0, TextPayload("hello")), false, "\x7F\x44hello"s},
      {"NVS block 0", Frame('x', 0x0062, 0, 0, TextPayload("abc")), false,
       "\x79\x01"
       "abc"s},
      {"NVS block 4", Frame('x', 0x0462, 0, 0, TextPayload("abc")), false,
       "\x79\x02"
       "abc"s},
      {"NVS block 7", Frame('x', 0x0762, 0, 0, TextPayload("abc")), false, ""},
      {"hard feature", Frame('x', 0x0569, 0, 0, TextPayload("\x01\x02")), false, "\x70\x19\x01\x02"s},
      {"header, old format", Frame('s', 0x00AB, 0x0E, 0x0C0000, ""), false, "\x70\x20\xAB\x30"s},
      {"header, new format", Frame('s', 0x00AB, 0x0E, 0x0C0000, ""), true, "\x70\x20\xAB\xE0"s},
      {"t", Frame('t', 0, 0, 0, v1 + v2), false, "q\x00 55667788 E0F00010"s},
      {"status 255", Frame('s', 255, 0, 0, ""), false, "\x70\x22"s},
      {"status 254", Frame('s', 254, 0, 0, ""), false,
       "\x7F\xFA"
       "Too many users"s},
      {"status 253", Frame('s', 253, 0, 0, ""), false, "\x7E\xFE"s},
      {"status 251", Frame('s', 251, 0, 0, ""), false, "\x7E\xFD"s},
      {"status 252", Frame('s', 252, 0, 0, ""), false,
       "\x7F\xF2"
       "Transmit Buffer Overflow"s},
      {"}", Frame('}', 0, 0, 0, v1), false, "\x7E\xFF;55667788;11223344"s},
  };
  for (const auto& c : cases) {
    // Both sides go through Hex so that a mismatch prints readable bytes.
    EXPECT_EQ(Hex(Parse(c.frame).ToReportBytes(c.newFormat)), Hex(c.expected)) << c.name;
  }
}

TEST(TransmitReportConversion, OtherFramesBecomeHexReports) {
  for (const auto& frame :
       {Frame('s', 245, 0x01020304, 0x00123456, ""), Frame('q', 1, 2, 3, LE(0xFF, 8)),
        Frame('~', 1, 2, 3, LE(0x1122334455667788ull, 8)), Frame('x', 0x0469, 0, 0, "")}) {
    const auto r = Parse(frame);
    // The digits start behind the 4 magic bytes. The other 12 header bytes, the checksum included,
    // give 24 digits, and each value adds 16.
    EXPECT_EQ(r.ToReportBytes(false), "\x7F\x20"s + Hex(frame.substr(4)));
  }
  const auto status245 = Parse(Frame('s', 245, 0, 0, ""));
  EXPECT_EQ(status245.ToReportBytes(false).size(), 2u + 24u);
}

// In text types the first byte is a length, cut to what is there: 0xFF with two values leaves 2 *
// 8 - 1 = 15 characters. In 'v' and '}' that byte is data; taken as a length, the 2 would have
// left "AB". Measurements and 'w' give no text.
TEST(TransmitReportPayload, LengthPrefixedTextIsCutToTheBytesPresent) {
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  } cases[] = {
      {"text", Frame('p', 1, 0, 0, TextPayload("ABCDEFGHIJ")), "ABCDEFGHIJ"},
      {"length byte beyond the values",
       Frame('q', 0, 0, 0,
             "\xFF"
             "ABCDEFG"
             "HIJKLMNO"s),
       "ABCDEFGHIJKLMNO"},
      {"no values", Frame('p', 1, 0, 0, ""), ""},
      {"v is raw",
       Frame('v', 0, 0, 0,
             "\x02"
             "ABCDEFG"s),
       "\x02"
       "ABCDEFG"s},
      {"} is raw",
       Frame('}', 0, 0, 0,
             "\x02"
             "ABCDEFG"s),
       "\x02"
       "ABCDEFG"s},
      {"measurement",
       Frame(0x10, 0, 0, 0,
             "\x02"
             "ABCDEFG"s),
       ""},
      {"w",
       Frame('w', 0, 0, 0,
             "\x02"
             "ABCDEFG"s),
       ""},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.frame);
    EXPECT_EQ(r.GetPayloadText(), c.expected) << c.name;
    EXPECT_EQ(r.GetPayloadAnsi(), c.expected) << c.name;
  }
}

// The length byte shares the 24 values with the text, so 24 * 8 - 1 = 191 characters fit and the
// rest is cut. The 7F21 form puts six characters in front, which leaves 185 for the caller's text.
TEST(TransmitReportBuilders, MessageFramesRoundTrip) {
  struct Case {
    std::string text;
    bool is7F21;
    int valueCount;
    uint16_t id;
    std::string payload;
  } cases[] = {
      {"1234567", false, 1, 0x7030, "1234567"},
      {"12345678", false, 2, 0x7030, "12345678"},
      {"", false, 1, 0x7030, ""},
      {"lost", true, 2, 0x7F21, "7F21: lost"},
      {std::string(191, 'a'), false, 24, 0x7030, std::string(191, 'a')},
      {std::string(300, 'b'), false, 24, 0x7030, std::string(191, 'b')},
      {std::string(300, 'c'), true, 24, 0x7F21, "7F21: " + std::string(185, 'c')},
  };
  for (const auto& c : cases) {
    TTavro_TransmitReport built;
    if (c.is7F21) {
      built.SetMessage7F21(c.text);
    } else {
      built.SetMessage7030(c.text);
    }
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(built.ValueCount, c.valueCount);
    EXPECT_EQ(built.Info, 0u);
    EXPECT_EQ(built.GetUserID(), 1);
    EXPECT_EQ(built.GetBufferPtr(), 0u);
    // What a reader takes back out of the stream.
    const auto read = Parse(built.ToBytes());
    EXPECT_TRUE(read.IsMessage());
    EXPECT_EQ(read.GetMessageId(), c.id);
    EXPECT_EQ(read.GetPayloadText(), c.payload);
    EXPECT_EQ(read.ToBytes().size(), 16u + 8u * c.valueCount);
    // Behind header, length byte and text there must be nothing but NUL padding. With 191
    // characters the position equals the frame size, which substr still allows, and both sides are
    // empty.
    EXPECT_EQ(read.ToBytes().substr(16 + 1 + c.payload.size()),
              std::string(8 * c.valueCount - 1 - c.payload.size(), '\0'));
  }
}

TEST(TransmitReportBuilders, TimestampReport) {
  // The counter is written high byte first, so byte 5 of the report is its lowest byte.
  EXPECT_EQ(TTavro_TransmitReport::TimestampReportText(0xDEADBEEF), "\x70\x16\xDE\xAD\xBE\xEF"s);
  const auto bytes = TTavro_TransmitReport::MakeTimestampReport(1);
  EXPECT_EQ(bytes[0], 0x70);
  EXPECT_EQ(bytes[5], 0x01);
}

TEST(TransmitReportHostile, ValueCountBeyond24NeverReadsPastTheRecord) {
  // A failed ReadFrom leaves the claimed count in the header; nothing that
  // uses the record afterwards may read beyond its 24 values.
  std::string frame = Frame(0x29, 0, 0, 0, std::string(8 * 24, 'z'));
  // All 208 bytes are present and a checksum that no longer fits doesn't matter to ReadFrom, so it
  // is the count that makes the read fail.
  frame[5] = static_cast<char>(0xFF);
  for (uint8_t type : {uint8_t{0x05}, uint8_t{'p'}, uint8_t{'t'}, uint8_t{'}'}, uint8_t{'~'}, uint8_t{'s'}}) {
    frame[4] = static_cast<char>(type);
    TTavro_TransmitReport r;
    EXPECT_FALSE(r.ReadFrom(frame, false));
    EXPECT_EQ(r.ValueCount, 0xFF);
    // 255 values would mean 16 + 255 * 8 = 2056 bytes. GetSize stops at 16 + 24 * 8 = 208, and
    // ToBytes keeps to the same bound.
    EXPECT_EQ(r.GetSize(), TTavro_TransmitReport::MaxSize());
    EXPECT_EQ(r.ToBytes().size(), 208u);
    EXPECT_LE(r.GetPayloadText().size(), 192u);
    EXPECT_FALSE(r.ToReportBytes(true).empty());
    EXPECT_FALSE(r.ToText(true).empty());
    EXPECT_FALSE(r.ToHexDump().empty());
    EXPECT_EQ(r.MagicValueIndex(), 0);
    // Index 24 is one past the last value and reads as 0.
    EXPECT_EQ(r.GetValue(24), 0u);
  }
}

TEST(TransmitReportMagic, SearchesAndSecondMagic) {
  // Positions count from 1 so that 0 can mean none. A magic at the very start is passed over, so
  // here the one at offset 8 gives 9; otherwise a reader skipping a bad frame would find the same
  // place again.
  EXPECT_EQ(TTavro_TransmitReport::NextMagicPos("QMJ2abcdQMJ2"), 9);
  EXPECT_EQ(TTavro_TransmitReport::NextMagicPos("QMJ2abcd"), 0);
  EXPECT_EQ(TTavro_TransmitReport::NextMagicPos("QMJ"), 0);
  EXPECT_EQ(TTavro_TransmitReport::NextMagicPos(""), 0);
  EXPECT_EQ(TTavro_TransmitReport::NextMagicPos("xxQMJ2"), 3);

  const std::string frame = Frame(0x29, 0, 0, 0, "");
  EXPECT_FALSE(TTavro_TransmitReport::HasSecondMagic(frame));
  EXPECT_TRUE(TTavro_TransmitReport::HasSecondMagic(frame.substr(0, 8) + frame));
  // Here the second magic has just 3 bytes behind it and isn't counted.
  EXPECT_FALSE(TTavro_TransmitReport::HasSecondMagic(frame.substr(0, 8) + "QMJ2abc"));

  const auto r =
      Parse(Frame(0x29, 0, 0, 0, std::string(8, 'a') + "QMJ2\x29\x00\x00\x00"s + std::string(8, 'b')));
  // This index counts from 1 as well: the magic starts the second of the three values.
  EXPECT_EQ(r.MagicValueIndex(), 2);
}

// A reader's resynchronising loop over the three answers of the parser:
// a frame, garbage (skip to the next magic) or "need more bytes".
std::vector<std::string> ReadStream(const std::vector<std::string>& chunks) {
  std::vector<std::string> frames;
  std::string pending;
  for (const auto& chunk : chunks) {
    pending += chunk;
    for (;;) {
      TTavro_TransmitReport r;
      // ReadFrom also fails on a header that is merely short, so this test has to come first, or a
      // frame still arriving would be thrown away as garbage.
      if (pending.size() < 16) break;
      if (!r.ReadFrom(pending, true)) {
        const int next = TTavro_TransmitReport::NextMagicPos(pending);
        // next counts from 1, so erasing next - 1 bytes brings that magic to the front. With none
        // found the last 3 bytes stay, as they may begin a magic that ends in the next chunk.
        // Either way at least one byte goes, so the loop can't stall.
        pending.erase(0, next > 0 ? next - 1 : pending.size() - 3);
        continue;
      }
      // The header alone gives the size, so the reader knows how much to wait for before the
      // values have come.
      if (pending.size() < static_cast<std::size_t>(r.GetSize())) break;
      EXPECT_TRUE(r.ReadFrom(pending, false));
      frames.push_back(r.ToBytes());
      pending.erase(0, r.GetSize());
    }
  }
  return frames;
}

TEST(TransmitReportStream, FramesSurviveGarbageAndEverySplit) {
  const std::vector<std::string> sent = {
      Frame(0x29, 1, 2, 3, DoubleBytes(1.0)), Frame('p', 0x7030, 0, 4, TextPayload("text")),
      Frame('s', 255, 0, 5, ""), Frame(0x05, 6, 7, 8, std::string(8 * 24, 'Q'))};
  // The lone "QMJ" looks like a cut magic, and the search must get past it to the "QMJ2" right
  // behind it.
  const std::string stream = "garbage" + sent[0] + "QMJ" + sent[1] + sent[2] + "xx\x00" + sent[3];
  // Both ends are included, so in the first and last round one of the chunks is empty.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    EXPECT_EQ(ReadStream({stream.substr(0, split), stream.substr(split)}), sent) << "split at " << split;
  }
}

TEST(TransmitReportDumps, HeaderValuesAndHexDump) {
  // Info: checksum set by Frame, user nibble 2, old scrambler 1, pointer 0x12345.
  const std::string bytes = Frame(0x29, 1234, 5, 0x00212345 | 0x40000, DoubleBytes(1.5));
  const auto r = Parse(bytes);
  const std::string sum = fmt::format("{:02X}", static_cast<uint8_t>(bytes[15]));
  EXPECT_EQ(r.HeaderToText(false),
            "Magic: QMJ2 Type: 0x29 ValueCount: 1 FPGAtime: 1234 100msCounter: 5 CheckSum: 0x" + sum +
                " UserID: 0x2 Scrambler: 0x1 BufferPtr: 0x12345");
  EXPECT_EQ(r.HeaderToText(true),
            "Magic: QMJ2 Type: 0x29 ValueCount: 1 FPGAtime: 1234 Flags: 0x00000005 CheckSum: 0x" + sum +
                " UserID: 0x2 Scrambler: 0x1 BufferPtr: 0x12345");
  // The bytes are shown in stream order, so the 0x3FF8 of 1.5 comes last and reversed, as F83F.
  EXPECT_EQ(r.ValuesToText(), " Values: 000000000000F83F");
  EXPECT_EQ(r.ToText(true), r.HeaderToText(true) + r.ValuesToText());
  EXPECT_EQ(r.ToHexDump(), "514D4A32 29 01  1234 00000005 " + sum + " 2 1 12345 000000000000F83F    1.5 ");

  const auto message = Parse(Frame('p', 0x7030, 0, 0, TextPayload("hi")));
  EXPECT_NE(message.HeaderToText(false).find(" Message: 0x7030 Flags: 0x00000000 "), std::string::npos);
  // The readable text comes first, then the raw value: 02 is the length, 68 and 69 are the two
  // letters.
  EXPECT_EQ(message.ValuesToText(), " Values: hi=0268690000000000");
  EXPECT_NE(message.ToHexDump().find(" x7030 "), std::string::npos);

  const auto status = Parse(Frame('s', 0x00AB, 0, 0, ""));
  EXPECT_NE(status.HeaderToText(false).find(" Header: 0x00AB "), std::string::npos);
  EXPECT_NE(status.ToHexDump().find("   xAB "), std::string::npos);
  const auto nvs = Parse(Frame('x', 0x0362, 0, 0, ""));
  EXPECT_NE(nvs.HeaderToText(false).find(" NVS b 3 "), std::string::npos);
  EXPECT_NE(nvs.ToHexDump().find("    b3 "), std::string::npos);
  const auto words = Parse(Frame('t', 0, 0, 0, LE(0x0102030405060708ull, 8) + LE(9, 8)));
  // Type 't' prints each value as a number, high digits first, and not in stream order.
  EXPECT_EQ(words.ValuesToText(), " Values: 0x0102030405060708; 0x0000000000000009");
  const auto pairs = Parse(Frame('}', 0, 0, 0, LE(0x0102030405060708ull, 8)));
  EXPECT_EQ(pairs.ToHexDump().substr(pairs.ToHexDump().size() - 18), "05060708 01020304 ");
}

TEST(TransmitReportDumps, LowTypesRestoreTheExponentBits) {
  // 1.5 is 0x3FF8...; the device clears bits 58..61 (top byte 0x03).
  const std::string stored = LE(0x03F8000000000000ull, 8);
  const auto low = Parse(Frame(0x05, 0, 0, 0, stored));
  // The last 7 characters are the number column. Without the restored bits the stored pattern
  // would be a tiny number, far from 1.5.
  EXPECT_EQ(low.ToHexDump().substr(low.ToHexDump().size() - 7), "   1.5 ");
  // An empty record gives no dump, text or bytes, but its report still has the two lead bytes and
  // 24 digits, starting with FF for the empty type.
  const auto empty = TTavro_TransmitReport{};
  EXPECT_EQ(empty.ToHexDump(), "");
  EXPECT_EQ(empty.ToReportBytes(false),
            "\x7F\x20"
            "FF0000000000000000000000"s);
  EXPECT_EQ(empty.ToText(false), "");
  EXPECT_EQ(empty.ToBytes(), "");
  TTavro_TransmitReport bad;
  EXPECT_FALSE(bad.ReadFrom("QMJ3" + Frame(0x29, 0, 0, 0, "").substr(4), true));
  // With a wrong magic the header isn't split into columns; the dump is the plain hex of the
  // record's bytes.
  EXPECT_EQ(bad.ToHexDump(), Hex(bad.ToBytes()));
}

TEST(TransmitReportClear, ClearMakesAnEmptyRecord) {
  auto r = Parse(Frame(0x29, 1, 2, 3, DoubleBytes(1.0)));
  r.Clear();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_FALSE(r.HasValidMagic());
  EXPECT_EQ(r.ValueCount, 0);
  // The size of an empty record is that of a bare header although its ToBytes is empty, so GetSize
  // doesn't tell the length of that output.
  EXPECT_EQ(r.GetSize(), 16);
}

}  // namespace
}  // namespace zrv
