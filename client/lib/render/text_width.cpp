/*
 * Measures how many console columns UTF-8 text takes by walking it one extended grapheme cluster
 * at a time with utf8proc. Decode reads one code point with its byte length and width.
 * FirstCluster grows a cluster from that code point until utf8proc reports a break. DisplayWidth
 * adds up cluster widths, or takes the byte count directly when IsPlainAscii holds.
 */
#include "client/lib/render/text_width.h"

#include <utf8proc.h>

namespace cvql::render {
namespace {

// One code point at the front of `text`: -1 for a byte that is not UTF-8.
struct CodePoint {
  utf8proc_int32_t value;
  size_t bytes;
  size_t width;
};

CodePoint Decode(std::string_view text) {
  auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1, (c >= 0x20 && c != 0x7f) ? 1u : 0u};
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &cp);
  // An invalid sequence consumes one byte and counts as one column, so a walk over broken text
  // still advances.
  if (n <= 0) return {-1, 1, 1};
  int w = utf8proc_charwidth(cp);
  return {cp, static_cast<size_t>(n), w > 0 ? static_cast<size_t>(w) : 0u};
}

}  // namespace

Cluster FirstCluster(std::string_view text) {
  if (text.empty()) return {0, 0};
  auto c = static_cast<unsigned char>(text[0]);
  // ASCII before ASCII is a cluster of its own, but for CR LF.
  if (c < 0x80 && (text.size() == 1 || (static_cast<unsigned char>(text[1]) < 0x80 && c != '\r'))) {
    return {1, (c >= 0x20 && c != 0x7f) ? 1u : 0u};
  }
  CodePoint first = Decode(text);
  Cluster cluster{first.bytes, first.width};
  if (first.value < 0) return cluster;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t before = first.value;
  while (cluster.bytes < text.size()) {
    CodePoint next = Decode(text.substr(cluster.bytes));
    // An invalid byte ends the cluster before it. The state keeps utf8proc's break rules running
    // across every pair already joined, as in ZWJ sequences and flag pairs.
    if (next.value < 0 || utf8proc_grapheme_break_stateful(before, next.value, &state)) break;
    cluster.bytes += next.bytes;
    cluster.width += next.width;
    before = next.value;
  }
  return cluster;
}

size_t DisplayWidth(std::string_view text) {
  if (IsPlainAscii(text)) return text.size();
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    Cluster c = FirstCluster(text.substr(i));
    width += c.width;
    i += c.bytes;
  }
  return width;
}

}  // namespace cvql::render
