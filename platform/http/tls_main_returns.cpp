// Returns from main while detached threads make TLS client contexts, as a
// program whose threads still query over TLS when it ends; http_client_test
// runs it, so that the sanitizer builds see what exit() tears down of
// OpenSSL beneath those threads.
//   http_tls_main_returns [milliseconds before main returns, 50 by default]
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/http/net.h"

int main(int argc, char** argv) {
  const auto before_return = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 50);
  for (int t = 0; t < 4; ++t) {
    std::thread([insecure = t % 2 == 0] {
      for (;;) {
        if (!cvql::http::net::NewTlsContext(insecure, "")) std::abort();
      }
    }).detach();
  }
  std::this_thread::sleep_for(before_return);
  return 0;
}
