// The connection dialog: what a source is (device type = session type), how
// it is reached (connection type, one page each), the device, port, address
// or file, and the source's user id, transmitted channels, colour and
// friendly name. Created hidden once and reused: the main window fills it
// (SetOpenParams and the setters), shows it modally and after "Ok" reads the
// getters and BuildOpenString. The last inputs are kept in the application
// settings (unprefixed keys "ConnectionType", "UserID", "PortColor",
// "RemoteIP", "LocalDataPort", "RemoteServerIP", "RemoteServerPort",
// "LocalFilename", "FileLoop", "FileWait", "CANNode", "CANChannel",
// "FriendlyName", "USB", "Serial").
//
// Seams: the device enumeration (the source API by default), the host-name
// look-up and the address selection's modal run can be replaced by tests.
// The look-up runs on a worker thread and is given up after a time-out, so
// a slow resolver never freezes the dialog; its worker is joined when the
// dialog goes. Main thread only otherwise.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/OpenStrings.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;

namespace zrv {

class TFormSelectIPFromHost;

// One entry of the device-type list.
struct TSessionTypeEntry {
  std::string Name;
  int32_t Kind = 0;
};

// The units LJM_ListAll found (T4 on any connection).
struct TLabJackDeviceList {
  static constexpr int32_t kSize = 128;
  int32_t ErrorCode = 0;
  int32_t Count = 0;
  std::array<int32_t, kSize> DeviceTypes{};
  std::array<int32_t, kSize> ConnectionTypes{};
  std::array<int32_t, kSize> SerialNumbers{};
  std::array<int32_t, kSize> IPAddresses{};  // most significant byte first
};

// A combo whose list is refilled each time it drops down.
class TRefillCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  void showPopup() override;
};

class TFormConnectionSettings : public QDialog {
 public:
  // The source API's enumeration: failed kinds (0 = all fine), the list
  // ("," between entries) and the error text.
  using TEnumerator = std::function<uint8_t(uint8_t kinds, std::string& list, std::string& errorText)>;
  using THostLookup =
      std::function<std::vector<std::string>(const std::string& host, std::string& errorText)>;
  // Runs the address selection modally; true for "Ok".
  using TRunSelection = std::function<bool(TFormSelectIPFromHost& dialog)>;

  static constexpr uint32_t kAqua = 0xFFFF00;
  static constexpr uint32_t kBlue = 0xFF0000;
  static constexpr uint32_t kRed = 0x0000FF;
  static constexpr int kDefaultLookupTimeoutMs = 5000;
  static constexpr const char* kCaption = "ZRV Connection Settings";

  // The seams are taken before creation runs (null: the program's own).
  explicit TFormConnectionSettings(QWidget* parent = nullptr, TEnumerator enumerator = nullptr,
                                   THostLookup lookup = nullptr,
                                   int lookupTimeoutMs = kDefaultLookupTimeoutMs);
  ~TFormConnectionSettings() override;

  void SetProfiMode(bool on);
  void SetOpenParams(const std::string& openString, int32_t connectionType, uint32_t color,
                     const std::string& friendlyName, int32_t sessionType);
  // After SetOpenParams, for a source the operator adds: it keeps the colour
  // and name it was given whatever page is picked ("Demo Data" would paint
  // it red and name it "Demo QMJ", as the first source already is). The next
  // SetOpenParams ends it.
  void SetNewSource(bool on) { FNewSource = on; }
  int32_t GetSessionType() const;
  std::string GetFriendlyName() const;
  int32_t GetTransmitChannels() const;
  void SetTransmitChannels(int32_t index);
  // Empty or a valid IPv4 address; anything else is ignored.
  void SetIPforPeer(const std::string& address);
  // The peer address for a counter on the network; empty otherwise.
  std::string GetIPforPeer() const;
  uint32_t GetColor() const;
  void SetColor(uint32_t color);
  int32_t ConnectionType() const { return FConnectionType; }

