// The debug window (view kind 10, "Heartbeat"): the heartbeat reports of one
// counter source as a table, one row per display tick at most (the latest
// report since the previous tick, taken from the QMJ store), the device
// time in ms first and up to twelve report words, each column in
// hexadecimal or, after a click on its header, in decimal. The rows are
// trimmed to Limit, oldest first. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "views/ChildWin.h"

class QCheckBox;
class QLineEdit;
class QTableWidget;

namespace zrv {

// ---- The rows' text, without Qt ----
namespace heartbeat {

constexpr int32_t kColumns = 13;
constexpr int32_t kDefaultLimit = 100;

// The cells of a heartbeat line ("ms;word;word..."): field 0 as it is, then
// fields 1..12 as far as present, each converted to decimal where decimal
// marks its column. Empty for an empty line.
std::vector<std::string> ParseLine(const std::string& line, const std::array<bool, kColumns>& decimal);
// A hex word as unsigned 32-bit decimal; the text unchanged when it is no
// hex number of that size.
std::string HexToDecimal(const std::string& text);
// A decimal number as 8 hex digits; the text unchanged when it is no
// unsigned 32-bit decimal number.
std::string DecimalToHex(const std::string& text);
// "ColumnFormat": one "1" or "0" per column.
std::string FormatText(const std::array<bool, kColumns>& decimal);
std::array<bool, kColumns> ParseFormat(const std::string& text);
// "ColumnWidth": the widths joined by ";"; parsed, a part that is no number
// (or a missing one) leaves that column's width as it is.
std::string WidthsText(const std::vector<int32_t>& widths);
void ParseWidths(const std::string& text, std::vector<int32_t>& widths);

}  // namespace heartbeat

class TDebugChild : public TMDIChild {
 public:
  TDebugChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  void FormCreate() override;
  void UpdateDisplay() override;
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;

  // ---- Operations of the form's controls (public for tests) ----
  void ClearBtnClick();
  void ListViewColumnClick(int32_t column);
  // Returns whether the key reaches the edit (Qt key code).
  bool LimitInputKeyPress(int key);
  void SetLimit(int32_t value);
  // Adds a row from a heartbeat line, trimmed to Limit; false for an empty line.
  bool AddLine(const std::string& line);

  int32_t Limit() const { return FLimit; }
  const std::array<bool, heartbeat::kColumns>& DecimalColumns() const { return FDecimalColumns; }
  QTableWidget* ListView() const { return FListView; }
  QLineEdit* LimitInput() const { return FLimitInput; }
  QCheckBox* ScrollDown() const { return FCbScrollDown; }
  std::string Cell(int32_t row, int32_t column) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TrimToLimit();

  std::array<bool, heartbeat::kColumns> FDecimalColumns{};
  int32_t FLimit = heartbeat::kDefaultLimit;
  QWidget* FColorPanel = nullptr;
  QTableWidget* FListView = nullptr;
  QLineEdit* FLimitInput = nullptr;
  QCheckBox* FCbScrollDown = nullptr;
};

}  // namespace zrv
