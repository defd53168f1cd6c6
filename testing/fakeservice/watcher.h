// Tells a running handler that its client hung up: one thread polls the
// sockets of connections whose handler is busy for a peer shutdown.
#ifndef CVQL_TESTING_FAKESERVICE_WATCHER_H_
#define CVQL_TESTING_FAKESERVICE_WATCHER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/error/error.h"

namespace cvql::fakeservice::internal {

class DisconnectWatcher {
 public:
  DisconnectWatcher() = default;
  ~DisconnectWatcher();
  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

  Status Start();
  void Stop();

  // Calls `on_gone` (once, on the watcher thread) when the peer of `fd`
  // closes or resets. Unwatch before the fd is closed.
  uint64_t Watch(int fd, std::function<void()> on_gone);
  void Unwatch(uint64_t id);

 private:
  struct Entry {
    int fd;
    std::function<void()> on_gone;
  };
  void Run(std::stop_token stop);
  void Wake();

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 1;
  int wake_fd_ = -1;
  std::jthread thread_;
};

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_WATCHER_H_
