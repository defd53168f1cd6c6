#include "client/lib/devicelogin/device_login.h"

#include <thread>

#include "client/lib/devicelogin/browser.h"
#include "client/lib/devicelogin/json_fields.h"
#include "client/lib/devicelogin/spinner.h"
#include "platform/error/fatal_error.h"
#include "platform/term/term.h"

namespace cvql::devicelogin {
namespace {

constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

uint64_t SystemNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

uint64_t ExpiryFrom(uint64_t now, int64_t expires_in) {
  if (expires_in < 0) {
    uint64_t back = static_cast<uint64_t>(-(expires_in + 1)) + 1;
    return back > now ? 0 : now - back;
  }
  return now + static_cast<uint64_t>(expires_in);
}

struct TokenAnswer {
  std::string access_token, refresh_token, token_type, id_token;
  int64_t expires_in = 0;
};

Result<TokenAnswer> DecodeTokenAnswer(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(body));
  TokenAnswer t;
  CVQL_RETURN_IF_ERROR(ReadText(j, "access_token", t.access_token));
  CVQL_RETURN_IF_ERROR(ReadText(j, "refresh_token", t.refresh_token));
  CVQL_RETURN_IF_ERROR(ReadText(j, "id_token", t.id_token));
  CVQL_RETURN_IF_ERROR(ReadText(j, "token_type", t.token_type));
  CVQL_RETURN_IF_ERROR(ReadInt(j, "expires_in", t.expires_in));
  return t;
}

struct CodeAnswer {
  std::string device_code, user_code, verification_uri, verification_uri_complete;
  int64_t expires_in = 0;
  int64_t interval = 0;
};

Result<CodeAnswer> DecodeCodeAnswer(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(body));
  CodeAnswer c;
  CVQL_RETURN_IF_ERROR(ReadText(j, "device_code", c.device_code));
  CVQL_RETURN_IF_ERROR(ReadText(j, "user_code", c.user_code));
  CVQL_RETURN_IF_ERROR(ReadText(j, "verification_uri", c.verification_uri));
  CVQL_RETURN_IF_ERROR(ReadText(j, "verification_uri_complete", c.verification_uri_complete));
  CVQL_RETURN_IF_ERROR(ReadInt(j, "expires_in", c.expires_in));
  CVQL_RETURN_IF_ERROR(ReadInt(j, "interval", c.interval));
  return c;
}

Result<std::string> DecodeErrorCode(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(body));
  std::string code, description;
  CVQL_RETURN_IF_ERROR(ReadText(j, "error", code));
  CVQL_RETURN_IF_ERROR(ReadText(j, "error_description", description));
  return code;
}

Result<Auth0Config> DecodeConfig(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(body));
  Auth0Config c;
  CVQL_RETURN_IF_ERROR(ReadText(j, "domain", c.Domain));
  CVQL_RETURN_IF_ERROR(ReadText(j, "client_id", c.ClientID));
  CVQL_RETURN_IF_ERROR(ReadText(j, "audience", c.Audience));
  return c;
}

Error Fatal(Error e) { return MakeFatalError(std::move(e)); }

}  // namespace

auth0Client::auth0Client(std::shared_ptr<http::Client> http_client, std::string apiserver_hostname,
                         LoginEnvironment env)
    : httpClient_(std::move(http_client)),
      apiserverHostname_(std::move(apiserver_hostname)),
      env_(std::move(env)) {
  if (!httpClient_) httpClient_ = http::DefaultClient();
  if (env_.out == nullptr) env_.out = &std::cout;
  if (!env_.open_browser) env_.open_browser = OpenBrowser;
  if (!env_.now) env_.now = SystemNow;
}

config::Store& auth0Client::store() const { return env_.store ? *env_.store : config::Global(); }

uint64_t auth0Client::Now() const { return env_.now(); }

void auth0Client::Print(std::string_view text) {
  std::lock_guard lock(out_mu_);
  *env_.out << text << std::flush;
}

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
  auto cfg = DecodeConfig(*body);
  if (!cfg) return Unexpected(Wrap(cfg.error(), "error decoding cli config"));
  config_ = std::move(*cfg);
  return {};
}

Result<driver::TokenInfo> auth0Client::Login(const Context& ctx) {
  const Context quiet = ctx.WithoutCancel();
  std::lock_guard lock(mu_);
  StoredLogin stored = ReadTokenConfig(store(), apiserverHostname_);
  if (!config_) config_ = stored.config;
  if (!config_) CVQL_RETURN_IF_ERROR(LoadConfig(quiet));
  codeURL_ = "https://" + config_->Domain + "/oauth/device/code";
  tokenURL_ = "https://" + config_->Domain + "/oauth/token";

  if (stored.token) {
    if (stored.token->ExpiresAt > Now()) return *stored.token;
    // A refused refresh only means the user has to confirm again.
    if (auto refreshed = Refresh(quiet, stored.token->RefreshToken)) return refreshed;
  }
  return DeviceCodeLogin(quiet);
}

Result<driver::TokenInfo> auth0Client::RefreshToken(const Context& ctx, const std::string& refresh_token) {
  const Context quiet = ctx.WithoutCancel();
  std::lock_guard lock(mu_);
  return Refresh(quiet, refresh_token);
}

