/*
 * Implements the scripted statement, polling, download, version and WebSocket stream endpoints.
 * Each HTTP route first checks the bearer token through State::CheckAuth, then asks State for a
 * programmed Answer and turns it into a Response, held back for its delay. A submission takes its
 * answer in a fixed order: queued answer, handler for its text, script for its text, then the
 * fallback. When a script's answer is a 202, the rest of that script goes to the poll pages of its
 * id, so later polls continue it. One mutex guards all State maps, and it is released while
 * handlers run.
 */
#include "testing/fakeservice/corvane/corvane.h"

#include <algorithm>

namespace cvql::fakeservice::corvane {
namespace {

// Content-Type is set only when the answer names one, so Answer::Raw with an empty type sends
// none; the extra headers are then added in their stored order.
Response ToResponse(const Answer& a) {
  Response r;
  r.status = a.status;
  r.body = a.body;
  if (!a.content_type.empty()) r.headers.Set("Content-Type", a.content_type);
  for (const auto& [name, value] : a.headers) r.headers.Add(name, value);
  return r;
}

// Holds an answer back for its delay, or until the client goes away.
Response Deliver(const Request& request, const Answer& a) {
  // A zero delay skips the wait; the response is built and returned even when the wait ended early
  // because the client left.
  if (a.delay.count() > 0) request.context.Wait(a.delay);
  return ToResponse(a);
}

// Default fallback: one VARCHAR column named statement, one row holding the submitted text as is,
// with the request's session context attached.
Answer EchoStatement(const Submission& s) {
  ResultSet rs = MakeResultSet({{"statement", "VARCHAR"}}, {{s.request.Statement}}, ContextOf(s.request));
  return Answer::Rows(rs);
}

}  // namespace

// Each session field is copied as it arrived; only the organization, and only when present, goes
// through CanonicalUuid first.
ResultSetContext ContextOf(const StatementRequest& req) {
  ResultSetContext c;
  c.ComputePoolName = req.ComputePool;
  c.DatabaseName = req.Database;
  if (req.Organization) c.OrganizationID = CanonicalUuid(*req.Organization);
  c.RoleName = req.Role;
  c.SchemaName = req.Schema;
  c.StoreName = req.Store;
  return c;
}

Answer Answer::Rows(const ResultSet& rs) { return Answer{200, "application/json", ToJson(rs)}; }

// running_id marks this answer so that Submit hands the remaining statement script to the poll
// pages of this id, partition 0.
Answer Answer::Running(const std::string& id) {
  Answer a{202, "application/json", StatementStatusJson(id, "03000")};
  a.running_id = id;
  return a;
}

Answer Answer::Failure(int status, const std::string& message) {
  return Answer{status, "application/json", ErrorResponseJson(message)};
}

Answer Answer::Raw(int status, std::string content_type, std::string body) {
  return Answer{status, std::move(content_type), std::move(body)};
}

// After and WithHeader return changed copies and leave the answer they are called on as it was, so
// one base answer can appear in several scripts with different delays or headers.
Answer Answer::After(std::chrono::milliseconds d) const {
  Answer a = *this;
  a.delay = d;
  return a;
}

Answer Answer::WithHeader(std::string name, std::string value) const {
  Answer a = *this;
  a.headers.emplace_back(std::move(name), std::move(value));
  return a;
}

// Every column comes out nullable, each call draws a fresh random statement id, and the partition
// info holds one entry with the row count; e.g. two columns and three rows give Data of three rows
// and PartitionInfo {{3}}.
ResultSet MakeResultSet(const std::vector<std::pair<std::string, std::string>>& columns,
                        const std::vector<Row>& rows, std::optional<ResultSetContext> context) {
  ResultSet rs;
  rs.SqlState = "00000";
  rs.StatementID = RandomUuid();
  for (const auto& [name, type] : columns) {
    ResultSetMetadataColumn c;
    c.Name = name;
    c.Type = type;
    c.Nullable = true;
    rs.Metadata.Columns.push_back(c);
  }
  rs.Data = rows;
  rs.Metadata.PartitionInfo = {{static_cast<int32_t>(rows.size())}};
  rs.Metadata.Context = std::move(context);
  return rs;
}

// EchoStatement answers every otherwise unanswered text until SetFallback replaces it.
State::State() : fallback_(EchoStatement) {}

// Replaces any earlier script of the same text; the vector is copied into a deque so Submit can
// take answers from the front.
void State::SetStatement(const std::string& text, std::vector<Answer> script) {
  std::lock_guard lock(mu_);
  statements_[text] = std::deque<Answer>(script.begin(), script.end());
}

void State::SetStatementHandler(const std::string& text, StatementHandler handler) {
  std::lock_guard lock(mu_);
  handlers_[text] = std::move(handler);
}

void State::SetFallback(StatementHandler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

void State::QueueSubmission(Answer answer) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(answer));
}

