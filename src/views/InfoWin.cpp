/*
 * Builds and runs the narrow tool window of one session: a stack of panels for mode, interval,
 * scrambler, log files, Allan deviation and PPI, with expert buttons, a sync row and status lines
 * around it. The constructor creates the widgets first and binds the session afterwards, because
 * the update methods write straight into those widgets. Whether a panel shows depends on the plan
 * for the session kind (a non-null entry in FPanels), the operator's wish (FWanted) and
 * PanelAllowed. ReArrangePanels then reads the hidden flags, stacks what is left and fixes the
 * window height, so a change of visibility or panel height has to end there. Clicks are passed on
 * through Guarded or ExecuteAction.
 */
#include "views/InfoWin.h"

#include <fmt/format.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <exception>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/App_LogDefinition.h"
#include "logging/App_MultiSampler.h"
#include "sessions/ZRV_Sessions.h"
#include "views/ChildWin.h"
#include "views/InfoWinParts.h"
#include "views/Tavro_Colors.h"
#include "views/WindowKeeper.h"

namespace zrv {

using namespace info_win;

namespace {

// The window keeps its narrow design width: a status text that does not fit
// its label is written in a smaller font (down to 6 points) instead of being
// cut at the right.
void FitLabelText(QLabel* label, const QFont& base) {
  // Each call starts from the base font and not from the label's present one, so a label gets its
  // full size back once its text is short again.
  QFont font = base;
  const int width = label->contentsRect().width();
  // A QFont is sized either in points or in pixels, and the unit not in use reads -1. The sign
  // therefore tells which unit to shrink.
  const bool points = font.pointSizeF() > 0;
  qreal size = points ? font.pointSizeF() : font.pixelSize();
  const qreal smallest = points ? 6 : 8;
  // A 9 point font is tried at 9, 8.5, 8 and so on. At 6 the loop ends even if the text is still
  // too wide, and a base font that is already that small stays as it is.
  while (size > smallest && QFontMetrics(font).horizontalAdvance(label->text()) > width) {
    size -= points ? 0.5 : 1;
    if (points) {
      font.setPointSizeF(size);
    } else {
      font.setPixelSize(static_cast<int>(size));
    }
  }
  label->setFont(font);
}

// A combo box that tells when the user closed its list, and that a wheel
// turns only while it has the focus (a wheel passing over it is no request).
class TInfoCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // May be empty, which means nobody is told. The window's destructor empties it again before the
  // combo boxes go.
  std::function<void()> OnClosedUp;
  void hidePopup() override {
    // The base class closes the list first, so the callback finds it already closed.
    QComboBox::hidePopup();
    if (OnClosedUp) OnClosedUp();
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // Without the focus the event is dropped here instead of reaching the base class, so the
    // chosen entry stays.
    if (hasFocus()) QComboBox::wheelEvent(event);
  }
};

// A check box whose state follows its action: a click asks, the action's
// check mark answers.
class TActionCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // QCheckBox would flip its mark here on a click. With an empty body the clicked signal still
  // comes, but the mark changes only through setChecked, so a click handler can't read the wanted
  // state from the box.
  void nextCheckState() override {}
};

}  // namespace

// Also serves as the stored state: IsPending compares a label's text colour with this value, and
// there is no separate flag beside it.
const QColor TInfoChild::kPendingColor(Qt::red);
// The hex form at the end of the line runs blue, green, red, so its 99 is the third argument here.
const QColor TInfoChild::kSyncPendingColor(0xFF, 0xFF, 0x99);  // $99FFFF, light yellow
// Shared by all windows of this class. ReadSettings derives the default corner from it, so a new
// value matters only to windows that read their settings afterwards.
TInfoPoint TInfoChild::Anchor;

// The window has no Qt parent, so the returned pointer is its owner.
std::unique_ptr<TInfoChild> TInfoChild::CreateChild(std::shared_ptr<TSessionItem> session, bool expert) {
  return std::make_unique<TInfoChild>(std::move(session), expert);
}

