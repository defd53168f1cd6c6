/*
 * Raises each kind of exception inside a catch, converts it with OutOfMemoryOfCurrent, and checks
 * which ones become errors, their text, and that the detail survives a wrap.
 */
#include "platform/error/out_of_memory.h"

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace cvql {
namespace {

// Which exceptions stand for memory or threads that could not be had: only
// those become errors; any other is left to go on.
TEST(OutOfMemory, OnlyFailedAllocationsAndThreadStartsBecomeErrors) {
  // text is the expected message, or nullopt where the exception must stay unconverted.
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::optional<std::string> text;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory reading the answer"},
      {"a size past any", [] { std::string().reserve(std::string().max_size() + 1); },
       "out of memory reading the answer"},
      {"thread start",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "out of memory reading the answer: could not start a thread"},
      {"other system error",
       [] { throw std::system_error(std::make_error_code(std::errc::connection_refused)); }, std::nullopt},
      {"runtime error", [] { throw std::runtime_error("no"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Error> got;
    try {
      c.raise();
      FAIL() << "nothing thrown";
    } catch (...) {
      got = OutOfMemoryOfCurrent("reading the answer");
    }
    // Both have a value or neither, so a wrongly kept or dropped exception fails before any text
    // is compared.
    ASSERT_EQ(got.has_value(), c.text.has_value());
    if (!got) continue;
    EXPECT_EQ(got->message(), *c.text);
    // IsOutOfMemory searches the chain, so the detail is still found below the "statement" link.
    EXPECT_TRUE(IsOutOfMemory(Wrap(*got, "statement")));
  }
  EXPECT_EQ(OutOfMemory("").message(), "out of memory");
  // Matching text alone is not enough: only the detail marks an error as out of memory.
  EXPECT_FALSE(IsOutOfMemory(Error("out of memory")));
}

}  // namespace
}  // namespace cvql
