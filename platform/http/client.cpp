/*
 * Builds HTTP requests and sends them through a Client. NewRequest checks the method, parses the
 * URL and fills a Request. Client::Do uses the client's own transport, or the shared default one
 * when it has none. When the client has a positive timeout, Do derives a deadline context first.
 * It wraps a failure with the operation name and the redacted URL. On success it wraps the body so
 * the deadline stays live until the body is closed. The default transport and the default client
 * are lazily built process-wide objects, and only the client one can be replaced.
 */
#include <mutex>

#include "platform/http/http.h"

namespace cvql::http {
namespace {

// Accepts only a non-empty run of characters that std::isalnum passes or that appear in the
// punctuation list. So "GET" passes, while "GE T" fails at the space and "" fails outright.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = std::isalnum(c) ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// "Post" for "POST", as error texts name the operation.
std::string OpName(std::string_view method) {
  // An empty method reads as GET, matching the default that NewRequest applies.
  if (method.empty()) return "Get";
  std::string op(method);
  // Starts at index 1 so the first character keeps its case: "POST" gives "Post", while "get"
  // stays "get".
  for (size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// Keeps a time-out context alive until the body is done with.
class TimeoutBody : public BodySource {
 public:
  // Owns both the wrapped body and the cancel function of the timeout context that Do created.
  TimeoutBody(Body inner, CancelFunc cancel) : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
  // Closing on destruction means a body dropped without Close still cancels its timeout context.
  ~TimeoutBody() override { Close(); }
  Result<size_t> Read(std::span<char> buf) override { return inner_.Read(buf); }
  // Closes the inner body before cancelling, so the read side is shut before the context's
  // deadline is released.
  void Close() override {
    inner_.Close();
    cancel_();
  }

 private:
  Body inner_;
  CancelFunc cancel_;
};

// Pairs the replaceable default client with the mutex that guards it.
struct DefaultClientHolder {
  std::mutex mu;
  std::shared_ptr<Client> client;
};

DefaultClientHolder& Holder() {
  // Allocated once and never deleted, so the holder is still reachable during static destruction.
  static DefaultClientHolder* holder = new DefaultClientHolder();
  return *holder;
}

}  // namespace

// Drains body_reader in 64 KiB reads until one returns 0, then stores the result as a fixed body
// with a known length. For example, 150000 bytes arrive as 65536, 65536, 18928 and then 0. With no
// reader it returns success and changes nothing.
Status Request::BufferBody() {
  if (!body_reader) return {};
  std::string data;
  std::string chunk(64 * 1024, '\0');
  while (true) {
    // A reader error returns at once; the bytes read so far are dropped and both body and
    // body_reader stay as they were.
    CVQL_ASSIGN_OR_RETURN(size_t n, body_reader(std::span<char>(chunk)));
    if (n == 0) break;
    data.append(chunk.data(), n);
  }
  body = std::move(data);
  // Clearing the reader leaves body as the only source, and content_length then matches it
  // exactly.
  body_reader = nullptr;
  content_length = static_cast<int64_t>(body.size());
  return {};
}

Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view url,
                           std::string body) {
  // Defaults an empty method before validation, so "" becomes GET rather than an error.
  if (method.empty()) method = "GET";
  if (!IsToken(method)) return Unexpected(Errorf("http: invalid method \"{}\"", method));
  CVQL_ASSIGN_OR_RETURN(URL u, URL::Parse(url));
  Request req;
  req.method = std::string(method);
  req.url = std::move(u);
  req.body = std::move(body);
  req.context = ctx;
  return req;
}

std::shared_ptr<Transport> Client::EffectiveTransport() const {
  if (transport_ != nullptr) return transport_;
  return DefaultTransport();
}

Result<Response> Client::Do(const Context& ctx, Request req) const {
  // The given context replaces whatever context the request already carried.
  req.context = ctx;
  return Do(std::move(req));
}

Result<Response> Client::Do(Request req) const {
  std::string op = OpName(req.method);
  std::string where = req.url.Redacted();
  std::optional<CancelFunc> cancel;
  // Only a positive timeout_ adds a deadline; zero or negative means the caller's context alone
  // bounds the exchange.
  if (timeout_.count() > 0) {
    auto [ctx, c] = WithTimeout(req.context, timeout_);
    req.context = ctx;
    cancel = c;
  }
  auto resp = EffectiveTransport()->RoundTrip(req);
  if (!resp) {
    // With no body left to hold the timeout context, it is released right away.
    if (cancel) (*cancel)();
    return Unexpected(Wrapf(resp.error(), "{} \"{}\"", op, where));
  }
  // The deadline keeps running while the caller reads the body, and it ends only when TimeoutBody
  // closes.
  if (cancel) resp->body = Body(std::make_unique<TimeoutBody>(std::move(resp->body), *cancel));
  return resp;
}

Result<Response> Client::Get(const Context& ctx, std::string_view url) const {
  CVQL_ASSIGN_OR_RETURN(Request req, NewRequest(ctx, "GET", url));
  return Do(std::move(req));
}

Result<Response> Client::Post(const Context& ctx, std::string_view url, std::string_view content_type,
                              std::string body) const {
  CVQL_ASSIGN_OR_RETURN(Request req, NewRequest(ctx, "POST", url, std::move(body)));
  // Set replaces any Content-Type already present.
  req.header.Set("Content-Type", content_type);
  return Do(std::move(req));
}

Result<Response> Client::PostForm(const Context& ctx, std::string_view url, const Values& form) const {
  return Post(ctx, url, "application/x-www-form-urlencoded", form.Encode());
}

const std::shared_ptr<HttpTransport>& DefaultTransport() {
  // One heap-held shared_ptr that is never freed, so every caller gets the same transport for the
  // whole run of the process.
  static const auto* transport = new std::shared_ptr<HttpTransport>(std::make_shared<HttpTransport>());
  return *transport;
}

std::shared_ptr<Client> DefaultClient() {
  DefaultClientHolder& h = Holder();
  std::lock_guard lock(h.mu);
  // A client built with no transport of its own, so it sends through DefaultTransport.
  if (h.client == nullptr) h.client = std::make_shared<Client>();
  return h.client;
}

void SetDefaultClient(std::shared_ptr<Client> client) {
  DefaultClientHolder& h = Holder();
  std::lock_guard lock(h.mu);
  // Passing nullptr is allowed: the next DefaultClient call then builds a fresh plain client.
  h.client = std::move(client);
}

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Any code not listed yields an empty phrase.
    default: return "";
  }
}

}  // namespace cvql::http
