/*
 * Lets the user build or edit one log definition: a file name, a size limit and a few options,
 * plus one panel per logged source part. Each panel's ticks become one simple definition. A
 * session list is first flattened into plain source records and loaded into the source combo.
 * Panels refer to those records by position, so the records must be in place before a stored
 * definition is loaded or a source added. Ticks in the panels flow back through the simple
 * definitions, both to decide whether Ok is allowed and to assemble the final result. Loading a
 * definition must not count as an edit, which is why several handlers react to user clicks and not
 * to programmatic changes.
 */
#include "dialogs/LogFileDefinition.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/App_DataManagement.h"
#include "data/QMJ_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_Common.h"
#include "sessions/SessionLists.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// Bytes by radio button position, with 0 at index 0 for "unlimited". The order must match the
// button captions built in the constructor: index 3 is 536870912 bytes, which is 512 * 1024 *
// 1024, under "512 MB".
constexpr std::array<int64_t, 6> kFileSizes = {0,           134217728LL,  268435456LL,
                                               536870912LL, 1073741824LL, 2147483648LL};
constexpr int kChannels = 24;
constexpr int kCards = 4;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// An index outside the table yields 0, the same value as "unlimited", so a caller can't tell the
// two apart.
int64_t LogFileSizeFromIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(kFileSizes.size())) return 0;
  return kFileSizes[static_cast<std::size_t>(index)];
}

int32_t LogFileSizeIndex(int64_t bytes) {
  // Starts at 1 because index 0 is also the fallback. A stored size that matches no entry exactly,
  // such as 100000000, therefore shows as "unlimited".
  for (std::size_t i = 1; i < kFileSizes.size(); ++i)
    if (kFileSizes[i] == bytes) return static_cast<int32_t>(i);
  return 0;
}

// Joins the parts into, for example, "PhaseFreq_AB_1.txt" for types "PhaseFreq", sources "AB" and
// index 0. The index is shown counting from 1 and is widened to 64 bits first, so adding 1 can't
// overflow. If either part is empty the result is empty.
std::string LogAutoFileName(const std::string& nameTypes, const std::string& nameSources,
                            int32_t definitionIndex) {
  if (nameTypes.empty() || nameSources.empty()) return {};
  return nameTypes + "_" + nameSources + "_" + std::to_string(static_cast<int64_t>(definitionIndex) + 1) +
         ".txt";
}

// Cuts the panel prefix off a component name: "A_QMJV_Panel" gives "A_QMJV_" (7 characters),
// "A_VKP_Panel" gives "A_VKP_" (6) and "A_Panel" gives "A_". The fixed lengths hold only for a
// source letter of one character.
std::string LogComponentPrefix(const std::string& name) {
  if (Contains(name, "VKPV_") || Contains(name, "QMJV_") || Contains(name, "YDWV_")) return name.substr(0, 7);
  if (Contains(name, "VKP_") || Contains(name, "QMJ_") || Contains(name, "YDW_")) return name.substr(0, 6);
  return name.substr(0, 2);
}

// Lists the types a panel of this kind offers, in the order in which their boxes appear and their
// name parts are joined. The number in each entry is the bit position that GetSimpleDefinition
// sets in the type mask, so it must stay below 32 and must not change for definitions already
// stored. An unknown kind gets no types.
std::vector<TLogTypeEntry> LogTypesOfKind(int32_t kind, bool profi) {
  // Phase and Sensor share number 0. That works because no kind offers both, so the kind of the
  // panel tells them apart.
  static const TLogTypeEntry phase{0, "Phase", "Phase"}, freq{1, "Frequency", "Freq"},
      diff1{2, "Phase Difference ( \u0394 Chan. 1)", "PhaseDiff"},
      diffn{6, "Phase Difference ( \u0394 Chan. n-1)", "PhaseDiff"}, raw{3, "Raw Data 1ms", "Raw1ms"},
      res{15, "Phase Residual", "PhaseRes"}, adev{7, "ADEV", "ADEV"}, vkp{4, "Time Interval", "VKP"},
      vkpdiff{5, "Interval Difference", "VKPdiff"}, vkpv{14, "Time Interval", "VKPV"},
      resv{10, "Phase Residual", "PhaseResV"}, adevv{13, "ADEV", "ADEVV"}, freqv{11, "Frequency", "FreqAbsV"},
      relv{12, "Relative Frequency", "FreqRelV"},
      diff1v{16, "Phase Difference ( \u0394 Chan. 1)", "PhaseDiffV"},
      diffnv{17, "Phase Difference ( \u0394 Chan. n-1)", "PhaseDiffV"}, sensor{0, "Sensor", "Sensor"};
  switch (kind) {
    case 0:
      if (profi) return {phase, freq, diff1, diffn, raw, res};
      return {phase, freq, diff1, diffn, res};
    case 1:
      return {sensor};
    case 2:
      return {vkp, vkpdiff};
    case 3:
      return {resv, adevv, freqv, relv, diff1v, diffnv};
    case 4:
      return {vkpv};
    case 5:
    case 6:
      return {phase, diff1, res, freq, diffn, adev};
    default:
      return {};
  }
}

// Gives the middle part of a panel prefix. Kind 1 has none, so its prefix is just the letter and
// an underscore; a kind out of range also yields an empty string.
std::string LogKindPrefixPart(int32_t kind) {
  static const std::array<const char*, kLogPanelKinds> parts = {"QMJ_",  "",     "VKP_", "QMJV_",
                                                                "VKPV_", "YDW_", "YDWV_"};
  if (kind < 0 || kind >= kLogPanelKinds) return {};
  return parts[static_cast<std::size_t>(kind)];
}

// Tells whether the source can deliver a type at present. Session types 1 and 2 and negative log
// types pass without a check, as does any type not named in the switch.
bool IsLogTypeAvailable(const TLogSource& source, int32_t logType) {
  if (source.SessionType == 1 || source.SessionType == 2 || logType < 0) return true;
  switch (logType) {
    case 0:
    case 15:
      return source.HasPhaseResidual;
    case 1:
      return source.HasFrequency;
    case 2:
    case 6:
      return source.HasPhaseDifference;
    case 3:
      return source.IsRawMode;
    case 4:
      return source.VKPChannelCount >= 1;
    case 5:
      // An interval difference needs two channels, while a plain interval needs one.
      return source.VKPChannelCount >= 2;
    default:
      return true;
  }
}

