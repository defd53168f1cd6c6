// Start-up: `cvql --help` beside `psql --help`, and a one-shot
// LIST ORGANIZATIONS; against the stand-in on loopback; medians of repeated
// runs.   startup_bench [runs]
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
  } items[] = {
      {"cvql --help", {CVQL_BINARY, "--help"}},
      {"psql --help", {"psql", "--help"}},
      {"cvql -c 'LIST ORGANIZATIONS;'", {CVQL_BINARY, "--server", url, "-a", "t", "-c", "LIST ORGANIZATIONS;"}},
  };
  std::printf("%-32s %12s %8s\n", "command", "median ms", "runs");
  for (const auto& item : items) {
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
      auto r = cvql::bench::Run(item.argv);
      if (r.status != 0) ++failures;
      times.push_back(r.seconds * 1000);
    }
    std::printf("%-32s %12.2f %8d%s\n", item.name, cvql::bench::Median(times), runs,
                failures ? " (some runs failed)" : "");
  }
  server.Stop();
  std::system(("rm -rf " + home).c_str());
  return 0;
}
