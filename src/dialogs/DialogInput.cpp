/*
 * Checks and converts what the operator types into dialogs, without touching any widget: cell
 * texts come in as strings, values and error texts go out as result structures. Blanks are trimmed
 * before numbers are parsed with the caller's format settings. Factor lists are also turned into
 * text, and the text for all zeros serves CheckDefinitionRows as its mark for factors not entered.
 * The last functions work out how many colour name rows a source needs.
 */
#include "dialogs/DialogInput.h"

#include <algorithm>

#include "data/Tavro_ChannelData.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

// Only spaces and tabs count as blanks; line breaks stay. A text of nothing but blanks gives an
// empty one.
std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Only the part before the first inner blank is parsed, so a unit may follow the number: " 12 mbar
// " is read as "12". An empty cell is refused, not taken as 0.
bool ParseSensorRangeCell(const std::string& cell, const TFormatSettings& fs, double& value) {
  std::string text = TrimBlanks(cell);
  const auto blank = text.find_first_of(" \t");
  if (blank != std::string::npos) text.resize(blank);
  if (text.empty()) return false;
  return TryStrToFloat(text, value, fs);
}

// The result starts from the values passed in and is overwritten cell by cell, so after an error
// it mixes old and new values. Callers must look at Errors before using it.
TSensorRangeInput CheckSensorRanges(const std::vector<TSensorRangeCells>& rows,
                                    const std::vector<TSensorRangeValue>& ranges,
                                    const std::string& repeatText, const std::string& idleText,
                                    int32_t repeatCount, int32_t idleMinutes, const TFormatSettings& fs) {
  TSensorRangeInput result;
  result.Ranges = ranges;
  // One range per row: surplus ranges are dropped and missing ones are added with default values.
  result.Ranges.resize(rows.size());
  result.RepeatCount = repeatCount;
  result.IdleMinutes = idleMinutes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string channel = "Channel " + std::to_string(i + 1) + ": ";
    TSensorRangeValue& range = result.Ranges[i];
    bool refused = false;
    // Each value is stored as soon as it parses. A bad Max therefore leaves the new Min in place
    // but skips the comparison below, which needs both.
    for (const std::string* cell : {&rows[i].Min, &rows[i].Max}) {
      double value = 0.0;
      if (!ParseSensorRangeCell(*cell, fs, value)) {
        result.Errors.push_back(channel + "Invalid floating point input = " + *cell);
        refused = true;
        break;
      }
      (cell == &rows[i].Min ? range.Min : range.Max) = value;
    }
    if (!refused && range.Min > range.Max) {
      result.Errors.push_back(channel + "Min(" + FloatToStrGeneral(range.Min) + ") > Max(" +
                              FloatToStrGeneral(range.Max) + ")");
      refused = true;
    }
    // The first refused row ends the check, so at most one range error is reported, and later rows
    // keep the values passed in.
    if (refused) break;
    range.Enabled = rows[i].Warning == "Yes";
  }
  // Both integers are checked even after a range error, so up to three messages can come together.
  // A text that does not parse leaves the count passed in unchanged.
  for (auto [text, target] :
       {std::pair{&repeatText, &result.RepeatCount}, {&idleText, &result.IdleMinutes}}) {
    int32_t value = 0;
    if (TryStrToInt32(*text, value)) {
      *target = value;
    } else {
      result.Errors.push_back("Invalid integer input " + *text);
    }
  }
  return result;
}

// Each factor is followed by a semicolon, the last one too. The default format is used, not the
// display format, so the text does not depend on the operator's settings. The clamp keeps the
// index inside the factor array for any realCount.
std::string FactorsToText(const TFactors& factors, int32_t realCount) {
  const TFormatSettings fs = DefaultFormatSettings();
  std::string text;
  const int32_t n = std::clamp(realCount, 0, kFactorChannels);
  for (int32_t i = 0; i < n; ++i) text += FloatToStrGeneral(factors[static_cast<std::size_t>(i)], fs) + ";";
  return text;
}

