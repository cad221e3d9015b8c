// Supervision of the TCP receiver on a test clock: the silence of 10 s, the
// liveness check and each of its outcomes, the count of failed checks, and
// the hourly archive fetch with a missing hour.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/TcpReceiverTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

// Holds the first liveness worker in its last lines (its outcome handed
// over, its thread not yet ended) until released.
class WorkerGate {
 public:
  // The returned function keeps a pointer to this gate, so the gate must outlive the receiver that
  // gets the hook.
  std::function<void(const std::string&)> Hook() {
    return [this](const std::string& worker) { Hold(worker); };
  }
  bool WaitHeld() {
    // held_ is not reset by Release, so this also succeeds when the worker has already been let
    // go.
    return test::WaitUntil([&] {
      const std::lock_guard lock(mutex_);
      return held_;
    });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void Hold(const std::string& worker) {
    std::unique_lock lock(mutex_);
    // Workers with another name pass straight through, and so do later liveness workers, because
    // held_ stays true after the first one.
    if (worker != "TestDataConnected" || held_) return;
    held_ = true;
    // Waiting gives up the mutex, so WaitHeld and Release can take it meanwhile. The predicate
    // lets the worker pass at once if Release came first.
    cv_.wait(lock, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

class TcpReceiverSupervisionTest : public ::testing::Test {
 protected:
  TcpReceiverSupervisionTest() {
    serving.SetScript([this](const std::string& line) { return Answer(line); });
  }

  // Plays the serving side by the first seven characters of a request, the length of each request
  // word used here. Tests steer it through tryAnswer and getAnswers; anything else is answered OK.
  std::string Answer(const std::string& line) {
    const std::string word = line.substr(0, 7);
    if (word == "CONNECT" || word == "ARCHIVE") {
      // The connection back is made before the OK is returned, so the receiver may get its data
      // connection before it has read the answer.
      data = serving.ConnectBack("127.0.0.1", EndpointPort(line), true);
      return std::string("OK");
    }
    if (word == "TRYBABY") return tryAnswer;
    if (word == "GETDATA") {
      const std::string start = line.substr(line.rfind(' ') + 1);
      const auto it = getAnswers.find(start);
      return it == getAnswers.end() ? std::string("OK") : it->second;
    }
    return std::string("OK");
  }
  std::unique_ptr<TTavro_TcpReceiver> Make() {
    auto r = std::make_unique<TTavro_TcpReceiver>(log.Id(), "127.0.0.1", serving.Port(), sink.Callback());
    r->SetTimings(LoopbackTimings());
    return r;
  }
  std::unique_ptr<TTavro_TcpReceiver> OpenLive() {
    auto r = Make();
    // EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. A
    // failed open is recorded and the receiver is still returned.
    EXPECT_TRUE(r->OpenPort("", false, "", false, "")) << r->ErrorText();
    // The start's answer counts as data: it must not fall between the checks.
    EXPECT_TRUE(test::WaitUntil([&] { return r->HasDataConnection() && r->DataStarted(); }));
    return r;
  }
  // One millisecond past the 10 s limit. Only the test clock moves, so no real time is spent.
  void Silence() { clock.AdvanceMs(10001); }
  // One overdue check that starts the liveness check, its end, and the
  // overdue check that evaluates it.
  bool CheckRound(TTavro_TcpReceiver& r) {
    Silence();
    EXPECT_FALSE(r.CheckDataTransferInterrupted());
    // State 2 means that the worker has handed over its outcome and a check may evaluate it. This
    // wait runs in real time while the test clock stands still.
    EXPECT_TRUE(test::WaitUntil([&] { return r.TryState() == 2; }));
    Silence();
    return r.CheckDataTransferInterrupted();
  }
  std::vector<std::string> Words() const {
    std::vector<std::string> words;
    for (const std::string& line : serving.Requests()) words.push_back(line.substr(0, 7));
    return words;
  }

  // Declared before scopedClock, which is built from it and must be gone before it is destroyed.
  ManualClock clock{EncodeDateTime({2025, 1, 1, 12, 0, 0, 0})};
  ScopedClock scopedClock{clock};
  TestLog log;
  ReceiverSink sink;
  ScriptedServingSide serving;
  std::shared_ptr<RequestClient> data;
  std::string tryAnswer = "OK";
  std::map<std::string, std::string> getAnswers;
};

TEST_F(TcpReceiverSupervisionTest, DataFlowingOrNotYetOverdueNeedsNoCheck) {
  auto r = OpenLive();
  clock.AdvanceMs(9000);
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  data->Send("8000;1\r\n");
  // The line must have arrived before the clock moves on, so that it counts as data at 9 s. The
  // second check then sees 9 s of silence, although 18 s have passed since the start.
  ASSERT_TRUE(sink.WaitCount(1));
  clock.AdvanceMs(9000);
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  EXPECT_EQ(r->TryState(), 0);
  EXPECT_EQ(Words(), std::vector<std::string>{"CONNECT"});
}

TEST_F(TcpReceiverSupervisionTest, OutcomesOfTheLivenessCheck) {
  struct Case {
    std::string answer;
    bool closes;
    Tavro_Result code;
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"OK", false, Tavro_No_Err, "", {"CONNECT", "TRYBABY"}},
      // A serving side that was restarted: connect anew, without closing.
      {"Unknown client: 127.0.0.1:1", false, Tavro_No_Err, "", {"CONNECT", "TRYBABY", "CONNECT"}},
      {kSilent,
       true,
       Tavro_Err_RequestTimeout,
       "TcpReceiver data transfer interrupted (1). Please wait...",
       {"CONNECT", "TRYBABY"}},
      {kClose,
       true,
       Tavro_Err_RequestFailed,
       "TcpReceiver data transfer interrupted (1). Please wait...",
       {"CONNECT", "TRYBABY"}},
  };
  for (const Case& c : cases) {
    // A serving side for each case keeps the request lists apart, so the expected words start
    // again at CONNECT.
    ScriptedServingSide fresh;
    tryAnswer = c.answer;
    auto r = std::make_unique<TTavro_TcpReceiver>(log.Id(), "127.0.0.1", fresh.Port(), sink.Callback());
    r->SetTimings(LoopbackTimings());
    fresh.SetScript([&](const std::string& line) {
      if (line.rfind("CONNECT", 0) == 0) data = fresh.ConnectBack("127.0.0.1", EndpointPort(line), true);
      return line.rfind("TRYBABY", 0) == 0 ? tryAnswer : std::string("OK");
    });
    ASSERT_TRUE(r->OpenPort("", false, "", false, ""));
    // The authentication counts as data: it must not fall between the checks.
    ASSERT_TRUE(test::WaitUntil([&] { return r->HasDataConnection() && r->DataStarted(); }));
    if (c.answer == kSilent) r->SetTimings(SilentPeerTimings());  // only the check goes unanswered
    // Remembered to show that the data port stays the same, even in the case that sends a second
    // CONNECT.
    const uint16_t port = r->DataPort();
    EXPECT_EQ(CheckRound(*r), c.closes) << c.answer;
    EXPECT_EQ(r->ErrorCode(), c.code) << c.answer;
    EXPECT_EQ(r->ErrorText(), c.text) << c.answer;
    std::vector<std::string> words;
    for (const std::string& line : fresh.Requests()) words.push_back(line.substr(0, 7));
    EXPECT_EQ(words, c.words) << c.answer;
    // A check that returns true only reports the interruption; the receiver itself stays open and
    // closing it is left to the caller.
    EXPECT_TRUE(r->Opened()) << c.answer;
    EXPECT_EQ(r->DataPort(), port);
    // Guards the index below: request 0 is the CONNECT of the start, request 1 the liveness check.
    ASSERT_GE(fresh.Requests().size(), 2u) << c.answer;
    EXPECT_EQ(fresh.Requests()[1], "TRYBABY 127.0.0.1:" + std::to_string(port));
    // The receiver goes first, so that letting go of the data connection can't reach it as an end
    // of the feed.
    r.reset();
    data.reset();
  }
  EXPECT_TRUE(log.Contains("##### RecoverFromTCPError: reopened  #####################"));
  EXPECT_TRUE(log.Contains("TcpReceiver.TestDataConnected Request TRYBABY 127.0.0.1:"));
}

TEST_F(TcpReceiverSupervisionTest, FourthFailedCheckAsksToCheckDeviceAndNetwork) {
  auto r = OpenLive();
  serving.Stop();  // the data connection stays; requests are refused
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(CheckRound(*r)) << n;
    EXPECT_EQ(r->ErrorCode(), Tavro_Err_ConnectFailed);
    // Each failed round raises the count by one and nothing resets it in between. Rounds 1 to 3
    // ask to wait, and round 4 is the first to satisfy n > 3.
    EXPECT_EQ(r->InterruptCount(), static_cast<uint32_t>(n));
    EXPECT_EQ(r->ErrorText(), "TcpReceiver data transfer interrupted (" + std::to_string(n) + "). " +
                                  (n > 3 ? "Please check device and network." : "Please wait..."));
  }
  EXPECT_TRUE(log.Contains("### TCP-Server antwortet nicht -> 1. TRY-Request ausführen"));
  // 111 is ECONNREFUSED on Linux: the request port no longer has a listener.
  EXPECT_TRUE(log.Contains("TcpReceiver.TestDataConnected.Connect failed: TcpReceiver.SocketError(111)"));
}

// The liveness worker hands its outcome over before its thread has ended.
// Checks that come while it winds down start the next one all the same: the
// count goes on and the fourth failed check asks to check device and
// network, however late the worker's thread ends.
TEST_F(TcpReceiverSupervisionTest, ChecksGoOnWhileTheLastLivenessWorkerWindsDown) {
  // Declared before the receiver and so destroyed after it, because the receiver's hook points
  // into the gate.
  WorkerGate gate;
  auto r = OpenLive();
  struct ReleaseAtEnd {
    WorkerGate& gate;
    ~ReleaseAtEnd() { gate.Release(); }
  } releaseAtEnd{gate};
  r->SetWorkerEndHook(gate.Hook());
  serving.Stop();
  EXPECT_TRUE(CheckRound(*r));
  ASSERT_TRUE(gate.WaitHeld());
  for (int n = 1; n <= 4; ++n) {
    // Round 1 has already run above, before the wait for the gate; here only its results are
    // compared.
    if (n > 1) {
      ASSERT_TRUE(CheckRound(*r)) << n;
    }
    EXPECT_EQ(r->InterruptCount(), static_cast<uint32_t>(n));
    EXPECT_EQ(r->ErrorText(), "TcpReceiver data transfer interrupted (" + std::to_string(n) + "). " +
                                  (n > 3 ? "Please check device and network." : "Please wait..."));
    // Round 2 thus runs completely while the first worker is still held, and rounds 3 and 4 run
    // after its release.
    if (n == 2) gate.Release();
  }
  EXPECT_EQ(r->TryState(), 0);
}

TEST_F(TcpReceiverSupervisionTest, SilenceAfterTheServingSideClosedEndsTheFeed) {
  auto r = OpenLive();
  serving.DropConnections();
  data.reset();
  ASSERT_TRUE(sink.WaitCount(1));
  // An empty text is how the sink learns that the feed has ended.
  EXPECT_EQ(sink.Texts().front(), "");
  // The lost connection alone doesn't make the check report; that takes the silence as well.
  // TryState stays 0 because no liveness check is started for a connection known to be closed.
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  Silence();
  EXPECT_TRUE(r->CheckDataTransferInterrupted());
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_ServerDown);
  EXPECT_EQ(r->ErrorText(), "TCP-Server has closed");
  EXPECT_EQ(r->TryState(), 0);
}

TEST_F(TcpReceiverSupervisionTest, DestructionCutsARunningCheckShort) {
  tryAnswer = kSilent;
  auto r = OpenLive();
  TTavro_TcpReceiverTimings t = LoopbackTimings();
  // Ten minutes: the test can end soon only if destruction breaks off the wait for the answer.
  t.AnswerTimeoutMs = 600000;
  r->SetTimings(t);
  Silence();
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  // The second request is the TRYBABY after the CONNECT. Once it has arrived, the worker is in the
  // middle of its check when the receiver is destroyed.
  ASSERT_TRUE(serving.WaitRequests(2));
  r.reset();
  EXPECT_TRUE(log.Contains("TcpReceiver.TestDataConnected failed (SocketError): Test Data Connected failed"));
}

// Archive: hour by hour up to the end time.
class TcpArchiveFetchTest : public TcpReceiverSupervisionTest {
 protected:
  // Checks until no fetch is due or running.
  void FetchAll(TTavro_TcpReceiver& r) {
    // The limit of 20 rounds keeps a fetch that stays pending from looping forever. Joining the
    // worker in each round lets the next GetPending see its result.
    for (int guard = 0; guard < 20 && r.GetPending(); ++guard) {
      EXPECT_FALSE(r.CheckDataTransferInterrupted());
      r.JoinWorkers();
    }
  }
  std::vector<std::string> Starts() const {
    std::vector<std::string> starts;
    for (const std::string& line : serving.Requests())
      starts.push_back(line.substr(0, 7) + " " + line.substr(line.rfind(' ') + 1));
    return starts;
  }

