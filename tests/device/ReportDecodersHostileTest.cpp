// Hostile payloads: every decoder entry gets short, cut and random reports in
// every generation; nothing may read outside the data (the sanitizers watch),
// and the per-channel state stays within its 24 channels.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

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

std::string Hex4(uint32_t value) {
  return fmt::format("{:04X}", value);
}

// A message report gives no line (taken in only) or one well-formed message
// line: four hexadecimal digits of a message id (its own, a time stamp's
// stand-in, or a marker such as "7FF0" for a report that could not be
// decoded) in front of its text.
::testing::AssertionResult MessageLine(const std::string& line) {
  if (line.empty()) return ::testing::AssertionSuccess();
  const bool hex = line.size() >= 4 && line[0] == '7' &&
                   std::all_of(line.begin(), line.begin() + 4, [](char c) { return std::isxdigit(c) != 0; });
  if (hex) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the line \"" << line << "\"";
}

// A record is empty, an error record with its code, the message with its own
// id, or (VKP only) the sync error message 7F90.
::testing::AssertionResult RecordOfReport(const TTavro_ReportStruct& r, uint16_t id, bool vkp) {
  if (r.GetKind() == TTavro_ReportKind::None) return ::testing::AssertionSuccess();
  if (r.GetKind() == TTavro_ReportKind::Error && r.GetErrorCode() != 0) return ::testing::AssertionSuccess();
  if (r.GetReportId() == id || (vkp && r.GetReportId() == 0x7F90)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "report " << Hex4(id) << " gave a record of " << Hex4(r.GetReportId());
}

TEST(HostileTest, EveryMessageIdWithEveryShortLength) {
  for (uint8_t peer : {kDecoderPeerColdfire, kDecoderPeerESP}) {
    FakeDecoderSource src('.', false);
    src.peerType = peer;
    src.state.ReSynced = true;
    std::string line;
    for (uint16_t id : kMessageIds) {
      for (size_t len = 0; len <= 20; ++len) {
        SCOPED_TRACE(::testing::Message()
                     << "peer " << int{peer} << ", " << Hex4(id) << " with " << len << " bytes");
        const std::string data = Report(id, Filler(len, static_cast<uint8_t>(id)));
        ProcessBinReport(line, src, data);
        EXPECT_TRUE(MessageLine(line));
        // A time stamp without its four bytes is told as undecodable, never
        // as a time stamp.
        if ((id == 0x7015 || id == 0x7016) && len < 4) {
          EXPECT_FALSE(line.starts_with("7015;") || line.starts_with("7016;")) << line;
          if (peer == kDecoderPeerColdfire) {
            EXPECT_TRUE(line.starts_with("7FF0; ")) << line;
          }
        }
        ProcessDemoReport(line, src, data);
        EXPECT_TRUE(MessageLine(line));
        ProcessFPGAReport(line, src, data);
        EXPECT_TRUE(MessageLine(line));
        TTavro_ReportStruct record;
        std::string rest;
        if (!CheckHeader(rest, src, data, false)) continue;
        ConvertBinMessageReport(record, src, rest);
        EXPECT_TRUE(RecordOfReport(record, id, false));
        ConvertBinVKPReport(record, src, rest);
        EXPECT_TRUE(RecordOfReport(record, id, true));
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
  int converted = 0, refused = 0;
  // Either a record comes out, or the conversion error that names the text.
  auto attempt = [&](const std::function<void(TTavro_ReportStruct&)>& convert, const std::string& text) {
    TTavro_ReportStruct record;
    try {
      convert(record);
      ++converted;
      EXPECT_NE(record.GetKind(), TTavro_ReportKind::None) << text;
    } catch (const std::invalid_argument& e) {
      ++refused;
      EXPECT_NE(std::string(e.what()).find("is not a valid"), std::string::npos) << e.what();
    }
  };
  for (int n = 0; n < 3000; ++n) {
    std::string text(rng() % 60, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    attempt(
        [&](TTavro_ReportStruct& record) {
          std::string rest;
          CheckASCIIHeader(rest, src, text);
          ConvertAsciiQMJMeasurmentReport(record, src, rest);
        },
        text);
    for (auto convert :
         {ConvertAsciiVKPMeasurmentReport, ConvertAsciiMessageReport, ConvertAscii7EFFReport}) {
      attempt([&](TTavro_ReportStruct& record) { convert(record, src, text); }, text);
    }
    ProcessTxtReport(src, text);
  }
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zrv
