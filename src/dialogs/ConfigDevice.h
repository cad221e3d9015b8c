// The device configuration dialog: shows a counter's stored configuration
// (read by the configuration worker), marks what the operator changes in
// red, checks the inputs, asks about other users of the device and writes
// the change through the worker, with the main window's configuration-write
// action run before (login, closing the device's sessions) and after
// (reopening them with the new name, address or baud rate).
//
// Threads: main thread only. The worker's hand-overs post to this object's
// thread; at most one worker runs, and closing or destroying the dialog stops
// and joins it. Apply is possible only after a successful read, and Config
// takes the new values only after a successful write.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/ConfigDeviceInput.h"
#include "dialogs/HandOver.h"
#include "sessions/ConfigThread.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

namespace zrv {

class TTavroSessionItem;

// What the dialog needs to know of the device (InitSession takes it from the
// session and its source).
struct TConfigDeviceFacts {
  char Letter = 'A';
  bool IsESP = false;
  int32_t FirmwareVersion = 0;
  std::string VersionText;
  int32_t ConnectionType = kConfigCtUSB;
  std::string OpenString;
  std::string ServerAddress;  // data server of a network source
  bool FeatureF = false;      // bit 14 of the device's hardware word
  std::string Unsupported;    // empty, or why the device cannot be configured
};

class TFormConfigDevice : public QDialog {
 public:
  // The main window's configuration-write action: sender this dialog before
  // a write, null after it.
  using TWriteAction = std::function<void(TFormConfigDevice* sender)>;

  explicit TFormConfigDevice(QWidget* parent = nullptr);
  ~TFormConfigDevice() override;

  void SetExpertMode(bool on) { FExpertMode = on; }
  void SetConfigWriteAction(TWriteAction action) { FWriteAction = std::move(action); }
  // Tests: the worker's seams.
  void SetSeams(TConfigSeams seams) { FSeams = std::move(seams); }

  // Prepares the dialog for a counter session and starts the read.
  void InitSession(const std::shared_ptr<TTavroSessionItem>& session);
  // The same with the facts and the counter given (tests).
  void InitDevice(const TConfigDeviceFacts& facts, std::shared_ptr<IConfigCounter> counter);

  // The device label, when the session reported a new device text.
  void ShowDeviceText(const std::string& text);

  // Hot-plug notices of the counter's USB ids (main thread).
  void UsbAttached(uint16_t vid, uint16_t pid);
  void UsbDetached(uint16_t vid, uint16_t pid);

  // ---- What the buttons do, public for tests ----
  void ApplyBtnClick();
  void CloseBtnClick();

  // ---- Read by the configuration-write action ----
  // The source in work while it lives; the dialog never keeps one alive.
  std::shared_ptr<TTavroSessionItem> Session() const { return FSession.lock(); }
  const TConfigDeviceFacts& Facts() const { return FFacts; }
  std::string LoginToken;
  std::string NewUSBName;
  std::string NewIPAddress;
  std::string NewHostName;
  std::string NewBaudRate;

  // ---- State, for tests ----
  const TTavro_FlashVariables& Config() const { return FConfig; }
  bool WorkerRunning() const { return FThread != nullptr; }
  bool ReadOk() const { return FReadOk; }
  uint32_t CheckChanged() const;
  std::string MessageText() const;
  std::string ErrorText() const;
  std::string DeviceText() const;
  const TConfigGroups& Groups() const { return FGroups; }
  QPushButton* ApplyButton() const { return FApply; }
  QLineEdit* IpEdit() const;
  QLineEdit* SubnetEdit() const;
  QLineEdit* GatewayEdit() const;
  QLineEdit* NameEdit() const;
  QLineEdit* CANRxEdit() const { return FCANRx; }
  QLineEdit* BaudRateEdit() const { return FBaud; }
  QLineEdit* PPIOffsetEdit() const { return FPPIOffset; }
  QComboBox* PPIIntervalCombo() const { return FPPIInterval; }
  QRadioButton* StaticIPButton() const { return FStaticIP; }
  bool IsMarked(QWidget* input) const;

  bool eventFilter(QObject* watched, QEvent* event) override;
  // Any way of closing (Close, Esc, the window's frame) stops and joins the worker.
  void done(int result) override;

 private:
  void BuildControls();
  void StartWorker(TConfigTask task, const TTavro_FlashVariables& config);
  void StopWorker();
  void OnDone(const TConfigOutcome& outcome);
  void UpdateDisplay(const TConfigOutcome& outcome);
  void CheckConnectedString(const TConfigOutcome& outcome);
  void ConfigWrite();
  void ConfigWriteDone(const TConfigOutcome& outcome);
  void ShowInputs(const TConfigInputs& in);
  TConfigInputs ReadInputs() const;
  void EnableInputs(bool on);
  void ResetChangeMarks();
  void Mark(QWidget* input, bool on);
  void MarkChanged(QWidget* input);
  void UpdateApply();
  void RestoreInput(QLineEdit* edit);
  void AddMessage(const std::string& text);
  void AddError(const std::string& text);
  void Log(const std::string& text) const;

  std::weak_ptr<TTavroSessionItem> FSession;
  std::shared_ptr<IConfigCounter> FCounter;
  TConfigDeviceFacts FFacts;
  TConfigGroups FGroups;
  TTavro_FlashVariables FConfig;   // as read (or last written)
  TTavro_FlashVariables FPending;  // what Apply decided to write
  bool FReadOk = false;
  bool FExpertMode = false;
  bool FFilling = false;
  TWriteAction FWriteAction;
  TConfigSeams FSeams = TConfigSeams::Default();
  std::shared_ptr<TConfigUsbWait> FUsbWait = std::make_shared<TConfigUsbWait>();
  std::unique_ptr<TConfigThread> FThread;
  // Counts worker starts so a late hand-over of a stopped worker is dropped.
  uint64_t FGeneration = 0;
  // The worker's progress, messages and outcome on their way to this dialog.
  THandOver FHandOver{this};

  QWidget* FColorPanel;
  QLabel* FVersionLabel;
  QLabel* FHWLabel;
  QGroupBox* FCFgbIP;
  QLineEdit* FCFIp;
  QLineEdit* FCFSubnet;
  QLineEdit* FCFGateway;
  QGroupBox* FCFgbNick;
  QLineEdit* FNick;
  QGroupBox* FESPgbIP;
  QLineEdit* FHostName;
  QRadioButton* FDynamicIP;
  QRadioButton* FStaticIP;
  QLineEdit* FESPIp;
  QLineEdit* FESPSubnet;
  QLineEdit* FESPGateway;
  QGroupBox* FESPgbHard;
  QRadioButton* FHardDefault;
  QRadioButton* FHardUser;
  QComboBox* FHardMode;
  QComboBox* FHardInterval;
  QGroupBox* FESPgbSerial;
  QLineEdit* FBaud;
  QGroupBox* FESPgbPPI;
  QCheckBox* FPPIUser;
  QComboBox* FPPIInterval;
  QLineEdit* FPPIOffset;
  QGroupBox* FgbCAN;
  QLineEdit* FCANRx;
  QCheckBox* FCANRxExt;
  QLineEdit* FCANTx;
  QCheckBox* FCANTxExt;
  QProgressBar* FProgress;
  QLabel* FProgressLabel;
  QLabel* FErrorLabel;
  QLabel* FWarningLabel;
  QPushButton* FApply;
  QPushButton* FClose;
};

}  // namespace zrv
