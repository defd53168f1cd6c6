#include "driver/driver.h"

namespace cvql::driver {
namespace {

constexpr std::string_view kBearer = "Bearer ";

class CorvaneConnector final : public sql::Connector {
 public:
  CorvaneConnector(std::shared_ptr<apiv2::ClientWithResponses> client, ConnectionOptions opts)
      : client_(std::move(client)), opts_(std::move(opts)) {}

  Result<std::unique_ptr<sql::DriverConn>> Connect(const Context&) override {
    ConnSettings s;
    s.httpClient = opts_.httpClient;
    s.sessionID = opts_.sessionID;
    s.enableColumnDisplayHints = opts_.enableColumnDisplayHints;
    s.dataplaneScheme = opts_.dataplaneScheme;
    s.dataplaneHost = opts_.dataplaneHost;
    s.pollInterval = opts_.poll_interval;
    return std::unique_ptr<sql::DriverConn>(new Conn(std::make_shared<ConnState>(client_, std::move(s))));
  }

  std::shared_ptr<sql::Driver> GetDriver() override { return driver::GetDriver(); }

 private:
  std::shared_ptr<apiv2::ClientWithResponses> client_;
  ConnectionOptions opts_;
};

// Sends a control-plane request; one that the service refuses with 401
// goes once more when the login behind its token could be renewed. A
// refused request was not carried out, so sending it again is safe; a
// streamed body cannot be read twice, so its request goes only once.
apiv2::HttpRequestDoer RenewingDoer(std::shared_ptr<http::Client> http_client,
                                    std::shared_ptr<DriverTokenManager> tokens) {
  return [http_client = std::move(http_client),
          tokens = std::move(tokens)](http::Request req) -> Result<http::Response> {
    if (!tokens->Renewable() || req.body_reader) return http_client->Do(std::move(req));
    http::Request again = req;
    auto resp = http_client->Do(std::move(req));
    if (!resp || resp->status_code != 401) return resp;
    std::string used = again.header.Get("Authorization");
    if (!used.starts_with(kBearer)) return resp;
    used.erase(0, kBearer.size());
    CVQL_ASSIGN_OR_RETURN(bool renewed, tokens->Refused(again.context, used));
    if (!renewed) return resp;
    resp->body.Close();
    CVQL_ASSIGN_OR_RETURN(std::string token, tokens->GetToken(again.context));
    again.header.Set("Authorization", std::string(kBearer) + token);
    return http_client->Do(std::move(again));
  };
}

}  // namespace

const std::shared_ptr<Driver>& GetDriver() {
  static const auto* driver = new std::shared_ptr<Driver>(std::make_shared<Driver>());
  return *driver;
}

Status Register() {
  // Never destroyed, as the driver it registers.
  static const Status* result = new Status(sql::Register(std::string(kDriverName), GetDriver()));
  return *result;
}

Result<std::shared_ptr<sql::Connector>> ConnectorWithOptions(const Context& ctx,
                                                             const std::vector<ConnectionOption>& options) {
  ConnectionOptions opts;
  opts.httpClient = http::DefaultClient();
  for (const auto& option : options) option(opts);
  if (!opts.httpClient) opts.httpClient = http::DefaultClient();

  std::shared_ptr<DriverTokenManager> tokens;
  if (opts.staticToken && !opts.staticToken->empty()) {
    tokens = std::make_shared<DriverTokenManager>(nullptr, TokenInfo{*opts.staticToken, "", "", 0}, ctx);
  } else if (opts.authClient) {
    tokens = std::make_shared<DriverTokenManager>(opts.authClient, TokenInfo{}, ctx);
  } else {
    return Unexpected(ClientError("no api token provided"));
  }

  if (opts.insecureTLS) {
    // Turning the checks off on a transport the caller chose, or on the
    // shared one, would reach beyond this connector.
    if (opts.httpClient->transport()) {
      return Unexpected(ClientError("cannot use insecureTLS with custom httpClient.Transport"));
    }
    http::TransportOptions unverified;
    unverified.insecure_skip_verify = true;
    opts.httpClient = std::make_shared<http::Client>(std::make_shared<http::HttpTransport>(unverified),
                                                     opts.httpClient->timeout());
  }

  auto url = http::URL::Parse(opts.server);
  if (!url) return Unexpected(ClientError("invalid server url", url.error()));
  // Scheme, host and path only: credentials, query and fragment stay out.
  opts.server = url->scheme + "://" + url->host + url->EscapedPath();

  apiv2::RequestEditorFn bearer = [tokens](const Context& rctx, http::Request& req) -> Status {
    CVQL_ASSIGN_OR_RETURN(std::string token, tokens->GetToken(rctx));
    req.header.Set("Authorization", std::string(kBearer) + token);
    return {};
  };
  auto client = apiv2::NewClientWithResponses(
      opts.server,
      {apiv2::WithRequestEditorFn(bearer), apiv2::WithHTTPClient(RenewingDoer(opts.httpClient, tokens))});
  if (!client) return Unexpected(Wrap(client.error(), "unable to initialize client"));
  return std::shared_ptr<sql::Connector>(
      new CorvaneConnector(std::shared_ptr<apiv2::ClientWithResponses>(std::move(*client)), std::move(opts)));
}

Result<std::shared_ptr<sql::Connector>> Driver::OpenConnector(std::string_view dsn) {
  auto url = http::URL::Parse(dsn);
  if (!url) return Unexpected(Wrap(url.error(), "invalid uri"));
  std::string raw_query = url->raw_query;
  url->raw_query.clear();
  url->force_query = false;
  std::vector<ConnectionOption> options{WithServer(url->String())};
  if (!url->user || !url->user->password_set || url->user->password.empty()) {
    return Unexpected(ClientError("no api token provided"));
  }
  options.push_back(WithStaticToken(url->user->password));
  auto query = http::Values::Parse(raw_query);
  if (!query) return Unexpected(Wrap(query.error(), "invalid uri"));
  if (query->Has("sessionID")) options.push_back(WithSessionID(query->Get("sessionID")));
  if (query->Has("dataplaneScheme") || query->Has("dataplaneHost")) {
    options.push_back(WithDataplaneOverride(query->Get("dataplaneScheme"), query->Get("dataplaneHost")));
  }
  return ConnectorWithOptions(Context::Background(), options);
}

Result<std::unique_ptr<sql::DriverConn>> Driver::Open(std::string_view dsn) {
  CVQL_ASSIGN_OR_RETURN(auto connector, OpenConnector(dsn));
  return connector->Connect(Context::Background());
}

Result<std::unique_ptr<sql::DriverConn>> Open(std::string_view dsn) { return GetDriver()->Open(dsn); }

}  // namespace cvql::driver