TInfoChild::TInfoChild(std::shared_ptr<TSessionItem> session, bool expert)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FExpert(expert) {
  // The session is moved into FBase further down, so its index has to be read before that. A
  // window without a session is allowed and is logged as -1.
  const int32_t index = session ? static_cast<int32_t>(session->GetIndex()) : -1;
  FDebugName = "TInfoChild[" + std::to_string(index) + "]";
  Debug(".CreateChild");
  setWindowTitle(QStringLiteral("Info"));
  resize(kDesignWidth, kDesignHeight);
  Beep = [] { QApplication::beep(); };
  // Until ReadSettings brings the operator's choice, each panel counts as wanted.
  FWanted.fill(true);
  // Has to come before the session is bound and the lists are filled, since both combo boxes and
  // the panels used by UpdateSession are created here.
  BuildPanels();

  FBase.Bind(std::move(session));
  const TSessionItem* s = FBase.Session.get();
  // Without a session the whole range of rates is listed.
  FRates = InfoRateEntries(s ? s->GetRateIndexFirst() : 0, s ? s->GetRateIndexLast() : kInfoRateCount - 1);
  FRateIndexOffset = FRates.Offset;
  for (const std::string& entry : FRates.Entries) FComboRate->addItem(QString::fromStdString(entry));
  // Adding the first entry to an empty combo box selects it. Going back to -1 keeps the window
  // from showing an interval that nobody has reported.
  FComboRate->setCurrentIndex(-1);
  // Does nothing without a session, which is one reason why UpdatePanels is called again below.
  UpdateSession();

  // The create handler.
  Debug(".FormCreate");
  // Outside expert mode the raw modes are not offered; entry i is mode i.
  const int32_t modes = FExpert ? kInfoModeCount : kInfoModeCount - 2;
  for (int32_t i = 0; i < modes; ++i) FComboMode->addItem(QString::fromUtf8(kInfoModeTexts[i].data()));
  FComboMode->setMaxVisibleItems(kInfoModeCount);
  FComboMode->setCurrentIndex(-1);
  FSubPanelLoggingDebug->setVisible(FExpert);
  // The layout reads the hidden flag of this panel, so it has to be set before UpdatePanels, which
  // ends in ReArrangePanels.
  FPanelStatus->setVisible(FBase.SessionKind == 0);
  UpdatePanels();
  FFreezedHeight = height();
}

// The try block keeps an exception of the clean-up inside, as one that leaves a destructor ends
// the program.
TInfoChild::~TInfoChild() {
  try {
    Debug(".FormDestroy");
    // The lists close while Qt takes the children down; they must not reach
    // back into this window then.
    for (QComboBox* combo : {FComboMode, FComboRate}) static_cast<TInfoCombo*>(combo)->OnClosedUp = nullptr;
    for (auto& [button, link] : FLinks) QObject::disconnect(link);
    // The menu entry goes with its window. If it is already gone the pointer is null and the
    // delete does nothing.
    delete FWindowMenuItem.data();
  } catch (const std::exception& e) {
    DebugException(FDebugName + ".FormDestroy", e);
  }
}

// With an id that IsInfoPanelId rejects, the caller gets just the frame. It is not entered in
// FPanelWidgets, so the loops over the panel ids pass it by and its visibility must be set by
// hand, as for PanelIntern and PanelStatus.
QFrame* TInfoChild::NewPanel(int32_t id, const char* name, int32_t height) {
  auto* panel = new QFrame(this);
  panel->setObjectName(QString::fromUtf8(name));
  panel->setFrameShape(QFrame::Box);
  FillBackground(panel, kPanelColor);
  panel->setGeometry(kInfoMargin, 0, kDesignWidth - 2 * kInfoMargin, height);
  if (IsInfoPanelId(id)) {
    panel->setProperty("Tag", id);
    FPanelWidgets[id] = panel;
    // The layout takes the height from this table and not from the widget. UpdateLogging replaces
    // the entry of the logging panel whenever its check boxes change.
    FPanelHeights[id] = height;
  }
  return panel;
}

