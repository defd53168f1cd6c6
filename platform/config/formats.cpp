/*
 * Shared helpers for the configuration formats, followed by format selection and the Decode and
 * Encode entry points. The helpers cover UTF-8 checks and encoding, typing of bare scalars, number
 * text, quoting, and flattening and path insertion on the Tree. Numbers beyond 64 bits or a
 * double's range are kept as their written text inside a binary Tree value whose subtype is the
 * Literal kind. Decode runs the format's reader, checks the nesting depth and requires a mapping,
 * lower-cases every key, and for HCL stores a settled layout under a reserved key.
 */
#include "platform/config/formats.h"

#include <charconv>
#include <cmath>

#include "platform/config/formats_internal.h"
#include "platform/json/json.h"
#include "platform/strings/strings.h"

namespace cvql::config {
namespace internal {

std::string Lower(std::string_view s) { return strings::AsciiLower(s); }

std::string_view TrimSpace(std::string_view s) { return strings::Trim(s); }

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
    // continuation byte or 0xF8 and above gives 0. For example, 0xE2 >> 4 is 14, so 3.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below kMin[2] = 0x80), surrogates, and anything
    // above U+10FFFF.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A bad sequence consumes one byte and yields U+FFFD, so a loop over the text always advances.
  if (n == 0 || i + n > s.size() || !ValidUtf8(s.substr(i, n))) {
    ++i;
    return 0xfffd;
  }
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += n;
  return cp;
}

bool AppendUtf8(std::string& out, uint32_t cp) {
  // On refusal nothing is appended, and the caller decides on the substitute (PropertiesUnescape
  // writes U+FFFD).
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    // Worked example: 0x1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return true;
}

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// [-+]?( \.[0-9]+ | [0-9]+(\.[0-9]*)? )([eE][-+]?[0-9]+)?
bool IsFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool int_digits = i > int_start;
  bool frac_digits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t f = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac_digits = i > f;
  }
  // At least one side of the point needs a digit: "." and "+" fail, while "5." and ".5" pass.
  if (!int_digits && !frac_digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // An exponent needs digits and must end the text, so "1e" and "1e5x" fail.
    if (!IsDigits(s.substr(i))) return false;
    return true;
  }
  // Without an exponent, any leftover such as the second point in "1.2.3" fails.
  return i == s.size();
}

// Whether a text IsFloatText takes, out of a double's range, lies past its
// largest value rather than below its smallest: its first significant
// digit stands at a power of ten above zero.
bool PastLargest(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) mantissa.remove_prefix(1);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point < mantissa.size() ? mantissa.substr(point + 1) : std::string_view();
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  const size_t zeros = fraction.find_first_not_of('0');
  // A zero mantissa, even with a huge exponent, is never past the largest.
  if (whole.empty() && zeros == std::string_view::npos) return false;  // zero
  // The power of ten of the first significant digit, before the exponent.
  const auto power =
      whole.empty() ? -static_cast<int64_t>(zeros) - 1 : static_cast<int64_t>(whole.size()) - 1;
  // Trace of "0.00123e5": the whole part is empty, two zeros lead the fraction, so power is -3 and
  // exponent 5, giving 2 > 0 and true. "1e-400" gives -400 and false.
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Clamped at 2^40 so that a long run of exponent digits cannot overflow int64.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

}  // namespace

Tree InferScalar(std::string_view text) {
  // The YAML spellings of null; the empty text is null too.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (IsDigits(digits)) {
    int64_t v = 0;
    // from_chars refuses a leading "+" but takes "-", so only "+" is stripped before the signed
    // parse.
    std::string_view signed_text = text[0] == '+' ? text.substr(1) : text;
    auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec == std::errc() && p == signed_text.data() + signed_text.size()) return v;
    // Values from 2^63 to 2^64-1 fit only the unsigned parse; negatives beyond int64 go straight
    // to the literal.
    uint64_t u = 0;
    if (!negative) {
      auto [p2, ec2] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (ec2 == std::errc() && p2 == digits.data() + digits.size()) return u;
    }
    // Too large for 64 bits: every digit kept, without a "+" or leading zeros.
    std::string_view kept = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // For example, "+000123…" (more than 20 digits) becomes the literal "123…". The bound size()-1
    // always keeps a last digit.
    return MakeLiteral(Literal::kBigInteger, (negative ? "-" : "") + std::string(kept));
  }
  if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf") {
    return std::numeric_limits<double>::infinity();
  }
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
    return -std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // Reached only after the special spellings, so ".inf" never gets here.
  if (IsFloatText(text)) {
    double d = 0;
    std::string_view t = text[0] == '+' ? text.substr(1) : text;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc() && p == t.data() + t.size()) return d;
    // Past a double's range: kept as written, as big integers are.
    if (ec == std::errc::result_out_of_range && PastLargest(t)) return MakeLiteral(Literal::kBigFloat, text);
  }
  // Any text no case above takes stays a string, including a float text that from_chars cannot
  // give and that is not past the largest.
  return std::string(text);
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  // With no format given, to_chars writes the shortest text that reads back to d, for example
  // 100.0 as "100", hence the ".0" added below.
  std::string s(buf, p);
  // Keep a double recognisable as one when read back.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Only ASCII letters, digits, "_" and "-"; the empty key always needs quotes.
