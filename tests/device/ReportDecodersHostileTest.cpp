// Hostile payloads: every decoder entry gets short, cut and random reports in
// every generation; nothing may read outside the data (the sanitizers watch),
// and the per-channel state stays within its 24 channels.
#include <gtest/gtest.h>

#include <random>

#include "FakeDecoderSource.h"
#include "device/Tavro_ReportDecoders.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {
namespace {

using testing::FakeDecoderSource;
using testing::Report;

constexpr uint16_t kMessageIds[] = {0x7000, 0x7001, 0x7002, 0x7003, 0x7004, 0x7005, 0x7015, 0x7016, 0x7019,
                                    0x7020, 0x7021, 0x7022, 0x7030, 0x7040, 0x7055, 0x7114, 0x7115, 0x7900,
                                    0x7901, 0x7902, 0x79A0, 0x7ADC, 0x7ADD, 0x7D1A, 0x7E1A, 0x7E1B, 0x7EFF,
                                    0x7F21, 0x7F23, 0x7F51, 0x7FF2, 0x7FF8, 0x7FF9, 0x7FFA, 0x7123};

std::string Filler(size_t length, uint8_t seed) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s += static_cast<char>(seed + 37 * i);
  return s;
}

TEST(HostileTest, EveryMessageIdWithEveryShortLength) {
  for (uint8_t peer : {kDecoderPeerColdfire, kDecoderPeerESP}) {
    FakeDecoderSource src('.', false);
    src.peerType = peer;
    src.state.ReSynced = true;
    std::string line;
    for (uint16_t id : kMessageIds) {
      for (size_t len = 0; len <= 20; ++len) {
        const std::string data = Report(id, Filler(len, static_cast<uint8_t>(id)));
        ProcessBinReport(line, src, data);
        ProcessDemoReport(line, src, data);
        ProcessFPGAReport(line, src, data);
        TTavro_ReportStruct record;
        std::string rest;
        CheckHeader(rest, src, data, false);
        ConvertBinMessageReport(record, src, rest);
        ConvertBinVKPReport(record, src, rest);
      }
    }
  }
}

TEST(HostileTest, RandomReportsThroughEveryEntry) {
  std::mt19937 rng(20240611);
  FakeDecoderSource coldfire('.', false), esp(',', false), demo('.', false);
  esp.peerType = kDecoderPeerESP;
  for (FakeDecoderSource* s : {&coldfire, &esp, &demo}) s->state.AllowMode6 = true;
  std::string line, rest;
  TTavro_ReportStruct record, out;
  for (int n = 0; n < 3000; ++n) {
    std::string data(rng() % 420, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // Steer the header towards every mode and packed reports.
    if (data.size() >= 2 && n % 3 == 0) data[0] = static_cast<char>((data[0] & 0x7F) | ((n % 8) << 4));
    if (data.size() >= 3 && n % 7 == 0) data[0] = static_cast<char>(0xF0 | (data[0] & 0x0F));
    for (FakeDecoderSource* s : {&coldfire, &esp}) {
      s->state.VKPMode = n % 4;
      s->state.ReSynced = (n & 8) != 0;
      ProcessBinReport(line, *s, data);
      for (int guard = 0; s->state.PackCount > 0 && guard < 20; ++guard) ProcessPackedReport(line, *s);
      EXPECT_EQ(s->state.PackCount, 0);
    }
    ProcessDemoReport(line, demo, data);
    for (int guard = 0; demo.state.PackCount > 0 && guard < 20; ++guard) ProcessPackedReport(line, demo);
    ProcessFPGAReport(line, coldfire, data);
    ProcessTxtReport(coldfire, data);

    CheckHeader(rest, coldfire, data, false);
    ConvertBinMeasurementReport(record, coldfire, rest);
    ConvertBinVKPReport(record, coldfire, rest);
    ConvertBinMessageReport(record, coldfire, rest);
    coldfire.state.PackCount = 0;

    const std::string raw = data.substr(0, std::min<size_t>(data.size() & ~size_t{7}, 496));
    record.SetDoubleBytes(static_cast<uint16_t>(rng() % 2 ? rng() % 0x6000 : 0x7900),
                          static_cast<int32_t>(raw.size()), raw);
    ProcessESPreport(out, esp, record);
    ProcessESP_VKPreport(out, esp, record);
    ProcessYDWReport(out, esp, record);
    record.SetMessage(0x7030, data.substr(0, 496));
    ProcessESPUsersReport(out, esp, record);
  }
}

TEST(HostileTest, TextReportsEitherConvertOrThrowTheConversionError) {
  std::mt19937 rng(7);
  FakeDecoderSource src('.', false);
  const std::string alphabet = "0123456789ABCDEF;.,-$ x79";
  TTavro_ReportStruct record;
  for (int n = 0; n < 3000; ++n) {
    std::string text(rng() % 60, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    try {
      std::string rest;
      CheckASCIIHeader(rest, src, text);
      ConvertAsciiQMJMeasurmentReport(record, src, rest);
    } catch (const std::invalid_argument&) {
    }
    for (auto convert :
         {ConvertAsciiVKPMeasurmentReport, ConvertAsciiMessageReport, ConvertAscii7EFFReport}) {
      try {
        convert(record, src, text);
      } catch (const std::invalid_argument&) {
      }
    }
    ProcessTxtReport(src, text);
  }
}

}  // namespace
}  // namespace zrv