// Copies what the dialog needs out of a live session, so the dialog later works on this snapshot
// and doesn't follow changes in the session. Fields that don't apply to the session's class keep
// their defaults.
TLogSource LogSourceFromSession(TSessionItem& session) {
  TLogSource r;
  r.Letter = std::string(1, session.GetLetter());
  r.FriendlyName = session.GetFriendlyName();
  r.SessionType = session.GetSessionType();
  r.SessionIndex = static_cast<int32_t>(session.GetIndex());
  r.VirtualChannelCount = session.GetVirtualChannelCount();
  r.VirtualDescription = session.GetVirtualDescription();
  r.SerialNumber = session.GetSerialNumber();
  if (auto data = session.GetDataManagement()) r.ChannelCount = data->GetChannelCount();
  // The casts narrow step by step: the wider family supplies the phase and frequency flags, the
  // counter class below adds the QMJ and VKP details.
  if (auto* family = dynamic_cast<TTavro_SessionItem*>(&session)) {
    r.HasPhaseResidual = family->HasPhaseResidual();
    r.HasFrequency = family->HasFrequency();
    r.HasPhaseDifference = family->HasPhaseDifference();
  }
  if (auto* counter = dynamic_cast<TTavroSessionItem*>(&session)) {
    r.HasQMJ = counter->HasQMJ();
    r.HasVKP = counter->HasVKP();
    r.VKPOnly = counter->IsVKPOnly();
    r.IsRawMode = counter->IsRawMode();
    r.VKPVirtualChannelCount = counter->GetVKPVirtualChannelCount();
    r.VKPVirtualDescription = counter->GetVKPVirtualDescription();
    r.LRTCardCount = counter->GetLRTCards();
    // For a counter the QMJ channel count replaces the general one read above, so this has to come
    // after it.
    if (auto qmj = counter->GetQMJData()) r.ChannelCount = qmj->GetChannelCount();
    if (auto vkp = counter->GetVKPData()) r.VKPChannelCount = vkp->GetChannelCount();
    r.HasCopy = GetSessionCopy(r.SessionIndex) != nullptr;
  }
  return r;
}

// Null entries are skipped, so a position in the result need not equal the position in the session
// list. SessionIndex is what links a source back to its session.
std::vector<TLogSource> LogSourcesOfSessionList() {
  std::vector<TLogSource> result;
  if (auto list = SessionList())
    for (const auto& item : list->Items())
      if (item) result.push_back(LogSourceFromSession(*item));
  return result;
}

// One source panel: caption, type boxes, 24 channel boxes and, for the QMJ
// kind, the four card boxes.
struct TFormLogFileDefinition::TPanel {
  // One of the kinds 0 to 6 that LogTypesOfKind and LogKindPrefixPart understand. It decides the
  // types, the channel limit and the string class.
  int32_t Kind = 0;
  // Index into FSources, and at the same time the combo position. It loses its meaning when
  // FSources is replaced, so FillComboSource removes the panels first.
  int32_t Position = 0;
  // Unique among the panels, for example "A_QMJ_". BuildLogPanel refuses a second panel with the
  // same prefix.
  std::string Prefix;
  // Highest channel number that may be ticked; the boxes above it exist but stay disabled.
  int32_t MaxChannels = kChannels;
  // Parent of the panel's other widgets. RemovePanel deletes it explicitly, as the struct itself
  // frees no widgets.
  QGroupBox* Box = nullptr;
  QLabel* Caption = nullptr;
  QGroupBox* Types = nullptr;
  // Log type number and its box, in display order.
  std::vector<std::pair<int32_t, QCheckBox*>> TypeBoxes;
  std::array<QCheckBox*, kChannels> Channels{};
  std::vector<QCheckBox*> Cards;
};

TFormLogFileDefinition::TFormLogFileDefinition(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Define Log Configuration");
  setObjectName("FormLogFileDefinition");
  setFixedWidth(kDesignWidth);
  auto* root = new QVBoxLayout(this);

  auto* panelFile = new QWidget(this);
  auto* fl = new QGridLayout(panelFile);
  fl->addWidget(new QLabel("Filename:", panelFile), 0, 0);
  editFileName = new QLineEdit(panelFile);
  editFileName->setEnabled(false);
  editFileName->setToolTip("Actual date string yymmdd will be added");
  fl->addWidget(editFileName, 0, 1);
  btnBrowse = new QPushButton("Browse", panelFile);
  btnBrowse->setEnabled(false);
  fl->addWidget(btnBrowse, 0, 2);
  cbFileNameAuto = new QCheckBox("Generate file name automatically", panelFile);
  cbFileNameAuto->setChecked(true);
  fl->addWidget(cbFileNameAuto, 1, 1);
  auto* gbDate = new QGroupBox("Name format ", panelFile);
  auto* dl = new QHBoxLayout(gbDate);
  rgFileDate[0] = new QRadioButton("Name__Date", gbDate);
  rgFileDate[1] = new QRadioButton("Date__Name", gbDate);
  for (auto* r : rgFileDate) dl->addWidget(r);
  rgFileDate[0]->setChecked(true);
  fl->addWidget(gbDate, 2, 0, 1, 3);
  auto* gbSize = new QGroupBox("Limit file size", panelFile);
  gbSize->setToolTip("At least one log file per day");
  auto* sl = new QHBoxLayout(gbSize);
  const std::array<const char*, 6> sizes = {"unlimited", "128 MB", "256 MB", "512 MB", "1 GB", "2 GB"};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    rgFileSize[i] = new QRadioButton(sizes[i], gbSize);
    sl->addWidget(rgFileSize[i]);
  }
  rgFileSize[0]->setChecked(true);
  fl->addWidget(gbSize, 3, 0, 1, 3);
  auto* opts = new QHBoxLayout;
  cbAddHeader = new QCheckBox("Add Header", panelFile);
  cbAddHeader->setChecked(true);
  cbEnabled = new QCheckBox("Open immediatly", panelFile);
  cbEnabled->setChecked(true);
  cbSyncTime = new QCheckBox("Sync Time", panelFile);
  opts->addWidget(cbAddHeader);
  opts->addWidget(cbEnabled);
  opts->addWidget(cbSyncTime);
  fl->addLayout(opts, 4, 0, 1, 3);
  root->addWidget(panelFile);

  auto* panelSource = new QWidget(this);
  auto* pl = new QGridLayout(panelSource);
  pl->addWidget(new QLabel("Source:", panelSource), 0, 0);
  comboSource = new QComboBox(panelSource);
  pl->addWidget(comboSource, 0, 1);
  btnAdd = new QPushButton("Add", panelSource);
  btnRemove = new QPushButton("Remove", panelSource);
  btnAdd->setEnabled(false);
  btnRemove->setEnabled(false);
  pl->addWidget(btnAdd, 0, 2);
  pl->addWidget(btnRemove, 0, 3);
  const std::array<const char*, 4> kinds = {"Phase+Frequency QMJ", "QMJ Virtual", "Interval VKP",
                                            "VKP Virtual"};
  auto* kl = new QHBoxLayout;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SourceBoxes[i] = new QCheckBox(kinds[i], panelSource);
    kl->addWidget(SourceBoxes[i]);
    // Listens to clicked, which setChecked doesn't emit. ComboSourceChange can therefore preset
    // these boxes without this handler changing the Add button behind its back.
    connect(SourceBoxes[i], &QCheckBox::clicked, this, [this] { SourceBoxClick(); });
  }
  pl->addLayout(kl, 1, 0, 1, 4);
  root->addWidget(panelSource);

  panelScroll = new QScrollArea(this);
  panelScroll->setWidgetResizable(true);
  panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  panelHost = new QWidget(panelScroll);
  panelLayout = new QVBoxLayout(panelHost);
  // The stretch stays the last item and pushes the panels to the top; BuildLogPanel inserts each
  // new panel just before it.
  panelLayout->addStretch(1);
  panelScroll->setWidget(panelHost);
  root->addWidget(panelScroll, 1);

  auto* bottom = new QHBoxLayout;
  labelWarning = new QLabel("Warning: Different QMJ Devices", this);
  labelWarning->setStyleSheet("color: red; font-weight: bold;");
  labelWarning->setVisible(false);
  bottom->addWidget(labelWarning, 1);
  btnOk = new QPushButton("Ok", this);
  btnOk->setDefault(true);
  btnOk->setEnabled(false);
  auto* btnCancel = new QPushButton("Cancel", this);
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  root->addLayout(bottom);

  connect(comboSource, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int) { ComboSourceChange(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveClick(); });
  // The dialog closes only when OkClick has accepted the folder; otherwise it stays open for
  // correction.
  connect(btnOk, &QPushButton::clicked, this, [this] {
    if (OkClick()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(cbFileNameAuto, &QCheckBox::toggled, this, [this](bool on) {
    editFileName->setEnabled(!on);
    btnBrowse->setEnabled(!on);
  });
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    const QString picked = QFileDialog::getSaveFileName(this, "Log file", Q(LogPath + FLogFileName));
    if (picked.isEmpty()) return;
    const std::filesystem::path p(picked.toStdString());
    // LogPath carries its trailing slash, because the full name is formed elsewhere by plain
    // concatenation with FLogFileName.
    LogPath = p.parent_path().string() + "/";
    // A newly picked name must survive the UpdateFileName call below. With both name parts
    // emptied, that call has nothing to build an automatic name from and shows the picked one.
    if (p.filename().string() != FLogFileName) {
      FLogFileName = p.filename().string();
      FNameSources.clear();
      FNameTypes.clear();
    }
    UpdateFileName();
  });
  resize(kDesignWidth, kDesignHeight);
}

