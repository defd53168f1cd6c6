/*
 * Scripted agent API for tests. AgentState holds the configured answers and records every call,
 * and InstallAgentRoutes binds routes that consult it. Each route first goes through Check, which
 * counts the call, stores its bearer token, and refuses with 401 when an accepted token is set and
 * differs. A test can Hold a route name so its handler blocks in WaitWhileHeld until Release or
 * until the client leaves. WaitForHeld lets the test wait until such a handler is actually
 * blocked. One mutex mu_ and condition variable cv_ guard all state and carry wake-ups between
 * message posts, holds and event streams.
 */
#include "testing/fakeservice/corvane/agent_api.h"

#include <nlohmann/json.hpp>

namespace cvql::fakeservice::corvane {

// Frames one server-sent event: "data: " + json + a blank line, e.g. {"a":1} becomes "data:
// {"a":1}\n\n".
std::string AgentEvent(const std::string& json) { return "data: " + json + "\n\n"; }

void AgentState::SetStart(Response response) {
  std::lock_guard lock(mu_);
  start_ = std::move(response);
}
void AgentState::SetPhases(std::vector<std::string> phases) {
  std::lock_guard lock(mu_);
  phases_.assign(phases.begin(), phases.end());
  // An empty list becomes one empty phase, which Status answers with 500.
  if (phases_.empty()) phases_.push_back("");
}
void AgentState::SetMessageAnswer(Response response) {
  std::lock_guard lock(mu_);
  message_answer_ = std::move(response);
}
void AgentState::QueueEvents(EventScript script) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(script));
}
void AgentState::SetReply(std::function<std::vector<std::string>(const std::string& message)> reply,
                          std::chrono::milliseconds gap) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
  reply_gap_ = gap;
}
void AgentState::SetAcceptedToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}
void AgentState::Hold(const std::string& what) {
  std::lock_guard lock(mu_);
  holding_.insert(what);
}
void AgentState::Release(const std::string& what) {
  std::lock_guard lock(mu_);
  holding_.erase(what);
  // Wakes handlers in WaitWhileHeld so they can re-check holding_.
  cv_.notify_all();
}
bool AgentState::WaitForHeld(const std::string& what, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // True once at least one handler is blocked on what; false if timeout passes first. The notify
  // in WaitWhileHeld wakes it.
  return cv_.wait_for(lock, timeout, [&] { return held_[what] > 0; });
}
std::vector<std::string> AgentState::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<std::string> AgentState::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}
int AgentState::Count(const std::string& what) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(what);
  return it == counts_.end() ? 0 : it->second;
}
std::vector<std::string> AgentState::Bearers() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> tokens;
  for (const auto& [what, token] : bearers_) tokens.push_back(token);
  return tokens;
}
std::vector<std::string> AgentState::BearersOf(const std::string& what) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> tokens;
  for (const auto& [kind, token] : bearers_) {
    if (kind == what) tokens.push_back(token);
  }
  return tokens;
}

std::optional<Response> AgentState::Check(const Request& r, const std::string& what) {
  std::lock_guard lock(mu_);
  // Recorded even when refused, so tests can see rejected calls. An empty token_ accepts any
  // bearer, including none.
  ++counts_[what];
  calls_.push_back(what);
  bearers_.emplace_back(what, r.BearerToken());
  if (!token_.empty() && r.BearerToken() != token_) {
    return Response::Json(401, R"({"error":"invalid token","message":"unauthorized"})");
  }
  return std::nullopt;
}

Response AgentState::Start() {
  std::lock_guard lock(mu_);
  return start_;
}

Response AgentState::Status() {
  std::lock_guard lock(mu_);
  // The last phase is never popped, so it repeats: phases {"starting", "running"} answer starting,
  // then running on every later call.
  std::string phase = phases_.front();
  if (phases_.size() > 1) phases_.pop_front();
  if (phase.empty()) return Response::Json(500, R"({"message":"status unavailable"})");
  return Response::Json(200, nlohmann::json{{"phase", phase}}.dump());
}

Response AgentState::Message(const Request& r) {
  std::lock_guard lock(mu_);
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  // Needs JSON with a string "text" field and a Content-Type of exactly application/json, so a
  // charset parameter fails. The notify wakes Events streams waiting for a message.
  if (j.is_discarded() || !j.contains("text") || !j["text"].is_string() ||
      r.headers.Value("Content-Type") != "application/json") {
    return Response::Json(400, R"({"error":"bad message"})");
  }
  messages_.push_back(j["text"].get<std::string>());
  cv_.notify_all();
  return message_answer_;
}

