// A cancel ends an exchange whenever it lands: before the request is
// written, while it is, while the answer is awaited, and at every moment
// between, against a peer that takes the request and never answers. What
// the socket still queued never reaches the peer, also when the process
// dies by SIGINT, and the error says what may have reached it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/http.h"
#include "platform/http/raw_test_server.h"

namespace cvql::http {
namespace {

using namespace std::chrono_literals;
using testing::ClearProxyEnvironment;
using testing::RawServer;

// Long past any bound below: a request that the cancel missed waits this
// long and then fails with something else than the context's error.
constexpr auto kHold = 30s;
// A cancel that landed ends the exchange well within this, even on a
// loaded machine under a sanitizer, where loading the trusted authorities
// for a fresh transport's first https exchange alone can take seconds.
constexpr auto kPrompt = 10s;

// Takes each request's head and holds the connection without answering,
// until the client goes or kHold passes. `read_body` reads (and drops)
// what follows the head; otherwise nothing more is read.
class SilentPeer {
 public:
  explicit SilentPeer(bool read_body = true)
      : server_([this, read_body](int fd) {
          const auto until = std::chrono::steady_clock::now() + kHold;
          std::string head;
          bool got_head = false;
          char buf[16384];
          while (std::chrono::steady_clock::now() < until) {
            const bool reading = !got_head || read_body;
            pollfd p{fd, static_cast<short>(reading ? POLLIN : 0), 0};
            if (::poll(&p, 1, 50) < 0 || (p.revents & (POLLHUP | POLLERR))) return;
            if (!(p.revents & POLLIN)) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (got_head) continue;
            head.append(buf, static_cast<size_t>(n));
            if (head.find("\r\n\r\n") == std::string::npos) continue;
            got_head = true;
            heads_.fetch_add(1);
            heads_.notify_all();
          }
        }) {}

  std::string Url() const { return server_.Url("http", "/v1/held"); }
  // Waits until `n` heads have come in all.
  void AwaitHeads(int n) {
    for (int seen = heads_.load(); seen < n; seen = heads_.load()) heads_.wait(seen);
  }

 private:
  std::atomic<int> heads_{0};
  RawServer server_;  // last: its threads stop before the counter goes
};

// The exchange ended promptly with the context's error, wrapped by the
// client ("Post "<url>": context canceled").
void ExpectCancelled(const Result<Response>& resp, std::chrono::steady_clock::time_point start) {
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp) << "answered: " << resp->status;
  EXPECT_TRUE(Is(resp.error(), ErrCanceled())) << resp.error().message();
  EXPECT_LT(took, kPrompt) << resp.error().message();
}

class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
  // A transport of the test's own: no connection kept by another test.
  Client client_{std::make_shared<HttpTransport>()};
};

TEST_F(CancelTest, AnAlreadyCancelledContextEndsTheExchangeAtOnce) {
  SilentPeer peer;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto start = std::chrono::steady_clock::now();
  ExpectCancelled(client_.Post(ctx, peer.Url(), "application/json", "{}"), start);
}

TEST_F(CancelTest, ACancelWhileTheRequestIsWrittenEndsIt) {
  // Between two pieces of a streamed body, on the sending thread.
  {
    SilentPeer peer;
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto req = NewRequest(ctx, "POST", peer.Url());
    ASSERT_TRUE(req);
    int pieces = 0;
    req->body_reader = [&, cancel = cancel](std::span<char> buf) -> Result<size_t> {
      if (++pieces == 3) cancel();
      std::fill(buf.begin(), buf.end(), 'x');
      return buf.size();
    };
    auto start = std::chrono::steady_clock::now();
    ExpectCancelled(client_.Do(std::move(*req)), start);
    EXPECT_LE(pieces, 4);
  }
  // In a write that waits for room: the peer reads nothing after the head.
  {
    SilentPeer peer(/*read_body=*/false);
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto req = NewRequest(ctx, "POST", peer.Url());
    ASSERT_TRUE(req);
    req->body_reader = [](std::span<char> buf) -> Result<size_t> {
      std::fill(buf.begin(), buf.end(), 'x');
      return buf.size();
    };
    std::jthread canceller([&, cancel = cancel] {
      peer.AwaitHeads(1);
      std::this_thread::sleep_for(200ms);  // the socket's buffers fill meanwhile
      cancel();
    });
    auto resp = client_.Do(std::move(*req));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), ErrCanceled())) << resp.error().message();
  }
}

