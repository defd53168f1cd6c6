#include "client/lib/sqlshell/error_line.h"

#include <gtest/gtest.h>

#include "driver/errors.h"

namespace cvql::sqlshell {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(RepairUtf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = kFffd;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80\x80", r + r},     // lone continuation bytes, one each
      {"x\xE2\x82", "x" + r},  // cut off at the end: one for the run
      {"\xE2\x82y", r + "y"},
      {"\xC0\xAF", r + r},  // overlong
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RepairUtf8(in), want) << in;
}

TEST(ErrorLine, ReadableAndNeverEmpty) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"message kept", Error("syntax error at or near \"selec\""), "syntax error at or near \"selec\""},
      {"invalid bytes replaced", driver::SQLError("42601", "bad \xFF name"),
       std::string("bad ") + kFffd + " name"},
      {"no message, SQL state", driver::SQLError("42601", ""),
       "statement failed with SQL state 42601 and no message"},
      {"white space only", driver::SQLError("XX000", " \n"),
       "statement failed with SQL state XX000 and no message"},
      {"no message at all", Error(""), "error without a message"},
      {"wrapped message-less error", Error("", driver::SQLError("", "")), "error without a message"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorLine(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace cvql::sqlshell
