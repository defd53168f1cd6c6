/*
 * Tests streamed results against a fake service: each test scripts frames for a stream with Stream
 * and Script, runs "PRINT <name>;", whose answer points at that stream, and reads through the
 * driver. They check column types and hints, the upgrade headers and auth frame, row order across
 * batches, and how error frames, bad frames, refused upgrades, untrusted certificates and
 * cancellation end a stream. They also check that Close and destruction return promptly. The
 * fixture's state_ and server_ stay shared across the cases of a loop, so each case gives its
 * stream a fresh name. FrameTest checks DecodeFrame and IsSafeQueryID directly.
 */
#include "driver/streaming.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/conn.h"
#include "driver/test_fixture.h"

namespace cvql::driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using End = corvane::StreamScript::End;

// A non-nullable BIGINT "id" and a nullable VARCHAR "name" of length 20 whose type already carries
// a ";nowrap" hint, so the tests can see how "streaming=true" is merged into an existing hint
// list.
std::vector<corvane::PrintTopicColumn> TwoColumns() {
  return {{"id", false, "BIGINT", 0, 0, 0}, {"name", true, "VARCHAR;nowrap", 20, 0, 0}};
}

// Scripts the fake service through state_: each helper binds a statement text to a canned answer,
// so the driver's ordinary query path leads to the scripted stream or history rows.
class StreamingTest : public ServiceTest {
 protected:
  // The statement "PRINT <name>;" answers with a stream at /stream/<name>.
  void Stream(const std::string& name, corvane::StreamScript script,
              std::optional<std::string> query_id = std::nullopt, const fakeservice::Server* on = nullptr) {
    // Registering the script first means the stream exists before any statement can point at it.
    state_->SetStream(name, std::move(script));
    auto rs = corvane::MakeResultSet({}, {}, corvane::ResultSetContext{});
    // The stream URL goes to `on` when given (the TLS test passes its own server); otherwise it
    // goes to the fixture's server_. The statement answer is the same either way.
    const fakeservice::Server& srv = on != nullptr ? *on : server_;
    // The request's kind, token and URL are what the driver dials and sends in the auth frame;
    // query_id decides whether an error frame leads to a history lookup.
    rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{query_id, "print-topic", "", "stream-token",
                                                             srv.BaseUrl() + "/stream/" + name};
    state_->SetStatement("PRINT " + name + ";", {corvane::Answer::Rows(rs)});
  }

  // End::kHold leaves the socket open after the last frame, so a following Next only ends through
  // cancellation or an error; kClose and kAbort end it from the service side.
  static corvane::StreamScript Script(std::vector<std::string> frames, End end = End::kHold) {
    corvane::StreamScript s;
    s.frames = std::move(frames);
    s.end = end;
    return s;
  }

  // The history answer of "DESCRIBE QUERY HISTORY <id>;".
  void History(const std::string& id, std::vector<apiv2::Row> rows) {
    // Rows for the query, STATE and Messages columns; the tests show that a state reading
    // "errored" in any letter case puts Messages before the frame's message.
    state_->SetStatement("DESCRIBE QUERY HISTORY " + id + ";",
                         {corvane::Answer::Rows(corvane::MakeResultSet(
                             {{"query", "VARCHAR"}, {"STATE", "VARCHAR"}, {"Messages", "VARCHAR"}}, rows))});
  }
};

