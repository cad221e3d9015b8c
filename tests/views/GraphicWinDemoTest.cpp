// End to end: a graphic window on a "DemoData" counter (real source API,
// simulator paced step by step, report thread) in absolute frequency: a
// range step redraws the history from the store instead of wiping it, and
// "Center" puts the newest values on the zero line.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cmath>
#include <memory>

#include "data/Tavro_DataManagement.h"
#include "views/GraphicModel.h"
#include "views/GraphicWin.h"
#include "views/SimulatorDemoSupport.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv::testing {
namespace {

class GraphicWinDemo : public SimulatorDemoTest {
 protected:
  void SetUp() override { SetUpDemo(11); }
  void TearDown() override {
    view.reset();
    SimulatorDemoTest::TearDown();
  }
  // Pixels of the data area that carry a trace (neither white, grid, frame
  // nor the sweep line), right of the value labels.
  int TracePixels() const {
    const QImage& image = view->GetPlot()->GetImage();
    const TPlotFrame& f = view->GetPlot()->Frame();
    const QRgb white = ToQColor(0xFFFFFF).rgb();
    const QRgb silver = ToQColor(TTavro_Plot::kSilver).rgb();
    const QRgb purple = ToQColor(TTavro_Plot::kPurple).rgb();
    const QRgb black = ToQColor(0).rgb();
    int n = 0;
    for (int y = kPlotTop + 1; y < f.PlotBottom; ++y) {
      for (int x = 80; x < f.PointRight; ++x) {
        const QRgb p = image.pixel(x, y);
        n += p != white && p != silver && p != purple && p != black ? 1 : 0;
      }
    }
    return n;
  }

  std::unique_ptr<TGraphicChild> view;
};

TEST_F(GraphicWinDemo, RangeStepKeepsTheHistoryAndCenterCentres) {
  MakeDemoSession();
  ASSERT_EQ(OpenDemoSession(), "");
  // Past the simulator's start (its first mode and rate switch resets the
  // store, which the main window would pass on to the window).
  thread = std::make_unique<TZRV_ReportThread>(&event);
  ASSERT_TRUE(RunUntil([&] { return session->GetQMJData()->GetValueIndex(-1, hsNone) > 20; }));
  view.reset(TMDIChild::CreateChild<TGraphicChild>(1, session, nullptr));
  view->SetGraphicMode(gmFreqAbs);
  view->resize(700, 320);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  TGraphicModel& model = view->GetModel();
  ASSERT_TRUE(RunUntil([&] {
    view->UpdateDisplay();
    return model.PlotX(1, hsNone) > 200;
  }));
  thread->Stop();
  view->UpdateDisplay();
  const int before = TracePixels();
  ASSERT_GT(before, 0);

  // "Range ++": the history is drawn again at the new scale, not wiped.
  view->findChild<QPushButton*>("BtnRange_pp")->click();
  EXPECT_GT(TracePixels(), 0);

  // "Center": every channel's centre is its newest value (the store's
  // absolute frequency is the offset from the nominal frequency, so the
  // simulator's white noise is centred already and the newest value is one
  // noise sample: centring moves the traces by a fraction of a division).
  view->findChild<QPushButton*>("BtnCenter")->click();
  const std::shared_ptr<TTavro_DataManagement> store = view->Base(1).TavroData;
  ASSERT_TRUE(store);
  const TDoubleArray newest = store->GetLastFreqAbs(false);
  ASSERT_GE(newest.size(), 4u);
  for (int32_t c = 1; c <= 4; ++c) {
    const double centre = model.Info(1).Scale(c).Center;
    EXPECT_EQ(centre, newest[static_cast<std::size_t>(c - 1)]) << c;
    EXPECT_LT(std::abs(centre), 0.01) << c;
  }
}

}  // namespace
}  // namespace zrv::testing
