// The high-resolution (FHR) channel dialog of a QMJ counter: per channel the
// nominal frequency F1, the local oscillator's frequency F2 mixed with it,
// the factor 1e7 / (F1 - F2) and whether high resolution is on (a click on
// the channel's number toggles it). The caller prepares it (InitSession),
// shows it modally and reads GetFHRSettings, a cleared record unless the
// dialog closed with "Ok"; sending it to the device is the caller's work.
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "data/Tavro_ChannelData.h"
#include "foundation/Tavro_DeviceInfo.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace zrv {

class TTavroSessionItem;

class TFormFHR : public QDialog {
 public:
  enum TColumn : int { colCh = 0, colF1 = 1, colF2 = 2, colFactor = 3 };
  static constexpr int kRowHeight = 24;
  static constexpr int kMaxShownRows = 12;

  explicit TFormFHR(QWidget* parent = nullptr);

  void InitSession(TTavroSessionItem& session);
  // The edited record after "Ok", else a cleared one.
  void GetFHRSettings(TFHRSettings& settings) const;

  // ---- What the controls do, public for tests ----
  bool OkClick();
  // A click on the number cell of channel 1..ChannelCount.
  void ChannelCellClick(int32_t channel);
  // The end of typing in a cell (Enter, leaving it): the text becomes F1 or
  // F2 of the channel; false when it does not convert (the entry stays).
  bool GridEditEnd(int32_t channel, int32_t column);
  // A typed character as it enters the cell, 0 when dropped.
  char KeyPress(char key) const;

  int32_t ChannelCount() const { return FChannelCount; }
  const TFHRSettings& Settings() const { return FSettings; }
  std::string CellText(int32_t channel, int32_t column) const;
  void SetCellText(int32_t channel, int32_t column, const std::string& text);
  QTableWidget* Grid() const { return FGrid; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

 private:
  QTableWidgetItem* Item(int32_t channel, int32_t column) const;
  void LoadFHRSettings(TTavroSessionItem& session);
  void FillFHRGrid();
  void StyleChannelCell(int32_t channel);
  void FitFHRDialog();

  TFHRSettings FSettings;
  TTavro_ChannelData FChannels;
  int32_t FChannelCount = 0;
  bool FFilling = false;
  // Widths of the frequency and factor columns: the designed 160 and 110, or
  // wider where the font needs it for the longest texts.
  int FFrequencyWidth = 160;
  int FFactorWidth = 110;
  QWidget* FColorPanel;
  QTableWidget* FGrid;
  QWidget* FBottomPanel;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
