// The main window's display tick with 8 "DemoData" counters at 1 ms x 24
// channels and 20 graphic windows open, on Qt's offscreen platform: the
// program is started once with the simulator (as a new user does), its
// settings file is widened to 8 sources and 20 windows, and a second start
// runs the event loop for a few seconds. It prints the time of each tick
// (from the timer event to the end of the tick's slot) and the GUI thread's
// CPU time over the wall time. Goal: the tick well under 20 ms and the GUI
// thread under a quarter of one core.
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/ConnectionForm.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv {
namespace {

constexpr int32_t kSources = 8;
constexpr int32_t kWindows = 20;
constexpr int32_t kGraphicKind = 1;
constexpr int32_t kRunMs = 8000;
constexpr int32_t kWarmUpMs = 2000;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times one tick: from the timer event (before the tick's slot) to a slot
// connected after it.
class TickClock : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) started.start();
    return false;
  }
  void Done() {
    if (started.isValid() && recording) ticks.push_back(static_cast<double>(started.nsecsElapsed()) / 1e6);
  }
  QElapsedTimer started;
  bool recording = false;
  std::vector<double> ticks;
};

struct Program {
  explicit Program(const std::string& file) {
    settings = std::make_shared<TZRVSettings>(file);
    settings->SetAutoSaveSettings(true);
    SetZRVSettings(settings);
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), {}, {}});
    CreateAppForms(*form);
    form->FormCreate();
    form->LosGehts();
  }
  ~Program() {
    SetModalDialogRunner(nullptr);
    if (form && !form->Closing()) form->close();
    ClearAppForms();
    form.reset();
    Gathera_Finalize();
    SetZRVSettings(nullptr);
  }
  std::shared_ptr<TZRVSettings> settings;
  std::unique_ptr<TMainForm> form;
};

// 8 copies of the first start's source at all 24 channels ("DemoChannels"
// 0) and 1 ms (rate index 0), and 20
// graphic windows over them.
void Widen(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> kept;
  std::vector<std::string> session;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Session_0_", 0) == 0) {
      const std::string rest = line.substr(10);
      if (rest.rfind("DemoChannels=", 0) == 0 || rest.rfind("DemoRate=", 0) == 0) continue;
      session.push_back(rest);
    } else if (line.rfind("Session_", 0) == 0 || line.rfind("View_", 0) == 0 ||
               line.rfind("SessionCount=", 0) == 0 || line.rfind("ChildCount=", 0) == 0) {
      continue;
    } else {
      kept.push_back(line);
    }
  }
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& l : kept) out << l << "\n";
  out << "SessionCount=" << kSources << "\n";
  for (int32_t s = 0; s < kSources; ++s) {
    const std::string prefix = "Session_" + std::to_string(s) + "_";
    for (const std::string& l : session) out << prefix << l << "\n";
    out << prefix << "DemoChannels=0\n" << prefix << "DemoRate=0\n";
  }
  out << "ChildCount=" << kWindows << "\n";
  for (int32_t n = 1; n <= kWindows; ++n) {
    const std::string prefix = "View_" + std::to_string(n) + "_";
    out << prefix << "Id=" << kGraphicKind << "\n"
        << prefix << "Session=" << (n - 1) % kSources << "\n"
        << prefix << "SessionCopy=0\n"
        << prefix << "SecondSession=-1\n"
        << prefix << "Left=" << 20 * n << "\n"
        << prefix << "Top=" << 20 * n << "\n"
        << prefix << "Width=640\n"
        << prefix << "Height=400\n";
  }
}

int Run() {
  (void)GetClock();
  Gathera_Finalize();
  RegisterTransportDevices(SourceDeviceRegistry());
  auto debug = std::make_shared<TDebugConf>("");
  debug->ReadFlags();
  debug->SetLogId(CreateLogger());
  SetDebugConf(debug);
  TNonInteractiveMessageBoxes boxes;
  SetMessageBoxes(&boxes);

  QTemporaryDir dir;
  const std::string file = dir.filePath("ZRV_App.ini").toStdString();
  {
    SetModalDialogRunner([](QDialog& shown) {
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (dialog == nullptr) return false;
      dialog->ConnectionButton(8)->click();
      dialog->DemoButton()->click();
      return dialog->OkClick();
    });
    Program first(file);
    if (!first.form->Started()) {
      std::fprintf(stderr, "the first start with the simulator failed\n");
      return 1;
    }
  }
  Widen(file);

  int result = 0;
  {
    Program program(file);
    int32_t open = 0;
    for (int32_t s = 0; s < kSources; ++s)
      if (auto session = GetSessionItem(s); session && session->IsOpened()) ++open;
    int32_t windows = 0;
    for (const TChildEntry& e : program.form->ChildArray())
      if (e.Window != nullptr && e.Id == kGraphicKind) ++windows;

    TickClock clock;
    QTimer& timer = program.form->DisplayTimer();
    timer.installEventFilter(&clock);
    QObject::connect(&timer, &QTimer::timeout, &clock, [&clock] { clock.Done(); });

    // A real event loop: the GUI thread sleeps between events as in the program.
    const auto runFor = [](int32_t ms) {
      QEventLoop loop;
      QTimer::singleShot(ms, &loop, &QEventLoop::quit);
      loop.exec();
    };
    QElapsedTimer wall;
    runFor(kWarmUpMs);
    clock.recording = true;
    const double cpu0 = ThreadCpuMs();
    wall.start();
    runFor(kRunMs);
    const double cpu = ThreadCpuMs() - cpu0;
    const double elapsed = static_cast<double>(wall.elapsed());
    clock.recording = false;

    std::vector<double> t = clock.ticks;
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double v : t) sum += v;
    const auto at = [&t](double q) {
      return t.empty()
                 ? 0.0
                 : t[std::min(t.size() - 1, static_cast<std::size_t>(q * static_cast<double>(t.size())))];
    };
    std::printf("sources open: %d of %d (24 channels, 1 ms), graphic windows: %d\n", open, kSources, windows);
    std::printf("ticks: %zu in %.0f ms\n", t.size(), elapsed);
    if (!t.empty())
      std::printf("tick ms: mean %.3f  median %.3f  p95 %.3f  max %.3f\n",
                  sum / static_cast<double>(t.size()), at(0.5), at(0.95), t.back());
    std::printf("GUI thread CPU: %.0f ms over %.0f ms = %.1f %% of one core\n", cpu, elapsed,
                100.0 * cpu / elapsed);
    if (open != kSources || windows != kWindows || t.empty()) result = 1;
  }
  SetMessageBoxes(nullptr);
  SetDebugConf(nullptr);
  return result;
}

}  // namespace
}  // namespace zrv

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return zrv::Run();
}
