/*
 * Checks each coded value's message and the code on its inner ErrCorvane, then the matching rules:
 * values match by identity even through Wrap, while any ErrCorvane matches any other whatever its
 * code.
 */
#include "common/errors/errors.h"

#include <gtest/gtest.h>

namespace cvql::errors {
namespace {

TEST(CodedErrors, MessagesAndCodes) {
  struct Case {
    const ::cvql::Error& err;
    const char* message;
    const char* code;
  } cases[] = {
      {ErrNotFound(), "", "NotFound"},
      {ErrInvalid(), "", "Invalid"},
      {ErrInternal(), "internal error", "InternalError"},
      {ErrUnauthorized(), "unauthorized", "Unauthorized"},
      {ErrDuplicate(), "", "Duplicate"},
      {ErrNotComplete(), "not complete", "Unavailable"},
      {ErrRetryable(), "retryable error", ""},
      {ErrServerBusy(), "server busy", "ServerBusy"},
      {ErrConflict(), "", "Conflict"},
      {ErrAbort(), "", "Abort"},
      {ErrUnknown(), "", "Unknown"},
      {ErrUnavailable(), "unavailable", "Unavailable"},
      {ErrRequestDeadlineExceeded(), "request deadline exceeded", "DeadlineExceeded"},
      {ErrCanceled(), "context canceled", "Canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.err.message(), c.message);
    // The outer error carries the message; the code sits one link down, on the unwrapped inner
    // error's detail.
    auto inner = c.err.Unwrap();
    ASSERT_TRUE(inner.has_value());
    const auto* coded = inner->DetailAs<ErrCorvane>();
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code(), c.code);
    EXPECT_EQ(coded->Error(), "");
  }
}

TEST(CodedErrors, MatchingRules) {
  // Values match by identity, also through wrapping.
  ::cvql::Error wrapped = Wrap(ErrServerBusy(), "calling");
  EXPECT_TRUE(Is(wrapped, ErrServerBusy()));
  // ErrUnavailable is another value, so identity matching fails although both carry an ErrCorvane.
  EXPECT_FALSE(Is(wrapped, ErrUnavailable()));
  // Two values with one code are still distinct.
  EXPECT_FALSE(Is(ErrNotComplete(), ErrUnavailable()));
  // Any ErrCorvane matches any ErrCorvane, whatever the code.
  EXPECT_TRUE(ErrCorvane("Conflict").Is(NewErrCorvane("NotFound")));
  // The detail is found two links down: through the Wrap layer, then the coded value's inner
  // error.
  EXPECT_TRUE(ErrCorvane::Is(wrapped));
  EXPECT_FALSE(ErrCorvane::Is(::cvql::Error("plain")));
  EXPECT_EQ(ErrCorvane("A"), ErrCorvane("A"));
  // Equality compares the codes through the defaulted operator.
  EXPECT_NE(ErrCorvane("A"), ErrCorvane("B"));
}

}  // namespace
}  // namespace cvql::errors