// Defined here because TPanel is complete only in this file, and the owning pointers in Panels
// need the complete type to delete their objects.
TFormLogFileDefinition::~TFormLogFileDefinition() = default;

QCheckBox* TFormLogFileDefinition::SourceBox(int32_t n) const {
  return n >= 0 && n < 4 ? SourceBoxes[static_cast<std::size_t>(n)] : nullptr;
}
bool TFormLogFileDefinition::AddEnabled() const {
  return btnAdd->isEnabled();
}
bool TFormLogFileDefinition::RemoveEnabled() const {
  return btnRemove->isEnabled();
}
bool TFormLogFileDefinition::OkEnabled() const {
  return btnOk->isEnabled();
}
bool TFormLogFileDefinition::GetAddHeader() const {
  return cbAddHeader->isChecked();
}
bool TFormLogFileDefinition::GetEnabled() const {
  return cbEnabled->isChecked();
}
// Asks isHidden and not isVisible, so the answer is also right while the dialog itself isn't on
// screen.
bool TFormLogFileDefinition::WarningShown() const {
  return !labelWarning->isHidden();
}

// An index out of range selects button 0, "unlimited". Checking one radio button unchecks its
// siblings in the group box.
void TFormLogFileDefinition::SetFileSizeIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(rgFileSize.size())) index = 0;
  rgFileSize[static_cast<std::size_t>(index)]->setChecked(true);
}
int32_t TFormLogFileDefinition::FileSizeIndex() const {
  for (std::size_t i = 0; i < rgFileSize.size(); ++i)
    if (rgFileSize[i]->isChecked()) return static_cast<int32_t>(i);
  return 0;
}
void TFormLogFileDefinition::SetPrependDate(bool value) {
  rgFileDate[value ? 1 : 0]->setChecked(true);
}
bool TFormLogFileDefinition::GetPrependDate() const {
  return rgFileDate[1]->isChecked();
}

// Returns null for a position out of range, including the -1 an empty combo reports. The pointer
// leads into FSources and must not be kept across FillComboSource.
const TLogSource* TFormLogFileDefinition::SourceAt(int32_t position) const {
  if (position < 0 || position >= static_cast<int32_t>(FSources.size())) return nullptr;
  return &FSources[static_cast<std::size_t>(position)];
}

// Brings the dialog back to an empty definition but leaves the sources and LogPath alone. Panels
// go from the last to the first, so no index shifts while removing.
void TFormLogFileDefinition::ClearDefinition() {
  while (!Panels.empty()) RemovePanel(static_cast<int32_t>(Panels.size()) - 1);
  // -1 means nothing is loaded, so SetLogDefinition will accept the same index again.
  LoadedIndex = -1;
  FirstSerial = -1;
  DifferentDevices = false;
  labelWarning->setVisible(false);
  btnAdd->setEnabled(false);
  btnRemove->setEnabled(false);
  btnOk->setEnabled(false);
  FNameSources.clear();
  FNameTypes.clear();
  FLogFileName.clear();
  // With the name already cleared, this empties the shown text too.
  UpdateFileName();
  for (auto* b : SourceBoxes) b->setEnabled(true);
  // Has to follow the removal of the panels, because RemovePanel sets the flag.
  Modified = false;
  FTypesLost = false;
  EditedDefinition = nullptr;
}

// Replaces the source list. The panels go first, since their positions would otherwise point at
// other sources or past the end of the list.
void TFormLogFileDefinition::FillComboSource(const std::vector<TLogSource>& sources) {
  while (!Panels.empty()) RemovePanel(static_cast<int32_t>(Panels.size()) - 1);
  FSources = sources;
  {
    // Without the blocker, clearing and refilling would run ComboSourceChange while the combo and
    // FSources don't match yet.
    const QSignalBlocker block(comboSource);
    comboSource->clear();
    for (const auto& s : FSources)
      comboSource->addItem(Q(s.FriendlyName.empty() ? s.Letter : s.Letter + ": " + s.FriendlyName));
  }
  if (!FSources.empty()) {
    comboSource->setCurrentIndex(0);
    btnAdd->setEnabled(true);
  }
  // Called directly because the combo selects its first item by itself while signals are blocked,
  // so setting index 0 afterwards reports no change.
  ComboSourceChange();
  LoadedIndex = -1;
}

