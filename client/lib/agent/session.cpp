/*
 * Talks to the agent service over HTTP. A session is started, then polled until its phase is
 * Running, and stopped on failure. Each message first opens the server-sent event stream, then
 * posts the text, and reads events until the agent is idle, reopening the stream a bounded number
 * of times. Tokens come from the auth client or a fixed token, with one retry after a refused,
 * renewable one. Stop and abort requests are built here and handed to stop_ and abort_ to run on
 * their own thread. Console writes turn bare newlines into CRLF under one mutex.
 */
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "client/lib/agent/agent.h"
#include "platform/json/json.h"
#include "platform/saturate/saturate.h"
#include "platform/strings/strings.h"

namespace cvql::agent {
namespace {

// Longer answers are cut short by ReadLimited rather than read whole; 1u << 20 is 1,048,576 bytes.
constexpr size_t kMaxAnswerBody = 1u << 20;
// Counts reopenings after the first connection, so a message's stream can be opened up to six
// times in all.
constexpr int kMaxReconnections = 5;

// Up to `limit` bytes; a read failure keeps what came before it.
std::string ReadLimited(http::Body& body, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // Each read asks for no more than what is left under the limit, so out never passes it; a
    // limit of 20000 gives a read of 16384, then one of at most 3616.
    auto n = body.Read(std::span<char>(buf, std::min(sizeof(buf), limit - out.size())));
    // A failed read and the end of the body (0 bytes) both stop the loop and keep what was
    // gathered.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// The text shown so far is all there is: the line after it says so.
Error AnswerIncomplete() {
  return Error("answer incomplete: the event stream ended before the agent finished");
}

Result<nlohmann::json> ParseObject(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, json::Parse(body));
  if (!j.is_object()) return Unexpected(Errorf("json: cannot read {} as object", json::KindName(j)));
  return j;
}

}  // namespace

Error MakeAgentHTTPError(int status, std::string message) {
  std::string text = message;
  return Error::WithDetail(agentHTTPError{status, std::move(message)}, std::move(text));
}

std::string parseHTTPErrorBody(std::string_view body) {
  if (auto j = ParseObject(body)) {
    std::string error, message;
    // Both fields must read as text before either is used. error wins over message; when neither
    // gives a non-empty text, the trimmed raw body is used, else a fixed phrase.
    if (json::ReadText(*j, "error", error) && json::ReadText(*j, "message", message)) {
      if (!error.empty()) return error;
      if (!message.empty()) return message;
    }
  }
  if (std::string t(strings::Trim(body)); !t.empty()) return t;
  return "unknown error";
}

std::string baseURL(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  if (server.ends_with("/v2")) server.remove_suffix(3);
  return std::string(server);
}

void Console::Write(Stream& stream, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // after_cr lives in the stream, so a \r ending one call still counts for a \n that starts the
    // next; "a\r\nb" is left as it is.
    if (c == '\n' && !stream.after_cr) out += '\r';
    out += c;
    stream.after_cr = c == '\r';
  }
  stream.to << out << std::flush;
}

void Console::Out(std::string_view text) {
  // Out and Err share one mutex, so writes from different threads do not interleave within a call.
  std::lock_guard lock(mu_);
  Write(out_, text);
}

void Console::Err(std::string_view text) {
  std::lock_guard lock(mu_);
  Write(err_, text);
}

AgentShell::AgentShell(AgentOptions options)
    : options_(std::move(options)),
      server_(options_.server),
      authClient_(options_.auth_client),
      staticToken_(options_.static_token),
      sessionID_(options_.session_id),
      console_(*options_.out, *options_.err) {
  std::shared_ptr<http::Transport> transport = options_.transport;
  // A transport from the options is used as given; otherwise one is built for HTTP/1.1 only,
  // taking its proxy from the environment.
  if (!transport) {
    http::TransportOptions t;
    t.insecure_skip_verify = options_.insecure;
    t.http1_only = true;
    t.max_idle_conns = 10;
    t.proxy_from_environment = true;
    transport = std::make_shared<http::HttpTransport>(t);
  }
  httpClient_ = std::make_shared<http::Client>(std::move(transport));
}

AgentShell::~AgentShell() = default;

