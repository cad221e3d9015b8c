// Test side of the fake LJM library: reaches its fake_ljm_* controls in the
// copy the program has loaded (dlopen of the same path shares it).
#pragma once

#include <string>

#include "fakes/FakeLibrary.h"

namespace zrv::testing {

// Each method looks up one fake_ljm_* export by name and calls it through the pointer type given
// to Fn. These are C symbols without parameter types, so that type has to be kept in step with the
// export by hand: a mismatch still compiles.
class FakeLabJack : public TFakeLibrary {
 public:
  using TFakeLibrary::TFakeLibrary;

  // Handles count from 1 again, but reads in progress are not zeroed, so a delayed read still
  // running can count itself out.
  void Reset() { Fn<void (*)()>("fake_ljm_reset")(); }
  void SetOpenResult(int code) { Fn<void (*)(int)>("fake_ljm_set_open_result")(code); }
  void SetCloseResult(int code) { Fn<void (*)(int)>("fake_ljm_set_close_result")(code); }
  // Queued results serve one read on an open handle each, and code 0 stands for a success: pushing
  // 0 and then 1239 lets the first read pass and fails the second.
  void PushReadResult(int code, int errorAddress) {
    Fn<void (*)(int, int)>("fake_ljm_push_read_result")(code, errorAddress);
  }
  void AddListed(int deviceType, int connectionType, int serialNumber, int ipAddress) {
    Fn<void (*)(int, int, int, int)>("fake_ljm_add_listed")(deviceType, connectionType, serialNumber,
                                                            ipAddress);
  }
  void SetListResult(int code, int countOverride) {
    Fn<void (*)(int, int)>("fake_ljm_set_list_result")(code, countOverride);
  }
  void SetReadDelayMs(int ms) { Fn<void (*)(int)>("fake_ljm_set_read_delay_ms")(ms); }
  void SetLibraryConfig(int code, double value) {
    Fn<void (*)(int, double)>("fake_ljm_set_library_config")(code, value);
  }
  std::string LastConfigName() { return Text("fake_ljm_last_config_name"); }
  int Count(const char* entry) { return Fn<int (*)(const char*)>("fake_ljm_count")(entry); }
  std::string LastOpen() { return Text("fake_ljm_last_open"); }
  std::string LastRead() { return Text("fake_ljm_last_read"); }
  int ReadsOnClosed() { return Fn<int (*)()>("fake_ljm_reads_on_closed")(); }
  int ClosesDuringRead() { return Fn<int (*)()>("fake_ljm_closes_during_read")(); }
  int ReadsInProgress() { return Fn<int (*)()>("fake_ljm_reads_in_progress")(); }
  int OpenHandles() { return Fn<int (*)()>("fake_ljm_open_handles")(); }

 private:
  std::string Text(const char* name) {
    // The export cuts its text to 255 characters plus the NUL.
    char text[256] = {};
    Fn<void (*)(char*, int)>(name)(text, static_cast<int>(sizeof text));
    return text;
  }
};

}  // namespace zrv::testing
