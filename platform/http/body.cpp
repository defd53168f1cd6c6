/*
 * Buffers an HTTP answer body read from a BodySource so that ReadLine and Read can be mixed.
 * ReadLine pulls 64 KiB chunks into buffered_ through Fill and leaves any bytes after the line
 * there. Read and ReadAll hand out those buffered bytes first, then read the source directly. eof_
 * records that the source returned zero, and a null source_ marks a closed body, whose reads fail
 * with ErrBodyClosed.
 */
#include <cstring>

#include "platform/error/out_of_memory.h"
#include "platform/http/http.h"

namespace cvql::http {
namespace {

class StringSource : public BodySource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // pos_ never exceeds the data size, so the subtraction cannot wrap; at the end n is 0, which
    // callers take as end of input.
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string data_;
  size_t pos_ = 0;
};

constexpr size_t kChunk = 64 * 1024;

}  // namespace

CVQL_FIXED_ERROR(ErrLineTooLongValue, "http: line too long")
CVQL_FIXED_ERROR(ErrBodyClosedValue, "http: read on closed response body")
const Error& ErrLineTooLong() { return ErrLineTooLongValue(); }
const Error& ErrBodyClosed() { return ErrBodyClosedValue(); }

Body Body::FromString(std::string data) { return Body(std::make_unique<StringSource>(std::move(data))); }

Body& Body::operator=(Body&& o) noexcept {
  if (this != &o) {
    // The target's own source is closed before it takes the other's; the moved-from body keeps a
    // null source, so its reads fail as closed.
    Close();
    source_ = std::move(o.source_);
    buffered_ = std::move(o.buffered_);
    pos_ = o.pos_;
    eof_ = o.eof_;
    o.pos_ = 0;
    o.eof_ = false;
  }
  return *this;
}

Body::~Body() { Close(); }

void Body::Close() {
  if (source_ != nullptr) {
    source_->Close();
    source_.reset();
  }
  buffered_.clear();
  pos_ = 0;
}

Result<size_t> Body::Read(std::span<char> buf) {
  if (source_ == nullptr) return Unexpected(ErrBodyClosed());
  if (pos_ < buffered_.size()) {
    size_t n = std::min(buf.size(), buffered_.size() - pos_);
    std::memcpy(buf.data(), buffered_.data() + pos_, n);
    pos_ += n;
    // Emptying the buffer once it is drained keeps the next Fill from shifting bytes.
    if (pos_ == buffered_.size()) {
      buffered_.clear();
      pos_ = 0;
    }
    return n;
  }
  // An empty buf reads nothing and returns 0 without asking the source.
  if (eof_ || buf.empty()) return 0;
  CVQL_ASSIGN_OR_RETURN(size_t n, source_->Read(buf));
  if (n == 0) eof_ = true;
  return n;
}

Result<bool> Body::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    // Drops consumed bytes before growing, so the buffer holds only unread data.
    buffered_.erase(0, pos_);
    pos_ = 0;
  }
  size_t old = buffered_.size();
  buffered_.resize(old + kChunk);
  auto n = source_->Read(std::span<char>(buffered_.data() + old, kChunk));
  // On failure the buffer shrinks back to its old size before the error returns, so no unfilled
  // bytes stay behind.
  buffered_.resize(old + (n ? *n : 0));
  if (!n) return Unexpected(n.error());
  if (*n == 0) eof_ = true;
  return *n > 0;
}

Result<std::optional<std::string>> Body::ReadLine(size_t max_bytes) {
  if (source_ == nullptr) return Unexpected(ErrBodyClosed());
  size_t scanned = 0;  // bytes after pos_ known to hold no line feed
  while (true) {
    size_t nl = buffered_.find('\n', pos_ + scanned);
    if (nl != std::string::npos) {
      // The limit counts the line feed: with max 16, 15 bytes plus '\n' pass.
      if (nl - pos_ + 1 > max_bytes) return Unexpected(ErrLineTooLong());
      std::string line = buffered_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      return std::optional<std::string>(std::move(line));
    }
    // Without a line feed, max_bytes already buffered cannot become a line within the limit, so it
    // fails before reading more.
    if (buffered_.size() - pos_ >= max_bytes) return Unexpected(ErrLineTooLong());
    // The next search starts after the bytes already checked, so each byte is scanned once.
    scanned = buffered_.size() - pos_;
    CVQL_ASSIGN_OR_RETURN(bool more, Fill());
    if (!more) {
      // At the end with nothing left, an empty optional marks the end of lines; a last line
      // without '\n' is still returned if it fits.
      if (buffered_.size() == pos_) return std::optional<std::string>();
      if (buffered_.size() - pos_ > max_bytes) return Unexpected(ErrLineTooLong());
      std::string line = buffered_.substr(pos_);
      buffered_.clear();
      pos_ = 0;
      return std::optional<std::string>(std::move(line));
    }
  }
}

Result<std::string> Body::ReadAll() {
  if (source_ == nullptr) return Unexpected(ErrBodyClosed());
  // A body larger than the memory left is an error of this read.
  return CatchOutOfMemory("reading the answer", [this]() -> Result<std::string> {
    std::string out = buffered_.substr(pos_);
    buffered_.clear();
    pos_ = 0;
    std::string chunk(kChunk, '\0');
    while (!eof_) {
      CVQL_ASSIGN_OR_RETURN(size_t n, source_->Read(std::span<char>(chunk)));
      if (n == 0) eof_ = true;
      out.append(chunk.data(), n);
    }
    return out;
  });
}

}  // namespace cvql::http
