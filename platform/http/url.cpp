/*
 * Parses URL text into a URL, writes it back, and escapes and unescapes its parts and query
 * strings. Most components go through one Escape/Unescape pair whose character rules are picked by
 * Mode. URL::Parse splits off the fragment, ParseNoFragment splits scheme, query, authority and
 * path, and ParseAuthority and ParseHost decode user information and host, after which CheckHost
 * validates the decoded host. Build and RequestURI go the other way and re-escape each field, with
 * EscapedPath preferring raw_path while it still decodes to path. Values holds decoded query
 * pairs: ParseQueryInto fills it and Encode writes it back.
 */
#include "platform/http/url.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/strings/escape.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::http {
namespace {

// Selects which URL component's character rules ShouldEscape, Escape and Unescape apply.
enum class Mode { kPath, kPathSegment, kHost, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using strings::HexValue;

// Letters, digits and "-_.~" are never escaped. Reserved characters depend on the mode: a path
// keeps all but "?", a fragment keeps all of them plus "!()*", and a query component escapes all
// of them. Space, "%", other controls and every byte at or above 0x80 fall through to the final
// true.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Handled before the shared switch, so in host mode that switch only ever sees "/", "?" and "@"
  // among its reserved cases.
  if (mode == Mode::kHost) {
    // Sub-delims and the IPv6 brackets stay as they are in a host.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        case Mode::kHost: return true;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

Error BadEscape(std::string_view escape) { return Errorf("invalid URL escape {}", strings::Quote(escape)); }

// Escaped bytes use uppercase hex. For example, byte 0xE9 gives c >> 4 = 14 and c & 15 = 9, so it
// becomes "%E9". Only in query components does a space become "+" rather than "%20".
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Fails on a "%" not followed by two hex digits; the error quotes at most three bytes from the
// "%". The check i + 2 >= size lets "%41" at the very end through, since i = 0, size = 3 and i + 2
// = 2. "+" turns back into a space only in query mode, which matches Escape.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return Unexpected(BadEscape(s.substr(i, std::min<size_t>(3, s.size() - i))));
      }
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// True when `s` is a valid encoding of something in `mode` (so it may be
// written back as it stands).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%': continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// A looser pre-check than CheckPort: ":" with no digits, or an out-of-range number, passes here.
// Those cases are refused later, when CheckHost runs on the decoded host.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host's %-escapes may only stand for bytes beyond ASCII: decoding an
// escaped CR, LF or "/" first and checking later would let it onto the wire.
Result<std::string> UnescapeHost(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A high nibble below 8 is refused, so only bytes from 0x80 upward can be decoded. "%C3%A9"
    // passes; "%2F" and "%0A" fail.
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 8 || HexValue(s[i + 2]) < 0) {
      return Unexpected(BadEscape(s.substr(i, std::min<size_t>(3, s.size() - i))));
    }
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

// For "[fe80::1%25en0]:80", the zone "en0" is unescaped and stored after a single "%", giving
// "[fe80::1%en0]:80". Any other "%" inside the brackets is an error. Outside brackets, the port
// after the last ":" is checked before the whole host is unescaped.
Result<std::string> ParseHost(std::string_view host) {
  std::string decoded;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Unexpected(Error("missing ']' in host"));
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return Unexpected(Errorf("invalid port {} after host", strings::Quote(port)));
    }
    // "%25" opens the zone of an IPv6 address; no other escape comes before it.
    std::string_view inside = host.substr(1, close - 1);
    size_t zone = inside.find("%25");
    std::string_view address = inside.substr(0, zone);
    if (size_t pct = address.find('%'); pct != std::string_view::npos) {
      return Unexpected(BadEscape(address.substr(pct, 3)));
    }
    decoded = "[" + std::string(address);
    if (zone != std::string_view::npos) {
      CVQL_ASSIGN_OR_RETURN(std::string name, UnescapeHost(inside.substr(zone + 3)));
      decoded += "%" + name;
    }
    decoded += "]";
    decoded += port;
  } else {
    if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
      std::string_view port = host.substr(colon);
      if (!ValidOptionalPort(port)) {
        return Unexpected(Errorf("invalid port {} after host", strings::Quote(port)));
      }
    }
    // Runs after the port check, so an escape can never hide a ":" from it.
    CVQL_ASSIGN_OR_RETURN(decoded, UnescapeHost(host));
  }
  // Validation runs on the decoded form. CheckHost is also public, so this is the same check
  // callers can run on a host they built themselves.
  CVQL_RETURN_IF_ERROR(CheckHost(decoded));
  return decoded;
}

