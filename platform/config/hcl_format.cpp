// TOML and HCL, enough of each for a configuration tree: tables or blocks,
// key/value pairs, texts, numbers, booleans, arrays and inline tables.
#include <charconv>
#include <cmath>

#include "platform/config/formats_internal.h"
#include "platform/json/limits.h"

namespace cvql::config::internal {
namespace {

constexpr int kMaxDepth = json::kMaxNestingDepth;

// A cursor over the text with the lexical pieces both languages share.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void Advance(size_t n = 1) { pos_ = std::min(text_.size(), pos_ + n); }
  bool StartsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  int Line() const {
    int n = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) n += text_[i] == '\n';
    return n;
  }
  Error Fail(std::string_view what) const { return Errorf("line {}: {}", Line(), what); }

  // Spaces and tabs only.
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r') Advance();
  }
  // Comment starting at the cursor, up to the end of the line.
  bool SkipLineComment(bool hcl) {
    if (Peek() == '#' || (hcl && Peek() == '/' && Peek(1) == '/')) {
      while (!AtEnd() && Peek() != '\n') Advance();
      return true;
    }
    return false;
  }
  Status SkipBlockComment() {
    if (!(Peek() == '/' && Peek(1) == '*')) return {};
    Advance(2);
    while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
    if (AtEnd()) return Unexpected(Fail("unterminated comment"));
    Advance(2);
    return {};
  }
  // Blanks, line feeds and comments.
  Status SkipAll(bool hcl) {
    while (true) {
      SkipBlanks();
      if (Peek() == '\n') {
        Advance();
        continue;
      }
      if (SkipLineComment(hcl)) continue;
      if (hcl && Peek() == '/' && Peek(1) == '*') {
        CVQL_RETURN_IF_ERROR(SkipBlockComment());
        continue;
      }
      return {};
    }
  }

  // A double-quoted text with backslash escapes; the cursor is on the quote.
  Result<std::string> BasicString() {
    Advance();
    std::string out;
    while (true) {
      if (AtEnd() || Peek() == '\n') return Unexpected(Fail("unterminated string"));
      char c = Peek();
      Advance();
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      CVQL_RETURN_IF_ERROR(Escape(out));
    }
    if (!ValidUtf8(out)) return Unexpected(Fail("invalid UTF-8 in string"));
    return out;
  }

  Status Escape(std::string& out) {
    char e = Peek();
    Advance();
    switch (e) {
      case 'b': out += '\b'; return {};
      case 't': out += '\t'; return {};
      case 'n': out += '\n'; return {};
      case 'f': out += '\f'; return {};
      case 'r': out += '\r'; return {};
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t i = 0; i < n; ++i) {
          char h = Peek();
          int d = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (d < 0) return Unexpected(Fail("bad unicode escape"));
          cp = cp * 16 + static_cast<uint32_t>(d);
          Advance();
        }
        if (!AppendUtf8(out, cp)) return Unexpected(Fail("bad unicode escape"));
        return {};
      }
      default: return Unexpected(Fail("bad escape in string"));
    }
  }

  // Characters of a number, boolean or bare word.
  std::string_view Word(std::string_view extra) {
    size_t start = pos_;
    while (!AtEnd()) {
      char c = Peek();
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                extra.find(c) != std::string_view::npos;
      if (!ok) break;
      Advance();
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

Result<Tree> TextValue(Result<std::string> s) {
  if (!s) return Unexpected(s.error());
  return Tree(std::move(*s));
}

// A number, boolean or date-time word of TOML or HCL. Only TOML has words
// for infinity and NaN; HCL has none, and its writer could not write them.
Result<Tree> WordValue(const Cursor& cur, std::string_view word, bool hcl) {
  if (word.empty()) return Unexpected(cur.Fail("expected a value"));
  if (word == "true") return Tree(true);
  if (word == "false") return Tree(false);
  if (!hcl) {
    if (word == "inf" || word == "+inf") return Tree(std::numeric_limits<double>::infinity());
    if (word == "-inf") return Tree(-std::numeric_limits<double>::infinity());
    // The sign of a NaN is kept, so that it is written back as it was read.
    if (word == "nan" || word == "+nan") return Tree(std::numeric_limits<double>::quiet_NaN());
    if (word == "-nan") return Tree(-std::numeric_limits<double>::quiet_NaN());
  }
  std::string clean;
  for (char c : word) {
    if (c != '_') clean += c;
  }
  std::string_view t = clean;
  if (t.starts_with('+')) t.remove_prefix(1);
  int base = 10;
  if (t.starts_with("0x")) base = 16;
  if (t.starts_with("0o")) base = 8;
  if (t.starts_with("0b")) base = 2;
  if (base != 10) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), v, base);
    if (ec == std::errc() && p == t.data() + t.size()) return Tree(v);
    return Unexpected(cur.Fail("bad number"));
  }
  Tree typed = InferScalar(t);
  if (hcl && typed.is_number_float() && !std::isfinite(typed.get<double>())) {
    return Unexpected(cur.Fail(fmt::format("unexpected value {}", word)));
  }
  if (typed.is_number()) return typed;
  // Dates and times are kept as the text they were written as.
  if (!word.empty() && word[0] >= '0' && word[0] <= '9' &&
      word.find_first_of("-:") != std::string_view::npos) {
    return Tree(std::string(word));
  }
  return Unexpected(cur.Fail(fmt::format("unexpected value {}", word)));
}

