// Agent mode: a conversation with the service's AI agent. "/agent" in the
// shell enters it; it starts an agent session, reads messages at its own
// prompt, streams each answer in over server-sent events, and on leaving
// prints the token usage and stops the session.
//
//   agent::AgentOptions o{.server = server, .auth_client = login, .insecure = insecure};
//   agent::AgentShell agent(std::move(o));
//   ShellOptions shell_options{.agents = {&agent}};
#ifndef CVQL_CLIENT_LIB_AGENT_AGENT_H_
#define CVQL_CLIENT_LIB_AGENT_AGENT_H_

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/lib/agent/pending_request.h"
#include "client/lib/sqlshell/shell.h"
#include "driver/auth.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"

namespace cvql::lineedit {
class LineEditor;
}

namespace cvql::agent {

inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReset = "\x1b[0m";

// An answer of the agent API with a status it does not accept.
struct agentHTTPError {
  int StatusCode = 0;
  std::string Message;
};
Error MakeAgentHTTPError(int status, std::string message);

// The error text of an error body: `error`, else `message`, else the
// trimmed body, else "unknown error".
std::string parseHTTPErrorBody(std::string_view body);

// The server address without trailing "/" and then without one final "/v2".
std::string baseURL(std::string_view server);

struct tokenUsage {
  int64_t input = 0, output = 0, reasoning = 0, cacheRead = 0, cacheWrite = 0;
  double cost = 0;
  int64_t messages = 0;
};

// Standard output and error of agent mode, writable from several threads.
// Every line feed goes out as CR LF, whoever wrote the text (a server's
// error, an answer, a status line): the console may be raw, where a bare
// line feed only moves down.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_{out}, err_{err} {}
  void Out(std::string_view text);
  void Err(std::string_view text);

 private:
  struct Stream {
    std::ostream& to;
    bool after_cr = false;  // the last byte written was a CR
  };
  static void Write(Stream& stream, std::string_view text);

  std::mutex mu_;
  Stream out_;
  Stream err_;
};

// What one message's event stream has taught so far.
struct streamState {
  std::map<std::string, std::string> partTypes;
  std::map<std::string, nlohmann::json> toolInputs;
  std::string answer;
  bool reasoningOpen = false;
};

// Counters that the stream adds finished assistant messages to.
struct UsageBook {
  tokenUsage usage;
  std::set<std::string> seenMsgIDs;
};

// Reads events until the session goes idle (true) or the stream ends, fails,
// holds a line over 1 MiB, or `ctx` ends (false).
bool readSSEEvents(const Context& ctx, http::Body& stream, streamState& state, UsageBook& book,
                   Console& console);

// ": <statement>" for a call of the SQL tool, else "".
std::string toolCallDetail(std::string_view tool, const nlohmann::json* input);

// The line reader of agent mode; the line editor in the program.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Fails with lineedit::ErrInterrupted(), ErrEndOfInput() or the context's error.
  virtual Result<std::string> ReadLine(const Context& ctx, std::string_view prompt) = 0;
  // Input received but not read yet (a paste in progress).
  virtual bool hasBufferedInput() = 0;
  virtual void AddHistory(std::string_view entry) = 0;
  virtual std::vector<std::string> History() = 0;
  virtual void SetHistory(const std::vector<std::string>& entries) = 0;
};

struct AgentOptions {
  std::string server;
  // Null: `static_token` is sent.
  std::shared_ptr<driver::AuthClient> auth_client;
  std::string static_token;
  bool insecure = false;
  std::string session_id;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // Where messages are read; default: the shell's line editor when one was
  // lent (SetLineEditor), else a line editor of its own.
  std::function<Result<std::unique_ptr<LineSource>>()> line_source;
  // Transport of agent mode's own client; default: HTTP/1.1 only, proxy
  // from the environment, 10 idle connections, `insecure` honoured.
  std::shared_ptr<http::Transport> transport;
  std::chrono::milliseconds status_every{2000};
  std::chrono::milliseconds ready_timeout{90000};
  std::chrono::milliseconds reconnect_delay{500};
  std::chrono::milliseconds abort_timeout{5000};
  std::chrono::milliseconds stop_timeout{5000};
};

