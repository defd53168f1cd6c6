// Runs a program on a new pseudo-terminal for tests of interactive
// programs: type keys, read what it prints, wait for text or for its exit.
//
//   auto term = pty::Terminal::Start({.argv = {cvql_path, "--server", url}});
//   if (!term) FAIL() << term.error().message();
//   ASSERT_TRUE((*term)->Expect("> ", 5s));
//   (*term)->SendLine("LIST ORGANIZATIONS;");
//   ASSERT_TRUE((*term)->Expect("my-org", 5s)) << ...;
//   (*term)->Press(pty::Key::kCtrlD);
//   EXPECT_EQ((*term)->WaitExit(5s), 0);
#ifndef CVQL_TESTING_PTY_PTY_H_
#define CVQL_TESTING_PTY_PTY_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error/error.h"

namespace cvql::pty {

enum class Key {
  kEnter,  // "\r", as a terminal sends it
  kTab,
  kBackspace,  // DEL (0x7f)
  kEscape,
  kCtrlA,
  kCtrlC,
  kCtrlD,
  kCtrlE,
  kCtrlR,
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kDelete,
};

// The bytes a terminal sends for the key (arrows in normal cursor mode).
std::string_view KeyBytes(Key key);

// Text without ANSI escape sequences (CSI, OSC, two-byte ESC sequences) and
// bells; an escape cut off at the end is dropped too.
std::string StripAnsi(std::string_view text);

// Adds this process's ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS and
// TSAN_OPTIONS to `env` where it does not set them, so that a program started
// with a bare environment from an instrumented test still halts on its first
// report.
void AddSanitizerOptions(std::vector<std::string>& env);

struct Options {
  // argv[0] is searched in the PATH of `env` (or of this process) unless it
  // holds a '/'.
  std::vector<std::string> argv;
  // "NAME=value" entries; nullopt: this process's environment. The
  // sanitizer runtimes' options of this process are passed on either way.
  std::optional<std::vector<std::string>> env;
  // Working directory of the program; "": this process's.
  std::string cwd;
  unsigned short rows = 24;
  unsigned short cols = 80;
  // The console mode the program finds; nullopt: the system's default.
  std::optional<termios> mode;
};

// A console mode as `stty -g` writes it, for comparing modes in tests.
std::string ModeText(const termios& mode);

// The system's default console mode with two harmless changes, so that a
// program putting back some mode of its own choice is caught.
termios MarkedMode();

class Terminal {
 public:
  // Starts the program; fails on an empty argv, a program not found, a
  // missing working directory, or when no pseudo-terminal can be had.
  static Result<std::unique_ptr<Terminal>> Start(Options options);

  // Kills a program still running (SIGKILL), reaps it and joins the reader.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Bytes as typed, unchanged.
  Status Send(std::string_view bytes);
  Status Press(Key key) { return Send(KeyBytes(key)); }
  // Text followed by Enter.
  Status SendLine(std::string_view line);
  Status Resize(unsigned short rows, unsigned short cols);

  // Everything printed so far, as printed.
  std::string Output() const;
  // Byte offset of the end of the output now, for WaitForSince.
  std::size_t Mark() const;

  // Waits until the output after the expect cursor holds `text`, then moves
  // the cursor past it, so that the next Expect looks only at newer output.
  // On time-out fails with what was expected and what was seen since the
  // cursor. With `strip_ansi`, escape sequences do not count for matching.
  Status Expect(std::string_view text, std::chrono::milliseconds timeout, bool strip_ansi = true);
  // Waits until the output from raw offset `since` holds `text`; no cursor.
  Status WaitForSince(std::size_t since, std::string_view text, std::chrono::milliseconds timeout,
                      bool strip_ansi = true);
  // Waits until the whole output holds `text`.
  Status WaitFor(std::string_view text, std::chrono::milliseconds timeout, bool strip_ansi = true) {
    return WaitForSince(0, text, timeout, strip_ansi);
  }

  // Exit status once the program ends: its exit code, or 128 + the signal
  // that ended it. Fails on time-out. The output read by then is complete.
  Result<int> WaitExit(std::chrono::milliseconds timeout);
  // The console mode now, and as the program found it at start.
  Result<termios> Mode() const;
  const termios& StartMode() const { return start_mode_; }
  bool Running();
  void Kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  Terminal() = default;
  void ReadLoop(std::stop_token stop);
  // Finds `text` in output[from..]; on success the raw offset just past it.
  std::optional<std::size_t> FindLocked(std::size_t from, std::string_view text, bool strip_ansi) const;
  Status WaitMatch(std::size_t from, std::string_view text, std::chrono::milliseconds timeout,
                   bool strip_ansi, std::size_t* end);
  void Reap(int status);

  pid_t pid_ = -1;
  int master_ = -1;
  int pidfd_ = -1;
  int wake_ = -1;  // eventfd that stops the reader
  termios start_mode_{};
  std::optional<int> exit_status_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool eof_ = false;
  std::size_t cursor_ = 0;
  std::jthread reader_;
};

}  // namespace cvql::pty

#endif  // CVQL_TESTING_PTY_PTY_H_
