/*
 * Shows the deviation curves of one counter source and turns the user's clicks into plot and store
 * calls. The display tick runs UpdateDisplay, which reads the store's per-tau counts, compares
 * their text with FTauCountString and calls DrawChannels when they differ. Handlers that change
 * what the picture should show clear FTauCountString instead of drawing, so the next tick does the
 * work. The constructor builds the controls and FormCreate then hooks up the plot's callback. The
 * scale lives twice, as the plot's manual scale and as FMaxPosition/FMinPosition, which ScaleClick
 * and UpDownChanging keep in step.
 */
#include "views/AllanWin.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "data/Tavro_DataManagement.h"
#include "foundation/FileWrite.h"
#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_Sessions.h"
#include "views/QtGuard.h"
#include "views/Tavro_AllanPlot.h"
#include "views/Tavro_Channels.h"

namespace zrv {

namespace {

constexpr int32_t kScaleBoxWidth = 307;
constexpr int32_t kScaleBoxAutoWidth = 148;  // the left edge of the up-downs

// Resets a flag on every way out.

// Runs a step of UpdateDisplay: a failure is logged with the step's text and
// passed on to the display timer.
template <class F>
auto Step(const std::string& what, F&& step) {
  try {
    // This form of return serves steps with and without a result, so one template covers both. A
    // result comes back by value.
    return step();
  } catch (const std::exception& e) {
    DebugException(what, e);
    // A bare throw passes the same exception object on, so its real type is kept for the caller.
    throw;
  }
}

// Creates the file or empties an existing one, and throws std::system_error on failure. A failed
// write leaves the part already written on disk.
void WriteTextFile(const std::string& fileName, const std::string& text) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + fileName);
  const bool written = WriteAll(fd, text);
  // close may overwrite errno, so the write's error is kept before it. The file is closed before
  // either result is checked, so a failed write does not leak the descriptor.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) throw std::system_error(writeErrno, std::generic_category(), "cannot write " + fileName);
  if (!closed) throw std::system_error(errno, std::generic_category(), "cannot close " + fileName);
}

// The process-wide settings come first, then those of the session. The result is null when neither
// exists, so callers must test it.
std::shared_ptr<TZRVSettings> ProgramSettings(const TBaseInfo& base) {
  if (auto s = GetZRVSettings()) return s;
  return base.Session ? base.Session->GetSettings() : nullptr;
}

// Eight digits and the terminating zero fill the nine bytes exactly; 255 gives "000000FF".
std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

}  // namespace

