/*
 * Shows one counter source's digital inputs as rows or columns of card panels between a colour
 * strip and a bottom bar. The constructor makes the panels hidden; LRTCount reveals those the
 * source reports, and UpdateDisplay then hands each its current word. FLRTData is the window's own
 * copy of the card records: ReadSettings fills its masks, UpdateSession pushes them to the source
 * and SaveSettings stores them. Changes of orientation, bit order or shown signals end in
 * LayoutPanels. FLayoutLock, FLayingOut and FLayoutAgain keep the resizes this causes from
 * starting nested layouts.
 */
#include "views/LRTWin.h"

#include <fmt/format.h>

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_Sessions.h"
#include "views/LRTWinBase.h"
#include "views/QtGuard.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_SignalPanel.h"
#include "views/Tavro_Signals.h"

namespace zrv {

namespace {

// The legend's lamps in the bottom panel: a circle in a lamp colour.
class TLegendDot : public QWidget {
 public:
  TLegendDot(QWidget* parent, TColor color) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(ToQColor(color_));
    // A one pixel pen draws one pixel beyond the rectangle at the right and bottom, so a 10 by 10
    // dot is drawn in 9 by 9 to keep its outline whole.
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
  }

 private:
  TColor color_;
};

// Design positions in the bottom panel; the buttons keep their distance to
// the right edge of the designed client width.
constexpr int32_t kButtonTop = 10;
constexpr int32_t kButtonHeight = 25;
struct TButtonPlace {
  int32_t Left, Width;
};
constexpr TButtonPlace kClearAllPlace{289, 89};
constexpr TButtonPlace kShowAllPlace{384, 75};
constexpr TButtonPlace kOrientationPlace{465, 113};

}  // namespace

// Every panel exists from here on, so the layout and the handlers use FPanels without null checks;
// whether a card has come is told by the panel's hidden state alone.
TLRTChild::TLRTChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent),
                "TLRTChild[" + std::to_string(index) + "]") {
  KindName = "Digital Inputs";
  setWindowTitle(QStringLiteral("Digital Inputs"));
  QFont f = font();
  f.setFamily(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kMinWidth, kMinHeight);

  FColorPanel = new QWidget(this);
  FColorPanel->setObjectName(QStringLiteral("ColorPanel"));
  FColorPanel->setGeometry(0, 0, width(), kColorPanelHeight);
  ColorPanels[0] = FColorPanel;
  for (int32_t i = 1; i <= kCards; ++i) {
    auto* panel = new TLRTPanel(this);
    panel->setObjectName(QString::fromStdString("LRTPanel" + std::to_string(i)));
    panel->setGeometry(0, kColorPanelHeight, width(), kCardPanelHeight);
    panel->hide();
    panel->OnSizeChanged = [this](TLRTPanel*) {
      // During a layout pass the notice only asks for another pass. Under FLayoutLock it is
      // dropped, because SetHorizontal lays everything out itself once the lock is gone.
      if (FLayingOut) {
        FLayoutAgain = true;
      } else if (!FLayoutLock) {
        LayoutPanels();
      }
    };
    FPanels[static_cast<std::size_t>(i - 1)] = panel;
  }
  BuildBottomPanel();

  FHorizontal = true;
  MeasurePanelArea();
  if (TTavroSessionItem* counter = Bases[0].CounterSession) {
    for (int32_t i = 1; i <= kCards; ++i) {
      TLRTData& data = FLRTData[static_cast<std::size_t>(i - 1)];
      data = counter->GetLRTData(i);
      // The window starts with no input masked, whatever the source's record says; saved masks
      // come in through ReadSettings.
      data.Inactive = 0;
    }
  }
}

TLRTChild::~TLRTChild() {
  // The panels' size notices point back at this window.
  for (TLRTPanel* panel : FPanels) {
    // The panels are Qt children and die in the QWidget base destructor, when the members this
    // callback uses are already gone.
    if (panel) panel->OnSizeChanged = nullptr;
  }
}

