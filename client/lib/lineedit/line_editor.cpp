#include "client/lib/lineedit/line_editor.h"

// readline's headers need stdio first.
#include <cstdio>
#include <readline/history.h>
#include <readline/readline.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <locale.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "client/lib/lineedit/editor_state.h"
#include "client/lib/lineedit/held_output.h"
#include "client/lib/lineedit/history_file.h"
#include "client/lib/lineedit/key_wait.h"
#include "client/lib/lineedit/paste_reader.h"
#include "client/lib/lineedit/shown_line.h"
#include "platform/file/file.h"
#include "platform/interrupt/interrupt.h"
#include "platform/strings/scope_guard.h"
#include "platform/strings/utf8.h"
#include "platform/term/console.h"

namespace cvql::lineedit {

CVQL_FIXED_ERROR(ErrInterruptedValue, "Interrupt")
CVQL_FIXED_ERROR(ErrEndOfInputValue, "EOF")

const Error& ErrInterrupted() { return ErrInterruptedValue(); }
const Error& ErrEndOfInput() { return ErrEndOfInputValue(); }

namespace {

std::atomic<bool> g_open = false;
// Written by the SIGWINCH handler; read by the line read in progress.
std::atomic<int> g_resize_fd = -1;

void OnWindowChange(int /*signal*/) {
  const int saved = errno;
  const int fd = g_resize_fd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  errno = saved;
}

Completer* g_completer = nullptr;

// readline's buffer is a C string and it never runs a command bound to key
// 0: a NUL from the console reaches readline as Ctrl+\, whose function
// does what readline binds to the NUL (Ctrl+Space): it sets the mark. A
// Ctrl+\ that does arrive (the console mostly turns it into SIGQUIT) does
// the same. A pasted NUL is kept out of the line, which is refused at Enter.
constexpr int kNulStandIn = 0x1c;
bool g_nul_read = false;

// The wait for a key ended without one: readline gets the stand-in, which
// does nothing, and the read in progress then sees why it was woken.
bool g_woken = false;

int ReadKey(FILE* in) {
  if (PasteTurnDue()) return kNulStandIn;
  const int c = Editor().keys != nullptr ? NextKey() : rl_getc(in);
  g_woken = c == KeyInput::kWoken;
  g_nul_read = c == 0;
  return g_nul_read || g_woken ? kNulStandIn : c;
}

int OnNulKey(int count, int key) {
  if (TakePastedLineOnTurn()) return 0;
  if (std::exchange(g_woken, false)) return 0;
  return rl_set_mark(count, key);
}

// Puts `bytes`, one character, into the line `count` times; in overwrite
// mode over what is under the cursor.
int InsertCharacter(int count, const std::string& bytes) {
  for (int i = 0; i < std::max(count, 1); ++i) {
    if (rl_insert_mode == 0 && rl_point < rl_end) rl_delete(1, 0);  // overwrite mode
    rl_insert_text(bytes.c_str());
  }
  return 0;
}

// Bytes past ASCII go into the line here, one character's bytes at once and
// as they came: readline's own insertion drops a byte that begins no
// well-formed sequence, or puts an earlier one in its place, and the line
// would run as it was not typed. What ends a sequence early is read next as
// a key of its own; the line is checked whole at Enter.
int OnByteAboveAscii(int count, int key) {
  std::string bytes(1, static_cast<char>(key));
  const int lead = key & 0xff;
  const int more = lead >= 0xf0 && lead <= 0xf4   ? 3
                   : lead >= 0xe0 && lead <= 0xef ? 2
                   : lead >= 0xc2 && lead <= 0xdf ? 1
                                                  : 0;
  RL_SETSTATE(RL_STATE_MOREINPUT);
  for (int i = 0; i < more; ++i) {
    const int c = rl_read_key();
    if (c < 0) break;
    if ((c & 0xc0) != 0x80 || c > 0xff) {
      rl_execute_next(c);
      break;
    }
    bytes.push_back(static_cast<char>(c));
  }
  RL_UNSETSTATE(RL_STATE_MOREINPUT);
  return InsertCharacter(count, bytes);
}

// readline's own quoted insert (Ctrl+V) puts a byte past ASCII in alone,
// to wait there for the rest of its character, which comes through
// OnByteAboveAscii instead: the character was lost. Here a character past
// ASCII goes in whole, as a typed one; a NUL, and a wait woken without a
// key, put nothing in.
int OnQuotedInsert(int count, int /*key*/) {
  RL_SETSTATE(RL_STATE_MOREINPUT);
  const int c = rl_read_key();
  RL_UNSETSTATE(RL_STATE_MOREINPUT);
  if (c < 0) return 1;
  if (c == kNulStandIn && (g_nul_read || std::exchange(g_woken, false))) return 0;
  if (c >= 0x80) return OnByteAboveAscii(count, c);
  return rl_insert(count, c);
}

// Wherever readline and the user's inputrc bind quoted insert; readline
// binds the console's literal-next key (Ctrl+V) to its own again each time
// it prepares the console.
void BindQuotedInsert() {
  for (Keymap map : {emacs_standard_keymap, emacs_meta_keymap, emacs_ctlx_keymap, vi_insertion_keymap,
                     vi_movement_keymap}) {
    for (int key = 0; key <= 0xff; ++key) {
      if (map[key].type == ISFUNC && map[key].function == rl_quoted_insert)
        map[key].function = OnQuotedInsert;
    }
  }
}

int g_meta_flag = 1;  // as readline last prepared the console

// Between two lines of typed-ahead input (a paste) the console stays as
// readline prepared it: putting it back and preparing it again costs seven
// console calls a line. It is put back when the read ends with no key
// waiting, or with no line.
bool g_put_back_due = false;

void PrepareConsole(int meta_flag) {
  g_meta_flag = meta_flag;
  termios now{};
  // Still prepared, unless someone put the found mode back meanwhile.
  if (std::exchange(g_put_back_due, false) && tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON)) {
    rl_deprep_terminal();
  }
  rl_prep_terminal(meta_flag);  // nothing to do while still prepared
  BindQuotedInsert();
}

void PutBackLater() { g_put_back_due = true; }

void PutBackConsole() {
  if (std::exchange(g_put_back_due, false)) rl_deprep_terminal();
}

// After a stop: the console mode may have been changed meanwhile (a job
// shell puts its own back), and the screen holds the job shell's lines.
void RedrawAfterContinue() {
  termios now{};
  if (tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON)) {
    rl_deprep_terminal();
    rl_prep_terminal(g_meta_flag);
    BindQuotedInsert();
  }
  ResendPasteMode();
  std::fputs("\r", rl_outstream);
  rl_forced_update_display();
}

