// Small text helpers over ASCII that many folders need: trimming, case
// folding, case-insensitive comparison, identifier quoting and hex digits.
// Bytes outside ASCII pass through unchanged.
//
//   strings::Trim("  a b \n")              // "a b"
//   strings::EqualFold("Content-Type", "content-type")   // true
//   strings::QuoteIdentifier("a\"b")       // "\"a\"\"b\""
//   strings::HexValue('F')                 // 15
#ifndef CVQL_PLATFORM_STRINGS_STRINGS_H_
#define CVQL_PLATFORM_STRINGS_STRINGS_H_

#include <string>
#include <string_view>

namespace cvql::strings {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

bool IsAsciiSpace(char c);

// `text` without the leading and/or trailing bytes found in `chars`.
std::string_view Trim(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view TrimLeft(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view TrimRight(std::string_view text, std::string_view chars = kAsciiSpace);

char AsciiLower(char c);
char AsciiUpper(char c);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Equal when ASCII letters are compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWithFold(std::string_view text, std::string_view prefix);

// `name` in double quotes, each double quote inside it doubled.
std::string QuoteIdentifier(std::string_view name);

// The value of a hex digit of either case, or -1 for any other byte.
int HexValue(char c);
// The lower-case hex digit of the low four bits of `v`.
char HexDigit(unsigned v);

}  // namespace cvql::strings

#endif  // CVQL_PLATFORM_STRINGS_STRINGS_H_
