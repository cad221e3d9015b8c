// The info window of one source: a small tool window (not a view) that the
// main window keeps per source. It shows the source's state (sync time, lost
// values, user id, card counts) and offers its most used settings in panels
// 1..7: measurement mode, interval (trimmed to the device's rates),
// scrambler, log files (and the debug files in expert mode), Allan restart
// and clear, PPI control with its offset; below them the sync toggle, the
// re-centre button and "Show all" / "Show less".
//
// The window never talks to the device. Every control executes one of the
// actions the main window built for the source's menu; a request is shown
// by a red label until the main window confirms it through a Set...
// operation or reverts it through CmdFailed. Executing an action emits its
// triggered signal with its current check state and never toggles it: the
// check marks follow the confirmed state. The panels' rules and texts are
// Qt-free (InfoWinBase.h).
//
// Settings under "Info_" + index + "_": "Left", "Top", "Panel_1" ..
// "Panel_7". The user cannot close the window (the main window shows and
// hides it); its height stays what the layout gives. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/App_Settings.h"
#include "views/ChildWinBase.h"
#include "views/InfoWinBase.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zrv {

class TMultiSampler;

class TInfoChild : public QWidget {
 public:
  static constexpr int32_t kDesignWidth = 165;
  static constexpr int32_t kDesignHeight = 604;
  // The label colours of a pending request and of a confirmed state; the
  // sync toggle's colour while a re-sync is pending ($99FFFF).
  static const QColor kPendingColor;
  static const QColor kSyncPendingColor;

  // The point the default places hang from: the main window's right edge
  // and one pixel below the status form under it. Set once at start-up.
  static TInfoPoint Anchor;

  // Builds the window for session (expert: the program runs in expert
  // mode), trims the intervals, binds the session and lays it out.
  static std::unique_ptr<TInfoChild> CreateChild(std::shared_ptr<TSessionItem> session, bool expert);
  TInfoChild(std::shared_ptr<TSessionItem> session, bool expert);
  ~TInfoChild() override;

  // ---- What the main window supplies ----
  // TMainForm.LogDefinitionClick with a log box's Tag.
  std::function<void(int32_t tag)> OnLogDefinitionClick;
  // TMainForm.DebugEnable(source index, debug level, stream level, test reports).
  std::function<void(int32_t index, int32_t debug, int32_t stream, bool test)> OnDebugEnable;
  // The system beep by default (a rejected key in the offset edit).
  std::function<void()> Beep;
  // The engine whose log definitions get a box each (UpdateLogging).
  void SetMultiSampler(TMultiSampler* sampler) { FMultiSampler = sampler; }
  // The Window-menu entry of this window; owned and freed with the window.
  void SetWindowMenuItem(QAction* item);

  // ---- Operations the main window calls ----
  void UpdateSession();
  void UpdateLogging();
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  void SetDebugOptions(int32_t debugIndex, int32_t streamIndex, bool testReports);
  // Ids outside 1..7 or without a panel are ignored.
  void ShowPanel(int32_t id, bool visible);
  void UpdateStatusText();
  void SetMode(int32_t mode);
  void SetRateIndex(int32_t rateIndex);
  void SetReSync();
  void SetPPIindex(int32_t index);
  void SetScramblerIndex(int32_t index);
  void CmdFailed();
  int16_t GetPPIoffset() const { return FPPIoffset; }

  // ---- Actions of the source's menu (owned by the main window) ----
  // 2 re-centre, 3 sync enable, 4 show debug, 5 show statistics.
  void SetSourceAction(int32_t kind, QAction* action);
  // 1 Allan restart, 2 Allan clear.
  void SetAllanAction(int32_t kind, QAction* action);
  void SetModeAction(int32_t mode, QAction* action);
  void SetRateAction(int32_t rateIndex, QAction* action);
  void SetScramblerAction(int32_t code, QAction* action);
  void SetPPIAction(QAction* action);
  void SetShowPanelAction(int32_t id, QAction* action);

  // ---- Layout ----
  void UpdatePanels();
  void ReArrangePanels();

