// Java properties, dotenv and INI: line formats of texts. Nested tables are
// flattened to dotted keys (INI: dotted section names, its keys' dots being
// their own) and split again when read, so a tree survives a round trip;
// values come back as texts. Each reader follows its format's usual reader:
// Java's Properties.load, python-dotenv, Python's configparser.
#include <functional>
#include <map>
#include <set>

#include "platform/config/formats_internal.h"
#include "platform/json/limits.h"

namespace cvql::config::internal {
namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The keys read, folded, in order; a later one replaces an earlier one.
using FlatKeys = std::map<std::string, std::string>;

// A dotted key nests as tables unless one of its dotted beginnings is a key
// of its own ("log" beside "log.level"): then it stays whole at the top, as
// it is written back. Decided over all keys at once, so that the order of
// the lines does not matter.
Result<Tree> Nest(const FlatKeys& keys) {
  Tree root = Tree::object();
  for (const auto& [key, value] : keys) {
    std::vector<std::string> parts = SplitDots(key);
    std::string prefix;
    bool whole = false;
    for (size_t i = 0; i + 1 < parts.size() && !whole; ++i) {
      prefix += (i == 0 ? "" : ".") + parts[i];
      whole = keys.contains(prefix);
    }
    if (whole) parts = {key};
    CVQL_RETURN_IF_ERROR(PutPath(root, parts, Tree(value)));
  }
  return root;
}

Status Leaves(const Tree& tree, std::vector<std::pair<std::string, std::string>>& out) {
  for (auto& [key, value] : Flatten(tree)) {
    if (value.is_object()) continue;  // an empty table holds nothing
    std::string text;
    if (!ScalarText(value, &text)) return Unexpected(Errorf("cannot write a list under {}", key));
    if (!ValidUtf8(text)) return Unexpected(Errorf("value of {} is not valid UTF-8", key));
    out.emplace_back(key, std::move(text));
  }
  return {};
}

// ---------------------------------------------------------------- properties

// Properties' white space: space, tab and form feed.
bool PropSpace(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view PropTrimLeft(std::string_view s) {
  while (!s.empty() && PropSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string PropertiesUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        uint32_t cp = 0;
        size_t k = 0;
        for (; k < 4 && i + 1 < s.size(); ++k) {
          char h = s[i + 1];
          int d = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (d < 0) break;
          cp = cp * 16 + static_cast<uint32_t>(d);
          ++i;
        }
        if (k != 4 || !AppendUtf8(out, cp)) out += "\xEF\xBF\xBD";
        break;
      }
      default: out += e;
    }
  }
  return out;
}

// As Properties.store writes: separators, comment marks and white space of
// a key escaped, of a value only a leading space; controls as \uXXXX.
std::string PropertiesEscape(std::string_view s, bool key) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '=':
      case ':':
      case '#':
      case '!':
      case ' ':
        if (key || i == 0) out += '\\';
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

// ---------------------------------------------------------------- dotenv

// The escapes python-dotenv decodes: in double quotes \\ \' \" \a \b \f \n
// \r \t \v, in single quotes \\ and \'; any other backslash stays.
char DotenvEscape(char quote, char e) {
  if (e == '\\' || e == '\'') return e;
  if (quote == '\'') return 0;
  switch (e) {
    case '"': return '"';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return 0;
  }
}

bool DotenvBlank(char c) { return c == ' ' || c == '\t'; }

