// Pieces of statement execution that start-up and one-shot mode share:
// attaching the "@" files that a statement names, and setting the starting
// organisation.
#ifndef CVQL_CLIENT_LIB_SESSION_H_
#define CVQL_CLIENT_LIB_SESSION_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"
#include "platform/strings/strings.h"

namespace cvql::client {

struct PreparedContext {
  Context ctx;
  // Closes the attachment files; safe to call more than once.
  std::function<void()> close;
};

// Opens the files named by the statement's "@" references (at most five,
// each once) and attaches each as "@<path>". A file that cannot be opened
// closes the others and fails; without references `ctx` comes back as is.
Result<PreparedContext> PrepareContext(const Context& ctx, std::string_view statement);

// A UUID in one of these forms: canonical (any case), 32 hex digits, the
// canonical 36 characters with one character on each side, or "urn:uuid:"
// before the canonical form.
// Gives the canonical lower-case text.
std::optional<std::string> ParseUUID(std::string_view text);

// "name" with every double quote doubled.
using strings::QuoteIdentifier;

// A UUID goes straight into the session context; another name is selected
// with USE ORGANIZATION; without one and with `list_orgs`, LIST
// ORGANIZATIONS gives the user's default organisation.
Status InitResultSetContext(const Context& ctx, sql::Conn& conn, std::string_view org, bool list_orgs);

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_SESSION_H_