void OnLine(char* line) {
  PendingRead* const pending = Editor().pending;
  if (pending == nullptr) return;
  pending->done = true;
  if (line != nullptr) {
    pending->line = std::string(line);
    std::free(line);
  }
  // Stop readline from reading further keys into this prompt.
  rl_callback_handler_remove();
}

// A line may hold line breaks (a statement recalled from the history): what
// follows the last one before the cursor is completed as a line of its own.
char** Complete(const char* /*text*/, int start, int end) {
  rl_attempted_completion_over = 1;
  // readline puts these back to "append a space" before every completion.
  rl_completion_suppress_append = 1;
  rl_completion_append_character = '\0';
  if (g_completer == nullptr || !*g_completer) return nullptr;
  std::string before(rl_line_buffer + start, static_cast<size_t>(end - start));
  // Ctrl+C ends the press, then reaches the read as it would have.
  const PendingRead* const pending = Editor().pending;
  auto [press, end_press] =
      WithCancel(pending != nullptr && pending->ctx != nullptr ? *pending->ctx : Context::Background());
  std::atomic<bool> interrupted = false;
  std::vector<std::string> found;
  FlushHeld();  // the line as typed stays in sight while the press works
  {
    InterruptHold hold = HoldInterrupts([&interrupted, end = end_press] {
      interrupted = true;
      end();
    });
    found = (*g_completer)(press, before);
  }
  if (interrupted) {
    RaiseInterrupt();
    return nullptr;
  }
  if (found.empty()) return nullptr;
  // readline lists the candidates raw; those that keep a control the user
  // typed are listed as the line shows them.
  rl_completion_display_matches_hook =
      std::any_of(found.begin(), found.end(), [](const std::string& f) { return ShownEscaped(f); })
          ? ShowMatches
          : nullptr;
  // readline wants the common replacement first, then each candidate.
  auto matches = static_cast<char**>(std::calloc(found.size() + 2, sizeof(char*)));
  std::string common = found.size() == 1 ? found[0] : std::string();
  if (found.size() > 1) {
    common = found[0];
    for (const auto& f : found) {
      size_t n = 0;
      while (n < common.size() && n < f.size() && common[n] == f[n]) ++n;
      common.resize(n);
    }
    if (common.size() < before.size()) common = before;
  }
  matches[0] = strdup(common.c_str());
  if (found.size() > 1) {
    for (size_t i = 0; i < found.size(); ++i) matches[i + 1] = strdup(found[i].c_str());
  }
  return matches;
}

