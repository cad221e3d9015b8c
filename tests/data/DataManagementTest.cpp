// The data-store base: header changes that empty the store, resets and their
// notices, ring positions, virtual-channel factors, scale factors, sync mark
// and the log-type mask.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "data/App_DataManagement.h"
#include "foundation/LogTestSupport.h"

namespace zrv {
namespace {

// A store that can tell whether another thread could take its lock now.
class TProbeStore : public TDataManagement {
 public:
  using TDataManagement::TDataManagement;
  // The attempt must come from another thread: the store can be locked again by the thread that
  // holds it, as a Reset under Guard() shows, so trying on the caller's own thread would prove
  // nothing.
  bool LockFreeForOtherThreads() {
    bool free = false;
    std::thread other([&] {
      if (FLock.try_lock()) {
        free = true;
        // Released on the thread that took it, as a mutex requires.
        FLock.unlock();
      }
    });
    // The join also makes the plain bool safe to read, since it orders the other thread's write
    // before the return.
    other.join();
    return free;
  }
};

// The defaulted comparison lets a test check a whole list of notices at once, including their
// order. For a reset, Value is 1 if the sender was the recorded store.
struct TNotice {
  std::string Kind;
  int32_t Code;
  int32_t Value;
  std::string Text;
  bool operator==(const TNotice&) const = default;
};

// Records every notice of a store; the reset notice also notes whether the
// store's lock was free while it ran.
class TNoticeRecorder {
 public:
  // The callbacks keep this object's address, so a recorder must stay in place, neither moved nor
  // copied, for as long as the store can raise notices.
  explicit TNoticeRecorder(TProbeStore& store) {
    store.SetOnChannelCount([this](int32_t code, int32_t value) {
      notices.push_back({"count", code, value, ""});
    });
    store.SetOnError([this](int32_t code, int32_t param, const std::string& text) {
      notices.push_back({"error", code, param, text});
    });
    store.SetOnWarning([this](int32_t code, int32_t param, const std::string& text) {
      notices.push_back({"warning", code, param, text});
    });
    store.SetOnReset([this, &store](int32_t code, TDataManagement* sender) {
      notices.push_back({"reset", code, sender == &store ? 1 : 0, ""});
      // Probed from inside the callback, because after Reset has returned the lock would be free
      // in either case.
      lockFreeDuringReset = store.LockFreeForOtherThreads();
    });
    store.SetOnScaleFactor([this](int32_t kind, int32_t value) {
      notices.push_back({"scale", kind, value, ""});
    });
  }
  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& notice : notices) n += notice.Kind == kind ? 1 : 0;
    return n;
  }
  std::vector<TNotice> notices;
  bool lockFreeDuringReset = false;
};

class DataManagementTest : public testing::LogFileTest {
 protected:
  DataManagementTest() : LogFileTest("store.log") {}
  // The base set-up runs before logId is handed to the store, and the store exists before the
  // recorder hooks into it.
  void SetUp() override {
    LogFileTest::SetUp();
    store = std::make_unique<TProbeStore>(logId, 0, false);
    recorder = std::make_unique<TNoticeRecorder>(*store);
  }
  void Fill(THorizontalScale kind, int n) {
    for (int i = 0; i < n; ++i) store->AdvanceIndex(kind);
  }
  std::unique_ptr<TProbeStore> store;
  std::unique_ptr<TNoticeRecorder> recorder;
};

TEST_F(DataManagementTest, FreshStoreIsEmptyWithNoHeader) {
  // A new store reads as 0x7FFF, which has no valid mode, so that the first real header can be
  // told from a change.
  EXPECT_EQ(store->GetHeaderWord(), 0x7FFF);
  EXPECT_FALSE(store->GetHeader().ModeValid());
  EXPECT_EQ(store->GetChannelCount(), 0);
  EXPECT_EQ(store->GetSyncMark(), "0");
  for (int kind = hsNone; kind <= hsLong; ++kind) {
    EXPECT_EQ(store->GetRingCount(kind), 0);
    EXPECT_EQ(store->GetScaleFactor(kind), 1);
  }
  EXPECT_EQ(store->GetVirtualChannelCount(), 0);
  EXPECT_TRUE(recorder->notices.empty());
  EXPECT_NE(Log().find("TDataManagement[0/False].BaseCreate"), std::string::npos);
}

