/*
 * Builds and runs a dialog for choosing debug output. Session data is first copied into plain
 * TDebugSource records, and BuildSourceGroups turns each record into a group of widgets. After
 * that the widgets themselves hold the choices, and the getters read them back by session index.
 * The root folder and the app mode take another path: LoadSettings fills them in, and the Ok
 * button writes them back through SaveSettings. The full root path lives in FRootFolder, since the
 * edit field may show a shortened form. Each rebuild of the groups ends in FitHeight, which sizes
 * the form anew.
 */
#include "dialogs/DebugSelection.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/DialogCommon.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {

// The stream and test-data values exist only on TTavro_SessionItem, so a failed cast leaves the
// record's defaults: StreamMode 1 and both test-data flags false.
TDebugSource DebugSourceFromSession(TSessionItem& session) {
  TDebugSource r;
  r.Index = static_cast<int32_t>(session.GetIndex());
  r.Letter = std::string(1, session.GetLetter());
  r.FriendlyName = session.GetFriendlyName();
  r.SessionType = session.GetSessionType();
  r.Color = static_cast<uint32_t>(session.GetColor());
  r.DebugMode = session.GetDebugLog();
  r.HexReports = session.GetDebugReport();
  r.LowLevel = session.GetDebugLowLevel();
  if (auto* counter = dynamic_cast<TTavro_SessionItem*>(&session)) {
    r.StreamMode = counter->GetDebugStream();
    r.TestDataBinary = counter->GetSaveBinaryData();
    r.TestDataReports = counter->GetSaveReportData();
  }
  return r;
}

// Keeps the order of the session list and skips null items. Without a session list the result is
// empty.
std::vector<TDebugSource> DebugSourcesOfSessionList() {
  std::vector<TDebugSource> result;
  if (auto list = SessionList())
    for (const auto& item : list->Items())
      if (item) result.push_back(DebugSourceFromSession(*item));
  return result;
}

// The pointers don't own their widgets: everything hangs below Box in Qt's parent tree, so
// deleting Box leaves all the others dangling.
struct TFormDebugSelection::TGroup {
  int32_t Index = 0;
  QGroupBox* Box = nullptr;
  std::array<QRadioButton*, 3> Debug{};
  std::array<QRadioButton*, 3> Stream{};  // null for non-counters
  QCheckBox* Reports = nullptr;
  QCheckBox* LowLevel = nullptr;
  QCheckBox* TestBin = nullptr;
  QCheckBox* TestReport = nullptr;
};

namespace {
constexpr std::array<const char*, 3> kModeCaptions = {"off", "delete error-free files", "keep all files"};

// Null buttons count as unchecked, so an array that was never filled yields 0, the same as "off".
int32_t ModeOf(const std::array<QRadioButton*, 3>& buttons) {
  if (buttons[1] && buttons[1]->isChecked()) return 1;
  if (buttons[2] && buttons[2]->isChecked()) return 2;
  return 0;
}
}  // namespace

TFormDebugSelection::TFormDebugSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Debug Files");
  setMinimumWidth(341);
  auto* root = new QVBoxLayout(this);
  auto* gbRoot = new QGroupBox(" Select Root Folder for Debug Files (write access needed): ", this);
  auto* rl = new QHBoxLayout(gbRoot);
  EditRootFolder = new QLineEdit(gbRoot);
  // Display only: the text may be elided, so a path must be taken from FRootFolder and not read
  // back from here.
  EditRootFolder->setEnabled(false);
  auto* browse = new QPushButton("Browse", gbRoot);
  rl->addWidget(EditRootFolder, 1);
  rl->addWidget(browse);
  root->addWidget(gbRoot);
  auto* gbApp = new QGroupBox("App Debug File", this);
  auto* al = new QHBoxLayout(gbApp);
  for (std::size_t i = 0; i < RbApp.size(); ++i) {
    // Radio buttons with the same parent exclude each other, so each set of three needs a group
    // box of its own as parent.
    RbApp[i] = new QRadioButton(kModeCaptions[i], gbApp);
    al->addWidget(RbApp[i]);
  }
  RbApp[1]->setChecked(true);
  root->addWidget(gbApp);
  // The source groups scroll when there are more than the screen holds.
  groupScroll = new QScrollArea(this);
  groupScroll->setFrameShape(QFrame::NoFrame);
  groupScroll->setWidgetResizable(true);
  groupScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  groupHost = new QWidget(groupScroll);
  groupLayout = new QVBoxLayout(groupHost);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupScroll->setWidget(groupHost);
  root->addWidget(groupScroll, 1);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton("Cancel", this);
  auto* ok = new QPushButton("Ok", this);
  ok->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  root->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, [this] {
    // Saving comes before accept, so the settings are already updated when the dialog reports its
    // result. Cancel goes straight to reject and writes nothing.
    SaveSettings();
    accept();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString picked = QFileDialog::getExistingDirectory(this, "Select Root Folder for Debug Files",
                                                             QString::fromStdString(FRootFolder));
    // The chooser returns an empty string when cancelled; the current folder then stays, without a
    // beep.
    if (!picked.isEmpty()) AcceptBrowsed(picked.toStdString());
  });
  // With no sources this only runs FitHeight, which hides the empty scroll area.
  BuildSourceGroups({});
}

