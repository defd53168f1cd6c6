/*
 * Chooses the login client for a server address and implements the local development login. Each
 * Login or RefreshToken call asks the fake authn adapter for a new token and returns it as both
 * the access and the refresh token, of type bearer.
 */
#include "client/lib/login.h"

#include <chrono>

#include "api-server/server/adapters/authn/fake/fake.h"
#include "client/lib/devicelogin/device_login.h"

namespace cvql::client {
namespace {

constexpr uint64_t kLocalTokenLifetime = 99999;

uint64_t NowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

Result<driver::TokenInfo> LocalToken() {
  CVQL_ASSIGN_OR_RETURN(authn::fake::CreatedToken t, authn::fake::CreateToken());
  // CreateToken's failure returns before the clock is read. A refresh ignores its argument and
  // simply signs a new token.
  return driver::TokenInfo{t.token, t.token, "bearer", NowSeconds() + kLocalTokenLifetime};
}

}  // namespace

Result<driver::TokenInfo> fakeLoginClient::Login(const Context&) { return LocalToken(); }

Result<driver::TokenInfo> fakeLoginClient::RefreshToken(const Context&, const std::string&) {
  return LocalToken();
}

std::shared_ptr<driver::AuthClient> NewLoginClient(std::shared_ptr<http::Client> http_client,
                                                   const std::string& server, std::ostream& messages) {
  // This is a plain string comparison, so a trailing slash, another case, scheme, host spelling or
  // port all take the device-code path.
  if (server == kLocalDevelopmentServer) return std::make_shared<fakeLoginClient>();
  return std::make_shared<devicelogin::auth0Client>(std::move(http_client), server,
                                                    devicelogin::LoginEnvironment{.out = &messages});
}

}  // namespace cvql::client
