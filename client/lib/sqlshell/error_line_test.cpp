#include "client/lib/sqlshell/error_line.h"

#include <gtest/gtest.h>

#include "driver/errors.h"

namespace cvql::sqlshell {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(ErrorLine, ReadableAndNeverEmpty) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"message kept", Error("syntax error at or near \"selec\""), "syntax error at or near \"selec\""},
      {"invalid bytes replaced", driver::SQLError("42601", "bad \xFF name"),
       std::string("bad ") + kFffd + " name"},
      {"no message, SQL state", driver::SQLError("42601", ""),
       "statement failed with SQL state 42601 and no message"},
      {"white space only", driver::SQLError("XX000", " \n"),
       "statement failed with SQL state XX000 and no message"},
      {"no message at all", Error(""), "error without a message"},
      {"wrapped message-less error", Error("", driver::SQLError("", "")), "error without a message"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorLine(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace cvql::sqlshell
