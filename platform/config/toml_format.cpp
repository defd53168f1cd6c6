// TOML read through toml++ (TOML 1.0 whole, dates and times and arrays of
// tables included) and written by our own writer: toml++ 3.3's writer puts
// keys holding a quote, tab or line feed bare, which no reader reads back.
// Tables nest as objects; TOML has no null, so nulls are left out when
// written; arrays of tables are written as arrays of inline tables.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/config/formats_internal.h"
#include "platform/json/limits.h"
#include "platform/strings/utf8.h"

namespace cvql::config::internal {
namespace {

constexpr size_t kMaxDepth = json::kMaxNestingDepth;

// The text toml++ is given, checked first for what it does not check or
// handle safely:
// - How deep the document nests: toml++ bounds nested values but not dotted
//   keys, and frees a deep table by recursion. What is counted are the dots
//   of table headers and keys and the open arrays and inline tables.
// - Characters beyond ASCII: toml++ 3.3's test for Unicode white space
//   reaches an unreachable point for most of them (undefined behaviour),
//   and its look-ahead over a malformed value can reach one wherever it
//   stands. So toml++ is given ASCII alone: outside texts and comments,
//   where TOML never allows them, they are refused; in a text they are
//   written as escapes (a literal text becomes the basic text of the same
//   value); in a comment they are left out.
// Other malformed text is left for the parser to refuse.

// The character beyond ASCII at `at` as a TOML escape; false where no
// well-formed UTF-8 sequence starts.
bool AppendEscaped(std::string_view text, size_t& at, std::string& out) {
  if (strings::Utf8SequenceLength(text, at) < 2) return false;
  const uint32_t cp = NextCodePoint(text, at);
  out += cp > 0xffff ? fmt::format("\\U{:08X}", cp) : fmt::format("\\u{:04X}", cp);
  return true;
}

// The content of a text between its quotes, ASCII alone: `literal` texts
// have their backslashes and double quotes escaped as well.
Result<std::string> AsciiText(std::string_view content, bool literal) {
  std::string out;
  for (size_t k = 0; k < content.size();) {
    const char c = content[k];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!AppendEscaped(content, k, out)) return Unexpected(Error("toml: invalid UTF-8"));
      continue;
    }
    if (literal && (c == '\\' || c == '"')) out += '\\';
    out += c;
    ++k;
    if (!literal && c == '\\' && k < content.size()) {
      // An escape goes on as it is; one of a character beyond ASCII is none.
      if (static_cast<unsigned char>(content[k]) >= 0x80)
        return Unexpected(Error("toml: bad escape in string"));
      out += content[k++];
    }
  }
  return out;
}

struct Edit {
  size_t from, to;
  std::string with;
};

