/*
 * Implements the fake service's message helpers. Headers is a field list matched
 * case-insensitively. Request gets lookups on its query, path parameters and bearer token.
 * Response gets constructors for text, JSON and empty replies, and ResponseStream gets server-sent
 * events. Headers keeps fields in insertion order and allows repeated names, so Get sees the first
 * match and GetAll sees every one.
 */
#include <algorithm>
#include <cctype>

#include "platform/strings/strings.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice {
namespace {

using strings::EqualFold;

}  // namespace

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

void Headers::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

// Drops every field of that name, whatever its case, and appends the new one at the end, so Set
// can move a header's position.
void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.name, name); });
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string Headers::Value(std::string_view name) const { return Get(name).value_or(""); }

std::vector<std::string> Headers::GetAll(std::string_view name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// Query keys match exactly, unlike header names; the first of repeated keys wins here, while
// QueryAll returns them all in order.
std::optional<std::string> Request::Query(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Request::QueryAll(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

// A missing parameter and an empty one both give "".
std::string Request::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

std::string Request::BearerToken() const {
  std::string auth = headers.Value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The scheme is matched without regard to case but needs exactly one space after it. "bearer
  // abc" gives "abc", while "Bearer" alone or "Basic abc" gives "". The token is returned
  // untrimmed.
  if (auth.size() < kPrefix.size() || !EqualFold(std::string_view(auth).substr(0, kPrefix.size()), kPrefix)) {
    return "";
  }
  return auth.substr(kPrefix.size());
}

Response Response::Text(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::Json(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::Empty(int status) {
  Response r;
  r.status = status;
  return r;
}

bool ResponseStream::BeginEvents() {
  return Begin(200, Headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}

bool ResponseStream::WriteEvent(std::string_view event, std::string_view data) {
  std::string out;
  if (!event.empty()) {
    out.append("event: ").append(event).append("\n");
  }
  // Each line of the payload is its own data line, as the event-stream
  // format requires; a trailing newline adds no empty line.
  std::size_t start = 0;
  // Example with data "a\nb\n": start 0 finds nl 1 and writes "data: a"; start 2 finds nl 3 and
  // writes "data: b"; start becomes 4, equal to the size, so the loop stops. Empty data still
  // writes one empty data line, and the final blank line ends the event.
  do {
    std::size_t nl = data.find('\n', start);
    std::string_view line = data.substr(start, nl == std::string_view::npos ? nl : nl - start);
    out.append("data: ").append(line).append("\n");
    start = nl == std::string_view::npos ? data.size() + 1 : nl + 1;
  } while (start < data.size());
  out.append("\n");
  return Write(out);
}

}  // namespace cvql::fakeservice
