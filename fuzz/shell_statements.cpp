// The shell's cutter: the input's lines typed one by one; a completed
// statement starts the next one afresh. The end of an application block,
// searched near each new line only, agrees with the pattern over the whole
// text.
#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/patterns.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = cvql::fuzz::Text(data, size);
  cvql::statement::StatementGatherer gatherer;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const bool done = gatherer.AddLine(line);
    const bool slash = gatherer.text().starts_with('/') && !gatherer.text().starts_with("/*");
    if (!done) FUZZ_CHECK(!cvql::statement::ClosesApplicationBlock(gatherer.text()));
    if (done && gatherer.in_application_block() && !slash) {
      FUZZ_CHECK(cvql::statement::ClosesApplicationBlock(gatherer.text()));
    }
    if (done) {
      FUZZ_CHECK(gatherer.text().size() <= size);
      gatherer.Reset();
    }
  }
  return 0;
}