// Creates the lasting widgets; the log check boxes come later from UpdateLogging. Positions inside
// a panel are set here, while the panels themselves and the sync row get theirs from
// ReArrangePanels.
void TInfoChild::BuildPanels() {
  const int32_t w = kDesignWidth - 2 * kInfoMargin;
  const int32_t inner = w - 8;
  const auto label = [](QWidget* parent, const char* text, const char* name) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(4, 2, 150, kLabelHeight);
    SetPending(l, false);
    return l;
  };
  const auto innerPanel = [&](QWidget* parent, const char* name, int32_t top, int32_t height) {
    auto* p = new QWidget(parent);
    p->setObjectName(QString::fromUtf8(name));
    FillBackground(p, kInnerColor);
    p->setGeometry(4, top, inner, height);
    return p;
  };

  FPanelIntern = NewPanel(0, "PanelIntern", kInternHeight);
  FShowStatisticsBtn = new QPushButton(QStringLiteral("ShowStatisticsBtn"), FPanelIntern);
  FShowStatisticsBtn->setGeometry(3, 3, (w - 9) / 2, kButtonHeight);
  FShowDebugBtn = new QPushButton(QStringLiteral("Show Heartbeats"), FPanelIntern);
  FShowDebugBtn->setGeometry(6 + (w - 9) / 2, 3, (w - 9) / 2, kButtonHeight);
  FitExpertCaption(FShowStatisticsBtn);
  FitExpertCaption(FShowDebugBtn);
  // The lambda captures the window and looks the action up at the click, so the action may be
  // assigned or exchanged after the buttons are built.
  QObject::connect(FShowStatisticsBtn, &QPushButton::clicked, this,
                   [this] { ExecuteAction(FShowStatisticsAction); });
  QObject::connect(FShowDebugBtn, &QPushButton::clicked, this, [this] { ExecuteAction(FShowDebugAction); });

  QFrame* mode = NewPanel(ipMode, "PanelMode", kListPanelHeight);
  FLabelMode = label(mode, "Mode", "LabelMode");
  auto* comboMode = new TInfoCombo(innerPanel(mode, "PanelModeInner", 20, 24));
  comboMode->setObjectName(QStringLiteral("ComboMode"));
  comboMode->setGeometry(0, 1, inner, 22);
  // Just notes the closing in a flag, so nothing else in the window changes while the combo box is
  // still inside hidePopup.
  comboMode->OnClosedUp = [this] { FComboClosedUp = true; };
  FComboMode = comboMode;
  // The activated signal comes from a choice by the user and not from setCurrentIndex, so filling
  // or resetting the list sends no request. It also comes when the same entry is chosen again.
  QObject::connect(FComboMode, &QComboBox::activated, this,
                   [this](int entry) { Guarded(".ComboModeChange", [&] { ComboModeChange(entry); }); });

  QFrame* rate = NewPanel(ipRate, "PanelRate", kListPanelHeight);
  FLabelRate = label(rate, "Interval", "LabelRate");
  auto* comboRate = new TInfoCombo(innerPanel(rate, "PanelRateInner", 20, 24));
  comboRate->setObjectName(QStringLiteral("ComboRate"));
  comboRate->setGeometry(0, 1, inner, 22);
  comboRate->OnClosedUp = [this] { FComboClosedUp = true; };
  FComboRate = comboRate;
  QObject::connect(FComboRate, &QComboBox::activated, this,
                   [this](int entry) { Guarded(".ComboRateChange", [&] { ComboRateChange(entry); }); });

  QFrame* scrambler = NewPanel(ipScrambler, "PanelScrambler", kListPanelHeight);
  FLabelScrambler = label(scrambler, "Scrambler", "LabelScrambler");
  QWidget* panel4 = innerPanel(scrambler, "Panel4", 20, 24);
  const char* captions[3] = {"Off", "Auto", "Trim"};
  for (int32_t i = 0; i < 3; ++i) {
    auto* rb = new QRadioButton(QString::fromUtf8(captions[i]), panel4);
    rb->setObjectName(QString::fromUtf8(i == 0   ? "rbScramblerOff"
                                        : i == 1 ? "rbScramblerAuto"
                                                 : "rbScramblerTrim"));
    rb->setProperty("Tag", kInfoScramblerCodes[i]);
    // Multiplying before dividing keeps the rounding from adding up: an inner width of 100 puts
    // the three buttons at 2, 35 and 68.
    rb->setGeometry(2 + i * inner / 3, 2, inner / 3, 20);
    const int32_t code = kInfoScramblerCodes[i];
    // The clicked signal, unlike toggled, stays silent when code sets the button, so showing a
    // reported state does not send it back as a request.
    QObject::connect(rb, &QRadioButton::clicked, this,
                     [this, code] { Guarded(".ScramblerClick", [&] { ScramblerClick(code); }); });
    FScrambler[i] = rb;
  }

  QFrame* logging = NewPanel(ipLogging, "PanelLogging", kListPanelHeight);
  FLabelLogging = label(logging, "Log Files", "LabelLogging");
  // Starts with no height; UpdateLogging sizes it to the rows of check boxes and moves the debug
  // block below it.
  FSubPanelLogging = innerPanel(logging, "SubPanelLogging", 20, 0);
  FLabelNoLogs = new QLabel(QStringLiteral("none defined"), logging);
  FLabelNoLogs->setObjectName(QStringLiteral("LabelNoLogs"));
  FLabelNoLogs->setGeometry(8, 20, 140, kLabelHeight);
  FSubPanelLoggingDebug = innerPanel(logging, "SubPanelLoggingDebug", 20, kDebugPanelHeight);
  const char* groups[2] = {"Debug", "Stream"};
  const char* items[3] = {"Off", "Error", "All"};
  for (int32_t g = 0; g < 2; ++g) {
    // Qt makes radio buttons with the same parent exclude each other, so the two groups need a box
    // each to be set independently.
    auto* box = new QGroupBox(QString::fromUtf8(groups[g]), FSubPanelLoggingDebug);
    box->setObjectName(QString::fromUtf8(g == 0 ? "RgDebug" : "RgStream"));
    box->setGeometry(g * inner / 2, 0, inner / 2, 72);
    for (int32_t i = 0; i < 3; ++i) {
      auto* rb = new QRadioButton(QString::fromUtf8(items[i]), box);
      // The rows begin at 16, 34 and 52, and the last one ends at 70, inside the box height of 72.
      rb->setGeometry(4, 16 + i * 18, inner / 2 - 8, 18);
      QObject::connect(rb, &QRadioButton::clicked, this,
                       [this, g, i] { Guarded(".DebugClick", [&] { DebugOptionClick(g, i); }); });
      FDebugRadios[g][i] = rb;
    }
  }
  FCbTestReports = new QCheckBox(QStringLiteral("Test Reports"), FSubPanelLoggingDebug);
  FCbTestReports->setObjectName(QStringLiteral("cbTestReports"));
  FCbTestReports->setGeometry(4, 74, inner - 8, 18);
  // Group -1 tells DebugOptionClick that the check box was used; the radio groups are 0 and 1.
  QObject::connect(FCbTestReports, &QCheckBox::clicked, this,
                   [this] { Guarded(".DebugClick", [&] { DebugOptionClick(-1, 0); }); });

  QFrame* allan = NewPanel(ipAllan, "PanelAllan", kAllanPanelHeight);
  FLabelAllan = label(allan, "Allan Deviation", "LabelAllan");
  QWidget* allanInner = innerPanel(allan, "PanelAllanInner", 20, kButtonHeight);
  FBtnAllanRestart = new QPushButton(QStringLiteral("Restart"), allanInner);
  FBtnAllanRestart->setObjectName(QStringLiteral("btnAllanRestart"));
  FBtnAllanRestart->setToolTip(QStringLiteral("Restart Allan Calculation"));
  FBtnAllanRestart->setGeometry(0, 0, inner / 2 - 2, kButtonHeight);
  FBtnAllanClear = new QPushButton(QStringLiteral("Clear"), allanInner);
  FBtnAllanClear->setObjectName(QStringLiteral("btnAllanClearPersist"));
  FBtnAllanClear->setToolTip(QStringLiteral("Clear Min-/Max"));
  FBtnAllanClear->setGeometry(inner / 2 + 2, 0, inner / 2 - 2, kButtonHeight);
  QObject::connect(FBtnAllanRestart, &QPushButton::clicked, this,
                   [this] { ExecuteAction(FAllanRestartAction); });
  QObject::connect(FBtnAllanClear, &QPushButton::clicked, this, [this] { ExecuteAction(FAllanClearAction); });

  QFrame* ppi = NewPanel(ipPPI, "PanelPPI", kPPIPanelHeight);
  FLabelPPI = label(ppi, "PPI", "LabelPPI");
  QWidget* panel2 = innerPanel(ppi, "Panel2", 20, 48);
  FCbUsePPI = new TActionCheckBox(QStringLiteral("Control PPI"), panel2);
  FCbUsePPI->setObjectName(QStringLiteral("cbUsePPI"));
  FCbUsePPI->setGeometry(2, 2, inner - 4, 20);
  FCbUsePPI->setEnabled(false);
  // The box does not flip itself, so the wanted state is the opposite of the action's check mark:
  // an unchecked action asks for true. Without an action the request is false.
  QObject::connect(FCbUsePPI, &QCheckBox::clicked, this, [this] {
    Guarded(".PPIClick", [&] { PPIClick(FPPIAction ? !FPPIAction->isChecked() : false); });
  });
  FLabelPPIoffset = new QLabel(QStringLiteral("Offset"), panel2);
  FLabelPPIoffset->setGeometry(2, 26, 40, 20);
  FBtnMinus = new QPushButton(QStringLiteral("-"), panel2);
  FBtnMinus->setObjectName(QStringLiteral("btnMinus"));
  FBtnMinus->setGeometry(44, 25, 20, 22);
  FPPIoffsetInput = new QLineEdit(QStringLiteral("20000"), panel2);
  FPPIoffsetInput->setObjectName(QStringLiteral("PPIoffsetInput"));
  FPPIoffsetInput->setAlignment(Qt::AlignRight);
  FPPIoffsetInput->setGeometry(66, 25, inner - 90, 22);
  // Key and mouse events of this field pass through eventFilter before the field sees them.
  FPPIoffsetInput->installEventFilter(this);
  FBtnPlus = new QPushButton(QStringLiteral("+"), panel2);
  FBtnPlus->setObjectName(QStringLiteral("btnPlus"));
  FBtnPlus->setGeometry(inner - 22, 25, 20, 22);
  QObject::connect(FBtnPlus, &QPushButton::clicked, this,
                   [this] { Guarded(".btnPlusClick", [&] { PPIStep(1); }); });
  QObject::connect(FBtnMinus, &QPushButton::clicked, this,
                   [this] { Guarded(".btnMinusClick", [&] { PPIStep(-1); }); });
  // Until the device reports its PPI state the offset shows what is stored.
  ShowPPIoffset();

  FSyncEnableBox = new QPushButton(QStringLiteral("Sync Enable"), this);
  FSyncEnableBox->setObjectName(QStringLiteral("SyncEnableBox"));
  FSyncEnableBox->setCheckable(true);
  // This button is checkable and flips itself, so the signal already carries the new state, unlike
  // the PPI box above.
  QObject::connect(FSyncEnableBox, &QPushButton::clicked, this, [this](bool checked) {
    Guarded(".SyncEnableBoxChange", [&] { SyncEnableBoxChange(checked); });
  });
  FBtnReCenter = new QPushButton(QStringLiteral("btnReCenter"), this);
  FBtnReCenter->setObjectName(QStringLiteral("btnReCenter"));
  QObject::connect(FBtnReCenter, &QPushButton::clicked, this, [this] { ExecuteAction(FReCenterAction); });
  FBtnShow = new QPushButton(QStringLiteral("Show all"), this);
  FBtnShow->setObjectName(QStringLiteral("btnShow"));
  QObject::connect(FBtnShow, &QPushButton::clicked, this,
                   [this] { Guarded(".BtnShowClick", [&] { BtnShowClick(); }); });

  FPanelStatus = NewPanel(0, "PanelStatus", kStatusHeight);
  FLabelStatus = new QLabel(QStringLiteral("Sync: -  Lost: -  User: -"), FPanelStatus);
  FLabelStatus->setObjectName(QStringLiteral("LabelStatus"));
  FLabelStatus->setGeometry(4, 2, w - 8, kLabelHeight);
  FLabelStatus2 = new QLabel(QStringLiteral("QMJ: - VKP: - LRT: -"), FPanelStatus);
  FLabelStatus2->setObjectName(QStringLiteral("LabelStatus2"));
  FLabelStatus2->setGeometry(4, 18, w - 8, kLabelHeight);

  // At first each panel counts as present. UpdatePanels later sets entries of FPanels to null,
  // while FPanelWidgets keeps the pointers so that a panel can come back.
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) FPanels[id] = FPanelWidgets[id];
  FPanelIntern->setVisible(FExpert);
}

