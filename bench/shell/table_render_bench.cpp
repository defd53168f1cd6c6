// The boxed table alone: ROWS rows of an integer, a short text and a double
// fed to BoxedTable as the shell feeds it (value texts), rendered to
// /dev/null. Prints one line of figures: key=value pairs.
//   shell_table_render_bench [rows]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/shell/measure.h"
#include "client/lib/render/boxed_table.h"
#include "client/lib/render/value_text.h"

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::ofstream out("/dev/null", std::ios::binary);
  if (!out) return 1;

  auto start = std::chrono::steady_clock::now();
  cvql::render::BoxedTable table({"id", "name", "score"});
  std::vector<std::string> cells(3);
  for (long i = 1; i <= rows; ++i) {
    cells[0] = cvql::render::ValueText(cvql::sql::Value(int64_t{i}));
    cells[1] = cvql::render::ValueText(cvql::sql::Value("name-" + std::to_string(i)));
    cells[2] = cvql::render::ValueText(cvql::sql::Value(i * 0.5));
    if (!table.AddRow(cells)) return 1;
  }
  double fill = cvql::bench::SecondsSince(start);
  auto render_start = std::chrono::steady_clock::now();
  table.Render(out);
  double render = cvql::bench::SecondsSince(render_start);
  std::printf("rows=%ld seconds=%.3f cpu_seconds=%.3f fill_seconds=%.3f render_seconds=%.3f peak_rss_mb=%.1f\n", rows,
              cvql::bench::SecondsSince(start), cvql::bench::CpuSeconds(), fill, render, cvql::bench::PeakRssMb());
  return out ? 0 : 1;
}
