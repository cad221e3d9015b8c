// A source's local TCP data server of this build, live: the simulator's
// report lines reach a receiver over loopback, and application data that a
// receiver sends comes back out of the source as report 7F40.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "source/PacedSimulatorTestSupport.h"
#include "source/SourceTestSupport.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "transport_net/TcpServerTestSupport.h"

namespace zrv::testing {
namespace {

// The server's store root lies under HOME: a temporary one for the test.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() { ::setenv("HOME", old_.c_str(), 1); }

 private:
  std::string old_;
};

class SourceLocalTcpServer : public SourceFixture {
 protected:
  SourceLocalTcpServer() {
    RegisterTransportDevices(host.Registry);
    host.Registry.Register(TSourceDeviceKind::Simulator, PacedSimulatorCreator(pacer, 7));
  }
  ~SourceLocalTcpServer() override { source.reset(); }

  // Every report line the source delivers now.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 1000; ++guard) {
      std::string line;
      int64_t ms = -1;
      if (source->GetReport(line, ms) != Tavro_No_Err) break;
      if (line.empty()) {
        // An empty answer may be a command step instead of a read: try once more.
        if (source->GetReport(line, ms) != Tavro_No_Err || line.empty()) break;
      }
      lines.push_back(line);
    }
    return lines;
  }

  TempFolder home;
  ScopedHome scopedHome{home.Path()};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
};

TEST_F(SourceLocalTcpServer, ReportLinesReachAReceiverAndAppDataComesBack) {
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err) << source->GetErrorText();
  uint16_t port = 0;
  ASSERT_TRUE(source->StartTcpServer(port)) << source->GetTcpServerError();
  EXPECT_NE(port, 0);
  EXPECT_EQ(source->GetTcpServerError(), "");
  EXPECT_FALSE(Logged("TTavro_TcpServer.SetStorageEnabled")) << "the store stays off, unchanged";
  EXPECT_TRUE(Logged("TCP-Server started on port: " + std::to_string(port)));

  DataReceiver receiver("127.0.0.40");
  RequestClient request("127.0.0.40", port);
  ASSERT_EQ(request.Ask("CONNECT " + receiver.Endpoint()), "OK");

  pacer->Run(10);
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(receiver.WaitLines(0, lines.size()));
  EXPECT_EQ(receiver.Get(0).Lines, lines);

  ASSERT_EQ(request.Ask("APPDATA " + receiver.Endpoint() + " from afar"), "OK");
  std::string line;
  int64_t ms = -1;
  ASSERT_EQ(source->GetReport(line, ms), Tavro_No_Err);
  EXPECT_EQ(line, "7F40; from afar");
  // Application data is not handed back to the receivers.
  pacer->Run(10);
  const std::vector<std::string> more = Lines();
  ASSERT_TRUE(receiver.WaitLines(0, lines.size() + more.size()));
  for (const std::string& l : receiver.Get(0).Lines) EXPECT_NE(l.rfind("7F40", 0), 0u) << l;

  EXPECT_TRUE(source->StopTcpServer());
  EXPECT_TRUE(receiver.WaitEnded(0));
  EXPECT_TRUE(request.ClosedByServer());
}

}  // namespace
}  // namespace zrv::testing
