// What the fuzz targets share: the input as text, a check that fails
// loudly in both the fuzzer and the corpus replay, and a scratch folder.
#ifndef CVQL_FUZZ_FUZZ_H_
#define CVQL_FUZZ_FUZZ_H_

#include <stdlib.h>  // mkdtemp

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// A folder of this process's own for the files a target writes, in memory
// where the system has /dev/shm; removed when it ends.
struct Folder {
  std::string path;
  explicit Folder(std::string_view name) {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    path = base + "/cvql-fuzz-" + std::string(name) + "-XXXXXX";
    FUZZ_CHECK(mkdtemp(path.data()) != nullptr);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace cvql::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif  // CVQL_FUZZ_FUZZ_H_
