// An error after which the interactive session cannot go on (a failed token
// refresh). It keeps the text of the error it wraps; callers find it along
// any error chain. It sits here, below both the login that raises it and the
// shell that ends on it.
#ifndef CVQL_PLATFORM_ERROR_FATAL_ERROR_H_
#define CVQL_PLATFORM_ERROR_FATAL_ERROR_H_

#include "platform/error/error.h"

namespace cvql {

struct FatalError {};

inline Error MakeFatalError(Error err) {
  std::string text = err.message();
  return Error::WithDetail(FatalError{}, std::move(text), std::move(err));
}

inline bool HoldsFatalError(const Error& err) { return As<FatalError>(err) != nullptr; }

}  // namespace cvql

#endif  // CVQL_PLATFORM_ERROR_FATAL_ERROR_H_
