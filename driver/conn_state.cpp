/*
 * Holds what a connection shares with its rows: the API client, the session context and fixed
 * settings, with one reader-writer mutex guarding the client and the context. submitStatement
 * takes a snapshot of the session context, encodes it with the statement as JSON, packs that with
 * each attachment's bytes into a multipart body and posts it. A finished answer is decoded at
 * once; an accepted one is handed to getStatement, which polls the status on a PollTicker until
 * the service finishes, fails or the context ends. Each decoded answer that carries a context
 * replaces the session context, so later statements run against it.
 */
#include "driver/conn_state.h"

#include <mutex>

#include <fmt/format.h>

#include "driver/answers.h"
#include "driver/errors.h"
#include "platform/error/out_of_memory.h"
#include "platform/file/stream.h"
#include "platform/saturate/saturate.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

bool PollTicker::WaitTick(const Context& ctx) {
  // Deadlines count from construction, not from the last wait: tick n is due at start plus n
  // intervals, saturating instead of overflowing.
  auto deadline = saturate::After(start_, saturate::Times(interval_, next_));
  // A false Wait or a done context ends polling; the caller then reports ctx.Err().
  if (!ctx.Wait(deadline - std::chrono::steady_clock::now())) return false;
  if (ctx.Done()) return false;
  // Ticks missed while a request was on the wire collapse into this one.
  auto elapsed = std::chrono::steady_clock::now() - start_;
  // Example: with a 1s interval and a poll that returns at 3.4s, elapsed/interval is 3, so next_
  // becomes 4 and the next wait ends at 4s instead of firing twice in a row. A zero or negative
  // interval sets next_ to 1, whose deadline is already past.
  next_ = interval_.count() > 0 ? saturate::Add(elapsed / interval_, int64_t{1}) : 1;
  return true;
}

