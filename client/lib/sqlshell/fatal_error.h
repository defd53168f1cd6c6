// An error that must end the shell (a failed token refresh). It keeps the
// text of the error it wraps; callers find it along any error chain.
#ifndef CVQL_CLIENT_LIB_SQLSHELL_FATAL_ERROR_H_
#define CVQL_CLIENT_LIB_SQLSHELL_FATAL_ERROR_H_

#include "platform/error/error.h"

namespace cvql::sqlshell {

struct FatalError {};

inline Error MakeFatalError(Error err) {
  std::string text = err.message();
  return Error::WithDetail(FatalError{}, std::move(text), std::move(err));
}

inline bool HoldsFatalError(const Error& err) { return As<FatalError>(err) != nullptr; }

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_FATAL_ERROR_H_
