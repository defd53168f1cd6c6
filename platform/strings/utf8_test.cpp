#include "platform/strings/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cvql::strings {
namespace {

// Repair gives one U+FFFD per maximal ill-formed subpart: a cut-off
// sequence counts once, a byte that starts no sequence once each.
TEST(Utf8Test, ValidatesRepairsAndCountsEachMaximalSubpartOnce) {
  struct Case {
    std::string in;
    std::string repaired;  // the same as `in` when valid
  };
  const std::string r(kReplacementCharacter);
  const Case cases[] = {
      {"", ""},
      {"plain ASCII text that is longer than a word", "plain ASCII text that is longer than a word"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {r, r},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"12345678\xFE", "12345678" + r},
      // Lone continuation bytes, one each, also after a valid sequence.
      {"\x80\x80", r + r},
      {"\xC3\xA9\xA9", "\xC3\xA9" + r},
      // Cut-off sequences: one for the run, inside the text and at its end.
      {"\xE2\x82"
       "x",
       r + "x"},
      {"end\xE2\x82", "end" + r},
      {"\xF0\x9F\x98", r},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      // Overlong form, surrogate, past U+10FFFF: the second byte is out of
      // range, so every byte stands alone.
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5\x80", r + r},
      // Unicode's own example of the practice.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    const bool valid = c.in == c.repaired;
    EXPECT_EQ(IsValidUtf8(c.in), valid) << testing::PrintToString(c.in);
    EXPECT_EQ(RepairUtf8(c.in), c.repaired) << testing::PrintToString(c.in);
    std::string s(c.in);
    EXPECT_EQ(MakeValidUtf8(s), !valid);
    EXPECT_EQ(s, c.repaired);
    // The count is that of the repaired text's code points: its lead bytes.
    const auto leads = std::count_if(c.repaired.begin(), c.repaired.end(),
                                     [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
    EXPECT_EQ(Utf8CodePointCount(c.in), static_cast<size_t>(leads)) << testing::PrintToString(c.in);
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
