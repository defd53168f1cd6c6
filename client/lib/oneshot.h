// One-shot mode: the statements of the `command` option, each printed as
// one JSON line or one YAML document.
#ifndef CVQL_CLIENT_LIB_ONESHOT_H_
#define CVQL_CLIENT_LIB_ONESHOT_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace cvql::client {

// The statements of a command text: cut after every ";" that ends a
// statement (not inside quotes or comments), trimmed, empty pieces dropped,
// and the pieces of an application block joined into one.
struct OneShotPlan {
  std::vector<std::string> statements;
  // An application block was opened and never closed.
  bool unclosed_block = false;
};
OneShotPlan OneShotStatements(std::string_view command);

// The error of a command whose application block is never closed.
inline constexpr std::string_view kUnclosedBlock =
    "application block is not closed: END APPLICATION and \";\" are missing";

struct OneShotOptions {
  std::string output = "human";
  int64_t limit = -1;  // -1: every row; 0 or below -1: none
};

// Runs every statement in turn and prints its rows; the first failure ends
// the run. Attachment files and rows stay open until `state` is destroyed.
class OneShot {
 public:
  // Failures are returned, not printed: `err` is not written to.
  OneShot(sql::Conn& conn, std::ostream& out, std::ostream& /*err*/) : conn_(conn), out_(out) {}
  ~OneShot();
  Status Run(const Context& ctx, std::string_view command, const OneShotOptions& options);

 private:
  Status RunStatement(const Context& ctx, const std::string& statement, const OneShotOptions& options);

  sql::Conn& conn_;
  std::ostream& out_;
  std::vector<std::function<void()>> closers_;
  std::vector<sql::Rows> rows_;
};

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_ONESHOT_H_