bool RegNameByte(unsigned char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A registered name: the ASCII above and well-formed UTF-8 beyond it,
// without C1 controls.
Status CheckName(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!RegNameByte(c)) {
        return Unexpected(Errorf("invalid character {} in host name", strings::Quote(name.substr(i, 1))));
      }
      ++i;
      continue;
    }
    size_t n = strings::Utf8SequenceLength(name, i);
    // A lead byte 0xC2 followed by a byte below 0xA0 encodes U+0080 to U+009F, the C1 controls.
    // Reading name[i + 1] is in bounds because n is nonzero, meaning at least two bytes.
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
      return Unexpected(
          Errorf("invalid character {} in host name", strings::Quote(name.substr(i, n == 0 ? 1 : n))));
    }
    i += n;
  }
  return {};
}

// ":" and up to five digits no larger than 65535, or nothing.
Status CheckPort(std::string_view port) {
  if (port.empty()) return {};
  std::string_view digits = port.substr(1);
  // Requiring at most five digits before std::stoi keeps the conversion from overflowing; "65536"
  // then fails the range test.
  bool ok = port[0] == ':' && !digits.empty() && digits.size() <= 5 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoi(std::string(digits)) <= 65535;
  if (!ok) return Unexpected(Errorf("invalid port {} after host", strings::Quote(port)));
  return {};
}

// "@" is allowed because ParseAuthority splits at the last "@", so earlier ones belong to the user
// information.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@': continue;
      default: return false;
    }
  }
  return true;
}

Status ParseAuthority(std::string_view authority, URL& u) {
  // rfind means "a@b@host" yields user information "a@b" and host "host". The host is parsed
  // first, so a bad host is reported even when user information is present.
  size_t at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  CVQL_ASSIGN_OR_RETURN(u.host, ParseHost(host_part));
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Unexpected(Error("invalid userinfo"));
  Userinfo user;
  // Only the first ":" separates username from password, so the password may contain ":".
  // password_set records that a ":" was present even when the password is empty.
  size_t colon = info.find(':');
  CVQL_ASSIGN_OR_RETURN(user.username, Unescape(info.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) {
    CVQL_ASSIGN_OR_RETURN(user.password, Unescape(info.substr(colon + 1), Mode::kUserPassword));
    user.password_set = true;
  }
  u.user = std::move(user);
  return {};
}

// raw_path is kept only when re-escaping the decoded path would not reproduce the input. For
// example, "/a%2Fb" decodes to "/a/b", which escapes to "/a/b"; the two differ, so "/a%2Fb" is
// stored.
Status SetPath(std::string_view escaped, URL& u) {
  CVQL_ASSIGN_OR_RETURN(u.path, Unescape(escaped, Mode::kPath));
  if (Escape(u.path, Mode::kPath) == escaped) {
    u.raw_path.clear();
  } else {
    u.raw_path = std::string(escaped);
  }
  return {};
}

// Splits off the scheme; an empty scheme when the text has none.
Result<std::pair<std::string, std::string_view>> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Unexpected(Error("missing protocol scheme"));
      std::string scheme(raw.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return std::pair<std::string, std::string_view>{std::move(scheme), raw.substr(i + 1)};
    }
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

Result<URL> ParseNoFragment(std::string_view raw) {
  URL u;
  // Rejects bytes below 0x20 and DEL anywhere before the fragment, before any splitting happens.
  if (std::any_of(raw.begin(), raw.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Unexpected(Error("invalid control character in URL"));
  }
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  CVQL_ASSIGN_OR_RETURN(auto split, GetScheme(raw));
  u.scheme = std::move(split.first);
  std::string_view rest = split.second;

  // A lone trailing "?" sets force_query so an empty query survives a round trip. Otherwise
  // everything after the first "?" becomes raw_query, so "a?b?c" gives raw_query "b?c".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // With a scheme, text not starting with "/" is opaque, as in "mailto:x@y". Without one, a ":" in
  // the first segment is refused because it would read as a scheme.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Unexpected(Error("first path segment in URL cannot contain colon"));
    }
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    CVQL_RETURN_IF_ERROR(ParseAuthority(authority, u));
  }
  CVQL_RETURN_IF_ERROR(SetPath(rest, u));
  return u;
}

// `reason` without its quoted pieces (` "…"`, as strings::Quote writes them).
std::string WithoutQuotedPieces(std::string_view reason) {
  std::string out;
  for (size_t i = 0; i < reason.size(); ++i) {
    if (reason[i] == ' ' && i + 1 < reason.size() && reason[i + 1] == '"') {
      size_t j = i + 2;
      while (j < reason.size() && reason[j] != '"') j += reason[j] == '\\' ? 2 : 1;
      i = j;
      continue;
    }
    out.push_back(reason[i]);
  }
  return out;
}

