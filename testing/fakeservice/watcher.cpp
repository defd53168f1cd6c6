/*
 * Runs one thread that blocks in poll on an eventfd plus every watched socket. Watch, Unwatch and
 * Stop write to the eventfd so that the thread rebuilds its poll set. When a peer hangs up, the
 * entry is removed under the mutex and its callback runs outside the lock, so each callback runs
 * at most once. Start must come before watching is useful, and Stop joins the thread before
 * closing the eventfd.
 */
#include "testing/fakeservice/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cvql::fakeservice::internal {

DisconnectWatcher::~DisconnectWatcher() { Stop(); }

Status DisconnectWatcher::Start() {
  // The non-blocking counter never blocks a writer. A single read clears however many wakes have
  // piled up.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return Unexpected(Errorf("eventfd: {}", std::strerror(errno)));
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  return {};
}

// The thread waits in poll with no timeout, so a stop request alone is not enough: Wake interrupts
// the poll. The thread is joined before the fd is closed so it never polls a closed descriptor.
// Calling Stop again does nothing.
void DisconnectWatcher::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    Wake();
    thread_.join();
  }
  if (wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

// IDs start at 1 and are never reused by the same watcher. Waking the thread puts the new fd into
// its next poll set.
uint64_t DisconnectWatcher::Watch(int fd, std::function<void()> on_gone) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    entries_.emplace(id, Entry{fd, std::move(on_gone)});
  }
  Wake();
  return id;
}

// Erasing an ID that is unknown or has already fired does nothing.
void DisconnectWatcher::Unwatch(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    entries_.erase(id);
  }
  Wake();
}

void DisconnectWatcher::Wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

// The poll set is rebuilt on every pass. Slot 0 is the eventfd, with ID 0 as a placeholder, and
// each entry is polled for POLLRDHUP so a half-closed peer is noticed even while unread data is
// waiting.
void DisconnectWatcher::Run(std::stop_token stop) {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  while (!stop.stop_requested()) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, entry] : entries_) {
        fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any poll error other than EINTR ends the thread.
      return;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      [[maybe_unused]] ssize_t r = read(wake_fd_, &drained, sizeof drained);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      // The callback is moved out and called without the lock held, so it may call Watch or
      // Unwatch itself.
      std::function<void()> callback;
      {
        std::lock_guard lock(mu_);
        // Gone already: the fd may belong to someone else by now.
        auto it = entries_.find(ids[i]);
        if (it == entries_.end()) continue;
        callback = std::move(it->second.on_gone);
        entries_.erase(it);
      }
      if (callback) callback();
    }
  }
}

}  // namespace cvql::fakeservice::internal