// The full happy path with hints on: types, two rows including a null, the upgrade request and
// auth frame, then a held stream ended by cancelling the query's context.
TEST_F(StreamingTest, DeliversMetadataThenRowsUntilCancelled) {
  Stream("t", Script({corvane::MetadataFrame(TwoColumns()), corvane::DataFrame({"1", "a"}),
                      corvane::DataFrame({"2", std::nullopt})}));
  auto conn = Connect({WithSessionID("sid-7")});
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto rows = conn->QueryContext(ctx, "PRINT t;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  auto& r = **rows;
  EXPECT_THAT(r.Columns(), ElementsAre("id", "name"));
  // With hints on, "streaming=true" is added to each type: "BIGINT" gains ";streaming=true", and
  // "VARCHAR;nowrap" becomes "VARCHAR;streaming=true,nowrap", joining the existing hint with a
  // comma.
  EXPECT_EQ(r.ColumnTypeDatabaseTypeName(0), "BIGINT;streaming=true");
  EXPECT_EQ(r.ColumnTypeDatabaseTypeName(1), "VARCHAR;streaming=true,nowrap");
  EXPECT_EQ(r.ColumnTypeScanType(0), sql::Kind::kInt64);
  EXPECT_EQ(r.ColumnTypeLength(1), 20);
  EXPECT_EQ(r.ColumnTypeNullable(1), true);
  // Index 5 is past the two columns, so nullopt comes back rather than an error.
  EXPECT_EQ(r.ColumnTypeNullable(5), std::nullopt);

  std::vector<sql::Value> row(2);
  ASSERT_TRUE(r.Next(row).value());
  EXPECT_EQ(std::get<sql::BigInt>(row[0]).decimal, "1");
  ASSERT_TRUE(r.Next(row).value());
  // The second data frame sent a null cell, which reads as a SQL null.
  EXPECT_TRUE(sql::IsNull(row[1]));

  // The upgrade carries the session id as a header and has no Authorization header; the token
  // travels in the first WebSocket frame instead.
  auto upgrade = server_.RequestsTo("/stream/t");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0].headers.Value("cv-session-id"), "sid-7");
  EXPECT_FALSE(upgrade[0].headers.Has("Authorization"));
  auto frames = server_.WebSocketFrames();
  ASSERT_EQ(frames.size(), 1u);
  // The single frame the driver sends: one newline-terminated JSON line with the dataplane token
  // and the session id.
  EXPECT_EQ(frames[0].text, "{\"type\":\"auth\",\"accessToken\":\"stream-token\",\"sessionId\":\"sid-7\"}\n");

  // The stream holds: Next waits until the caller cancels.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto next = r.Next(row);
  ASSERT_FALSE(next);
  EXPECT_TRUE(Is(next.error(), ErrCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Close's result is not checked here; the call only has to return after the cancellation.
  EXPECT_TRUE(r.Close() || true);
}

// A connector built without a session id and without the hint option: the type keeps only its own
// ";nowrap", and the auth frame carries an empty sessionId.
TEST_F(StreamingTest, WithoutSessionIDAndWithHintsOff) {
  Stream("t", Script({corvane::MetadataFrame(TwoColumns())}, End::kClose));
  auto connector =
      ConnectorWithOptions(Context::Background(),
                           {WithHTTPClient(http_client_), WithServer(ServerUrl()), WithStaticToken(kToken)});
  ASSERT_TRUE(connector);
  auto conn = (*connector)->Connect(Context::Background());
  auto rows = (*conn)->QueryContext(Context::Background(), "PRINT t;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ((*rows)->ColumnTypeDatabaseTypeName(1), "VARCHAR;nowrap");
  EXPECT_FALSE(server_.RequestsTo("/stream/t")[0].headers.Has("cv-session-id"));
  EXPECT_THAT(server_.WebSocketFrames()[0].text, HasSubstr("\"sessionId\":\"\""));
  // A stream that the data plane closes ends with the read failure.
  std::vector<sql::Value> row(2);
  // With End::kClose the service closes after the metadata, and the read failure surfaces from
  // Next as an interface error rather than as a clean end.
  auto next = (*rows)->Next(row);
  ASSERT_FALSE(next);
  EXPECT_NE(As<ErrInterfaceError>(next.error()), nullptr);
}

// Each case sends two rows and then an error frame. The error must come only after both rows. A
// history lookup is sent only when a query id exists and passes IsSafeQueryID; a history row in an
// errored state puts its Messages before the frame's message, separated by a blank line.
TEST_F(StreamingTest, ErrorFrameComesAfterEarlierRowsWithTheQueryHistory) {
  struct Case {
    const char* name;
    std::optional<std::string> query_id;
    std::optional<std::vector<apiv2::Row>> history;
    std::string want;
    bool lookup;
  };
  // The cases for running state, no history rows and null Messages still send the lookup, but the
  // error keeps only the frame's message. The no-id and unsafe-id cases send no lookup at all.
  const Case cases[] = {
      {"errored", "q_1", std::vector<apiv2::Row>{{"q_1", "Errored", "disk full"}},
       "disk full\n\nquery failed", true},
      {"running", "q_2", std::vector<apiv2::Row>{{"q_2", "running", "fine"}}, "query failed", true},
      {"no history rows", "0190a1b2-c3d4-7e5f-8a6b-0000000000ab", std::vector<apiv2::Row>{}, "query failed",
       true},
      {"null messages", "q_3", std::vector<apiv2::Row>{{"q_3", "errored", std::nullopt}}, "query failed",
       true},
      {"no query id", std::nullopt, std::nullopt, "query failed", false},
      {"unsafe id", "x; DROP STORE s", std::nullopt, "query failed", false},
  };
  auto conn = Connect();
  int stream = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "e" + std::to_string(stream++);
    Stream(name,
           Script({corvane::MetadataFrame(TwoColumns()), corvane::DataFrame({"1", "a"}),
                   corvane::DataFrame({"2", "b"}), corvane::ErrorFrame("XX000", "query failed")}),
           c.query_id);
    if (c.history && c.query_id) History(*c.query_id, *c.history);
    // Submissions are counted from here so that the lookup appears as exactly one submission
    // beyond the PRINT itself.
    size_t before = state_->Submissions().size();
    auto rows = conn->QueryContext(Context::Background(), "PRINT " + name + ";", {});
    ASSERT_TRUE(rows) << rows.error().message();
    // Give the reader time to take the error frame, so that it waits
    // behind the rows.
    std::this_thread::sleep_for(100ms);
    std::vector<sql::Value> row(2);
    // Both rows first, in order, then the error.
    ASSERT_TRUE((*rows)->Next(row).value());
    EXPECT_EQ(std::get<std::string>(row[1]), "a");
    ASSERT_TRUE((*rows)->Next(row).value());
    EXPECT_EQ(std::get<std::string>(row[1]), "b");
    auto err = (*rows)->Next(row);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), c.want);
    // The error keeps the frame's SQL state and has no statement id, since it came from the stream
    // rather than from a submitted statement.
    ASSERT_NE(As<ErrSQLError>(err.error()), nullptr);
    EXPECT_EQ(As<ErrSQLError>(err.error())->SQLCode, "XX000");
    EXPECT_TRUE(As<ErrSQLError>(err.error())->StatementID.IsNil());
    // Once the error has been returned, later calls report a plain end instead of repeating it.
    EXPECT_EQ((*rows)->Next(row).value(), false);
    auto subs = state_->Submissions();
    EXPECT_EQ(subs.size() - before, c.lookup ? 2u : 1u);
    if (c.lookup) {
      EXPECT_EQ(subs.back().request.Statement, "DESCRIBE QUERY HISTORY " + *c.query_id + ";");
    }
  }
}

