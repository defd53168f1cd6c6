// The interactive line editor over GNU readline's callback interface: a
// prompt read that a Context or Ctrl+C cuts short (also while readline
// waits for a key the console has discarded), whole-line completion on
// Tab, a bracketed paste taken as text in every keymap (a pasted block
// shown once, then read line by line without a prompt each; a paste cut by
// Ctrl+C dropped whole), and a history of at most 1000
// entries. readline is one global state: use one editor at a time, from
// one thread.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_LINE_EDITOR_H_
#define CVQL_CLIENT_LIB_LINEEDIT_LINE_EDITOR_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::lineedit {

// The read was aborted by Ctrl+C.
const Error& ErrInterrupted();
// End of input (Ctrl+D on an empty line, or the input closed).
const Error& ErrEndOfInput();

// Gets the text before the cursor, from the last line break before it on;
// gives whole-line replacements for that text.
// `press` ends when the read's context does and on Ctrl+C during the press.
using Completer =
    std::function<std::vector<std::string>(const Context& press, std::string_view before_cursor)>;

inline constexpr size_t kMaxHistory = 1000;

class LineEditor {
 public:
  // Takes over the console of standard input and output. Fails when
  // another editor is open.
  static Result<std::unique_ptr<LineEditor>> Open();
  ~LineEditor();  // puts back the console mode found at Open()

  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Reads one line; a pasted line that waits whole is taken without
  // showing the prompt. Fails with ErrInterrupted(), ErrEndOfInput(), or
  // the context's error when it ends while waiting.
  Result<std::string> ReadLine(const Context& ctx, std::string_view prompt);

  void SetCompleter(Completer completer);

  // Appends unless it equals the last entry; keeps the last kMaxHistory.
  void AddHistory(std::string_view entry);
  std::vector<std::string> History() const;
  void SetHistory(const std::vector<std::string>& entries);

  // True when typed or pasted input is waiting to be read. Advisory: the
  // console drops what is queued on Ctrl+C, so a read that follows may wait.
  bool InputWaiting() const;

  // Drops the pasted lines not read yet, as the console drops typed-ahead
  // keys on Ctrl+C; safe from another thread (an interrupt's).
  void DropPastedLines();

  // True once for a Ctrl+C that no other hold took since the last one was
  // taken (by a line read, which it ends, or by this call). Whoever starts
  // work on the line just read holds interrupts first and then calls this,
  // so that a Ctrl+C pressed in between is not lost.
  bool TakeInterrupt();

  // Puts back the console mode found at Open(); safe from another thread.
  void RestoreConsole() const;

 private:
  LineEditor();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_LINE_EDITOR_H_