void TInfoChild::Debug(const std::string& text) const {
  zrv::Debug(dbgInfoChild, FDebugName + text);
}

void TInfoChild::DebugError(const std::string& text) const {
  zrv::DebugError(dbgInfoChild, FDebugName + text);
}

std::string TInfoChild::Caption() const {
  return windowTitle().toStdString();
}

QFrame* TInfoChild::Panel(int32_t id) const {
  // Null also means that the panel exists but is not part of the plan for this session.
  return IsInfoPanelId(id) ? FPanels[id] : nullptr;
}

bool TInfoChild::IsPending(const QWidget* label) {
  return label != nullptr && label->palette().color(QPalette::WindowText) == kPendingColor;
}

QRadioButton* TInfoChild::DebugRadio(int32_t group, int32_t item) const {
  // Group 0 is Debug and 1 is Stream; the items are Off, Error and All. Other numbers give null
  // and do not reach the array.
  if (group < 0 || group > 1 || item < 0 || item > 2) return nullptr;
  return FDebugRadios[group][item];
}

std::vector<QCheckBox*> TInfoChild::LogBoxes() const {
  // Collected anew at each call, which lets UpdateLogging delete the boxes while it walks through
  // the returned copy.
  const QList<QCheckBox*> boxes =
      FSubPanelLogging->findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
  return {boxes.begin(), boxes.end()};
}

