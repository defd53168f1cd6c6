#include "driver/errors.h"

namespace cvql::driver {
namespace {

// Shared text rule of the interface and client kinds.
std::string LabelText(const std::string& message, const std::optional<Error>& cause) {
  if (message.empty()) return "connection is closed";
  if (cause) return cause->message();
  return message;
}

}  // namespace

Error InterfaceError(std::string message, std::optional<Error> cause) {
  std::string text = LabelText(message, cause);
  return Error::WithDetail(ErrInterfaceError{std::move(message)}, std::move(text), std::move(cause));
}

Error ClientError(std::string message, std::optional<Error> cause) {
  std::string text = LabelText(message, cause);
  return Error::WithDetail(ErrClientError{std::move(message)}, std::move(text), std::move(cause));
}

Error ServerError(std::string message) {
  std::string text = message;
  return Error::WithDetail(ErrServerError{std::move(message)}, std::move(text));
}

Error SQLError(std::string sql_code, std::string message, apiv2::Uuid statement_id) {
  std::string text = message;
  return Error::WithDetail(ErrSQLError{std::move(sql_code), std::move(message), statement_id},
                           std::move(text));
}

Error StatementClosedError() { return Error::WithDetail(ErrStatementClosed{}, "statement is closed"); }

CVQL_FIXED_ERROR(ErrFeatureNotSupportedValue, ClientError("feature is not supported"))

const Error& ErrFeatureNotSupported() { return ErrFeatureNotSupportedValue(); }

Error CausedBy(std::string_view service_message, const Error& fixed_cause) {
  std::string text(service_message);
  text.append(": ").append(fixed_cause.message());
  return Error(std::move(text), fixed_cause);
}

}  // namespace cvql::driver
