/*
 * Checks the ASCII helpers with tables of cases and edge bytes. It also checks ScopeGuard on a
 * normal exit, an early return and a dismissal.
 */
#include "platform/strings/strings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/strings/scope_guard.h"

namespace cvql::strings {
namespace {

TEST(Trim, BothEndsEitherEndAndChosenBytes) {
  struct Case {
    std::string_view text, chars, both, left, right;
  };
  // The last case starts with C2 A0, a non-ASCII space, which no trim removes.
  const Case cases[] = {
      {"  a b \n", kAsciiSpace, "a b", "a b \n", "  a b"},
      {"\t\v\f\r\n", kAsciiSpace, "", "", ""},
      {"", kAsciiSpace, "", "", ""},
      {"x", kAsciiSpace, "x", "x", "x"},
      {" \tv\r\n", " \t", "v\r\n", "v\r\n", " \tv\r\n"},
      {"\xc2\xa0"
       "a",
       kAsciiSpace,
       "\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.chars), c.both) << c.text;
    EXPECT_EQ(TrimLeft(c.text, c.chars), c.left) << c.text;
    EXPECT_EQ(TrimRight(c.text, c.chars), c.right) << c.text;
  }
  EXPECT_TRUE(IsAsciiSpace('\v'));
  EXPECT_FALSE(IsAsciiSpace('\0'));
}

TEST(CaseFolding, AsciiLettersOnly) {
  // The bytes of É stay unchanged, as do '@' and '[', which sit next to A and Z. Only letters
  // fold.
  EXPECT_EQ(AsciiLower("Content-TYPE \xc3\x89Z@["), "content-type \xc3\x89z@[");
  EXPECT_EQ(AsciiUpper("select `a`{z} \xc3\xa9"), "SELECT `A`{Z} \xc3\xa9");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"@", "`", false},  // neighbours of the letters
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(StartsWithFold("URN:uuid:1", "urn:UUID:"));
  EXPECT_FALSE(StartsWithFold("urn", "urn:"));
}

TEST(QuoteIdentifier, DoublesInnerQuotes) {
  EXPECT_EQ(QuoteIdentifier("orders"), "\"orders\"");
  // Three inner quotes, each doubled, inside the outer pair.
  EXPECT_EQ(QuoteIdentifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
  EXPECT_EQ(QuoteIdentifier(""), "\"\"");
}

TEST(Hex, DigitsBothWays) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(HexValue(HexDigit(v)), static_cast<int>(v));
    // Upper-case digits read back too, so HexValue accepts both cases.
    EXPECT_EQ(HexValue(AsciiUpper(HexDigit(v))), static_cast<int>(v));
  }
  EXPECT_EQ(HexDigit(0x1f), 'f');
  // Bytes just outside the digit and letter ranges, and 0xff, give -1.
  for (char c : std::string_view("gG/:@`\xff")) EXPECT_EQ(HexValue(c), -1) << c;
}

TEST(ScopeGuard, RunsOnEveryWayOutUnlessDismissed) {
  std::vector<int> ran;
  {
    ScopeGuard guard([&] { ran.push_back(1); });
  }
  auto early = [&](bool leave) {
    ScopeGuard guard([&] { ran.push_back(2); });
    if (leave) return;
    ran.push_back(3);
  };
  // The early return still runs the guard, so this call records only 2.
  early(true);
  // This call records 3, then 2 as the guard leaves the scope.
  early(false);
  {
    ScopeGuard guard([&] { ran.push_back(4); });
    // The guard is dismissed, so 4 never appears.
    guard.Dismiss();
  }
  // The order of pushes shows which exits ran a guard and in what sequence.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 2}));
}

}  // namespace
}  // namespace cvql::strings
