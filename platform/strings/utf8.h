// UTF-8 checks and repair for text that comes from outside the program.
//
//   if (!strings::IsValidUtf8(body)) body = strings::RepairUtf8(body);
//
// Well-formed means no overlong forms, no surrogates and nothing past
// U+10FFFF. Repair replaces each maximal subpart of an ill-formed sequence
// by one U+FFFD: the longest run of bytes that starts like a well-formed
// sequence but is cut short, or else a single byte. "\xE2\x82" followed by
// "x" gives one U+FFFD, "\xC0\xAF" gives two (0xC0 starts no sequence).
#ifndef CVQL_PLATFORM_STRINGS_UTF8_H_
#define CVQL_PLATFORM_STRINGS_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cvql::strings {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at s[i], or 0 when none
// does. i < s.size().
size_t Utf8SequenceLength(std::string_view s, size_t i);

// When no well-formed sequence starts at s[i]: the length of the maximal
// ill-formed subpart there, which repair turns into one U+FFFD (at least
// 1). i < s.size().
size_t Utf8IllFormedLength(std::string_view s, size_t i);

// Length of the longest well-formed prefix of `s`: the offset of the first
// byte that starts no well-formed sequence, or s.size(). Runs of ASCII are
// checked a word at a time.
size_t Utf8ValidPrefixLength(std::string_view s);

// True when all of `s` is well-formed UTF-8.
inline bool IsValidUtf8(std::string_view s) { return Utf8ValidPrefixLength(s) == s.size(); }

// `s` with each maximal ill-formed subpart replaced by U+FFFD.
std::string RepairUtf8(std::string_view s);

// Repairs `s` in place when it is invalid; true when it changed.
bool MakeValidUtf8(std::string& s);

// The number of code points in `s` as repair would leave it: each maximal
// ill-formed subpart counts as one.
size_t Utf8CodePointCount(std::string_view s);

}  // namespace cvql::strings

#endif  // CVQL_PLATFORM_STRINGS_UTF8_H_