// realCount 3 gives "0;0;0;". It has to keep the form of FactorsToText, because
// CheckDefinitionRows compares the two as text.
std::string ZeroFactorsText(int32_t realCount) {
  std::string text;
  for (int32_t i = 0; i < std::clamp(realCount, 0, kFactorChannels); ++i) text += "0;";
  return text;
}

// An empty cell is not an error and leaves its factor at the default. Parsing goes on after a bad
// cell, but BadChannel keeps the first: "1", "x", "y" give channel 2. Zero means no bad cell, so
// channels count from 1.
TFactorParse ParseFactorCells(const std::vector<std::string>& cells, const TFormatSettings& fs) {
  TFactorParse result;
  const std::size_t n = std::min<std::size_t>(cells.size(), kFactorChannels);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string text = TrimBlanks(cells[i]);
    if (text.empty()) continue;
    double value = 0.0;
    if (!TryStrToFloat(text, value, fs)) {
      if (result.BadChannel == 0) result.BadChannel = static_cast<int32_t>(i + 1);
      continue;
    }
    result.Factors[i] = value;
  }
  return result;
}

std::string InvalidFactorText(int32_t channel, const std::string& text) {
  return "Real channel " + std::to_string(channel) + ": invalid factor = " + text;
}

// A missing description is reported before any row is looked at. Within a row the order is Id,
// Name, Factors. There is room for one fault only, and a later faulty row replaces an earlier one.
// Row 0 stands for a fault outside the rows.
TDefinitionFault CheckDefinitionRows(const std::string& description, const std::vector<TDefinitionRow>& rows,
                                     const std::string& zeroFactorsText) {
  if (description.empty()) return {"Missing Description", TDefinitionField::Description, 0};
  TDefinitionFault fault;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i + 1);
    const std::string prefix = "Virtual channel " + std::to_string(row) + ": missing ";
    if (rows[i].Id.empty()) {
      fault = {prefix + "Id", TDefinitionField::Id, row};
    } else if (rows[i].Name.empty()) {
      fault = {prefix + "Name", TDefinitionField::Name, row};
    } else if (rows[i].FactorText.empty() || rows[i].FactorText == zeroFactorsText) {
      fault = {prefix + "Factors", TDefinitionField::Factors, row};
    }
  }
  return fault;
}

TDefinitionFault CheckApplyInput(const TFactors& factors, int32_t realCount, const std::string& id,
                                 const std::string& name) {
  const auto end = factors.begin() + std::clamp(realCount, 0, kFactorChannels);
  // With a realCount of 0 or less the range is empty and all_of is true, so the factors count as
  // missing.
  if (std::all_of(factors.begin(), end, [](double f) { return f == 0.0; })) {
    return {"Missing Factors", TDefinitionField::Factors, 0};
  }
  if (id.empty()) return {"Missing Id", TDefinitionField::Id, 0};
  if (name.empty()) return {"Missing Name", TDefinitionField::Name, 0};
  return {};
}

// The cases exclude each other from the top: the counts of a counter matter only when the device
// is open. With both QMJ and VKP the QMJ channels come first and VKP fills the second count; with
// VKP alone it moves to the first place, and FirstIsVKP tells the caller so.
TColorNameLayout ColorNameLayout(const TColorNameSource& source) {
  TColorNameLayout layout;
  if (!source.DeviceOpen) {
    layout.Count1 = 24;
    return layout;
  }
  if (!source.IsCounter) {
    layout.Count1 = source.StoreCount;
    return layout;
  }
  if (source.HasQMJ) {
    layout.Count1 = source.QMJCount;
    if (source.HasVKP) layout.Count2 = source.VKPCount;
  } else if (source.HasVKP) {
    layout.Count1 = source.VKPCount;
    layout.FirstIsVKP = true;
  }
  return layout;
}

// The longer list decides, within 6 to 12 rows: counts of 16 and 4 give 12, counts of 4 and 2 give
// 6.
int32_t ColorNameVisibleRows(const TColorNameLayout& layout) {
  return std::clamp(std::max(layout.Count1, layout.Count2), 6, 12);
}

std::string ListSafeName(const std::string& name) {
  return ListSafeText(name);
}

}  // namespace zrv
