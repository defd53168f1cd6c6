// One configuration format (CVQL_FUZZ_FORMAT): what the reader accepts, the
// writer writes, and the reader reads back to the same values.
#include "fuzz/fuzz.h"
#include "platform/config/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cvql::config::Format;
  constexpr Format kFormat = Format::CVQL_FUZZ_FORMAT;
  auto tree = cvql::config::Decode(kFormat, cvql::fuzz::Text(data, size));
  if (!tree.has_value()) return 0;
  auto text = cvql::config::Encode(kFormat, *tree);
  if (!text.has_value()) return 0;
  auto again = cvql::config::Decode(kFormat, *text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *tree);
  return 0;
}
