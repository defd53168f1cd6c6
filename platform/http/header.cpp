/*
 * Checks header names and values, and keeps Header's ordered field list with keys matched without
 * regard to case. Names must be HTTP tokens, and values must be free of CR, LF and NUL, before
 * AppendHeaderField writes "Name: value\r\n". Add stores keys in canonical form, while every
 * lookup compares without case, so callers may pass any spelling.
 */
#include <algorithm>

#include "platform/http/http.h"
#include "platform/http/net.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"

namespace cvql::http {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The punctuation allowed in an HTTP token; together with letters and digits it makes up the
  // whole token set.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

using strings::EqualFold;

}  // namespace

namespace net {

bool IsToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(c); });
}

Status CheckHeaderField(std::string_view name, std::string_view value) {
  if (!IsToken(name)) return Unexpected(Errorf("invalid header field name {}", strings::Quote(name)));
  // The explicit length of 3 puts the NUL inside the view, which a plain literal would end before.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Unexpected(Errorf("invalid header field value for {}", strings::Quote(name)));
  }
  return {};
}

Status AppendHeaderField(std::string& head, std::string_view name, std::string_view value) {
  CVQL_RETURN_IF_ERROR(CheckHeaderField(name, value));
  head.append(name).append(": ").append(value).append("\r\n");
  return {};
}

}  // namespace net

// For example, "content-TYPE" becomes "Content-Type", and "x_api" becomes "X_api", since only '-'
// starts a new word.
std::string CanonicalHeaderKey(std::string_view key) {
  if (!net::IsToken(key)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view key, std::string_view value) {
  fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
}

// Removes every match and then appends, so the field moves to the end of the order.
void Header::Set(std::string_view key, std::string_view value) {
  Del(key);
  Add(key, value);
}

// A linear scan in insertion order, where the first match wins.
std::string Header::Get(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, key)) return v;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, key)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view key) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, key); });
}

void Header::Del(std::string_view key) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, key); });
}

}  // namespace cvql::http
