// Internal: the mapping of decoded answers to results and error kinds,
// shared by the control-plane and data-plane polls and the download.
#ifndef CVQL_DRIVER_ANSWERS_H_
#define CVQL_DRIVER_ANSWERS_H_

#include <optional>
#include <string>

#include <fmt/format.h>

#include "driver/apiv2/records.h"
#include "driver/errors.h"

namespace cvql::driver {

// The service's message, or which status came back when it sent none.
template <class R>
std::string AnswerMessage(const R& a, const std::string& message) {
  if (!message.empty()) return message;
  std::string status = a.Status();
  if (status.empty()) status = std::to_string(a.StatusCode());
  return fmt::format("the service answered {} without a message", status);
}

// The error of a decoded 400, 403, 404, 408, 500 or 503 answer, if any.
template <class R>
std::optional<Error> ErrorOfAnswer(const R& a) {
  if (a.JSON400) return InterfaceError(AnswerMessage(a, a.JSON400->Message));
  if (a.JSON403) return CausedBy(AnswerMessage(a, a.JSON403->Message), ErrAuthentication());
  if (a.JSON404) return InterfaceError(AnswerMessage(a, a.JSON404->Message));
  if (a.JSON408) return CausedBy(AnswerMessage(a, a.JSON408->Message), ErrDeadlineExceeded());
  if (a.JSON500) return ServerError(AnswerMessage(a, a.JSON500->Message));
  if (a.JSON503) return CausedBy(AnswerMessage(a, a.JSON503->Message), ErrServiceUnavailable());
  return std::nullopt;
}

// A failed statement's text: the service's message, or its SQL state when
// it sent no message.
inline std::string StatementFailureText(const std::string& sql_state, std::string message) {
  if (!message.empty()) return message;
  if (sql_state.empty()) return "the statement failed without a SQL state or a message";
  return fmt::format("the statement failed with SQL state {} and no message", sql_state);
}

// A 200 answer: the page, or the statement's failure.
inline Result<apiv2::ResultSet> FromJSON200(apiv2::ResultSet rs) {
  if (rs.SqlState != "00000") {
    return Unexpected(
        SQLError(rs.SqlState, StatementFailureText(rs.SqlState, rs.Message.value_or("")), rs.StatementID));
  }
  return rs;
}

inline Error UnexpectedStatus(int status) {
  return InterfaceError(fmt::format("unexpected response from server. status code: {}", status));
}

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_ANSWERS_H_
