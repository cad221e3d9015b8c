/*
 * Builds CDC block headers as byte strings and checks what the parser, the block check, the
 * extraction and the resync skip make of them. A block is a 32-byte header of eight big-endian
 * words followed by a data area of the size the header names. The check answers 0 for a complete
 * block, 1 for too few bytes and -1 for a bad header; a reader then extracts, waits or skips, and
 * ReadBlocks plays that loop over split streams. The later tests cover the header's derived fields
 * and the text and time helpers, which share no state with the blocks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"

namespace zrv {
namespace {

using namespace std::string_literals;

std::string BE(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The argument order is the word order on the wire. The eighth word is a fixed pattern, which
// WordsAreBigEndian reads back as Reserved.
std::string Header(uint32_t size, uint32_t byteCount, uint32_t offset, uint32_t flags = 0,
                   uint32_t writePtr = 0, uint32_t readPtr = 0, uint32_t magic = CdcBlockMagicWord) {
  return BE(magic) + BE(size) + BE(byteCount) + BE(offset) + BE(flags) + BE(writePtr) + BE(readPtr) +
         BE(0x5A5A5A5A);
}

// A block whose data area holds Payload at Offset, the rest filler.
std::string Block(uint32_t size, uint32_t offset, const std::string& payload, uint32_t flags = 0) {
  // The payload has to fit: with offset + payload.size() above size, replace would lengthen the
  // area and the header's size would no longer match it.
  std::string area(size, '.');
  area.replace(offset, payload.size(), payload);
  return Header(size, static_cast<uint32_t>(payload.size()), offset, flags) + area;
}

// Drops the parse result, so a rejected header shows up only through the fields a test compares.
TCdcBlockHeader Parsed(const std::string& data) {
  TCdcBlockHeader h;
  ParseCdcHeader(data, h);
  return h;
}

// Parse judges the header alone, while check also wants the data area: a good header without its
// 512 data bytes gives 0 and 1. Offset plus byte count may reach the size but not pass it: 100 +
// 156 = 256 is good, 100 + 200 = 300 is not. In the wrap case 0xFFFFFFF0 + 0x20 is 0x10 in 32
// bits, so a plain 32-bit sum would let it through.
TEST(CdcBlockHeaderParse, ResultsForShortValidAndHostileHeaders) {
  struct Case {
    const char* name;
    std::string data;
    int parse;
    int check;
  } cases[] = {
      {"31 bytes", Header(512, 0, 0).substr(0, 31), 1, 1},
      {"empty", "", 1, 1},
      {"valid header, no data area yet", Header(512, 100, 0), 0, 1},
      {"magic BFBFBFBE", Header(512, 100, 0, 0, 0, 0, 0xBFBFBFBE), -1, -1},
      {"payload beyond the data area", Header(256, 200, 100), -1, -1},
      {"payload ends exactly at the end", Header(256, 156, 100) + std::string(256, 'x'), 0, 0},
      {"size 0", Header(0, 0, 0), -1, -1},
      {"size beyond the largest block", Header(CdcMaxBlockSize + 1, 0, 0), -1, -1},
      {"largest block", Header(CdcMaxBlockSize, 0, 0) + std::string(CdcMaxBlockSize, 'x'), 0, 0},
      {"size 0xFFFFFFFF", Header(0xFFFFFFFF, 0, 0), -1, -1},
      {"byte count wraps 32 bits", Header(1024, 0xFFFFFFF0, 0x20), -1, -1},
      {"byte count 0xFFFFFFFF", Header(1024, 0xFFFFFFFF, 0), -1, -1},
  };
  for (const auto& c : cases) {
    TCdcBlockHeader h;
    EXPECT_EQ(ParseCdcHeader(c.data, h), c.parse) << c.name;
    EXPECT_EQ(CheckCdcBlock(c.data), c.check) << c.name;
    // Extraction changes its argument, so it gets a copy. For both 1 and -1 it must return nothing
    // and leave the bytes alone, as a reader may still be waiting for the rest of the block.
    std::string data = c.data;
    if (c.check != 0) {
      EXPECT_EQ(ExtractCdcBlock(data), "") << c.name;
      EXPECT_EQ(data, c.data) << c.name;
    }
  }
}

TEST(CdcBlockHeaderParse, WordsAreBigEndian) {
  // Each word has its own value, so swapped fields or a reversed byte order show up; the flags
  // would read 0x04030201 in little-endian order.
  const auto h = Parsed(Header(0x100, 0x10, 0x20, 0x01020304, 0x05060708, 0x090A0B0C));
  EXPECT_EQ(h.Magic, 0xBFBFBFBFu);
  EXPECT_EQ(h.GetSize(), 0x100u);
  EXPECT_EQ(h.GetByteCount(), 0x10u);
  EXPECT_EQ(h.GetOffset(), 0x20u);
  EXPECT_EQ(h.GetFlags(), 0x01020304u);
  EXPECT_EQ(h.GetWritePtr(), 0x05060708u);
  EXPECT_EQ(h.GetReadPtr(), 0x090A0B0Cu);
  EXPECT_EQ(h.Reserved, 0x5A5A5A5Au);
  TCdcBlockHeader cleared;
  EXPECT_EQ(ParseCdcHeader("short", cleared), 1);
  EXPECT_EQ(cleared.Magic, 0u);
}

TEST(CdcBlockHeaderParse, OnlyOffsetBitsBelowSizeCount) {
  // With size 0x400 only the low ten bits of the offset count: 0x1000 becomes 0 and 0x1234 becomes
  // 0x234. The full byte count of 0x400 is valid here only because the masked offset is 0.
  const auto h = Parsed(Header(0x400, 0x400, 0x1000));
  EXPECT_EQ(h.GetOffset(), 0u);
  EXPECT_TRUE(h.IsValid());
  EXPECT_EQ(Parsed(Header(0x400, 0, 0x1234)).GetOffset(), 0x234u);
}

TEST(CdcBlockExtract, RemovesTheWholeBlockAndReturnsThePayload) {
  // The block is 32 + 512 = 544 bytes, and the payload ends at data byte 17. The filler behind it
  // has to go too, or "next" would not be at the front.
  std::string data = Block(512, 10, "payload") + "next";
  EXPECT_EQ(CheckCdcBlock(data.substr(0, 32 + 300)), 1);
  EXPECT_EQ(CheckCdcBlock(data), 0);
  EXPECT_EQ(ExtractCdcBlock(data), "payload");
  EXPECT_EQ(data, "next");

  std::string exact = Block(512, 0, std::string(512, 'p'));
  const std::size_t before = exact.size();
  EXPECT_EQ(ExtractCdcBlock(exact).size(), 512u);
  EXPECT_EQ(before - exact.size(), 544u);
  EXPECT_TRUE(exact.empty());
}

// The search starts behind the first byte, so a header just rejected is not found again: 4 + 4 + 3
// = 11 bytes lead to the second magic. Up to three trailing 0xBF stay, as they may begin a magic
// split between two reads, but the first byte is dropped even when it is such a byte. Only empty
// input gives 0.
TEST(CdcBlockExtract, ResyncSkipAlwaysMovesOn) {
  const std::string magic = std::string(CdcBlockMagic);
  struct Case {
    const char* name;
    std::string data;
    std::size_t skip;
  } cases[] = {
      {"empty", "", 0},
      {"garbage then magic", "abc" + magic + "x", 3},
      {"bad header starting with the magic", magic + BE(0xFFFFFFFF) + "xyz" + magic, 11},
      {"magic bytes overlap", "\xBF\xBF\xBF\xBF\xBF"s + "x", 1},
      {"no magic at all", "abcdef", 6},
      {"trailing part of a magic is kept", "abc\xBF\xBF"s, 3},
      {"a lone 0xBF", "\xBF"s, 1},
      {"three 0xBF only", "\xBF\xBF\xBF"s, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CdcResyncSkip(c.data), c.skip) << c.name;
}

// A reader's loop over the three answers, as a network or USB reader runs it.
std::vector<std::string> ReadBlocks(const std::vector<std::string>& chunks) {
  std::vector<std::string> payloads;
  std::string pending;
  for (const auto& chunk : chunks) {
    pending += chunk;
    // One chunk can complete several blocks, so the loop goes on until the check asks for more
    // bytes.
    for (;;) {
      const int result = CheckCdcBlock(pending);
      if (result == 1) break;
      if (result == -1) {
        // Must remove at least one byte, or the same bad header would be checked forever. Empty
        // input, where the skip is 0, never gets here because its check answers 1.
        pending.erase(0, CdcResyncSkip(pending));
        continue;
      }
      payloads.push_back(ExtractCdcBlock(pending));
    }
  }
  return payloads;
}

TEST(CdcBlockStream, BlocksSurviveGarbageHostileHeadersAndEverySplit) {
  // The stray 0xBF before a block makes a magic appear one byte early. Read from there, the size
  // of the first block is 0xBF000000; the header is rejected and a skip of 1 reaches the real
  // start.
  const std::string stream = "garbage\xBF" + Block(64, 0, "first") + Header(0xFFFFFF00, 1, 0) +
                             Header(0, 0, 0) + Block(128, 100, "second") + "\xBF\xBF" +
                             Header(1024, 0xFFFFFFF0, 0x20) + Block(1024, 1000, "third");
  const std::vector<std::string> expected = {"first", "second", "third"};
  // Both ends are included, so one of the two chunks is empty in the first and last round.
  for (std::size_t split = 0; split <= stream.size(); split += 1) {
    ASSERT_EQ(ReadBlocks({stream.substr(0, split), stream.substr(split)}), expected) << "split at " << split;
  }
  // One byte at a time.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(ReadBlocks(bytes), expected);
}

TEST(CdcBlockHeaderFields, FlagsAndPointers) {
  // The flags add up to 0x12342F. The low byte holds the single flags, and the rest, 0x1234, is
  // the value Get7021Value returns.
  const auto h = Parsed(Header(512, 0, 0, 0x123405 | 0x02 | 0x08 | 0x20));
  EXPECT_TRUE(h.IsBufferCleared());
  EXPECT_TRUE(h.IsToolsData());
  EXPECT_TRUE(h.HasReadPtr());
  EXPECT_TRUE(h.IsMultiUSB());
  uint32_t value = 0;
  EXPECT_TRUE(h.Get7021Value(value));
  EXPECT_EQ(value, 0x1234u);
  // Bit 0x10 and the bits above the low byte must not switch on any of the five answers.
  const auto none = Parsed(Header(512, 0, 0, 0xFFFF00 | 0x10));
  EXPECT_FALSE(none.IsBufferCleared() || none.IsToolsData() || none.HasReadPtr() || none.IsMultiUSB());
  EXPECT_FALSE(none.Get7021Value(value));

  struct Case {
    uint32_t writePtr;
    uint32_t readPtr;
    int user;
    uint32_t amount;
  } cases[] = {
      {0x00060000, 0, 4, 0x00000},       {0x70180000, 0, 4, 0x00000},       {0x00020000, 0, 2, 0x00000},
      {0x00000000, 0, 1, 0x00000},       {0x6FFFFFFF, 0, 4, 0x1FFFF},       {0x70000000, 0, 1, 0x00000},
      {0x00000010, 0x1FFF0, 1, 0x0001F}, {0x00000100, 0x00080, 1, 0x00080}, {0x7007FFFF, 0x00000, 1, 0x7FFFF},
      {0x70000010, 0x7FFF0, 1, 0x0001F},
  };
  // Below 0x70000000 the position is the low 17 bits and the user is the next two bits plus one:
  // 0x00060000 gives 3 + 1 = 4. From 0x70000000 on the position has 19 bits, so 0x70180000 is user
  // 4 as well. The amount is write minus read position, such as 0x100 - 0x80 = 0x80.
  for (const auto& c : cases) {
    const auto p = Parsed(Header(512, 0, 0, 0, c.writePtr, c.readPtr));
    EXPECT_EQ(p.GetUserId(), c.user) << fmt::format("{:08X}", c.writePtr);
    EXPECT_EQ(p.GetDeviceBufferAmount(), c.amount) << fmt::format("{:08X} {:08X}", c.writePtr, c.readPtr);
  }
}

TEST(CdcBlockHeaderFields, ReadPointerMatchesBlock) {
  // The block ends at offset 0x10 + byte count 0x40 = 0x50, which the low 16 bits of the read
  // pointer have to equal; 0x51 fails.
  const auto matching = Parsed(Header(512, 0x40, 0x10, 0, 0, 0xF0120050));
  EXPECT_EQ(matching.GetReadPtrMasked(), 0x30020050u);
  EXPECT_TRUE(matching.ReadPtrMatchesBlock());
  EXPECT_FALSE(Parsed(Header(512, 0x40, 0x10, 0, 0, 0x00120051)).ReadPtrMatchesBlock());
  // Only the low 16 bits count, and the difference may wrap.
  EXPECT_TRUE(Parsed(Header(512, 0x40, 0x10, 0, 0, 0x00010000 + 0x50)).ReadPtrMatchesBlock());
  EXPECT_TRUE(Parsed(Header(512, 0, 0, 0, 0, 0)).ReadPtrMatchesBlock());
}

TEST(CdcBlockHeaderFields, Texts) {
  // Flags print as six digits, a dot and the low byte, so 0x0102 becomes 000001.02, and bit 0x02
  // adds the word ToolsData. Offsets print masked: 0x403 with size 0x400 shows as 3.
  const auto h = Parsed(Header(0x400, 256, 0, 0x0102));
  EXPECT_EQ(h.ToText(), "CDC ByteCount=256, Offset=0, Flags=000001.02 ToolsData");
  EXPECT_EQ(Parsed(Header(0x400, 5, 0x403, 0xABCDEF01)).ToText(),
            "CDC ByteCount=5, Offset=3, Flags=ABCDEF.01");
  const std::string hex = h.ToHex();
  // Eight words of 8 digits and seven separators of 2 characters: 64 + 14 = 78.
  EXPECT_EQ(hex.size(), 78u);
  EXPECT_EQ(hex, "BFBFBFBF, 00000400, 00000100, 00000000, 00000102, 00000000, 00000000, 5A5A5A5A");
}

TEST(TextHelpers, NumbersAndCommands) {
  // The second argument is a minimum width: short values get leading zeros, longer ones are not
  // cut. Negative numbers print as their full 32-bit or 64-bit pattern.
  EXPECT_EQ(IntToHexText(255, 4), "00FF");
  EXPECT_EQ(IntToHexText(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHexText(0x12345, 2), "12345");
  EXPECT_EQ(Int64ToHexText(-2, 4), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(Int64ToHexText(0xABC, 0), "ABC");
  EXPECT_EQ(CardinalToText(4294967295u), "4294967295");
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(Int64ToText(-9000000000LL), "-9000000000");
  EXPECT_EQ(FloatToText(2.5L), "2.5");

  // The second byte decides only after a first byte of 0x85, and a command too short to have one
  // answers false. The s suffix matters for the command with a zero byte, which would otherwise
  // end there.
  struct Case {
    std::string command;
    bool expects;
  } cases[] = {
      {"\x85"s, false},        {"\x85\x40"s, true}, {"\x85\x41"s, false}, {"\x05\x40"s, false},
      {"\x85\x38"s, true},     {"\x85\x3E"s, true}, {"\x85\x3F"s, false}, {"\x85\x37"s, false},
      {"\x85\x48\x00"s, true}, {"\x85\x42"s, true}, {"\x85\x44"s, true},  {"\x85\x46"s, true},
      {"\x85\x47"s, false},    {""s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpectsToolsData(c.command), c.expects) << "command of " << c.command.size() << " bytes";
  }
}

TEST(TextHelpers, CharBufToStr) {
  std::array<char, 1024> buffer{};
  buffer[0] = 'A';
  buffer[1] = 'B';
  // Lies behind the zero at index 2, so it must not appear. A buffer without any zero gives all
  // 1024 characters.
  buffer[3] = 'C';
  EXPECT_EQ(CharBufToStr(buffer), "AB");
  buffer.fill('x');
  EXPECT_EQ(CharBufToStr(buffer), std::string(1024, 'x'));
}

TEST(TimeHelpers, MillisecondConversions) {
  EXPECT_EQ(MsToSecTenthsStr(12345, '.'), "12.3");
  // Tenths are cut, not rounded: 999 ms stays 0,9. For -500 the whole seconds are 0, so the sign
  // cannot come from them.
  EXPECT_EQ(MsToSecTenthsStr(999, ','), "0,9");
  EXPECT_EQ(MsToSecTenthsStr(0, '.'), "0.0");
  EXPECT_EQ(MsToSecTenthsStr(-12345, '.'), "-12.3");
  EXPECT_EQ(MsToSecTenthsStr(-500, '.'), "-0.5");

  // Times are days as a double, and 25569 is the day number of 1 January 1970.
  EXPECT_DOUBLE_EQ(UnixMsToDateTime(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixMsToDateTime(86400000), 25570.0);
  EXPECT_DOUBLE_EQ(UnixMsToDateTime(1500), 25569.0 + 1.5 / 86400.0);
  EXPECT_DOUBLE_EQ(UnixMsToDateTime(-1500), 25569.0 - 1.5 / 86400.0);

  EXPECT_EQ(DateTimeToMsCount(1.5), 129600000);
  // Negative values count straight down from zero: -1.25 * 86400000 = -108000000.
  EXPECT_EQ(DateTimeToMsCount(-1.25), -108000000);
  // The fraction is not exact in a double and may land just below 123 ms, so the conversion has to
  // round.
  EXPECT_EQ(DateTimeToMsCount(45000.0 + 1.0 / 86400000.0 * 123), 45000LL * 86400000 + 123);
  EXPECT_EQ(DateTimeToMsCount(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_DOUBLE_EQ(MsCountToDateTime(129600000), 1.5);
  EXPECT_DOUBLE_EQ(SecondsToDateTime(43200), 0.5);

  EXPECT_EQ(MsBetween(1.0, 1.0 + 1500.0 / 86400000.0), 1500);
  EXPECT_EQ(MsBetween(1.0 + 1500.0 / 86400000.0, 1.0), 1500);
  EXPECT_EQ(MsBetween(0, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(TimeHelpers, NowFromTheProcessClock) {
  ManualClock clock(46000.5);
  ScopedClock scoped(clock);
  clock.AdvanceMs(1234);
  // GetNowTime and GetNowUTCTime drop the 234 ms below the full second, while NowUTC and MsSince
  // keep them.
  EXPECT_DOUBLE_EQ(GetNowTime(), 46000.5 + 1.0 / 86400.0);
  EXPECT_NEAR(NowUTC(), 46000.5 + 1.234 / 86400.0, 1e-9);
  EXPECT_DOUBLE_EQ(GetNowUTCTime(), 46000.5 + 1.0 / 86400.0);
  EXPECT_EQ(MsSince(46000.5), 1234);
  clock.AdvanceMs(1000);
  EXPECT_EQ(MsSince(46000.5), 2234);
}

}  // namespace
}  // namespace zrv
