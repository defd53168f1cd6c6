// YAML: read through yaml-cpp, written by our own emitter. Plain scalars are
// typed as YAML 1.2's core schema reads them, and 1.1 timestamps are kept as
// dates; texts that a 1.1 or a 1.2 reader would take for something else are
// written quoted.
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/config/formats_internal.h"
#include "platform/json/limits.h"

namespace cvql::config::internal {
namespace {

constexpr size_t kMaxNodes = size_t{1} << 20;  // aliases copy what they name
constexpr size_t kMaxImplicitKey = 1000;       // below the 1024 YAML allows, for ": "

bool Timestamp(std::string_view s);
std::string YamlFloatText(std::string_view s);

// A plain scalar's value: YAML 1.2's core schema, with its hexadecimal and
// octal integers, and YAML 1.1's timestamps, kept as written.
Tree Plain(const std::string& text) {
  if (Timestamp(text)) {
    if (text.size() == 10) return MakeLiteral(Literal::kLocalDate, text);
    const size_t time = text.find(':');
    const bool zone = text.find_first_of("Z+-", time) != std::string::npos;
    return MakeLiteral(zone ? Literal::kOffsetDateTime : Literal::kLocalDateTime, text);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, text[1] == 'x' ? 16 : 8);
    if (ec == std::errc() && p == text.data() + text.size()) return Tree(v);
  }
  Tree v = InferScalar(text);
  if (LiteralKind(v) == Literal::kBigFloat) return MakeLiteral(Literal::kBigFloat, YamlFloatText(text));
  return v;
}

// A scalar tagged as a float: a whole number becomes one, as every reader
// takes it.
Tree Float(const std::string& text) {
  Tree v = Plain(text);
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (LiteralKind(v) == Literal::kBigInteger) {
    const std::string digits = LiteralText(v);
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc() && p == digits.data() + digits.size()) return d;
    return MakeLiteral(Literal::kBigFloat, YamlFloatText(digits));
  }
  return v;
}

struct BuildFailure {
  std::string message;
};

// Builds the tree from the parser's events, so that no depth past the limit
// is ever reached: the parser stops at the first container too deep.
class TreeBuilder : public YAML::EventHandler {
 public:
  Tree Take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Put(Tree(nullptr), 1, anchor, nullptr); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw BuildFailure{"unknown alias"};
    if (total_ + it->second.second > kMaxNodes) throw BuildFailure{"configuration too large"};
    Put(it->second.first, it->second.second, 0, nullptr);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // Quoted scalars are tagged "!", plain ones "?".
    if (!ValidUtf8(value)) throw BuildFailure{"configuration text is not valid UTF-8"};
    Tree v = tag == "!" || tag == "tag:yaml.org,2002:str" ? Tree(value)
             : tag == "tag:yaml.org,2002:float"           ? Float(value)
                                                          : Plain(value);
    Put(std::move(v), 1, anchor, &value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Tree::array(), anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Tree::object(), anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    Tree value;
    YAML::anchor_t anchor = 0;
    size_t nodes = 1;
    std::optional<std::string> key;  // a map's key waiting for its value
  };

  void Open(Tree container, YAML::anchor_t anchor) {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
      throw BuildFailure{"configuration key is not a text"};
    }
    if (stack_.size() >= static_cast<size_t>(json::kMaxNestingDepth)) {
      throw BuildFailure{fmt::format("configuration nested deeper than {} levels", json::kMaxNestingDepth)};
    }
    stack_.push_back(Frame{std::move(container), anchor, 1, std::nullopt});
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Put(std::move(f.value), f.nodes, f.anchor, nullptr);
  }

  // `key_text`: the scalar's own text, when the value is a scalar.
  void Put(Tree v, size_t nodes, YAML::anchor_t anchor, const std::string* key_text) {
    total_ += nodes;
    if (total_ > kMaxNodes) throw BuildFailure{"configuration too large"};
    if (anchor != 0) anchors_[anchor] = {v, nodes};
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    top.nodes += nodes;
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else if (!top.key) {
      if (key_text == nullptr) throw BuildFailure{"configuration key is not a text"};
      top.key = *key_text;
    } else {
      top.value[*top.key] = std::move(v);
      top.key.reset();
    }
  }

  Tree root_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::pair<Tree, size_t>> anchors_;
  size_t total_ = 0;
};

// Whether YAML lets the code point stand raw in a document and no reader
// takes it for a line break or a byte order mark.
bool PrintableRaw(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7f;
  return cp >= 0xa0 && cp != 0x2028 && cp != 0x2029 && cp != 0xfeff && cp != 0xfffe && cp != 0xffff;
}

// YAML 1.1 and 1.2 readers both type a plain scalar by its text: it stays a
// text only when it starts with a letter, "_", "/" or a character beyond
// ASCII, is none of the words for null and booleans in either version, and
// holds nothing that ends or changes a plain scalar. Anything else is
// written double-quoted, which every reader takes for a text.
bool PlainText(std::string_view s) {
  if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
  static constexpr std::string_view kWords[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  const std::string lower = Lower(s);
  for (std::string_view w : kWords) {
    if (lower == w) return false;
  }
  const auto first = static_cast<unsigned char>(s[0]);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '/' ||
        first >= 0x80)) {
    return false;
  }
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!PrintableRaw(NextCodePoint(s, i))) return false;
      continue;
    }
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view(" _-./:+=@%~,").find(c) != std::string_view::npos;
    if (!ok || (c == ':' && s[i + 1] == ' ')) return false;
    ++i;
  }
  return true;
}

