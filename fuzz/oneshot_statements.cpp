// The one-shot cutter: every statement it gives is trimmed and not empty.
#include "client/lib/oneshot.h"
#include "fuzz/fuzz.h"
#include "platform/strings/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const cvql::client::OneShotPlan plan = cvql::client::OneShotStatements(cvql::fuzz::Text(data, size));
  for (const std::string& s : plan.statements) {
    FUZZ_CHECK(!s.empty());
    FUZZ_CHECK(cvql::strings::Trim(s) == s);
  }
  return 0;
}