  std::string BuildOpenString() const;
  std::string GetConnectionText() const;
  // The inputs as the open strings see them.
  TOpenStringInputs Inputs() const;

  // ---- Handlers, public so that tests drive them without a screen ----
  void UpdateComboSession(uint32_t mask);
  void SetSessionType(int32_t kind);
  void SetConnectionType(int32_t value);
  void ConnectionTypeClick(int32_t tag);
  // 1 enumeration failed, 2 no CAN device, 3 CAN devices present.
  uint8_t CheckCAN();
  void FillUsbList();
  void FillSerialList();
  void EnumerateLabJack();
  void FillLabJackIPList();
  void FillYDWlist();
  void RefreshClick();
  void DemoClick();
  bool CheckRemoteIP(const std::string& text);
  // A key typed into an address input: true when it was taken.
  bool InputKeyPress(TAddressInput input, char key);
  // Enter and Escape in an address input.
  void InputEnter(TAddressInput input);
  void InputEscape(TAddressInput input);
  // Leaving an address input: true when the focus may go.
  bool InputExit(TAddressInput input);
  // The OK button's work: true when the inputs were accepted (the dialog
  // then closes with OK).
  bool OkClick();
  void SetRunSelection(TRunSelection run) { FRunSelection = std::move(run); }

  // ---- Parts, for the main window and tests ----
  QComboBox* ComboSession() const { return FComboSession; }
  QRadioButton* ConnectionButton(int32_t type) const;
  QStackedWidget* Pages() const { return FPages; }
  QWidget* Page(int32_t type) const;
  TRefillCombo* ComboUSB() const { return FComboUSB; }
  TRefillCombo* ComboSerial() const { return FComboSerial; }
  QLineEdit* BaudRateInput() const { return FBaudRate; }
  QLineEdit* RemoteIP() const { return FRemoteIP; }
  QComboBox* ComboIP() const { return FComboIP; }
  QLabel* LabelRemoteDeviceIP() const { return FLabelRemoteDeviceIP; }
  QLabel* LabelHostToIP() const { return FLabelHostToIP; }
  QLabel* LabelRemoteError() const { return FLabelRemoteError; }
  QGroupBox* DataConnectionGroup() const { return FDataGroup; }
  QLineEdit* LocalDataPort() const { return FLocalDataPort; }
  QLineEdit* IPforPeer() const { return FIPforPeerInput; }
  QLabel* LabelConnectServer() const { return FLabelConnectServer; }
  QLineEdit* RemoteServerIPPort() const { return FRemoteServer; }
  QLineEdit* ArchivePeriod() const { return FArchivePeriod; }
  QLineEdit* LocalFilename() const { return FLocalFilename; }
  QCheckBox* LoopForEver() const { return FLoopForEver; }
  QCheckBox* WaitInterval() const { return FWaitInterval; }
  QLabel* CanLabel() const { return FLabel4; }
  QComboBox* ComboNode() const { return FNode; }
  QComboBox* ComboChannel() const { return FChannel; }
  QComboBox* ComboType() const { return FType; }
  QRadioButton* NoConnectionButton() const { return FNoConnection; }
  QRadioButton* DemoButton() const { return FDemo; }
  QPushButton* RefreshButton() const { return FRefresh; }
  QComboBox* ComboUserID() const { return FComboUserID; }
  QGroupBox* UserIDGroup() const { return FUserIDGroup; }
  QComboBox* ComboChannels() const { return FComboChannels; }
  QCheckBox* ClearTransmitBuffer() const { return FClearTransmitBuffer; }
  QComboBox* ColorBox() const { return FColorBox; }
  QLineEdit* FriendlyName() const { return FFriendlyName; }
  QCheckBox* UseDefaultCalib() const { return FUseDefaultCalib; }
  QCheckBox* Ref20MHz() const { return FRef20MHz; }
  QPushButton* OkButton() const { return FOk; }
  TFormSelectIPFromHost* SelectIPDialog() const { return FSelectIP; }
  const TLabJackDeviceList& LabJackList() const { return *FLabJack; }
  const std::string& HostName() const { return FHostName; }
  const std::string& IPAddress() const { return FIPAddress; }
  const std::string& RemoteError() const { return FRemoteError; }
  uint8_t CanState() const { return FCanState; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TLookup;
  void BuildForm();
  void FormCreate();
  QLineEdit* InputOf(TAddressInput input) const;
  void SetInputColor(QLineEdit* input, uint32_t color);
  void FillCombo(QComboBox* combo, uint8_t kinds, const std::string& stored, const std::string& noneText);
  void SelectEntry(QComboBox* combo, const std::string& text);
  void ShowPage(int32_t type);
  void EnableTypes(std::initializer_list<int32_t> enabled, std::initializer_list<int32_t> disabled);
  void ShowAddressList(bool list);
  void AcceptRemoteIP();
  // Runs the host look-up off the main thread, waiting at most the time-out.
  bool LookupHost(const std::string& host, std::vector<std::string>& list, std::string& errorText);

  TEnumerator FEnumerator;
  THostLookup FHostLookup;
  int FLookupTimeoutMs;
  TRunSelection FRunSelection;
  std::vector<std::unique_ptr<TLookup>> FLookups;  // joined when done and at the end

  uint8_t FCanState = 0;
  std::vector<TSessionTypeEntry> FSessionTypes;
  std::string FHostName;
  std::string FIPAddress;
  std::string FRemoteError;
  std::string FIPforPeer;
  std::string FRemoteServerIP;
  std::string FRemoteServerPort;
  int32_t FConnectionType = 0;
  bool FProfiMode = false;
  bool FNewSource = false;
  std::unique_ptr<TLabJackDeviceList> FLabJack;

  QComboBox* FComboSession = nullptr;
  QPushButton* FRefresh = nullptr;
  QButtonGroup* FTypeButtons = nullptr;
  std::array<QRadioButton*, 9> FTypeButton{};
  QStackedWidget* FPages = nullptr;
  std::array<QWidget*, 9> FPage{};
  TRefillCombo* FComboUSB = nullptr;
  TRefillCombo* FComboSerial = nullptr;
  QLineEdit* FBaudRate = nullptr;
  QLabel* FLabelRemoteDeviceIP = nullptr;
  QLineEdit* FRemoteIP = nullptr;
  QComboBox* FComboIP = nullptr;
  QLabel* FLabelHostToIP = nullptr;
  QLabel* FLabelRemoteError = nullptr;
  QGroupBox* FDataGroup = nullptr;
  QLineEdit* FLocalDataPort = nullptr;
  QLineEdit* FIPforPeerInput = nullptr;
  QLabel* FLabelConnectServer = nullptr;
  QLineEdit* FRemoteServer = nullptr;
  QLabel* FLabelArchivePeriod = nullptr;
  QLineEdit* FArchivePeriod = nullptr;
  QLineEdit* FLocalFilename = nullptr;
  QPushButton* FBrowse = nullptr;
  QCheckBox* FLoopForEver = nullptr;
  QCheckBox* FWaitInterval = nullptr;
  QLabel* FLabel4 = nullptr;
  QComboBox* FNode = nullptr;
  QComboBox* FChannel = nullptr;
  QComboBox* FType = nullptr;
  QRadioButton* FNoConnection = nullptr;
  QRadioButton* FDemo = nullptr;
  QGroupBox* FUserIDGroup = nullptr;
  QComboBox* FComboUserID = nullptr;
  QComboBox* FComboChannels = nullptr;
  QCheckBox* FClearTransmitBuffer = nullptr;
  QComboBox* FColorBox = nullptr;
  QLineEdit* FFriendlyName = nullptr;
  QCheckBox* FUseDefaultCalib = nullptr;
  QCheckBox* FRef20MHz = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FCancel = nullptr;
  TFormSelectIPFromHost* FSelectIP = nullptr;
};

}  // namespace zrv
