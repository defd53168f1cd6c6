// Driver throughput, not part of the test run:
//   driver_decode_bench [rows] [pages] [stream rows]
// 1. CPU time of reading `rows` rows of three columns (INTEGER, VARCHAR,
//    DOUBLE) served in `pages` pages through the paged rows: page decoding
//    and cell conversion, no HTTP.
// 2. Rows per second of a stream of `stream rows` frames from the stand-in
//    over a loopback WebSocket, read through the driver's rows.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/conn.h"
#include "driver/driver.h"
#include "driver/rows.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql {
namespace {

namespace corvane = cvql::fakeservice::corvane;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. It is the peak of the process so
// far, which includes the paged run before the stream.
double PeakMegabytes() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Builds the JSON text of one page: rows first to first + count - 1 with every cell as a string,
// metadata for three columns, and a partitionInfo list of pages entries of count rows each. For
// example, Page(0, 2, 3) holds ids 0 and 1 and three partition entries of rowCount 2.
std::string Page(long first, long count, long pages) {
  std::string out = R"({"createdOn":1,"data":[)";
  for (long i = first; i < first + count; ++i) {
    if (i != first) out += ',';
    out += "[\"" + std::to_string(i) + "\",\"name-" + std::to_string(i % 1000) + "\",\"" +
           std::to_string(i % 977) + ".25\"]";
  }
  out +=
      R"(],"metadata":{"columns":[{"name":"id","nullable":false,"type":"INTEGER"},)"
      R"({"name":"name","nullable":true,"type":"VARCHAR"},{"name":"score","nullable":true,"type":"DOUBLE"}],)"
      R"("partitionInfo":[)";
  for (long p = 0; p < pages; ++p)
    out += std::string(p ? "," : "") + "{\"rowCount\":" + std::to_string(count) + "}";
  out += R"(]},"sqlState":"00000","statementID":"0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"})";
  return out;
}

// Hands out pre-built page texts, decoded as a data-plane answer would be.
class Pages : public driver::ResultSetConn {
 public:
  explicit Pages(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  // Serves partition n from texts_[n] and decodes it anew on each call, so decoding is part of the
  // measured time; spare is passed to the decoder as is.
  Result<driver::ResultSet> getStatement(const Context&, const apiv2::Uuid&, int32_t partition,
                                         apiv2::PageRows* spare = nullptr) override {
    return apiv2::json::Decode<driver::ResultSet>(texts_[static_cast<size_t>(partition)], spare);
  }

 private:
  std::vector<std::string> texts_;
};

int PagedRows(long rows, long pages) {
  // Integer division means a remainder is lost: 1,000,050 rows in 100 pages read 1,000,000.
  long per_page = rows / pages;
  std::vector<std::string> texts;
  size_t bytes = 0;
  for (long p = 0; p < pages; ++p) {
    texts.push_back(Page(p * per_page, per_page, pages));
    bytes += texts.back().size();
  }
  auto conn = std::make_shared<Pages>(texts);
  // The clock starts before the first page is decoded, so the decoding of every page is counted.
  double start = CpuSeconds();
  auto first = conn->getStatement(Context::Background(), {}, 0);
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().message().c_str());
    return 1;
  }
  // The reader gets conn, through which Next can fetch the later partitions.
  driver::ResultSetRows result(conn, Context::Background(), std::move(*first), false);
  // One value for each of the page's three columns.
  std::vector<sql::Value> dest(3);
  long n = 0;
  for (;;) {
    // Next yields an error, false at the end of the rows, or true with dest filled.
    auto more = result.Next(dest);
    if (!more) {
      std::fprintf(stderr, "%s\n", more.error().message().c_str());
      return 1;
    }
    if (!*more) break;
    ++n;
  }
  double cpu = CpuSeconds() - start;
  std::printf("paged: %ld rows x 3 columns in %ld pages (%.1f MB of JSON): %.3f s CPU, %.0f rows/s\n", n,
              pages, static_cast<double>(bytes) / 1e6, cpu, static_cast<double>(n) / cpu);
  return 0;
}

int Stream(long rows) {
  // Proxy settings are removed from the environment before the connector is built, so the run does
  // not depend on the caller's proxy variables.
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  auto state = std::make_shared<corvane::State>();
  fakeservice::Server server;
  corvane::InstallCorvaneRoutes(server, state);
  if (!server.Start()) return 1;
  corvane::StreamScript script;
  // The stream opens with one metadata frame naming the three columns, then one data frame per
  // row.
  script.frames.push_back(
      R"({"type":"metadata","headers":{},"columns":[{"name":"id","type":"INTEGER"},)"
      R"({"name":"name","nullable":true,"type":"VARCHAR"},{"name":"score","nullable":true,"type":"DOUBLE"}]})");
  for (long i = 0; i < rows; ++i) {
    script.frames.push_back(R"({"type":"data","headers":{},"data":[")" + std::to_string(i) + R"(","name-)" +
                            std::to_string(i % 1000) + R"(",")" + std::to_string(i % 977) + R"(.25"]})");
  }
  script.end = corvane::StreamScript::End::kClose;
  state->SetStream("s", std::move(script));
  auto rs = corvane::MakeResultSet({}, {}, corvane::ResultSetContext{});
  rs.Metadata.DataplaneRequest =
      corvane::DataplaneRequest{std::nullopt, "print-topic", "", "t", server.BaseUrl() + "/stream/s"};
  state->SetStatement("PRINT s;", {corvane::Answer::Rows(rs)});

  auto connector = driver::ConnectorWithOptions(
      Context::Background(), {driver::WithServer(server.BaseUrl() + "/v2"), driver::WithStaticToken("t")});
  if (!connector) return 1;
  auto conn = (*connector)->Connect(Context::Background());
  if (!conn) return 1;
  auto* c = static_cast<driver::Conn*>(conn->get());
  double wall = WallSeconds();
  double cpu = CpuSeconds();
  auto result = c->QueryContext(Context::Background(), "PRINT s;", {});
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  std::vector<sql::Value> dest(3);
  long n = 0;
  for (;;) {
    auto more = (*result)->Next(dest);
    if (!more) {
      // A failure mid-stream stops the reading, but the count and rates of the rows read so far
      // are still printed.
      std::fprintf(stderr, "after %ld rows: %s\n", n, more.error().message().c_str());
      break;
    }
    if (!*more) break;
    ++n;
  }
  wall = WallSeconds() - wall;
  cpu = CpuSeconds() - cpu;
  std::printf("stream: %ld rows in %.3f s (%.0f rows/s), %.3f s CPU of both ends, peak memory %.1f MB\n", n,
              wall, static_cast<double>(n) / wall, cpu, PeakMegabytes());
  return 0;
}

}  // namespace
}  // namespace cvql

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  long pages = argc > 2 ? std::atol(argv[2]) : 100;
  long stream_rows = argc > 3 ? std::atol(argv[3]) : 100000;
  // A failing paged run ends the program with its code. A stream row count of 0 or less skips the
  // stream part.
  if (int rc = cvql::PagedRows(rows, pages)) return rc;
  if (stream_rows > 0) return cvql::Stream(stream_rows);
  return 0;
}
