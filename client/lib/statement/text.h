// What a statement cannot carry: the service takes statements as UTF-8
// text, and a NUL would cut one short on its way there.
#ifndef CVQL_CLIENT_LIB_STATEMENT_TEXT_H_
#define CVQL_CLIENT_LIB_STATEMENT_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvql::statement {

struct UnsendableByte {
  size_t offset;  // from the start of the text, in bytes
  unsigned char value;
  // "byte 0xff at offset 8 is not UTF-8", "a NUL byte at offset 3".
  std::string Describe() const;
};

// The first byte of `text` that is a NUL or begins no well-formed UTF-8
// sequence (an overlong form, a surrogate, a sequence cut short).
std::optional<UnsendableByte> FindUnsendableByte(std::string_view text);

}  // namespace cvql::statement

#endif  // CVQL_CLIENT_LIB_STATEMENT_TEXT_H_
