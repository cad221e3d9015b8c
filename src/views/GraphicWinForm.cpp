// TGraphicChild: the form (controls, their layout and events), the bridge
// that puts the selectors behind the model's interface, and the end of the
// window.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_DebugConf.h"
#include "views/GraphicPlotBridge.h"
#include "views/GraphicStore.h"
#include "views/GraphicWin.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Plot.h"

namespace zrv {

namespace {

// The two selectors behind the model's interface.
class TSelectorBridge final : public IGraphChannels {
 public:
  // Holds references only, so both selectors must outlive the bridge. They do: as child widgets
  // they are deleted by the QWidget base, after the window's own members are gone.
  TSelectorBridge(TTavro_Channels& left, TTavro_Channels& right) : left_(left), right_(right) {}
  bool IsShown(int32_t base, int32_t channel) override {
    const TTavro_Channels& s = base == 2 ? right_ : left_;
    // A channel is drawn only if it is both switched on and visible in the selector; either one
    // alone is not enough.
    return s.GetChannelEnabled(channel) && s.IsChannelVisible(channel);
  }
  int32_t GetColor(int32_t base, int32_t channel) override {
    return static_cast<int32_t>((base == 2 ? right_ : left_).GetChannelColor(channel));
  }
  bool GetPersist(int32_t base, int32_t channel) override {
    return (base == 2 ? right_ : left_).GetChannelPersist(channel);
  }
  int32_t GetPersistColor(int32_t base, int32_t channel) override {
    const TTavro_Channels& s = base == 2 ? right_ : left_;
    // A dark grey channel gets a lighter envelope, every other a darker one.
    const TColor color = s.GetChannelColor(channel);
    // The match is exact: 0x3F3F3F gets the light colour, while the neighbouring 0x3F3F40 already
    // gets the dark one.
    return static_cast<int32_t>(color == 0x3F3F3F ? s.GetChannelLightColor(channel)
                                                  : s.GetChannelDarkColor(channel));
  }

 private:
  TTavro_Channels& left_;
  TTavro_Channels& right_;
};

// The object name is what TGraphicChild::Button searches for, so renaming a button here breaks
// lookups by the old name. The parent owns the button.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  return b;
}

// Builds a selector in the state both sides start from; the tag is the number of its base, 1 for
// left and 2 for right.
TTavro_Channels* MakeSelector(QWidget* parent, const char* name, int32_t tag) {
  auto* s = new TTavro_Channels(parent);
  s->setObjectName(QString::fromUtf8(name));
  s->setProperty("Tag", tag);
  s->SetOrientation(coVertical);
  s->SetCellSize(15);
  s->SetChannelFontSize(7);
  // A starting value; UpdateDisplay sets the real channel count of each base.
  s->SetMaxChannels(24);
  // ApplyMode changes this for the left selector when a sensor is shown, where a click has to
  // select a channel as well.
  s->SetMouseClickAction(mcaToggleEnabled);
  // The lowest byte is red, so 0x0000FF is red and not blue as in the usual RGB notation.
  s->SetSelectedColor1(0x0000FF);  // clRed
  s->SetSelectedColor2(0x00FFFF);  // clYellow
  s->SetVisibleMask(0xFFFFFFFFu);
  // Without tracking, Qt sends move events only while a button is held, and the window's event
  // filter would miss plain hovering.
  s->setMouseTracking(true);
  return s;
}

}  // namespace

// ---- Creation ----

