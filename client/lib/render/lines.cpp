/*
 * Builds table text: it splits cells at line feeds, draws rule lines, and pads cells by the
 * display width DisplayWidth measures.
 */
#include "client/lib/render/lines.h"

#include "client/lib/render/text_width.h"

namespace cvql::render::internal {

// Empty text gives one empty line, and "a\n" gives "a" followed by "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

void AppendRule(std::string& out, std::span<const size_t> widths, char corner, char fill) {
  out.push_back(corner);
  for (size_t w : widths) {
    out.append(w + 2, fill);
    out.push_back(corner);
  }
  out.push_back('\n');
}

void AppendPadded(std::string& out, std::string_view text, size_t width, Align align) {
  size_t w = DisplayWidth(text);
  // Text wider than the width gets no padding and is not cut short.
  size_t gap = w < width ? width - w : 0;
  // Centering puts the odd space on the right: a gap of 3 gives 1 space on the left and 2 on the
  // right.
  size_t left = align == Align::kRight ? gap : align == Align::kCenter ? gap / 2 : 0;
  out.append(left, ' ');
  out.append(text);
  out.append(gap - left, ' ');
}

}  // namespace cvql::render::internal

namespace cvql::render::internal {

char* WritePadded(char* p, std::string_view text, size_t width, Align align) {
  return WritePaddedAs(p, text, DisplayWidth(text), width, align);
}

}  // namespace cvql::render::internal
