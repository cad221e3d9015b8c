// Where the program's windows stand, on a main window built as the program
// builds it: after a first start, "&New Source...", each window of the Window
// menu and a restart, every frame (margins standing in for a window manager,
// which Qt's offscreen platform has not) lies in the work area below the main
// window's strip, stored places off the screen included; and the info, view
// and message windows stand still across restarts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "views/AllanWin.h"
#include "views/ChildWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/TextAllanWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

// Side margins no narrower than those Qt's offscreen platform keeps on the
// screen itself, or the platform would shift a window the rule put at the
// screen's edge.
constexpr TFrameMargins kFrame{2, 20, 2, 4};

class WindowPlacesTest : public testing::TProgramRunFixture {
 protected:
  void SetUp() override {
    TProgramRunFixture::SetUp();
    OverrideFrameMargins(kFrame);
    SetModalDialogRunner([this](QDialog& shown) { return Answer(shown); });
  }
  void TearDown() override {
    TProgramRunFixture::TearDown();
    OverrideFrameMargins(std::nullopt);
  }
  // The connection dialog chooses the simulator; the view dialogs take the
  // graphic mode or the text kind asked for.
  bool Answer(QDialog& shown) {
    if (auto* connection = dynamic_cast<TFormConnectionSettings*>(&shown)) {
      connection->ConnectionButton(8)->click();
      connection->DemoButton()->click();
      return connection->OkClick();
    }
    if (auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&shown)) {
      graphic->ClickMode(graphicMode);
      return true;
    }
    if (auto* text = dynamic_cast<TFormTextViewSelection*>(&shown)) {
      text->ClickRadio(text->rbADEV);
      text->ColumnsAllNone(true);
      text->SetAllanMode(1);
      return true;
    }
    return false;
  }
  void Prepare(const std::string& text) { std::ofstream(dir.File("ZRV_App.ini"), std::ios::trunc) << text; }
  void Click(const char* entry) {
    QAction* action = form->FindMenuEntry(entry);
    ASSERT_NE(action, nullptr) << entry;
    action->trigger();
  }

  // Every window of the program with a frame: the main window, the views
  // (the message window among them) and the info windows.
  std::vector<QWidget*> Windows() const {
    std::vector<QWidget*> out{form.get()};
    for (TMDIChild* view : form->ViewChildren()) out.push_back(view);
    for (int32_t i = 0; i < 8; ++i)
      if (TInfoChild* info = form->GetInfoChild(i)) out.push_back(info);
    return out;
  }
  void ExpectEveryFrameInPlace(const char* when) const {
    SCOPED_TRACE(when);
    const int32_t strip = StripBottom();
    EXPECT_EQ(strip, FrameRectOf(*form).bottom() + 1);
    for (QWidget* w : Windows()) {
      const QRect frame = FrameRectOf(*w);
      const std::string name = w->objectName().toStdString() + " " + w->windowTitle().toStdString();
      EXPECT_TRUE(WorkAreaOf(*w).contains(frame))
          << name << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
      if (w != form.get()) {
        EXPECT_GE(frame.top(), strip) << name;
      }
    }
  }
  // The stored places of the main, info, view and message windows, read from
  // the file the program left.
  std::map<std::string, std::string> StoredPlaces() const {
    static const std::regex kPlace(
        "^(Main|ViewMessage|Info_[0-9]+|View_[0-9]+)_(Left|Top|Width|Height)=(.*)$");
    std::map<std::string, std::string> places;
    std::ifstream file(dir.File("ZRV_App.ini"));
    std::smatch m;
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (std::regex_match(line, m, kPlace)) places[m[1].str() + "_" + m[2].str()] = m[3].str();
    }
    return places;
  }
  std::map<std::string, QRect> LivePlaces() const {
    std::map<std::string, QRect> places;
    for (QWidget* w : Windows()) places[w->objectName().toStdString()] = w->geometry();
    return places;
  }

  int32_t graphicMode = 1;
};