void TFormLogFileDefinition::SelectSource(int32_t position) {
  // The combo signals only a real change of index. The call below makes sure the boxes and buttons
  // are refreshed even if this source was already selected.
  comboSource->setCurrentIndex(position);
  ComboSourceChange();
}

// Sets the kind boxes and the Add and Remove buttons for the selected source: first which boxes
// apply, then which are preselected, and last whether panels exist already. Ticks are cleared on
// the way, so a choice not yet added is lost on a change of source.
void TFormLogFileDefinition::ComboSourceChange() {
  const TLogSource* s = SourceAt(comboSource->currentIndex());
  if (s == nullptr) {
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(false);
    UpdateOkButton();
    return;
  }
  // Becomes true when the source leaves just one sensible choice; Add is then enabled without a
  // click on a box.
  FPreselected = false;
  SourceBoxes[0]->setVisible(s->SessionType == 0 || s->SessionType == 4);
  SourceBoxes[2]->setVisible(s->SessionType == 0);
  SourceBoxes[1]->setVisible(false);
  SourceBoxes[3]->setVisible(false);
  for (auto* b : SourceBoxes) b->setChecked(false);
  if (s->SessionType == 4) {
    SourceBoxes[1]->setVisible(s->VirtualChannelCount > 0);
    SourceBoxes[1]->setText("YDW Virtual");
    SourceBoxes[0]->setEnabled(true);
    SourceBoxes[0]->setChecked(true);
    FPreselected = true;
  } else if (s->SessionType == 0) {
    SourceBoxes[1]->setVisible(s->VirtualChannelCount > 0);
    SourceBoxes[1]->setText("QMJ Virtual");
    SourceBoxes[3]->setVisible(s->VKPVirtualChannelCount > 0);
    SourceBoxes[0]->setEnabled(s->HasQMJ);
    SourceBoxes[2]->setEnabled(s->HasVKP);
    // Preselects only if exactly one of QMJ and VKP is present and no virtual channels are
    // offered. With QMJ alone box 0 is ticked, with VKP alone box 2; with both the user has to
    // choose. isHidden reflects the setVisible calls above even before the dialog is shown.
    if (SourceBoxes[1]->isHidden() && SourceBoxes[3]->isHidden() && (s->HasQMJ != s->HasVKP)) {
      SourceBoxes[s->HasQMJ ? 0 : 2]->setChecked(true);
      FPreselected = true;
    }
  }
  // A source that already has its panels can only be removed, so its kinds are locked until then.
  if (SourceHasPanels()) {
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(true);
    for (auto* b : SourceBoxes) b->setEnabled(false);
  } else {
    SourceBoxes[1]->setEnabled(true);
    SourceBoxes[3]->setEnabled(true);
    btnRemove->setEnabled(false);
    // Session types 1 and 2 have no kind boxes to tick, so Add is open for them at once. For the
    // others it waits for a preselection or a click.
    btnAdd->setEnabled(FPreselected || s->SessionType == 1 || s->SessionType == 2);
  }
  UpdateOkButton();
}

// Add needs at least one ticked kind. Boxes hidden for this source can't count by accident, as
// ComboSourceChange unticks all four.
void TFormLogFileDefinition::SourceBoxClick() {
  bool any = false;
  for (auto* b : SourceBoxes) any = any || b->isChecked();
  btnAdd->setEnabled(any);
}

bool TFormLogFileDefinition::SourceHasPanels() const {
  const int32_t pos = comboSource->currentIndex();
  const TLogSource* s = SourceAt(pos);
  if (s == nullptr) return false;
  for (const auto& p : Panels) {
    if (p->Position != pos) continue;
    if (s->SessionType == 0 && (Contains(p->Prefix, "QMJ_") || Contains(p->Prefix, "VKP_"))) return true;
    if (s->SessionType == 4 && Contains(p->Prefix, "YDW_")) return true;
    // These sources have no kind part in their prefix, so the whole prefix is compared, for
    // example "B_".
    if (s->SessionType != 0 && s->SessionType != 4 && p->Prefix == s->Letter + "_") return true;
  }
  return false;
}

// Builds one panel for each ticked kind of the selected source. Source "A" with QMJ and VKP ticked
// gets "A_QMJ_" and "A_VKP_". Sessions of type 3 can't be logged here and are ignored.
void TFormLogFileDefinition::AddClick() {
  const int32_t pos = comboSource->currentIndex();
  const TLogSource* s = SourceAt(pos);
  if (s == nullptr || s->SessionType == 3) return;
  const std::string p = s->Letter + "_";
  // Added once per source, however many panels follow, and before the panels are built, because
  // building one may already refresh the automatic file name.
  FNameSources += s->Letter;
  if (s->SessionType == 0) {
    const std::array<int32_t, 4> kinds = {0, 3, 2, 4};  // box order: QMJ, QMJ virtual, VKP, VKP virtual
    for (std::size_t i = 0; i < 4; ++i)
      if (SourceBoxes[i]->isChecked() && !SourceBoxes[i]->isHidden())
        BuildLogPanel(kinds[i], p + LogKindPrefixPart(kinds[i]), pos);
  } else if (s->SessionType == 4) {
    if (SourceBoxes[0]->isChecked()) BuildLogPanel(5, p + "YDW_", pos);
    if (SourceBoxes[1]->isChecked() && !SourceBoxes[1]->isHidden()) BuildLogPanel(6, p + "YDWV_", pos);
  } else {
    BuildLogPanel(1, p, pos);
  }
  btnAdd->setEnabled(false);
  btnRemove->setEnabled(true);
  for (auto* b : SourceBoxes) b->setEnabled(false);
  // Needed although BuildLogPanel may have done it: if the type part was set by an earlier panel,
  // only this call brings the new letter into the name.
  UpdateFileName();
  UpdateOkButton();
}

