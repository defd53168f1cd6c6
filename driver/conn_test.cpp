/*
 * Tests the connection against a fake service from the ServiceTest fixture, which records each
 * submission's multipart parts and each HTTP request. Tests queue answers for submissions or
 * script a sequence of answers per statement text, then check what was sent, which error kind
 * comes back and how the session context changes. They cover the request body byte for byte,
 * attachment names, the mapping of answers to errors, poll timing and stopping, cancellation,
 * prepared statements and a closed connection.
 */
#include "driver/conn.h"

#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/test_fixture.h"

namespace cvql::driver::testing {
namespace {

using ::testing::HasSubstr;

// Dereferences the parse result without a check, so only well-formed literal IDs may be passed.
apiv2::Uuid Id(const char* text) { return *apiv2::Uuid::Parse(text); }
// The statement ID the scripted running answers report; polls for it go to /v2/statements/
// followed by this text.
const std::string kStatement = "0190a1b2-c3d4-7e5f-8a6b-000000000001";
const apiv2::Uuid kOrg = Id("0190a1b2-c3d4-7e5f-8a6b-00000000000a");

class ConnTest : public ServiceTest {};

// With an empty session context only the empty parameters object and the statement are encoded,
// the JSON ends with a newline and the part headers use CR LF.
TEST_F(ConnTest, FirstPartIsByteExactWithAnEmptyContext) {
  auto conn = Connect();
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "SELECT 1;", {}));
  auto subs = state_->Submissions();
  ASSERT_EQ(subs.size(), 1u);
  ASSERT_EQ(subs[0].parts.size(), 1u);
  EXPECT_EQ(subs[0].parts[0].raw,
            "Content-Disposition: form-data; name=\"request\";\r\n"
            "Content-Type: application/json\r\n\r\n"
            "{\"parameters\":{},\"statement\":\"SELECT 1;\"}\n");
  // The bearer token is the one the fixture connects with.
  EXPECT_EQ(subs[0].bearer, kToken);
  auto req = server_.RequestsTo("/v2/statements");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_THAT(req[0].headers.Value("Content-Type"), HasSubstr("multipart/form-data; boundary="));
}

TEST_F(ConnTest, SendsContextSessionAndAttachments) {
  // Every context field and the session ID must reach the JSON part, and each attachment becomes a
  // part of its own.
  auto conn = Connect({WithSessionID("sess-1")});
  ResultSetContext rsctx;
  rsctx.OrganizationID = kOrg;
  rsctx.DatabaseName = "db";
  rsctx.SchemaName = "sch";
  rsctx.StoreName = "st";
  rsctx.RoleName = "r";
  rsctx.ComputePoolName = "cp";
  conn->SetContext(rsctx);

  // The first attachment creates the record that the later calls share.
  Context ctx =
      WithAttachment(Context::Background(), "@a.csv", std::make_shared<std::istringstream>("first"));
  // Same record: a second attachment of the same name replaces the first.
  Context same = WithAttachment(ctx, "@a.csv", std::make_shared<std::istringstream>("a,b\n1,2\n"));
  // The returned context must still answer other keys, giving null for one never set.
  EXPECT_EQ(same.Value(ContextKey<int>{"x"}), nullptr);
  // File names go into the part header as quoted text: what the service
  // reads back from it is the name, apart from CR and LF, which no header
  // may hold and which stay percent-encoded.
  struct Name {
    std::string name;
    std::string in_header;
    std::string read_back;
  };
  // Each row: the name given, the text expected between the header's quotes, and what the fake
  // service's parser reports as the filename. In the third row the backslash and both quotes each
  // gain a backslash.
  const Name names[] = {
      {"@dir/\"odd\".csv", R"(@dir/\"odd\".csv)", "@dir/\"odd\".csv"},
      {"@C:\\dir\\x", R"(@C:\\dir\\x)", "@C:\\dir\\x"},
      {"@a\\\"b\"", R"(@a\\\"b\")", "@a\\\"b\""},
      {"@line\r\nbreak", "@line%0D%0Abreak", "@line%0D%0Abreak"},
  };
  for (const Name& n : names) {
    // Added through ctx rather than same, and the returned context is dropped; both share one
    // record, so all names still reach the submission. Each content starts with a NUL byte to
    // check that attachment bytes pass unchanged.
    WithAttachment(ctx, n.name, std::make_shared<std::istringstream>(std::string("\0", 1) + n.name));
  }
  ASSERT_TRUE(conn->ExecContext(ctx, "LOAD <x> & 'y';", {}));

  auto subs = state_->Submissions();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].parts[0].content,
            "{\"computePool\":\"cp\",\"database\":\"db\",\"organization\":\"" + kOrg.String() +
                "\",\"parameters\":{\"sessionID\":\"sess-1\"},\"role\":\"r\",\"schema\":\"sch\","
                "\"statement\":\"LOAD \\u003cx\\u003e \\u0026 'y';\",\"store\":\"st\"}\n");
  // The request part, the csv and one part per row of the table: 2 + 4 = 6.
  ASSERT_EQ(subs[0].parts.size(), 2 + std::size(names));
  std::map<std::string, const fakeservice::MultipartPart*> files;
  for (size_t i = 1; i < subs[0].parts.size(); ++i) {
    const auto& p = subs[0].parts[i];
    EXPECT_EQ(p.name, "attachments");
    EXPECT_EQ(p.content_type, "application/octet-stream");
    // Parts are keyed by their raw first header line, so the escaped header text itself is
    // checked, not only the parsed name.
    files[p.raw.substr(0, p.raw.find("\r\n"))] = &p;
  }
  const auto* csv = files["Content-Disposition: form-data; name=\"attachments\"; filename=\"@a.csv\""];
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(csv->content, "a,b\n1,2\n");
  for (const Name& n : names) {
    SCOPED_TRACE(n.in_header);
    const auto* part =
        files["Content-Disposition: form-data; name=\"attachments\"; filename=\"" + n.in_header + "\""];
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->filename, n.read_back);
    EXPECT_EQ(part->content, std::string("\0", 1) + n.name);
  }
}

