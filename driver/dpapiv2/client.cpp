/*
 * Sends the data plane's two requests, statement status and version, through an apiv2::ClientCore,
 * and turns raw HTTP answers into typed responses. Client only builds and sends the request. The
 * Parse functions read the status and body, then decode a JSON body into the one field that
 * matches the status code. ClientWithResponses chains the two steps. NewClient and
 * NewClientWithResponses build a core from a server address and options, and pass its errors on.
 */
#include "driver/dpapiv2/client.h"

#include "driver/apiv2/client.h"

namespace cvql::dpapiv2 {

using apiv2::DecodeField;
using apiv2::EscapePathSegment;

Result<http::Response> Client::GetStatementStatus(const Context& ctx, const apiv2::Uuid& statement_id,
                                                  const GetStatementStatusParams& params,
                                                  const Editors& editors) {
  // The data-plane parameters are copied into apiv2's own parameter record, so the query is
  // encoded the same way as on the control plane.
  http::Values query = apiv2::StatementStatusQuery(
      apiv2::GetStatementStatusParams{params.SessionID, params.PartitionID, params.Timezone});
  // The statement id is escaped as one path segment. The path is relative to the server base held
  // by the core, with no extra headers or body.
  return core_.Send(ctx, "GET", "statements/" + EscapePathSegment(statement_id.String()), &query, {}, {},
                    editors);
}

Result<http::Response> Client::GetVersion(const Context& ctx, const Editors& editors) {
  // The version request carries no query, hence nullptr.
  return core_.Send(ctx, "GET", "version", nullptr, {}, {}, editors);
}

Result<std::unique_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& options) {
  CVQL_ASSIGN_OR_RETURN(apiv2::ClientCore core, apiv2::NewClientCore(std::move(server), options));
  return std::make_unique<Client>(std::move(core));
}

Result<std::unique_ptr<ClientWithResponses>> NewClientWithResponses(
    std::string server, const std::vector<ClientOption>& options) {
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<Client> client, dpapiv2::NewClient(std::move(server), options));
  return std::make_unique<ClientWithResponses>(std::move(client));
}

Result<GetStatementStatusResponse> ParseGetStatementStatusResponse(http::Response response,
                                                                   apiv2::PageRows* spare) {
  GetStatementStatusResponse out;
  // ReadParsedResponse fills out's status and body and reports whether the body is JSON. When it
  // is not, the response returns with every JSON field empty.
  CVQL_ASSIGN_OR_RETURN(bool is_json, apiv2::ReadParsedResponse(std::move(response), out));
  if (!is_json) return out;
  const std::string& b = out.Body;
  switch (out.StatusCode()) {
    // Only the 200 answer, which carries a result set, is given spare, so its page rows can reuse
    // that storage.
    case 200: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON200, spare)); break;
    case 202: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON202)); break;
    case 400: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON400)); break;
    case 403: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON403)); break;
    case 404: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON404)); break;
    case 408: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON408)); break;
    case 500: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON500)); break;
    case 503: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON503)); break;
    // Any other status returns with every JSON field empty; the caller must fall back to
    // StatusCode and Body.
    default: break;
  }
  return out;
}

Result<GetVersionResponse> ParseGetVersionResponse(http::Response response) {
  GetVersionResponse out;
  CVQL_ASSIGN_OR_RETURN(bool is_json, apiv2::ReadParsedResponse(std::move(response), out));
  if (!is_json) return out;
  const std::string& b = out.Body;
  switch (out.StatusCode()) {
    case 200: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON200)); break;
    case 403: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON403)); break;
    case 500: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON500)); break;
    case 503: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON503)); break;
    default: break;
  }
  return out;
}

Result<GetStatementStatusResponse> ClientWithResponses::GetStatementStatusWithResponse(
    const Context& ctx, const apiv2::Uuid& statement_id, const GetStatementStatusParams& params,
    const Editors& editors, apiv2::PageRows* spare) {
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->GetStatementStatus(ctx, statement_id, params, editors));
  // spare is handed on unchanged to the parse step.
  return dpapiv2::ParseGetStatementStatusResponse(std::move(r), spare);
}

Result<GetVersionResponse> ClientWithResponses::GetVersionWithResponse(const Context& ctx,
                                                                       const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->GetVersion(ctx, editors));
  // The version answer has no page rows, so there is no spare to pass.
  return ParseGetVersionResponse(std::move(r));
}

}  // namespace cvql::dpapiv2
