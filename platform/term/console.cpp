#include "platform/term/console.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

namespace cvql::term {
namespace {

// Set once before any handler is installed; the handlers only read them.
int g_fd = -1;
termios g_found{};
int g_continued = -1;
struct sigaction g_on_stop {};
char g_end_text[32];
std::atomic<size_t> g_end_text_size = 0;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// A crash: whoever handled it before (the default, or a sanitizer's report)
// handles it again once the mode is back.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_before_crash[std::size(kCrashSignals)]{};

void SetMode(const termios& mode) {
  while (::tcsetattr(g_fd, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

void Notify() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(g_continued, &one, sizeof one);
}

void WriteEndText() {
  const size_t size = g_end_text_size.load();
  if (size == 0 || !::isatty(STDOUT_FILENO)) return;
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, g_end_text, size);
}

void OnFatal(int sig) {
  RestoreFoundMode();
  WriteEndText();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Blocked until this handler returns; then it ends the program.
  ::raise(sig);
}

void OnCrash(int sig, siginfo_t* info, void* /*context*/) {
  RestoreFoundMode();
  WriteEndText();
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == sig) ::sigaction(sig, &g_before_crash[i], nullptr);
  }
  // A fault comes again when the faulting instruction runs again, with its
  // own address for a report; a sent or raised signal has to be sent again.
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

// A stack overflow can run a handler only on a stack of its own. Static:
// it must outlive every handler, even during exit.
void KeepAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  alignas(64) static char stack[64 * 1024];
  stack_t own{};
  own.ss_sp = stack;
  own.ss_size = sizeof stack;
  ::sigaltstack(&own, nullptr);
}

void OnStop(int /*signal*/) {
  const int saved_errno = errno;
  termios in_force{};
  const bool owned = InForeground(g_fd) && ::tcgetattr(g_fd, &in_force) == 0;
  if (owned) SetMode(g_found);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, &before);
  // Stops here until continued (a process group without a job-control
  // shell above it is not stopped: the kernel drops the signal).
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &g_on_stop, nullptr);
  if (owned && InForeground(g_fd)) SetMode(in_force);
  Notify();
  errno = saved_errno;
}

void OnContinue(int /*signal*/) {
  const int saved_errno = errno;
  Notify();
  errno = saved_errno;
}

}  // namespace

void SetEndText(std::string_view text) {
  const size_t size = std::min(text.size(), sizeof g_end_text - 1);
  g_end_text_size = 0;
  std::memcpy(g_end_text, text.data(), size);
  g_end_text_size = size;
}

Status KeepFoundMode(int fd) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (g_fd >= 0) return {};
  termios found{};
  if (::tcgetattr(fd, &found) != 0) return Unexpected(Errorf("tcgetattr: {}", std::strerror(errno)));
  const int continued = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (continued < 0) return Unexpected(Errorf("eventfd: {}", std::strerror(errno)));
  g_found = found;
  g_continued = continued;
  g_fd = fd;

  struct sigaction fatal {};
  fatal.sa_handler = OnFatal;
  sigemptyset(&fatal.sa_mask);
  // The stop handler must not run while the mode is being put back.
  sigaddset(&fatal.sa_mask, SIGTSTP);
  for (int sig : kFatalSignals) ::sigaction(sig, &fatal, nullptr);
  KeepAlternateStack();
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  sigemptyset(&crash.sa_mask);
  sigaddset(&crash.sa_mask, SIGTSTP);
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &crash, &g_before_crash[i]);
  }
  g_on_stop.sa_handler = OnStop;
  sigemptyset(&g_on_stop.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&g_on_stop.sa_mask, sig);
  g_on_stop.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &g_on_stop, nullptr);
  struct sigaction on_continue {};
  on_continue.sa_handler = OnContinue;
  sigemptyset(&on_continue.sa_mask);
  on_continue.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &on_continue, nullptr);
  return {};
}

void RestoreFoundMode() {
  if (g_fd >= 0 && InForeground(g_fd)) SetMode(g_found);
}

int ContinuedEvents() { return g_fd >= 0 ? g_continued : -1; }

bool InForeground(int fd) { return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp(); }

}  // namespace cvql::term