void TInfoChild::SetWindowMenuItem(QAction* item) {
  // The window owns its menu entry, so a replaced one is deleted. Passing the present entry again
  // must not delete it, hence the comparison.
  if (FWindowMenuItem && FWindowMenuItem.data() != item) delete FWindowMenuItem.data();
  FWindowMenuItem = item;
  if (item) item->setText(windowTitle());
}

// ---- Session ----

void TInfoChild::UpdateSession() {
  // A failure is logged and goes no further; the steps done up to then stay in effect.
  try {
    const TSessionItem* s = FBase.Session.get();
    if (s == nullptr) return;
    Debug(".UpdateSession: " + s->GetOpenString() + ", Color=" + fmt::format("{:08X}", s->GetColor()) +
          ", FriendlyName=" + s->GetFriendlyName());
    const QString caption = QString::fromStdString(InfoCaption(s->GetLetter(), s->GetFriendlyName()));
    setWindowTitle(caption);
    if (FWindowMenuItem) FWindowMenuItem->setText(caption);
    FillBackground(this, ToQColor(s->GetColor()));
    // Has to be settled before UpdatePanels, which hands it to the plan and, through PanelAllowed,
    // to the PPI panel.
    FPpiAvailable = FBase.SessionKind == 0 && FBase.CounterSession && FBase.CounterSession->PPIAvailable();
    UpdatePanels();
  } catch (const std::exception& e) {
    DebugException(FDebugName + ".UpdateSession failed", e);
  }
}