// Creates the widgets of one panel, links them to the form and appends the panel. It does nothing
// for an unknown position or a prefix already present, so a caller that goes on to fill the panel
// must check that the count has grown, as SetLogDefinition does.
void TFormLogFileDefinition::BuildLogPanel(int32_t kind, const std::string& prefix, int32_t position) {
  const TLogSource* s = SourceAt(position);
  if (s == nullptr) return;
  for (const auto& p : Panels)
    if (p->Prefix == prefix) return;
  auto panel = std::make_unique<TPanel>();
  panel->Kind = kind;
  panel->Position = position;
  panel->Prefix = prefix;
  panel->Box = new QGroupBox(panelHost);
  panel->Box->setObjectName(Q(prefix + "Panel"));
  auto* layout = new QVBoxLayout(panel->Box);
  std::string caption = comboSource->itemText(position).toStdString();
  switch (kind) {
    case 0:
      caption += " - Phase+Frequency QMJ";
      break;
    case 2:
      caption += " - Interval VKP";
      break;
    case 3:
    case 6:
      caption += " - " + s->VirtualDescription;
      break;
    case 4:
      caption += " - " + s->VKPVirtualDescription;
      break;
    case 5:
      caption += " - Phase+Frequency YDW";
      break;
    default:
      break;
  }
  if (s->SessionType == 0) {
    char hex[16];
    // Eight hex digits and the terminating zero fit well within the 16 bytes.
    std::snprintf(hex, sizeof hex, "%08X", s->SerialNumber);
    caption += std::string(" (") + hex + ")";
    // A negative FirstSerial means no counter panel exists yet. The first one sets the reference,
    // and a later panel with another serial number raises the warning. Two panels of the same
    // counter don't.
    if (FirstSerial < 0) {
      FirstSerial = s->SerialNumber;
    } else if (FirstSerial != static_cast<int64_t>(s->SerialNumber)) {
      DifferentDevices = true;
      labelWarning->setVisible(true);
    }
  }
  panel->Caption = new QLabel(Q(caption), panel->Box);
  panel->Caption->setObjectName(Q(prefix + "SourceCaption"));
  layout->addWidget(panel->Caption);

  panel->Types = new QGroupBox(kind == 1 ? "Type:" : "Types:", panel->Box);
  panel->Types->setObjectName(Q(prefix + "LogTypes"));
  auto* tl = new QGridLayout(panel->Types);
  int col = 0;
  // ProfiMode is read here, while building, so a later change affects new panels only.
  for (const auto& t : LogTypesOfKind(kind, ProfiMode)) {
    auto* box = new QCheckBox(t.Caption, panel->Types);
    box->setObjectName(Q(prefix + t.NamePart));
    // Keeps the file name part with the box, so UpdateNameTypes needs no second lookup in the type
    // table.
    box->setProperty("namePart", QString(t.NamePart));
    box->setChecked(kind == 1);
    // Availability is checked only for the non-virtual kinds of a counter; the other boxes stay
    // enabled.
    if (s->SessionType == 0 && kind != 3 && kind != 4) box->setEnabled(IsLogTypeAvailable(*s, t.LogType));
    // Three boxes per row: the fifth one (col 4) lands in row 1, column 1.
    tl->addWidget(box, col / 3, col % 3);
    ++col;
    // The panel lives on the heap, so this address stays valid when its owner moves into Panels
    // below. The handlers using it end with the boxes, which RemovePanel deletes before the panel
    // itself.
    TPanel* raw = panel.get();
    connect(box, &QCheckBox::clicked, this, [this, raw] {
      Modified = true;
      // The first panel alone provides the type part of the file name, so clicks in other panels
      // leave the name as it is.
      if (!Panels.empty() && Panels.front().get() == raw) UpdateNameTypes(*raw);
      UpdateOkButton();
    });
    panel->TypeBoxes.emplace_back(t.LogType, box);
  }
  // Locks the ticked "Sensor" type by disabling the whole group and not the box. Later tests use
  // isEnabledTo(Types), which ignores the state of the group itself, so the type still counts as
  // selected.
  if (kind == 1) panel->Types->setEnabled(false);
  layout->addWidget(panel->Types);

  auto* channels = new QGroupBox("Channels:", panel->Box);
  channels->setObjectName(Q(prefix + "ChannelGroup"));
  auto* cl = new QGridLayout(channels);
  int32_t limit = 0;
  switch (kind) {
    case 0:
    case 1:
    case 5:
      limit = s->ChannelCount;
      break;
    case 2:
      limit = s->VKPChannelCount;
      break;
    case 3:
    case 6:
      limit = s->VirtualChannelCount;
      break;
    case 4:
      limit = s->VKPVirtualChannelCount;
      break;
    default:
      break;
  }
  // A limit of 8 enables channels 1 to 8. A limit of 0, meaning no known count, and one of 24 or
  // more open all 24.
  panel->MaxChannels = limit > 0 && limit < kChannels ? limit : kChannels;
  for (int i = 0; i < kChannels; ++i) {
    auto* box = new QCheckBox(QString::number(i + 1), channels);
    box->setEnabled(i < panel->MaxChannels);
    // Two rows of twelve: channel 14 (i = 13) sits in row 1, column 1.
    cl->addWidget(box, i / 12, i % 12);
    connect(box, &QCheckBox::clicked, this, [this] {
      Modified = true;
      UpdateOkButton();
    });
    panel->Channels[static_cast<std::size_t>(i)] = box;
  }
  if (kind == 0) {
    cl->addWidget(new QLabel("LRTs:", channels), 2, 0, 1, 2);
    for (int n = 1; n <= kCards; ++n) {
      auto* card = new QCheckBox(QString("LRT card %1").arg(n), channels);
      card->setObjectName(Q(prefix + "LRT_" + std::to_string(n)));
      card->setEnabled(s->LRTCardCount >= n);
      connect(card, &QCheckBox::clicked, this, [this] { Modified = true; });
      // Each card box spans two columns after the label, so card 3 starts at column 6.
      cl->addWidget(card, 2, 2 + (n - 1) * 2, 1, 2);
      panel->Cards.push_back(card);
    }
  }
  auto* all = new QPushButton("Select All", channels);
  auto* none = new QPushButton("Select None", channels);
  cl->addWidget(all, 3, 0, 1, 3);
  cl->addWidget(none, 3, 3, 1, 3);
  TPanel* raw = panel.get();
  // The index is looked up at the time of the click, since it shifts when an earlier panel is
  // removed.
  connect(all, &QPushButton::clicked, this, [this, raw] { SelectAll(PanelIndexOf(raw), true); });
  connect(none, &QPushButton::clicked, this, [this, raw] { SelectAll(PanelIndexOf(raw), false); });
  layout->addWidget(channels);

  // count() - 1 is the place of the closing stretch, so the panel goes in before it and below the
  // earlier ones.
  panelLayout->insertWidget(panelLayout->count() - 1, panel->Box);
  // Shown at once (a layout would show it later): its size counts in the
  // height the form is fitted to below.
  panel->Box->show();
  Panels.push_back(std::move(panel));
  // Gives the name its type part if there is none yet. A fresh sensor panel supplies "Sensor" at
  // once; the other kinds start unticked and leave it empty until a type is clicked.
  if (FNameTypes.empty()) UpdateNameTypes(*Panels.back());
  FitToPanels();
  panelScroll->ensureWidgetVisible(Panels.back()->Box);
}

