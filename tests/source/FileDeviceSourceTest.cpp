// A binary recording of an ESP counter replayed through a source: the
// connection string names the file, the registered replay device pours it
// into the receive buffer, the report device finds ESP frames in it and the
// source hands out their reports, once or over and over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/Tavro_Report.h"
#include "foundation/Tavro_TransmitReport.h"
#include "source/SourceTestSupport.h"
#include "transport_local/Tavro_FileDevices.h"

namespace zrv::testing {
namespace {

std::string Frame(uint8_t type, uint16_t id, uint32_t counter, std::string_view values, uint32_t ptr) {
  TTavro_TransmitReport r;
  r.Magic = {'Q', 'M', 'J', '2'};
  r.Type = type;
  r.ValueCount = static_cast<uint8_t>((values.size() + 7) / 8);
  r.Id = id;
  r.Counter = counter;
  r.Info = ptr & 0x1FFFF;
  std::copy(values.begin(), values.end(), r.Values.begin());
  unsigned sum = 0;
  for (char c : r.ToBytes()) sum += static_cast<uint8_t>(c);
  r.Info |= static_cast<uint32_t>((256 - sum % 256) % 256) << 24;
  return r.ToBytes();
}

// What the recorder writes for an ESP counter: its frames as they came, here
// a time stamp every 100 ms followed by a measurement of two values (an
// interval code without a time grid, so that each frame gives one report).
std::string EspRecording(int seconds10) {
  std::string bytes;
  uint32_t ptr = 0;
  for (int k = 0; k < seconds10; ++k) {
    for (const std::string& f :
         {Frame('r', 0, static_cast<uint32_t>(k + 1), "", ptr),
          Frame(0x0E, 0, 0, std::string(16, static_cast<char>('a' + k % 26)), ptr + 4)}) {
      bytes += f;
    }
    ptr += 12;
  }
  return bytes;
}

class FileDeviceSourceTest : public SourceFixture {
 protected:
  FileDeviceSourceTest() {
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
    RegisterTransportDevices(host.Registry);
  }

  // Report strings up to the first error (kept in lastCode, lastText) or limit.
  std::vector<std::string> Reports(size_t limit = 10000) {
    std::vector<std::string> reports;
    lastCode = Tavro_No_Err;
    for (int empty = 0; reports.size() < limit && empty < 20;) {
      std::string s;
      const Tavro_Result code = source->ProcessString(s);
      if (code != Tavro_No_Err) {
        lastCode = code;
        lastText = s;
        break;
      }
      if (s.empty()) {
        ++empty;
        continue;
      }
      empty = 0;
      reports.push_back(s);
    }
    return reports;
  }
  static bool IsTimestamp(const std::string& report) { return report.rfind("\x70\x16", 0) == 0; }

  Tavro_Result lastCode = Tavro_No_Err;
  std::string lastText;
};

// The recorder's binary files and raw recordings are framed by the same parsers.
TEST_F(FileDeviceSourceTest, AnEspRecordingIsReplayedOnceThenEnds) {
  const struct {
    const char* name;
    uint8_t kind;
  } cases[] = {
      {"20260101_120000_A_Tavro_BinaryData.bin", Tavro_BinFile},
      {"20260101_120000_A_Tavro_RawData.bin", Tavro_RawFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.File(c.name, EspRecording(50));
    ASSERT_EQ(Open(file), Tavro_No_Err) << source->GetErrorText();
    EXPECT_EQ(source->GetConnectionType(), c.kind);

    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 100u);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(IsTimestamp(reports[i]), i % 2 == 0) << i;
    EXPECT_EQ(lastCode, Tavro_Err_EndOfFile);
    EXPECT_EQ(lastText, "File " + file + " EOF reached");

    auto* replay = dynamic_cast<TTavro_FileDeviceItem*>(source->GetActualDevice()->GetDevice());
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(replay->GetPeerType(), TTavro_PeerType::ESP);
    EXPECT_TRUE(replay->GetTimestampReceived());
    EXPECT_FALSE(replay->GetPortOpened());
  }
}

TEST_F(FileDeviceSourceTest, ALoopingEspRecordingStartsOverAtItsFirstFrame) {
  const std::string file = folder.File("20260101_120000_A_Tavro_BinaryData.bin", EspRecording(7));
  ASSERT_EQ(Open(file + " LOOP_FOR_EVER"), Tavro_No_Err) << source->GetErrorText();
  const std::vector<std::string> reports = Reports(14 * 4);
  ASSERT_EQ(reports.size(), 14u * 4) << TavroResultToStr(lastCode) << ": " << lastText;
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], reports[i % 14]) << i;
  EXPECT_EQ(lastCode, Tavro_No_Err);
}

}  // namespace
}  // namespace zrv::testing
