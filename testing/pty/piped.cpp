/*
 * Runs a program through fork and execve with pipes for its three standard streams and collects
 * what it prints. The parent writes the input from a separate thread while it polls standard
 * output and standard error together, so the program never stalls on a full pipe nobody reads. A
 * run is given up and the program killed once both outputs stay silent longer than `silence`; the
 * program is then reaped and its status recorded. FirstFailedRun repeats RunPiped to catch faults
 * that show only in some runs.
 */
#include "testing/pty/piped.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/pty/pty.h"

namespace cvql::pty {

// When a pipe cannot be made, the outcome keeps status -1 and empty outputs.
PipedOutcome RunPiped(const std::string& program, const Piped& run) {
  PipedOutcome r;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return r;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_s = run.env;
  // PATH goes after the caller's entries; AddSanitizerOptions then adds the test process's
  // sanitizer settings that `env` does not set.
  env_s.push_back("PATH=/usr/bin:/bin");
  AddSanitizerOptions(env_s);
  // Pointers into argv_s and env_s, which stay alive until execve in the child.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  // In the child: the limit first, then the pipes onto 0, 1 and 2; dup2 leaves the copies open
  // across exec while the O_CLOEXEC originals close.
  if (pid == 0) {
    if (run.address_space != 0) {
      rlimit limit{run.address_space, run.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // Opened without O_CREAT, so the file must exist; the program then exits 126 before running.
    // With it set, `out` stays empty.
    if (run.stdout_file != nullptr) {
      int fd = ::open(run.stdout_file, O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    }
    ::dup2(err[1], 2);
    if (run.close_in) ::close(0);
    if (run.close_out) ::close(1);
    if (run.close_err) ::close(2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Called in the parent right after fork, before any input is written.
  if (run.started) run.started(pid);
  // Writing on a separate thread lets a program that prints a lot before reading its input go on;
  // closing the pipe afterwards gives it end of input.
  std::jthread writer([fd = in[1], &input = run.input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  // Standard output is index 0 and standard error index 1, which picks the string each read
  // appends to.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    // The timeout restarts on every poll, so `silence` limits each gap between outputs, not the
    // whole run; a poll error ends the run the same way.
    if (::poll(fds, 2, static_cast<int>(run.silence.count())) <= 0) {
      // Given up: a program that hangs must not hang its test as well.
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A read of 0 at end of file, or an error, retires that stream; poll skips negative
      // descriptors.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  // Only after a kill can a stream still be open here.
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // E.g. a program killed by SIGKILL (9) gets status 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::optional<PipedOutcome> FirstFailedRun(const std::string& program, const Piped& run, int runs) {
  for (int i = 0; i < runs; ++i) {
    PipedOutcome r = RunPiped(program, run);
    // Any output on either stream counts as a failure, as does a non-zero status.
    if (r.status != 0 || !r.err.empty() || !r.out.empty()) return r;
  }
  return std::nullopt;
}

}  // namespace cvql::pty