void TLRTChild::BuildBottomPanel() {
  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  BottomPanel->setAutoFillBackground(true);
  QPalette palette = BottomPanel->palette();
  // The automatic fill paints with the Window role, so the button colour has to be put into that
  // role to show.
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  BottomPanel->setPalette(palette);

  auto* low = new TLegendDot(BottomPanel, kSignalLowColor);
  low->setObjectName(QStringLiteral("Low"));
  low->setGeometry(2, 12, 10, 10);
  (new QLabel(QStringLiteral("input low"), BottomPanel))->move(22, 9);
  auto* high = new TLegendDot(BottomPanel, kSignalHighColor);
  high->setObjectName(QStringLiteral("High"));
  high->setGeometry(2, 25, 10, 10);
  (new QLabel(QStringLiteral("input high"), BottomPanel))->move(22, 22);

  FGbBit0 = new QGroupBox(QStringLiteral("Bit0"), BottomPanel);
  FGbBit0->setGeometry(104, 2, 180, 36);
  FRbLeft = new QRadioButton(QStringLiteral("Left/Top"), FGbBit0);
  FRbLeft->setGeometry(6, 14, 80, 18);
  // Checked before the toggled signal is connected, so building the window does not run Bit0Click.
  FRbLeft->setChecked(true);
  FRbRight = new QRadioButton(QStringLiteral("Right/Bottom"), FGbBit0);
  FRbRight->setGeometry(88, 14, 90, 18);
  // The designed widths suit the designed font; a wider font widens the
  // buttons (and the group) so that both captions stay whole.
  FRbLeft->resize(std::max(FRbLeft->width(), FRbLeft->sizeHint().width()), FRbLeft->height());
  // At the designed width the left button ends at pixel 85, and 85 + 2 is below 88, so the
  // designed place holds. Widened to 100 it ends at 105 and this button moves to 107.
  FRbRight->setGeometry(std::max(88, FRbLeft->geometry().right() + 2), 14,
                        std::max(90, FRbRight->sizeHint().width()), 18);
  FGbBit0->resize(std::max(180, FRbRight->geometry().right() + 2), FGbBit0->height());
  for (QRadioButton* rb : {FRbLeft, FRbRight}) {
    QObject::connect(rb, &QRadioButton::toggled, this, [this, rb](bool checked) {
      // One click toggles both buttons, one off and one on; reacting only to the checked one runs
      // Bit0Click once.
      if (checked) Guarded(DebugName + ".Bit0Click", [&] { Bit0Click(rb == FRbLeft); });
    });
  }

  FBtnClearAll = new QPushButton(QStringLiteral("Clear Changes"), BottomPanel);
  FBtnShowAll = new QPushButton(QStringLiteral("Show All"), BottomPanel);
  FBtnChangeOrientation = new QPushButton(QStringLiteral("Change Orientation"), BottomPanel);
  QObject::connect(FBtnClearAll, &QPushButton::clicked, this,
                   [this] { Guarded(DebugName + ".BtnClearAllClick", [this] { BtnClearAllClick(); }); });
  QObject::connect(FBtnShowAll, &QPushButton::clicked, this,
                   [this] { Guarded(DebugName + ".SelectSignalsClick", [this] { SelectSignalsClick(); }); });
  QObject::connect(FBtnChangeOrientation, &QPushButton::clicked, this, [this] {
    Guarded(DebugName + ".BtnChangeOrientationClick", [this] { BtnChangeOrientationClick(); });
  });
  // Must come after the three buttons are made, since PlaceBottomPanel uses them without a null
  // check.
  PlaceBottomPanel();
}

void TLRTChild::PlaceBottomPanel() {
  if (!BottomPanel) return;
  BottomPanel->setGeometry(0, height() - kBottomPanelHeight, width(), kBottomPanelHeight);
  const auto place = [this](QPushButton* button, TButtonPlace p) {
    // Clear Changes keeps 583 - 289 - 89 = 205 pixels to the right edge, so in a window 700 wide
    // its left side is at 700 - 205 - 89 = 406.
    const int32_t right = kClientWidth - p.Left - p.Width;  // anchored top right
    button->setGeometry(width() - right - p.Width, kButtonTop, p.Width, kButtonHeight);
  };
  place(FBtnClearAll, kClearAllPlace);
  place(FBtnShowAll, kShowAllPlace);
  place(FBtnChangeOrientation, kOrientationPlace);
  if (FColorPanel) FColorPanel->setGeometry(0, 0, width(), kColorPanelHeight);
}

