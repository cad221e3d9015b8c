// The clock warnings dialog of a counter source: per channel the nominal
// frequency, the margin, whether the channel warns about its frequency and
// whether it is a witness of the reference-clock warning; for the source the
// samples in a row before a warning, the minutes before the next one and
// whether warnings go into the log files. It edits a copy of the session's
// definitions (Defs); the caller copies it into the session after "Ok"
// (TClockAlarmDefs::CopyTo), so "Cancel" leaves the session unchanged.
// Refused input shows an error box and keeps the dialog open. Main thread
// only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "data/ClockAlarm.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

class TTavro_SessionItem;

class TFormClockAlarm : public QDialog {
 public:
  enum TColumn : int { colCh = 0, colFreq = 1, colMargin = 2, colAlarm = 3, colRefAlarm = 4 };
  static constexpr int kRowHeight = 25;
  static constexpr int kTitleHeight = 32;

  explicit TFormClockAlarm(QWidget* parent = nullptr);

  void InitSession(TTavro_SessionItem& session);
  // The edited copy.
  TClockAlarmDefs& Defs() { return *FDefs; }

  // "Ok": true when accepted.
  bool OkClick();
  // A click into a cell of channel 1..n; false when the cell is not
  // selected (the flag columns toggle instead).
  bool SelectCell(int32_t channel, int32_t column);

  int32_t ChannelCount() const;
  std::string CellText(int32_t channel, int32_t column) const;
  void SetCellText(int32_t channel, int32_t column, const std::string& text);
  // The hint over the number cell of a channel: its name.
  std::string ChannelHint(int32_t channel) const;
  QTableWidget* Grid() const { return FGrid; }
  QLineEdit* RepeatCountInput() const { return FRepeatCountInput; }
  QLineEdit* IdleTimeInput() const { return FIdleTimeInput; }
  QCheckBox* AddLogBox() const { return FAddLog; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QWidget* ColorPanel() const { return FColorPanel; }

 private:
  void FitClockAlarmDialog();

  std::unique_ptr<TClockAlarmDefs> FDefs;
  QWidget* FColorPanel;
  QTableWidget* FGrid;
  QWidget* FGroupBox;
  QWidget* FBottomPanel;
  QLineEdit* FRepeatCountInput;
  QLineEdit* FIdleTimeInput;
  QCheckBox* FAddLog;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
