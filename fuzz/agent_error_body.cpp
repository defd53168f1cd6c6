// Agent mode's reading of an error answer's body: the service's `error`,
// else its `message`, else the body itself, trimmed, else a fixed text;
// never an empty message.
#include "client/lib/agent/agent.h"
#include "fuzz/fuzz.h"
#include "platform/json/json.h"
#include "platform/strings/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = cvql::fuzz::Text(data, size);
  const std::string text = cvql::agent::parseHTTPErrorBody(body);
  FUZZ_CHECK(!text.empty());
  const std::string_view trimmed = cvql::strings::Trim(body);
  if (text == trimmed) return 0;
  if (trimmed.empty() && text == "unknown error") return 0;
  // Anything else came from a member of a JSON object.
  auto doc = cvql::json::Parse(body);
  FUZZ_CHECK(doc.has_value() && doc->is_object());
  std::string error, message;
  FUZZ_CHECK(cvql::json::ReadText(*doc, "error", error).has_value());
  FUZZ_CHECK(cvql::json::ReadText(*doc, "message", message).has_value());
  FUZZ_CHECK(text == (error.empty() ? message : error));
  return 0;
}
