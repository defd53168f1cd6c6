// Agent mode's event-stream reader over an answer body.
#include <sstream>

#include "client/lib/agent/agent.h"
#include "fuzz/fuzz.h"

// Feeds the whole input to readSSEEvents as one body, with fresh stream state and usage book and a
// console writing to string streams. The result is discarded, so only a crash or a sanitizer
// report fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvql::http::Body body = cvql::http::Body::FromString(std::string(cvql::fuzz::Text(data, size)));
  std::ostringstream out, err;
  cvql::agent::Console console(out, err);
  cvql::agent::streamState state;
  cvql::agent::UsageBook book;
  (void)cvql::agent::readSSEEvents(cvql::Context::Background(), body, state, book, console);
  return 0;
}