bool BareKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string QuoteEscaped(std::string_view s, bool bf_letters) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (bf_letters && (c == '\b' || c == '\f')) {
          out += c == '\b' ? "\\b" : "\\f";
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

bool ScalarText(const Tree& value, std::string* out) {
  switch (value.type()) {
    // Null writes as the empty text; lists and tables give false with `out` untouched.
    case Tree::value_t::null: *out = ""; return true;
    case Tree::value_t::string: *out = value.get<std::string>(); return true;
    case Tree::value_t::boolean: *out = value.get<bool>() ? "true" : "false"; return true;
    case Tree::value_t::number_integer: *out = std::to_string(value.get<int64_t>()); return true;
    case Tree::value_t::number_unsigned: *out = std::to_string(value.get<uint64_t>()); return true;
    case Tree::value_t::number_float: *out = DoubleText(value.get<double>()); return true;
    // Binary values write their literal text, or "" when the subtype is no Literal.
    case Tree::value_t::binary: *out = LiteralText(value); return true;
    default: return false;
  }
}

namespace {
// `prefix` is null at the top: an empty key below it still takes its dot.
void FlattenInto(const Tree& tree, const std::string* prefix,
                 std::vector<std::pair<std::string, Tree>>& out) {
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    // Under a prefix an empty key still adds a dot, so {"a": {"": 1}} gives "a.", while a
    // top-level "" stays "".
    std::string key = prefix == nullptr ? it.key() : *prefix + "." + it.key();
    // An empty table becomes a leaf of its own rather than vanishing.
    if (it->is_object() && !it->empty()) {
      FlattenInto(*it, &key, out);
    } else {
      out.emplace_back(std::move(key), *it);
    }
  }
}
}  // namespace

std::vector<std::pair<std::string, Tree>> Flatten(const Tree& tree) {
  std::vector<std::pair<std::string, Tree>> out;
  // A tree that is not an object flattens to nothing.
  if (tree.is_object()) FlattenInto(tree, nullptr, out);
  return out;
}

Status PutPath(Tree& tree, const std::vector<std::string>& path, Tree value) {
  if (path.empty()) return Unexpected(Error("empty key"));
  if (path.size() > static_cast<size_t>(json::kMaxNestingDepth)) {
    return Unexpected(Errorf("configuration nested deeper than {} levels", json::kMaxNestingDepth));
  }
  Tree* node = &tree;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    // operator[] inserts a missing key as null, which becomes a table here; an existing scalar
    // fails instead.
    Tree& child = (*node)[path[i]];
    if (child.is_null()) child = Tree::object();
    if (!child.is_object()) {
      return Unexpected(Errorf("key {} is both a value and a table", path[i]));
    }
    node = &child;
  }
  Tree& leaf = (*node)[path.back()];
  // A non-empty table is never overwritten by a value, but an empty one may be.
  if (leaf.is_object() && !leaf.empty()) {
    return Unexpected(Errorf("key {} is both a value and a table", path.back()));
  }
  leaf = std::move(value);
  return {};
}

