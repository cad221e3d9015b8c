// The start routine and the workspace settings in this process, on Qt's
// offscreen platform, with the real source API and simulator: a first start
// that asks for a connection (cancelled twice, or answered with the
// simulator), the default windows it creates, and a close and restart that
// restores the same workspace.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConfigDevice.h"
#include "dialogs/ConnectionForm.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/AllanWin.h"
#include "views/ChildWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/Tavro_AllanPlot.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"
#include "views/Tavro_PlotLayout.h"
#include "views/TextGrid.h"
#include "views/TextWin.h"

namespace zrv {
namespace {

using testing::TempFolder;

class WorkspaceTest : public testing::TProgramRunFixture {
 protected:
  // A run ends without the dialog answers of the last start.
  void End() override {
    SetModalDialogRunner(nullptr);
    TProgramRunFixture::End();
  }
  // The connection dialog answers with the simulator, or is cancelled.
  void Answer(bool demo) {
    SetModalDialogRunner([this, demo](QDialog& shown) {
      ++dialogsShown;
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (!demo || dialog == nullptr) return false;
      dialog->ConnectionButton(8)->click();
      dialog->DemoButton()->click();
      return dialog->OkClick();
    });
  }
  // A settings file written by hand, as an operator's older or prepared one.
  void Prepare(const std::string& text) { std::ofstream(dir.File("ZRV_App.ini"), std::ios::trunc) << text; }
  // The first living view of a class.
  template <class TView>
  TView* FirstView() const {
    for (const TChildEntry& e : form->ChildArray())
      if (auto* view = dynamic_cast<TView*>(e.Window)) return view;
    return nullptr;
  }
  // Runs the event loop until done() holds (at most 30 s).
  static bool RunUntil(const std::function<bool()>& done) { return testing::ProcessEventsUntil(done, 50); }
  // The view windows' kinds; entry 0 is the message window's.
  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> kinds;
    const std::vector<TChildEntry>& array = form->ChildArray();
    for (std::size_t i = 1; i < array.size(); ++i)
      if (array[i].Window != nullptr) kinds.push_back(array[i].Id);
    return kinds;
  }

  int dialogsShown = 0;
};

TEST_F(WorkspaceTest, NoConnectionChosenTwiceCancelsTheStart) {
  Answer(false);
  Start();
  EXPECT_EQ(dialogsShown, 2);
  EXPECT_TRUE(form->AppCanceled());
  EXPECT_FALSE(form->Started());
  EXPECT_EQ(form->ReportThread(), nullptr);
  bool asked = false;
  for (const auto& box : boxes.ShownBoxes())
    asked |= box.Text == "Please choose a connection or app will be canceled";
  EXPECT_TRUE(asked);
  EXPECT_TRUE(Kinds().empty());
}

TEST_F(WorkspaceTest, FirstStartWithTheSimulatorSavesAndARestartRestoresTheWorkspace) {
  Answer(true);
  Start();
  EXPECT_EQ(dialogsShown, 1);
  ASSERT_TRUE(form->Started());
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetOpenString(), "DemoData");
  EXPECT_TRUE(session->IsOpened());
  const std::vector<int32_t> kinds = Kinds();
  EXPECT_EQ(kinds.size(), 4u);
  // Saved at once: a crash now still restores the workspace.
  EXPECT_EQ(settings->ReadInteger("SessionCount", 0), 1);
  EXPECT_EQ(settings->ReadInteger("ChildCount", 0), static_cast<int32_t>(kinds.size()));

  EXPECT_TRUE(form->DisplayTimer().isActive()) << "an open source runs the display tick";

  const QRect bounds = form->geometry();
  End();
  dialogsShown = 0;
  Start();
  EXPECT_EQ(form->geometry(), bounds);
  EXPECT_EQ(dialogsShown, 0) << "a stored source asks nothing";
  ASSERT_TRUE(form->Started());
  ASSERT_NE(GetSessionItem(0), nullptr);
  EXPECT_EQ(GetSessionItem(0)->GetOpenString(), "DemoData");
  EXPECT_EQ(Kinds(), kinds);
  // Every view shows the source; entry 0 is the message window's.
  const std::vector<TChildEntry>& array = form->ChildArray();
  for (std::size_t i = 1; i < array.size(); ++i) {
    if (array[i].Window != nullptr) {
      EXPECT_EQ(array[i].Window->GetSession(), GetSessionItem(0));
    }
  }
}

