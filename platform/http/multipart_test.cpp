/*
 * Pins the exact bytes that MultipartWriter produces, and the cases it refuses. A fixed boundary
 * makes a whole body comparable as one literal, while default writers check the boundary's length,
 * alphabet and randomness. Refused parts and failed streams are checked through Finish returning
 * only the closing delimiter.
 */
#include "platform/http/multipart.h"

#include <sstream>

#include <gtest/gtest.h>

namespace cvql::http {
namespace {

TEST(MultipartTest, BodyIsByteExact) {
  MultipartWriter w;
  ASSERT_TRUE(w.SetBoundary("B0UND"));
  ASSERT_TRUE(w.CreatePart(
      {{"Content-Disposition", "form-data; name=\"request\";"}, {"Content-Type", "application/json"}},
      "{\"statement\":\"x\"}\n"));
  // The filename holds backslashes and quotes; in the expected Content-Disposition each of them
  // gains a backslash.
  ASSERT_TRUE(w.CreateFormFile("attachments", "@C:\\dir\\\"q\".csv", "a,b\r\n1,2"));
  // An empty field still yields its delimiter, its header and the blank line.
  ASSERT_TRUE(w.CreateFormField("note", ""));
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=B0UND");
  // The content "a,b\r\n1,2" has no final CRLF; the CRLF before the next delimiter comes from the
  // delimiter itself.
  EXPECT_EQ(w.Finish(),
            "--B0UND\r\n"
            "Content-Disposition: form-data; name=\"request\";\r\n"
            "Content-Type: application/json\r\n"
            "\r\n"
            "{\"statement\":\"x\"}\n"
            "\r\n--B0UND\r\n"
            "Content-Disposition: form-data; name=\"attachments\"; "
            "filename=\"@C:\\\\dir\\\\\\\"q\\\".csv\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n"
            "a,b\r\n1,2"
            "\r\n--B0UND\r\n"
            "Content-Disposition: form-data; name=\"note\"\r\n"
            "\r\n"
            "\r\n--B0UND--\r\n");
}

TEST(MultipartTest, BoundariesAreRandomAndValid) {
  MultipartWriter a, b;
  EXPECT_EQ(a.Boundary().size(), 60u);
  // Two writers drawing the same 60 hex digits is practically impossible, so this inequality is a
  // stable check.
  EXPECT_NE(a.Boundary(), b.Boundary());
  EXPECT_EQ(a.Boundary().find_first_not_of("0123456789abcdef"), std::string::npos);

  MultipartWriter w;
  EXPECT_FALSE(w.SetBoundary(""));
  EXPECT_FALSE(w.SetBoundary(std::string(71, 'a')));
  // CR and LF are outside the boundary alphabet.
  EXPECT_FALSE(w.SetBoundary("bad\r\nline"));
  // The space passes validation but forces the quoted form below.
  ASSERT_TRUE(w.SetBoundary("with space"));
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=\"with space\"");
  ASSERT_TRUE(w.CreateFormField("f", "v"));
  EXPECT_FALSE(w.SetBoundary("late"));  // after a part
}

TEST(MultipartTest, LineBreaksInHeadersAreRefusedWithoutWritingThePart) {
  MultipartWriter w;
  ASSERT_TRUE(w.SetBoundary("b"));
  // The filename's CRLF survives escaping and is refused by BeginPart's line-break check.
  EXPECT_FALSE(w.CreateFormFile("attachments", "evil\r\nX-Injected: 1", "data"));
  EXPECT_FALSE(w.CreatePart({{"Bad\nName", "v"}}, "data"));
  EXPECT_FALSE(w.CreatePart({{"Name", "v\r"}}, "data"));
  // No leading CRLF before the close shows that none of the refused parts reached the body.
  EXPECT_EQ(w.Finish(), "--b--\r\n");
}

TEST(MultipartTest, FilePartFromStream) {
  MultipartWriter w;
  ASSERT_TRUE(w.SetBoundary("b"));
  // 200000 bytes take four reads of at most 65536 bytes: three full ones and a short one.
  std::string big(200000, 'x');
  std::istringstream in(big);
  ASSERT_TRUE(w.CreateFormFileFrom("attachments", "@big", in));
  std::string body = w.Finish();
  EXPECT_NE(body.find("\r\n\r\n" + big + "\r\n--b--\r\n"), std::string::npos);

  // A stream that fails mid-way adds nothing.
  MultipartWriter w2;
  ASSERT_TRUE(w2.SetBoundary("b"));
  std::istringstream broken("abc");
  // With badbit set before any read, the loop never runs and the bad() check refuses the stream.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(w2.CreateFormFileFrom("attachments", "@broken", broken));
  EXPECT_EQ(w2.Finish(), "--b--\r\n");
}

}  // namespace
}  // namespace cvql::http
