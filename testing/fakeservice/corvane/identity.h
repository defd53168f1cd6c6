// The stand-in's identity service: "/cli_config" of a server, and the
// device-code and token endpoints of the OAuth service it names.
//
//   fakeservice::Server server({.tls = true});
//   auto id = std::make_shared<corvane::IdentityState>();
//   corvane::InstallIdentityRoutes(server, id, "/v2");
//   server.Start();
//   id->SetDomain("127.0.0.1:" + std::to_string(server.port()));
//   id->SetPollScript({"authorization_pending", "slow_down", ""});  // "" issues a token
//
// Issued tokens are "access-N" / "refresh-N"; a refresh grant accepts any
// refresh token issued so far (or added) and answers 403 invalid_grant to
// others, or, rotating, only the latest of each login. Each token request is kept with the time it arrived.
// An endpoint can be made to stall: it answers only after a delay, or when the client goes away or the server
// stops.
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_IDENTITY_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_IDENTITY_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::corvane {

enum class IdentityEndpoint { kCliConfig, kDeviceCode, kDevicePoll, kRefresh };

// The refresh token of a refresh answer: a new one, none, or "".
enum class RefreshTokenReply { kNew, kLeftOut, kEmpty };

struct TokenRequest {
  std::string grant_type;
  std::vector<std::pair<std::string, std::string>> form;
  std::chrono::steady_clock::time_point at;
};

class IdentityState {
 public:
  IdentityState();

  // The settings "/cli_config" hands out (domain "" until set).
  void SetDomain(std::string domain);
  void SetClient(std::string client_id, std::string audience);
  // Replaces the "/cli_config" answer.
  void SetCliConfigAnswer(Response response);
  // Lifetime and polling interval of device codes, in seconds.
  void SetDeviceCode(int64_t expires_in, int64_t interval);
  // The same as JSON texts written as they are ("18446744073709551616",
  // "1e308", "\"NaN\"").
  void SetDeviceCodeText(std::string expires_in, std::string interval);
  // Replaces the device-code answer.
  void SetDeviceCodeAnswer(Response response);
  // Device-code answers leave out verification_uri_complete.
  void SetWithoutCompleteVerificationUri(bool without);
  // Holds clients to the polling interval, `second` being the length of
  // one of its seconds (zero: not held): a poll that comes sooner than the
  // interval after the previous answer is answered slow_down, and every
  // slow_down lengthens that code's interval by 5 seconds.
  void SetStrictPolling(std::chrono::steady_clock::duration second);
  // Outcomes of the device-code polls in order: an OAuth error code, or ""
  // to issue a token. The last one stays.
  void SetPollScript(std::vector<std::string> script);
  // Lifetime of issued tokens, in seconds.
  void SetTokenLifetime(int64_t seconds);
  void SetTokenLifetimeText(std::string seconds);
  void SetRefreshTokenReply(RefreshTokenReply reply);
  // Refresh answers carry `token` as their access token instead of a new
  // one ("": a new one again).
  void SetRefreshAccessToken(std::string token);
  // Replaces the refresh-grant answer.
  void SetRefreshAnswer(Response response);
  void AddRefreshToken(std::string token);
  // Each refresh hands out a new refresh token and spends the one it was
  // given; a spent one used again is answered 403 invalid_grant and ends
  // the login it belonged to (the refresh tokens that followed it go too).
  void SetRotateRefreshTokens(bool rotate);
  // Requests to `endpoint` wait `delay` before they are answered (zero: no
  // wait, and those waiting now are answered).
  void SetStall(IdentityEndpoint endpoint, std::chrono::steady_clock::duration delay);
  // Waits until a request has begun to stall, up to `timeout`.
  bool WaitForStall(std::chrono::steady_clock::duration timeout) const;

  std::vector<TokenRequest> TokenRequests() const;
  // The refresh tokens that refresh requests sent, in order.
  std::vector<std::string> RefreshTokensSent() const;
  int DeviceCodeRequests() const;
  int CliConfigRequests() const;
  std::string Domain() const;

  // Used by the routes.
  Response CliConfig(const Request& request);
  Response DeviceCode(const Request& request);
  Response Token(const Request& request);

 private:
  Response Issue(RefreshTokenReply refresh, const std::string& access_token = "");
  void Stall(IdentityEndpoint endpoint, const Request& request);

  mutable std::mutex mu_;
  mutable std::condition_variable stalled_cv_;
  std::map<IdentityEndpoint, std::chrono::steady_clock::duration> stalls_;
  int stalls_begun_ = 0;
  std::string domain_;
  std::string client_id_ = "cvql-cli";
  std::string audience_ = "https://api.corvane.test";
  std::optional<Response> cli_config_answer_;
  std::optional<Response> device_code_answer_;
  std::optional<Response> refresh_answer_;
  bool without_complete_uri_ = false;
  std::chrono::steady_clock::duration strict_second_{};
  struct PollClock {
    std::chrono::steady_clock::time_point answered_at;
    int64_t interval = 0;  // seconds
  };
  std::map<std::string, PollClock> poll_clocks_;  // by device code
  std::string code_expires_in_ = "600";
  std::string code_interval_ = "1";
  std::deque<std::string> poll_script_{""};
  std::string token_lifetime_ = "3600";
  RefreshTokenReply refresh_reply_ = RefreshTokenReply::kNew;
  std::string refresh_access_token_;
  std::set<std::string> refresh_tokens_;
  bool rotate_ = false;
  std::map<std::string, std::string> spent_;  // spent refresh token -> the one that replaced it
  std::set<std::string> device_codes_;
  int issued_ = 0;
  int device_code_requests_ = 0;
  int cli_config_requests_ = 0;
  std::vector<TokenRequest> token_requests_;
};

// GET <api_prefix>/cli_config, POST /oauth/device/code, POST /oauth/token.
void InstallIdentityRoutes(Server& server, std::shared_ptr<IdentityState> state,
                           const std::string& api_prefix = "/v2");

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_IDENTITY_H_