void TInfoChild::UpdateStatusText() {
  TTavroSessionItem* counter = FBase.SessionKind == 0 ? FBase.CounterSession : nullptr;
  if (counter == nullptr) return;
  // A missing data store is shown as 0 lost values, and further down as 0 channels.
  const int32_t lost = FBase.QMJData ? FBase.QMJData->GetLostCount() : 0;
  FLabelStatus->setText(
      QString::fromStdString(InfoStatusText(counter->GetSecondsText(), lost, counter->GetDeviceUserID())));
  FLabelStatus2->setText(QString::fromStdString(
      InfoStatus2Text(FBase.QMJData ? FBase.QMJData->GetChannelCount() : 0,
                      FBase.VKPData ? FBase.VKPData->GetChannelCount() : 0, counter->GetLRTCards())));
  // Fitting measures the text of the label, so it has to follow setText.
  FitLabelText(FLabelStatus, font());
  FitLabelText(FLabelStatus2, font());
}

// ---- Panels and layout ----

bool TInfoChild::PanelAllowed(int32_t id) const {
  // The restart button has nothing to run without its action, so the panel stays hidden until
  // there is one. The operator's wish in FWanted is not touched by this.
  if (id == ipAllan) return FAllanRestartAction != nullptr;
  if (id == ipPPI) return FPpiAvailable;
  return true;
}

void TInfoChild::UpdatePanels() {
  const bool qmjOnly = FBase.CounterSession && FBase.CounterSession->IsQMJOnly();
  const bool vkpOnly = FBase.CounterSession && FBase.CounterSession->IsVKPOnly();
  const TInfoPanelPlan plan = InfoPanelPlan(FBase.SessionKind, qmjOnly, vkpOnly, FPpiAvailable);
  FVisiblePanelCount = plan.VisiblePanelCount;
  FPanelIntern->setVisible(FExpert && plan.InternAllowed);
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
    QFrame* panel = FPanelWidgets[id];
    if (panel == nullptr) continue;
    // A null entry is how ShowPanel, ReadSettings and the layout recognise a panel that this
    // session does not have.
    FPanels[id] = plan.Present[id] ? panel : nullptr;
    // All three conditions must hold. An Allan panel that is planned and wanted but has no restart
    // action stays hidden, and appears at the next call after the action has been set.
    panel->setVisible(plan.Present[id] && FWanted[id] && PanelAllowed(id));
  }
  FSyncEnableBox->setVisible(plan.SyncControls);
  FBtnReCenter->setVisible(plan.SyncControls);
  FBtnShow->setVisible(plan.SyncControls);
  // Asks isHidden because isVisible is also false while the window itself is not shown, which
  // would clear the check mark of a panel that is switched on.
  SetChecked(FShowPanelActions[ipPPI], FPanels[ipPPI] && !FPanels[ipPPI]->isHidden());
  ReArrangePanels();
}

void TInfoChild::ReArrangePanels() {
  try {
    // Works in two passes: first the heights of the shown parts are collected, then InfoLayout
    // turns them into rectangles. A height of 0 means the part is absent, and its widget is not
    // moved.
    TInfoLayoutInput in;
    in.ClientWidth = width();
    if (!FPanelIntern->isHidden()) in.Intern = kInternHeight;
    for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
      if (FPanels[id] && !FPanels[id]->isHidden()) in.Panels[id] = FPanelHeights[id];
    }
    // One button can speak for the whole row, since UpdatePanels shows and hides its three buttons
    // together.
    if (!FBtnShow->isHidden()) {
      in.SyncRow = kButtonHeight;
      in.ShowButton = kButtonHeight;
    }
    if (!FPanelStatus->isHidden()) in.Status = kStatusHeight;
    const TInfoLayout layout = InfoLayout(in);
    const auto place = [](QWidget* w, const TInfoRect& r) {
      w->setGeometry(r.Left, r.Top, r.Width, r.Height);
    };
    if (in.Intern) place(FPanelIntern, layout.Intern);
    for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
      if (in.Panels[id]) place(FPanels[id], layout.Panels[id]);
    }
    if (in.SyncRow) {
      place(FSyncEnableBox, layout.SyncEnable);
      place(FBtnReCenter, layout.ReCenter);
      place(FBtnShow, layout.Show);
      // The caption depends on how many panels are shown compared with how many the plan counts.
      const TInfoShowButton state = InfoShowButtonState(layout.VisibleCount, FVisiblePanelCount);
      FShowTag = state.Tag;
      // The length is passed along, so the caption needs no terminating zero.
      FBtnShow->setText(QString::fromUtf8(state.Caption.data(), static_cast<int>(state.Caption.size())));
    }
    if (in.Status) place(FPanelStatus, layout.Status);
    // Must be stored before setFixedHeight. That call can lead to resizeEvent, which would
    // otherwise push the window back to the old height.
    FFreezedHeight = layout.Height;
    setFixedHeight(FFreezedHeight);
  } catch (const std::exception& e) {
    DebugException(FDebugName + ".ReArrangePanels failed", e);
  }
}

