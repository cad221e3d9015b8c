// The program body: the process's main routine. It brings the process-wide
// services up (source API with its transport devices), names the
// application, allows one running instance per executable (a lock file beside
// it), checks that the executable's folder is writable, loads the settings
// and debug settings, creates the debug logger, loads the LabJack library,
// creates the forms, runs the start routine and the message loop, and takes
// everything down again in reverse order, the lock file last.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zrv {

class TZRVSettings;
class TDebugConf;
class TMainForm;

// The executable's path with its extension replaced by ".lock" (appended when
// the file name has none).
std::string LockFileName(const std::string& exePath);

// The lock file of one instance: created with O_CREAT | O_EXCL, so of two
// simultaneous starts exactly one gets it; deleted by Release (or the
// destructor) only when this object created it.
class TLockFile {
 public:
  enum TResult { lfCreated, lfExists, lfFailed };

  TLockFile() = default;
  ~TLockFile() { Release(); }
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  TResult Create(const std::string& fileName);
  void Release();
  bool Owned() const { return !FFileName.empty(); }

 private:
  std::string FFileName;
  int FFd = -1;  // holds the lock while the program runs
};

// Loads the application settings from fileName. A file that cannot be read
// is moved aside (its name + ".unreadable", numbered when taken) and the
// start goes on with defaults; own values that do not convert fall back to
// their defaults. Each problem adds one text to problems.
std::shared_ptr<TZRVSettings> LoadApplicationSettings(const std::string& fileName,
                                                      std::vector<std::string>& problems);

// The settings files in folder (the executable's): the application settings
// (LoadApplicationSettings, auto-saved) and the debug settings with the
// debug logger, both installed; the debug settings.
std::shared_ptr<TDebugConf> InstallProgramSettings(const std::string& folder,
                                                   std::vector<std::string>& problems);

// The created main window (its forms made) through its create handler and
// start routine, shown: true when the message loop is to run; false when the
// start refused to run (library version) or ended in a close.
bool StartMainForm(TMainForm& main);

// The whole program; the result is the process's exit code.
int ZRV_App_Main(int argc, char** argv);

}  // namespace zrv
