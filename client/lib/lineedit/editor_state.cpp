/*
 * Keeps the single editor state in a function-local static. Key reads go through its KeyInput with
 * its wake and continued descriptors, and held output is flushed before each wait.
 */
#include "client/lib/lineedit/editor_state.h"

#include <unistd.h>

#include <cstdint>

namespace cvql::lineedit {

EditorState& Editor() {
  static EditorState state;
  return state;
}

void FlushHeld() {
  if (Editor().held != nullptr) Editor().held->Flush();
}

int NextKey() {
  const EditorState& e = Editor();
  // Dereferences keys unchecked, so this may only be called while an editor is open.
  return e.keys->Next({e.wake_fd, e.continued_fd}, FlushHeld);
}

int NextBytes(std::string& out, size_t most) {
  const EditorState& e = Editor();
  return e.keys->NextBytes(out, most, {e.wake_fd, e.continued_fd}, FlushHeld);
}

bool Drain(int fd) {
  uint64_t count;
  return read(fd, &count, sizeof count) > 0;
}

}  // namespace cvql::lineedit