void TInfoChild::ShowPanel(int32_t id, bool visible) {
  // For a panel that is not in the plan the call has no effect, and the wish is not recorded
  // either.
  if (!IsInfoPanelId(id) || FPanels[id] == nullptr) return;
  Debug(".ShowPanel Id=" + std::to_string(id) + ", Value=" + BoolToStr(visible));
  FWanted[id] = visible;
  // If PanelAllowed says no, the panel stays hidden although the wish has just been stored.
  FPanels[id]->setVisible(visible && PanelAllowed(id));
  ReArrangePanels();
}

void TInfoChild::UpdateLogging() {
  for (QCheckBox* box : LogBoxes()) delete box;
  struct TSlot {
    int32_t Index;
    bool Enabled;
  };
  // Index and state are copied out while the sampler is locked. The widgets are built from the
  // copy after the lock has gone out of scope.
  std::vector<TSlot> slots;
  if (FMultiSampler) {
    auto lock = FMultiSampler->Lock();
    for (int32_t i = 0; i < FMultiSampler->GetDefinitionCount(); ++i) {
      // A position without a definition is skipped, so the indexes may have gaps. Definitions at 0
      // and 2 give the boxes Log 1 and Log 3, with the tags 0 and 2.
      if (const TLogDefinition* definition = FMultiSampler->GetLogDefinition(i))
        slots.push_back({i, definition->Enabled});
    }
  }
  const bool debugVisible = !FSubPanelLoggingDebug->isHidden();
  const int32_t debugHeight = FSubPanelLoggingDebug->height();
  int32_t panelHeight = 0;
  if (!slots.empty()) {
    FLabelNoLogs->hide();
    // A temporary box is measured because the height of a check box depends on the style and font
    // in use.
    const int32_t boxHeight = QCheckBox(QStringLiteral("Log 1")).sizeHint().height();
    const TInfoLogBoxLayout layout =
        InfoLogBoxLayout(FSubPanelLogging->width(), boxHeight, static_cast<int32_t>(slots.size()));
    for (std::size_t n = 0; n < slots.size(); ++n) {
      auto* box = new QCheckBox(QString::fromStdString("Log " + std::to_string(slots[n].Index + 1)),
                                FSubPanelLogging);
      box->setProperty("Tag", slots[n].Index);
      box->setChecked(slots[n].Enabled);
      const TInfoRect& r = layout.Boxes[n];
      box->setGeometry(r.Left, r.Top, r.Width, r.Height);
      box->show();
      const int32_t tag = slots[n].Index;
      QObject::connect(box, &QCheckBox::clicked, this,
                       [this, tag] { Guarded(".LogClick", [&] { LogClick(tag); }); });
    }
    FSubPanelLogging->resize(FSubPanelLogging->width(), layout.SubPanelHeight);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the first free
    // one. A sub panel at 20 with height 40 gives 60: the debug block moves to 64, and the panel
    // becomes 65 high without it or 69 plus its height with it. Both leave 5 pixels at the bottom.
    const int32_t bottom = FSubPanelLogging->geometry().bottom() + 1;
    FSubPanelLoggingDebug->move(FSubPanelLoggingDebug->x(), bottom + 4);
    panelHeight = bottom + 5 + (debugVisible ? debugHeight + 4 : 0);
  } else {
    FSubPanelLogging->resize(FSubPanelLogging->width(), 0);
    FLabelNoLogs->show();
    const int32_t noLogsBottom = FLabelNoLogs->geometry().bottom() + 1;
    FSubPanelLoggingDebug->move(FSubPanelLoggingDebug->x(), noLogsBottom + 5);
    // Leaves 5 pixels below the debug block, or 11 below the label when the block is hidden.
    panelHeight = (debugVisible ? noLogsBottom + 5 + debugHeight : noLogsBottom + 6) + 5;
  }
  // The layout reads this table, so it must be up to date before ReArrangePanels. The frame is
  // resized as well because the layout does not place a hidden panel.
  FPanelHeights[ipLogging] = panelHeight;
  FPanelWidgets[ipLogging]->resize(FPanelWidgets[ipLogging]->width(), panelHeight);
  ReArrangePanels();
}

