#include "client/lib/sqlshell/shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

#include "client/lib/lineedit/history_file.h"
#include "client/lib/lineedit/line_editor.h"
#include "client/lib/sqlshell/error_line.h"
#include "client/lib/sqlshell/process_input.h"
#include "client/lib/sqlshell/prompt.h"
#include "client/lib/sqlshell/watchdog.h"
#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/terminator.h"
#include "common/ctxkeys/ctxkeys.h"
#include "driver/conn.h"
#include "platform/error/fatal_error.h"
#include "platform/interrupt/interrupt.h"
#include "platform/saturate/saturate.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"
#include "platform/term/console.h"
#include "platform/term/term.h"

namespace cvql::sqlshell {
namespace {

constexpr const char* kHistoryFile = ".cvql_history";
constexpr const char* kOrgMessagesQuery = "select messages from corvane.sys.\"organizations\";";

std::string HistoryLeftAloneLine(const Error& why) {
  return "history not read: " + ErrorLine(why) +
         "; the file is left as it is, and this session's statements are not saved in it";
}

bool IsAgentCommand(std::string_view text) {
  std::string_view t = strings::Trim(text);
  return t == "/agent" || t.starts_with("/agent ");
}

Result<apiv2::ResultSetContext> SessionContext(sql::Conn& conn) {
  apiv2::ResultSetContext session;
  CVQL_RETURN_IF_ERROR(conn.RawAs<driver::Conn>([&](driver::Conn& c) -> Status {
    session = c.GetContext();
    return {};
  }));
  return session;
}

// Reads lines until one statement is complete. Gives nullopt when the
// lines were discarded by Ctrl+C. What the last line held after the
// statement is named before the statement runs, so that no one takes it
// for run.
Result<std::optional<std::string>> GatherStatement(const Context& ctx, lineedit::LineEditor& editor,
                                                   const std::string& prompt, std::ostream& out) {
  statement::StatementGatherer gatherer;
  std::string current = prompt;
  while (true) {
    Result<std::string> line = editor.ReadLine(ctx, current);
    if (!line) {
      if (Is(line.error(), lineedit::ErrInterrupted())) return std::optional<std::string>();
      return Unexpected(line.error());
    }
    if (gatherer.AddLine(*line)) {
      if (!gatherer.dropped().empty()) {
        out << NotRunLine(gatherer.dropped()) << "\n";
        out.flush();
      }
      return std::optional<std::string>(gatherer.text());
    }
    current = kContinuationPrompt;
  }
}

}  // namespace

Result<std::string> HistoryFilePath(std::string_view file_name) {
  const char* home = std::getenv("CV_HOME");
  if (home == nullptr || *home == '\0') home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Unexpected(Error("$HOME is not defined"));
  return std::string(home) + "/" + std::string(file_name);
}

Result<std::vector<std::string>> getOrgMessages(const Context& ctx, sql::Conn& conn) {
  CVQL_ASSIGN_OR_RETURN(sql::Rows rows, conn.Query(ctx, kOrgMessagesQuery));
  std::optional<std::string> text;
  if (rows.Next()) {
    const auto& values = rows.Values();
    if (values.size() != 1) {
      return Unexpected(Errorf("organization messages: expected 1 column, got {}", values.size()));
    }
    if (const auto* s = std::get_if<std::string>(&values[0])) {
      text = *s;
    } else if (!sql::IsNull(values[0])) {
      return Unexpected(Error("organization messages: the messages column is not text"));
    }
  } else if (auto err = rows.Err()) {
    return Unexpected(*err);
  }
  CVQL_RETURN_IF_ERROR(rows.Close());
  return ParseOrgMessages(text);
}

namespace {

constexpr const char* kTimedOut = "\nclient has timed out - please login again\n";

// Checks that the shell runs on a console and that raw mode can be had;
// keeps the console mode found, which every way out puts back.
Status CheckConsole() {
  if (!term::IsTerminal(STDOUT_FILENO) || !term::IsTerminal(STDIN_FILENO)) {
    return Unexpected(Error("error: stdin/stdout should be terminal"));
  }
  if (auto kept = term::KeepFoundMode(STDIN_FILENO); !kept) {
    return Unexpected(Wrap(kept.error(), "error: stdin/stdout should be terminal"));
  }
  auto raw = term::RawMode::Enter(STDIN_FILENO);
  if (!raw) return Unexpected(Wrap(raw.error(), "error: stdin/stdout should be terminal"));
  return {};  // raw mode put back at once: the line editor manages it while it reads
}

// One run of the shell: everything between start and clean-up. Only the
// input thread prints: the watchdog's thread just cancels and leaves the
// time-out line and the console reset to this one.
class ShellRun {
 public:
  ShellRun(const Context& run_ctx, sql::Conn& conn, std::ostream& out, const ShellOptions& options,
           lineedit::LineEditor& editor)
      : run_ctx_(run_ctx), conn_(conn), out_(out), options_(options), editor_(editor) {}