// The value at text[i] (just after "="), up to the end of its line; a
// quoted value may run over several lines.
Result<std::string> DotenvValue(std::string_view text, size_t& i, size_t line) {
  while (i < text.size() && DotenvBlank(text[i])) ++i;
  auto rest_of_line = [&]() -> std::string_view {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = text.substr(i, end - i);
    i = end;
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    return rest;
  };
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char q = text[i++];
    std::string out;
    for (;; ++i) {
      if (i >= text.size()) return Unexpected(Errorf("line {}: unterminated quote", line));
      if (text[i] == q) break;
      if (text[i] == '\\' && i + 1 < text.size()) {
        if (char e = DotenvEscape(q, text[i + 1]); e != 0) {
          out += e;
          ++i;
          continue;
        }
      }
      out += text[i];
    }
    ++i;
    std::string_view rest = TrimSpace(rest_of_line());
    if (!rest.empty() && rest[0] != '#') return Unexpected(Errorf("line {}: text after quote", line));
    return out;
  }
  std::string_view v = rest_of_line();
  for (size_t k = 1; k < v.size(); ++k) {
    if (v[k] == '#' && DotenvBlank(v[k - 1])) {
      v = v.substr(0, k);
      break;
    }
  }
  return std::string(TrimSpace(v));
}

bool PlainDotenv(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("_./:@+-,").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Single quotes where they can hold the text, which neither a shell that
// sources the file nor a dotenv reader expands; else double quotes.
std::string DotenvQuote(std::string_view v) {
  bool literal = true;
  for (char c : v) {
    if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) literal = false;
  }
  if (literal) return "'" + std::string(v) + "'";
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ---------------------------------------------------------------- INI

// The length of the white space (as Python's str.strip sees it) that
// starts `s`, or with `back` ends it.
size_t PyWhiteSpan(std::string_view s, bool back) {
  static constexpr std::string_view kWide[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80",
                                               "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
                                               "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
                                               "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                               "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  size_t n = 0;
  while (n < s.size()) {
    std::string_view rest = back ? s.substr(0, s.size() - n) : s.substr(n);
    const char c = back ? rest.back() : rest.front();
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f')) {
      ++n;
      continue;
    }
    size_t wide = 0;
    for (std::string_view w : kWide) {
      if (back ? rest.ends_with(w) : rest.starts_with(w)) wide = w.size();
    }
    if (wide == 0) break;
    n += wide;
  }
  return n;
}

std::string_view PyStrip(std::string_view s) {
  s.remove_prefix(PyWhiteSpan(s, false));
  s.remove_suffix(PyWhiteSpan(s, true));
  return s;
}

// Whether configparser reads back `v` written after "key = ", its lines
// after the first as indented continuation lines.
bool IniValue(std::string_view v) {
  // Empty first lines are kept: the value starts on a continuation line.
  std::string_view body = v.substr(std::min(v.find_first_not_of('\n'), v.size()));
  if (PyStrip(body) != body || (body.empty() && !v.empty())) return false;
  if (v.find('\r') != std::string_view::npos) return false;
  std::vector<std::string_view> lines = Lines(v);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    if (PyStrip(lines[i]) != lines[i] || lines[i][0] == '#' || lines[i][0] == ';') return false;
  }
  return true;
}

std::string IniWriteValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    out += c;
    if (c == '\n') out += "    ";
  }
  // No white space on the lines a value leaves empty.
  std::string clean;
  for (std::string_view line : Lines(out)) clean += std::string(PyStrip(line).empty() ? "" : line) + "\n";
  clean.pop_back();
  return clean;
}

// Whether the line "[path]" reads back as the section `path`: the reader
// trims it, and "default" names the top.
bool IniSection(std::string_view path) {
  return !path.empty() && PyStrip(path) == path && Lower(path) != "default" &&
         path.find_first_of("\n\r") == std::string_view::npos;
}

// Whether the line "key = value" reads back with this key.
bool IniKey(std::string_view key) {
  return !key.empty() && PyStrip(key) == key && key.find_first_of("=:\n\r") == std::string_view::npos &&
         std::string_view(";#[").find(key.front()) == std::string_view::npos;
}

}  // namespace