void TLRTChild::DebugError(const std::string& text) const {
  // The qualifier is needed: this member hides the free function of the same name.
  zrv::DebugError(dbgChildWin, DebugName + text);
}

TLRTPanel* TLRTChild::Panel(int32_t i) const {
  if (i < 1 || i > kCards) return nullptr;
  return FPanels[static_cast<std::size_t>(i - 1)];
}

void TLRTChild::MeasurePanelArea() {
  FPanelAreaWidth = width();
  // At the designed height this is 378 - 8 - 44 = 326.
  FPanelAreaHeight = height() - kColorPanelHeight - kBottomPanelHeight;
}

// The write runs before the call returns. When it is skipped nothing is queued; the value then
// reaches the settings only through SaveSettings.
template <class F>
void TLRTChild::WriteAtOnce(F write) {
  // While the settings are read, the prefix may not be this view's yet.
  if (FReadingOwn || ReadingSettings || !FSettings || SettingsPrefix.empty()) return;
  write(*FSettings, SettingsPrefix);
}

// ---- Form events ----

void TLRTChild::FormCreate() {
  Debug(".FormCreate " + (Bases[0].Session ? Bases[0].Session->GetFriendlyName() : std::string()));
  TMDIChild::FormCreate();
  Debug(".CreateChild finished: " + Caption());
}

void TLRTChild::FormResize() {
  // SetHorizontal resizes under this lock while the panels are only half turned; it calls
  // LayoutPanels itself afterwards.
  if (FLayoutLock) return;
  TMDIChild::FormResize();
  LayoutPanels();
}

void TLRTChild::paintEvent(QPaintEvent*) {
  // The card panels paint themselves from their kept images.
  Debug(".FormPaint");
}

void TLRTChild::resizeEvent(QResizeEvent* event) {
  PlaceBottomPanel();
  TMDIChild::resizeEvent(event);
  // The base runs FormResize only for a shown window; the panels follow
  // the size either way.
  if (!isVisible() && !FLayoutLock) LayoutPanels();
}

// ---- Layout ----

void TLRTChild::LayoutPanels() {
  if (FLayingOut) {
    // A nested call does no work of its own; it leaves the request to the pass already running.
    FLayoutAgain = true;
    return;
  }
  TFlagGuard laying(FLayingOut);
  // A panel that changes its own size on the way asks for one more pass;
  // sizes settle after a few.
  for (int pass = 0; pass < 4; ++pass) {
    FLayoutAgain = false;
    // QRect::bottom() is the last row inside the strip, 7 for a height of 8, so the first panel
    // starts at 8.
    int32_t top = FColorPanel->geometry().bottom() + 1;
    int32_t left = 0;
    MeasurePanelArea();
    for (int32_t i = 1; i <= kCards; ++i) {
      TLRTPanel* panel = FPanels[static_cast<std::size_t>(i - 1)];
      // isHidden() looks at the panel's own state, so this also works before the window is shown,
      // when isVisible() would be false for every panel. Panel 1 is placed even while hidden.
      if (i > 1 && panel->isHidden()) continue;
      if (FHorizontal) {
        panel->setGeometry(left, top, FPanelAreaWidth, panel->height());
        panel->PanelResize();
        // The height is read after PanelResize, so a panel that resized itself there moves the
        // next one correctly. Rows 37 high start at 8, 45 and 82.
        top += panel->height();
      } else {
        panel->setGeometry(left, top, panel->width(), FPanelAreaHeight);
        panel->PanelResize();
        left += panel->width();
      }
    }
    if (!FLayoutAgain) break;
  }
}

