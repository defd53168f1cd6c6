// The output layer alone, without the driver: ROWS rows of an integer, a
// short text and a double, handed over as values the way the driver hands
// them, either to the boxed table (then rendered) or to the one-shot JSON
// writer, all to /dev/null. Prints one line of figures: key=value pairs.
// The CPU figure counts only the output layer's work, the making of the
// values is timed apart and taken off.
//   shell_table_render_bench [rows] [table|json]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/shell/measure.h"
#include "client/lib/render/boxed_table.h"
#include "client/lib/render/row_writer.h"

namespace {

void MakeRow(std::vector<cvql::sql::Value>& values, long i) {
  values[0] = int64_t{i};
  values[1] = "name-" + std::to_string(i);
  values[2] = static_cast<double>(i) * 0.5;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string mode = argc > 2 ? argv[2] : "table";
  if (rows <= 0 || (mode != "table" && mode != "json")) {
    std::fprintf(stderr, "usage: shell_table_render_bench [rows] [table|json]\n");
    return 2;
  }
  std::ofstream out("/dev/null", std::ios::binary);
  if (!out) return 1;
  std::vector<cvql::sql::Value> values(3);

  // What making the values alone costs, to take off below.
  double cpu_start = cvql::bench::CpuSeconds();
  for (long i = 1; i <= rows; ++i) MakeRow(values, i);
  double making = cvql::bench::CpuSeconds() - cpu_start;

  auto start = std::chrono::steady_clock::now();
  cpu_start = cvql::bench::CpuSeconds();
  if (mode == "table") {
    cvql::render::BoxedTable table({"id", "name", "score"});
    for (long i = 1; i <= rows; ++i) {
      MakeRow(values, i);
      if (!table.AddValues(values)) return 1;
    }
    table.Render(out);
  } else {
    auto writer = cvql::render::NewRowWriter("json", {"id", "name", "score"}, out);
    for (long i = 1; i <= rows; ++i) {
      MakeRow(values, i);
      if (!writer->Row(values)) return 1;
    }
    if (!writer->Finish()) return 1;
  }
  double cpu = cvql::bench::CpuSeconds() - cpu_start - making;
  std::printf("mode=%s rows=%ld seconds=%.3f cpu_seconds=%.3f peak_rss_mb=%.1f\n", mode.c_str(), rows,
              cvql::bench::SecondsSince(start), cpu > 0 ? cpu : 0, cvql::bench::PeakRssMb());
  return out ? 0 : 1;
}
