/*
 * Implements the device-code login and token renewal for one server. Obtain reads the stored login
 * and loads the identity settings from the server's /cli_config when none is known. It returns an
 * unexpired stored token, or else re-reads the file under its lock and refreshes the token there.
 * Only then does it run DeviceCodeLogin, which asks for a code, shows the address, opens the
 * browser and polls the token endpoint until the user confirms. Each public entry takes turn_
 * before doing anything else, and renewals happen under the file lock. handed_out_ records the
 * last token returned, so RefreshToken can tell when another process has renewed the login.
 */
#include "client/lib/devicelogin/device_login.h"

#include <unistd.h>

#include <thread>

#include "client/lib/devicelogin/browser.h"
#include "client/lib/devicelogin/identity_endpoints.h"
#include "client/lib/devicelogin/spinner.h"
#include "driver/apiv2/json_codec.h"
#include "platform/error/fatal_error.h"
#include "platform/json/json.h"
#include "platform/saturate/saturate.h"
#include "platform/strings/escape.h"
#include "platform/term/term.h"

namespace cvql::devicelogin {
namespace {

constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Wall-clock seconds since the epoch; the default for env_.now, compared with a stored ExpiresAt.
uint64_t SystemNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The expiry as an absolute second, added with saturation: a now of 1000 and an expires_in of 3600
// give 4600.
uint64_t ExpiryFrom(uint64_t now, int64_t expires_in) { return saturate::Add(now, expires_in); }

// A missing, zero or negative `interval` means the device grant's default.
constexpr int64_t kDefaultInterval = 5;
// What each slow_down adds to the interval, for the rest of the login.
constexpr int64_t kSlowDownSeconds = 5;

// Fields lists the text members for the apiv2 decoder. expires_in is read separately by
// ReadNumbers from the parsed tree, where an out-of-range value clamps.
struct TokenAnswer {
  std::string access_token, refresh_token, token_type, id_token;
  int64_t expires_in = 0;
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("access_token", s.access_token);
    v("refresh_token", s.refresh_token);
    v("id_token", s.id_token);
    v("token_type", s.token_type);
  }
  Status ReadNumbers(const nlohmann::json& doc) {
    return json::ReadSaturatedInt(doc, "expires_in", expires_in);
  }
};

// Both expires_in and interval go through ReadNumbers; if either fails to read, the whole answer
// fails to decode.
struct CodeAnswer {
  std::string device_code, user_code, verification_uri, verification_uri_complete;
  int64_t expires_in = 0;
  int64_t interval = 0;
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("device_code", s.device_code);
    v("user_code", s.user_code);
    v("verification_uri", s.verification_uri);
    v("verification_uri_complete", s.verification_uri_complete);
  }
  Status ReadNumbers(const nlohmann::json& doc) {
    CVQL_RETURN_IF_ERROR(json::ReadSaturatedInt(doc, "expires_in", expires_in));
    return json::ReadSaturatedInt(doc, "interval", interval);
  }
};

struct ErrorAnswer {
  std::string error, error_description;
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("error", s.error);
    v("error_description", s.error_description);
  }
};

// Maps the /cli_config members domain, client_id and audience onto Auth0Config.
struct ConfigAnswer {
  Auth0Config config;
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("domain", s.config.Domain);
    v("client_id", s.config.ClientID);
    v("audience", s.config.Audience);
  }
};

// The syntax and depth are checked first by a reader whose errors never
// quote the answer, which may hold tokens. Lifetimes and intervals are read
// from that reader's tree, where a number out of range clamps rather than
// failing the login.
template <class T>
Result<T> DecodeAnswer(std::string_view body) {
  // The body is parsed twice: once into a tree for the syntax check and the numbers, and once by
  // the field decoder.
  CVQL_ASSIGN_OR_RETURN(nlohmann::json doc, json::Parse(body));
  CVQL_ASSIGN_OR_RETURN(T answer, apiv2::json::Decode<T>(body));
  // Only answers that define ReadNumbers (TokenAnswer and CodeAnswer) read numbers; ErrorAnswer
  // and ConfigAnswer skip this step.
  if constexpr (requires { answer.ReadNumbers(doc); }) {
    CVQL_RETURN_IF_ERROR(answer.ReadNumbers(doc));
  }
  return answer;
}

}  // namespace

