// The whole program on Qt's offscreen platform, as an operator runs it: it is
// started once with the simulator (as a new user does), its settings file is
// set to "DemoData" counters at 1 ms x 24 channels, and a second start runs
// the event loop for a few seconds. Three runs:
// - one counter with its default windows (value grid, VKP, two graphics);
// - eight counters, each with its default windows and an Allan window;
// - eight counters and 20 graphic windows over them.
// Each prints the time of each display tick (from the timer event to the end
// of the tick's slot), the GUI thread's CPU time, the whole process's CPU
// time and its wake-ups (voluntary context switches of all its threads) per
// second and source, beside the plain loop (PlainLoop.h) for the same
// sources in the same run. Goals: one counter at most 3 % of a core, eight
// at most 25 %, at most 100 wake-ups per second per source, the tick's p95
// under 20 ms. An argument "one", "eight" or "graphics" runs that one alone;
// "--quiet-logs" runs with the diagnostic logs off (main debug log, the
// sources' logs, their report and low-level lines), which by default write
// every report and frame as a line of their own.
// "--nice=R,G,O" sets, once the program runs, the nice value of the report
// thread (R), of the GUI thread (G) and of every other thread (O) ("-" keeps
// what the program chose), so that priority choices can be compared in one
// build; each run also prints what the report thread and the GUI thread got
// (CPU, time runnable but waiting for a core) and the receive-buffer
// overflows of the sources (each one a loss of reports).
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../PlainLoop.h"
#include "../ProcessLoad.h"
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
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sessions.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv {
namespace {

constexpr int32_t kGraphicKind = 1;
constexpr int32_t kAllanKind = 2;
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

// What a run sets up.
struct TRunKind {
  const char* Name;
  int32_t Sources;
  bool DefaultWindows;  // each source with the first start's windows
  bool AllanWindow;     // and an Allan window
  int32_t Graphics;     // else this many graphic windows over the sources
};

bool g_quietLogs = false;

// The nice values of --nice; kKeep leaves the program's own.
constexpr int32_t kKeep = 100;
struct TNiceChoice {
  int32_t Report = kKeep;
  int32_t Gui = kKeep;
  int32_t Others = kKeep;
};
TNiceChoice g_nice;

int32_t NiceOf(int32_t tid) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : kKeep;
}

void SetNice(int32_t reportTid) {
  const int32_t gui = bench::CurrentTid();
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const int32_t tid = std::stoi(task.path().filename().string());
    const int32_t nice = tid == reportTid ? g_nice.Report : tid == gui ? g_nice.Gui : g_nice.Others;
    if (nice != kKeep && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0)
      std::fprintf(stderr, "nice %d for thread %d refused\n", nice, tid);
  }
}

// A thread's schedstat: ns on a core, ns runnable but waiting for one.
struct TSched {
  double RunMs = 0;
  double WaitMs = 0;
};
TSched SchedOf(int32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  int64_t run = 0, wait = 0;
  in >> run >> wait;
  return {static_cast<double>(run) / 1e6, static_cast<double>(wait) / 1e6};
}

int32_t ReceiveOverflows(int32_t sources) {
  int32_t n = 0;
  for (int32_t s = 0; s < sources; ++s) {
    auto* counter = dynamic_cast<TTavroSessionItem*>(GetSessionItem(s).get());
    if (counter == nullptr) continue;
    TTavro_Statistics statistics;
    counter->GetStatistics(statistics);
    n += statistics.ReceiveBuffer.Overflows;
  }
  return n;
}

void PutView(std::ofstream& out, int32_t n, int32_t kind, int32_t session) {
  const std::string prefix = "View_" + std::to_string(n) + "_";
  out << prefix << "Id=" << kind << "\n"
      << prefix << "Session=" << session << "\n"
      << prefix << "SessionCopy=0\n"
      << prefix << "SecondSession=-1\n"
      << prefix << "Left=" << 20 * n << "\n"
      << prefix << "Top=" << 20 * n << "\n"
      << prefix << "Width=640\n"
      << prefix << "Height=400\n";
}