// Splits on every dot, keeping empty parts: "a..b" gives ["a", "", "b"], "a." gives ["a", ""], and
// "" gives [""].
std::vector<std::string> SplitDots(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace internal

Tree MakeLiteral(Literal kind, std::string_view text) {
  // The kind travels as the binary subtype, and the bytes are the number or text exactly as
  // written.
  return Tree::binary(std::vector<uint8_t>(text.begin(), text.end()), static_cast<uint8_t>(kind));
}

std::optional<Literal> LiteralKind(const Tree& value) {
  if (!value.is_binary() || !value.get_binary().has_subtype()) return std::nullopt;
  const auto kind = value.get_binary().subtype();
  // A binary value whose subtype lies outside kBigInteger..kBigFloat is not a literal.
  if (kind < static_cast<uint64_t>(Literal::kBigInteger) ||
      kind > static_cast<uint64_t>(Literal::kBigFloat)) {
    return std::nullopt;
  }
  return static_cast<Literal>(kind);
}

std::string LiteralText(const Tree& value) {
  // Non-literal values read as the empty text.
  if (!LiteralKind(value)) return "";
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Keep valid UTF-8 sequences, escape stray bytes.
      size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      // A lone "\xC3" at the end fails the length check and is written as \xc3.
      if (n != 0 && i + n <= text.size() && internal::ValidUtf8(text.substr(i, n))) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += fmt::format("\\x{:02x}", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

Tree FoldKeys(const Tree& tree) {
  if (tree.is_object()) {
    Tree out = Tree::object();
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      // Keys that fold to the same lower case collapse into one, and the one met later in
      // iteration replaces the earlier.
      out[internal::Lower(it.key())] = FoldKeys(*it);
    }
    return out;
  }
  if (tree.is_array()) {
    Tree out = Tree::array();
    for (const auto& v : tree) out.push_back(FoldKeys(v));
    return out;
  }
  return tree;
}

Result<Format> FormatForPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // Only the last path element counts, and its extension follows the last dot: "a.b.yaml" is YAML,
  // ".env" is dotenv, and "a." has none.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    return Unexpected(Errorf("config type could not be determined for {}", path));
  }
  std::string_view ext = name.substr(dot + 1);
  // Comparisons are case-sensitive, so "x.YAML" is refused.
  if (ext == "yaml" || ext == "yml") return Format::kYaml;
  if (ext == "json") return Format::kJson;
  if (ext == "toml") return Format::kToml;
  if (ext == "hcl" || ext == "tfvars") return Format::kHcl;
  if (ext == "properties" || ext == "props" || ext == "prop") return Format::kProperties;
  if (ext == "dotenv" || ext == "env") return Format::kDotenv;
  if (ext == "ini") return Format::kIni;
  return Unexpected(Errorf("Unsupported Config Type {}", Quote(ext)));
}

namespace {

// The digits that stand in for a number past a double's range, which the
// JSON parser refuses: too large for 64 bits, they reach the big-integer
// hook, which puts the number as written in their place.
constexpr std::string_view kStandIn = "99999999999999999999";

// A JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool JsonNumber(std::string_view s) {
  // Only an optional "-" is taken, since JSON has no "+" sign.
  size_t i = s.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  const size_t whole_at = i;
  const size_t whole = digits();
  // A leading zero may stand alone but not lead more digits: "0" and "0.5" pass, "01" fails.
  if (whole == 0 || (whole > 1 && s[whole_at] == '0')) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

bool NumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Integers too large for 64 bits keep the digits they were written with,
// and numbers past a double's range the text they were written with. The
// second are found before parsing, outside texts, each a whole number
// token, and swapped for a stand-in of the first kind, which leaves the
// document as valid as it was; the hook meets the integers in the order
// they stand, and each must be the one the scan expects there.
Result<Tree> DecodeJson(std::string_view text) {
  // One entry per number the hook will see, in document order.
  struct Big {
    std::string sent;      // the digits the parser reads
    std::string original;  // the number as written, where swapped
  };
  std::vector<Big> bigs;
  std::string swapped;
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      // A backslash skips the character after it, so \" does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) i += text[i] == '\\';
      // Steps past the closing quote.
      ++i;
      continue;
    }
    // Outside strings a number starts only with "-" or a digit; any other byte is skipped.
    if (!(text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && NumberChar(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (!JsonNumber(token)) continue;
    const Tree v = internal::InferScalar(token);
    // Big integers go to the parser unchanged and are only recorded. Big floats are replaced in
    // the copy by kStandIn, whose 20 digits exceed 64 bits and so also reach the hook.
    if (LiteralKind(v) == Literal::kBigInteger) {
      bigs.push_back({std::string(token), ""});
    } else if (LiteralKind(v) == Literal::kBigFloat) {
      bigs.push_back({std::string(kStandIn), std::string(token)});
      swapped.append(text.substr(copied, start - copied)).append(kStandIn);
      copied = i;
    }
  }
  // When copied is still 0, nothing was swapped and the original text is parsed.
  if (copied != 0) swapped.append(text.substr(copied));
  size_t next = 0;
  bool astray = false;
  auto tree = json::Parse(copied != 0 ? std::string_view(swapped) : text, [&](const std::string& digits) {
    // A hook call that does not match the next expected entry marks the parse astray, since the
    // scan and the parser then disagree about the numbers.
    if (next >= bigs.size() || bigs[next].sent != digits) {
      astray = true;
      return internal::InferScalar(digits);
    }
    const Big& big = bigs[next++];
    return big.original.empty() ? internal::InferScalar(digits)
                                : MakeLiteral(Literal::kBigFloat, big.original);
  });
  // A successful parse that went astray is refused rather than trusted to have placed each literal
  // right.
  if (tree && astray) return Unexpected(json::ErrInvalid());
  return tree;
}

// The layout of nlohmann's dump with an indent of two, with big numbers as
// written and dates and times as texts.
void WriteJson(const Tree& v, int indent, std::string& out) {
  // The padding of this level's members: at indent 0 it is two spaces, and the closing bracket
  // takes two fewer.
  const std::string pad(static_cast<size_t>(indent) * 2 + 2, ' ');
  if (auto kind = LiteralKind(v)) {
    const bool number = *kind == Literal::kBigInteger || *kind == Literal::kBigFloat;
    // Big numbers are written bare, and date and time literals as JSON strings.
    out += number ? LiteralText(v) : Tree(LiteralText(v)).dump();
  } else if (v.is_object() && !v.empty()) {
    out += "{\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it != v.begin()) out += ",\n";
      // The replace handler substitutes invalid UTF-8 in a key rather than throwing.
      out += pad + Tree(it.key()).dump(-1, ' ', false, Tree::error_handler_t::replace) + ": ";
      WriteJson(*it, indent + 1, out);
    }
    out += "\n" + pad.substr(2) + "}";
  } else if (v.is_array() && !v.empty()) {
    out += "[\n";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ",\n";
      out += pad;
      WriteJson(v[i], indent + 1, out);
    }
    out += "\n" + pad.substr(2) + "]";
  } else {
    // Scalars, and empty objects and arrays ("{}" and "[]"), go on one line.
    out += v.dump(-1, ' ', false, Tree::error_handler_t::replace);
  }
}

