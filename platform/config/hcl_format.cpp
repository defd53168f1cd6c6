// HCL's native syntax, enough of it for a configuration tree: attributes,
// blocks with their labels, texts and heredocs, numbers, booleans, null,
// lists and objects. Which objects were blocks, and with how many labels,
// is kept beside the values (kHclLayout) so that they are written back as
// they were read: an object attribute stays one, a labelled block keeps its
// labels, repeated blocks (a list of objects) stay repeated blocks.
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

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

bool BigNumber(const Tree& v) {
  return LiteralKind(v) == Literal::kBigInteger || LiteralKind(v) == Literal::kBigFloat;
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
  if (typed.is_number() || BigNumber(typed)) return typed;
  return Unexpected(cur.Fail(fmt::format("unexpected value {}", word)));
}

bool Identifier(std::string_view k) { return BareKey(k) && !(k[0] >= '0' && k[0] <= '9') && k[0] != '-'; }

// HCL has no \b or \f escapes.
std::string QuoteHcl(std::string_view s) { return QuoteEscaped(s, /*bf_letters=*/false); }

std::string KeyText(std::string_view k) { return Identifier(k) ? std::string(k) : QuoteHcl(k); }

Result<std::string> InlineValue(const Tree& v) {
  if (BigNumber(v)) return LiteralText(v);  // HCL's numbers have no bound
  if (LiteralKind(v)) return QuoteHcl(LiteralText(v));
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

// Layout forms: how the value at a path was written. 0: an object as an
// attribute; n > 0: an object as blocks with n - 1 labels; kRepeated: a
// list of objects as blocks of one type and the same labels, one for each.
constexpr int kRepeated = -1;
constexpr int kNoForm = -2;

// What the parser knows of how the value at one place was written, beside
// the value, so that blocks that turn into a list take theirs along.
struct Shape {
  int form = kNoForm;
  bool from_block = false;  // put there by a block of this body, which another like it repeats
  bool repeated = false;    // a list of repeated blocks, `items` theirs
  std::map<std::string, std::unique_ptr<Shape>> members;
  std::vector<Shape> items;
};

Shape& Member(Shape& shape, const std::string& key) {
  auto& member = shape.members[key];
  if (!member) member = std::make_unique<Shape>();
  return *member;
}

Shape Take(Shape& shape, const std::string& key) {
  auto it = shape.members.find(key);
  if (it == shape.members.end()) return {};
  Shape taken = std::move(*it->second);
  shape.members.erase(it);
  return taken;
}

// A value merged into the one at its place: objects member by member,
// anything else in its place.
void MergeInto(Tree& leaf, Shape& at, Tree value, Shape shape) {
  if (leaf.is_object() && value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      MergeInto(leaf[it.key()], Member(at, it.key()), std::move(*it), Take(shape, it.key()));
    }
    if (shape.form != kNoForm) at.form = shape.form;
    at.from_block = shape.from_block;
    return;
  }
  leaf = std::move(value);
  at = std::move(shape);
}

// The layout's paths are arrays of keys and, for a list's members, indexes.
std::string PathKey(const Tree& path) { return path.dump(-1, ' ', false, Tree::error_handler_t::replace); }

void Flatten(const Shape& shape, Tree& path, Tree& layout) {
  if (shape.form != kNoForm) layout[PathKey(path)] = shape.form;
  if (shape.repeated) {
    layout[PathKey(path)] = kRepeated;
    for (size_t i = 0; i < shape.items.size(); ++i) {
      path.push_back(i);
      Flatten(shape.items[i], path, layout);
      path.erase(path.size() - 1);
    }
  }
  for (const auto& [key, member] : shape.members) {
    path.push_back(key);
    Flatten(*member, path, layout);
    path.erase(path.size() - 1);
  }
}

class HclParser {
 public:
  explicit HclParser(std::string_view text) : cur_(text) {}

  Result<Tree> Parse(Tree& layout) {
    Tree root = Tree::object();
    Shape shape;
    CVQL_RETURN_IF_ERROR(Body(root, shape, 0, /*top=*/true));
    layout = Tree::object();
    Tree path = Tree::array();
    Flatten(shape, path, layout);
    return root;
  }