// Defined here because destroying the unique_ptr elements needs the complete TGroup, which the
// header only declares.
TFormDebugSelection::~TFormDebugSelection() = default;

// Without a settings object the form keeps its current values.
void TFormDebugSelection::LoadSettings() {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  SetRootFolder(settings->GetDebugRootFolder());
  SetAppMode(settings->GetDebugLogMain());
}

// Covers only the root folder and the app mode. The per-session choices aren't stored here; a
// caller gets them from the GetSource... methods.
void TFormDebugSelection::SaveSettings() {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  settings->SetDebugRootFolder(FRootFolder);
  settings->SetDebugLogMain(GetAppMode());
}

void TFormDebugSelection::SetRootFolder(const std::string& folder) {
  FRootFolder = folder;
  const QString text = QString::fromStdString(folder);
  // The middle is elided to the field's width at the time of this call, so both the start and the
  // end of a long path stay readable.
  const int width = EditRootFolder->width();
  EditRootFolder->setText(width > 0 ? EditRootFolder->fontMetrics().elidedText(text, Qt::ElideMiddle, width)
                                    : text);
}

bool TFormDebugSelection::AcceptBrowsed(const std::string& picked) {
  // An empty result means the folder was refused; otherwise the returned path, not the picked one,
  // is taken over.
  const std::string folder = WritableFolder(picked);
  if (folder.empty()) {
    QApplication::beep();
    return false;
  }
  SetRootFolder(folder);
  return true;
}

int32_t TFormDebugSelection::GetAppMode() const {
  return ModeOf(RbApp);
}
void TFormDebugSelection::SetAppMode(int32_t mode) {
  // A mode outside 0 to 2 falls back to "off", for example 7 or -1 selects button 0, so the array
  // index stays in range.
  RbApp[static_cast<std::size_t>(mode == 1 || mode == 2 ? mode : 0)]->setChecked(true);
}

// Replaces all groups, so choices made in the old ones are lost, and pointers from SourceGroup
// become invalid.
void TFormDebugSelection::BuildSourceGroups(const std::vector<TDebugSource>& sources) {
  while (!FSourceGroups.empty()) {
    // Deleting the box also deletes its child widgets and takes it out of groupLayout; pop_back
    // then frees only the TGroup record.
    delete FSourceGroups.back()->Box;
    FSourceGroups.pop_back();
  }
  for (const auto& s : sources) {
    auto g = std::make_unique<TGroup>();
    g->Index = s.Index;
    // Prefix for the object names: letter "A" gives "A_SourceGroup" and "A_cbReports".
    const std::string p = s.Letter + "_";
    g->Box = new QGroupBox(groupHost);
    g->Box->setObjectName(QString::fromStdString(p + "SourceGroup"));
    g->Box->setTitle(QString::fromStdString(
        s.FriendlyName.empty() ? " [" + s.Letter + "] " : " [" + s.Letter + ": " + s.FriendlyName + "] "));
    auto* gl = new QVBoxLayout(g->Box);
    auto* color = new QWidget(g->Box);
    color->setObjectName(QString::fromStdString(p + "ColorPanel"));
    color->setFixedHeight(6);
    // Without the auto fill the palette colour set below wouldn't be painted.
    color->setAutoFillBackground(true);
    QPalette pal = color->palette();
    // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    pal.setColor(QPalette::Window, QColor(s.Color & 0xFF, (s.Color >> 8) & 0xFF, (s.Color >> 16) & 0xFF));
    color->setPalette(pal);
    gl->addWidget(color);
    // For other session types the test-data and stream pointers stay null, which the getters have
    // to allow for.
    const bool counter = s.SessionType == 0;
    if (counter) {
      auto* test = new QGroupBox("Generate Test Data File", g->Box);
      test->setObjectName(QString::fromStdString(p + "gbSourceTest"));
      auto* tl = new QHBoxLayout(test);
      g->TestBin = new QCheckBox("Test Data Binary", test);
      g->TestReport = new QCheckBox("Test Data Reports", test);
      g->TestBin->setObjectName(QString::fromStdString(p + "cbTestDataBin"));
      g->TestReport->setObjectName(QString::fromStdString(p + "cbTestDataReport"));
      g->TestBin->setChecked(s.TestDataBinary);
      g->TestReport->setChecked(s.TestDataReports);
      tl->addWidget(g->TestBin);
      tl->addWidget(g->TestReport);
      gl->addWidget(test);
    }
    auto* dbg = new QGroupBox("Source Debug File", g->Box);
    dbg->setObjectName(QString::fromStdString(p + "gbSourceDebug"));
    auto* dl = new QHBoxLayout(dbg);
    dl->addWidget(new QLabel("include", dbg));
    for (std::size_t i = 0; i < 3; ++i) {
      g->Debug[i] = new QRadioButton(kModeCaptions[i], dbg);
      dl->addWidget(g->Debug[i]);
    }
    g->Debug[static_cast<std::size_t>(s.DebugMode == 1 || s.DebugMode == 2 ? s.DebugMode : 0)]->setChecked(
        true);
    g->Reports = new QCheckBox("HEX Reports", dbg);
    g->LowLevel = new QCheckBox("Low Level", dbg);
    g->Reports->setObjectName(QString::fromStdString(p + "cbReports"));
    g->LowLevel->setObjectName(QString::fromStdString(p + "cbLowLevel"));
    g->Reports->setChecked(s.HexReports);
    g->LowLevel->setChecked(s.LowLevel);
    dl->addWidget(g->Reports);
    dl->addWidget(g->LowLevel);
    gl->addWidget(dbg);
    if (counter) {
      auto* stream = new QGroupBox("Source Stream File", g->Box);
      stream->setObjectName(QString::fromStdString(p + "GbSourceStream"));
      auto* sl = new QHBoxLayout(stream);
      for (std::size_t i = 0; i < 3; ++i) {
        g->Stream[i] = new QRadioButton(kModeCaptions[i], stream);
        sl->addWidget(g->Stream[i]);
      }
      g->Stream[static_cast<std::size_t>(s.StreamMode == 1 || s.StreamMode == 2 ? s.StreamMode : 0)]
          ->setChecked(true);
      gl->addWidget(stream);
    }
    // Sensors have neither stream nor test data: their group is lower.
    groupLayout->addWidget(g->Box);
    FSourceGroups.push_back(std::move(g));
  }
  FitHeight();
}

