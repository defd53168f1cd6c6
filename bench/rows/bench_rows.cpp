#include "bench/rows/bench_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cvql::bench {

fakeservice::corvane::Row BenchRow(long i) {
  char score[32];
  std::snprintf(score, sizeof score, "%.1f", static_cast<double>(i) * 0.5);
  return {std::to_string(i), "name-" + std::to_string(i), score};
}

void ScriptPages(fakeservice::corvane::State& state, long rows, long pages) {
  namespace fc = fakeservice::corvane;
  // Rounds up, so the last page takes the remainder: rows=10, pages=3 gives per_page=4, pages hold
  // rows 1-4, 5-8 and 9-10, and each page lists the partition sizes 4, 4, 2.
  long per_page = (rows + pages - 1) / pages;
  auto page = [&](long p) {
    std::vector<fc::Row> data;
    for (long i = p * per_page + 1; i <= std::min(rows, (p + 1) * per_page); ++i) data.push_back(BenchRow(i));
    fc::ResultSet rs = fc::MakeResultSet({{"id", "INTEGER"}, {"name", "VARCHAR"}, {"score", "DOUBLE"}}, data);
    rs.Metadata.PartitionInfo.clear();
    for (long k = 0; k < pages; ++k) {
      rs.Metadata.PartitionInfo.push_back({static_cast<int32_t>(std::min(per_page, rows - k * per_page))});
    }
    return rs;
  };
  fc::ResultSet first = page(0);
  state.SetStatement(kBenchStatement, {fc::Answer::Rows(first)});
  for (long p = 1; p < pages; ++p) {
    fc::ResultSet rs = page(p);
    // Later pages reuse the first page's statement ID so they are filed under the same statement.
    rs.StatementID = first.StatementID;
    state.SetPage(first.StatementID, static_cast<int>(p), {fc::Answer::Rows(rs)});
  }
}

}  // namespace cvql::bench