void AgentShell::SetOnActivity(std::function<void()> on_activity) { onActivity_ = std::move(on_activity); }

Result<driver::TokenInfo> AgentShell::getToken(const Context& ctx, Asking asking) {
  // Without an auth client the fixed token is used each time, and asking has no effect.
  if (!authClient_) return driver::TokenInfo{.AccessToken = staticToken_};
  return asking == Asking::kNeverAsk ? authClient_->LoginUnattended(ctx) : authClient_->Login(ctx);
}

// A 401 to a token of a login that can be renewed marks it expired; the
// request, which the service did not carry out, goes once more with the
// token the next login gives. A second refusal is the answer.
Result<http::Response> AgentShell::sendAuthorized(const Context& ctx, http::Request req,
                                                  const driver::TokenInfo& token) {
  std::optional<http::Request> again;
  // The retry needs the request again after it is moved into Do, so a copy is kept, and only when
  // a renewable login exists.
  if (authClient_) again = req;
  req.header.Set("Authorization", "Bearer " + token.AccessToken);
  auto resp = httpClient_->Do(std::move(req));
  // The response is returned as it is when the send failed, the status is not 401, there is no
  // auth client, or Expire does not mark the token expired.
  if (!resp || resp->status_code != 401 || !again || !authClient_->Expire(ctx, token)) return resp;
  resp->body.Close();
  auto renewed = getToken(ctx);
  if (!renewed) return Unexpected(Wrap(renewed.error(), "error obtaining token"));
  again->header.Set("Authorization", "Bearer " + renewed->AccessToken);
  return httpClient_->Do(std::move(*again));
}

Result<std::pair<http::Request, driver::TokenInfo>> AgentShell::newRequest(const Context& ctx,
                                                                           std::string_view method,
                                                                           std::string_view path,
                                                                           std::optional<std::string> body,
                                                                           Asking asking) {
  auto token = getToken(ctx, asking);
  if (!token) return Unexpected(Wrap(token.error(), "error obtaining token"));
  // A missing body is sent as an empty string; only a present body gets the JSON content type.
  auto req = http::NewRequest(ctx, method, baseURL(server_) + std::string(path), body.value_or(""));
  if (!req) return Unexpected(Wrap(req.error(), "error creating request"));
  if (body) req->header.Set("Content-Type", "application/json");
  return std::pair{std::move(*req), std::move(*token)};
}

Result<http::Response> AgentShell::doRequest(const Context& ctx, std::string_view method,
                                             std::string_view path, std::optional<std::string> body) {
  CVQL_ASSIGN_OR_RETURN(auto made, newRequest(ctx, method, path, std::move(body)));
  return sendAuthorized(ctx, std::move(made.first), made.second);
}

Status AgentShell::startSession(const Context& ctx) {
  auto resp = doRequest(ctx, "POST", "/agent/v2/start", std::nullopt);
  if (!resp) return Unexpected(Wrap(resp.error(), "error starting agent session"));
  std::string body = ReadLimited(resp->body, kMaxAnswerBody);
  resp->body.Close();
  // Both 200 and 202 count as started; any other status carries its code in the error.
  if (resp->status_code != 200 && resp->status_code != 202) {
    return Unexpected(MakeAgentHTTPError(resp->status_code, parseHTTPErrorBody(body)));
  }
  std::string id, status;
  if (auto j = ParseObject(body)) {
    // Either field missing clears both, so a half-read answer is treated like one with no id and
    // no status.
    if (!json::ReadText(*j, "session_id", id) || !json::ReadText(*j, "status", status)) {
      id.clear();
      status.clear();
    }
  }
  // An empty id keeps the id given in the options, which the banner then shows.
  if (!id.empty()) sessionID_ = id;
  if (status == "Running") return {};

  // A session that the answer named stays on the user's account unless
  // stopped, a failed one too: it may still hold what it was given.
  auto give_up = [&](Error e) -> Status {
    if (!id.empty()) stopSession(ctx);
    return Unexpected(std::move(e));
  };
  console_.Err("\r\nStarting agent session...");
  // Deadline and ticks count from the same start; with status_every 1s and ready_timeout 30s,
  // polls run at 1s through 29s, and the wake at 30s gives up.
  const auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
  auto next_tick = std::chrono::steady_clock::now() + options_.status_every;
  for (;;) {
    auto wake = std::min(next_tick, deadline);
    // A false Wait means ctx ended; give_up then stops any session the answer named.
    if (!ctx.Wait(wake - std::chrono::steady_clock::now())) return give_up(*ctx.Err());
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(Error("timed out waiting for agent session to become ready"));
    }
    // The tick moves in fixed steps from its start, so a slow poll does not push later ones back.
    next_tick += options_.status_every;
    auto phase = pollStatus(ctx);
    // A failed poll is passed over and tried again at the next tick; only the deadline or ctx ends
    // the loop.
    if (!phase) continue;
    if (*phase == "Failed") return give_up(Error("agent session failed to start"));
    if (*phase == "Running") {
      console_.Err(" ready\r\n");
      return {};
    }
    console_.Err(".");
  }
}