void TLRTChild::SetHorizontal(bool horizontal) {
  if (horizontal == FHorizontal) return;
  // The minimum of the old orientation would otherwise hold back the turned size.
  setMinimumSize(0, 0);
  FHorizontal = horizontal;
  WriteAtOnce([horizontal](TAppSettings& s, const std::string& prefix) {
    s.WriteBool(prefix + "Horizontal", horizontal);
  });
  {
    TFlagGuard lock(FLayoutLock);
    // A client of 583 by 378 turns into 326 by 635, which leaves a panel area of 326 by 583.
    const TLRTWinSize turned = TurnLRTClient({width(), height()}, kColorPanelHeight, kBottomPanelHeight);
    FPanelAreaWidth = turned.Width;
    FPanelAreaHeight = turned.Height - kColorPanelHeight - kBottomPanelHeight;
    resize(turned.Width, turned.Height);
    // Hidden panels turn too, so a card that comes later already has the right orientation.
    for (TLRTPanel* panel : FPanels) panel->SetHorizontal(horizontal);
    const bool lowBitFirst = FPanels[0]->LowBitFirst();
    const TLRTWinSize minimum =
        LRTMinSize(horizontal, lowBitFirst, FCardCount, kColorPanelHeight, kBottomPanelHeight);
    setMinimumSize(minimum.Width, minimum.Height);
    // The turn can give less than the new minimum; each side grows only as far as it must.
    if (width() < minimum.Width || height() < minimum.Height)
      resize(std::max(width(), minimum.Width), std::max(height(), minimum.Height));
  }
  LayoutPanels();
}

void TLRTChild::BtnChangeOrientationClick() {
  SetHorizontal(!FHorizontal);
}

void TLRTChild::Bit0Click(bool left) {
  for (TLRTPanel* panel : FPanels) panel->SetLowBitFirst(left);
  // The minimum grows with the card count; with no card yet only the two strips and the fixed
  // extra remain.
  const int32_t minimum =
      LRTMinHeight(FPanels[0]->LowBitFirst(), FCardCount, kColorPanelHeight, kBottomPanelHeight);
  setMinimumHeight(minimum);
  if (height() < minimum) resize(width(), minimum);
  LayoutPanels();
  // Taken from the button, as in SaveSettings, so both write the same word.
  const bool rbLeft = FRbLeft->isChecked();
  WriteAtOnce([rbLeft](TAppSettings& s, const std::string& prefix) {
    s.WriteString(prefix + "Bit0", rbLeft ? "Left" : "Right");
  });
}

void TLRTChild::BtnClearAllClick() {
  for (TLRTPanel* panel : FPanels) {
    if (!panel->isHidden()) panel->Acknowledge();
  }
}

void TLRTChild::SelectSignalsClick() {
  // The caption names what the next click does: while all signals are shown it reads "Show Less".
  // Panels still hidden are skipped here and get the state from LRTCount.
  FShowAllSignals = !FShowAllSignals;
  FBtnShowAll->setText(FShowAllSignals ? QStringLiteral("Show Less") : QStringLiteral("Show All"));
  for (TLRTPanel* panel : FPanels) {
    if (!panel->isHidden()) panel->SetShowAll(FShowAllSignals);
  }
  LayoutPanels();
}

// ---- Source ----

void TLRTChild::LRTCount() {
  TTavroSessionItem* counter = Bases[0].CounterSession;
  if (counter == nullptr) return;
  // FPanels and FLRTData have kCards entries, so a report of 12 cards counts as 8 and a negative
  // one as 0.
  const int32_t count = std::clamp(counter->GetLRTCards(), 0, kCards);
  if (count == FCardCount) return;
  FCardCount = count;
  Debug(".LRTCount=" + std::to_string(count));
  // Panels of cards that went away stay as they are: shown, no longer fed.
  for (int32_t i = 1; i <= FCardCount; ++i) {
    TLRTPanel* panel = FPanels[static_cast<std::size_t>(i - 1)];
    if (panel->isHidden()) {
      // The panel is given the window's own record, with the mask from the settings, before it is
      // first shown.
      panel->SetData(&FLRTData[static_cast<std::size_t>(i - 1)]);
      // Its first mask hides inactive inputs: a card that comes while the
      // window shows them all would otherwise disagree with the button.
      if (FShowAllSignals) panel->SetShowAll(true);
    }
    panel->show();
  }
  LayoutPanels();
}

