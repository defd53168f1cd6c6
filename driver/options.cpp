/*
 * Builds the ConnectionOption closures. Each closure holds its own argument and writes it into one
 * ConnectionOptions field when called, so when two options for the same field are applied, the
 * last one applied wins.
 */
#include "driver/options.h"

#ifndef CVQL_DEFAULT_SERVER
// A build may define CVQL_DEFAULT_SERVER to replace this default.
#define CVQL_DEFAULT_SERVER "https://api.corvane.io/v2"
#endif

namespace cvql::driver {

std::string DefaultServer() { return CVQL_DEFAULT_SERVER; }

ConnectionOption WithStaticToken(std::string token) {
  // The argument is moved into the closure, which copies it out on each call, so one option can be
  // applied more than once.
  return [token = std::move(token)](ConnectionOptions& o) { o.staticToken = token; };
}

ConnectionOption WithAuthClient(std::shared_ptr<AuthClient> client) {
  return [client = std::move(client)](ConnectionOptions& o) { o.authClient = client; };
}

ConnectionOption WithHTTPClient(std::shared_ptr<http::Client> client) {
  return [client = std::move(client)](ConnectionOptions& o) { o.httpClient = client; };
}

ConnectionOption WithSessionID(std::string session_id) {
  return [id = std::move(session_id)](ConnectionOptions& o) { o.sessionID = id; };
}

ConnectionOption WithServer(std::string server) {
  return [server = std::move(server)](ConnectionOptions& o) { o.server = server; };
}

ConnectionOption WithColumnDisplayHints() {
  return [](ConnectionOptions& o) { o.enableColumnDisplayHints = true; };
}

// Both fields are written even when empty, and an empty text leaves that part of the address
// alone.
ConnectionOption WithDataplaneOverride(std::string scheme, std::string host) {
  return [scheme = std::move(scheme), host = std::move(host)](ConnectionOptions& o) {
    o.dataplaneScheme = scheme;
    o.dataplaneHost = host;
  };
}

ConnectionOption WithPollInterval(std::chrono::steady_clock::duration interval) {
  return [interval](ConnectionOptions& o) { o.poll_interval = interval; };
}

}  // namespace cvql::driver