Result<std::string> AgentShell::pollStatus(const Context& ctx) {
  CVQL_ASSIGN_OR_RETURN(http::Response resp, doRequest(ctx, "GET", "/agent/v2/status", std::nullopt));
  std::string body = ReadLimited(resp.body, kMaxAnswerBody);
  resp.body.Close();
  if (resp.status_code != 200) return Unexpected(Errorf("status check failed: {}", parseHTTPErrorBody(body)));
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(body));
  std::string phase;
  CVQL_RETURN_IF_ERROR(json::ReadText(j, "phase", phase));
  return phase;
}

void AgentShell::stopSession(const Context& ctx) {
  // The stop gets stop_timeout of its own from a context without ctx's cancellation, so a
  // cancelled ctx does not cut it short.
  stop_.Start(
      requestBeside(WithTimeout(ctx.WithoutCancel(), options_.stop_timeout), "DELETE", "/agent/v2/stop"));
}

void AgentShell::abortRequest() {
  // The abort is bounded by abort_timeout alone, apart from the message's context, which is
  // already cancelled when this runs.
  abort_.Start(
      requestBeside(WithTimeout(Context::Background(), options_.abort_timeout), "POST", "/agent/v2/abort"));
}

// Runs on the request's own thread: the members it uses are set before it
// and the thread is joined before they go.
std::function<void()> AgentShell::requestBeside(std::pair<Context, CancelFunc> bounded, std::string method,
                                                std::string path) {
  return [this, bounded = std::move(bounded), method = std::move(method), path = std::move(path)] {
    const auto& [ctx, cancel] = bounded;
    // kNeverAsk takes an unattended login, so no prompt is raised from this thread.
    if (auto made = newRequest(ctx, method, path, std::nullopt, Asking::kNeverAsk)) {
      auto& [req, token] = *made;
      req.header.Set("Authorization", "Bearer " + token.AccessToken);
      // A refusal is the answer: a second login is not worth this short bound.
      if (auto resp = httpClient_->Do(std::move(req))) resp->body.Close();
    }
    // The timeout's cancel runs whether or not a request was made.
    cancel();
  };
}

Status AgentShell::sendMessageAsync(const Context& ctx, const std::string& message,
                                    const std::function<bool()>& posting) {
  std::string body;
  try {
    // dump throws on text that is not valid UTF-8, which is reported as a marshalling error.
    body = nlohmann::json{{"text", message}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Wrap(Error(e.what()), "error marshalling message"));
  }
  auto made = newRequest(ctx, "POST", "/agent/v2/message/async", std::move(body));
  if (!made) return Unexpected(Wrap(made.error(), "error sending message"));
  // posting is the caller's last chance to refuse. In Converse it moves the stage from opening to
  // posting, and false means a Ctrl+C came first, so nothing is posted.
  if (posting && !posting()) return Unexpected(Wrap(ctx.Err().value_or(ErrCanceled()), "message not sent"));
  auto resp = sendAuthorized(ctx, std::move(made->first), made->second);
  if (!resp) return Unexpected(Wrap(resp.error(), "error sending message"));
  std::string answer = ReadLimited(resp->body, kMaxAnswerBody);
  resp->body.Close();
  // 200 and 204 are both accepted; the answer is read only for an error text.
  if (resp->status_code == 200 || resp->status_code == 204) return {};
  return Unexpected(MakeAgentHTTPError(resp->status_code, parseHTTPErrorBody(answer)));
}