auth0Client::auth0Client(std::shared_ptr<http::Client> http_client, std::string apiserver_hostname,
                         LoginEnvironment env)
    : httpClient_(std::move(http_client)),
      apiserverHostname_(std::move(apiserver_hostname)),
      env_(std::move(env)) {
  // Fills every missing hook, so later code calls env_ members without null checks. Colours and
  // the spinner are turned on only when out is standard output or standard error and that
  // descriptor is a terminal.
  if (!httpClient_) httpClient_ = http::DefaultClient();
  if (env_.out == nullptr) env_.out = &std::cout;
  if (!env_.open_browser) env_.open_browser = OpenBrowser;
  if (!env_.now) env_.now = SystemNow;
  if (!env_.console) {
    int fd = env_.out == &std::cout ? STDOUT_FILENO : env_.out == &std::cerr ? STDERR_FILENO : -1;
    env_.console = fd >= 0 && term::IsTerminal(fd);
  }
}

config::Store& auth0Client::ConfigStore() const { return env_.store ? *env_.store : config::Global(); }

uint64_t auth0Client::Now() const { return env_.now(); }

// Erases the spinner's frame under out_mu_ before writing, so text and frames never share a line,
// and flushes so the user sees instructions at once.
void auth0Client::Print(std::string_view text) {
  std::lock_guard lock(out_mu_);
  if (spinner_ != nullptr) spinner_->EraseLocked();
  *env_.out << text << std::flush;
}

// Sends form as an urlencoded POST. Build and send failures are wrapped with the given messages;
// the HTTP status is left for the caller to check.
Result<http::Response> auth0Client::PostForm(const Context& ctx, const std::string& url,
                                             const http::Values& form, std::string_view build_failure,
                                             std::string_view send_failure) {
  auto req = http::NewRequest(ctx, "POST", url, form.Encode());
  if (!req) return Unexpected(Wrap(req.error(), build_failure));
  req->header.Set("Content-Type", "application/x-www-form-urlencoded");
  auto resp = httpClient_->Do(std::move(*req));
  if (!resp) return Unexpected(Wrap(resp.error(), send_failure));
  return resp;
}

// Any status but 200 is reported as a wrong server address; a 200 body is decoded as ConfigAnswer
// and becomes config_.
Status auth0Client::LoadConfig(const Context& ctx) {
  auto req = http::NewRequest(ctx, "GET", apiserverHostname_ + "/cli_config");
  if (!req) return Unexpected(Wrap(req.error(), "error create token request"));
  auto resp = httpClient_->Do(std::move(*req));
  if (!resp) return Unexpected(Wrap(resp.error(), "error looking up cli config"));
  if (resp->status_code != 200) {
    return Unexpected(Error("invalid response from server. please verify your server address"));
  }
  auto body = resp->body.ReadAll();
  if (!body) return Unexpected(Wrap(body.error(), "error decoding cli config"));
  auto cfg = DecodeAnswer<ConfigAnswer>(*body);
  if (!cfg) return Unexpected(Wrap(cfg.error(), "error decoding cli config"));
  config_ = std::move(cfg->config);
  return {};
}

// A lock that cannot be taken is an error only when ctx has ended; otherwise the caller goes on
// without it. The lock lasts as long as the returned value is kept.
Result<std::optional<config::Store::FileLock>> auth0Client::LockStore(const Context& ctx) {
  auto held = ConfigStore().LockFile(ctx);
  if (held) return std::optional<config::Store::FileLock>(std::move(*held));
  if (ctx.Done()) return Unexpected(held.error());
  return std::optional<config::Store::FileLock>();
}

// Records the token before returning it, so RefreshToken can compare what the caller holds with
// the file.
driver::TokenInfo auth0Client::HandOut(driver::TokenInfo token) {
  handed_out_ = token;
  return token;
}

Result<driver::TokenInfo> auth0Client::Login(const Context& ctx) { return Obtain(ctx, User::kMayBeAsked); }

Result<driver::TokenInfo> auth0Client::LoginUnattended(const Context& ctx) {
  return Obtain(ctx, User::kNotThere);
}

