#include "client/lib/sqlshell/shell.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "client/lib/lineedit/line_editor.h"
#include "client/lib/sqlshell/process_input.h"
#include "client/lib/sqlshell/prompt.h"
#include "client/lib/sqlshell/watchdog.h"
#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/terminator.h"
#include "common/ctxkeys/ctxkeys.h"
#include "driver/conn.h"
#include "platform/error/fatal_error.h"
#include "platform/strings/strings.h"
#include "platform/term/term.h"

namespace cvql::sqlshell {
namespace {

constexpr const char* kHistoryFile = ".cvql_history";
constexpr const char* kOrgMessagesQuery = "select messages from corvane.sys.\"organizations\";";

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
// lines were discarded by Ctrl+C.
Result<std::optional<std::string>> GatherStatement(const Context& ctx, lineedit::LineEditor& editor,
                                                   const std::string& prompt) {
  statement::StatementGatherer gatherer;
  std::string current = prompt;
  while (true) {
    Result<std::string> line = editor.ReadLine(ctx, current);
    if (!line) {
      if (Is(line.error(), lineedit::ErrInterrupted())) return std::optional<std::string>();
      return Unexpected(line.error());
    }
    if (gatherer.AddLine(*line)) return std::optional<std::string>(gatherer.text());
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

Status SqlShell(const Context& run_ctx, sql::Conn& conn, std::ostream& out,
                const ShellOptions& options) {
  ctxkeys::Logger logger = ctxkeys::GetLogger(run_ctx, "sqlshell");
  if (!term::IsTerminal(STDOUT_FILENO) || !term::IsTerminal(STDIN_FILENO)) {
    return Unexpected(Error("error: stdin/stdout should be terminal"));
  }
  Result<term::SavedMode> saved = term::SavedMode::Get(STDIN_FILENO);
  if (!saved) return Unexpected(Wrap(saved.error(), "error: stdin/stdout should be terminal"));
  {
    auto raw = term::RawMode::Enter(STDIN_FILENO);
    if (!raw) return Unexpected(Wrap(raw.error(), "error: stdin/stdout should be terminal"));
  }  // put back at once: the line editor manages the mode while it reads

  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<lineedit::LineEditor> editor, lineedit::LineEditor::Open());
  CVQL_ASSIGN_OR_RETURN(std::string history_path, HistoryFilePath(kHistoryFile));
  editor->LoadHistory(history_path);
  if (options.completer) editor->SetCompleter(options.completer(run_ctx, conn));

  auto [shell_ctx, cancel_shell] = WithCancel(run_ctx);
  int minutes = std::clamp(options.inactive_timeout_minutes, 1, 153722867);
  lineedit::LineEditor* editor_ptr = editor.get();
  auto watchdog = std::make_unique<InactivityWatchdog>(
      shell_ctx, std::chrono::minutes(minutes), [&out, editor_ptr, cancel = cancel_shell] {
        out << "\nclient has timed out - please login again\n";
        out.flush();
        editor_ptr->RestoreConsole();
        cancel();
      });

  // Runs on every way out, in this order: ticker, history, editor, console.
  struct CleanUp {
    std::unique_ptr<InactivityWatchdog>& watchdog;
    std::unique_ptr<lineedit::LineEditor>& editor;
    const std::string& history_path;
    const ctxkeys::Logger& logger;
    const term::SavedMode& saved;
    ~CleanUp() {
      watchdog.reset();
      if (auto written = editor->WriteHistory(history_path); !written) {
        logger.Error(written.error(), "error writing history file");
      }
      editor.reset();
      (void)saved.Restore();
    }
  } clean_up{watchdog, editor, history_path, logger, *saved};

  std::optional<apiv2::Uuid> last_org = apiv2::Uuid{};
  while (!shell_ctx.Done()) {
    watchdog->Restart();
    CVQL_ASSIGN_OR_RETURN(apiv2::ResultSetContext session, SessionContext(conn));
    if (session.OrganizationID && session.OrganizationID != last_org) {
      last_org = session.OrganizationID;
      CVQL_ASSIGN_OR_RETURN(std::vector<std::string> messages, getOrgMessages(shell_ctx, conn));
      if (!messages.empty()) {
        for (size_t i = 0; i < messages.size(); ++i) out << (i ? "\n" : "") << messages[i];
        out << "\n\n";
        out.flush();
      }
    }
    Result<std::optional<std::string>> gathered =
        GatherStatement(shell_ctx, *editor, getPrompt(session));
    if (!gathered) {
      const Error& err = gathered.error();
      if (Is(err, lineedit::ErrEndOfInput()) || shell_ctx.Done()) return {};
      return Unexpected(err);
    }
    if (!*gathered) continue;  // discarded by Ctrl+C
    const std::string& text = **gathered;

    if (IsAgentCommand(text)) {
      if (options.agents.empty() || options.agents[0] == nullptr) {
        out << "agent mode not available: missing server configuration\n";
        out.flush();
        continue;
      }
      AgentShell* agent = options.agents[0];
      InactivityWatchdog* dog = watchdog.get();
      agent->SetOnActivity([dog] { dog->Restart(); });
      agent->SetLineEditor(editor.get());
      Status ran = agent->Run(shell_ctx);
      // The visit may have replaced the editor's completion.
      if (options.completer) editor->SetCompleter(options.completer(run_ctx, conn));
      if (!ran) out << ran.error().message() << "\n";
      out.flush();
      continue;
    }

    Result<bool> quit = processInput(shell_ctx, conn, editor.get(), text, out);
    if (!quit) {
      if (HoldsFatalError(quit.error())) return Unexpected(quit.error());
      out << quit.error().message() << "\n";
      out.flush();
      continue;
    }
    if (*quit) return {};
  }
  return {};
}

}  // namespace cvql::sqlshell
