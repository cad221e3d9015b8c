/*
 * Builds a dialog for one device and keeps its labels in step with the shared device list and with
 * the session picked in the source table. InitDeviceInfo has to run first for each device: it
 * fills the labels, lists the sessions with the same serial number and may start a mask read. The
 * read's result travels from the worker through FHandOver to MaskReadDone, which decides by serial
 * number where the mask goes and by generation whether the worker may be released. UpdateUsers
 * runs after each change of selection and ends the "Running..." state that RequestUserBtnClick
 * begins.
 */
#include "dialogs/DevicesInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "device/Tavro_BaseDevice.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/ZRV_Common.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Thread.h"

namespace zrv {

std::string ProcessorTypeText(TTavro_PeerType type) {
  switch (type) {
    case TTavro_PeerType::Coldfire:
      return "QMJ";
    case TTavro_PeerType::ESP:
      return "QMJ2";
    case TTavro_PeerType::YDW:
      return "YDW";
    default:
      return "";
  }
}

std::string MaskText(uint32_t value) {
  if (value == 0) return "";
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (value >> 24) & 0xFF, (value >> 16) & 0xFF,
                (value >> 8) & 0xFF, value & 0xFF);
  return buffer;
}

namespace {

// The labels are created without a parent; the grid hands them to the widget it is laid out in,
// which then owns them. Only the value label gets an object name, the one Label() searches for.
// Both texts are copied into QStrings, so the caller's buffers may be temporary.
QLabel* AddRow(QGridLayout* grid, int row, const char* caption, const char* name, const char* text = "") {
  grid->addWidget(new QLabel(QString::fromUtf8(caption)), row, 0);
  auto* value = new QLabel(QString::fromUtf8(text));
  value->setObjectName(QString::fromUtf8(name));
  grid->addWidget(value, row, 1);
  return value;
}

}  // namespace