// Builds the controls in code at their designed places. The handlers are connected last, after the
// start values are set, so setting those values calls none of them.
TAllanChild::TAllanChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent),
                "TAllanChild[" + std::to_string(index) + "]") {
  FTavroData = Bases[0].TavroData;
  KindName = AllanKindLabel(FAllanMode);
  setWindowTitle(QStringLiteral("AllanChild"));
  resize(680, 416);
  setMinimumSize(413, 416);
  QFont formFont(QStringLiteral("Sans"));
  formFont.setPixelSize(13);
  setFont(formFont);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FColorPanel = new QWidget(this);
  FColorPanel->setObjectName(QStringLiteral("ColorPanel"));
  FColorPanel->setFixedHeight(8);
  layout->addWidget(FColorPanel);

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  FLeftPanel = new QWidget(this);
  FLeftPanel->setObjectName(QStringLiteral("LeftPanel"));
  FLeftPanel->setFixedWidth(36);
  FChannels = new TTavro_Channels(FLeftPanel);
  FChannels->setObjectName(QStringLiteral("TavroChannels"));
  QFont channelFont(QStringLiteral("Tahoma"));
  channelFont.setPixelSize(9);
  FChannels->setFont(channelFont);
  FChannels->SetOrientation(coVertical);
  // A starting count; UpdateDisplay replaces it with the source's own channel count.
  FChannels->SetMaxChannels(24);
  FChannels->SetCellSize(15);
  FChannels->SetChannelFontSize(7);
  FChannels->SetMouseClickAction(mcaToggleEnabledPersist);
  // Red sits in the lowest byte of these colours, so the usual web order of digits would read this
  // value as blue.
  FChannels->SetSelectedColor1(0x0000FF);  // red
  FChannels->SetSelectedColor2(0x00FFFF);  // yellow
  FChannels->SetVisibleMask(0xFFFFFFFFu);
  FChannels->move(0, 0);
  // Sends the selector's events through eventFilter first, which answers its tooltip requests.
  FChannels->installEventFilter(this);
  middle->addWidget(FLeftPanel);
  FGrafik = new TTavro_AllanPlot(this);
  FGrafik->setObjectName(QStringLiteral("Grafik"));
  FGrafik->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  middle->addWidget(FGrafik, 1);
  layout->addLayout(middle, 1);

  FBottomPanel = new QWidget(this);
  FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  FBottomPanel->setFixedHeight(49);
  QFont bottomFont(QStringLiteral("MS Sans Serif"));
  bottomFont.setPixelSize(11);
  FBottomPanel->setFont(bottomFont);
  auto* bar = new QHBoxLayout(FBottomPanel);
  bar->setContentsMargins(0, 0, 4, 0);
  bar->setSpacing(0);

  FGbScale = new QGroupBox(QStringLiteral("Scale"), FBottomPanel);
  FGbScale->setObjectName(QStringLiteral("gbScale"));
  FGbScale->setFixedWidth(kScaleBoxWidth);
  FRbAuto = new QRadioButton(QStringLiteral("Auto"), FGbScale);
  FRbAuto->setGeometry(8, 18, 60, 20);
  FRbAuto->setChecked(true);
  FRbManual = new QRadioButton(QStringLiteral("Manual"), FGbScale);
  FRbManual->setGeometry(70, 18, 75, 20);
  auto* topLabel = new QLabel(QStringLiteral("Top"), FGbScale);
  topLabel->setGeometry(kScaleBoxAutoWidth, 20, 24, 16);
  FMaxUpDown = new QSpinBox(FGbScale);
  FMaxUpDown->setObjectName(QStringLiteral("MaxUpDown"));
  // The range must come before the value: a new QSpinBox allows 0 to 99 and would turn -10 into 0.
  FMaxUpDown->setRange(kAllanTopMin, kAllanTopMax);
  FMaxUpDown->setValue(-10);
  FMaxUpDown->setEnabled(false);
  FMaxUpDown->setGeometry(kScaleBoxAutoWidth + 24, 16, 44, 24);
  auto* bottomLabel = new QLabel(QStringLiteral("Bottom"), FGbScale);
  bottomLabel->setGeometry(kScaleBoxAutoWidth + 72, 20, 40, 16);
  FMinUpDown = new QSpinBox(FGbScale);
  FMinUpDown->setObjectName(QStringLiteral("MinUpDown"));
  FMinUpDown->setRange(kAllanBottomMin, kAllanBottomMax);
  FMinUpDown->setValue(-10);
  FMinUpDown->setEnabled(false);
  FMinUpDown->setGeometry(kScaleBoxAutoWidth + 110, 16, 44, 24);
  // The designed places suit the designed font: a wider caption pushes the
  // controls after it to the right instead of hiding under them.
  topLabel->resize(std::max(topLabel->width(), topLabel->sizeHint().width()), topLabel->height());
  // Each step uses the right edge left by the one before, so the order matters. If the captions
  // fit, Top's label ends at 171 and its box stays at 172, while Bottom's label stays at 220 and
  // ends at 259.
  FMaxUpDown->move(std::max(FMaxUpDown->x(), topLabel->geometry().right() + 1), FMaxUpDown->y());
  bottomLabel->move(std::max(bottomLabel->x(), FMaxUpDown->geometry().right() + 4), bottomLabel->y());
  bottomLabel->resize(std::max(bottomLabel->width(), bottomLabel->sizeHint().width()), bottomLabel->height());
  FMinUpDown->move(std::max(FMinUpDown->x(), bottomLabel->geometry().right() + 1), FMinUpDown->y());
  // With fitting captions the Bottom box moves from 258 to 260 and its right edge is 303. That
  // asks for 305, so the designed 307 stays; wider captions make the box grow.
  FGbScale->setFixedWidth(std::max(kScaleBoxWidth, FMinUpDown->geometry().right() + 2));
  bar->addWidget(FGbScale);

  FGbPersist = new QGroupBox(QStringLiteral("Min/Max"), FBottomPanel);
  FGbPersist->setObjectName(QStringLiteral("gbPersist"));
  FGbPersist->setFixedWidth(176);
  FBtnPersist = new QPushButton(QStringLiteral("On/Off"), FGbPersist);
  FBtnPersist->setGeometry(8, 16, 75, 25);
  FBtnClearPersist = new QPushButton(QStringLiteral("Clear"), FGbPersist);
  FBtnClearPersist->setGeometry(92, 16, 75, 25);
  bar->addWidget(FGbPersist);

  FGbSave = new QGroupBox(QStringLiteral(" "), FBottomPanel);
  FGbSave->setObjectName(QStringLiteral("gbSave"));
  FGbSave->setFixedWidth(92);
  FBtnSave = new QPushButton(QStringLiteral("Save"), FGbSave);
  FBtnSave->setGeometry(8, 16, 75, 25);
  bar->addWidget(FGbSave);
  bar->addStretch(1);
  FBtnRestart = new QPushButton(QStringLiteral("Restart"), FBottomPanel);
  FBtnRestart->setObjectName(QStringLiteral("btnRestart"));
  bar->addWidget(FBtnRestart, 0, Qt::AlignTop | Qt::AlignRight);
  layout->addWidget(FBottomPanel);

  ColorPanels[0] = FColorPanel;
  ChannelSelectors[0] = FChannels;
  BottomPanel = FBottomPanel;

  const std::string name = DebugName;
  // clicked fires for the user's click but not for setChecked, so the button changes inside
  // ScaleClick do not come back here. Qt does not support exceptions leaving a slot, hence Guarded
  // around the handlers.
  QObject::connect(FRbAuto, &QRadioButton::clicked, this,
                   [this, name] { Guarded(name + ".ScaleClick", [this] { ScaleClick(false); }); });
  QObject::connect(FRbManual, &QRadioButton::clicked, this,
                   [this, name] { Guarded(name + ".ScaleClick", [this] { ScaleClick(true); }); });
  // valueChanged also fires when the program sets a value; FUpdatingScale tells the two cases
  // apart. OnSpinValueChanged does its own guarding.
  QObject::connect(FMaxUpDown, &QSpinBox::valueChanged, this, [this](int v) { OnSpinValueChanged(true, v); });
  QObject::connect(FMinUpDown, &QSpinBox::valueChanged, this,
                   [this](int v) { OnSpinValueChanged(false, v); });
  QObject::connect(FBtnPersist, &QPushButton::clicked, this,
                   [this, name] { Guarded(name + ".ButtonClick", [this] { PersistClick(); }); });
  QObject::connect(FBtnClearPersist, &QPushButton::clicked, this,
                   [this, name] { Guarded(name + ".ButtonClick", [this] { ClearPersistClick(); }); });
  QObject::connect(FBtnSave, &QPushButton::clicked, this,
                   [this, name] { Guarded(name + ".ButtonClick", [this] { SaveAllanImage(); }); });
  QObject::connect(FBtnRestart, &QPushButton::clicked, this,
                   [this, name] { Guarded(name + ".ButtonClick", [this] { RestartClick(); }); });

  // Clearing the remembered text is the redraw request: the store's counts have not changed, but a
  // non-empty count text now differs from it at the next tick.
  FChannels->OnChannelEnabled = [this](TTavro_Channels*, int32_t channel, bool enabled) {
    if (!Bases[0].Session || channel < 0) return;
    ADebug(".ChannelEnabled Channel=" + std::to_string(channel) + ", enabled=" + BoolToStr(enabled));
    FTauCountString.clear();
  };
  FChannels->OnPersistEnabled = [this](TTavro_Channels*, int32_t channel, bool enabled) {
    ADebug(".ChannelPersistEnabled Channel=" + std::to_string(channel) + ", enabled=" + BoolToStr(enabled));
    FTauCountString.clear();
  };
}

