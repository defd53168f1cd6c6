// A file read as a stream, for attachments that the driver reads while it
// builds a request:
//
//   auto in = file::InputStream::Open(path, ctx, file::kAttachmentLimit);
//   ... read *in ...
//   if (auto err = file::StreamError(*in)) ...   // why it stopped
//
// The open never waits: a named pipe is opened without blocking, and its
// reads wait for data only until `ctx` ends. A regular file, a character
// device or a pipe is read, up to the limit; a folder, socket or block
// device gives its refusal at the first read.
#ifndef CVQL_PLATFORM_FILE_STREAM_H_
#define CVQL_PLATFORM_FILE_STREAM_H_

#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::file {

class InputStream : public std::istream {
 public:
  // Fails only when the path cannot be opened ("open <path>: <cause>").
  static Result<std::shared_ptr<InputStream>> Open(const std::string& path, const Context& ctx, size_t limit);
  ~InputStream() override;

  // Why the reads stopped before the end, if they did.
  std::optional<Error> error() const;
  void Close();

 private:
  class Buffer;
  explicit InputStream(std::unique_ptr<Buffer> buffer);
  std::unique_ptr<Buffer> buffer_;
};

// The error of a stream made by InputStream::Open; none for other streams.
std::optional<Error> StreamError(const std::istream& stream);

}  // namespace cvql::file

#endif  // CVQL_PLATFORM_FILE_STREAM_H_