bool BareKey(std::string_view k, bool hcl) {
  if (k.empty()) return false;
  if (hcl && !((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= 'A' && k[0] <= 'Z') || k[0] == '_')) {
    return false;
  }
  for (char c : k) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A double-quoted text with the escapes that TOML, HCL and JSON share.
std::string QuoteCommon(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string KeyText(std::string_view k, bool hcl) {
  return BareKey(k, hcl) ? std::string(k) : QuoteCommon(k);
}

Result<std::string> InlineValue(const Tree& v, bool hcl) {
  switch (v.type()) {
    case Tree::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!ValidUtf8(s)) return Unexpected(Error("text is not valid UTF-8"));
      return QuoteCommon(s);
    }
    case Tree::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) {
        if (hcl) return Unexpected(Error("HCL cannot hold NaN"));
        return std::string(std::signbit(d) ? "-nan" : "nan");
      }
      if (std::isinf(d)) {
        if (hcl) return Unexpected(Error("HCL cannot hold infinity"));
        return std::string(d > 0 ? "inf" : "-inf");
      }
      return DoubleText(d);
    }
    case Tree::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (item.is_null()) continue;
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(item, hcl));
        out += first ? "" : ", ";
        out += s;
        first = false;
      }
      return out + "]";
    }
    case Tree::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->is_null()) continue;
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(*it, hcl));
        out += first ? (hcl ? "" : " ") : ", ";
        out += KeyText(it.key(), hcl) + " = " + s;
        first = false;
      }
      return out + (first ? "}" : hcl ? "}" : " }");
    }
    default: {
      std::string text;
      ScalarText(v, &text);
      return text;
    }
  }
}

// ---------------------------------------------------------------- HCL

class HclParser {
 public:
  explicit HclParser(std::string_view text) : cur_(text) {}

  Result<Tree> Parse() {
    Tree root = Tree::object();
    CVQL_RETURN_IF_ERROR(Body(root, 0, /*top=*/true));
    return root;
  }

 private:
  Status Body(Tree& obj, int depth, bool top) {
    if (depth > kMaxDepth) return Unexpected(cur_.Fail("nested too deeply"));
    while (true) {
      CVQL_RETURN_IF_ERROR(cur_.SkipAll(true));
      if (cur_.AtEnd()) {
        if (top) return {};
        return Unexpected(cur_.Fail("expected }"));
      }
      if (cur_.Peek() == '}') {
        if (top) return Unexpected(cur_.Fail("unexpected }"));
        cur_.Advance();
        return {};
      }
      // A block's labels each open one more level: count them as they come.
      std::vector<std::string> keys;
      while (true) {
        if (depth + static_cast<int>(keys.size()) > kMaxDepth)
          return Unexpected(cur_.Fail("nested too deeply"));
        CVQL_ASSIGN_OR_RETURN(std::string k, KeyPart());
        keys.push_back(std::move(k));
        cur_.SkipBlanks();
        if (cur_.Peek() == '=' || cur_.Peek() == '{') break;
      }
      Tree value;
      if (cur_.Peek() == '=') {
        // Only blocks take labels; an attribute has one name.
        if (keys.size() > 1) return Unexpected(cur_.Fail("expected { after the labels of a block"));
        cur_.Advance();
        CVQL_RETURN_IF_ERROR(cur_.SkipAll(true));
        CVQL_ASSIGN_OR_RETURN(value, Value(depth + 1));
      } else {
        cur_.Advance();
        value = Tree::object();
        CVQL_RETURN_IF_ERROR(Body(value, depth + static_cast<int>(keys.size()), false));
      }
      CVQL_RETURN_IF_ERROR(Merge(obj, keys, std::move(value)));
      cur_.SkipBlanks();
      if (cur_.Peek() == ',') cur_.Advance();
    }
  }