// Answers tooltip requests of the selector itself and stops them there by returning true. Other
// events go on to the base class.
bool TAllanChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FChannels && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    std::string text;
    Guarded(DebugName + ".ChannelsMouseMove", [&] { text = ChannelHint(help->pos().x(), help->pos().y()); });
    // Also reached when the lookup failed, since text is then still empty. Hiding removes a tip
    // left from the cell the mouse was on before.
    if (text.empty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdString(text), FChannels);
    }
    return true;
  }
  return TMDIChild::eventFilter(watched, event);
}

// Goes from pixel to cell to channel to name. Channels count from 1, and a number outside
// 1..GetMaxChannels gives an empty hint instead of a lookup.
std::string TAllanChild::ChannelHint(int32_t x, int32_t y) const {
  int32_t col = -1;
  int32_t row = -1;
  if (!CellAtPixel(x, y, FChannels->CellSize(), FChannels->ColCount(), FChannels->RowCount(), col, row))
    return {};
  const int32_t channel = FChannels->CellToChannel(col, row);
  if (channel < 1 || channel > FChannels->GetMaxChannels()) return {};
  return FChannels->ChannelData().GetName(channel);
}

// The plot is a Qt child, deleted by the QWidget base after the members of this class,
// FTauCountString among them, are already gone.
TAllanChild::~TAllanChild() {
  // The plot may still fire while its parent goes: it must not reach this
  // half-destroyed window.
  if (FGrafik) FGrafik->OnDrawMeasurement = nullptr;
}