// Settings are resolved first: config_ from an earlier call, then the stored settings, and the
// network only when neither exists. An unexpired stored token is then returned without taking the
// file lock.
Result<driver::TokenInfo> auth0Client::Obtain(const Context& ctx, User user) {
  CVQL_ASSIGN_OR_RETURN(driver::TurnLock::Held turn, turn_.Take(ctx));
  StoredLogin stored = ReadTokenConfig(ConfigStore(), apiserverHostname_);
  if (!config_) config_ = stored.config;
  if (!config_) CVQL_RETURN_IF_ERROR(LoadConfig(ctx));
  // The code and token URLs are derived from the domain on every call, so they follow config_ once
  // it is known.
  CVQL_ASSIGN_OR_RETURN(IdentityEndpoints endpoints, IdentityEndpointsOf(config_->Domain));
  codeURL_ = std::move(endpoints.code_url);
  tokenURL_ = std::move(endpoints.token_url);

  if (stored.token) {
    if (stored.token->ExpiresAt > Now()) return HandOut(*stored.token);
  }
  {
    // Another process may be renewing this login: once it is done, the
    // file holds the renewal, and its refresh token is spent (identity
    // services that rotate them refuse a second use, or end the login).
    CVQL_ASSIGN_OR_RETURN(auto held, LockStore(ctx));
    // Read again once the lock is held, because another process may have renewed the login while
    // this one waited.
    stored = ReadTokenConfig(ConfigStore(), apiserverHostname_);
    if (stored.token) {
      if (stored.token->ExpiresAt > Now()) return HandOut(*stored.token);
      // A refused refresh only means the user has to confirm again; an
      // interrupted one ends the login.
      auto refreshed = Refresh(ctx, stored.token->RefreshToken);
      if (refreshed) return HandOut(*refreshed);
      // A refused refresh falls through to the device-code login; an end of ctx returns its error
      // instead.
      if (ctx.Done()) return Unexpected(refreshed.error());
    }
  }
  // The file lock was released at the end of the block above, so the wait for the user is not made
  // while holding it.
  if (user == User::kNotThere) return Unexpected(driver::ErrLoginNeedsUser());
  CVQL_ASSIGN_OR_RETURN(driver::TokenInfo token, DeviceCodeLogin(ctx));
  return HandOut(std::move(token));
}

Result<driver::TokenInfo> auth0Client::RefreshToken(const Context& ctx, const std::string& refresh_token) {
  CVQL_ASSIGN_OR_RETURN(driver::TurnLock::Held turn, turn_.Take(ctx));
  CVQL_ASSIGN_OR_RETURN(auto held, LockStore(ctx));
  // When the caller holds what this client handed out and the file holds
  // another login now, another process renewed it (and, where the service
  // rotates them, spent this refresh token): its renewal is taken, or
  // refreshed in turn. Either token may be all that tells: a service may
  // keep its refresh tokens, or renew with the same access token.
  std::string spend = refresh_token;
  StoredLogin stored = ReadTokenConfig(ConfigStore(), apiserverHostname_);
  // For example, the caller holds refresh token R1, which this client handed out, and the file now
  // has R2 or a different access token. The file's login is then returned if it has not expired,
  // or its refresh token is spent instead of R1. In every other case the caller's own token is
  // spent.
  if (handed_out_ && handed_out_->RefreshToken == refresh_token && stored.token &&
      (stored.token->AccessToken != handed_out_->AccessToken ||
       stored.token->RefreshToken != handed_out_->RefreshToken)) {
    if (stored.token->ExpiresAt > Now()) return HandOut(*stored.token);
    spend = stored.token->RefreshToken;
  }
  CVQL_ASSIGN_OR_RETURN(driver::TokenInfo token, Refresh(ctx, spend));
  return HandOut(std::move(token));
}

// Returns false only when ctx ends while waiting for the turn or the file lock; a lock that cannot
// be made still lets the expiry go ahead.
bool auth0Client::Expire(const Context& ctx, const driver::TokenInfo& refused) {
  auto turn = turn_.Take(ctx);
  if (!turn) return false;
  auto held = LockStore(ctx);
  if (!held) return false;
  StoredLogin stored = ReadTokenConfig(ConfigStore(), apiserverHostname_);
  // Renewed elsewhere already, or gone: the next Login finds what there is.
  if (!stored.token || stored.token->AccessToken != refused.AccessToken || stored.token->ExpiresAt == 0) {
    return true;
  }
  driver::TokenInfo expired = *stored.token;
  // An ExpiresAt of 0 fails the ExpiresAt > Now() test in Obtain, which then refreshes with the
  // refresh token kept here.
  expired.ExpiresAt = 0;
  // The store keeps it for this run even when the file cannot be written.
  (void)WriteTokenConfig(ConfigStore(), apiserverHostname_, expired, config_ ? config_ : stored.config);
  return true;
}