TGraphicChild::TGraphicChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent),
                "TGraphicChild[" + std::to_string(index) + "]") {
  // Runs in a fixed order: controls first, then the bridges that refer to them, then the model on
  // top of the bridges, then the events that call into the model, and last the binding of base 1.
  KindName = "Graph";
  setGeometry(kDesignLeft, kDesignTop, 647, 284);
  // The minimum width equals the initial width, so the window can be made wider but not narrower
  // than it starts.
  setMinimumSize(647, 177);
  setMaximumWidth(2144);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  TopPanel = new QWidget(this);
  TopPanel->setObjectName("TopPanel");
  TopPanel->setFixedHeight(8);
  auto* top = new QHBoxLayout(TopPanel);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  ColorPanel = new QWidget(TopPanel);
  ColorPanel->setObjectName("ColorPanel");
  ColorPanel2 = new QWidget(TopPanel);
  ColorPanel2->setObjectName("ColorPanel2");
  ColorPanel2->setFixedWidth(150);
  // Hidden like RightPanel below, since the window starts with one source. A hidden widget takes
  // no room in a layout, so the first colour bar and the plot get the full width.
  ColorPanel2->hide();
  top->addWidget(ColorPanel, 1);
  top->addWidget(ColorPanel2);
  main->addWidget(TopPanel);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  LeftPanel = new QWidget(this);
  LeftPanel->setObjectName("LeftPanel");
  LeftPanel->setFixedWidth(36);
  LeftChannels = MakeSelector(LeftPanel, "LeftChannels", 1);
  RightPanel = new QWidget(this);
  RightPanel->setObjectName("RightPanel");
  RightPanel->setFixedWidth(36);
  RightChannels = MakeSelector(RightPanel, "RightChannels", 2);
  RightPanel->hide();
  Grafik = new TTavro_Plot(this);
  Grafik->setObjectName("Grafik");
  middle->addWidget(LeftPanel);
  // The plot alone has a stretch factor, so it takes up the width gained on resizing while the
  // selector panels stay at 36 pixels.
  middle->addWidget(Grafik, 1);
  middle->addWidget(RightPanel);
  main->addLayout(middle, 1);

  QWidget* bottom = new QWidget(this);
  bottom->setObjectName("BottomPanel");
  bottom->setFixedHeight(34);
  auto* bar = new QHBoxLayout(bottom);
  bar->setContentsMargins(2, 2, 2, 2);
  BottomPanelLeft = new QWidget(bottom);
  auto* left = new QHBoxLayout(BottomPanelLeft);
  left->setContentsMargins(0, 0, 0, 0);
  BtnGraphClear = MakeButton(BottomPanelLeft, "BtnGraphClear", "Clear graph");
  BtnSaveImage = MakeButton(BottomPanelLeft, "BtnSaveImage", "Save Image");
  HorzRangePanel = new QWidget(BottomPanelLeft);
  auto* radios = new QHBoxLayout(HorzRangePanel);
  radios->setContentsMargins(0, 0, 0, 0);
  Radio1 = new QRadioButton("1 : 1", HorzRangePanel);
  RadioShort = new QRadioButton("1 : 5", HorzRangePanel);
  RadioLong = new QRadioButton("1 : 100", HorzRangePanel);
  Radio1->setChecked(true);
  // Radio buttons with the same parent exclude one another in Qt, so these three need no button
  // group as long as they share HorzRangePanel.
  for (QRadioButton* r : {Radio1, RadioShort, RadioLong}) radios->addWidget(r);
  // The buttons exist even while their panel is hidden, so UpdateSession can write the store's
  // real factors into them at any time.
  HorzRangePanel->hide();
  left->addWidget(BtnGraphClear);
  left->addWidget(BtnSaveImage);
  left->addWidget(HorzRangePanel);
  BottomPanelRight = new QWidget(bottom);
  auto* right = new QHBoxLayout(BottomPanelRight);
  right->setContentsMargins(0, 0, 0, 0);
  BtnCenter = MakeButton(BottomPanelRight, "BtnCenter", "Center");
  BtnGraphPersist = MakeButton(BottomPanelRight, "BtnGraphPersist", "Persist...");
  BtnRange_mm = MakeButton(BottomPanelRight, "BtnRange_mm", "Range --");
  BtnRange_m = MakeButton(BottomPanelRight, "BtnRange_m", "Range -");
  BtnRange_p = MakeButton(BottomPanelRight, "BtnRange_p", "Range +");
  BtnRange_pp = MakeButton(BottomPanelRight, "BtnRange_pp", "Range ++");
  for (QPushButton* b : {BtnCenter, BtnGraphPersist, BtnRange_mm, BtnRange_m, BtnRange_p, BtnRange_pp})
    right->addWidget(b);
  Label1 = new QLabel(BottomPanelRight);
  // The labels are colour strips without text and stay out of the layout, which would otherwise
  // line them up with the buttons. At 2000 pixels they are far wider than the panel, which clips
  // them. SetLabelColors fills the upper one with the channel's colour and the lower one with the
  // session's.
  Label1->setGeometry(0, 0, 2000, 3);
  Label2 = new QLabel(BottomPanelRight);
  Label2->setGeometry(0, 29, 2000, 3);
  bar->addWidget(BottomPanelLeft);
  bar->addStretch(1);
  bar->addWidget(BottomPanelRight);
  main->addWidget(bottom);

  // Hands the controls to the base class; in both lists the first entry belongs to base 1 and the
  // second to base 2.
  ColorPanels = {ColorPanel, ColorPanel2};
  ChannelSelectors = {LeftChannels, RightChannels};
  BottomPanel = bottom;

  // The model takes both bridges by reference, so they are built before it. They are also declared
  // before it in the class, which makes the model the first of the three to be destroyed.
  PlotBridge = std::make_unique<TPlotBridge>(*Grafik);
  ChannelsBridge = std::make_unique<TSelectorBridge>(*LeftChannels, *RightChannels);
  Model = std::make_unique<TGraphicModel>(
      *PlotBridge, *ChannelsBridge, [this](const std::string& text) { Debug(text); },
      [this](const std::string& what, const std::exception& e) { DebugException(DebugName + what, e); });
  Model->OnDebugError = [this](const std::string& text) { DebugError(dbgGraphicChild, DebugName + text); };

  // The button is captured by value because the loop variable is gone when the click comes; the
  // inner lambda may capture by reference, as GuardedHandler runs it at once.
  for (QPushButton* b : {BtnGraphClear, BtnSaveImage, BtnGraphPersist})
    connect(b, &QPushButton::clicked, this,
            [this, b] { GuardedHandler(".ButtonClick", [&] { ButtonClick(b); }); });
  for (QPushButton* b : {BtnRange_mm, BtnRange_m, BtnRange_p, BtnRange_pp})
    connect(b, &QPushButton::clicked, this,
            [this, b] { GuardedHandler(".ButtonRangeClick", [&] { ButtonRangeClick(b); }); });
  connect(BtnCenter, &QPushButton::clicked, this,
          [this] { GuardedHandler(".BtnCenterClick", [&] { BtnCenterClick(); }); });
  for (QRadioButton* r : {Radio1, RadioShort, RadioLong})
    connect(r, &QRadioButton::clicked, this,
            [this, r] { GuardedHandler(".HorizontalScaleClick", [&] { HorizontalScaleClick(r); }); });
  for (TTavro_Channels* s : {LeftChannels, RightChannels}) {
    s->OnChannelEnabled = [this](TTavro_Channels* sender, int32_t c, bool on) {
      ChannelEnabled(sender, c, on);
    };
    s->OnChannelSelected = [this](TTavro_Channels* sender, int32_t c, bool) { ChannelSelected(sender, c); };
    s->OnPersistEnabled = [this](TTavro_Channels* sender, int32_t c, bool on) {
      GuardedHandler(".ChannelsPersistEnabled", [&] { ChannelsPersistEnabled(sender, c, on); });
    };
    // Mouse moves have no callback here; they reach ChannelsMouseMove through eventFilter.
    s->installEventFilter(this);
  }
  Grafik->OnDrawMeasurement = [this](TTavro_Plot*) { GrafikDrawMeasurement(); };

  // CreateChild: base 1 bound from the window's base 1.
  BindGraphInfo(Model->Info(1), Bases[0]);
  // Puts the model at its starting positions for now; FormCreate repeats this once the plot's
  // column count is known to it.
  Model->ResetPositions();
  Debug(".CreateChild FLinuxSpecial=" + std::to_string(FLinuxSpecial));
}

TGraphicChild::~TGraphicChild() {
  Debug(".FormDestroy");
  // Controls go before the model they call into.
  Grafik->OnDrawMeasurement = nullptr;
  // Model and bridges are destroyed with the window's members, but the selectors and the plot live
  // until the QWidget base deletes its children. A callback still set would in that interval reach
  // a model that no longer exists.
  LeftChannels->OnChannelEnabled = nullptr;
  LeftChannels->OnChannelSelected = nullptr;
  RightChannels->OnChannelEnabled = nullptr;
  RightChannels->OnChannelSelected = nullptr;
  LeftChannels->OnPersistEnabled = nullptr;
  RightChannels->OnPersistEnabled = nullptr;
  // The persistence data of both bases is released while the model is still whole.
  Model->PersistInfo[0].Release();
  Model->PersistInfo[1].Release();
  // From here on, events of the selectors no longer pass through a window that is being taken
  // down.
  LeftChannels->removeEventFilter(this);
  RightChannels->removeEventFilter(this);
}

}  // namespace zrv