// The text is joined to DebugName without a separator, which is why callers begin it with a dot.
void TAllanChild::ADebug(const std::string& text) const {
  zrv::Debug(dbgAllanChild, DebugName + text);
}

void TAllanChild::ADebugError(const std::string& text) const {
  zrv::DebugError(dbgAllanChild, DebugName + text);
}

// Callers return straight after this, so the rest of their update is not run on a window that is
// to close.
void TAllanChild::CloseLater(const std::string& why) {
  ADebugError(why);
  CloseOnce();
}

// ---- Creation ----

void TAllanChild::FormCreate() {
  FGrafik->SetIntervalMs(1000);
  FGrafik->SetScaleType(stAuto);
  const TBaseInfo& b = Bases[0];
  std::string head =
      ".FormCreate " + std::to_string(b.SessionIndex) + "/" + BoolToStr(b.Session && b.Session->IsCopy());
  if (b.Session && !b.Session->GetFriendlyName().empty()) head += " (" + b.Session->GetFriendlyName() + ")";
  ADebug(head + ", Bounds=" + BoundsToStr(this));
  FBaseIndex = 1;
  TMDIChild::FormCreate();
  if (Bases[0].Session) {
    FScaleBoxWidth = FGbScale->width();
    FGrafik->OnDrawMeasurement = [this](TTavro_AllanPlot*) { FTauCountString.clear(); };
    ADebug(head + " END");
  }
}

// ---- Kind and interval ----

void TAllanChild::SetAllanMode(uint8_t mode) {
  // An unchanged mode returns here too, so it costs neither a settings write nor a redraw.
  if (!ValidAllanMode(mode) || mode == FAllanMode) return;
  FAllanMode = mode;
  ADebug(".SetAllanMode " + AllanModeName(mode));
  // The mode is stored at once, not at the next SaveSettings. Before the window has settings and a
  // prefix it changes in memory alone.
  if (FSettings && !SettingsPrefix.empty()) FSettings->WriteInteger(SettingsPrefix + "AllanMode", mode);
  // The counts of another kind can read the same: redraw regardless.
  FTauCountString.clear();
  // Must follow the change of FAllanMode: the hint and the kind label are both taken from it.
  UpdateCaption();
}

