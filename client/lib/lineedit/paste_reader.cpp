#include "client/lib/lineedit/paste_reader.h"

// readline's headers need stdio first.
#include <cstdio>
#include <readline/readline.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "client/lib/lineedit/editor_state.h"
#include "client/lib/lineedit/shown_line.h"

namespace cvql::lineedit {
namespace {

struct PastedText {
  std::string text;  // NULs kept: each line that held one is refused
  size_t at = 0;
  bool empty() const { return at == text.size(); }
  void clear() {
    text.clear();
    at = 0;
  }
  // Where the next line ends: its line break, or npos.
  size_t NextBreak() const { return text.find('\n', at); }
  // The next piece, up to `feed` (its line break or npos, for the rest);
  // NULs left out.
  std::string Take(size_t feed, bool& held_nul) {
    const size_t end = feed == std::string::npos ? text.size() : feed;
    std::string piece = text.substr(at, end - at);
    at = feed == std::string::npos ? end : feed + 1;
    if (empty()) clear();
    held_nul = std::erase(piece, '\0') > 0;
    return piece;
  }
};
PastedText g_pasted;
// Set by a read that wants readline to take the next pasted line: the next
// key readline asks for is the stand-in, which takes it.
bool g_paste_turn = false;
bool g_paste_key = false;

// Puts the next pasted line into the line being edited, and ends the line
// when it ended with a line break.
void TakePastedLine() {
  const size_t feed = g_pasted.NextBreak();
  bool held_nul = false;
  std::string piece = g_pasted.Take(feed, held_nul);
  if (held_nul && Editor().pending != nullptr) Editor().pending->held_nul = true;
  rl_mark = rl_point;
  rl_insert_text(piece.c_str());
  if (feed == std::string::npos) return;
  (*rl_redisplay_function)();
  rl_newline(1, '\n');
}

// Shows the whole pasted lines that wait, as a console's echo would show
// them.
void ShowPastedBlock() {
  const std::string_view rest = std::string_view(g_pasted.text).substr(g_pasted.at);
  const size_t last_feed = rest.rfind('\n');
  if (last_feed == std::string_view::npos) return;
  ShowPastedLines(rest.substr(0, last_feed + 1));
}

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr const char* kBracketedPasteOn = "\x1b[?2004h";

// A console that never sends the end mark (or whose mark went with what it
// dropped on the Ctrl+C) ends the dropping by a pause: keys that come after
// the console was quiet that long while a read waited are typed.
struct CutPaste {
  bool on = false;
  std::string tail;  // the last bytes dropped, which may begin the end mark
};
CutPaste g_cut;

void CutPasteAt(std::string_view read) {
  g_cut.on = true;
  g_cut.tail = read.substr(read.size() - std::min(read.size(), kPasteEnd.size() - 1));
}

// Reads the paste up to its end mark rather than letting readline read it
// as keys: in big reads, since it comes at once. Ctrl+C or a cancel while
// it comes cuts it: the read then ends, and the rest is dropped as it comes.
int OnPasteStart(int /*count*/, int /*key*/) {
  if (Editor().keys == nullptr) return 0;
  std::string text;
  size_t searched = 0;  // no end mark starts before this
  while (true) {
    const int n = NextBytes(text, 64 * 1024);
    if (n == KeyInput::kEnd) break;
    if (n != KeyInput::kWoken) {
      const size_t end = text.find(kPasteEnd, searched);
      if (end != std::string::npos) {
        // What came after the mark was typed after the paste: keys again.
        Editor().keys->PutBack(std::string_view(text).substr(end + kPasteEnd.size()));
        text.resize(end);
        break;
      }
      searched = text.size() >= kPasteEnd.size() ? text.size() - kPasteEnd.size() + 1 : 0;
    }
    // Also between two reads of a paste that keeps coming.
    pollfd wake{Editor().wake_fd, POLLIN, 0};
    if (poll(&wake, 1, 0) == 1) {
      CutPasteAt(text);
      return 0;
    }
    if (n == KeyInput::kWoken) Drain(Editor().continued_fd);  // continued after a stop: the paste goes on
  }
  // A line break is a return, a line feed, or both (text from Windows).
  size_t kept = 0;
  bool after_return = false;
  for (const char c : text) {
    if (c == '\n' && std::exchange(after_return, false)) continue;
    after_return = c == '\r';
    text[kept++] = c == '\r' ? '\n' : c;
  }
  text.resize(kept);
  if (text.empty()) return 0;
  if (g_pasted.empty()) {
    g_pasted.text = std::move(text);
    g_pasted.at = 0;
  } else {
    g_pasted.text.append(text);
  }
  TakePastedLine();
  ShowPastedBlock();
  return 0;
}

int OnStrayPasteEnd(int /*count*/, int /*key*/) { return 0; }

}  // namespace

void BindPasteKeys() {
  // A paste is text in whatever keymap it comes (vi's command mode, or
  // after a prefix key), and an end mark without its start does nothing.
  for (Keymap map : {emacs_standard_keymap, emacs_meta_keymap, emacs_ctlx_keymap, vi_insertion_keymap,
                     vi_movement_keymap}) {
    rl_bind_keyseq_in_map("\x1b[200~", OnPasteStart, map);
    rl_bind_keyseq_in_map(std::string(kPasteEnd).c_str(), OnStrayPasteEnd, map);
  }
}

bool BracketedPasteOn() {
  const char* value = rl_variable_value("enable-bracketed-paste");
  return value != nullptr && std::strcmp(value, "on") == 0;
}

void ResendPasteMode() {
  if (BracketedPasteOn()) std::fputs(kBracketedPasteOn, rl_outstream);
}

bool PasteWaiting() { return !g_pasted.empty(); }

std::optional<std::string> TakeWholePastedLine(bool& held_nul) {
  const size_t feed = g_pasted.empty() ? std::string::npos : g_pasted.NextBreak();
  if (feed == std::string::npos) return std::nullopt;
  return g_pasted.Take(feed, held_nul);
}

size_t DropPaste() {
  if (g_pasted.empty()) return 0;
  const std::string_view rest = std::string_view(g_pasted.text).substr(g_pasted.at);
  const auto lines =
      static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')) + (rest.ends_with('\n') ? 0 : 1);
  g_pasted.clear();
  return lines;
}

void GivePasteTurn() { g_paste_turn = true; }

bool PasteTurnDue() {
  if (!std::exchange(g_paste_turn, false)) return false;
  g_paste_key = true;
  return true;
}

bool TakePastedLineOnTurn() {
  if (!std::exchange(g_paste_key, false)) return false;
  TakePastedLine();
  return true;
}

bool CuttingPaste() { return g_cut.on; }

// What follows the mark is keys again.
void DropCutPaste() {
  std::string text = std::move(g_cut.tail);
  const int n = NextBytes(text, 64 * 1024);
  if (n == KeyInput::kEnd) {
    g_cut = {};  // readline reads the end next
    return;
  }
  const size_t end = text.find(kPasteEnd);
  if (end == std::string::npos) {
    CutPasteAt(text);
    return;
  }
  Editor().keys->PutBack(std::string_view(text).substr(end + kPasteEnd.size()));
  g_cut = {};
}

void EndCutPaste() { g_cut = {}; }

}  // namespace cvql::lineedit