// Pixels of an image area in one of the channels' colours, and how many
// channels show.
struct TColouredPixels {
  int32_t Pixels = 0;
  int32_t Channels = 0;
};
TColouredPixels CountChannelPixels(const QImage& image, const QRect& area, const TTavro_Channels& channels) {
  std::vector<QRgb> colors;
  for (int32_t c = 1; c <= 24; ++c) colors.push_back(ToQColor(channels.GetChannelColor(c)).rgb());
  std::vector<bool> seen(colors.size(), false);
  TColouredPixels result;
  const QRect inside = area.intersected(image.rect());
  for (int32_t x = inside.left(); x <= inside.right(); ++x)
    for (int32_t y = inside.top(); y <= inside.bottom(); ++y) {
      const auto it = std::find(colors.begin(), colors.end(), image.pixel(x, y));
      if (it == colors.end()) continue;
      ++result.Pixels;
      seen[static_cast<std::size_t>(it - colors.begin())] = true;
    }
  result.Channels = static_cast<int32_t>(std::count(seen.begin(), seen.end(), true));
  return result;
}

TColouredPixels GraphicPixels(TGraphicChild& graphic) {
  const TPlotFrame& frame = graphic.GetPlot()->Frame();
  return CountChannelPixels(graphic.GetPlot()->GetImage(),
                            QRect(QPoint(1, 1), QPoint(frame.PointRight - 1, frame.PlotBottom - 1)),
                            *graphic.GetLeftChannels());
}

// The graphic window of a first start draws what the simulator sends: its
// plot gains lines in the channels' colours while the program runs.
TEST_F(WorkspaceTest, TheGraphicWindowShowsTheSimulatedData) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  TGraphicChild* graphic = FirstView<TGraphicChild>();
  ASSERT_NE(graphic, nullptr);
  const int32_t before = GraphicPixels(*graphic).Pixels;
  EXPECT_TRUE(RunUntil([&] {
    const TColouredPixels now = GraphicPixels(*graphic);
    return now.Pixels >= before + 50 && now.Channels >= 1;
  })) << "the plot gains lines in the channels' colours";
}

// The workspace that scripts/screenshots starts from (scripts/screenshots.ini):
// the simulator at 1 ms with a frequency graphic, an Allan window and a value
// grid. Each window shows the simulated data.
TEST_F(WorkspaceTest, APreparedWorkspaceShowsTheSimulatedDataInEveryWindow) {
  std::ifstream prepared(ZRV_SCREENSHOTS_INI);
  ASSERT_TRUE(prepared.good());
  Prepare(std::string(std::istreambuf_iterator<char>(prepared), {}));
  Start();
  EXPECT_EQ(dialogsShown, 0);
  ASSERT_TRUE(form->Started());
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 3}));
  TGraphicChild* graphic = FirstView<TGraphicChild>();
  TAllanChild* allan = FirstView<TAllanChild>();
  TTextChild* grid = FirstView<TTextChild>();
  ASSERT_TRUE(graphic && allan && grid);

  // Before any value the Allan window shows its empty plot, not a blank.
  TTavro_AllanPlot& plot = *allan->Grafik();
  const TAllanArea& area = plot.Model().Area();
  const QImage empty = plot.GetImage();
  EXPECT_EQ(empty.pixel(area.Left + 10, area.Bottom - 5), qRgb(0, 0, 0))
      << "the bottom line of the empty plot";

  const auto allanPixels = [&] {
    return CountChannelPixels(plot.GetImage(),
                              QRect(QPoint(area.Left, area.Top), QPoint(area.Right, area.Bottom)),
                              *allan->Channels());
  };
  // The grid's first value cell holds an absolute frequency near 10 MHz,
  // drawn in dark text on its white cell.
  const auto gridValue = [&] {
    try {
      return std::stod(grid->Model().Cell(1, 1));
    } catch (const std::exception&) {
      return 0.0;
    }
  };
  EXPECT_TRUE(RunUntil([&] {
    return GraphicPixels(*graphic).Pixels > 50 && allanPixels().Channels >= 1 && gridValue() > 9.9e6;
  })) << "graphic "
      << GraphicPixels(*graphic).Pixels << " px, Allan " << allanPixels().Channels << " channels, grid '"
      << grid->Model().Cell(1, 1) << "'";
  EXPECT_NEAR(gridValue(), 1e7, 1.0);
  const QImage cells = grid->DataGrid()->grab().toImage();
  const QRect cell = grid->DataGrid()->CellRect(1, 1);
  int32_t dark = 0;
  for (int32_t x = cell.left(); x <= cell.right(); ++x)
    for (int32_t y = cell.top(); y <= cell.bottom(); ++y) dark += qGray(cells.pixel(x, y)) < 100 ? 1 : 0;
  EXPECT_GT(dark, 20) << "the value is drawn in its cell";
}

