#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "client/lib/agent/agent.h"
#include "client/lib/lineedit/history_file.h"
#include "client/lib/lineedit/line_editor.h"
#include "platform/interrupt/interrupt.h"
#include "platform/strings/escape.h"
#include "platform/strings/scope_guard.h"
#include "platform/strings/strings.h"
#include "platform/term/console.h"
#include "platform/term/term.h"

namespace cvql::agent {
namespace {

constexpr std::string_view kHistoryFile = ".cvql_agent_history";

// The line editor as agent mode's reader. A lent editor gets its own
// history back when agent mode is done with it.
class EditorSource : public LineSource {
 public:
  EditorSource(lineedit::LineEditor* editor, std::unique_ptr<lineedit::LineEditor> owned)
      : editor_(editor), owned_(std::move(owned)) {
    if (!owned_) saved_history_ = editor_->History();
    editor_->SetCompleter(nullptr);
  }
  ~EditorSource() override {
    if (!owned_) editor_->SetHistory(saved_history_);
  }
  Result<std::string> ReadLine(const Context& ctx, std::string_view prompt) override {
    return editor_->ReadLine(ctx, prompt);
  }
  bool hasBufferedInput() override { return editor_->InputWaiting(); }
  void AddHistory(std::string_view entry) override { editor_->AddHistory(entry); }
  std::vector<std::string> History() override { return editor_->History(); }
  void SetHistory(const std::vector<std::string>& entries) override { editor_->SetHistory(entries); }

 private:
  lineedit::LineEditor* editor_;
  std::unique_ptr<lineedit::LineEditor> owned_;
  std::vector<std::string> saved_history_;
};

Result<std::string> HistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Unexpected(Wrap(Error("$HOME is not defined"), "error finding home directory"));
  }
  const char* cv_home = std::getenv("CV_HOME");
  std::string dir = cv_home && *cv_home ? cv_home : home;
  return dir + "/" + std::string(kHistoryFile);
}

// At most the newest kMaxHistory entries; a file that cannot be read gives
// none, and one that is there all the same is not written over.
lineedit::LoadedHistory ReadHistory(const std::string& path) {
  lineedit::LoadedHistory loaded = lineedit::LoadHistoryFile(path);
  auto& lines = loaded.entries;
  if (lines.size() > lineedit::kMaxHistory) lines.erase(lines.begin(), lines.end() - lineedit::kMaxHistory);
  return loaded;
}

// Like the shell's history: links followed, a new private file renamed
// over the old one, no more than the next start reads back; failures are
// passed over.
void WriteHistory(const std::string& path, std::vector<std::string> lines) {
  if (lines.size() > lineedit::kMaxHistory) lines.erase(lines.begin(), lines.end() - lineedit::kMaxHistory);
  (void)lineedit::WriteHistoryFile(path, lines);
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Runs `work` under a child of `parent` that Ctrl+C ends, one pressed since
// the lent editor's last read included (it was meant for this work, not
// for a later prompt). After a press the next output starts past the "^C"
// that the console echoed.
void UntilInterrupted(const Context& parent, lineedit::LineEditor* editor, Console& console,
                      const std::function<void(const Context&)>& work) {
  auto [ctx, cancel] = WithCancel(parent);
  std::atomic<bool> interrupted{false};
  {
    auto stop = [&interrupted, cancel] {
      interrupted = true;
      cancel();
    };
    InterruptHold hold = HoldInterrupts(stop);
    if (editor != nullptr && editor->TakeInterrupt()) stop();
    work(ctx);
  }
  cancel();
  if (interrupted) console.Err("\r\n");
}

}  // namespace

Result<std::unique_ptr<LineSource>> AgentShell::OpenLineSource() {
  if (options_.line_source) return options_.line_source();
  if (shared_editor_) return std::make_unique<EditorSource>(shared_editor_, nullptr);
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<lineedit::LineEditor> editor, lineedit::LineEditor::Open());
  lineedit::LineEditor* raw = editor.get();
  return std::make_unique<EditorSource>(raw, std::move(editor));
}

Status AgentShell::StartVisit(const Context& ctx) {
  Status started;
  UntilInterrupted(ctx, shared_editor_, console_, [&](const Context& start_ctx) {
    // A late stop or abort of the last visit would end this session.
    if (!abort_.Wait(start_ctx) || !stop_.Wait(start_ctx)) {
      started = Unexpected(*start_ctx.Err());
      return;
    }
    started = startSession(start_ctx);
  });
  return started;
}

void AgentShell::Leave(const Context& ctx) {
  UntilInterrupted(Context::Background(), shared_editor_, console_, [&](const Context& wait_ctx) {
    stopSession(ctx);
    // Each within its own time-out, the two side by side.
    if (abort_.Wait(wait_ctx)) stop_.Wait(wait_ctx);
  });
}

