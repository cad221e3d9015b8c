// The graphic window: the values of the channels of one source drawn as a
// sweeping time plot on the strip chart, like an oscilloscope in sweep mode;
// a second source may share the time base on the right axis. What a base
// shows per channel is its graphic mode (GraphicModes.h); every channel has
// its own 1-2-5 scale and centre, one selected channel per base gives the
// axis its scale, and the range buttons, centre functions and the channel
// selectors change them.
//
// The sweep itself (ring positions, the display tick, redraw, clearing,
// resizes) is TGraphicModel (GraphicModel.h), Qt-free; this class owns the
// controls, binds the bases to their sources, applies modes, scales and
// settings and feeds the model. The centre dialogs come through
// GraphCenterDialogs() (GraphicCenter.h).
//
// Files: GraphicWinForm.cpp (the controls and their events), GraphicWin.cpp
// (creation, modes, captions, source changes, display tick, resize),
// GraphicWinScales.cpp (scales, range buttons, centring, selector events,
// sensor signals, settings), GraphicWinTools.cpp (the second source, the
// persistence dialog and the image export). The persistence dialog comes
// through GraphPersistDialog() (GraphicPersistDialog.h), the save dialog of
// the export through GraphicSaveDialog() (GraphicExport.h). Main thread only.
#pragma once

#include <QObject>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/ChildWin.h"
#include "views/GraphicModel.h"
#include "views/GraphicModes.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace zrv {

class TTavro_Plot;
class TTavro_Channels;

