// Source object for the report-decoder fuzz targets. The first two input
// bytes choose the source's settings; the rest is a sequence of reports, each
// a length byte and that many bytes, decoded one after the other so that the
// decoder state carries from report to report as it does on a live stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "device/Tavro_ReportDecoders.h"

namespace zrv::fuzzing {

class FuzzSource : public IDecoderSource {
 public:
  FuzzSource(std::string_view& input, uint8_t peerType) : peerType_(peerType) {
    const uint8_t flags = input.size() > 0 ? static_cast<uint8_t>(input[0]) : 0;
    const uint8_t more = input.size() > 1 ? static_cast<uint8_t>(input[1]) : 0;
    input.remove_prefix(std::min<size_t>(input.size(), 2));
    state.AllowMode6 = flags & 0x01;
    state.ReSynced = flags & 0x02;
    state.Keep7016Timestamps = flags & 0x04;
    state.FormatSettings.DecimalSeparator = (flags & 0x08) ? ',' : '.';
    state.VKPMode = (flags >> 4) & 0x03;
    userId_ = (flags & 0x80) ? 3 : 255;
    state.IgnoreDataCounter = more & 0x03;
    state.IgnoreDataStart = (more >> 2) & 0x03;
    receivedSec_ = (more >> 4) & 0x03;
    state.Divisor7901 = (more & 0x40) ? 0 : 1000;
  }

  // The next report of the input; false when none is left.
  static bool NextReport(std::string_view& input, std::string_view& report) {
    if (input.empty()) return false;
    const size_t n = std::min<size_t>(static_cast<uint8_t>(input[0]), input.size() - 1);
    report = input.substr(1, n);
    input.remove_prefix(1 + n);
    return true;
  }

  TDecoderState& DecoderState() override { return state; }
  int32_t LogId() const override { return -1; }
  std::string Name() const override { return "TSourceItem[0]"; }
  void ResetTimestampDataCounter() override {
    state.FirstTimestampReceived = false;
    state.DataCheckActive = false;
    state.TimestampCounter = 0;
    state.DataPerSecondCounter = 0;
  }
  void ReSync() override {}
  std::string CheckDataPerSecondCounter(bool withPrefix) override {
    return withPrefix && (state.TimestampCounter & 1) ? "7F22: Timestamp missing" : "";
  }
  void SetIsVKPonly(bool) override {}
  void SetReferenceClockError(bool on) override {
    if (on) return;
    // Clearing the error resets the phase data, as the source does.
    state.ClearPhaseState();
    state.DataHeader = kNoDataHeader;
    state.LastReportHeader = kNoDataHeader;
    ResetTimestampDataCounter();
  }
  void RecordReportLine(const std::string& line) override { Check(!line.empty()); }
  std::string LibraryVersion() override { return "21.2.4 26-06-03"; }
  bool HasDevice() const override { return true; }
  uint8_t PeerType() const override { return peerType_; }
  uint8_t UserID() const override { return userId_; }
  int32_t ReceivedSec() const override { return receivedSec_; }
  void SetReceivedSec(int32_t sec) override { receivedSec_ = sec; }
  void AddTransmitBufferOverflow() override {}
  std::string UsersToText(const std::string& data) override {
    Check(data.size() >= 16);
    return "  1: ---";
  }
  std::string Check7902Report(const std::string& data) override { return "7902; " + data; }
  bool IsVKPOnly() const override { return false; }

  TDecoderState state;

 private:
  uint8_t peerType_;
  uint8_t userId_ = 255;
  int32_t receivedSec_ = 0;
};

// A line of the line path never grows without bound: at most 24 values (a
// double's whole part has at most 309 digits) or a few characters per byte of
// one message payload.
inline void CheckLine(const std::string& line, size_t reportSize) {
  Check(line.size() <= 24 * 330 + 4 * reportSize + 64);
}

// A line-path decoder: ProcessBinReport, ProcessFPGAReport or ProcessDemoReport.
using TLineDecoder = void (*)(std::string& line, IDecoderSource& source, std::string_view data);

// Body of the line-path targets: every report of the input through decode,
// with the decoder state carried from report to report.
inline int DecodeReportLines(const uint8_t* data, size_t size, uint8_t peerType, TLineDecoder decode) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSource src(input, peerType);
  std::string_view report;
  std::string line;
  while (FuzzSource::NextReport(input, report)) {
    decode(line, src, report);
    CheckLine(line, report.size());
    // A packed report gives one line per slice, then its state is empty.
    for (int slices = 0; src.state.PackCount > 0; ++slices) {
      Check(slices < 16);
      ProcessPackedReport(line, src);
      CheckLine(line, report.size());
    }
    Check(src.state.PackedData.empty());
  }
  return 0;
}

}  // namespace zrv::fuzzing
