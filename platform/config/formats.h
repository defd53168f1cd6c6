// Encoders and decoders of the configuration file formats. Every format maps
// to one tree: nested objects of scalars (text, integer, double, boolean).
// Keys are folded to lower case on decoding; objects keep keys sorted, so
// every writer emits them in byte order.
#ifndef CVQL_PLATFORM_CONFIG_FORMATS_H_
#define CVQL_PLATFORM_CONFIG_FORMATS_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

namespace cvql::config {

using Tree = nlohmann::json;

enum class Format { kYaml, kJson, kToml, kHcl, kProperties, kDotenv, kIni };

// The format named by the extension after the last "." of the file name:
// "config type could not be determined for %s" without an extension,
// "Unsupported Config Type %q" for one that names no format.
Result<Format> FormatForPath(std::string_view path);

// Decodes file content into an object tree (keys folded to lower case).
Result<Tree> Decode(Format format, std::string_view text);

// Encodes an object tree; fails only on values a format cannot hold.
Result<std::string> Encode(Format format, const Tree& tree);

// Lower-cases every key of an object tree, recursively.
Tree FoldKeys(const Tree& tree);

// A text written as a double-quoted string with Go-style escapes.
std::string Quote(std::string_view text);

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_FORMATS_H_
