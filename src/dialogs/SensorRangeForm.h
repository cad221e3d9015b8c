// The sensor warnings dialog: per channel of a sensor source a lower and an
// upper limit and whether the channel warns, and for the source how many
// out-of-range readings raise a warning, after how many minutes a warning
// repeats and whether warnings go into the log files. The caller fills it
// from a sensor session (InitSession), shows it modally and, after OK, hands
// the ranges and the warning settings to the session. Refused input shows an
// error box and keeps the dialog open.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

struct TSensorRangeRow {
  TColor Colour = 0;
  double Min = 0.0;
  double Max = 0.0;
  bool Enabled = false;
};

class TFormSensorRange : public QDialog {
 public:
  enum TColumn : int { colCh = 0, colSignal = 1, colMin = 2, colMax = 3, colWarning = 4 };
  static constexpr int kRowHeight = 24;

  explicit TFormSensorRange(QWidget* parent = nullptr);

  void InitSession(TSensorSessionItem& session);
  int32_t GetRangeCount() const { return static_cast<int32_t>(FRanges.size()); }
  // Row 1..n; a disabled zero range outside.
  TSensorRangeInfo GetRangeInfo(int32_t index) const;
  // The warning settings with "Add warnings to log files" as it is now.
  TSensorAlarm GetAlarmSettings() const;

  // The OK button's work: true when accepted (the dialog then closes).
  bool OkClick();
  // A click into a cell (column 4 toggles the warning).
  void CellClick(int row, int column);

  QTableWidget* Grid() const { return FGrid; }
  QLineEdit* RepeatCountInput() const { return FRepeatCountInput; }
  QLineEdit* IdleTimeInput() const { return FIdleTimeInput; }
  QCheckBox* AddLogBox() const { return FAddLog; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QWidget* ColorPanel() const { return FColorPanel; }
  QWidget* BottomPanel() const { return FBottomPanel; }

 private:
  void FitHeight();

  std::vector<TSensorRangeRow> FRanges;
  TSensorAlarm FAlarm;
  QWidget* FColorPanel;
  QTableWidget* FGrid;
  QWidget* FBottomPanel;
  QLineEdit* FRepeatCountInput;
  QLineEdit* FIdleTimeInput;
  QCheckBox* FAddLog;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
