// HCL's native syntax, enough of it for a configuration tree: attributes,
// blocks with their labels, texts and heredocs, numbers, booleans, null,
// lists and objects. Which objects were blocks, and with how many labels,
// is kept beside the values (kHclLayout) so that they are written back as
// they were read: an object attribute stays one, a labelled block keeps its
// labels.
#include <charconv>
#include <cmath>
#include <map>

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
  bool SkipLineComment() {
    if (Peek() == '#' || (Peek() == '/' && Peek(1) == '/')) {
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
  Status SkipAll() {
    while (true) {
      SkipBlanks();
      if (Peek() == '\n') {
        Advance();
        continue;
      }
      if (SkipLineComment()) continue;
      if (Peek() == '/' && Peek(1) == '*') {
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

// A number, boolean or null. HCL has no words for infinity and NaN, and its
// writer could not write them.
Result<Tree> WordValue(const Cursor& cur, std::string_view word) {
  if (word.empty()) return Unexpected(cur.Fail("expected a value"));
  if (word == "true") return Tree(true);
  if (word == "false") return Tree(false);
  if (word == "null") return Tree(nullptr);
  Tree typed = InferScalar(word);
  if (typed.is_number_float() && !std::isfinite(typed.get<double>())) {
    return Unexpected(cur.Fail(fmt::format("unexpected value {}", word)));
  }
  if (typed.is_number() || LiteralKind(typed) == Literal::kBigInteger) return typed;
  return Unexpected(cur.Fail(fmt::format("unexpected value {}", word)));
}

bool Identifier(std::string_view k) { return BareKey(k) && !(k[0] >= '0' && k[0] <= '9') && k[0] != '-'; }

// HCL has no \b or \f escapes.
std::string QuoteHcl(std::string_view s) { return QuoteEscaped(s, /*bf_letters=*/false); }

std::string KeyText(std::string_view k) { return Identifier(k) ? std::string(k) : QuoteHcl(k); }

std::string PathKey(const std::vector<std::string>& path) {
  Tree p = Tree::array();
  for (const auto& part : path) p.push_back(part);
  return p.dump(-1, ' ', false, Tree::error_handler_t::replace);
}

Result<std::string> InlineValue(const Tree& v) {
  if (LiteralKind(v) && LiteralKind(v) != Literal::kBigInteger) return QuoteHcl(LiteralText(v));
  switch (v.type()) {
    case Tree::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!ValidUtf8(s)) return Unexpected(Error("text is not valid UTF-8"));
      return QuoteHcl(s);
    }
    case Tree::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return Unexpected(Error("HCL cannot hold NaN"));
      if (std::isinf(d)) return Unexpected(Error("HCL cannot hold infinity"));
      return DoubleText(d);
    }
    case Tree::value_t::null: return std::string("null");
    case Tree::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(v[i]));
        out += (i == 0 ? "" : ", ") + s;
      }
      return out + "]";
    }
    case Tree::value_t::object: {
      std::string out = "{";
      for (auto it = v.begin(); it != v.end(); ++it) {
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(*it));
        out += (it == v.begin() ? "" : ", ") + KeyText(it.key()) + " = " + s;
      }
      return out + "}";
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

  Result<Tree> Parse(Tree& layout) {
    Tree root = Tree::object();
    CVQL_RETURN_IF_ERROR(Body(root, 0, /*top=*/true));
    layout = Tree::object();
    for (const auto& [path, form] : layout_) layout[path] = form;
    return root;
  }

 private:
  Status Body(Tree& obj, int depth, bool top) {
    if (depth > kMaxDepth) return Unexpected(cur_.Fail("nested too deeply"));
    while (true) {
      CVQL_RETURN_IF_ERROR(cur_.SkipAll());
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
        if (cur_.Peek() == '=' || cur_.Peek() == '{' || (in_object_ > 0 && cur_.Peek() == ':')) break;
      }
      const size_t outer = path_.size();
      path_.insert(path_.end(), keys.begin(), keys.end());
      Tree value;
      if (cur_.Peek() == '=' || cur_.Peek() == ':') {
        // Only blocks take labels; an attribute has one name.
        if (keys.size() > 1) return Unexpected(cur_.Fail("expected { after the labels of a block"));
        cur_.Advance();
        CVQL_RETURN_IF_ERROR(cur_.SkipAll());
        CVQL_ASSIGN_OR_RETURN(value, Value(depth + 1));
        if (value.is_object() && in_object_ == 0) layout_[PathKey(path_)] = 0;
      } else {
        cur_.Advance();
        value = Tree::object();
        if (in_object_ == 0 && keys.size() > 1) {  // a block without labels is the default
          layout_[PathKey({path_.begin(), path_.begin() + static_cast<ptrdiff_t>(outer) + 1})] =
              static_cast<int>(keys.size());
        }
        CVQL_RETURN_IF_ERROR(Body(value, depth + static_cast<int>(keys.size()), false));
      }
      path_.resize(outer);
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

  // "<<EOT" or "<<-EOT", lines, then a line holding only "EOT"; each line
  // ends with a line feed, and "<<-" takes off the indent all lines share.
  Result<Tree> Heredoc() {
    cur_.Advance(2);
    const bool flush = cur_.Peek() == '-';
    if (flush) cur_.Advance();
    const std::string marker(cur_.Word("_-"));
    cur_.SkipBlanks();
    if (marker.empty() || cur_.Peek() != '\n') return Unexpected(cur_.Fail("bad heredoc"));
    cur_.Advance();
    std::vector<std::string> lines;
    while (true) {
      if (cur_.AtEnd()) return Unexpected(cur_.Fail("unterminated heredoc"));
      std::string line;
      while (!cur_.AtEnd() && cur_.Peek() != '\n') {
        line += cur_.Peek();
        cur_.Advance();
      }
      if (TrimSpace(line) == marker) break;
      cur_.Advance();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    size_t indent = std::string::npos;
    for (const auto& l : lines) {
      if (!TrimSpace(l).empty()) indent = std::min(indent, l.find_first_not_of(" \t"));
    }
    std::string out;
    for (const auto& l : lines) out += (flush ? l.substr(std::min(indent, l.size())) : l) + "\n";
    if (!ValidUtf8(out)) return Unexpected(cur_.Fail("invalid UTF-8 in string"));
    return Tree(std::move(out));
  }

  Result<Tree> Value(int depth) {
    if (depth > kMaxDepth) return Unexpected(cur_.Fail("nested too deeply"));
    char c = cur_.Peek();
    if (c == '"') return TextValue(cur_.BasicString());
    if (cur_.StartsWith("<<")) return Heredoc();
    if (c == '{') {
      // The same level as the block it could have been written as.
      cur_.Advance();
      Tree obj = Tree::object();
      ++in_object_;
      CVQL_RETURN_IF_ERROR(Body(obj, depth, false));
      --in_object_;
      return obj;
    }
    if (c == '[') {
      cur_.Advance();
      Tree arr = Tree::array();
      while (true) {
        CVQL_RETURN_IF_ERROR(cur_.SkipAll());
        if (cur_.Peek() == ']') {
          cur_.Advance();
          return arr;
        }
        CVQL_ASSIGN_OR_RETURN(Tree v, Value(depth + 1));
        arr.push_back(std::move(v));
        CVQL_RETURN_IF_ERROR(cur_.SkipAll());
        if (cur_.Peek() == ',') {
          cur_.Advance();
          continue;
        }
        if (cur_.Peek() != ']') return Unexpected(cur_.Fail("expected , or ]"));
      }
    }
    return WordValue(cur_, cur_.Word("_+-."));
  }

  Cursor cur_;
  std::vector<std::string> path_;
  int in_object_ = 0;  // inside an object value, whose members are no blocks
  std::map<std::string, int> layout_;
};

// How the object at `path` was written: 0 as an attribute, n > 0 as blocks
// with n - 1 labels; a block without labels when not known.
int Form(const Tree* layout, const std::vector<std::string>& path) {
  if (layout == nullptr) return 1;
  auto it = layout->find(PathKey(path));
  return it != layout->end() && it->is_number_integer() ? static_cast<int>(it->get<int64_t>()) : 1;
}

Status WriteHclBody(const Tree& obj, const Tree* layout, std::vector<std::string>& path, int indent,
                    std::string& out);

// Blocks of type `path[type_at]`, one for each object `remaining` levels
// below `node`, labelled with the keys on the way.
Status WriteBlocks(const Tree& node, const Tree* layout, std::vector<std::string>& path, size_t type_at,
                   int remaining, int indent, std::string& out) {
  bool labels_below = remaining > 0 && !node.empty();
  for (auto it = node.begin(); labels_below && it != node.end(); ++it) labels_below = it->is_object();
  if (!labels_below) {
    std::string head = std::string(static_cast<size_t>(indent) * 2, ' ') + KeyText(path[type_at]);
    for (size_t i = type_at + 1; i < path.size(); ++i) head += " " + QuoteHcl(path[i]);
    if (node.empty()) {
      out += head + " {}\n";
      return {};
    }
    out += head + " {\n";
    CVQL_RETURN_IF_ERROR(WriteHclBody(node, layout, path, indent + 1, out));
    out += std::string(static_cast<size_t>(indent) * 2, ' ') + "}\n";
    return {};
  }
  for (auto it = node.begin(); it != node.end(); ++it) {
    path.push_back(it.key());
    CVQL_RETURN_IF_ERROR(WriteBlocks(*it, layout, path, type_at, remaining - 1, indent, out));
    path.pop_back();
  }
  return {};
}

Status WriteHclBody(const Tree& obj, const Tree* layout, std::vector<std::string>& path, int indent,
                    std::string& out) {
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  bool wrote_attribute = false;
  auto block = [&](auto it) {
    if (!it->is_object()) return false;
    path.push_back(it.key());
    const bool is_block = Form(layout, path) > 0;
    path.pop_back();
    return is_block;
  };
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if ((path.empty() && it.key() == kHclLayout) || block(it)) continue;
    CVQL_ASSIGN_OR_RETURN(std::string v, InlineValue(*it));
    out += pad + KeyText(it.key()) + " = " + v + "\n";
    wrote_attribute = true;
  }
  bool first_block = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if ((path.empty() && it.key() == kHclLayout) || !block(it)) continue;
    if (wrote_attribute || !first_block) out += "\n";
    first_block = false;
    path.push_back(it.key());
    CVQL_RETURN_IF_ERROR(
        WriteBlocks(*it, layout, path, path.size() - 1, Form(layout, path) - 1, indent, out));
    path.pop_back();
  }
  return {};
}

}  // namespace

Result<Tree> DecodeHcl(std::string_view text, Tree& layout) { return HclParser(text).Parse(layout); }

Result<std::string> EncodeHcl(const Tree& tree) {
  std::string out;
  std::vector<std::string> path;
  const Tree* layout = nullptr;
  if (auto it = tree.find(kHclLayout); it != tree.end() && it->is_object()) layout = &*it;
  CVQL_RETURN_IF_ERROR(WriteHclBody(tree, layout, path, 0, out));
  return out;
}

}  // namespace cvql::config::internal