 private:
  Status Body(Tree& obj, Shape& shape, int depth, bool top) {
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
      Tree value;
      Shape value_shape;
      const bool block = cur_.Peek() == '{';
      if (!block) {
        // Only blocks take labels; an attribute has one name.
        if (keys.size() > 1) return Unexpected(cur_.Fail("expected { after the labels of a block"));
        cur_.Advance();
        CVQL_RETURN_IF_ERROR(cur_.SkipAll());
        CVQL_ASSIGN_OR_RETURN(value, Value(depth + 1));
        if (value.is_object() && in_object_ == 0) value_shape.form = 0;
      } else {
        cur_.Advance();
        value = Tree::object();
        CVQL_RETURN_IF_ERROR(Body(value, value_shape, depth + static_cast<int>(keys.size()), false));
      }
      // A block without labels is the default; inside an object value
      // nothing is a block.
      const int type_form = in_object_ == 0 && keys.size() > 1 ? static_cast<int>(keys.size()) : kNoForm;
      CVQL_RETURN_IF_ERROR(Merge(obj, shape, keys, std::move(value), std::move(value_shape),
                                 block && in_object_ == 0, type_form));
      cur_.SkipBlanks();
      if (cur_.Peek() == ',') cur_.Advance();
    }
  }

  // A block of the type and labels of one before it in the same body makes
  // them a list, in order, as HCL's JSON view has repeated blocks. Anything
  // else merges into what is there, as blocks of different labels share
  // their type's object.
  Status Merge(Tree& obj, Shape& shape, const std::vector<std::string>& keys, Tree value, Shape value_shape,
               bool block, int type_form) {
    Tree* node = &obj;
    Shape* at = &shape;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      Tree& child = (*node)[keys[i]];
      if (child.is_null()) child = Tree::object();
      if (!child.is_object()) return Unexpected(cur_.Fail("block redefines a value"));
      node = &child;
      at = &Member(*at, keys[i]);
      if (i == 0 && type_form != kNoForm) at->form = type_form;
    }
    Tree& leaf = (*node)[keys.back()];
    Shape& leaf_shape = Member(*at, keys.back());
    if (block && leaf_shape.from_block && leaf.is_object()) {
      Shape first = std::move(leaf_shape);
      first.form = kNoForm;
      first.from_block = false;
      leaf_shape = Shape();
      leaf_shape.repeated = true;
      leaf_shape.items.push_back(std::move(first));
      Tree list = Tree::array();
      list.push_back(std::move(leaf));
      leaf = std::move(list);
    }
    if (block && leaf_shape.repeated && leaf.is_array()) {
      leaf.push_back(std::move(value));
      leaf_shape.items.push_back(std::move(value_shape));
      return {};
    }
    MergeInto(leaf, leaf_shape, std::move(value), std::move(value_shape));
    if (block) leaf_shape.from_block = true;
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
      Shape unused;  // the members of an object value are no blocks
      ++in_object_;
      CVQL_RETURN_IF_ERROR(Body(obj, unused, depth, false));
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
  int in_object_ = 0;  // inside an object value, whose members are no blocks
};

std::optional<int> Recorded(const Tree* layout, const Tree& path) {
  if (layout == nullptr) return std::nullopt;
  auto it = layout->find(PathKey(path));
  if (it == layout->end() || !it->is_number_integer()) return std::nullopt;
  return static_cast<int>(it->get<int64_t>());
}

// How the object at `path` was written: 0 as an attribute, n > 0 as blocks
// with n - 1 labels; a block without labels when not known.
int ObjectForm(const Tree* layout, const Tree& path) {
  auto form = Recorded(layout, path);
  return form && *form >= 0 ? *form : 1;
}

// A list read from repeated blocks: one block would read back as no list.
bool RepeatedBlocks(const Tree& v, const Tree* layout, const Tree& path) {
  if (!v.is_array() || v.size() < 2) return false;
  for (const auto& item : v) {
    if (!item.is_object()) return false;
  }
  return Recorded(layout, path) == kRepeated;
}

