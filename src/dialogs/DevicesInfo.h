// The device information dialog: what is known of one physical counter
// (processor, hardware features, IP, mask, MAC, connected users) and the
// program's sources on it; asks the device for its users ("Update") or
// resets it. A mask not known yet is read once per InitDeviceInfo by the
// one-shot session worker; its result is bound to the serial number it was
// started for, so reopening the dialog for another device meanwhile never
// stores one device's mask in another's entry. Main thread only (the
// worker's completion is handed to it).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/HandOver.h"
#include "foundation/Tavro_DeviceInfo.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace zrv {

class TSessionItem;
class TTavroSessionItem;
class TTavroSessionThread;

// "" / "QMJ" / "QMJ2" / "YDW" by peer type.
std::string ProcessorTypeText(TTavro_PeerType type);
// The mask as dotted decimal, most significant byte first; empty for 0.
std::string MaskText(uint32_t value);

class TFormDevicesInfo : public QDialog {
 public:
  // Reports (result, value) of the mask read, from any thread.
  using TMaskDone = std::function<void(uint8_t result, uint32_t value)>;
  // Starts the mask read for session; the default runs TTavroSessionThread.
  using TStartMaskRead = std::function<void(std::shared_ptr<TTavroSessionItem> session, TMaskDone done)>;

  explicit TFormDevicesInfo(QWidget* parent = nullptr);
  ~TFormDevicesInfo() override;

  TStartMaskRead StartMaskRead;

  void InitDeviceInfo(const TTavro_DeviceInfo& info);
  // The users of the entry as the device list holds them now.
  void UpdateUsers();
  void FormShow();
  void RequestUserBtnClick();
  void ResetDeviceBtnClick();

  const TTavro_DeviceInfo& DeviceInfo() const { return FDeviceInfo; }
  bool MaskReadRunning() const { return FMaskReadRunning; }
  QLabel* Label(const std::string& name) const;
  QTableWidget* ListViewSources() const { return FListViewSources; }
  QPushButton* RequestUserBtn() const { return FRequestUserBtn; }
  QPushButton* ResetDeviceBtn() const { return FResetDeviceBtn; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<TTavroSessionItem> SelectedSession() const;
  void MaskReadDone(uint64_t generation, int32_t serial, uint8_t result, uint32_t value);

  TTavro_DeviceInfo FDeviceInfo;
  bool FHasSources = false;
  bool FMaskReadRunning = false;
  uint64_t FGeneration = 0;  // of the InitDeviceInfo a mask read belongs to
  std::vector<std::weak_ptr<TTavroSessionItem>> FRowSessions;
  std::unique_ptr<TTavroSessionThread> FInfoThread;
  // The mask read's outcome on its way from the worker to this dialog.
  THandOver FHandOver{this};
  QLabel* FLabelPeerType;
  QLabel* FLabelHardwareFeatures;
  QLabel* FLabelIPaddress;
  QLabel* FLabelIPMask;
  QLabel* FLabelMAC;
  std::array<QLabel*, 4> FUserLabels{};
  QLabel* FLabelReqUser;
  QPushButton* FRequestUserBtn;
  QTableWidget* FListViewSources;
  QPushButton* FResetDeviceBtn;
};

}  // namespace zrv
