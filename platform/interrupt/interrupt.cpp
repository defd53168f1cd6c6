#include "platform/interrupt/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace cvql {
namespace {

int g_pipe_write = -1;  // read by the signal handler: a plain int on purpose

void OnSigint(int) {
  int saved = errno;
  if (g_pipe_write >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe_write, &b, 1);
  }
  errno = saved;
}

class Router {
 public:
  static Router& Get() {
    static Router router;
    return router;
  }

  Status Start() {
    std::lock_guard lock(mu_);
    if (started_) return {};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return Unexpected(Errorf("interrupt pipe: {}", std::strerror(errno)));
    }
    read_fd_ = fds[0];
    g_pipe_write = fds[1];
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, nullptr) != 0) {
      return Unexpected(Errorf("installing interrupt handler: {}", std::strerror(errno)));
    }
    thread_ = std::jthread([this] { Run(); });
    started_ = true;
    return {};
  }

  uint64_t Add(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    holders_.emplace(id, std::move(fn));
    return id;
  }

  void Remove(uint64_t id) {
    std::unique_lock lock(mu_);
    holders_.erase(id);
    cv_.wait(lock, [&] { return running_ != id || running_thread_ == std::this_thread::get_id(); });
  }

  ~Router() {
    if (!started_) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }

 private:
  Router() = default;

  void Run() {
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      char buf[64];
      ssize_t n = read(read_fd_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) Deliver();
    }
  }

  void Deliver() {
    std::unique_lock lock(mu_);
    if (holders_.empty()) return;
    auto it = std::prev(holders_.end());
    running_ = it->first;
    running_thread_ = std::this_thread::get_id();
    std::function<void()> fn = it->second;
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  int read_fd_ = -1;
  int stop_fd_ = -1;
  std::map<uint64_t, std::function<void()>> holders_;
  uint64_t next_id_ = 1;
  uint64_t running_ = 0;
  std::thread::id running_thread_;
  std::jthread thread_;
};

}  // namespace

Status InstallInterruptHandler() { return Router::Get().Start(); }

InterruptHold HoldInterrupts(std::function<void()> on_interrupt) {
  return InterruptHold(Router::Get().Add(std::move(on_interrupt)));
}

InterruptHold::InterruptHold(InterruptHold&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

InterruptHold& InterruptHold::operator=(InterruptHold&& other) noexcept {
  if (this != &other) {
    if (id_) Router::Get().Remove(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

InterruptHold::~InterruptHold() {
  if (id_) Router::Get().Remove(id_);
}

void RaiseInterrupt() { OnSigint(SIGINT); }

CVQL_FIXED_ERROR(ErrEndedByInterruptValue, "interrupted")

const Error& ErrEndedByInterrupt() { return ErrEndedByInterruptValue(); }

void EndByInterrupt() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  raise(SIGINT);
  _exit(128 + SIGINT);  // not reached while SIGINT has its default action
}

}  // namespace cvql
