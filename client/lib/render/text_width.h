// Display width of UTF-8 text in a console, and cutting text by width
// without splitting a character. A character here is an extended grapheme
// cluster (Unicode UAX #29): a letter with its accents, a flag, an emoji
// with its skin tone or a sequence joined by ZWJ; text is measured and cut
// only by whole clusters.
#ifndef CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
#define CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cvql::render {

// True when every byte is printable ASCII: the text is one line as wide
// as its bytes.
inline bool IsPlainAscii(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // High bits where a byte is below 0x20, 0x7f or at least 0x80; a byte
  // may be marked wrongly only above one rightly marked.
  auto odd = [](uint64_t w) {
    uint64_t del = w ^ (kOnes * 0x7f);
    return ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del) | w;
  };
  const char* p = text.data();
  const size_t n = text.size();
  if (n < 8) {
    unsigned char bad = 0;
    for (size_t k = 0; k < n; ++k) {
      bad |= static_cast<unsigned char>(static_cast<unsigned char>(p[k]) - 0x20) >= 0x5f;
    }
    return bad == 0;
  }
  uint64_t marks = 0;
  uint64_t w;
  for (size_t k = 0; k + 8 <= n; k += 8) {
    std::memcpy(&w, p + k, 8);
    marks |= odd(w);
  }
  // The last eight bytes, overlapping the words before.
  std::memcpy(&w, p + n - 8, 8);
  marks |= odd(w);
  return (marks & kHigh) == 0;
}

struct Cluster {
  size_t bytes;
  size_t width;
};

// The cluster at the front of `text` ({0, 0} when empty). Its width is the
// sum of its code points' widths: wide (CJK, emoji) 2, combining marks,
// joiners and control characters 0, others 1; a byte that is not valid
// UTF-8 is a cluster of its own, 1 wide.
Cluster FirstCluster(std::string_view text);

// Columns the text takes: the sum of its clusters' widths.
size_t DisplayWidth(std::string_view text);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
