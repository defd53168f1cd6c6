/*
 * Implements the login defaults, TurnLock and the token manager's one-operation-at-a-time renewal.
 * GetToken and Refused set busy_ under mu_, then drop the mutex to call the AuthClient. They
 * retake it and call Finish, which counts the operation in ended_, records its failure and wakes
 * waiters. Callers that find busy_ wait in AwaitTurn until ended_ moves or their own context ends.
 * Both kinds of waiting go through WaitOrEnd.
 */
#include "driver/auth.h"

#include "platform/saturate/saturate.h"

namespace cvql::driver {
namespace {

// Waits on `cv` with `lock` held until `ready` or until `ctx` ends. The
// cancel callback takes the mutex to wake the waiter, so it is registered
// and unregistered (which waits for a running callback) without holding it.
Status WaitOrEnd(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Context& ctx,
                 const std::function<bool()>& ready) {
  // The loop re-checks ready after each wake, since a cancel or a spurious wake ends the wait
  // without it.
  while (!ready()) {
    if (auto err = ctx.Err()) return Unexpected(*err);
    std::mutex* mu = lock.mutex();
    lock.unlock();
    {
      CancelRegistration wake = ctx.OnCancel([mu, &cv] {
        std::lock_guard woken(*mu);
        cv.notify_all();
      });
      lock.lock();
      // Checking ctx.Done() here also catches a cancel that fired before the wait began and whose
      // notify was therefore lost.
      cv.wait(lock, [&] { return ready() || ctx.Done(); });
      lock.unlock();
    }
    lock.lock();
  }
  return {};
}

}  // namespace

CVQL_FIXED_ERROR(ErrLoginNeedsUserValue, "the login needs the user")

const Error& ErrLoginNeedsUser() { return ErrLoginNeedsUserValue(); }

// Returning false keeps the refused token, so Refused reports that nothing is worth resending.
bool AuthClient::Expire(const Context&, const TokenInfo&) { return false; }

Result<TokenInfo> AuthClient::LoginUnattended(const Context& ctx) { return Login(ctx); }

// A moved-from Held has a null lock_, so only the live holder releases the turn.
TurnLock::Held::~Held() {
  if (lock_ == nullptr) return;
  {
    std::lock_guard guard(lock_->mu_);
    lock_->held_ = false;
  }
  lock_->cv_.notify_all();
}

Result<TurnLock::Held> TurnLock::Take(const Context& ctx) {
  std::unique_lock lock(mu_);
  // On a context error the turn is not taken and held_ stays as it was.
  CVQL_RETURN_IF_ERROR(WaitOrEnd(lock, cv_, ctx, [this] { return !held_; }));
  held_ = true;
  return Held(this);
}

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

Status DriverTokenManager::AwaitTurn(std::unique_lock<std::mutex>& lock, const Context& ctx) {
  // Waits for ended_ to move rather than for busy_ to clear. A waiter that wakes after another
  // caller has started the next operation still sees its own operation as ended.
  const uint64_t seen = ended_;
  ++waiting_;
  Status waited = WaitOrEnd(lock, turn_cv_, ctx, [this, seen] { return ended_ != seen; });
  --waiting_;
  return waited;
}

void DriverTokenManager::Finish(std::unique_lock<std::mutex>& lock, const Context& ctx,
                                std::optional<Error> failure) {
  busy_ = false;
  // Notifying after unlocking lets woken waiters take mu_ at once; the lock is retaken for the
  // caller.
  ++ended_;
  // A login that its own caller gave up on says nothing to the others.
  last_failure_ = ctx.Done() ? std::nullopt : std::move(failure);
  lock.unlock();
  turn_cv_.notify_all();
  lock.lock();
}

Result<std::string> DriverTokenManager::GetToken(const Context& ctx) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (busy_) {
      CVQL_RETURN_IF_ERROR(AwaitTurn(lock, ctx));
      // Every waiter of the failed operation gets the same error, so a refused login is not
      // retried by each.
      if (last_failure_) return Unexpected(*last_failure_);
      if (!token_info_.AccessToken.empty()) return token_info_.AccessToken;
      continue;  // given up on, or expired: someone tries again
    }
    bool login = false;
    if (token_info_.AccessToken.empty()) {
      if (!auth_client_) return Unexpected(Error("no api token provided"));
      login = true;
    } else if (!token_info_.RefreshToken.empty() && auth_client_) {
      // Expired once its second has passed; no margin before it.
      int64_t now = now_();
      // A negative clock keeps the token. For example, with ExpiresAt 1000 the token holds at now
      // 1000, and at now 1001 it is refreshed.
      if (now < 0 || token_info_.ExpiresAt >= static_cast<uint64_t>(now)) return token_info_.AccessToken;
    } else {
      // Without a refresh token or a login method, even an expired token is handed out as it is.
      return token_info_.AccessToken;
    }
    busy_ = true;
    const std::string refresh_token = token_info_.RefreshToken;
    // The login method runs without mu_, so Current, Waiting and the waiters are not blocked by
    // it.
    lock.unlock();
    Result<TokenInfo> got = login ? auth_client_->Login(ctx) : auth_client_->RefreshToken(ctx, refresh_token);
    lock.lock();
    // A failed refresh or login leaves the previous token in place.
    if (got) token_info_ = *got;
    Finish(lock, ctx, got ? std::nullopt : std::optional<Error>(got.error()));
    if (!got) return Unexpected(got.error());
    return token_info_.AccessToken;
  }
}

Result<bool> DriverTokenManager::Refused(const Context& ctx, const std::string& access_token) {
  // With no login method there is nothing to renew, and the lock is not taken.
  if (!auth_client_) return false;
  std::unique_lock lock(mu_);
  while (busy_) CVQL_RETURN_IF_ERROR(AwaitTurn(lock, ctx));
  // Renewed by another caller since: the request goes again with that one.
  if (token_info_.AccessToken != access_token) return true;
  busy_ = true;
  const TokenInfo refused = token_info_;
  lock.unlock();
  const bool renew = auth_client_->Expire(ctx, refused);
  lock.lock();
  if (renew) token_info_ = TokenInfo{};  // the next GetToken logs in
  // Finish records no failure, so waiters in GetToken re-check the token; after a renewal they
  // find it empty and one of them logs in.
  Finish(lock, ctx, std::nullopt);
  return renew;
}

// Uses the context given at construction. The refresh token and expiry are read under a separate
// lock after GetToken returns. An ExpiresAt too large for a time_point saturates to
// time_point::max.
Result<OAuthToken> DriverTokenManager::Token() {
  CVQL_ASSIGN_OR_RETURN(std::string access, GetToken(ctx_));
  std::lock_guard lock(mu_);
  OAuthToken t;
  t.access_token = std::move(access);
  t.refresh_token = token_info_.RefreshToken;
  t.expiry = saturate::SinceEpoch(token_info_.ExpiresAt);
  return t;
}

int DriverTokenManager::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

TokenInfo DriverTokenManager::Current() const {
  std::lock_guard lock(mu_);
  return token_info_;
}

}  // namespace cvql::driver