// Copies of the first start's source at all 24 channels ("DemoChannels" 0)
// and 1 ms (rate index 0), with the windows of the run.
int32_t Widen(const std::string& file, const TRunKind& run) {
  std::ifstream in(file);
  std::vector<std::string> kept;
  std::vector<std::string> session;
  std::vector<std::vector<std::string>> views;  // the first start's windows, keys after "View_<n>_"
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Session_0_", 0) == 0) {
      const std::string rest = line.substr(10);
      if (rest.rfind("DemoChannels=", 0) == 0 || rest.rfind("DemoRate=", 0) == 0) continue;
      if (g_quietLogs && rest.rfind("Debug_", 0) == 0) continue;
      session.push_back(rest);
    } else if (line.rfind("View_", 0) == 0) {
      const std::size_t bar = line.find('_', 5);
      const int32_t n = std::stoi(line.substr(5, bar - 5));
      if (n >= 1) {
        if (static_cast<std::size_t>(n) > views.size()) views.resize(static_cast<std::size_t>(n));
        views[static_cast<std::size_t>(n - 1)].push_back(line.substr(bar + 1));
      }
    } else if (line.rfind("Session_", 0) == 0 || line.rfind("SessionCount=", 0) == 0 ||
               line.rfind("ChildCount=", 0) == 0 || (g_quietLogs && line.rfind("Debug_LogMain=", 0) == 0)) {
      continue;
    } else {
      kept.push_back(line);
    }
  }
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& l : kept) out << l << "\n";
  out << "SessionCount=" << run.Sources << "\n";
  for (int32_t s = 0; s < run.Sources; ++s) {
    const std::string prefix = "Session_" + std::to_string(s) + "_";
    for (const std::string& l : session) out << prefix << l << "\n";
    out << prefix << "DemoChannels=0\n" << prefix << "DemoRate=0\n";
    if (g_quietLogs)
      out << prefix << "Debug_Log=0\n"
          << prefix << "Debug_Report=0\n"
          << prefix << "Debug_LowLevel=0\n"
          << prefix << "Debug_Stream=0\n";
  }
  int32_t n = 0;
  if (run.DefaultWindows) {
    for (int32_t s = 0; s < run.Sources; ++s) {
      for (const std::vector<std::string>& view : views) {
        if (view.empty()) continue;
        const std::string prefix = "View_" + std::to_string(++n) + "_";
        for (const std::string& key : view) {
          if (key.rfind("Session=", 0) == 0)
            out << prefix << "Session=" << s << "\n";
          else
            out << prefix << key << "\n";
        }
      }
      if (run.AllanWindow) PutView(out, ++n, kAllanKind, s);
    }
  } else {
    for (int32_t g = 0; g < run.Graphics; ++g) PutView(out, ++n, kGraphicKind, g % run.Sources);
  }
  out << "ChildCount=" << n << "\n";
  if (g_quietLogs) out << "Debug_LogMain=0\n";
  return n;
}

