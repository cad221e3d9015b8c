// A stand-in for the maker's closed device library libtavrom_cdylib.so:
// the 21 entry points the program resolves, plus fake_ydw_* functions that
// tests use to script results, texts and data records and to read back the
// calls the program made.
//
// Records are read and written at explicit byte offsets, independently of
// the program's own declarations, so that a layout mistake on the program's
// side shows in the tests instead of being shared by both.
//
// Built twice: complete, and with FAKE_YDW_WITHOUT_DBG_LOG_RUNNING_JOBS to
// test that a library lacking one entry point is refused as a whole.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kConfigSize = 40;
constexpr size_t kRecordSize = 88;

struct alignas(8) TConfigBytes {
  unsigned char b[kConfigSize];
};

struct TQueuedData {
  int Result;
  unsigned char Record[kRecordSize];
};

struct TFake {
  std::mutex Lock;
  uint32_t NextLibId = 1;
  std::map<std::string, std::deque<int>> Queued;  // one-shot results per entry point
  std::map<std::string, int> Sticky;              // results per entry point after the queue
  std::deque<TQueuedData> Data;
  std::map<std::string, std::string> Texts;
  std::map<std::string, int64_t> Values;
  unsigned char Config[kConfigSize] = {};
  std::string Calls;
  std::string CallsCopy;
  std::string VersionDate;

  void Reset() {
    NextLibId = 1;
    Queued.clear();
    Sticky.clear();
    Data.clear();
    Texts.clear();
    Values.clear();
    std::memset(Config, 0, sizeof Config);
    Config[1] = 3;
    Calls.clear();
    CallsCopy.clear();
    VersionDate = "fake tavrom 1.0 2024-01-01";
  }

  TFake() { Reset(); }

  void Call(const std::string& line) {
    Calls += line;
    Calls += '\n';
  }

  uint8_t Result(const std::string& entry) {
    auto q = Queued.find(entry);
    if (q != Queued.end() && !q->second.empty()) {
      const int r = q->second.front();
      q->second.pop_front();
      return static_cast<uint8_t>(r);
    }
    auto s = Sticky.find(entry);
    return s != Sticky.end() ? static_cast<uint8_t>(s->second) : 0;
  }

  std::string Text(const std::string& key, const std::string& fallback) {
    auto t = Texts.find(key);
    return t != Texts.end() ? t->second : fallback;
  }

  int64_t Value(const std::string& key, int64_t fallback) {
    auto v = Values.find(key);
    return v != Values.end() ? v->second : fallback;
  }
};

TFake& Fake() {
  static TFake fake;
  return fake;
}

// Copies text with its NUL into a buffer of size bytes; EcBufferTooSmall (1)
// when it does not fit (the buffer then holds as much as fits, NUL-ended).
uint8_t CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (size == 0) return 1;
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return text.size() < size ? 0 : 1;
}

std::string ConfigText(const unsigned char* c) {
  uint16_t interval;
  std::memcpy(&interval, c + 2, 2);
  std::string text = "count=" + std::to_string(c[0]) + " mode=" + std::to_string(c[1]) +
                     " interval=" + std::to_string(interval) + " freqs=";
  for (int i = 0; i < 4; ++i) {
    double f;
    std::memcpy(&f, c + 8 + 8 * i, 8);
    char part[64];
    std::snprintf(part, sizeof part, "%s%.17g", i > 0 ? "," : "", f);
    text += part;
  }
  return text;
}

}  // namespace

// ---- The library's entry points ----

FAKE_EXPORT void init_lib(uint8_t log_to_file) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("init_lib(" + std::to_string(log_to_file) + ")");
}

FAKE_EXPORT uint32_t create_lib_id(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  const uint32_t id = f.NextLibId++;
  f.Call("create_lib_id -> " + std::to_string(id));
  return id;
}

FAKE_EXPORT void get_hw_config_str(void) {}
FAKE_EXPORT void get_tracker_config_str(void) {}
FAKE_EXPORT void dbg_log_local_jobs(void) {}
FAKE_EXPORT void dbg_log_remote_jobs(void) {}
#ifndef FAKE_YDW_WITHOUT_DBG_LOG_RUNNING_JOBS
FAKE_EXPORT void dbg_log_running_jobs(void) {}
#endif

FAKE_EXPORT uint8_t close_connection(uint32_t lib_id) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("close_connection(" + std::to_string(lib_id) + ")");
  return f.Result("close_connection");
}

FAKE_EXPORT uint8_t open_connection_ipV4(uint32_t lib_id, const char* ip) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("open_connection_ipV4(" + std::to_string(lib_id) + ", " + std::string(ip ? ip : "(null)") + ")");
  return f.Result("open_connection_ipV4");
}

FAKE_EXPORT uint8_t get_connection_config(uint32_t lib_id, unsigned char* config) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_connection_config(" + std::to_string(lib_id) + ")");
  const uint8_t r = f.Result("get_connection_config");
  // A failing call scribbles over the record: the caller must not take it.
  if (r == 0)
    std::memcpy(config, f.Config, kConfigSize);
  else
    std::memset(config, 0xEE, kConfigSize);
  return r;
}