  // Blocks of the same name merge, as repeated blocks describe one table.
  Status Merge(Tree& obj, const std::vector<std::string>& keys, Tree value) {
    Tree* node = &obj;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      Tree& child = (*node)[keys[i]];
      if (child.is_null()) child = Tree::object();
      if (!child.is_object()) return Unexpected(cur_.Fail("block redefines a value"));
      node = &child;
    }
    Tree& leaf = (*node)[keys.back()];
    if (leaf.is_object() && value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        CVQL_RETURN_IF_ERROR(Merge(leaf, {it.key()}, *it));
      }
      return {};
    }
    leaf = std::move(value);
    return {};
  }

  Result<std::string> KeyPart() {
    cur_.SkipBlanks();
    if (cur_.Peek() == '"') return cur_.BasicString();
    std::string_view w = cur_.Word("_-.");
    if (w.empty()) return Unexpected(cur_.Fail("expected a key"));
    return std::string(w);
  }

  Result<Tree> Value(int depth) {
    if (depth > kMaxDepth) return Unexpected(cur_.Fail("nested too deeply"));
    char c = cur_.Peek();
    if (c == '"') return TextValue(cur_.BasicString());
    if (c == '{') {
      // The same level as the block it could have been written as.
      cur_.Advance();
      Tree obj = Tree::object();
      CVQL_RETURN_IF_ERROR(Body(obj, depth, false));
      return obj;
    }
    if (c == '[') {
      cur_.Advance();
      Tree arr = Tree::array();
      while (true) {
        CVQL_RETURN_IF_ERROR(cur_.SkipAll(true));
        if (cur_.Peek() == ']') {
          cur_.Advance();
          return arr;
        }
        CVQL_ASSIGN_OR_RETURN(Tree v, Value(depth + 1));
        arr.push_back(std::move(v));
        CVQL_RETURN_IF_ERROR(cur_.SkipAll(true));
        if (cur_.Peek() == ',') {
          cur_.Advance();
          continue;
        }
        if (cur_.Peek() != ']') return Unexpected(cur_.Fail("expected , or ]"));
      }
    }
    return WordValue(cur_, cur_.Word("_+-."), /*hcl=*/true);
  }

  Cursor cur_;
};

Status WriteHclBody(const Tree& obj, int indent, std::string& out) {
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  bool wrote_scalar = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it->is_null() || it->is_object()) continue;
    CVQL_ASSIGN_OR_RETURN(std::string v, InlineValue(*it, true));
    out += pad + KeyText(it.key(), true) + " = " + v + "\n";
    wrote_scalar = true;
  }
  bool first_block = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!it->is_object()) continue;
    if (wrote_scalar || !first_block) out += "\n";
    first_block = false;
    out += pad + KeyText(it.key(), true) + " {\n";
    CVQL_RETURN_IF_ERROR(WriteHclBody(*it, indent + 1, out));
    out += pad + "}\n";
  }
  return {};
}

}  // namespace

Result<Tree> DecodeHcl(std::string_view text) { return HclParser(text).Parse(); }

Result<std::string> EncodeHcl(const Tree& tree) {
  std::string out;
  CVQL_RETURN_IF_ERROR(WriteHclBody(tree, 0, out));
  return out;
}

}  // namespace cvql::config::internal