// ---- Settings ----

void TInfoChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  Debug(".ReadSettings");
  // Kept even when there are no settings to read.
  FSettingsPrefix = prefix;
  if (!settings) return;
  // A window without a session takes the default corner of the first one.
  const int32_t index = FBase.SessionIndex < 0 ? 0 : FBase.SessionIndex;
  const TInfoPoint def = InfoDefaultPos(Anchor, width(), index);
  // A stored corner out of any screen's range (a damaged file) gives way to
  // the default corner.
  const bool stored = settings->HasKey(prefix + "Left") && settings->HasKey(prefix + "Top");
  // A missing key yields the default, which the range check below then compares with itself.
  // HasKey above is what tells a saved corner from a default one.
  const int32_t storedLeft = settings->ReadInteger(prefix + "Left", def.X);
  const int32_t storedTop = settings->ReadInteger(prefix + "Top", def.Y);
  const int32_t left = CheckedStoredCoordinate(storedLeft, def.X);
  const int32_t top = CheckedStoredCoordinate(storedTop, def.Y);
  if (left != storedLeft || top != storedTop)
    Debug(".ReadSettings stored corner " + std::to_string(storedLeft) + "," + std::to_string(storedTop) +
          " out of range, default taken");
  // The client's corner, as saved: the frame is not known before the window
  // is shown, and a corner saved from one and restored to the other creeps.
  setGeometry(left, top, width(), height());
  KeepInWorkArea(*this);
  // The default corners of several sources step only 20 pixels apart: a new
  // source's window that would cover one already shown goes beside them.
  if ((!stored || left != storedLeft || top != storedTop) && MoveOffShownWindows(*this))
    Debug(".ReadSettings moved off shown windows to " + std::to_string(geometry().x()) + "," +
          std::to_string(geometry().y()));
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id) {
    if (FPanels[id] == nullptr) continue;
    // A panel without a saved entry is shown. Panels outside the plan were skipped, so their wish
    // stays as it was.
    FWanted[id] = settings->ReadBool(InfoPanelKey(prefix, id), true);
  }
  FAllanShown = FWanted[ipAllan];
  UpdatePanels();
}

void TInfoChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  TAppSettingsUpdate update(*settings);
  Debug(".SaveSettings");
  // geometry() leaves out the window frame, just as setGeometry in ReadSettings expects; pos()
  // would include it.
  settings->WriteInteger(prefix + "Left", geometry().x());
  settings->WriteInteger(prefix + "Top", geometry().y());
  // A panel hidden only because its action is missing keeps the operator's
  // choice.
  for (int32_t id = kInfoPanelFirst; id <= kInfoPanelLast; ++id)
    settings->WriteBool(InfoPanelKey(prefix, id), FPanels[id] != nullptr && FWanted[id]);
}

// ---- Form events ----

void TInfoChild::closeEvent(QCloseEvent* event) {
  event->ignore();  // the main window shows and hides the window
}

void TInfoChild::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Debug(".FormResize Bounds=" + BoundsToStr(this) + ", FFreezedHeight=" + std::to_string(FFreezedHeight));
  // Brings any other height back to the one from the layout. The resize causes one more event,
  // where the heights agree, so it ends there. A value of 0 means that no layout has been made
  // yet.
  if (FFreezedHeight > 0 && height() != FFreezedHeight) resize(width(), FFreezedHeight);
  // Grown by its panels: its frame stays in the work area.
  if (isVisible()) KeepInWorkArea(*this);
}

void TInfoChild::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Debug(".FormChangeBounds Bounds=" + BoundsToStr(this));
}

void TInfoChild::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  KeepInWorkArea(*this);
  KeepInWorkAreaWhenFramed(*this);
}

void TInfoChild::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends the same event for gaining and losing activation, so the window's present state
  // decides which one is logged.
  if (event->type() == QEvent::ActivationChange)
    Debug(isActiveWindow() ? ".FormActivate" : ".FormDeactivate");
}

bool TInfoChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FPPIoffsetInput) {
    if (event->type() == QEvent::KeyPress) {
      // Stays false unless the key handler sets it, and then the key goes on to the input field.
      bool handled = false;
      Guarded(".PPIoffsetInputKeyPress",
              [&] { handled = PPIoffsetInputKeyPress(static_cast<QKeyEvent*>(event)); });
      // True ends the event here, so the field does not insert the character.
      return handled;
    }
    if (event->type() == QEvent::MouseButtonPress) {
      // The press is not consumed: it falls through to the return below and still places the
      // cursor in the field.
      Debug(".PPIoffsetInputMouseDown -> SetFocus");
      FPPIoffsetInput->setFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace zrv
