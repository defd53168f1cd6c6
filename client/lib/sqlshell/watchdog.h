// Ends an idle shell: fires once when it has not been restarted for the
// whole interval. The callback runs on the watchdog's own thread.
#ifndef CVQL_CLIENT_LIB_SQLSHELL_WATCHDOG_H_
#define CVQL_CLIENT_LIB_SQLSHELL_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/context/context.h"

namespace cvql::sqlshell {

class InactivityWatchdog {
 public:
  // Watches until `ctx` ends or the watchdog is destroyed; an interval
  // past the clock's range never fires.
  InactivityWatchdog(const Context& ctx, std::chrono::nanoseconds interval, std::function<void()> on_timeout);
  ~InactivityWatchdog();  // stops the ticker and joins

  InactivityWatchdog(const InactivityWatchdog&) = delete;
  InactivityWatchdog& operator=(const InactivityWatchdog&) = delete;

  // Starts the full interval again; safe from any thread.
  void Restart();

 private:
  void Run(std::stop_token stop);

  std::chrono::nanoseconds interval_;
  std::function<void()> on_timeout_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point deadline_;
  CancelRegistration on_done_;
  bool done_ = false;
  std::jthread thread_;
};

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_WATCHDOG_H_