Result<Tree> DecodeProperties(std::string_view text) {
  FlatKeys keys;
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view first_line = PropTrimLeft(lines[n]);
    if (first_line.empty() || first_line[0] == '#' || first_line[0] == '!') continue;
    std::string logical;
    // A line ending in an odd number of backslashes continues on the next,
    // whose leading white space is dropped.
    while (true) {
      std::string_view l = PropTrimLeft(lines[n]);
      size_t slashes = 0;
      while (slashes < l.size() && l[l.size() - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1 && n + 1 < lines.size()) {
        logical.append(l.substr(0, l.size() - 1));
        ++n;
        continue;
      }
      logical.append(l);
      break;
    }
    std::string_view line = logical;
    size_t sep = 0;
    while (sep < line.size()) {
      char c = line[sep];
      if (c == '\\') {
        sep += 2;
        continue;
      }
      if (c == '=' || c == ':' || PropSpace(c)) break;
      ++sep;
    }
    std::string key = PropertiesUnescape(line.substr(0, std::min(sep, line.size())));
    std::string_view rest = sep < line.size() ? line.substr(sep) : std::string_view();
    // The value keeps its trailing white space, as Java reads it.
    rest = PropTrimLeft(rest);
    if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest = PropTrimLeft(rest.substr(1));
    keys[Lower(key)] = PropertiesUnescape(rest);
  }
  return Nest(keys);
}

Result<std::string> EncodeProperties(const Tree& tree) {
  std::vector<std::pair<std::string, std::string>> leaves;
  CVQL_RETURN_IF_ERROR(Leaves(tree, leaves));
  std::string out;
  for (auto& [k, v] : leaves) out += PropertiesEscape(k, true) + " = " + PropertiesEscape(v, false) + "\n";
  return out;
}

Result<Tree> DecodeDotenv(std::string_view text) {
  FlatKeys keys;
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = TrimSpace(text.substr(i, end - i));
    if (l.empty() || l[0] == '#') {
      i = end + 1;
      ++line;
      continue;
    }
    if (l.starts_with("export ")) l = TrimSpace(l.substr(7));
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) return Unexpected(Errorf("line {}: expected KEY=value", line));
    std::string key(TrimSpace(l.substr(0, eq)));
    if (key.empty()) return Unexpected(Errorf("line {}: empty key", line));
    i = static_cast<size_t>(l.data() + eq + 1 - text.data());
    CVQL_ASSIGN_OR_RETURN(std::string value, DotenvValue(text, i, line));
    for (size_t k = start; k < i; ++k) line += text[k] == '\n';
    keys[Lower(key)] = std::move(value);
    i += 1;  // the line feed
    ++line;
  }
  return Nest(keys);
}

Result<std::string> EncodeDotenv(const Tree& tree) {
  std::vector<std::pair<std::string, std::string>> leaves;
  CVQL_RETURN_IF_ERROR(Leaves(tree, leaves));
  std::string out;
  for (auto& [k, v] : leaves) {
    if (k.empty() || k.find_first_of("= \t\n\r\v\f#\"'") != std::string::npos) {
      return Unexpected(Errorf("key {} cannot be written as a dotenv name", Quote(k)));
    }
    out += Upper(k) + "=" + (PlainDotenv(v) ? v : DotenvQuote(v)) + "\n";
  }
  return out;
}