// The scroll box scrolls vertically only, so the form widens until no box of
// a panel hides beyond its right edge (its scroll bar included). It grows
// with the panels while it stays inside the screen's work area; beyond that
// the panels scroll, and a form that would reach below the work area moves up.
void TFormLogFileDefinition::FitToPanels() {
  // The panels' layout is left to its own request: the scroll area resizes
  // its content when that request arrives (activating it here would swallow it).
  const int panelsWidth = panelHost->minimumSizeHint().width() +
                          panelScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * panelScroll->frameWidth();
  panelScroll->setMinimumWidth(panelsWidth);
  // Applies the new minimum width now, so that the total minimum size read in the next line
  // includes it.
  layout()->activate();
  setFixedWidth(std::max(kDesignWidth, layout()->totalMinimumSize().width()));
  // The form's height with the visible part of the scroll box exchanged for the full height of the
  // panels: 600 high with a viewport of 200 and panels of 500 gives 900.
  const int needed = height() - panelScroll->viewport()->height() + panelHost->sizeHint().height();
  const int limit = MaxClientHeight(this);
  // The form only grows here and never shrinks. A limit of 0 or less counts as no limit; with a
  // limit of 800 the 900 above becomes 800 and the rest scrolls.
  if (needed > height()) resize(width(), limit > 0 ? std::min(needed, limit) : needed);
  if (!isVisible()) return;
  const QRect area = WorkAreaOf(this);
  const QRect frame = frameGeometry();
  // Moves up just far enough to end at the bottom of the area, but never above its top, so the
  // title bar stays within reach.
  if (frame.bottom() > area.bottom()) move(x(), std::max(area.top(), area.bottom() - frame.height()));
}

// Returns -1 for a panel no longer in the list, which SelectAll ignores.
int32_t TFormLogFileDefinition::PanelIndexOf(const TPanel* panel) const {
  for (std::size_t i = 0; i < Panels.size(); ++i)
    if (Panels[i].get() == panel) return static_cast<int32_t>(i);
  return -1;
}

// Takes the panel out of the list before deleting its widgets, so the list never holds a panel
// with a dead box. Later panels move down by one index.
void TFormLogFileDefinition::RemovePanel(int32_t index) {
  if (index < 0 || index >= PanelCount()) return;
  auto panel = std::move(Panels[static_cast<std::size_t>(index)]);
  Panels.erase(Panels.begin() + index);
  delete panel->Box;
  Modified = true;
}

void TFormLogFileDefinition::RemoveClick() {
  const int32_t pos = comboSource->currentIndex();
  const TLogSource* s = SourceAt(pos);
  if (s == nullptr) return;
  // Runs backwards because each removal shifts the panels behind it.
  for (int32_t i = PanelCount() - 1; i >= 0; --i)
    if (Panels[static_cast<std::size_t>(i)]->Position == pos) RemovePanel(i);
  btnRemove->setEnabled(false);
  btnAdd->setEnabled(false);
  const auto at = FNameSources.find(s->Letter);
  if (at != std::string::npos) FNameSources.erase(at, s->Letter.size());
  if (pos == 0) {
    if (Panels.empty()) {
      FNameSources.clear();
      FNameTypes.clear();
      FLogFileName.clear();
    } else {
      FNameTypes.clear();
      UpdateNameTypes(*Panels.front());
    }
  }
  // Starts over from the remaining panels, because the removed one may have been the reference or
  // the odd one out.
  UpdateDifferentDevices();
  UpdateFileName();
  // The source is free again, so this unlocks its kind boxes and sets the Add and Ok buttons anew.
  ComboSourceChange();
}

// Recomputes the warning from scratch; BuildLogPanel can only raise it. Panels of sources other
// than counters don't take part.
void TFormLogFileDefinition::UpdateDifferentDevices() {
  DifferentDevices = false;
  FirstSerial = -1;
  for (const auto& p : Panels) {
    const TLogSource* s = SourceAt(p->Position);
    if (s == nullptr || s->SessionType != 0) continue;
    if (FirstSerial < 0) {
      FirstSerial = s->SerialNumber;
    } else if (FirstSerial != static_cast<int64_t>(s->SerialNumber)) {
      DifferentDevices = true;
      break;
    }
  }
  labelWarning->setVisible(DifferentDevices);
}

// Joins the name parts of the ticked, usable types in display order: Phase and Frequency give
// "PhaseFreq". With nothing ticked the part is empty, and UpdateFileName then keeps the previous
// name.
void TFormLogFileDefinition::UpdateNameTypes(const TPanel& panel) {
  FNameTypes.clear();
  for (const auto& [type, box] : panel.TypeBoxes)
    if (box->isChecked() && box->isEnabledTo(panel.Types))
      FNameTypes += box->property("namePart").toString().toStdString();
  UpdateFileName();
}

// Rebuilds the automatic name when both of its parts are known, then refreshes the edit field. The
// field may hold a shortened text, so FShownFileName remembers exactly what was shown and OkClick
// can tell whether the user typed something else.
void TFormLogFileDefinition::UpdateFileName() {
  // A loaded definition keeps its stored name: rebuilding it while the
  // panels are restored would silently move the log to another file.
  if (!FLoading && !FNameSources.empty() && !FNameTypes.empty())
    FLogFileName = LogAutoFileName(FNameTypes, FNameSources, DefinitionIndex);
  if (FLogFileName.empty()) {
    FShownFileName.clear();
  } else {
    const QString full = Q(LogPath + FLogFileName);
    FShownFileName =
        editFileName->fontMetrics().elidedText(full, Qt::ElideMiddle, editFileName->width()).toStdString();
    // Offscreen or before layout the edit may have no width: show it whole.
    if (editFileName->width() <= 0 || FShownFileName.empty()) FShownFileName = full.toStdString();
  }
  editFileName->setText(Q(FShownFileName));
}

// Ok requires at least one panel, and in every panel at least one type and one enabled entry in
// rows 1 to 4. The loop stops at the first panel that fails.
void TFormLogFileDefinition::UpdateOkButton() {
  bool ok = !Panels.empty();
  for (int32_t i = 0; ok && i < PanelCount(); ++i) {
    const auto simple = GetSimpleDefinition(i);
    ok = simple->LogTypes != 0 && (simple->RowHasEnabled(1) || simple->RowHasEnabled(2) ||
                                   simple->RowHasEnabled(3) || simple->RowHasEnabled(4));
  }
  btnOk->setEnabled(ok);
}

