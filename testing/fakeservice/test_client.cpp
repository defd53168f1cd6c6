/*
 * Provides client helpers for the server's tests. Fetch turns FetchOptions into a libcurl easy
 * request and collects the status, error text, raw headers and body into Fetched. It can also pass
 * each piece of body to a callback that can abort the transfer. PostForm sends a multipart POST
 * through the same options and collection path, and both rely on Perform to run the request and
 * read the status. RawSocket is a loopback TCP connection for hand-written bytes, and all its
 * reads share one deadline-based loop.
 */
#include "testing/fakeservice/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cvql::fakeservice::testing {
namespace {

// Bundles the body buffer and the optional per-piece callback so that one libcurl write callback
// can handle both.
struct Sink {
  std::string* out;
  const std::function<bool(std::string_view)>* on_data;
};

// Each piece is appended to the body before the callback sees it, so the body also holds the piece
// that triggered an abort. Returning anything other than size * n makes libcurl fail with
// CURLE_WRITE_ERROR.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view piece(data, size * n);
  sink->out->append(piece);
  // PostForm passes a null callback pointer, and FetchOptions may hold an empty std::function;
  // both cases skip the callback.
  if (sink->on_data && *sink->on_data && !(*sink->on_data)(piece)) return 0;
  return size * n;
}

// Header lines are appended as they come, so several response header blocks end up concatenated in
// one string.
size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void CommonOptions(CURL* h, const std::string& url, std::chrono::milliseconds timeout) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // This stops libcurl from using signals for its timeouts, which matters because tests call Fetch
  // from several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

// The error buffer lives on this stack frame, which lasts for the whole transfer. The status stays
// 0 when no response arrived.
Fetched Perform(CURL* h, Fetched& out) {
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  out.code = curl_easy_perform(h);
  out.error = error;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

}  // namespace

Fetched Fetch(const std::string& url, const FetchOptions& options) {
  // A handle supplied by the caller keeps its connection between calls, and every option set below
  // stays set on it afterwards.
  CURL* h = options.handle != nullptr ? options.handle : curl_easy_init();
  Fetched out;
  CommonOptions(h, url, options.timeout);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // HEAD needs NOBODY; otherwise libcurl would wait for a body that never comes.
  if (options.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (options.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, options.body->data());
    // Passing an explicit size lets the body contain NUL bytes. The body is not copied here, but
    // the caller's options outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body->size()));
  }
  curl_slist* headers = nullptr;
  for (const std::string& hdr : options.headers) headers = curl_slist_append(headers, hdr.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // The sink lives on the stack only for the duration of Perform, which is the only time libcurl
  // calls WriteBody.
  Sink sink{&out.body, &options.on_data};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
  curl_blob ca{};
  if (!options.ca_pem.empty()) {
    ca.data = const_cast<char*>(options.ca_pem.data());
    ca.len = options.ca_pem.size();
    // With CURL_BLOB_COPY, libcurl takes its own copy of the PEM, so the local blob can go out of
    // scope.
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  Perform(h, out);
  // The header list is unset before it is freed, so a reused handle does not keep a pointer to
  // freed memory.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // Only handles created here are cleaned up; the caller owns its own handle.
  if (options.handle == nullptr) curl_easy_cleanup(h);
  return out;
}

// Uses a fixed 10-second timeout. A filename or type is added to a part only when it is non-empty.
Fetched PostForm(const std::string& url, const std::vector<FormPart>& parts) {
  CURL* h = curl_easy_init();
  Fetched out;
  CommonOptions(h, url, std::chrono::milliseconds(10000));
  curl_mime* mime = curl_mime_init(h);
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, p.name.c_str());
    curl_mime_data(part, p.content.data(), p.content.size());
    if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
    if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  Sink sink{&out.body, nullptr};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  Perform(h, out);
  curl_mime_free(mime);
  curl_easy_cleanup(h);
  return out;
}

RawSocket::RawSocket(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) close(fd_);
}

// Keeps sending until every byte has gone out. MSG_NOSIGNAL turns a write to a closed peer into an
// error instead of SIGPIPE.
bool RawSocket::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An empty text never counts as found, so reading goes on until the peer closes or time runs out.
// ReadAll relies on this.
std::string RawSocket::ReadUntil(std::string_view text, std::chrono::milliseconds timeout) {
  return ReadWhile(
      [&](const std::string& got) { return text.empty() || got.find(text) == std::string::npos; }, timeout);
}

std::string RawSocket::ReadBytes(std::size_t n, std::chrono::milliseconds timeout) {
  return ReadWhile([&](const std::string& got) { return got.size() < n; }, timeout);
}

// Checks `more` before each recv and computes the poll timeout from one shared deadline. For
// example, with a 50 ms timeout, a wait of 30 ms leaves 20 ms for the next poll. Returns what it
// has gathered on timeout, on error, or when recv returns 0 because the peer closed.
std::string RawSocket::ReadWhile(const std::function<bool(const std::string&)>& more,
                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  while (more(out)) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string RawSocket::ReadAll(std::chrono::milliseconds timeout) { return ReadUntil("", timeout); }

}  // namespace cvql::fakeservice::testing