TEST_F(WindowPlacesTest, EveryWindowOfAStartANewSourceAndTheWindowMenuStandsInTheWorkAreaBelowTheStrip) {
  Start();
  ASSERT_TRUE(form->Started());
  ASSERT_NE(form->GetInfoChild(0), nullptr);
  ExpectEveryFrameInPlace("first start");
  // The message window leaves the info window in sight where the screen has
  // room for both side by side.
  TMessageChild* message = form->MessageWindow(false);
  ASSERT_NE(message, nullptr);
  const QRect messageFrame = FrameRectOf(*message);
  const QRect infoFrame = FrameRectOf(*form->GetInfoChild(0));
  const QRect area = WorkAreaOf(*message);
  if (messageFrame.width() + infoFrame.width() <= area.width()) {
    EXPECT_EQ(messageFrame.right() + 1, infoFrame.left());
  } else {
    EXPECT_EQ(messageFrame.left(), area.left());
  }

  const std::size_t before = form->ViewChildren().size();
  Click("cmdSourceNew");
  ASSERT_NE(form->GetInfoChild(1), nullptr);
  EXPECT_GT(form->ViewChildren().size(), before);
  ExpectEveryFrameInPlace("New Source");
  // The Allan views are offered once the new source's first values are in.
  ASSERT_TRUE(testing::ProcessEventsUntil([] {
    for (int32_t i = 0; i < 2; ++i) {
      const std::shared_ptr<TSessionItem> s = GetSessionItem(i);
      const TTavroSessionItem* counter = s ? s->AsTavroSessionItem() : nullptr;
      if (counter == nullptr || !counter->HasQMJ()) return false;
    }
    return true;
  }));
  ExpectEveryFrameInPlace("first values");

  graphicMode = 1;
  Click("cmdGraphic");
  ExpectEveryFrameInPlace("graphic window");
  graphicMode = 10;
  Click("cmdGraphic");
  ExpectEveryFrameInPlace("Allan window");
  Click("cmdText");
  ExpectEveryFrameInPlace("Allan table");
  bool allan = false, table = false;
  for (TMDIChild* view : form->ViewChildren()) {
    allan |= dynamic_cast<TAllanChild*>(view) != nullptr;
    table |= dynamic_cast<TTextAllanChild*>(view) != nullptr;
  }
  EXPECT_TRUE(allan && table);

  End();
  Start();
  ExpectEveryFrameInPlace("restart");
}

TEST_F(WindowPlacesTest, StoredPlacesOffTheScreenOrUnderTheStripAreBroughtBack) {
  Prepare(
      "SessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=DemoData\n"
      "Main_DefaultSettings=False\nMain_Left=0\nMain_Top=0\nMain_Width=500\nMain_Height=26\n"
      "Info_0_Left=-400\nInfo_0_Top=-90\n"
      "ViewMessage_DefaultSettings=False\nViewMessage_Left=5000\nViewMessage_Top=10\n"
      "ViewMessage_Width=300\nViewMessage_Height=200\n"
      "ChildCount=2\n"
      "View_1_Id=1\nView_1_Session=0\nView_1_DefaultSettings=False\nView_1_Left=40\nView_1_Top=0\n"
      "View_1_Width=300\nView_1_Height=200\n"
      "View_2_Id=3\nView_2_Session=0\nView_2_DefaultSettings=False\nView_2_Left=100\nView_2_Top=-3000\n"
      "View_2_Width=300\nView_2_Height=5000\n");
  Start();
  ASSERT_TRUE(form->Started());
  ASSERT_EQ(form->ViewChildren().size(), 3u);
  ExpectEveryFrameInPlace("stored places");
}

TEST_F(WindowPlacesTest, InfoViewAndMessageWindowsStandStillAcrossRestarts) {
  Start();
  ASSERT_TRUE(form->Started());
  // An operator's own places, inside the work area below the strip.
  const QRect area = WorkAreaOf(*form);
  form->GetInfoChild(0)->move(area.x() + 200, StripBottom() + 60);
  form->ViewChildren().back()->move(area.x() + 30, StripBottom() + 90);
  End();
  const std::map<std::string, std::string> stored = StoredPlaces();
  ASSERT_TRUE(stored.count("Info_0_Top") && stored.count("View_1_Top") && stored.count("ViewMessage_Top"));
  std::map<std::string, QRect> live;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("restart " + std::to_string(run));
    Start();
    ASSERT_TRUE(form->Started());
    if (run == 1) {
      live = LivePlaces();
    } else {
      EXPECT_EQ(LivePlaces(), live);
    }
    ExpectEveryFrameInPlace("restart");
    End();
    EXPECT_EQ(StoredPlaces(), stored);
  }
}

