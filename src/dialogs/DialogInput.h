// What the channel dialogs check and convert, free of Qt so that tables of
// cases test it: the sensor range cells and warning counts, the factor rows
// of virtual channels with their text form, the definition check of the
// virtual channels dialog, and the table layout of the channel colour and
// name dialog.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Format.h"

namespace zrv {

// The text without leading and trailing blanks (spaces and tabs).
std::string TrimBlanks(const std::string& text);

// ---- Sensor range dialog ----

// The cell text as typed: trimmed, cut at its first blank (which drops the
// unit), converted with fs (thousands separators are refused). False for
// anything else.
bool ParseSensorRangeCell(const std::string& cell, const TFormatSettings& fs, double& value);

// One grid row as the dialog shows it.
struct TSensorRangeCells {
  std::string Min;
  std::string Max;
  std::string Warning;  // "Yes" or "No"
};

struct TSensorRangeValue {
  double Min = 0.0;
  double Max = 0.0;
  bool Enabled = false;
};

struct TSensorRangeInput {
  std::vector<TSensorRangeValue> Ranges;  // as converted so far, one per row
  int32_t RepeatCount = 0;
  int32_t IdleMinutes = 0;
  std::vector<std::string> Errors;  // the error boxes, in order; empty when accepted
};

// The dialog's OK: rows in order, Min then Max of each; the first refused row
// ends the rows (its later numbers are skipped), then both counts are read.
// Values converted before a refusal stay in the result. `ranges` holds the
// previous values (what a refused cell leaves).
TSensorRangeInput CheckSensorRanges(const std::vector<TSensorRangeCells>& rows,
                                    const std::vector<TSensorRangeValue>& ranges,
                                    const std::string& repeatText, const std::string& idleText,
                                    int32_t repeatCount, int32_t idleMinutes, const TFormatSettings& fs);

// ---- Virtual channels ----
constexpr int32_t kFactorChannels = 24;
using TFactors = std::array<double, kFactorChannels>;

// Each of the first realCount factors in general form with the process's
// default format, followed by ";": "1;-1;0;".
std::string FactorsToText(const TFactors& factors, int32_t realCount);
// "0;" repeated realCount times: the text of a definition without factors.
std::string ZeroFactorsText(int32_t realCount);

// The factor cells of Apply, converted with fs (blanks around allowed, no
// thousands separators: "1,5" is refused where "." is the decimal separator
// rather than read as 15); an empty cell is 0. A cell that does not convert is
// refused, since a silent 0 would go into the log files: its real channel
// (1-based) in BadChannel.
struct TFactorParse {
  TFactors Factors{};
  int32_t BadChannel = 0;  // 0: all converted
};
TFactorParse ParseFactorCells(const std::vector<std::string>& cells, const TFormatSettings& fs);
// "Real channel " + n + ": invalid factor = " + text
std::string InvalidFactorText(int32_t channel, const std::string& text);

// Fields of a definition, for the focus after a fault.
enum class TDefinitionField : int32_t { None, Description, Id, Name, Factors };

struct TDefinitionRow {
  std::string Id;
  std::string Name;
  std::string FactorText;
};

struct TDefinitionFault {
  std::string Text;  // empty: no fault
  TDefinitionField Field = TDefinitionField::None;
  int32_t Row = 0;  // 1-based definition; 0 for the description
};

// The check of "Ok": an empty description; then each row (a row stops at its
// first fault: missing id, name or factors, or factors all 0). Every faulty
// row overwrites the fault, so the last one is reported.
TDefinitionFault CheckDefinitionRows(const std::string& description, const std::vector<TDefinitionRow>& rows,
                                     const std::string& zeroFactorsText);

// The check of "Apply" on the edited definition: all factors 0, else an
// empty id, else an empty name.
TDefinitionFault CheckApplyInput(const TFactors& factors, int32_t realCount, const std::string& id,
                                 const std::string& name);

// ---- Channel colour and name dialog ----
struct TColorNameLayout {
  int32_t Count1 = 0;
  int32_t Count2 = 0;
  bool FirstIsVKP = false;
};

struct TColorNameSource {
  bool DeviceOpen = false;
  bool IsCounter = false;
  int32_t StoreCount = 0;  // the store of a source that is not a counter
  bool HasQMJ = false;
  bool HasVKP = false;
  int32_t QMJCount = 0;
  int32_t VKPCount = 0;
};

TColorNameLayout ColorNameLayout(const TColorNameSource& source);

// Visible rows of the colour and name grids: the larger count, at least 6,
// at most 12 (the grids scroll above that).
int32_t ColorNameVisibleRows(const TColorNameLayout& layout);

// ", " separates the stored name lists: it becomes ",".
std::string ListSafeName(const std::string& name);

}  // namespace zrv
