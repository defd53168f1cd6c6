/*
 * Builds the control-plane REST requests and decodes their answers. Each raw `Client` method
 * escapes its path parameters into a relative path and passes it to `ClientCore::Send` together
 * with the per-call editors; the status poll also passes a query. `ClientWithResponses` calls a
 * raw method through its `ClientInterface` and hands the answer to the matching `Parse*` function.
 * A parser reads the whole body and fills only the optional field of the answer's status code, and
 * only when the content type names JSON. Submission and status poll share one decoder, and the two
 * portal operations share another.
 */
#include "driver/apiv2/client.h"

namespace cvql::apiv2 {
namespace {

// Decodes the statement answers shared by submission and status poll.
template <class R>
Result<R> ParseStatementAnswer(http::Response response, PageRows* spare = nullptr) {
  // `R` must derive from `ParsedResponse` and carry `JSON200` through `JSON503`;
  // `SubmitStatementResponse` and `GetStatementStatusResponse` (which derives from it) both do.
  R out;
  // Reads and closes the body. If the read fails, that error is returned and no answer is kept.
  CVQL_ASSIGN_OR_RETURN(bool is_json, ReadParsedResponse(std::move(response), out));
  // A non-JSON answer comes back with `Body` and `HTTPResponse` set but every JSON field empty, so
  // callers must look at `StatusCode()` rather than at the fields alone.
  if (!is_json) return out;
  const std::string& b = out.Body;
  // Only the listed codes are decoded. A JSON answer with any other code, for example 401, keeps
  // its text in `Body` and leaves every field empty.
  switch (out.StatusCode()) {
    // Only a 200 answer carries a result page, so `spare` goes to this decode alone. A body that
    // fails to decode under a listed code makes the whole call an error and drops the answer.
    case 200: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON200, spare)); break;
    case 202: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON202)); break;
    case 400: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON400)); break;
    case 403: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON403)); break;
    case 404: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON404)); break;
    case 408: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON408)); break;
    case 500: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON500)); break;
    case 503: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON503)); break;
    default: break;
  }
  return out;
}

// Decoder for both portal operations: only 400, 403, 500 and 503 are decoded. There is no success
// field, so a successful portal answer is available only through `Body` and `HTTPResponse`.
template <class R>
Result<R> ParsePortalAnswer(http::Response response) {
  R out;
  CVQL_ASSIGN_OR_RETURN(bool is_json, ReadParsedResponse(std::move(response), out));
  if (!is_json) return out;
  const std::string& b = out.Body;
  switch (out.StatusCode()) {
    case 400: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON400)); break;
    case 403: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON403)); break;
    case 500: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON500)); break;
    case 503: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON503)); break;
    default: break;
  }
  return out;
}

}  // namespace

// Adds a key only when its optional is set, so presence, not value, decides. A `partitionID` of 0
// is still sent.
http::Values StatementStatusQuery(const GetStatementStatusParams& params) {
  http::Values q;
  if (params.SessionID) q.Add("sessionID", *params.SessionID);
  // Written in decimal, for example 3 becomes "3".
  if (params.PartitionID) q.Add("partitionID", std::to_string(*params.PartitionID));
  if (params.Timezone) q.Add("timezone", *params.Timezone);
  return q;
}

// The path is "download/<type>/<organization>/<name>", and each part is escaped as one segment. A
// name such as "a/b c" becomes "a%2Fb%20c", so it cannot add path levels.
Result<http::Response> Client::DownloadResource(const Context& ctx, const ResourceType& resource_type,
                                                const Uuid& organization_id, std::string_view resource_name,
                                                const Editors& editors) {
  std::string path = "download/" + EscapePathSegment(resource_type) + "/" +
                     EscapePathSegment(organization_id.String()) + "/" + EscapePathSegment(resource_name);
  // No query, an empty body and an empty content type, so `Send` sets no Content-Type header. The
  // path is relative, so it resolves below the server's base path.
  return core_.Send(ctx, "GET", path, nullptr, {}, {}, editors);
}

// GET on "billing-portal/<organization>" with no query or body.
Result<http::Response> Client::GetBillingPortalOrganizationID(const Context& ctx, const Uuid& organization_id,
                                                              const Editors& editors) {
  return core_.Send(ctx, "GET", "billing-portal/" + EscapePathSegment(organization_id.String()), nullptr, {},
                    {}, editors);
}

// Same shape as the billing portal, under "payment-portal/<organization>".
Result<http::Response> Client::GetPaymentPortalOrganizationID(const Context& ctx, const Uuid& organization_id,
                                                              const Editors& editors) {
  return core_.Send(ctx, "GET", "payment-portal/" + EscapePathSegment(organization_id.String()), nullptr, {},
                    {}, editors);
}

Result<http::Response> Client::GetStatementStatus(const Context& ctx, const Uuid& statement_id,
                                                  const GetStatementStatusParams& params,
                                                  const Editors& editors) {
  // When no parameter is set the query is empty, and `Send` then appends no "?".
  http::Values query = StatementStatusQuery(params);
  return core_.Send(ctx, "GET", "statements/" + EscapePathSegment(statement_id.String()), &query, {}, {},
                    editors);
}

// The path has no leading "/". A server given as "…/v2" has had "/" appended by `NewClientCore`,
// so this targets "/v2/version".
Result<http::Response> Client::GetVersion(const Context& ctx, const Editors& editors) {
  return core_.Send(ctx, "GET", "version", nullptr, {}, {}, editors);
}

