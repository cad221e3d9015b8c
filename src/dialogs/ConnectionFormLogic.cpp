// The connection dialog's handlers: device types, connection types, device
// lists, the address checks, the open strings and "Ok".
#include <fmt/format.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include "dialogs/ConnectionForm.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/OpenStrings.h"
#include "dialogs/SelectIPFromHost.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/LabJack_Library.h"

namespace zrv {

namespace {

using namespace open_string_types;

// Bit flags for the enumerator's kinds argument, so several kinds could share one call. Its return
// value uses the same idea: non-zero means that something failed, 0 that the list can be used as
// it stands.
enum : uint8_t { kEnumSerial = 1, kEnumUsb = 2, kEnumCan = 4, kEnumYDW = 8 };
// Device and connection codes of the LabJack LJM library, compared with what LJM_ListAll writes
// into the list.
constexpr int32_t kLabJackT4 = 4;
constexpr int32_t kLabJackUSB = 1;
constexpr int32_t kLabJackEthernet = 3;
constexpr int kUserInput = dbgUserInput;

// The settings object may be absent. A write is then dropped silently and the dialog goes on
// working from its widgets and members.
void WriteString(const char* key, const std::string& value) {
  if (const auto settings = GetZRVSettings()) settings->WriteString(key, value);
}
void WriteInteger(const char* key, int32_t value) {
  if (const auto settings = GetZRVSettings()) settings->WriteInteger(key, value);
}
void WriteBool(const char* key, bool value) {
  if (const auto settings = GetZRVSettings()) settings->WriteBool(key, value);
}
// Gives an empty string both for a key without a value and for absent settings. The list fillers
// read an empty result as "nothing remembered".
std::string ReadString(const char* key) {
  const auto settings = GetZRVSettings();
  return settings ? settings->ReadString(key, "") : std::string();
}

// Cuts at commas, trims blanks and drops entries that are blank throughout: "COM3, ,COM4 " gives
// "COM3" and "COM4". An empty list gives no entry, which callers rely on when they test for "no
// devices".
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  // The comparison includes the end position, so a trailing comma leads to one last empty piece,
  // which is dropped, and not to an out-of-range substr.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = entry.find_first_not_of(' ');
    if (first != std::string::npos)
      entries.push_back(entry.substr(first, entry.find_last_not_of(' ') - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

std::string DottedAddress(int32_t address) {
  const auto a = static_cast<uint32_t>(address);
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace

// ---- Device types ----

void TFormConnectionSettings::UpdateComboSession(uint32_t mask) {
  // Bit n of the mask stands for session kind n. LabJack is kind 2, so clearing the value 4
  // removes it from the list when its library is not loaded.
  if (!LabJackLibraryLoaded()) {
    Debug(kUserInput,
          "TFormConnectionSettings.UpdateComboSession: LabJack Library missing -> NO LabJack sessions");
    mask &= ~uint32_t{4};
  }
  FComboSession->clear();
  // The kind travels as item data because the position in the list depends on the mask. With mask
  // 0x5 the list can hold kinds 0 and 2, and kind 2 may then sit at index 1.
  for (const TSessionTypeEntry& entry : FSessionTypes)
    if (mask & (1u << entry.Kind)) FComboSession->addItem(ToQ(entry.Name), entry.Kind);
  FComboSession->setCurrentIndex(0);
}

// Reads the kind from the item data, not from the index. An empty combo yields 0, the same value
// as the first kind, so callers need no special case.
int32_t TFormConnectionSettings::GetSessionType() const {
  return FComboSession->currentIndex() < 0 ? 0 : FComboSession->currentData().toInt();
}

// Types named in neither list keep their state. The CAN button relies on this for kind 0, since
// CheckCAN decides about it separately.
void TFormConnectionSettings::EnableTypes(std::initializer_list<int32_t> enabled,
                                          std::initializer_list<int32_t> disabled) {
  for (int32_t type : enabled) FTypeButton[type]->setEnabled(true);
  for (int32_t type : disabled) FTypeButton[type]->setEnabled(false);
}

// The typed address and the address list exclude each other. OkClick later uses the visibility of
// the typed input to decide whether it must be checked.
void TFormConnectionSettings::ShowAddressList(bool list) {
  FComboIP->setVisible(list);
  FRemoteIP->setVisible(!list);
}

// Selects the kind in the combo, then adapts the visible parts, permitted connection types,
// default colour and device lists to it. Kind 3 is treated as kind 0. It may replace the colour
// and the connection type, so a caller with values of its own has to set them afterwards, as
// SetOpenParams does.
void TFormConnectionSettings::SetSessionType(int32_t kind) {
  FLabelRemoteError->clear();
  if (kind == 3) kind = 0;
  const int found = FComboSession->findData(kind);
  if (found >= 0) {
    FComboSession->setCurrentIndex(found);
  } else {
    // A kind that the mask left out of the combo falls back to the first entry, and the log names
    // the kind actually chosen.
    FComboSession->setCurrentIndex(0);
    DebugError(kUserInput,
               fmt::format("TFormConnectionSettings.SetSessionType: {} failed -> switch to type {}", kind,
                           GetSessionType()));
  }
  // Read back from the combo because the fallback may have picked another kind. Everything below
  // must match what the operator sees, not what was asked for.
  kind = GetSessionType();
  // Visible for the two kinds that RefreshClick can enumerate again.
  FRefresh->setVisible(kind == 2 || kind == 4);
  FUserIDGroup->setVisible(kind == 0);
  FClearTransmitBuffer->setVisible(kind == 0);
  FUseDefaultCalib->setVisible(kind == 0);
  FDataGroup->setVisible(kind == 0);
  FRef20MHz->setVisible(kind == 0 && FProfiMode);
  // The neutral text is set first and kind 0 replaces it, so a switch away from kind 0 does not
  // leave the host-name wording behind.
  FLabelRemoteDeviceIP->setText("Device IP:");
  switch (kind) {
    case 0:
      FLabelRemoteDeviceIP->setText("Device IP or QMJ2 host name:");
      SetColor(kAqua);
      EnableTypes({kUSB, kSerial, kTCPServer, kNetwork, kFile, kDemoNone}, {});
      ShowAddressList(false);
      FIPforPeerInput->setText(ToQ(FIPforPeer));
      FillUsbList();
      break;
    case 1:
      SetConnectionType(kNetwork);
      SetColor(kBlue);
      EnableTypes({kNetwork, kDemoNone}, {kUSB, kSerial, kTCPServer, kFile});
      ShowAddressList(false);
      break;
    case 2:
      // A list that already holds units is reused, while an empty one is searched for again on
      // each selection. The search has to come before FillUsbList, which takes its serial numbers
      // from this list.
      if (FLabJack->Count == 0) EnumerateLabJack();
      SetConnectionType(kNetwork);
      EnableTypes({kUSB, kNetwork}, {kSerial, kTCPServer, kFile, kDemoNone});
      ShowAddressList(true);
      FillUsbList();
      break;
    case 3:
      EnableTypes({kUSB, kNetwork}, {kTCPServer, kSerial, kFile, kDemoNone});
      FillUsbList();
      SetConnectionType(FComboUSB->count() > 0 ? kUSB : kNetwork);
      break;
    case 4:
      EnableTypes({kNetwork}, {kUSB, kSerial, kCAN, kTCPServer, kArchive, kFile, kDemoNone});
      ShowAddressList(true);
      FillYDWlist();
      FTypeButton[kNetwork]->setChecked(true);
      break;
    default:
      break;
  }
}

// ---- Connection types ----

void TFormConnectionSettings::SetConnectionType(int32_t value) {
  const int32_t session = GetSessionType();
  // Values outside 0 to 8 fall back to a default per session kind: 12 becomes USB for kind 0 and
  // the network for the others. The range check also protects the nine-element button array that
  // is indexed below.
  if (value > 8 || value < 0) value = session != 0 ? kNetwork : kUSB;
  if (value == 7) value = kUSB;
  // These limits run after the general fallback so that they have the last word. Kind 4 ends on
  // the network whatever was asked for, and kind 2 turns a demo type into the network.
  if (session == 4) value = kNetwork;
  if (session == 2 && value == kDemoNone) value = kNetwork;
  if (session == 3 && value != kUSB && value != kNetwork) value = kNetwork;
  FConnectionType = value;
  WriteInteger("ConnectionType", value);
  QRadioButton* button = FTypeButton[kUSB];
  switch (value) {
    case kSerial:
    case kNetwork:
    case kFile:
    case kCAN:
    case kDemoNone:
      button = FTypeButton[value];
      break;
    // The TCP server and its archive share one radio button.
    case kTCPServer:
    case kArchive:
      button = FTypeButton[kTCPServer];
      break;
    default:
      break;
  }
  // Qt's setChecked does not emit clicked, so the handler is called directly. If the button is
  // already checked, the handler is skipped and the page and enabled states stay as they are. The
  // button ids must equal the connection types, because the id is passed on as the tag.
  if (!button->isChecked()) {
    button->setChecked(true);
    ConnectionTypeClick(FTypeButtons->id(button));
  }
}

// Makes the given type current: stores it, enables the inputs that belong to it, refreshes the CAN
// state, adjusts demo colour and name, and shows the page. The tag is taken as it is, without the
// limits that SetConnectionType applies.
void TFormConnectionSettings::ConnectionTypeClick(int32_t tag) {
  FConnectionType = tag;
  WriteInteger("ConnectionType", tag);
  FComboUSB->setEnabled(tag == kUSB);
  FComboSerial->setEnabled(tag == kSerial);
  FRemoteIP->setEnabled(tag == kNetwork);
  FLocalDataPort->setEnabled(tag == kNetwork);
  FRemoteServer->setEnabled(tag == kTCPServer || tag == kArchive);
  FLabelConnectServer->setText(tag == kArchive ? "Connect to TCP server archive" : "Connect to TCP server");
  for (QWidget* w : std::initializer_list<QWidget*>{FLoopForEver, FWaitInterval, FLocalFilename, FBrowse})
    w->setEnabled(tag == kFile);
  if (tag == kFile) FClearTransmitBuffer->setChecked(false);
  // The CAN enumeration runs on each change of type, not just for CAN, and OkClick later relies on
  // the stored state. CheckCAN enables the three CAN combos whenever a device is present, so the
  // loop below must follow it to restrict them to the CAN type.
  FCanState = CheckCAN();
  for (QWidget* w : std::initializer_list<QWidget*>{FNode, FChannel, FType})
    w->setEnabled(FCanState == 3 && tag == kCAN);
  FLabelArchivePeriod->setVisible(tag == kArchive);
  FArchivePeriod->setVisible(tag == kArchive);
  // Choosing demo data paints the source red and renames it. Any other choice, including the demo
  // page with "No Connection", takes those marks back: red becomes aqua and "Demo QMJ" becomes
  // "QMJ". This also hits a source that was red by choice, which is why SetOpenParams sets the
  // colour again afterwards.
  if (tag == kDemoNone && FDemo->isChecked()) {
    DemoClick();
  } else if (!FNewSource) {
    if (GetColor() == kRed) SetColor(kAqua);
    if (FFriendlyName->text() == "Demo QMJ") FFriendlyName->setText("QMJ");
  }
  ShowPage(tag);
}

// A type without a page leaves the current page standing. The size steps depend on their order:
// policies first, then the layout, then adjustSize, which would otherwise work with the previous
// page's height.
void TFormConnectionSettings::ShowPage(int32_t type) {
  QWidget* page = Page(type);
  if (page == nullptr) return;
  page->setEnabled(true);
  FPages->setCurrentWidget(page);
  // The page area takes the height of the page shown, not that of the
  // tallest page, so no empty band stands around a short page.
  for (int i = 0; i < FPages->count(); ++i) {
    QWidget* p = FPages->widget(i);
    // A stacked widget takes its size hint from its pages, and a page with the Ignored policy
    // contributes nothing to it.
    const auto policy = p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    p->setSizePolicy(policy, policy);
  }
  FPages->updateGeometry();
  if (layout()) layout()->activate();
  adjustSize();
}

// Asks the enumerator for CAN devices and shows the outcome in the label. The result is returned,
// not stored, so the caller has to put it into FCanState.
uint8_t TFormConnectionSettings::CheckCAN() {
  FTypeButton[kCAN]->setEnabled(GetSessionType() == 0);
  std::string list;
  std::string error;
  uint8_t result = 0;
  // A reported failure takes precedence over any entries that came with it.
  if (FEnumerator(kEnumCan, list, error) != 0) {
    FLabel4->setText(ToQ(error));
    DebugError(kUserInput, "TFormConnectionSettings.CheckCAN failed: " + error);
    result = 1;
  } else if (!SplitList(list).empty()) {
    FLabel4->setText("Connect to Tavro device via PCAN-USB-Adapter");
    result = 3;
  } else {
    FLabel4->setText("No CAN devices found on USB");
    Debug(kUserInput, "TFormConnectionSettings.CheckCAN: No CAN devices found on USB");
    result = 2;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{FNode, FChannel, FType}) w->setEnabled(result == 3);
  return result;
}

// ---- Device lists ----

void TFormConnectionSettings::SelectEntry(QComboBox* combo, const std::string& text) {
  // The match is exact. A text that is not in the list gives index -1, which clears the selection
  // instead of keeping the previous one.
  combo->setCurrentIndex(combo->findText(ToQ(text)));
}

// Refills a combo from the enumerator and tries to select the remembered entry. A failure is shown
// to the operator, yet any entries delivered with it are still offered. With no entries the combo
// stays empty.
void TFormConnectionSettings::FillCombo(QComboBox* combo, uint8_t kinds, const std::string& stored,
                                        const std::string& noneText) {
  combo->clear();
  std::string list;
  std::string error;
  if (FEnumerator(kinds, list, error) != 0) {
    DebugError(kUserInput, "TFormConnectionSettings.fillCombo.Enumerate Devices failed: " + error);
    ShowInfoBox("Enumerate Devices failed: " + error, kCaption);
  }
  const std::vector<std::string> entries = SplitList(list);
  if (entries.empty()) {
    Debug(kUserInput, "TFormConnectionSettings.fillCombo: " + noneText);
    return;
  }
  for (const std::string& entry : entries) combo->addItem(ToQ(entry));
  // A single device is preselected when nothing is remembered. A remembered device that is gone
  // leaves the combo without a selection: with "COM3" stored and just "COM4" present, the operator
  // has to choose, so another device is not taken unnoticed.
  if (stored.empty() && entries.size() == 1)
    combo->setCurrentIndex(0);
  else
    SelectEntry(combo, stored);
  combo->setMaxVisibleItems(std::max<int>(1, static_cast<int>(entries.size())));
}

void TFormConnectionSettings::FillSerialList() {
  FillCombo(FComboSerial, kEnumSerial, ReadString("Serial"), "No serial ports found");
}

// Kind 0 asks the enumerator, while kind 2 filters the LabJack list already in memory and
// therefore needs EnumerateLabJack to have run. Other kinds leave the combo untouched.
void TFormConnectionSettings::FillUsbList() {
  const int32_t kind = GetSessionType();
  if (kind == 0) {
    FillCombo(FComboUSB, kEnumUsb, ReadString("USB"), "No Tavro devices found on USB");
  } else if (kind == 2) {
    FComboUSB->clear();
    for (int32_t i = 0; i < FLabJack->Count; ++i)
      if (FLabJack->ConnectionTypes[i] == kLabJackUSB)
        FComboUSB->addItem(QString::number(FLabJack->SerialNumbers[i]));
    const std::string stored = ReadString("USB");
    if (stored.empty() && FComboUSB->count() == 1)
      FComboUSB->setCurrentIndex(0);
    else
      SelectEntry(FComboUSB, stored);
    // This point is also reached with an empty combo, so the lower bound keeps the row count at 1
    // or more.
    FComboUSB->setMaxVisibleItems(std::max(1, FComboUSB->count()));
  }
}

// Starts from a cleared list, so a missing library, an error code or an exception ends with a
// count of 0 and no stale units. The address combo is refilled in each of these cases.
void TFormConnectionSettings::EnumerateLabJack() {
  *FLabJack = TLabJackDeviceList{};
  if (LabJackLibraryLoaded()) {
    try {
      int32_t count = 0;
      // The library fills the four arrays in parallel: index i describes one unit in all of them.
      // Connection type 0 asks for units on any connection, and the fillers pick USB or Ethernet
      // later.
      FLabJack->ErrorCode =
          LJM_ListAll(kLabJackT4, 0, count, FLabJack->DeviceTypes.data(), FLabJack->ConnectionTypes.data(),
                      FLabJack->SerialNumbers.data(), FLabJack->IPAddresses.data());
      // A failed listing offers no unit, whatever count came with it.
      FLabJack->Count = FLabJack->ErrorCode == 0 ? count : 0;
      if (FLabJack->ErrorCode != 0)
        DebugError(kUserInput, "TFormConnectionSettings.EnumerateLabJack: LJM_ListAll failed: " +
                                   LJM_ErrorToString(FLabJack->ErrorCode));
    } catch (const std::exception& e) {
      // The call may have filled part of the list before the exception, so the whole list is
      // reset.
      DebugException("TFormConnectionSettings.EnumerateLabJack", e);
      *FLabJack = TLabJackDeviceList{};
    }
  }
  FillLabJackIPList();
}

// Shows the addresses of the Ethernet units. The combo is shared with FillYDWlist, which can leave
// it editable, so that state is reset first.
void TFormConnectionSettings::FillLabJackIPList() {
  FComboIP->clear();
  FComboIP->setEditable(false);
  FComboIP->setEnabled(true);
  for (int32_t i = 0; i < FLabJack->Count; ++i)
    if (FLabJack->ConnectionTypes[i] == kLabJackEthernet)
      FComboIP->addItem(ToQ(DottedAddress(FLabJack->IPAddresses[i])));
  if (FComboIP->count() > 0) {
    const std::string stored = ReadString("RemoteIP");
    if (stored.empty() && FComboIP->count() == 1)
      FComboIP->setCurrentIndex(0);
    else
      SelectEntry(FComboIP, stored);
    FComboIP->setMaxVisibleItems(FComboIP->count());
  } else {
    // The placeholder is an ordinary entry, and Inputs passes it on as the address entry.
    // Disabling the combo shows that there is nothing to choose.
    FComboIP->addItem(kNoLabJackDevices);
    FComboIP->setCurrentIndex(0);
    FComboIP->setEnabled(false);
  }
}

// Fills the shared address combo for kind 4. Unlike FillCombo, it reports a failure in the error
// label and opens no message box.
void TFormConnectionSettings::FillYDWlist() {
  FComboIP->clear();
  FComboIP->setEditable(false);
  FComboIP->setEnabled(true);
  FLabelRemoteError->clear();
  std::string list;
  std::string error;
  if (FEnumerator(kEnumYDW, list, error) != 0) {
    FLabelRemoteError->setText(ToQ(error));
    DebugError(kUserInput, "TFormConnectionSettings.FillYDWlist failed: " + error);
  }
  const std::vector<std::string> entries = SplitList(list);
  for (const std::string& entry : entries) FComboIP->addItem(ToQ(entry));
  // With nothing found the combo becomes editable, so an address can be typed by hand over the
  // placeholder. The LabJack list is locked in the same situation.
  if (entries.empty()) {
    FComboIP->addItem(kNoYDWDevices);
    FComboIP->setEditable(true);
  }
  FComboIP->setCurrentIndex(0);
}

void TFormConnectionSettings::RefreshClick() {
  const int32_t kind = GetSessionType();
  if (kind == 2) EnumerateLabJack();
  if (kind == 4) FillYDWlist();
}

// A source being added keeps its given name and colour, but clearing the transmit buffer is
// switched off for it as well.
void TFormConnectionSettings::DemoClick() {
  if (!FNewSource) {
    FFriendlyName->setText(GetSessionType() != 0 ? "Demo Sensor" : "Demo QMJ");
    SetColor(kRed);
  }
  FClearTransmitBuffer->setChecked(false);
}

// ---- Address inputs ----

bool TFormConnectionSettings::CheckRemoteIP(const std::string& text) {
  Debug(kUserInput, "TFormConnectionSettings.CheckRemoteIP " + text);
  // Results of the previous check are wiped before anything can return, so no failure path leaves
  // an old address behind for the open string.
  FLabelHostToIP->hide();
  FLabelHostToIP->clear();
  FHostName.clear();
  FIPAddress.clear();
  FRemoteError.clear();
  if (text.empty()) return false;
  if (IsValidIPv4(text)) {
    FIPAddress = text;
    return true;
  }
  const bool hasLetter = std::any_of(text.begin(), text.end(),
                                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  if (!hasLetter && text.find('-') == std::string::npos) {
    FRemoteError = "invalid IP";
    return false;
  }
  std::vector<std::string> list;
  if (!LookupHost(text, list, FRemoteError) || (list.empty() && !FRemoteError.empty())) {
    DebugError(kUserInput, "TFormConnectionSettings.CheckRemoteIP " + text + " failed: " + FRemoteError);
    return false;
  }
  if (list.empty()) {
    DebugError(kUserInput, "TFormConnectionSettings.CheckRemoteIP " + text + " not found");
    FRemoteError = "Host not found";
    return false;
  }
  // A single address keeps the name, so the input goes on showing the host. With several, the
  // operator picks one and FHostName stays empty, so the chosen address is shown and stored in
  // place of the ambiguous name.
  if (list.size() == 1) {
    FHostName = text;
    FIPAddress = list.front();
  } else {
    FSelectIP->SetHost(text);
    FSelectIP->SetIPs(list);
    // Cancelling and confirming without a choice both end as an empty string and share the error
    // below.
    const std::string chosen = FRunSelection(*FSelectIP) ? FSelectIP->GetSelectedIP() : std::string();
    if (chosen.empty()) {
      DebugError(kUserInput, "TFormConnectionSettings.CheckRemoteIP " + text + " IP not selected");
      FRemoteError = "IP not selected";
      return false;
    }
    FIPAddress = chosen;
  }
  Debug(kUserInput, "TFormConnectionSettings.CheckRemoteIP " + text + " -> " + FIPAddress);
  if (!FHostName.empty() && !FIPAddress.empty()) {
    FLabelHostToIP->setText(ToQ(FHostName + " -> " + FIPAddress));
    FLabelHostToIP->show();
  }
  return true;
}

// Call it after a successful CheckRemoteIP, since it shows and stores that result. The key
// "RemoteIP" is also what FillLabJackIPList reads to preselect a unit.
void TFormConnectionSettings::AcceptRemoteIP() {
  const std::string shown = FHostName.empty() ? FIPAddress : FHostName;
  FRemoteIP->setText(ToQ(shown));
  WriteString("RemoteIP", shown);
  SetInputColor(FRemoteIP, 0);
}

// Any key marks the input red, even a refused one. The mark stays until the content is accepted by
// Enter or on leaving, or is restored by Escape.
bool TFormConnectionSettings::InputKeyPress(TAddressInput input, char key) {
  QLineEdit* edit = InputOf(input);
  SetInputColor(edit, kRed);
  if (FilterAddressKey(input, key)) return true;
  // Indexed by the enum value, so the order must follow TAddressInput.
  static constexpr const char* kNames[] = {"RemoteIPKeyPress", "PortKeyPress", "IPforPeerKeyPress",
                                           "RemoteServerIPPortKeyPress"};
  DebugError(kUserInput, std::string("TFormConnectionSettings.") + kNames[static_cast<int>(input)] +
                             ": ungültiges Zeichen=" + std::string(1, key));
  QApplication::beep();
  return false;
}

// Checks the input without moving the focus. Accepted text loses the red mark, refused text stays
// in place, still red, with a beep and a log entry.
void TFormConnectionSettings::InputEnter(TAddressInput input) {
  QLineEdit* edit = InputOf(input);
  const std::string text = FromQ(edit->text());
  bool accepted = false;
  const char* logName = "";
  switch (input) {
    case TAddressInput::RemoteIP:
      accepted = CheckRemoteIP(text);
      if (accepted) AcceptRemoteIP();
      FLabelRemoteError->setText(ToQ(FRemoteError));
      logName = "RemoteIPKeyPress.Enter: ungültigeEingabe=";
      break;
    case TAddressInput::LocalDataPort:
      // Port and peer address are optional, so empty text is accepted and clears the value held so
      // far.
      accepted = text.empty() || IsValidPort(text);
      if (accepted) WriteString("LocalDataPort", text);
      logName = "PortKeyPress.Enter: ungültigeEingabe=";
      break;
    case TAddressInput::IPforPeer:
      accepted = text.empty() || IsValidIPv4(text);
      if (accepted) FIPforPeer = text;
      logName = "IPforPeerKeyPress.Enter: ungültigeEingabe=";
      break;
    case TAddressInput::RemoteServer:
      accepted = zrv::CheckRemoteServer(text, FRemoteServerIP, FRemoteServerPort);
      if (accepted) edit->setText(ToQ(ShowRemoteServer(FRemoteServerIP, FRemoteServerPort)));
      logName = "RemoteServerIPPortKeyPress: ungültige Eingabe=";
      break;
  }
  if (accepted) {
    SetInputColor(edit, 0);
  } else {
    DebugError(kUserInput, std::string("TFormConnectionSettings.") + logName + text);
    QApplication::beep();
  }
}

// Goes back to the last accepted value. Remote address and port come from the settings, the peer
// address and server from the members, because those are where accepting them puts the value.
void TFormConnectionSettings::InputEscape(TAddressInput input) {
  QLineEdit* edit = InputOf(input);
  switch (input) {
    case TAddressInput::RemoteIP:
      edit->setText(ToQ(ReadString("RemoteIP")));
      break;
    case TAddressInput::LocalDataPort:
      edit->setText(ToQ(ReadString("LocalDataPort")));
      break;
    case TAddressInput::IPforPeer:
      edit->setText(ToQ(FIPforPeer));
      break;
    case TAddressInput::RemoteServer:
      edit->setText(ToQ(ShowRemoteServer(FRemoteServerIP, FRemoteServerPort)));
      break;
  }
  SetInputColor(edit, 0);
}

bool TFormConnectionSettings::InputExit(TAddressInput input) {
  QLineEdit* edit = InputOf(input);
  const std::string text = FromQ(edit->text());
  switch (input) {
    case TAddressInput::RemoteIP: {
      const bool accepted = CheckRemoteIP(text);
      bool mayLeave = true;
      if (accepted) {
        AcceptRemoteIP();
      } else if (FromQ(FLabelRemoteError->text()) != FRemoteError) {
        // The same error a second time lets the focus go.
        QApplication::beep();
        DebugError(kUserInput, "TFormConnectionSettings.RemoteIPExit: ungültigeEingabe=" + text);
        mayLeave = false;
      }
      FLabelRemoteError->setText(ToQ(FRemoteError));
      return mayLeave;
    }
    case TAddressInput::LocalDataPort:
      if (text.empty() || IsValidPort(text)) {
        WriteString("LocalDataPort", text);
        SetInputColor(edit, 0);
        return true;
      }
      DebugError(kUserInput, "TFormConnectionSettings.LocalDataPortExit: ungültige Eingabe=" + text);
      break;
    case TAddressInput::IPforPeer:
      if (text.empty() || IsValidIPv4(text)) {
        FIPforPeer = text;
        return true;
      }
      DebugError(kUserInput, "TFormConnectionSettings.IPforPeerExit: ungültigeEingabe=" + text);
      break;
    case TAddressInput::RemoteServer:
      // Leaving the input also writes address and port to the settings, which Enter does not do.
      if (zrv::CheckRemoteServer(text, FRemoteServerIP, FRemoteServerPort)) {
        Debug(kUserInput, "RemoteServer: IP=" + FRemoteServerIP +
                              (FRemoteServerPort.empty() ? std::string() : ", Port=" + FRemoteServerPort));
        edit->setText(ToQ(ShowRemoteServer(FRemoteServerIP, FRemoteServerPort)));
        SetInputColor(edit, 0);
        WriteString("RemoteServerIP", FRemoteServerIP);
        WriteString("RemoteServerPort", FRemoteServerPort);
        return true;
      }
      DebugError(kUserInput, "TFormConnectionSettings.RemoteServerIPPortExit: ungültige Eingabe=" + text);
      break;
  }
  // Reached through the break statements of refused input; each accepted case has already
  // returned.
  QApplication::beep();
  return false;
}

// ---- Peer address, channels, name ----

void TFormConnectionSettings::SetProfiMode(bool on) {
  FProfiMode = on;
  FRef20MHz->setVisible(on);
}

std::string TFormConnectionSettings::GetFriendlyName() const {
  return FromQ(FFriendlyName->text());
}

// No selection is index -1 and counts as 0.
int32_t TFormConnectionSettings::GetTransmitChannels() const {
  return std::max(0, FComboChannels->currentIndex());
}

void TFormConnectionSettings::SetTransmitChannels(int32_t index) {
  FComboChannels->setCurrentIndex(index);
}

void TFormConnectionSettings::SetIPforPeer(const std::string& address) {
  if (!address.empty() && !IsValidIPv4(address)) return;
  FIPforPeer = address;
  FIPforPeerInput->setText(ToQ(address));
}

// Returns the last accepted address, not text still being typed, and just for kind 0 on the
// network.
std::string TFormConnectionSettings::GetIPforPeer() const {
  return FConnectionType == kNetwork && GetSessionType() == 0 ? FIPforPeer : std::string();
}

// ---- Open strings ----

TOpenStringInputs TFormConnectionSettings::Inputs() const {
  TOpenStringInputs in;
  in.SessionType = GetSessionType();
  in.ConnectionType = FConnectionType;
  in.Usb = FromQ(FComboUSB->currentText());
  in.UsbCount = FComboUSB->count();
  in.Serial = FromQ(FComboSerial->currentText());
  in.SerialCount = FComboSerial->count();
  in.Baud = FromQ(FBaudRate->text());
  in.HostName = FHostName;
  in.IPAddress = FIPAddress;
  in.RemoteIP = FromQ(FRemoteIP->text());
  in.LocalDataPort = FromQ(FLocalDataPort->text());
  in.AddressEntry = FromQ(FComboIP->currentText());
  const auto settings = GetZRVSettings();
  in.LogYDWLibrary = settings && settings->ReadBool("LogYDWlibrary", false);
  in.Server = FromQ(FRemoteServer->text());
  in.ArchivePeriod = FromQ(FArchivePeriod->text());
  in.FileName = FromQ(FLocalFilename->text());
  in.LoopForEver = FLoopForEver->isChecked();
  in.WaitInterval = FWaitInterval->isChecked();
  in.CanNode = FromQ(FNode->currentText());
  in.CanChannel = FromQ(FChannel->currentText());
  in.CanType = std::max(0, FType->currentIndex());
  in.NoConnection = FNoConnection->isChecked();
  in.Demo = FDemo->isChecked();
  // Index 0 of the user id combo means "no user id", and so does a missing selection.
  in.UserID = FComboUserID->currentIndex() > 0 ? FromQ(FComboUserID->currentText()) : std::string();
  return in;
}

std::string TFormConnectionSettings::BuildOpenString() const {
  return zrv::BuildOpenString(Inputs());
}

// The user id is removed from the copy of the inputs, so it does not appear in the text.
std::string TFormConnectionSettings::GetConnectionText() const {
  TOpenStringInputs in = Inputs();
  in.UserID.clear();
  return zrv::GetConnectionText(in);
}

// Loads a source into the dialog. The order matters: session kind, then connection type, then
// parsing, then the fields of the resulting type. Each step relies on the one before and may
// overwrite colour or name, so those are set again after it.
void TFormConnectionSettings::SetOpenParams(const std::string& openString, int32_t connectionType,
                                            uint32_t color, const std::string& friendlyName,
                                            int32_t sessionType) {
  Debug(kUserInput, fmt::format("TFormConnectionSettings.SetOpenParams: aOpenString={}, aConnectionType={}, "
                                "aColor={:08X}, friendly={}, aSessionType={}",
                                openString, ConnectionTypeToStr(static_cast<uint8_t>(connectionType)), color,
                                friendlyName, sessionType));
  FNewSource = false;
  FHostName.clear();
  FIPAddress.clear();
  FRemoteError.clear();
  FCanState = CheckCAN();
  // The demo page starts on "No Connection": a "Demo Data" choice of the
  // previous source must not paint this one (a demo string checks it below).
  FNoConnection->setChecked(true);
  SetSessionType(sessionType);
  SetColor(color);
  SetConnectionType(connectionType);
  // The demo page's click paints a demo source red: the source's own colour wins.
  SetColor(color);
  // Parsed with the type and kind the dialog settled on, which can differ from the arguments after
  // the corrections above.
  const TReadOpenString r = ReadOpenString(openString, FConnectionType, GetSessionType());
  FComboUserID->setCurrentIndex(r.UserID.empty() ? 0 : FComboUserID->findText(ToQ(r.UserID)));
  // Set after the connection type because its click handler may have renamed a "Demo QMJ".
  FFriendlyName->setText(ToQ(friendlyName));
  // A value of 0 or more means that the open string implies a session kind of its own, which then
  // overrides the argument. Negative means that it says nothing about it.
  if (r.SessionType >= 0) {
    SetSessionType(r.SessionType);
    SetColor(color);  // a type's default colour never replaces the source's own
  }
  switch (FConnectionType) {
    case kUSB:
      // An empty open string keeps the selection that FillUsbList made from the settings.
      if (openString.empty()) break;
      SelectEntry(FComboUSB, r.Usb);
      // If the source's device is no longer attached, the first one present is selected, so the
      // combo is not left blank.
      if (FComboUSB->currentIndex() < 0 && FComboUSB->count() > 0) FComboUSB->setCurrentIndex(0);
      break;
    case kSerial:
      SelectEntry(FComboSerial, r.SerialPort);
      FBaudRate->setText(ToQ(r.Baud));
      break;
    case kNetwork:
      FRemoteIP->setText(ToQ(r.RemoteIP));
      FLocalDataPort->setText(ToQ(r.LocalDataPort));
      // This can run a host look-up and even open the address selection. If the check fails, the
      // text from the open string stays visible for correction.
      if (CheckRemoteIP(r.RemoteIP)) FRemoteIP->setText(ToQ(FHostName.empty() ? FIPAddress : FHostName));
      // Tested first because SelectEntry would clear the current selection for an address that is
      // not in the list.
      if (!r.AddressEntry.empty() && FComboIP->findText(ToQ(r.AddressEntry)) >= 0)
        SelectEntry(FComboIP, r.AddressEntry);
      break;
    case kTCPServer:
      if (!openString.empty()) FRemoteServer->setText(ToQ(r.Server));
      break;
    case kFile:
      FLoopForEver->setChecked(r.LoopForEver);
      FWaitInterval->setChecked(r.WaitInterval);
      FLocalFilename->setText(ToQ(r.FileName));
      break;
    case kCAN:
      SelectEntry(FNode, r.CanNode);
      FChannel->setCurrentIndex(r.CanChannel.empty() ? 0 : FChannel->findText(ToQ(r.CanChannel)));
      FType->setCurrentIndex(r.CanType);
      break;
    case kArchive:
      if (openString.empty()) break;
      FRemoteServer->setText(ToQ(r.Server));
      FArchivePeriod->setText(ToQ(r.ArchivePeriod));
      break;
    case kDemoNone:
      (r.NoConnection ? FNoConnection : FDemo)->setChecked(true);
      break;
    default:
      break;
  }
}

// Accepts the inputs in three steps: recheck the address, refuse what cannot be opened, then
// remember the choices. Settings below are written after the last refusal, so a rejected "Ok" does
// not change them.
bool TFormConnectionSettings::OkClick() {
  try {
    // The address may have been typed and not yet left, so it is checked again here. The result is
    // ignored on purpose: a failed check leaves no address, and the open string decides.
    // isVisibleTo also works while the dialog itself is hidden, and it is false when the address
    // list is in use.
    if (FConnectionType == kNetwork && FRemoteIP->isVisibleTo(this)) InputExit(TAddressInput::RemoteIP);
    if (FConnectionType == kCAN && FCanState != 3) {
      DebugError(kUserInput, "TFormConnectionSettings.OkBtnClick: no CAN");
      ShowErrorBox("No CAN devices, please change connection type!", kCaption);
      return false;
    }
    // An empty open string means the inputs do not suffice, and the connection text then serves as
    // the message to the operator.
    if (BuildOpenString().empty()) {
      DebugError(kUserInput, "TFormConnectionSettings.OkBtnClick: kein OpenString");
      ShowErrorBox(GetConnectionText(), kCaption);
      return false;
    }
    // FillUsbList and FillSerialList read these two keys to preselect the same device next time.
    WriteString("USB", FromQ(FComboUSB->currentText()));
    WriteString("Serial", FromQ(FComboSerial->currentText()));
    WriteInteger("UserID", std::max(0, FComboUserID->currentIndex()));
    WriteInteger("PortColor", static_cast<int32_t>(GetColor()));
    WriteString("LocalFilename", FromQ(FLocalFilename->text()));
    WriteBool("FileLoop", FLoopForEver->isChecked());
    WriteBool("FileWait", FWaitInterval->isChecked());
    WriteInteger("CANNode", std::max(0, FNode->currentIndex()));
    WriteInteger("CANChannel", std::max(0, FChannel->currentIndex()));
    WriteString("FriendlyName", GetFriendlyName());
    return true;
  } catch (const std::exception& e) {
    // An exception counts as a refusal, so the dialog stays open with its inputs.
    DebugException("TFormConnectionSettings.OkBtnClick", e);
    return false;
  }
}

}  // namespace zrv