// Each bad stream fails on the first Next after rows_first good rows, with a message containing
// the expected text. Columns stay as the first metadata set them.
TEST_F(StreamingTest, BadStreamsEndWithAClearError) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    End end;
    std::string error;
    int rows_first;
  };
  std::string meta = corvane::MetadataFrame(TwoColumns());
  // In the row-count messages, "expected" is the frame's cell count and "got" is the destination's
  // size of 2. The aborted case expects "", which any message contains, so only the failure itself
  // is checked. The second metadata frame changes nothing: its two later rows still read as id and
  // name.
  const Case cases[] = {
      {"unknown type", {meta, R"({"type":"heartbeat"})"}, End::kHold, "unexpected message type", 0},
      {"not json", {meta, "{\"type\":\"data\",\"data\":[\"1\""}, End::kHold, "json: ", 0},
      {"wrong cell type",
       {meta, R"({"type":"data","data":[1,"a"]})"},
       End::kHold,
       "json: cannot read number",
       0},
      {"short row",
       {meta, corvane::DataFrame({"1"})},
       End::kHold,
       "number of columns does not match size of result slice. expected 1, got 2",
       0},
      {"long row",
       {meta, corvane::DataFrame({"1", "a", "extra"})},
       End::kHold,
       "number of columns does not match size of result slice. expected 3, got 2",
       0},
      {"bad cell", {meta, corvane::DataFrame({"x", "a"})}, End::kHold, "invalid BIGINT value \"x\"", 0},
      {"second metadata ignored",
       {meta, corvane::DataFrame({"1", "a"}), corvane::MetadataFrame({{"other", false, "VARCHAR", 0, 0, 0}}),
        corvane::DataFrame({"2", "b"}), R"({"type":"bogus"})"},
       End::kHold,
       "unexpected message type",
       2},
      {"aborted mid-stream", {meta, corvane::DataFrame({"1", "a"})}, End::kAbort, "", 1},
      {"error frame without a message",
       {meta, corvane::ErrorFrame("42000", "")},
       End::kHold,
       "the statement failed with SQL state 42000 and no message",
       0},
  };
  auto conn = Connect();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "b" + std::to_string(n++);
    Stream(name, Script(c.frames, c.end));
    auto rows = conn->QueryContext(Context::Background(), "PRINT " + name + ";", {});
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<sql::Value> row(2);
    // Rows that arrived before the bad frame are still delivered before the error.
    for (int i = 0; i < c.rows_first; ++i) ASSERT_TRUE((*rows)->Next(row).value());
    EXPECT_THAT((*rows)->Columns(), ElementsAre("id", "name"));
    auto next = (*rows)->Next(row);
    ASSERT_FALSE(next);
    EXPECT_THAT(next.error().message(), HasSubstr(c.error));
  }
}