void TAllanChild::SetIntervalMs(int32_t intervalMs) {
  if (intervalMs == FGrafik->IntervalMs()) return;
  FGrafik->SetIntervalMs(intervalMs);
  FTauCountString.clear();  // the tau labels changed
}

// ---- Display ----

void TAllanChild::DataReset() {
  FGrafik->ResetPlot();
}

// Does the cheap checks first, so a tick without new counts ends before any curve data is fetched.
// Runs again on each display tick and must stay harmless when nothing has changed.
void TAllanChild::UpdateDisplay() {
  const TBaseInfo& b = Bases[0];
  if (b.Removed || !b.Session || !FTavroData) return;
  const int32_t n = FTavroData->GetChannelCount();
  if (n == 0) {
    ADebug(".UpdateDisplay: no channels");
    if (b.Session->GetOpenString() == "none") {
      ADebug(".UpdateDisplay no connection");
      // The text is drawn once, not again on every tick while the source stays away.
      if (FGrafik->ErrorText() != "no connection") FGrafik->DrawErrorText("no connection");
    }
    return;
  }
  Step(DebugName + ".UpdateDisplay Kanalanzahl failed", [&] { FChannels->SetMaxChannels(n); });
  // Declared outside the step because the test for emptiness below still needs the counts after
  // their text is made.
  std::vector<int64_t> counts;
  const std::string text = Step(DebugName + ".UpdateDisplay TauCounts failed", [&] {
    counts = FTavroData->GetAllanTaus(Kind());
    return AllanTauCountText(counts);
  });
  if (text == FTauCountString) return;
  // Stored before drawing, so that a clear made by OnDrawMeasurement during the draw is not
  // overwritten. It also means that a draw that throws is not repeated until the counts change or
  // the text is cleared.
  FTauCountString = text;
  ADebug(".UpdateDisplay TauCountString=" + text);
  // Without counts the picture stays as it is.
  if (!counts.empty()) Step(DebugName + ".UpdateDisplay DrawChannels failed", [&] { DrawChannels(n); });
}

// Works in two passes. The first hands the plot the ranges of the enabled channels, the second
// draws the curves, so the ranges are complete before the first curve appears. The
// BeginMinMax/EndMinMax and BeginDraw/EndDraw pairs must keep this order.
void TAllanChild::DrawChannels(int32_t count) {
  ADebug(".DrawChannels Kanalanzahl=" + std::to_string(count));
  if (!FTavroData) return;
  const TMeasureType kind = Kind();
  FGrafik->SetStartText(FTavroData->GetAllanStartTime());
  FGrafik->BeginMinMax();
  for (int32_t c = 1; c <= count; ++c) {
    if (!FChannels->GetChannelEnabled(c)) continue;
    TIntMinMax range = FTavroData->GetGraphicActualScaleMinMax(kind, c);
    if (FChannels->GetChannelPersist(c)) {
      const TIntMinMax current = range;
      range = FTavroData->GetGraphicScaleMinMax(kind, c);
      // A deviation of 0 in the run (two equal values) leaves the run's
      // range without a bound, and a range without one never becomes a
      // scale: the current values give the bound instead.
      if (range.Min == kPowerMinUnset) range.Min = current.Min;
      if (range.Max == kPowerMaxUnset) range.Max = current.Max;
    }
    FGrafik->SetMinMax(range.Index, range.Min, range.Max);
  }
  FGrafik->EndMinMax();
  FGrafik->BeginDraw();
  for (int32_t c = 1; c <= count; ++c) {
    if (!FChannels->GetChannelEnabled(c)) continue;
    const TDoubleArray values = FTavroData->GetADEV(kind, c);
    // A channel without values yet is passed over; the remaining ones are still drawn.
    if (values.empty()) continue;
    ADebug(".DrawChannels Kanal=" + std::to_string(c));
    // The envelope goes first so that the curve is drawn over it.
    if (FChannels->GetChannelPersist(c)) {
      const TColor shade = c == 1 ? FChannels->GetChannelLightColor(c) : FChannels->GetChannelDarkColor(c);
      FGrafik->DrawPersist(FTavroData->GetAllanPersistEntries(kind, c), shade);
    }
    FGrafik->DrawMeasurement(values, FChannels->GetChannelColor(c));
  }
  FGrafik->EndDraw();
}

