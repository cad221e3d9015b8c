#include "app/ZRV_App_64.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/AppForms.h"
#include "app/AppMessageBoxes.h"
#include "app/Main.h"
#include "app/QtThreadPoolUnderTsan.h"
#include "app/SignalPipe.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/LabJack_Library.h"
#include "sessions/RegisterSensorDevices.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/UsbBackend.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

constexpr const char* kAppName = TMainForm::kAppName;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// base, else base + ".1", ".2", ...: a name no file has yet.
std::string FreeName(const std::string& base) {
  if (!Exists(base)) return base;
  for (int n = 1;; ++n) {
    const std::string name = base + "." + std::to_string(n);
    if (!Exists(name)) return name;
  }
}

// True when the file is missing or its content can be read; else errno.
bool Readable(const std::string& fileName, int& err) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return err == ENOENT;
  }
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  err = errno;
  ::close(fd);
  return n >= 0;
}

// Runs from the lock file to the end of the message loop. The result is the
// exit code.
int RunBody(QApplication& app, const std::string& exePath, const std::vector<std::string>& arguments,
            TLockFile& lock) {
  // From here a SIGTERM waits in its pipe for the main window instead of
  // ending the process with the lock file left behind. Should the handler
  // fail, the main window reports it.
  int sigError = 0;
  SigTermPipe().Install(SIGTERM, sigError);

  // One instance per executable.
  const std::string lockName = LockFileName(exePath);
  const TLockFile::TResult locked = lock.Create(lockName);
  if (locked == TLockFile::lfExists) {
    ShowErrorBox("Application is still running", kAppName);
    return 1;
  }
  const int lockError = locked == TLockFile::lfFailed ? errno : 0;

  CreateMessageCodeTables();
  struct TTables {
    ~TTables() { FreeMessageCodeTables(); }
  } tables;

  const std::string exeDir = GetExeDirectory();
  if (!DirectoryIsWritable(exeDir)) {
    ShowErrorBox("No write permission for " + exeDir + " App will be canceled", kAppName);
    return 1;
  }

  std::vector<std::string> problems;
  const std::shared_ptr<TDebugConf> debug = InstallProgramSettings(exeDir, problems);
  if (lockError != 0) {
    problems.push_back("Lock file " + lockName + " could not be created: " + std::strerror(lockError));
  }

  // Without the library LabJack sensors report "not loaded" when they open.
  LoadLabJackLibrary(TLabJackLibrary::LibraryName, debug->LogId());
  RegisterSensorDevices();

  int exitCode = 1;
  {
    // The forms, hidden; the main window first, then the dialogs it owns.
    TMainForm main(TMainFormStart{exePath, arguments, problems});
    CreateAppForms(main);
    struct TForgetForms {
      ~TForgetForms() { ClearAppForms(); }
    } forgetForms;
    if (StartMainForm(main)) {
      exitCode = app.exec();
    } else if (main.LibVersionOK()) {
      exitCode = 0;  // closed during the start (no connection, SIGTERM)
    }
  }  // the main window's destroy handler
  UnloadLabJackLibrary();
  return exitCode;
}

}  // namespace

std::string LockFileName(const std::string& exePath) {
  const std::size_t slash = exePath.rfind('/');
  const std::size_t dot = exePath.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? exePath.substr(0, dot) : exePath) + ".lock";
}

TLockFile::TResult TLockFile::Create(const std::string& fileName) {
  Release();
  // The file is held by an advisory lock, not by its mere existence: a file
  // left behind by an instance that was killed (or lost power) does not stop
  // the next start, while two starts at once still find each other.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return lfFailed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return lfExists;
      errno = error;
      return lfFailed;
    }
    // The instance before may have removed the file between our open and
    // our lock: then the lock is on a file nobody else can find; try again.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(fileName.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FFd = fd;
      FFileName = fileName;
      return lfCreated;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return lfFailed;
}

void TLockFile::Release() {
  if (FFileName.empty()) return;
  // Removed while still locked, so no other start can take the old file.
  ::unlink(FFileName.c_str());
  ::close(FFd);
  FFd = -1;
  FFileName.clear();
}

std::shared_ptr<TZRVSettings> LoadApplicationSettings(const std::string& fileName,
                                                      std::vector<std::string>& problems) {
  // A file that cannot be read would be replaced by the defaults at the first
  // save: keep it aside for the operator.
  int err = 0;
  if (!Readable(fileName, err)) {
    const std::string aside = FreeName(fileName + ".unreadable");
    std::string text =
        "Settings file " + fileName + " cannot be read (" + std::strerror(err) + "): defaults used";
    if (::rename(fileName.c_str(), aside.c_str()) == 0) text += ", the file was kept as " + aside;
    problems.push_back(text);
  }
  auto settings = std::make_shared<TZRVSettings>(fileName);
  for (const std::string& warning : settings->LoadWarnings()) {
    problems.push_back("Settings file " + fileName + ": " + warning);
  }
  return settings;
}

std::shared_ptr<TDebugConf> InstallProgramSettings(const std::string& folder,
                                                   std::vector<std::string>& problems) {
  const std::shared_ptr<TZRVSettings> settings = LoadApplicationSettings(folder + "ZRV_App.ini", problems);
  SetZRVSettings(settings);
  settings->SetAutoSaveSettings(true);
  const auto debug = std::make_shared<TDebugConf>(folder + "ZRV_DebugConf.ini");
  debug->ReadFlags();
  debug->SetLogId(CreateLogger());
  SetDebugConf(debug);
  settings->SetLogId(debug->LogId());
  return debug;
}

bool StartMainForm(TMainForm& main) {
  try {
    main.FormCreate();
  } catch (const std::exception& e) {
    main.DoException("TMainForm", e);
  }
  if (!main.LibVersionOK()) return false;
  main.LosGehts();
  if (main.Closing()) return false;
  main.show();
  return true;
}

int ZRV_App_Main(int argc, char** argv) {
  // Taken before Qt removes its own arguments.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string exePath = GetExeFileName();

  // Process-wide services, before the body.
  Gathera_Initialize();
  RegisterTransportDevices(SourceDeviceRegistry());

  int exitCode = 1;
  TLockFile lock;
  {
    QApplication app(argc, argv);
    app.setApplicationName(QString::fromLatin1(kAppName));
    IgnoreQtThreadPoolUnderTsan();
    InstallQtSystemColors();
    TScopedQtMessageBoxes boxes;
    try {
      exitCode = RunBody(app, exePath, arguments, lock);
    } catch (const std::exception& e) {
      DebugException("ZRV_App_64", e);
      ShowErrorBox(e.what(), kAppName);
    }
  }

  // Released in reverse order of start-up; the lock file goes last, so a new
  // instance never meets this one's devices or files.
  Gathera_Finalize();
  ReleaseUsbContext();
  Debug(dbgMain, "ZRV_App_64 finalization");
  Debug(dbgMain, "Main finalization");
  SetZRVSettings(nullptr);
  FreeDebugConf();
  lock.Release();
  SigTermPipe().Uninstall();
  return exitCode;
}

}  // namespace zrv
