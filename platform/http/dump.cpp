/*
 * Renders a request or an answer as HTTP/1.1 text. Printing an answer's body consumes it, so
 * DumpResponse puts a fresh Body back on the Response. When the read fails, that Body is a
 * ReplaySource, so the caller still gets the same bytes and then the same failure.
 */
#include "platform/http/http.h"

namespace cvql::http {
namespace {

// Gives the bytes read before a failure, then the failure.
class ReplaySource : public BodySource {
 public:
  ReplaySource(std::string data, Error err) : data_(std::move(data)), err_(std::move(err)) {}
  // Once the kept bytes run out, every read gives err_ and never 0, so a truncated body cannot
  // pass for a complete one.
  Result<size_t> Read(std::span<char> buf) override {
    if (pos_ == data_.size()) return Unexpected(err_);
    size_t n = std::min(buf.size(), data_.size() - pos_);
    data_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string data_;
  size_t pos_ = 0;
  Error err_;
};

}  // namespace

Result<std::string> DumpRequestOut(Request& req, bool with_body) {
  if (with_body) CVQL_RETURN_IF_ERROR(req.BufferBody());
  std::string out = req.method + " " + req.url.RequestURI() + " HTTP/1.1\r\n";
  if (!req.header.Has("Host")) out += "Host: " + req.url.host + "\r\n";
  if (!req.header.Has("User-Agent")) out += "User-Agent: cvql\r\n";
  // Same rule as the transport: POST, PUT and PATCH state a length even with no body, so an empty
  // POST shows Content-Length: 0.
  bool sends_body = req.body_reader || !req.body.empty() || req.method == "POST" || req.method == "PUT" ||
                    req.method == "PATCH";
  if (sends_body) {
    if (req.body_reader && req.content_length < 0) {
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      int64_t n = req.body_reader ? req.content_length : static_cast<int64_t>(req.body.size());
      out += "Content-Length: " + std::to_string(n) + "\r\n";
    }
  }
  for (const auto& [key, value] : req.header.fields()) out += key + ": " + value + "\r\n";
  out += "\r\n";
  // Without with_body the headers still state the body's length, but no bytes follow.
  if (with_body) out += req.body;
  return out;
}

Result<std::string> DumpResponse(Response& resp, bool with_body) {
  std::string proto = resp.proto.empty() ? "HTTP/1.1" : resp.proto;
  std::string out = proto + " " + resp.status + "\r\n";
  for (const auto& [key, value] : resp.header.fields()) out += key + ": " + value + "\r\n";
  out += "\r\n";
  if (with_body) {
    std::string body;
    // Reads in 64 KiB pieces until a read returns 0.
    std::string chunk(64 * 1024, '\0');
    while (true) {
      auto n = resp.body.Read(std::span<char>(chunk));
      if (!n) {
        // The reader still gets what came and then the same failure.
        Error err = n.error();
        resp.body = Body(std::make_unique<ReplaySource>(std::move(body), err));
        return Unexpected(err);
      }
      if (*n == 0) break;
      body.append(chunk.data(), *n);
    }
    out += body;
    resp.body = Body::FromString(std::move(body));
  }
  return out;
}

}  // namespace cvql::http
