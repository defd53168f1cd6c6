// A cell written into the YAML document: the input as a text, and its first
// bytes as a double and as a point in time. What a text gives must stay one
// scalar on one line, quoted whenever a YAML reader could type it otherwise.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/lib/render/row_writer.h"
#include "client/lib/render/yaml_resolve.h"
#include "fuzz/fuzz.h"

namespace {

template <typename T>
T Prefix(const uint8_t* data, size_t size) {
  T v{};
  std::memcpy(&v, data, std::min(size, sizeof v));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = cvql::fuzz::Text(data, size);
  std::string out;
  cvql::render::AppendYAMLValue(out, cvql::sql::Value(std::string(text)));
  FUZZ_CHECK(!out.empty());
  FUZZ_CHECK(out.find('\n') == std::string::npos);
  if (out.front() != '"' && out.front() != '\'') FUZZ_CHECK(!cvql::render::ReadsAsNonText(out));

  out.clear();
  cvql::render::AppendYAMLValue(out, cvql::sql::Value(Prefix<double>(data, size)));
  FUZZ_CHECK(!out.empty());

  // Times from year 0 to year 99,999, as the driver's readers give them.
  constexpr int64_t kYear0 = -62167219200;
  constexpr int64_t kSpan = 3155760000000;
  cvql::sql::Time t;
  t.seconds = kYear0 + static_cast<int64_t>(Prefix<uint64_t>(data, size) % kSpan);
  if (size > 8) t.nanos = static_cast<int32_t>(Prefix<uint32_t>(data + 8, size - 8) % 1000000000u);
  if (size > 12) t.offset_seconds = static_cast<int32_t>(Prefix<int32_t>(data + 12, size - 12) % 86400);
  out.clear();
  cvql::render::AppendYAMLValue(out, cvql::sql::Value(t));
  FUZZ_CHECK(!out.empty());
  return 0;
}