// A dot inside a key is part of its name, as configparser reads it. A
// dotted section name nests, as the writer writes tables below tables,
// unless a dotted beginning of it, or the whole name, is a key of the top
// or of another section ("[s]" holding "a" beside "[s.a]"): then it stays
// whole at the top. Decided over all names at once, so that the order of the
// sections does not matter.
Result<Tree> DecodeIni(std::string_view text) {
  using Keys = std::map<std::string, std::string>;
  Keys top;
  std::map<std::string, Keys> sections;
  Keys* keys = &top;
  std::string* value = nullptr;  // the value that continuation lines extend
  size_t indent = 0;
  std::vector<std::string*> values;
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view raw = lines[n];
    std::string_view line = PyStrip(raw);
    if (line.empty()) {
      if (value != nullptr) *value += "\n";  // kept when a continuation line follows
      continue;
    }
    if (line[0] == ';' || line[0] == '#') continue;
    const size_t here = raw.size() - PyStrip(raw).size() - PyWhiteSpan(raw, true);
    if (value != nullptr && here > indent) {
      *value += "\n" + std::string(line);
      continue;
    }
    indent = here;
    value = nullptr;
    if (line[0] == '[') {
      if (line.back() != ']') return Unexpected(Errorf("line {}: expected ]", n + 1));
      std::string section = Lower(PyStrip(line.substr(1, line.size() - 2)));
      keys = section == "default" ? &top : &sections[section];
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return Unexpected(Errorf("line {}: expected key = value", n + 1));
    std::string key = Lower(PyStrip(line.substr(0, sep)));
    if (key.empty()) return Unexpected(Errorf("line {}: empty key", n + 1));
    std::string& slot = (*keys)[key];
    slot = std::string(PyStrip(line.substr(sep + 1)));
    value = &slot;
    values.push_back(&slot);
  }
  // Blank lines at a value's end belong to no value.
  for (std::string* v : values) v->resize(v->size() - PyWhiteSpan(*v, true));

  std::set<std::string> names;  // every key's section and name, dotted
  for (const auto& [key, v] : top) names.insert(key);
  for (const auto& [section, ks] : sections) {
    for (const auto& [key, v] : ks) names.insert(section + "." + key);
  }
  Tree root = Tree::object();
  for (const auto& [key, v] : top) root[key] = v;
  for (const auto& [section, ks] : sections) {
    std::vector<std::string> path = SplitDots(section);
    for (size_t dot = section.find('.'); path.size() > 1; dot = section.find('.', dot + 1)) {
      if (names.contains(section.substr(0, dot))) path = {section};
      if (dot == std::string::npos) break;
    }
    if (path.size() > static_cast<size_t>(json::kMaxNestingDepth)) {
      return Unexpected(Errorf("configuration nested deeper than {} levels", json::kMaxNestingDepth));
    }
    Tree* node = &root;
    for (const std::string& part : path) {
      Tree& child = (*node)[part];
      if (child.is_null()) child = Tree::object();
      if (!child.is_object()) return Unexpected(Errorf("key {} is both a value and a table", part));
      node = &child;
    }
    for (const auto& [key, v] : ks) {
      if (node->contains(key)) return Unexpected(Errorf("key {} is both a value and a table", key));
      (*node)[key] = v;
    }
  }
  return root;
}

Result<std::string> EncodeIni(const Tree& tree) {
  std::string top;
  std::vector<std::string> sections;
  // The top's values go to "[default]", each table's to a section named by
  // its dotted path; a table that holds only tables needs none.
  std::function<Status(const Tree&, const std::string*)> write = [&](const Tree& t,
                                                                     const std::string* path) -> Status {
    std::string body;
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (it->is_object()) continue;
      Tree one = Tree::object();
      one[it.key()] = *it;
      std::vector<std::pair<std::string, std::string>> values;
      CVQL_RETURN_IF_ERROR(Leaves(one, values));
      for (auto& [k, v] : values) {
        if (!IniKey(k)) return Unexpected(Errorf("key {} cannot be written to INI", Quote(k)));
        if (!IniValue(v)) return Unexpected(Errorf("value of {} cannot be written to INI", Quote(k)));
        body += k + " = " + IniWriteValue(v) + "\n";
      }
    }
    if (path == nullptr) {
      top = std::move(body);
    } else if (!body.empty() || t.empty()) {
      if (!IniSection(*path)) return Unexpected(Errorf("table {} cannot be written to INI", Quote(*path)));
      sections.push_back("[" + *path + "]\n" + body);
    }
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (!it->is_object()) continue;
      std::string child = path == nullptr ? it.key() : *path + "." + it.key();
      CVQL_RETURN_IF_ERROR(write(*it, &child));
    }
    return {};
  };
  CVQL_RETURN_IF_ERROR(write(tree, nullptr));
  std::string out = top.empty() ? "" : "[default]\n" + top;
  for (const auto& s : sections) {
    if (!out.empty()) out += "\n";
    out += s;
  }
  return out;
}

}  // namespace cvql::config::internal
