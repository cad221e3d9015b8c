// The source's feed of its local TCP data server, with a fake server behind
// the registry's factory, and without one (a build without the server).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeLocalServer.h"
#include "SourceTestSupport.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv::testing {
namespace {

// Every test has its own probe, which the fake server writes to and the test reads. Installing the
// factory is a separate step because some tests need a registry without one.
class SourceServerTest : public SourceFixture {
 protected:
  // The source asks the registry when it starts the server, not when it is created, so a factory
  // may be installed after the source exists.
  void InstallServer() { host.Registry.SetLocalServerFactory(FakeServerFactory(probe)); }
  template <typename Fn>
  auto Probe(Fn fn) const {
    // The plain auto return type makes the result a copy and not a reference into the probe, so it
    // can be kept while the server goes on.
    return probe->Read(fn);
  }

  // Shared ownership keeps the probe readable after the source has destroyed the server.
  std::shared_ptr<FakeServerProbe> probe = std::make_shared<FakeServerProbe>();
};

TEST_F(SourceServerTest, WithoutAServerInTheBuildStartFailsAndSaysWhy) {
  // The port is passed both ways. A start that succeeds may write the real port into it, a start
  // that fails must leave it as it was.
  uint16_t port = 5000;
  EXPECT_FALSE(source->StartTcpServer(port));
  EXPECT_EQ(port, 5000);
  EXPECT_EQ(source->GetTcpServerError(), "TCP server not available in this build");
  EXPECT_TRUE(Logged("TSourceItem[1].StartTcpServer: TCP server not available in this build"));
  EXPECT_FALSE(source->HasTcpServer());
  // Nothing to stop is not a failure; the feeds are skipped.
  EXPECT_TRUE(source->StopTcpServer());
  // A handler cannot be kept for later: before a server exists, setting one is refused.
  EXPECT_EQ(source->SetOnAppData(nullptr, nullptr), Tavro_Err_ServerDown);
  source->TcpServerTakeLogData("log line", 1, 45000.0);
  source->FeedReportLine("1234;1");
  // The old content shows that the output text is emptied even when the call answers false.
  std::string text = "stale";
  EXPECT_FALSE(source->TakeServerAppData(text));
  EXPECT_EQ(text, "");
}

TEST_F(SourceServerTest, FirstStartMakesTheServerWithoutDataStoreAndTheSourcesLowLevelLog) {
  InstallServer();
  source->SetLowLevelLog(true);
  EXPECT_EQ(source->GetTcpServerError(), "");
  // Port 0 leaves the choice to the server, and the number chosen comes back in the same variable.
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port));
  EXPECT_EQ(port, 49152);  // the port the system chose
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.CreatedLogId; }), source->LogId());
  // Comparing the whole list also proves the number of calls: storage was switched exactly once,
  // and to off.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.StorageCalls; }), std::vector<bool>{false});
  // The setting was made before there was a server, so the source has to pass it on when it
  // creates one.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.LowLevelLogCalls; }), std::vector<bool>{true});
  // Later starts reuse the server, on the port given.
  port = 6000;
  ASSERT_TRUE(source->StartTcpServer(port));
  EXPECT_EQ(port, 6000);
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.Created; }), 1);
  // The second start goes to the server that exists, with the new port, and the factory is not
  // asked again.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.StartPorts; }), (std::vector<uint16_t>{0, 6000}));
  EXPECT_TRUE(source->HasTcpServer());
}

TEST_F(SourceServerTest, FailedStartKeepsThePortAndGivesTheServersText) {
  InstallServer();
  // The server reports this failure by its return value. The next test covers a server that
  // throws.
  probe->Change([](FakeServerProbe& p) { p.StartResult = false; });
  uint16_t port = 7000;
  EXPECT_FALSE(source->StartTcpServer(port));
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(source->GetTcpServerError(), "bind failed");
}

TEST_F(SourceServerTest, ExceptionsOfTheServerBecomeAFailureAndItsText) {
  InstallServer();
  probe->Change([](FakeServerProbe& p) { p.ThrowOnStart = true; });
  uint16_t port = 7000;
  // An exception must not leave StartTcpServer. It becomes false, its text is kept for
  // GetTcpServerError, and a log line is written.
  EXPECT_FALSE(source->StartTcpServer(port));
  EXPECT_EQ(source->GetTcpServerError(), "socket exploded");
  EXPECT_TRUE(Logged("TSourceItem[1].StartTcpServer failed"));
  // The next good start clears the text.
  probe->Change([](FakeServerProbe& p) { p.ThrowOnStart = false; });
  EXPECT_TRUE(source->StartTcpServer(port));
  EXPECT_EQ(source->GetTcpServerError(), "");
}

TEST_F(SourceServerTest, AFactoryThatFailsLeavesNoServerAndIsAskedAgain) {
  // Here the exception comes from the factory, before any server exists. The source must not
  // remember the failed attempt, or the good factory installed below would never be asked.
  host.Registry.SetLocalServerFactory(
      [](int32_t) -> std::unique_ptr<ITavro_LocalServer> { throw std::runtime_error("no sockets today"); });
  uint16_t port = 0;
  EXPECT_FALSE(source->StartTcpServer(port));
  EXPECT_EQ(source->GetTcpServerError(), "no sockets today");
  EXPECT_FALSE(source->HasTcpServer());
  InstallServer();
  EXPECT_TRUE(source->StartTcpServer(port));
  EXPECT_TRUE(source->HasTcpServer());
}