// Empty pairs are skipped. A key without "=" gets an empty value. Pairs containing ";" and pairs
// that fail to unescape are dropped. Only the first such error is recorded, and only when
// first_error is non-null; parsing always continues over the remaining pairs.
void ParseQueryInto(std::string_view query, Values& out, std::optional<Error>* first_error) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      if (first_error && !*first_error) *first_error = Error("invalid semicolon separator in query");
      continue;
    }
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Mode::kQueryComponent);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Mode::kQueryComponent);
    if (!key || !value) {
      if (first_error && !*first_error) *first_error = key ? value.error() : key.error();
      continue;
    }
    out.Add(std::move(*key), std::move(*value));
  }
}

}  // namespace

// An empty host is accepted. A bracketed host must hold an address inet_pton accepts as IPv6,
// optionally followed by "%" and a zone of name bytes. Otherwise any port after the last ":" is
// checked, and the name before it must be nonempty and pass CheckName.
Status CheckHost(std::string_view host) {
  if (host.empty()) return {};
  if (host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return Unexpected(Error("missing ']' in host"));
    CVQL_RETURN_IF_ERROR(CheckPort(host.substr(close + 1)));
    std::string_view inside = host.substr(1, close - 1);
    size_t pct = inside.find('%');
    std::string address(inside.substr(0, pct));
    in6_addr bytes{};
    // inet_pton reads up to a NUL: a byte it would not see is refused first.
    bool digits = std::all_of(address.begin(), address.end(),
                              [](char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; });
    if (!digits || inet_pton(AF_INET6, address.c_str(), &bytes) != 1) {
      return Unexpected(Errorf("invalid IPv6 address {} in host", strings::Quote(address)));
    }
    if (pct == std::string_view::npos) return {};
    std::string_view zone = inside.substr(pct + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) { return RegNameByte(c); })) {
      return Unexpected(Errorf("invalid IPv6 zone {} in host", strings::Quote(zone)));
    }
    return {};
  }
  size_t colon = host.rfind(':');
  std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos) {
    CVQL_RETURN_IF_ERROR(CheckPort(host.substr(colon)));
    if (name.empty()) return Unexpected(Error("missing host name before port"));
  }
  return CheckName(name);
}

