/*
 * Reads the configuration of a measuring device, lets the user edit it and writes it back through
 * a worker thread. InitSession collects the facts about the device, InitDevice resets the controls
 * and starts the read, and OnDone passes each worker result to the step that follows. Apply runs
 * from ApplyBtnClick, where the firmware allows it through a query of the logged-in users, to
 * ConfigWrite and ConfigWriteDone. FConfig is what the device is known to hold and FPending what
 * is about to be written, while marks on the inputs tell what the user touched. One worker exists
 * at a time, and its reports reach the controls through posted calls.
 */
#include "dialogs/ConfigDevice.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/HandOver.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ConfigSourceCounter.h"
#include "sessions/Tavro_SourceApi.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// Replaces an empty or placeholder host name.
constexpr const char* kDefaultHostName = "QMJ2";

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}

// The position in this list is the value of HardMode: ShowInputs selects by it and ReadInputs
// returns it. Reordering the texts would change which mode is set.
const char* const kHardModes[] = {"Phase",
                                  "Phase average",
                                  "Frequency",
                                  "Frequency averge",
                                  "Phase difference",
                                  "Phase average difference"};
// The position is the interval's code in both interval boxes, so the order has to stay. Position
// 9, for example, is 1 s.
const char* const kIntervals[] = {"   1 ms", "   2 ms", "   5 ms", "  10 ms", "  20 ms", "  50 ms", "100 ms",
                                  "200 ms",  "500 ms",  "   1 s",  "   2 s",  "   5 s",  " 10 s",   " 20 s"};

// Keeps the low 16 bits, so 0x12345 becomes "2345". Four digits and the terminating zero fit the
// buffer.
std::string Hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

}  // namespace

TFormConfigDevice::TFormConfigDevice(QWidget* parent) : QDialog(parent) {
  BuildControls();
}

// Joins the worker while the members are still alive, since its reports go through FHandOver. This
// also covers a dialog that is deleted without having been closed.
TFormConfigDevice::~TFormConfigDevice() {
  StopWorker();
}

