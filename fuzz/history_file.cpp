// The shell's history file form. The first byte picks what the rest is:
//   even: a file as found on disk; what it reads as writes back and reads
//         again the same, and written within a limit (two more bytes) it
//         stays within it and holds only entries it had, in their order;
//   odd:  entries separated by NUL bytes (no line holds a NUL), which
//         written and read back come back as they were.
#include <string>
#include <vector>

#include "client/lib/lineedit/history_file.h"
#include "fuzz/fuzz.h"

namespace {

using cvql::lineedit::FormatHistory;
using cvql::lineedit::ParseHistory;

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t at = 0;
  for (const auto& e : part) {
    while (at < whole.size() && whole[at] != e) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

void FromFile(std::string_view body, size_t limit) {
  const std::vector<std::string> entries = ParseHistory(body);
  for (const auto& e : entries) FUZZ_CHECK(!e.empty());
  FUZZ_CHECK(ParseHistory(FormatHistory(entries)) == entries);
  const std::string within = FormatHistory(entries, limit);
  FUZZ_CHECK(within.size() <= limit);
  FUZZ_CHECK(IsSubsequence(ParseHistory(within), entries));
}

void FromEntries(std::string_view text) {
  std::vector<std::string> entries;
  for (;;) {
    size_t end = text.find('\0');
    std::string_view e = text.substr(0, end);
    if (!e.empty()) entries.emplace_back(e);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  FUZZ_CHECK(ParseHistory(FormatHistory(entries)) == entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = cvql::fuzz::Text(data + 1, size - 1);
  if (data[0] % 2 == 1) {
    FromEntries(rest);
    return 0;
  }
  size_t limit = SIZE_MAX;
  if (rest.size() >= 2) {
    limit = static_cast<uint8_t>(rest[0]) << 8 | static_cast<uint8_t>(rest[1]);
    rest.remove_prefix(2);
  }
  FromFile(rest, limit);
  return 0;
}
