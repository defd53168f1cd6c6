// The libcurl transport. Each exchange runs on its caller's thread: Do
// drives the transfer until the answer's headers are in, and every read of
// the body drives it further (pausing curl while unread data piles up). A
// cancelled context only flags the transfer and wakes the poll, so the
// owning thread ends it at once.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/http/http.h"
#include "platform/strings/strings.h"

namespace cvql::http {
namespace {

// Runs each HTTP exchange through libcurl on the calling thread, pairing every easy handle with
// its own multi handle so the caller can drive the transfer step by step. RoundTrip takes a Slot
// from the shared pool in Impl, Start configures the easy handle and adds it to the multi, and
// AwaitHeaders pumps until the final header block has arrived. The Response body then wraps the
// Transfer, so each body read pumps further. The header, write and read callbacks fill Transfer
// fields that Pump and Read consume on the same thread, and only cancelled_ is touched from
// another thread. Finish returns the slot to the pool only after a transfer that ended with
// CURLE_OK.
constexpr size_t kPauseAbove = 1 << 20;  // unread bytes before curl is paused

// curl_global_init must run before any other curl call, and call_once keeps concurrent first
// constructions from running it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An easy handle with the multi handle that drives it. The multi keeps the
// connection cache, so a reused slot reuses its connections.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;

  // Gives nullopt when either handle cannot be created, after freeing the one that was.
  static std::optional<Slot> Make() {
    Slot s;
    s.easy = curl_easy_init();
    s.multi = curl_multi_init();
    if (s.easy == nullptr || s.multi == nullptr) {
      s.Destroy();
      return std::nullopt;
    }
    return s;
  }
  // Nulls both pointers, so a second call does nothing.
  void Destroy() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    multi = nullptr;
    easy = nullptr;
  }
};

// A header line's blanks: leading ones and the line end.
std::string_view Trim(std::string_view s) { return strings::Trim(s, " \t\r\n"); }

}  // namespace

// The pool of idle slots, shared through shared_ptr by the transport and every live Transfer, so a
// body still being read after the transport is gone can still give its slot back; ~Impl frees
// whatever is idle at that point.
struct CurlTransport::Impl {
  std::mutex mu;
  std::vector<Slot> idle;
  // Set once by the constructor from max_idle_conns, clamped at 0; at 0 every slot is destroyed
  // after use.
  size_t max_idle = 0;

  ~Impl() {
    for (Slot& s : idle) s.Destroy();
  }

  // The lock covers only the pop, so creating new handles does not block other threads. It gives
  // an empty Slot when creation fails, which RoundTrip checks.
  Slot Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Slot s = idle.back();
        idle.pop_back();
        return s;
      }
    }
    auto s = Slot::Make();
    return s ? *s : Slot{};
  }

  // Keeps at most max_idle slots; any slot beyond that is destroyed outside the lock.
  void Give(Slot s) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < max_idle) {
        idle.push_back(s);
        return;
      }
    }
    s.Destroy();
  }
};

namespace {

// One exchange, from the first byte sent to the last byte read.
class Transfer {
 public:
  // From here the Transfer owns slot_, and ~Transfer calls Finish, so an early failure in
  // RoundTrip needs no cleanup of its own.
  Transfer(std::shared_ptr<CurlTransport::Impl> pool, Slot slot, Context ctx)
      : pool_(std::move(pool)), slot_(slot), ctx_(std::move(ctx)) {}

  ~Transfer() { Finish(); }