// ---- Caption and session ----

void TAllanChild::UpdateCaption() {
  if (!Bases[0].Session) return;
  if (FTavroData) {
    const std::string hint = FTavroData->GetAllanModeHint(Kind());
    // Compared with the last hint so that the plot's error text is touched only when the hint
    // changes, however often the caption is updated.
    if (hint != FAllanModeError) {
      FAllanModeError = hint;
      if (!hint.empty()) {
        FGrafik->DrawErrorText(hint);
      } else {
        FGrafik->ClearErrorText();
        FTauCountString.clear();  // a redraw takes the text off the picture
      }
      ADebug(".UpdateCaption AllanModeError=" + hint);
    }
  }
  // Set before the base's UpdateCaption runs, so the label is current by then.
  KindName = AllanKindLabel(FAllanMode);
  TMDIChild::UpdateCaption();
  ADebug(".UpdateCaption " + Caption());
}

void TAllanChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  // The first callback closes the window, the second takes the store again, so that FTavroData
  // does not stay on a former source's data. b is a reference, so TavroData is read as it stands
  // when the callback runs.
  if (!BeginSourceUpdate(
          base, b.TavroSession != nullptr,
          [this] { CloseLater(".UpdateSession: not a Tavro_Session -> close allan graphic window"); },
          [&] { FTavroData = b.TavroData; })) {
    return;
  }
  if (!b.Session) return;
  // This and the next test come before the base's UpdateSession, which is skipped for a window
  // that closes.
  if (b.CounterSession && b.CounterSession->IsVKPOnly()) {
    CloseLater(".UpdateSession: VKP only -> close QMJ window");
    return;
  }
  if (VirtualChannels && b.DataManagement && b.DataManagement->GetVirtualChannelCount() == 0) {
    CloseLater(".UpdateSession: no more virtual channels -> close allan graphic window");
    return;
  }
  if (b.Session->GetOpenString() == "none") {
    ADebug(".UpdateSession no connection");
    FGrafik->DrawErrorText("no connection");
  }
  ADebug(".UpdateSession(" + std::to_string(base) + "):  Color=" + Hex8(b.Session->GetColor()) +
         ", Friendly=" + b.Session->GetFriendlyName());
  TMDIChild::UpdateSession(base);
}

// ---- Scale ----

