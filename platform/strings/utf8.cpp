#include "platform/strings/utf8.h"

#include <cstdint>
#include <cstring>

namespace cvql::strings {

namespace {

// How far the bytes at s[i] follow a well-formed sequence: its length in
// `want`, the bytes that fit it in `have` (have == want when it is whole;
// have == 0 when s[i] starts no sequence).
struct Prefix {
  size_t want;
  size_t have;
};

Prefix ScanSequence(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, 1};
  size_t want;
  // Range of the second byte; it shuts out overlong forms, surrogates and
  // code points past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    want = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    want = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    want = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, 0};
  }
  size_t have = 1;
  while (have < want && i + have < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i + have]);
    if (have == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++have;
  }
  return {want, have};
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const Prefix p = ScanSequence(s, i);
  return p.have == p.want ? p.want : 0;
}

size_t Utf8IllFormedLength(std::string_view s, size_t i) {
  const Prefix p = ScanSequence(s, i);
  return p.have == 0 ? 1 : p.have;
}

size_t Utf8ValidPrefixLength(std::string_view s) {
  const size_t size = s.size();
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the common case for service text.
    while (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return i;
    i += n;
  }
  return size;
}

std::string RepairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const Prefix p = ScanSequence(s, i);
    if (p.have == p.want) {
      out.append(s.substr(i, p.want));
      i += p.want;
    } else {
      out.append(kReplacementCharacter);
      i += p.have == 0 ? 1 : p.have;
    }
  }
  return out;
}

bool MakeValidUtf8(std::string& s) {
  if (IsValidUtf8(s)) return false;
  s = RepairUtf8(s);
  return true;
}

size_t Utf8CodePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    const Prefix p = ScanSequence(s, i);
    i += p.have == 0 ? 1 : p.have;
  }
  return count;
}

}  // namespace cvql::strings
