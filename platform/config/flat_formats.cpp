// Java properties, dotenv and INI: line formats of texts. Nested tables are
// flattened to dotted keys (INI: dotted section names) and split again when
// read, so a tree survives a round trip; values come back as texts.
#include <functional>

#include "platform/config/formats_internal.h"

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

Status Put(Tree& root, std::string_view key, Tree value, size_t line) {
  std::string k(TrimSpace(key));
  if (k.empty()) return Unexpected(Errorf("line {}: empty key", line));
  if (auto st = PutPath(root, SplitDots(Lower(k)), std::move(value)); !st) {
    return Unexpected(Errorf("line {}: {}", line, st.error().message()));
  }
  return {};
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
        if (key || i == 0) out += '\\';
        out += c;
        break;
      case ' ':
        if (key || i == 0) out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------- dotenv

Result<std::string> DotenvValue(std::string_view raw, size_t line) {
  std::string_view v = TrimSpace(raw);
  if (v.empty()) return std::string();
  if (v[0] == '"' || v[0] == '\'') {
    char q = v[0];
    std::string out;
    size_t i = 1;
    for (; i < v.size() && v[i] != q; ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        continue;
      }
      out += v[i];
    }
    if (i == v.size()) return Unexpected(Errorf("line {}: unterminated quote", line));
    std::string_view rest = TrimSpace(v.substr(i + 1));
    if (!rest.empty() && rest[0] != '#') return Unexpected(Errorf("line {}: text after quote", line));
    return out;
  }
  size_t hash = v.find(" #");
  if (hash != std::string_view::npos) v = TrimSpace(v.substr(0, hash));
  return std::string(v);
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

std::string DotenvQuote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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

std::string IniValue(std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (v.front() == '"' && v[i] == '\\' && i + 2 < v.size()) {
        char e = v[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        continue;
      }
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string IniWriteValue(std::string_view v) {
  bool plain = TrimSpace(v) == v && (v.empty() || (v.front() != '"' && v.front() != '\'')) &&
               v.find_first_of("\n\r\t;#\\") == std::string_view::npos;
  return plain ? std::string(v) : DotenvQuote(v);
}

// Whether the line "[path]" reads back as the section `path`: the reader
// trims it, and "default" names the top.
bool IniSection(std::string_view path) {
  return !path.empty() && TrimSpace(path) == path && Lower(path) != "default" &&
         path.find('\n') == std::string_view::npos;
}

// Whether the line "key = value" reads back with this key.
bool IniKey(std::string_view key) {
  return TrimSpace(key) == key && key.find_first_of("=:\n") == std::string_view::npos &&
         (key.empty() || std::string_view(";#[").find(key.front()) == std::string_view::npos);
}

}  // namespace

Result<Tree> DecodeProperties(std::string_view text) {
  Tree root = Tree::object();
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string logical;
    size_t first = n;
    // A line ending in an odd number of backslashes continues on the next.
    while (true) {
      std::string_view l = lines[n];
      if (n != first) l = TrimSpace(l);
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
    std::string_view line = TrimSpace(logical);
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    size_t sep = 0;
    while (sep < line.size()) {
      char c = line[sep];
      if (c == '\\') {
        sep += 2;
        continue;
      }
      if (c == '=' || c == ':' || c == ' ' || c == '\t') break;
      ++sep;
    }
    std::string key = PropertiesUnescape(line.substr(0, std::min(sep, line.size())));
    std::string_view rest = sep < line.size() ? line.substr(sep) : std::string_view();
    rest = TrimSpace(rest);
    if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest = TrimSpace(rest.substr(1));
    CVQL_RETURN_IF_ERROR(Put(root, key, PropertiesUnescape(rest), first + 1));
  }
  return root;
}

Result<std::string> EncodeProperties(const Tree& tree) {
  std::vector<std::pair<std::string, std::string>> leaves;
  CVQL_RETURN_IF_ERROR(Leaves(tree, leaves));
  std::string out;
  for (auto& [k, v] : leaves) out += PropertiesEscape(k, true) + " = " + PropertiesEscape(v, false) + "\n";
  return out;
}

Result<Tree> DecodeDotenv(std::string_view text) {
  Tree root = Tree::object();
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = TrimSpace(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("export ")) line = TrimSpace(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Unexpected(Errorf("line {}: expected KEY=value", n + 1));
    CVQL_ASSIGN_OR_RETURN(std::string value, DotenvValue(line.substr(eq + 1), n + 1));
    CVQL_RETURN_IF_ERROR(Put(root, line.substr(0, eq), std::move(value), n + 1));
  }
  return root;
}

Result<std::string> EncodeDotenv(const Tree& tree) {
  std::vector<std::pair<std::string, std::string>> leaves;
  CVQL_RETURN_IF_ERROR(Leaves(tree, leaves));
  std::string out;
  for (auto& [k, v] : leaves) {
    if (k.find_first_of("= \t\n#\"'") != std::string::npos) {
      return Unexpected(Errorf("key {} cannot be written as a dotenv name", Quote(k)));
    }
    out += Upper(k) + "=" + (PlainDotenv(v) ? v : DotenvQuote(v)) + "\n";
  }
  return out;
}

Result<Tree> DecodeIni(std::string_view text) {
  Tree root = Tree::object();
  std::string section;
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = TrimSpace(lines[n]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return Unexpected(Errorf("line {}: expected ]", n + 1));
      section = std::string(TrimSpace(line.substr(1, line.size() - 2)));
      if (Lower(section) == "default") section.clear();
      if (!section.empty()) {
        Tree* node = &root;
        for (const auto& part : SplitDots(Lower(section))) {
          Tree& child = (*node)[part];
          if (child.is_null()) child = Tree::object();
          if (!child.is_object()) return Unexpected(Errorf("line {}: section redefines a value", n + 1));
          node = &child;
        }
      }
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return Unexpected(Errorf("line {}: expected key = value", n + 1));
    std::string key = section.empty() ? std::string(TrimSpace(line.substr(0, sep)))
                                      : section + "." + std::string(TrimSpace(line.substr(0, sep)));
    CVQL_RETURN_IF_ERROR(Put(root, key, IniValue(line.substr(sep + 1)), n + 1));
  }
  return root;
}

Result<std::string> EncodeIni(const Tree& tree) {
  std::string top;
  std::vector<std::string> sections;
  // A table is written as a section when "[path]" reads back as it; any
  // other goes before the first section as dotted keys.
  std::function<Status(const Tree&, const std::string*)> write = [&](const Tree& t,
                                                                     const std::string* path) -> Status {
    const bool section = path != nullptr && IniSection(*path);
    std::string body;
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (it->is_object()) continue;
      Tree one = Tree::object();
      one[it.key()] = *it;
      std::vector<std::pair<std::string, std::string>> values;
      CVQL_RETURN_IF_ERROR(Leaves(one, values));
      for (auto& [k, v] : values) {
        std::string key = section || path == nullptr ? k : *path + "." + k;
        if (!IniKey(key) || (!section && key.empty())) {
          return Unexpected(Errorf("key {} cannot be written to INI", Quote(key)));
        }
        body += key + " = " + IniWriteValue(v) + "\n";
      }
    }
    if (section) {
      if (!body.empty() || t.empty()) sections.push_back("[" + *path + "]\n" + body);
    } else if (path != nullptr && t.empty()) {
      return Unexpected(Errorf("empty table {} cannot be written to INI", Quote(*path)));
    } else {
      top += body;
    }
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (!it->is_object()) continue;
      std::string child = path == nullptr ? it.key() : *path + "." + it.key();
      CVQL_RETURN_IF_ERROR(write(*it, &child));
    }
    return {};
  };
  CVQL_RETURN_IF_ERROR(write(tree, nullptr));
  std::string out = top;
  for (const auto& s : sections) {
    if (!out.empty()) out += "\n";
    out += s;
  }
  return out;
}

}  // namespace cvql::config::internal
