// What both REST clients share: the doer, request editors, construction
// options, request building and the parsed-answer base.
#ifndef CVQL_DRIVER_APIV2_CLIENT_BASE_H_
#define CVQL_DRIVER_APIV2_CLIENT_BASE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/apiv2/json_codec.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"

namespace cvql::apiv2 {

// Anything that sends a request and gives its answer.
using HttpRequestDoer = std::function<Result<http::Response>(http::Request)>;
// May change an outgoing request; an error stops it before it is sent.
using RequestEditorFn = std::function<Status(const Context&, http::Request&)>;

// The platform HTTP client as a doer.
HttpRequestDoer DoerFor(std::shared_ptr<http::Client> client);

// Base URL, doer and client-wide editors.
struct ClientCore {
  std::string Server;  // always ends with "/"
  HttpRequestDoer Client;
  std::vector<RequestEditorFn> RequestEditors;

  // Builds the request for `relative_path` (already escaped, no leading
  // "/"), binds it to `ctx`, runs the editors and sends it.
  Result<http::Response> Send(const Context& ctx, std::string_view method, std::string_view relative_path,
                              const http::Values* query, std::string body, std::string_view content_type,
                              const std::vector<RequestEditorFn>& editors) const;
};

using ClientOption = std::function<Status(ClientCore&)>;
ClientOption WithHTTPClient(HttpRequestDoer doer);
ClientOption WithHTTPClient(std::shared_ptr<http::Client> client);
ClientOption WithRequestEditorFn(RequestEditorFn editor);

// Applies the options, then makes the address end with "/" and fills in a
// default doer.
Result<ClientCore> NewClientCore(std::string server, const std::vector<ClientOption>& options);

// One path parameter as a single escaped segment: "/" and blanks escaped,
// and "." and ".." written as escapes so no one resolves them as steps.
std::string EscapePathSegment(std::string_view segment);

// The parts of a parsed answer that every operation has.
struct ParsedResponse {
  std::string Body;
  std::optional<http::Response> HTTPResponse;  // its body already read

  // The status line ("200 OK"), or "" without an answer.
  std::string Status() const;
  // The status code, or 0 without an answer.
  int StatusCode() const;
};

// Reads the whole body and keeps the answer; true when the answer's
// content type names JSON (then the caller decodes documented codes).
Result<bool> ReadParsedResponse(http::Response response, ParsedResponse& out);

template <class T>
Status DecodeField(const std::string& body, std::optional<T>& field, PageRows* spare = nullptr) {
  CVQL_ASSIGN_OR_RETURN(T value, json::Decode<T>(body, spare));
  field = std::move(value);
  return {};
}

}  // namespace cvql::apiv2

#endif  // CVQL_DRIVER_APIV2_CLIENT_BASE_H_
