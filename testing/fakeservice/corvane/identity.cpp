/*
 * Fakes the identity side of the device login: a cli_config endpoint, issuing device codes, and a
 * token endpoint that handles device-code polls and refresh grants. IdentityState keeps its
 * settings, issued codes and tokens, and the requests it records behind one mutex; tests use the
 * setters to shape answers and the getters to read back counts and requests. Each endpoint first
 * calls Stall, which may block until a set delay passes, the stall is cleared or the client
 * cancels, and only then takes the lock to answer. Token accepts a device_code grant only for a
 * code that DeviceCode issued, and a refresh grant only for a token made by Issue or added with
 * AddRefreshToken.
 */
#include "testing/fakeservice/corvane/identity.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace cvql::fakeservice::corvane {
namespace {

Response OAuthError(int status, const std::string& code) {
  return Response::Json(status, nlohmann::json{{"error", code}, {"error_description", code}}.dump());
}

// Returns the first value for `key`; a missing key reads as empty.
std::string FormValue(const std::vector<std::pair<std::string, std::string>>& form, std::string_view key) {
  for (const auto& [k, v] : form) {
    if (k == key) return v;
  }
  return "";
}

// `object` written with `members` added after its own, their values as
// the texts stand: numbers past what a JSON library keeps, or not JSON.
std::string WithRawMembers(const nlohmann::json& object,
                           const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = object.dump();
  // Drops the closing brace so members can be appended. Object {"a":1} with interval "5x" becomes
  // {"a":1,"interval":5x}.
  out.pop_back();
  for (const auto& [name, value] : members) {
    // A comma goes in only when a member already precedes; an empty object leaves just "{", so
    // none is added.
    out += (out.size() > 1 ? "," : "") + nlohmann::json(name).dump() + ":" + value;
  }
  return out + "}";
}

// A device code's interval in seconds as strict polling counts it: a
// missing, zero, negative or unreadable one is the grant's default of five,
// and none is held longer than a day.
int64_t PollInterval(const std::string& text) {
  int64_t seconds = 0;
  // "10" gives 10; "abc", "10s", "0" and "-3" give 5; "100000" is capped to 86400.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) return 5;
  return std::min<int64_t>(seconds, 86400);
}

}  // namespace

IdentityState::IdentityState() = default;