constexpr const char* kNulRefused =
    "not taken: the line held a NUL character (^@), which cannot be shown; the rest is kept to edit\n";

// Why a line is offered again instead of taken; empty when it is taken.
// What the service cannot take as it was typed is never changed on the way.
std::string Refusal(const PendingRead& read) {
  if (read.held_nul) return kNulRefused;
  const std::string& line = *read.line;
  const size_t at = strings::Utf8ValidPrefixLength(line);
  if (at == line.size()) return "";
  return fmt::format(
      "not taken: byte 0x{:02x} at offset {} of the line is not UTF-8, which a statement cannot hold; "
      "the line is kept to edit\n",
      static_cast<unsigned char>(line[at]), at);
}

// Sent, the NUL would be a byte the user never saw, and a byte that is not
// UTF-8 a character the user did not type; dropped, the line would run as
// it was not typed. Tells why when the line is refused.
bool RefuseLine(const PendingRead& read) {
  const std::string refusal = Refusal(read);
  if (refusal.empty()) return false;
  std::fputs(refusal.c_str(), rl_outstream);
  // The pasted lines after it would be run before the user mends it.
  if (const size_t lines = DropPaste(); lines > 0) {
    std::fputs(fmt::format("not taken either: the {} pasted line{} after it\n", lines, lines == 1 ? "" : "s")
                   .c_str(),
               rl_outstream);
  }
  return true;
}

// What waits to be read goes as the console drops typed-ahead keys.
void DropWaitingInput() {
  DropPaste();
  if (Editor().keys != nullptr) Editor().keys->DropPutBack();
}

void CleanUpAbortedLine() {
  rl_free_line_state();
  rl_callback_sigcleanup();
  rl_cleanup_after_signal();
  rl_callback_handler_remove();
}

}  // namespace

struct LineEditor::Impl {
  int wake_fd = -1;    // written by interrupts and cancellations
  int resize_fd = -1;  // written on every window size change
  struct sigaction old_winch {};
  bool winch_installed = false;
  Completer completer;
  locale_t utf8 = static_cast<locale_t>(nullptr);  // the editor thread's character set
  locale_t found_locale = static_cast<locale_t>(nullptr);
  std::unique_ptr<KeyInput> keys;
  std::unique_ptr<HeldOutput> held;
  bool screen_read = false;  // the window's size since the last change
  // Set by every interrupt that no statement holds, whenever it comes
  // (while a line is read, or between two holds), until taken.
  std::atomic<bool> interrupted = false;
  std::atomic<bool> drop_pasted = false;
  InterruptHold hold;  // for the editor's whole life: the oldest hold
};

