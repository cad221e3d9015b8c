// The nominal frequency and calibration dialog of one counter source: in
// mode 0 the 24 nominal frequencies of its channels (0, or 4000 ..
// 131072000 Hz; "----" shows a stored value outside), in mode 1 the 24
// calibration values of its VKP time-interval inputs, editable only while
// "Enable Calibration" is checked, the device has sent its calibration and
// its firmware is above 60. Column 3 shows the current value, which "<-"
// copies into column 1. The caller prepares it (SetMode, SetAllDevices,
// InitSession), shows it modally and after "Ok" reads GetValues,
// GetAllDevices, UseDeviceCalib and WriteDevice: nothing reaches the session
// from the dialog itself. Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "data/Tavro_ChannelData.h"
#include "foundation/Tavro_DeviceInfo.h"

class QCheckBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace zrv {

class TTavro_SessionItem;
class TTavroSessionItem;

class TFormNomFreq : public QDialog {
 public:
  enum TColumn : int { colCh = 0, colValue = 1, colCopy = 2, colCurrent = 3 };
  static constexpr int kRowHeight = 28;
  static constexpr int kMaxShownRows = 12;
  static constexpr const char* kApplyCaption = "Apply  to all channels";

  explicit TFormNomFreq(QWidget* parent = nullptr);

  // 0 nominal frequencies, 1 calibration values; another value changes
  // nothing but unchecks "Enable Calibration" and ends editing.
  void SetMode(int32_t mode);
  // Call after SetMode. Mode 1 needs a counter session.
  void InitSession(TTavro_SessionItem& session);
  // Channel 1..24; 0 outside.
  double GetValue(int32_t channel) const;
  void GetValues(TChannelValues& values) const;
  // Checked "Use definitions for all devices", only in mode 0 with the
  // expert panel shown.
  bool GetAllDevices() const;
  void SetAllDevices(bool value);
  void SetProfiMode(bool value);
  bool UseDeviceCalib() const;
  bool WriteDevice() const { return FWriteDevice; }
  bool Editable() const { return FEditable; }
  int32_t Mode() const { return FMode; }
  int32_t ChannelCount() const { return FChannelCount; }
  bool RefChannelFixed() const { return FRefChannelFixed; }

  // ---- What the controls do, public for tests ----
  bool OkClick();
  // "Apply  to all channels": the current row's text into every row that
  // takes it.
  void ApplyClick();
  // The title of the "<-" column: every current value into column 1.
  void CopyAllClick();
  // A click into a cell (row 1..ChannelCount); false when the cell cannot be
  // selected.
  bool SelectCell(int32_t row, int32_t column);
  // "Enable Calibration" clicked (its new state is already set).
  void UseDeviceCalibClick();
  // The left-arrow key in column 1 of a row while no editor is open.
  void CopyCurrentKey(int32_t row);

  // Row 1..ChannelCount, column 0..3.
  std::string CellText(int32_t row, int32_t column) const;
  void SetCellText(int32_t row, int32_t column, const std::string& text);
  // The cell accepts typing (row 1..ChannelCount, column 1).
  bool CellEditable(int32_t row) const;

  QTableWidget* Grid() const { return FGrid; }
  QCheckBox* AllDevicesBox() const { return FAllDevices; }
  QCheckBox* UseDeviceCalibBox() const { return FUseDeviceCalib; }
  QWidget* ProfiPanel() const { return FProfiPanel; }
  QWidget* CalibPanel() const { return FCalibPanel; }
  QWidget* ColorPanel() const { return FColorPanel; }
  QPushButton* ApplyButton() const { return FApply; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TNomFreqRow {
    double Value = 0.0;
    double Current = 0.0;
    int32_t Channel = 0;
    TColor Color = 0;
  };

  bool IsFHRChannel(int32_t channel) const;
  bool IsRefRow(int32_t row) const { return FMode == 1 && FRefChannelFixed && row == 1; }
  QTableWidgetItem* Item(int32_t row, int32_t column) const;
  void FillGrid();
  void StyleRow(int32_t row);
  void RewriteValues();
  void FitNomFreqDialog();
  // The Enter key: column 1 converted and written back; false when the text
  // does not convert.
  bool NormaliseCell(int32_t row);

  std::array<TNomFreqRow, 25> FRows{};  // [channel]
  TTavro_SessionItem* FSession = nullptr;
  TTavroSessionItem* FCounterSession = nullptr;
  int32_t FMode = 0;
  int32_t FChannelCount = 24;
  bool FRefChannelFixed = true;
  bool FWriteDevice = false;
  bool FEditable = true;
  bool FFilling = false;

  QWidget* FColorPanel;
  QWidget* FProfiPanel;
  QCheckBox* FAllDevices;
  QWidget* FCalibPanel;
  QCheckBox* FUseDeviceCalib;
  QTableWidget* FGrid;
  QWidget* FBottomPanel;
  QPushButton* FApply;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