  // The reset clears every option a previous transfer left on a pooled handle. url may be a local
  // because libcurl copies string options.
  Status Start(Request& req, const TransportOptions& opts, bool insecure) {
    CURL* e = slot_.easy;
    curl_easy_reset(e);
    errbuf_[0] = '\0';
    std::string url = req.url.String();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Restricts both the first request and any redirect target to http and https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps curl from using signals for timeouts, which transfers running on several
    // threads need.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    // Keeps a proxy's CONNECT answer out of OnHeader, so the first status line it sees is the
    // server's.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A max_idle_conns of 0 or less still gives curl a connection cache of 1.
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, static_cast<long>(std::max(1, opts.max_idle_conns)));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);
    if (!opts.ca_pem.empty()) {
      // CURL_BLOB_COPY makes curl copy the PEM, so the local blob may go out of scope.
      curl_blob blob{const_cast<char*>(opts.ca_pem.data()), opts.ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // An empty proxy turns curl's reading of the environment off.
    if (!opts.proxy_from_environment) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (opts.http1_only) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (opts.connect_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
    }
    // Every callback gets `this`; Finish resets the handle so that no callback pointer outlives
    // the Transfer.
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Progress must be on for OnProgress to run, which is how a cancel stops curl while it is
    // inside perform.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    // Method and body.
    const std::string& m = req.method;
    // POST, PUT and PATCH count as having a body even when it is empty, so they send a zero
    // length. For example, a PUT with body "" takes the second branch with size 0.
    bool has_body = req.body_reader || !req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (req.body_reader) {
      reader_ = req.body_reader;
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      // A negative content_length becomes -1, which leaves the size unknown to curl; the chunked
      // header below covers that case.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.content_length));
    } else if (has_body) {
      // Copied into body_ because CURLOPT_POSTFIELDS keeps only the pointer, which must stay valid
      // until the transfer ends.
      body_ = req.body;
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // CURLOPT_POST turns the request into a POST, so any other method must be named here. For
    // example, PATCH gets POST plus custom "PATCH", and a GET with a body needs its name restored.
    if (m != "GET" && m != "POST" && m != "HEAD") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET" && has_body) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
    }

    // Headers: the caller's, and none of curl's own defaults that a plain
    // client would not send.
    bool has_ua = false, has_accept = false, has_ctype = false;
    // Rejects CR, LF and colon in keys and CR or LF in values, so no caller field can add lines to
    // the request.
    for (const auto& [key, value] : req.header.fields()) {
      if (key.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return Unexpected(Errorf("http: invalid header field {}", key));
      }
      has_ua |= strings::EqualFold(key, "User-Agent");
      has_accept |= strings::EqualFold(key, "Accept");
      has_ctype |= strings::EqualFold(key, "Content-Type");
      // "Key;" is curl's way of sending a header with an empty value.
      Append(value.empty() ? key + ";" : key + ": " + value);
    }
    // A header given as "Name:" with nothing after it removes the one curl would add itself: its
    // default Accept, the form Content-Type it puts on a POST, and Expect: 100-continue.
    if (!has_accept) Append("Accept:");
    if (!has_ctype) Append("Content-Type:");
    Append("Expect:");
    if (req.body_reader && req.content_length < 0) Append("Transfer-Encoding: chunked");
    if (!has_ua) curl_easy_setopt(e, CURLOPT_USERAGENT, "cvql");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

    if (curl_multi_add_handle(slot_.multi, e) != CURLM_OK) {
      return Unexpected(Error("http: cannot start transfer"));
    }
    added_ = true;
    // Registered last: from here on a cancel can wake the poll.
    reg_ = ctx_.OnCancel([this] {
      // Pump and OnProgress read this flag on the owning thread, and the wakeup ends a
      // curl_multi_poll that is waiting.
      cancelled_.store(true);
      curl_multi_wakeup(slot_.multi);
    });
    return {};
  }

  // Drives the transfer until the answer's headers are complete.
  Result<Response> AwaitHeaders() {
    // Pump stops once headers_done_ is set or the transfer ends, so a clean end without headers
    // means no answer came.
    CVQL_RETURN_IF_ERROR(Pump([&] { return headers_done_; }));
    if (!headers_done_) return Unexpected(Error("http: server closed the connection before answering"));
    Response r;
    r.status_code = status_code_;
    r.proto = proto_;
    // For example, code 404 with no reason on the status line gives "404 Not Found" from
    // StatusText.
    r.status = std::to_string(status_code_) + " " +
               (reason_.empty() ? std::string(StatusText(status_code_)) : reason_);
    r.header = std::move(header_);
    curl_off_t len = -1;
    // curl reports -1 when the answer gave no length, which matches Response's meaning of unknown.
    if (curl_easy_getinfo(slot_.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) {
      r.content_length = len;
    }
    return r;
  }

  // Pumps only when nothing is buffered, so a read returns at once with what is already there, up
  // to out.size(). Once the buffer is drained, the saved failure is returned if there is one;
  // otherwise 0 marks the end.
  Result<size_t> Read(std::span<char> out) {
    if (buf_pos_ == buf_.size() && !done_) {
      CVQL_RETURN_IF_ERROR(Pump([&] { return buf_pos_ < buf_.size(); }));
    }
    if (buf_pos_ < buf_.size()) {
      size_t n = std::min(out.size(), buf_.size() - buf_pos_);
      std::memcpy(out.data(), buf_.data() + buf_pos_, n);
      buf_pos_ += n;
      // Clearing a drained buffer keeps buf_ from growing over the whole body.
      if (buf_pos_ == buf_.size()) {
        buf_.clear();
        buf_pos_ = 0;
      }
      // Unpausing once unread data falls below kPauseAbove lets curl deliver again the chunk that
      // OnWrite refused.
      if (paused_ && buf_.size() - buf_pos_ < kPauseAbove) {
        paused_ = false;
        curl_easy_pause(slot_.easy, CURLPAUSE_CONT);
      }
      return n;
    }
    if (final_error_) return Unexpected(*final_error_);
    return 0;
  }

  // Ends the transfer and gives the handles back (or drops them when the
  // connection is in an unknown state).
  void Finish() {
    reg_ = CancelRegistration();
    if (slot_.easy == nullptr) return;
    // Only a transfer that ran to a clean end leaves its connection in a known state; a transfer
    // closed early or failed is destroyed together with its connections.
    bool reusable = done_ && result_ == CURLE_OK;
    if (added_) curl_multi_remove_handle(slot_.multi, slot_.easy);
    added_ = false;
    // Keep nothing pointing into this object.
    curl_easy_reset(slot_.easy);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    headers_ = nullptr;
    if (reusable && pool_ != nullptr) {
      pool_->Give(slot_);
    } else {
      slot_.Destroy();
    }
    // Emptying slot_ makes any later call return at the null check above.
    slot_ = Slot{};
  }

 private:
  void Append(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

  // Runs curl until `ready()` holds or the transfer ends.
  template <typename Ready>
  Status Pump(Ready ready) {
    // Each pass checks for a cancel, lets curl do what it can without blocking, and collects a
    // finished transfer's result. Otherwise it waits in curl_multi_poll for up to one second, or
    // until socket activity or curl_multi_wakeup.
    while (!ready() && !done_) {
      if (cancelled_.load()) return Abort(*ctx_.Err());
      int running = 0;
      if (curl_multi_perform(slot_.multi, &running) != CURLM_OK) {
        return Abort(Error("http: transfer failed"));
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(slot_.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (done_) {
        if (cancelled_.load()) return Abort(*ctx_.Err());
        if (result_ != CURLE_OK) {
          final_error_ = CurlError(result_);
          // While body bytes are still unread, the failure waits in final_error_ for Read to
          // return after them. For example, a reset after 5 buffered bytes gives those 5 bytes,
          // then the error.
          if (!headers_done_ || buf_pos_ == buf_.size()) return Unexpected(*final_error_);
        }
        break;
      }
      if (ready()) break;
      curl_multi_poll(slot_.multi, nullptr, 0, 1000, nullptr);
    }
    return {};
  }

  // Drops buffered data so a cancel ends reads at once rather than after the buffer. done_ stops
  // further pumping, and result_ keeps Finish from pooling the handle.
  Status Abort(Error err) {
    done_ = true;
    result_ = CURLE_ABORTED_BY_CALLBACK;
    final_error_ = err;
    buf_.clear();
    buf_pos_ = 0;
    return Unexpected(std::move(err));
  }

  // An upload reader's own failure comes before curl's abort message, then the error buffer's
  // detail, then the generic text for the code.
  Error CurlError(CURLcode code) const {
    if (upload_error_) return *upload_error_;
    if (errbuf_[0] != '\0') return Error(errbuf_);
    return Error(curl_easy_strerror(code));
  }

  // curl calls this once per header line, including every status line and the blank line that ends
  // each block. For example, "HTTP/1.1 404 Not Found\r\n" sets proto_ to "HTTP/1.1", status_code_
  // to 404 and reason_ to "Not Found".
  static size_t OnHeader(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) answer's headers are dropped.
      self->header_ = Header();
      std::string_view rest = line;
      size_t sp = rest.find(' ');
      self->proto_ = std::string(rest.substr(0, sp));
      if (self->proto_ == "HTTP/2.0") self->proto_ = "HTTP/2";
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      self->status_code_ = 0;
      size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        self->status_code_ = self->status_code_ * 10 + (rest[i] - '0');
        ++i;
      }
      self->reason_ = std::string(Trim(rest.substr(i)));
    } else if (Trim(line).empty()) {
      // A blank line after a 1xx block does not finish the headers, so AwaitHeaders waits for the
      // final answer.
      if (self->status_code_ >= 200) self->headers_done_ = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      self->header_.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // A line without a colon is ignored; returning the full count tells curl the line was taken.
    return size * n;
  }

  // Returning CURL_WRITEFUNC_PAUSE refuses this chunk and pauses receiving. curl delivers the same
  // bytes again once Read unpauses, so buf_ passes kPauseAbove by at most one chunk.
  static size_t OnWrite(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->buf_.size() - self->buf_pos_ >= kPauseAbove) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->buf_.append(data, size * n);
    return size * n;
  }

  // A count larger than the space is clamped to it, and 0 ends the upload. A failure aborts the
  // transfer and keeps the error for CurlError.
  static size_t OnRead(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    auto got = self->reader_(std::span<char>(data, size * n));
    if (!got) {
      self->upload_error_ = got.error();
      return CURL_READFUNC_ABORT;
    }
    return std::min(*got, size * n);
  }

  // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, after which Pump reports
  // the context's error.
  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->cancelled_.load() ? 1 : 0;
  }

  std::shared_ptr<CurlTransport::Impl> pool_;
  Slot slot_;
  Context ctx_;
  CancelRegistration reg_;
  std::atomic<bool> cancelled_{false};
  bool added_ = false;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};

