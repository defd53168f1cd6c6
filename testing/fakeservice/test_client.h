// Small libcurl and socket clients for the stand-in server's own tests.
#ifndef CVQL_TESTING_FAKESERVICE_TEST_CLIENT_H_
#define CVQL_TESTING_FAKESERVICE_TEST_CLIENT_H_

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvql::fakeservice::testing {

struct Fetched {
  CURLcode code = CURLE_OK;
  std::string error;
  long status = 0;
  std::string headers;  // raw header block(s)
  std::string body;
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string ca_pem;  // trust only this certificate (TLS)
  std::chrono::milliseconds timeout{10000};
  CURL* handle = nullptr;  // reuse for keep-alive; owned by the caller
  // Called with each piece of body as it arrives; return false to abort.
  std::function<bool(std::string_view)> on_data;
};

Fetched Fetch(const std::string& url, const FetchOptions& options = {});

// A multipart POST built by libcurl; parts are (name, content, filename or "").
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;
  std::string type;
};
Fetched PostForm(const std::string& url, const std::vector<FormPart>& parts);

// A connected loopback TCP socket for hand-written bytes.
class RawSocket {
 public:
  explicit RawSocket(uint16_t port);
  ~RawSocket();
  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Reads until the peer closes or `timeout`; returns what came.
  std::string ReadAll(std::chrono::milliseconds timeout);
  // Reads until at least `n` bytes came, the peer closes or `timeout`.
  std::string ReadBytes(std::size_t n, std::chrono::milliseconds timeout);
  // Reads until `text` appears, the peer closes or `timeout`.
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds timeout);

 private:
  std::string ReadWhile(const std::function<bool(const std::string&)>& more,
                        std::chrono::milliseconds timeout);
  int fd_ = -1;
};

}  // namespace cvql::fakeservice::testing

#endif  // CVQL_TESTING_FAKESERVICE_TEST_CLIENT_H_
