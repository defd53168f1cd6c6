/*
 * Implements the connection the SQL layer drives. Queries and executions go through the shared
 * ConnState, which submits the statement with any attachments carried on the context and polls
 * until the service answers. QueryContext picks one of three row sources from that answer: rows
 * built straight from the answer, rows paged through a separate data-plane connection when the
 * answer names a result-set request, or streaming rows for any other request type. Prepared
 * statements hold only the text and an open flag and call back into their connection. Closing
 * drops the client in the shared state, so later submissions fail.
 */
#include "driver/conn.h"

#include "driver/dpconn.h"
#include "driver/errors.h"
#include "driver/rows.h"
#include "driver/streaming.h"

namespace cvql::driver {
namespace {

// The attachments record; the pointee is shared by every context that
// carries it.
inline constexpr ContextKey<std::shared_ptr<AttachmentMap>> kAttachmentsKey{"sqlRequestAttachmentsKey"};

// The answer carries no counts here, so both the last insert ID and the rows affected report -1.
class ExecutionResult final : public sql::DriverResult {
 public:
  Result<int64_t> LastInsertId() override { return -1; }
  Result<int64_t> RowsAffected() override { return -1; }
};

// A prepared statement: the text, run on its connection until closed.
class Statement final : public sql::DriverStmt {
 public:
  // Keeps a reference to the connection, so the connection must outlive every statement prepared
  // from it.
  Statement(Conn& conn, std::string query) : conn_(conn), query_(std::move(query)) {}
  Status Close() override {
    // Only clears the flag and sends nothing; each later run method returns StatementClosedError
    // before reaching the connection.
    isOpen_ = false;
    return {};
  }
  // Zero placeholders are reported; arguments given to the run methods are forwarded, and the
  // connection ignores them.
  int NumInput() override { return 0; }
  Result<std::unique_ptr<sql::DriverResult>> Exec(std::span<const sql::Value> args) override {
    if (!isOpen_) return Unexpected(StatementClosedError());
    return conn_.Exec(query_, args);
  }
  Result<std::unique_ptr<sql::DriverRows>> Query(std::span<const sql::Value> args) override {
    if (!isOpen_) return Unexpected(StatementClosedError());
    return conn_.Query(query_, args);
  }
  Result<std::unique_ptr<sql::DriverResult>> ExecContext(const Context& ctx,
                                                         std::span<const sql::Value> args) override {
    if (!isOpen_) return Unexpected(StatementClosedError());
    return conn_.ExecContext(ctx, query_, args);
  }
  Result<std::unique_ptr<sql::DriverRows>> QueryContext(const Context& ctx,
                                                        std::span<const sql::Value> args) override {
    if (!isOpen_) return Unexpected(StatementClosedError());
    return conn_.QueryContext(ctx, query_, args);
  }