  // ---- Readers ----
  const std::string& GetDebugName() const { return FDebugName; }
  std::string Caption() const;
  const std::shared_ptr<TSessionItem>& GetSession() const { return FBase.Session; }
  uint8_t SessionKind() const { return FBase.SessionKind; }
  bool PpiAvailable() const { return FPpiAvailable; }
  bool AllanShown() const { return FAllanShown; }
  int32_t VisiblePanelCount() const { return FVisiblePanelCount; }
  int32_t RateIndexOffset() const { return FRateIndexOffset; }
  int32_t CurrentMode() const { return FCurrentMode; }
  int32_t ComboRateIndex() const { return FComboRateIndex; }
  int32_t FreezedHeight() const { return FFreezedHeight; }
  const std::string& SettingsPrefix() const { return FSettingsPrefix; }
  // The panel of id 1..7; null where the source has none.
  QFrame* Panel(int32_t id) const;
  // Whether a label shows a pending request (red).
  static bool IsPending(const QWidget* label);
  QFrame* PanelIntern() const { return FPanelIntern; }
  QFrame* PanelStatus() const { return FPanelStatus; }
  QComboBox* ComboMode() const { return FComboMode; }
  QComboBox* ComboRate() const { return FComboRate; }
  QLabel* LabelMode() const { return FLabelMode; }
  QLabel* LabelRate() const { return FLabelRate; }
  QLabel* LabelScrambler() const { return FLabelScrambler; }
  QLabel* LabelPPI() const { return FLabelPPI; }
  QLabel* LabelNoLogs() const { return FLabelNoLogs; }
  QLabel* LabelStatus() const { return FLabelStatus; }
  QLabel* LabelStatus2() const { return FLabelStatus2; }
  QRadioButton* ScramblerButton(int32_t index) const {
    return FScrambler[static_cast<std::size_t>(index % 3)];
  }
  QCheckBox* CbUsePPI() const { return FCbUsePPI; }
  QLineEdit* PPIoffsetInput() const { return FPPIoffsetInput; }
  QPushButton* BtnPlus() const { return FBtnPlus; }
  QPushButton* BtnMinus() const { return FBtnMinus; }
  QPushButton* SyncEnableBox() const { return FSyncEnableBox; }
  QPushButton* BtnReCenter() const { return FBtnReCenter; }
  QPushButton* BtnShow() const { return FBtnShow; }
  int32_t BtnShowTag() const { return FShowTag; }
  QPushButton* BtnAllanRestart() const { return FBtnAllanRestart; }
  QPushButton* BtnAllanClear() const { return FBtnAllanClear; }
  QPushButton* ShowDebugBtn() const { return FShowDebugBtn; }
  QPushButton* ShowStatisticsBtn() const { return FShowStatisticsBtn; }
  QWidget* SubPanelLogging() const { return FSubPanelLogging; }
  QWidget* SubPanelLoggingDebug() const { return FSubPanelLoggingDebug; }
  // Debug radio group g (0 RgDebug, 1 RgStream), item 0..2.
  QRadioButton* DebugRadio(int32_t group, int32_t item) const;
  QCheckBox* CbTestReports() const { return FCbTestReports; }
  std::vector<QCheckBox*> LogBoxes() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPanels();
  QFrame* NewPanel(int32_t id, const char* name, int32_t height);
  void Debug(const std::string& text) const;
  void DebugError(const std::string& text) const;
  // The form's own handlers.
  void ComboModeChange(int32_t entry);
  void ComboRateChange(int32_t entry);
  void ScramblerClick(int32_t code);
  // The PPI box's click: wantChecked is the state asked for.
  void PPIClick(bool wantChecked);
  void PPIStep(int32_t delta);
  // True when the key was handled here (dropped or consumed).
  bool PPIoffsetInputKeyPress(QKeyEvent* event);
  void SyncEnableBoxChange(bool checked);
  void BtnShowClick();
  void DebugOptionClick(int32_t group, int32_t item);
  void LogClick(int32_t tag);
  // Links a button to an action: caption, hint and enabled state follow it,
  // a click executes it.
  void LinkButton(QAbstractButton* button, QPointer<QAction>& slot, QAction* action);
  void MirrorAction(QAbstractButton* button, QAction* action);
  void FitExpertCaption(QAbstractButton* button);
  static constexpr double kMinExpertCaptionSize = 5.0;  // points
  void ShowPPIoffset();
  void SetEditColor(bool red);
  bool PanelAllowed(int32_t id) const;
  void UncheckScramblerButtons();
  template <class F>
  void Guarded(const char* what, F&& handler);

