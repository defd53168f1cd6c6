// Throughput: one-shot JSON of ROWS rows of three columns, served by the
// stand-in in pages, written to /dev/null: wall time and cvql's peak memory.
//   throughput_bench [rows] [rows per page]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <string>

#include "bench/bench_util.h"
#include "driver/apiv2/json_codec.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace fc = cvql::fakeservice::corvane;

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  long per_page = argc > 2 ? std::atol(argv[2]) : 10000;
  // Pages round up: 25 rows at 10 per page give 3 pages, and the last holds 5 rows.
  long pages = (rows + per_page - 1) / per_page;
  unsetenv("http_proxy");
  unsetenv("https_proxy");

  // The stand-in runs in a child process so that its memory is not counted.
  int ready[2];
  // The pipe is the readiness signal: the child writes its URL only after the server has started,
  // and the parent's read blocks until then.
  if (pipe(ready) != 0) return 1;
  pid_t server_pid = fork();
  if (server_pid == 0) {
    close(ready[0]);
    cvql::fakeservice::Server server;
    auto state = std::make_shared<fc::State>();
    fc::InstallCorvaneRoutes(server, state);
    // Builds page p from row p*per_page up to row rows-1 at most. Each page lists every page's row
    // count in PartitionInfo, for example 10, 10, 5 for 25 rows at 10 per page.
    auto page = [&](long p) {
      std::vector<fc::Row> data;
      for (long i = p * per_page; i < std::min(rows, (p + 1) * per_page); ++i) {
        data.push_back({std::to_string(i), "name-" + std::to_string(i), std::to_string(i * 0.5)});
      }
      fc::ResultSet rs = fc::MakeResultSet({{"id", "INTEGER"}, {"name", "VARCHAR"}, {"score", "DOUBLE"}}, data);
      rs.Metadata.PartitionInfo.clear();
      for (long k = 0; k < pages; ++k) {
        rs.Metadata.PartitionInfo.push_back({static_cast<int32_t>(std::min(per_page, rows - k * per_page))});
      }
      return rs;
    };
    fc::ResultSet first = page(0);
    state->SetStatement("SELECT bench;", {fc::Answer::Rows(first)});
    // Later pages hang off the first page's statement ID under their page index.
    for (long p = 1; p < pages; ++p) {
      fc::ResultSet rs = page(p);
      rs.StatementID = first.StatementID;
      state->SetPage(first.StatementID, static_cast<int>(p), {fc::Answer::Rows(rs)});
    }
    if (!server.Start()) _exit(1);
    std::string url = server.BaseUrl() + "/v2\n";
    (void)!write(ready[1], url.data(), url.size());
    close(ready[1]);
    // Serves until the parent's SIGTERM ends the child.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char buf[256] = {};
  ssize_t n = read(ready[0], buf, sizeof buf - 1);
  if (n <= 0) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }
  // Drops the newline the child appended to the URL.
  std::string url(buf, static_cast<size_t>(n) - 1);
  std::string home = "/tmp/cvql-throughput-bench-" + std::to_string(getpid());
  mkdir(home.c_str(), 0700);
  // Both homes point at a fresh directory, removed at the end, so the run starts from an empty
  // one.
  setenv("CV_HOME", home.c_str(), 1);
  setenv("HOME", home.c_str(), 1);

  auto r = cvql::bench::Run({CVQL_BINARY, "--server", url, "-a", "t", "-c", "SELECT bench;"});
  std::printf("rows %ld in %ld pages: %.3f s, peak memory %.1f MB, exit %d\n", rows, pages, r.seconds,
              r.max_rss_kb / 1024.0, r.status);
  kill(server_pid, SIGTERM);
  waitpid(server_pid, nullptr, 0);
  std::system(("rm -rf " + home).c_str());
  return r.status;
}