// Each group box has its own layout, and the FLabel and button pointers kept here are not owning:
// Qt deletes the widgets with the dialog. The labels stay empty until InitDeviceInfo is called.
TFormDevicesInfo::TFormDevicesInfo(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormDevicesInfo"));
  auto* layout = new QVBoxLayout(this);
  auto* info = new QGroupBox(QStringLiteral("Device Configuration"), this);
  info->setObjectName(QStringLiteral("GbInfo"));
  auto* g1 = new QGridLayout(info);
  FLabelPeerType = AddRow(g1, 0, "Processor Type", "LabelPeerType");
  FLabelHardwareFeatures = AddRow(g1, 1, "Hardware Features", "LabelHardwareFeatures");
  FLabelIPaddress = AddRow(g1, 2, "IP Address", "LabelIPaddress");
  FLabelIPMask = AddRow(g1, 3, "Mask", "LabelIPMask");
  FLabelMAC = AddRow(g1, 4, "MAC", "LabelMAC");
  layout->addWidget(info);

  auto* users = new QGroupBox(QStringLiteral("User Connections"), this);
  users->setObjectName(QStringLiteral("GbConnectedUsers"));
  auto* g2 = new QGridLayout(users);
  // Names count from 1 and the array from 0, so "LabelUser1" is FUserLabels[0]. UpdateUsers uses
  // the same offset.
  for (int i = 0; i < 4; ++i) {
    const std::string caption = "User " + std::to_string(i + 1);
    const std::string name = "LabelUser" + std::to_string(i + 1);
    FUserLabels[static_cast<std::size_t>(i)] = AddRow(g2, i, caption.c_str(), name.c_str(), "unknown");
  }
  FLabelReqUser = new QLabel(QStringLiteral("Running..."), users);
  FLabelReqUser->setObjectName(QStringLiteral("LabelReqUser"));
  FLabelReqUser->hide();
  g2->addWidget(FLabelReqUser, 4, 0);
  FRequestUserBtn = new QPushButton(QStringLiteral("Update"), users);
  FRequestUserBtn->setObjectName(QStringLiteral("RequestUserBtn"));
  g2->addWidget(FRequestUserBtn, 4, 1);
  layout->addWidget(users);

  auto* sources = new QGroupBox(QStringLiteral("Sources connected to device"), this);
  sources->setObjectName(QStringLiteral("GbSources"));
  auto* v3 = new QVBoxLayout(sources);
  v3->addWidget(new QLabel(QStringLiteral("Please select device for Update/Reset Device")));
  FListViewSources = new QTableWidget(0, 3, sources);
  FListViewSources->setObjectName(QStringLiteral("ListViewSources"));
  FListViewSources->setHorizontalHeaderLabels(
      {QStringLiteral("S"), QStringLiteral("Friendly Name"), QStringLiteral("Openstring")});
  FListViewSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListViewSources->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListViewSources->setSelectionMode(QAbstractItemView::SingleSelection);
  FListViewSources->verticalHeader()->setVisible(false);
  v3->addWidget(FListViewSources);
  layout->addWidget(sources);

  auto* trouble = new QGroupBox(QStringLiteral("Troubleshooting"), this);
  trouble->setObjectName(QStringLiteral("GbTrouble"));
  auto* v4 = new QVBoxLayout(trouble);
  v4->addWidget(new QLabel(QStringLiteral("Warning: Device reset disturbs all connected users!")));
  FResetDeviceBtn = new QPushButton(QStringLiteral("Reset Device"), trouble);
  FResetDeviceBtn->setObjectName(QStringLiteral("ResetDeviceBtn"));
  v4->addWidget(FResetDeviceBtn);
  layout->addWidget(trouble);

  auto* ok = new QPushButton(QStringLiteral("Close"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  layout->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(FRequestUserBtn, &QPushButton::clicked, this, [this] { RequestUserBtnClick(); });
  QObject::connect(FResetDeviceBtn, &QPushButton::clicked, this, [this] { ResetDeviceBtnClick(); });
  // UpdateUsers depends on the selected session, so a new selection has to refresh the user names
  // and the state of the "Update" button.
  QObject::connect(FListViewSources, &QTableWidget::itemSelectionChanged, this, [this] { UpdateUsers(); });

  // StartMaskRead is a public member, so another starter can replace this default before
  // InitDeviceInfo is called.
  StartMaskRead = [this](std::shared_ptr<TTavroSessionItem> session, TMaskDone done) {
    // The previous worker (if any) ends its wait and skips its completion.
    FInfoThread.reset();
    // The completion needs the worker's address, which does not exist while the worker is being
    // constructed. The shared holder is captured empty and filled afterwards.
    auto holder = std::make_shared<TTavroSessionThread*>(nullptr);
    FInfoThread = std::make_unique<TTavroSessionThread>(
        std::move(session), TTavroSessionThread::stReadIPMask,
        [holder, done] {
          TTavroSessionThread* worker = *holder;
          if (worker) done(worker->GetResult(), worker->GetValue());
        },
        true);
    *holder = FInfoThread.get();
    FInfoThread->Start();
  };
}

TFormDevicesInfo::~TFormDevicesInfo() {
  // FHandOver is declared after FInfoThread, so by member order it would be destroyed first. The
  // explicit reset makes the worker go while the rest of the dialog still exists.
  FInfoThread.reset();
}

QLabel* TFormDevicesInfo::Label(const std::string& name) const {
  return findChild<QLabel*>(QString::fromStdString(name));
}

// Table row and FRowSessions index are the same number, so both must be filled together. The list
// holds weak pointers: the dialog does not keep a session alive, and one that has ended gives null
// here, just like an empty selection. Callers must check for null.
std::shared_ptr<TTavroSessionItem> TFormDevicesInfo::SelectedSession() const {
  const QList<QTableWidgetItem*> selected = FListViewSources->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int row = selected.front()->row();
  if (row < 0 || static_cast<std::size_t>(row) >= FRowSessions.size()) return nullptr;
  return FRowSessions[static_cast<std::size_t>(row)].lock();
}

void TFormDevicesInfo::InitDeviceInfo(const TTavro_DeviceInfo& info) {
  // Outdates a mask read still under way: its completion carries the old number, so MaskReadDone
  // will neither clear the running flag nor release the worker of a newer read.
  ++FGeneration;
  FMaskReadRunning = false;
  FDeviceInfo = info;
  char serial[16];
  // The cast to unsigned prints a negative serial number as its 32-bit pattern: 0x1A2B becomes
  // "00001A2B" and -1 becomes "FFFFFFFF".
  std::snprintf(serial, sizeof serial, "%08X", static_cast<uint32_t>(info.GetSerialNumber()));
  setWindowTitle(QString::fromStdString(std::string("Tavro Device ") + serial));
  FLabelPeerType->setText(QString::fromStdString(ProcessorTypeText(info.GetPeerType())));
  const auto word = static_cast<uint16_t>(info.HardFeature);
  // The meaning of the feature word depends on the processor, so each type has its own decoder.
  // Other types leave the text empty, which also clears what a previous device showed.
  std::string features;
  if (info.GetPeerType() == TTavro_PeerType::Coldfire) features = ColdfireHardFeatureToStr(word);
  if (info.GetPeerType() == TTavro_PeerType::ESP) features = ESPHardFeatureToStr(word);
  FLabelHardwareFeatures->setText(QString::fromStdString(features));
  FLabelIPaddress->setText(QString::fromStdString(info.IP));
  FLabelIPMask->setText(QString::fromStdString(info.Mask));
  FLabelMAC->setText(QString::fromStdString(info.GetMAC()));

  {
    // While the table is rebuilt, rows and FRowSessions are briefly out of step, and selectRow
    // would call UpdateUsers too early. With the signals blocked it is called once below, when
    // both are complete.
    const QSignalBlocker block(FListViewSources);
    FListViewSources->setRowCount(0);
    FRowSessions.clear();
    const std::shared_ptr<TSessionList> list = SessionList();
    if (list) {
      for (const std::shared_ptr<TSessionItem>& s : list->Items()) {
        auto counter = std::dynamic_pointer_cast<TTavroSessionItem>(s);
        // The cast gives null for sessions of other kinds, which are skipped together with those
        // on other devices. Both serial numbers are compared as signed 32-bit values.
        if (!counter || static_cast<int32_t>(counter->GetSerialNumber()) != info.GetSerialNumber()) continue;
        const int row = FListViewSources->rowCount();
        FListViewSources->insertRow(row);
        FListViewSources->setItem(row, 0, new QTableWidgetItem(QString(QChar(counter->GetLetter()))));
        FListViewSources->setItem(row, 1,
                                  new QTableWidgetItem(QString::fromStdString(counter->GetFriendlyName())));
        FListViewSources->setItem(row, 2,
                                  new QTableWidgetItem(QString::fromStdString(counter->GetOpenString())));
        FRowSessions.push_back(counter);
      }
    }
    FHasSources = FListViewSources->rowCount() > 0;
    if (FHasSources) FListViewSources->selectRow(0);
  }
  UpdateUsers();
  FRequestUserBtn->setEnabled(FHasSources);
  FResetDeviceBtn->setEnabled(FHasSources);
  FLabelReqUser->hide();

  const std::shared_ptr<TTavroSessionItem> session = SelectedSession();
  std::string firmwareText;
  // A read is started only for a mask missing in the info passed in, with a live selected session
  // whose firmware check succeeds. The version text is only an output of that check and is not
  // shown.
  if (info.Mask.empty() && session && session->CheckFirmwareVersion(firmwareText) && StartMaskRead) {
    // Set before the start, so that a completion arriving early is the last to write the flag.
    FMaskReadRunning = true;
    const uint64_t generation = FGeneration;
    const int32_t serialNumber = info.GetSerialNumber();
    QPointer<TFormDevicesInfo> self(this);
    StartMaskRead(
        session, [self, post = FHandOver.Poster(), generation, serialNumber](uint8_t result, uint32_t value) {
          // Any thread, also after the dialog has gone (then it is dropped): the
          // dialog's work is done on the main thread.
          post([self, generation, serialNumber, result, value] {
            if (self) self->MaskReadDone(generation, serialNumber, result, value);
          });
        });
  }
}

// Storing the mask and ending the read are decided separately. A late result for device A,
// arriving while B is shown, still goes into A's list entry but touches neither B's label nor B's
// worker. A failed read or a zero mask stores nothing, yet still ends the read if its generation
// is current.
void TFormDevicesInfo::MaskReadDone(uint64_t generation, int32_t serial, uint8_t result, uint32_t value) {
  const std::string mask = result == TTavroSessionThread::srOk ? MaskText(value) : std::string();
  if (!mask.empty()) {
    // The entry of the device the read was started for, whatever is shown now.
    TavroDeviceInfoList().Update(serial, [&mask](TTavro_DeviceInfo& entry) { entry.Mask = mask; });
    if (FDeviceInfo.GetSerialNumber() == serial) {
      FDeviceInfo.Mask = mask;
      FLabelIPMask->setText(QString::fromStdString(mask));
    }
  }
  if (generation == FGeneration) {
    FMaskReadRunning = false;
    // The finished worker holds the session: the dialog lets it go.
    FInfoThread.reset();
  }
}

void TFormDevicesInfo::UpdateUsers() {
  if (const auto fresh = TavroDeviceInfoList().FindBySerial(FDeviceInfo.GetSerialNumber())) {
    // The list entry replaces the whole local copy. If its mask is empty, the one known so far is
    // put back, so a refresh does not lose it.
    const std::string mask = FDeviceInfo.Mask;
    FDeviceInfo = *fresh;
    if (FDeviceInfo.Mask.empty()) FDeviceInfo.Mask = mask;
  }
  const std::shared_ptr<TTavroSessionItem> session = SelectedSession();
  // An ESP device keeps two sets of user names; the second is shown when the selected session is
  // connected by USB. Without a session the first set is used.
  const bool second =
      FDeviceInfo.GetPeerType() == TTavro_PeerType::ESP && session && session->GetConnectionType() == ctUSB;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = second ? FDeviceInfo.GetUserU2(i) : FDeviceInfo.GetUser(i);
    FUserLabels[static_cast<std::size_t>(i - 1)]->setText(QString::fromStdString(name));
  }
  // Also undoes the waiting state of RequestUserBtnClick, so calling UpdateUsers is what makes a
  // new request possible.
  FRequestUserBtn->setEnabled(session != nullptr);
  FLabelReqUser->hide();
}

// Only starts the request; the names are not available on return. The button stays disabled,
// preventing a second request, until UpdateUsers runs. A refused request leaves the dialog
// unchanged.
void TFormDevicesInfo::RequestUserBtnClick() {
  const std::shared_ptr<TTavroSessionItem> session = SelectedSession();
  if (!session || !session->RequestConnectedUser()) return;
  FRequestUserBtn->setEnabled(false);
  FLabelReqUser->show();
}

// The dialog closes only if the session took the reset; otherwise it stays open.
void TFormDevicesInfo::ResetDeviceBtnClick() {
  const std::shared_ptr<TTavroSessionItem> session = SelectedSession();
  if (!session || !session->ResetDevice()) return;
  accept();
}

// Selects the first source only at the first show after InitDeviceInfo. Clearing FHasSources lets
// later shows keep an empty selection as it is.
void TFormDevicesInfo::FormShow() {
  if (FHasSources && FListViewSources->selectedItems().isEmpty()) FListViewSources->selectRow(0);
  FHasSources = false;
}

void TFormDevicesInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

}  // namespace zrv