Result<driver::TokenInfo> auth0Client::Refresh(const Context& ctx, const std::string& refresh_token) {
  // An interrupted refresh says nothing about the login: the shell goes on.
  auto fatal = [&ctx](Error e) { return ctx.Done() ? std::move(e) : MakeFatalError(std::move(e)); };
  http::Values form;
  // Without config_, the audience and client_id are sent empty.
  form.Set("audience", config_ ? config_->Audience : "");
  form.Set("client_id", config_ ? config_->ClientID : "");
  form.Set("grant_type", "refresh_token");
  form.Set("refresh_token", refresh_token);
  form.Set("scope", "openid profile email");
  auto resp =
      PostForm(ctx, tokenURL_, form, "error create refresh request", "error send create refresh request");
  if (!resp) return Unexpected(fatal(resp.error()));
  auto body = resp->body.ReadAll();
  if (!body) return Unexpected(fatal(Wrap(body.error(), "error read refresh response body")));

  if (resp->status_code == 403) {
    auto code = DecodeAnswer<ErrorAnswer>(*body);
    if (!code) return Unexpected(fatal(Wrap(code.error(), "error unmarshal refresh 403 response")));
    // invalid_grant clears the stored token but keeps the settings.
    if (code->error == "invalid_grant") {
      // The refresh token is spent: a later run, or the process that waits
      // for this one's lock, goes to the device-code login instead of
      // sending it again.
      (void)WriteTokenConfig(ConfigStore(), apiserverHostname_, std::nullopt, config_);
      return Unexpected(fatal(Error("please login again, your login has expired")));
    }
    return Unexpected(fatal(
        Errorf("non-200 response({}) when using refresh token due to {}", resp->status_code, code->error)));
  }
  if (resp->status_code != 200) {
    return Unexpected(fatal(Errorf("non-200 response({}) when fetching refresh token", resp->status_code)));
  }
  auto answer = DecodeAnswer<TokenAnswer>(*body);
  if (!answer) return Unexpected(fatal(Wrap(answer.error(), "error unmarshal refresh non-200 response")));
  // A service that keeps its refresh tokens sends none back, and the one
  // sent still works; an empty one never would.
  std::string kept = answer->refresh_token.empty() ? refresh_token : answer->refresh_token;
  driver::TokenInfo token{answer->access_token, std::move(kept), answer->token_type,
                          ExpiryFrom(Now(), answer->expires_in)};
  if (auto written = WriteTokenConfig(ConfigStore(), apiserverHostname_, token, config_); !written) {
    return Unexpected(Wrap(written.error(), "error writing token to config"));
  }
  return token;
}

// Expects config_ to be set, as Obtain makes sure before calling. The code and the settings are
// written to the store only after polling succeeds.
Result<driver::TokenInfo> auth0Client::DeviceCodeLogin(const Context& ctx) {
  http::Values form;
  form.Set("audience", config_->Audience);
  form.Set("client_id", config_->ClientID);
  form.Set("scope", "openid profile email offline_access");
  CVQL_ASSIGN_OR_RETURN(http::Response resp, PostForm(ctx, codeURL_, form, "error creating code request",
                                                      "error sending code request"));
  auto body = resp.body.ReadAll();
  if (!body) return Unexpected(Wrap(body.error(), "error reading code response body"));
  // The body is read before the status is checked, and its content is not used when the status is
  // not 200.
  if (resp.status_code != 200) return Unexpected(Error("non-200 response"));
  auto code = DecodeAnswer<CodeAnswer>(*body);
  if (!code) return Unexpected(Wrap(code.error(), "error unmarshal code body"));

  // Without the complete address, which carries the code, the user types
  // the code at the plain one.
  const bool complete = !code->verification_uri_complete.empty();
  const std::string& verify_at = complete ? code->verification_uri_complete : code->verification_uri;
  // Escaping with false also escapes line feeds, so a served address cannot break the instruction
  // line.
  std::string instructions = fmt::format("Please verify in the next {} seconds at {}", code->expires_in,
                                         strings::EscapeControls(verify_at, false));
  if (!complete) {
    instructions += fmt::format(" and enter the code {}", strings::EscapeControls(code->user_code, false));
  }
  Print(instructions + "\n");
  // A launcher failure only prints a notice; the user can still open the printed address.
  if (!env_.open_browser(verify_at)) {
    if (*env_.console) {
      Print(fmt::format("\n{}unable to launch browser{}\n", kCyan, kReset));
    } else {
      Print("\nunable to launch browser\n");
    }
  }
  CVQL_ASSIGN_OR_RETURN(driver::TokenInfo token,
                        pollForToken(ctx, code->device_code, code->expires_in, code->interval));
  if (auto written = WriteTokenConfig(ConfigStore(), apiserverHostname_, token, config_); !written) {
    return Unexpected(Wrap(written.error(), "error writing token to config"));
  }
  return token;
}

