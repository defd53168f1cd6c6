/*
 * Builds a data-plane connection from the control plane's dataplane request, then polls a
 * statement until its result set is ready. NewDPConn checks the URI, creates a client that adds
 * the bearer token to every request, and copies the request's fields. getStatement repeats the
 * status request, waiting one tick between tries while the answer is 202. It returns the result
 * set on a 200 answer, or an error for a failed send, any other answer, or an ended context.
 */
#include "driver/dpconn.h"

#include "driver/answers.h"
#include "driver/errors.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

Result<std::shared_ptr<DPConn>> NewDPConn(const apiv2::DataplaneRequest& request,
                                          std::optional<std::string> session_id,
                                          std::shared_ptr<http::Client> http_client,
                                          std::chrono::steady_clock::duration poll_interval) {
  auto uri = http::URL::Parse(request.Uri);
  // A URI that fails to parse, or has no host, cannot address a server.
  if (!uri || uri->host.empty()) return Unexpected(InterfaceError("invalid dataplane uri"));
  // Only scheme, host and port of the address count; pages live under /v2.
  std::string server = uri->scheme + "://" + uri->host + "/v2";
  std::string token = request.Token;
  std::vector<apiv2::ClientOption> options;
  // The token is captured by value, so the editor does not depend on request living on.
  options.push_back(dpapiv2::WithRequestEditorFn([token](const Context&, http::Request& req) -> Status {
    req.header.Set("Authorization", "Bearer " + token);
    return {};
  }));
  // Without an http_client, the client creation uses its default.
  if (http_client) options.push_back(dpapiv2::WithHTTPClient(std::move(http_client)));
  CVQL_ASSIGN_OR_RETURN(auto client, dpapiv2::NewClientWithResponses(server, options));
  auto dp = std::make_shared<DPConn>();
  dp->QueryID = request.QueryID;
  dp->RequestType = request.RequestType;
  dp->StatementID = request.StatementID;
  dp->Token = request.Token;
  dp->Uri = request.Uri;
  dp->client_ = std::move(client);
  dp->sessionID_ = std::move(session_id);
  dp->poll_interval_ = poll_interval;
  return dp;
}

Result<ResultSet> DPConn::getStatement(const Context& ctx, const apiv2::Uuid& statement_id, int32_t partition,
                                       apiv2::PageRows* spare) {
  // A DPConn with no client answers like a closed connection.
  if (!client_) return Unexpected(sql::ErrConnDone());
  PollTicker ticker(poll_interval_);
  dpapiv2::GetStatementStatusParams params;
  params.PartitionID = partition;
  params.SessionID = sessionID_;
  params.Timezone = "UTC";
  for (;;) {
    auto answer = client_->GetStatementStatusWithResponse(ctx, statement_id, params, {}, spare);
    if (!answer) return Unexpected(InterfaceError("unable to send request to server", answer.error()));
    // A 200 answer ends the polling.
    if (answer->JSON200) return FromJSON200(std::move(*answer->JSON200));
    if (!answer->JSON202) {
      if (auto err = ErrorOfAnswer(*answer)) return Unexpected(std::move(*err));
      // An answer that is neither 200 nor 202 ends the loop, with the body's error if there is
      // one.
      return Unexpected(ServerError("unexpected response"));
    }
    // WaitTick returns false when the context ends; its error is returned instead of another
    // request.
    if (!ticker.WaitTick(ctx)) return Unexpected(*ctx.Err());
  }
}

}  // namespace cvql::driver
