// Control-plane REST client: seven operations, each raw (the answer as it
// came) and "WithResponse" (body read, documented JSON answers decoded).
#ifndef CVQL_DRIVER_APIV2_CLIENT_H_
#define CVQL_DRIVER_APIV2_CLIENT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/apiv2/client_base.h"
#include "driver/apiv2/records.h"

namespace cvql::apiv2 {

// At most one optional field is set: the one for the status code, and only when the answer was
// JSON. Otherwise all are empty and `Body` holds the text.
struct SubmitStatementResponse : ParsedResponse {
  // A page can still report a failed statement: `FromJSON200` turns a SQL state other than "00000"
  // into a SQL error.
  std::optional<ResultSet> JSON200;
  std::optional<StatementStatus> JSON202;
  // `ErrorOfAnswer` checks these in order 400, 403, 404, 408, 500, 503 and maps each to an error
  // kind, using the status line when the message is empty.
  std::optional<ErrorResponse> JSON400, JSON403, JSON404, JSON408, JSON500, JSON503;
};
// The poll answer is filled by the same decoder as submission, so it has the same fields.
struct GetStatementStatusResponse : SubmitStatementResponse {};

// No success field: a downloaded file is read from `Body`.
struct DownloadResourceResponse : ParsedResponse {
  std::optional<ErrorResponse> JSON400, JSON403, JSON404, JSON408, JSON500, JSON503;
};

// A successful version answer is in `JSON200`. The test reads its `Major` and `Patch` fields.
struct GetVersionResponse : ParsedResponse {
  std::optional<::cvql::apiv2::Version> JSON200;
  std::optional<ErrorResponse> JSON403, JSON500, JSON503;
};

// Only error codes are decoded, and a success is seen through `StatusCode()` and `Body`.
struct GetBillingPortalOrganizationIDResponse : ParsedResponse {
  std::optional<ErrorResponse> JSON400, JSON403, JSON500, JSON503;
};
// The payment portal answers with the same codes, so it reuses the billing shape.
struct GetPaymentPortalOrganizationIDResponse : GetBillingPortalOrganizationIDResponse {};

using Editors = std::vector<RequestEditorFn>;

// The raw operations return the answer with its body unread, so the caller must read or close it.
// Per-call editors run after the client-wide ones. `ClientWithResponses` holds this interface, so
// another implementation can stand in for `Client`.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  virtual Result<http::Response> DownloadResource(const Context& ctx, const ResourceType& resource_type,
                                                  const Uuid& organization_id, std::string_view resource_name,
                                                  const Editors& editors = {}) = 0;
  virtual Result<http::Response> GetBillingPortalOrganizationID(const Context& ctx,
                                                                const Uuid& organization_id,
                                                                const Editors& editors = {}) = 0;
  virtual Result<http::Response> GetPaymentPortalOrganizationID(const Context& ctx,
                                                                const Uuid& organization_id,
                                                                const Editors& editors = {}) = 0;
  // `params` become the query through `StatementStatusQuery`.
  virtual Result<http::Response> GetStatementStatus(const Context& ctx, const Uuid& statement_id,
                                                    const GetStatementStatusParams& params,
                                                    const Editors& editors = {}) = 0;
  virtual Result<http::Response> GetVersion(const Context& ctx, const Editors& editors = {}) = 0;
  virtual Result<http::Response> SubmitStatement(const Context& ctx, const StatementRequest& body,
                                                 const Editors& editors = {}) = 0;
  // The body and content type are sent as given, without encoding.
  virtual Result<http::Response> SubmitStatementWithBody(const Context& ctx, std::string_view content_type,
                                                         std::string body, const Editors& editors = {}) = 0;
};

// Implements each operation as one `ClientCore::Send` call with an escaped relative path.
class Client : public ClientInterface {
 public:
  // Expects a core from `NewClientCore`, whose `Server` ends with "/" and which has a doer set.
  explicit Client(ClientCore core) : core_(std::move(core)) {}

