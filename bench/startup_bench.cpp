// Start-up: `cvql --help` beside the psql binary's `--help`, and a one-shot
// LIST ORGANIZATIONS; against the stand-in on loopback; medians of runs that
// alternate the commands, with the ratio to psql and the peak memory.
//   startup_bench [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "bench/bench_util.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  setenv("HOME", "/tmp", 0);
  unsetenv("http_proxy");
  unsetenv("https_proxy");
  cvql::fakeservice::Server server;
  auto state = std::make_shared<cvql::fakeservice::corvane::State>();
  cvql::fakeservice::corvane::InstallCorvaneRoutes(server, state);
  cvql::fakeservice::corvane::InstallStartupStatements(*state,
                                                       cvql::fakeservice::corvane::DemoOrganizations());
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the stand-in\n");
    return 1;
  }
  std::string url = server.BaseUrl() + "/v2";
  std::string home = "/tmp/cvql-startup-bench-" + std::to_string(getpid());
  setenv("CV_HOME", home.c_str(), 1);
  mkdir(home.c_str(), 0700);

  struct Item {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    long peak_rss_kb = 0;
    int failures = 0;
  } items[] = {
      {"cvql --help", {CVQL_BINARY, "--help"}},
      // The client's own binary, not Debian's wrapper script.
      {"psql --help", {"/usr/lib/postgresql/15/bin/psql", "--help"}},
      {"cvql -c 'LIST ORGANIZATIONS;'",
       {CVQL_BINARY, "--server", url, "-a", "t", "-c", "LIST ORGANIZATIONS;"}},
  };
  // Alternating, so that a change in the machine's load hits all alike.
  for (int i = 0; i < runs; ++i) {
    for (auto& item : items) {
      auto r = cvql::bench::Run(item.argv);
      if (r.status != 0) ++item.failures;
      item.ms.push_back(r.seconds * 1000);
      item.peak_rss_kb = std::max(item.peak_rss_kb, r.max_rss_kb);
    }
  }
  const double anchor = cvql::bench::Median(items[1].ms);
  std::printf("%-32s %10s %12s %12s %6s\n", "command", "median ms", "x psql", "peak RSS MB", "runs");
  for (const auto& item : items) {
    double median = cvql::bench::Median(item.ms);
    std::printf("%-32s %10.2f %12.2f %12.1f %6d%s\n", item.name, median, median / anchor,
                static_cast<double>(item.peak_rss_kb) / 1024, runs,
                item.failures ? " (some runs failed)" : "");
  }
  server.Stop();
  std::system(("rm -rf " + home).c_str());
  return 0;
}
