/*
 * ASCII-only helpers. Trimming returns views into the caller's text, and case folding and
 * comparison touch only A to Z and a to z. Quoting and hex conversion work byte by byte.
 */
#include "platform/strings/strings.h"

namespace cvql::strings {

bool IsAsciiSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

std::string_view TrimLeft(std::string_view text, std::string_view chars) {
  const size_t b = text.find_first_not_of(chars);
  // When every byte is in `chars`, or the text is empty, the search gives npos and the result is
  // empty.
  return b == std::string_view::npos ? std::string_view() : text.substr(b);
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  const size_t e = text.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : text.substr(0, e + 1);
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  return TrimRight(TrimLeft(text, chars), chars);
}

// Only A to Z move. Bytes from 0x80 up, seen as negative chars, fail the range and pass unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // When the lengths differ, no byte-wise match is possible, and the loop below relies on equal
  // lengths to index b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    // Each inner quote is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value is masked to four bits, so HexDigit(0x1f) is 'f'.
char HexDigit(unsigned v) { return "0123456789abcdef"[v & 0xf]; }

}  // namespace cvql::strings
