// Thread-safe record of requests and WebSocket frames, with waits.
#ifndef CVQL_TESTING_FAKESERVICE_RECORDER_H_
#define CVQL_TESTING_FAKESERVICE_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::internal {

// Shared by the connection threads that add entries and the test threads that read them or wait on
// them. Every member takes mu_.
class Recorder {
 public:
  void AddRequest(Request request);
  void AddFrame(WebSocketFrame frame);
  void Clear();

  std::vector<Request> Requests() const;
  std::vector<WebSocketFrame> Frames() const;

  // Blocks for at most timeout, calling pred under the lock.
  std::optional<Request> WaitForRequest(const std::function<bool(const Request&)>& pred,
                                        std::chrono::steady_clock::duration timeout) const;
  bool WaitForRequestCount(std::size_t count, std::chrono::steady_clock::duration timeout) const;
  bool WaitForFrameCount(std::size_t count, std::chrono::steady_clock::duration timeout) const;

 private:
  // mutable so that const readers and waiters can lock it.
  mutable std::mutex mu_;
  // Notified after each add, and not by Clear.
  mutable std::condition_variable changed_;
  // Kept in the order of the AddRequest calls.
  std::vector<Request> requests_;
  std::vector<WebSocketFrame> frames_;
};

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_RECORDER_H_
