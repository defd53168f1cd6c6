// Tab completion for the interactive shell: the text before the cursor in,
// whole candidate lines out (sorted by bytes, duplicates kept).
//
//   shell::CompletionFunction complete = shell::NewCompleter(ctx, conn);
//   std::vector<std::string> lines = complete(press, "LIST DA");  // "LIST DATABASES", ...
//
// A press declines (offers nothing) at once beyond its bounds, which no real
// statement reaches, and when its context ends (Ctrl+C).
#ifndef CVQL_CLIENT_LIB_SHELL_COMPLETER_H_
#define CVQL_CLIENT_LIB_SHELL_COMPLETER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/sql/sql.h"

namespace cvql::shell {

// `press` ends the press in progress: its lookups and its walks.
using CompletionFunction =
    std::function<std::vector<std::string>(const Context& press, std::string_view before_cursor)>;

// Bounds of one press: the text before the cursor, the tokens the parse
// reads of it, brackets open at once, rules entered at once by a walk, the
// tokens walked by all passes together, and the time spent before lookups.
inline constexpr size_t kTabMaxLineBytes = 256 * 1024;
inline constexpr size_t kTabMaxTokens = 10'000;
inline constexpr size_t kTabMaxNesting = 200;
inline constexpr size_t kTabMaxRuleDepth = 1'000;
inline constexpr size_t kTabMaxWalkedTokens = 2 * kTabMaxTokens;
inline constexpr std::chrono::milliseconds kTabMaxWork{500};

// Catalogue lookups run on `conn` under `ctx` and the press; the connection
// must outlive the function. Fits the shell's completer factory.
// `max_work` bounds the parse and each walk of a press.
CompletionFunction NewCompleter(const Context& ctx, sql::Conn& conn,
                                std::chrono::milliseconds max_work = kTabMaxWork);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_COMPLETER_H_
