// A source object for the decoder tests: holds the decoder state, records
// every call the decoders make into the source and its device, and logs into
// a real log file in a temporary folder.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "device/Tavro_ReportDecoders.h"
#include "foundation/LogUnit.h"

namespace zrv::testing {

// Bytes from a list of values: Bytes({0x70, 0x16, 0, 0, 0, 1}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Big-endian header word followed by a payload.
inline std::string Report(uint32_t header, std::string_view payload = {}) {
  std::string s;
  s += static_cast<char>((header >> 8) & 0xFF);
  s += static_cast<char>(header & 0xFF);
  s += payload;
  return s;
}

// A Coldfire 7-byte value: exponent e (16 is sent as 0) and 52-bit mantissa m.
inline std::string Seven(int e, uint64_t m) {
  std::string s(7, '\0');
  s[0] = static_cast<char>(((e == 16 ? 0 : e) << 4) | ((m >> 48) & 0xF));
  for (int i = 1; i < 7; ++i) s[i] = static_cast<char>((m >> (8 * (6 - i))) & 0xFF);
  return s;
}

// Eight bytes, least significant first.
inline std::string LittleEndian(uint64_t bits) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

// An ESP phase value as sent: code c in bits 2..5 of the top byte when bit 6 is clear.
inline std::string EspPhase(double v, int code) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  const uint64_t top = bits >> 56;
  if ((top & 0x40) == 0)
    bits = (bits & 0x00FFFFFFFFFFFFFFull) | (((top & 0xC3) | (uint64_t(code) << 2)) << 56);
  return LittleEndian(bits);
}

class FakeDecoderSource : public IDecoderSource {
 public:
  // withLog false: no log file (logger ID -1), for tests that decode a lot.
  explicit FakeDecoderSource(char decimalSeparator = '.', bool withLog = true) {
    state.FormatSettings.DecimalSeparator = decimalSeparator;
    state.FormatSettings.ThousandSeparator = decimalSeparator == '.' ? ',' : '.';
    if (!withLog) return;
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("zrv_decoders_{}_{}", static_cast<long>(::getpid()), counter++);
    std::filesystem::create_directories(dir_);
    logId_ = CreateLogger();
    LogSetFile(logId_, (dir_ / "log.txt").string(), false);
  }
  ~FakeDecoderSource() override {
    if (logId_ < 0) return;
    LogSetFile(logId_, "", false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeDecoderSource(const FakeDecoderSource&) = delete;
  FakeDecoderSource& operator=(const FakeDecoderSource&) = delete;

  // Everything logged so far.
  std::string Log() const {
    std::ifstream in(dir_ / "log.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Logged(std::string_view text) const { return Log().find(text) != std::string::npos; }

  TDecoderState& DecoderState() override { return state; }
  int32_t LogId() const override { return logId_; }
  std::string Name() const override { return "TSourceItem[0]"; }

  void ResetTimestampDataCounter() override {
    ++resets;
    state.FirstTimestampReceived = false;
    state.DataCheckActive = false;
    state.TimestampCounter = 0;
    state.DataPerSecondCounter = 0;
  }
  void ReSync() override { ++resyncs; }
  std::string CheckDataPerSecondCounter(bool withPrefix) override {
    checkPrefix.push_back(withPrefix);
    return dataRateText;
  }
  void SetIsVKPonly(bool on) override { vkpOnlyCalls.push_back(on); }
  void SetReferenceClockError(bool on) override { referenceClock.push_back(on); }
  void RecordReportLine(const std::string& line) override { recorded.push_back(line); }
  std::string LibraryVersion() override { return "21.2.4 26-06-03"; }

  bool HasDevice() const override { return hasDevice; }
  uint8_t PeerType() const override { return peerType; }
  uint8_t UserID() const override { return userId; }
  int32_t ReceivedSec() const override { return receivedSec; }
  void SetReceivedSec(int32_t sec) override {
    receivedSec = sec;
    receivedSecCalls.push_back(sec);
  }
  void AddTransmitBufferOverflow() override { ++overflows; }
  std::string UsersToText(const std::string& data) override {
    return fmt::format("  1: {} bytes", data.size());
  }
  std::string Check7902Report(const std::string& data) override {
    check7902Data = data;
    return check7902Text;
  }
  bool IsVKPOnly() const override { return vkpOnly; }

  TDecoderState state;
  // Answers.
  std::string dataRateText;
  std::string check7902Text = "7902; 1;2;1";
  bool hasDevice = true;
  uint8_t peerType = kDecoderPeerColdfire;
  uint8_t userId = 255;
  int32_t receivedSec = 0;
  bool vkpOnly = false;
  // Calls seen.
  int resets = 0;
  int resyncs = 0;
  int overflows = 0;
  std::vector<bool> checkPrefix;
  std::vector<bool> vkpOnlyCalls;
  std::vector<bool> referenceClock;
  std::vector<std::string> recorded;
  std::vector<int32_t> receivedSecCalls;
  std::string check7902Data;

 private:
  std::filesystem::path dir_;
  int32_t logId_ = -1;
};

}  // namespace zrv::testing