void State::SetPage(const std::string& id, int partition, std::vector<Answer> script) {
  std::lock_guard lock(mu_);
  pages_[{id, partition}] = std::deque<Answer>(script.begin(), script.end());
}

void State::SetDownload(const std::string& type, const std::string& org, const std::string& name,
                        Answer answer) {
  std::lock_guard lock(mu_);
  downloads_[{type, org, name}] = std::move(answer);
}

void State::SetBrokenDownload(const std::string& type, const std::string& org, const std::string& name,
                              std::string first_half) {
  std::lock_guard lock(mu_);
  broken_downloads_[{type, org, name}] = std::move(first_half);
}

// Kept as a shared pointer to const, so a connection that already fetched the script keeps using
// it even if the name is set again meanwhile.
void State::SetStream(const std::string& name, StreamScript script) {
  std::lock_guard lock(mu_);
  streams_[name] = std::make_shared<const StreamScript>(std::move(script));
}

void State::SetAcceptedTokens(std::vector<std::string> tokens) {
  std::lock_guard lock(mu_);
  tokens_ = std::move(tokens);
}

void State::SetTokenCheck(std::function<bool(const std::string& token)> check) {
  std::lock_guard lock(mu_);
  token_check_ = std::move(check);
}

void State::SetRevokedTokens(std::vector<std::string> tokens) {
  std::lock_guard lock(mu_);
  revoked_ = std::move(tokens);
}

std::vector<Submission> State::Submissions() const {
  std::lock_guard lock(mu_);
  return submissions_;
}

// Pops the front only when another answer follows, so the last one repeats for every later call;
// e.g. [202, 202, 200] answers 202, 202, 200, 200 and so on. The script must hold at least one
// answer.
Answer State::Next(std::deque<Answer>& script) {
  Answer a = script.front();
  if (script.size() > 1) script.pop_front();
  return a;
}

// Order matters: a revoked token gets 401 even where the check or list would accept it; a set
// token check replaces the accepted list entirely; with neither a check nor a list, every token
// passes, an empty one included.
std::optional<Answer> State::CheckAuth(const Request& request) const {
  std::lock_guard lock(mu_);
  std::string bearer = request.BearerToken();
  if (std::find(revoked_.begin(), revoked_.end(), bearer) != revoked_.end()) {
    return Answer::Failure(401, "token revoked");
  }
  if (token_check_) {
    if (token_check_(bearer)) return std::nullopt;
    return Answer::Failure(403, "invalid token");
  }
  if (tokens_.empty()) return std::nullopt;
  for (const auto& t : tokens_) {
    if (t == bearer) return std::nullopt;
  }
  return Answer::Failure(403, "invalid token");
}

