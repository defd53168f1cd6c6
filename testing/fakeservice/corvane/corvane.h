// The stand-in's Corvane endpoints: statements (multipart upload, 202
// polling, result pages), data-plane pages, WebSocket result streams,
// resource downloads and "/version".
//
//   fakeservice::Server server;
//   auto state = std::make_shared<corvane::State>();
//   corvane::InstallCorvaneRoutes(server, state);
//   state->SetStatement("LIST ORGANIZATIONS;", {corvane::Answer::Rows(rs)});
//   state->SetStatement("SLOW;", {corvane::Answer::Running(id), corvane::Answer::Running(id),
//                                 corvane::Answer::Rows(rs)});
//
// Answers are scripts: each call takes the next answer, and the last one
// stays for every later call. Unknown statements get the fallback (by
// default: one VARCHAR column "statement" holding the text, the request's
// session context echoed back).
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_CORVANE_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_CORVANE_H_

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/fakeservice/corvane/wire.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::corvane {

// One programmed HTTP answer.
struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Held back this long (or until the client goes away) before it is sent.
  std::chrono::milliseconds delay{0};
  // Set for a 202: the statement id that the following answers serve.
  std::optional<std::string> running_id;
  // Extra header fields (e.g. Location).
  std::vector<std::pair<std::string, std::string>> headers;

  static Answer Rows(const ResultSet& rs);
  // 202 with a StatementStatus for `id`.
  static Answer Running(const std::string& id);
  // An ErrorResponse body.
  static Answer Failure(int status, const std::string& message);
  static Answer Raw(int status, std::string content_type, std::string body);
  Answer After(std::chrono::milliseconds d) const;
  Answer WithHeader(std::string name, std::string value) const;
};

// A statement as it arrived.
struct Submission {
  StatementRequest request;
  std::vector<MultipartPart> parts;  // the first is the request part
  std::string bearer;
};

using StatementHandler = std::function<Answer(const Submission&)>;

// A WebSocket stream: what the data plane does once the auth frame came.
struct StreamScript {
  std::optional<Response> refuse;   // answer the upgrade with this instead
  std::vector<std::string> frames;  // sent in order after the auth frame
  enum class End { kHold, kClose, kAbort } end = End::kHold;
  std::chrono::milliseconds gap{0};  // pause between frames
  // Set: after `frames`, the frame for 0, 1, 2, ... one per gap until the
  // client goes (`end` does not apply).
  std::function<std::string(size_t index)> generate;
};

// The session context that a statement request carries, as an answer
// would echo it.
ResultSetContext ContextOf(const StatementRequest& request);

// Builds a result page.
ResultSet MakeResultSet(const std::vector<std::pair<std::string, std::string>>& columns,
                        const std::vector<Row>& rows, std::optional<ResultSetContext> context = std::nullopt);

class State {
 public:
  State();

  // A script for a statement text (compared exactly).
  void SetStatement(const std::string& text, std::vector<Answer> script);
  // Computes the answer; wins over a script of the same text.
  void SetStatementHandler(const std::string& text, StatementHandler handler);
  // For statements that nothing else answers.
  void SetFallback(StatementHandler handler);
  // Answers for the next submissions, whatever their text (first in, first out).
  void QueueSubmission(Answer answer);

  // Answers of GET statements/{id} for one partition.
  void SetPage(const std::string& id, int partition, std::vector<Answer> script);
  // A resource for downloads/{type}/{org}/{name}.
  void SetDownload(const std::string& type, const std::string& org, const std::string& name, Answer answer);
  // A download whose body stops half-way and then hangs until the client goes.
  void SetBrokenDownload(const std::string& type, const std::string& org, const std::string& name,
                         std::string first_half);
  // A stream at "/stream/<name>".
  void SetStream(const std::string& name, StreamScript script);

  // Accepted bearer tokens; empty: any. Others get 403.
  void SetAcceptedTokens(std::vector<std::string> tokens);
  // A check of the bearer token instead of the list (e.g. a signed token).
  void SetTokenCheck(std::function<bool(const std::string& token)> check);
  // Bearer tokens answered 401 as unknown (revoked), ahead of the check.
  void SetRevokedTokens(std::vector<std::string> tokens);

  std::vector<Submission> Submissions() const;

  // Used by the routes.
  Answer Submit(const Request& request);
  Answer Poll(const Request& request);
  std::optional<Answer> CheckAuth(const Request& request) const;
  bool ServeDownload(const Request& request, ResponseStream& out);
  // Shared, not copied: a benchmark's script holds a million frames.
  std::shared_ptr<const StreamScript> Stream(const std::string& name) const;

 private:
  static Answer Next(std::deque<Answer>& script);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<Answer>> statements_;
  std::map<std::string, StatementHandler> handlers_;
  StatementHandler fallback_;
  std::deque<Answer> queued_;
  std::map<std::pair<std::string, int>, std::deque<Answer>> pages_;
  std::map<std::tuple<std::string, std::string, std::string>, Answer> downloads_;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> broken_downloads_;
  std::map<std::string, std::shared_ptr<const StreamScript>> streams_;
  std::vector<std::string> tokens_;
  std::function<bool(const std::string&)> token_check_;
  std::vector<std::string> revoked_;
  std::vector<Submission> submissions_;
};

// Routes under "/v2" (statements, download, version) and the streams
// under "/stream/{name}"; installs a demo stream "/stream/demo".
void InstallCorvaneRoutes(Server& server, std::shared_ptr<State> state);

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_CORVANE_H_
