// What the fuzz targets share: the input as text and a check that fails
// loudly in both the fuzzer and the corpus replay.
#ifndef CVQL_FUZZ_FUZZ_H_
#define CVQL_FUZZ_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond) \
  do { \
    if (!(cond)) { \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort(); \
    } \
  } while (0)

namespace cvql::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace cvql::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif  // CVQL_FUZZ_FUZZ_H_
