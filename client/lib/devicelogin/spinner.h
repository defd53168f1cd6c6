// A one-character spinner animated on its own thread while a caller waits.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_SPINNER_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_SPINNER_H_

#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

namespace cvql::devicelogin {

class Spinner {
 public:
  // Writes to `out` under `out_mu`, which other writers of `out` share.
  Spinner(std::ostream& out, std::mutex& out_mu,
          std::chrono::milliseconds step = std::chrono::milliseconds(100));
  ~Spinner();  // Stop()
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Stops the animation and wipes the last frame; idempotent.
  void Stop();

  // Wipes the frame shown, so that a message can take its place; the next
  // step draws again. The caller holds `out_mu`.
  void EraseLocked();

 private:
  std::ostream& out_;
  std::mutex& out_mu_;
  bool drawn_ = false;  // guarded by out_mu_
  std::jthread thread_;
};

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_SPINNER_H_
