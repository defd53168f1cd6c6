/*
 * Drives a program on a pseudo-terminal for tests. Terminal::Start resolves the program and builds
 * argv and the environment before fork, opens a terminal with the asked size and mode, and runs
 * the program with the terminal's far side as its controlling terminal and standard streams. A
 * reader thread copies everything from the controlling side into `output_` under `mu_` and
 * notifies `changed_`; Expect and WaitForSince wait on that for text, optionally matched with
 * escape sequences removed, and Expect moves a cursor past each match. The destructor kills an
 * unreaped program, wakes the reader through an eventfd, joins it and closes the descriptors.
 */
#include "testing/pty/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "testing/pty/ansi.h"

extern char** environ;

namespace cvql::pty {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so callers build the error before any cleanup call can change it.
Error SysError(std::string_view what) { return Errorf("{}: {}", what, std::strerror(errno)); }

// PATH lookup done before fork: the child may only call async-signal-safe
// functions, and execvpe is not one.
std::optional<std::string> FindProgram(const std::string& name, const std::vector<std::string>& env) {
  // A path counts only if it is a regular file the test process may execute.
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  // A name with a slash is taken as a path and not searched.
  if (name.find('/') != std::string::npos) {
    return executable(name) ? std::optional(name) : std::nullopt;
  }
  // Used when `env` has no PATH; when several PATH entries exist the last one wins.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env) {
    if (e.starts_with("PATH=")) path = e.substr(5);
  }
  std::size_t start = 0;
  // An empty entry means the current directory: "PATH=/a::/b" tries /a/x, ./x and /b/x, and a
  // trailing colon also adds ./x.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// Keeps only the last 2000 bytes, marked with a leading "...".
std::string Excerpt(std::string_view text) {
  constexpr std::size_t kMax = 2000;
  if (text.size() <= kMax) return std::string(text);
  return "..." + std::string(text.substr(text.size() - kMax));
}

// 5000ms prints as "5s", 1500ms as "1500ms".
std::string FormatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// The bytes a terminal sends for each key; arrows, Home, End and Delete are CSI sequences, and a
// value outside the enum yields "".
std::string_view KeyBytes(Key key) {
  switch (key) {
    case Key::kEnter: return "\r";
    case Key::kTab: return "\t";
    case Key::kBackspace: return "\x7f";
    case Key::kEscape: return "\x1b";
    case Key::kCtrlA: return "\x01";
    case Key::kCtrlC: return "\x03";
    case Key::kCtrlD: return "\x04";
    case Key::kCtrlE: return "\x05";
    case Key::kCtrlR: return "\x12";
    case Key::kUp: return "\x1b[A";
    case Key::kDown: return "\x1b[B";
    case Key::kRight: return "\x1b[C";
    case Key::kLeft: return "\x1b[D";
    case Key::kHome: return "\x1b[H";
    case Key::kEnd: return "\x1b[F";
    case Key::kDelete: return "\x1b[3~";
  }
  return "";
}

// Copies only the sanitizer variables the test process has, and never overrides one `env` already
// sets.
void AddSanitizerOptions(std::vector<std::string>& env) {
  for (std::string_view name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) continue;
    const std::string prefix = std::string(name) + "=";
    bool set = false;
    for (const std::string& e : env) set = set || e.starts_with(prefix);
    if (!set) env.push_back(prefix + value);
  }
}

