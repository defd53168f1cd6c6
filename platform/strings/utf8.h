// UTF-8 checks and repair for text that comes from outside the program.
//
//   if (!strings::IsValidUtf8(body)) body = strings::RepairUtf8(body);
//
// Repair replaces every byte that does not belong to a well-formed sequence
// (overlong forms, surrogates and code points past U+10FFFF included) by
// U+FFFD, one replacement per byte, as the program's writers do.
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

// True when all of `s` is well-formed UTF-8. Runs of ASCII are checked a
// word at a time.
bool IsValidUtf8(std::string_view s);

// `s` with each invalid byte replaced by U+FFFD.
std::string RepairUtf8(std::string_view s);

// Repairs `s` in place when it is invalid; true when it changed.
bool MakeValidUtf8(std::string& s);

}  // namespace cvql::strings

#endif  // CVQL_PLATFORM_STRINGS_UTF8_H_
