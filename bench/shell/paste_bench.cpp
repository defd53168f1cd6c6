// A long paste into the shell, through a pseudo-terminal as a user's
// terminal would deliver it: "SELECT", LINES lines of "1", then ";", all
// written at once. Times from the first byte written to the answer's
// table on the screen, and prints one line of figures.
//   shell_paste_bench [--binary PATH] [--bracketed] [lines...]   (default: 100000 1000000)
// --binary runs another build of cvql, e.g. to compare with an older one;
// --bracketed sends the paste as a terminal in bracketed-paste mode does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The shell's prompt after the statement, whatever its answer was.
constexpr std::string_view kPrompt = "/<no-store># ";

std::string Statement(long lines) {
  std::string text = "SELECT";
  text.reserve(static_cast<size_t>(lines) * 2 + 8);
  for (long i = 0; i < lines; ++i) text += "\n1";
  return text + "\n;";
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
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.find(marker) != std::string::npos) return true;
    if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
  }
  return false;
}

// One shell, one paste; seconds from the first byte written to the answer.
double PasteOnce(const std::string& binary, const std::string& url, const std::string& home, long lines,
                 bool bracketed) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    std::string home_env = "HOME=" + home;
    std::string cv_home = "CV_HOME=" + home;
    char* env[] = {home_env.data(), cv_home.data(), const_cast<char*>("TERM=xterm"),
                   const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--server"),
                    const_cast<char*>(url.c_str()),    const_cast<char*>("--api-token"),
                    const_cast<char*>("tok"),          nullptr};
    execve(argv[0], argv, env);
    _exit(127);
  }
  double seconds = -1;
  if (WaitFor(master, "# ", std::chrono::seconds(30))) {
    std::string input = bracketed ? "\x1b[200~SELECT\r" : "SELECT\r";
    input.reserve(static_cast<size_t>(lines) * 2 + 32);
    for (long i = 0; i < lines; ++i) input += "1\r";
    input += bracketed ? ";\r\x1b[201~" : ";\r";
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
    if (WaitFor(master, kPrompt, std::chrono::seconds(600), &seen)) {
      seconds = cvql::bench::SecondsSince(start);
      // The answer's one cell: the number of lines.
      if (seen.find(" " + std::to_string(lines) + " |") == std::string::npos) {
        std::fprintf(stderr, "no answer; the shell printed: %s\n",
                     seen.substr(seen.size() > 400 ? seen.size() - 400 : 0).c_str());
        seconds = -1;
      }
    }
    writer.join();
    (void)!write(master, "quit;\r", 6);
  }
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) (void)!read(master, buf, sizeof buf);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  std::string binary = CVQL_BINARY;
  bool bracketed = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--bracketed") {
      bracketed = true;
      continue;
    }
    if (std::string_view(argv[i]) == "--binary" && i + 1 < argc) {
      binary = argv[++i];
      continue;
    }
    counts.push_back(std::atol(argv[i]));
  }
  if (counts.empty()) counts = {100000, 1000000};
  for (long n : counts) {
    if (n < 0) return 2;
  }

  auto stand_in = cvql::bench::StandIn::Start([&](cvql::fakeservice::Server&, fc::State& state) {
    fc::InstallStartupStatements(state, fc::DemoOrganizations());
    state.SetStatement("select messages from corvane.sys.\"organizations\";",
                       {fc::Answer::Rows(fc::MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
    for (long n : counts) {
      state.SetStatement(
          Statement(n), {fc::Answer::Rows(fc::MakeResultSet({{"pasted", "BIGINT"}}, {{std::to_string(n)}}))});
    }
  });
  if (!stand_in) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }
  char home_template[] = "/tmp/cvql-paste-bench-XXXXXX";
  if (mkdtemp(home_template) == nullptr) return 1;
  const std::string home = home_template;
  int status = 0;
  for (long n : counts) {
    double seconds = PasteOnce(binary, stand_in->base_url() + "/v2", home, n, bracketed);
    if (seconds < 0) {
      std::printf("lines=%ld no answer\n", n);
      status = 1;
      continue;
    }
    std::printf("lines=%ld%s seconds=%.2f lines_per_second=%.0f\n", n, bracketed ? " bracketed" : "", seconds,
                n / seconds);
    std::fflush(stdout);
  }
  (void)std::system(("rm -rf '" + home + "'").c_str());
  return status;
}
