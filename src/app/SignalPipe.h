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

  // The end to watch for reading; -1 while not installed.
  int ReadFd() const;
  // The next signal number written by the handler; 0 when none waits.
  int TakeSignal();

 private:
  int FSignal = 0;
};

}  // namespace zrv
