// Shared state of one server and of its connections (not public).
#ifndef CVQL_TESTING_FAKESERVICE_CORE_H_
#define CVQL_TESTING_FAKESERVICE_CORE_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "testing/fakeservice/fakeservice.h"
#include "testing/fakeservice/recorder.h"
#include "testing/fakeservice/router.h"
#include "testing/fakeservice/watcher.h"

namespace cvql::fakeservice::internal {

struct ServerCore {
  Options options;
  Router router;
  Recorder recorder;
  DisconnectWatcher watcher;
  std::unique_ptr<boost::asio::ssl::context> tls;
  Context base_context = Context::Background();  // ends at Stop
  CancelFunc cancel_all;

  std::mutex middleware_mu;
  std::vector<Middleware> middlewares;

  // First answer of a middleware, if any.
  std::optional<Response> RunMiddlewares(const Request& request);
};

// One accepted socket. Its I/O context is run only by WebSocket sessions;
// HTTP is served with blocking calls on the connection's thread.
struct Connection {
  explicit Connection(uint64_t connection_id) : id(connection_id) {}
  ~Connection() {
    if (control_fd >= 0) ::close(control_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Call once the socket is accepted. Other threads shut the socket down
  // through a duplicate descriptor that stays ours until the Connection
  // dies: the socket's own number may be reused once a library closes it.
  void Accepted() { control_fd = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0); }

  // Wakes every blocked call on the socket, from any thread.
  void Shutdown() const {
    if (control_fd >= 0) ::shutdown(control_fd, SHUT_RDWR);
  }

  // Sends FIN, then reads what the peer still sends for a short while so
  // that unread input does not turn our last answer into a reset.
  void Close();

  const uint64_t id;
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::socket socket{ioc};
  int control_fd = -1;
};

// Serves the connection until it ends; closes the socket.
void ServeConnection(ServerCore& core, Connection& conn);

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_CORE_H_
