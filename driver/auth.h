// Login tokens: the caller's login method (AuthClient) and the driver's token
// manager, which logs in before the first request and refreshes an expired
// token before the request that needs it.
#ifndef CVQL_DRIVER_AUTH_H_
#define CVQL_DRIVER_AUTH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::driver {

struct TokenInfo {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  uint64_t ExpiresAt = 0;  // seconds since 1970-01-01 00:00 UTC

  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

// A login method, implemented by the caller.
class AuthClient {
 public:
  virtual ~AuthClient() = default;
  virtual Result<TokenInfo> Login(const Context& ctx) = 0;
  virtual Result<TokenInfo> RefreshToken(const Context& ctx, const std::string& refresh_token) = 0;
};

// An OAuth 2.0 token as other libraries know it.
struct OAuthToken {
  std::string access_token;
  std::string refresh_token;
  std::chrono::system_clock::time_point expiry;
};

class TokenManager {
 public:
  virtual ~TokenManager() = default;
  virtual Result<std::string> GetToken(const Context& ctx) = 0;
  virtual Result<OAuthToken> Token() = 0;
};

// The driver's token source. Concurrent callers are serialised, so two
// threads sharing a connector never log in or refresh twice.
class DriverTokenManager final : public TokenManager {
 public:
  // Whole seconds since 1970; tests replace it.
  using Clock = std::function<int64_t()>;

  DriverTokenManager(std::shared_ptr<AuthClient> auth_client, TokenInfo initial, Context ctx,
                     Clock now = nullptr);

  Result<std::string> GetToken(const Context& ctx) override;
  Result<OAuthToken> Token() override;

  TokenInfo Current() const;

 private:
  std::shared_ptr<AuthClient> auth_client_;
  Context ctx_;
  Clock now_;
  mutable std::mutex mu_;
  TokenInfo token_info_;
};

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_AUTH_H_
