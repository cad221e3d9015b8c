/*
 * Moves a signal from its handler to ordinary code through a non-blocking pipe. Install makes the
 * pipe before the handler, the handler sets the flag and then writes one byte, and TakeSignal
 * reads the bytes back singly. The descriptors and the flag are file-wide state, shared by all
 * TSignalPipe objects.
 */
#include "app/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zrv {
namespace {

// One pipe per process: a handler cannot reach an object.
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
std::atomic<bool> g_received{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void SignalPipeHandler(int signal) {
  // The interrupted code may be about to look at errno, which write can change, so the old value
  // goes back at the end.
  const int saved = errno;
  g_received.store(true);
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a signal is already waiting to be read.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool TSignalPipe::Install(int signal, int& errorNumber) {
  Uninstall();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    errorNumber = errno;
    return false;
  }
  g_readFd = fds[0];
  g_writeFd.store(fds[1]);
  g_received.store(false);
  struct sigaction action {};
  action.sa_handler = SignalPipeHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) {
    errorNumber = errno;
    Uninstall();
    return false;
  }
  FSignal = signal;
  return true;
}

void TSignalPipe::Uninstall() {
  if (FSignal != 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(FSignal, &action, nullptr);
    FSignal = 0;
  }
  g_received.store(false);
  // Swapped to -1 before the close, so a handler that starts afterwards skips the write.
  const int writeFd = g_writeFd.exchange(-1);
  if (writeFd >= 0) ::close(writeFd);
  if (g_readFd >= 0) {
    ::close(g_readFd);
    g_readFd = -1;
  }
}

TSignalPipe& SigTermPipe() {
  static TSignalPipe pipe;
  return pipe;
}

int TSignalPipe::ReadFd() const {
  return g_readFd;
}

bool TSignalPipe::Received() const {
  return g_received.load();
}

int TSignalPipe::TakeSignal() {
  if (g_readFd < 0) return 0;
  unsigned char byte = 0;
  // EINTR repeats the read; an empty pipe gives EAGAIN and so 0.
  for (;;) {
    const ssize_t n = ::read(g_readFd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace zrv
