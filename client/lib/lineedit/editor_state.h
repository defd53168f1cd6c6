// The open editor as readline's callbacks reach it. readline calls plain
// functions, so what its key and display functions need of the editor
// (where keys come from, what wakes a wait, the held output) and of the
// read in progress is kept here, set by the editor alone. Internal to the
// line editor.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_EDITOR_STATE_H_
#define CVQL_CLIENT_LIB_LINEEDIT_EDITOR_STATE_H_

#include <cstddef>
#include <optional>
#include <string>

#include "client/lib/lineedit/held_output.h"
#include "client/lib/lineedit/key_wait.h"
#include "platform/context/context.h"

namespace cvql::lineedit {

// State of the read in progress.
struct PendingRead {
  const Context* ctx = nullptr;  // the read's; a Tab press ends with it
  bool done = false;
  bool held_nul = false;            // a pasted NUL was left out of the line
  std::optional<std::string> line;  // none: end of input
};

struct EditorState {
  KeyInput* keys = nullptr;    // none while no editor is open
  int wake_fd = -1;            // written by interrupts and cancellations
  int continued_fd = -1;       // written when the program is continued
  HeldOutput* held = nullptr;  // readline's output, when it could be held
  PendingRead* pending = nullptr;
};

// The one state; only the editor writes it.
EditorState& Editor();

// Writes readline's held output.
void FlushHeld();

// The next key, or KeyInput::kEnd / kWoken, as KeyInput::Next over the
// editor's wake-up descriptors.
int NextKey();
// As KeyInput::NextBytes over the editor's wake-up descriptors.
int NextBytes(std::string& out, size_t most);

// True when the descriptor had been written; reads it empty.
bool Drain(int fd);

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_EDITOR_STATE_H_
