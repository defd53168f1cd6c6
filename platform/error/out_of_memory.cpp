/*
 * Turns the exception being handled into an Error with OutOfMemoryDetail by rethrowing it and
 * matching its type; any other exception gives nullopt.
 */
#include "platform/error/out_of_memory.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace cvql {

Error OutOfMemory(std::string_view doing) {
  std::string text = "out of memory";
  if (!doing.empty()) {
    text += ' ';
    text += doing;
  }
  return Error::WithDetail(OutOfMemoryDetail{}, std::move(text));
}

std::optional<Error> OutOfMemoryOfCurrent(std::string_view doing) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return OutOfMemory(doing);
  } catch (const std::length_error&) {
    return OutOfMemory(doing);
  } catch (const std::system_error& e) {
    // Only the try-again code that std::thread throws when no thread can start counts; any other
    // system error is left to the caller.
    if (e.code() != std::errc::resource_unavailable_try_again) return std::nullopt;
    return Error::WithDetail(OutOfMemoryDetail{},
                             OutOfMemory(doing).message() + ": could not start a thread");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace cvql