  // Starts the ticker and the watchdog over a new shell context.
  void StartWatchdog() {
    auto [ctx, cancel] = WithCancel(run_ctx_);
    shell_ctx_ = ctx;
    // Below a minute counts as one; past the clock's range, never.
    auto interval =
        saturate::Of(std::chrono::minutes(std::max<int64_t>(options_.inactive_timeout_minutes, 1)));
    watchdog_ = std::make_unique<InactivityWatchdog>(shell_ctx_, interval, [this, cancel = cancel] {
      timed_out_ = true;
      cancel();
    });
  }

  // Stops the ticker; then, if it fired, tells the user (unless told
  // already) and puts the console back.
  void StopWatchdog() {
    watchdog_.reset();
    if (!timed_out_) return;
    TellTimedOut();
    editor_.RestoreConsole();
  }

  Status Loop() {
    while (!shell_ctx_.Done()) {
      watchdog_->Restart();
      CVQL_ASSIGN_OR_RETURN(apiv2::ResultSetContext session, SessionContext(conn_));
      CVQL_RETURN_IF_ERROR(PrintOrgMessagesOnChange(session));
      prompted_ = true;
      Result<std::optional<std::string>> gathered =
          GatherStatement(shell_ctx_, editor_, getPrompt(session), out_);
      if (!gathered) {
        if (Is(gathered.error(), lineedit::ErrEndOfInput()) || shell_ctx_.Done()) return {};
        return Unexpected(gathered.error());
      }
      if (!*gathered) continue;  // discarded by Ctrl+C
      if (IsAgentCommand(**gathered)) {
        VisitAgent();
        continue;
      }
      CVQL_ASSIGN_OR_RETURN(bool quit, RunStatement(**gathered));
      if (quit) return {};
    }
    return {};
  }

 private:
  // The time-out line, once, as soon as this thread may print it: before
  // the error of what the time-out cut short.
  void TellTimedOut() {
    if (!timed_out_ || told_timed_out_) return;
    told_timed_out_ = true;
    out_ << kTimedOut;
    out_.flush();
  }

  Status PrintOrgMessagesOnChange(const apiv2::ResultSetContext& session) {
    if (!session.OrganizationID || session.OrganizationID == last_org_) return {};
    last_org_ = session.OrganizationID;
    auto [ctx, cancel] = WithCancel(shell_ctx_);
    std::atomic<bool> interrupted = false;
    Result<std::vector<std::string>> read;
    {
      auto stop = [&interrupted, cancel] {
        interrupted = true;
        cancel();
      };
      InterruptHold hold = HoldInterrupts(stop);
      // One pressed since the editor opened or the last statement ended.
      if (editor_.TakeInterrupt()) stop();
      read = getOrgMessages(ctx, conn_);
    }
    // Without its first messages the shell cannot start: a Ctrl+C before the
    // first prompt ends the program, as it does anywhere else in start-up.
    // Later it ends the read as it ends a statement, and the shell goes on;
    // the messages are not asked for again, or a silent service would hold
    // every prompt.
    if (interrupted) {
      if (!prompted_) return Unexpected(ErrEndedByInterrupt());
      out_ << "\n";  // past the "^C" that the console echoed
      if (!read) {
        out_ << "organization messages not read: " << ErrorLine(read.error()) << "\n";
        out_.flush();
        return {};
      }
    }
    CVQL_ASSIGN_OR_RETURN(std::vector<std::string> messages, std::move(read));
    if (messages.empty()) {
      out_.flush();
      return {};
    }
    for (size_t i = 0; i < messages.size(); ++i)
      out_ << (i ? "\n" : "") << strings::EscapeControls(messages[i]);
    out_ << "\n\n";
    out_.flush();
    return {};
  }

