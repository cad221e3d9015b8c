// The card panel on Qt's offscreen platform: its own size in rows and
// columns, the byte values, the colours of the lamps in every state read
// from the rendered image, the yellow byte strip, clicks on lamps writing
// the card's mask, and a column widening for a long signal name.
#include <gtest/gtest.h>

#include <QColor>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "views/Tavro_Colors.h"
#include "views/Tavro_Signals.h"

namespace zrv {
namespace {

class SignalsWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtSystemColors();
    owner = std::make_unique<QWidget>();
    owner->resize(width, 600);
    panel = new TLRTPanel(owner.get());
    owner->show();
  }
  // The panel as a window lays it out: full width, its own height.
  void Place(int32_t w) {
    panel->setGeometry(0, 0, w, panel->height());
    panel->PanelResize();
  }
  QColor Pixel(int32_t x, int32_t y) { return panel->Render().pixelColor(x, y); }
  // A point of lamp n's front part and one of its back part alone, in panel pixels.
  QPoint FrontPoint(int32_t n) {
    const TSignalRect r = panel->SignalPanel().GetLamp(n)->FrontRect();
    return {panel->Parts().SignalPanel.Left + r.Left + r.Width / 2,
            panel->Parts().SignalPanel.Top + r.Top + r.Height / 2};
  }
  QPoint BackPoint(int32_t n) {
    const TSignalShape* lamp = panel->SignalPanel().GetLamp(n);
    const TSignalRect r = lamp->BackRect();
    return {panel->Parts().SignalPanel.Left + r.Left + lamp->Inset() / 2 + 1,
            panel->Parts().SignalPanel.Top + r.Top + r.Height / 2};
  }

  int32_t width = 430;
  std::unique_ptr<QWidget> owner;
  TLRTPanel* panel = nullptr;
  TLRTData data;
};

TEST_F(SignalsWidgetTest, ARowFitsItsLampsAndNumbers) {
  EXPECT_EQ(panel->width(), 430) << "the owner's width";
  EXPECT_EQ(panel->height(), 33) << "20 for the numbers and 13 for lamps of 11";
  EXPECT_EQ(panel->Parts().SignalPanel, (TSignalRect{0, 20, 430, 13}));
  EXPECT_TRUE(panel->Horizontal());
  EXPECT_TRUE(panel->LowBitFirst());
  EXPECT_EQ(panel->Count(), 32);
  // Wider: (583 - 12) div 32 = 17, lamps of 15.
  Place(583);
  EXPECT_EQ(panel->SignalPanel().GetLamp(1)->SignalSize(), 15);
  EXPECT_EQ(panel->height(), 37);
  // Bit 0 last adds the byte strip.
  panel->SetLowBitFirst(false);
  EXPECT_EQ(panel->height(), 57);
  EXPECT_EQ(panel->Parts().LabelPanel, (TSignalRect{0, 37, 583, 20}));
  EXPECT_EQ(Pixel(1, 55), ToQColor(kLRTLabelPanelColor));
  panel->SetLowBitFirst(true);
  EXPECT_EQ(panel->height(), 37);
}

TEST_F(SignalsWidgetTest, ByteValues) {
  panel->SetValue(0x12345678);
  EXPECT_EQ(panel->ByteLabel(1), "0x78=120");
  EXPECT_EQ(panel->ByteLabel(2), "0x56=86");
  EXPECT_EQ(panel->ByteLabel(3), "0x34=52");
  EXPECT_EQ(panel->ByteLabel(4), "0x12=18");
  EXPECT_EQ(panel->ByteLabel(5), "");
  EXPECT_EQ(panel->GetValue(), 0x12345678u);
}

TEST_F(SignalsWidgetTest, LampColoursOfEveryState) {
  // Lamps of 30 (inset 6) leave room to look at both parts.
  Place(1036);
  ASSERT_EQ(panel->SignalPanel().GetLamp(1)->SignalSize(), 30);
  const QColor H = ToQColor(kSignalHighColor);
  const QColor L = ToQColor(kSignalLowColor);
  const QColor I = ToQColor(kSignalInactiveColor);
  const QColor none = panel->palette().color(QPalette::Window);
  struct Case {
    TSignalState state;
    QColor front, back;
  };
  const Case cases[] = {
      {ssInactive, I, I}, {ssHigh, H, none}, {ssLow, L, none},  {ssHighHigh, H, H},
      {ssHighLow, H, L},  {ssLowLow, L, L},  {ssLowHigh, L, H},
  };
  int32_t n = 0;
  for (const Case& c : cases) panel->SignalPanel().GetLamp(++n)->SetSignalState(c.state);
  n = 0;
  for (const Case& c : cases) {
    ++n;
    EXPECT_EQ(Pixel(FrontPoint(n).x(), FrontPoint(n).y()), c.front) << n;
    EXPECT_EQ(Pixel(BackPoint(n).x(), BackPoint(n).y()), c.back) << n;
  }
  // The numbers strip is white with black digits over lamp 1.
  EXPECT_EQ(Pixel(1, 1), QColor(Qt::white));
  bool ink = false;
  for (int32_t x = 0; x < 32 && !ink; ++x)
    for (int32_t y = 0; y < 20 && !ink; ++y) ink = Pixel(x, y) != QColor(Qt::white);
  EXPECT_TRUE(ink) << "bit number 0";
}