// Stopping answers one meaning: true stopped (or nothing to stop), false failed.
TEST_F(SourceServerTest, StopAnswersTrueWhenStoppedAndFalseOnlyWhenStoppingFailed) {
  InstallServer();
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port));
  EXPECT_TRUE(source->StopTcpServer());
  EXPECT_EQ(source->GetTcpServerError(), "");
  probe->Change([](FakeServerProbe& p) {
    p.StopResult = false;
    p.FailText = "close failed";
  });
  EXPECT_FALSE(source->StopTcpServer());
  EXPECT_EQ(source->GetTcpServerError(), "close failed");
  // The failed stop counts too. The second call reaching the server shows that stopping does not
  // discard it.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.Stops; }), 2);
}

TEST_F(SourceServerTest, ReportLinesAndRecordsReachTheServer) {
  InstallServer();
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port));
  // An empty line is not worth sending and is dropped, as is the 7F40 line after it. Of the three
  // lines only the last arrives.
  source->FeedReportLine("");
  source->FeedReportLine("7F40; sent back?");  // application data is not handed back
  source->FeedReportLine("1234;1.5");

  TTavro_ReportStruct version, appData, phase, error;
  // Four records go in and two come out: the one with header 0x7F40 is dropped like its text form,
  // and the error record is not sent either.
  version.SetMessage(0x7001, std::string("V1"));
  appData.SetMessage(0x7F40, std::string("hello"));
  TReportPhases phases{};
  phase.SetPhases(0x0100, 1, phases);
  error.SetError(Tavro_WriteError, "gone");
  for (const auto* r : {&version, &appData, &phase, &error}) source->FeedReport(*r);

  const auto lines = Probe([](const FakeServerProbe& p) { return p.DllLines; });
  // Records are turned into text with the source's own format settings, so the expected lines must
  // be built with the same ones.
  const TFormatSettings fs = source->GetFormatSettings();
  EXPECT_EQ(lines, (std::vector<std::string>{"1234;1.5", version.ToReportLine(fs), phase.ToReportLine(fs)}));
}

TEST_F(SourceServerTest, LogLinesHandlersAndApplicationData) {
  InstallServer();
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port));

  // The empty line is dropped, which is why one entry is expected after two calls.
  source->TcpServerTakeLogData("", 2, 1.0);
  source->TcpServerTakeLogData("alarm", 3, 45000.25);
  const auto log = Probe([](const FakeServerProbe& p) { return p.LogLines; });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "alarm");
  EXPECT_EQ(log[0].LogType, 3);
  // 45000.25 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(log[0].Time, 45000.25);

  int marker = 0;
  std::string seen;
  EXPECT_EQ(source->SetOnAppData(
                [&seen](void*, const std::string& text, std::string& reply) {
                  seen = text;
                  reply = "OK";
                },
                &marker),
            Tavro_No_Err);
  std::string reply;
  const auto handler = Probe([](const FakeServerProbe& p) { return p.Handler; });
  // The handler is called directly below to play the remote side, so the test must stop here if
  // none arrived.
  ASSERT_TRUE(handler);
  handler(Probe([](const FakeServerProbe& p) { return p.HandlerData; }), "from afar", reply);
  EXPECT_EQ(seen, "from afar");
  EXPECT_EQ(reply, "OK");
  // The user pointer has to come through unchanged, since the handler's owner gets its context
  // back by it.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.HandlerData; }), &marker);

  // Each call takes one text, oldest first. The third finds nothing, answers false and empties the
  // variable.
  probe->Change([](FakeServerProbe& p) { p.AppData = {"one", "two"}; });
  std::string text;
  EXPECT_TRUE(source->TakeServerAppData(text));
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(source->TakeServerAppData(text));
  EXPECT_EQ(text, "two");
  EXPECT_FALSE(source->TakeServerAppData(text));
  EXPECT_EQ(text, "");
}

TEST_F(SourceServerTest, TheServerLivesAsLongAsTheSource) {
  InstallServer();
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port));
  source->CloseConnection();
  // Closing the connection ends the device only. Clients of the data server stay connected across
  // a reconnect.
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.Destroyed; }), 0);
  source.reset();
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.Destroyed; }), 1);
}

// Data stores hand log lines over from their own threads while the source
// starts and stops its server (the server is made by the first start).
TEST_F(SourceServerTest, LogLinesFromOtherThreadsWhileTheServerIsStartedAndStopped) {
  InstallServer();
  std::atomic<bool> done{false};
  std::vector<std::thread> stores;
  // The thread number is captured by value, because the loop variable changes while the threads
  // run.
  for (int t = 0; t < 3; ++t) {
    stores.emplace_back([&, t] {
      while (!done.load()) source->TcpServerTakeLogData("store " + std::to_string(t), t, 1.0);
    });
  }
  for (int i = 0; i < 100; ++i) {
    // The port is set back to 0 in each round, since a start writes the chosen port into it.
    uint16_t port = 0;
    // These are EXPECT and not ASSERT on purpose: leaving the test early would destroy running
    // threads and end the whole program.
    EXPECT_TRUE(source->StartTcpServer(port));
    EXPECT_TRUE(source->StopTcpServer());
    (void)source->GetTcpServerError();
  }
  // The flag must be set before joining, otherwise the loops never end.
  done = true;
  for (auto& t : stores) t.join();
  EXPECT_EQ(Probe([](const FakeServerProbe& p) { return p.Created; }), 1);
}

}  // namespace
}  // namespace zrv::testing