TEST_F(DataManagementTest, FirstHeaderIsNoChangeLaterChangesEmptyTheStore) {
  // Entries are stored before any header arrives, to show that the first header does not empty the
  // store.
  Fill(hsNone, 5);
  EXPECT_FALSE(store->BaseSetHeader(0x2900));  // the first header after creation
  EXPECT_EQ(store->GetRingCount(hsNone), 5);
  EXPECT_EQ(recorder->Count("reset"), 0);

  EXPECT_FALSE(store->BaseSetHeader(0xA900));  // bit 15 dropped: the same word
  // 0x2A00 differs from 0x2900 within the low 15 bits, so this is the first real change: the five
  // entries go and one reset notice comes. Sending the same word again below changes nothing.
  EXPECT_TRUE(store->BaseSetHeader(0x2A00));
  EXPECT_EQ(store->GetRingCount(hsNone), 0);
  EXPECT_EQ(recorder->Count("reset"), 1);
  EXPECT_FALSE(store->BaseSetHeader(0x2A00));
  EXPECT_EQ(store->GetHeader().Mode(), 2);
  EXPECT_NE(Log().find("TDataManagement[0/False].Base Header changed: old=2900, new=2A00"),
            std::string::npos);
}

TEST_F(DataManagementTest, ResetOfEmptyStoreIsSilent) {
  store->Reset();
  EXPECT_TRUE(recorder->notices.empty());
}

TEST_F(DataManagementTest, ResetNotifiesOnceAfterTheLockIsLeft) {
  ASSERT_TRUE(store->BaseSetChannelCount(3));
  Fill(hsLong, 2);  // entries in any ring count
  // Setting three channels raised a notice of its own, which would otherwise stand in front of the
  // expected list.
  recorder->notices.clear();

  store->Reset();
  // The channel count falls to 0 and is reported first; the reset notice follows with this store
  // as its sender.
  const std::vector<TNotice> expected = {{"count", 2, 0, ""}, {"reset", 3, 1, ""}};
  EXPECT_EQ(recorder->notices, expected);
  EXPECT_TRUE(recorder->lockFreeDuringReset);
  EXPECT_EQ(store->GetRingCount(hsLong), 0);
  EXPECT_EQ(store->GetWriteIndex(hsLong), 0);
  EXPECT_NE(Log().find("TDataManagement[0/False].BaseReset"), std::string::npos);
}

TEST_F(DataManagementTest, ResetHeldByTheCallerStillNotifies) {
  Fill(hsNone, 1);
  {
    auto guard = store->Guard();  // extraction holds the lock around a header change
    store->Reset();
  }
  EXPECT_EQ(recorder->Count("reset"), 1);
  // The caller's guard is still held while the notice runs, so a handler must not wait for another
  // thread that needs this store.
  EXPECT_FALSE(recorder->lockFreeDuringReset);
}

TEST_F(DataManagementTest, ChannelCountChangesNotifyAndBadCountsAreRefused) {
  EXPECT_TRUE(store->BaseSetChannelCount(24));
  // false stands for an unchanged count as well as for a refused one; neither raises a notice, so
  // the list below holds a single entry.
  EXPECT_FALSE(store->BaseSetChannelCount(24));
  EXPECT_FALSE(store->BaseSetChannelCount(25));
  EXPECT_FALSE(store->BaseSetChannelCount(-1));
  EXPECT_EQ(store->GetChannelCount(), 24);
  const std::vector<TNotice> expected = {{"count", 2, 24, ""}};
  EXPECT_EQ(recorder->notices, expected);
}

