// Text from outside the program (URLs, server messages, names, paths) made
// safe to show on a terminal, where a raw ESC or BEL would be obeyed.
//
//   strings::EscapeControls("a\x1b]0;t\x07")   // "a\\x1b]0;t\\x07"
//   strings::Quote("say \"hi\"\n")             // "\"say \\\"hi\\\"\\n\""
//
// Both write C0 controls and DEL as \n, \r, \t or \xNN, the C1 controls
// (U+0080 to U+009F) as \u0080 to \u009f, the direction controls (below)
// as \u202a and so on, and bytes that are not UTF-8 as \xNN. Everything
// else passes unchanged, so the result is valid UTF-8 without a byte a
// terminal acts on, and shows in the order it was written.
#ifndef CVQL_PLATFORM_STRINGS_ESCAPE_H_
#define CVQL_PLATFORM_STRINGS_ESCAPE_H_

#include <string>
#include <string_view>

namespace cvql::strings {

// True when `seq`, one UTF-8 sequence, is one of the nine characters that
// embed, override or isolate a writing direction (U+202A to U+202E, U+2066
// to U+2069): shown raw they reorder the text after them, so that a name
// "exe.txt" can read "txt.exe". The marks U+200E and U+200F and
// right-to-left letters only take part in ordering and are not among them.
constexpr bool IsDirectionControl(std::string_view seq) {
  if (seq.size() != 3 || seq[0] != '\xE2') return false;
  auto last = static_cast<unsigned char>(seq[2]);
  return (seq[1] == '\x80' && last >= 0xAA && last <= 0xAE) ||
         (seq[1] == '\x81' && last >= 0xA6 && last <= 0xA9);
}

// Appends "\u20xx" for the direction control `seq`, with the hex digits in
// upper case when `upper`: read back as the same character by JSON and YAML
// readers, and shown by a terminal as these six letters.
void AppendDirectionEscape(std::string& out, std::string_view seq, bool upper = false);

// For a message shown as it stands: backslashes stay, so text quoted
// before (a URL in an error) is not escaped twice. Line feeds stay when
// `keep_line_feeds`, for messages that the program splits into lines.
std::string EscapeControls(std::string_view text, bool keep_line_feeds = true);

// True when EscapeControls(text, keep_line_feeds) would change `text`: it
// holds a control character (C0, DEL, C1, direction) or a byte that is not
// UTF-8.
bool NeedsEscape(std::string_view text, bool keep_line_feeds = true);

// `text` in double quotes with the escapes above and `"` and `\` escaped:
// for outside text inside a message.
std::string Quote(std::string_view text);

}  // namespace cvql::strings

#endif  // CVQL_PLATFORM_STRINGS_ESCAPE_H_