std::string TFormLogFileDefinition::PanelName(int32_t index) const {
  if (index < 0 || index >= PanelCount()) return {};
  return Panels[static_cast<std::size_t>(index)]->Prefix + "Panel";
}

std::string TFormLogFileDefinition::PanelCaption(int32_t index) const {
  if (index < 0 || index >= PanelCount()) return {};
  return Panels[static_cast<std::size_t>(index)]->Caption->text().toStdString();
}

QCheckBox* TFormLogFileDefinition::TypeBox(int32_t panel, int32_t logType) const {
  if (panel < 0 || panel >= PanelCount()) return nullptr;
  for (const auto& [type, box] : Panels[static_cast<std::size_t>(panel)]->TypeBoxes)
    if (type == logType) return box;
  return nullptr;
}

void TFormLogFileDefinition::SetTypeChecked(int32_t panel, int32_t logType, bool checked) {
  QCheckBox* box = TypeBox(panel, logType);
  // A null box also covers a bad panel index, so it must be tested before Panels is indexed.
  if (box == nullptr || !box->isEnabledTo(Panels[static_cast<std::size_t>(panel)]->Types) ||
      box->isChecked() == checked)
    return;
  // Uses click and not setChecked, so the handler runs as for a user: it marks the change and
  // refreshes the file name and the Ok button.
  box->click();
}

// Channels count from 1 here and from 0 in the array. The result is the tick, not whether the box
// can be operated.
bool TFormLogFileDefinition::ChannelEnabled(int32_t panel, int32_t channel) const {
  if (panel < 0 || panel >= PanelCount() || channel < 1 || channel > kChannels) return false;
  return Panels[static_cast<std::size_t>(panel)]
      ->Channels[static_cast<std::size_t>(channel - 1)]
      ->isChecked();
}

void TFormLogFileDefinition::SetChannelEnabled(int32_t panel, int32_t channel, bool enabled) {
  if (panel < 0 || panel >= PanelCount() || channel < 1 || channel > kChannels) return;
  auto& p = *Panels[static_cast<std::size_t>(panel)];
  // Ticking beyond the limit is refused, while unticking is allowed for every channel.
  if (enabled && channel > p.MaxChannels) return;
  QCheckBox* box = p.Channels[static_cast<std::size_t>(channel - 1)];
  if (box->isChecked() == enabled) return;
  // setChecked doesn't trigger the clicked handler, so the two lines below do its work.
  box->setChecked(enabled);
  Modified = true;
  UpdateOkButton();
}

QCheckBox* TFormLogFileDefinition::CardBox(int32_t panel, int32_t card) const {
  if (panel < 0 || panel >= PanelCount()) return nullptr;
  const auto& cards = Panels[static_cast<std::size_t>(panel)]->Cards;
  // Only panels of kind 0 have cards; for the others the list is empty and every number gives
  // null.
  if (card < 1 || card > static_cast<int32_t>(cards.size())) return nullptr;
  return cards[static_cast<std::size_t>(card - 1)];
}

void TFormLogFileDefinition::SelectAll(int32_t panel, bool all) {
  if (panel < 0 || panel >= PanelCount()) return;
  const auto& p = *Panels[static_cast<std::size_t>(panel)];
  // Channels above the limit are passed as false, so they are cleared even when all are selected.
  for (int c = 1; c <= kChannels; ++c) SetChannelEnabled(panel, c, all && c <= p.MaxChannels);
}

// Turns the ticks of one panel into a new simple definition owned by the caller. It changes
// nothing in the form, so UpdateOkButton can call it for each check. An invalid index gives null.
std::unique_ptr<TSimpleLogDefinition> TFormLogFileDefinition::GetSimpleDefinition(int32_t index) const {
  if (index < 0 || index >= PanelCount()) return nullptr;
  const auto& p = *Panels[static_cast<std::size_t>(index)];
  TLogStringClass stringClass =
      (p.Kind == 3 || p.Kind == 4 || p.Kind == 6) ? TLogStringClass::Virtual : TLogStringClass::Standard;
  const TLogSource* s = SourceAt(p.Position);
  int32_t sessionIndex = s != nullptr ? s->SessionIndex : -1;
  bool copy = false;
  // The VKP part lives in the counter's copy session, unless the counter is VKP-only.
  if (s != nullptr && (p.Kind == 2 || p.Kind == 4) && !s->VKPOnly && s->HasCopy) copy = true;
  uint32_t types = 0;
  for (const auto& [type, box] : p.TypeBoxes) {
    // Types that are ticked but disabled are left out, as the source can't deliver them.
    if (!box->isEnabledTo(p.Types) || !box->isChecked()) continue;
    // One bit per type: Phase (0) and Frequency (1) together give 1 | 2 = 3.
    types |= 1u << static_cast<unsigned>(type);
    // Raw data in a QMJ panel changes the class of the whole simple definition, even if other
    // types are ticked with it.
    if (type == 3 && p.Kind == 0) stringClass = TLogStringClass::Special;
  }
  TLogEnabledMatrix enabled{};
  for (int c = 0; c < kChannels; ++c)
    enabled[0][static_cast<std::size_t>(c)] = p.Channels[static_cast<std::size_t>(c)]->isChecked();
  // Channels go to array row 0 and cards to row 2. ApplySimpleDefinition reads them back as rows 1
  // and 3, since IsEnabled counts from 1.
  for (std::size_t n = 0; n < p.Cards.size(); ++n) enabled[2][n] = p.Cards[n]->isChecked();
  return std::make_unique<TSimpleLogDefinition>(sessionIndex, types, copy, stringClass, enabled);
}

// The reverse of GetSimpleDefinition for a panel just built. It uses setChecked throughout, so
// restoring ticks doesn't trigger the click handlers that set Modified.
void TFormLogFileDefinition::ApplySimpleDefinition(int32_t index, const TSimpleLogDefinition& simple) {
  if (index < 0 || index >= PanelCount()) return;
  auto& p = *Panels[static_cast<std::size_t>(index)];
  for (const auto& [type, box] : p.TypeBoxes) {
    if (p.Kind == 1) continue;  // "Sensor" stays checked
    box->setChecked(simple.HasLogType(type));
    // The stored type is no longer available. GetSimpleDefinition will drop it, so the definition
    // differs from the stored one although the user changed nothing.
    if (box->isChecked() && !box->isEnabledTo(p.Types)) FTypesLost = true;
  }
  // A lost type changes the name's type part; otherwise the stored name stays.
  if (FTypesLost && index == 0) UpdateNameTypes(p);
  // Stored channels above the present limit are not restored, because the user couldn't untick
  // them in a disabled box.
  for (int c = 1; c <= kChannels; ++c)
    p.Channels[static_cast<std::size_t>(c - 1)]->setChecked(simple.IsEnabled(1, c) && c <= p.MaxChannels);
  for (std::size_t n = 0; n < p.Cards.size(); ++n)
    p.Cards[n]->setChecked(simple.IsEnabled(3, static_cast<int32_t>(n) + 1));
}

