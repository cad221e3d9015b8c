// Log definitions of the multi-sampler: which sources go into one log file,
// which value types and channels of each, and how the file is named, limited
// and headed. Plain data objects: the log-definition dialog builds them, the
// multi-sampler owns them and stores them in the settings file.
//
// A source is named by its session index and copy flag only, so this unit
// needs nothing of the sessions layer.
//
// Not thread-safe on its own: once handed to the multi-sampler it is read and
// changed only under the multi-sampler's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/App_Settings.h"

namespace zrv {

// Which string queue of a source a simple definition reads.
enum class TLogStringClass : uint8_t { Standard = 0, AvgShort = 1, AvgLong = 2, Virtual = 3, Special = 4 };
constexpr int kLogStringClassCount = 5;

// "Standard", "AvgShort", "AvgLong", "Virtual", "Special"; "" for anything else.
std::string LogStringClassToStr(int value);
std::string LogStringClassToStr(TLogStringClass value);

constexpr int kLogEnabledRows = 4;
constexpr int kLogEnabledColumns = 24;
// Row 1: logged channels; row 2: linear-combination flags; row 3 positions
// 1..4: digital-input cards; row 4: kept as stored. Index [row-1][column-1].
using TLogEnabledMatrix = std::array<std::array<bool, kLogEnabledColumns>, kLogEnabledRows>;

// One source (and one string class of it) inside a log definition.
class TSimpleLogDefinition {
 public:
  TSimpleLogDefinition(int32_t sessionIndex, uint32_t logTypes, bool sourceCopy, TLogStringClass stringClass,
                       const TLogEnabledMatrix& enabled);
  // Reads the keys under prefix (missing ones are written back with their
  // defaults). Files of format version 3 or lower hold one "LogType" instead
  // of the "LogTypes" set.
  static std::unique_ptr<TSimpleLogDefinition> CreateFromSettings(TAppSettings& settings,
                                                                  const std::string& prefix);
  // Raises the file's format version to at least 4.
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

  // Value types outside 0..31 are never set and are ignored.
  bool HasLogType(int32_t logType) const;
  void AddLogType(int32_t logType);

  // The 24 flags of row 1..4 as '1'/'0'; "" for any other row.
  std::string GetEnabledString(int32_t row) const;
  // Column c becomes true exactly when text has a '1' at position c; other
  // rows are ignored.
  void SetEnabledString(int32_t row, const std::string& text);
  // Row and column 1-based; false outside.
  bool IsEnabled(int32_t row, int32_t column) const;
  bool RowHasEnabled(int32_t row) const;

  // A class outside 0..4 can be read from a hand-edited file; such an entry
  // has no string queue.
  bool HasValidStringClass() const { return static_cast<int>(StringClass) < kLogStringClassCount; }

  // Debug text: "Session=0/False StringClass=Standard Types=00000002 ...".
  std::string ToString() const;

  int32_t SessionIndex;
  bool SourceCopy;
  uint32_t LogTypes;
  TLogStringClass StringClass;
  TLogEnabledMatrix Enabled;
  // Main interval / this source's interval; set by the multi-sampler, never stored.
  double ReportFactor = 0.0;
};

class TLogDefinition {
 public:
  TLogDefinition() = default;
  static std::unique_ptr<TLogDefinition> CreateWithSimple(std::unique_ptr<TSimpleLogDefinition> simple);
  // Simple definitions whose string class is outside 0..4 are left out.
  static std::unique_ptr<TLogDefinition> CreateFromSettings(TAppSettings& settings,
                                                            const std::string& prefix);
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

  // Takes ownership; a null pointer is ignored.
  void AddSimple(std::unique_ptr<TSimpleLogDefinition> simple);
  // Removes and frees it; false when it is not one of ours.
  bool RemoveSimple(const TSimpleLogDefinition* simple);
  int32_t GetSimpleCount() const { return static_cast<int32_t>(simples_.size()); }
  // nullptr outside 0..count-1. Index 0 is the main source.
  TSimpleLogDefinition* GetSimple(int32_t index) const;

  // Some simple definition of that source with (logType -1 or that type) and
  // (row outside 1..4 or some column of that row enabled).
  bool HasSimple(int32_t sessionIndex, bool sourceCopy, int32_t logType, int32_t row) const;
  bool HasSimpleLogTypes(int32_t sessionIndex, bool sourceCopy, uint32_t mask) const;
  bool HasSimpleStringClass(int32_t sessionIndex, bool sourceCopy, TLogStringClass stringClass) const;

  void SetEnabled(bool value) { Enabled = value; }
  void SetFileName(const std::string& name) { FileName = name; }
  void SetPrependDate(bool value) { PrependDate = value; }
  // Negative sizes mean no limit (0).
  void SetFileSize(int64_t bytes) { FileSize = bytes < 0 ? 0 : bytes; }

  std::string FileName;
  bool PrependDate = false;
  bool AddHeader = false;
  bool Enabled = false;
  int64_t FileSize = 0;  // bytes; 0 = no limit
  bool DifferentDevices = false;
  bool Option = false;

 private:
  std::vector<std::unique_ptr<TSimpleLogDefinition>> simples_;
};

}  // namespace zrv