Result<std::string> EncodeJson(const Tree& tree) {
  std::string out;
  WriteJson(tree, 0, out);
  return out + "\n";
}

}  // namespace

Result<Tree> Decode(Format format, std::string_view text) {
  Tree layout;
  // `layout` is filled only by the HCL reader and stays null for every other format.
  Result<Tree> tree = [&]() -> Result<Tree> {
    switch (format) {
      case Format::kYaml: return internal::DecodeYaml(text);
      case Format::kJson: return DecodeJson(text);
      case Format::kToml: return internal::DecodeToml(text);
      case Format::kHcl: return internal::DecodeHcl(text, layout);
      case Format::kProperties: return internal::DecodeProperties(text);
      case Format::kDotenv: return internal::DecodeDotenv(text);
      case Format::kIni: return internal::DecodeIni(text);
    }
    return Unexpected(Error("unknown format"));
  }();
  if (!tree) return tree;
  // Dotted keys and aliases nest too; nothing below recurses past the limit.
  if (!json::DepthWithin(*tree)) {
    return Unexpected(Errorf("configuration nested deeper than {} levels", json::kMaxNestingDepth));
  }
  // An empty document reads as null and becomes an empty table.
  if (tree->is_null()) return Tree::object();  // an empty document
  if (!tree->is_object()) return Unexpected(Error("configuration is not a mapping"));
  Tree folded = FoldKeys(*tree);
  // The layout is kept under a reserved key, then written and read once more. If that round trip
  // fails, the first layout stays.
  if (layout.is_object() && !layout.empty()) {
    const std::string name(internal::kHclLayout);
    folded[name] = FoldKeys(layout);
    // Keep the layout the writer keeps: blocks of one name with several
    // counts of labels, or names that fold together, settle once written.
    Tree settled;
    auto text = internal::EncodeHcl(folded);
    if (text && internal::DecodeHcl(*text, settled)) {
      folded.erase(name);
      // An empty settled layout removes the key altogether.
      if (!settled.empty()) folded[name] = std::move(settled);
    }
  }
  return folded;
}

Result<std::string> Encode(Format format, const Tree& tree) {
  switch (format) {
    case Format::kYaml: return internal::EncodeYaml(tree);
    case Format::kJson: return EncodeJson(tree);
    case Format::kToml: return internal::EncodeToml(tree);
    case Format::kHcl: return internal::EncodeHcl(tree);
    case Format::kProperties: return internal::EncodeProperties(tree);
    case Format::kDotenv: return internal::EncodeDotenv(tree);
    case Format::kIni: return internal::EncodeIni(tree);
  }
  // Reached only for a value outside the enumerators, for example one made by a cast.
  return Unexpected(Error("unknown format"));
}

}  // namespace cvql::config