TEST_F(CancelTest, ACancelWhileTheAnswerIsAwaitedEndsIt) {
  SilentPeer peer;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::chrono::steady_clock::time_point cancelled_at;
  std::jthread canceller([&, cancel = cancel] {
    peer.AwaitHeads(1);
    cancelled_at = std::chrono::steady_clock::now();
    cancel();
  });
  auto resp = client_.Post(ctx, peer.Url(), "application/json", "{\"sql\":\"SLOW;\"}");
  canceller.join();
  ExpectCancelled(resp, cancelled_at);
}

// A cancel while a new connection is set up, before its socket exists: the
// first https exchange of a transport loads the trusted authorities first,
// which takes a few milliseconds. The peer never answers the handshake.
TEST_F(CancelTest, ACancelWhileTheConnectionIsSetUpEndsIt) {
  SilentPeer peer;
  const std::string url = "https" + peer.Url().substr(4);
  for (int i = 0; i < 20; ++i) {
    const auto delay = std::chrono::microseconds(500 * i);
    Client fresh(std::make_shared<HttpTransport>());
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([delay, cancel = cancel] {
      std::this_thread::sleep_for(delay);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto resp = fresh.Post(ctx, url, "application/json", "{}");
    canceller.join();
    SCOPED_TRACE("cancelled " + std::to_string(delay.count()) + " us after the start");
    ExpectCancelled(resp, start);
    if (HasFailure()) return;
  }
}

// A cancel from another thread at moments spread over the whole exchange,
// from before the connection exists to after the request is out: each one
// ends it.
TEST_F(CancelTest, ACancelAtAnyMomentEndsTheExchange) {
  SilentPeer peer;
  constexpr int kTries = 400;
  for (int i = 0; i < kTries; ++i) {
    const auto delay = std::chrono::microseconds(i % 200);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::promise<void> go;
    std::jthread canceller([&, cancel = cancel, ready = go.get_future()] {
      ready.wait();
      std::this_thread::sleep_for(delay);
      cancel();
    });
    go.set_value();
    auto start = std::chrono::steady_clock::now();
    auto resp = client_.Post(ctx, peer.Url(), "application/json", "{\"sql\":\"SLOW;\"}");
    canceller.join();
    SCOPED_TRACE("cancelled " + std::to_string(delay.count()) + " us after the start");
    ExpectCancelled(resp, start);
    if (HasFailure()) return;
  }
}

// Reads a request's head and up to `hold_after` bytes of its body, then
// nothing more until released; then reads what is left and tells how the
// stream ended. One connection only.
class HoldingPeer {
 public:
  struct End {
    std::string how;  // "reset", "closed" or why reading stopped
    size_t body = 0;  // bytes of the body read in all
  };

  explicit HoldingPeer(size_t hold_after)
      : released_(release_.get_future().share()), server_([this, hold_after](int fd) {
          if (connections_.fetch_add(1) == 0) Serve(fd, hold_after);
        }) {}
  ~HoldingPeer() { Release(); }

  std::string Url() const { return server_.Url("http", "/v1/statements"); }
  int Connections() const { return connections_.load(); }
  // Whether the peer holds the request, within kPrompt.
  bool AwaitHolding() { return holding_.get_future().wait_for(kPrompt) == std::future_status::ready; }
  void Release() {
    if (!released_once_.exchange(true)) release_.set_value();
  }
  End AwaitEnd() {
    auto end = end_.get_future();
    if (end.wait_for(kPrompt) != std::future_status::ready) return {.how = "no end"};
    return end.get();
  }

 private:
  void Serve(int fd, size_t hold_after) {
    End end;
    const std::string head = RawServer::ReadHead(fd);
    size_t length = 0;
    if (size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    char buf[16384];
    auto read_some = [&](size_t most) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHold).count())) != 1) {
        end.how = "nothing came";
        return false;
      }
      const ssize_t n = ::recv(fd, buf, std::min(most, sizeof buf), 0);
      if (n > 0) {
        end.body += static_cast<size_t>(n);
        return true;
      }
      end.how = n == 0 ? "closed" : errno == ECONNRESET ? "reset" : std::strerror(errno);
      return false;
    };
    bool open = !head.empty();
    while (open && end.body < std::min(length, hold_after)) open = read_some(hold_after - end.body);
    holding_.set_value();
    if (open) {
      released_.wait_for(kHold);
      while (read_some(sizeof buf)) {
      }
    }
    end_.set_value(end);
  }

  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> released_once_{false};
  std::promise<End> end_;
  std::atomic<int> connections_{0};
  RawServer server_;  // last: its threads stop before the rest goes
};