// Encodes the request as JSON and labels it "application/json".
Result<http::Response> Client::SubmitStatement(const Context& ctx, const StatementRequest& body,
                                               const Editors& editors) {
  return core_.Send(ctx, "POST", "statements", nullptr, json::Encode(body), "application/json", editors);
}

// Sends the caller's bytes and content type unchanged. An empty `content_type` leaves the request
// without a Content-Type header.
Result<http::Response> Client::SubmitStatementWithBody(const Context& ctx, std::string_view content_type,
                                                       std::string body, const Editors& editors) {
  return core_.Send(ctx, "POST", "statements", nullptr, std::move(body), content_type, editors);
}

// Options run in order, and the first one that fails ends construction with its error. The server
// address is not parsed here, only when a request is sent.
Result<std::unique_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& options) {
  CVQL_ASSIGN_OR_RETURN(ClientCore core, NewClientCore(std::move(server), options));
  return std::make_unique<Client>(std::move(core));
}

// Wraps a freshly built `Client`, so construction fails exactly when `NewClient` does.
Result<std::unique_ptr<ClientWithResponses>> NewClientWithResponses(
    std::string server, const std::vector<ClientOption>& options) {
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<Client> client, apiv2::NewClient(std::move(server), options));
  return std::make_unique<ClientWithResponses>(std::move(client));
}

Result<SubmitStatementResponse> ParseSubmitStatementResponse(http::Response response) {
  return ParseStatementAnswer<SubmitStatementResponse>(std::move(response));
}

// `spare` reaches only the decode of a 200 page.
Result<GetStatementStatusResponse> ParseGetStatementStatusResponse(http::Response response, PageRows* spare) {
  return ParseStatementAnswer<GetStatementStatusResponse>(std::move(response), spare);
}

// Download answers have no success field: the downloaded bytes live only in `Body`, and only the
// listed error codes are decoded.
Result<DownloadResourceResponse> ParseDownloadResourceResponse(http::Response response) {
  DownloadResourceResponse out;
  CVQL_ASSIGN_OR_RETURN(bool is_json, ReadParsedResponse(std::move(response), out));
  if (!is_json) return out;
  const std::string& b = out.Body;
  switch (out.StatusCode()) {
    case 400: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON400)); break;
    case 403: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON403)); break;
    case 404: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON404)); break;
    case 408: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON408)); break;
    case 500: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON500)); break;
    case 503: CVQL_RETURN_IF_ERROR(DecodeField(b, out.JSON503)); break;
    default: break;
  }
  return out;
}

// Decodes the version on 200 and the error bodies on 403, 500 and 503.
Result<GetVersionResponse> ParseGetVersionResponse(http::Response response) {
  GetVersionResponse out;
  CVQL_ASSIGN_OR_RETURN(bool is_json, ReadParsedResponse(std::move(response), out));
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

Result<DownloadResourceResponse> ClientWithResponses::DownloadResourceWithResponse(
    const Context& ctx, const ResourceType& resource_type, const Uuid& organization_id,
    std::string_view resource_name, const Editors& editors) {
  // A failure to build, edit or send the request returns here, before any parsing.
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->DownloadResource(ctx, resource_type, organization_id,
                                                                    resource_name, editors));
  return ParseDownloadResourceResponse(std::move(r));
}

Result<GetBillingPortalOrganizationIDResponse>
ClientWithResponses::GetBillingPortalOrganizationIDWithResponse(const Context& ctx,
                                                                const Uuid& organization_id,
                                                                const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r,
                        client_->GetBillingPortalOrganizationID(ctx, organization_id, editors));
  // The portal answer types share the fields `ParsePortalAnswer` fills; the payment answer type
  // derives from the billing one.
  return ParsePortalAnswer<GetBillingPortalOrganizationIDResponse>(std::move(r));
}

Result<GetPaymentPortalOrganizationIDResponse>
ClientWithResponses::GetPaymentPortalOrganizationIDWithResponse(const Context& ctx,
                                                                const Uuid& organization_id,
                                                                const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r,
                        client_->GetPaymentPortalOrganizationID(ctx, organization_id, editors));
  return ParsePortalAnswer<GetPaymentPortalOrganizationIDResponse>(std::move(r));
}

Result<GetStatementStatusResponse> ClientWithResponses::GetStatementStatusWithResponse(
    const Context& ctx, const Uuid& statement_id, const GetStatementStatusParams& params,
    const Editors& editors, PageRows* spare) {
  // The poll sends no body; `spare` is used only if the answer is a JSON 200 page.
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->GetStatementStatus(ctx, statement_id, params, editors));
  return ParseGetStatementStatusResponse(std::move(r), spare);
}

Result<GetVersionResponse> ClientWithResponses::GetVersionWithResponse(const Context& ctx,
                                                                       const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->GetVersion(ctx, editors));
  return ParseGetVersionResponse(std::move(r));
}

Result<SubmitStatementResponse> ClientWithResponses::SubmitStatementWithResponse(const Context& ctx,
                                                                                 const StatementRequest& body,
                                                                                 const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r, client_->SubmitStatement(ctx, body, editors));
  return ParseSubmitStatementResponse(std::move(r));
}

Result<SubmitStatementResponse> ClientWithResponses::SubmitStatementWithBodyWithResponse(
    const Context& ctx, std::string_view content_type, std::string body, const Editors& editors) {
  CVQL_ASSIGN_OR_RETURN(http::Response r,
                        client_->SubmitStatementWithBody(ctx, content_type, std::move(body), editors));
  // Both submission variants decode through the same statement decoder, so either can yield a page
  // (200), a status (202) or an error body.
  return ParseSubmitStatementResponse(std::move(r));
}

}  // namespace cvql::apiv2
