/*
 * Defines the fourteen coded error values. Each accessor returns a value that CVQL_FIXED_ERROR
 * defines from Coded. That value is an outer Error whose message is the suffix, wrapping an inner
 * Error that holds only an ErrCorvane detail with the code. BuildAll calls every accessor in
 * declaration order.
 */
#include "common/errors/errors.h"

namespace cvql::errors {

::cvql::Error NewErrCorvane(std::string code) {
  ErrCorvane detail(std::move(code));
  return ::cvql::Error::WithDetail(detail, detail.Error());
}

namespace {
::cvql::Error Coded(std::string code, const char* suffix) {
  ::cvql::Error inner = NewErrCorvane(std::move(code));
  // The inner message is always empty, so the outer message is the suffix alone: ErrInternal reads
  // "internal error" and ErrNotFound's message is empty.
  return ::cvql::Error(inner.message() + suffix, inner);
}
}  // namespace

// Pastes name and Value together to name the fixed value; name() only hands out a reference to it.
#define CVQL_CODED_ERROR(name, code, suffix) \
  CVQL_FIXED_ERROR(name##Value, Coded(code, suffix)) \
  const ::cvql::Error& name() { return name##Value(); }

CVQL_CODED_ERROR(ErrNotFound, "NotFound", "")
CVQL_CODED_ERROR(ErrInvalid, "Invalid", "")
CVQL_CODED_ERROR(ErrInternal, "InternalError", "internal error")
CVQL_CODED_ERROR(ErrUnauthorized, "Unauthorized", "unauthorized")
CVQL_CODED_ERROR(ErrDuplicate, "Duplicate", "")
CVQL_CODED_ERROR(ErrNotComplete, "Unavailable", "not complete")
CVQL_CODED_ERROR(ErrRetryable, "", "retryable error")
CVQL_CODED_ERROR(ErrServerBusy, "ServerBusy", "server busy")
CVQL_CODED_ERROR(ErrConflict, "Conflict", "")
CVQL_CODED_ERROR(ErrAbort, "Abort", "")
CVQL_CODED_ERROR(ErrUnknown, "Unknown", "")
CVQL_CODED_ERROR(ErrUnavailable, "Unavailable", "unavailable")
CVQL_CODED_ERROR(ErrRequestDeadlineExceeded, "DeadlineExceeded", "request deadline exceeded")
CVQL_CODED_ERROR(ErrCanceled, "Canceled", "context canceled")

#undef CVQL_CODED_ERROR

void BuildAll() {
  for (auto* make : {&ErrNotFound, &ErrInvalid, &ErrInternal, &ErrUnauthorized, &ErrDuplicate,
                     &ErrNotComplete, &ErrRetryable, &ErrServerBusy, &ErrConflict, &ErrAbort, &ErrUnknown,
                     &ErrUnavailable, &ErrRequestDeadlineExceeded, &ErrCanceled}) {
    (void)make();
  }
}

}  // namespace cvql::errors