// Loads a stored definition into the form, with one panel for each simple definition whose session
// is among the sources. FillComboSource must have run before. An index already loaded is skipped,
// which keeps edits in progress.
void TFormLogFileDefinition::SetLogDefinition(int32_t index, const TLogDefinition* definition) {
  if (index == LoadedIndex || definition == nullptr) return;
  ClearDefinition();
  DefinitionIndex = index;
  cbAddHeader->setChecked(definition->AddHeader);
  cbEnabled->setChecked(definition->Enabled);
  cbSyncTime->setChecked(definition->Option);
  SetFileSizeIndex(LogFileSizeIndex(definition->FileSize));
  SetPrependDate(definition->PrependDate);
  const std::filesystem::path file(definition->FileName);
  // Splits "logs/a.txt" into "logs/" and "a.txt", so joining them gives the stored name again. A
  // name without a folder leaves the path empty.
  LogPath = file.has_parent_path() ? file.parent_path().string() + "/" : std::string();
  FLogFileName = file.filename().string();
  // Keeps UpdateFileName from replacing the stored name until all panels are restored.
  FLoading = true;
  for (int32_t i = 0; i < definition->GetSimpleCount(); ++i) {
    const TSimpleLogDefinition* simple = definition->GetSimple(i);
    int32_t pos = -1;
    for (std::size_t k = 0; k < FSources.size() && pos < 0; ++k)
      if (FSources[k].SessionIndex == simple->SessionIndex) pos = static_cast<int32_t>(k);
    if (pos < 0) continue;  // source gone: left out
    comboSource->setCurrentIndex(pos);
    const TLogSource& s = FSources[static_cast<std::size_t>(pos)];
    const bool isVirtual = simple->StringClass == TLogStringClass::Virtual;
    // Changing the combo may have preselected a box; the kind comes from the stored definition
    // here, not from the boxes.
    for (auto* b : SourceBoxes) b->setChecked(false);
    std::string prefix = s.Letter + "_";
    int32_t kind = 1;
    if (s.SessionType == 0) {
      const bool vkp = simple->SourceCopy || s.VKPOnly;
      // A stored copy flag or a VKP-only counter selects the VKP kinds. For example, copy with the
      // virtual class gives 4, and neither of them gives 0.
      kind = vkp ? (isVirtual ? 4 : 2) : (isVirtual ? 3 : 0);
    } else if (s.SessionType == 4) {
      kind = isVirtual ? 6 : 5;
    }
    prefix += LogKindPrefixPart(kind);
    const int32_t before = PanelCount();
    // Several simple definitions may belong to one source, but its letter appears in the name
    // once.
    if (FNameSources.find(s.Letter) == std::string::npos) FNameSources += s.Letter;
    BuildLogPanel(kind, prefix, pos);
    // If the prefix existed already, no panel was added, and applying the ticks would overwrite
    // those of an unrelated last panel.
    if (PanelCount() > before) ApplySimpleDefinition(PanelCount() - 1, *simple);
  }
  ComboSourceChange();
  UpdateFileName();
  FLoading = false;
  UpdateOkButton();
  LoadedIndex = index;
  // Building the panels is no edit; only a type lost on the way makes the definition count as
  // changed.
  Modified = FTypesLost;
  // Only the pointer is kept, and OkClick reads through it. The definition must therefore stay
  // alive until the form is cleared or another one is loaded.
  EditedDefinition = definition;
}

// Assembles the result from all panels in their order, the first creating the definition and the
// others being added to it. The caller owns it; without panels the result is null.
std::unique_ptr<TLogDefinition> TFormLogFileDefinition::GetLogDefinition() {
  if (Panels.empty()) return nullptr;
  auto def = TLogDefinition::CreateWithSimple(GetSimpleDefinition(0));
  for (int32_t i = 1; i < PanelCount(); ++i) def->AddSimple(GetSimpleDefinition(i));
  def->AddHeader = cbAddHeader->isChecked();
  def->Enabled = cbEnabled->isChecked();
  def->Option = cbSyncTime->isChecked();
  def->FileName = LogPath + FLogFileName;
  def->DifferentDevices = DifferentDevices;
  def->FileSize = LogFileSizeFromIndex(FileSizeIndex());
  def->PrependDate = GetPrependDate();
  // The form now stands for this index, so a following SetLogDefinition with it doesn't reload.
  LoadedIndex = DefinitionIndex;
  return def;
}

// Checks the target folder, creating it if needed, and settles the Modified flag. False means the
// dialog must stay open.
bool TFormLogFileDefinition::OkClick() {
  std::string folder = LogPath;
  const std::string typed = editFileName->text().toStdString();
  // The shown text may be shortened in the middle, so a folder is parsed from it only if the user
  // changed it; otherwise LogPath is used. A typed name without a folder gives an empty one and is
  // rejected.
  if (typed != FShownFileName) folder = std::filesystem::path(typed).parent_path().string();
  bool valid = !folder.empty();
  if (valid) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      // The overload with an error code reports a failure without throwing. The folder is tested
      // again afterwards, so success depends on what really exists.
      std::filesystem::create_directories(folder, ec);
      valid = !ec && std::filesystem::is_directory(folder, ec);
    }
  }
  if (!valid) {
    QApplication::beep();
    ShowErrorBox("Invalid path " + folder, "Error");
    editFileName->setFocus();
    return false;
  }
  // The option boxes and radio buttons don't set Modified when used, so they are compared with the
  // loaded definition here. The flag is only ever raised, which keeps changes already noted in the
  // panels.
  if (EditedDefinition != nullptr) {
    const auto& d = *EditedDefinition;
    if (cbAddHeader->isChecked() != d.AddHeader || cbEnabled->isChecked() != d.Enabled ||
        LogPath + FLogFileName != d.FileName || LogFileSizeFromIndex(FileSizeIndex()) != d.FileSize ||
        GetPrependDate() != d.PrependDate || cbSyncTime->isChecked() != d.Option)
      Modified = true;
  }
  return true;
}

}  // namespace zrv
