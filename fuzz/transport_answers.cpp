// The transport's reading of raw answer bytes, over memory: status line,
// fields, chunked framing, trailers, and the proxy's answer to CONNECT,
// through the same reader and functions the transport runs over its
// sockets. The first byte picks the exchange and how the bytes arrive (one,
// two or more at a time), the second the piece and body read sizes; the
// rest is the answer. transport_dial covers the sockets around them.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/http/net.h"

namespace {

namespace net = cvql::http::net;

// The answer over memory, in pieces of `piece` bytes, read the way the
// transport reads it from a socket.
void FromMemory(std::string_view answer, bool head_only, size_t piece, size_t read_size) {
  boost::beast::flat_buffer buf(net::kAnswerBufferLimit);
  net::AnswerReader<boost::beast::http::buffer_body> reader(buf, net::kAnswerHeaderLimit, 1 << 20, head_only);
  auto fill = [&]() -> boost::system::error_code {
    if (answer.empty()) return boost::asio::error::eof;
    size_t want = std::min({piece, reader.Room(), answer.size()});
    if (want == 0) return reader.FullError();
    buf.commit(boost::asio::buffer_copy(buf.prepare(want), boost::asio::buffer(answer.data(), want)));
    answer.remove_prefix(want);
    return {};
  };
  bool answered = false;
  if (net::ReadAnswerHead(reader, fill, answered)) return;
  const auto& msg = reader.parser().get();
  FUZZ_CHECK(msg.result_int() >= 100 && msg.result_int() <= 999);
  for (const auto& field : msg) FUZZ_CHECK(field.value().size() <= net::kMaxFieldBytes);
  std::vector<char> out(read_size);
  size_t total = 0;
  while (!reader.parser().is_done()) {
    size_t n = 0;
    if (net::ReadAnswerBody(reader, out, n, fill)) return;
    total += n;
    FUZZ_CHECK(total <= (1u << 20));
    if (n == 0) break;
  }
}

// The proxy's answer to CONNECT, in pieces, read the way ProxyConnect does.
void ConnectFromMemory(std::string_view answer, size_t piece) {
  boost::beast::flat_buffer buf(net::kConnectHeaderLimit);
  net::ConnectAnswerReader reader = net::NewConnectAnswerReader(buf);
  net::ConnectAnswer state = net::ReadConnectAnswer(reader, false);
  while (state.need_more) {
    size_t want = std::min({piece, reader.Room(), answer.size()});
    buf.commit(boost::asio::buffer_copy(buf.prepare(want), boost::asio::buffer(answer.data(), want)));
    answer.remove_prefix(want);
    state = net::ReadConnectAnswer(reader, want == 0);
    FUZZ_CHECK(want != 0 || !state.need_more);
  }
  if (!state.failure) FUZZ_CHECK(reader.parser().get().result_int() == 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view answer = cvql::fuzz::Text(data + 2, size - 2);
  const int arrival = data[0] / 4 % 4;
  const size_t piece = arrival < 2 ? static_cast<size_t>(1 + arrival) : 1 + static_cast<size_t>(data[1]) * 16;
  const size_t read_size = 1 + static_cast<size_t>(data[1]) * 64;
  switch (data[0] % 4) {
    case 0: FromMemory(answer, false, piece, read_size); break;
    case 1: FromMemory(answer, true, piece, read_size); break;
    default: ConnectFromMemory(answer, piece); break;
  }
  return 0;
}