// The text of `text[from, to)` (quotes included) as toml++ is given it: an
// edit where it holds a character beyond ASCII.
Status EditText(std::string_view text, size_t from, size_t to, char quote, size_t quotes, bool closed,
                std::vector<Edit>& edits) {
  const std::string_view whole = text.substr(from, to - from);
  if (std::all_of(whole.begin(), whole.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return {};
  }
  const size_t begin = from + quotes, end = closed ? to - quotes : to;
  CVQL_ASSIGN_OR_RETURN(std::string content, AsciiText(text.substr(begin, end - begin), quote == '\''));
  const std::string q(quotes, '"');
  edits.push_back({from, to, q + content + (closed ? q : "")});
  return {};
}

Result<std::string> Prepare(std::string_view text) {
  const Error too_deep = Errorf("configuration nested deeper than {} levels", json::kMaxNestingDepth);
  std::vector<Edit> edits;
  struct Frame {
    char kind;
    size_t key_dots;
  };
  std::vector<Frame> open;
  size_t base = 0, key_dots = 0, depth_of_frames = 0;
  bool in_key = true, line_start = true;
  char prev = '\n';  // the last character that is no white space or comment
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Where no text may start, toml++ reads what follows as a bare word.
      if (std::string_view("=[{,.\n").find(prev) == std::string_view::npos) {
        return Unexpected(Error("toml: unexpected quote"));
      }
      prev = c;
      const bool triple = text.substr(i, 3) == std::string_view(std::string(3, c));
      const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
      size_t j = i + close.size();
      while (j < text.size() && text.substr(j, close.size()) != close && (triple || text[j] != '\n')) {
        if (c != '"' || text[j] != '\\') {
          ++j;
          continue;
        }
        size_t k = j + 1;
        while (triple && k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        if (triple && k < text.size() && (text[k] == '\n' || text[k] == '\r')) {
          while (k < text.size() && std::string_view(" \t\r\n").find(text[k]) != std::string_view::npos) ++k;
          j = k;
          continue;
        }
        j += 2;
      }
      const bool closed = j < text.size() && text.substr(j, close.size()) == close;
      size_t end = std::min(text.size(), j + close.size());
      // A multi-line text may end in one or two of its quotes.
      while (triple && end < text.size() && end < j + 5 && text[end] == c) ++end;
      if (!closed) end = std::min(end, j);
      CVQL_RETURN_IF_ERROR(EditText(text, i, end, c, close.size(), closed, edits));
      i = end - 1;
      line_start = false;
      continue;
    }
    if (c == '#') {
      const size_t from = i + 1;
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      std::string ascii;
      for (char k : text.substr(from, i + 1 - from)) {
        if (static_cast<unsigned char>(k) < 0x80) ascii += k;
      }
      if (ascii.size() != i + 1 - from) edits.push_back({from, i + 1, std::move(ascii)});
      continue;
    }
    if (c == '\n') {
      if (open.empty()) {
        in_key = line_start = true;
        key_dots = 0;
        prev = '\n';
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (static_cast<unsigned char>(c) >= 0x80) return Unexpected(Error("toml: unexpected character"));
    if (c == '[' && open.empty() && line_start) {
      // A table header: its dots are the depth of the keys below it.
      base = 1;
      char head_prev = '[';
      for (++i; i < text.size() && text[i] != '\n' && text[i] != ']'; ++i) {
        const char h = text[i];
        if (h == ' ' || h == '\t' || h == '[') continue;
        if (h == '"' || h == '\'') {
          if (head_prev != '[' && head_prev != '.') return Unexpected(Error("toml: unexpected quote"));
          const size_t from = i;
          for (++i; i < text.size() && text[i] != h && text[i] != '\n'; ++i) i += h == '"' && text[i] == '\\';
          const bool closed = i < text.size() && text[i] == h;
          CVQL_RETURN_IF_ERROR(
              EditText(text, from, std::min(text.size(), closed ? i + 1 : i), h, 1, closed, edits));
          if (!closed) break;
          head_prev = h;
          continue;
        }
        if (static_cast<unsigned char>(h) >= 0x80) return Unexpected(Error("toml: unexpected character"));
        base += h == '.';
        head_prev = h;
      }
      if (base > kMaxDepth) return Unexpected(too_deep);
      line_start = false;
      prev = ']';
      continue;
    }
    line_start = false;
    prev = c;
    if (c == '.' && in_key) {
      if (++key_dots + base + depth_of_frames > kMaxDepth) return Unexpected(too_deep);
    } else if (c == '=') {
      in_key = false;
    } else if (c == '[' || c == '{') {
      open.push_back({c, key_dots});
      depth_of_frames += key_dots + 1;
      if (base + depth_of_frames > kMaxDepth) return Unexpected(too_deep);
      key_dots = 0;
      in_key = c == '{';
    } else if ((c == ']' || c == '}') && !open.empty()) {
      depth_of_frames -= open.back().key_dots + 1;
      open.pop_back();
      in_key = false;
    } else if (c == ',' && !open.empty() && open.back().kind == '{') {
      in_key = true;
      key_dots = 0;
    }
  }
  std::string out;
  size_t from = 0;
  for (const auto& edit : edits) {
    out.append(text.substr(from, edit.from - from));
    out += edit.with;
    from = edit.to;
  }
  out.append(text.substr(from));
  return out;
}

template <typename T>
std::string Printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Tree FromToml(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Tree out = Tree::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = FromToml(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Tree out = Tree::array();
    for (const auto& item : *array) out.push_back(FromToml(item));
    return out;
  }
  if (const auto* s = node.as_string()) return Tree(s->get());
  if (const auto* i = node.as_integer()) return Tree(i->get());
  if (const auto* d = node.as_floating_point()) return Tree(d->get());
  if (const auto* b = node.as_boolean()) return Tree(b->get());
  if (const auto* d = node.as_date()) return MakeLiteral(Literal::kLocalDate, Printed(d->get()));
  if (const auto* t = node.as_time()) return MakeLiteral(Literal::kLocalTime, Printed(t->get()));
  if (const auto* dt = node.as_date_time()) {
    const auto& v = dt->get();
    return MakeLiteral(v.is_local() ? Literal::kLocalDateTime : Literal::kOffsetDateTime, Printed(v));
  }
  return Tree();
}

// Whether `text` is a date or time as TOML writes one; another format's
// dates are written as texts.
bool TomlDate(const std::string& text) {
  try {
    toml::table t = toml::parse("v = " + text);
    const toml::node* v = t.get("v");
    return v != nullptr && (v->is_date() || v->is_time() || v->is_date_time());
  } catch (const toml::parse_error&) {
    return false;
  }
}

std::string Quoted(std::string_view s) { return QuoteEscaped(s, /*bf_letters=*/true); }

std::string KeyText(std::string_view k) { return BareKey(k) ? std::string(k) : Quoted(k); }

Result<std::string> InlineValue(const Tree& v) {
  if (auto kind = LiteralKind(v)) {
    std::string text = LiteralText(v);
    // TOML's integers end at 64 bits and its floats at a double's range.
    return *kind != Literal::kBigInteger && *kind != Literal::kBigFloat && TomlDate(text) ? text
                                                                                          : Quoted(text);
  }
  switch (v.type()) {
    case Tree::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!ValidUtf8(s)) return Unexpected(Error("text is not valid UTF-8"));
      return Quoted(s);
    }
    case Tree::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return std::string(std::signbit(d) ? "-nan" : "nan");
      if (std::isinf(d)) return std::string(d > 0 ? "inf" : "-inf");
      return DoubleText(d);
    }
    case Tree::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (item.is_null()) continue;  // TOML has no null
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(item));
        out += (first ? "" : ", ") + s;
        first = false;
      }
      return out + "]";
    }
    case Tree::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->is_null()) continue;
        CVQL_ASSIGN_OR_RETURN(std::string s, InlineValue(*it));
        out += (first ? " " : ", ") + KeyText(it.key()) + " = " + s;
        first = false;
      }
      return out + (first ? "}" : " }");
    }
    case Tree::value_t::number_unsigned:
      if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Quoted(std::to_string(v.get<uint64_t>()));
      }
      [[fallthrough]];
    default: {
      std::string text;
      ScalarText(v, &text);
      return text;
    }
  }
}

