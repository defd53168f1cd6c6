// The streamed grid.
//
// latency: StreamingGrid writes into a pipe, as to a terminal; a producer
// thread adds ROWS rows of values (as the shell does) at RATE rows per
// second (0: as fast as it can) and a reader thread takes each row's first
// printed line off the pipe. A row's delay is from just before AddValues to
// the moment its line was read back.
// The first row is held by the grid until the second one fixes nothing
// more, so its delay is reported apart.
//
// e2e: the stand-in streams ROWS data frames over its WebSocket (sent as
// fast as it can) and processInput prints the grid to a sink that counts
// lines; gives rows per second from the statement to its last printed row.
// Texts are fixed-width so that no cell wraps: one printed line per row.
//
// e2e-latency: the stand-in sends ROWS data frames at RATE rows per second,
// each carrying its send time (the monotonic clock, which both processes
// share); processInput prints the grid into a pipe, as to a terminal, and a
// reader thread takes each row's line off it. A row's delay is from its
// frame's send to its line read back: socket, decode, hand-over and grid.
//
//   shell_stream_bench latency [rows] [rate]
//   shell_stream_bench e2e [rows]
//   shell_stream_bench e2e-latency [rows] [rate]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/measure.h"
#include "bench/shell/stand_in.h"
#include "client/lib/render/grid.h"
#include "client/lib/sqlshell/process_input.h"
#include "driver/driver.h"
#include "driver/frames.h"
#include "driver/options.h"
#include "platform/http/http.h"

namespace fc = cvql::fakeservice::corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Every write goes straight to the file descriptor, as a flushed terminal
// stream would.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      if (w <= 0) return done;
      done += w;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

// Counts the grid's cell lines and notes when the last one came.
class CountingBuf : public std::streambuf {
 public:
  size_t rows() const { return rows_; }
  Clock::time_point last() const { return last_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    last_ = Clock::now();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) Put(static_cast<char>(c));
    return traits_type::not_eof(c);
  }

 private:
  void Put(char c) {
    if (line_start_ && c == '|') ++rows_;
    line_start_ = c == '\n';
  }
  bool line_start_ = true;
  size_t rows_ = 0;
  Clock::time_point last_{};
};

std::string Id(long i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09ld", i);
  return buf;
}

std::string Score(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%011.1f", static_cast<double>(i) * 0.5);
  return buf;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[k];
}

int Latency(long rows, long rate) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::vector<Clock::time_point> added(static_cast<size_t>(rows)), seen(static_cast<size_t>(rows));
  std::atomic<long> seen_count{0};

  std::jthread reader([&] {
    std::string pending;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      auto now = Clock::now();
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, nl;
      while ((nl = pending.find('\n', start)) != std::string::npos) {
        // A cell line of a row: "| 000000042 | ...": the header line has no digits.
        if (nl - start > 11 && pending[start] == '|' && pending[start + 2] >= '0' &&
            pending[start + 2] <= '9') {
          long id = std::strtol(pending.c_str() + start + 2, nullptr, 10);
          if (id >= 0 && id < rows) {
            seen[static_cast<size_t>(id)] = now;
            seen_count.fetch_add(1, std::memory_order_relaxed);
          }
        }
        start = nl + 1;
      }
      pending.erase(0, start);
    }
  });

  auto start = Clock::now();
  {
    FdBuf buf(fds[1]);
    std::ostream out(&buf);
    cvql::render::StreamingGrid grid(out, {{"id"}, {"name"}, {"score"}});
    for (long i = 0; i < rows; ++i) {
      if (rate > 0) std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * 1000000000LL / rate));
      // The values as the driver hands them over, printed as the shell does.
      std::vector<cvql::sql::Value> values{Id(i), "name-" + Id(i), Score(i)};
      added[static_cast<size_t>(i)] = Clock::now();
      if (!grid.AddValues(values)) return 1;
    }
    grid.Flush();
  }
  double produce = cvql::bench::SecondsSince(start);
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::vector<double> us;
  for (long i = 1; i < rows; ++i) {
    us.push_back(std::chrono::duration<double, std::micro>(seen[static_cast<size_t>(i)] -
                                                           added[static_cast<size_t>(i)])
                     .count());
  }
  double first = std::chrono::duration<double, std::micro>(seen[0] - added[0]).count();
  std::printf(
      "mode=latency rows=%ld rate=%ld printed=%ld rows_per_second=%.0f delay_us_p50=%.1f p99=%.1f p999=%.1f "
      "max=%.1f first_row_delay_us=%.1f\n",
      rows, rate, seen_count.load(), static_cast<double>(rows) / produce, Percentile(us, 0.5),
      Percentile(us, 0.99), Percentile(us, 0.999), Percentile(us, 1.0), first);
  return seen_count.load() == rows ? 0 : 1;
}

