// Shared pieces of the table and grid writers.
#ifndef CVQL_CLIENT_LIB_RENDER_LINES_H_
#define CVQL_CLIENT_LIB_RENDER_LINES_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvql::render::internal {

enum class Align { kLeft, kRight, kCenter };

// Splits at line feeds (a final line feed gives an empty last line).
std::vector<std::string_view> SplitLines(std::string_view text);

// "+----+---+" style line: `corner` at both ends and between columns,
// `fill` repeated width+2 times per column.
void AppendRule(std::string& out, std::span<const size_t> widths, char corner, char fill);

// Appends `text` padded to `width` display columns with the alignment.
void AppendPadded(std::string& out, std::string_view text, size_t width, Align align);

}  // namespace cvql::render::internal

#endif  // CVQL_CLIENT_LIB_RENDER_LINES_H_
