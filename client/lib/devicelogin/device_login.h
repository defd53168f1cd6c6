// The device-code login (OAuth 2.0 device authorisation) against the
// identity service that a server names at "/cli_config", with the tokens
// kept per server in the configuration file: a stored token that has not
// expired is reused, an expired one refreshed (an answer without a new
// refresh token, or with an empty one, keeps the one sent), and only
// otherwise does the user confirm a code in the browser.
//
//   auto login = std::make_shared<devicelogin::auth0Client>(http_client, server);
//   ... driver::WithAuthClient(login) ...
//
// A refresh that the driver asks for and that fails gives an error holding
// FatalError (platform/error/fatal_error.h), which ends the interactive shell.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_DEVICE_LOGIN_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_DEVICE_LOGIN_H_

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "client/lib/devicelogin/token_store.h"
#include "driver/auth.h"
#include "platform/config/store.h"
#include "platform/http/http.h"

namespace cvql::devicelogin {

class Spinner;

// Where the instructions go and how the browser is opened; the defaults
// serve the program, tests replace them.
struct LoginEnvironment {
  config::Store* store = nullptr;  // null: config::Global()
  std::ostream* out = &std::cout;
  // Opens the verification address; OpenBrowser by default.
  std::function<Status(const std::string&)> open_browser;
  // Whether `out` is a console, which alone gets colours and the spinner;
  // default: asked of standard output or error when `out` is one of them.
  std::optional<bool> console;
  // Length of one second of the identity service's `interval` and
  // `expires_in` (shortened in tests).
  std::chrono::milliseconds second{1000};
  // Whole seconds since 1970.
  std::function<uint64_t()> now;
};

class auth0Client : public driver::AuthClient {
 public:
  auth0Client(std::shared_ptr<http::Client> http_client, std::string apiserver_hostname,
              LoginEnvironment env = {});

  // Every request and every wait between polls ends with `ctx`'s error
  // when `ctx` ends; a refresh that ends so is not fatal. Callers on
  // several threads are served one at a time, and a caller waiting for its
  // turn gives up when its `ctx` ends. A stored login is renewed under the
  // lock beside the configuration file and read again from the file once
  // the lock is held, so that of several processes only one refreshes it
  // and the others take its renewal.
  Result<driver::TokenInfo> Login(const Context& ctx) override;
  // As Login, but where only the device-code login could give a token it
  // fails with driver::ErrLoginNeedsUser() instead.
  Result<driver::TokenInfo> LoginUnattended(const Context& ctx) override;
  Result<driver::TokenInfo> RefreshToken(const Context& ctx, const std::string& refresh_token) override;
  // Marks the stored login of `refused` expired (its refresh token kept),
  // so that the next Login refreshes it; true but when `ctx` ends first.
  bool Expire(const Context& ctx, const driver::TokenInfo& refused) override;

 private:
  enum class User { kMayBeAsked, kNotThere };
  // The stored login, renewed, or a new one where the user may be asked.
  Result<driver::TokenInfo> Obtain(const Context& ctx, User user);
  Status LoadConfig(const Context& ctx);
  Result<driver::TokenInfo> Refresh(const Context& ctx, const std::string& refresh_token);
  Result<driver::TokenInfo> DeviceCodeLogin(const Context& ctx);
  Result<driver::TokenInfo> pollForToken(const Context& ctx, const std::string& device_code,
                                         int64_t expires_in, int64_t interval);
  Result<http::Response> PostForm(const Context& ctx, const std::string& url, const http::Values& form,
                                  std::string_view build_failure, std::string_view send_failure);
  config::Store& ConfigStore() const;
  uint64_t Now() const;
  void Print(std::string_view text);

  // The lock beside the configuration file, with the file read again;
  // none when it cannot be made (the write then says why), the context's
  // error when that ends the wait.
  Result<std::optional<config::Store::FileLock>> LockStore(const Context& ctx);
  // Notes what the caller now holds.
  driver::TokenInfo HandOut(driver::TokenInfo token);

  driver::TurnLock turn_;  // one login, refresh or expiry at a time
  // The last token handed out, once there is one.
  std::optional<driver::TokenInfo> handed_out_;
  std::mutex out_mu_;
  Spinner* spinner_ = nullptr;  // the one running, guarded by out_mu_
  std::optional<Auth0Config> config_;
  std::string codeURL_;
  std::string tokenURL_;
  std::shared_ptr<http::Client> httpClient_;
  std::string apiserverHostname_;
  LoginEnvironment env_;
};

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_DEVICE_LOGIN_H_
