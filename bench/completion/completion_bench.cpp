// Latency of one Tab press: the first one of the process, pressed at once
// (it waits for the grammar's shared tables) or after a typing pause (the
// completer builds them in the background meanwhile), then warm ones, with
// and without catalogue lookups (those go to the stand-in service over
// loopback), and on a long line.
//   completion_bench [pause ms before the first Tab, default 0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/lib/shell/completer.h"
#include "driver/driver.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace {

namespace corvane = cvql::fakeservice::corvane;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Script(corvane::State& state, const std::string& statement, const std::vector<std::string>& names) {
  std::vector<cvql::apiv2::Row> rows;
  for (const auto& n : names) rows.push_back({n});
  state.SetStatement(statement, {corvane::Answer::Rows(corvane::MakeResultSet({{"name", "VARCHAR"}}, rows))});
}

}  // namespace

int main(int argc, char** argv) {
  const int pause_ms = argc > 1 ? std::atoi(argv[1]) : 0;
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  cvql::fakeservice::Server server;
  auto state = std::make_shared<corvane::State>();
  corvane::InstallCorvaneRoutes(server, state);
  if (!server.Start()) return 1;
  Script(*state, "select name FROM corvane.sys.\"databases\";", {"sales", "analytics", "mydb"});
  Script(*state,
         "SELECT name FROM corvane.sys.\"relations\" WHERE database_name = 'mydb' AND schema_name = 'app';",
         {"orders", "ordinals", "users"});

  const auto ctx = cvql::Context::Background();
  auto connector = cvql::driver::ConnectorWithOptions(
      ctx, {cvql::driver::WithServer(server.BaseUrl() + "/v2"), cvql::driver::WithStaticToken("bench")});
  if (!connector) return 1;
  auto db = cvql::sql::OpenDB(*connector);
  auto conn = db.Conn(ctx);
  if (!conn) return 1;
  auto complete = cvql::shell::NewCompleter(ctx, *conn);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));

  // A long statement being typed: a store with many properties, 2,000
  // characters up to the caret.
  std::string long_line = "CREATE STORE s WITH (";
  for (int i = 0; long_line.size() < 1990; ++i) long_line += "'p" + std::to_string(i) + "' = 'value', ";
  long_line.resize(2000, ' ');

  const auto t0 = Clock::now();
  auto first = complete(long_line);
  const double first_ms = Ms(Clock::now() - t0);
  std::printf("first Tab %d ms after the completer was made, on %zu characters: %.2f ms, %zu candidates\n",
              pause_ms, long_line.size(), first_ms, first.size());

  struct Line {
    std::string text;
    int runs;
  };
  for (const Line& line : {Line{"LIST DA", 200}, Line{" ", 200}, Line{"CREATE STORE s WITH (", 100},
                           Line{"USE DATABASE ", 100}, Line{"DROP RELATION mydb.app.ord", 100}}) {
    std::vector<double> times;
    size_t n = 0;
    for (int i = 0; i < line.runs; ++i) {
      const auto s = Clock::now();
      n = complete(line.text).size();
      times.push_back(Ms(Clock::now() - s));
    }
    std::sort(times.begin(), times.end());
    const std::string shown = line.text.size() > 40 ? line.text.substr(0, 30) + "... (" +
                                                          std::to_string(line.text.size()) + " characters)"
                                                    : line.text;
    std::printf("warm \"%s\": median %.2f ms, p90 %.2f ms, p99 %.2f ms, %zu candidates\n", shown.c_str(),
                times[times.size() / 2], times[times.size() * 9 / 10], times[times.size() * 99 / 100], n);
  }
  std::vector<double> times;
  size_t n = 0;
  for (int i = 0; i < 200; ++i) {
    const auto s = Clock::now();
    n = complete(long_line).size();
    times.push_back(Ms(Clock::now() - s));
  }
  std::sort(times.begin(), times.end());
  const double p99 = times[times.size() * 99 / 100];
  std::printf("warm on %zu characters: median %.2f ms, p99 %.2f ms, %zu candidates\n", long_line.size(),
              times[times.size() / 2], p99, n);
  std::printf("chars=%zu first_tab_ms=%.2f warm_p99_ms=%.2f\n", long_line.size(), first_ms, p99);
  return 0;
}
