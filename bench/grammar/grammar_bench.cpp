// Prints how long and how much memory the first lexer and parser take to
// build the shared tables, and how long SingleCommand takes on a statement
// of about 2,000 characters: the first parse (empty DFA caches) and the mean
// of later ones.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "client/lib/parser/recognizers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the second statm field, the resident page count, and turns pages into KiB: 1000 pages of
// 4096 bytes give 4000 KiB. If the file can't be read, both fields stay 0 and the result is 0.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Appends comma-separated clauses until the text reaches 1,990 characters, so the result ends a
// little past that plus the semicolon. Every third clause (i % 3 == 2) is a WITH property and the
// rest are ADD TAG pairs.
std::string LongStatement() {
  std::string text = "ALTER QUERY q1 ";
  for (int i = 0; text.size() < 1990; ++i) {
    if (i > 0) text += ", ";
    text += i % 3 == 2 ? "WITH ('prop_" + std::to_string(i) + "' = 'x')"
                       : "ADD TAG 'key_" + std::to_string(i) + "' = 'value_" + std::to_string(i) + "'";
  }
  return text + ";";
}

// Parses text once with fresh recognizers; returns the syntax error count.
size_t ParseOnce(const std::string& text) {
  auto input = cvql::parser::NewCharStream(text);
  auto lexer = cvql::parser::NewRivuDarivLexer(input->get());
  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = cvql::parser::NewRivuDarivParser(&tokens);
  // Syntax errors are then only counted, not printed.
  parser->removeErrorListeners();
  parser->singleCommand();
  return parser->getNumberOfSyntaxErrors();
}

}  // namespace

int main() {
  const long rss_at_start = ResidentKiB();
  // Empty input: only construction is timed here, and no text is lexed.
  auto input = cvql::parser::NewCharStream("");

  // The first lexer includes building the lexer tables, per the header.
  auto t0 = Clock::now();
  auto lexer = cvql::parser::NewRivuDarivLexer(input->get());
  auto t1 = Clock::now();
  const long rss_after_lexer = ResidentKiB();
  antlr4::CommonTokenStream tokens(lexer.get());
  auto t2 = Clock::now();
  auto parser = cvql::parser::NewRivuDarivParser(&tokens);
  auto t3 = Clock::now();
  const long rss_after_parser = ResidentKiB();
  auto t4 = Clock::now();
  // A second parser on the same token stream shows the cost once the parser tables already exist.
  auto again = cvql::parser::NewRivuDarivParser(&tokens);
  auto t5 = Clock::now();

  std::printf("resident memory at start: %ld KiB\n", rss_at_start);
  std::printf("first lexer (builds lexer tables): %.2f ms, +%ld KiB\n", Millis(t1 - t0),
              rss_after_lexer - rss_at_start);
  std::printf("first parser (builds parser tables): %.2f ms, +%ld KiB\n", Millis(t3 - t2),
              rss_after_parser - rss_after_lexer);
  std::printf("second parser: %.3f ms\n", Millis(t5 - t4));

  const std::string text = LongStatement();
  auto c0 = Clock::now();
  const size_t errors = ParseOnce(text);
  auto c1 = Clock::now();
  std::printf("statement: %zu characters, %zu syntax errors\n", text.size(), errors);
  std::printf("parse, cold DFA caches: %.2f ms\n", Millis(c1 - c0));

  // The cold parse above has filled the DFA caches, so these runs measure the warm path.
  constexpr int kRuns = 200;
  auto w0 = Clock::now();
  for (int i = 0; i < kRuns; ++i) ParseOnce(text);
  auto w1 = Clock::now();
  std::printf("parse, warm (mean of %d): %.3f ms\n", kRuns, Millis(w1 - w0) / kRuns);
  std::printf("resident memory at end: %ld KiB\n", ResidentKiB());
  // Exits 1 if the long statement did not parse cleanly.
  return errors == 0 ? 0 : 1;
}