Result<http::Response> AgentShell::openSSE(const Context& ctx) {
  auto token = getToken(ctx);
  if (!token) return Unexpected(Wrap(token.error(), "error obtaining token for SSE"));
  // Built here rather than by newRequest, so there is no body or content type, and the Accept
  // header asks for an event stream.
  auto req = http::NewRequest(ctx, "GET", baseURL(server_) + "/agent/v2/event");
  if (!req) return Unexpected(Wrap(req.error(), "error creating SSE request"));
  req->header.Set("Accept", "text/event-stream");
  auto resp = sendAuthorized(ctx, std::move(*req), *token);
  if (!resp) return Unexpected(Wrap(resp.error(), "error connecting to SSE"));
  if (resp->status_code == 200) return resp;
  // Only an error text is wanted from a refused stream, so it is bounded at 64 KiB.
  std::string body = ReadLimited(resp->body, 65536);
  resp->body.Close();
  return Unexpected(MakeAgentHTTPError(resp->status_code, parseHTTPErrorBody(body)));
}

std::pair<std::string, std::optional<Error>> AgentShell::sendMessage(const Context& ctx,
                                                                     const std::string& message,
                                                                     const std::function<bool()>& posting) {
  // The event stream is opened first, so it is already connected when the message is posted; a
  // failed post closes it.
  auto stream = openSSE(ctx);
  if (!stream) return {"", Wrap(stream.error(), "failed to connect event stream")};
  if (auto sent = sendMessageAsync(ctx, message, posting); !sent) {
    stream->body.Close();
    return {"", sent.error()};
  }
  streamState state;
  // Resets the colour when reasoning text was left open, so the following output is not tinted.
  auto close_reasoning = [&] {
    if (state.reasoningOpen) {
      console_.Out(kReset);
      state.reasoningOpen = false;
    }
  };
  for (int reconnections = 0;; ++reconnections) {
    // state lasts across reconnections, so answer text already shown is kept; a true result is
    // taken as the answer being complete.
    bool idle = readSSEEvents(ctx, stream->body, state, book_, console_);
    stream->body.Close();
    if (idle) return {state.answer, std::nullopt};
    if (ctx.Done()) {
      close_reasoning();
      return {state.answer, *ctx.Err()};
    }
    // With reconnections starting at 0, five reopenings happen before this breaks.
    if (reconnections >= kMaxReconnections) break;
    console_.Err("\r\n" + std::string(kCyan) + "  [reconnecting...]" + std::string(kReset));
    if (!ctx.Wait(options_.reconnect_delay)) {
      close_reasoning();
      return {state.answer, *ctx.Err()};
    }
    stream = openSSE(ctx);
    if (!stream) {
      close_reasoning();
      // Text already shown makes the failure "answer incomplete" instead of a connection error.
      if (!state.answer.empty()) return {state.answer, AnswerIncomplete()};
      return {"", Wrap(stream.error(), "SSE reconnection failed")};
    }
  }
  close_reasoning();
  if (!state.answer.empty()) return {state.answer, AnswerIncomplete()};
  return {"", Error("agent event stream closed unexpectedly after retries")};
}

void AgentShell::printUsageSummary() {
  const tokenUsage& u = book_.usage;
  // A figure that reached the end of its range is shown as at least that.
  auto count = [](int64_t n) { return fmt::format("{}{}", n, n == INT64_MAX ? "+" : ""); };
  const double most = std::numeric_limits<double>::max();
  // Nothing is printed when no message was counted.
  if (u.messages > 0) {
    console_.Err(
        fmt::format("\r\n{}Token usage: {} in ({} cached), {} out ({} reasoning) \u00b7 {} messages \u00b7 "
                    "${:.4f}{}{}\r\n",
                    kDim, count(saturate::Add(saturate::Add(u.input, u.cacheRead), u.cacheWrite)),
                    count(u.cacheRead), count(saturate::Add(u.output, u.reasoning)), count(u.reasoning),
                    count(u.messages), u.cost, u.cost >= most ? "+" : "", kReset));
  }
  // Cleared so the next visit counts from zero.
  book_ = UsageBook{};
}

}  // namespace cvql::agent