  Result<http::Response> DownloadResource(const Context& ctx, const ResourceType& resource_type,
                                          const Uuid& organization_id, std::string_view resource_name,
                                          const Editors& editors = {}) override;
  Result<http::Response> GetBillingPortalOrganizationID(const Context& ctx, const Uuid& organization_id,
                                                        const Editors& editors = {}) override;
  Result<http::Response> GetPaymentPortalOrganizationID(const Context& ctx, const Uuid& organization_id,
                                                        const Editors& editors = {}) override;
  Result<http::Response> GetStatementStatus(const Context& ctx, const Uuid& statement_id,
                                            const GetStatementStatusParams& params,
                                            const Editors& editors = {}) override;
  Result<http::Response> GetVersion(const Context& ctx, const Editors& editors = {}) override;
  Result<http::Response> SubmitStatement(const Context& ctx, const StatementRequest& body,
                                         const Editors& editors = {}) override;
  Result<http::Response> SubmitStatementWithBody(const Context& ctx, std::string_view content_type,
                                                 std::string body, const Editors& editors = {}) override;

  const ClientCore& core() const { return core_; }

 private:
  ClientCore core_;
};

// The query of a status poll: present parameters, keys in byte order.
http::Values StatementStatusQuery(const GetStatementStatusParams& params);

// Succeeds even for an address that does not parse; that failure shows up on the first request.
Result<std::unique_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& options = {});

// Pairs each raw operation with its decoder. Every method returns either a transport or editor
// error, or a parsed answer whose fields depend on the status code and content type.
class ClientWithResponses {
 public:
  // Takes ownership of the raw client.
  explicit ClientWithResponses(std::unique_ptr<ClientInterface> client) : client_(std::move(client)) {}

  Result<DownloadResourceResponse> DownloadResourceWithResponse(const Context& ctx,
                                                                const ResourceType& resource_type,
                                                                const Uuid& organization_id,
                                                                std::string_view resource_name,
                                                                const Editors& editors = {});
  Result<GetBillingPortalOrganizationIDResponse> GetBillingPortalOrganizationIDWithResponse(
      const Context& ctx, const Uuid& organization_id, const Editors& editors = {});
  Result<GetPaymentPortalOrganizationIDResponse> GetPaymentPortalOrganizationIDWithResponse(
      const Context& ctx, const Uuid& organization_id, const Editors& editors = {});
  // `spare`, when given, lends its room to a page decoded from a 200 answer.
  Result<GetStatementStatusResponse> GetStatementStatusWithResponse(const Context& ctx,
                                                                    const Uuid& statement_id,
                                                                    const GetStatementStatusParams& params,
                                                                    const Editors& editors = {},
                                                                    PageRows* spare = nullptr);
  Result<GetVersionResponse> GetVersionWithResponse(const Context& ctx, const Editors& editors = {});
  Result<SubmitStatementResponse> SubmitStatementWithResponse(const Context& ctx,
                                                              const StatementRequest& body,
                                                              const Editors& editors = {});
  Result<SubmitStatementResponse> SubmitStatementWithBodyWithResponse(const Context& ctx,
                                                                      std::string_view content_type,
                                                                      std::string body,
                                                                      const Editors& editors = {});

  // The raw operations.
  ClientInterface& raw() { return *client_; }

 private:
  // Never null when built through `NewClientWithResponses`.
  std::unique_ptr<ClientInterface> client_;
};

// Builds a `Client` through `NewClient` and wraps it.
Result<std::unique_ptr<ClientWithResponses>> NewClientWithResponses(
    std::string server, const std::vector<ClientOption>& options = {});

// Decoders of the answers (also used by the data-plane client).
Result<SubmitStatementResponse> ParseSubmitStatementResponse(http::Response response);
// A page read takes the room of `spare` when given.
Result<GetStatementStatusResponse> ParseGetStatementStatusResponse(http::Response response,
                                                                   PageRows* spare = nullptr);
// Decodes only error bodies, so a successful download is read from `Body`.
Result<DownloadResourceResponse> ParseDownloadResourceResponse(http::Response response);
Result<GetVersionResponse> ParseGetVersionResponse(http::Response response);

}  // namespace cvql::apiv2

#endif  // CVQL_DRIVER_APIV2_CLIENT_H_