void TLRTChild::UpdateDisplay() {
  const TBaseInfo& b = Bases[0];
  // Without a live source, its data or a card there is nothing to read, and the panels keep what
  // they show.
  if (b.Removed || !b.Session || !b.QMJData || FCardCount == 0) return;
  Debug(".UpdateDisplay");
  for (int32_t i = 1; i <= FCardCount; ++i) {
    TLRTPanel* panel = FPanels[static_cast<std::size_t>(i - 1)];
    if (panel->isHidden()) continue;
    const uint32_t value = b.QMJData->GetLRTValue(i);
    // The first word is taken even when it equals what the lamps show
    // before any word: else it would not become the reference, and the
    // first change after it would be lost.
    if (value != panel->GetValue() || !panel->HasValue()) panel->SetValue(value);
    // Runs for each shown card on every update, even when its word is unchanged.
    panel->DrawLabelImage();
  }
  Debug(".UpdateDisplay END");
}

void TLRTChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  const auto closeWindow = [this] {
    DebugError(".UpdateSession: not a TavroSession -> close LRT window");
    close();
  };
  // The second argument tells whether the source is a counter at all. The closing lambda is handed
  // over, and a false result ends the update here.
  if (!BeginSourceUpdate(base, b.CounterSession != nullptr, closeWindow)) return;
  if (b.Session) {
    Debug(".UpdateSession(" + std::to_string(base) +
          "): " + " Color=" + fmt::format("{:08X}", static_cast<uint32_t>(b.Session->GetColor())) +
          ", Friendly=" + b.Session->GetFriendlyName());
  }
  TMDIChild::UpdateSession(1);
  TTavroSessionItem* counter = b.CounterSession;
  if (counter == nullptr) return;
  for (int32_t i = 1; i <= kCards; ++i) {
    TLRTPanel* panel = FPanels[static_cast<std::size_t>(i - 1)];
    if (panel->isHidden()) continue;
    TLRTData& data = FLRTData[static_cast<std::size_t>(i - 1)];
    // The window's mask wins; the names come fresh from the source.
    counter->SetLRTInactive(i, data.Inactive);
    // This replaces the whole record, mask included. Read before the push above, it would
    // overwrite the window's mask with the source's.
    data = counter->GetLRTData(i);
    panel->SetData(&data);
  }
}

// ---- Settings ----

void TLRTChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  Debug(".ReadSettings(" + prefix + ")");
  {
    // SetHorizontal and Bit0Click run below as they do for a click; this flag keeps them from
    // writing values back while others are still unread.
    TFlagGuard reading(FReadingOwn);
    TAppSettings& s = *settings;
    SetHorizontal(s.ReadBool(prefix + "Horizontal", true));
    // Checking a button that was not checked runs Bit0Click as a click does.
    if (s.ReadString(prefix + "Bit0", "Left") == "Right") {
      FRbRight->setChecked(true);
    } else {
      FRbLeft->setChecked(true);
    }
    for (int32_t i = 1; i <= kCards; ++i) {
      // Only the window's copy changes here; the source gets the mask in UpdateSession. A missing
      // key leaves no input masked.
      FLRTData[static_cast<std::size_t>(i - 1)].Inactive =
          s.ReadCardinal(prefix + "LRT" + std::to_string(i) + "_Inactive", 0);
    }
  }
  TMDIChild::ReadSettings(settings, prefix);
}

void TLRTChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  // Lives to the end of the method, so it spans the base's writes as well as those below.
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  TAppSettings& s = *settings;
  s.WriteBool(prefix + "Horizontal", FHorizontal);
  s.WriteString(prefix + "Bit0", FRbLeft->isChecked() ? "Left" : "Right");
  for (int32_t i = 1; i <= kCards; ++i) {
    s.WriteCardinal(prefix + "LRT" + std::to_string(i) + "_Inactive",
                    FLRTData[static_cast<std::size_t>(i - 1)].Inactive);
  }
}

}  // namespace zrv
