#include <algorithm>

#include "platform/http/http.h"
#include "platform/strings/strings.h"

namespace cvql::http {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

using strings::EqualFold;

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return IsTokenChar(c); })) {
    return std::string(key);
  }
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

void Header::Set(std::string_view key, std::string_view value) {
  Del(key);
  Add(key, value);
}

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