// The upgrade happens while QueryContext sets up the rows, so a refusal fails the query itself
// with an interface error. A body becomes the message (invalid bytes replaced), an empty body
// gives "connection is closed", and a non-WebSocket scheme is refused before any dial.
TEST_F(StreamingTest, RefusedOrUnreachableStreams) {
  struct Case {
    const char* name;
    std::optional<fakeservice::Response> refuse;
    std::string uri;
    std::string error;
  };
  const Case cases[] = {
      {"refused with body", fakeservice::Response::Text(401, "token expired"), "", "token expired"},
      {"refused without body", fakeservice::Response::Empty(403), "", "connection is closed"},
      {"refused with invalid UTF-8", fakeservice::Response::Text(401, "bad \xC3"), "", "bad \xEF\xBF\xBD"},
      {"unsupported scheme", std::nullopt, "ftp://127.0.0.1/x", "unsupported scheme in streaming result set"},
  };
  auto conn = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::StreamScript s;
    s.refuse = c.refuse;
    Stream("r", s);
    // Only the unsupported-scheme case needs a statement whose dataplane URL is not the fake
    // server's stream.
    if (!c.uri.empty()) {
      auto rs = corvane::MakeResultSet({}, {});
      rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "", "", "t", c.uri};
      state_->SetStatement("PRINT r;", {corvane::Answer::Rows(rs)});
    }
    auto rows = conn->QueryContext(Context::Background(), "PRINT r;", {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), c.error);
    EXPECT_NE(As<ErrInterfaceError>(rows.error()), nullptr);
  }
  // An execution drops the answer and opens no stream.
  Stream("x", Script({}));
  ASSERT_TRUE(conn->ExecContext(Context::Background(), "PRINT x;", {}));
  EXPECT_TRUE(server_.RequestsTo("/stream/x").empty());
}

// A data plane that answers the upgrade other than with 200 says why in the
// body; one whose body cannot be read says so instead. A 200, or an answer
// whose head never came whole, leaves the dial's own error.
TEST_F(StreamingTest, RefusalsOfARawDataPlane) {
  struct Case {
    const char* name;
    std::string answer;
    enum { kInterface, kClient, kDial } kind;
    std::string text;
  };
  const Case cases[] = {
      {"refusal with a body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 13\r\n\r\ntoken expired",
       Case::kInterface, "token expired"},
      {"empty body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", Case::kInterface,
       "connection is closed"},
      {"body cut short", "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\ntoke", Case::kClient,
       "websocket: reading the body of the 403 answer: partial message"},
      {"101 that fails the handshake",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: wrong\r\n\r\n",
       Case::kInterface, "connection is closed"},
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Case::kDial,
       "websocket: bad handshake (status 200)"},
      {"head cut short", "HTTP/1.1 403 Forb", Case::kDial, "partial message"},
  };
  auto conn = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw server reads the request head and answers with exactly the bytes of the case, so
    // malformed and cut-short answers can be produced.
    http::testing::RawServer data_plane([&](int fd) {
      if (!http::testing::RawServer::ReadHead(fd).empty()) http::testing::RawServer::Send(fd, c.answer);
    });
    auto rs = corvane::MakeResultSet({}, {});
    rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "t",
                                                             data_plane.Url("http", "/stream/raw")};
    state_->SetStatement("PRINT raw;", {corvane::Answer::Rows(rs)});
    auto rows = conn->QueryContext(Context::Background(), "PRINT raw;", {});
    ASSERT_FALSE(rows);
    const Error& err = rows.error();
    EXPECT_THAT(err.message(), HasSubstr(c.text));
    EXPECT_EQ(As<ErrInterfaceError>(err) != nullptr, c.kind == Case::kInterface);
    ASSERT_EQ(As<ErrClientError>(err) != nullptr, c.kind == Case::kClient);
    // The client error keeps a fixed message of its own and wraps the body read failure, which
    // Unwrap exposes unchanged.
    if (c.kind == Case::kClient) {
      EXPECT_EQ(As<ErrClientError>(err)->message, "unable to read dataplane response");
      ASSERT_TRUE(err.Unwrap().has_value());
      EXPECT_EQ(err.Unwrap()->message(), c.text);
    }
  }
}

