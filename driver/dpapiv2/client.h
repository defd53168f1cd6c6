// Data-plane REST client: statement status and result pages, and version.
#ifndef CVQL_DRIVER_DPAPIV2_CLIENT_H_
#define CVQL_DRIVER_DPAPIV2_CLIENT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/apiv2/client_base.h"
#include "driver/apiv2/records.h"

namespace cvql::dpapiv2 {

using apiv2::ClientOption;
using apiv2::HttpRequestDoer;
using apiv2::RequestEditorFn;
using apiv2::WithHTTPClient;
using apiv2::WithRequestEditorFn;
using Editors = std::vector<RequestEditorFn>;
// The data plane answers with the control plane's records for these.
using apiv2::ErrorResponse;
using apiv2::GetStatementStatusParams;
using apiv2::Version;

// The record decoded from a 202 answer to a statement status request.
struct StatementStatus {
  int64_t CreatedOn = 0;
  std::optional<std::string> Message;
  std::string SqlState;
  apiv2::Uuid StatementID;

  // Hands each member, with its JSON key, to the visitor v. S is a template parameter, so the same
  // list serves const and non-const records.
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("createdOn", s.CreatedOn);
    v("message", s.Message);
    v("sqlState", s.SqlState);
    v("statementID", s.StatementID);
  }
  // Equality compares all four fields.
  friend bool operator==(const StatementStatus&, const StatementStatus&) = default;
};

// The parse code sets at most one of these fields, the one named after the status code, and only
// when the body is JSON.
struct GetStatementStatusResponse : apiv2::ParsedResponse {
  std::optional<apiv2::ResultSet> JSON200;
  std::optional<StatementStatus> JSON202;
  std::optional<ErrorResponse> JSON400, JSON403, JSON404, JSON408, JSON500, JSON503;
};

struct GetVersionResponse : apiv2::ParsedResponse {
  std::optional<Version> JSON200;
  std::optional<ErrorResponse> JSON403, JSON500, JSON503;
};

// ClientWithResponses depends only on this interface, so it can wrap Client or any other
// implementation.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  virtual Result<http::Response> GetStatementStatus(const Context& ctx, const apiv2::Uuid& statement_id,
                                                    const GetStatementStatusParams& params,
                                                    const Editors& editors = {}) = 0;
  virtual Result<http::Response> GetVersion(const Context& ctx, const Editors& editors = {}) = 0;
};

class Client : public ClientInterface {
 public:
  // The core holds the server address, the HTTP client and the request editors that each call
  // uses.
  explicit Client(apiv2::ClientCore core) : core_(std::move(core)) {}
  Result<http::Response> GetStatementStatus(const Context& ctx, const apiv2::Uuid& statement_id,
                                            const GetStatementStatusParams& params,
                                            const Editors& editors = {}) override;
  Result<http::Response> GetVersion(const Context& ctx, const Editors& editors = {}) override;
  const apiv2::ClientCore& core() const { return core_; }

 private:
  apiv2::ClientCore core_;
};

Result<std::unique_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& options = {});

// Owns one raw client. Each WithResponse method sends through it and then parses the answer,
// passing send errors on unchanged.
class ClientWithResponses {
 public:
  explicit ClientWithResponses(std::unique_ptr<ClientInterface> client) : client_(std::move(client)) {}
  Result<GetStatementStatusResponse> GetStatementStatusWithResponse(const Context& ctx,
                                                                    const apiv2::Uuid& statement_id,
                                                                    const GetStatementStatusParams& params,
                                                                    const Editors& editors = {},
                                                                    apiv2::PageRows* spare = nullptr);
  Result<GetVersionResponse> GetVersionWithResponse(const Context& ctx, const Editors& editors = {});
  // Gives access to the raw calls when the unparsed http::Response is needed.
  ClientInterface& raw() { return *client_; }

 private:
  std::unique_ptr<ClientInterface> client_;
};

Result<std::unique_ptr<ClientWithResponses>> NewClientWithResponses(
    std::string server, const std::vector<ClientOption>& options = {});

// A page read takes the room of `spare` when given.
Result<GetStatementStatusResponse> ParseGetStatementStatusResponse(http::Response response,
                                                                   apiv2::PageRows* spare = nullptr);
Result<GetVersionResponse> ParseGetVersionResponse(http::Response response);

}  // namespace cvql::dpapiv2

#endif  // CVQL_DRIVER_DPAPIV2_CLIENT_H_