FAKE_EXPORT uint8_t set_connection_config(uint32_t lib_id, TConfigBytes config) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("set_connection_config(" + std::to_string(lib_id) + ", " + ConfigText(config.b) + ")");
  const uint8_t r = f.Result("set_connection_config");
  if (r == 0) std::memcpy(f.Config, config.b, kConfigSize);
  return r;
}

FAKE_EXPORT uint8_t disable_all_tracker(uint32_t lib_id) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("disable_all_tracker(" + std::to_string(lib_id) + ")");
  return f.Result("disable_all_tracker");
}

FAKE_EXPORT uint8_t get_device_version(uint32_t lib_id, char* buffer, uint32_t* size) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_device_version(" + std::to_string(lib_id) + ", " + std::to_string(*size) + ")");
  const uint8_t r = f.Result("get_device_version");
  if (r != 0) return r;
  return CopyOut(f.Text("device_version", "YDW fake device 2.3"), buffer, *size);
}

FAKE_EXPORT uint8_t enumerate_ydw_ipV4(char* buffer, uint32_t size) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("enumerate_ydw_ipV4(" + std::to_string(size) + ")");
  const uint8_t copied = CopyOut(f.Text("enumerate", ""), buffer, size);
  const uint8_t r = f.Result("enumerate_ydw_ipV4");
  return r != 0 ? r : copied;
}

FAKE_EXPORT uint8_t get_error_text(uint32_t lib_id, char* buffer, uint32_t size) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_error_text(" + std::to_string(lib_id) + ", " + std::to_string(size) + ")");
  const uint8_t r = f.Result("get_error_text");
  std::string text = f.Text("error", "");
  if (!text.empty()) text += " #" + std::to_string(lib_id);
  const uint8_t copied = CopyOut(text, buffer, size);
  return r != 0 ? r : copied;
}

FAKE_EXPORT int32_t get_last_error(uint32_t lib_id) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_last_error(" + std::to_string(lib_id) + ")");
  return static_cast<int32_t>(f.Value("last_error", 0));
}

FAKE_EXPORT int32_t get_last_os_error(uint32_t lib_id) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_last_os_error(" + std::to_string(lib_id) + ")");
  return static_cast<int32_t>(f.Value("last_os_error", 0));
}

FAKE_EXPORT int64_t get_local_device_id(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_local_device_id");
  return f.Value("local_device_id", 0);
}

FAKE_EXPORT const char* get_version_date(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_version_date");
  return f.VersionDate.c_str();
}

FAKE_EXPORT uint8_t start_job(uint32_t lib_id) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("start_job(" + std::to_string(lib_id) + ")");
  return f.Result("start_job");
}

FAKE_EXPORT uint8_t get_data(uint32_t lib_id, unsigned char* record) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Call("get_data(" + std::to_string(lib_id) + ")");
  if (f.Data.empty()) {
    std::memset(record, 0, kRecordSize);
    return f.Result("get_data");
  }
  const TQueuedData d = f.Data.front();
  f.Data.pop_front();
  std::memcpy(record, d.Record, kRecordSize);
  return static_cast<uint8_t>(d.Result);
}

// ---- Test controls ----

// Back to the state of a freshly loaded library (library ids from 1).
FAKE_EXPORT void fake_ydw_reset(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Reset();
}

// Result of every later call of entry (after the queued ones); -1 clears.
FAKE_EXPORT void fake_ydw_set_result(const char* entry, int result) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  if (result < 0)
    f.Sticky.erase(entry);
  else
    f.Sticky[entry] = result;
}

// Result of the next call of entry only.
FAKE_EXPORT void fake_ydw_push_result(const char* entry, int result) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Queued[entry].push_back(result);
}

// Next get_data answer: result and the 88 record bytes (copied to the caller
// whatever the result). Without queued answers get_data gives an empty record.
FAKE_EXPORT void fake_ydw_push_data(int result, const unsigned char* record) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  TQueuedData d;
  d.Result = result;
  std::memcpy(d.Record, record, kRecordSize);
  f.Data.push_back(d);
}

// "error" (get_error_text, followed by " #" + the library id), "device_version",
// "enumerate", "version_date".
FAKE_EXPORT void fake_ydw_set_text(const char* key, const char* text) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  if (std::strcmp(key, "version_date") == 0)
    f.VersionDate = text;
  else
    f.Texts[key] = text;
}

// "last_error", "last_os_error", "local_device_id".
FAKE_EXPORT void fake_ydw_set_value(const char* key, int64_t value) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Values[key] = value;
}

// The configuration the library holds (40 bytes).
FAKE_EXPORT void fake_ydw_set_config(const unsigned char* config) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  std::memcpy(f.Config, config, kConfigSize);
}

FAKE_EXPORT void fake_ydw_get_config(unsigned char* config) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  std::memcpy(config, f.Config, kConfigSize);
}

// Every call since the last reset, one line each; valid until the next call.
FAKE_EXPORT const char* fake_ydw_calls(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.CallsCopy = f.Calls;
  return f.CallsCopy.c_str();
}

FAKE_EXPORT void fake_ydw_clear_calls(void) {
  TFake& f = Fake();
  std::lock_guard<std::mutex> lock(f.Lock);
  f.Calls.clear();
}
