// A request of agent mode sent on a thread of its own, so that the prompt
// does not wait for the service's answer (an abort, the stop on leaving).
//
//   pending.Start([send = std::move(send)] { send(); });
//   if (!pending.Wait(ctx)) ...  // Ctrl+C: it goes on beside
#ifndef CVQL_CLIENT_LIB_AGENT_PENDING_REQUEST_H_
#define CVQL_CLIENT_LIB_AGENT_PENDING_REQUEST_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/context/context.h"

namespace cvql::agent {

class PendingRequest {
 public:
  PendingRequest() = default;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // One at a time: waits for the one before, whose own time-out bounds it.
  void Start(std::function<void()> send);
  // True once none is on its way; false when `ctx` ends first.
  bool Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace cvql::agent

#endif  // CVQL_CLIENT_LIB_AGENT_PENDING_REQUEST_H_