class AgentShell : public sqlshell::AgentShell {
 public:
  explicit AgentShell(AgentOptions options);
  ~AgentShell() override;

  void SetOnActivity(std::function<void()> on_activity) override;
  // Runs agent mode until the user leaves; fails only when the session
  // cannot be started (Ctrl+C while it starts included) or input cannot
  // be read.
  Status Run(const Context& ctx) override;

  // Lends the shell's line editor (one editor per process); agent mode
  // swaps its own history in and back out.
  void SetLineEditor(lineedit::LineEditor* editor) override { shared_editor_ = editor; }

  const std::string& sessionID() const { return sessionID_; }

  // The steps of a visit, exposed for tests. A start that fails after its
  // answer named a session stops that session (stopSession).
  Status startSession(const Context& ctx);
  Result<std::string> pollStatus(const Context& ctx);
  // Each sends its request on a thread of its own, its token had there
  // too, within the request's time-out (the stop's with `ctx`'s values but
  // not its cancellation): the prompt never waits for them. The next start
  // waits for both, the next message for the abort.
  void stopSession(const Context& ctx);
  void abortRequest();
  // `posting`, when set, is asked once the token is had, just before the
  // message goes out; false: it is not posted.
  Status sendMessageAsync(const Context& ctx, const std::string& message,
                          const std::function<bool()>& posting = nullptr);
  // The answer text, with the error that ended the message when it failed
  // or was cut short. `posting` as for sendMessageAsync.
  std::pair<std::string, std::optional<Error>> sendMessage(const Context& ctx, const std::string& message,
                                                           const std::function<bool()>& posting = nullptr);
  Result<http::Response> openSSE(const Context& ctx);
  void printUsageSummary();
  const tokenUsage& usage() const { return book_.usage; }

 private:
  // A request beside the prompt renews a login only where the user need
  // not be asked: the prompt is back by then.
  enum class Asking { kMayAskUser, kNeverAsk };
  Result<driver::TokenInfo> getToken(const Context& ctx, Asking asking = Asking::kMayAskUser);
  // Sends the request with `token`, the login's; see session.cpp.
  Result<http::Response> sendAuthorized(const Context& ctx, http::Request req,
                                        const driver::TokenInfo& token);
  // The request to `path` and the token that sendAuthorized puts on it.
  Result<std::pair<http::Request, driver::TokenInfo>> newRequest(const Context& ctx, std::string_view method,
                                                                 std::string_view path,
                                                                 std::optional<std::string> body,
                                                                 Asking asking = Asking::kMayAskUser);
  Result<http::Response> doRequest(const Context& ctx, std::string_view method, std::string_view path,
                                   std::optional<std::string> body);
  // What makes and sends a request beside the prompt under `bounded`'s
  // context, which it cancels when done; a token that only the user could
  // give drops it without a word.
  std::function<void()> requestBeside(std::pair<Context, CancelFunc> bounded, std::string method,
                                      std::string path);
  // startSession once the last visit's requests are done, any of it ended by Ctrl+C.
  Status StartVisit(const Context& ctx);
  // Stops the session beside the abort on its way; Ctrl+C leaves both to go on.
  void Leave(const Context& ctx);
  Result<std::unique_ptr<LineSource>> OpenLineSource();
  Status Converse(const Context& ctx, LineSource& lines);

  AgentOptions options_;
  std::string server_;
  std::shared_ptr<driver::AuthClient> authClient_;  // null: staticToken_ is sent
  std::string staticToken_;
  std::shared_ptr<http::Client> httpClient_;
  std::string sessionID_;
  std::function<void()> onActivity_;
  UsageBook book_;
  Console console_;
  lineedit::LineEditor* shared_editor_ = nullptr;
  // May outlive a visit, when a Ctrl+C ended the wait for them.
  PendingRequest abort_;
  PendingRequest stop_;
};

}  // namespace cvql::agent

#endif  // CVQL_CLIENT_LIB_AGENT_AGENT_H_