// A save that is not the closing one keeps the windows' numbers; the closing
// one packs them.
TEST_F(WorkspaceTest, ViewNumbersArePackedOnlyWhenClosing) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  std::vector<TChildEntry>& array = form->ChildArray();
  ASSERT_GE(array.size(), 3u);
  ASSERT_NE(array[1].Window, nullptr);
  delete array[1].Window;  // its entry empties itself
  EXPECT_EQ(array[1].Window, nullptr);
  const int32_t secondKind = array[2].Id;
  const std::size_t living = Kinds().size();
  QAction* save = form->FindMenuEntry("cmdSaveSettings");
  ASSERT_NE(save, nullptr);
  save->trigger();
  EXPECT_FALSE(settings->HasKey("View_1_Id"));
  EXPECT_EQ(settings->ReadInteger("View_2_Id", 0), secondKind);
  form->close();
  EXPECT_EQ(settings->ReadInteger("View_1_Id", 0), secondKind);
  EXPECT_EQ(settings->ReadInteger("ChildCount", 0), static_cast<int32_t>(living));
}

// The source's info window follows its menu actions, is saved with the
// workspace and takes the sync items that the display tick drains.
TEST_F(WorkspaceTest, SyncItemsReachTheInfoWindowAndTheViewsInOneTick) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  TInfoChild* info = form->GetInfoChild(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->objectName(), "InfoChild_0");
  EXPECT_TRUE(info->isVisible());
  EXPECT_EQ(form->GetInfoChild(1), nullptr);
  EXPECT_EQ(form->GetInfoChild(-1), nullptr);
  EXPECT_NE(form->FindMenuEntry("ShowInfoView_0"), nullptr);

  // The device stays quiet from here: only our items reach the windows.
  session->CloseDevice(true);
  QAction* syncEnable = form->Actions()->Find("ActionSyncEnable");
  ASSERT_NE(syncEnable, nullptr);
  syncEnable->setChecked(true);
  // A VKP difference plot keeps its own interval: show the phase.
  for (const TChildEntry& e : form->ChildArray())
    if (auto* graphic = dynamic_cast<TGraphicChild*>(e.Window)) graphic->SetGraphicMode(gmPhase);
  AddSync(CSyncMode, 0x102, 0, session.get());  // low byte: mode 2
  AddSync(CSyncRateIndex, 3, 10, session.get());
  AddSync(CSyncReSync, 0, 0, session.get());
  AddSync(CSyncOperatingMode, 0, 0, session.get());
  AddSync(99, 0, 0, session.get());
  AddSync(CSyncDevices, 0, 0, nullptr);
  AddSync(CSyncDevices, 0, 0, nullptr);
  form->UpdateRunningConnections();  // one last tick for the pending items
  QElapsedTimer waited;
  waited.start();
  while (form->DisplayTimer().isActive() && waited.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(form->DisplayTimer().isActive());
  EXPECT_EQ(SyncList()->Count(), 0);

  EXPECT_EQ(info->CurrentMode(), 2);
  EXPECT_FALSE(syncEnable->isChecked()) << "a re-sync unchecks the source's sync action";
  int graphics = 0;
  for (const TChildEntry& e : form->ChildArray()) {
    if (auto* graphic = dynamic_cast<TGraphicChild*>(e.Window)) {
      ++graphics;
      EXPECT_EQ(graphic->GetIntervalMs(), 10);
    }
  }
  EXPECT_GT(graphics, 0);

  form->close();
  EXPECT_EQ(form->GetInfoChild(0), nullptr) << "the closing save frees the info windows";
  EXPECT_TRUE(settings->HasKey("Info_0_Left"));
}