// Error kinds of every answer the submission and the poll can get.
TEST_F(ConnTest, AnswersMapToErrorKinds) {
  enum Kind { kSQL, kInterface, kServer };
  struct Case {
    const char* name;
    corvane::Answer answer;
    Kind kind;
    std::string text;
    const Error* cause = nullptr;
  };
  // A failed result with SQL state and message; the silent copy drops the message to reach the
  // fallback text.
  corvane::ResultSet failed = corvane::MakeResultSet({}, {});
  failed.SqlState = "42601";
  failed.Message = "syntax error at 'x'";
  corvane::ResultSet silent = failed;
  silent.Message.reset();
  // A case with a cause is checked with Is, and its interface type is then not asserted.
  const Case cases[] = {
      {"sql state", corvane::Answer::Rows(failed), kSQL, "syntax error at 'x'"},
      {"sql state without message", corvane::Answer::Rows(silent), kSQL,
       "the statement failed with SQL state 42601 and no message"},
      {"sql state with invalid UTF-8",
       corvane::Answer::Raw(200, "application/json",
                            "{\"sqlState\":\"42601\",\"message\":\"bad \xff\",\"statementID\":\"" +
                                failed.StatementID + "\"}"),
       kSQL, "bad \xEF\xBF\xBD"},
      {"400", corvane::Answer::Failure(400, "bad statement"), kInterface, "bad statement"},
      {"400 empty", corvane::Answer::Failure(400, ""), kInterface,
       "the service answered 400 Bad Request without a message"},
      {"400 null", corvane::Answer::Raw(400, "application/json", "null"), kInterface,
       "the service answered 400 Bad Request without a message"},
      {"404 empty object", corvane::Answer::Raw(404, "application/json", "{}"), kInterface,
       "the service answered 404 Not Found without a message"},
      {"403 null", corvane::Answer::Raw(403, "application/json", "null"), kInterface,
       "the service answered 403 Forbidden without a message: error while authenticating with server",
       &ErrAuthentication()},
      {"500 empty object", corvane::Answer::Raw(500, "application/json", "{}"), kServer,
       "the service answered 500 Internal Server Error without a message"},
      {"400 problem json", corvane::Answer::Raw(400, "application/problem+json", R"({"message":"p"})"),
       kInterface, "p"},
      {"403", corvane::Answer::Failure(403, "who are you"), kInterface,
       "who are you: error while authenticating with server", &ErrAuthentication()},
      {"404", corvane::Answer::Failure(404, "no such thing"), kInterface, "no such thing"},
      {"408", corvane::Answer::Failure(408, "slow"), kInterface, "slow: deadline exceeded",
       &ErrDeadlineExceeded()},
      {"500", corvane::Answer::Failure(500, "boom"), kServer, "boom"},
      {"503", corvane::Answer::Failure(503, "busy %d"), kInterface,
       "busy %d: service temporarily unavailable", &ErrServiceUnavailable()},
      {"401", corvane::Answer::Failure(401, "nope"), kInterface,
       "unexpected response from server. status code: 401"},
      {"502 html", corvane::Answer::Raw(502, "text/html", "<html>proxy</html>"), kInterface,
       "unexpected response from server. status code: 502"},
      {"200 html", corvane::Answer::Raw(200, "text/html", "<html/>"), kInterface,
       "unexpected response from server. status code: 200"},
      // Redirects are never followed (the target would answer 200 here).
      {"302", corvane::Answer::Raw(302, "text/plain", "").WithHeader("Location", "/v2/version"), kInterface,
       "unexpected response from server. status code: 302"},
  };
  auto conn = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each queued answer serves the next submission only.
    state_->QueueSubmission(c.answer);
    auto rows = conn->QueryContext(Context::Background(), "SELECT 1;", {});
    ASSERT_FALSE(rows);
    const Error& err = rows.error();
    EXPECT_EQ(err.message(), c.text);
    switch (c.kind) {
      case kSQL:
        // A SQL error keeps the SQL state as SQLCode and the statement ID of the failed result.
        ASSERT_NE(As<ErrSQLError>(err), nullptr);
        EXPECT_EQ(As<ErrSQLError>(err)->SQLCode, "42601");
        EXPECT_EQ(As<ErrSQLError>(err)->StatementID.String(), failed.StatementID);
        break;
      case kInterface:
        if (c.cause == nullptr) {
          EXPECT_NE(As<ErrInterfaceError>(err), nullptr);
        }
        break;
      case kServer: EXPECT_NE(As<ErrServerError>(err), nullptr); break;
    }
    if (c.cause != nullptr) {
      EXPECT_TRUE(Is(err, *c.cause));
    }
  }

  // An empty 200 answer names what is missing.
  state_->QueueSubmission(corvane::Answer::Raw(200, "application/json", "{}"));
  auto empty = conn->QueryContext(Context::Background(), "SELECT 1;", {});
  ASSERT_FALSE(empty);
  ASSERT_NE(As<ErrSQLError>(empty.error()), nullptr);
  EXPECT_EQ(empty.error().message(), "the statement failed without a SQL state or a message");

  // A body that does not decode is a failed call, its decoder's text shown.
  state_->QueueSubmission(corvane::Answer::Raw(200, "application/json", R"({"sqlState": 5})"));
  auto bad = conn->QueryContext(Context::Background(), "SELECT 1;", {});
  ASSERT_FALSE(bad);
  ASSERT_NE(As<ErrInterfaceError>(bad.error()), nullptr);
  // The wrapper keeps its fixed text, while the full message adds the decoder's text naming the
  // field that did not decode.
  EXPECT_EQ(As<ErrInterfaceError>(bad.error())->message, "unable to send request to server");
  EXPECT_THAT(bad.error().message(), HasSubstr("sqlState"));
}