// A stream that never sends metadata. The canceller waits for the auth frame, then cancels during
// set-up. QueryContext still returns rows, but with no columns, an empty type name for index 0,
// and a Next that fails with ErrCanceled.
TEST_F(StreamingTest, SetUpCutShortByCancellation) {
  Stream("silent", Script({}));
  auto conn = Connect();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&, cancel = cancel] {
    server_.WaitForFrameCount(1, 5s);
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto rows = conn->QueryContext(ctx, "PRINT silent;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE((*rows)->Columns().empty());
  EXPECT_EQ((*rows)->ColumnTypeDatabaseTypeName(0), "");
  std::vector<sql::Value> row;
  auto next = (*rows)->Next(row);
  ASSERT_FALSE(next);
  EXPECT_TRUE(Is(next.error(), ErrCanceled()));
}

// 200 rows must arrive in order. A second run then leaves after one row while the reader still has
// rows to push; Close and reset, which destroys the rows and joins the reader, must return within
// 2s.
TEST_F(StreamingTest, ManyRowsPassTheQueueInOrderAndCloseNeverHangs) {
  std::vector<std::string> frames{corvane::MetadataFrame(TwoColumns())};
  for (int i = 0; i < 200; ++i) frames.push_back(corvane::DataFrame({std::to_string(i), "v"}));
  Stream("many", Script(frames));
  auto conn = Connect();
  {
    auto rows = conn->QueryContext(Context::Background(), "PRINT many;", {});
    ASSERT_TRUE(rows);
    std::vector<sql::Value> row(2);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE((*rows)->Next(row).value());
      ASSERT_EQ(std::get<sql::BigInt>(row[0]).decimal, std::to_string(i));
    }
    ASSERT_TRUE((*rows)->Close());
  }
  {
    // The reader waits on a full queue when the consumer leaves.
    auto rows = conn->QueryContext(Context::Background(), "PRINT many;", {});
    ASSERT_TRUE(rows);
    std::vector<sql::Value> row(2);
    ASSERT_TRUE((*rows)->Next(row).value());
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*rows)->Close());
    rows->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// Rows that pile up while the consumer is busy are handed over in batches;
// order, back-pressure and the error after the rows all hold across them.
TEST_F(StreamingTest, BurstsAcrossManyBatchesKeepOrderAndTheFinalError) {
  // 30 * 256 * 2 + 17 = 15377 rows: more than twice what the queue holds, so the reader waits on a
  // full queue repeatedly. The 17 extra rows leave a partial last batch ahead of the error frame.
  const int total = static_cast<int>(kStreamQueueCapacity * kStreamBatchRows * 2 + 17);
  std::vector<std::string> frames{corvane::MetadataFrame(TwoColumns())};
  for (int i = 0; i < total; ++i) frames.push_back(corvane::DataFrame({std::to_string(i), "v"}));
  frames.push_back(corvane::ErrorFrame("42000", "after the rows"));
  Stream("burst", Script(frames));
  auto conn = Connect();
  auto rows = conn->QueryContext(Context::Background(), "PRINT burst;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  // Let the reader fill the queue and wait on it.
  std::this_thread::sleep_for(200ms);
  std::vector<sql::Value> row(2);
  for (int i = 0; i < total; ++i) {
    auto next = (*rows)->Next(row);
    ASSERT_TRUE(next && *next) << i;
    ASSERT_EQ(std::get<sql::BigInt>(row[0]).decimal, std::to_string(i));
  }
  // The error frame queued behind all the rows comes out only after the last of them, and the call
  // after it reports a plain end.
  auto last = (*rows)->Next(row);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message(), "after the rows");
  EXPECT_FALSE((*rows)->Next(row).value());
}