class TGraphicChild : public TMDIChild {
 public:
  TGraphicChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);
  ~TGraphicChild() override;

  // ---- Published properties ----
  TGraphicMode GraphicMode() const { return Model->Info(1).Mode; }
  TGraphicMode GraphicModeRight() const { return Model->Info(2).Mode; }
  bool AdjustWidth256() const;
  void SetAdjustWidth256(bool on);

  // ---- New virtual operations ----
  virtual void SetGraphicMode(TGraphicMode mode);
  virtual void SetGraphicModeRight(TGraphicMode mode);
  // The active base's mode name, behind "[L: F] " (dialog captions).
  virtual std::string GetGraphicModeName();
  virtual std::string GetGraphicModeCaption(int32_t base);

  // ---- Overrides of the view base ----
  void SetSecondSession(std::shared_ptr<TSessionItem> session) override;
  void ChannelCount() override;
  void ChannelCount2nd() override;
  void DataReset() override;
  bool IsVKPBase(int32_t base) override;
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void UpdateCaption() override;
  void UpdateDisplay() override;
  void UpdateOptions(int32_t flags) override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;
  void FormResize() override;
  void FormClose() override;

  // ---- Operations of the main window ----
  void SetIntervalMs(int32_t intervalMs);
  void PhaseDiffResetted();
  void ShowCenterDialog();
  void ClearGraph();
  // Base, channel (-1 = all).
  void ClearPersist(int32_t base, int32_t channel);

  // ---- Scales, centring, selection, signals, settings ----
  void SetUnitsPerDiv(int32_t base, double value);
  void UpdatePlotScales();
  void DoRange(int32_t diff, int32_t faktor);
  void CenterCounter(int32_t base, bool immediate);
  void CenterSensor();
  void SetSensorCenter(int32_t offsetDiv, double avgValue);
  void SetSignalIndex(int32_t base, int32_t value);
  void ReadDeviceDefaults(int32_t base);
  void ReadDeviceUnitName(int32_t base);
  void SaveScale(int32_t base);
  void SaveSelected();
  void SetChannelEnabledActive(int32_t channel, bool on);
  void SetChannelPersistActive(int32_t channel, bool on);

  // ---- Handlers ----
  void ButtonClick(QObject* sender);
  void ButtonRangeClick(QObject* sender);
  void BtnCenterClick();
  void HorizontalScaleClick(QObject* sender);
  void ChannelEnabled(TTavro_Channels* sender, int32_t channel, bool enabled);
  void ChannelSelected(TTavro_Channels* sender, int32_t channel);
  void ChannelsMouseMove(TTavro_Channels* sender, int32_t x, int32_t y);
  void ChannelsPersistEnabled(TTavro_Channels* sender, int32_t channel, bool enabled);
  void GrafikDrawMeasurement();

  // ---- State, for the main window and tests ----
  TGraphicModel& GetModel() { return *Model; }
  TTavro_Plot* GetPlot() const { return Grafik; }
  TTavro_Channels* GetLeftChannels() const { return LeftChannels; }
  TTavro_Channels* GetRightChannels() const { return RightChannels; }
  const std::string& GetImageName() const { return ImageName; }
  int32_t GetActiveBase() const { return FBaseIndex; }
  int32_t GetIntervalMs() const { return IntervalMs; }
  THorizontalScale GetHScale() const { return Model->HScale; }
  int32_t GetLinuxSpecial() const { return FLinuxSpecial; }
  QPushButton* Button(const std::string& name) const;
  QRadioButton* Radio(int32_t hs) const;
  QLabel* GetLabel1() const { return Label1; }
  QLabel* GetLabel2() const { return Label2; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Debug lines of the window in its own area (GraphicChild); the base's
  // lines stay in ChildWin.
  void Debug(const std::string& text) const;
  // Persistence buffers of a base, the persistence dialog and the image
  // export: hooks of the persistence envelope and the export.
  virtual void CheckPersistBuffer(int32_t base);
  // The comparison of two counter sources before the tick (second source).
  virtual void CheckSerialNumbers();
  // Compares the serial numbers of two counter sources once both are known;
  // where: the debug line's operation.
  bool CompareSerialNumbers(const std::string& where);
  virtual void ShowPersistDialog();
  virtual void SaveImage();
  // Applies a mode to a base: store, availability, default scales, units.
  void ApplyMode(int32_t base, TGraphicMode mode);
  void CloseSelf(const std::string& why);
  bool HasSource(int32_t base) const { return Model->Info(base).Binding.Session != nullptr; }
  bool IsSensorBase(int32_t base) const { return Model->Info(base).Binding.SensorSession != nullptr; }
  bool IsTavroBase(int32_t base) const { return Model->Info(base).Binding.TavroSession != nullptr; }
  bool IsAverage(int32_t base) const;
  // The selector of a base (left for 1, right for 2).
  TTavro_Channels* Selector(int32_t base) const { return base == 2 ? RightChannels : LeftChannels; }
  // SelectedChannel the selector of base shows: the selection for a sensor,
  // else -1 (whole set) with a second source and 0 without.
  int32_t SelectorMark(int32_t base) const;
  void ResetSelectorMarks(int32_t activeBase);
  void SetLabelColors(TTavro_Channels* selector, int32_t base);
  void GuardedHandler(const char* what, const std::function<void()>& handler);

  std::unique_ptr<IGraphPlot> PlotBridge;
  std::unique_ptr<IGraphChannels> ChannelsBridge;
  std::unique_ptr<TGraphicModel> Model;

  QWidget* TopPanel = nullptr;
  QWidget* ColorPanel = nullptr;
  QWidget* ColorPanel2 = nullptr;
  QWidget* LeftPanel = nullptr;
  QWidget* RightPanel = nullptr;
  TTavro_Channels* LeftChannels = nullptr;
  TTavro_Channels* RightChannels = nullptr;
  TTavro_Plot* Grafik = nullptr;
  QWidget* BottomPanelLeft = nullptr;
  QWidget* BottomPanelRight = nullptr;
  QWidget* HorzRangePanel = nullptr;
  QPushButton* BtnGraphClear = nullptr;
  QPushButton* BtnSaveImage = nullptr;
  QPushButton* BtnCenter = nullptr;
  QPushButton* BtnGraphPersist = nullptr;
  QPushButton* BtnRange_mm = nullptr;
  QPushButton* BtnRange_m = nullptr;
  QPushButton* BtnRange_p = nullptr;
  QPushButton* BtnRange_pp = nullptr;
  QRadioButton* Radio1 = nullptr;
  QRadioButton* RadioShort = nullptr;
  QRadioButton* RadioLong = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;

  int32_t FLinuxSpecial = 0;
  // What the first of those ticks did: the corner's shift (x, y) and the growth (width, height).
  QRect FLinuxStep;
  std::string ImageName;
  int32_t IntervalMs = 0;
};

}  // namespace zrv