// The submission gets a running answer, then the polls get running, a gateway 502 and the finished
// rows: the 502 is polled through, so three polls follow one submission, and the final context
// replaces the session context.
TEST_F(ConnTest, PollsAtOnceThenEveryIntervalUntilDone) {
  corvane::ResultSetContext final_ctx;
  final_ctx.DatabaseName = "after";
  apiv2::ResultSetContext want_ctx;
  want_ctx.DatabaseName = "after";
  auto done = corvane::MakeResultSet({{"n", "INTEGER"}}, {{"7"}}, final_ctx);
  state_->SetStatement(
      "SLOW;", {corvane::Answer::Running(kStatement), corvane::Answer::Running(kStatement),
                corvane::Answer::Raw(502, "text/html", "<html>gateway</html>"), corvane::Answer::Rows(done)});
  auto conn = Connect({WithSessionID("s 1")});
  auto rows = conn->QueryContext(Context::Background(), "SLOW;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(std::get<int64_t>((*all)[0][0]), 7);
  EXPECT_EQ(conn->GetContext(), want_ctx);

  auto polls = server_.RequestsTo("/v2/statements/" + kStatement);
  ASSERT_EQ(polls.size(), 3u);
  // Spaces in the session ID are form-encoded as +, and partition 0 and UTC go with the poll.
  EXPECT_EQ(polls[0].raw_query, "partitionID=0&sessionID=s+1&timezone=UTC");
  auto submitted = server_.RequestsTo("/v2/statements");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(polls[0].headers.Value("Authorization"), std::string("Bearer ") + kToken);
}

// A running submission and three polls: polls at 0, 1 and 2 intervals mean two full waits, checked
// with a 10ms tolerance.
TEST_F(ConnTest, PollSpacing) {
  state_->SetStatement(
      "SLOW;", {corvane::Answer::Running(kStatement), corvane::Answer::Running(kStatement),
                corvane::Answer::Running(kStatement), corvane::Answer::Rows(corvane::MakeResultSet({}, {}))});
  auto conn = Connect();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "SLOW;", {}));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Polls at 0, 1, 2 intervals: the first right after the submission.
  EXPECT_GE(elapsed, 2 * kPoll - 10ms);
  EXPECT_EQ(server_.RequestsTo("/v2/statements/" + kStatement).size(), 3u);
}

