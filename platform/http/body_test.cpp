/*
 * Tests Body against a source that hands out fixed-size pieces and can fail at its end, so that
 * lines straddle pieces and a failure follows the last byte. Lines collects ReadLine results and
 * records an error as 'ERR:' plus its message. The cases cover carriage returns kept in lines, a
 * last line without a line feed, a limit that counts the line feed, Read continuing after
 * ReadLine, and reads after Close.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/http/http.h"

namespace cvql::http {
namespace {

// Hands out its data in fixed-size pieces, then an optional failure.
class PieceSource : public BodySource {
 public:
  PieceSource(std::string data, size_t piece, std::optional<Error> fail = std::nullopt)
      : data_(std::move(data)), piece_(piece), fail_(std::move(fail)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The failure comes only after all the data, so a test sees every byte before the error.
    if (pos_ == data_.size()) {
      if (fail_) return Unexpected(*fail_);
      return 0;
    }
    size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {
    if (closed) *closed = true;
  }
  std::shared_ptr<bool> closed;

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
  std::optional<Error> fail_;
};

std::vector<std::string> Lines(Body& body, size_t max) {
  std::vector<std::string> out;
  while (true) {
    auto line = body.ReadLine(max);
    if (!line) {
      out.push_back("ERR:" + line.error().message());
      break;
    }
    if (!*line) break;
    out.push_back(**line);
  }
  return out;
}

TEST(BodyTest, ReadLineAcrossPiecesAndAtTheEnd) {
  // Pieces of 1, 3 and 7 bytes split lines at different points; 1000 delivers everything in one
  // read.
  for (size_t piece : {1u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(piece);
    Body body(std::make_unique<PieceSource>("data: a\r\n\nevent: x\ndata: {}\nlast", piece));
    // ReadLine splits only at '\n', so "\r" stays on the first line, and "last" comes back without
    // a line feed.
    EXPECT_EQ(Lines(body, 1024), (std::vector<std::string>{"data: a\r", "", "event: x", "data: {}", "last"}));
  }
}

TEST(BodyTest, ReadLineLimitCountsTheLineFeed) {
  const size_t max = 16;
  // 16 'b' plus '\n' makes 17 bytes, one past the limit, so that line fails.
  const std::string fits(max - 1, 'a');  // with its "\n": exactly max
  const std::string over(max, 'b');
  Body ok(std::make_unique<PieceSource>(fits + "\nnext\n", 5));
  EXPECT_EQ(Lines(ok, max), (std::vector<std::string>{fits, "next"}));
  Body too_long(std::make_unique<PieceSource>(over + "\nnext\n", 5));
  EXPECT_EQ(Lines(too_long, max), (std::vector<std::string>{"ERR:http: line too long"}));
  // Without any line feed the reader stops at the limit, not at the end.
  Body endless(std::make_unique<PieceSource>(std::string(1000, 'c'), 5));
  // Fill grows the buffer by 5-byte pieces to 20 bytes, which reaches the limit of 16 and fails
  // long before the 1000th byte.
  EXPECT_EQ(Lines(endless, max), (std::vector<std::string>{"ERR:http: line too long"}));
}

TEST(BodyTest, ReadMixesWithReadLineAndReportsFailures) {
  // With 4-byte pieces, ReadLine buffers "first\nre" and leaves "re", which Read must hand out
  // before the source's remaining bytes.
  Body body(std::make_unique<PieceSource>("first\nrest of it", 4, Error("connection reset")));
  auto line = body.ReadLine();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "first");
  // Read hands out what ReadLine buffered, then the source's bytes, then
  // the source's failure.
  std::string rest;
  char buf[3];
  // Starts as a success so that only the loop condition decides what n holds.
  Result<size_t> n = 0;
  while ((n = body.Read(buf)) && *n > 0) rest.append(buf, *n);
  EXPECT_EQ(rest, "rest of it");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "connection reset");
}

TEST(BodyTest, CloseClosesTheSourceAndLaterReadsFail) {
  auto src = std::make_unique<PieceSource>("abc", 10);
  auto closed = std::make_shared<bool>(false);
  src->closed = closed;
  Body body(std::move(src));
  body.Close();
  EXPECT_TRUE(*closed);
  char buf[4];
  // After Close both Read and ReadLine report ErrBodyClosed rather than end of input.
  EXPECT_TRUE(Is(body.Read(buf).error(), ErrBodyClosed()));
  EXPECT_TRUE(Is(body.ReadLine().error(), ErrBodyClosed()));

  auto s = Body::FromString("whole");
  EXPECT_EQ(*s.ReadAll(), "whole");
  // After ReadAll the body is at its end, so Read gives 0, not an error.
  EXPECT_EQ(*s.Read(buf), 0u);
}

}  // namespace
}  // namespace cvql::http
