// The shared HTTP client of the program, with its two request hooks: a
// dump of every request and answer (credentials masked) and the header
// that marks maintenance traffic.
#ifndef CVQL_CLIENT_LIB_HTTP_CLIENT_H_
#define CVQL_CLIENT_LIB_HTTP_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace cvql::client {

// Writes dump text somewhere (standard error in the program).
using DumpSink = std::function<void(std::string_view)>;

struct HTTPClientOptions {
  // The `v` option's value as given on the command line (0 when not given).
  int64_t command_line_verbosity = 0;
  DumpSink stderr_sink;  // standard error when empty
};

// Builds the program's client over the shared default transport and adds
// the hooks. Nothing process-wide changes here: start-up does that in
// steps of their own (SkipCertificateChecksOnSharedTransport and
// http::SetDefaultClient).
std::shared_ptr<http::Client> GetHTTPClient(const HTTPClientOptions& options,
                                            std::chrono::milliseconds timeout);

// Process-wide: switches certificate checks off on the shared default
// transport, for every client over it (the driver's, the device-code
// login's), and so also for the streamed results' WebSocket dial, which
// follows that transport's setting.
void SkipCertificateChecksOnSharedTransport();

// Prints "request: <dump>" and "response: <dump>" (or "response is nil")
// around every exchange.
class debugTransport : public http::Transport {
 public:
  debugTransport(std::shared_ptr<http::Transport> r, DumpSink stderr_sink);
  Result<http::Response> RoundTrip(http::Request& req) override;

 private:
  std::shared_ptr<http::Transport> r_;
  DumpSink stderr_;
};

// Adds "Corvane-Maintenance: yes" to every request.
class maintenanceRoundTripper : public http::Transport {
 public:
  explicit maintenanceRoundTripper(std::shared_ptr<http::Transport> r) : r_(std::move(r)) {}
  Result<http::Response> RoundTrip(http::Request& req) override;

 private:
  std::shared_ptr<http::Transport> r_;
};

// The dump with every credential replaced by a mask: Authorization and
// Proxy-Authorization values, and the JSON or form fields access_token,
// refresh_token, id_token, token and device_code.
std::string MaskCredentials(std::string_view dump);

// A dump as it goes to standard error: credentials masked, CR LF line ends
// as line feeds, every other control character escaped (an answer's body
// may hold any byte).
std::string ShownDump(std::string_view dump);

// The same mask as passwords of addresses get in messages.
inline constexpr std::string_view kMask = http::kMask;

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_HTTP_CLIENT_H_