TEST_F(DataManagementTest, RingFillsThenWrapsOnElevenBits) {
  Fill(hsNone, 10);
  EXPECT_EQ(store->GetRingStart(hsNone), 0);
  EXPECT_EQ(store->GetWriteIndex(hsNone), 10);
  // Offset 1 is the newest value, one slot before the write position: 10 - 1 = 9. An offset of -1
  // gives the entry count instead, which on the full ring below is 2048 and so no valid slot.
  EXPECT_EQ(store->GetValueIndex(1, hsNone), 9);
  EXPECT_EQ(store->GetValueIndex(-1, hsNone), 10);

  // With 2038 more entries the ring holds exactly 2048. The write position is back at 0 and, from
  // now on, also marks the oldest entry.
  Fill(hsNone, TDataManagement::kRingSize - 10);
  EXPECT_EQ(store->GetRingCount(hsNone), 2048);
  EXPECT_EQ(store->GetRingStart(hsNone), store->GetWriteIndex(hsNone));
  EXPECT_EQ(store->GetValueIndex(-1, hsNone), 2048);

  // Five more entries overwrite the five oldest: the count stays at 2048 while start and write
  // position move to 5. Offset 6 then gives 5 - 6 = -1, which wraps to 2047.
  Fill(hsNone, 5);
  EXPECT_EQ(store->GetRingCount(hsNone), 2048);
  EXPECT_EQ(store->GetWriteIndex(hsNone), 5);
  EXPECT_EQ(store->GetRingStart(hsNone), 5);
  EXPECT_EQ(store->GetValueIndex(1, hsNone), 4);
  EXPECT_EQ(store->GetValueIndex(6, hsNone), 2047);  // negative wraps
  EXPECT_EQ(store->GetRingCount(hsShort), 0);        // rings are independent
}

TEST_F(DataManagementTest, WindowStartClampsSpanToTheCount) {
  Fill(hsShort, 100);
  // The span is passed by reference and reduced to what the ring holds: 500 becomes 100 and the
  // window starts at 0. A span of 30 fits, so it is kept and the start is 100 - 30 = 70.
  int32_t span = 500;
  EXPECT_EQ(store->GetWindowStart(span, 100, hsShort), 0);
  EXPECT_EQ(span, 100);
  span = 30;
  EXPECT_EQ(store->GetWindowStart(span, 100, hsShort), 70);
  EXPECT_EQ(span, 30);
  Fill(hsShort, 3000);
  span = 30;
  // On a full ring the window may reach back over the end of the array: 10 - 30 = -20 becomes slot
  // 2028.
  EXPECT_EQ(store->GetWindowStart(span, 10, hsShort), 10 - 30 + 2048);
}

TEST(DataManagementIndex, WrapIndexUsesTheElevenLowBits) {
  // Masking with 2047 works for overflow and for negative sums: 2048 gives 0, -1 gives 2047, and
  // 100 + 4096 gives 100 because 4096 is two full turns.
  EXPECT_EQ(TDataManagement::WrapIndex(2047, 1), 0);
  EXPECT_EQ(TDataManagement::WrapIndex(0, -1), 2047);
  EXPECT_EQ(TDataManagement::WrapIndex(100, 4096), 100);
}

TEST_F(DataManagementTest, AdvancingSingleValuesRestoresTheSyncMark) {
  store->SetSyncMark("1");
  // Advancing the hsShort ring leaves the mark alone; it is the hsNone ring that puts it back to
  // the default.
  store->AdvanceIndex(hsShort);
  EXPECT_EQ(store->GetSyncMark(), "1");
  store->AdvanceIndex(hsNone);
  EXPECT_EQ(store->GetSyncMark(), "0");
}

TEST_F(DataManagementTest, SyncMarkFollowsANewDefaultOnlyWhileItIsTheDefault) {
  // The mark still equals the old default here, so it moves along to the new one. After the
  // explicit "1" a new default is stored but does not touch the mark.
  store->SetSyncMarkDefault("X");
  EXPECT_EQ(store->GetSyncMark(), "X");
  store->SetSyncMark("1");
  store->SetSyncMarkDefault("0");
  EXPECT_EQ(store->GetSyncMark(), "1");
  EXPECT_EQ(store->GetSyncMarkDefault(), "0");
  // This advance already restores the default mark; the reset must leave it at the new default.
  Fill(hsNone, 1);
  store->Reset();
  EXPECT_EQ(store->GetSyncMark(), "0");
}

