#include "platform/term/console.h"

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/pty/sanitized.h"

namespace cvql::term {
namespace {

using pty::kSanitized;

// Deeper until the stack is gone; the frame is kept alive past the call.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[static_cast<size_t>(depth) % sizeof frame] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void Throw() { throw std::runtime_error("uncaught"); }

// The test's own handler would catch it anywhere else.
void ThrowPastNoexcept() noexcept { Throw(); }

void WriteThroughNull() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// Real crashes of a program that holds a console in raw mode, each in a
// child whose controlling terminal is a pseudo-terminal: the mode found is
// back afterwards, and the crash still ends the child by its signal (under
// a sanitizer, its report may end it with a status of its own).
TEST(Console, CrashesPutTheFoundModeBack) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
  };
  const Case cases[] = {
      {"write through null", WriteThroughNull, SIGSEGV},
      {"stack overflow", [] { std::exit(Recurse(0)); }, SIGSEGV},
      {"abort", [] { std::abort(); }, SIGABRT},
      {"uncaught exception", ThrowPastNoexcept, SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      if (!KeepFoundMode(slave)) ::_exit(100);
      termios raw = found;
      ::cfmakeraw(&raw);
      if (::tcsetattr(slave, TCSANOW, &raw) != 0) ::_exit(101);
      c.crash();
      ::_exit(102);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (kSanitized) {
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) < 100)) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace cvql::term
