/*
 * Runs THIDThread against a scripted counter instead of real USB and checks what it sends, what
 * lands in the receive buffer and what it logs. The fixture's Start wires the thread's read, write
 * and cancel callbacks to a ScriptedCounter, whose mutex guards the scripts and records shared by
 * the test and the worker thread. A test queues pieces first, then starts the worker with
 * WriteCommand or Resume, since the thread is created suspended. Once the thread has suspended
 * itself, or is held at a gate, the test compares the recorded events. In those records each pass
 * sends at most one 128-byte chunk and then reads once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/LogCapture.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/WaitTestSupport.h"
#include "transport_local/Tavro_HidThread.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {
namespace {

constexpr int32_t kChunk = 128;

// Takes ints so that bytes above 0x7F need no cast at the call, and appends them one by one so
// that zero bytes survive; a plain string literal would end at the first zero.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

using testing::WaitBounded;

// The counter behind the callbacks: reads answer from a script (a piece, or
// nullopt for a read that brings nothing; an empty script brings nothing),
// writes are recorded, and both can be held at a gate.
class ScriptedCounter {
 public:
  // No notify is needed: Read never waits for a piece, it reports an empty script at once. Pieces
  // therefore have to be queued before the pass that should find them.
  void QueueRead(std::optional<std::string> piece) {
    std::lock_guard<std::mutex> lock(m_);
    reads_.push_back(std::move(piece));
  }
  void HoldWrites(bool hold) {
    {
      std::lock_guard<std::mutex> lock(m_);
      holdWrites_ = hold;
    }
    // Wakes a Write parked at the gate. The flag was changed under the mutex, so the waiter cannot
    // miss it between testing its condition and going to sleep.
    cv_.notify_all();
  }
  // Read looks at this flag only on entry, so set it before the thread starts reading.
  void BlockReadsUntilCancel() {
    std::lock_guard<std::mutex> lock(m_);
    blockReads_ = true;
  }
  void FailWrites(int n) {
    std::lock_guard<std::mutex> lock(m_);
    failWrites_ = n;
  }

  bool Read(std::string& data) {
    std::unique_lock<std::mutex> lock(m_);
    // Recorded before the outcome is known, so a read that blocks or brings nothing still shows up
    // as "read". The final read before a suspension is visible in the event lists for this reason.
    events_.push_back("read");
    if (blockReads_) {
      blockedInRead_ = true;
      // The wait releases the mutex, which lets the test poll BlockedInRead and lets Cancel get
      // in. canceled_ is never reset, so a later blocking read returns false immediately.
      cv_.wait(lock, [this] { return canceled_; });
      return false;
    }
    if (reads_.empty()) return false;
    auto piece = reads_.front();
    reads_.pop_front();
    if (!piece) return false;
    data = *piece;
    return true;
  }
  bool Write(const std::string& chunk) {
    std::unique_lock<std::mutex> lock(m_);
    // Set before the wait so that Writing() tells the test a chunk is held at the gate: already
    // handed to the callback but not yet recorded.
    writing_ = true;
    cv_.wait(lock, [this] { return !holdWrites_; });
    writing_ = false;
    // A failed write leaves an event but no entry in chunks_ or pendingAtWrite_, so those two
    // lists describe successful writes only.
    if (failWrites_ > 0) {
      --failWrites_;
      events_.push_back("failed " + StrToHex(chunk.substr(0, 2)));
      return false;
    }
    events_.push_back("write " + StrToHex(chunk.substr(0, 2)));
    chunks_.push_back(chunk);
    // Asks the thread from inside its own write callback, with m_ held. The count thus still
    // includes the chunk being written, and PendingCommandCount must not call back into this
    // class, or it would deadlock on m_.
    pendingAtWrite_.push_back(thread_ ? thread_->PendingCommandCount() : -1);
    return true;
  }
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(m_);
      canceled_ = true;
    }
    cv_.notify_all();
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }
  std::vector<std::string> Chunks() const {
    std::lock_guard<std::mutex> lock(m_);
    return chunks_;
  }
  std::vector<int> PendingAtWrite() const {
    std::lock_guard<std::mutex> lock(m_);
    return pendingAtWrite_;
  }
  bool Writing() const {
    std::lock_guard<std::mutex> lock(m_);
    return writing_;
  }
  bool BlockedInRead() const {
    std::lock_guard<std::mutex> lock(m_);
    return blockedInRead_;
  }
  bool Canceled() const {
    std::lock_guard<std::mutex> lock(m_);
    return canceled_;
  }
  // Not owned, and set without the mutex. Start assigns it while the new thread is still
  // suspended, before a callback can read it.
  THIDThread* thread_ = nullptr;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::optional<std::string>> reads_;
  std::vector<std::string> events_;
  std::vector<std::string> chunks_;
  std::vector<int> pendingAtWrite_;
  bool holdWrites_ = false;
  bool writing_ = false;
  bool blockReads_ = false;
  bool blockedInRead_ = false;
  bool canceled_ = false;
  int failWrites_ = 0;
};

TTavro_UsbInfo HidInfo() {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_HID;
  info.VendorId = kHidCounterIds.VendorId;
  info.ProductId = kHidCounterIds.ProductId;
  info.SerialNumber = "0042";
  info.Product = "Tavro HID";
  return info;
}

class HidThreadTest : public ::testing::Test {
 protected:
  // Creates the thread suspended (the true argument), so a test can still script the counter
  // before the first pass. The callbacks capture the fixture, so the thread has to end before
  // counter and owner go away.
  void Start() {
    thread = std::make_unique<THIDThread>(
        owner, true, [this](std::string& d) { return counter.Read(d); },
        [this](const std::string& c) { return counter.Write(c); }, kChunk, [this] { counter.Cancel(); });
    counter.thread_ = thread.get();
  }
  void TearDown() override {
    // The pointer is null when a test has destroyed the thread itself. Otherwise the thread is
    // joined here, while everything its callbacks use still exists.
    if (thread) {
      thread->Terminate();
      thread->Join();
    }
  }
  // What the buffer holds; a cleared mark is taken first (and kept in cleared).
  std::string Received() {
    if (owner.ReceiveBuffer().TakeBufferCleared()) cleared = true;
    std::string s;
    owner.ReceiveBuffer().PeekAnsiString(s, owner.ReceiveBuffer().GetAmount());
    return s;
  }
  // Waits for the thread to park on its own, which differs from being created suspended: then
  // Suspended() is true but SuspendedItself() is false. After this wait the event list has settled
  // and can be compared as a whole.
  bool SuspendedItself() {
    return WaitBounded([this] { return thread->SuspendedItself(); });
  }

  // Declaration order matters: owner takes its log id from log, and thread comes after owner and
  // counter so that it is destroyed before them.
  LogCapture log;
  TTavro_UsbDevice owner{log.Id(), 1, nullptr, false, HidInfo()};
  ScriptedCounter counter;
  std::unique_ptr<THIDThread> thread;
  bool cleared = false;
};

TEST_F(HidThreadTest, CreatedSuspendedItWaitsForTheFirstCommand) {
  Start();
  EXPECT_TRUE(thread->Suspended());
  EXPECT_FALSE(thread->SuspendedItself());
  EXPECT_TRUE(counter.Events().empty());
  ASSERT_TRUE(thread->WriteCommand(B({0x25})));
  ASSERT_TRUE(SuspendedItself());
  ASSERT_EQ(counter.Chunks().size(), 1u);
  // The one-byte command becomes length 0x01, the byte 0x25 and 126 zeros: 1 + 1 + 126 = 128.
  EXPECT_EQ(counter.Chunks()[0], B({0x01, 0x25}) + std::string(126, '\0'));
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"write 0125", "read"}));
  EXPECT_EQ(thread->PendingCommandCount(), 0);
  EXPECT_TRUE(log.Contains("### HIDThread.WriteCommand 25"));
  EXPECT_TRUE(log.Contains("### HIDThread: zuerst Kommando senden ###"));
  EXPECT_TRUE(log.Contains("################### HIDThread.Suspend ####################"));
}

TEST_F(HidThreadTest, LongCommandLeavesInTwoChunksOnePerPass) {
  std::string cmd;
  for (int i = 0; i < 200; ++i) cmd += static_cast<char>(i + 1);
  counter.QueueRead(B({2, 'a', 'b'}));
  counter.QueueRead(B({2, 'c', 'd'}));
  Start();
  ASSERT_TRUE(thread->WriteCommand(cmd));
  ASSERT_TRUE(SuspendedItself());
  const auto chunks = counter.Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  // With its length byte the command is 201 bytes. The first chunk holds the length 200 (0xC8) and
  // 127 command bytes; the second holds the other 73 and 55 zeros, and starts with cmd[127], which
  // is 128 (0x80).
  EXPECT_EQ(chunks[0], std::string(1, static_cast<char>(200)) + cmd.substr(0, 127));
  EXPECT_EQ(chunks[1], cmd.substr(127) + std::string(55, '\0'));
  // Each chunk still counts until it has gone.
  EXPECT_EQ(counter.PendingAtWrite(), (std::vector<int>{2, 1}));
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"write C801", "read", "write 8081", "read", "read"}));
  EXPECT_EQ(Received(), "abcd");
}

TEST_F(HidThreadTest, CommandsLeaveOneAtATimeEachBeforeItsRead) {
  counter.QueueRead(B({1, 'x'}));
  counter.QueueRead(B({1, 'y'}));
  counter.HoldWrites(true);
  Start();
  thread->WriteCommand(B({0x21}));
  // Only once the first chunk is held in the write callback is the second command queued. The
  // count of 2 then shows that a chunk being written is still pending.
  ASSERT_TRUE(WaitBounded([this] { return counter.Writing(); }));
  thread->WriteCommand(B({0x22}));
  EXPECT_EQ(thread->PendingCommandCount(), 2);
  counter.HoldWrites(false);
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"write 0121", "read", "write 0122", "read", "read"}));
  EXPECT_EQ(Received(), "xy");
}

TEST_F(HidThreadTest, FailedWriteKeepsTheChunkForTheNextPass) {
  counter.FailWrites(1);
  counter.QueueRead(B({1, 'x'}));
  Start();
  thread->WriteCommand(B({0x21}));
  ASSERT_TRUE(SuspendedItself());
  // The pass goes on to its read although the write failed, and the same chunk goes out in the
  // next pass. The second read finds the script empty and the thread suspends.
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"failed 0121", "read", "write 0121", "read"}));
}

TEST_F(HidThreadTest, CommandThatRestartsTheBufferIgnoresDataUntilANullPiece) {
  owner.ReceiveBuffer().WriteAnsi("old");
  counter.QueueRead(B({2, 'a', 'b'}));  // still on its way from before the command
  counter.QueueRead(B({3, 0, 0, 0}));   // the counter's sign: stream interrupted
  counter.QueueRead(B({2, 'c', 'd'}));
  Start();
  // 0x81 starts the ignoring: "ab" is logged and dropped, the piece of three zeros clears "old"
  // and ends the ignoring, and "cd" is then stored normally.
  thread->WriteCommand(B({0x81}));
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(Received(), "cd");
  EXPECT_TRUE(log.Contains("### HIDThread: IgnoreDataUntilStreamInterrupted ###"));
  EXPECT_TRUE(log.Contains("################### HIDThread: IgnoreDataUntilStreamInterrupted (2): 6162"));
  EXPECT_TRUE(log.Contains("Null-String empfangen -> Empfangspuffer gelöscht"));
  EXPECT_TRUE(log.Contains("################### HIDThread: Reset IgnoreDataUntilStreamInterrupted"));
  EXPECT_TRUE(cleared);
}

struct IgnoreCase {
  std::string Command;
  bool Ignores;
};

// Pins the border between 0x7F, which keeps the stream, and 0x80, which does not; 0x85 0x60 lies
// above the border and is still exempt. An ignored "z" leaves the buffer empty.
TEST_F(HidThreadTest, WhichCommandsIgnoreData) {
  const IgnoreCase cases[] = {
      {B({0x85, 0x60}), false},  // tool commands keep the stream
      {B({0x7F}), false},
      {B({0x80}), true},
      {B({0xBE, 0x01}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrToHex(c.Command));
    owner.ReceiveBuffer().Clear();
    counter.QueueRead(B({1, 'z'}));
    // Ends the previous case's thread before Start creates another, so two threads never share the
    // counter. The buffer belongs to owner and outlives the thread, hence the Clear above.
    thread.reset();
    Start();
    thread->WriteCommand(c.Command);
    ASSERT_TRUE(SuspendedItself());
    EXPECT_EQ(Received(), c.Ignores ? "" : "z");
  }
}

TEST_F(HidThreadTest, ContinuationChunkNeverCountsAsACommand) {
  // The second chunk begins with command byte 128 (0x81 once the length
  // byte is counted), which is data, not a command that restarts the buffer.
  std::string cmd(200, '\x01');
  // The first chunk takes the length byte and cmd[0] to cmd[126], so these two land at offsets 0
  // and 1 of the second chunk, where a new command would carry its length and its command byte.
  cmd[127] = '\x81';
  cmd[128] = '\x81';
  counter.QueueRead(B({1, 'a'}));
  counter.QueueRead(B({1, 'b'}));
  Start();
  thread->WriteCommand(cmd);
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(Received(), "ab");
}

TEST_F(HidThreadTest, EmptyPieceClearsTheBuffer) {
  owner.ReceiveBuffer().WriteAnsi("old");
  // A length byte of 0 with no payload clears the buffer even when no data is being ignored, so
  // the reset line must not appear in the log.
  counter.QueueRead(B({0}));
  Start();
  thread->Resume();
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(owner.ReceiveBuffer().GetAmount(), 0u);
  EXPECT_FALSE(log.Contains("Reset IgnoreDataUntilStreamInterrupted"));
}

TEST_F(HidThreadTest, PieceShorterThanItsLengthGivesWhatItHas) {
  // The length byte claims 9 but only 2 bytes follow; the copy is limited to what really arrived.
  counter.QueueRead(B({9, 'a', 'b'}));
  Start();
  thread->Resume();
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(Received(), "ab");
}

TEST_F(HidThreadTest, FullBufferIsClearedAndWrittenAgain) {
  const uint32_t size = owner.ReceiveBuffer().GetBufferSize();
  // Leaves too little room for the three new bytes. The old content is given up, and the piece
  // that did not fit is stored rather than lost.
  ASSERT_TRUE(owner.ReceiveBuffer().WriteAnsi(std::string(size - 2, 'o')));
  counter.QueueRead(B({3, 'n', 'e', 'w'}));
  Start();
  thread->Resume();
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(Received(), "new");
  EXPECT_TRUE(log.Contains("################### HIDThread: Buffer overflow -> Buffer cleared"));
}

TEST_F(HidThreadTest, CommandResumesAThreadThatSuspendedItself) {
  Start();
  thread->Resume();
  ASSERT_TRUE(SuspendedItself());
  counter.QueueRead(B({1, 'q'}));
  thread->WriteCommand(B({0x30}));
  // Waiting for the fourth event first ties the next wait to the second run, not to the suspension
  // that ended the first one.
  ASSERT_TRUE(WaitBounded([this] { return counter.Events().size() == 4; }));
  ASSERT_TRUE(SuspendedItself());
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"read", "write 0130", "read", "read"}));
  EXPECT_EQ(Received(), "q");
}

TEST_F(HidThreadTest, DeleteCommands) {
  Start();
  // With nothing queued, deleting writes no log line.
  thread->DeleteCommands();
  EXPECT_EQ(log.Count("THIDThread.DeleteCommands"), 0);

  counter.HoldWrites(true);
  thread->WriteCommand(B({0x21}));
  ASSERT_TRUE(WaitBounded([this] { return counter.Writing(); }));
  thread->WriteCommand(B({0x22}));
  thread->WriteCommand(B({0x85, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0xC0, 0xFF, 0xEE, 0x42}));  // a login
  thread->DeleteCommands();
  // The line holds whole chunks in hex: "0121" and 252 zeros are 256 digits, one chunk of 128
  // bytes. In the login chunk 0A is the length 10, and its eight token bytes appear as 16
  // asterisks.
  EXPECT_TRUE(log.Contains("THIDThread.DeleteCommands 0121" + std::string(252, '0') + "0122"));
  // The login's token never reaches the log.
  EXPECT_TRUE(log.Contains("0A8512****************" + std::string(234, '0')));
  EXPECT_TRUE(log.Contains("HIDThread.WriteCommand 8512****************"));
  EXPECT_EQ(log.Text().find("DEADBEEFC0FFEE42"), std::string::npos);
  EXPECT_EQ(thread->PendingCommandCount(), 0);
  // A command queued after the delete is not taken for the chunk being written.
  thread->WriteCommand(B({0x23}));
  counter.HoldWrites(false);
  ASSERT_TRUE(SuspendedItself());
  // 0x21 was already in the write callback when the queue was emptied, so it still goes out. 0x22
  // and the login do not, and finishing 0x21 must not remove the newly queued 0x23.
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"write 0121", "read", "write 0123", "read"}));
}

TEST_F(HidThreadTest, CommandLengths) {
  Start();
  EXPECT_FALSE(thread->WriteCommand(""));
  EXPECT_FALSE(thread->WriteCommand(std::string(256, 'x')));
  EXPECT_EQ(thread->PendingCommandCount(), 0);
  EXPECT_TRUE(thread->Suspended());
  counter.HoldWrites(true);
  // 255 is the largest length that fits the single length byte. With that byte it makes 256 bytes,
  // exactly two chunks, and the closed gate keeps both pending while they are counted.
  EXPECT_TRUE(thread->WriteCommand(std::string(255, 'x')));
  EXPECT_EQ(thread->PendingCommandCount(), 2);
  // Without opening the gate the worker would stay in Write and the Join in TearDown would never
  // return.
  counter.HoldWrites(false);
}

TEST_F(HidThreadTest, EndingCancelsTheReadAndSendsTheLastChunk) {
  counter.BlockReadsUntilCancel();
  Start();
  thread->WriteCommand(B({0x01}));
  ASSERT_TRUE(WaitBounded([this] { return counter.BlockedInRead(); }));
  thread->WriteCommand(B({0x85, 0x60}));  // the stop, queued just before the end
  thread->Terminate();
  EXPECT_TRUE(thread->WaitFinished(20000));
  EXPECT_TRUE(counter.Canceled());
  EXPECT_TRUE(thread->Finished());
  // Terminate cancels the blocked read, then the queued chunk (length 2, command 0x85) is sent
  // with no read after it. The thread ends from there without suspending.
  EXPECT_EQ(counter.Events(), (std::vector<std::string>{"write 0101", "read", "write 0285"}));
  EXPECT_TRUE(log.Contains("################### HIDThread.Terminated ####################"));
  EXPECT_TRUE(log.Contains("################### HIDThread Abschluss-Kdo ####################"));
  EXPECT_FALSE(log.Contains("HIDThread.Suspend"));
}

TEST_F(HidThreadTest, EndingASuspendedThreadWakesIt) {
  Start();
  thread->Terminate();
  EXPECT_TRUE(thread->WaitFinished(20000));
  // The thread never made a pass and had no chunk waiting, so it ends without touching the
  // counter.
  EXPECT_TRUE(counter.Events().empty());
  thread->Join();
  thread->Join();  // twice is harmless
}

TEST_F(HidThreadTest, DestroyingARunningThreadJoinsIt) {
  counter.BlockReadsUntilCancel();
  Start();
  thread->Resume();
  ASSERT_TRUE(WaitBounded([this] { return counter.BlockedInRead(); }));
  // Neither Terminate nor Join is called here: the destructor has to cancel the blocked read by
  // itself, or its join would wait forever.
  thread.reset();
  EXPECT_TRUE(counter.Canceled());
}

}  // namespace
}  // namespace zrv