// A view that records what the display tick asks of it, and in what order,
// together with what the tick had done by then.
class TOrderChild : public TMDIChild {
 public:
  TOrderChild(int32_t tag, std::shared_ptr<TSessionItem> session)
      : TMDIChild(tag, std::move(session), nullptr, "TOrderChild") {}
  void DataReset() override { calls.push_back("sync reset"); }
  void UpdateDisplay() override {
    calls.push_back("redraw, " + std::to_string(SyncList()->Count()) + " items left");
  }
  std::vector<std::string> calls;
};

TEST_F(WorkspaceTest, TheTickDrainsTheSyncListBeforeTheViewsRedraw) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  session->CloseDevice(true);
  auto* child = TMDIChild::CreateChild<TOrderChild>(90, session);
  std::vector<TChildEntry>& array = form->ChildArray();
  array.push_back({});
  array.back().Window = child;
  array.back().Id = 1;
  AddSync(CSyncDataReset, 0, 0, session.get());
  AddSync(CSyncDataReset, 0, 0, session.get());
  form->UpdateRunningConnections();  // one last tick
  QElapsedTimer waited;
  waited.start();
  while (form->DisplayTimer().isActive() && waited.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(form->DisplayTimer().isActive());
  EXPECT_EQ(child->calls, (std::vector<std::string>{"sync reset", "sync reset", "redraw, 0 items left"}));
  array.back() = {};
  delete child;
}

// A view whose update fails on every tick.
class TFailingChild : public TMDIChild {
 public:
  TFailingChild(int32_t tag, std::shared_ptr<TSessionItem> session)
      : TMDIChild(tag, std::move(session), nullptr, "TFailingChild") {}
  void UpdateDisplay() override { throw std::runtime_error("broken view"); }
};

// A view that fails on every tick does not stall the views behind it; its
// failure is reported as code 51.
TEST_F(WorkspaceTest, AFailingViewDoesNotStallTheViewsBehindIt) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  session->CloseDevice(true);
  auto* failing = TMDIChild::CreateChild<TFailingChild>(90, session);
  auto* behind = TMDIChild::CreateChild<TOrderChild>(91, session);
  std::vector<TChildEntry>& array = form->ChildArray();
  for (TMDIChild* child : {static_cast<TMDIChild*>(failing), static_cast<TMDIChild*>(behind)}) {
    array.push_back({});
    array.back().Window = child;
    array.back().Id = 1;
  }
  form->UpdateRunningConnections();  // one last tick
  EXPECT_TRUE(RunUntil([&] { return !form->DisplayTimer().isActive(); }));
  EXPECT_FALSE(behind->calls.empty()) << "the view behind the failing one was updated";
  bool reported = false;
  for (const TMessageItem& item : form->MessageList().Items())
    reported |= item.Code == 51 && item.Text.find("Child.UpdateDisplay") != std::string::npos &&
                item.Text.find("broken view") != std::string::npos;
  EXPECT_TRUE(reported);
  array.pop_back();
  array.pop_back();
  delete behind;
  delete failing;
}

TEST(ConvertOldViewKindTest, MapsTheKindsOfOldSettingsFiles) {
  const int32_t expected[] = {1, 1, 1, 3, 3, 3, 3, 8, 9, 4, 7, 1, 1, 3, 6, 2, 5};
  for (int32_t old = 1; old <= 17; ++old) EXPECT_EQ(ConvertOldViewKind(old), expected[old - 1]) << old;
  for (int32_t kept : {-1, 0, 18, 100}) EXPECT_EQ(ConvertOldViewKind(kept), kept);
}