  std::string body_;
  BodyReader reader_;
  std::optional<Error> upload_error_;

  int status_code_ = 0;
  std::string proto_;
  std::string reason_;
  Header header_;
  bool headers_done_ = false;

  // buf_ from buf_pos_ to its end is body data received but not yet read.
  std::string buf_;
  size_t buf_pos_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Error> final_error_;
};

// Close destroys the Transfer, which ends the exchange; any read after that gives ErrBodyClosed.
class CurlBody : public BodySource {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (t_ == nullptr) return Unexpected(ErrBodyClosed());
    return t_->Read(buf);
  }
  void Close() override { t_.reset(); }

 private:
  std::unique_ptr<Transfer> t_;
};

}  // namespace

CurlTransport::CurlTransport(TransportOptions options)
    : options_(std::move(options)), insecure_(options_.insecure_skip_verify) {
  GlobalInit();
  impl_ = std::make_shared<Impl>();
  impl_->max_idle = static_cast<size_t>(std::max(0, options_.max_idle_conns));
}

CurlTransport::~CurlTransport() = default;

// The URL and context checks run before a handle is taken. If Start or AwaitHeaders fails, t is
// destroyed and its Finish frees the slot; on success t moves into the body, so the transfer lives
// until the body is closed.
Result<Response> CurlTransport::RoundTrip(Request& req) {
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return Unexpected(Errorf("unsupported protocol scheme \"{}\"", req.url.scheme));
  }
  if (req.url.host.empty()) return Unexpected(Error("http: no Host in request URL"));
  if (auto err = req.context.Err()) return Unexpected(*err);
  Slot slot = impl_->Take();
  if (slot.easy == nullptr) return Unexpected(Error("http: cannot create a curl handle"));
  auto t = std::make_unique<Transfer>(impl_, slot, req.context);
  // insecure_ is read here, so a change to it affects only exchanges started afterwards.
  CVQL_RETURN_IF_ERROR(t->Start(req, options_, insecure_.load()));
  CVQL_ASSIGN_OR_RETURN(Response resp, t->AwaitHeaders());
  resp.body = Body(std::make_unique<CurlBody>(std::move(t)));
  return resp;
}

}  // namespace cvql::http
