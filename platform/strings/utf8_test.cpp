#include "platform/strings/utf8.h"

#include <gtest/gtest.h>

namespace cvql::strings {
namespace {

TEST(Utf8Test, ValidatesAndRepairsByteByByte) {
  struct Case {
    std::string_view in;
    std::string_view repaired;  // the same as `in` when valid
  };
  const Case cases[] = {
      {"", ""},
      {"plain ASCII text that is longer than a word", "plain ASCII text that is longer than a word"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"12345678\xFE", "12345678\xEF\xBF\xBD"},
      // Truncated sequence: each byte of it replaced.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "x"},
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong form, surrogate, past U+10FFFF.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A lone continuation byte after a valid sequence.
      {"\xC3\xA9\xA9", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const bool valid = c.in == c.repaired;
    EXPECT_EQ(IsValidUtf8(c.in), valid) << testing::PrintToString(c.in);
    EXPECT_EQ(RepairUtf8(c.in), c.repaired) << testing::PrintToString(c.in);
    std::string s(c.in);
    EXPECT_EQ(MakeValidUtf8(s), !valid);
    EXPECT_EQ(s, c.repaired);
  }
}

TEST(Utf8Test, FindsAnInvalidByteAtEveryOffsetOfTheWordLoop) {
  for (size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    s[at] = '\x80';
    EXPECT_FALSE(IsValidUtf8(s)) << at;
    std::string want(20, 'a');
    want.replace(at, 1, kReplacementCharacter);
    EXPECT_EQ(RepairUtf8(s), want);
  }
}

}  // namespace
}  // namespace cvql::strings
