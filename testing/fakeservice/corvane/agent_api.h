// The stand-in's agent API: session start, status, messages, abort, stop
// and the server-sent event stream, scripted per test.
//
//   auto agent = std::make_shared<corvane::AgentState>();
//   corvane::InstallAgentRoutes(server, agent);
//   agent->QueueEvents({.chunks = {corvane::AgentEvent(R"({"type":"session.status",
//                                   "properties":{"status":{"type":"idle"}}})")}});
//
// Each event-stream connection takes the next queued script; without one
// it stays open and silent until the client goes.
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_AGENT_API_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_AGENT_API_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::corvane {

// "data: <json>\n\n".
std::string AgentEvent(const std::string& json);

struct EventScript {
  std::optional<Response> refuse;   // answer with this instead of a stream
  std::vector<std::string> chunks;  // written in order, each flushed
  bool after_message = true;        // wait for the next message first
  bool hold = false;                // stay open after the chunks
};

class AgentState {
 public:
  // Answer of POST /agent/v2/start (default: 200, Running, "sess-1").
  void SetStart(Response response);
  // Phases that status polls give in turn (the last stays); an empty
  // phase answers 500.
  void SetPhases(std::vector<std::string> phases);
  // Answer of message posts (default 204).
  void SetMessageAnswer(Response response);
  void QueueEvents(EventScript script);
  // Without a queued script, each event stream answers the next message
  // with these chunks, `gap` apart, and stays open.
  void SetReply(std::function<std::vector<std::string>(const std::string& message)> reply,
                std::chrono::milliseconds gap);
  // Tokens accepted; empty: any.
  void SetAcceptedToken(std::string token);
  // Requests of `what` ("start", "status", "event", "abort" or "stop")
  // wait unanswered until Release (or until their client gives up); after
  // it, they are answered at once again.
  void Hold(const std::string& what);
  void Release(const std::string& what);
  // True once a request of `what` waits unanswered with its client still there.
  bool WaitForHeld(const std::string& what, std::chrono::milliseconds timeout);

  std::vector<std::string> Messages() const;
  int Count(const std::string& what) const;  // "start", "status", "abort", "stop", "event"
  std::vector<std::string> Bearers() const;
  // The bearer tokens of the requests of `what` alone, in order.
  std::vector<std::string> BearersOf(const std::string& what) const;
  // Every request as it came ("start", "message", "abort", ...), and where
  // a held one ended, such as "abort answered" or "stop given up".
  std::vector<std::string> Calls() const;

  // Used by the routes.
  std::optional<Response> Check(const Request& r, const std::string& what);
  Response Start();
  Response Status();
  Response Message(const Request& r);
  // Returns once requests of `what` are no longer held or the client went.
  void WaitWhileHeld(const Request& r, const std::string& what);
  void Events(const Request& r, ResponseStream& out);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Response start_ = Response::Json(200, R"({"session_id":"sess-1","status":"Running"})");
  std::deque<std::string> phases_{"Running"};
  Response message_answer_ = Response::Empty(204);
  std::deque<EventScript> events_;
  std::function<std::vector<std::string>(const std::string&)> reply_;
  std::chrono::milliseconds reply_gap_{0};
  std::string token_;
  std::vector<std::string> messages_;
  std::vector<std::pair<std::string, std::string>> bearers_;  // request kind, token
  std::map<std::string, int> counts_;
  std::vector<std::string> calls_;
  std::set<std::string> holding_;
  std::map<std::string, int> held_;  // waiting now, by kind
};

void InstallAgentRoutes(Server& server, std::shared_ptr<AgentState> state);

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_AGENT_API_H_