Result<std::unique_ptr<Terminal>> Terminal::Start(Options options) {
  if (options.argv.empty()) return Unexpected(Errorf("pty: no program given"));
  std::vector<std::string> env;
  // A given environment replaces the inherited one and gets the sanitizer settings; without one
  // the program inherits the test's environment unchanged.
  if (options.env) {
    env = *options.env;
    AddSanitizerOptions(env);
  } else {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  // The search uses the PATH the program will get, not the test's own.
  auto program = FindProgram(options.argv[0], env);
  if (!program) return Unexpected(Errorf("pty: program {:?} not found", options.argv[0]));
  if (!options.cwd.empty()) {
    struct stat st;
    if (::stat(options.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Unexpected(Errorf("pty: working directory {:?} does not exist", options.cwd));
    }
  }

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  // Pointers into `options`, a by-value copy that stays alive past fork and execve.
  for (std::string& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  std::unique_ptr<Terminal> term(new Terminal());
  // Exists only to wake the reader's poll when the Terminal is destroyed.
  term->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (term->wake_ < 0) return Unexpected(SysError("pty: eventfd"));

  winsize ws{};
  ws.ws_row = options.rows;
  ws.ws_col = options.cols;
  int master = -1, slave = -1;
  // Without a mode, openpty applies its default terminal settings.
  const termios* mode = options.mode ? &*options.mode : nullptr;
  if (::openpty(&master, &slave, nullptr, mode, &ws) != 0) return Unexpected(SysError("pty: openpty"));
  // Read before the program runs: what it finds.
  if (::tcgetattr(slave, &term->start_mode_) != 0) {
    Error err = SysError("pty: tcgetattr");
    ::close(master);
    ::close(slave);
    return Unexpected(err);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    Error err = SysError("pty: fork");
    ::close(master);
    ::close(slave);
    return Unexpected(err);
  }
  if (pid == 0) {
    ::close(master);
    // login_tty starts a new session with the terminal as controlling terminal and standard
    // streams.
    if (::login_tty(slave) != 0) _exit(127);
    // The child starts with default signal handling and nothing blocked,
    // whatever the test process set up.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP cannot be changed; sigaction simply fails for them.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    if (cwd != nullptr && ::chdir(cwd) != 0) _exit(127);
    ::execve(program->c_str(), argv.data(), envp.data());
    // Every failure in the child before the program runs ends with status 127.
    _exit(127);
  }
  ::close(slave);
  // The controlling side is made close-on-exec so later children do not inherit it, and
  // non-blocking so Send sees a full buffer as EAGAIN.
  term->pid_ = pid;
  term->master_ = master;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // -1 when pidfds are unavailable; WaitExit then sleeps 10ms between checks.
  term->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Terminal* self = term.get();
  // Started last, once every descriptor is set; the destructor joins it before the Terminal goes
  // away.
  term->reader_ = std::jthread([self](std::stop_token stop) { self->ReadLoop(stop); });
  return term;
}

// Order matters: reap first so the status is kept, then wake and join the reader, since
// request_stop alone cannot end its blocking poll, and close descriptors only after the join so
// the reader never polls a closed one.
Terminal::~Terminal() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) Reap(status);
  }
  if (reader_.joinable()) {
    reader_.request_stop();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    reader_.join();
  }
  if (master_ >= 0) ::close(master_);
  if (pidfd_ >= 0) ::close(pidfd_);
  if (wake_ >= 0) ::close(wake_);
}

void Terminal::ReadLoop(std::stop_token stop) {
  char buf[8192];
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Blocks until output arrives, the terminal hangs up or the eventfd is written.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The eventfd is written only by the destructor.
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got > 0) {
        {
          std::lock_guard lock(mu_);
          output_.append(buf, static_cast<std::size_t>(got));
        }
        changed_.notify_all();
        continue;
      }
      // EAGAIN can follow a readiness report on the non-blocking descriptor; both it and EINTR
      // just retry.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // EIO: every holder of the terminal's other side is gone
    }
  }
  {
    std::lock_guard lock(mu_);
    // Set on every way out of the loop, so waiters stop waiting once no more output can arrive.
    eof_ = true;
  }
  changed_.notify_all();
}

// Retries writes every 50ms while the terminal's buffer is full, for at most 5 seconds in all.
Status Terminal::Send(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 falls through and is treated like a full buffer.
    if (n < 0 && errno != EAGAIN) return Unexpected(SysError("pty: write"));
    // The program reads nothing and the terminal's buffer is full.
    if (Clock::now() >= deadline) return Unexpected(Errorf("pty: the program takes no input"));
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  return {};
}

// Enter sends "\r", as a real terminal does.
Status Terminal::SendLine(std::string_view line) {
  CVQL_RETURN_IF_ERROR(Send(line));
  return Press(Key::kEnter);
}

// Changing the size on the controlling side makes the kernel send SIGWINCH to the program's
// foreground process group.
Status Terminal::Resize(unsigned short rows, unsigned short cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return Unexpected(SysError("pty: resize"));
  return {};
}

std::string Terminal::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

// Pass the result to WaitForSince to look only at output that comes later.
std::size_t Terminal::Mark() const {
  std::lock_guard lock(mu_);
  return output_.size();
}

// Caller holds `mu_`. Returns the offset in `output_` just past the first match at or after
// `from`; a `from` past the end is clamped.
std::optional<std::size_t> Terminal::FindLocked(std::size_t from, std::string_view text,
                                                bool strip_ansi) const {
  std::string_view raw = std::string_view(output_).substr(std::min(from, output_.size()));
  if (!strip_ansi) {
    std::size_t at = raw.find(text);
    if (at == std::string_view::npos) return std::nullopt;
    return from + at + text.size();
  }
  std::vector<std::size_t> ends;
  std::string stripped = internal::StripAnsiMapped(raw, &ends);
  std::size_t at = stripped.find(text);
  if (at == std::string::npos) return std::nullopt;
  // `ends` maps stripped bytes back to raw offsets: output "\x1b[1mok" and text "ok" give ends {5,
  // 6}, so the match ends at 6; empty text matches at `from`.
  return from + (text.empty() ? 0 : ends[at + text.size() - 1]);
}

