// Helpers shared by the format codecs; not part of the module's interface.
#ifndef CVQL_PLATFORM_CONFIG_FORMATS_INTERNAL_H_
#define CVQL_PLATFORM_CONFIG_FORMATS_INTERNAL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/config/formats.h"

namespace cvql::config::internal {

Result<Tree> DecodeYaml(std::string_view text);
Result<std::string> EncodeYaml(const Tree& tree);
Result<Tree> DecodeToml(std::string_view text);
Result<std::string> EncodeToml(const Tree& tree);
// The member of a decoded HCL document's top that records which objects
// were blocks: its upper-case letters keep it apart from every folded key.
inline constexpr std::string_view kHclLayout = "HCL layout";
// The layout, its paths not yet folded, goes to `layout`.
Result<Tree> DecodeHcl(std::string_view text, Tree& layout);
Result<std::string> EncodeHcl(const Tree& tree);
Result<Tree> DecodeProperties(std::string_view text);
Result<std::string> EncodeProperties(const Tree& tree);
Result<Tree> DecodeDotenv(std::string_view text);
Result<std::string> EncodeDotenv(const Tree& tree);
Result<Tree> DecodeIni(std::string_view text);
Result<std::string> EncodeIni(const Tree& tree);

// The typed value of an untyped scalar text, as YAML's core schema reads it
// (null, booleans, integers, floats; anything else stays text).
Tree InferScalar(std::string_view text);

// Shortest text of a double that reads back as the same double.
std::string DoubleText(double d);

// `s` between double quotes with the escapes TOML and HCL share (\" \\ \n
// \r \t), \b and \f by their letters where `bf_letters`, other controls and
// DEL as \uNNNN.
std::string QuoteEscaped(std::string_view s, bool bf_letters);

// Not empty, and only ASCII letters, digits, "_" and "-".
bool BareKey(std::string_view k);

// Scalar as plain text (null as empty); false for arrays and objects.
bool ScalarText(const Tree& value, std::string* out);

// Leaves of an object tree as ("a.b.c", value) pairs, in key order.
std::vector<std::pair<std::string, Tree>> Flatten(const Tree& tree);

// Puts `value` at the dotted `path` of `tree`, making objects on the way.
Status PutPath(Tree& tree, const std::vector<std::string>& path, Tree value);

std::vector<std::string> SplitDots(std::string_view key);

std::string Lower(std::string_view s);
std::string_view TrimSpace(std::string_view s);
bool ValidUtf8(std::string_view s);
// The code point at s[i] (advancing i); U+FFFD for a byte that starts no
// valid sequence.
uint32_t NextCodePoint(std::string_view s, size_t& i);
// Appends the UTF-8 form of a code point; false when it is no scalar value.
bool AppendUtf8(std::string& out, uint32_t cp);

}  // namespace cvql::config::internal

#endif  // CVQL_PLATFORM_CONFIG_FORMATS_INTERNAL_H_
