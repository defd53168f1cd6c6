// UTF-8 checks for texts that the schemas carry.
#ifndef CVQL_COMMON_PROTOBUF_UTF8_H_
#define CVQL_COMMON_PROTOBUF_UTF8_H_

#include <cstddef>
#include <string_view>

namespace cvql::schema {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// The number of code points in `s`; a byte that starts no well-formed
// sequence counts as one.
size_t CodePointCount(std::string_view s);

}  // namespace cvql::schema

#endif  // CVQL_COMMON_PROTOBUF_UTF8_H_
