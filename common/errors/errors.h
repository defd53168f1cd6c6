// Coded error kinds of the service. Each value wraps an ErrCorvane that
// carries its code; any ErrCorvane matches any other.
#ifndef CVQL_COMMON_ERRORS_ERRORS_H_
#define CVQL_COMMON_ERRORS_ERRORS_H_

#include <string>

#include "platform/error/error.h"

namespace cvql::errors {

class ErrCorvane {
 public:
  explicit ErrCorvane(std::string code) : code_(std::move(code)) {}

  // Always empty: the code is not part of the message.
  std::string Error() const { return ""; }
  const std::string& Code() const { return code_; }
  // True when `other` carries an ErrCorvane anywhere on its chain.
  static bool Is(const ::cvql::Error& other) { return ::cvql::As<ErrCorvane>(other) != nullptr; }

  friend bool operator==(const ErrCorvane&, const ErrCorvane&) = default;

 private:
  std::string code_;
};

// An error holding just an ErrCorvane of `code`.
::cvql::Error NewErrCorvane(std::string code);

const ::cvql::Error& ErrNotFound();
const ::cvql::Error& ErrInvalid();
const ::cvql::Error& ErrInternal();
const ::cvql::Error& ErrUnauthorized();
const ::cvql::Error& ErrDuplicate();
const ::cvql::Error& ErrNotComplete();
const ::cvql::Error& ErrRetryable();
const ::cvql::Error& ErrServerBusy();
const ::cvql::Error& ErrConflict();
const ::cvql::Error& ErrAbort();
const ::cvql::Error& ErrUnknown();
const ::cvql::Error& ErrUnavailable();
const ::cvql::Error& ErrRequestDeadlineExceeded();
const ::cvql::Error& ErrCanceled();

// Builds all fourteen values, in their order; the program calls it at start.
void BuildAll();

}  // namespace cvql::errors

#endif  // CVQL_COMMON_ERRORS_ERRORS_H_
