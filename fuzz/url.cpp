// URL::Parse and the host check over any text: a host that parses passes
// the check and holds nothing that could split a request; what String()
// writes parses back to the same URL (or, relative, names no host) and
// holds no control character; an error's text drives no terminal.
#include <string>

#include "fuzz/fuzz.h"
#include "platform/http/url.h"
#include "platform/strings/utf8.h"

namespace {

using cvql::http::CheckHost;
using cvql::http::URL;

// No byte a terminal acts on: printable ASCII and UTF-8 without C1 controls.
bool Printable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t n = cvql::strings::Utf8SequenceLength(s, i);
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) return false;
    i += n;
  }
  return true;
}

// Nothing that ends a request line or a field, or changes what the
// authority names.
// No C0 control or DEL: what may stand in a request line. (Bytes beyond
// ASCII in a query or an opaque part are kept as they came; messages
// escape them.)
bool NoControls(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool SafeOnTheWire(std::string_view host) {
  return Printable(host) && host.find_first_of(std::string_view(" /?#@\\\"\0", 8)) == std::string_view::npos;
}

bool SameUser(const URL& a, const URL& b) {
  if (a.user.has_value() != b.user.has_value()) return false;
  if (!a.user) return true;
  return a.user->username == b.user->username && a.user->password == b.user->password &&
         a.user->password_set == b.user->password_set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = cvql::fuzz::Text(data, size);

  if (CheckHost(text)) FUZZ_CHECK(SafeOnTheWire(text));

  auto u = URL::Parse(text);
  if (!u) {
    FUZZ_CHECK(Printable(u.error().message()));
    return 0;
  }
  if (!u->host.empty()) {
    FUZZ_CHECK(CheckHost(u->host));
    FUZZ_CHECK(SafeOnTheWire(u->host));
    FUZZ_CHECK(SafeOnTheWire(u->Hostname()));
  }
  const std::string written = u->String();
  FUZZ_CHECK(NoControls(written));
  FUZZ_CHECK(NoControls(u->Redacted()));
  FUZZ_CHECK(NoControls(u->RequestURI()));
  if (u->user && u->user->password_set)
    FUZZ_CHECK(u->Redacted().find(cvql::http::kMask) != std::string::npos);

  auto again = URL::Parse(written);
  if (!u->host.empty()) {
    // With an authority the written form always parses back.
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->scheme == u->scheme);
    FUZZ_CHECK(again->host == u->host);
    FUZZ_CHECK(SameUser(*again, *u));
    FUZZ_CHECK(again->path == u->path);
    FUZZ_CHECK(again->raw_query == u->raw_query);
    FUZZ_CHECK(again->fragment == u->fragment);
  }
  // Read back, the written form names the same host, or again none.
  if (again) FUZZ_CHECK(again->host == u->host);
  // Written once, the form is stable.
  if (again) FUZZ_CHECK(again->String() == written);
  return 0;
}