void AgentState::WaitWhileHeld(const Request& r, const std::string& what) {
  // Registered unlocked: it runs at once when the client has gone already.
  CancelRegistration gone = r.context.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (!holding_.contains(what)) return;
  // held_ counts blocked handlers for WaitForHeld, and the notify wakes any such waiter.
  ++held_[what];
  cv_.notify_all();
  // Wakes on Release or on cancel. The call is logged as "<what> answered" if released, or "<what>
  // given up" if it was still held.
  cv_.wait(lock, [&] { return !holding_.contains(what) || r.context.Done(); });
  --held_[what];
  calls_.push_back(what + (holding_.contains(what) ? " given up" : " answered"));
}

void AgentState::Events(const Request& r, ResponseStream& out) {
  // The next queued script wins. Failing that, a reply function builds the chunks from the first
  // message posted after the stream opened, sent gap apart. Failing both, the stream is just held
  // open. seen is the message count at opening, so only later messages count.
  EventScript script;
  size_t seen = 0;
  std::function<std::vector<std::string>(const std::string&)> reply;
  std::chrono::milliseconds gap{0};
  {
    std::lock_guard lock(mu_);
    if (!events_.empty()) {
      script = std::move(events_.front());
      events_.pop_front();
    } else if (reply_) {
      reply = reply_;
      gap = reply_gap_;
      script.hold = true;
    } else {
      script.after_message = false;
      script.hold = true;
    }
    seen = messages_.size();
  }
  // A scripted refusal is sent before the Accept header is even checked.
  if (script.refuse) {
    out.Respond(*script.refuse);
    return;
  }
  if (r.headers.Value("Accept") != "text/event-stream") {
    out.Respond(Response::Text(406, "expected an event stream"));
    return;
  }
  out.BeginEvents();
  // A comment line in event-stream format, so the client gets bytes at once without seeing an
  // event.
  out.Write(": connected\n\n");
  if (script.after_message) {
    std::unique_lock lock(mu_);
    while (messages_.size() == seen && out.Alive()) cv_.wait_for(lock, std::chrono::milliseconds(20));
    // Only the first new message, messages_[seen], drives the reply.
    if (reply && messages_.size() > seen) script.chunks = reply(messages_[seen]);
  }
  for (const std::string& chunk : script.chunks) {
    // A false from Sleep or Write ends the stream.
    if (gap.count() > 0 && !out.Sleep(gap)) return;
    if (!out.Write(chunk)) return;
  }
  if (script.hold) {
    // Keeps the stream open in 50 ms steps until Sleep reports false.
    while (out.Sleep(std::chrono::milliseconds(50))) {
    }
  }
}

void InstallAgentRoutes(Server& server, std::shared_ptr<AgentState> state) {
  // Wraps a handler so Check runs first, and a 401 answers in its place.
  auto guarded = [state](std::string what, std::function<Response(const Request&)> fn) {
    return [state, what, fn](const Request& r) {
      if (auto refused = state->Check(r, what)) return *refused;
      return fn(r);
    };
  };
  server.Handle("POST", "/agent/v2/start", guarded("start", [state](const Request& r) {
                  state->WaitWhileHeld(r, "start");
                  return state->Start();
                }));
  server.Handle("GET", "/agent/v2/status", guarded("status", [state](const Request& r) {
                  state->WaitWhileHeld(r, "status");
                  return state->Status();
                }));
  server.Handle("POST", "/agent/v2/message/async",
                guarded("message", [state](const Request& r) { return state->Message(r); }));
  server.Handle("POST", "/agent/v2/abort", guarded("abort", [state](const Request& r) {
                  state->WaitWhileHeld(r, "abort");
                  return Response::Empty(200);
                }));
  server.Handle("DELETE", "/agent/v2/stop", guarded("stop", [state](const Request& r) {
                  state->WaitWhileHeld(r, "stop");
                  return Response::Empty(200);
                }));
  // The event route runs Check itself because a refusal has to go through out.Respond.
  server.HandleStream("GET", "/agent/v2/event", [state](const Request& r, ResponseStream& out) {
    if (auto refused = state->Check(r, "event")) {
      out.Respond(*refused);
      return;
    }
    state->WaitWhileHeld(r, "event");
    state->Events(r, out);
  });
}

}  // namespace cvql::fakeservice::corvane