// The same first start on a full-HD work area, where the default layout has
// room: no two windows stand over each other, the message window included
// (it gives up width to the value grids); a new source's windows stand
// beside one another; two windows from the Window menu do not land on the
// same spot; and the logging indicator covers no window's title bar.
class WindowPlacesWideTest : public WindowPlacesTest {
 protected:
  void SetUp() override {
    WindowPlacesTest::SetUp();
    OverrideWorkArea(QRect(0, 0, 1920, 1080));
  }
  void TearDown() override {
    WindowPlacesTest::TearDown();
    OverrideWorkArea(std::nullopt);
  }
  static std::string Name(const QWidget& w) {
    const QRect f = FrameRectOf(w);
    return w.objectName().toStdString() + " '" + w.windowTitle().toStdString() + "' " +
           std::to_string(f.x()) + "," + std::to_string(f.y()) + " " + std::to_string(f.width()) + "x" +
           std::to_string(f.height());
  }
  static void ExpectApart(const std::vector<QWidget*>& windows, const char* when) {
    SCOPED_TRACE(when);
    for (std::size_t i = 0; i < windows.size(); ++i)
      for (std::size_t j = i + 1; j < windows.size(); ++j)
        EXPECT_FALSE(FrameRectOf(*windows[i]).intersects(FrameRectOf(*windows[j])))
            << Name(*windows[i]) << " and " << Name(*windows[j]);
  }
  // No frame's title bar under the indicator's widest place.
  void ExpectNoTitleBarUnderTheIndicator(const char* when) const {
    SCOPED_TRACE(when);
    const QRect indicator = PlaceObstacle();
    ASSERT_FALSE(indicator.isEmpty());
    const QWidget* shown = form->LoggingIndicatorWindow();
    if (shown != nullptr && shown->isVisible()) {
      EXPECT_TRUE(indicator.contains(shown->geometry()));
    }
    for (QWidget* w : Windows()) {
      if (w == form.get() || !w->isVisible()) continue;
      const QRect frame = FrameRectOf(*w);
      const QRect titleBar(frame.x(), frame.y(), frame.width(), kFrame.Top);
      EXPECT_FALSE(titleBar.intersects(indicator)) << Name(*w);
    }
  }
};

TEST_F(WindowPlacesWideTest, NoTwoWindowsOfAFirstStartANewSourceOrTheWindowMenuStandOnEachOther) {
  Start();
  ASSERT_TRUE(form->Started());
  // The message window shown, as with the first message.
  Click("cmdMessages");
  std::vector<QWidget*> first;
  for (QWidget* w : Windows())
    if (w != form.get() && w->isVisible()) first.push_back(w);
  ASSERT_GE(first.size(), 6u) << "four views, the message and the info window";
  ExpectApart(first, "first start");
  ExpectEveryFrameInPlace("first start");

  const std::size_t before = form->ViewChildren().size();
  Click("cmdSourceNew");
  ASSERT_NE(form->GetInfoChild(1), nullptr);
  std::vector<QWidget*> added;
  for (std::size_t i = before; i < form->ViewChildren().size(); ++i) added.push_back(form->ViewChildren()[i]);
  ASSERT_EQ(added.size(), 4u);
  ExpectApart(added, "New Source");
  ExpectEveryFrameInPlace("New Source");

  graphicMode = 1;
  Click("cmdGraphic");
  Click("cmdGraphic");
  const std::vector<TMDIChild*> views = form->ViewChildren();
  ASSERT_EQ(views.size(), before + 4 + 2);
  const QRect one = views[views.size() - 2]->geometry();
  const QRect two = views.back()->geometry();
  EXPECT_NE(one.topLeft(), two.topLeft()) << "the second window on the first";
  EXPECT_TRUE(std::abs(one.x() - two.x()) >= 20 || std::abs(one.y() - two.y()) >= 20);
  for (std::size_t i = 0; i + 2 < views.size(); ++i) {
    EXPECT_NE(views[i]->geometry().topLeft(), one.topLeft()) << Name(*views[i]);
    EXPECT_NE(views[i]->geometry().topLeft(), two.topLeft()) << Name(*views[i]);
  }
  ExpectEveryFrameInPlace("Window menu");
}