Status WriteHclBody(const Tree& obj, const Tree* layout, Tree& path, int indent, std::string& out);

Status WriteBlock(const std::string& head, const Tree& body, const Tree* layout, Tree& path, int indent,
                  std::string& out) {
  if (body.empty()) {
    out += head + " {}\n";
    return {};
  }
  out += head + " {\n";
  CVQL_RETURN_IF_ERROR(WriteHclBody(body, layout, path, indent + 1, out));
  out += std::string(static_cast<size_t>(indent) * 2, ' ') + "}\n";
  return {};
}

// Blocks of type `path[type_at]`, one for each object `remaining` levels
// below `node` and each member of a list of repeated blocks there, labelled
// with the keys on the way.
Status WriteBlocks(const Tree& node, const Tree* layout, Tree& path, size_t type_at, int remaining,
                   int indent, std::string& out) {
  bool labels_below = remaining > 0 && node.is_object() && !node.empty();
  for (auto it = node.begin(); labels_below && it != node.end(); ++it) {
    path.push_back(it.key());
    labels_below = it->is_object() || RepeatedBlocks(*it, layout, path);
    path.erase(path.size() - 1);
  }
  if (!labels_below) {
    std::string head = std::string(static_cast<size_t>(indent) * 2, ' ') +
                       KeyText(path[type_at].get_ref<const std::string&>());
    for (size_t i = type_at + 1; i < path.size(); ++i)
      head += " " + QuoteHcl(path[i].get_ref<const std::string&>());
    if (!node.is_array()) return WriteBlock(head, node, layout, path, indent, out);
    for (size_t i = 0; i < node.size(); ++i) {
      path.push_back(i);
      CVQL_RETURN_IF_ERROR(WriteBlock(head, node[i], layout, path, indent, out));
      path.erase(path.size() - 1);
    }
    return {};
  }
  for (auto it = node.begin(); it != node.end(); ++it) {
    path.push_back(it.key());
    CVQL_RETURN_IF_ERROR(WriteBlocks(*it, layout, path, type_at, remaining - 1, indent, out));
    path.erase(path.size() - 1);
  }
  return {};
}

Status WriteHclBody(const Tree& obj, const Tree* layout, Tree& path, int indent, std::string& out) {
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  bool wrote_attribute = false;
  auto block = [&](auto it) {
    path.push_back(it.key());
    const bool is_block =
        (it->is_object() && ObjectForm(layout, path) > 0) || RepeatedBlocks(*it, layout, path);
    path.erase(path.size() - 1);
    return is_block;
  };
  const bool top = path.empty();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if ((top && it.key() == kHclLayout) || block(it)) continue;
    CVQL_ASSIGN_OR_RETURN(std::string v, InlineValue(*it));
    out += pad + KeyText(it.key()) + " = " + v + "\n";
    wrote_attribute = true;
  }
  bool first_block = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if ((top && it.key() == kHclLayout) || !block(it)) continue;
    if (wrote_attribute || !first_block) out += "\n";
    first_block = false;
    path.push_back(it.key());
    const int labels = it->is_object() ? ObjectForm(layout, path) - 1 : 0;
    CVQL_RETURN_IF_ERROR(WriteBlocks(*it, layout, path, path.size() - 1, labels, indent, out));
    path.erase(path.size() - 1);
  }
  return {};
}

}  // namespace

Result<Tree> DecodeHcl(std::string_view text, Tree& layout) { return HclParser(text).Parse(layout); }

Result<std::string> EncodeHcl(const Tree& tree) {
  std::string out;
  Tree path = Tree::array();
  const Tree* layout = nullptr;
  if (auto it = tree.find(kHclLayout); it != tree.end() && it->is_object()) layout = &*it;
  CVQL_RETURN_IF_ERROR(WriteHclBody(tree, layout, path, 0, out));
  return out;
}

}  // namespace cvql::config::internal
