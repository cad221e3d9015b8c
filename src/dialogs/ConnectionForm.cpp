// The connection dialog: its parts, creation, keys and look-up worker. The
// handlers of its inputs are in ConnectionFormLogic.cpp.
#include "dialogs/ConnectionForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dialogs/DialogCommon.h"
#include "dialogs/SelectIPFromHost.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"
#include "transport_net/HostLookup.h"

namespace zrv {

namespace {

// The colour box's standard and extended colours ($00BBGGRR) with their names.
struct TNamedColor {
  const char* Name;
  uint32_t Color;
};
constexpr TNamedColor kColors[] = {
    {"Black", 0x000000},       {"Maroon", 0x000080},   {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},        {"Purple", 0x800080},   {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},      {"Red", 0x0000FF},      {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},        {"Fuchsia", 0xFF00FF},  {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
    {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"Medium Gray", 0xA4A0A0},
};

// Takes the bytes from low to high as red, green and blue and ignores the top byte: Maroon,
// 0x000080, gives red 128 with green and blue 0.
QColor ToQColor(uint32_t color) {
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

std::shared_ptr<TZRVSettings> Settings() {
  return GetZRVSettings();
}

// The default enumerator, used when the constructor is given none. A result other than 0 means
// failure, and only then is the error text fetched; on success it is cleared, so no older message
// remains in it.
uint8_t ApiEnumerate(uint8_t kinds, std::string& list, std::string& errorText) {
  const uint8_t failed = Multi_EnumerateDevicesToBuffer(&list, kinds);
  errorText = failed != 0 ? Multi_GetEnumerateError() : std::string();
  return failed;
}

}  // namespace

// Refills the list before the base class opens it, so the popup shows the devices present now and
// not those found when the form was created.
void TRefillCombo::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

// One look-up on its worker thread; the dialog keeps it until the worker has
// ended, also when it stopped waiting for the answer.
struct TFormConnectionSettings::TLookup {
  // Guards Finished, List and ErrorText, which the worker writes and the dialog reads.
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::vector<std::string> List;
  std::string ErrorText;
  // Has to be joined before the TLookup is destroyed: the worker writes into this object by
  // reference, and destroying a joinable std::thread terminates the program.
  std::thread Worker;
};

// An empty enumerator or lookup is replaced by the real one, so callers can pass their own
// functions in place of hardware and network. BuildForm must run before FormCreate, which fills
// the widgets it makes. An exception in FormCreate is logged and the dialog still comes up, with
// the inputs set so far.
TFormConnectionSettings::TFormConnectionSettings(QWidget* parent, TEnumerator enumerator, THostLookup lookup,
                                                 int lookupTimeoutMs)
    : QDialog(parent),
      FEnumerator(enumerator ? std::move(enumerator) : TEnumerator(&ApiEnumerate)),
      FHostLookup(lookup ? std::move(lookup) : THostLookup(&GetIPFromHost)),
      FLookupTimeoutMs(lookupTimeoutMs),
      FLabJack(std::make_unique<TLabJackDeviceList>()) {
  setWindowTitle(kCaption);
  FRunSelection = [](TFormSelectIPFromHost& dialog) { return dialog.exec() == QDialog::Accepted; };
  BuildForm();
  try {
    FormCreate();
  } catch (const std::exception& e) {
    DebugException("TFormConnectionSettings.FormCreate", e);
  }
}

// Waits for each look-up still in the list, including those LookupHost gave up on after its
// time-out, so closing can take as long as the slowest of them.
TFormConnectionSettings::~TFormConnectionSettings() {
  for (const std::unique_ptr<TLookup>& lookup : FLookups)
    if (lookup->Worker.joinable()) lookup->Worker.join();
}

void TFormConnectionSettings::BuildForm() {
  auto* layout = new QVBoxLayout(this);

  auto* typeGroup = new QGroupBox(" Device Type: ", this);
  auto* typeRow = new QHBoxLayout(typeGroup);
  FComboSession = new QComboBox(typeGroup);
  FRefresh = new QPushButton("Refresh", typeGroup);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an input would then
  // press one of them. Browse, Ok and Cancel are switched off in the same way.
  FRefresh->setAutoDefault(false);
  FRefresh->hide();
  typeRow->addWidget(FComboSession, 1);
  typeRow->addWidget(FRefresh);
  layout->addWidget(typeGroup);

  auto* connGroup = new QGroupBox(" Connection Type: ", this);
  auto* connRow = new QGridLayout(connGroup);
  FTypeButtons = new QButtonGroup(this);
  // "Archive" (mostly hidden) last, so that "None / Demo" follows "CAN".
  const std::pair<int32_t, const char*> buttons[] = {{0, "USB"},         {1, "Serial"},    {2, "Network"},
                                                     {3, "Server"},      {4, "Test data"}, {5, "CAN"},
                                                     {8, "None / Demo"}, {6, "Archive"}};
  int column = 0;
  for (const auto& [tag, caption] : buttons) {
    auto* button = new QRadioButton(caption, connGroup);
    // The tag is the connection type: it indexes FTypeButton and FPage and is the button's id in
    // the group. Type 7 has neither button nor page here.
    FTypeButton[tag] = button;
    FTypeButtons->addButton(button, tag);
    // Four buttons to a row: the seventh, "None / Demo", has column 6 and lands in row 6 / 4 = 1,
    // place 6 % 4 = 2, right after "CAN".
    connRow->addWidget(button, column / 4, column % 4);
    ++column;
  }
  connect(FTypeButtons, &QButtonGroup::idClicked, this, [this](int tag) { ConnectionTypeClick(tag); });
  layout->addWidget(connGroup);

  FPages = new QStackedWidget(this);
  // Makes one page and enters it for each type that shares it. A page's place in the stack is not
  // its type (type 8 is the seventh page, index 6), so pages have to be found through FPage.
  auto addPage = [this](std::initializer_list<int32_t> types) {
    auto* page = new QWidget(FPages);
    FPages->addWidget(page);
    for (int32_t type : types) FPage[type] = page;
    return page;
  };
  {
    auto* page = addPage({0});
    auto* l = new QVBoxLayout(page);
    l->addWidget(new QLabel("Connect to device via USB", page));
    FComboUSB = new TRefillCombo(page);
    FComboUSB->OnDropDown = [this] { FillUsbList(); };
    l->addWidget(FComboUSB);
  }
  {
    auto* page = addPage({1});
    auto* l = new QGridLayout(page);
    l->addWidget(new QLabel("Connect to Tavro device via serial port", page), 0, 0, 1, 2);
    FComboSerial = new TRefillCombo(page);
    FComboSerial->OnDropDown = [this] { FillSerialList(); };
    l->addWidget(FComboSerial, 1, 0, 1, 2);
    l->addWidget(new QLabel("Baud rate", page), 2, 0);
    FBaudRate = new QLineEdit(kDefaultBaudRate, page);
    l->addWidget(FBaudRate, 2, 1);
  }
  {
    auto* page = addPage({2});
    auto* l = new QVBoxLayout(page);
    l->addWidget(new QLabel("Connect to device via network", page));
    FLabelRemoteDeviceIP = new QLabel("Device IP:", page);
    l->addWidget(FLabelRemoteDeviceIP);
    FRemoteIP = new QLineEdit(page);
    l->addWidget(FRemoteIP);
    FComboIP = new QComboBox(page);
    FComboIP->hide();
    l->addWidget(FComboIP);
    FLabelHostToIP = new QLabel(page);
    FLabelHostToIP->hide();
    l->addWidget(FLabelHostToIP);
    FLabelRemoteError = new QLabel(page);
    FLabelRemoteError->setStyleSheet("color: red");
    l->addWidget(FLabelRemoteError);
    FDataGroup = new QGroupBox("TCP Data Connection:", page);
    auto* g = new QGridLayout(FDataGroup);
    g->addWidget(new QLabel("Port", FDataGroup), 0, 0);
    FLocalDataPort = new QLineEdit(FDataGroup);
    FLocalDataPort->setToolTip(
        "TCP port number used for receiving data from network device: 0 -> system selects "
        "port number");
    g->addWidget(FLocalDataPort, 0, 1);
    g->addWidget(new QLabel("IP for peer", FDataGroup), 1, 0);
    FIPforPeerInput = new QLineEdit(FDataGroup);
    FIPforPeerInput->setToolTip(
        "Only use if the application is running in a container with IP addressing that points away from the "
        "PC");
    g->addWidget(FIPforPeerInput, 1, 1);
    l->addWidget(FDataGroup);
  }
  {
    // Server and Archive share this page, so changes to its widgets for one type show for the
    // other as well.
    auto* page = addPage({3, 6});
    auto* l = new QGridLayout(page);
    FLabelConnectServer = new QLabel("Connect to TCP server", page);
    l->addWidget(FLabelConnectServer, 0, 0, 1, 2);
    l->addWidget(new QLabel("Server IP and Port:", page), 1, 0);
    FRemoteServer = new QLineEdit(page);
    l->addWidget(FRemoteServer, 1, 1);
    FLabelArchivePeriod = new QLabel(" Archive period:", page);
    l->addWidget(FLabelArchivePeriod, 2, 0);
    FArchivePeriod = new QLineEdit(page);
    l->addWidget(FArchivePeriod, 2, 1);
  }
  {
    auto* page = addPage({4});
    auto* l = new QGridLayout(page);
    l->addWidget(new QLabel("Use test data from file", page), 0, 0, 1, 3);
    l->addWidget(new QLabel("Filename:", page), 1, 0);
    FLocalFilename = new QLineEdit(page);
    l->addWidget(FLocalFilename, 1, 1);
    FBrowse = new QPushButton("Browse", page);
    FBrowse->setAutoDefault(false);
    l->addWidget(FBrowse, 1, 2);
    FLoopForEver = new QCheckBox("Loop for Ever", page);
    l->addWidget(FLoopForEver, 2, 0, 1, 3);
    FWaitInterval = new QCheckBox("Simulate report interval", page);
    l->addWidget(FWaitInterval, 3, 0, 1, 3);
    connect(FBrowse, &QPushButton::clicked, this, [this] {
      // Preselects a filter, so the text must equal one of the entries in the list below.
      QString filter = "Tavro data (*.bin *.txt)";
      const QString name = QFileDialog::getOpenFileName(
          this, QString(), FLocalFilename->text(),
          "binary data (*.bin);;report data (*.txt);;Tavro data (*.bin *.txt);;all files (*)", &filter);
      // An empty name means the file dialog was cancelled; the name typed before then stays.
      if (!name.isEmpty()) FLocalFilename->setText(name);
    });
  }
  {
    auto* page = addPage({5});
    auto* l = new QGridLayout(page);
    FLabel4 = new QLabel(page);
    l->addWidget(FLabel4, 0, 0, 1, 2);
    l->addWidget(new QLabel("Node:", page), 1, 0);
    FNode = new QComboBox(page);
    // The entries are in order, so the index is the node number: index 15 is node F.
    for (const char* node : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"})
      FNode->addItem(node);
    l->addWidget(FNode, 1, 1);
    l->addWidget(new QLabel("Channel: ", page), 2, 0);
    FChannel = new QComboBox(page);
    for (const char* channel : {"0", "1", "2", "3"}) FChannel->addItem(channel);
    l->addWidget(FChannel, 2, 1);
    l->addWidget(new QLabel("Type:", page), 3, 0);
    FType = new QComboBox(page);
    FType->addItem("QMJ:   $20");
    FType->addItem("QMJ2: $21");
    l->addWidget(FType, 3, 1);
  }
  {
    auto* page = addPage({8});
    auto* l = new QVBoxLayout(page);
    // These two exclude each other because they share a parent, and being outside FTypeButtons
    // they leave the choice of connection type alone.
    FNoConnection = new QRadioButton("No Connection", page);
    FDemo = new QRadioButton("Demo Data", page);
    FNoConnection->setChecked(true);
    l->addWidget(FNoConnection);
    l->addWidget(FDemo);
    connect(FDemo, &QRadioButton::clicked, this, [this] { DemoClick(); });
  }
  layout->addWidget(FPages);

  auto* options = new QHBoxLayout;
  FUserIDGroup = new QGroupBox("User ID", this);
  auto* userRow = new QHBoxLayout(FUserIDGroup);
  FComboUserID = new QComboBox(FUserIDGroup);
  // The index equals the user ID, with 0 for "Default"; FormCreate sets the stored number directly
  // as the index.
  for (const char* id : {"Default", "1", "2", "3", "4"}) FComboUserID->addItem(id);
  userRow->addWidget(FComboUserID);
  options->addWidget(FUserIDGroup);
  auto* channelGroup = new QGroupBox("Transmit Channels", this);
  auto* channelRow = new QHBoxLayout(channelGroup);
  FComboChannels = new QComboBox(channelGroup);
  FComboChannels->addItem("all");
  FComboChannels->addItem("#1");
  // Continues the list so that index n stands for channels 1 to n: index 5 reads "#1..#5", the
  // last is 23, and index 0 is "all". Inserting an entry would shift this meaning.
  for (int n = 2; n <= 23; ++n) FComboChannels->addItem(QString("#1..#%1").arg(n));
  channelRow->addWidget(FComboChannels);
  options->addWidget(channelGroup);
  layout->addLayout(options);

  FClearTransmitBuffer = new QCheckBox("Clear Device Buffer", this);
  layout->addWidget(FClearTransmitBuffer);
  auto* colorGroup = new QGroupBox("Color", this);
  auto* colorRow = new QVBoxLayout(colorGroup);
  colorRow->addWidget(new QLabel("Select a color to identify the device:", colorGroup));
  FColorBox = new QComboBox(colorGroup);
  for (const TNamedColor& c : kColors) {
    QPixmap swatch(16, 16);
    swatch.fill(ToQColor(c.Color));
    // The colour travels as the item's data, and GetColor and SetColor work with that alone, so
    // names and order may change freely.
    FColorBox->addItem(QIcon(swatch), c.Name, QVariant::fromValue<uint>(c.Color));
  }
  colorRow->addWidget(FColorBox);
  layout->addWidget(colorGroup);
  auto* nameGroup = new QGroupBox(" FriendlyName: ", this);
  auto* nameRow = new QVBoxLayout(nameGroup);
  nameRow->addWidget(new QLabel("Name to identify this connection:", nameGroup));
  FFriendlyName = new QLineEdit(nameGroup);
  nameRow->addWidget(FFriendlyName);
  layout->addWidget(nameGroup);
  FUseDefaultCalib = new QCheckBox("Calibrate VKP Data", this);
  layout->addWidget(FUseDefaultCalib);
  FRef20MHz = new QCheckBox("20MHz Reference", this);
  FRef20MHz->hide();
  layout->addWidget(FRef20MHz);

  auto* buttonRow = new QHBoxLayout;
  FOk = new QPushButton("Ok", this);
  FCancel = new QPushButton("Cancel", this);
  // Enter belongs to the address inputs; only a click confirms.
  FOk->setAutoDefault(false);
  FCancel->setAutoDefault(false);
  buttonRow->addStretch();
  buttonRow->addWidget(FOk);
  buttonRow->addWidget(FCancel);
  layout->addLayout(buttonRow);
  connect(FOk, &QPushButton::clicked, this, [this] {
    if (OkClick()) accept();
  });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // activated comes only from a choice by the user, not from setCurrentIndex, so filling the list
  // from code does not trigger this. The signal's index is ignored and the type is asked from
  // GetSessionType.
  connect(FComboSession, qOverload<int>(&QComboBox::activated), this,
          [this](int) { SetSessionType(GetSessionType()); });
  connect(FRefresh, &QPushButton::clicked, this, [this] { RefreshClick(); });

  // The same four inputs as in the table of eventFilter; an input added here also needs its line
  // there, or its keys go unfiltered.
  for (QLineEdit* input : {FRemoteIP, FLocalDataPort, FIPforPeerInput, FRemoteServer})
    input->installEventFilter(this);
  FSelectIP = new TFormSelectIPFromHost(this);
}

void TFormConnectionSettings::FormCreate() {
  // May be null; the three readers below then return an empty string, the given default or false,
  // so the form also opens without settings.
  const std::shared_ptr<TZRVSettings> settings = Settings();
  auto readString = [&](const char* key) { return settings ? settings->ReadString(key, "") : std::string(); };
  auto readInt = [&](const char* key, int32_t def) {
    return settings ? settings->ReadInteger(key, def) : def;
  };
  auto readBool = [&](const char* key) { return settings && settings->ReadBool(key, false); };

  FLabelArchivePeriod->hide();
  FArchivePeriod->hide();
  FTypeButton[6]->hide();
  FSessionTypes = {{"Tavro QMJ/VKP Device", 0},
                   {"TCW122B-CM", 1},
                   {"LabJack T4", 2},
                   {"Tavro RawQMJ Device", 3},
                   {"Tavro YDW Device", 4}};
  UpdateComboSession(7);
  FCanState = CheckCAN();
  FComboUserID->setCurrentIndex(readInt("UserID", 0));
  SetColor(static_cast<uint32_t>(readInt("PortColor", 0)));
  FRemoteIP->setText(ToQ(readString("RemoteIP")));
  FLocalDataPort->setText(ToQ(readString("LocalDataPort")));
  CheckRemoteIP(FromQ(FRemoteIP->text()));
  FRemoteServerIP = readString("RemoteServerIP");
  FRemoteServerPort = readString("RemoteServerPort");
  FRemoteServer->setText(ToQ(ShowRemoteServer(FRemoteServerIP, FRemoteServerPort)));
  FLocalFilename->setText(ToQ(readString("LocalFilename")));
  FLoopForEver->setChecked(readBool("FileLoop"));
  FWaitInterval->setChecked(readBool("FileWait"));
  // Without a stored value the node is index 15, shown as F.
  FNode->setCurrentIndex(readInt("CANNode", 15));
  FChannel->setCurrentIndex(readInt("CANChannel", 0));
  FType->setCurrentIndex(0);
  SetConnectionType(readInt("ConnectionType", 0));
  FFriendlyName->setText(ToQ(readString("FriendlyName")));
  FClearTransmitBuffer->setChecked(true);
  FillUsbList();
  FillSerialList();
  // The form opens on USB, whatever type was read above. The click handler is called directly
  // because idClicked is not emitted when code checks a button.
  SetConnectionType(0);
  ConnectionTypeClick(0);
}

// Returns null for a type outside 0 to 8, the index range of the array; callers must allow for
// that. Page keeps the same rule.
QRadioButton* TFormConnectionSettings::ConnectionButton(int32_t type) const {
  return type >= 0 && type < 9 ? FTypeButton[type] : nullptr;
}

QWidget* TFormConnectionSettings::Page(int32_t type) const {
  return type >= 0 && type < 9 ? FPage[type] : nullptr;
}

// With no entry selected the data is an invalid QVariant, and the result is 0, black.
uint32_t TFormConnectionSettings::GetColor() const {
  return FColorBox->currentData().toUInt();
}

// Drops the top byte first, so the same colour with other high bits finds its existing entry and
// does not add another.
void TFormConnectionSettings::SetColor(uint32_t color) {
  color &= 0xFFFFFF;
  int index = FColorBox->findData(QVariant::fromValue<uint>(color));
  if (index < 0) {
    // A colour outside the list gets an entry of its own.
    QPixmap swatch(16, 16);
    swatch.fill(ToQColor(color));
    // Writes the value as six hexadecimal digits padded with zeros, in the order blue, green, red:
    // 0x12AB reads 0012AB. The entry stays in the list, so setting this colour again finds it by
    // its data.
    FColorBox->addItem(QIcon(swatch), QString("Custom %1").arg(color, 6, 16, QChar('0')).toUpper(),
                       QVariant::fromValue<uint>(color));
    index = FColorBox->count() - 1;
  }
  FColorBox->setCurrentIndex(index);
}

QLineEdit* TFormConnectionSettings::InputOf(TAddressInput input) const {
  switch (input) {
    case TAddressInput::RemoteIP:
      return FRemoteIP;
    case TAddressInput::LocalDataPort:
      return FLocalDataPort;
    case TAddressInput::IPforPeer:
      return FIPforPeerInput;
    case TAddressInput::RemoteServer:
      return FRemoteServer;
  }
  return FRemoteIP;
}

// Changes only the Text role in a copy of the input's palette, so background and selection keep
// their colours.
void TFormConnectionSettings::SetInputColor(QLineEdit* input, uint32_t color) {
  QPalette palette = input->palette();
  palette.setColor(QPalette::Text, ToQColor(color));
  input->setPalette(palette);
}

// Sees the events of the four address inputs before they do: true swallows an event, false passes
// it on. If a handler throws, the error is logged and the event goes on to the input as if it had
// not been filtered.
bool TFormConnectionSettings::eventFilter(QObject* watched, QEvent* event) {
  const std::pair<QLineEdit*, TAddressInput> inputs[] = {{FRemoteIP, TAddressInput::RemoteIP},
                                                         {FLocalDataPort, TAddressInput::LocalDataPort},
                                                         {FIPforPeerInput, TAddressInput::IPforPeer},
                                                         {FRemoteServer, TAddressInput::RemoteServer}};
  for (const auto& [edit, input] : inputs) {
    if (watched != edit) continue;
    try {
      if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Swallowed after handling, so that Enter does not go on to the dialog.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
          InputEnter(input);
          return true;
        }
        // Swallowed as well: a QDialog that receives Escape rejects, which would close the whole
        // form while the user only wanted to leave an input.
        if (key->key() == Qt::Key_Escape) {
          InputEscape(input);
          return true;
        }
        const QString text = key->text();
        // Must come before the next test: the text of Backspace is character 8, which that test
        // would pass on without asking InputKeyPress.
        if (key->key() == Qt::Key_Backspace) return !InputKeyPress(input, 8);
        if (text.size() != 1 || text.at(0).unicode() < 32) return false;  // cursor keys and the like
        // Characters beyond ASCII all become 0x7F. A plain cast would keep only the low byte, so
        // that U+0131, a dotless i, would arrive as 0x31 and pass for the digit 1.
        const char c = text.at(0).unicode() < 128 ? static_cast<char>(text.at(0).unicode()) : '\x7F';
        if (!InputKeyPress(input, c)) return true;
        // An accepted comma enters as a dot, which helps with number pads that have a comma key.
        // The original key is swallowed, or both characters would appear.
        if (c == ',') {
          edit->insert(".");
          return true;
        }
        return false;
      }
      // Only while the form is visible, so that focus lost through hiding or closing does not
      // start the check.
      if (event->type() == QEvent::FocusOut && isVisible()) {
        // The focus change is still under way here, so taking the focus back waits for the next
        // turn of the event loop. With edit as context the call is dropped if the input is gone by
        // then.
        if (!InputExit(input)) QTimer::singleShot(0, edit, [edit] { edit->setFocus(); });
      }
    } catch (const std::exception& e) {
      DebugException("TFormConnectionSettings.eventFilter", e);
    }
    return false;
  }
  return QDialog::eventFilter(watched, event);
}

// Runs the look-up on a worker and waits at most about FLookupTimeoutMs for it. False means only
// that time ran out, and list is then left untouched; true means the worker ended, and errorText
// says whether the look-up itself failed.
bool TFormConnectionSettings::LookupHost(const std::string& host, std::vector<std::string>& list,
                                         std::string& errorText) {
  // Workers that have ended are joined now; the others at the end.
  std::erase_if(FLookups, [](const std::unique_ptr<TLookup>& lookup) {
    // Finished is set under this lock, so once it is seen here the worker has nothing left to do
    // but return, and the join is short. Joining must happen before erase_if destroys the entry.
    std::lock_guard lock(lookup->Lock);
    if (!lookup->Finished) return false;
    lookup->Worker.join();
    return true;
  });
  auto lookup = std::make_unique<TLookup>();
  // Refers to the object on the heap, so it stays valid when the unique_ptr moves into FLookups
  // and when that vector grows.
  TLookup& state = *lookup;
  // The host and the look-up function are copied, so a worker that outlives the wait does not
  // depend on the caller's string or on the dialog's member.
  state.Worker = std::thread([&state, host, fn = FHostLookup] {
    std::string error;
    std::vector<std::string> found;
    try {
      found = fn(host, error);
    } catch (const std::exception& e) {
      // An exception must not leave the thread function, so it becomes the error text; found is
      // then still empty.
      error = e.what();
    }
    std::lock_guard lock(state.Lock);
    state.List = std::move(found);
    state.ErrorText = std::move(error);
    state.Finished = true;
    state.Done.notify_all();
  });
  FLookups.push_back(std::move(lookup));
  // Uses the steady clock, so setting the system time neither shortens nor lengthens the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FLookupTimeoutMs);
  std::unique_lock lock(state.Lock);
  while (!state.Finished) {
    // After a time-out the entry stays in FLookups, because the worker still writes into it; a
    // later look-up or the destructor joins it.
    if (std::chrono::steady_clock::now() >= deadline) {
      errorText = "Host name lookup timed out";
      return false;
    }
    // Waits in steps of 20 ms, so the window gets its turn and the deadline is tested even if the
    // worker never signals. Finished is tested again afterwards, since a wake-up may come without
    // an answer.
    state.Done.wait_for(lock, std::chrono::milliseconds(20));
    if (!state.Finished) {
      // The window keeps painting; input waits until the answer is there.
      lock.unlock();
      // Runs without the lock, so the worker can store its result meanwhile. Leaving out user
      // input keeps keys and clicks from starting another action in the middle of this one.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
      lock.lock();
    }
  }
  list = state.List;
  errorText = state.ErrorText;
  return true;
}

}  // namespace zrv