std::string MaskPassword(std::string_view text) {
  // Over-masking is harmless here, so the last "@" counts even past a "/":
  // a password may hold one, and then no parser finds the user information.
  size_t start = text.find("//");
  if (start == std::string_view::npos) return std::string(text);
  start += 2;
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + std::string(kMask) + std::string(text.substr(at));
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

// ---------------------------------------------------------------------------
// Values

Result<Values> Values::Parse(std::string_view query) {
  Values v;
  std::optional<Error> err;
  ParseQueryInto(query, v, &err);
  if (err) return Unexpected(*err);
  return v;
}

std::string Values::Get(std::string_view key) const {
  auto it = values_.find(key);
  // Returns "" both for a missing key and for a key whose list is empty, so callers use Has to
  // tell these apart.
  if (it == values_.end() || it->second.empty()) return "";
  return it->second.front();
}

const std::vector<std::string>& Values::All(std::string_view key) const {
  // Allocated once and never destroyed, so the returned reference stays valid for the rest of the
  // program.
  static const std::vector<std::string>* const kEmpty = new std::vector<std::string>();
  auto it = values_.find(key);
  return it == values_.end() ? *kEmpty : it->second;
}

bool Values::Has(std::string_view key) const { return values_.find(key) != values_.end(); }

// Replaces every earlier value for the key, whereas Add appends to them.
void Values::Set(std::string key, std::string value) {
  values_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::Add(std::string key, std::string value) { values_[std::move(key)].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

// Pairs come out in values_ iteration order, with each key repeated once per value. A key with an
// empty list contributes nothing.
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : values_) {
    std::string k = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// URL

Result<URL> URL::Parse(std::string_view text) {
  // If masking changed the text, the reason is reduced to its words and the original error is not
  // passed on, so no piece of the password survives in either.
  auto wrap = [&](const Error& e) {
    std::string shown = MaskPassword(text);
    if (shown == text) return Error(fmt::format("parse {}: {}", strings::Quote(text), e.message()), e);
    // The reason may quote a piece of the password: only its words stay.
    return Error(fmt::format("parse {}: {}", strings::Quote(shown), WithoutQuotedPieces(e.message())));
  };
  // The fragment starts at the first "#" and is unescaped separately; the rest is parsed without
  // it.
  size_t hash = text.find('#');
  auto u = ParseNoFragment(text.substr(0, hash));
  if (!u) return Unexpected(wrap(u.error()));
  if (hash != std::string_view::npos) {
    auto frag = Unescape(text.substr(hash + 1), Mode::kFragment);
    if (!frag) return Unexpected(wrap(frag.error()));
    u->fragment = std::move(*frag);
  }
  return u;
}

std::string URL::EscapedPath() const {
  // raw_path is used only while it is a valid encoding that still decodes to path. Once path is
  // assigned directly, the mismatch makes this fall back to escaping path.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::String() const { return Build(false); }

std::string URL::Redacted() const { return Build(true); }

std::string URL::Build(bool redact) const {
  std::string out;
  // An opaque URL is written as scheme, ":" and opaque, with no authority or path escaping.
  if (!opaque.empty()) {
    out = scheme + ":" + opaque;
  } else {
    if (!scheme.empty()) out = scheme + ":";
    if (!scheme.empty() || !host.empty() || user) {
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) {
        out += Escape(user->username, Mode::kUserPassword);
        if (user->password_set) {
          out += ':';
          // Redacted writes kMask in place of the password but still writes the username.
          out += redact ? std::string(kMask) : Escape(user->password, Mode::kUserPassword);
        }
        out += '@';
      }
      // Host escaping keeps ":" and brackets but turns "%" into "%25", so the stored zone "%en0"
      // comes back as "%25en0", the form ParseHost reads.
      out += Escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    // A relative path under a host needs a separating "/" or it would merge with the host.
    if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
    if (out.empty()) {
      if (p.starts_with("//")) {
        // Two slashes first would read as an authority naming a host.
        out += "/%2F";
        p.erase(0, 2);
      } else {
        // A first segment with ":" would read as a scheme.
        size_t colon = p.find(':');
        if (colon != std::string::npos && p.find('/') > colon) out += "./";
      }
    }
    out += p;
  }
  // Appended piece by piece: "x" + temporary makes GCC 12 at -O3 see an
  // overlapping copy that cannot happen (-Wrestrict), and costs a copy.
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += Escape(fragment, Mode::kFragment);
  }
  return out;
}

// "[::1]:80" gives "::1" and "example.com:80" gives "example.com". With no ":", rfind yields npos
// and the whole host is returned.
std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(h.substr(0, colon));
}

// "[::1]:80" gives "80" and "h:80" gives "80". An unbracketed host with two colons, such as
// "a:b:c", is treated as having no port and gives "".
std::string URL::Port() const {
  std::string_view h = host;
  size_t start = 0;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return "";
    start = close + 1;
  }
  size_t colon = h.find(':', start);
  if (colon == std::string_view::npos) return "";
  if (start == 0 && h.find(':', colon + 1) != std::string_view::npos) return "";
  return std::string(h.substr(colon + 1));
}

// An empty path becomes "/". An opaque part starting with "//" is prefixed with "scheme:" so it
// cannot be read as an authority.
std::string URL::RequestURI() const {
  std::string out;
  if (opaque.empty()) {
    out = EscapedPath();
    if (out.empty()) out.push_back('/');
  } else {
    if (opaque.starts_with("//")) {
      out += scheme;
      out += ':';
    }
    out += opaque;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

// Malformed pairs are silently dropped, since no error pointer is passed.
Values URL::Query() const {
  Values v;
  ParseQueryInto(raw_query, v, nullptr);
  return v;
}

// Each element loses its leading and trailing slashes and is joined with a single "/". Only the
// last element decides whether a trailing "/" is added. For path "/a/" and {"b", "c/"}, the result
// is "/a/b/c/". raw_path is cleared, so EscapedPath re-escapes the new path.
URL URL::JoinPath(std::initializer_list<std::string_view> elem) const {
  URL u = *this;
  std::string p = path;
  bool trailing = false;
  for (std::string_view e : elem) {
    while (!e.empty() && e.front() == '/') e.remove_prefix(1);
    trailing = !e.empty() && e.back() == '/';
    while (!e.empty() && e.back() == '/') e.remove_suffix(1);
    if (e.empty()) continue;
    while (!p.empty() && p.back() == '/') p.pop_back();
    p += "/";
    p += e;
  }
  if (trailing) p += "/";
  u.path = std::move(p);
  u.raw_path.clear();
  return u;
}

}  // namespace cvql::http
