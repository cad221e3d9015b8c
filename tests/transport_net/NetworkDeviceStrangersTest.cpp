// What makes a connection to the network-module device's data server the
// module's (ModuleStreamShown), and the bounded lines about the others
// (TTavro_StrangerLog), as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport_net/Tavro_NetworkDeviceStrangers.h"

namespace zrv {
namespace {

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string LE32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string Block(uint32_t readPtr, uint32_t size = 64, uint32_t count = 4) {
  return BE32(0xBFBFBFBF) + BE32(size) + BE32(count) + BE32(0) + BE32(0) + BE32(0x100) + BE32(readPtr) +
         BE32(0) + std::string(size, '\x11');
}

std::string Report(uint32_t ptr, uint8_t count = 1) {
  std::string s = "QMJ2";
  s += '\x23';
  s += static_cast<char>(count);
  s += std::string(6, '\0');
  s += LE32(ptr);
  return s + std::string(8u * count, '\x01');
}

using V = TModuleStreamStart;

TEST(ModuleStreamShown, TwoWholeDifferentUnitsBackToBackMakeTheModule) {
  const std::string two = Block(4) + Block(8);
  const struct {
    const char* What;
    std::string Data;
    TTavro_PeerType Known;
    V Verdict;
    size_t Units;
  } cases[] = {
      {"nothing", "", TTavro_PeerType::Unknown, V::NeedMore, 0},
      {"a magic's start", "\xBF\xBF", TTavro_PeerType::Unknown, V::NeedMore, 0},
      {"one header", Block(4).substr(0, 32), TTavro_PeerType::Unknown, V::NeedMore, 0},
      {"one block", Block(4), TTavro_PeerType::Unknown, V::NeedMore, 1},
      {"one block and a header", Block(4) + Block(8).substr(0, 32), TTavro_PeerType::Unknown, V::NeedMore, 1},
      {"two blocks", two, TTavro_PeerType::Unknown, V::Module, 2},
      {"two blocks and more", two + "xyz", TTavro_PeerType::Unknown, V::Module, 2},
      {"two blocks of a Coldfire", two, TTavro_PeerType::Coldfire, V::Module, 2},
      {"two blocks where an ESP module was", two, TTavro_PeerType::ESP, V::Foreign, 0},
      {"the same block twice", Block(4) + Block(4), TTavro_PeerType::Unknown, V::Foreign, 1},
      {"a block, then garbage", Block(4) + "x", TTavro_PeerType::Unknown, V::Foreign, 1},
      {"a header beyond the module's ring", Block(4, 0x40000), TTavro_PeerType::Unknown, V::Foreign, 0},
      {"a count beyond its size", Block(4, 64, 65), TTavro_PeerType::Unknown, V::Foreign, 0},
      {"one byte of garbage", "x", TTavro_PeerType::Unknown, V::Foreign, 0},
      {"two reports", Report(2) + Report(6), TTavro_PeerType::Unknown, V::Module, 2},
      {"two reports where a Coldfire was", Report(2) + Report(6), TTavro_PeerType::Coldfire, V::Foreign, 0},
      {"one report and half one", Report(2) + Report(6).substr(0, 10), TTavro_PeerType::ESP, V::NeedMore, 1},
      {"the same report twice", Report(2) + Report(2), TTavro_PeerType::Unknown, V::Foreign, 1},
      {"a report of 25 values", Report(2, 25) + Report(6), TTavro_PeerType::Unknown, V::Foreign, 0},
  };
  for (const auto& k : cases) {
    const TModuleStreamCheck r = ModuleStreamShown(k.Data, k.Known);
    EXPECT_EQ(r.Verdict, k.Verdict) << k.What;
    EXPECT_EQ(r.Units, k.Units) << k.What;
  }
  // Byte by byte, the verdict comes with the last byte of the second block.
  for (size_t n = 0; n < two.size(); ++n)
    ASSERT_EQ(ModuleStreamShown(two.substr(0, n), TTavro_PeerType::Unknown).Verdict, V::NeedMore) << n;
}

std::vector<std::string> Note(TTavro_StrangerLog& log, const std::string& peer, int64_t ms,
                              TTavro_StrangerLog::TKind kind = TTavro_StrangerLog::TKind::Refused) {
  std::vector<std::string> lines;
  log.Note(peer, kind, ".ServerConnect: refused connection from " + peer + ", why", ms, lines);
  return lines;
}

TEST(StrangerLog, OneLinePerAddressAndSpellWithTheCountAtItsEnd) {
  TTavro_StrangerLog log("P");
  EXPECT_EQ(Note(log, "10.0.0.1", 0), std::vector<std::string>{"P.ServerConnect: refused connection from "
                                                               "10.0.0.1, why"});
  for (int i = 1; i < 1000; ++i) ASSERT_TRUE(Note(log, "10.0.0.1", i * 10).empty());
  std::vector<std::string> lines;
  log.Note("10.0.0.1", TTavro_StrangerLog::TKind::Left, "x", 10000, lines);
  EXPECT_TRUE(lines.empty());
  // Quiet for a minute: the spell ends with its count when the next comes.
  lines = Note(log, "10.0.0.2", 10000 + 60001);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "P.ServerConnect: refused 1000 connections from 10.0.0.1 in all, 1 more left before the "
            "module's data");
  EXPECT_EQ(lines[1], "P.ServerConnect: refused connection from 10.0.0.2, why");
  lines.clear();
  log.EndAll(lines);
  EXPECT_TRUE(lines.empty()) << "a spell of one connection was told whole";
}

TEST(StrangerLog, ManyAddressesShareOneSpellAndLinesAreBoundedPerWindow) {
  TTavro_StrangerLog log("P");
  std::vector<std::string> lines;
  // 40 addresses in turn, 100 rounds within 50 s.
  for (int round = 0; round < 100; ++round)
    for (int a = 0; a < 40; ++a) {
      const std::vector<std::string> now = Note(log, "10.0.1." + std::to_string(a), round * 500 + a);
      lines.insert(lines.end(), now.begin(), now.end());
    }
  // 8 first lines in the first 10 s and one saying the rest is counted;
  // the spells go on, so no more.
  EXPECT_EQ(lines.size(), 9u);
  size_t counted = 0;
  std::vector<std::string> ends;
  log.EndAll(ends);
  EXPECT_EQ(ends.size(), 17u);
  for (const std::string& line : ends) {
    const size_t at = line.find("refused ") + 8;
    counted += std::stoul(line.substr(at));
  }
  EXPECT_EQ(counted, 4000u) << "every connection is in a count";
  EXPECT_EQ(std::count_if(ends.begin(), ends.end(),
                          [](const std::string& l) {
                            return l.find("refused 2400 connections from other addresses in all") !=
                                   std::string::npos;
                          }),
            1);
}

TEST(StrangerLog, ALongFloodIsToldNowAndThen) {
  TTavro_StrangerLog log("P");
  size_t lines = 0;
  for (int64_t ms = 0; ms < 3600000; ms += 100) lines += Note(log, "10.0.0.1", ms).size();
  EXPECT_EQ(lines, 1u + 5u) << "the first line, then the count so far every 10 minutes";
}

}  // namespace
}  // namespace zrv
