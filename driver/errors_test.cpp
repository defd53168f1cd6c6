/*
 * Checks the text each error kind shows, that As<Kind> tells the kinds apart, and that Is finds an
 * attached cause even through wrapping.
 */
#include "driver/errors.h"

#include <gtest/gtest.h>

#include "platform/context/context.h"

namespace cvql::driver {
namespace {

TEST(ErrorsTest, LabelKindsShowTheirCauseOrClosedConnection) {
  const Error cause("dial tcp: refused");
  struct Case {
    Error err;
    std::string text;
  };
  // A label with a cause shows the cause's text, and an empty interface label without a cause
  // falls back to "connection is closed".
  const Case cases[] = {
      {InterfaceError("unable to send request to server", cause), "dial tcp: refused"},
      {InterfaceError("", cause), "connection is closed"},
      {InterfaceError(""), "connection is closed"},
      {InterfaceError("bad request"), "bad request"},
      {ClientError("error building request", cause), "dial tcp: refused"},
      {ClientError("no api token provided"), "no api token provided"},
      {ServerError(""), ""},
      {SQLError("42000", ""), ""},
      {StatementClosedError(), "statement is closed"},
      {ErrFeatureNotSupported(), "feature is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.text);

  // The kind keeps its own label even though message() shows the cause.
  Error e = InterfaceError("unable to send request to server", cause);
  ASSERT_NE(As<ErrInterfaceError>(e), nullptr);
  EXPECT_EQ(As<ErrInterfaceError>(e)->message, "unable to send request to server");
  EXPECT_TRUE(Is(e, cause));
  EXPECT_EQ(As<ErrClientError>(e), nullptr);
  // ErrFeatureNotSupported is built as a client error.
  EXPECT_NE(As<ErrClientError>(ErrFeatureNotSupported()), nullptr);
}

TEST(ErrorsTest, FixedCausesStayAttachedAndMessagesStayLiteral) {
  // The percent sign must come out unchanged, because the service's text is never used as a format
  // string.
  Error e = CausedBy("quota %d reached", ErrServiceUnavailable());
  EXPECT_EQ(e.message(), "quota %d reached: service temporarily unavailable");
  EXPECT_TRUE(Is(e, ErrServiceUnavailable()));
  EXPECT_FALSE(Is(e, ErrAuthentication()));
  // The fixed cause is still found two wrappings deep.
  Error wrapped = InterfaceError("unable to send request to server", CausedBy("m", ErrAuthentication()));
  EXPECT_TRUE(Is(wrapped, ErrAuthentication()));
  // The driver's deadline cause and the context's own deadline error are different errors with
  // different texts.
  EXPECT_NE(ErrDeadlineExceeded().message(), cvql::ErrDeadlineExceeded().message());
}

}  // namespace
}  // namespace cvql::driver
