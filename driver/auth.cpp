#include "driver/auth.h"

#include "platform/saturate/saturate.h"

namespace cvql::driver {

DriverTokenManager::DriverTokenManager(std::shared_ptr<AuthClient> auth_client, TokenInfo initial,
                                       Context ctx, Clock now)
    : auth_client_(std::move(auth_client)),
      ctx_(std::move(ctx)),
      now_(std::move(now)),
      token_info_(std::move(initial)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

Result<std::string> DriverTokenManager::GetToken(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (token_info_.AccessToken.empty()) {
    if (!auth_client_) return Unexpected(Error("no api token provided"));
    CVQL_ASSIGN_OR_RETURN(token_info_, auth_client_->Login(ctx));
  } else if (!token_info_.RefreshToken.empty() && auth_client_) {
    // Expired once its second has passed; no margin before it.
    int64_t now = now_();
    if (now >= 0 && token_info_.ExpiresAt < static_cast<uint64_t>(now)) {
      CVQL_ASSIGN_OR_RETURN(token_info_, auth_client_->RefreshToken(ctx, token_info_.RefreshToken));
    }
  }
  return token_info_.AccessToken;
}

Result<OAuthToken> DriverTokenManager::Token() {
  CVQL_ASSIGN_OR_RETURN(std::string access, GetToken(ctx_));
  std::lock_guard lock(mu_);
  OAuthToken t;
  t.access_token = std::move(access);
  t.refresh_token = token_info_.RefreshToken;
  t.expiry = saturate::SinceEpoch(token_info_.ExpiresAt);
  return t;
}

TokenInfo DriverTokenManager::Current() const {
  std::lock_guard lock(mu_);
  return token_info_;
}

}  // namespace cvql::driver
