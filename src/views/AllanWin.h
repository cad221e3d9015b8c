// The Allan window: the running Allan deviation of one counter source on the
// Allan plot, one curve per enabled channel, of one of three kinds (0
// frequency, 1 phase residual, 2 phase difference), with an automatic or
// manual decade scale, a per-channel min/max envelope (selector: off -> on ->
// on with envelope), a restart of the calculation and the ADEV export (a JPEG
// of the plot and a text table of the values in the log root folder).
//
// The counter store computes the deviations on the report thread; the window
// reads them on the display tick (UpdateDisplay) and redraws only when the
// store's per-tau update counts changed, or after a change of channels,
// envelopes, kind or interval, or a new picture of the plot cleared the
// remembered counts. It holds no lock across store calls.
//
// Settings under the view's prefix: "ScaleMin", "ScaleMax", "Scale",
// "AllanMode". Rules free of Qt live in AllanWinBase.h. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "views/AllanWinBase.h"
#include "views/ChildWin.h"

class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace zrv {

class TTavro_AllanPlot;
class TTavro_Channels;
class TTavro_DataManagement;

class TAllanChild : public TMDIChild {
 public:
  TAllanChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);
  ~TAllanChild() override;

  // ---- Overrides of the base ----
  void DataReset() override;
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void UpdateCaption() override;
  // Throws what a step threw, after its debug line (the display timer
  // reports it).
  void UpdateDisplay() override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;

  // ---- Own operations ----
  uint8_t AllanMode() const { return FAllanMode; }
  // Modes outside 0..2 are ignored.
  void SetAllanMode(uint8_t mode);
  void SetIntervalMs(int32_t intervalMs);
  void DrawChannels(int32_t count);
  // The ADEV export; a failure ends in the debug log and an error box.
  void SaveAllanImage();

  // ---- Handlers (public for tests, as the form's published ones) ----
  void ScaleClick(bool manual);
  // The up-down's new value; false when refused (the up-down keeps its value).
  bool UpDownChanging(bool top, int32_t newValue);
  void PersistClick();
  void ClearPersistClick();
  void RestartClick();
  // The hint of the selector at a pixel of it: the name of the channel of
  // the cell there (the selector's own cell-to-channel mapping), empty
  // outside the cells.
  std::string ChannelHint(int32_t x, int32_t y) const;

  // ---- Parts, for tests ----
  TTavro_AllanPlot* Grafik() const { return FGrafik; }
  TTavro_Channels* Channels() const { return FChannels; }
  QSpinBox* MaxUpDown() const { return FMaxUpDown; }
  QSpinBox* MinUpDown() const { return FMinUpDown; }
  QRadioButton* AutoButton() const { return FRbAuto; }
  QRadioButton* ManualButton() const { return FRbManual; }
  QGroupBox* ScaleBox() const { return FGbScale; }
  const std::string& TauCountString() const { return FTauCountString; }
  bool PersistOn() const { return FPersistOn; }
  const std::string& AllanModeError() const { return FAllanModeError; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ADebug(const std::string& text) const;
  void ADebugError(const std::string& text) const;
  TMeasureType Kind() const { return static_cast<TMeasureType>(FAllanMode); }
  void CloseLater(const std::string& why);
  void OnSpinValueChanged(bool top, int32_t value);

  uint8_t FAllanMode = 0;
  std::string FAllanModeError;
  std::shared_ptr<TTavro_DataManagement> FTavroData;
  bool FUpdatingScale = false;
  std::string FTauCountString;
  bool FPersistOn = false;
  int32_t FScaleBoxWidth = 0;

  QWidget* FColorPanel = nullptr;
  QWidget* FLeftPanel = nullptr;
  TTavro_Channels* FChannels = nullptr;
  TTavro_AllanPlot* FGrafik = nullptr;
  QWidget* FBottomPanel = nullptr;
  QGroupBox* FGbScale = nullptr;
  QRadioButton* FRbAuto = nullptr;
  QRadioButton* FRbManual = nullptr;
  QSpinBox* FMaxUpDown = nullptr;
  QSpinBox* FMinUpDown = nullptr;
  int32_t FMaxPosition = -10;  // the up-downs' accepted positions
  int32_t FMinPosition = -10;
  QGroupBox* FGbPersist = nullptr;
  QPushButton* FBtnPersist = nullptr;
  QPushButton* FBtnClearPersist = nullptr;
  QGroupBox* FGbSave = nullptr;
  QPushButton* FBtnSave = nullptr;
  QPushButton* FBtnRestart = nullptr;
};

}  // namespace zrv
