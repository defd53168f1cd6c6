#include "client/cmd/shell_entry.h"

#if defined(CVQL_HAVE_SQLSHELL) && __has_include("client/lib/sqlshell/shell.h")
#include "client/lib/sqlshell/shell.h"
#define CVQL_SHELL_AVAILABLE 1
#endif

namespace cvql::cmd {

Status RunShell(const Context& ctx, int64_t inactive_timeout_minutes, sql::Conn& conn,
                std::ostream& out, const ShellSession& session) {
  (void)session;
#ifdef CVQL_SHELL_AVAILABLE
  sqlshell::ShellOptions options;
  options.inactive_timeout_minutes = static_cast<int>(inactive_timeout_minutes);
  return sqlshell::SqlShell(ctx, conn, out, options);
#else
  (void)ctx;
  (void)inactive_timeout_minutes;
  (void)conn;
  (void)out;
  return Unexpected(Error("interactive shell is not available in this build: use --command"));
#endif
}

}  // namespace cvql::cmd