// Parsing happens before the lock; a bad multipart body, a first part not named request, or an
// unreadable request part each get 400 and are not recorded in Submissions.
Answer State::Submit(const Request& request) {
  auto parts = ParseMultipart(request);
  if (!parts) return Answer::Failure(400, "malformed upload: " + parts.error().message());
  if (parts->empty() || parts->front().name != "request") {
    return Answer::Failure(400, "the first part must be the request");
  }
  auto req = ParseStatementRequest(parts->front().content);
  if (!req) return Answer::Failure(400, "malformed statement request: " + req.error().message());
  Submission s{std::move(*req), std::move(*parts), request.BearerToken()};

  std::unique_lock lock(mu_);
  // Recorded before the answer is chosen, so a handler that calls Submissions already sees this
  // submission.
  submissions_.push_back(s);
  std::optional<Answer> answer;
  // Queued answers come first, one per submission, whatever the statement text.
  if (!queued_.empty()) {
    answer = queued_.front();
    queued_.pop_front();
  } else if (auto h = handlers_.find(s.request.Statement); h != handlers_.end()) {
    StatementHandler handler = h->second;
    // The handler is copied and run without the lock, so it may call State methods that lock mu_;
    // the maps may change while it runs.
    lock.unlock();
    answer = handler(s);
    lock.lock();
  } else if (auto it = statements_.find(s.request.Statement); it != statements_.end()) {
    std::deque<Answer>& script = it->second;
    // Unlike Next, this pops even the last answer and puts it back below. E.g. [Running(id),
    // Running(id), Rows]: the first submit answers 202 and pages (id, 0) get [Running, Rows], so
    // polls answer 202 once and then Rows from then on.
    answer = script.front();
    script.pop_front();
    // A running statement: the rest of the script answers its polls.
    if (answer->running_id && !script.empty()) {
      pages_[{*answer->running_id, 0}] = script;
    }
    // A script emptied by its last answer gets that answer back, so it repeats for every later
    // submission of the text.
    if (script.empty()) script.push_back(*answer);
  } else {
    StatementHandler fallback = fallback_;
    lock.unlock();
    answer = fallback(s);
    lock.lock();
  }
  return *answer;
}

Answer State::Poll(const Request& request) {
  // Partition defaults to 0 without a partitionID; a value that stoi cannot read gets 400. Pages
  // are keyed by id and partition together, so an unknown pair answers 404.
  std::string id = request.Param("id");
  int partition = 0;
  if (auto p = request.Query("partitionID")) {
    try {
      partition = std::stoi(*p);
    } catch (const std::exception&) {
      return Answer::Failure(400, "invalid partitionID");
    }
  }
  std::lock_guard lock(mu_);
  auto it = pages_.find({id, partition});
  if (it == pages_.end()) return Answer::Failure(404, "statement not found");
  return Next(it->second);
}

// Both maps are read under the lock, but all writing to the stream happens after it is released; a
// broken download wins over a normal one with the same key.
bool State::ServeDownload(const Request& request, ResponseStream& out) {
  std::tuple<std::string, std::string, std::string> key{request.Param("type"), request.Param("org"),
                                                        request.Param("name")};
  std::optional<Answer> answer;
  std::optional<std::string> broken;
  {
    std::lock_guard lock(mu_);
    if (auto it = downloads_.find(key); it != downloads_.end()) answer = it->second;
    if (auto it = broken_downloads_.find(key); it != broken_downloads_.end()) broken = it->second;
  }
  if (broken) {
    out.Begin(200, Headers{{"Content-Type", "application/octet-stream"}});
    out.Write(*broken);
    // Never finishes: the client must give up.
    while (out.Sleep(std::chrono::milliseconds(50))) {
    }
    return true;
  }
  if (!answer) answer = Answer::Failure(404, "resource not found");
  // This route writes to a ResponseStream, so the delay uses the stream's Sleep instead of
  // Deliver; its result is ignored and Respond is still tried.
  if (answer->delay.count() > 0) out.Sleep(answer->delay);
  return out.Respond(ToResponse(*answer));
}