TEST_F(DataManagementTest, VirtualChannelCountCountsNonZeroRowsAndIsCached) {
  TDataManagement::TFactorRow row{};
  row[3] = 0.5;
  store->SetVirtualChannelFactors(2, row);
  EXPECT_EQ(store->GetVirtualChannelCount(), 1);
  TDataManagement::TFactorRow nanRow{};
  // NaN compares unequal to zero, so the row counts as used.
  nanRow[0] = std::numeric_limits<double>::quiet_NaN();
  store->SetVirtualChannelFactors(24, nanRow);  // a NaN counts as a factor
  EXPECT_EQ(store->GetVirtualChannelCount(), 2);
  store->SetVirtualChannelFactors(0, row);  // outside 1..24: ignored
  store->SetVirtualChannelFactors(25, row);
  EXPECT_EQ(store->GetVirtualChannelCount(), 2);
  EXPECT_EQ(store->GetVirtualChannelFactors(2)[3], 0.5);
  // Reading an invalid row yields zeros rather than an exception. For valid rows the channel
  // counts from 1 and the entries of the row from 0.
  EXPECT_EQ(store->GetVirtualChannelFactors(25)[3], 0.0);
  store->SetVirtualChannelFactors(2, TDataManagement::TFactorRow{});
  EXPECT_EQ(store->GetVirtualChannelCount(), 1);
  const std::string log = Log();
  // Counted once per change of the factors, not once per question.
  std::size_t lines = 0;
  for (std::size_t pos = log.find(".Base GetVirtualChannelCount="); pos != std::string::npos;
       pos = log.find(".Base GetVirtualChannelCount=", pos + 1)) {
    ++lines;
  }
  // Four questions were asked, but the third followed two refused changes and was answered from
  // the cache. The first row, the NaN row and the cleared row account for the three lines.
  EXPECT_EQ(lines, 3u);
}

TEST_F(DataManagementTest, ScaleFactorsNotifyChangesAndRefuseBadValues) {
  store->BaseSetScaleFactor(hsShort, 10);
  // Repeating the same factor is silent, a factor of 0 is refused and 3 is no valid scale, so one
  // notice remains out of four calls. Reading an unknown scale gives 1.
  store->BaseSetScaleFactor(hsShort, 10);
  store->BaseSetScaleFactor(hsLong, 0);
  store->BaseSetScaleFactor(3, 5);
  EXPECT_EQ(store->GetScaleFactor(hsShort), 10);
  EXPECT_EQ(store->GetScaleFactor(hsLong), 1);
  EXPECT_EQ(store->GetScaleFactor(7), 1);
  const std::vector<TNotice> expected = {{"scale", 1, 10, ""}};
  EXPECT_EQ(recorder->notices, expected);
  EXPECT_NE(Log().find("TDataManagement[0/False].BaseSetScaleFactor[hsShort]=10"), std::string::npos);
}

TEST_F(DataManagementTest, ErrorsAndWarningsReachTheSessionWithParamZero) {
  store->BaseAddError(31, "lost");
  store->BaseAddWarning(41, "drift");
  const std::vector<TNotice> expected = {{"error", 31, 0, "lost"}, {"warning", 41, 0, "drift"}};
  EXPECT_EQ(recorder->notices, expected);
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: TDataManagement[0/False].BaseAddError: lost"), std::string::npos);
  EXPECT_NE(log.find("TDataManagement[0/False].BaseAddWarning: drift"), std::string::npos);
}

TEST_F(DataManagementTest, ClearedNoticesAreNotCalled) {
  store->ClearNotices();
  // Without this entry the reset would act on fewer contents; with it, each call below is of a
  // kind that raises a notice while callbacks are set.
  Fill(hsNone, 1);
  store->BaseSetChannelCount(2);
  store->Reset();
  store->BaseAddError(1, "x");
  store->BaseSetScaleFactor(hsShort, 3);
  EXPECT_TRUE(recorder->notices.empty());
}