void IdentityState::SetDomain(std::string domain) {
  std::lock_guard lock(mu_);
  domain_ = std::move(domain);
}
void IdentityState::SetClient(std::string client_id, std::string audience) {
  std::lock_guard lock(mu_);
  client_id_ = std::move(client_id);
  audience_ = std::move(audience);
}
void IdentityState::SetCliConfigAnswer(Response response) {
  std::lock_guard lock(mu_);
  cli_config_answer_ = std::move(response);
}
void IdentityState::SetDeviceCode(int64_t expires_in, int64_t interval) {
  SetDeviceCodeText(std::to_string(expires_in), std::to_string(interval));
}
void IdentityState::SetDeviceCodeText(std::string expires_in, std::string interval) {
  std::lock_guard lock(mu_);
  code_expires_in_ = std::move(expires_in);
  code_interval_ = std::move(interval);
}
void IdentityState::SetDeviceCodeAnswer(Response response) {
  std::lock_guard lock(mu_);
  device_code_answer_ = std::move(response);
}
void IdentityState::SetWithoutCompleteVerificationUri(bool without) {
  std::lock_guard lock(mu_);
  without_complete_uri_ = without;
}
void IdentityState::SetStrictPolling(std::chrono::steady_clock::duration second) {
  std::lock_guard lock(mu_);
  strict_second_ = second;
}
void IdentityState::SetPollScript(std::vector<std::string> script) {
  std::lock_guard lock(mu_);
  poll_script_.assign(script.begin(), script.end());
  // An empty script becomes one empty outcome, meaning every poll gets tokens. The last entry is
  // never popped, so it repeats on all later polls.
  if (poll_script_.empty()) poll_script_.push_back("");
}
void IdentityState::SetTokenLifetime(int64_t seconds) { SetTokenLifetimeText(std::to_string(seconds)); }
void IdentityState::SetTokenLifetimeText(std::string seconds) {
  std::lock_guard lock(mu_);
  token_lifetime_ = std::move(seconds);
}
void IdentityState::SetRefreshTokenReply(RefreshTokenReply reply) {
  std::lock_guard lock(mu_);
  refresh_reply_ = reply;
}
void IdentityState::SetRefreshAnswer(Response response) {
  std::lock_guard lock(mu_);
  refresh_answer_ = std::move(response);
}
void IdentityState::AddRefreshToken(std::string token) {
  std::lock_guard lock(mu_);
  refresh_tokens_.insert(std::move(token));
}
void IdentityState::SetRefreshAccessToken(std::string token) {
  std::lock_guard lock(mu_);
  refresh_access_token_ = std::move(token);
}
void IdentityState::SetRotateRefreshTokens(bool rotate) {
  std::lock_guard lock(mu_);
  rotate_ = rotate;
}
void IdentityState::SetStall(IdentityEndpoint endpoint, std::chrono::steady_clock::duration delay) {
  std::lock_guard lock(mu_);
  stalls_[endpoint] = delay;
  // Wakes stalled requests so they re-check; a zero or negative delay releases them.
  stalled_cv_.notify_all();
}
bool IdentityState::WaitForStall(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  // True once any request has begun a stall, false on timeout. The count is never reset, so one
  // earlier stall satisfies every later wait.
  return stalled_cv_.wait_for(lock, timeout, [this] { return stalls_begun_ > 0; });
}
void IdentityState::Stall(IdentityEndpoint endpoint, const Request& request) {
  auto unstalled = [&] {
    auto it = stalls_.find(endpoint);
    return it == stalls_.end() || it->second <= std::chrono::steady_clock::duration::zero();
  };
  // Registered unlocked: it runs at once when the client has gone already.
  CancelRegistration gone = request.context.OnCancel([this] {
    std::lock_guard lock(mu_);
    stalled_cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (unstalled()) return;
  // The deadline is fixed on arrival: a new positive delay set later does not move it, and only
  // clearing the stall ends the wait early.
  const auto until = std::chrono::steady_clock::now() + stalls_[endpoint];
  ++stalls_begun_;
  stalled_cv_.notify_all();
  // Returns on deadline, cleared stall or cancellation alike, and the caller then answers as
  // usual.
  stalled_cv_.wait_until(lock, until, [&] { return unstalled() || request.context.Done(); });
}
std::vector<TokenRequest> IdentityState::TokenRequests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}
std::vector<std::string> IdentityState::RefreshTokensSent() const {
  std::vector<std::string> sent;
  for (const TokenRequest& r : TokenRequests()) {
    if (r.grant_type != "refresh_token") continue;
    for (const auto& [key, value] : r.form) {
      if (key == "refresh_token") sent.push_back(value);
    }
  }
  return sent;
}
int IdentityState::DeviceCodeRequests() const {
  std::lock_guard lock(mu_);
  return device_code_requests_;
}
int IdentityState::CliConfigRequests() const {
  std::lock_guard lock(mu_);
  return cli_config_requests_;
}
std::string IdentityState::Domain() const {
  std::lock_guard lock(mu_);
  return domain_;
}

Response IdentityState::CliConfig(const Request& request) {
  // The stall comes before the count, so a request still held back is not yet counted.
  Stall(IdentityEndpoint::kCliConfig, request);
  std::lock_guard lock(mu_);
  ++cli_config_requests_;
  if (cli_config_answer_) return *cli_config_answer_;
  return Response::Json(
      200, nlohmann::json{{"domain", domain_}, {"client_id", client_id_}, {"audience", audience_}}.dump());
}

Response IdentityState::DeviceCode(const Request& request) {
  Stall(IdentityEndpoint::kDeviceCode, request);
  std::lock_guard lock(mu_);
  ++device_code_requests_;
  // A canned answer returns before the form is checked and before any device code is made.
  if (device_code_answer_) return *device_code_answer_;
  auto form = ParseQuery(request.body);
  if (!form || FormValue(*form, "client_id") != client_id_ || FormValue(*form, "audience") != audience_) {
    return OAuthError(401, "invalid_client");
  }
  // Codes are numbered by issue order and never removed: the first call gives device-1 and USER-1,
  // the second device-2 and USER-2.
  std::string code = "device-" + std::to_string(device_codes_.size() + 1);
  device_codes_.insert(code);
  std::string user_code = "USER-" + std::to_string(device_codes_.size());
  nlohmann::json body{{"device_code", code},
                      {"user_code", user_code},
                      {"verification_uri", "https://" + domain_ + "/activate"}};
  if (!without_complete_uri_) {
    body["verification_uri_complete"] = "https://" + domain_ + "/activate?user_code=" + user_code;
  }
  // The poll clock starts now with the parsed interval, so interval text "abc" is polled as 5
  // seconds while the reply still carries abc.
  poll_clocks_[code] = {std::chrono::steady_clock::now(), PollInterval(code_interval_)};
  // Both values go out as their raw texts, which need not be numbers.
  return Response::Json(
      200, WithRawMembers(body, {{"expires_in", code_expires_in_}, {"interval", code_interval_}}));
}

Response IdentityState::Issue(RefreshTokenReply refresh, const std::string& access_token) {
  // Called with mu_ held. The counter names every token: the third issue gives access-3, id-3 and
  // refresh-3 unless an access token is given.
  ++issued_;
  nlohmann::json body{
      {"access_token", access_token.empty() ? "access-" + std::to_string(issued_) : access_token},
      {"id_token", "id-" + std::to_string(issued_)},
      {"token_type", "Bearer"}};
  // kNew makes a refresh token that later refresh grants accept, kEmpty sends an empty one, and
  // any other reply leaves the member out.
  if (refresh == RefreshTokenReply::kNew) {
    std::string token = "refresh-" + std::to_string(issued_);
    refresh_tokens_.insert(token);
    body["refresh_token"] = token;
  } else if (refresh == RefreshTokenReply::kEmpty) {
    body["refresh_token"] = "";
  }
  return Response::Json(200, WithRawMembers(body, {{"expires_in", token_lifetime_}}));
}

Response IdentityState::Token(const Request& request) {
  auto form = ParseQuery(request.body);
  // An unreadable body is rejected before the stall and is not recorded.
  if (!form) return OAuthError(400, "invalid_request");
  std::string grant = FormValue(*form, "grant_type");
  // Every grant other than refresh_token, unsupported ones included, stalls as a device poll.
  Stall(grant == "refresh_token" ? IdentityEndpoint::kRefresh : IdentityEndpoint::kDevicePoll, request);
  std::lock_guard lock(mu_);
  // Recorded before the client check, so rejected requests appear in TokenRequests too, timed
  // after their stall.
  token_requests_.push_back({grant, *form, std::chrono::steady_clock::now()});
  if (FormValue(*form, "client_id") != client_id_ || FormValue(*form, "audience") != audience_) {
    return OAuthError(401, "invalid_client");
  }
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    // An unknown code leaves the script and clocks untouched.
    if (!device_codes_.contains(FormValue(*form, "device_code"))) return OAuthError(400, "invalid_grant");
    // The client's wait begins when it has the previous answer, so the
    // time since that answer left is never shorter than the wait.
    PollClock& clock = poll_clocks_[FormValue(*form, "device_code")];
    // With a strict second of 1s and an interval of 5, a poll 3s after the last answer is early
    // and gets slow_down, raising the interval to 10.
    const bool early = strict_second_ > std::chrono::steady_clock::duration::zero() &&
                       token_requests_.back().at - clock.answered_at < clock.interval * strict_second_;
    std::string outcome = "slow_down";
    if (!early) {
      // Early polls do not consume the script.
      outcome = poll_script_.front();
      if (poll_script_.size() > 1) poll_script_.pop_front();
    }
    if (outcome == "slow_down") clock.interval += 5;
    // An empty outcome issues tokens; access_denied answers 403, any other outcome 400 with the
    // outcome as error code.
    Response answer = outcome.empty() ? Issue(RefreshTokenReply::kNew)
                                      : OAuthError(outcome == "access_denied" ? 403 : 400, outcome);
    // Every answer, errors included, restarts the wait.
    clock.answered_at = std::chrono::steady_clock::now();
    return answer;
  }
  if (grant == "refresh_token") {
    // A canned answer comes before any token check or rotation.
    if (refresh_answer_) return *refresh_answer_;
    const std::string given = FormValue(*form, "refresh_token");
    if (rotate_) {
      // Reuse of a spent token: whoever holds the newer ones may be a thief.
      for (auto it = spent_.find(given); it != spent_.end(); it = spent_.find(it->second)) {
        refresh_tokens_.erase(it->second);
      }
    }
    // Unlike the device grant, an unknown refresh token is answered with 403.
    if (!refresh_tokens_.contains(given)) return OAuthError(403, "invalid_grant");
    // Without rotation the presented token stays valid and can be used again.
    if (!rotate_) return Issue(refresh_reply_, refresh_access_token_);
    refresh_tokens_.erase(given);
    Response issued = Issue(refresh_reply_, refresh_access_token_);
    // The successor name is rebuilt from the counter Issue just raised; with other replies no
    // successor is recorded.
    if (refresh_reply_ == RefreshTokenReply::kNew) spent_[given] = "refresh-" + std::to_string(issued_);
    return issued;
  }
  // Reached only after the client check has passed.
  return OAuthError(400, "unsupported_grant_type");
}

void InstallIdentityRoutes(Server& server, std::shared_ptr<IdentityState> state,
                           const std::string& api_prefix) {
  // cli_config sits under the API prefix while the OAuth routes use fixed paths; each route shares
  // ownership of the state.
  server.Handle("GET", api_prefix + "/cli_config", [state](const Request& r) { return state->CliConfig(r); });
  server.Handle("POST", "/oauth/device/code", [state](const Request& r) { return state->DeviceCode(r); });
  server.Handle("POST", "/oauth/token", [state](const Request& r) { return state->Token(r); });
}

}  // namespace cvql::fakeservice::corvane