std::shared_ptr<const StreamScript> State::Stream(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(name);
  if (it == streams_.end()) return nullptr;
  return it->second;
}

void InstallCorvaneRoutes(Server& server, std::shared_ptr<State> state) {
  {
    StreamScript demo;
    demo.frames = {MetadataFrame({{"id", false, "BIGINT", 0, 0, 0}, {"name", true, "VARCHAR", 0, 0, 0}}),
                   DataFrame({"1", "alpha"}), DataFrame({"2", "beta"}), DataFrame({"3", std::nullopt})};
    // Installed only when no stream named demo exists yet, so a stream a test set under that name
    // before installing the routes is kept.
    if (!state->Stream("demo")) state->SetStream("demo", demo);
  }
  server.Handle("POST", "/v2/statements", [state](const Request& r) {
    if (auto denied = state->CheckAuth(r)) return ToResponse(*denied);
    return Deliver(r, state->Submit(r));
  });
  server.Handle("GET", "/v2/statements/{id}", [state](const Request& r) {
    if (auto denied = state->CheckAuth(r)) return ToResponse(*denied);
    return Deliver(r, state->Poll(r));
  });
  server.Handle("GET", "/v2/version", [state](const Request& r) {
    if (auto denied = state->CheckAuth(r)) return ToResponse(*denied);
    return ToResponse(Answer{200, "application/json", VersionJson(1, 0, 0)});
  });
  server.HandleStream("GET", "/v2/download/{type}/{org}/{name}",
                      [state](const Request& r, ResponseStream& out) {
                        // A refused token is answered through the stream itself before the handler
                        // returns; ServeDownload's result is not used.
                        if (auto denied = state->CheckAuth(r)) {
                          out.Respond(ToResponse(*denied));
                          return;
                        }
                        state->ServeDownload(r, out);
                      });
  server.HandleWebSocket("/stream/{name}", [state](const Request& r, WebSocketSession& ws) {
    // This route does no bearer check; an unknown name is refused with 404, and a script's own
    // refuse answer replaces the upgrade.
    auto script = state->Stream(r.Param("name"));
    if (!script) {
      (void)ws.Refuse(Response::Text(404, "no such stream"));
      return;
    }
    if (script->refuse) {
      (void)ws.Refuse(*script->refuse);
      return;
    }
    if (!ws.Accept()) return;
    // The first frame read is taken as the auth frame and its content is not looked at; if none
    // arrives within ten seconds, the session ends.
    if (!ws.Read(std::chrono::seconds(10))) return;  // the auth frame
    // With a gap, the wait comes before each write, so even the first frame arrives one gap after
    // the auth frame.
    if (script->gap.count() > 0) {
      for (const auto& frame : script->frames) {
        if (!ws.context().Wait(script->gap) || !ws.Write(frame)) return;
      }
    } else {
      // Back to back: in groups, so that frames share socket writes.
      constexpr size_t kGroupBytes = 64 * 1024;
      std::span<const std::string> rest(script->frames);
      while (!rest.empty()) {
        size_t n = 0, bytes = 0;
        while (n < rest.size() && (n == 0 || bytes < kGroupBytes)) bytes += rest[n++].size();
        if (!ws.WriteFrames(rest.first(n))) return;
        rest = rest.subspan(n);
      }
    }
    // With a generator the loop only ends when a wait or write fails, so the switch on `end` below
    // is never reached.
    if (script->generate) {
      for (size_t i = 0;; ++i) {
        if (!ws.context().Wait(script->gap) || !ws.Write(script->generate(i))) return;
      }
    }
    switch (script->end) {
      case StreamScript::End::kClose: (void)ws.Close(); return;
      case StreamScript::End::kAbort: ws.Abort(); return;
      case StreamScript::End::kHold:
        // Until the client goes or the server stops.
        while (ws.Read()) {
        }
        return;
    }
  });
}

}  // namespace cvql::fakeservice::corvane
