// The debug settings file ZRV_DebugConf.ini beside the executable: fifteen
// switches that enable debug output per area, and the ID of the debug logger
// that receives all of it (the store's LogId). Area 0 means "always".
//
// The switches are changed on the main thread (Reload) and read from every
// thread, so they are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "foundation/App_Settings.h"

namespace zrv {

// Debug areas, numbered as in the file.
enum TDebugArea : int {
  dbgAlways = 0,
  dbgAllanChild = 1,
  dbgChildWin = 2,
  dbgGraphicChild = 3,
  dbgInfoChild = 4,
  dbgMain = 5,
  dbgMenu = 6,
  dbgMessages = 7,
  dbgSampler = 8,
  dbgSource = 9,
  dbgSync = 10,
  dbgTextChild = 11,
  dbgUserInput = 12,
  dbgReportThread = 13,
  dbgSteering = 14,
  dbgAllanData = 15,
};

class TDebugConf : public TAppSettings {
 public:
  static constexpr int kAreaCount = 15;

  // Loads the file when the name is not empty; the switches stay off until
  // ReadFlags.
  explicit TDebugConf(const std::string& fileName);

  // Reads the fifteen switches; missing keys are added with their defaults.
  void ReadFlags();
  // Empties the list, loads the file again and reads the switches again.
  void Reload();
  // The switch of area 1..15; false for any other area.
  bool IsEnabled(int area) const;

  // The debug logger is the store's logger (LogId / SetLogId), so failed
  // loads and saves of this file are reported there too.

  // Log to the debug logger when area is 0 or its switch is on.
  void Debug(int area, const std::string& text) const;
  void DebugError(int area, const std::string& text) const;
  // Always logged, whatever the switches.
  void DebugException(const std::string& text, const std::exception& e) const;

  // Key of an area in the file, empty outside 1..15.
  static std::string AreaKey(int area);

 private:
  bool Wanted(int area) const { return area == 0 || IsEnabled(area); }

  std::array<std::atomic<bool>, kAreaCount + 1> flags_{};  // [0] unused
};

// The process's debug settings, installed by the program body; callers
// everywhere use the free functions below, which do nothing while none is
// installed (before start-up and after shut-down).
std::shared_ptr<TDebugConf> GetDebugConf();
void SetDebugConf(std::shared_ptr<TDebugConf> conf);
// Writes the finalization line (area 5) and drops the installed object.
void FreeDebugConf();

void Debug(int area, const std::string& text);
void DebugError(int area, const std::string& text);
void DebugException(const std::string& text, const std::exception& e);

}  // namespace zrv
