// What report retrieval hands on: every delivered line or record to the
// local TCP server and to the report-data recording, and the application
// data another instance sent to the server delivered as report 0x7F40.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "source/FakeLocalServer.h"
#include "source/SourceRetrievalTestSupport.h"

namespace zrv::testing {
namespace {

class SourceRetrievalFeed : public RetrievalFixture {
 protected:
  void SetUp() override {
    RetrievalFixture::SetUp();
    host.Registry.SetLocalServerFactory(FakeServerFactory(probe));
    uint16_t port = 0;
    ASSERT_TRUE(source->StartTcpServer(port));
    ASSERT_EQ(source->SetOutputPath((folder.Path() / "out").string()), "");
    ASSERT_TRUE(source->SaveReportData("feed"));
  }
  std::vector<std::string> Fed() const {
    return probe->Read([](const FakeServerProbe& p) { return p.DllLines; });
  }
  void ClearFed() {
    probe->Change([](FakeServerProbe& p) { p.DllLines.clear(); });
  }
  void SendAppData(const std::string& text) {
    probe->Change([&text](FakeServerProbe& p) { p.AppData.push_back(text); });
  }
  // The lines of the report-data recording so far.
  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "out")) {
      if (!entry.path().string().ends_with("_feed_Tavro_ReportData.txt")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    return lines;
  }

  std::shared_ptr<FakeServerProbe> probe = std::make_shared<FakeServerProbe>();
};

TEST_F(SourceRetrievalFeed, LinePathFeedsAndRecordsEveryDecodedLine) {
  FakeDevice& d = GiveColdfire();
  FeedColdfire(d, Report(0x7015, BE32(1)));
  FeedColdfire(d, ColdfireData(0x0900, 2));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fed(), lines);
  EXPECT_EQ(Recorded(), lines);
  // A device error is neither fed nor recorded.
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  EXPECT_EQ(Line(), "broken frame");
  EXPECT_EQ(Fed().size(), 2u);
  EXPECT_EQ(Recorded().size(), 2u);
}

TEST_F(SourceRetrievalFeed, ApplicationDataComesAsReport7F40AndIsNotHandedBack) {
  GiveColdfire();
  SendAppData("hello from B");
  EXPECT_EQ(Line(), "7F40; hello from B");
  EXPECT_EQ(lastMs, -1);
  EXPECT_TRUE(Logged("TSourceItem[1].GetReport AppData 7F40; hello from B"));
  SendAppData("again");
  const TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7F40);
  EXPECT_EQ(r.GetDataString(), "again");
  EXPECT_TRUE(Logged("TSourceItem[1].GetReportStruct AppData 7F40; again"));
  EXPECT_TRUE(Fed().empty());
  // Even a closed source takes it.
  source->CloseConnection();
  SendAppData("while closed");
  EXPECT_EQ(Line(), "7F40; while closed");
}

TEST_F(SourceRetrievalFeed, RecordPathFeedsRecordsAsLines) {
  FakeDevice& d = GiveColdfire();
  FeedColdfire(d, Report(0x7015, BE32(1)));
  FeedColdfire(d, ColdfireData(0x0900, 2));
  std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fed(), lines);
  EXPECT_EQ(Recorded(), lines);
  // An error record is neither fed nor recorded.
  d.SetError(Tavro_Err_BadFormat, "broken frame");
  EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(Fed().size(), 2u);
  EXPECT_EQ(Recorded().size(), 2u);
}

TEST_F(SourceRetrievalFeed, TextLineSourcesHandOnTheLineAsItCame) {
  FakeDevice& d = Give(Tavro_TCP_Device);
  d.Feed(TcpFrame("7015; 4"));
  d.Feed(TcpFrame("0900;  10000000.5"));
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(Fed(), (std::vector<std::string>{"7015; 4", "0900;  10000000.5"}));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"7015; 4", "0900;  10000000.5"}));
  ClearFed();
  // The line path hands every line on, its errors among them.
  d.Feed(TcpFrame("7015; 5"));
  EXPECT_EQ(Line(), "7015; 5");
  EXPECT_EQ(Fed(), std::vector<std::string>{"7015; 5"});
}

}  // namespace
}  // namespace zrv::testing