// The operator's journey of the issue: a first start, a graphic window from
// the Window menu, then a second source from "&New Source...". The default
// places are the same for every source and every window of a kind; each new
// window that would cover one already shown goes beside them. The work area
// has room for all of them (a full-HD one has not: there the last windows
// cover least, which scripts/xvfb-geometry checks).
TEST_F(WindowPlacesWideTest, ASecondSourceAndTheWindowMenuCoverNoWindowShownBefore) {
  OverrideWorkArea(QRect(0, 0, 2560, 1440));
  Start();
  ASSERT_TRUE(form->Started());
  Click("cmdMessages");
  const auto shown = [this] {
    std::vector<QWidget*> out;
    for (QWidget* w : Windows())
      if (w != form.get() && w->isVisible()) out.push_back(w);
    return out;
  };
  const auto expectCoversNone = [](const std::vector<QWidget*>& added, const std::vector<QWidget*>& before,
                                   const char* when) {
    SCOPED_TRACE(when);
    for (QWidget* a : added)
      for (QWidget* b : before)
        EXPECT_FALSE(FrameRectOf(*a).intersects(FrameRectOf(*b))) << Name(*a) << " covers " << Name(*b);
  };
  const auto addedSince = [&shown](const std::vector<QWidget*>& before) {
    std::vector<QWidget*> added;
    for (QWidget* w : shown())
      if (std::find(before.begin(), before.end(), w) == before.end()) added.push_back(w);
    return added;
  };

  std::vector<QWidget*> before = shown();
  graphicMode = 1;
  Click("cmdGraphic");
  std::vector<QWidget*> added = addedSince(before);
  ASSERT_EQ(added.size(), 1u);
  expectCoversNone(added, before, "Window menu");

  before = shown();
  Click("cmdSourceNew");
  ASSERT_NE(form->GetInfoChild(1), nullptr);
  added = addedSince(before);
  ASSERT_EQ(added.size(), 5u) << "four views and the info window of B";
  expectCoversNone(added, before, "New Source");
  ExpectApart(added, "New Source");
  ExpectEveryFrameInPlace("New Source");
}

// A window manager may keep a window where it mapped it and not follow a
// move the program asks for right after (openbox under load kept a Window
// menu graphic at the strip, over the first start's windows, or shifted it
// by two pixels onto the window above; after a restart, a view at its
// default place instead of its stored one). Windows from the Window menu, a
// new source's windows and the views of a restart are shown where they
// stay: no move after the show.
TEST_F(WindowPlacesWideTest, NewAndRestoredViewsAreShownWhereTheyStay) {
  class TShownAt : public QObject {
   public:
    std::map<QWidget*, QRect> At;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show)
        if (auto* view = dynamic_cast<TMDIChild*>(watched); view != nullptr && !At.count(view))
          At[view] = view->geometry();
      return false;
    }
  };
  Start();
  ASSERT_TRUE(form->Started());
  Click("cmdMessages");
  TShownAt shown;
  qApp->installEventFilter(&shown);
  const std::size_t before = form->ViewChildren().size();
  graphicMode = 1;
  Click("cmdGraphic");
  Click("cmdGraphic");
  Click("cmdText");
  Click("cmdSourceNew");
  qApp->removeEventFilter(&shown);
  const auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  const std::vector<TMDIChild*> views = form->ViewChildren();
  ASSERT_EQ(views.size(), before + 3 + 4) << "two graphics, an Allan table and the new source's four";
  for (std::size_t i = before; i < views.size(); ++i) {
    ASSERT_TRUE(shown.At.count(views[i])) << Name(*views[i]);
    EXPECT_EQ(text(shown.At[views[i]]), text(views[i]->geometry())) << Name(*views[i]);
  }
  ExpectEveryFrameInPlace("Window menu and New Source");

  // A restart shows each view at its stored place.
  End();
  shown.At.clear();
  qApp->installEventFilter(&shown);
  Start();
  qApp->removeEventFilter(&shown);
  ASSERT_TRUE(form->Started());
  std::size_t restored = 0;
  for (TMDIChild* view : form->ViewChildren()) {
    if (dynamic_cast<TMessageChild*>(view) != nullptr) continue;
    ++restored;
    ASSERT_TRUE(shown.At.count(view)) << Name(*view);
    EXPECT_EQ(text(shown.At[view]), text(view->geometry())) << Name(*view);
  }
  EXPECT_EQ(restored, views.size() - 1) << "every view but the message window";
}