void TAllanChild::ScaleClick(bool manual) {
  {
    // ReadSettings calls this method too, so the buttons are set here and not left to the click.
    // The blockers keep their signals from reaching other code meanwhile.
    const QSignalBlocker blockAuto(FRbAuto);
    const QSignalBlocker blockManual(FRbManual);
    FRbAuto->setChecked(!manual);
    FRbManual->setChecked(manual);
  }
  if (!manual) {
    FGrafik->SetScaleType(stAuto);
    FMaxUpDown->setEnabled(false);
    FMinUpDown->setEnabled(false);
    // This width ends where the Top label begins, so the labels and up-downs are cut off from
    // view.
    FGbScale->setFixedWidth(kScaleBoxAutoWidth);
  } else {
    const TAllanPlotModel& m = FGrafik->Model();
    // Manual starts where automatic stood.
    if (m.Manual().AnzDekaden == 0) FGrafik->SetManualScale(m.Active().PowerMin, m.Active().PowerMax);
    // FScaleBoxWidth is 0 until FormCreate has measured the box; until then the designed width
    // serves.
    FGbScale->setFixedWidth(FScaleBoxWidth > 0 ? FScaleBoxWidth : kScaleBoxWidth);
    {
      // Both boxes must change as one step. Going from -10/-10 to a scale of -12 to -8, Top's
      // signal would otherwise be handled against the old Bottom and could send the plot -10 to -8
      // first.
      TFlagGuard updating(FUpdatingScale);
      // Without any scale yet the up-downs keep their positions: unset
      // powers would put Top at its lowest and Bottom at its highest.
      if (m.Manual().AnzDekaden > 0) {
        FMaxUpDown->setValue(m.Manual().PowerMax);
        FMinUpDown->setValue(m.Manual().PowerMin);
      }
      // Read back from the boxes, not from the scale, because setValue limits a power to the box's
      // range.
      FMaxPosition = FMaxUpDown->value();
      FMinPosition = FMinUpDown->value();
      FMaxUpDown->setEnabled(true);
      FMinUpDown->setEnabled(true);
      ADebug(".ScaleClick manual Position: Max=" + std::to_string(FMaxPosition) +
             ", Min=" + std::to_string(FMinPosition));
    }
    FGrafik->SetScaleType(stManual);
  }
  FTauCountString.clear();  // the next tick draws on the new scale
  if (FSettings && !SettingsPrefix.empty()) SaveSettings(FSettings, SettingsPrefix);
}

// Checks the new value against the accepted position of the other end, then gives the plot the
// whole pair. While the program itself sets the boxes it agrees without recording anything.
bool TAllanChild::UpDownChanging(bool top, int32_t newValue) {
  if (FUpdatingScale) return true;
  if (!AllanUpDownAllows(top, newValue, top ? FMinPosition : FMaxPosition)) return false;
  if (top) {
    FMaxPosition = newValue;
  } else {
    FMinPosition = newValue;
  }
  FGrafik->SetManualScale(FMinPosition, FMaxPosition);
  FTauCountString.clear();
  return true;
}

void TAllanChild::OnSpinValueChanged(bool top, int32_t value) {
  if (FUpdatingScale) return;
  // Starts as false so that a check ended by an exception counts as a refusal.
  bool allowed = false;
  Guarded(DebugName + ".UpDownChangingEx", [&] { allowed = UpDownChanging(top, value); });
  if (allowed) return;
  // The box already shows the refused value and is set back to the accepted one. The guard keeps
  // that setValue from entering this handler again.
  TFlagGuard updating(FUpdatingScale);
  (top ? FMaxUpDown : FMinUpDown)->setValue(top ? FMaxPosition : FMinPosition);
}

// ---- Buttons ----

void TAllanChild::PersistClick() {
  // One switch for all channels: it overrides their individual envelope states, those of disabled
  // channels included.
  FPersistOn = !FPersistOn;
  for (int32_t c = 1; c <= FChannels->GetMaxChannels(); ++c) FChannels->SetChannelPersist(c, FPersistOn);
}

void TAllanChild::ClearPersistClick() {
  if (!FTavroData) return;
  // Disabled channels and those without an envelope keep their stored run.
  for (int32_t c = 1; c <= FChannels->GetMaxChannels(); ++c) {
    // The store counts channels from 0.
    if (FChannels->GetChannelEnabled(c) && FChannels->GetChannelPersist(c))
      FTavroData->ResetAllanPersist(c - 1);
  }
  // A cleared envelope does not by itself alter the tau counts, so the redraw has to be requested.
  FTauCountString.clear();
}

void TAllanChild::RestartClick() {
  if (FTavroData) FTavroData->ResetAllan();
}

