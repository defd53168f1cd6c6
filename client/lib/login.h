// Login methods handed to the driver: the local development login, which
// signs its own tokens, and the device-code login of a hosted server.
#ifndef CVQL_CLIENT_LIB_LOGIN_H_
#define CVQL_CLIENT_LIB_LOGIN_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/auth.h"
#include "platform/config/store.h"
#include "platform/http/http.h"

namespace cvql::client {

// The address of a development server on the user's own machine, exactly.
inline constexpr std::string_view kLocalDevelopmentServer = "http://localhost:8082/v2";

// A new locally signed token at every call, valid 99,999 seconds; stores
// nothing.
class fakeLoginClient : public driver::AuthClient {
 public:
  Result<driver::TokenInfo> Login(const Context& ctx) override;
  Result<driver::TokenInfo> RefreshToken(const Context& ctx, const std::string& refresh_token) override;
};

// The identity-service settings that a server hands out.
struct Auth0Config {
  std::string Domain;
  std::string ClientID;
  std::string Audience;
  friend bool operator==(const Auth0Config&, const Auth0Config&) = default;
};

// The device-code login against the identity service the server names.
class auth0Client : public driver::AuthClient {
 public:
  auth0Client(std::shared_ptr<http::Client> http_client, std::string apiserver_hostname)
      : httpClient(std::move(http_client)), apiserverHostname(std::move(apiserver_hostname)) {}

  Result<driver::TokenInfo> Login(const Context& ctx) override;
  Result<driver::TokenInfo> RefreshToken(const Context& ctx, const std::string& refresh_token) override;

  std::shared_ptr<http::Client> httpClient;
  std::string apiserverHostname;
};

// The login client for a server address: the local development login for
// exactly kLocalDevelopmentServer, else the device-code login.
std::shared_ptr<driver::AuthClient> NewLoginClient(std::shared_ptr<http::Client> http_client,
                                                   const std::string& server);

// The configuration key of a server's stored login: the address in
// unpadded standard base64, lower-cased.
std::string TokenConfigKey(std::string_view server);

struct StoredLogin {
  std::optional<driver::TokenInfo> token;
  std::optional<Auth0Config> config;
};
// The stored entry of `server`; a missing or undecodable record is absent.
StoredLogin ReadTokenConfig(const config::Store& store, std::string_view server);
// Replaces the entry of `server` whole and writes the file.
Status WriteTokenConfig(config::Store& store, std::string_view server,
                        const std::optional<driver::TokenInfo>& token,
                        const std::optional<Auth0Config>& cfg);

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_LOGIN_H_
