/*
 * Decides whether result text can reach the console as it is. If not, it builds the shown form:
 * tabs become spaces and everything else goes through strings::EscapeControls.
 */
#include "client/lib/render/shown_text.h"

#include <algorithm>

#include "client/lib/render/text_width.h"
#include "platform/strings/escape.h"

namespace cvql::render {

// Text is shown as it is when it is plain ASCII or when strings::NeedsEscape finds nothing.
bool ShownAsIs(std::string_view text) { return IsPlainAscii(text) || !strings::NeedsEscape(text); }

std::string ShownText(std::string_view text) {
  if (ShownAsIs(text)) return std::string(text);
  std::string spaced(text);
  // Tabs are turned into spaces first, so EscapeControls never escapes them.
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  return strings::EscapeControls(spaced, true);
}

void MakeShown(std::string& text, size_t from) {
  // Only the part from `from` on is checked and rewritten, so a prefix already shown stays. `from`
  // must not exceed text.size(), or substr throws std::out_of_range.
  std::string_view part = std::string_view(text).substr(from);
  if (ShownAsIs(part)) return;
  // `part` views text's buffer, so the shown copy must be made before resize and append change
  // that buffer.
  std::string shown = ShownText(part);
  text.resize(from);
  text += shown;
}

}  // namespace cvql::render
