// Multipart form-data bodies built in memory. Included by http.h.
//
//   http::MultipartWriter w;
//   CVQL_RETURN_IF_ERROR(w.CreatePart({{"Content-Disposition", "form-data; name=\"request\";"},
//                                      {"Content-Type", "application/json"}},
//                                     json_text));
//   CVQL_RETURN_IF_ERROR(w.CreateFormFile("attachments", "@a.csv", bytes));
//   std::string body = w.Finish();
//   request.header.Set("Content-Type", w.FormDataContentType());
//
// Layout (byte-exact): "--B\r\n" before the first part, "\r\n--B\r\n" before
// each further part, each header as "Key: value\r\n" in the order given,
// "\r\n", the content; Finish() adds "\r\n--B--\r\n".
#ifndef CVQL_PLATFORM_HTTP_MULTIPART_H_
#define CVQL_PLATFORM_HTTP_MULTIPART_H_

#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace cvql::http {

class MultipartWriter {
 public:
  // A fresh random boundary (60 hexadecimal digits).
  MultipartWriter();

  const std::string& Boundary() const { return boundary_; }
  // Only before the first part; 1 to 70 characters of the boundary alphabet.
  Status SetBoundary(std::string boundary);
  // "multipart/form-data; boundary=<boundary>" (quoted when needed).
  std::string FormDataContentType() const;

  // A part with exactly these headers, in this order. A header name or
  // value holding CR or LF is refused (it would break the body).
  Status CreatePart(const std::vector<std::pair<std::string, std::string>>& headers,
                    std::string_view content);
  // form-data; name="<name>" (text field).
  Status CreateFormField(std::string_view name, std::string_view content);
  // form-data; name="<field>"; filename="<file>" with Content-Type
  // application/octet-stream. Backslashes and double quotes in the names
  // are escaped with a backslash.
  Status CreateFormFile(std::string_view field, std::string_view filename, std::string_view content);
  // Same, content read from `in` to its end; a read failure is an error and
  // leaves the body without the part.
  Status CreateFormFileFrom(std::string_view field, std::string_view filename, std::istream& in);

  // Closes the body and gives it; the writer is spent afterwards.
  std::string Finish();

 private:
  Status BeginPart(const std::vector<std::pair<std::string, std::string>>& headers, std::string& out) const;
  std::string boundary_;
  std::string body_;
  bool any_part_ = false;
};

// `"` and `\` escaped with a backslash, for quoted header parameters.
std::string EscapeQuotes(std::string_view s);

}  // namespace cvql::http

#endif  // CVQL_PLATFORM_HTTP_MULTIPART_H_
