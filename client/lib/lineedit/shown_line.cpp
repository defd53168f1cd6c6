#include "client/lib/lineedit/shown_line.h"

// readline's headers need stdio first, and declare rl_message with its
// arguments only where they are told that the C library has stdarg.h.
#include <cstdio>
#define HAVE_STDARG_H 1
#include <readline/readline.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/lib/lineedit/editor_state.h"
#include "platform/strings/escape.h"
#include "platform/strings/utf8.h"

namespace cvql::lineedit {
namespace {

// Appends the character of `text` at `at`, past ASCII, as the rest of the
// console shows it: a C1 or direction control escaped, so that none drives
// or reorders the console, and a byte that is not UTF-8 as "\xNN" (a line
// that holds one is refused at Enter; raw, 0x9b is CSI to a console in
// 8-bit mode). Gives its length.
size_t AppendShown(std::string& out, std::string_view text, size_t at) {
  const size_t n = std::max<size_t>(strings::Utf8SequenceLength(text, at), 1);
  const std::string_view seq = text.substr(at, n);
  if (strings::NeedsEscape(seq)) {
    out += strings::EscapeControls(seq);
  } else {
    out.append(seq);
  }
  return n;
}

// Appends the character of `text` at `at` as readline shows it in a line
// ("^X" for a C0 control), what is past ASCII as AppendShown does; a tab
// and a line feed stay when `raw_breaks`. Gives its length.
size_t AppendShownText(std::string& out, std::string_view text, size_t at, bool raw_breaks) {
  const char c = text[at];
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return AppendShown(out, text, at);
  if ((byte < 0x20 && !(raw_breaks && (c == '\t' || c == '\n'))) || byte == 0x7f) {
    out.push_back('^');
    out.push_back(static_cast<char>(byte ^ 0x40));
  } else {
    out.push_back(c);
  }
  return 1;
}

// readline writes the line's C1 and direction controls, and its bytes that
// are not UTF-8, raw: `show` runs with the line as the console shows them,
// the cursor and the mark where they fall in it. readline's own "^X" for a
// C0 control stays.
void WithLineShown(void (*show)()) {
  const std::string_view line(rl_line_buffer, static_cast<size_t>(rl_end));
  if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    show();
    return;
  }
  std::string shown;
  const auto point = static_cast<size_t>(rl_point), mark = static_cast<size_t>(rl_mark);
  size_t shown_point = 0, shown_mark = 0;
  for (size_t i = 0; i < line.size();) {
    if (point >= i) shown_point = shown.size();
    if (mark >= i) shown_mark = shown.size();
    if (static_cast<unsigned char>(line[i]) < 0x80) {
      shown.push_back(line[i++]);
    } else {
      i += AppendShown(shown, line, i);
    }
  }
  if (point >= line.size()) shown_point = shown.size();
  if (mark >= line.size()) shown_mark = shown.size();
  if (shown.size() == line.size()) {
    show();
    return;
  }
  char* const buffer = rl_line_buffer;
  const int end = rl_end, at = rl_point, marked = rl_mark;
  rl_line_buffer = shown.data();
  rl_end = static_cast<int>(shown.size());
  rl_point = static_cast<int>(shown_point);
  rl_mark = static_cast<int>(shown_mark);
  show();
  rl_line_buffer = buffer;
  rl_end = end;
  rl_point = at;
  rl_mark = marked;
}

}  // namespace

// readline shows a message of its own in the prompt's place, raw: the
// incremental search's, which holds the search string as typed. It is
// shown again as the line is; readline then calls this once more, with
// nothing left to escape.
void ShowLine() {
  if (rl_display_prompt != nullptr && rl_display_prompt != rl_prompt) {
    const std::string_view message(rl_display_prompt);
    std::string shown;
    for (size_t i = 0; i < message.size();) i += AppendShownText(shown, message, i, false);
    if (shown != message) {
      rl_message("%s", shown.c_str());
      return;
    }
  }
  WithLineShown(rl_redisplay);
}

bool ShownEscaped(std::string_view text) {
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    shown.clear();
    const size_t n = AppendShown(shown, text, i);
    if (shown != text.substr(i, n)) return true;
    i += n;
  }
  return false;
}

void ShowMatches(char** matches, int count, int /*longest*/) {
  std::vector<std::string> shown(static_cast<size_t>(count) + 1);
  std::vector<char*> list;
  size_t longest = 0;
  for (size_t m = 0; m < shown.size(); ++m) {
    const std::string_view match(matches[m]);
    for (size_t i = 0; i < match.size();) i += AppendShownText(shown[m], match, i, false);
    if (m > 0) longest = std::max(longest, strings::Utf8CodePointCount(shown[m]));
    list.push_back(shown[m].data());
  }
  list.push_back(nullptr);
  rl_display_match_list(list.data(), count, static_cast<int>(longest));
  rl_forced_update_display();
}

// readline lays a line out again for a new width only with its own
// display function.
void ResizeShownLine() {
  rl_redisplay_function = rl_redisplay;
  WithLineShown(rl_resize_terminal);
  rl_redisplay_function = ShowLine;
}

// Written in pieces: a long block is never held whole a second time.
void ShowPastedLines(std::string_view lines) {
  constexpr size_t kPiece = 64 * 1024;
  std::string shown;
  shown.reserve(kPiece + 8);
  for (size_t i = 0; i < lines.size();) {
    i += AppendShownText(shown, lines, i, true);  // a line break as readline ends a line
    if (shown.size() >= kPiece) {
      std::fwrite(shown.data(), 1, shown.size(), rl_outstream);
      FlushHeld();
      shown.clear();
    }
  }
  std::fwrite(shown.data(), 1, shown.size(), rl_outstream);
}

}  // namespace cvql::lineedit
