/*
 * Animates a spinner on its own jthread, which draws one frame per step under the shared output
 * mutex and backspaces over the previous frame. Stop requests a stop and joins, and the thread
 * wipes its last frame as it exits.
 */
#include "client/lib/devicelogin/spinner.h"

#include <array>
#include <condition_variable>
#include <string_view>

namespace cvql::devicelogin {
namespace {

constexpr std::array<std::string_view, 8> kFrames = {"←", "↖", "↑", "↗", "→", "↘", "↓", "↙"};

}  // namespace

Spinner::Spinner(std::ostream& out, std::mutex& out_mu, std::chrono::milliseconds step)
    : out_(out), out_mu_(out_mu) {
  thread_ = std::jthread([this, step](std::stop_token stop) {
    std::mutex wait_mu;
    std::condition_variable_any cv;
    for (size_t i = 0; !stop.stop_requested(); ++i) {
      {
        std::lock_guard lock(out_mu_);
        out_ << (drawn_ ? "\b" : "") << kFrames[i % kFrames.size()] << std::flush;
        drawn_ = true;
      }
      std::unique_lock lock(wait_mu);
      // The predicate is always false, so the wait ends only on timeout or on a stop request, and
      // Stop need not wait out a whole step.
      cv.wait_for(lock, stop, step, [] { return false; });
    }
    std::lock_guard lock(out_mu_);
    EraseLocked();
    out_ << std::flush;
  });
}

Spinner::~Spinner() { Stop(); }

void Spinner::EraseLocked() {
  if (!drawn_) return;
  out_ << "\b \b";
  drawn_ = false;
}

void Spinner::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

}  // namespace cvql::devicelogin
