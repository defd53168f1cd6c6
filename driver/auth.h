// Login tokens: the caller's login method (AuthClient) and the driver's token
// manager, which logs in before the first request, refreshes an expired
// token before the request that needs it, and renews a token that the
// service refuses when the login method can (Refused).
#ifndef CVQL_DRIVER_AUTH_H_
#define CVQL_DRIVER_AUTH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
  // The service refused `refused` although it has not expired: marks it
  // expired wherever the method keeps it, so that the next Login renews
  // it, and says whether a request is worth sending again then. A method
  // whose tokens cannot be renewed so keeps the refusal (the default).
  virtual bool Expire(const Context& ctx, const TokenInfo& refused);
  // Login for a request that goes on beside the user's prompt: it may renew
  // a stored login, but never asks the user (no code to confirm, no
  // browser, nothing printed); when only the user could give a token it
  // fails with ErrLoginNeedsUser(). The default, Login, suits a method that
  // never asks.
  virtual Result<TokenInfo> LoginUnattended(const Context& ctx);
};

// "the login needs the user".
const Error& ErrLoginNeedsUser();

// One holder at a time, like a mutex, but a caller waiting for its turn
// gives up with its context's error when that ends first.
class TurnLock {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class TurnLock;
    explicit Held(TurnLock* lock) : lock_(lock) {}
    TurnLock* lock_;
  };

  Result<Held> Take(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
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

// The driver's token source. One login, refresh or expiry runs at a time;
// callers that come meanwhile wait for it (or until their own context
// ends) and take its token. When it fails, they get its error, unless its
// own caller's context ended it: then one of them tries again.
class DriverTokenManager final : public TokenManager {
 public:
  // Whole seconds since 1970; tests replace it.
  using Clock = std::function<int64_t()>;

  DriverTokenManager(std::shared_ptr<AuthClient> auth_client, TokenInfo initial, Context ctx,
                     Clock now = nullptr);

  Result<std::string> GetToken(const Context& ctx) override;
  Result<OAuthToken> Token() override;

  // Whether a refused token can be renewed at all (a login method is set).
  bool Renewable() const { return auth_client_ != nullptr; }

  // The service answered a request made with `access_token` as if it did
  // not know it. True when the request is worth sending once more with
  // GetToken's token: the login method marked the token expired (the next
  // GetToken logs in again), or another caller has renewed it meanwhile.
  Result<bool> Refused(const Context& ctx, const std::string& access_token);

  TokenInfo Current() const;
  // Callers waiting for the operation under way.
  int Waiting() const;

 private:
  // Waits, with `lock` held, until the operation under way has ended.
  Status AwaitTurn(std::unique_lock<std::mutex>& lock, const Context& ctx);
  void Finish(std::unique_lock<std::mutex>& lock, const Context& ctx, std::optional<Error> failure);

  std::shared_ptr<AuthClient> auth_client_;
  Context ctx_;
  Clock now_;
  mutable std::mutex mu_;
  std::condition_variable turn_cv_;
  TokenInfo token_info_;
  bool busy_ = false;   // a login, refresh or expiry is under way
  uint64_t ended_ = 0;  // operations ended so far
  int waiting_ = 0;
  // How the last one failed, for those who waited for it; none when it
  // succeeded or when its caller's context ended it.
  std::optional<Error> last_failure_;
};

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_AUTH_H_