  void VisitAgent() {
    if (options_.agents.empty() || options_.agents[0] == nullptr) {
      out_ << "agent mode not available: missing server configuration\n";
      out_.flush();
      return;
    }
    AgentShell* agent = options_.agents[0];
    InactivityWatchdog* dog = watchdog_.get();
    agent->SetOnActivity([dog] { dog->Restart(); });
    agent->SetLineEditor(&editor_);
    Status ran = agent->Run(shell_ctx_);
    // The visit may have replaced the editor's completion.
    if (options_.completer) editor_.SetCompleter(options_.completer(run_ctx_, conn_));
    if (!ran) {
      TellTimedOut();
      out_ << ErrorLine(ran.error()) << "\n";
    }
    out_.flush();
  }

  // Gives true for a quit word; an error here ends the shell.
  Result<bool> RunStatement(const std::string& text) {
    Result<bool> quit = processInput(shell_ctx_, conn_, &editor_, text, out_);
    if (quit) return *quit;
    if (HoldsFatalError(quit.error())) return Unexpected(quit.error());
    TellTimedOut();
    out_ << ErrorLine(quit.error()) << "\n";
    out_.flush();
    return false;
  }

  const Context& run_ctx_;
  sql::Conn& conn_;
  std::ostream& out_;
  const ShellOptions& options_;
  lineedit::LineEditor& editor_;
  Context shell_ctx_ = run_ctx_;
  std::unique_ptr<InactivityWatchdog> watchdog_;
  std::atomic<bool> timed_out_ = false;
  bool told_timed_out_ = false;
  bool prompted_ = false;  // once the first prompt is due
  std::optional<apiv2::Uuid> last_org_ = apiv2::Uuid{};
};

}  // namespace

Status SqlShell(const Context& run_ctx, sql::Conn& conn, std::ostream& out, const ShellOptions& options) {
  ctxkeys::Logger logger = ctxkeys::GetLogger(run_ctx, "sqlshell");
  CVQL_RETURN_IF_ERROR(CheckConsole());
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<lineedit::LineEditor> editor, lineedit::LineEditor::Open());
  CVQL_ASSIGN_OR_RETURN(std::string history_path, HistoryFilePath(kHistoryFile));
  lineedit::LoadedHistory history = lineedit::LoadHistoryFile(history_path);
  editor->SetHistory(history.entries);
  if (history.left_alone) {
    out << HistoryLeftAloneLine(*history.left_alone) << "\n";
    out.flush();
  }
  if (options.completer) editor->SetCompleter(options.completer(run_ctx, conn));

  ShellRun run(run_ctx, conn, out, options, *editor);
  run.StartWatchdog();
  // Runs on every way out, in this order: ticker, history, editor, console.
  struct CleanUp {
    ShellRun& run;
    std::unique_ptr<lineedit::LineEditor>& editor;
    const std::string& history_path;
    bool save_history;
    const ctxkeys::Logger& logger;
    ~CleanUp() {
      run.StopWatchdog();
      if (!save_history) {
        // Only the user may replace a history that could not be read.
      } else if (auto written = lineedit::WriteHistoryFile(history_path, editor->History()); !written) {
        logger.Error(written.error(), "error writing history file");
      }
      editor.reset();
      term::RestoreFoundMode();
    }
  } clean_up{run, editor, history_path, !history.left_alone, logger};
  return run.Loop();
}

}  // namespace cvql::sqlshell