// Fails either when the reader has hit end of output or on timeout, and shows the last 2000 bytes
// seen since `from`.
Status Terminal::WaitMatch(std::size_t from, std::string_view text, std::chrono::milliseconds timeout,
                           bool strip_ansi, std::size_t* end) {
  std::unique_lock lock(mu_);
  std::optional<std::size_t> found;
  bool ended = false;
  // The predicate runs at the start, on each notification and once at timeout, so `found` and
  // `ended` reflect the final state.
  changed_.wait_for(lock, timeout, [&] {
    found = FindLocked(from, text, strip_ansi);
    ended = eof_;
    return found.has_value() || eof_;
  });
  if (found) {
    if (end) *end = *found;
    return {};
  }
  std::string_view seen = std::string_view(output_).substr(std::min(from, output_.size()));
  std::string shown = strip_ansi ? StripAnsi(seen) : std::string(seen);
  return Unexpected(
      Errorf("pty: {} waiting for {:?}; output so far: {:?}",
             ended ? "the program's output ended" : "timed out after " + FormatDuration(timeout),
             std::string(text), Excerpt(shown)));
}

// Searches from the cursor, so expecting the same text twice needs two occurrences.
Status Terminal::Expect(std::string_view text, std::chrono::milliseconds timeout, bool strip_ansi) {
  std::size_t from;
  {
    std::lock_guard lock(mu_);
    from = cursor_;
  }
  std::size_t end = from;
  CVQL_RETURN_IF_ERROR(WaitMatch(from, text, timeout, strip_ansi, &end));
  std::lock_guard lock(mu_);
  // max keeps the cursor from moving back if another Expect advanced it meanwhile.
  cursor_ = std::max(cursor_, end);
  return {};
}

// Leaves the cursor where it is.
Status Terminal::WaitForSince(std::size_t since, std::string_view text, std::chrono::milliseconds timeout,
                              bool strip_ansi) {
  return WaitMatch(since, text, timeout, strip_ansi, nullptr);
}

// Once `exit_status_` is set, Running, Kill, WaitExit and the destructor no longer touch the
// process; statuses that are neither exit nor signal become 255.
void Terminal::Reap(int status) {
  if (WIFEXITED(status)) {
    exit_status_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_status_ = 128 + WTERMSIG(status);
  } else {
    exit_status_ = 255;
  }
}

// Checks with WNOHANG and sleeps on the pidfd for at most a second at a time, so the deadline is
// kept to within a poll.
Result<int> Terminal::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!exit_status_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reap(status);
      break;
    }
    // 0 means still running; EINTR is retried.
    if (r < 0 && errno != EINTR) return Unexpected(SysError("pty: waitpid"));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Unexpected(Errorf("pty: program still running after {}", FormatDuration(timeout)));
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    } else {
      ::poll(nullptr, 0, 10);
    }
  }
  // Let the reader drain what the program printed before it ended; a
  // descendant that keeps the terminal open only costs the time left.
  std::unique_lock lock(mu_);
  // Waits at least 200ms for end of output even when the deadline has already passed.
  changed_.wait_until(lock, std::max(deadline, Clock::now() + std::chrono::milliseconds(200)),
                      [&] { return eof_; });
  return *exit_status_;
}

// Read through the controlling side, which reports the settings the program's side has.
Result<termios> Terminal::Mode() const {
  termios mode{};
  // On the controlling side, the mode of the program's side.
  if (::tcgetattr(master_, &mode) != 0) return Unexpected(SysError("pty: tcgetattr"));
  return mode;
}

// Hex fields joined by colons, the four flag words first and then every c_cc byte, so two modes
// can be compared as strings.
std::string ModeText(const termios& mode) {
  std::string text =
      fmt::format("{:x}:{:x}:{:x}:{:x}", mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag);
  for (cc_t c : mode.c_cc) text += fmt::format(":{:x}", c);
  return text;
}

// Starts from the mode a fresh terminal reports, or all zeros if openpty fails, and sets IXANY and
// VEOL2 on top.
termios MarkedMode() {
  termios mode{};
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::tcgetattr(slave, &mode);
    ::close(master);
    ::close(slave);
  }
  mode.c_iflag |= IXANY;
  mode.c_cc[VEOL2] = 0x01;
  return mode;
}

// Not const: it may reap the program and record its status.
bool Terminal::Running() {
  if (exit_status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    Reap(status);
    return false;
  }
  return true;
}

// Does nothing once the program has been reaped, so no signal reaches a process that may have
// reused the id.
void Terminal::Kill(int signal) {
  if (!exit_status_) ::kill(pid_, signal);
}

}  // namespace cvql::pty
