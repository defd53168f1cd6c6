// Process-wide Ctrl+C routing. SIGINT is turned into a byte on a self-pipe;
// one router thread hands each interrupt to whoever holds it now (the line
// read in progress, the running statement, the agent's watcher). With no
// holder an interrupt is dropped.
//
//   auto hold = HoldInterrupts([&] { cancel(); });   // until `hold` dies
#ifndef CVQL_PLATFORM_INTERRUPT_INTERRUPT_H_
#define CVQL_PLATFORM_INTERRUPT_INTERRUPT_H_

#include <cstdint>
#include <functional>

#include "platform/error/error.h"

namespace cvql {

// Installs the SIGINT handler and starts the router; later calls do nothing.
Status InstallInterruptHandler();

class InterruptHold {
 public:
  InterruptHold() = default;
  InterruptHold(InterruptHold&& other) noexcept;
  InterruptHold& operator=(InterruptHold&& other) noexcept;
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();

 private:
  friend InterruptHold HoldInterrupts(std::function<void()>);
  explicit InterruptHold(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// The newest live hold receives every interrupt (on the router thread)
// until it is destroyed; destroying it waits for a call in progress.
[[nodiscard]] InterruptHold HoldInterrupts(std::function<void()> on_interrupt);

// Delivers an interrupt as if SIGINT had arrived (async-signal-safe).
void RaiseInterrupt();

// The end of work that a Ctrl+C cut short where nothing can go on without
// that work (before the shell's first prompt): the program then ends as an
// uncaught SIGINT would have ended it.
const Error& ErrEndedByInterrupt();

// Ends the process by SIGINT with its default action, so that whoever
// waits for it sees it interrupted (status 128 + 2). Never returns.
[[noreturn]] void EndByInterrupt();

}  // namespace cvql

#endif  // CVQL_PLATFORM_INTERRUPT_INTERRUPT_H_