// A body that never ends before the peer stops reading: the socket's
// buffers fill and the rest of it waits in the client.
void SetEndlessBody(Request& req) {
  req.content_length = int64_t{1} << 30;
  req.body_reader = [](std::span<char> buf) -> Result<size_t> {
    std::fill(buf.begin(), buf.end(), 'x');
    return buf.size();
  };
}

// A request given up before its answer leaves with a reset, so that what
// the socket queued never reaches the peer, and the error says whether the
// statement may have run.
TEST_F(CancelTest, ACancelledRequestLeavesWithAResetAndSaysWhatWasSent) {
  struct Case {
    const char* name;
    std::string method;
    bool endless_body;  // else "{}"
    bool cancelled_first;
    std::string said;  // after 'Post "<url>": '
  };
  const Case cases[] = {
      {"cancelled before the start", "POST", false, true, "http: the request was not sent: context canceled"},
      {"cancelled while the body is queued", "POST", true, false,
       "http: stopped while the request was being sent; it may have been carried out: context canceled"},
      {"cancelled while the answer is awaited", "POST", false, false,
       "http: stopped before any answer came; the request was sent and may have been carried out: "
       "context canceled"},
      {"an idempotent request", "GET", false, false, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingPeer peer(64 * 1024);
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto req = NewRequest(ctx, c.method, peer.Url(), c.method == "POST" ? "{}" : "");
    ASSERT_TRUE(req);
    if (c.endless_body) SetEndlessBody(*req);
    std::jthread canceller;
    if (c.cancelled_first) {
      cancel();
    } else {
      canceller = std::jthread([&, cancel = cancel] {
        if (peer.AwaitHolding()) cancel();
      });
    }
    auto resp = client_.Do(std::move(*req));
    ASSERT_FALSE(resp) << "answered: " << resp->status;
    const std::string op = c.method == "POST" ? "Post" : "Get";
    EXPECT_EQ(resp.error().message(), op + " \"" + peer.Url() + "\": " + c.said);
    EXPECT_TRUE(Is(resp.error(), ErrCanceled()));
    if (c.cancelled_first) {
      EXPECT_EQ(peer.Connections(), 0);
      continue;
    }
    canceller.join();
    peer.Release();
    const HoldingPeer::End end = peer.AwaitEnd();
    EXPECT_EQ(end.how, "reset") << "after " << end.body << " bytes of the body";
    EXPECT_LT(end.body, size_t{1} << 30);
  }
}

// A process that SIGINT ends while its request waits in the socket: the
// kernel's close resets the connection instead of sending what was queued.
TEST_F(CancelTest, AProcessEndedBySigintMidRequestLeavesWithAReset) {
  HoldingPeer peer(64 * 1024);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    auto req = NewRequest(Context::Background(), "POST", peer.Url());
    if (!req) ::_exit(2);
    SetEndlessBody(*req);
    Client client(std::make_shared<HttpTransport>());
    (void)client.Do(std::move(*req));
    ::_exit(3);
  }
  const bool holding = peer.AwaitHolding();
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(holding);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  peer.Release();
  const HoldingPeer::End end = peer.AwaitEnd();
  EXPECT_EQ(end.how, "reset") << "after " << end.body << " bytes of the body";
}

}  // namespace
}  // namespace cvql::http