Result<driver::TokenInfo> auth0Client::pollForToken(const Context& ctx, const std::string& device_code,
                                                    int64_t expires_in, int64_t interval) {
  std::optional<Spinner> spinner;
  if (*env_.console) {
    // The spinner exists only on a console. It is published in spinner_ under out_mu_, so Print
    // can erase its frame.
    spinner.emplace(*env_.out, out_mu_);
    std::lock_guard lock(out_mu_);
    spinner_ = &*spinner;
  }
  // Declared after spinner, so it is destroyed first on every return and clears spinner_ before
  // the Spinner itself is destroyed.
  struct Detach {
    auth0Client* self;
    ~Detach() {
      std::lock_guard lock(self->out_mu_);
      self->spinner_ = nullptr;
    }
  } detach{this};

  // A missing, zero or negative interval becomes 5 seconds.
  if (interval <= 0) interval = kDefaultInterval;
  // Waits interval seconds of env_.second each, so 5 with 1000 ms is 5000 ms; when ctx ends first,
  // its error is returned.
  auto sleep = [this, &ctx, &interval]() -> Status {
    if (!ctx.Wait(saturate::Times(env_.second, interval))) return Unexpected(*ctx.Err());
    return {};
  };
  // A negative expires_in counts as 0, which times out right after the first wait.
  const auto deadline = saturate::After(std::chrono::steady_clock::now(),
                                        saturate::Times(env_.second, std::max<int64_t>(expires_in, 0)));
  http::Values form;
  form.Set("audience", config_->Audience);
  form.Set("client_id", config_->ClientID);
  form.Set("device_code", device_code);
  form.Set("grant_type", std::string(kDeviceGrant));
  for (;;) {
    // The wait comes before each poll, the first one included, and the deadline is checked only
    // after waking.
    CVQL_RETURN_IF_ERROR(sleep());
    if (std::chrono::steady_clock::now() >= deadline) return Unexpected(Error("operation timeout"));
    CVQL_ASSIGN_OR_RETURN(http::Response resp, PostForm(ctx, tokenURL_, form, "error create token request",
                                                        "error sending create token request"));
    auto body = resp.body.ReadAll();
    if (!body) return Unexpected(Wrap(body.error(), "error read create token response body"));
    if (resp.status_code == 200) {
      auto answer = DecodeAnswer<TokenAnswer>(*body);
      if (!answer) return Unexpected(Wrap(answer.error(), "error unmarshal token response"));
      // The token is returned as received, with no refresh-token fallback; DeviceCodeLogin stores
      // it.
      return driver::TokenInfo{answer->access_token, answer->refresh_token, answer->token_type,
                               ExpiryFrom(Now(), answer->expires_in)};
    }
    auto code = DecodeAnswer<ErrorAnswer>(*body);
    if (!code) return Unexpected(Wrap(code.error(), "error unmarshal non-200 response"));
    if (code->error == "authorization_pending") continue;
    if (code->error == "slow_down") {
      // The service may refuse every later poll that comes sooner.
      interval = saturate::Add(interval, kSlowDownSeconds);
      continue;
    }
    if (code->error == "expired_token") return Unexpected(Error("failed to verify in time"));
    if (code->error == "access_denied") return Unexpected(Error("access denied"));
    // Any other error is printed and polling continues until the deadline or ctx ends.
    Print(fmt::format("internal error - unhandled {}\n", strings::EscapeControls(code->error, false)));
  }
}

}  // namespace cvql::devicelogin