// Places that are numbers but no place (a damaged file): the workspace comes
// back in the first start's layout, each window where the first start put
// it, the main window as wide as the work area.
TEST_F(WindowPlacesWideTest, DamagedPlacesGiveTheFirstStartsLayout) {
  Start();
  ASSERT_TRUE(form->Started());
  Click("cmdMessages");
  std::map<std::string, QRect> first;
  for (QWidget* w : Windows()) first[w->objectName().toStdString()] = FrameRectOf(*w);
  ASSERT_EQ(first.size(), 7u) << "main, four views, message and info window";
  End();
  std::string saved;
  {
    std::ifstream file(dir.File("ZRV_App.ini"));
    saved.assign(std::istreambuf_iterator<char>(file), {});
  }
  static const std::regex kPlace(
      "(^|\\n)((Main|ViewMessage|Info_[0-9]+|View_[0-9]+)_(Left|Top|Width|Height))=[^\\r\\n]*");
  for (const char* value : {"-2147483648", "2147483647", "-40000"}) {
    SCOPED_TRACE(value);
    Prepare(std::regex_replace(saved, kPlace, std::string("$1$2=") + value));
    Start();
    ASSERT_TRUE(form->Started());
    std::map<std::string, QRect> now;
    for (QWidget* w : Windows()) now[w->objectName().toStdString()] = FrameRectOf(*w);
    for (const auto& [name, frame] : first) {
      ASSERT_TRUE(now.count(name)) << name;
      EXPECT_EQ(now[name], frame) << name;
    }
    EXPECT_EQ(FrameRectOf(*form).width(), WorkAreaOf(*form).width());
    End();
  }
}

TEST_F(WindowPlacesWideTest, TheLoggingIndicatorCoversNoTitleBar) {
  Start();
  ASSERT_TRUE(form->Started());
  Click("cmdSourceNew");
  ASSERT_NE(form->GetInfoChild(1), nullptr);
  // The indicator shows "Logging" for a log of source A.
  auto def = std::make_unique<TLogDefinition>();
  TLogEnabledMatrix enabled{};
  enabled[0][0] = true;
  def->AddSimple(
      std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, TLogStringClass::Standard, enabled));
  def->FileName = dir.File("Logs/a.txt");
  def->Enabled = true;
  form->MultiSampler()->BaseAddDefinition(std::move(def));
  ASSERT_TRUE(testing::ProcessEventsUntil([this] {
    const QWidget* indicator = form->LoggingIndicatorWindow();
    return indicator != nullptr && indicator->isVisible();
  }));
  ExpectNoTitleBarUnderTheIndicator("first start and New Source");
  End();
  Start();
  ASSERT_TRUE(form->Started());
  ExpectNoTitleBarUnderTheIndicator("restart");
}

// Places and sizes in a damaged settings file: each row's value written into
// every stored place of the main, info, message and view windows. None may
// reach any arithmetic unchecked (UBSan stops the test at a wrapped sum);
// every window stands in the work area below the strip.
TEST_F(WindowPlacesTest, CorruptStoredPlacesAreReplacedByDefaults) {
  const char* const values[] = {"-2147483648", "2147483647", "-40000", "0"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    std::string ini =
        "SessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=DemoData\nMain_DefaultSettings=False\n"
        "ViewMessage_DefaultSettings=False\nChildCount=1\nView_1_Id=1\nView_1_Session=0\n"
        "View_1_DefaultSettings=False\n";
    for (const char* window : {"Main_", "Info_0_", "ViewMessage_", "View_1_"})
      for (const char* key : {"Left", "Top", "Width", "Height"})
        ini += std::string(window) + key + "=" + value + "\n";
    Prepare(ini);
    Start();
    ASSERT_TRUE(form->Started());
    ASSERT_NE(form->GetInfoChild(0), nullptr);
    ASSERT_EQ(form->ViewChildren().size(), 2u);
    ExpectEveryFrameInPlace("corrupt stored places");
    for (QWidget* w : Windows()) {
      EXPECT_GE(w->width(), 1);
      EXPECT_GE(w->height(), 1);
    }
    End();
  }
}

}  // namespace
}  // namespace zrv
