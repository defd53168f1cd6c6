// The rows every result benchmark serves, scripted into the stand-in:
// row i is (INTEGER i, VARCHAR "name-i", DOUBLE i * 0.5), as psql and
// sqlite3 hold them on the other side of the comparison.
#ifndef CVQL_BENCH_ROWS_BENCH_ROWS_H_
#define CVQL_BENCH_ROWS_BENCH_ROWS_H_

#include "testing/fakeservice/corvane/corvane.h"

namespace cvql::bench {

// The statement that ScriptPages answers.
inline constexpr const char* kBenchStatement = "SELECT bench;";

fakeservice::corvane::Row BenchRow(long i);

// kBenchStatement answers `rows` rows in `pages` pages, each page served
// when the client asks for its partition.
void ScriptPages(fakeservice::corvane::State& state, long rows, long pages);

}  // namespace cvql::bench

#endif  // CVQL_BENCH_ROWS_BENCH_ROWS_H_