// The form as high as its groups need, but never taller than the screen's
// work area: then the groups scroll. The groups keep their full width.
void TFormDebugSelection::FitHeight() {
  // Lifts the fixed height set by the previous call, which would otherwise still bind the form.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  groupScroll->setVisible(!FSourceGroups.empty());
  // Brings the layout up to date first, so that the size hint counts groups just added or removed.
  groupLayout->activate();
  const QSize content = groupHost->sizeHint();
  // The horizontal scroll bar is off, so the width must hold the content plus a vertical bar, or
  // the groups would be cut off.
  groupScroll->setMinimumWidth(content.width() + groupScroll->verticalScrollBar()->sizeHint().width());
  // Asking for the full content height makes the form's size hint below show what it needs without
  // scrolling.
  groupScroll->setMinimumHeight(FSourceGroups.empty() ? 0 : content.height());
  layout()->activate();
  const int needed = layout()->totalSizeHint().height();
  const int limit = MaxClientHeight(this);
  int fitted = needed;
  if (limit > 0 && needed > limit) {
    // The scroll area alone gives up the excess. With content 900, needed 1100 and limit 800, its
    // minimum becomes 900 - 300 = 600 and the form gets 800. A limit of 0 or less counts as no
    // limit.
    groupScroll->setMinimumHeight(std::max(0, content.height() - (needed - limit)));
    fitted = limit;
  }
  // The width never shrinks here, it only grows to the layout's minimum; the height is then fixed.
  resize(std::max(width(), layout()->totalMinimumSize().width()), fitted);
  setFixedHeight(fitted);
}

// With duplicate indexes the first group wins. The pointer is valid only until the next
// BuildSourceGroups.
const TFormDebugSelection::TGroup* TFormDebugSelection::FindGroup(int32_t index) const {
  for (const auto& g : FSourceGroups)
    if (g->Index == index) return g.get();
  return nullptr;
}

QGroupBox* TFormDebugSelection::SourceGroup(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g ? g->Box : nullptr;
}

int32_t TFormDebugSelection::GetSourceDebugMode(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g ? ModeOf(g->Debug) : 0;
}
// A group without stream buttons gives 0, even if its record carried StreamMode 1.
int32_t TFormDebugSelection::GetSourceStreamMode(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g ? ModeOf(g->Stream) : 0;
}
bool TFormDebugSelection::GetSourceHexReports(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g && g->Reports && g->Reports->isChecked();
}
bool TFormDebugSelection::GetSourceLowLevel(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g && g->LowLevel && g->LowLevel->isChecked();
}
// The check box is null for a non-counter, so the result is then false whatever the record said.
bool TFormDebugSelection::GetSourceTestDataBinary(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g && g->TestBin && g->TestBin->isChecked();
}
bool TFormDebugSelection::GetSourceTestDataReports(int32_t index) const {
  const TGroup* g = FindGroup(index);
  return g && g->TestReport && g->TestReport->isChecked();
}

}  // namespace zrv
