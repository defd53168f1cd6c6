// Login methods handed to the driver: the local development login, which
// signs its own tokens, and the device-code login of a hosted server.
#ifndef CVQL_CLIENT_LIB_LOGIN_H_
#define CVQL_CLIENT_LIB_LOGIN_H_

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/auth.h"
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

// The login client for a server address: the local development login for
// exactly kLocalDevelopmentServer, else the device-code login, which
// writes its instructions, notes and spinner to `messages`.
std::shared_ptr<driver::AuthClient> NewLoginClient(std::shared_ptr<http::Client> http_client,
                                                   const std::string& server,
                                                   std::ostream& messages = std::cout);

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_LOGIN_H_