Status WriteTable(const Tree& table, const std::string& path, std::string& out) {
  std::string body;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->is_null() || (it->is_object() && !it->empty())) continue;
    CVQL_ASSIGN_OR_RETURN(std::string v, InlineValue(*it));
    body += KeyText(it.key()) + " = " + v + "\n";
  }
  if (!path.empty()) {
    if (!out.empty()) out += "\n";
    out += "[" + path + "]\n";
  }
  out += body;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (!it->is_object() || it->empty()) continue;
    std::string child = path.empty() ? KeyText(it.key()) : path + "." + KeyText(it.key());
    CVQL_RETURN_IF_ERROR(WriteTable(*it, child, out));
  }
  return {};
}

}  // namespace

Result<Tree> DecodeToml(std::string_view text) {
  CVQL_ASSIGN_OR_RETURN(std::string prepared, Prepare(text));
  try {
    toml::table table = toml::parse(prepared);
    return FromToml(table);
  } catch (const toml::parse_error& e) {
    return Unexpected(Errorf("toml: line {}: {}", e.source().begin.line, e.description()));
  }
}

Result<std::string> EncodeToml(const Tree& tree) {
  std::string out;
  CVQL_RETURN_IF_ERROR(WriteTable(tree, "", out));
  return out;
}

}  // namespace cvql::config::internal
