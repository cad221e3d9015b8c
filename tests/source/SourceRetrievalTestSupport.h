// Shared pieces of the retrieval tests: a source holding an open fake device
// of a given connection and peer, fed with scripted report streams (Coldfire
// payloads in USB frames, simulator frames), on a manual clock; helpers that
// drain its lines or records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/FramingTestSupport.h"
#include "device/Tavro_Report.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_ReportStruct.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {

inline std::string BE32(uint32_t v) {
  return B({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>(v & 0xFF)});
}

// A binary report: the 2-byte id, then the data.
inline std::string Report(uint16_t id, const std::string& data = {}) {
  return B({id >> 8, id & 0xFF}) + data;
}

// A Coldfire data report with channels 7-byte values.
inline std::string ColdfireData(uint16_t header, int channels) {
  std::string data;
  for (int c = 0; c < channels; ++c) data += B({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 + c});
  return Report(header, data);
}

// A simulator values frame with count doubles of 1.0.
inline std::string DemoValues(uint16_t id, int count) {
  std::string frame = B({0xFB, 0xFB, 0xFB, 0xFB, id >> 8, id & 0xFF, count});
  for (int i = 0; i < count; ++i) frame += B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  return frame;
}

class RetrievalFixture : public SourceFixture {
 protected:
  // Hands the source an open fake device, as the factory would.
  FakeDevice& Give(TTavro_ConnectionType type, TTavro_PeerType peer = TTavro_PeerType::Unknown,
                   uint8_t userID = TTavro_BaseDevice::NoUserID) {
    auto device = std::make_unique<FakeDevice>(type, source->LogId(), nullptr, true, 1);
    device->AssignPeerType(peer);
    if (type == Tavro_Simul) device->SetDemoData(true);
    device->SetUserID(userID);
    std::string text;
    device->OpenPort(text);
    FakeDevice& ref = *device;
    source->SetActualDevice(std::move(device), true);
    return ref;
  }
  FakeDevice& GiveColdfire(TTavro_ConnectionType type = Tavro_CDC) {
    return Give(type, TTavro_PeerType::Coldfire);
  }
  // A Coldfire report as the USB transport frames it.
  void FeedColdfire(FakeDevice& d, const std::string& payload) { ASSERT_TRUE(d.Feed(UsbFrame(payload))); }

  // One answer of the line path.
  std::string Line(Tavro_Result* code = nullptr) {
    std::string line;
    int64_t ms = -1;
    const Tavro_Result r = source->GetReport(line, ms);
    if (code) *code = r;
    lastMs = ms;
    return line;
  }
  // The lines until the first empty answer.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 10000; ++guard) {
      std::string line = Line();
      if (line.empty()) break;
      lines.push_back(line);
    }
    return lines;
  }
  TTavro_ReportStruct Record() {
    TTavro_ReportStruct r;
    source->GetReportStruct(r);
    return r;
  }
  // The records until the first empty one, as debug texts.
  std::vector<TTavro_ReportStruct> Records() {
    std::vector<TTavro_ReportStruct> records;
    for (int guard = 0; guard < 10000; ++guard) {
      TTavro_ReportStruct r = Record();
      if (r.GetKind() == TTavro_ReportKind::None) break;
      records.push_back(r);
    }
    return records;
  }
  // The report lines of records (errors as their text).
  std::vector<std::string> RecordLines() {
    std::vector<std::string> lines;
    for (const TTavro_ReportStruct& r : Records())
      lines.push_back(r.GetKind() == TTavro_ReportKind::Error ? r.GetErrorText()
                                                              : r.ToReportLine(source->GetFormatSettings()));
    return lines;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  int64_t lastMs = -1;
};

}  // namespace zrv::testing
