#include "client/lib/lineedit/shown_line.h"

// readline's headers need stdio first.
#include <cstdio>
#include <readline/readline.h>

#include <algorithm>
#include <string>

#include "client/lib/lineedit/editor_state.h"
#include "platform/strings/escape.h"
#include "platform/strings/utf8.h"

namespace cvql::lineedit {
namespace {

// Appends the character of `text` at `at`, past ASCII, as the rest of the
// console shows it: a C1 or direction control escaped, so that none drives
// or reorders the console. A byte that is not UTF-8 stays as it came (a
// line that holds one is refused at Enter). Gives its length.
size_t AppendShown(std::string& out, std::string_view text, size_t at) {
  const size_t n = strings::Utf8SequenceLength(text, at);
  if (n == 0) {
    out.push_back(text[at]);
    return 1;
  }
  const std::string_view seq = text.substr(at, n);
  if (strings::NeedsEscape(seq)) {
    out += strings::EscapeControls(seq);
  } else {
    out.append(seq);
  }
  return n;
}

// readline writes the line's C1 and direction controls raw: `show` runs
// with the line as the console shows them, the cursor and the mark where
// they fall in it. readline's own "^X" for a C0 control stays.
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

void ShowLine() { WithLineShown(rl_redisplay); }

// readline lays a line out again for a new width only with its own
// display function.
void ResizeShownLine() {
  rl_redisplay_function = rl_redisplay;
  WithLineShown(rl_resize_terminal);
  rl_redisplay_function = ShowLine;
}

// A C0 control as readline shows it in a line ("^X"), and what is past
// ASCII as the rest of the console shows it, so that none drives the
// terminal. Written in pieces: a long block is never held whole a second
// time.
void ShowPastedLines(std::string_view lines) {
  constexpr size_t kPiece = 64 * 1024;
  std::string shown;
  shown.reserve(kPiece + 8);
  for (size_t i = 0; i < lines.size();) {
    const char c = lines[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      i += AppendShown(shown, lines, i);
    } else if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
      shown.push_back('^');
      shown.push_back(static_cast<char>(byte ^ 0x40));
      ++i;
    } else {
      shown.push_back(c);  // a line break as readline ends a line
      ++i;
    }
    if (shown.size() >= kPiece) {
      std::fwrite(shown.data(), 1, shown.size(), rl_outstream);
      FlushHeld();
      shown.clear();
    }
  }
  std::fwrite(shown.data(), 1, shown.size(), rl_outstream);
}

}  // namespace cvql::lineedit
