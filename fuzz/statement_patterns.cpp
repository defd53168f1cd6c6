// The statement shapes the client acts on itself: a COPY download names a
// source and a file, "@" references name files to attach, a quit word ends
// the shell. What they take out of a statement stands in it as matched.
#include <algorithm>
#include <cctype>
#include <string>

#include "client/lib/statement/patterns.h"
#include "fuzz/fuzz.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The patterns' \s: no vertical tab.
bool HasSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c != '\v' && (c == ' ' || (c >= '\t' && c <= '\r')); });
}

void Copy(std::string_view statement) {
  auto copy = cvql::statement::MatchCopyDownload(statement);
  if (!copy) return;
  FUZZ_CHECK(!copy->name.empty() && !HasSpace(copy->name));
  FUZZ_CHECK(!copy->path.empty() && copy->path.find('\'') == std::string::npos);
  FUZZ_CHECK(statement.find(copy->name) != std::string_view::npos);
  FUZZ_CHECK(statement.find("'" + copy->path + "'") != std::string_view::npos);
  // Case folding also takes U+017F (long s) for an s.
  std::string lower = Lower(statement);
  for (size_t at; (at = lower.find("\xc5\xbf")) != std::string::npos;) lower.replace(at, 2, "s");
  FUZZ_CHECK(lower.find(copy->kind == cvql::statement::CopyDownload::Kind::kDescriptorSource
                            ? "descriptor_source"
                            : "function_source") != std::string::npos);
}

void References(std::string_view statement) {
  const auto paths = cvql::statement::FileReferences(statement);
  FUZZ_CHECK(paths.size() <= 5);
  for (size_t i = 0; i < paths.size(); ++i) {
    // A path ends at the first delimiter and never spans lines.
    FUZZ_CHECK(paths[i].find_first_of("'\"|\n") == std::string::npos);
    FUZZ_CHECK(statement.find("@" + paths[i]) != std::string_view::npos);
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(paths[i] != paths[j]);
  }
}

void Quit(std::string_view statement) {
  if (!cvql::statement::IsQuitStatement(statement)) return;
  const size_t first = statement.find_first_not_of(" \n");
  const size_t semicolon = statement.rfind(';');
  FUZZ_CHECK(first != std::string_view::npos && semicolon == statement.size() - 1);
  std::string word = Lower(statement.substr(first, semicolon - first));
  word.erase(word.find_last_not_of(" \n") + 1);
  FUZZ_CHECK(word == "quit" || word == "exit" || word == "logout");
}

void Closer(std::string_view statement) {
  auto span = cvql::statement::FindCloserOpening(statement);
  if (!span) return;
  FUZZ_CHECK(span->begin < span->end && span->end <= statement.size());
  const std::string found = Lower(statement.substr(span->begin, span->end - span->begin));
  FUZZ_CHECK(found.starts_with("end application with") && found.ends_with("("));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view statement = cvql::fuzz::Text(data, size);
  Copy(statement);
  References(statement);
  Quit(statement);
  Closer(statement);
  return 0;
}
