// Shared pieces of the framing tests: the byte frames of both counter
// generations built from their payloads, a scripted Coldfire counter on a
// serial line, and a fixture with a manual clock, a device log and its
// stream log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/LogCapture.h"
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv::testing {

inline std::string B(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A simulator message frame: FB FB FB FC, id, count, bytes.
inline std::string DemoMessage(uint16_t id, const std::string& bytes) {
  return B({0xFB, 0xFB, 0xFB, 0xFC, id >> 8, id & 0xFF, static_cast<int>(bytes.size())}) + bytes;
}

// A simulator values frame: FB FB FB FB, id, count, the doubles.
inline std::string DemoValues(uint16_t id, const std::vector<double>& values) {
  std::string f = B({0xFB, 0xFB, 0xFB, 0xFB, id >> 8, id & 0xFF, static_cast<int>(values.size())});
  for (double v : values) {
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    f.append(bytes, 8);
  }
  return f;
}

// A frame of the TCP data service: SOH, the payload's length in decimal,
// STX, the payload.
inline std::string TcpFrame(const std::string& payload) {
  return "\x01" + std::to_string(payload.size()) + "\x02" + payload;
}

inline bool NeedsEscape(uint8_t b) {
  return b >= 0xBC && b <= 0xBF;
}

// Length byte (0..3 for 256..259) and checksum of a payload.
inline std::pair<uint8_t, uint8_t> LengthAndChecksum(const std::string& payload) {
  const size_t length = payload.size() + 2;
  const auto lengthByte = static_cast<uint8_t>(length & 0xFF);
  unsigned sum = lengthByte;
  for (char c : payload) sum += static_cast<uint8_t>(c);
  return {lengthByte, static_cast<uint8_t>(0x100 - (sum & 0xFF))};
}

// A serial frame: length, payload, checksum (each byte $BC..$BF escaped),
// then the end character.
inline std::string SerialFrame(const std::string& payload, uint8_t end = 0xBF) {
  const auto [lengthByte, checksum] = LengthAndChecksum(payload);
  std::string raw = static_cast<char>(lengthByte) + payload + static_cast<char>(checksum);
  std::string frame;
  for (char c : raw) {
    const auto b = static_cast<uint8_t>(c);
    if (NeedsEscape(b)) {
      frame += '\xBC';
      frame += static_cast<char>(b + 4);
    } else {
      frame += c;
    }
  }
  frame += static_cast<char>(end);
  return frame;
}

// A USB frame: escape count, length byte as it stands, escaped payload and
// checksum, end character.
inline std::string UsbFrame(const std::string& payload, uint8_t end = 0xBF) {
  const auto [lengthByte, checksum] = LengthAndChecksum(payload);
  std::string body;
  int escapes = 0;
  for (char c : payload + static_cast<char>(checksum)) {
    const auto b = static_cast<uint8_t>(c);
    if (NeedsEscape(b)) {
      body += '\xBC';
      body += static_cast<char>(b + 4);
      ++escapes;
    } else {
      body += c;
    }
  }
  return static_cast<char>(escapes) + std::string(1, static_cast<char>(lengthByte)) + body +
         static_cast<char>(end);
}

// A QMJ2 frame (little-endian header, values as given) with its checksum.
inline std::string Qmj(uint8_t type, uint16_t id, uint32_t counter, const std::string& values = {},
                       uint32_t info = 0) {
  std::string f = "QMJ2";
  f += static_cast<char>(type);
  f += static_cast<char>(values.size() / 8);
  for (int i = 0; i < 2; ++i) f += static_cast<char>((id >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) f += static_cast<char>((counter >> (8 * i)) & 0xFF);
  for (int i = 0; i < 3; ++i) f += static_cast<char>((info >> (8 * i)) & 0xFF);
  f += '\0';  // checksum, set below
  f += values;
  unsigned sum = 0;
  for (char c : f) sum += static_cast<uint8_t>(c);
  f[15] = static_cast<char>(0x100 - (sum & 0xFF));
  return f;
}

// Length-prefixed text padded with NUL to a multiple of 8.
inline std::string QmjText(const std::string& text) {
  std::string v = static_cast<char>(text.size()) + text;
  while (v.size() % 8 != 0) v += '\0';
  return v;
}

inline std::string QmjMessage(uint16_t id, const std::string& text) {
  return Qmj('p', id, 0, QmjText(text));
}

// n values of 8 bytes, value k filled with the byte k + 1.
inline std::string QmjValues(int n) {
  std::string v;
  for (int k = 0; k < n; ++k) v += std::string(8, static_cast<char>(k + 1));
  return v;
}

// An ESP version text of the given firmware ("1.10" gives 110).
inline std::string EspVersion(const std::string& firmware) {
  return QmjMessage(0x7001, "GPL3 / 0001E240 1 / FW: QMJ-" + firmware + " a 2020-01-01 / HW: 3");
}

// A Coldfire counter on a serial line, as far as its handshake goes. It
// sends one frame and waits for the answer: its end character moves on to
// the next frame, the end character with bit 0 cleared (or the prompt $BC)
// makes it send the frame again, any other byte is a command byte and is
// echoed; during a command the end character ends the command and
// acknowledges the frame.
class ScriptedSerialCounter : public FakeDevice {
 public:
  explicit ScriptedSerialCounter(int32_t logId) : FakeDevice(Tavro_Serial, logId) {
    AssignPeerType(TTavro_PeerType::Coldfire);
  }

  // Payloads to send in order, each with the given end character.
  void Script(std::vector<std::string> payloads, uint8_t end = 0xBF) {
    for (auto& p : payloads) frames_.push_back({std::move(p), end});
  }
  // The first transmission of frame i carries a wrong checksum.
  std::set<size_t> CorruptOnce;
  // Garbage sent in front of the first transmission of frame i.
  std::vector<std::pair<size_t, std::string>> GarbageBefore;
  // The echo of command byte n (counted over all commands) comes back wrong once.
  std::set<size_t> GarbleEchoOnce;

  // Sends the first frame.
  void Start() { Transmit(); }

  bool DeviceWrite(const std::string& data) override {
    const bool ok = FakeDevice::DeviceWrite(data);
    if (!ok) return false;
    for (char c : data) Answer(static_cast<uint8_t>(c));
    return true;
  }

  // Command bytes the counter took, in order.
  std::string CommandBytes;
  size_t Transmissions = 0;
  bool Done() const { return next_ >= frames_.size(); }

 private:
  struct Frame {
    std::string Payload;
    uint8_t End;
  };

  void Transmit() {
    if (Done()) return;
    const Frame& f = frames_[next_];
    std::string bytes = SerialFrame(f.Payload, f.End);
    if (!sentOnce_.count(next_)) {
      sentOnce_.insert(next_);
      for (const auto& [index, garbage] : GarbageBefore)
        if (index == next_) bytes = garbage + bytes;
      if (CorruptOnce.count(next_))
        bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x01);
    }
    ++Transmissions;
    Feed(bytes);
  }

  void Answer(uint8_t b) {
    if (Done()) return;
    const uint8_t end = frames_[next_].End;
    if (b == end) {
      inCommand_ = false;
      ++next_;
      Transmit();
    } else if (!inCommand_ && (b == (end & 0xFE) || b == 0xBC)) {
      Transmit();
    } else {
      inCommand_ = true;
      CommandBytes += static_cast<char>(b);
      const size_t n = echoCount_++;
      uint8_t echo = b;
      if (GarbleEchoOnce.erase(n)) {
        echo = static_cast<uint8_t>(b ^ 0x01);
        CommandBytes.pop_back();  // the counter drops what it garbled
      }
      Feed(std::string(1, static_cast<char>(echo)));
    }
  }

  std::vector<Frame> frames_;
  std::set<size_t> sentOnce_;
  size_t next_ = 0;
  size_t echoCount_ = 0;
  bool inCommand_ = false;
};

// A manual clock, the device log and the stream log after it.
class FramingFixture : public ::testing::Test {
 protected:
  template <typename Device = FakeDevice>
  Device* Make(TTavro_ConnectionType connection, TTavro_PeerType peer) {
    EXPECT_EQ(stream.Id(), log.Id() + 1);
    auto device = std::make_unique<Device>(connection, log.Id());
    device->AssignPeerType(peer);
    Device* raw = device.get();
    dev = std::move(device);
    rd = std::make_unique<TTavro_ReportDevice>(dev.get());
    return raw;
  }
  ScriptedSerialCounter* MakeCounter() {
    EXPECT_EQ(stream.Id(), log.Id() + 1);
    auto device = std::make_unique<ScriptedSerialCounter>(log.Id());
    ScriptedSerialCounter* raw = device.get();
    dev = std::move(device);
    rd = std::make_unique<TTavro_ReportDevice>(dev.get());
    return raw;
  }
  // Text-path calls until one delivers or errs, at most n.
  Tavro_Result Next(std::string& s, int n = 50) {
    Tavro_Result r = Tavro_No_Err;
    for (int i = 0; i < n; ++i) {
      r = rd->GetReport(s);
      if (r != Tavro_No_Err || !s.empty()) return r;
    }
    return r;
  }
  uint32_t Held() const { return dev->GetReceiveBufferAmount(); }

  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  LogCapture stream;
  std::unique_ptr<FakeDevice> dev;
  std::unique_ptr<TTavro_ReportDevice> rd;
};

}  // namespace zrv::testing