// A 401 with no decodable error ends polling after the first poll instead of retrying.
TEST_F(ConnTest, PollStopsOnUnhandledClientErrors) {
  state_->SetStatement("GONE;",
                       {corvane::Answer::Running(kStatement), corvane::Answer::Failure(401, "expired")});
  auto conn = Connect();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);  // polling for ever fails here
  auto r = conn->ExecContext(ctx, "GONE;", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected response from server. status code: 401");
  EXPECT_EQ(server_.RequestsTo("/v2/statements/" + kStatement).size(), 1u);
}

// In turn: rows without a context keep the session context, a failure keeps it, rows with an empty
// context clear it, and the next body then holds only parameters and the statement.
TEST_F(ConnTest, SessionContextKeptWithoutContextReplacedOtherwise) {
  auto conn = Connect();
  ResultSetContext start;
  start.OrganizationID = kOrg;
  start.DatabaseName = "db";
  conn->SetContext(start);

  state_->QueueSubmission(corvane::Answer::Rows(corvane::MakeResultSet({}, {})));
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "A;", {}));
  EXPECT_EQ(conn->GetContext(), start);

  state_->QueueSubmission(corvane::Answer::Failure(500, "x"));
  ASSERT_FALSE(conn->ExecContext(Context::Background(), "B;", {}));
  EXPECT_EQ(conn->GetContext(), start);

  state_->QueueSubmission(corvane::Answer::Rows(corvane::MakeResultSet({}, {}, corvane::ResultSetContext{})));
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "C;", {}));
  EXPECT_EQ(conn->GetContext(), ResultSetContext{});
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "D;", {}));
  EXPECT_EQ(state_->Submissions().back().parts[0].content, "{\"parameters\":{},\"statement\":\"D;\"}\n");
}