LineEditor::LineEditor() : impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<LineEditor>> LineEditor::Open() {
  if (g_open.exchange(true)) return Unexpected(Error("a line editor is already open"));
  std::unique_ptr<LineEditor> editor(new LineEditor());
  Impl& impl = *editor->impl_;
  // Not a console (a test without one): nothing to put back.
  (void)term::KeepFoundMode(STDIN_FILENO);
  impl.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl.resize_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl.wake_fd < 0 || impl.resize_fd < 0) {
    return Unexpected(Errorf("eventfd: {}", std::strerror(errno)));
  }
  impl.keys = std::make_unique<KeyInput>(STDIN_FILENO);
  Editor().keys = impl.keys.get();
  Editor().wake_fd = impl.wake_fd;
  Editor().continued_fd = term::ContinuedEvents();
  // readline catches SIGWINCH only inside its own calls, so a resize while
  // the read waits for a key would be lost: the handler wakes the read's
  // poll instead, which lets readline resize on this thread.
  g_resize_fd = impl.resize_fd;
  struct sigaction on_winch {};
  on_winch.sa_handler = OnWindowChange;
  sigemptyset(&on_winch.sa_mask);
  on_winch.sa_flags = SA_RESTART;
  impl.winch_installed = sigaction(SIGWINCH, &on_winch, &impl.old_winch) == 0;

  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  // The size is read on this thread; other threads may read the environment.
  rl_change_environment = 0;
  rl_instream = stdin;
  impl.held = HeldOutput::Open(STDOUT_FILENO);
  Editor().held = impl.held.get();
  rl_outstream = impl.held ? impl.held->stream() : stdout;
  rl_readline_name = "cvql";
  rl_prep_term_function = PrepareConsole;
  rl_deprep_term_function = PutBackLater;
  // Statements are UTF-8 whatever the locale says: the editor moves and
  // erases by UTF-8 characters. On this thread alone, which alone runs
  // readline (readline sets the process's locale from the environment at
  // every read).
  impl.utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (impl.utf8 != static_cast<locale_t>(nullptr)) impl.found_locale = uselocale(impl.utf8);
  rl_initialize();
  // Bracketed paste stays as readline and the user's inputrc set it: where
  // the terminal brackets a paste, its text is read as text. An end by a
  // signal turns it off as readline would.
  if (BracketedPasteOn()) term::SetEndText(kBracketedPasteOff);
  // Bytes past ASCII are text, as UTF-8 needs them.
  rl_variable_bind("input-meta", "on");
  rl_variable_bind("output-meta", "on");
  rl_variable_bind("convert-meta", "off");
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    rl_bind_key_in_map(byte, OnByteAboveAscii, emacs_standard_keymap);
    rl_bind_key_in_map(byte, OnByteAboveAscii, vi_insertion_keymap);
  }
  BindPasteKeys();
  rl_completer_word_break_characters = const_cast<char*>("\n");
  rl_ignore_completion_duplicates = 0;
  rl_sort_completion_matches = 0;
  rl_attempted_completion_function = Complete;
  rl_bind_key('\t', rl_menu_complete);
  rl_getc_function = ReadKey;
  rl_redisplay_function = ShowLine;
  rl_bind_key_in_map(kNulStandIn, OnNulKey, emacs_standard_keymap);
  rl_bind_key_in_map(kNulStandIn, OnNulKey, vi_insertion_keymap);
  BindQuotedInsert();
  using_history();
  stifle_history(static_cast<int>(kMaxHistory));
  if (auto status = InstallInterruptHandler(); !status) return Unexpected(status.error());
  impl.hold = HoldInterrupts([&impl] {
    impl.interrupted = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(impl.wake_fd, &one, sizeof one);
  });
  return editor;
}

LineEditor::~LineEditor() {
  impl_->hold = InterruptHold();  // before the descriptor it writes goes
  rl_outstream = stdout;
  Editor().held = nullptr;
  impl_->held.reset();
  PutBackConsole();
  rl_deprep_term_function = rl_deprep_terminal;
  rl_redisplay_function = rl_redisplay;
  RestoreConsole();
  if (impl_->winch_installed) sigaction(SIGWINCH, &impl_->old_winch, nullptr);
  g_resize_fd = -1;
  if (impl_->resize_fd >= 0) close(impl_->resize_fd);
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
  g_completer = nullptr;
  if (impl_->utf8 != static_cast<locale_t>(nullptr)) {
    uselocale(impl_->found_locale);
    freelocale(impl_->utf8);
  }
  Editor() = {};
  g_open = false;
}

void LineEditor::RestoreConsole() const { term::RestoreFoundMode(); }

void LineEditor::SetCompleter(Completer completer) { impl_->completer = std::move(completer); }

