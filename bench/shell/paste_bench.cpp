// A long paste into the shell, through a pseudo-terminal as a user's
// terminal would deliver it: "SELECT", LINES lines of "1", then ";", all
// written at once. Times from the first byte written to the answer on the
// screen and the prompt after it, and prints one line of figures (the
// shell's own CPU time and peak memory over its whole run among them).
//   shell_paste_bench [--binary PATH] [--bracketed] [lines...]   (default: 100000 1000000)
//   shell_paste_bench --psql PATH [--bracketed] [lines...]
// --binary runs another build of cvql, e.g. to compare with an older one;
// --bracketed sends the paste as a terminal in bracketed-paste mode does;
// --psql sends the same bytes to psql instead, and then the Enter that
// runs what its line editor holds; it connects as PGHOST, PGPORT, PGUSER
// and PGDATABASE say, and its answer is the server's syntax error.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/shell/measure.h"
#include "bench/shell/stand_in.h"
#include "testing/fakeservice/corvane/dev_server.h"

namespace fc = cvql::fakeservice::corvane;
using Clock = std::chrono::steady_clock;

namespace {

std::string Statement(long lines) {
  std::string text = "SELECT";
  text.reserve(static_cast<size_t>(lines) * 2 + 8);
  for (long i = 0; i < lines; ++i) text += "\n1";
  return text + "\n;";
}

// The program on the terminal and what tells that it is done.
struct Shell {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string first_prompt;  // shown when it is ready for the paste
  std::string after_paste;   // sent after the paste
  std::string answer;        // shows once the statement was answered
  std::string prompt;        // shows after the answer
  std::string quit;
};

Shell Cvql(const std::string& binary, const std::string& url, const std::string& home, long lines) {
  return {.argv = {binary, "--server", url, "--api-token", "tok"},
          .env = {"HOME=" + home, "CV_HOME=" + home, "TERM=xterm", "PATH=/usr/bin:/bin"},
          .first_prompt = "# ",
          .after_paste = "",
          // The answer's one cell: the number of lines.
          .answer = " " + std::to_string(lines) + " |",
          .prompt = "/<no-store># ",
          .quit = "quit;\r"};
}

Shell Psql(const std::string& binary, const std::string& home) {
  Shell shell{.argv = {binary, "-X"},
              .env = {"HOME=" + home, "TERM=xterm", "PATH=/usr/bin:/bin"},
              .first_prompt = "=# ",
              // Its line editor holds the paste until Enter.
              .after_paste = "\r",
              .answer = "ERROR:",
              .prompt = "=# ",
              .quit = "\\q\r"};
  for (const char* name : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE"}) {
    if (const char* value = std::getenv(name)) shell.env.push_back(std::string(name) + "=" + value);
  }
  return shell;
}

// Reads the terminal until `marker` shows or `limit` passes; keeps only
// a short tail (in `seen`), so that the reading costs nothing that grows.
bool WaitFor(int fd, std::string_view marker, std::chrono::seconds limit, std::string* seen = nullptr) {
  constexpr size_t kKeep = 4096;
  const auto until = Clock::now() + limit;
  std::string local;
  std::string& tail = seen != nullptr ? *seen : local;
  char buf[65536];
  while (Clock::now() < until) {
    if (tail.find(marker) != std::string::npos) {
      tail.erase(0, tail.find(marker) + marker.size());
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    // Kept short, but never cutting a marker that spans two reads.
    if (tail.size() > kKeep) tail.erase(0, tail.size() - marker.size());
    tail.append(buf, static_cast<size_t>(n));
  }
  return false;
}

struct Figures {
  double seconds = -1;
  double cpu_seconds = 0;
  double peak_rss_mb = 0;
};

// One shell, one paste; seconds from the first byte written to the answer
// and the prompt after it.
Figures PasteOnce(const Shell& shell, long lines, bool bracketed) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    std::vector<char*> argv;
    std::vector<char*> env;
    for (const auto& a : shell.argv) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : shell.env) env.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    env.push_back(nullptr);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  Figures figures;
  if (WaitFor(master, shell.first_prompt, std::chrono::seconds(30))) {
    std::string input = bracketed ? "\x1b[200~SELECT\r" : "SELECT\r";
    input.reserve(static_cast<size_t>(lines) * 2 + 32);
    for (long i = 0; i < lines; ++i) input += "1\r";
    input += bracketed ? ";\r\x1b[201~" : ";\r";
    input += shell.after_paste;
    auto start = Clock::now();
    // The terminal takes input as fast as the shell reads it.
    std::jthread writer([&] {
      size_t off = 0;
      while (off < input.size()) {
        ssize_t n = write(master, input.data() + off, std::min<size_t>(input.size() - off, 4096));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    });
    std::string seen;
    if (!WaitFor(master, shell.answer, std::chrono::seconds(600), &seen)) {
      std::fprintf(stderr, "no answer; the shell printed: %s\n",
                   seen.substr(seen.size() > 400 ? seen.size() - 400 : 0).c_str());
    } else if (WaitFor(master, shell.prompt, std::chrono::seconds(60), &seen)) {
      figures.seconds = cvql::bench::SecondsSince(start);
    }
    writer.join();
    (void)!write(master, shell.quit.data(), shell.quit.size());
  }
  rusage usage{};
  for (int i = 0; i < 100 && pid > 0; ++i) {
    if (wait4(pid, nullptr, WNOHANG, &usage) == pid) {
      pid = -1;
      break;
    }
    char buf[65536];
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) (void)!read(master, buf, sizeof buf);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    wait4(pid, nullptr, 0, &usage);
  }
  close(master);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  figures.cpu_seconds = sec(usage.ru_utime) + sec(usage.ru_stime);
  figures.peak_rss_mb = usage.ru_maxrss / 1024.0;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  std::string binary = CVQL_BINARY;
  std::optional<std::string> psql;
  bool bracketed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bracketed") {
      bracketed = true;
    } else if (arg == "--binary" && i + 1 < argc) {
      binary = argv[++i];
    } else if (arg == "--psql" && i + 1 < argc) {
      psql = argv[++i];
    } else {
      counts.push_back(std::atol(argv[i]));
    }
  }
  if (counts.empty()) counts = {100000, 1000000};
  for (long n : counts) {
    if (n < 0) return 2;
  }

  // The answers for cvql: the paste's one statement answered with its count.
  auto scripted = [&counts](cvql::fakeservice::Server&, fc::State& state) {
    fc::InstallStartupStatements(state, fc::DemoOrganizations());
    state.SetStatement("select messages from corvane.sys.\"organizations\";",
                       {fc::Answer::Rows(fc::MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
    for (long n : counts) {
      state.SetStatement(
          Statement(n), {fc::Answer::Rows(fc::MakeResultSet({{"pasted", "BIGINT"}}, {{std::to_string(n)}}))});
    }
  };
  std::optional<cvql::bench::StandIn> stand_in =
      psql ? std::optional<cvql::bench::StandIn>() : cvql::bench::StandIn::Start(scripted);
  if (!psql && !stand_in) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }
  char home_template[] = "/tmp/cvql-paste-bench-XXXXXX";
  if (mkdtemp(home_template) == nullptr) return 1;
  const std::string home = home_template;
  int status = 0;
  for (long n : counts) {
    const Shell shell = psql ? Psql(*psql, home) : Cvql(binary, stand_in->base_url() + "/v2", home, n);
    const Figures figures = PasteOnce(shell, n, bracketed);
    if (figures.seconds < 0) {
      std::printf("lines=%ld no answer\n", n);
      status = 1;
      continue;
    }
    std::printf("lines=%ld%s seconds=%.3f lines_per_second=%.0f cpu_seconds=%.3f peak_rss_mb=%.1f\n", n,
                bracketed ? " bracketed" : "", figures.seconds, n / figures.seconds, figures.cpu_seconds,
                figures.peak_rss_mb);
    std::fflush(stdout);
  }
  (void)!std::system(("rm -rf '" + home + "'").c_str());
  return status;
}
