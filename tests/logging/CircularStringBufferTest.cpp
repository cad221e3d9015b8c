#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/CircularStringBuffer.h"

namespace zrv {
namespace {

std::vector<std::string> Contents(const TCircularStringBuffer& ring) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < ring.GetCount(); ++i) out.push_back(ring.GetString(i));
  return out;
}

TEST(CircularStringBufferTest, FullRingOverwritesTheOldest) {
  TCircularStringBuffer ring(3);
  EXPECT_EQ(ring.Add("a"), 0);
  EXPECT_EQ(ring.Add("b"), 1);
  EXPECT_EQ(ring.Add("c"), 2);
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(ring.Add("d"), 0);
  EXPECT_EQ(Contents(ring), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(ring.First(), 1);
  EXPECT_EQ(ring.Next(), 1);
  EXPECT_EQ(ring.GetCount(), 3);
  // Keeps going round without growing.
  for (const char* s : {"e", "f", "g", "h"}) ring.Add(s);
  EXPECT_EQ(Contents(ring), (std::vector<std::string>{"f", "g", "h"}));
  EXPECT_EQ(ring.First(), ring.Next());
}

TEST(CircularStringBufferTest, RemoveIsCutToTheCount) {
  TCircularStringBuffer ring(4);
  ring.Add("x");
  ring.Add("a");
  ring.Add("b");
  ring.Remove(1);
  ASSERT_EQ(ring.GetCount(), 2);
  ring.Remove(5);
  EXPECT_EQ(ring.GetCount(), 0);
  EXPECT_EQ(ring.GetString(0), "");
  // The next string goes to the slot after the last removed one.
  EXPECT_EQ(ring.Add("c"), 3);
  EXPECT_EQ(ring.Add("d"), 0);
  EXPECT_EQ(Contents(ring), (std::vector<std::string>{"c", "d"}));
  ring.Remove(0);
  ring.Remove(-3);
  EXPECT_EQ(ring.GetCount(), 2);
}

TEST(CircularStringBufferTest, ReadsOutsideTheHeldRangeAreEmpty) {
  TCircularStringBuffer ring(3);
  ring.Add("a");
  ring.Add("b");
  EXPECT_EQ(ring.GetString(-1), "");
  EXPECT_EQ(ring.GetString(2), "");
  EXPECT_EQ(ring.GetString(1), "b");
}

TEST(CircularStringBufferTest, ClearStartsAgainAtSlotZero) {
  TCircularStringBuffer ring(3);
  for (const char* s : {"a", "b", "c", "d"}) ring.Add(s);
  ring.Clear();
  EXPECT_EQ(ring.GetCount(), 0);
  EXPECT_EQ(ring.First(), 0);
  EXPECT_EQ(ring.Next(), 0);
  EXPECT_EQ(ring.GetString(0), "");
  EXPECT_EQ(ring.Add("e"), 0);
  EXPECT_EQ(Contents(ring), (std::vector<std::string>{"e"}));
}

TEST(CircularStringBufferTest, CapacityBelowOneHoldsOneString) {
  TCircularStringBuffer ring(0);
  EXPECT_EQ(ring.Capacity(), 1);
  ring.Add("a");
  ring.Add("b");
  EXPECT_EQ(Contents(ring), (std::vector<std::string>{"b"}));
}

TEST(CircularStringBufferTest, QueueOfTheMultiSamplerAtAndPastCapacity) {
  TCircularStringBuffer ring;
  ASSERT_EQ(ring.Capacity(), 500000);
  for (int i = 0; i < 500000; ++i) ring.Add(std::to_string(i));
  EXPECT_EQ(ring.GetCount(), 500000);
  EXPECT_EQ(ring.GetString(0), "0");
  EXPECT_EQ(ring.GetString(499999), "499999");
  for (int i = 500000; i < 500010; ++i) ring.Add(std::to_string(i));
  EXPECT_EQ(ring.GetCount(), 500000);
  EXPECT_EQ(ring.GetString(0), "10");
  EXPECT_EQ(ring.GetString(499999), "500009");
  EXPECT_EQ(ring.First(), 10);
  ring.Remove(499990);
  EXPECT_EQ(ring.GetCount(), 10);
  EXPECT_EQ(ring.GetString(0), "500000");
}

// A large drop (a long queue a log finished with, or cleared) only sets its
// strings aside: the next strings reuse them, and each Add frees one more
// beyond a small reserve, so the memory goes back while strings keep coming.
// Positions and contents are as with freed strings.
TEST(CircularStringBufferTest, DroppedStringsAreReusedAndFreedAsStringsKeepComing) {
  constexpr int32_t kReserve = TCircularStringBuffer::kSpareReserve;
  struct TCase {
    const char* Name;
    bool Clear;
  };
  for (const TCase& c : {TCase{"Remove", false}, TCase{"Clear", true}}) {
    SCOPED_TRACE(c.Name);
    TCircularStringBuffer ring(1000);
    for (int i = 0; i < 1000; ++i) ring.Add(std::string(40, 'x') + std::to_string(i));
    if (c.Clear) {
      ring.Clear();
    } else {
      ring.Remove(990);
    }
    const int32_t held = ring.GetCount();
    EXPECT_EQ(ring.SpareCount(), 1000 - held);
    EXPECT_EQ(ring.GetString(held), "");
    for (int i = 0; i < 100; ++i) ring.Add("n" + std::to_string(i));
    EXPECT_EQ(ring.GetCount(), held + 100);
    EXPECT_EQ(ring.SpareCount(), 1000 - held - 200) << "each Add reuses one and frees one";
    EXPECT_EQ(ring.GetString(held), "n0");
    EXPECT_EQ(ring.GetString(held + 99), "n99");
    ring.Remove(held + 50);
    EXPECT_EQ(ring.GetString(0), "n50");
    // Down to the reserve, and there it stays while strings come and go.
    for (int round = 0; round < 2000; ++round) {
      ring.Add("r" + std::to_string(round));
      ring.Remove(1);
    }
    EXPECT_EQ(ring.SpareCount(), kReserve);
    EXPECT_EQ(ring.GetCount(), 50);
    EXPECT_EQ(ring.GetString(49), "r1999");
  }
}

// Readers on another thread see whole strings and a consistent count while
// the writer adds and drops.
TEST(CircularStringBufferTest, ReadersAlongsideAWriter) {
  TCircularStringBuffer ring(64);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int32_t count = ring.GetCount();
      if (count < 0 || count > 64) ++bad;
      const std::string s = ring.GetString(0);
      if (!s.empty() && s != std::string(s.size(), s[0])) ++bad;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    ring.Add(std::string(static_cast<std::size_t>(1 + i % 40), static_cast<char>('a' + i % 26)));
    if (i % 7 == 0) ring.Remove(3);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zrv
