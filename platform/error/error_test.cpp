/*
 * Checks that wrapping keeps each cause's text, identity and typed detail reachable from the
 * outermost error, and that the return macros pass an error up unchanged through a Result and then
 * a Status.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace cvql {
namespace {

// Two fixed errors with equal text, so Is must tell them apart by identity alone.
CVQL_FIXED_ERROR(ErrTestAuth, "authentication failed")
CVQL_FIXED_ERROR(ErrTestOther, "authentication failed")

struct SqlFailure {
  std::string state;
};
struct OtherKind {};

TEST(Error, WrapChainKeepsTextKindsAndCauses) {
  Error leaf = Error::WithDetail(SqlFailure{"42000"}, "bad statement", Wrap(ErrTestAuth(), "forbidden"));
  Error mid = Wrap(leaf, "error reading rows");
  Error top = Wrapf(mid, "statement {}", 7);

  EXPECT_EQ(top.message(), "statement 7: error reading rows: bad statement");
  EXPECT_TRUE(Is(top, ErrTestAuth()));
  EXPECT_TRUE(Is(top, leaf));
  // Same text is not the same error.
  EXPECT_FALSE(Is(top, ErrTestOther()));
  const SqlFailure* kind = As<SqlFailure>(top);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->state, "42000");
  EXPECT_EQ(As<OtherKind>(top), nullptr);
}

TEST(Error, ReturnMacrosPropagate) {
  auto fails = []() -> Result<int> { return Unexpected(Errorf("no {}", "luck")); };
  auto chain = [&]() -> Result<int> {
    // fails() always errs, so v + 1 never runs and its error leaves chain() unchanged.
    CVQL_ASSIGN_OR_RETURN(int v, fails());
    return v + 1;
  };
  auto status = [&]() -> Status {
    CVQL_RETURN_IF_ERROR(chain());
    return {};
  };
  Status s = status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no luck");
}

}  // namespace
}  // namespace cvql