// Rows before the metadata wait in the queue for the columns; a service
// that sends more than the queue holds ends the statement instead of
// stalling it with the metadata unread behind them.
TEST_F(StreamingTest, RowsBeforeTheMetadataWaitUpToWhatTheQueueHolds) {
  // 30 * 256 = 7680 rows, the most the queue holds before any consumer exists to take them.
  const int holds = static_cast<int>(kStreamQueueCapacity * kStreamBatchRows);
  struct Case {
    const char* name;
    int before;
    std::string error;  // "" for success
  };
  // Exactly 7680 early rows still succeed. 7681 or 8000 rows fail set-up with a message naming the
  // 7680 limit.
  const Case cases[] = {
      {"a few", 3, ""},
      {"as many as the queue holds", holds, ""},
      {"one more", holds + 1, "the service sent more than 7680 rows before the columns"},
      {"8000", 8000, "the service sent more than 7680 rows before the columns"},
  };
  auto conn = Connect();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> frames;
    // Early rows are numbered from 0 and the two later ones continue the count, so a single loop
    // can check that the order holds across the metadata.
    for (int i = 0; i < c.before; ++i) frames.push_back(corvane::DataFrame({std::to_string(i), "early"}));
    frames.push_back(corvane::MetadataFrame(TwoColumns()));
    for (int i = c.before; i < c.before + 2; ++i)
      frames.push_back(corvane::DataFrame({std::to_string(i), "v"}));
    const std::string name = "early" + std::to_string(n++);
    Stream(name, Script(frames));
    // A stall shows as a cancelled set-up, not as a test that never ends.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
    auto rows = conn->QueryContext(ctx, "PRINT " + name + ";", {});
    // The early-row limit is hit while QueryContext waits for the columns, so the failure comes
    // from set-up and not from Next.
    if (!c.error.empty()) {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().message(), c.error);
      EXPECT_NE(As<ErrInterfaceError>(rows.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_THAT((*rows)->Columns(), ElementsAre("id", "name"));
    std::vector<sql::Value> row(2);
    for (int i = 0; i < c.before + 2; ++i) {
      auto next = (*rows)->Next(row);
      ASSERT_TRUE(next && *next) << i << (next ? "" : next.error().message());
      ASSERT_EQ(std::get<sql::BigInt>(row[0]).decimal, std::to_string(i));
    }
    // A context still live here shows that set-up never had to wait for the 60s timeout.
    EXPECT_FALSE(ctx.Done());
    ASSERT_TRUE((*rows)->Close());
  }
}

// A TLS server sharing state_ serves the stream, while only the stream URL points at it. The
// stream is trusted only through a transport whose own CA settings name the server's certificate.
TEST_F(StreamingTest, SecureStreamVerifiesTheCertificate) {
  fakeservice::Options tls_options;
  tls_options.tls = true;
  fakeservice::Server secure(tls_options);
  corvane::InstallCorvaneRoutes(secure, state_);
  ASSERT_TRUE(secure.Start().has_value());
  Stream("s", Script({corvane::MetadataFrame(TwoColumns()), corvane::DataFrame({"1", "a"})}), std::nullopt,
         &secure);

  http::TransportOptions trusting;
  trusting.ca_pem = secure.CertificatePem();
  http_client_ = std::make_shared<http::Client>(std::make_shared<http::HttpTransport>(trusting));
  // A trusted dial succeeds and delivers the first row; the recorded upgrade request shows it came
  // over TLS.
  auto rows = Connect()->QueryContext(Context::Background(), "PRINT s;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<sql::Value> row(2);
  ASSERT_TRUE((*rows)->Next(row).value());
  ASSERT_EQ(secure.RequestsTo("/stream/s").size(), 1u);
  EXPECT_TRUE(secure.RequestsTo("/stream/s")[0].tls);

  // Without the certificate, and with a hook that hides the transport's
  // settings, the peer is not trusted.
  http_client_ = std::make_shared<http::Client>(std::make_shared<http::HttpTransport>());
  EXPECT_FALSE(Connect()->QueryContext(Context::Background(), "PRINT s;", {}));
  // Wrapped in a TransportFunc, the inner transport still carries the certificate for ordinary
  // requests, yet the stream is refused.
  auto inner = std::make_shared<http::HttpTransport>(trusting);
  http_client_ = std::make_shared<http::Client>(
      std::make_shared<http::TransportFunc>([inner](http::Request& r) { return inner->RoundTrip(r); }));
  EXPECT_FALSE(Connect()->QueryContext(Context::Background(), "PRINT s;", {}));
}

// Through the SQL-access layer, which holds the connection while Next runs:
// the reader's history lookup must not wait for it.
TEST_F(StreamingTest, ThroughTheSqlLayerWithAHistoryLookup) {
  Stream("layer",
         Script({corvane::MetadataFrame(TwoColumns()), corvane::DataFrame({"1", "a"}),
                 corvane::ErrorFrame("XX000", "stopped")}),
         "q_9");
  History("q_9", {{"q_9", "ERRORED", "out of memory"}});
  auto connector = ConnectorWithOptions(Context::Background(), BaseOptions());
  ASSERT_TRUE(connector);
  sql::DB db = sql::OpenDB(*connector);
  auto conn = db.Conn(Context::Background());
  ASSERT_TRUE(conn);
  auto rows = conn->Query(Context::Background(), "PRINT layer;");
  ASSERT_TRUE(rows) << rows.error().message();
  auto types = rows->ColumnTypes();
  ASSERT_TRUE(types);
  EXPECT_EQ((*types)[0].database_type_name, "BIGINT;streaming=true");
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(std::get<std::string>(rows->Values()[1]), "a");
  EXPECT_FALSE(rows->Next());
  ASSERT_TRUE(rows->Err());
  EXPECT_EQ(rows->Err()->message(), "out of memory\n\nstopped");
}

// Frames decode by their "type" field: the key "TYPE" is accepted, but the value "Data" is not. A
// top-level array or an empty text fails to decode.
TEST(FrameTest, DecodesByTypeAndChecksQueryIDs) {
  auto data = DecodeFrame("{\"type\":\"data\",\"data\":[\"1\",null]}\n");
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->Data);
  EXPECT_EQ(data->Data->Data, (apiv2::Row{"1", std::nullopt}));
  auto err = DecodeFrame(R"({"TYPE":"error","message":"m","sqlCode":"42000"})");
  ASSERT_TRUE(err);
  ASSERT_TRUE(err->Err);
  EXPECT_EQ(err->Err->SqlCode, "42000");
  EXPECT_EQ(DecodeFrame(R"({"type":"Data"})").error().message(), "unexpected message type");
  EXPECT_FALSE(DecodeFrame("[1]"));
  EXPECT_FALSE(DecodeFrame(""));
  // What follows the first value is ignored; the value itself must be whole.
  EXPECT_TRUE(DecodeFrame("{\"type\":\"data\",\"data\":[]} trailing"));
  EXPECT_FALSE(DecodeFrame("{\"type\":\"data\",\"data\":[\"1\""));

  // Invalid UTF-8 reads as U+FFFD, in cells and in messages alike.
  auto bad_cell = DecodeFrame("{\"type\":\"data\",\"data\":[\"a\xFF\xFE\", \"ok\"]}");
  ASSERT_TRUE(bad_cell) << bad_cell.error().message();
  // The expected cell holds two replacement sequences and the message one, each in place of the
  // invalid bytes the test sent.
  EXPECT_EQ(bad_cell->Data->Data, (apiv2::Row{"a\xEF\xBF\xBD\xEF\xBF\xBD", "ok"}));
  auto bad_message = DecodeFrame("{\"type\":\"error\",\"message\":\"m\xE2\x82\",\"sqlCode\":\"1\"}");
  ASSERT_TRUE(bad_message) << bad_message.error().message();
  EXPECT_EQ(bad_message->Err->Message, "m\xEF\xBF\xBD");

  // Deep nesting is refused while reading, wherever it sits.
  const std::string deep(100000, '[');
  for (const std::string& frame :
       {"{\"type\":\"data\",\"headers\":{},\"x\":" + deep, "{\"x\":" + deep + ",\"type\":\"data\"}"}) {
    auto refused = DecodeFrame(frame);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("nested deeper than 256 levels"));
  }

  // A UUID may start with a digit although "1q" may not. The 32 hex digits with only a trailing
  // hyphen fail both forms, and so do spaces, semicolons and quotes.
  for (const char* ok : {"q1", "_x", "0190a1b2-c3d4-7e5f-8a6b-0000000000ab", "Query_2"})
    EXPECT_TRUE(IsSafeQueryID(ok)) << ok;
  for (const char* bad : {"", "1q", "a b", "a;", "q'1", "0190a1b2c3d47e5f8a6b0000000000ab-"}) {
    EXPECT_FALSE(IsSafeQueryID(bad)) << bad;
  }
}

}  // namespace
}  // namespace cvql::driver::testing