TEST_F(DataManagementTest, CopyFlagRenamesTheStore) {
  TDataManagement other(logId, 2, false);
  EXPECT_EQ(other.GetName(), "TDataManagement[2/False]");
  other.BaseSetSessIsCopy(true);
  EXPECT_EQ(other.GetName(), "TDataManagement[2/True]");
  EXPECT_TRUE(other.GetSessIsCopy());
  TDataManagement counter(logId, 1, true, "TTavro_DataManagement");
  EXPECT_EQ(counter.GetName(), "TTavro_DataManagement[1/True]");
}

TEST(DataManagementLogTypes, BitsOfTheMask) {
  TDataManagement store(-1, 0, false);
  EXPECT_FALSE(store.IsSamplerLogType(0));
  // Bits 31, 15 and 0 are set. The numbers 32 and -1 must be answered with false, since shifting a
  // 32-bit mask by them is undefined.
  store.SetSamplerLogTypes(0x80008001u);
  struct Case {
    int32_t n;
    bool set;
  };
  for (const Case& c :
       {Case{0, true}, Case{1, false}, Case{15, true}, Case{31, true}, Case{32, false}, Case{-1, false}}) {
    EXPECT_EQ(store.IsSamplerLogType(c.n), c.set) << c.n;
  }
}

TEST(DataManagementNames, HorizontalScaleNames) {
  EXPECT_EQ(HorizontalScaleName(hsNone), "hsNone");
  EXPECT_EQ(HorizontalScaleName(hsShort), "hsShort");
  EXPECT_EQ(HorizontalScaleName(hsLong), "hsLong");
  EXPECT_EQ(HorizontalScaleName(3), "hsNone");
  EXPECT_EQ(HorizontalScaleName(-1), "hsNone");
}

// The report thread extracts (lock held per report, header changes that
// reset) while the main thread edits factors and views read positions.
TEST(DataManagementThreads, ExtractionBesideMainThreadWork) {
  TDataManagement store(-1, 0, false);
  // Counted in a callback that runs on the report thread and read on the main thread.
  std::atomic<int> resets{0};
  store.SetOnReset([&](int32_t, TDataManagement*) { resets.fetch_add(1); });
  std::atomic<bool> done{false};
  std::thread report([&] {
    for (int i = 0; i < 20000; ++i) {
      // Held for the whole round, so the main thread cannot see the store between a header change
      // and the entry that follows it.
      auto guard = store.Guard();
      // Rounds 0, 5000, 10000 and 15000 set 0x2900, 0x2A00, 0x2B00 and 0x2C00. The first one is no
      // change, which leaves three resets.
      if (i % 5000 == 0) store.BaseSetHeader(static_cast<uint16_t>(0x2900 + (i / 5000) * 0x100));
      store.AdvanceIndex(hsNone);
      if (i % 10 == 0) store.AdvanceIndex(hsShort);
      (void)store.GetVirtualChannelCount();
    }
    done.store(true);
  });
  TDataManagement::TFactorRow row{};
  int32_t nextRow = 1;
  while (!done.load()) {
    // Odd rows get a factor of 1 and even rows 0, so the number of used rows keeps changing while
    // the other thread asks for it.
    row[0] = nextRow % 2;
    store.SetVirtualChannelFactors(nextRow, row);
    nextRow = nextRow % 24 + 1;
    // The reads are separate calls, and a reset may fall between them. So each result is checked
    // against fixed bounds and not against another one.
    const int32_t count = store.GetRingCount(hsNone);
    EXPECT_LE(count, TDataManagement::kRingSize);
    EXPECT_GE(store.GetValueIndex(1, hsNone), 0);
    EXPECT_LT(store.GetValueIndex(1, hsNone), TDataManagement::kRingSize);
  }
  report.join();
  EXPECT_EQ(resets.load(), 3);  // the header changed three times after the first
  // After the last reset at round 15000 another 5000 entries follow, more than enough to fill the
  // ring again.
  EXPECT_EQ(store.GetRingCount(hsNone), 2048);
  EXPECT_EQ(store.GetRingStart(hsNone), store.GetWriteIndex(hsNone));
}

}  // namespace
}  // namespace zrv