// Example: a name holding a double quote gets a backslash before it, and a CR LF pair becomes
// %0D%0A; all other bytes, percent signs included, are copied unchanged.
std::string AttachmentFileName(std::string_view name) {
  std::string out;
  // Only the unescaped size is reserved; each escape grows the string further.
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

ResultSetContext ConnState::getResultSetContext() const {
  // A copy taken under the shared lock, so a reader never sees a context half replaced.
  std::shared_lock lock(mu_);
  return rsctx_;
}

void ConnState::setResultSetContext(ResultSetContext rsctx) {
  std::unique_lock lock(mu_);
  rsctx_ = std::move(rsctx);
}

// The pointer is copied, so a request already running keeps its client after DropClient.
std::shared_ptr<apiv2::ClientWithResponses> ConnState::client() const {
  std::shared_lock lock(mu_);
  return client_;
}

void ConnState::DropClient() {
  std::unique_lock lock(mu_);
  client_.reset();
}

void ConnState::AdoptContext(const ResultSet& rs) {
  // An answer without context keeps the user's organisation, database and
  // schema; a present one, even empty, replaces them.
  if (!rs.Metadata.Context) return;
  setResultSetContext(*rs.Metadata.Context);
}

// Returns the content type with its boundary first and the finished body second.
Result<std::pair<std::string, std::string>> ConnState::BuildUpload(const AttachmentMap* attachments,
                                                                   std::string_view statement) {
  // One snapshot per statement, so a concurrent SetContext affects only later statements.
  ResultSetContext rsctx = getResultSetContext();
  apiv2::StatementRequest req;
  req.Statement = std::string(statement);
  req.Role = rsctx.RoleName;
  req.Database = rsctx.DatabaseName;
  req.Schema = rsctx.SchemaName;
  req.Store = rsctx.StoreName;
  req.ComputePool = rsctx.ComputePoolName;
  if (rsctx.OrganizationID) req.Organization = rsctx.OrganizationID->String();
  req.Parameters = apiv2::StatementRequestParameters{};
  // Parameters are set unconditionally, so the body holds an empty parameters object when no
  // session ID is configured.
  req.Parameters->SessionID = settings_.sessionID;

  http::MultipartWriter writer;
  auto building = [](Error cause) {
    return Unexpected(ClientError("error building request", std::move(cause)));
  };
  if (auto st = writer.CreatePart(
          {{"Content-Disposition", "form-data; name=\"request\";"}, {"Content-Type", "application/json"}},
          apiv2::json::Encode(req) + "\n");
      !st) {
    return building(st.error());
  }
  // An attachment larger than the memory left ends the statement, not the
  // program. The error is made once what was read of it has gone.
  std::string doing = "building the request";
  std::optional<Error> out_of_memory;
  try {
    if (attachments != nullptr) {
      for (const auto& [name, stream] : *attachments) {
        doing = "reading the attachment " + name;
        std::string content;
        // A null stream still sends a part under its name, with empty content.
        if (stream) {
          char buf[64 * 1024];
          // Reads in 64 KiB blocks; the gcount check keeps the final short read, which sets
          // failbit and makes read() false.
          while (stream->read(buf, sizeof buf) || stream->gcount() > 0) {
            content.append(buf, static_cast<size_t>(stream->gcount()));
          }
          // Reaching the end is expected; only a reported stream error or badbit fails the
          // statement.
          if (auto err = file::StreamError(*stream)) return building(*err);
          if (stream->bad()) return building(Errorf("read {}: input/output error", name));
        }
        // The map is ordered by name, so attachment parts follow in name order after the request
        // part.
        auto st = writer.CreatePart({{"Content-Disposition", "form-data; name=\"attachments\"; filename=\"" +
                                                                 AttachmentFileName(name) + "\""},
                                     {"Content-Type", "application/octet-stream"}},
                                    content);
        if (!st) return building(st.error());
      }
    }
    doing = "building the request";
    std::string content_type = "multipart/form-data; boundary=" + writer.Boundary();
    return std::make_pair(std::move(content_type), writer.Finish());
  } catch (...) {
    // OutOfMemoryOfCurrent inspects the exception being handled; an empty result means some other
    // exception, which is rethrown.
    out_of_memory = OutOfMemoryOfCurrent(doing);
    if (!out_of_memory) throw;
  }
  return building(*out_of_memory);
}

Result<ResultSet> ConnState::submitStatement(const Context& ctx, const AttachmentMap* attachments,
                                             std::string_view statement) {
  auto client = this->client();
  // A closed connection fails here, before any attachment is read.
  if (!client) return Unexpected(sql::ErrConnDone());
  CVQL_ASSIGN_OR_RETURN(auto upload, BuildUpload(attachments, statement));
  auto answer = client->SubmitStatementWithBodyWithResponse(ctx, upload.first, std::move(upload.second));
  if (!answer) return Unexpected(InterfaceError("unable to send request to server", answer.error()));
  // The context is adopted only when decoding succeeds, so a failed statement leaves the session
  // context as it was.
  if (answer->JSON200) {
    auto r = FromJSON200(std::move(*answer->JSON200));
    if (r) AdoptContext(*r);
    return r;
  }
  // An accepted statement is polled from partition 0 with the ID the answer gives.
  if (answer->JSON202) return getStatement(ctx, answer->JSON202->StatementID, 0);
  if (auto err = ErrorOfAnswer(*answer)) return Unexpected(std::move(*err));
  // Reached only when no decodable error was found in an answer other than 200 or 202.
  return Unexpected(UnexpectedStatus(answer->StatusCode()));
}

Result<ResultSet> ConnState::getStatement(const Context& ctx, const apiv2::Uuid& statement_id,
                                          int32_t partition, apiv2::PageRows* spare) {
  auto client = this->client();
  if (!client) return Unexpected(sql::ErrConnDone());
  // Started here, so the first poll goes out at once and later ones at whole intervals from this
  // moment.
  PollTicker ticker(settings_.pollInterval);
  apiv2::GetStatementStatusParams params;
  params.PartitionID = partition;
  params.SessionID = settings_.sessionID;
  // Every poll asks for UTC, whatever the local zone.
  params.Timezone = "UTC";
  for (;;) {
    auto answer = client->GetStatementStatusWithResponse(ctx, statement_id, params, {}, spare);
    if (!answer) return Unexpected(InterfaceError("unable to send request to server", answer.error()));
    if (answer->JSON200) {
      auto r = FromJSON200(std::move(*answer->JSON200));
      if (r) AdoptContext(*r);
      return r;
    }
    // An answer that is neither 200 nor 202, has no decodable error and is not a 4xx, such as a
    // gateway 502, is polled again on the next tick.
    if (!answer->JSON202) {
      if (auto err = ErrorOfAnswer(*answer)) return Unexpected(std::move(*err));
      // A client error that no one decodes will not go away by asking again.
      int code = answer->StatusCode();
      if (code >= 400 && code < 500) return Unexpected(UnexpectedStatus(code));
    }
    // A wait ended by the context returns its error, for example context canceled.
    if (!ticker.WaitTick(ctx)) return Unexpected(*ctx.Err());
  }
}

}  // namespace cvql::driver
