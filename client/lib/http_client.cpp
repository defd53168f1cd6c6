/*
 * Builds the client's HTTP client by stacking wrappers over the shared default transport. A
 * dumping layer is added when verbosity is raised, and a header-adding layer goes on top when
 * CORVANE_MAINTENANCE is non-empty. That order means the dump already shows the added header. Each
 * dump is masked, has its CR-LF pairs folded and its controls escaped before it reaches the sink.
 */
#include "client/lib/http_client.h"

#include <unistd.h>

#include <cstdlib>

#include <re2/re2.h>

#include "platform/strings/escape.h"

namespace cvql::client {
namespace {

void WriteStderr(std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    // Loops over short writes until all text is out; an error or a zero-byte write drops the rest
    // without reporting.
    ssize_t n = ::write(2, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

const RE2& HeaderPattern() {
  // Multiline and case-insensitive: group 1 keeps the header name and its spacing, and the rest of
  // the line is replaced.
  static const RE2* re = new RE2(R"re((?im)^((?:proxy-)?authorization:[ \t]*)[^\r\n]*)re");
  return *re;
}
// Keeps the quoted key and colon, and replaces the whole quoted value, escaped quotes included.
const RE2& JSONFieldPattern() {
  static const RE2* re = new RE2(
      R"re(("(?:access_token|refresh_token|id_token|token|device_code)"[ \t\r\n]*:[ \t\r\n]*)"(?:[^"\\]|\\.)*")re");
  return *re;
}
const RE2& FormFieldPattern() {
  // The name must follow the start, "&", "?" or whitespace, so "my_token=" is left alone; group 1
  // keeps that character.
  static const RE2* re =
      new RE2(R"re((^|[&?\s])((?:access_token|refresh_token|id_token|token|device_code)=)[^&\s]*)re");
  return *re;
}

}  // namespace

std::string MaskCredentials(std::string_view dump) {
  std::string out(dump);
  std::string mask(kMask);
  RE2::GlobalReplace(&out, HeaderPattern(), "\\1" + mask);
  RE2::GlobalReplace(&out, JSONFieldPattern(), "\\1\"" + mask + "\"");
  RE2::GlobalReplace(&out, FormFieldPattern(), "\\1\\2" + mask);
  return out;
}

std::string ShownDump(std::string_view dump) {
  std::string masked = MaskCredentials(dump);
  std::string lines;
  lines.reserve(masked.size());
  for (size_t i = 0; i < masked.size(); ++i) {
    // Drops the CR of each CR-LF pair so a dump shows one line per header; lone CRs stay and are
    // escaped below.
    if (masked[i] == '\r' && i + 1 < masked.size() && masked[i + 1] == '\n') continue;
    lines += masked[i];
  }
  return strings::EscapeControls(lines);
}

// Without a sink, dumps go straight to file descriptor 2.
debugTransport::debugTransport(std::shared_ptr<http::Transport> r, DumpSink stderr_sink)
    : r_(std::move(r)), stderr_(stderr_sink ? std::move(stderr_sink) : DumpSink(WriteStderr)) {}

Result<http::Response> debugTransport::RoundTrip(http::Request& req) {
  // The dump is best effort: its failure never stops the request.
  if (auto dump = http::DumpRequestOut(req, true)) {
    stderr_("request: " + ShownDump(*dump) + "\n");
  }
  Result<http::Response> resp = r_->RoundTrip(req);
  if (resp) {
    if (auto dump = http::DumpResponse(*resp, true)) {
      stderr_("response: " + ShownDump(*dump) + "\n");
    }
  } else {
    // On a failed round trip only this line is written, and the error is returned unchanged.
    stderr_("response is nil\n");
  }
  return resp;
}

Result<http::Response> maintenanceRoundTripper::RoundTrip(http::Request& req) {
  req.header.Add("corvane-maintenance", "yes");
  return r_->RoundTrip(req);
}

std::shared_ptr<http::Client> GetHTTPClient(const HTTPClientOptions& options,
                                            std::chrono::milliseconds timeout) {
  std::shared_ptr<http::Transport> transport = http::DefaultTransport();
  if (options.command_line_verbosity > 0) {
    transport = std::make_shared<debugTransport>(transport, options.stderr_sink);
  }
  if (const char* m = std::getenv("CORVANE_MAINTENANCE"); m != nullptr && *m != '\0') {
    transport = std::make_shared<maintenanceRoundTripper>(transport);
  }
  return std::make_shared<http::Client>(transport, timeout);
}

// Acts on the shared default transport that GetHTTPClient wraps, not on a single client.
void SkipCertificateChecksOnSharedTransport() { http::DefaultTransport()->SetInsecureSkipVerify(true); }

}  // namespace cvql::client