// A connection to the stand-in at `base_url`.
struct Session {
  cvql::sql::DB db;
  std::optional<cvql::sql::Conn> conn;
};

std::optional<Session> Connect(const std::string& base_url) {
  auto ctx = cvql::Context::Background();
  auto connector = cvql::driver::ConnectorWithOptions(
      ctx, {cvql::driver::WithHTTPClient(std::make_shared<cvql::http::Client>()),
            cvql::driver::WithColumnDisplayHints(), cvql::driver::WithServer(base_url + "/v2"),
            cvql::driver::WithStaticToken("bench-token")});
  if (!connector) {
    std::fprintf(stderr, "%s\n", connector.error().message().c_str());
    return std::nullopt;
  }
  Session session{cvql::sql::OpenDB(*connector), std::nullopt};
  auto conn = session.db.Conn(ctx);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().message().c_str());
    return std::nullopt;
  }
  session.conn.emplace(std::move(*conn));
  return session;
}

void ScriptPrint(cvql::fakeservice::Server& server, fc::State& state, const std::string& path) {
  auto rs = fc::MakeResultSet({}, {}, fc::ResultSetContext{});
  rs.Metadata.DataplaneRequest =
      fc::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token", server.BaseUrl() + path};
  state.SetStatement("PRINT bench;", {fc::Answer::Rows(rs)});
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int EndToEndLatency(long rows, long rate) {
  auto stand_in = cvql::bench::StandIn::Start([&](cvql::fakeservice::Server& server, fc::State& state) {
    server.HandleWebSocket(
        "/paced", [rows, rate](const cvql::fakeservice::Request&, cvql::fakeservice::WebSocketSession& ws) {
          if (!ws.Accept() || !ws.Read(std::chrono::seconds(10))) return;
          std::vector<fc::PrintTopicColumn> columns{{"id", false, "VARCHAR", 0, 0, 0},
                                                    {"name", false, "VARCHAR", 0, 0, 0},
                                                    {"sent", false, "VARCHAR", 0, 0, 0}};
          if (!ws.Write(fc::MetadataFrame(columns))) return;
          auto start = Clock::now();
          for (long i = 0; i < rows; ++i) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * 1000000000LL / rate));
            char sent[32];
            std::snprintf(sent, sizeof sent, "%020" PRId64, NowNs());
            if (!ws.Write(fc::DataFrame({Id(i), "name-" + Id(i), sent}))) return;
          }
          (void)ws.Close();
        });
    ScriptPrint(server, state, "/paced");
  });
  if (!stand_in) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }
  auto session = Connect(stand_in->base_url());
  if (!session) return 1;
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::vector<double> us(static_cast<size_t>(rows), -1);
  long seen = 0;
  std::jthread reader([&] {
    std::string pending;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      int64_t now = NowNs();
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, nl;
      while ((nl = pending.find('\n', start)) != std::string::npos) {
        // "| 000000042 | name-000000042 | 00000001234567890123 |"
        std::string_view line(pending.data() + start, nl - start);
        if (line.size() > 50 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') {
          long id = std::strtol(line.data() + 2, nullptr, 10);
          size_t last = line.rfind('|', line.size() - 2);
          int64_t sent = std::strtoll(line.data() + last + 2, nullptr, 10);
          if (id >= 0 && id < rows && sent > 0) {
            us[static_cast<size_t>(id)] = static_cast<double>(now - sent) / 1000.0;
            ++seen;
          }
        }
        start = nl + 1;
      }
      pending.erase(0, start);
    }
  });
  {
    FdBuf buf(fds[1]);
    std::ostream out(&buf);
    (void)cvql::sqlshell::processInput(cvql::Context::Background(), *session->conn, nullptr, "PRINT bench;",
                                       out);
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  (void)session->conn->Close();
  (void)session->db.Close();
  // The first row waits for the second (it fixes the widths with the
  // headers): left out, as in the latency mode.
  std::vector<double> delays;
  for (size_t i = 1; i < us.size(); ++i) {
    if (us[i] >= 0) delays.push_back(us[i]);
  }
  std::printf(
      "mode=e2e-latency rows=%ld rate=%ld printed=%ld delay_us_p50=%.1f p99=%.1f p999=%.1f max=%.1f "
      "peak_rss_mb=%.1f\n",
      rows, rate, seen, Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 0.999),
      Percentile(delays, 1.0), cvql::bench::PeakRssMb());
  return seen == rows ? 0 : 1;
}

