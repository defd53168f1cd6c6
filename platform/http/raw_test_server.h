// A bare TCP server on loopback for tests that need a peer misbehaving in
// ways the stand-in service will not: each accepted connection runs
// `handler(fd)` on its own thread and is shut down when it returns; the
// destructor ends and joins them all.
#ifndef CVQL_PLATFORM_HTTP_RAW_TEST_SERVER_H_
#define CVQL_PLATFORM_HTTP_RAW_TEST_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cvql::http::testing {

class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::jthread([this] {
      while (true) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
          handler_(fd);
          ::shutdown(fd, SHUT_RDWR);
        });
      }
    });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& w : workers_) w.join();
    for (int fd : fds_) ::close(fd);
  }

  int port() const { return port_; }
  std::string Url(std::string_view scheme, std::string_view path = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Reads up to the end of a request head; "" when the peer goes first.
  static std::string ReadHead(int fd) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
    return head.ends_with("\r\n\r\n") ? head : "";
  }
  // Ends the connection with a reset, as a peer that crashed would; the
  // descriptor stays open (and unconnected) until the server goes.
  static void Reset(int fd) {
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    (void)::connect(fd, &unspec, sizeof unspec);
  }
  static bool Send(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  std::function<void(int)> handler_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::jthread> workers_;
  std::jthread acceptor_;
};

// Tests reach only loopback: no proxy from the environment gets between.
inline void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

// The TCP keep-alive that socket `fd` was given: the seconds before its
// first probe and between probes, 0 when it has none, -1 when the socket
// cannot tell.
struct KeepAlive {
  int idle = -1;
  int interval = -1;
  bool operator==(const KeepAlive&) const = default;
};
inline KeepAlive KeepAliveOf(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len) != 0) return {};
  if (on == 0) return {0, 0};
  KeepAlive k;
  len = sizeof k.idle;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &len) != 0) return {};
  len = sizeof k.interval;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &len) != 0) return {};
  return k;
}

// A connected socket to 127.0.0.1:`port`, -1 on failure.
inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways between two sockets until either side closes.
inline void Pipe(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  while (::poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !RawServer::Send(fds[1 - i].fd, std::string_view(buf, n))) return;
    }
  }
}

}  // namespace cvql::http::testing

#endif  // CVQL_PLATFORM_HTTP_RAW_TEST_SERVER_H_