// Creates the groups for both device families; InitDevice later shows those that fit the device.
// The handlers connected here set marks and call UpdateApply, and return early while FFilling is
// set.
void TFormConfigDevice::BuildControls() {
  setWindowTitle("Config Device");
  auto* root = new QVBoxLayout(this);
  FColorPanel = new QWidget(this);
  FColorPanel->setFixedHeight(8);
  root->addWidget(FColorPanel);

  auto* info = new QGroupBox(" Information", this);
  auto* infoLayout = new QFormLayout(info);
  FVersionLabel = new QLabel(info);
  FHWLabel = new QLabel(info);
  infoLayout->addRow(FVersionLabel);
  infoLayout->addRow("Hardware:", FHWLabel);
  root->addWidget(info);

  auto addressEdit = [this](QWidget* parent, const char* hint) {
    auto* e = new QLineEdit(parent);
    // Four numbers of up to three digits and three dots make 4 * 3 + 3 = 15 characters.
    e->setMaxLength(15);
    e->setToolTip(hint);
    // The event filter sees keys before the edit does, so that characters can be refused or
    // replaced and Esc can bring back the stored value.
    e->installEventFilter(this);
    connect(e, &QLineEdit::textEdited, this, [this, e] { MarkChanged(e); });
    return e;
  };
  const char* ipHint = "IPv4 address of Tavro device, must be quad-dotted-decimal notation";
  const char* maskHint = "Subnetmask of local network, must be quad-dotted-decimal notation";
  const char* gwHint = "Standard gateway of local network, must be quad-dotted-decimal notation";

  FCFgbIP = new QGroupBox("IP configuration", this);
  auto* cfIp = new QFormLayout(FCFgbIP);
  FCFIp = addressEdit(FCFgbIP, ipHint);
  FCFSubnet = addressEdit(FCFgbIP, maskHint);
  FCFGateway = addressEdit(FCFgbIP, gwHint);
  cfIp->addRow("IP address", FCFIp);
  cfIp->addRow("Subnetmask", FCFSubnet);
  cfIp->addRow("Standard gateway", FCFGateway);
  root->addWidget(FCFgbIP);

  FCFgbNick = new QGroupBox("Nick Name", this);
  auto* nick = new QVBoxLayout(FCFgbNick);
  nick->addWidget(new QLabel("up to 40 chars: english letters, digits and - ", FCFgbNick));
  FNick = new QLineEdit(FCFgbNick);
  FNick->setMaxLength(40);
  FNick->setToolTip("Nickname of Tavro device; part of USB serial number");
  FNick->installEventFilter(this);
  connect(FNick, &QLineEdit::textEdited, this, [this] { MarkChanged(FNick); });
  nick->addWidget(FNick);
  root->addWidget(FCFgbNick);

  FESPgbIP = new QGroupBox("IP configuration", this);
  auto* espIp = new QFormLayout(FESPgbIP);
  FHostName = new QLineEdit(FESPgbIP);
  FHostName->setMaxLength(40);
  FHostName->setToolTip("Host name of Tavro QMJ2 device, permitted characters: a..z, A..Z, 0..9, -");
  FHostName->installEventFilter(this);
  connect(FHostName, &QLineEdit::textEdited, this, [this] { MarkChanged(FHostName); });
  espIp->addRow("QMJ2 host name", FHostName);
  espIp->addRow(new QLabel("english letters, digits and - ", FESPgbIP));
  FDynamicIP = new QRadioButton("dynamic IP address (DHCP)", FESPgbIP);
  FStaticIP = new QRadioButton("static IP address", FESPgbIP);
  FDynamicIP->setChecked(true);
  espIp->addRow(FDynamicIP);
  espIp->addRow(FStaticIP);
  FESPIp = addressEdit(FESPgbIP, ipHint);
  FESPSubnet = addressEdit(FESPgbIP, maskHint);
  FESPGateway = addressEdit(FESPgbIP, gwHint);
  espIp->addRow("IP address", FESPIp);
  espIp->addRow("Subnetmask", FESPSubnet);
  espIp->addRow("Standard gateway", FESPGateway);
  // Runs for a click on either address button. With a static address stored, a click on dynamic
  // gives false == true, no match, and marks the dynamic button; a click back on static matches
  // and clears both marks. The address fields follow the static button.
  auto radioIP = [this](QRadioButton* clicked) {
    const bool staticOn = FStaticIP->isChecked();
    FESPIp->setEnabled(staticOn);
    FESPSubnet->setEnabled(staticOn);
    FESPGateway->setEnabled(staticOn);
    if (FFilling) return;
    const bool matches = (clicked == FStaticIP) == FConfig.HasStaticIP();
    Mark(FDynamicIP, !matches && clicked == FDynamicIP);
    Mark(FStaticIP, !matches && clicked == FStaticIP);
    UpdateApply();
  };
  connect(FDynamicIP, &QRadioButton::clicked, this, [radioIP, this] { radioIP(FDynamicIP); });
  connect(FStaticIP, &QRadioButton::clicked, this, [radioIP, this] { radioIP(FStaticIP); });
  root->addWidget(FESPgbIP);

  FESPgbHard = new QGroupBox("Start condition", this);
  auto* hard = new QFormLayout(FESPgbHard);
  FHardDefault = new QRadioButton("default", FESPgbHard);
  FHardUser = new QRadioButton("User defined", FESPgbHard);
  FHardDefault->setChecked(true);
  FHardMode = new QComboBox(FESPgbHard);
  for (const char* m : kHardModes) FHardMode->addItem(m);
  FHardInterval = new QComboBox(FESPgbHard);
  for (const char* i : kIntervals) FHardInterval->addItem(i);
  hard->addRow(FHardDefault);
  hard->addRow(FHardUser);
  hard->addRow("Reportmode", FHardMode);
  hard->addRow("Reportintervall", FHardInterval);
  auto radioHard = [this](QRadioButton* clicked) {
    // Mode and interval can be chosen just while "User defined" is selected. ShowInputs repeats
    // this, because setting a button from code emits no click.
    FHardMode->setEnabled(FHardUser->isChecked());
    FHardInterval->setEnabled(FHardUser->isChecked());
    if (FFilling) return;
    const bool configUser = FConfig.GetHardModeUser() != 0;
    Mark(clicked, (clicked == FHardUser) != configUser);
    UpdateApply();
  };
  connect(FHardDefault, &QRadioButton::clicked, this, [radioHard, this] { radioHard(FHardDefault); });
  connect(FHardUser, &QRadioButton::clicked, this, [radioHard, this] { radioHard(FHardUser); });
  connect(FHardMode, &QComboBox::activated, this, [this] { MarkChanged(FHardMode); });
  connect(FHardInterval, &QComboBox::activated, this, [this] { MarkChanged(FHardInterval); });
  root->addWidget(FESPgbHard);

  FESPgbSerial = new QGroupBox("Serial", this);
  auto* serial = new QFormLayout(FESPgbSerial);
  FBaud = new QLineEdit(FESPgbSerial);
  FBaud->setToolTip("must be a multiple of 100");
  FBaud->installEventFilter(this);
  connect(FBaud, &QLineEdit::textEdited, this, [this] { MarkChanged(FBaud); });
  serial->addRow("Baud rate", FBaud);
  root->addWidget(FESPgbSerial);

  FESPgbPPI = new QGroupBox("PPI pulse per interval output", this);
  auto* ppi = new QFormLayout(FESPgbPPI);
  FPPIUser = new QCheckBox("User dependend", FESPgbPPI);
  FPPIInterval = new QComboBox(FESPgbPPI);
  FPPIInterval->addItem("no PPI");
  // "no PPI" takes position 0 in place of 1 ms, so the loop starts at 1 and the other positions
  // mean the same interval as in the list above: 9 is 1 s in both boxes.
  for (int i = 1; i < 14; ++i) FPPIInterval->addItem(kIntervals[i]);
  FPPIOffset = new QLineEdit("0", FESPgbPPI);
  FPPIOffset->installEventFilter(this);
  ppi->addRow(FPPIUser);
  ppi->addRow("Interval", FPPIInterval);
  ppi->addRow("Offset [ms]", FPPIOffset);
  connect(FPPIUser, &QCheckBox::clicked, this, [this] {
    if (FFilling) return;
    if (FPPIUser->isChecked() != FConfig.GetPPIUser()) Mark(FPPIUser, true);
    UpdateApply();
  });
  connect(FPPIInterval, &QComboBox::activated, this, [this] { MarkChanged(FPPIInterval); });
  connect(FPPIOffset, &QLineEdit::textEdited, this, [this] { MarkChanged(FPPIOffset); });
  root->addWidget(FESPgbPPI);

  FgbCAN = new QGroupBox("CAN", this);
  auto* can = new QFormLayout(FgbCAN);
  auto canEdit = [this](const char* hint) {
    auto* e = new QLineEdit(FgbCAN);
    // Eight hex digits cover a 32-bit value.
    e->setMaxLength(8);
    e->setToolTip(hint);
    e->installEventFilter(this);
    connect(e, &QLineEdit::textEdited, this, [this, e] { MarkChanged(e); });
    return e;
  };
  FCANRx = canEdit("Tavro device receives CAN frames with this CAN ID; up to 8 hex chars");
  FCANRxExt = new QCheckBox("Extended Format", FgbCAN);
  FCANRxExt->setToolTip("CAN receive ID is in extended format");
  FCANTx = canEdit("Tavro device transmits CAN frames with this CAN ID; up to 8 hex chars");
  FCANTxExt = new QCheckBox("Extended Format", FgbCAN);
  FCANTxExt->setToolTip("CAN transmit ID is in extended format");
  can->addRow("CAN Receive ID", FCANRx);
  can->addRow(FCANRxExt);
  can->addRow("CAN Transmit ID", FCANTx);
  can->addRow(FCANTxExt);
  connect(FCANRxExt, &QCheckBox::clicked, this, [this] {
    if (FFilling) return;
    // The extended format is a bit within the stored ID, so the box is compared with that bit.
    // Ticking it and clearing it again removes the mark.
    Mark(FCANRxExt, FCANRxExt->isChecked() != ((FConfig.CANRxID & TTavro_FlashVariables::kCANExtended) != 0));
    UpdateApply();
  });
  connect(FCANTxExt, &QCheckBox::clicked, this, [this] {
    if (FFilling) return;
    Mark(FCANTxExt, FCANTxExt->isChecked() != ((FConfig.CANTxID & TTavro_FlashVariables::kCANExtended) != 0));
    UpdateApply();
  });
  root->addWidget(FgbCAN);

  auto* bottom = new QVBoxLayout();
  FProgress = new QProgressBar(this);
  FProgressLabel = new QLabel(this);
  FErrorLabel = new QLabel(this);
  FErrorLabel->setStyleSheet("color: red; font-weight: bold");
  FWarningLabel = new QLabel(
      "Writing configuration interrupts transfer of measurement data to any connected application!", this);
  FWarningLabel->setStyleSheet("color: blue; font-weight: bold");
  FWarningLabel->setVisible(false);
  bottom->addWidget(FProgress);
  bottom->addWidget(FProgressLabel);
  bottom->addWidget(FErrorLabel);
  bottom->addWidget(FWarningLabel);
  auto* buttons = new QHBoxLayout();
  FApply = new QPushButton("Apply", this);
  FApply->setEnabled(false);
  FClose = new QPushButton("Close", this);
  buttons->addStretch();
  buttons->addWidget(FApply);
  buttons->addWidget(FClose);
  bottom->addLayout(buttons);
  root->addLayout(bottom);
  connect(FApply, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
  connect(FClose, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
}

void TFormConfigDevice::Log(const std::string& text) const {
  Debug(dbgUserInput, text);
}

void TFormConfigDevice::AddMessage(const std::string& text) {
  Log("TFormConfigDevice.AddMessage: " + text);
  FProgressLabel->setText(Q(text));
}

// An empty text clears the label and is logged as a plain message instead of an error.
void TFormConfigDevice::AddError(const std::string& text) {
  if (text.empty())
    Log("TFormConfigDevice.AddError: clear error message");
  else
    DebugError(dbgUserInput, "TFormConfigDevice.AddError: " + text);
  FErrorLabel->setText(Q(text));
}

std::string TFormConfigDevice::MessageText() const {
  return S(FProgressLabel->text());
}
std::string TFormConfigDevice::ErrorText() const {
  return S(FErrorLabel->text());
}
// The two device families have separate address fields, and the visible group decides which one
// counts. The other code goes through these getters, so that reading, marking, restoring and
// focusing all hit the same field.
QLineEdit* TFormConfigDevice::IpEdit() const {
  return FGroups.CFIP ? FCFIp : FESPIp;
}
QLineEdit* TFormConfigDevice::SubnetEdit() const {
  return FGroups.CFIP ? FCFSubnet : FESPSubnet;
}
QLineEdit* TFormConfigDevice::GatewayEdit() const {
  return FGroups.CFIP ? FCFGateway : FESPGateway;
}
QLineEdit* TFormConfigDevice::NameEdit() const {
  return FGroups.ESPIP ? FHostName : FNick;
}

// The mark lives in a dynamic property of the widget itself. An input that was never marked has no
// such property and reads as false.
bool TFormConfigDevice::IsMarked(QWidget* input) const {
  return input->property("zrvMarked").toBool();
}

void TFormConfigDevice::Mark(QWidget* input, bool on) {
  input->setProperty("zrvMarked", on);
  input->setStyleSheet(on ? "color: red" : "");
}

// Marks an input as touched without comparing it with the stored value. A text typed back to its
// old state therefore stays marked, and ApplyBtnClick sorts that out by comparing whole
// configurations.
void TFormConfigDevice::MarkChanged(QWidget* input) {
  if (FFilling) return;
  Mark(input, true);
  UpdateApply();
}

void TFormConfigDevice::UpdateApply() {
  // Apply only after a good read and never while a worker runs.
  FApply->setEnabled(FReadOk && !FThread);
  FWarningLabel->setVisible(true);
}

// Collects the marks into the bit mask that tells GetConfigFromInputs which parts the user
// touched. Address and name come from the fields of the visible family.
uint32_t TFormConfigDevice::CheckChanged() const {
  TConfigMarks m;
  m.IP = IsMarked(IpEdit());
  m.Subnet = IsMarked(SubnetEdit());
  m.Gateway = IsMarked(GatewayEdit());
  m.DynamicIP = IsMarked(FDynamicIP);
  m.StaticIP = IsMarked(FStaticIP);
  m.HardDefault = IsMarked(FHardDefault);
  m.HardUser = IsMarked(FHardUser);
  m.HardMode = IsMarked(FHardMode);
  m.HardInterval = IsMarked(FHardInterval);
  m.CANRx = IsMarked(FCANRx);
  m.CANRxExt = IsMarked(FCANRxExt);
  m.CANTx = IsMarked(FCANTx);
  m.CANTxExt = IsMarked(FCANTxExt);
  m.Name = IsMarked(NameEdit());
  m.BaudRate = IsMarked(FBaud);
  m.PPIInterval = IsMarked(FPPIInterval);
  m.PPIOffset = IsMarked(FPPIOffset);
  m.PPIUser = IsMarked(FPPIUser);
  const uint32_t mask = ConfigChangeMask(FGroups, m);
  Log("TFormConfigDevice.CheckChanged=" + Hex4(mask));
  return mask;
}

// Clears the marks of both device families, including fields that are hidden now, because the next
// device may use the others. An input added to the dialog belongs in this list too, or its mark
// would outlast a read or a write.
void TFormConfigDevice::ResetChangeMarks() {
  FApply->setEnabled(false);
  FWarningLabel->setVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{
           FCFIp,     FCFSubnet,     FCFGateway,   FNick,    FHostName,  FESPIp,    FESPSubnet,   FESPGateway,
           FBaud,     FPPIOffset,    FCANRx,       FCANTx,   FDynamicIP, FStaticIP, FHardDefault, FHardUser,
           FHardMode, FHardInterval, FPPIInterval, FPPIUser, FCANRxExt,  FCANTxExt})
    Mark(w, false);
}

// Enables the groups of the device's own family; whether a group is visible at all is decided from
// FGroups elsewhere.
void TFormConfigDevice::EnableInputs(bool on) {
  FCFgbIP->setEnabled(on && !FFacts.IsESP);
  FCFgbNick->setEnabled(on && !FFacts.IsESP);
  FESPgbIP->setEnabled(on && FFacts.IsESP);
  FESPgbSerial->setEnabled(on && FFacts.IsESP);
  FESPgbHard->setEnabled(on && FFacts.IsESP);
  FESPgbPPI->setEnabled(on && FFacts.IsESP);
  FgbCAN->setEnabled(on);
}

// Copies what the dialog needs from the session into plain facts, so that the worker's job can be
// filled without asking the session again. A null session leaves the dialog as it is. Without an
// open device, IsESP and FeatureF keep their defaults.
void TFormConfigDevice::InitSession(const std::shared_ptr<TTavroSessionItem>& session) {
  if (!session) return;
  TConfigDeviceFacts f;
  f.Letter = session->GetLetter();
  f.FirmwareVersion = session->GetFirmwareVersion();
  f.VersionText = session->GetDeviceVersionText();
  f.ConnectionType = session->GetConnectionType();
  f.OpenString = session->GetOpenString();
  if (auto device = DefaultTavroSourceApi()->Multi_GetActualDevice(session->GetMultiID())) {
    if (TTavro_BaseDevice* base = device->GetDevice()) {
      f.IsESP = base->GetPeerType() == TTavro_PeerType::ESP;
      f.FeatureF = (base->GetHardFeature() & 0x4000) != 0;
    }
  }
  if (f.ConnectionType == kConfigCtNetwork)
    f.ServerAddress = session->GetServerIPforPeer();  // our address as the device sees it
  std::string why;
  // InitDevice takes a non-empty Unsupported as the refusal, so a refusal without a reason gets a
  // text here.
  if (!session->CheckFirmwareVersion(why)) f.Unsupported = why.empty() ? "unknown firmware" : why;
  Log("TFormConfigDevice.InitSession: " + std::to_string(session->GetIndex()) + "/" +
      (session->IsCopy() ? "True" : "False") + " ConnectionType=" + std::to_string(f.ConnectionType));
  SetPanelColor(FColorPanel, session->GetColor());
  auto counter = std::make_shared<TConfigSourceCounter>(
      session->GetMultiID(), std::static_pointer_cast<TTavro_SessionItem>(session));
  FSession = session;
  InitDevice(f, std::move(counter));
}

// Switches the dialog to a device and starts reading its configuration. It can be called again for
// another device: the old worker goes first, then the facts, the counter and FReadOk are replaced,
// so that Apply stays off until the new read has succeeded.
void TFormConfigDevice::InitDevice(const TConfigDeviceFacts& facts, std::shared_ptr<IConfigCounter> counter) {
  StopWorker();
  FFacts = facts;
  FCounter = std::move(counter);
  FReadOk = false;
  FGroups = ConfigGroupsFor(facts.IsESP, facts.FirmwareVersion);
  setWindowTitle(Q(std::string("[") + facts.Letter + "] Config Device"));
  FVersionLabel->setText(Q(facts.VersionText));
  FHWLabel->clear();
  FCFgbIP->setVisible(FGroups.CFIP);
  FCFgbNick->setVisible(FGroups.CFNickName);
  FESPgbIP->setVisible(FGroups.ESPIP);
  FESPgbHard->setVisible(FGroups.ESPHard);
  FESPgbSerial->setVisible(FGroups.ESPSerial);
  FESPgbPPI->setVisible(FGroups.ESPPPI);
  FgbCAN->setVisible(FGroups.CAN);

  // While this is set, changes to the controls are not taken for user input and set no marks.
  FFilling = true;
  AddMessage("");
  AddError("");
  for (QLineEdit* e : {FCFIp, FCFSubnet, FCFGateway, FNick, FHostName, FESPIp, FESPSubnet, FESPGateway, FBaud,
                       FPPIOffset, FCANRx, FCANTx})
    e->clear();
  FDynamicIP->setChecked(true);
  FCANRxExt->setChecked(false);
  FCANTxExt->setChecked(false);
  FPPIUser->setChecked(false);
  // Position -1 leaves the boxes without a selection until the device's values are known.
  FHardMode->setCurrentIndex(-1);
  FHardInterval->setCurrentIndex(-1);
  FPPIInterval->setCurrentIndex(-1);
  FFilling = false;
  // The groups stay disabled until UpdateDisplay has filled them.
  EnableInputs(false);

  // Starts from an initialised configuration, so that a failed read does not show the values of
  // the previous device. HasExtraWord has to be set before StartWorker, which copies FConfig into
  // the job.
  FConfig.Init();
  FConfig.HasExtraWord =
      FExpertMode || facts.ConnectionType == kConfigCtUSB || facts.ConnectionType == kConfigCtSerial;
  Log("TFormConfigDevice.ReadConfiguration");
  ResetChangeMarks();
  // An unsupported device gets no worker: the error stays on screen, the groups remain disabled
  // and FReadOk remains false.
  if (!facts.Unsupported.empty()) {
    AddError("Config Device not supported. " + facts.Unsupported);
    return;
  }
  Log("TFormConfigDevice.InitSession create ConfigThread(tt_readConfig)");
  StartWorker(TConfigTask::tt_readConfig, FConfig);
}

void TFormConfigDevice::ShowDeviceText(const std::string& text) {
  FVersionLabel->setText(Q(text));
}

std::string TFormConfigDevice::DeviceText() const {
  return FVersionLabel->text().toStdString();
}

// Starts a worker with its own copy of the configuration and facts. LoginToken, NewIPAddress and
// NewHostName are copied as well, so callers have to set them first. A worker that is still there
// is stopped and joined before.
void TFormConfigDevice::StartWorker(TConfigTask task, const TTavro_FlashVariables& config) {
  StopWorker();
  TConfigJob job;
  job.Task = task;
  job.Config = config;
  job.IsESP = FFacts.IsESP;
  job.FirmwareVersion = FFacts.FirmwareVersion;
  job.ConnectionType = FFacts.ConnectionType;
  job.OpenString = FFacts.OpenString;
  job.DeviceVersionText = FFacts.VersionText;
  job.LoginToken = LoginToken;
  job.NewIPAddress = NewIPAddress;
  job.NewHostName = NewHostName;

  // Gives this worker's reports a number of their own. If a worker runs as 4, stopping it makes
  // the counter 5 and the next one starts as 6, so a report still queued with 4 no longer matches.
  const uint64_t generation = ++FGeneration;
  QPointer<TFormConfigDevice> self(this);
  // Each hand-over carries values only and runs on this object's thread; a
  // stopped worker's late ones are dropped by the generation check. The
  // dialog joins its worker before it goes, so the queue outlives every post.
  THandOver* handOver = &FHandOver;
  auto post = [self, handOver, generation](std::function<void(TFormConfigDevice&)> work) {
    handOver->Post([self, generation, work = std::move(work)] {
      if (self && self->FGeneration == generation) work(*self);
    });
  };
  TConfigHandOver h;
  h.StartPhase = [post](const std::string& message, int32_t max) {
    post([message, max](TFormConfigDevice& d) {
      // A range of 0..0 would turn the bar into Qt's busy indicator, so a maximum of 0 or less
      // becomes 1.
      d.FProgress->setRange(0, max > 0 ? max : 1);
      d.FProgress->setValue(0);
      d.AddMessage(message);
    });
  };
  h.Message = [post](const std::string& message) {
    post([message](TFormConfigDevice& d) { d.AddMessage(message); });
  };
  h.Step = [post] {
    post([](TFormConfigDevice& d) {
      // Further steps are ignored once the bar is full, in case more arrive than StartPhase
      // announced.
      if (d.FProgress->value() < d.FProgress->maximum()) d.FProgress->setValue(d.FProgress->value() + 1);
    });
  };
  h.ProgressReset = [post] { post([](TFormConfigDevice& d) { d.FProgress->setValue(0); }); };
  h.Error = [post](const std::string& text) { post([text](TFormConfigDevice& d) { d.AddError(text); }); };
  h.Done = [post](const TConfigOutcome& outcome) {
    post([outcome](TFormConfigDevice& d) { d.OnDone(outcome); });
  };
  FThread = std::make_unique<TConfigThread>(std::move(job), FCounter, FUsbWait, std::move(h), FSeams);
  FApply->setEnabled(false);
  FThread->Start();
}

// Asks the worker to stop, waits until it has ended and then raises the generation, which drops
// reports that are queued but not yet delivered. The calling thread is blocked for as long as the
// join takes. Without a worker nothing happens, so it can be called repeatedly.
void TFormConfigDevice::StopWorker() {
  if (!FThread) return;
  FThread->Stop();
  FThread->Join();
  FThread.reset();
  ++FGeneration;
}

void TFormConfigDevice::OnDone(const TConfigOutcome& outcome) {
  // Done is the worker's last call: joining returns at once.
  if (FThread) {
    FThread->Join();
    FThread.reset();
  }
  // FThread is empty by now, and the steps below depend on it: UpdateApply enables Apply only
  // without a worker, and CheckConnectedString may start the next one through ConfigWrite.
  switch (outcome.Task) {
    case TConfigTask::tt_readConfig:
      UpdateDisplay(outcome);
      break;
    case TConfigTask::tt_getConected:
      CheckConnectedString(outcome);
      break;
    case TConfigTask::tt_writeConfig:
      ConfigWriteDone(outcome);
      break;
  }
}

// Fills the controls from the converted values without setting marks. The name goes into both name
// fields, of which NameEdit later picks the right one. The enabled states are set here too, as the
// click handlers do not run for changes made by code.
void TFormConfigDevice::ShowInputs(const TConfigInputs& in) {
  FFilling = true;
  IpEdit()->setText(Q(in.IP));
  SubnetEdit()->setText(Q(in.Subnet));
  GatewayEdit()->setText(Q(in.Gateway));
  FCANRx->setText(Q(in.CANRx));
  FCANTx->setText(Q(in.CANTx));
  FCANRxExt->setChecked(in.CANRxExt);
  FCANTxExt->setChecked(in.CANTxExt);
  FHostName->setText(Q(in.Name));
  FNick->setText(Q(in.Name));
  (in.DynamicIP ? FDynamicIP : FStaticIP)->setChecked(true);
  const bool staticOn = !in.DynamicIP;
  FESPIp->setEnabled(staticOn);
  FESPSubnet->setEnabled(staticOn);
  FESPGateway->setEnabled(staticOn);
  (in.HardUser ? FHardUser : FHardDefault)->setChecked(true);
  FHardMode->setCurrentIndex(in.HardMode);
  FHardInterval->setCurrentIndex(in.HardInterval);
  FHardMode->setEnabled(in.HardUser);
  FHardInterval->setEnabled(in.HardUser);
  FBaud->setText(Q(in.BaudRate));
  FPPIUser->setChecked(in.PPIUser);
  FPPIInterval->setCurrentIndex(in.PPIInterval);
  FPPIOffset->setText(Q(in.PPIOffset));
  FFilling = false;
}

// Takes the texts and positions as they stand, without checking them; ApplyBtnClick passes them to
// CheckConfigInputs before anything is built from them.
TConfigInputs TFormConfigDevice::ReadInputs() const {
  TConfigInputs in;
  in.IP = S(IpEdit()->text());
  in.Subnet = S(SubnetEdit()->text());
  in.Gateway = S(GatewayEdit()->text());
  in.DynamicIP = FDynamicIP->isChecked();
  in.HardUser = FHardUser->isChecked();
  in.HardMode = FHardMode->currentIndex();
  in.HardInterval = FHardInterval->currentIndex();
  in.CANRx = S(FCANRx->text());
  in.CANTx = S(FCANTx->text());
  in.CANRxExt = FCANRxExt->isChecked();
  in.CANTxExt = FCANTxExt->isChecked();
  in.Name = S(NameEdit()->text());
  in.BaudRate = S(FBaud->text());
  in.PPIUser = FPPIUser->isChecked();
  in.PPIInterval = FPPIInterval->currentIndex();
  in.PPIOffset = S(FPPIOffset->text());
  return in;
}

// Shows the result of a read. After a failed one FConfig keeps its initialised values and these
// are displayed, but FReadOk is false, so edits set marks without enabling Apply.
void TFormConfigDevice::UpdateDisplay(const TConfigOutcome& outcome) {
  FReadOk = outcome.Result == TConfigResult::NoErr && outcome.Config.Valid;
  if (FReadOk) FConfig = outcome.Config;
  std::string hw = FFacts.IsESP ? FConfig.GetOptionsText() : FConfig.GetDeviceTypeText();
  if (FFacts.FeatureF) hw += ", F";
  FHWLabel->setText(Q(hw));
  TConfigInputs in = ConfigToInputs(FConfig, FFacts.IsESP);
  if (FFacts.IsESP) {
    // The second test asks whether the name begins with that text, since rfind with position 0
    // looks at the start alone. Just the displayed name is replaced: FConfig keeps the one that
    // was read, and the field is not marked as changed.
    if (in.Name.empty() || in.Name.rfind("a0123456789", 0) == 0) {
      Log("TFormConfigDevice.DisplayUpdateConfigESP HostName old=" + in.Name + " new=" + kDefaultHostName);
      in.Name = kDefaultHostName;
    }
    if (FConfig.GetBaudRate() == 0) Log("TFormConfigDevice.DisplayUpdateConfigESP BaudRate old=0 new=115200");
    // Whether the device has a serial port or CAN is known after the read. FGroups has to change
    // together with the visibility, because the input check and the change mask go by FGroups.
    FESPgbSerial->setVisible(FConfig.HasSerial());
    FGroups.ESPSerial = FConfig.HasSerial();
    FgbCAN->setVisible(FConfig.HasCAN());
    FGroups.CAN = FConfig.HasCAN();
  }
  ShowInputs(in);
  // Leaves Apply off until the first edit after the read.
  ResetChangeMarks();
  // The device information of this serial number learns its subnet mask.
  if (FReadOk && !FSession.expired() && !FConfig.SubnetMask.Text.empty()) {
    const std::string mask = FConfig.SubnetMask.Text;
    DefaultTavroSourceApi()->UpdateDeviceInfo(static_cast<int32_t>(FConfig.SerialNumber),
                                              [mask](TTavro_DeviceInfo& info) { info.Mask = mask; });
  }
  Log("TFormConfigDevice.UpdateDisplay free ConfigThread");
  EnableInputs(true);
}

// Checks the inputs, builds the configuration to write and works out under which address, name or
// baud rate the device will be found afterwards. It then starts the user query or goes straight to
// ConfigWrite. Nothing is sent before that point, and FConfig stays unchanged throughout.
void TFormConfigDevice::ApplyBtnClick() {
  try {
    Log("TFormConfigDevice.ApplyBtnClick");
    if (!FReadOk || FThread) return;
    // When an input is refused or the name is missing, Apply stays off until the next edit calls
    // UpdateApply.
    FApply->setEnabled(false);
    FWarningLabel->setVisible(false);
    AddMessage("Check user inputs");
    Log("TFormConfigDevice.CheckInvalidInputs");
    const TConfigInputs in = ReadInputs();
    TConfigField first = TConfigField::None;
    // Inputs of hidden groups do not count.
    TConfigInputs checked = in;
    // The harmless values go into the copy that is checked, so that a field the user cannot see
    // does not block Apply. The configuration is still built from the unchanged inputs.
    if (!FGroups.CAN) checked.CANRx = checked.CANTx = "0";
    if (!FGroups.ESPPPI) checked.PPIOffset = "0", checked.PPIInterval = 0;
    const std::string errors = CheckConfigInputs(FGroups, checked, first);
    if (!errors.empty()) Log("TFormConfigDevice.CheckInvalidInputs=" + errors);
    AddError(errors);
    if (!errors.empty()) {
      // Puts the cursor into the first faulty field; a field not named here leads to the PPI
      // offset.
      QLineEdit* focus = first == TConfigField::IP         ? IpEdit()
                         : first == TConfigField::Subnet   ? SubnetEdit()
                         : first == TConfigField::Gateway  ? GatewayEdit()
                         : first == TConfigField::CANRx    ? FCANRx
                         : first == TConfigField::CANTx    ? FCANTx
                         : first == TConfigField::Name     ? NameEdit()
                         : first == TConfigField::BaudRate ? FBaud
                                                           : FPPIOffset;
      focus->setFocus();
      return;
    }
    Log("TFormConfigDevice.GetConfig");
    TTavro_FlashVariables next = GetConfigFromInputs(FConfig, FGroups, in, CheckChanged());
    Log("TFormConfigDevice.GetConfig IPAddress=" + in.IP);
    Log("TFormConfigDevice.GetConfig Subnetmask=" + in.Subnet);
    Log("TFormConfigDevice.GetConfig Gateway=" + in.Gateway);
    if (FGroups.CAN) {
      Log(fmt::format("TFormConfigDevice.GetConfig CANRx=0x{:08X}", next.CANRxID));
      Log(fmt::format("TFormConfigDevice.GetConfig CANTx=0x{:08X}", next.CANTxID));
    }
    Log(fmt::format("TFormConfigDevice.GetConfig HardFeature32=0x{:08X}", next.HardFeature32));
    if (FGroups.ESPSerial && FConfig.HasSerial())
      Log("TFormConfigDevice.GetConfig BaudRate=" + in.BaudRate + " -> " + std::to_string(next.BaudRate100));
    // An empty name needs an explicit Yes; with another answer the dialog returns to the name
    // field and nothing is written.
    if (next.Name.empty() &&
        AskYesNo("Do you really want to clear the nickname?", "Config Device") != kIdYes) {
      AddMessage("Nickname missing");
      NameEdit()->setFocus();
      return;
    }
    // Marks also stay on values typed back to what they were. If the result equals the stored
    // configuration, the flags are cleared and the write is skipped.
    if (next.Flags != 0 && FConfig.IsEqual(next)) next.Flags = 0;
    if (next.Flags == 0) {
      AddMessage("Configuration already set; remain unchanged");
      ResetChangeMarks();
      return;
    }
    // These describe the change of this one Apply. Results of an earlier one have to go, as
    // StartWorker passes the address and host name on to the worker.
    NewIPAddress.clear();
    NewHostName.clear();
    NewUSBName.clear();
    NewBaudRate.clear();
    if (FFacts.IsESP) {
      // A new host name is noted just while the address is dynamic; with a static address the
      // device is followed by its address.
      if ((next.Flags & kCfgMaskName) && !next.HasStaticIP()) {
        NewHostName = next.Name;
        Log("TFormConfigDevice.ApplyBtnClick ESP Hostname changed: " + NewHostName);
      }
      // A change between dynamic and static decides what identifies the device from now on: the
      // host name after a change to dynamic, the address after a change to static. If the address
      // flag is set as well, the next block stores the same address again.
      if ((next.Flags & kCfgMaskHard) && next.HasStaticIP() != FConfig.HasStaticIP()) {
        if (!next.HasStaticIP()) {
          NewHostName = next.Name;
          Log("TFormConfigDevice.ApplyBtnClick ESP changed to dynamic IP: " + NewHostName);
        } else {
          NewIPAddress = next.IPAddress.Text;
          Log("TFormConfigDevice.ApplyBtnClick ESP changed to static IP: " + NewIPAddress);
        }
      }
      if ((next.Flags & kCfgMaskIP) && next.HasStaticIP()) {
        NewIPAddress = next.IPAddress.Text;
        Log("TFormConfigDevice.ApplyBtnClick ESP IP changed: " + NewIPAddress);
      }
    } else if ((next.Flags & kCfgMaskIP) && next.IPAddress.Text != FConfig.IPAddress.Text) {
      NewIPAddress = next.IPAddress.Text;
      Log("TFormConfigDevice.ApplyBtnClick CF IP changed: " + NewIPAddress);
    }
    if (next.Flags & kCfgMaskName) {
      NewUSBName = next.Name;
      Log("TFormConfigDevice.ApplyBtnClick USBName changed: " + NewUSBName);
    }
    if (next.Flags & kCfgMaskBaud) {
      NewBaudRate = std::to_string(next.GetBaudRate());
      Log("TFormConfigDevice.ApplyBtnClick Baudrate changed: " + NewBaudRate);
    }
    // The login list can be read from firmware 101 on for ESP devices and from 45 on for the
    // others. An ESP device with 100 therefore leads to the question below, and one with 101 to
    // the query.
    const bool usersReadable = FFacts.IsESP ? FFacts.FirmwareVersion >= 101 : FFacts.FirmwareVersion >= 45;
    if (!usersReadable) {
      const std::string q = std::string(FFacts.IsESP ? "QMJ2" : "QMJ") + " firmware version " +
                            std::to_string(FFacts.FirmwareVersion) +
                            ": Cannot check if other users are connected, continue?";
      if (AskYesNo(q, "Config Device") != kIdYes) {
        // The user declined but the marks are still there, so Apply is offered again at once.
        FApply->setEnabled(true);
        FWarningLabel->setVisible(false);
        return;
      }
    }
    // Config keeps what the device holds until the write succeeded.
    FPending = next;
    if (usersReadable) {
      Log("TFormConfigDevice.ApplyBtnClick: create ConfigThread(tt_getConected)");
      // This job gets the stored configuration, as it just asks for the logins. The new one waits
      // in FPending until CheckConnectedString lets the write go ahead.
      StartWorker(TConfigTask::tt_getConected, FConfig);
    } else {
      Log("TFormConfigDevice.ApplyBtnClick: write config");
      ConfigWrite();
    }
    Log("TFormConfigDevice.ApplyBtnClick END");
  } catch (const std::exception& e) {
    DebugException("TFormConfigDevice.ApplyBtnClick", e);
  }
}

// Decides from the login list whether the pending configuration may be written. Each refusal ends
// in UpdateApply, so the marks survive and Apply can be pressed again.
void TFormConfigDevice::CheckConnectedString(const TConfigOutcome& outcome) {
  Log("TFormConfigDevice.CheckConnectedString " + StrToHex(outcome.UsersReply));
  Log("TFormConfigDevice.CheckConnectedString free ConfigThread");
  const TConnectedUsers users =
      ParseConnectedUsers(outcome.UsersReply, FFacts.IsESP, FFacts.ConnectionType, FFacts.ServerAddress);
  if (outcome.Result != TConfigResult::NoErr || !users.Valid) {
    // Without the full list nobody can tell who else is connected.
    AddError("Reading user logins failed; configuration not written");
    UpdateApply();
    return;
  }
  AddMessage(users.MessageLine);
  // Exactly one login is taken as this program's own and goes on without a question. Other counts,
  // 0 included, need a Yes.
  if (users.Count != 1 &&
      AskYesNo("Other users connected: \r\n" + users.QuestionLines + "\r\nDo you want to continue?",
               "Config Device") != kIdYes) {
    UpdateApply();
    return;
  }
  Log("TFormConfigDevice.CheckConnectedString -> write config");
  ConfigWrite();
}

// Gets the login token and starts the write of FPending. FWriteAction is called with this dialog
// and is the place where LoginToken can be filled. A network connection without a token ends here,
// while other connection types go on without one.
void TFormConfigDevice::ConfigWrite() {
  Log("TFormConfigDevice.ConfigWrite");
  LoginToken.clear();
  if (FWriteAction) FWriteAction(this);
  if (FFacts.ConnectionType == kConfigCtNetwork && LoginToken.empty()) {
    UpdateApply();
    return;
  }
  Log("TFormConfigDevice.ConfigWrite -> create ConfigThread(tt_writeConfig)");
  StartWorker(TConfigTask::tt_writeConfig, FPending);
}

// Finishes a write, whether it succeeded or failed. FWriteAction is called with null at the very
// end, when the new address, host name, USB name and baud rate have their final values.
void TFormConfigDevice::ConfigWriteDone(const TConfigOutcome& outcome) {
  Log("TFormConfigDevice.ConfigWriteDone");
  // The token serves a single write; ConfigWrite asks for a fresh one the next time.
  LoginToken.clear();
  if (outcome.Result == TConfigResult::NoErr) {
    // The configuration reported by the worker is preferred, and FPending stands in when that one
    // is not valid. The flags name changes still to be written, so they are cleared.
    FConfig = outcome.Config.Valid ? outcome.Config : FPending;
    FConfig.Flags = 0;
    ResetChangeMarks();
  } else {
    // Nothing new reached the device: keep the marks, Apply may be pressed again.
    NewUSBName.clear();
    NewIPAddress.clear();
    NewBaudRate.clear();
    NewHostName.clear();
    UpdateApply();
  }
  // An address reported by the worker replaces the one that ApplyBtnClick derived from the inputs.
  if (!outcome.NewIPAddress.empty() && outcome.Result == TConfigResult::NoErr)
    NewIPAddress = outcome.NewIPAddress;
  if (FWriteAction) FWriteAction(nullptr);
  Log("TFormConfigDevice.ConfigWriteDone free ConfigThread");
}

// Gives up the session and the counter after the worker has been joined, because the worker was
// started with that same counter.
void TFormConfigDevice::CloseBtnClick() {
  // A write in progress is stopped and joined: never a worker without its dialog.
  StopWorker();
  FSession.reset();
  FCounter.reset();
  close();
}

// Esc, the window's close button and the Close button all end up here in a QDialog that is shown,
// so no way of closing it leaves a worker running. After CloseBtnClick there is none left and the
// call returns at once.
void TFormConfigDevice::done(int result) {
  StopWorker();
  QDialog::done(result);
}

// Passes the event to FUsbWait, the object that StartWorker also gives to the worker, so that a
// running one can learn of it. The two IDs are logged but not compared with those of the device.
void TFormConfigDevice::UsbAttached(uint16_t vid, uint16_t pid) {
  Log("TFormConfigDevice.UsbAttached: VID=" + Hex4(vid) + " PID=" + Hex4(pid));
  FUsbWait->UsbAttached();
}

void TFormConfigDevice::UsbDetached(uint16_t vid, uint16_t pid) {
  Log("TFormConfigDevice.UsbDetached: VID=" + Hex4(vid) + " PID=" + Hex4(pid));
  FUsbWait->UsbDetached();
}

// Brings one field back to the stored configuration and clears its mark. A CAN ID takes its format
// box along, since both are parts of the same stored value. Marks of other inputs stay, and Apply
// keeps its state.
void TFormConfigDevice::RestoreInput(QLineEdit* edit) {
  const TConfigInputs in = ConfigToInputs(FConfig, FFacts.IsESP);
  FFilling = true;
  if (edit == IpEdit())
    edit->setText(Q(in.IP));
  else if (edit == SubnetEdit())
    edit->setText(Q(in.Subnet));
  else if (edit == GatewayEdit())
    edit->setText(Q(in.Gateway));
  else if (edit == FCANRx) {
    edit->setText(Q(in.CANRx));
    FCANRxExt->setChecked(in.CANRxExt);
    Mark(FCANRxExt, false);
  } else if (edit == FCANTx) {
    edit->setText(Q(in.CANTx));
    FCANTxExt->setChecked(in.CANTxExt);
    Mark(FCANTxExt, false);
  } else if (edit == FNick || edit == FHostName)
    edit->setText(Q(FConfig.Name));
  else if (edit == FBaud)
    edit->setText(Q(std::to_string(FConfig.GetBaudRate())));
  FFilling = false;
  Mark(edit, false);
}

// Filters the keys of the installed edits. Returning true swallows the key; handing it to
// QDialog::eventFilter lets the edit process it as usual. The PPI offset takes part in neither the
// character filter nor the restore with Esc.
bool TFormConfigDevice::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape) {
    if (edit == FPPIOffset) return QDialog::eventFilter(watched, event);
    RestoreInput(edit);
    return true;  // Esc must not close the dialog
  }
  const QString text = key->text();
  // Keys without a text of exactly one character, such as the arrow keys, are not filtered.
  if (text.size() != 1 || edit == FPPIOffset) return QDialog::eventFilter(watched, event);
  // Characters outside ASCII are handed to the filters as 0x7F, so that narrowing to char cannot
  // turn them into some other letter or digit.
  const char c = text.at(0).unicode() < 128 ? static_cast<char>(text.at(0).unicode()) : '\x7F';
  char out = 0;
  bool beep = true;
  if (edit == FCFIp || edit == FCFSubnet || edit == FCFGateway || edit == FESPIp || edit == FESPSubnet ||
      edit == FESPGateway)
    out = IpKeyFilter(c);
  else if (edit == FCANRx || edit == FCANTx)
    out = HexKeyFilter(c);
  else if (edit == FNick || edit == FHostName) {
    out = NameKeyFilter(c);
    beep = false;
  } else if (edit == FBaud)
    out = BaudKeyFilter(c);
  else
    return QDialog::eventFilter(watched, event);
  // Zero means refused: the key is swallowed, with a beep except in the name fields.
  if (out == 0) {
    if (beep) QApplication::beep();
    return true;
  }
  MarkChanged(edit);
  // When the filter replaced the character, the replacement is inserted here and the key is
  // swallowed; otherwise the edit would insert the original as well.
  if (out != c) {
    edit->insert(QString(QChar(out)));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zrv
