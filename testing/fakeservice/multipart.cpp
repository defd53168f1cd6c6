/*
 * Parses multipart/form-data request bodies into MultipartPart records. ParseMultipart reads the
 * boundary from the Content-Type parameters through HeaderParams, then walks the body from
 * delimiter to delimiter. It hands the bytes between each pair to ParsePart, which splits the
 * part's headers from its content and takes its name and optional filename from
 * Content-Disposition. Any malformed piece fails the whole parse with an error naming the part by
 * zero-based index.
 */
#include <algorithm>
#include <cctype>

#include "platform/strings/strings.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice {
namespace {

// Blanks around header values and parameters.
std::string_view Trim(std::string_view s) { return strings::Trim(s, " \t"); }

// Parameters of a header value such as `form-data; name="a"; filename="b"`
// (names lower-cased). Quoted values may hold ';' and backslash escapes.
Result<std::vector<std::pair<std::string, std::string>>> HeaderParams(std::string_view value) {
  // Everything before the first ';', such as the media type or disposition kind, is skipped; with
  // no ';' the result is empty.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find('=', i);
    std::size_t semi = value.find(';', i);
    // A segment with no '=' before the next ';' is kept as a name with an empty value. At the last
    // segment semi is npos, so i becomes npos and the loop ends.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // A flag without value; keep going.
      std::string_view name = Trim(value.substr(i, semi == std::string_view::npos ? semi : semi - i));
      if (!name.empty()) out.emplace_back(strings::AsciiLower(name), "");
      i = semi;
      continue;
    }
    std::string name = strings::AsciiLower(Trim(value.substr(i, eq - i)));
    i = eq + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string v;
    // Quoted values are taken verbatim, not trimmed. A backslash makes the next character literal,
    // so "a\"b" yields a"b, while a backslash as the very last character is kept. Bytes between
    // the closing quote and the next ';' are ignored.
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      for (; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
          v.push_back(value[++i]);
        } else if (value[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          v.push_back(value[i]);
        }
      }
      if (!closed) return Unexpected(Errorf("unterminated quoted parameter {:?}", name));
      i = value.find(';', i);
    } else {
      std::size_t end = value.find(';', i);
      // Unquoted values run to the next ';' and lose surrounding blanks.
      v = std::string(Trim(value.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    out.emplace_back(std::move(name), std::move(v));
  }
  return out;
}

std::optional<std::string> Param(const std::vector<std::pair<std::string, std::string>>& params,
                                 std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

Result<MultipartPart> ParsePart(std::string_view raw, std::size_t index) {
  MultipartPart part;
  part.raw = std::string(raw);
  std::size_t header_end = raw.find("\r\n\r\n");
  std::size_t body_start = 0;
  std::string_view header_block;
  // A part opening with CRLF has an empty header block, and its content starts after those two
  // bytes; it then fails below for want of a Content-Disposition.
  if (raw.starts_with("\r\n")) {
    // No headers at all.
    body_start = 2;
  } else if (header_end == std::string_view::npos) {
    return Unexpected(Errorf("malformed multipart body: part {} has no end of headers", index));
  } else {
    header_block = raw.substr(0, header_end);
    body_start = header_end + 4;
  }
  std::size_t pos = 0;
  while (pos < header_block.size()) {
    std::size_t eol = header_block.find("\r\n", pos);
    std::string_view line = header_block.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? header_block.size() : eol + 2;
    std::size_t colon = line.find(':');
    // A line with no colon, or one that starts with it, fails the parse; header values may be
    // empty.
    if (colon == std::string_view::npos || colon == 0) {
      return Unexpected(
          Errorf("malformed multipart body: part {} has a bad header line {:?}", index, std::string(line)));
    }
    part.headers.Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  // Content is every byte after the blank line; the caller has already left out the CRLF before
  // the next delimiter.
  part.content = std::string(raw.substr(body_start));
  part.content_type = part.headers.Value("Content-Type");
  auto disposition = part.headers.Get("Content-Disposition");
  if (!disposition) {
    return Unexpected(Errorf("malformed multipart body: part {} has no Content-Disposition", index));
  }
  CVQL_ASSIGN_OR_RETURN(auto params, HeaderParams(*disposition));
  auto name = Param(params, "name");
  if (!name) {
    return Unexpected(Errorf("malformed multipart body: part {} has no name", index));
  }
  part.name = *name;
  part.filename = Param(params, "filename");
  return part;
}

}  // namespace

Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type, std::string_view body) {
  std::string_view type = Trim(content_type.substr(0, content_type.find(';')));
  if (strings::AsciiLower(type) != "multipart/form-data") {
    return Unexpected(Errorf("content type {:?} is not multipart/form-data", std::string(content_type)));
  }
  auto params = HeaderParams(content_type);
  if (!params) return Unexpected(Wrap(params.error(), "malformed content type"));
  auto boundary = Param(*params, "boundary");
  if (!boundary || boundary->empty()) {
    return Unexpected(Errorf("multipart content type has no boundary"));
  }
  // 70 is the multipart standard's upper limit on boundary length.
  if (boundary->size() > 70) {
    return Unexpected(Errorf("multipart boundary is longer than 70 characters"));
  }
  const std::string delimiter = "--" + *boundary;
  // inner is the delimiter as it appears after content; the CRLF in front of it belongs to the
  // delimiter, not to the part.
  const std::string inner = "\r\n" + delimiter;

  // A delimiter counts only where it is followed by "--" or by optional
  // blanks and a line break; the same bytes elsewhere are content.
  auto is_delimiter_end = [&](std::size_t after) {
    if (body.substr(after).starts_with("--")) return true;
    while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) ++after;
    return body.substr(after).starts_with("\r\n");
  };
  // Skips matches that is_delimiter_end rejects, so "\r\n--XyZ-not" inside content does not split
  // a part.
  auto find_inner = [&](std::size_t from) -> std::size_t {
    for (std::size_t at = body.find(inner, from); at != std::string_view::npos;
         at = body.find(inner, at + 1)) {
      if (is_delimiter_end(at + inner.size())) return at;
    }
    return std::string_view::npos;
  };

  // The body may start with a preamble; the first delimiter then follows a CRLF.
  std::size_t pos;
  // A body starting "--XyZjunk" fails this check and, having no CRLF-prefixed delimiter either,
  // ends in the no-delimiter error.
  if (body.starts_with(delimiter) && is_delimiter_end(delimiter.size())) {
    pos = delimiter.size();
  } else {
    pos = find_inner(0);
    if (pos == std::string_view::npos) {
      return Unexpected(Errorf("malformed multipart body: no boundary delimiter"));
    }
    pos += inner.size();
  }

  std::vector<MultipartPart> parts;
  while (true) {
    // A "--" right after a delimiter closes the body and anything after it is ignored, so a body
    // of just "--XyZ--" yields no parts.
    if (body.substr(pos).starts_with("--")) return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // Example with boundary XyZ and body "--XyZ\r\nA:1\r\n\r\nv\r\n--XyZ--": pos starts at 5 and
    // moves to 7 past the CRLF. The inner delimiter is found at 15, so bytes 7 to 15 go to
    // ParsePart. pos then lands on 22, where "--" ends the loop.
    pos += 2;  // the line break that is_delimiter_end saw
    std::size_t next = find_inner(pos);
    if (next == std::string_view::npos) {
      return Unexpected(Errorf("malformed multipart body: part {} has no closing delimiter", parts.size()));
    }
    // The index used in errors is parts.size(), the count already parsed, so the first part is
    // part 0.
    CVQL_ASSIGN_OR_RETURN(MultipartPart part, ParsePart(body.substr(pos, next - pos), parts.size()));
    parts.push_back(std::move(part));
    pos = next + inner.size();
  }
}

Result<std::vector<MultipartPart>> ParseMultipart(const Request& request) {
  return ParseMultipart(request.headers.Value("Content-Type"), request.body);
}

}  // namespace cvql::fakeservice