TEST_F(ConnTest, CancellationEndsPollWaitAndRequestPromptly) {
  // With a 10s interval the call can return within 5s only if cancellation wakes the poll wait.
  auto conn = Connect({WithPollInterval(10s)});
  state_->SetStatement("WAIT;", {corvane::Answer::Running(kStatement), corvane::Answer::Running(kStatement)});
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancels shortly after the first poll request arrives, so the cancel lands while the ticker
    // waits.
    std::jthread canceller([&, cancel = cancel] {
      server_.WaitForRequest([](const auto& r) { return r.method == "GET"; }, 5s);
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = conn->ExecContext(ctx, "WAIT;", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled()));
    EXPECT_EQ(r.error().message(), "context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  {
    // The submission answer is held for 30s, so the 200ms timeout must end the HTTP request
    // itself, which comes back as an interface error wrapping deadline exceeded.
    state_->QueueSubmission(corvane::Answer::Rows(corvane::MakeResultSet({}, {})).After(30s));
    auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
    auto start = std::chrono::steady_clock::now();
    auto r = conn->ExecContext(ctx, "HANG;", {});
    ASSERT_FALSE(r);
    ASSERT_NE(As<ErrInterfaceError>(r.error()), nullptr);
    EXPECT_TRUE(Is(r.error(), cvql::ErrDeadlineExceeded()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// A prepared statement sends its text each time it runs, with or without a
// context, until it is closed.
TEST_F(ConnTest, PreparedStatementRunsUntilClosed) {
  auto conn = Connect();
  auto stmt = conn->Prepare("SELECT 1;");
  ASSERT_TRUE(stmt);
  EXPECT_EQ((*stmt)->NumInput(), 0);
  EXPECT_TRUE(state_->Submissions().empty());  // preparing sends nothing
  const sql::Value args[] = {int64_t{7}};      // taken and ignored
  for (int i = 0; i < 2; ++i) {
    auto rows = (*stmt)->Query(args);
    ASSERT_TRUE(rows) << rows.error().message();
    auto all = ReadAll(**rows);
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), 1u);
    // Expects the fake service to answer with the statement text as the single row.
    EXPECT_EQ(std::get<std::string>((*all)[0][0]), "SELECT 1;");
    ASSERT_TRUE((*rows)->Close());
  }
  auto done = (*stmt)->Exec({});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)->RowsAffected().value(), -1);
  ASSERT_TRUE((*stmt)->QueryContext(Context::Background(), {}));
  ASSERT_TRUE((*stmt)->ExecContext(Context::Background(), {}));
  auto subs = state_->Submissions();
  // Two Query calls, Exec, QueryContext and ExecContext make five submissions, each with the same
  // text.
  ASSERT_EQ(subs.size(), 5u);
  for (const auto& sub : subs) EXPECT_EQ(sub.request.Statement, "SELECT 1;");

  ASSERT_TRUE((*stmt)->Close());
  auto error_of = [](const auto& r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  // Each of the four run methods, tried after Close.
  const std::pair<const char*, std::function<std::optional<Error>()>> after_close[] = {
      {"Query", [&] { return error_of((*stmt)->Query({})); }},
      {"Exec", [&] { return error_of((*stmt)->Exec({})); }},
      {"QueryContext", [&] { return error_of((*stmt)->QueryContext(Context::Background(), {})); }},
      {"ExecContext", [&] { return error_of((*stmt)->ExecContext(Context::Background(), {})); }},
  };
  for (const auto& [name, run] : after_close) {
    SCOPED_TRACE(name);
    std::optional<Error> err = run();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "statement is closed");
    EXPECT_NE(As<ErrStatementClosed>(*err), nullptr);
  }
  // Still five: a closed statement sends nothing.
  EXPECT_EQ(state_->Submissions().size(), 5u);
}

// Begin is refused outright; Ping succeeds, then fails with ErrBadConn once the service stops
// accepting the token; after Close, execution gives ErrConnDone while Ping and Prepare give
// ErrBadConn.
TEST_F(ConnTest, ClosedConnectionRefusesWork) {
  auto conn = Connect();
  auto tx = conn->Begin();
  ASSERT_FALSE(tx);
  EXPECT_TRUE(Is(tx.error(), ErrFeatureNotSupported()));

  EXPECT_TRUE(conn->Ping(Context::Background()));
  state_->SetAcceptedTokens({"other"});
  auto ping = conn->Ping(Context::Background());
  ASSERT_FALSE(ping);
  EXPECT_TRUE(Is(ping.error(), sql::ErrBadConn()));

  ASSERT_TRUE(conn->Close());
  EXPECT_TRUE(Is(conn->ExecContext(Context::Background(), "X;", {}).error(), sql::ErrConnDone()));
  EXPECT_TRUE(Is(conn->Ping(Context::Background()).error(), sql::ErrBadConn()));
  EXPECT_TRUE(Is(conn->Prepare("X;").error(), sql::ErrBadConn()));
}

}  // namespace
}  // namespace cvql::driver::testing
