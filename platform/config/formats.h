// Encoders and decoders of the configuration file formats. Every format maps
// to one tree: nested objects and lists of scalars (text, integer, double,
// boolean, null, and the literals below). Keys are folded to lower case on
// decoding; objects keep keys sorted, so every writer emits them in byte
// order.
#ifndef CVQL_PLATFORM_CONFIG_FORMATS_H_
#define CVQL_PLATFORM_CONFIG_FORMATS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

namespace cvql::config {

using Tree = nlohmann::json;

// Values no JSON document reads into a number or a text: integers beyond 64
// bits, numbers beyond a double's range, and dates and times. A tree holds one as a binary value whose
// subtype names the kind and whose bytes are the value's text as written,
// so that trees still compare, copy and nest as before.
enum class Literal : uint8_t {
  kBigInteger = 1,      // decimal digits, with "-" when negative
  kOffsetDateTime = 2,  // a date and time with a zone ("Z" or an offset)
  kLocalDateTime = 3,
  kLocalDate = 4,
  kLocalTime = 5,
  kBigFloat = 6,  // a decimal number with a fraction or exponent past a double's range
};
Tree MakeLiteral(Literal kind, std::string_view text);
// The kind of a literal; nullopt for every other value.
std::optional<Literal> LiteralKind(const Tree& value);
// The text of a literal; empty for every other value.
std::string LiteralText(const Tree& value);

enum class Format { kYaml, kJson, kToml, kHcl, kProperties, kDotenv, kIni };

// The format named by the extension after the last "." of the file name:
// "config type could not be determined for <path>" without an extension,
// "Unsupported Config Type " and the extension as Quote writes it for one
// that names no format.
Result<Format> FormatForPath(std::string_view path);

// Decodes file content into an object tree (keys folded to lower case).
Result<Tree> Decode(Format format, std::string_view text);

// Encodes an object tree; fails only on values a format cannot hold.
Result<std::string> Encode(Format format, const Tree& tree);

// Lower-cases every key of an object tree, recursively.
Tree FoldKeys(const Tree& tree);

// `text` between double quotes: `"` and `\` after a backslash, the controls
// \a \b \f \n \r \t \v by their letters, other control bytes and bytes that
// are not valid UTF-8 as \xNN (two lower-case hex digits); the rest as is.
std::string Quote(std::string_view text);

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_FORMATS_H_
