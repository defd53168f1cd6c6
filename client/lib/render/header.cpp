/*
 * Builds a heading in one pass, tracking whether the previous byte was a capital.
 */
#include "client/lib/render/header.h"

namespace cvql::render {

std::string HeaderText(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  bool in_run = false;
  for (char c : name) {
    bool upper = c >= 'A' && c <= 'Z';
    // A leading capital also gets a space: "ID" becomes " ID".
    if (upper && !in_run) out.push_back(' ');
    in_run = upper;
    out.push_back(c);
  }
  return out;
}

}  // namespace cvql::render