Status AgentShell::Run(const Context& ctx) {
  if (auto started = StartVisit(ctx); !started) {
    return Unexpected(Wrap(started.error(), "failed to start agent session"));
  }
  bool console_kept = false;
  std::optional<std::string> history_path;
  std::unique_ptr<LineSource> lines;
  ScopeGuard leave([&] {
    if (console_kept) term::RestoreFoundMode();
    if (history_path && lines) WriteHistory(*history_path, lines->History());
    lines.reset();
    printUsageSummary();
    Leave(ctx);
  });

  if (sessionID_.empty()) {
    console_.Err("\r\nAgent session started\r\n");
  } else {
    console_.Err("\r\nAgent session started (session: " + strings::EscapeControls(sessionID_, false) +
                 ")\r\n");
  }
  CVQL_ASSIGN_OR_RETURN(std::string path, HistoryPath());
  CVQL_ASSIGN_OR_RETURN(lines, OpenLineSource());
  lineedit::LoadedHistory history = ReadHistory(path);
  if (history.left_alone) {
    console_.Err("history not read: " + strings::EscapeControls(history.left_alone->message()) +
                 "; the file is left as it is, and this visit's messages are not saved in it\r\n");
  } else {
    history_path = path;
  }
  lines->SetHistory(history.entries);
  if (term::IsTerminal(STDIN_FILENO)) console_kept = term::KeepFoundMode(STDIN_FILENO).has_value();
  return Converse(ctx, *lines);
}

Status AgentShell::Converse(const Context& ctx, LineSource& lines) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (ctx.Done()) return {};
    if (onActivity_) onActivity_();

    std::vector<std::string> gathered;
    bool interrupted = false;
    Clock::time_point last_interrupt{};
    for (;;) {
      auto line = lines.ReadLine(ctx, gathered.empty() ? "agent> " : "    > ");
      if (!line) {
        const Error& e = line.error();
        if (Is(e, lineedit::ErrInterrupted())) {
          if (!gathered.empty()) {
            gathered.clear();
            interrupted = false;
            continue;
          }
          auto now = Clock::now();
          if (interrupted && now - last_interrupt < std::chrono::seconds(2)) return {};
          console_.Err("\r\n(press Ctrl+C again to exit agent mode)\r\n");
          interrupted = true;
          last_interrupt = now;
          continue;
        }
        if (Is(e, lineedit::ErrEndOfInput()) || ctx.Done()) return {};
        return Unexpected(Wrap(e, "error reading input"));
      }
      interrupted = false;
      if (gathered.empty()) {
        std::string_view t = strings::Trim(*line);
        if (t == "/sql" || t == "/exit" || t == "/quit") return {};
      }
      if (lines.hasBufferedInput()) {
        gathered.push_back(*line);
        continue;
      }
      if (!IsBlank(*line)) gathered.push_back(*line);
      if (!gathered.empty()) break;
    }
    std::string message;
    for (size_t i = 0; i < gathered.size(); ++i) message += (i ? "\n" : "") + gathered[i];
    message = std::string(strings::Trim(message));
    lines.AddHistory(message);

    auto [msg_ctx, cancel] = WithCancel(ctx);
    std::optional<Error> failure;
    bool abort = false;
    {
      // Whichever comes first, a press or the start of the message's POST,
      // decides: a press before it finds nothing to abort (the message is
      // not sent), one after it aborts the message; a later press changes
      // nothing.
      enum Stage { kWaiting, kOpening, kPosting, kNotSent, kAborting };
      std::atomic<Stage> stage{kWaiting};
      InterruptHold hold = HoldInterrupts([this, &stage, cancel] {
        Stage seen = stage.load();
        Stage next;
        do {
          if (seen == kNotSent || seen == kAborting) return;
          next = seen == kPosting ? kAborting : kNotSent;
        } while (!stage.compare_exchange_weak(seen, next));
        if (next == kAborting) {
          console_.Err("\r\n  " + std::string(kCyan) + "[aborting...]" + std::string(kReset) + "\r\n");
        }
        cancel();
      });
      // Not sent before the last abort is answered: it would stop this one too.
      Stage waiting = kWaiting;
      if (abort_.Wait(msg_ctx) && stage.compare_exchange_strong(waiting, kOpening)) {
        failure = sendMessage(msg_ctx, message, [&stage] {
                    Stage opening = kOpening;
                    return stage.compare_exchange_strong(opening, kPosting);
                  }).second;
      }
      cancel();
      hold = InterruptHold();  // waits for a watcher call in progress
      const Stage last = stage;
      abort = last == kAborting;
      // Ended before the POST: by a press, or by the shell's context.
      if (last == kWaiting || last == kNotSent) failure = Wrap(*msg_ctx.Err(), "message not sent");
    }
    if (abort) abortRequest();
    if (!failure) {
      console_.Err("\r\n");
      continue;
    }
    if (ctx.Done()) return {};
    if (const auto* http_error = As<agentHTTPError>(*failure);
        http_error &&
        (http_error->StatusCode == 401 || http_error->StatusCode == 403 || http_error->StatusCode == 404)) {
      console_.Err("\r\n" + strings::EscapeControls(http_error->Message) + "\r\n");
      return {};
    }
    console_.Err("\r\n" + strings::EscapeControls(failure->message()) + "\r\n");
  }
}

}  // namespace cvql::agent
