// Connection options of the driver's connector.
#ifndef CVQL_DRIVER_OPTIONS_H_
#define CVQL_DRIVER_OPTIONS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "driver/auth.h"
#include "platform/http/http.h"

namespace cvql::driver {

// Set at build time; an HTTPS URL whose path is /v2.
std::string DefaultServer();

struct ConnectionOptions {
  std::optional<std::string> staticToken;
  std::optional<std::string> sessionID;
  std::string server = DefaultServer();
  // Certificate checks off for the connector's requests and streams. No
  // option of cvql sets it; a program that links the driver sets it with a
  // ConnectionOption of its own. The HTTP client must then be one over the
  // shared default transport, which the connector replaces with a transport
  // of its own that skips the checks.
  bool insecureTLS = false;
  std::shared_ptr<http::Client> httpClient;  // null: the process-wide default at connect time
  std::shared_ptr<AuthClient> authClient;
  bool enableColumnDisplayHints = false;
  std::string dataplaneScheme;
  std::string dataplaneHost;
  // Period of the status poll while a statement runs.
  std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1);
};

using ConnectionOption = std::function<void(ConnectionOptions&)>;

ConnectionOption WithStaticToken(std::string token);
ConnectionOption WithAuthClient(std::shared_ptr<AuthClient> client);
ConnectionOption WithHTTPClient(std::shared_ptr<http::Client> client);
ConnectionOption WithSessionID(std::string session_id);
ConnectionOption WithServer(std::string server);
ConnectionOption WithColumnDisplayHints();
// Replaces the scheme and the host (with optional port) of every data-plane
// address; an empty text leaves that part alone.
ConnectionOption WithDataplaneOverride(std::string scheme, std::string host);
// For tests: a shorter status-poll period.
ConnectionOption WithPollInterval(std::chrono::steady_clock::duration interval);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_OPTIONS_H_
