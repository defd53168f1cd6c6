// The stand-in service in a child process, so that its memory and CPU are
// not counted with the client's. Loopback only.
#ifndef CVQL_BENCH_SHELL_STAND_IN_H_
#define CVQL_BENCH_SHELL_STAND_IN_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::bench {

class StandIn {
 public:
  using Setup = std::function<void(fakeservice::Server&, fakeservice::corvane::State&)>;

  // Forks before the caller starts any thread; `setup` scripts the state in
  // the child. Empty when the child could not start its server.
  static std::optional<StandIn> Start(const Setup& setup) {
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
    int ready[2];
    if (pipe(ready) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      close(ready[0]);
      fakeservice::Server server;
      auto state = std::make_shared<fakeservice::corvane::State>();
      fakeservice::corvane::InstallCorvaneRoutes(server, state);
      if (!server.Start()) _exit(1);
      setup(server, *state);
      std::string url = server.BaseUrl() + "\n";
      (void)!write(ready[1], url.data(), url.size());
      close(ready[1]);
      pause();
      _exit(0);
    }
    close(ready[1]);
    std::string url;
    char buf[256];
    ssize_t n;
    while ((n = read(ready[0], buf, sizeof buf)) > 0) url.append(buf, static_cast<size_t>(n));
    close(ready[0]);
    StandIn s(pid);
    if (url.empty() || url.back() != '\n') return std::nullopt;
    url.pop_back();
    s.base_url_ = url;
    return s;
  }

  StandIn(StandIn&& o) noexcept : pid_(o.pid_), base_url_(std::move(o.base_url_)) { o.pid_ = -1; }
  StandIn& operator=(StandIn&&) = delete;
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // "http://127.0.0.1:<port>"
  const std::string& base_url() const { return base_url_; }

 private:
  explicit StandIn(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::string base_url_;
};

}  // namespace cvql::bench

#endif  // CVQL_BENCH_SHELL_STAND_IN_H_