  // A quarter past the hour, to show that the first fetch carries the exact start time and later
  // ones the full hour.
  const double start = EncodeDateTime({2025, 1, 1, 10, 15, 0, 0});
};

TEST_F(TcpArchiveFetchTest, HoursAreFetchedUpToTheEndTimeAcrossAMissingHour) {
  // This answer marks a missing hour, and the fetch goes on with 12:00. The next hour, 13:00, lies
  // after the end time of 12:30 and is not requested.
  getAnswers["20250101_110000"] = "ERR no archive data";
  auto r = Make();
  ASSERT_TRUE(r->OpenArchive(nullptr, start, EncodeDateTime({2025, 1, 1, 12, 30, 0, 0})));
  ASSERT_TRUE(test::WaitUntil([&] { return r->GetPending(); }));
  FetchAll(*r);
  EXPECT_EQ(Starts(), (std::vector<std::string>{"ARCHIVE 20250101_101500", "GETDATA 20250101_101500",
                                                "GETDATA 20250101_110000", "GETDATA 20250101_120000"}));
  // With all hours fetched the replay is still not over; it ends with a record that starts after
  // the end time.
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  EXPECT_TRUE(log.Contains("TcpReceiver.GetArchiveData next time stamp=20250101_120000"));

  data->Send(EncodeStoreRecord({EncodeDateTime({2025, 1, 1, 12, 20, 0, 0}), 0, "\x01x"}));
  ASSERT_TRUE(sink.WaitCount(1));
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
  // 12:45 is past 12:30, so this record ends the archive and is not handed to the sink, unlike the
  // one from 12:20.
  data->Send(EncodeStoreRecord({EncodeDateTime({2025, 1, 1, 12, 45, 0, 0}), 0, "\x01y"}));
  ASSERT_TRUE(test::WaitUntil([&] { return r->ArchiveEnded(); }));
  EXPECT_TRUE(r->CheckDataTransferInterrupted());
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_EQ(r->ErrorText(), "End of archive data");
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"\x01x"});
  EXPECT_TRUE(r->ToString().ends_with(", ARCHIVE 20250101_120000"));
}

