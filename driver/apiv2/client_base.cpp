#include "driver/apiv2/client_base.h"

#include <algorithm>
#include <span>

#include "platform/error/out_of_memory.h"

namespace cvql::apiv2 {

HttpRequestDoer DoerFor(std::shared_ptr<http::Client> client) {
  return [client = std::move(client)](http::Request req) { return client->Do(std::move(req)); };
}

ClientOption WithHTTPClient(HttpRequestDoer doer) {
  return [doer = std::move(doer)](ClientCore& c) -> Status {
    c.Client = doer;
    return {};
  };
}

ClientOption WithHTTPClient(std::shared_ptr<http::Client> client) {
  return WithHTTPClient(DoerFor(std::move(client)));
}

ClientOption WithRequestEditorFn(RequestEditorFn editor) {
  return [editor = std::move(editor)](ClientCore& c) -> Status {
    c.RequestEditors.push_back(editor);
    return {};
  };
}

Result<ClientCore> NewClientCore(std::string server, const std::vector<ClientOption>& options) {
  ClientCore core;
  core.Server = std::move(server);
  for (const auto& option : options) CVQL_RETURN_IF_ERROR(option(core));
  if (core.Server.empty() || core.Server.back() != '/') core.Server.push_back('/');
  if (!core.Client) core.Client = DoerFor(std::make_shared<http::Client>());
  return core;
}

std::string EscapePathSegment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return http::PathEscape(segment);
}

Result<http::Response> ClientCore::Send(const Context& ctx, std::string_view method,
                                        std::string_view relative_path, const http::Values* query,
                                        std::string body, std::string_view content_type,
                                        const std::vector<RequestEditorFn>& editors) const {
  CVQL_ASSIGN_OR_RETURN(http::URL base, http::URL::Parse(Server));
  // Resolve "./<relative_path>" against the base: its last segment goes
  // unless it ends with "/", which the constructor ensured.
  std::string prefix = base.EscapedPath();
  if (auto slash = prefix.rfind('/'); slash == std::string::npos) {
    prefix = "/";
  } else {
    prefix.resize(slash + 1);
  }
  std::string target = base.scheme + "://" + base.host + prefix + std::string(relative_path);
  if (query != nullptr && !query->empty()) target += "?" + query->Encode();
  CVQL_ASSIGN_OR_RETURN(http::Request req, http::NewRequest(ctx, method, target, std::move(body)));
  if (!content_type.empty()) req.header.Set("Content-Type", content_type);
  for (const auto& edit : RequestEditors) CVQL_RETURN_IF_ERROR(edit(ctx, req));
  for (const auto& edit : editors) CVQL_RETURN_IF_ERROR(edit(ctx, req));
  return Client(std::move(req));
}

std::string ParsedResponse::Status() const { return HTTPResponse ? HTTPResponse->status : ""; }

int ParsedResponse::StatusCode() const { return HTTPResponse ? HTTPResponse->status_code : 0; }

namespace {

// The whole body read straight into its string: with the length announced
// a result page is read into room made once, not copied through a buffer
// and moved as its string grows.
// An answer larger than the memory left ends the request, not the program.
Result<std::string> ReadBody(http::Body& body, int64_t content_length) {
  constexpr size_t kStep = size_t{64} << 10;
  // An announced length is trusted for the room made up front only so far.
  constexpr int64_t kMostRoom = int64_t{64} << 20;
  return CatchOutOfMemory("reading the answer", [&]() -> Result<std::string> {
    std::string text;
    // One byte more than announced: the end is seen without growing.
    text.resize(content_length >= 0 ? static_cast<size_t>(std::min(content_length, kMostRoom)) + 1 : kStep);
    size_t size = 0;
    while (true) {
      if (size == text.size()) text.resize(2 * text.size());
      CVQL_ASSIGN_OR_RETURN(size_t got, body.Read(std::span<char>(text.data() + size, text.size() - size)));
      if (got == 0) break;
      size += got;
    }
    text.resize(size);
    return text;
  });
}

}  // namespace

Result<bool> ReadParsedResponse(http::Response response, ParsedResponse& out) {
  auto body = ReadBody(response.body, response.content_length);
  response.body.Close();
  if (!body) return Unexpected(body.error());
  out.Body = std::move(*body);
  bool is_json = response.header.Get("Content-Type").find("json") != std::string::npos;
  out.HTTPResponse = std::move(response);
  return is_json;
}

}  // namespace cvql::apiv2