Result<driver::TokenInfo> auth0Client::Refresh(const Context& ctx, const std::string& refresh_token) {
  http::Values form;
  form.Set("audience", config_ ? config_->Audience : "");
  form.Set("client_id", config_ ? config_->ClientID : "");
  form.Set("grant_type", "refresh_token");
  form.Set("refresh_token", refresh_token);
  form.Set("scope", "openid profile email");
  auto resp = PostForm(ctx, tokenURL_, form, "error create refresh request", "error send create refresh request");
  if (!resp) return Unexpected(Fatal(resp.error()));
  auto body = resp->body.ReadAll();
  if (!body) return Unexpected(Fatal(Wrap(body.error(), "error read refresh response body")));

  if (resp->status_code == 403) {
    auto code = DecodeErrorCode(*body);
    if (!code) return Unexpected(Fatal(Wrap(code.error(), "error unmarshal refresh 403 response")));
    if (*code == "invalid_grant") return Unexpected(Fatal(Error("please login again, your login has expired")));
    return Unexpected(Fatal(Errorf("non-200 response({}) when using refresh token due to {}", resp->status_code, *code)));
  }
  if (resp->status_code != 200) {
    return Unexpected(Fatal(Errorf("non-200 response({}) when fetching refresh token", resp->status_code)));
  }
  auto answer = DecodeTokenAnswer(*body);
  if (!answer) return Unexpected(Fatal(Wrap(answer.error(), "error unmarshal refresh non-200 response")));
  driver::TokenInfo token{answer->access_token, answer->refresh_token, answer->token_type,
                          ExpiryFrom(Now(), answer->expires_in)};
  if (auto written = WriteTokenConfig(store(), apiserverHostname_, token, config_); !written) {
    return Unexpected(Wrap(written.error(), "error writing token to config"));
  }
  return token;
}

Result<driver::TokenInfo> auth0Client::DeviceCodeLogin(const Context& ctx) {
  http::Values form;
  form.Set("audience", config_->Audience);
  form.Set("client_id", config_->ClientID);
  form.Set("scope", "openid profile email offline_access");
  CVQL_ASSIGN_OR_RETURN(http::Response resp,
                        PostForm(ctx, codeURL_, form, "error creating code request", "error sending code request"));
  auto body = resp.body.ReadAll();
  if (!body) return Unexpected(Wrap(body.error(), "error reading code response body"));
  if (resp.status_code != 200) return Unexpected(Error("non-200 response"));
  auto code = DecodeCodeAnswer(*body);
  if (!code) return Unexpected(Wrap(code.error(), "error unmarshal code body"));

  Print(fmt::format("Please verify in the next {} seconds at {}\n", code->expires_in,
                    code->verification_uri_complete));
  if (!env_.open_browser(code->verification_uri_complete)) {
    Print(fmt::format("\n{}unable to launch browser{}", kCyan, kReset));
  }
  CVQL_ASSIGN_OR_RETURN(driver::TokenInfo token,
                        pollForToken(ctx, code->device_code, code->expires_in, code->interval));
  if (auto written = WriteTokenConfig(store(), apiserverHostname_, token, config_); !written) {
    return Unexpected(Wrap(written.error(), "error writing token to config"));
  }
  return token;
}

Result<driver::TokenInfo> auth0Client::pollForToken(const Context& ctx, const std::string& device_code,
                                                    int64_t expires_in, int64_t interval) {
  std::optional<Spinner> spinner;
  if (env_.spinner.value_or(term::IsTerminal(STDOUT_FILENO))) spinner.emplace(*env_.out, out_mu_);

  const auto wait = env_.second * std::max<int64_t>(interval, 0);
  const auto deadline = std::chrono::steady_clock::now() + env_.second * std::max<int64_t>(expires_in, 0);
  http::Values form;
  form.Set("audience", config_->Audience);
  form.Set("client_id", config_->ClientID);
  form.Set("device_code", device_code);
  form.Set("grant_type", std::string(kDeviceGrant));
  for (;;) {
    std::this_thread::sleep_for(wait);
    if (std::chrono::steady_clock::now() >= deadline) return Unexpected(Error("operation timeout"));
    CVQL_ASSIGN_OR_RETURN(http::Response resp, PostForm(ctx, tokenURL_, form, "error create token request",
                                                        "error sending create token request"));
    auto body = resp.body.ReadAll();
    if (!body) return Unexpected(Wrap(body.error(), "error read create token response body"));
    if (resp.status_code == 200) {
      auto answer = DecodeTokenAnswer(*body);
      if (!answer) return Unexpected(Wrap(answer.error(), "error unmarshal token response"));
      return driver::TokenInfo{answer->access_token, answer->refresh_token, answer->token_type,
                               ExpiryFrom(Now(), answer->expires_in)};
    }
    auto code = DecodeErrorCode(*body);
    if (!code) return Unexpected(Wrap(code.error(), "error unmarshal non-200 response"));
    if (*code == "authorization_pending") continue;
    if (*code == "slow_down") {
      std::this_thread::sleep_for(wait);
      continue;
    }
    if (*code == "expired_token") return Unexpected(Error("failed to verify in time"));
    if (*code == "access_denied") return Unexpected(Error("access denied"));
    Print(fmt::format("internal error - unhandled {}\n", *code));
  }
}

}  // namespace cvql::devicelogin
