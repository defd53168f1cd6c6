// The whole transport and the WebSocket dial against a server on loopback
// that sends raw answer bytes: the HTTP exchange, the proxy's answer to
// CONNECT as the coroutine reads it, and the answer to the upgrade under
// its bound. The first byte picks the exchange, the second the size of the
// body reads; the rest is what the server sends before it closes its side.
// Slower than transport_answers (a connection and threads per input): it
// covers the I/O around the reading that one drives over memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/http/http.h"
#include "platform/websocket/websocket.h"

namespace {

// Serves one connection at a time: reads the request head, sends the
// current answer, closes its side and waits for the client to go.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0);
    FUZZ_CHECK(::listen(listener_, 16) == 0);
    FUZZ_CHECK(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
    thread_.detach();  // lives as long as the process
  }

  int port() const { return port_; }

  void SetAnswer(std::string_view answer) {
    std::lock_guard lock(mu_);
    answer_.assign(answer);
  }

 private:
  void Loop() {
    while (true) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string answer;
      {
        std::lock_guard lock(mu_);
        answer = answer_;
      }
      Serve(fd, answer);
      ::close(fd);
    }
  }

  static void Serve(int fd, const std::string& answer) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (64 << 10)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string_view rest(answer);
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    // Until the client closes (whatever it still sends is dropped).
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
  std::thread thread_;
};

struct Setup {
  AnswerServer server;
  std::shared_ptr<cvql::http::HttpTransport> transport;
  std::string base;

  Setup() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    base = "127.0.0.1:" + std::to_string(server.port());
    // https goes through the server as its proxy: its answer is the
    // answer to CONNECT.
    setenv("https_proxy", ("http://u:p@" + base).c_str(), 1);
    cvql::http::TransportOptions opts;
    opts.max_idle_conns = 0;  // every input on a connection of its own
    opts.max_body_bytes = 1 << 20;
    opts.dial_timeout = opts.proxy_answer_timeout = opts.tls_handshake_timeout = std::chrono::seconds(5);
    transport = std::make_shared<cvql::http::HttpTransport>(opts);
  }
};

void Exchange(Setup& s, int mode, size_t read_size) {
  const cvql::Context ctx = cvql::Context::Background();
  if (mode == 3) {
    cvql::websocket::DialOptions opts;
    opts.proxy_from_environment = false;
    opts.handshake_timeout = std::chrono::seconds(5);
    cvql::http::Header headers;
    headers.Set("cv-session-id", "fuzz");
    auto ws = cvql::websocket::Dial(ctx, "ws://" + s.base + "/stream", headers, opts);
    if (ws) (void)(*ws)->ReadText(ctx);
    return;
  }
  std::string url = mode == 2 ? "https://service.invalid/v2/x" : "http://" + s.base + "/v2/x";
  auto req = cvql::http::NewRequest(ctx, mode == 1 ? "HEAD" : "GET", url);
  FUZZ_CHECK(req.has_value());
  auto resp = s.transport->RoundTrip(*req);
  if (!resp) return;
  FUZZ_CHECK(resp->status_code >= 100 && resp->status_code <= 999);
  std::vector<char> buf(read_size);
  size_t total = 0;
  while (true) {
    auto n = resp->body.Read(buf);
    if (!n || *n == 0) break;
    FUZZ_CHECK(*n <= buf.size());
    total += *n;
    FUZZ_CHECK(total <= (1u << 20));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup();  // never destroyed: its thread runs on
  if (size < 2) return 0;
  const size_t read_size = 1 + static_cast<size_t>(data[1]) * 64;
  setup->server.SetAnswer(cvql::fuzz::Text(data + 2, size - 2));
  Exchange(*setup, data[0] % 4, read_size);
  return 0;
}