TEST(CheckScreenBoundsTest, KeepsTheMainWindowOnAMonitor) {
  const QRect left(0, 0, 1920, 1040);
  const QRect right(1920, 0, 1280, 1000);
  const std::vector<QRect> monitors{left, right};
  const QRect screen(0, 0, 3200, 1040);
  struct TCase {
    const char* what;
    QRect bounds;
    QRect expected;
  };
  const TCase cases[] = {
      {"fits the first monitor", QRect(100, 50, 800, 26), QRect(100, 50, 800, 26)},
      {"fits the second monitor", QRect(2000, 10, 800, 26), QRect(2000, 10, 800, 26)},
      // Across both monitors: the screen's work area holds it.
      {"spans the monitors", QRect(1800, 10, 400, 26), QRect(1800, 10, 400, 26)},
      {"monitor gone", QRect(5000, 2000, 800, 26), QRect(0, 0, 800, 26)},
      {"too wide for the screen", QRect(0, 0, 4000, 26), QRect(0, 0, 3200, 26)},
      {"above the screen", QRect(100, -30, 800, 26), QRect(100, 0, 800, 26)},
  };
  for (const TCase& c : cases) EXPECT_EQ(CheckScreenBounds(c.bounds, monitors, screen), c.expected) << c.what;

  // The 20-pixel margin at the right and bottom edge of the work area.
  const std::vector<QRect> none;
  const QRect area(0, 0, 1000, 800);
  EXPECT_EQ(CheckScreenBounds(QRect(980, 10, 10, 10), none, area).x(), 980);
  EXPECT_EQ(CheckScreenBounds(QRect(981, 10, 10, 10), none, area).x(), 0);
  EXPECT_EQ(CheckScreenBounds(QRect(10, 780, 10, 10), none, area).y(), 780);
  EXPECT_EQ(CheckScreenBounds(QRect(10, 781, 10, 10), none, area).y(), 0);
}

TEST_F(WorkspaceTest, TheLoggingIndicatorFollowsTheMainWindow) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  QWidget* indicator = reinterpret_cast<QWidget*>(form->LoggingIndicatorWindow());
  ASSERT_NE(indicator, nullptr);
  form->show();
  form->setGeometry(40, 30, 500, 26);
  QCoreApplication::processEvents();
  const QRect main = form->geometry();
  EXPECT_EQ(indicator->x() + indicator->width(), main.x() + main.width());
  EXPECT_GT(indicator->y(), main.y() + main.height() - 1);
  const QPoint before = indicator->pos();
  form->move(form->x() + 25, form->y());
  QCoreApplication::processEvents();
  const QRect moved = form->geometry();
  EXPECT_EQ(moved.x(), main.x() + 25);
  EXPECT_EQ(indicator->x() + indicator->width(), moved.x() + moved.width());
  EXPECT_EQ(indicator->pos(), before + QPoint(25, moved.y() - main.y()));
}

// Minimising the main window takes the view and info windows along;
// restoring it brings back those that were not minimised before.
TEST_F(WorkspaceTest, ViewsAndInfoWindowsFollowTheMainWindowsMinimiseAndRestore) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  form->show();
  std::vector<TMDIChild*> views;
  for (const TChildEntry& e : form->ChildArray())
    if (e.Window != nullptr) views.push_back(e.Window);
  ASSERT_GE(views.size(), 3u);
  TInfoChild* info = form->GetInfoChild(0);
  ASSERT_NE(info, nullptr);
  TMDIChild* ownMinimised = views[1];
  ownMinimised->showMinimized();

  form->setWindowState(Qt::WindowMinimized);
  for (TMDIChild* view : views) EXPECT_TRUE(view->isMinimized()) << view->windowTitle().toStdString();
  EXPECT_TRUE(info->isMinimized());

  form->setWindowState(Qt::WindowNoState);
  for (TMDIChild* view : views) {
    EXPECT_EQ(view->isMinimized(), view == ownMinimised) << view->windowTitle().toStdString();
    EXPECT_TRUE(view->isVisible());
  }
  EXPECT_FALSE(info->isMinimized());
  EXPECT_TRUE(info->isVisible());

  // Back from maximised the views were never taken along: a view minimised
  // in the meantime stays so.
  views[0]->showMinimized();
  form->setWindowState(Qt::WindowMaximized);
  form->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(views[0]->isMinimized());
  EXPECT_FALSE(views[2]->isMinimized());
}