void TAllanChild::SaveAllanImage() {
  const TBaseInfo& b = Bases[0];
  const std::shared_ptr<TZRVSettings> settings = ProgramSettings(b);
  const std::string folder = settings ? settings->GetLogRootFolder() : std::string();
  // Built once, so the picture and the table share the same time in their names. The folder is
  // joined without a separator and must bring its own; without settings it is empty and the files
  // go to the current directory.
  const std::string name = folder + AllanExportName(SessionLetter(b.SessionIndex), Now());
  try {
    FGrafik->SaveToJpeg(name + ".jpg");
    // The picture is already saved here. Without a store, channels or a first tau the export ends
    // with it and no table is written.
    if (!FTavroData) return;
    const TMeasureType kind = Kind();
    const int32_t n = FTavroData->GetChannelCount();
    if (n == 0 || FTavroData->GetAllanLastTau(kind) == -1) return;
    // The labels fix the columns: the store may have gained a tau since.
    const std::string labels = FTavroData->GetAllanTauLabels(kind, 11, FGrafik->IntervalMs());
    std::vector<TAllanExportRow> rows;
    for (int32_t c = 1; c <= n; ++c) {
      if (FChannels->GetChannelEnabled(c)) rows.push_back({c, FTavroData->GetAllanRawValues(kind, c)});
    }
    const TFormatSettings fs = settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
    // The last argument is counted from the labels and not asked of the store again: five labels
    // give 4, even if the rows have gained a tau meanwhile.
    WriteTextFile(name + ".txt", AllanExportText(labels, rows, CountTauLabels(labels) - 1, fs));
  } catch (const std::exception& e) {
    const std::string text = "Saving image to \"" + name + "\" failed";
    DebugException(text, e);
    ShowErrorBox(text, "Save Messages");
  }
}

// ---- Settings ----

void TAllanChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  TMDIChild::ReadSettings(settings, prefix);
  if (!settings) return;
  TAppSettings& s = *settings;
  // All four before anything is applied: ScaleClick saves the window.
  const int32_t scaleMin = s.ReadInteger(prefix + "ScaleMin", 0);
  const int32_t scaleMax = s.ReadInteger(prefix + "ScaleMax", 0);
  const int32_t scale = s.ReadInteger(prefix + "Scale", 0);
  const int32_t mode = s.ReadInteger(prefix + "AllanMode", FAllanMode);
  ADebug(".ReadSettings: Scale=" + std::to_string(scale) + ", Max=" + std::to_string(scaleMax) +
         ", Min=" + std::to_string(scaleMin));
  // Must come before ScaleClick(true), which otherwise finds no manual scale and starts from the
  // active one.
  if (ValidStoredManualScale(scaleMin, scaleMax)) FGrafik->SetManualScale(scaleMin, scaleMax);
  // Stored values other than 0 and 1 leave the scale type as it is.
  if (scale == 0) {
    ScaleClick(false);
  } else if (scale == 1) {
    ScaleClick(true);
  }
  // The switch counts as on when at least one enabled channel has its envelope, so the next press
  // turns all of them off. The base call above has to come first if it restores the selector.
  FPersistOn = false;
  for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
    if (FChannels->GetChannelEnabled(c) && FChannels->GetChannelPersist(c)) FPersistOn = true;
  }
  // Checked before the cast, because 256 cut to eight bits would be 0, a valid mode.
  if (ValidAllanMode(mode)) SetAllanMode(static_cast<uint8_t>(mode));
}

void TAllanChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  // Lives to the end of the method, so the base's writes and those below fall within the same
  // update.
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  TAppSettings& s = *settings;
  const TAllanScale& manual = FGrafik->Model().Manual();
  // The manual scale is stored in automatic mode too, so a later switch to manual can find it
  // again.
  s.WriteInteger(prefix + "ScaleMin", manual.PowerMin);
  s.WriteInteger(prefix + "ScaleMax", manual.PowerMax);
  s.WriteInteger(prefix + "Scale", FGrafik->ScaleType() == stManual ? 1 : 0);
  s.WriteInteger(prefix + "AllanMode", FAllanMode);
}

}  // namespace zrv