 private:
  Conn& conn_;
  std::string query_;
  bool isOpen_ = true;
};

// Null when the context has no record and also when the record holds an empty pointer, so the
// submission then carries only the request part.
const AttachmentMap* AttachmentsOf(const Context& ctx) {
  const auto* record = ctx.Value(kAttachmentsKey);
  return record != nullptr && *record ? record->get() : nullptr;
}

}  // namespace

// When the context already holds a record, the map is changed in place and the same context is
// returned, so every context sharing that pointer sees the new entry; operator[] overwrites an
// existing name.
Context WithAttachment(const Context& ctx, std::string name, std::shared_ptr<std::istream> stream) {
  if (const auto* record = ctx.Value(kAttachmentsKey); record != nullptr && *record) {
    (**record)[std::move(name)] = std::move(stream);
    return ctx;
  }
  // Otherwise a new map is made and carried by a derived context, leaving ctx itself without
  // attachments.
  auto record = std::make_shared<AttachmentMap>();
  (*record)[std::move(name)] = std::move(stream);
  return ctx.WithValue(kAttachmentsKey, std::move(record));
}

// With both overrides empty the text is returned without parsing; otherwise only the non-empty
// parts replace those of the parsed address, so a scheme alone keeps the original host.
std::string RewriteDataplaneURI(const std::string& uri, const std::string& scheme, const std::string& host) {
  if (scheme.empty() && host.empty()) return uri;
  auto url = http::URL::Parse(uri);
  if (!url) return uri;
  if (!scheme.empty()) url->scheme = scheme;
  if (!host.empty()) url->host = host;
  return url->String();
}

ResultSetContext Conn::GetContext() const { return state_->getResultSetContext(); }

void Conn::SetContext(ResultSetContext rsctx) { state_->setResultSetContext(std::move(rsctx)); }

Result<std::unique_ptr<sql::DriverRows>> Conn::QueryContext(const Context& ctx, std::string_view query,
                                                            std::span<const sql::Value>) {
  // Attachments are read from the context at call time; the argument span is not used.
  CVQL_ASSIGN_OR_RETURN(ResultSet answer, state_->submitStatement(ctx, AttachmentsOf(ctx), query));
  const ConnSettings& s = state_->Settings();
  // Without a data-plane request the answer already holds the first page, and the rows are built
  // over state_.
  if (!answer.Metadata.DataplaneRequest) {
    return std::unique_ptr<sql::DriverRows>(
        new ResultSetRows(state_, ctx, std::move(answer), s.enableColumnDisplayHints));
  }
  // Copied, so the URI can be rewritten without changing the answer.
  apiv2::DataplaneRequest request = *answer.Metadata.DataplaneRequest;
  request.Uri = RewriteDataplaneURI(request.Uri, s.dataplaneScheme, s.dataplaneHost);
  // A result-set request gets its own data-plane connection, and partition 0 is fetched before any
  // rows are returned, so a failure there surfaces from QueryContext itself.
  if (request.RequestType == "result-set") {
    auto dp = NewDPConn(request, s.sessionID, s.httpClient, s.pollInterval);
    // A failed setup keeps only the message text of its error.
    if (!dp) return Unexpected(ClientError(dp.error().message()));
    CVQL_ASSIGN_OR_RETURN(ResultSet first, (*dp)->getStatement(ctx, answer.StatementID, 0));
    return std::unique_ptr<sql::DriverRows>(
        new ResultSetRows(*dp, ctx, std::move(first), s.enableColumnDisplayHints));
  }
  // Any other request type is read as a stream that shares state_ with the connection.
  CVQL_ASSIGN_OR_RETURN(auto rows, newStreamingRows(ctx, state_, s.httpClient, s.sessionID,
                                                    s.enableColumnDisplayHints, request));
  return std::unique_ptr<sql::DriverRows>(std::move(rows));
}

Result<std::unique_ptr<sql::DriverResult>> Conn::ExecContext(const Context& ctx, std::string_view query,
                                                             std::span<const sql::Value>) {
  CVQL_ASSIGN_OR_RETURN(ResultSet answer, state_->submitStatement(ctx, AttachmentsOf(ctx), query));
  (void)answer;
  return std::unique_ptr<sql::DriverResult>(new ExecutionResult());
}

Result<std::unique_ptr<sql::DriverRows>> Conn::Query(std::string_view query,
                                                     std::span<const sql::Value> args) {
  return QueryContext(Context::Background(), query, args);
}

Result<std::unique_ptr<sql::DriverResult>> Conn::Exec(std::string_view query,
                                                      std::span<const sql::Value> args) {
  return ExecContext(Context::Background(), query, args);
}

Result<std::unique_ptr<sql::DriverStmt>> Conn::Prepare(std::string_view query) {
  // Preparing sends nothing; it only refuses a connection whose client was dropped, with
  // ErrBadConn rather than the ErrConnDone a submission would give.
  if (!state_->client()) return Unexpected(sql::ErrBadConn());
  return std::unique_ptr<sql::DriverStmt>(new Statement(*this, std::string(query)));
}

Result<std::unique_ptr<sql::DriverTx>> Conn::Begin() { return Unexpected(ErrFeatureNotSupported()); }

// A transport failure of GetVersion is returned as it is, while any answer other than 200 becomes
// ErrBadConn.
Status Conn::Ping(const Context& ctx) {
  auto client = state_->client();
  if (!client) return Unexpected(sql::ErrBadConn());
  CVQL_ASSIGN_OR_RETURN(http::Response resp, client->raw().GetVersion(ctx));
  if (resp.status_code != 200) return Unexpected(sql::ErrBadConn());
  return {};
}

Status Conn::Close() {
  // The client is dropped in the shared state, so submissions and polls through it from rows or
  // statements of this connection then fail with ErrConnDone.
  state_->DropClient();
  return {};
}

}  // namespace cvql::driver
