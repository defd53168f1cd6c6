/*
 * Tests the control-plane client against an in-process fake service. It covers the order of
 * client-wide and per-call editors, a refusing editor, version decoding through both the
 * control-plane and data-plane clients, the empty parsed answer, an address that does not parse,
 * path-segment escaping and poll-query encoding.
 */
#include "driver/apiv2/client.h"

#include <gtest/gtest.h>

#include "driver/dpapiv2/client.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::apiv2 {
namespace {

TEST(ClientTest, EditorsRunInOrderAndAnErrorStopsTheRequest) {
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  fakeservice::Server server;
  // Registered at "/v2/version" because the client is built with base "/v2" and appends "version"
  // below it.
  server.Handle("GET", "/v2/version", [](const fakeservice::Request&) {
    return fakeservice::Response::Json(200, R"({"major":2,"minor":1,"patch":3})");
  });
  ASSERT_TRUE(server.Start());
  std::string order;
  auto editor = [&order](std::string mark) {
    return [&order, mark](const Context&, http::Request& req) -> Status {
      order += mark;
      req.header.Add("X-Order", mark);
      return {};
    };
  };
  auto client = NewClientWithResponses(server.BaseUrl() + "/v2",
                                       {WithRequestEditorFn(editor("a")), WithRequestEditorFn(editor("b"))});
  ASSERT_TRUE(client);
  auto v = (*client)->GetVersionWithResponse(Context::Background(), {editor("c")});
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->JSON200);
  EXPECT_EQ(v->JSON200->Patch, 3);
  EXPECT_EQ(v->StatusCode(), 200);
  EXPECT_EQ(v->Status(), "200 OK");
  // The client-wide editors "a" and "b" run in their option order, then the per-call "c".
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(server.Requests().back().headers.GetAll("X-Order"), (std::vector<std::string>{"a", "b", "c"}));

  RequestEditorFn refuse = [](const Context&, http::Request&) -> Status { return Unexpected(Error("no")); };
  auto refused = (*client)->GetVersionWithResponse(Context::Background(), {refuse});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no");
  // Still one request: the refusing editor stopped the second request before it was sent.
  EXPECT_EQ(server.Requests().size(), 1u);

  // The data-plane twin decodes the same way.
  auto dp = dpapiv2::NewClientWithResponses(server.BaseUrl() + "/v2/");
  ASSERT_TRUE(dp);
  auto dv = (*dp)->GetVersionWithResponse(Context::Background());
  ASSERT_TRUE(dv);
  ASSERT_TRUE(dv->JSON200);
  EXPECT_EQ(dv->JSON200->Major, 2);

  ParsedResponse none;
  EXPECT_EQ(none.Status(), "");
  EXPECT_EQ(none.StatusCode(), 0);
  // Construction succeeds because the address is parsed only when sending, so the call is what
  // fails.
  EXPECT_FALSE(NewClientWithResponses("http://[::1")->get()->GetVersionWithResponse(Context::Background()));
}

TEST(ClientTest, PathSegmentsAndPollQueries) {
  const std::pair<const char*, const char*> segments[] = {
      {"a/b c", "a%2Fb%20c"}, {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {"x?y#z", "x%3Fy%23z"}};
  for (const auto& [in, out] : segments) EXPECT_EQ(EscapePathSegment(in), out) << in;
  // Keys come out sorted, not in the order they were added. The space in "s 1" is encoded as "+",
  // and a partition of 0 is kept.
  EXPECT_EQ(StatementStatusQuery({"s 1", 0, "UTC"}).Encode(), "partitionID=0&sessionID=s+1&timezone=UTC");
  // An unset session leaves its key out entirely.
  EXPECT_EQ(StatementStatusQuery({std::nullopt, 3, "UTC"}).Encode(), "partitionID=3&timezone=UTC");
}

}  // namespace
}  // namespace cvql::apiv2
