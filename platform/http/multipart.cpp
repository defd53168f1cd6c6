/*
 * Builds a multipart/form-data body in memory. Each Create call checks the part's headers through
 * BeginPart, then renders the delimiter, headers and content into a local string. That string is
 * added to body_ only once every step has succeeded, so a refused part leaves the body untouched.
 * any_part_ records whether a part was written; it decides whether a delimiter needs a leading
 * CRLF and whether SetBoundary is still allowed. Finish moves the body out, appends the closing
 * delimiter and resets both fields.
 */
#include "platform/http/multipart.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace cvql::http {
namespace {

// Loops because getrandom may be interrupted or return fewer bytes than asked. Each of the 30
// bytes becomes two lowercase hex digits, high nibble first, giving 60 characters: the byte 0xa7
// becomes "a7".
std::string RandomBoundary() {
  // The kernel's generator: OpenSSL's would set up its providers and read
  // its configuration in every run that sends a statement, TLS or not.
  std::array<unsigned char, 30> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // EINTR retries without advancing; any other negative result, or zero, reaches the abort
    // below.
    if (n < 0 && errno == EINTR) continue;
    // It only fails before the kernel could seed it; a boundary must still
    // be unpredictable enough not to occur in the content.
    if (n <= 0) std::abort();
    // A short read advances got, so the next call fills only the rest.
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Only backslash and double quote gain a backslash; other bytes, control characters included, pass
// unchanged, so a"b becomes a\"b.
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

MultipartWriter::MultipartWriter() : boundary_(RandomBoundary()) {}

Status MultipartWriter::SetBoundary(std::string boundary) {
  // The delimiters already in the body used the old boundary, so it can no longer change.
  if (any_part_) return Unexpected(Error("mime: SetBoundary called after write"));
  // RFC 2046 caps a boundary at 70 characters.
  if (boundary.empty() || boundary.size() > 70) return Unexpected(Error("mime: invalid boundary length"));
  for (size_t i = 0; i < boundary.size(); ++i) {
    unsigned char c = boundary[i];
    bool ok = std::isalnum(c) ||
              std::string_view("'()+_,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
    // A space is accepted anywhere except the last position: "with space" passes, "trail " is
    // refused.
    if (c == ' ' && i + 1 < boundary.size()) ok = true;
    if (!ok) return Unexpected(Error("mime: invalid boundary character"));
  }
  boundary_ = std::move(boundary);
  return {};
}

std::string MultipartWriter::FormDataContentType() const {
  // A boundary holding tspecials or a space needs a quoted parameter value; the default hex
  // boundary never does and stays bare.
  if (boundary_.find_first_of("()<>@,;:\\\"/[]?= ") != std::string::npos) {
    return "multipart/form-data; boundary=\"" + boundary_ + "\"";
  }
  return "multipart/form-data; boundary=" + boundary_;
}

Status MultipartWriter::BeginPart(const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string& out) const {
  // Every header is checked before anything is appended to out, so a refusal leaves out unchanged.
  for (const auto& [key, value] : headers) {
    // An empty name or a colon in it would make the rendered line misread where the value starts.
    if (key.empty() || HasLineBreak(key) || key.find(':') != std::string::npos) {
      return Unexpected(Errorf("multipart: invalid header name \"{}\"", key));
    }
    if (HasLineBreak(value)) {
      return Unexpected(Errorf("multipart: line break in the value of header {}", key));
    }
  }
  // The CRLF before a later delimiter belongs to the delimiter, not to the previous content, so
  // content ending in CRLF keeps it.
  out += any_part_ ? "\r\n--" : "--";
  out += boundary_;
  out += "\r\n";
  for (const auto& [key, value] : headers) {
    out += key;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return {};
}

Status MultipartWriter::CreatePart(const std::vector<std::pair<std::string, std::string>>& headers,
                                   std::string_view content) {
  std::string part;
  // Rendering into a local string first keeps body_ unchanged when BeginPart refuses the headers.
  CVQL_RETURN_IF_ERROR(BeginPart(headers, part));
  part += content;
  body_ += part;
  any_part_ = true;
  return {};
}

Status MultipartWriter::CreateFormField(std::string_view name, std::string_view content) {
  // The name is escaped but not otherwise filtered; a CR or LF in it is refused by BeginPart's
  // check of the built value.
  return CreatePart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(name) + "\""}}, content);
}

namespace {
// Shared by both file-part creators so that their headers are identical.
std::vector<std::pair<std::string, std::string>> FileHeaders(std::string_view field,
                                                             std::string_view filename) {
  return {{"Content-Disposition",
           "form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" + EscapeQuotes(filename) + "\""},
          {"Content-Type", "application/octet-stream"}};
}
}  // namespace

Status MultipartWriter::CreateFormFile(std::string_view field, std::string_view filename,
                                       std::string_view content) {
  return CreatePart(FileHeaders(field, filename), content);
}

Status MultipartWriter::CreateFormFileFrom(std::string_view field, std::string_view filename,
                                           std::istream& in) {
  std::string part;
  CVQL_RETURN_IF_ERROR(BeginPart(FileHeaders(field, filename), part));
  // The part is read in 64 KiB blocks into the local string; body_ is touched only after the
  // stream has ended cleanly.
  std::array<char, 64 * 1024> buf{};
  while (in) {
    in.read(buf.data(), buf.size());
    // gcount covers the short final read, which sets eof and failbit and so ends the loop.
    part.append(buf.data(), static_cast<size_t>(in.gcount()));
  }
  // Success needs eof set and badbit clear; a stream that stopped with failbit alone is refused
  // too.
  if (in.bad() || !in.eof()) return Unexpected(Errorf("multipart: error reading {}", filename));
  body_ += part;
  any_part_ = true;
  return {};
}

// With no parts the result is just "--B--\r\n"; the leading CRLF is written only after a part.
std::string MultipartWriter::Finish() {
  std::string out = std::move(body_);
  out += any_part_ ? "\r\n--" : "--";
  out += boundary_;
  out += "--\r\n";
  // A moved-from string is in an unspecified state, hence the explicit clear; resetting any_part_
  // also lets SetBoundary succeed again.
  body_.clear();
  any_part_ = false;
  return out;
}

}  // namespace cvql::http