// Between double quotes, with YAML's escapes for every character that may
// not stand raw.
std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const uint32_t cp = NextCodePoint(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1b: out += "\\e"; continue;
      default: break;
    }
    if (PrintableRaw(cp) && cp != 0xfffd) {
      out.append(s.substr(at, i - at));
    } else if (cp == 0xfffd) {
      out += i - at == 3 ? std::string(s.substr(at, 3)) : "\\ufffd";  // a byte that is no UTF-8
    } else if (cp <= 0xff) {
      out += fmt::format("\\x{:02x}", cp);
    } else {
      out += fmt::format("\\u{:04x}", cp);
    }
  }
  return out + "\"";
}

// A float's digits as both YAML versions read a float: a digit before the
// ".", a "." in the digits and a sign in the exponent, which YAML 1.1
// requires.
std::string YamlFloatText(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string mantissa(s.substr(0, e)), exponent(e == std::string::npos ? "" : s.substr(e + 1));
  const size_t digits = mantissa.find_first_not_of("+-");
  if (digits < mantissa.size() && mantissa[digits] == '.') mantissa.insert(digits, "0");
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (!exponent.empty() && exponent[0] != '-' && exponent[0] != '+') exponent = "+" + exponent;
  return exponent.empty() ? mantissa : mantissa + "e" + exponent;
}

std::string YamlDouble(double d) {
  std::string s = DoubleText(d);
  return std::isfinite(d) ? YamlFloatText(s) : s;
}

// A YAML 1.1 timestamp, as readers of that version type a plain scalar.
bool Timestamp(std::string_view s) {
  static const std::regex kDate("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  static const std::regex kDateTime(
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?");
  return std::regex_match(s.begin(), s.end(), kDate) || std::regex_match(s.begin(), s.end(), kDateTime);
}

std::string ScalarYaml(const Tree& v) {
  if (auto kind = LiteralKind(v)) {
    std::string text = LiteralText(v);
    if (*kind == Literal::kBigFloat) return YamlFloatText(text);
    if (*kind == Literal::kBigInteger || Timestamp(text)) return text;
    return DoubleQuoted(text);
  }
  switch (v.type()) {
    case Tree::value_t::null: return "~";
    case Tree::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return PlainText(s) ? s : DoubleQuoted(s);
    }
    case Tree::value_t::number_float: return YamlDouble(v.get<double>());
    case Tree::value_t::object: return "{}";
    case Tree::value_t::array: return "[]";
    default: {
      std::string text;
      ScalarText(v, &text);
      return text;
    }
  }
}

bool Block(const Tree& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

// Block style, two spaces a level; a list's items stand at its key's level
// plus two, and a container inside a list starts on the item's line.
void EmitBlock(const Tree& v, size_t indent, std::string& out);

void EmitValue(const Tree& v, size_t indent, std::string& out) {
  if (Block(v)) {
    out += "\n";
    EmitBlock(v, indent + 2, out);
  } else {
    out += " " + ScalarYaml(v) + "\n";
  }
}

void EmitBlock(const Tree& v, size_t indent, std::string& out) {
  const std::string pad(indent, ' ');
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A plain "key:" may be at most 1024 characters long; a longer key
      // is written after "? ".
      std::string key = PlainText(it.key()) ? it.key() : DoubleQuoted(it.key());
      if (key.size() > kMaxImplicitKey) {
        out += pad + "? " + key + "\n" + pad + ":";
      } else {
        out += pad + key + ":";
      }
      EmitValue(*it, indent, out);
    }
    return;
  }
  for (const auto& item : v) {
    if (Block(item)) {
      std::string inner;
      EmitBlock(item, indent + 2, inner);
      out += pad + "- " + inner.substr(indent + 2);
    } else {
      out += pad + "- " + ScalarYaml(item) + "\n";
    }
  }
}

}  // namespace

Result<Tree> DecodeYaml(std::string_view text) {
  // YAML allows no control characters but tab and line ends in a document;
  // the parser would let them through, and bytes that are not UTF-8 with them.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
      return Unexpected(Errorf("yaml: control character {:#04x} at byte {}", c, i));
    }
  }
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    TreeBuilder builder;
    parser.HandleNextDocument(builder);
    return builder.Take();
  } catch (const BuildFailure& f) {
    return Unexpected(Error(f.message));
  } catch (const std::exception& e) {
    return Unexpected(Errorf("yaml: {}", e.what()));
  }
}

Result<std::string> EncodeYaml(const Tree& tree) {
  std::string out;
  if (Block(tree)) {
    EmitBlock(tree, 0, out);
  } else {
    out = ScalarYaml(tree) + "\n";
  }
  return out;
}

}  // namespace cvql::config::internal
