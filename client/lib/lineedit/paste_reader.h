// A bracketed paste, read as text in every keymap: no key binding runs
// inside it, so a pasted Tab stays a Tab. Its first line goes into the line
// being edited; each line break ends a line as Enter would, and the lines
// after it wait here. The block is shown once when it comes, as a console
// would echo it, and each later read takes one line without a prompt or a
// console change, so that a pasted block runs statement by statement at the
// speed it came. The text after the last line break stays in the line to
// edit. A paste cut by Ctrl+C is dropped as it goes on coming. Internal to
// the line editor.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_PASTE_READER_H_
#define CVQL_CLIENT_LIB_LINEEDIT_PASTE_READER_H_

#include <cstddef>
#include <optional>
#include <string>

namespace cvql::lineedit {

// Binds the paste's start and end marks in every keymap, after readline's
// initialisation; a lone end mark does nothing.
void BindPasteKeys();
// As readline and the user's inputrc set it.
bool BracketedPasteOn();
// Turns bracketed paste on again when it is on (a job shell that ran
// meanwhile may have turned it off).
void ResendPasteMode();
inline constexpr const char* kBracketedPasteOff = "\x1b[?2004l";

// True when pasted text waits to be taken.
bool PasteWaiting();
// The next pasted line when it waits whole (up to its line break, which is
// taken with it); its NULs left out, `held_nul` then set.
std::optional<std::string> TakeWholePastedLine(bool& held_nul);
// Drops the pasted text not taken yet; gives the count of its lines.
size_t DropPaste();

// readline takes the next pasted line through a key of its own: the read
// gives it the turn, readline's next key then is the editor's stand-in, and
// the stand-in's function takes the line into the line being edited.
void GivePasteTurn();
// True once after GivePasteTurn(), for the key that readline asks next.
bool PasteTurnDue();
// True when the stand-in came for the paste's turn; the line is then taken.
bool TakePastedLineOnTurn();

// A paste cut by Ctrl+C (or a cancel) while it came: the rest is dropped up
// to its end mark, or until the console has been quiet for
// kCutPasteQuietMs while a read waited.
bool CuttingPaste();
void DropCutPaste();
void EndCutPaste();  // quiet: what comes next is typed
inline constexpr int kCutPasteQuietMs = 500;

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_PASTE_READER_H_
