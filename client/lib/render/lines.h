// Shared pieces of the table and grid writers.
#ifndef CVQL_CLIENT_LIB_RENDER_LINES_H_
#define CVQL_CLIENT_LIB_RENDER_LINES_H_

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvql::render::internal {

enum class Align { kLeft, kRight, kCenter };

inline char* Copy(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// Splits at line feeds (a final line feed gives an empty last line).
std::vector<std::string_view> SplitLines(std::string_view text);

// "+----+---+" style line: `corner` at both ends and between columns,
// `fill` repeated width+2 times per column.
void AppendRule(std::string& out, std::span<const size_t> widths, char corner, char fill);

// Appends `text` padded to `width` display columns with the alignment.
void AppendPadded(std::string& out, std::string_view text, size_t width, Align align);
// The same at `p`, which has room for width + text size bytes; gives the
// end.
char* WritePadded(char* p, std::string_view text, size_t width, Align align);
// The same for a text known to take `text_width` columns.
inline char* WritePaddedAs(char* p, std::string_view text, size_t text_width, size_t width, Align align) {
  size_t gap = text_width < width ? width - text_width : 0;
  size_t left = align == Align::kRight ? gap : align == Align::kCenter ? gap / 2 : 0;
  std::memset(p, ' ', left);
  p = Copy(p + left, text);
  std::memset(p, ' ', gap - left);
  return p + gap - left;
}

// Appends what `write(char* at)` stores, in room of `bound` bytes made
// once: a piece of output costs two calls on its string, not one per part.
// `write` gives the end of what it stored, or nullptr to store nothing.
template <class Write>
bool WithRoom(std::string& out, size_t bound, const Write& write) {
  size_t start = out.size();
  bool ok = true;
  out.resize_and_overwrite(start + bound, [&](char* data, size_t) {
    char* end = write(data + start);
    ok = end != nullptr;
    return ok ? static_cast<size_t>(end - data) : start;
  });
  return ok;
}

}  // namespace cvql::render::internal

#endif  // CVQL_CLIENT_LIB_RENDER_LINES_H_