int EndToEnd(long rows) {
  auto stand_in = cvql::bench::StandIn::Start([&](cvql::fakeservice::Server& server, fc::State& state) {
    fc::StreamScript script;
    std::vector<fc::PrintTopicColumn> columns{{"id", false, "VARCHAR", 0, 0, 0},
                                              {"name", false, "VARCHAR", 0, 0, 0},
                                              {"score", false, "VARCHAR", 0, 0, 0}};
    script.frames.push_back(fc::MetadataFrame(columns));
    for (long i = 0; i < rows; ++i) {
      script.frames.push_back(fc::DataFrame({Id(i), "name-" + Id(i), Score(i)}));
    }
    script.end = fc::StreamScript::End::kClose;
    state.SetStream("bench", std::move(script));
    auto rs = fc::MakeResultSet({}, {}, fc::ResultSetContext{});
    rs.Metadata.DataplaneRequest = fc::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                        server.BaseUrl() + "/stream/bench"};
    state.SetStatement("PRINT bench;", {fc::Answer::Rows(rs)});
  });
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
  CountingBuf sink;
  std::ostream out(&sink);
  auto start = Clock::now();
  // The stand-in closes the stream after the last frame: that read failure
  // is how this run ends, so the result's error is expected here.
  (void)cvql::sqlshell::processInput(ctx, *conn, nullptr, "PRINT bench;", out);
  // Cell lines less the header's.
  size_t printed = sink.rows() > 0 ? sink.rows() - 1 : 0;
  double seconds = std::chrono::duration<double>(sink.last() - start).count();
  std::printf("mode=e2e rows=%ld printed=%zu seconds=%.3f rows_per_second=%.0f peak_rss_mb=%.1f\n", rows,
              printed, seconds, static_cast<double>(printed) / seconds, cvql::bench::PeakRssMb());
  (void)conn->Close();
  (void)db.Close();
  return printed == static_cast<size_t>(rows) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "latency";
  long rows = argc > 2 ? std::atol(argv[2]) : (mode == "e2e" ? 200000 : 20000);
  if (rows < 2) return 2;
  if (mode == "latency") return Latency(rows, argc > 3 ? std::atol(argv[3]) : 5000);
  if (mode == "e2e") return EndToEnd(rows);
  if (mode == "e2e-latency") return EndToEndLatency(rows, argc > 3 ? std::max(1L, std::atol(argv[3])) : 5000);
  std::fprintf(stderr, "usage: shell_stream_bench latency|e2e|e2e-latency [rows] [rate]\n");
  return 2;
}
