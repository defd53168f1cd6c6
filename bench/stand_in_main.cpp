// The stand-in service scripted for the benchmarks, as a process of its
// own so that its CPU and memory are not counted with the client's. Prints
// its base URL ("http://127.0.0.1:<port>") on a line of its own and serves
// until standard input closes. Loopback only.
//
//   bench_stand_in pages ROWS PAGES   "SELECT bench;" answers ROWS rows of
//                                     (INTEGER id, VARCHAR name, DOUBLE score)
//                                     in PAGES pages
//   bench_stand_in stream ROWS        "PRINT bench;" streams ROWS such rows
//                                     over the data plane's WebSocket
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/rows/bench_rows.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace fc = cvql::fakeservice::corvane;

namespace {

void ScriptStream(cvql::fakeservice::Server& server, fc::State& state, long rows) {
  fc::StreamScript script;
  std::vector<fc::PrintTopicColumn> columns{{"id", false, "VARCHAR", 0, 0, 0},
                                            {"name", false, "VARCHAR", 0, 0, 0},
                                            {"score", false, "VARCHAR", 0, 0, 0}};
  script.frames.push_back(fc::MetadataFrame(columns));
  for (long i = 1; i <= rows; ++i) script.frames.push_back(fc::DataFrame(cvql::bench::BenchRow(i)));
  script.end = fc::StreamScript::End::kClose;
  state.SetStream("bench", std::move(script));
  auto rs = fc::MakeResultSet({}, {}, fc::ResultSetContext{});
  rs.Metadata.DataplaneRequest = fc::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                      server.BaseUrl() + "/stream/bench"};
  state.SetStatement("PRINT bench;", {fc::Answer::Rows(rs)});
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  long rows = argc > 2 ? std::atol(argv[2]) : 0;
  long pages = argc > 3 ? std::atol(argv[3]) : 1;
  if ((mode != "pages" && mode != "stream") || rows <= 0 || pages <= 0 || pages > rows) {
    std::fprintf(stderr, "usage: bench_stand_in pages ROWS PAGES | stream ROWS\n");
    return 2;
  }
  cvql::fakeservice::Server server;
  auto state = std::make_shared<fc::State>();
  fc::InstallCorvaneRoutes(server, state);
  if (!server.Start()) {
    std::fprintf(stderr, "the stand-in could not start\n");
    return 1;
  }
  if (mode == "pages") {
    cvql::bench::ScriptPages(*state, rows, pages);
  } else {
    ScriptStream(server, *state, rows);
  }
  std::printf("%s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  server.Stop();
  return 0;
}
