// The driver's error kinds. Every failure the driver reports is one of these
// kinds, an error built on one of the fixed causes, the context's own error
// or an error of the SQL-access layer. Tell kinds apart with As<Kind>(err)
// and causes with Is(err, ErrAuthentication()).
#ifndef CVQL_DRIVER_ERRORS_H_
#define CVQL_DRIVER_ERRORS_H_

#include <optional>
#include <string>
#include <string_view>

#include "driver/apiv2/uuid.h"
#include "platform/error/error.h"

namespace cvql::driver {

// The exchange with the service failed. The message is a label that shows
// only when no cause is attached.
struct ErrInterfaceError {
  std::string message;
};
// The failure lies on the caller's side; same text rule as above.
struct ErrClientError {
  std::string message;
};
// The service reported an internal failure.
struct ErrServerError {
  std::string message;
};
// The statement failed: the service's SQL state, message and statement id
// (all zero for a stream's error frame).
struct ErrSQLError {
  std::string SQLCode;
  std::string Message;
  apiv2::Uuid StatementID;
};
// A prepared statement was used after Close.
struct ErrStatementClosed {};

Error InterfaceError(std::string message, std::optional<Error> cause = std::nullopt);
Error ClientError(std::string message, std::optional<Error> cause = std::nullopt);
Error ServerError(std::string message);
Error SQLError(std::string sql_code, std::string message, apiv2::Uuid statement_id = {});
Error StatementClosedError();

// Fixed causes of the 403, 408 and 503 answers.
CVQL_FIXED_ERROR(ErrAuthentication, "error while authenticating with server")
CVQL_FIXED_ERROR(ErrDeadlineExceeded, "deadline exceeded")
CVQL_FIXED_ERROR(ErrServiceUnavailable, "service temporarily unavailable")

// The driver has no transactions.
const Error& ErrFeatureNotSupported();

// "<message>: <cause text>" with the fixed cause attached; the service's
// message is taken as plain text.
Error CausedBy(std::string_view service_message, const Error& fixed_cause);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_ERRORS_H_