// A peer notice of the source edited in the configuration dialog shows the
// device's text on the dialog; a hidden dialog is left alone.
TEST_F(WorkspaceTest, APeerNoticeRefreshesTheConfigurationDialogsDeviceLabel) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  TTavroSessionItem* counter = session->AsTavroSessionItem();
  ASSERT_NE(counter, nullptr);
  TFormConfigDevice* config = form->ConfigDeviceForm();
  config->InitSession(std::static_pointer_cast<TTavroSessionItem>(session));
  const auto notice = [&] {
    config->ShowDeviceText("stale");
    AddSync(CSyncPeer, 1, 0, session.get());
    form->UpdateRunningConnections();
    return RunUntil([] { return SyncList()->Count() == 0; });
  };
  ASSERT_TRUE(notice());
  EXPECT_EQ(config->DeviceText(), "stale") << "a hidden dialog edits nothing";
  config->show();
  ASSERT_TRUE(notice());
  EXPECT_EQ(config->DeviceText(), counter->GetDeviceVersionText());
  config->close();
}

// A version-4 settings file: view kinds of that time and the value grid's
// columns as single keys are converted, and the next start finds the same
// workspace in today's layout.
TEST_F(WorkspaceTest, AVersion4SettingsFileIsRestoredAndSavedInTodaysLayout) {
  Prepare(
      "INI_Version=4\nSessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=DemoData\n"
      "ChildCount=3\n"
      "View_1_Id=16\nView_1_Session=0\n"                                              // Allan window
      "View_2_Id=4\nView_2_Session=0\nView_2_Column_1=False\nView_2_Column_3=True\n"  // value grid
      "View_3_Id=12\nView_3_Session=0\n");                                            // graphic window
  Start();
  EXPECT_EQ(dialogsShown, 0);
  ASSERT_TRUE(form->Started());
  const std::vector<int32_t> kinds{2, 3, 1};
  EXPECT_EQ(Kinds(), kinds);
  TTextChild* grid = FirstView<TTextChild>();
  ASSERT_NE(grid, nullptr);
  const std::vector<bool> columns = grid->GetColumns();
  ASSERT_GE(columns.size(), 3u);
  EXPECT_FALSE(columns[0]);
  EXPECT_TRUE(columns[2]);

  End();
  Start();
  ASSERT_TRUE(form->Started());
  EXPECT_GE(settings->GetIniVersion(), 5);
  EXPECT_EQ(Kinds(), kinds) << "today's kinds are not converted again";
  grid = FirstView<TTextChild>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetColumns(), columns);
}

// The stored number and temperature options reach their menu actions at start.
TEST_F(WorkspaceTest, StoredOptionsAreCheckedInTheMenusAtStart) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  settings->SetDecSepWin(',');
  settings->SetTempUnit(1);
  End();
  Start();
  ASSERT_TRUE(form->Started());
  for (const char* name : {"OptionDecSepWinComma", "OptionTempUnitFahrenheit"}) {
    QAction* action = form->Actions()->Find(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_TRUE(action->isChecked()) << name;
  }
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, ',');
  EXPECT_EQ(settings->TempUnit(), 1);
}

// A saved profile becomes the settings file; loading it replaces the
// running workspace with the stored one; a missing file changes nothing.
TEST_F(WorkspaceTest, AProfileIsSavedAndLoadedBack) {
  Answer(true);
  Start();
  ASSERT_TRUE(form->Started());
  const std::vector<int32_t> kinds = Kinds();
  const std::string profile = dir.File("profile.ini");
  std::string chosen = profile;
  form->SetProfileFileChooser([&chosen](bool, const std::string&) { return chosen; });
  form->SaveSettingsProfi();
  EXPECT_EQ(settings->FileName(), profile);
  EXPECT_TRUE(std::filesystem::exists(profile));

  chosen = dir.File("missing.ini");
  form->LoadSettingsProfi();
  EXPECT_EQ(Kinds(), kinds);
  EXPECT_EQ(settings->FileName(), profile);

  chosen = profile;
  const std::shared_ptr<TSessionItem> before = GetSessionItem(0);
  form->LoadSettingsProfi();
  ASSERT_TRUE(form->Started());
  ASSERT_NE(GetSessionItem(0), nullptr);
  EXPECT_NE(GetSessionItem(0), before) << "the sessions are made anew from the profile";
  EXPECT_EQ(GetSessionItem(0)->GetOpenString(), "DemoData");
  EXPECT_EQ(Kinds(), kinds);
  EXPECT_NE(form->ReportThread(), nullptr);
  EXPECT_NE(form->GetInfoChild(0), nullptr);
}

}  // namespace
}  // namespace zrv
