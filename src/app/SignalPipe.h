// A signal turned into bytes on a pipe (the self-pipe pattern): the handler
// only writes the signal's number, which is async-signal-safe; the main
// thread reads it through a socket notifier and does the real work there.
#pragma once

#include <string>

namespace zrv {

class TSignalPipe {
 public:
  // Installs the handler of signal (empty mask; interrupted system calls
  // restart). False with the system's error number when it fails.
  bool Install(int signal, int& errorNumber);
  // Restores the default action and closes the pipe. Idempotent.
  void Uninstall();
  ~TSignalPipe() { Uninstall(); }

  bool Installed() const { return FSignal != 0; }
  // The end to watch for reading; -1 while not installed.
  int ReadFd() const;
  // The next signal number written by the handler; 0 when none waits.
  int TakeSignal();
  // The signal came since Install, read from the pipe or not. Any thread.
  bool Received() const;

 private:
  int FSignal = 0;
};

// The process's SIGTERM pipe. The program body installs it before the lock
// file exists and removes it after the lock file is gone, so a SIGTERM during
// start or shut-down never ends the process with the lock file left behind:
// the main window reads it once its message loop runs.
TSignalPipe& SigTermPipe();

}  // namespace zrv
