// The seam between start-up and the interactive shell: start-up builds the
// session and calls RunShell, which hands over to the shell.
#ifndef CVQL_CLIENT_CMD_SHELL_ENTRY_H_
#define CVQL_CLIENT_CMD_SHELL_ENTRY_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "driver/auth.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/sql/sql.h"

namespace cvql::cmd {

// What agent mode needs of start-up.
struct ShellSession {
  std::string server;
  // A login client of its own; none when an API token was given.
  std::shared_ptr<driver::AuthClient> auth_client;
  std::string static_token;
  // Agent mode builds its own HTTP client; certificate checks as --insecure says.
  bool insecure = false;
  std::string session_id;
};

Status RunShell(const Context& ctx, int64_t inactive_timeout_minutes, sql::Conn& conn, std::ostream& out,
                const ShellSession& session);

}  // namespace cvql::cmd

#endif  // CVQL_CLIENT_CMD_SHELL_ENTRY_H_
