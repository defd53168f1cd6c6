// Latency of one Tab press: the first one of the process, pressed at once
// (it waits for the grammar's shared tables) or after a typing pause (the
// completer builds them in the background meanwhile), then warm ones, with
// and without catalogue lookups (those go to the stand-in service over
// loopback), and on a long line; then the extreme presses (long lines, deep
// nesting, quotes, many statements) with their time and the memory they add.
//   completion_bench [pause ms before the first Tab, default 0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Resident memory in KiB: now, and the peak since the last ResetPeak().
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  }
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// One press per case: median time of a few, and the peak memory it adds to
// what the process (the idle shell, the line included) held before it.
void ExtremePresses(const cvql::shell::CompletionFunction& complete, const cvql::Context& ctx) {
  struct Case {
    std::string name;
    std::string line;
  };
  const std::string drop = "DROP FUNCTION f(";
  const std::vector<Case> cases = {
      {"long line, 100 KB of 100k tokens", "LIST DATABASES " + Repeat("a ", 50'000)},
      {"long line, 100 KB of 100k tokens in types", "DROP FUNCTION f() STRUCT<" + Repeat("a INT,", 17'000)},
      {"long line within the bounds, 9.9k tokens",
       "DROP FUNCTION f() STRUCT<" + Repeat("a INT, ", 1'970) + "b "},
      // Every step back over a run without spaces walks the line again.
      {"9.9k tokens ending in a run without spaces",
       "DROP FUNCTION f() STRUCT<" + Repeat("a INT, ", 1'960) + "b " + Repeat("ARRAY<", 10) + "qq"},
      {"2k tokens ending in a run without spaces",
       "DROP FUNCTION f() STRUCT<" + Repeat("a INT, ", 400) + "b " + Repeat("ARRAY<", 10) + "qq"},
      {"nesting 10k", drop + Repeat("ARRAY<", 10'000)},
      {"nesting 100k", drop + Repeat("ARRAY<", 100'000)},
      {"nesting 1M", drop + Repeat("ARRAY<", 1'000'000)},
      {"nesting 200 (the bound)", "DROP FUNCTION f() " + Repeat("ARRAY<", 200) + " "},
      {"inside a quote of 100 KB", "CREATE STORE s WITH ('p' = '" + Repeat("x ", 50'000)},
      {"inside a quote of 100k brackets", "CREATE STORE s WITH ('p' = '" + Repeat("(", 100'000)},
      {"after 10k statements", Repeat("LIST DATABASES; ", 10'000) + "LIST DA"},
      {"after 100k statements", Repeat("LIST DATABASES; ", 100'000) + "LIST DA"},
  };
  std::printf("\nresident before the presses: %ld KiB\n", StatusKiB("VmRSS:"));
  std::printf("%-44s %10s %10s %10s %12s\n", "press", "bytes", "median ms", "max ms", "added KiB");
  for (const auto& c : cases) {
    std::vector<double> times;
    size_t n = 0;
    long added = 0;
    for (int i = 0; i < 5; ++i) {
      ResetPeak();
      const long before = StatusKiB("VmRSS:");
      const auto s = Clock::now();
      n = complete(ctx, c.line).size();
      times.push_back(Ms(Clock::now() - s));
      added = std::max(added, StatusKiB("VmHWM:") - before);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s %10zu %10.2f %10.2f %12ld  %s\n", c.name.c_str(), c.line.size(),
                times[times.size() / 2], times.back(), added,
                n == 0 ? "nothing offered" : (std::to_string(n) + " candidates").c_str());
  }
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
  auto first = complete(ctx, long_line);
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
      n = complete(ctx, line.text).size();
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
    n = complete(ctx, long_line).size();
    times.push_back(Ms(Clock::now() - s));
  }
  std::sort(times.begin(), times.end());
  const double p99 = times[times.size() * 99 / 100];
  std::printf("warm on %zu characters: median %.2f ms, p99 %.2f ms, %zu candidates\n", long_line.size(),
              times[times.size() / 2], p99, n);
  std::printf("chars=%zu first_tab_ms=%.2f warm_p99_ms=%.2f\n", long_line.size(), first_ms, p99);
  ExtremePresses(complete, ctx);
  return 0;
}
