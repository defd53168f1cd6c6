// The organisation's messages cell as the service may send it: read within
// the JSON limits, an error names what is wrong without quoting the cell,
// and the texts read are valid UTF-8 that, written as a list again, read
// back the same.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/lib/sqlshell/prompt.h"
#include "fuzz/fuzz.h"
#include "platform/strings/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cvql::sqlshell::ParseOrgMessages;
  auto got = ParseOrgMessages(std::string(cvql::fuzz::Text(data, size)));
  if (!got) {
    const std::string& message = got.error().message();
    FUZZ_CHECK(message == "error parsing organization messages: invalid JSON" ||
               message == "error parsing organization messages: json: nested deeper than 256 levels" ||
               message == "error parsing organization messages: not a list of texts");
    return 0;
  }
  for (const std::string& m : *got) FUZZ_CHECK(cvql::strings::IsValidUtf8(m));
  auto again = ParseOrgMessages(nlohmann::json(*got).dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *got);
  return 0;
}