TEST_F(TcpArchiveFetchTest, WithoutAnEndTimeOnlyTheFirstHourIsFetched) {
  auto r = Make();
  // An end time of 0 means none is given. The check afterwards still reports no end.
  ASSERT_TRUE(r->OpenArchive(nullptr, start, 0));
  ASSERT_TRUE(test::WaitUntil([&] { return r->GetPending(); }));
  FetchAll(*r);
  EXPECT_EQ(Starts(), (std::vector<std::string>{"ARCHIVE 20250101_101500", "GETDATA 20250101_101500"}));
  EXPECT_FALSE(r->CheckDataTransferInterrupted());
}

TEST_F(TcpArchiveFetchTest, FailedFetchIsReportedAndEndsTheReplay) {
  // Unlike the answer for a missing hour, this refusal stops the fetch, so 12:00 is not requested.
  getAnswers["20250101_110000"] = "ERR unknown client: 127.0.0.1:1";
  auto r = Make();
  ASSERT_TRUE(r->OpenArchive(nullptr, start, EncodeDateTime({2025, 1, 1, 12, 30, 0, 0})));
  ASSERT_TRUE(test::WaitUntil([&] { return r->GetPending(); }));
  FetchAll(*r);
  EXPECT_EQ(Starts().back(), "GETDATA 20250101_110000");
  // FetchAll expects false from each of its checks, so the failure shows only in this one, after
  // the fetch is no longer pending.
  EXPECT_TRUE(r->CheckDataTransferInterrupted());
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_RequestDenied);
  EXPECT_EQ(r->ErrorText(), "Request GETDATA 127.0.0.1:" + std::to_string(r->DataPort()) +
                                " 20250101_110000 failed: ERR unknown client: 127.0.0.1:1");
}

}  // namespace
}  // namespace zrv::testing