  std::string FDebugName;
  bool FExpert = false;
  TBaseInfo FBase;
  bool FPpiAvailable = false;
  std::array<QFrame*, 8> FPanels{};        // [id] registered panels (null where none)
  std::array<QFrame*, 8> FPanelWidgets{};  // [id] every panel that was built
  std::array<int32_t, 8> FPanelHeights{};
  std::array<bool, 8> FWanted{};  // [id] the operator's choice (settings, show-panel actions)
  bool FAllanShown = true;
  int32_t FVisiblePanelCount = 7;
  bool FUpdating = false;
  bool FComboClosedUp = false;
  int32_t FRateIndexOffset = 0;
  TInfoRateEntries FRates;
  int32_t FCurrentMode = -1;
  int32_t FComboRateIndex = -1;
  int32_t FScramblerIndex = -1;
  int16_t FPPIoffset = 0;
  int32_t FFreezedHeight = 0;
  int32_t FShowTag = 0;
  std::array<QPointer<QAction>, kInfoModeCount> FModeActions;
  std::array<QPointer<QAction>, kInfoRateCount> FRateActions;
  std::array<QPointer<QAction>, kInfoScramblerActions> FScramblerActions;
  std::array<QPointer<QAction>, 8> FShowPanelActions;
  QPointer<QAction> FSyncEnableAction;
  QPointer<QAction> FReCenterAction;
  QPointer<QAction> FShowDebugAction;
  QPointer<QAction> FShowStatisticsAction;
  QPointer<QAction> FAllanRestartAction;
  QPointer<QAction> FAllanClearAction;
  QPointer<QAction> FPPIAction;
  QPointer<QAction> FWindowMenuItem;
  std::map<QAbstractButton*, QMetaObject::Connection> FLinks;
  std::string FSettingsPrefix;
  TMultiSampler* FMultiSampler = nullptr;

  QFrame* FPanelIntern = nullptr;
  QPushButton* FShowStatisticsBtn = nullptr;
  QPushButton* FShowDebugBtn = nullptr;
  QLabel* FLabelMode = nullptr;
  QComboBox* FComboMode = nullptr;
  QLabel* FLabelRate = nullptr;
  QComboBox* FComboRate = nullptr;
  QLabel* FLabelScrambler = nullptr;
  std::array<QRadioButton*, 3> FScrambler{};
  QLabel* FLabelLogging = nullptr;
  QWidget* FSubPanelLogging = nullptr;
  QLabel* FLabelNoLogs = nullptr;
  QWidget* FSubPanelLoggingDebug = nullptr;
  std::array<std::array<QRadioButton*, 3>, 2> FDebugRadios{};
  QCheckBox* FCbTestReports = nullptr;
  QLabel* FLabelAllan = nullptr;
  QPushButton* FBtnAllanRestart = nullptr;
  QPushButton* FBtnAllanClear = nullptr;
  QLabel* FLabelPPI = nullptr;
  QCheckBox* FCbUsePPI = nullptr;
  QLabel* FLabelPPIoffset = nullptr;
  QPushButton* FBtnMinus = nullptr;
  QLineEdit* FPPIoffsetInput = nullptr;
  QPushButton* FBtnPlus = nullptr;
  QPushButton* FSyncEnableBox = nullptr;
  QPushButton* FBtnReCenter = nullptr;
  QPushButton* FBtnShow = nullptr;
  QFrame* FPanelStatus = nullptr;
  QLabel* FLabelStatus = nullptr;
  QLabel* FLabelStatus2 = nullptr;
};

}  // namespace zrv
