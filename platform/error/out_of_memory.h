// Errors that a failed allocation or a thread that could not start became.
// A statement that runs out of memory ends with one of these, and the shell
// goes on with the next, instead of the program ending on an uncaught
// std::bad_alloc:
//
//   try {
//     content.append(chunk);
//   } catch (...) {
//     if (auto oom = OutOfMemoryOfCurrent("reading the attachment")) return Unexpected(*oom);
//     throw;
//   }
//   if (IsOutOfMemory(err)) ...
#ifndef CVQL_PLATFORM_ERROR_OUT_OF_MEMORY_H_
#define CVQL_PLATFORM_ERROR_OUT_OF_MEMORY_H_

#include <optional>
#include <string_view>
#include <utility>

#include "platform/error/error.h"

namespace cvql {

struct OutOfMemoryDetail {};

// "out of memory", then a space and `doing` when it is not empty.
Error OutOfMemory(std::string_view doing);

inline bool IsOutOfMemory(const Error& err) { return As<OutOfMemoryDetail>(err) != nullptr; }

// Only inside a catch handler: the error that the exception being handled
// stands for when it is a failed allocation (std::bad_alloc, or
// std::length_error for a size past what can be had) or a thread that could
// not start (std::system_error of EAGAIN, which std::thread throws then);
// nullopt for any other exception.
std::optional<Error> OutOfMemoryOfCurrent(std::string_view doing);

// Runs `fn`, which gives a Result or a Status; memory that runs out inside
// it becomes its error, made once what `fn` held has gone.
template <typename Fn>
auto CatchOutOfMemory(std::string_view doing, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    auto out_of_memory = OutOfMemoryOfCurrent(doing);
    if (!out_of_memory) throw;
    return Unexpected(std::move(*out_of_memory));
  }
}

}  // namespace cvql

#endif  // CVQL_PLATFORM_ERROR_OUT_OF_MEMORY_H_
