#include "client/lib/render/shown_text.h"

#include <algorithm>

#include "client/lib/render/text_width.h"
#include "platform/strings/escape.h"
#include "platform/strings/utf8.h"

namespace cvql::render {

bool ShownAsIs(std::string_view text) {
  if (IsPlainAscii(text)) return true;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t n = strings::Utf8SequenceLength(text, i);
    // No UTF-8, or a C1 control (U+0080 to U+009F).
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) return false;
    i += n;
  }
  return true;
}

std::string ShownText(std::string_view text) {
  if (ShownAsIs(text)) return std::string(text);
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  return strings::EscapeControls(spaced, true);
}

void MakeShown(std::string& text, size_t from) {
  std::string_view part = std::string_view(text).substr(from);
  if (ShownAsIs(part)) return;
  std::string shown = ShownText(part);
  text.resize(from);
  text += shown;
}

}  // namespace cvql::render