TEST_F(SignalsWidgetTest, LampsShowTheInputWordOnceActive) {
  panel->SetData(&data);  // mask 0: every input active
  EXPECT_FALSE(panel->SignalPanel().ShowAll());
  panel->SetValue(0x00000001);
  EXPECT_EQ(Pixel(FrontPoint(1).x(), FrontPoint(1).y()), ToQColor(kSignalHighColor));
  EXPECT_EQ(Pixel(FrontPoint(2).x(), FrontPoint(2).y()), ToQColor(kSignalLowColor));
  panel->SetValue(0x00000000);
  EXPECT_EQ(panel->SignalPanel().GetLamp(1)->SignalState(), ssLowHigh);
  panel->Acknowledge();
  EXPECT_EQ(panel->SignalPanel().GetLamp(1)->SignalState(), ssLow);
}

TEST_F(SignalsWidgetTest, AClickOnASteadyLampWritesTheCardsMask) {
  data.SigNames[2] = "Valve";
  panel->SetData(&data);
  panel->SetValue(0x4);
  EXPECT_EQ(panel->SignalPanel().GetLamp(3)->Hint, "Valve");
  const QPoint lamp3 = FrontPoint(3);
  QTest::mouseClick(panel, Qt::LeftButton, {}, lamp3);
  EXPECT_EQ(panel->SignalPanel().GetLamp(3)->SignalState(), ssInactive);
  EXPECT_FALSE(panel->SignalPanel().GetLamp(3)->Visible);
  EXPECT_EQ(data.Inactive, 0x4u);
  // Press on one lamp and release on another: no click.
  QTest::mousePress(panel, Qt::LeftButton, {}, FrontPoint(1));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, FrontPoint(2));
  EXPECT_EQ(data.Inactive, 0x4u);
  // Shown again, the grey lamp is clicked back to life.
  panel->SetShowAll(true);
  QTest::mouseClick(panel, Qt::LeftButton, {}, FrontPoint(3));
  EXPECT_EQ(data.Inactive, 0x0u);
  EXPECT_EQ(panel->SignalPanel().GetLamp(3)->SignalState(), ssHigh);
}

TEST_F(SignalsWidgetTest, AColumnWidensForALongName) {
  panel->setGeometry(0, 0, 430, 33);
  panel->SetData(&data);
  panel->SetHorizontal(false);
  panel->setGeometry(0, 0, panel->width(), 430);
  panel->PanelResize();
  const int32_t before = panel->width();
  EXPECT_EQ(before, panel->SignalPanel().Thickness() + panel->MaxLabelWidth() + 20);
  EXPECT_EQ(panel->Parts().SignalPanel, (TSignalRect{0, 0, 13, 430}));

  int sizeChanges = 0;
  panel->OnSizeChanged = [&](TLRTPanel*) { ++sizeChanges; };
  const int32_t oldMax = panel->MaxLabelWidth();
  data.SigNames[4] = "A rather long name of an input";
  panel->SetData(&data);
  EXPECT_GT(panel->MaxLabelWidth(), oldMax);
  EXPECT_EQ(panel->Parts().PaintBox.Width, panel->MaxLabelWidth() + 20);
  EXPECT_EQ(panel->width(), 13 + panel->MaxLabelWidth() + 20);
  EXPECT_EQ(sizeChanges, 1);
  // The name is drawn beside lamp 5.
  const TSignalRect lamp5 = panel->SignalPanel().GetLamp(5)->Bounds();
  const TSignalRect strip = panel->Parts().PaintBox;
  bool ink = false;
  for (int32_t x = strip.Left + strip.Width / 2; x < strip.Right() && !ink; ++x)
    for (int32_t y = lamp5.Top; y < lamp5.Bottom() && !ink; ++y) ink = Pixel(x, y) != QColor(Qt::white);
  EXPECT_TRUE(ink);

  // Bit 0 last: the byte strip at the right.
  panel->SetLowBitFirst(false);
  EXPECT_EQ(panel->width(), 13 + panel->MaxLabelWidth() + 20 + 64);
  EXPECT_EQ(Pixel(panel->width() - 2, 1), ToQColor(kLRTLabelPanelColor));
}

}  // namespace
}  // namespace zrv
