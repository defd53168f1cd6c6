// The shell's boxed-table path end to end, in-process: the stand-in answers
// one statement with ROWS of the bench rows (bench/rows/bench_rows.h) in pages; processInput runs it over a
// driver connection on loopback and prints the table to /dev/null. Prints one line of figures.
//   shell_table_bench [rows] [rows per page]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/rows/bench_rows.h"
#include "bench/shell/measure.h"
#include "bench/shell/stand_in.h"
#include "client/lib/sqlshell/process_input.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "platform/http/http.h"

namespace fc = cvql::fakeservice::corvane;

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  long per_page = argc > 2 ? std::atol(argv[2]) : 10000;
  if (rows <= 0 || per_page <= 0) return 2;
  long pages = (rows + per_page - 1) / per_page;

  auto stand_in = cvql::bench::StandIn::Start(
      [&](cvql::fakeservice::Server&, fc::State& state) { cvql::bench::ScriptPages(state, rows, pages); });
  if (!stand_in) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }

  auto ctx = cvql::Context::Background();
  auto connector = cvql::driver::ConnectorWithOptions(
      ctx, {cvql::driver::WithHTTPClient(std::make_shared<cvql::http::Client>()),
            cvql::driver::WithColumnDisplayHints(), cvql::driver::WithServer(stand_in->base_url() + "/v2"),
            cvql::driver::WithStaticToken("bench-token")});
  if (!connector) {
    std::fprintf(stderr, "%s\n", connector.error().message().c_str());
    return 1;
  }
  cvql::sql::DB db = cvql::sql::OpenDB(*connector);
  auto conn = db.Conn(ctx);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().message().c_str());
    return 1;
  }
  std::ofstream out("/dev/null", std::ios::binary);
  double cpu_start = cvql::bench::CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  auto done = cvql::sqlshell::processInput(ctx, *conn, nullptr, cvql::bench::kBenchStatement, out);
  double seconds = cvql::bench::SecondsSince(start);
  double cpu = cvql::bench::CpuSeconds() - cpu_start;
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  std::printf("rows=%ld pages=%ld seconds=%.3f cpu_seconds=%.3f peak_rss_mb=%.1f\n", rows, pages, seconds,
              cpu, cvql::bench::PeakRssMb());
  (void)conn->Close();
  (void)db.Close();
  return 0;
}