Result<std::string> LineEditor::ReadLine(const Context& ctx, std::string_view prompt) {
  if (auto err = ctx.Err()) return Unexpected(*err);
  // What is left of a paste goes with a Ctrl+C, as typed-ahead keys do.
  if (impl_->drop_pasted.exchange(false)) DropWaitingInput();
  // A pasted line that waits whole was shown with its block: it is taken
  // as it is, unless a Ctrl+C is due, which the read below ends on.
  PendingRead taken;
  if (!impl_->interrupted.load()) taken.line = TakeWholePastedLine(taken.held_nul);
  if (taken.line) {
    if (Refusal(taken).empty()) {
      if (!InputWaiting()) PutBackConsole();
      return std::move(*taken.line);
    }
  }
  // What the program wrote before comes first; what the read wrote is out
  // before the caller writes again.
  std::fflush(stdout);
  std::string refused;  // a line refused, offered again
  if (taken.line) {
    RefuseLine(taken);
    refused = std::move(*taken.line);
  }
  bool line_read = false;
  ScopeGuard on_return([this, &line_read] {
    FlushHeld();
    if (!line_read || !InputWaiting()) PutBackConsole();
  });
  const int wake_fd = impl_->wake_fd;
  // Earlier wake-ups are spent; the flags say what is still due.
  Drain(wake_fd);
  std::atomic<bool> cancelled = false;
  CancelRegistration reg = ctx.OnCancel([wake_fd, &cancelled] {
    cancelled = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  });
  // Ctrl+C between two reads (between the lines of a statement, or after
  // one ran) ends this read before it starts.
  if (TakeInterrupt()) {
    DropWaitingInput();
    std::fputs("\n", rl_outstream);
    return Unexpected(ErrInterrupted());
  }

  const int continued_fd = term::ContinuedEvents();
  std::string prompt_text(prompt);
  while (true) {
    PendingRead pending{.ctx = &ctx};
    Editor().pending = &pending;
    g_completer = &impl_->completer;
    // The window may have changed, and the program been stopped, while no
    // read was in progress.
    if (Drain(impl_->resize_fd) || !impl_->screen_read) {
      rl_reset_screen_size();
      impl_->screen_read = true;
    }
    if (continued_fd >= 0) Drain(continued_fd);
    rl_callback_handler_install(prompt_text.c_str(), OnLine);
    if (!refused.empty()) {
      rl_insert_text(refused.c_str());
      (*rl_redisplay_function)();
    }

    std::optional<Error> failure;
    while (!pending.done) {
      if (PasteWaiting()) {
        GivePasteTurn();
        rl_callback_read_char();
        continue;
      }
      pollfd fds[4] = {{impl_->keys->fd(), POLLIN, 0},
                       {wake_fd, POLLIN, 0},
                       {impl_->resize_fd, POLLIN, 0},
                       {continued_fd, POLLIN, 0}};
      // Keys read past a paste's end are there already: no wait for them.
      const bool keys_held = impl_->keys->put_back() > 0;
      // Held output goes out only when no key is waiting: a line of
      // typed-ahead input is echoed in one write.
      int n = poll(fds, 4, 0);
      if (n == 0 && !keys_held) {
        FlushHeld();
        n = poll(fds, 4, CuttingPaste() ? kCutPasteQuietMs : -1);
        if (n == 0) {
          EndCutPaste();  // quiet: what comes next is typed
          continue;
        }
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = Errorf("reading input: {}", std::strerror(errno));
        break;
      }
      if (fds[1].revents & POLLIN) {
        Drain(wake_fd);
        if (cancelled.load()) {
          failure = ctx.Err().value_or(ErrCanceled());
          break;
        }
        if (TakeInterrupt()) {
          failure = ErrInterrupted();
          break;
        }
      }
      if (fds[2].revents & POLLIN) {
        Drain(impl_->resize_fd);
        ResizeShownLine();
      }
      if (fds[3].revents & POLLIN) {
        Drain(continued_fd);
        // Continued in the background, the console is not ours yet.
        if (term::InForeground(STDIN_FILENO)) RedrawAfterContinue();
      }
      if (keys_held || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (CuttingPaste()) {
          DropCutPaste();
        } else {
          rl_callback_read_char();
        }
      }
    }
    Editor().pending = nullptr;
    if (!pending.done || !pending.line) DropWaitingInput();
    if (!pending.done) {
      CleanUpAbortedLine();
      std::fputs("\n", rl_outstream);
      return Unexpected(*failure);
    }
    if (!pending.line) {
      std::fputs("\n", rl_outstream);
      return Unexpected(ErrEndOfInput());
    }
    if (!RefuseLine(pending)) {
      line_read = true;
      return std::move(*pending.line);
    }
    refused = std::move(*pending.line);
  }
}

void LineEditor::AddHistory(std::string_view entry) {
  std::string text(entry);
  HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
  if (last != nullptr && text == last->line) return;
  add_history(text.c_str());
}

std::vector<std::string> LineEditor::History() const {
  std::vector<std::string> out;
  HIST_ENTRY** list = history_list();
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) out.emplace_back(list[i]->line);
  return out;
}

void LineEditor::SetHistory(const std::vector<std::string>& entries) {
  clear_history();
  for (const auto& e : entries) add_history(e.c_str());
}

bool LineEditor::TakeInterrupt() { return impl_->interrupted.exchange(false); }

bool LineEditor::InputWaiting() const {
  if (PasteWaiting() || impl_->keys->put_back() > 0) return true;
  int n = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0;
}

void LineEditor::DropPastedLines() { impl_->drop_pasted = true; }

}  // namespace cvql::lineedit
