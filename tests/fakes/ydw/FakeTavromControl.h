// Test side of the fake closed library: reaches its fake_ydw_* controls in
// the copy the program has loaded, and builds the library's records byte by
// byte at their documented offsets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "fakes/FakeLibrary.h"

namespace zrv::testing {

using TYdwRecordBytes = std::array<unsigned char, 88>;
using TYdwConfigBytes = std::array<unsigned char, 40>;

template <typename T>
void PutLE(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);  // this machine is little-endian, as the library
}

// Data record: ms at 0, second counter at 8, channel count at 16, size per
// channel at 20, channel data from 24.
inline TYdwRecordBytes YdwRecord(uint64_t ms, uint64_t sec, int32_t channels, int32_t size,
                                 const std::string& data = {}) {
  TYdwRecordBytes r{};
  PutLE(r.data(), ms);
  PutLE(r.data() + 8, sec);
  PutLE(r.data() + 16, channels);
  PutLE(r.data() + 20, size);
  std::memcpy(r.data() + 24, data.data(), data.size() < 64 ? data.size() : 64);
  return r;
}

// Connection configuration: count at 0, mode at 1, interval at 2, four
// nominal frequencies from 8.
inline TYdwConfigBytes YdwConfig(uint8_t channels, uint8_t mode, uint16_t intervalMs,
                                 std::array<double, 4> freqs = {}) {
  TYdwConfigBytes c{};
  c[0] = channels;
  c[1] = mode;
  PutLE(c.data() + 2, intervalMs);
  for (int i = 0; i < 4; ++i) PutLE(c.data() + 8 + 8 * i, freqs[i]);
  return c;
}

class FakeTavrom : public TFakeLibrary {
 public:
  // Opens (or, when the program has it loaded, shares) the fake at path.
  using TFakeLibrary::TFakeLibrary;

  void Reset() { Fn<void (*)()>("fake_ydw_reset")(); }
  void SetResult(const char* entry, int result) {
    Fn<void (*)(const char*, int)>("fake_ydw_set_result")(entry, result);
  }
  void PushResult(const char* entry, int result) {
    Fn<void (*)(const char*, int)>("fake_ydw_push_result")(entry, result);
  }
  void PushData(int result, const TYdwRecordBytes& record) {
    Fn<void (*)(int, const unsigned char*)>("fake_ydw_push_data")(result, record.data());
  }
  void SetText(const char* key, const std::string& text) {
    Fn<void (*)(const char*, const char*)>("fake_ydw_set_text")(key, text.c_str());
  }
  void SetValue(const char* key, int64_t value) {
    Fn<void (*)(const char*, int64_t)>("fake_ydw_set_value")(key, value);
  }
  void SetConfig(const TYdwConfigBytes& config) {
    Fn<void (*)(const unsigned char*)>("fake_ydw_set_config")(config.data());
  }
  TYdwConfigBytes GetConfig() {
    TYdwConfigBytes c{};
    Fn<void (*)(unsigned char*)>("fake_ydw_get_config")(c.data());
    return c;
  }
  std::string Calls() { return Fn<const char* (*)()>("fake_ydw_calls")(); }
  void ClearCalls() { Fn<void (*)()>("fake_ydw_clear_calls")(); }
};

}  // namespace zrv::testing