int Run(const TRunKind& run) {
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
  const int32_t wanted = Widen(file, run);

  int result = 0;
  {
    Program program(file);
    int32_t open = 0;
    for (int32_t s = 0; s < run.Sources; ++s)
      if (auto session = GetSessionItem(s); session && session->IsOpened()) ++open;
    int32_t windows = 0;
    for (const TChildEntry& e : program.form->ChildArray())
      if (e.Window != nullptr && e.Id != 8) ++windows;  // the message window aside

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
    // The report thread has run its start (and asked for its priority)
    // before its nice value is set from here.
    TZRV_ReportThread* const reportThread = program.form->ReportThread();
    while (reportThread != nullptr && reportThread->Priority() == TPriorityState::Unasked)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    const int32_t reportTid = reportThread != nullptr ? reportThread->Tid() : 0;
    const int32_t guiTid = bench::CurrentTid();
    SetNice(reportTid);
    QElapsedTimer wall;
    runFor(kWarmUpMs);
    clock.recording = true;
    const TSched report0 = SchedOf(reportTid);
    const TSched gui0 = SchedOf(guiTid);
    const int32_t overflows0 = ReceiveOverflows(run.Sources);
    const double cpu0 = ThreadCpuMs();
    const auto byThread0 = bench::WakeupsByThread();
    const bench::TProcessLoad load0 = bench::TProcessLoad::Now();
    wall.start();
    runFor(kRunMs);
    const bench::TProcessLoad load1 = bench::TProcessLoad::Now();
    const double cpu = ThreadCpuMs() - cpu0;
    const double elapsed = static_cast<double>(wall.elapsed());
    const auto byThread1 = bench::WakeupsByThread();
    const TSched report1 = SchedOf(reportTid);
    const TSched gui1 = SchedOf(guiTid);
    const int32_t overflows = ReceiveOverflows(run.Sources) - overflows0;
    const bench::TLoadSpan span = bench::Between(load0, load1);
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
    std::printf("== %s%s\n", run.Name, g_quietLogs ? " (diagnostic logs off)" : "");
    std::printf("sources open: %d of %d (24 channels, 1 ms), windows: %d of %d\n", open, run.Sources, windows,
                wanted);
    std::printf("ticks: %zu in %.0f ms\n", t.size(), elapsed);
    if (!t.empty())
      std::printf("tick ms: mean %.3f  median %.3f  p95 %.3f  max %.3f\n",
                  sum / static_cast<double>(t.size()), at(0.5), at(0.95), t.back());
    std::printf("GUI thread CPU: %.0f ms over %.0f ms = %.1f %% of one core\n", cpu, elapsed,
                100.0 * cpu / elapsed);
    const double plain = bench::PlainLoopUsPerReport();
    std::printf("process CPU: %.1f %% of one core (plain loop for the same reports: %.2f %%)\n",
                100.0 * span.CoreShare, 100.0 * plain * 1000.0 * run.Sources / 1e6);
    std::printf("process wake-ups: %.0f per second = %.0f per second and source\n", span.WakeupsPerS,
                span.WakeupsPerS / run.Sources);
    std::printf("report thread (nice %d): on a core %.1f %%, waiting for one %.1f %% of the time\n",
                NiceOf(reportTid), 100.0 * (report1.RunMs - report0.RunMs) / elapsed,
                100.0 * (report1.WaitMs - report0.WaitMs) / elapsed);
    std::printf("GUI thread (nice %d): on a core %.1f %%, waiting for one %.1f %% of the time\n",
                NiceOf(guiTid), 100.0 * (gui1.RunMs - gui0.RunMs) / elapsed,
                100.0 * (gui1.WaitMs - gui0.WaitMs) / elapsed);
    std::printf("receive-buffer overflows: %d\n", overflows);
    bench::PrintWakeupsByThread(byThread0, byThread1, span.WallS);
    if (open != run.Sources || windows != wanted || t.empty()) result = 1;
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
  const zrv::TRunKind runs[] = {
      {"one", 1, true, false, 0}, {"eight", 8, true, true, 0}, {"graphics", 8, false, false, 20}};
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet-logs") {
      zrv::g_quietLogs = true;
    } else if (arg.rfind("--nice=", 0) == 0) {
      // R,G,O; "-" keeps the program's choice.
      std::istringstream in(arg.substr(7));
      std::string part;
      int32_t* const fields[] = {&zrv::g_nice.Report, &zrv::g_nice.Gui, &zrv::g_nice.Others};
      for (int32_t* field : fields)
        if (std::getline(in, part, ',') && part != "-") *field = std::stoi(part);
    } else {
      only = arg;
    }
  }
  int result = 0;
  for (const zrv::TRunKind& run : runs) {
    if (!only.empty() && only != run.Name) continue;
    result |= zrv::Run(run);
    std::fflush(stdout);
  }
  return result;
}
