// Runs one or two commands RUNS times each, alternating them (A B A B ...)
// so that a change in the machine's load falls on both alike, and prints
// one line per command: "<index> <median wall s> <median CPU s> <peak RSS MB>".
// CPU and memory are the command's own (its waited children included);
// a command marked "@self" reports its own figures instead, as a line of
// its output holding seconds=, cpu_seconds= and peak_rss_mb= (the
// benchmarks that run the stand-in in a child of their own do). Standard
// input and the output of unmarked commands are /dev/null.
//
//   bench_pair RUNS -- cmd args... [-- [@self] cmd args...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Command {
  std::vector<std::string> argv;
  bool self_reported = false;
};

struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_rss_mb = 0;
  bool ok = false;
};

double Field(const std::string& text, const std::string& key) {
  size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) at = text.rfind(key + "=", 0) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) return -1;
  at = text.find('=', at) + 1;
  return std::atof(text.c_str() + at);
}

Figures RunOnce(const Command& command) {
  std::vector<char*> argv;
  std::vector<std::string> copy = command.argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (command.self_reported && pipe(out) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(command.self_reported ? out[1] : null, 1);
    if (!command.self_reported) dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  if (command.self_reported) {
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  f.cpu_seconds = sec(usage.ru_utime) + sec(usage.ru_stime);
  f.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (command.self_reported) {
    double s = Field(text, "seconds"), c = Field(text, "cpu_seconds"), m = Field(text, "peak_rss_mb");
    if (s < 0 || c < 0 || m < 0) f.ok = false;
    f.seconds = s;
    f.cpu_seconds = c;
    f.peak_rss_mb = m;
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      commands.emplace_back();
      continue;
    }
    if (commands.empty()) break;
    if (arg == "@self" && commands.back().argv.empty()) {
      commands.back().self_reported = true;
      continue;
    }
    commands.back().argv.push_back(arg);
  }
  if (runs <= 0 || commands.empty() || commands.size() > 2 ||
      std::any_of(commands.begin(), commands.end(), [](const Command& c) { return c.argv.empty(); })) {
    std::fprintf(stderr, "usage: bench_pair RUNS -- cmd args... [-- [@self] cmd args...]\n");
    return 2;
  }
  std::vector<std::vector<Figures>> figures(commands.size());
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    for (size_t c = 0; c < commands.size(); ++c) {
      Figures f = RunOnce(commands[c]);
      if (!f.ok) ++failures;
      figures[c].push_back(f);
    }
  }
  for (size_t c = 0; c < commands.size(); ++c) {
    std::vector<double> s, cpu;
    double peak = 0;
    for (const Figures& f : figures[c]) {
      s.push_back(f.seconds);
      cpu.push_back(f.cpu_seconds);
      peak = std::max(peak, f.peak_rss_mb);
    }
    std::printf("%zu %.4f %.4f %.1f\n", c, Median(s), Median(cpu), peak);
  }
  if (failures > 0) std::fprintf(stderr, "bench_pair: %d runs failed\n", failures);
  return failures > 0 ? 1 : 0;
}
