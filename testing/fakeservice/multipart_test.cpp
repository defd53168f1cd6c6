/*
 * Tests ParseMultipart against tables of well-formed and malformed bodies, and checks that a part
 * keeps its raw bytes and headers. It also parses a real upload that libcurl sends to a live
 * Server, and checks ParseQuery and PercentDecode. Each want tuple in GoodBodies lists a part's
 * name, optional filename and content, in body order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fakeservice/fakeservice.h"
#include "testing/fakeservice/test_client.h"

namespace cvql::fakeservice {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

TEST(ParseMultipartTest, GoodBodies) {
  struct Case {
    std::string label;
    std::string content_type;
    std::string body;
    std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> want;
  };
  // The length is given because the bytes hold a NUL, which would otherwise end the literal. They
  // also hold a CRLF followed by "--XyZ-", which must stay content because neither "--" nor a line
  // break follows the boundary.
  const std::string binary("a\r\n--XyZ-not-a-boundary\0\xff\r\n", 27);
  // The cases cover a content type matched without regard to case, a quoted boundary after another
  // parameter, and a preamble before the first delimiter. They also cover a part whose blank line
  // is followed directly by the closing delimiter, giving empty content.
  std::vector<Case> cases = {
      {"two parts, one a file",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"request\"\r\nContent-Type: "
       "application/json\r\n\r\n{\"a\":1}\r\n--XyZ\r\nContent-Disposition: form-data; "
       "name=\"file\"; filename=\"data.csv\"\r\n\r\nx,y\r\n1,2\r\n--XyZ--\r\n",
       {{"request", std::nullopt, "{\"a\":1}"}, {"file", "data.csv", "x,y\r\n1,2"}}},
      {"preamble, quoted boundary, escaped quote in a name",
       "Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\"",
       "ignored preamble\r\n--XyZ\r\ncontent-disposition: form-data; name=\"a\\\"b\"\r\n\r\n"
       "v\r\n--XyZ--",
       {{"a\"b", std::nullopt, "v"}}},
      {"binary content holding CRLF, NUL and a boundary-like line",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"b.bin\"\r\n\r\n" + binary +
           "\r\n--XyZ--\r\n",
       {{"bin", "b.bin", binary}}},
      {"empty content",
       std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--\r\n",
       {{"e", std::nullopt, ""}}},
      {"no parts at all", std::string(kType), "--XyZ--\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto parts = ParseMultipart(c.content_type, c.body);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*parts)[i].name, std::get<0>(c.want[i]));
      // filename is compared as an optional, so a part without one must give nullopt rather than
      // "".
      EXPECT_EQ((*parts)[i].filename, std::get<1>(c.want[i]));
      EXPECT_EQ((*parts)[i].content, std::get<2>(c.want[i]));
    }
  }
}

TEST(ParseMultipartTest, KeepsHeadersAndRawBytes) {
  std::string raw =
      "Content-Disposition: form-data; name=\"request\"\r\nContent-Type: "
      "application/json\r\nX-Extra: 1\r\n\r\n{}";
  auto parts = ParseMultipart(kType, "--XyZ\r\n" + raw + "\r\n--XyZ--\r\n");
  ASSERT_TRUE(parts.has_value()) << parts.error().message();
  ASSERT_EQ(parts->size(), 1u);
  // raw keeps the part's header block and content, without the CRLF that belongs to the closing
  // delimiter.
  EXPECT_EQ((*parts)[0].raw, raw);
  EXPECT_EQ((*parts)[0].content_type, "application/json");
  EXPECT_EQ((*parts)[0].headers.Value("x-extra"), "1");
}

TEST(ParseMultipartTest, MalformedBodiesGiveClearErrors) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string want;
  };
  // Each case is matched on a fragment of its error message. A missing blank line before the
  // delimiter shows up as no end of headers, because the part then ends at that delimiter.
  std::vector<Case> cases = {
      {"application/json", "{}", "is not multipart/form-data"},
      {"multipart/form-data", "--XyZ--", "has no boundary"},
      {"multipart/form-data; boundary=\"XyZ", "--XyZ--", "unterminated quoted parameter"},
      {std::string(kType), "nothing here", "no boundary delimiter"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ncut off",
       "part 0 has no closing delimiter"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n--XyZ--",
       "part 0 has no end of headers"},
      {std::string(kType), "--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--",
       "part 0 has no Content-Disposition"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data\r\n\r\nv\r\n--XyZ--",
       "part 0 has no name"},
      {std::string(kType), "--XyZ\r\nbad header line\r\n\r\nv\r\n--XyZ--", "bad header line"},
      {std::string(kType), "--XyZjunk\r\n", "no boundary delimiter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " | " + c.body);
    auto parts = ParseMultipart(c.content_type, c.body);
    ASSERT_FALSE(parts.has_value());
    EXPECT_THAT(parts.error().message(), HasSubstr(c.want));
  }
}

TEST(ParseMultipartTest, ReadsWhatLibcurlSends) {
  Server server;
  std::vector<MultipartPart> got;
  server.Handle("POST", "/upload", [&](const Request& r) {
    auto parts = ParseMultipart(r);
    // A parse failure comes back as a 400 carrying the message, which the status check below
    // prints as the body.
    if (!parts) return Response::Text(400, parts.error().message());
    got = *parts;
    return Response::Empty(204);
  });
  ASSERT_TRUE(server.Start().has_value());
  std::string bytes;
  // Every byte value, then "\r\n--", so the file's content ends with what looks like the start of
  // a delimiter yet must come back byte for byte.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\r\n--";
  auto res = testing::PostForm(server.BaseUrl() + "/upload",
                               {{"request", R"({"statement":"LIST;"})", "", "application/json"},
                                {"attachment", bytes, "all bytes.bin", ""}});
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 204) << res.body;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "request");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].content, R"({"statement":"LIST;"})");
  EXPECT_EQ(got[1].filename, "all bytes.bin");
  EXPECT_EQ(got[1].content, bytes);
}

TEST(DecodeTest, QueryAndPercentDecoding) {
  // Expected: '+' becomes a space, escapes decode in either hex case, and the empty pair between
  // "&&" is dropped. A key with no '=' gets an empty value, and repeated keys stay in order.
  auto q = ParseQuery("a=1&b=x+y&c=%2F%3d&&flag&a=2");
  ASSERT_TRUE(q.has_value());
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", "x y"}, {"c", "/="}, {"flag", ""}, {"a", "2"}};
  EXPECT_EQ(*q, want);
  // PercentDecode alone leaves '+' untouched; escapes that are truncated or not hex make it fail.
  EXPECT_EQ(PercentDecode("a+b%20c").value(), "a+b c");
  for (std::string_view bad : {"%", "%4", "%zz", "ok%g1"}) {
    EXPECT_FALSE(PercentDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace cvql::fakeservice
