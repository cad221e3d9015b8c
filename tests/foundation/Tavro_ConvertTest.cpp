/*
 * Tests the conversion helpers: escaped frames, hex texts, byte order, IPv4 addresses, text tools,
 * archive times and the texts of demo records. Many tests walk a table of cases and attach the
 * input or a case name to the expectation, so a failure tells which case broke. The frame tests
 * build on each other: a table fixes the exact bytes that BuildEscapedFrame makes, and later tests
 * feed its output, or damaged bytes written by hand, to DecodeEscapedFrame. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// Taking int lets 0xFF and character constants stand in one list without a narrowing error.
// Appending byte by byte keeps zero bytes, at which a string made from a plain literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// ---- Escaped frames ----

TEST(EscapedFrameTest, BuildTable) {
  // A frame is the number of escapes, the length L, the body, the checksum and the marker 0xBF. L
  // is the body size plus 2, as it counts itself and the checksum but no escapes. The checksum
  // brings L, body and itself to 0 modulo 256: 07+70+21+00+00+05 is 9D, so 63 follows.
  struct Case {
    const char* name;
    std::string body;
    std::string frame;
  };
  // Bytes 0xBC to 0xBF in body or checksum go out as 0xBC and the byte plus 4, so the marker
  // cannot occur inside a frame. In "checksum BE" the sum 04+70+CE is 0x142, which needs the
  // checksum 0xBE; it is sent as BC C2 and counted in the first byte.
  const Case cases[] = {
      {"plain", Bytes({0x70, 0x21, 0x00, 0x00, 0x05}),
       Bytes({0x00, 0x07, 0x70, 0x21, 0x00, 0x00, 0x05, 0x63, 0xBF})},
      {"checksum BE", Bytes({0x70, 0xCE}), Bytes({0x01, 0x04, 0x70, 0xCE, 0xBC, 0xC2, 0xBF})},
      {"body BC", Bytes({0x70, 0xBC}), Bytes({0x01, 0x04, 0x70, 0xBC, 0xC0, 0xD0, 0xBF})},
      {"two escapes", Bytes({0xBD, 0xBF}), Bytes({0x02, 0x04, 0xBC, 0xC1, 0xBC, 0xC3, 0x80, 0xBF})},
      {"escaped 0xC0 stays", Bytes({0x70, 0xC0}), Bytes({0x00, 0x04, 0x70, 0xC0, 0xCC, 0xBF})},
  };
  // Comparing hex texts makes a failure print readable bytes instead of control characters.
  for (const auto& c : cases) EXPECT_EQ(StrToHex(BuildEscapedFrame(c.body)), StrToHex(c.frame)) << c.name;
}

TEST(EscapedFrameTest, InjectedFrames) {
  // The top byte 0xAB is dropped: the lower three bytes follow 'p' and '!', highest first.
  EXPECT_EQ(StrToHex(Build7021Frame(0xAB123456)),
            StrToHex(BuildEscapedFrame(Bytes({'p', '!', 0x12, 0x34, 0x56}))));
  const std::string lost = BuildUsbFramesLostFrame();
  EXPECT_EQ(static_cast<uint8_t>(lost[1]), 38);  // L of a 36-byte body
  const TEscapedFrameResult r = DecodeEscapedFrame(lost);
  ASSERT_EQ(r.Status, TEscapedFrameStatus::efFrame);
  EXPECT_EQ(r.Payload, std::string("\x7F!Read error on USB. USB frames lost"));
  EXPECT_EQ(r.Payload.size(), 36u);
}

TEST(EscapedFrameTest, DecodeRoundTripsEveryByteValue) {
  // The loop also reaches an escaped checksum: for b = 0x66 the sum 06+70+66+66+01 is 0x143, which
  // needs the checksum 0xBD.
  for (int b = 0; b < 256; ++b) {
    const std::string body = Bytes({0x70, b, b, 0x01});
    const std::string frame = BuildEscapedFrame(body);
    const TEscapedFrameResult r = DecodeEscapedFrame(frame);
    ASSERT_EQ(r.Status, TEscapedFrameStatus::efFrame) << b;
    EXPECT_EQ(r.Payload, body) << b;
    EXPECT_EQ(r.Consumed, frame.size() - 1) << b;  // the marker is left to the reader
  }
}

TEST(EscapedFrameTest, IncompleteFrameNeedsMoreAtEverySplit) {
  const std::string frame = BuildEscapedFrame(Bytes({0x70, 0xBD, 0x01, 0xBE}));
  // The two escapes make a frame of 10 bytes. n ends at 8, just before the checksum; with 9 bytes
  // the frame would be complete, since decoding does not wait for the marker. The lengths 4 and 7
  // cut an escape pair in two.
  for (size_t n = 0; n + 1 < frame.size(); ++n) {
    const TEscapedFrameResult r = DecodeEscapedFrame(std::string_view(frame).substr(0, n));
    EXPECT_EQ(r.Status, TEscapedFrameStatus::efNeedMore) << n;
    // Nothing is consumed, so a reader can keep its bytes and decode again from the same start
    // once more have arrived.
    EXPECT_EQ(r.Consumed, 0u) << n;
  }
}

TEST(EscapedFrameTest, LengthBelowFourStandsForMoreThan255) {
  // The count byte and L = 257 ask for 258 bytes before the marker. Only 102 are present, so the
  // decoder has to wait instead of reporting a bad length.
  std::string data = Bytes({0x00, 0x01});  // L = 257
  data += std::string(100, '\x11');
  EXPECT_EQ(DecodeEscapedFrame(data).Status, TEscapedFrameStatus::efNeedMore);
}

TEST(EscapedFrameTest, DamagedFrames) {
  struct Case {
    const char* name;
    std::string data;
    TEscapedFrameError error;
    // Counted from the start of the frame and including the byte at which the damage was noticed.
    size_t consumed;
    // True when bytes of the damaged frame may still follow, up to its marker. False for an
    // unexpected end, where the next frame can begin right behind the consumed bytes.
    bool skip;
  };
  // Without other damage a frame takes 1 + L + escape count bytes before its marker, so a wrong
  // count shows up as a checksum error. With count 1 and L = 4 six bytes are taken, although 8B at
  // the fifth already completes the sum. With count 0 the frame ends after five bytes and the
  // final BC has no partner. 04+70+01+0B is 0x80, which fails because bit 7 of the first body byte
  // 0x70 is clear.
  const Case cases[] = {
      {"checksum", Bytes({0x00, 0x04, 0x70, 0x01, 0x8C}), TEscapedFrameError::feCheckSum, 5, true},
      {"bit 7 needs the low 7 bits", Bytes({0x00, 0x04, 0x70, 0x01, 0x0B}), TEscapedFrameError::feCheckSum, 5,
       true},
      {"marker inside", Bytes({0x00, 0x06, 0x70, 0xBF, 0x00, 0x02, 0x03, 0x04, 0x05}),
       TEscapedFrameError::feUnexpectedEnd, 4, false},
      {"BD inside", Bytes({0x00, 0x04, 0xBD, 0x01, 0x02}), TEscapedFrameError::feUnexpectedEnd, 3, false},
      {"illegal BE", Bytes({0x00, 0x04, 0x70, 0xBE, 0x00}), TEscapedFrameError::feIllegalBE, 4, true},
      {"escape then marker", Bytes({0x01, 0x04, 0x70, 0xBC, 0xBF, 0x00}), TEscapedFrameError::feUnexpectedEnd,
       5, false},
      {"escape at the end", Bytes({0x00, 0x04, 0x70, 0x01, 0xBC}), TEscapedFrameError::feCheckSum, 5, true},
      {"escape count too high", Bytes({0x01, 0x04, 0x70, 0x01, 0x8B, 0x00}), TEscapedFrameError::feCheckSum,
       6, true},
  };
  for (const auto& c : cases) {
    const TEscapedFrameResult r = DecodeEscapedFrame(c.data);
    EXPECT_EQ(r.Status, TEscapedFrameStatus::efDamaged) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    EXPECT_EQ(r.Consumed, c.consumed) << c.name;
    EXPECT_EQ(r.SkipToMarker, c.skip) << c.name;
    // A damaged frame hands out no partial body.
    EXPECT_TRUE(r.Payload.empty()) << c.name;
  }
}

TEST(EscapedFrameTest, ChecksumRules) {
  // 04+70+01+8B is 0x100, so the low byte of the sum is 0.
  const TEscapedFrameResult good = DecodeEscapedFrame(Bytes({0x00, 0x04, 0x70, 0x01, 0x8B}));
  ASSERT_EQ(good.Status, TEscapedFrameStatus::efFrame);
  EXPECT_EQ(good.Payload, Bytes({0x70, 0x01}));
  // Payload with bit 7 set in its first byte: a sum of 0x80 passes.
  const TEscapedFrameResult flagged = DecodeEscapedFrame(Bytes({0x00, 0x04, 0xF0, 0x01, 0x8B}));
  // Here 04+F0+01+8B is 0x180. Bit 7 of the first byte excuses the 0x80 that is left over, and it
  // stays set in the payload.
  ASSERT_EQ(flagged.Status, TEscapedFrameStatus::efFrame);
  EXPECT_EQ(flagged.Payload, Bytes({0xF0, 0x01}));
}

// A reader loop over a stream with garbage in front and frames back to back.
TEST(EscapedFrameTest, StreamOfFramesResynchronisesAfterDamage) {
  const std::string a = Bytes({0x70, 0x16, 0x00, 0x00, 0x00, 0x01});
  // Both special bytes are escaped in the frame, so a search for the marker cannot stop inside it.
  const std::string b = Bytes({0x70, 0xBF, 0xBC});
  std::string stream = Bytes({0x33, 0xBF});                     // garbage up to a marker
  stream += Bytes({0x00, 0x04, 0x70, 0xBE, 0x00, 0x11, 0xBF});  // damaged frame
  stream += BuildEscapedFrame(a) + BuildEscapedFrame(b);
  std::vector<std::string> payloads;
  std::string_view rest(stream);
  // Decoding has to start right behind a marker, and the first one ends the garbage.
  rest.remove_prefix(rest.find('\xBF') + 1);
  while (!rest.empty()) {
    const TEscapedFrameResult r = DecodeEscapedFrame(rest);
    // efNeedMore consumes nothing, so going on with it would repeat the same step for ever.
    ASSERT_NE(r.Status, TEscapedFrameStatus::efNeedMore);
    rest.remove_prefix(r.Consumed);
    if (r.Status == TEscapedFrameStatus::efFrame) payloads.push_back(r.Payload);
    // The damaged frame is given up at 0xBE after 4 bytes, and 00 11 BF are dropped here. After a
    // good frame the marker is the very next byte. After an unexpected end the marker may already
    // be consumed, and another search would then lose the next frame; hence the test of
    // SkipToMarker.
    if (r.Status == TEscapedFrameStatus::efFrame || r.SkipToMarker) rest.remove_prefix(rest.find('\xBF') + 1);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{a, b}));
}

// ---- Hexadecimal and byte order ----

TEST(ConvertHexTest, HexTexts) {
  EXPECT_EQ(StrToHex(Bytes({0x00, 0xAB, 0x7F})), "00AB7F");
  EXPECT_EQ(RawStrToHex(Bytes({0xFF})), "FF");
  EXPECT_EQ(BytesToHex({0x01, 0xFE}), "01FE");
  // Bytes are grouped in pairs, and the blanks at the end depend on the size: none after 6 bytes,
  // one after 4, two after a single byte.
  EXPECT_EQ(StrToHexSpaced(Bytes({1, 2, 3, 4, 5, 6})), "0102 0304 0506");
  EXPECT_EQ(StrToHexSpaced(Bytes({1, 2, 3, 4})), "0102 0304 ");
  EXPECT_EQ(StrToHexSpaced(Bytes({1})), "01  ");
  EXPECT_EQ(DoubleToHex(1.0), "000000000000F03F");  // little-endian memory order
  // The explicit length 3 keeps the zero byte and the B behind it in the expected string.
  EXPECT_EQ(BytesToStr({0x41, 0x00, 0x42}), std::string("A\0B", 3));
  std::string out;
  StrToAnsiStr(out, "x\xFFy");
  EXPECT_EQ(out, "x\xFFy");
  EXPECT_EQ(StrToRawStr("abc"), "abc");
}

TEST(ConvertHexTest, HexToStr) {
  EXPECT_EQ(HexToStr("00aBfF"), Bytes({0x00, 0xAB, 0xFF}));
  // An odd length, a blank or one wrong digit rejects the whole text; bytes decoded before it are
  // not returned.
  for (const char* bad : {"", "A", "ABC", "0G", "  ", "1 "}) EXPECT_EQ(HexToStr(bad), "") << bad;
}

TEST(ConvertHexTest, ByteOrder) {
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(IntToBEStr(0x0001E240u), Bytes({0x00, 0x01, 0xE2, 0x40}));
  EXPECT_EQ(WordToBEStr(0xBEEF), Bytes({0xBE, 0xEF}));
}

// ---- IPv4 ----

TEST(ConvertIPv4Test, Texts) {
  // The same address in both layouts: host order has the first part, 0xC0 = 192, in the highest
  // byte, net order has it in the lowest byte of the number.
  EXPECT_EQ(IPv4ToStrHostOrder(0xC0A80102u), "192.168.1.2");
  EXPECT_EQ(IPv4ToStrNetOrder(0x0201A8C0u), "192.168.1.2");
  EXPECT_EQ(IPv4ToText(0x0201A8C0u), "192.168.1.2");
  EXPECT_EQ(IPv4BytesToStr(Bytes({10, 0, 0, 255})), "10.0.0.255");
  EXPECT_EQ(IPv4BytesToStr(Bytes({10, 0, 0})), "");
  EXPECT_EQ(IPv4BytesToStr(Bytes({10, 0, 0, 1, 1})), "");
}

TEST(ConvertIPv4Test, Parsers) {
  EXPECT_EQ(StrToIPv4NetOrder("192.168.1.2"), 0x0201A8C0u);
  EXPECT_EQ(StrToIPv4NetOrder("256.1.1.1"), 0x01010100u);  // parts modulo 256
  EXPECT_THROW(StrToIPv4NetOrder("1.2.3"), std::invalid_argument);
  EXPECT_THROW(StrToIPv4NetOrder("1.2.x.4"), std::invalid_argument);
  EXPECT_EQ(StrToIPv4NetOrderChecked("192.168.1.2"), 0x0201A8C0u);
  // Empty text and missing parts are reported as all ones, but a part that is not a number still
  // throws.
  EXPECT_EQ(StrToIPv4NetOrderChecked(""), 0xFFFFFFFFu);
  EXPECT_EQ(StrToIPv4NetOrderChecked("1.2.3"), 0xFFFFFFFFu);
  EXPECT_THROW(StrToIPv4NetOrderChecked("1.2.3.4.5"), std::invalid_argument);  // fourth part "4.5"
  // 300 leaves 300 - 256 = 44. Too few parts give an empty string here, where StrToIPv4NetOrder
  // throws.
  EXPECT_EQ(StrToIPv4Bytes("10.1.300.4"), Bytes({10, 1, 44, 4}));
  EXPECT_EQ(StrToIPv4Bytes("10.1"), "");
  EXPECT_THROW(StrToIPv4Bytes("a.b.c.d"), std::invalid_argument);
}

TEST(ConvertIPv4Test, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Blanks may surround the whole address but not a single part. The row of twenty nines does not
  // fit in 64 bits and must give false, not an exception.
  const Case addresses[] = {
      {"10.0.0.1", true},        {"  10.0.0.1 ", true},
      {"255.255.255.255", true}, {"0.0.0.0", true},
      {"1.2.3", false},          {"1..2.3", false},
      {"1.2.3.4.5", false},      {"256.1.1.1", false},
      {"1.2.3.4x", false},       {"", false},
      {"1.2.3.", false},         {"-1.2.3.4", false},
      {"1.2. 3.4", false},       {"99999999999999999999.1.1.1", false},
  };
  for (const auto& c : addresses) EXPECT_EQ(IsValidIPv4(c.text), c.valid) << c.text;
  const Case ports[] = {{"0", true},      {"65535", true}, {"80", true},  {"-1", false},
                        {"65536", false}, {"", false},     {"8o", false}, {"99999999999", false}};
  for (const auto& c : ports) EXPECT_EQ(IsValidPort(c.text), c.valid) << c.text;
  const Case parts[] = {{"0", true}, {"255", true}, {"256", false}, {"x", false}, {"", false}};
  for (const auto& c : parts) EXPECT_EQ(IsValidIPv4Part(c.text), c.valid) << c.text;
  // Address and port must both be valid, with exactly one colon between them.
  const Case withPort[] = {{"10.0.0.1:80", true},     {"10.0.0.1:", false}, {"10.0.0.1", false},
                           {"10.0.0.1:65536", false}, {"10.0.0:80", false}, {"10.0.0.1:80:1", false}};
  for (const auto& c : withPort) EXPECT_EQ(IsValidIPv4AndPort(c.text), c.valid) << c.text;
}

// ---- Text ----

TEST(ConvertTextTest, SplitString) {
  struct Case {
    const char* text;
    const char* sep;
    std::vector<std::string> parts;
  };
  // An empty part between two separators is kept, but a separator at the end adds no empty part.
  // "; " is matched as a whole; taken as a set of two characters it would leave an empty part
  // between the addresses.
  const Case cases[] = {
      {"a;;b;", ";", {"a", "", "b"}},
      {"", ";", {}},
      {"abc", ";", {"abc"}},
      {";a", ";", {"", "a"}},
      {"1.2.3.4; 5.6.7.8:99", "; ", {"1.2.3.4", "5.6.7.8:99"}},
  };
  for (const auto& c : cases) {
    // The entry put in beforehand proves that SplitString appends and does not clear the list.
    std::vector<std::string> list{"kept"};
    EXPECT_TRUE(SplitString(c.text, c.sep, list));
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(list, expected) << c.text;
  }
}

TEST(ConvertTextTest, WordWrap) {
  struct Case {
    const char* text;
    int maxLen;
    std::vector<std::string> lines;
  };
  // A word longer than maxLen is never cut but runs on to the next blank. "aa bb cc dd" with 5
  // breaks at the blank behind "aa", although "aa bb" would fit; the remaining "bb cc dd" breaks
  // again, and "cc dd" has 5 characters and stays whole.
  const Case cases[] = {
      {"the quick brown fox", 10, {"the quick", "brown fox"}},
      {"short", 10, {"short"}},
      {"abcdefghijkl mn", 5, {"abcdefghijkl", "mn"}},
      {"abcdefgh", 3, {"abcdefgh"}},
      {"aa bb cc dd", 5, {"aa", "bb", "cc dd"}},  // blanks are looked for up to maxLen only
      {"", 5, {}},
      {"a b", 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    WordWrap(c.text, c.maxLen, lines);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(ConvertTextTest, SmallTextHelpers) {
  // Each line break character is replaced by itself, so \r\n leaves two blanks.
  EXPECT_EQ(ReplaceLineBreaks("a\r\nb\nc", ' '), "a  b c");
  EXPECT_EQ(RemoveChar("a-b--c", '-'), "abc");
  // A separator in first place is left alone; further back each one is replaced, as the next case
  // shows.
  EXPECT_EQ(ChangeDecimalSeparator(".5", ','), ".5");
  EXPECT_EQ(ChangeDecimalSeparator("1.234.5", ','), "1,234,5");
  EXPECT_EQ(ChangeDecimalSeparator("1,5", '.'), "1.5");
  EXPECT_EQ(ChangeDecimalSeparator("12", ','), "12");
  EXPECT_EQ(DecimalPlaces("12,345"), 3);
  EXPECT_EQ(DecimalPlaces("12.5"), 1);
  // With both separators present the digits behind the comma count, here 34.
  EXPECT_EQ(DecimalPlaces("1.2,34"), 2);
  EXPECT_EQ(DecimalPlaces("12"), 0);
  int object = 0;
  EXPECT_EQ(AddressToStr(&object), std::to_string(reinterpret_cast<uintptr_t>(&object)));
}

TEST(TavroConvertTest, TryStrToInt32) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  for (const Case& c : {Case{"42", true, 42}, Case{" -7 ", true, -7}, Case{"+5", true, 5},
                        Case{"-2147483648", true, INT32_MIN}, Case{"2147483648", false, 0},
                        Case{"", false, 0}, Case{"+", false, 0}, Case{"+-1", false, 0}, Case{"1.5", false, 0},
                        Case{"0x10", false, 0}, Case{"red", false, 0}}) {
    // The value must be 0 after a failure, so a partly read number such as the 1 of "1.5" may not
    // come out.
    int32_t value = 0;
    EXPECT_EQ(TryStrToInt32(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// ---- Date and time ----

TEST(ConvertTimeTest, ArchiveTimeTexts) {
  const double dt = EncodeDateTime({2024, 1, 31, 23, 59, 59, 0});
  EXPECT_DOUBLE_EQ(ArchiveTimeStrToDateTime("20240131_235959"), dt);
  EXPECT_EQ(DateTimeToArchiveTimeStr(dt), "20240131_235959");
  EXPECT_DOUBLE_EQ(ArchiveTimeStrToDateTime("20240229_000000"), EncodeDateTime({2024, 2, 29, 0, 0, 0, 0}));
  // The form is eight digits, an underscore and six digits. The first bad text has the right
  // length but the underscore one place early; "2024O131" holds a letter O. The later ones are
  // well formed but name impossible times: 29 February 2023, month 13, hour 24, minute 60 and day
  // 0.
  for (const char* bad :
       {"2024013_1235959", "20240131235959", "20240131_23595", "20240131_2359590", "2024O131_235959",
        "20230229_120000", "20241301_120000", "20240131_240000", "20240131_236000", "20240100_120000", ""}) {
    try {
      ArchiveTimeStrToDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid archiv data time string: ") + bad);
    }
  }
}

TEST(ConvertTimeTest, WithMinuteAndSecond) {
  const double dt = EncodeDateTime({2024, 5, 6, 7, 8, 9, 123});
  // Setting the minute clears seconds and milliseconds; setting the second keeps the minute and
  // clears the milliseconds.
  EXPECT_DOUBLE_EQ(DateTimeWithMinute(30, dt), EncodeDateTime({2024, 5, 6, 7, 30, 0, 0}));
  EXPECT_DOUBLE_EQ(DateTimeWithSecond(45, dt), EncodeDateTime({2024, 5, 6, 7, 8, 45, 0}));
}

// ---- Process, display, simulator ----

TEST(ConvertMiscTest, ExecutablePath) {
  const std::string exe = GetExeFileName();
  const std::string dir = GetExeDirectory();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(exe.rfind(dir, 0), 0u);
  // Ties the test to the name of its binary: renaming the build target means changing this text.
  EXPECT_EQ(exe.substr(dir.size()), "test_foundation");
}

TEST(ConvertMiscTest, ContrastTextColor) {
  // The expected colour cannot be derived from brightness: 0x123456 is darker than 0x1E69D2 in all
  // three bytes, yet it gets 0 and the other white. 0x000080 and 0x000081 lie on different sides
  // as well.
  for (int32_t c : {0x000000, 0x000080, 0x1E69D2, 0xFF80C0, 0x808080})
    EXPECT_EQ(GetContrastTextColor(c), 0xFFFFFF);
  for (int32_t c : {0xFFFFFF, 0x00FFFF, 0x123456, 0x000081}) EXPECT_EQ(GetContrastTextColor(c), 0);
  EXPECT_EQ(GetContrastTextColor(-2147483647), 0);
}

TEST(ConvertMiscTest, DemoRecordTexts) {
  const std::string sync = Bytes({0xFB, 0xFB, 0xFB, 0xFC});
  struct Case {
    std::string record;
    const char* text;
  };
  // Behind the four sync bytes come two bytes of record number, a length and the data. The number
  // decides the form: 7016 and 7015 read four bytes as an unsigned big-endian number, so 00 01 E2
  // 40 is 123456; 7001, 7F51 and 7100 show text, 7020 and 7123 hex. A length beyond the end, such
  // as 200, yields the bytes that are there.
  const Case cases[] = {
      {sync + Bytes({0x70, 0x16, 4, 0x00, 0x01, 0xE2, 0x40}), "7016; 123456"},
      {sync + Bytes({0x70, 0x15, 4, 0xFF, 0xFF, 0xFF, 0xFF}), "7015; 4294967295"},
      {sync + Bytes({0x70, 0x01, 3}) + "ABC", "7001ABC"},
      {sync + Bytes({0x70, 0x20, 2, 0x12, 0x34}), "7020; 1234"},
      {sync + Bytes({0x7F, 0x51, 4}) + "Sync", "7F51; Sync"},
      {sync + Bytes({0x71, 0x00, 9}) + " FFFFFFFF", "7100;  FFFFFFFF"},
      {sync + Bytes({0x71, 0x23, 2, 0x01, 0x02}), "7123; 0102"},
      {sync + Bytes({0x70, 0x16, 4, 0x00, 0x01}), "7016; 0001"},  // cut short: bytes as they are
      {sync + Bytes({0x70, 0x01, 200}) + "AB", "7001AB"},
      {sync + Bytes({0x70}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DemoRecordToText(c.record), c.text) << StrToHex(c.record);

  // Here the seventh byte counts values of 8 bytes each, not bytes; three are announced and two
  // follow.
  std::string values = Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 3});
  for (double v : {1.5, -2.0}) {
    char raw[8];
    std::memcpy(raw, &v, 8);
    values.append(raw, 8);
  }
  EXPECT_EQ(DemoRecordValuesToText(values), "0900; 1.5; -2");  // the third value is missing
  // Six bytes end before the count, so there is nothing to show.
  EXPECT_EQ(DemoRecordValuesToText(values.substr(0, 6)), "");
}

}  // namespace
}  // namespace zrv
