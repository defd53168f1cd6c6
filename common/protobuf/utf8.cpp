/*
 * Validates and counts UTF-8 by decoding one sequence at a time with SequenceLength, which both
 * public functions share. IsValidUtf8 stops at the first byte that starts no well-formed sequence,
 * while CodePointCount steps past such a byte and counts it.
 */
#include "common/protobuf/utf8.h"

namespace cvql::schema {
namespace {

// Length of the well-formed sequence at s[i], or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  // Lead bytes 80..C1 and F5..FF start nothing. lo and hi narrow the second byte where the full
  // range would allow overlong forms or values above U+10FFFF: after E0 it must be A0..BF, after
  // F4 80..8F.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t CodePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    const size_t n = SequenceLength(s, i);
    // An invalid byte advances by one, so "a\xFFb" counts 3.
    i += n == 0 ? 1 : n;
  }
  return count;
}

}  // namespace cvql::schema
