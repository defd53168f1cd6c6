/*
 * Reads a streamed result from a WebSocket. newStreamingRows dials the data-plane address, sends
 * the auth frame and starts a thread running readMessages, then waits until metadata arrives, the
 * data ends or the context is done. The reader decodes frames, gathers data rows into batches on
 * dataChan_, and records metadata, errors and the end under mu_, waking the other side through
 * cv_. Next takes all queued batches at once and converts them row by row without holding the
 * lock. Shutdown marks the rows closed, cancels the reader, closes the socket and joins the
 * thread, in that order.
 */
#include "driver/streaming.h"

#include <fmt/format.h>

#include "driver/answers.h"
#include "driver/errors.h"
#include "driver/rows.h"
#include "driver/values.h"
#include "platform/error/out_of_memory.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::driver {
namespace {

// Only the frame's type is read here, to choose which record to decode the same text into.
struct FrameType {
  std::string Type;
  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("type", s.Type);
  }
};

// The history's messages when the query errored, from the lookup's first row.
std::optional<std::string> ErroredHistoryMessages(const ResultSet& answer) {
  // Only the first row is read, and its state and messages columns are matched by name regardless
  // of case. Messages are returned only when the state is errored.
  if (!answer.Data || answer.Data->empty()) return std::nullopt;
  const apiv2::PageRows& page = *answer.Data;
  const auto& cols = answer.Metadata.Columns;
  bool errored = false;
  std::optional<std::string> messages;
  for (size_t i = 0; i < cols.size() && i < page.Width(0); ++i) {
    auto cell = page.Cell(0, i);
    if (!cell) continue;
    std::string name = strings::AsciiLower(cols[i].Name);
    if (name == "state" && strings::AsciiLower(*cell) == "errored") errored = true;
    if (name == "messages") messages.emplace(*cell);
  }
  if (errored && messages) return messages;
  return std::nullopt;
}

}  // namespace

// The id is spliced into statement text, so it passes only as a 36-character UUID or as an
// identifier of letters, digits and underscores that does not start with a digit. An empty id
// fails.
bool IsSafeQueryID(std::string_view id) {
  if (apiv2::Uuid::Parse(id) && id.size() == 36) return true;
  if (id.empty()) return false;
  auto ident_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!ident_start(id[0])) return false;
  for (char c : id) {
    if (!ident_start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

Result<PrintTopicMessage> DecodeFrame(std::string_view text) {
  std::string repaired;
  // Invalid UTF-8 is repaired first, so a bad byte does not fail the whole frame.
  if (!strings::IsValidUtf8(text)) {
    repaired = strings::RepairUtf8(text);
    text = repaired;
  }
  // Only the first JSON value of the message counts (a newline may follow).
  CVQL_ASSIGN_OR_RETURN(FrameType type, apiv2::json::DecodeFirstValue<FrameType>(text));
  PrintTopicMessage msg;
  msg.Type = type.Type;
  // The text is decoded a second time, into the record its type names. An unknown type becomes an
  // interface error.
  if (type.Type == "error") {
    CVQL_ASSIGN_OR_RETURN(msg.Err, apiv2::json::DecodeFirstValue<PrintTopicErrorMessage>(text));
  } else if (type.Type == "metadata") {
    CVQL_ASSIGN_OR_RETURN(msg.Metadata, apiv2::json::DecodeFirstValue<PrintTopicMetadataMessage>(text));
  } else if (type.Type == "data") {
    CVQL_ASSIGN_OR_RETURN(msg.Data, apiv2::json::DecodeFirstValue<PrintTopicDataMessage>(text));
  } else {
    return Unexpected(InterfaceError("unexpected message type"));
  }
  return msg;
}

// reader_ is a cancellable child of ctx, so Shutdown can stop the reader without cancelling the
// caller's context.
StreamingRows::StreamingRows(Context ctx, std::shared_ptr<ConnState> conn, bool hints,
                             std::optional<std::string> query_id)
    : ctx_(ctx),
      reader_(WithCancel(ctx)),
      cvConn_(std::move(conn)),
      enableColumnDisplayHints_(hints),
      queryID_(std::move(query_id)) {}

// Destruction stops and joins the reader thread, which holds a raw pointer to these rows.
StreamingRows::~StreamingRows() { (void)Shutdown(); }

Status StreamingRows::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // A repeated call returns at once only after the reader thread has been joined.
    if (closed_ && !thread_.joinable()) return {};
    closed_ = true;
    metadata_.reset();
  }
  batch_.clear();
  taken_.clear();
  batch_pos_ = 0;
  // This wakes a reader blocked on a full queue, which then sees closed_, and any waiting
  // consumer.
  cv_.notify_all();
  // Cancelling the reader's context and then closing the socket unblock ReadMessages, so the join
  // below can finish.
  reader_.second();
  Status st;
  if (conn_) {
    if (auto c = conn_->Close(); !c)
      st = Unexpected(InterfaceError("error while closing connection", c.error()));
  }
  if (thread_.joinable()) thread_.join();
  // Drops the cancel callback, which holds a raw pointer to these rows, before the rows can go
  // away.
  wake_on_cancel_ = CancelRegistration();
  return st;
}

void StreamingRows::Finish(std::optional<Error> err) {
  {
    std::lock_guard lock(mu_);
    // A later error replaces an earlier one. A call without an error only marks the end of the
    // data.
    if (err) errChan_ = std::move(err);
    data_closed_ = true;
  }
  cv_.notify_all();
}

StreamingRows::Pushed StreamingRows::PushRows(std::vector<apiv2::Row>& rows) {
  if (rows.empty()) return Pushed::kQueued;
  std::unique_lock lock(mu_);
  for (auto& row : rows) {
    // Rows go into the last batch until it holds kStreamBatchRows. At kStreamQueueCapacity
    // batches, the reader waits for the consumer to take them.
    if (dataChan_.empty() || dataChan_.back().size() >= kStreamBatchRows) {
      if (dataChan_.size() >= kStreamQueueCapacity) {
        // Nobody takes rows before the set-up has the columns: waiting here
        // would hold the metadata unread behind them for ever.
        if (!metadata_ && !setup_done_) return Pushed::kNoColumns;
        // The consumer has not been notified of batches filled during this call, so it is woken
        // before the reader blocks; otherwise both would wait.
        const bool wake = consumer_waiting_;
        reader_waiting_ = true;
        if (wake) cv_.notify_all();
        cv_.wait(lock, [&] { return closed_ || dataChan_.size() < kStreamQueueCapacity; });
        reader_waiting_ = false;
      }
      if (closed_) return Pushed::kClosed;
      // The reserve runs after emplace_back, so a batch alone in the queue starts with room for 16
      // rows and later batches with room for a full batch.
      dataChan_.emplace_back().reserve(dataChan_.size() == 1 ? 16 : kStreamBatchRows);
    }
    dataChan_.back().push_back(std::move(row));
  }
  rows.clear();
  if (closed_) return Pushed::kClosed;
  const bool wake = consumer_waiting_;
  lock.unlock();
  if (wake) cv_.notify_all();
  return Pushed::kQueued;
}

// Returns true while the stream may go on. On kNoColumns, it ends the stream, and the set-up in
// newStreamingRows then returns that error.
bool StreamingRows::Queue(std::vector<apiv2::Row>& rows) {
  switch (PushRows(rows)) {
    case Pushed::kQueued: return true;
    case Pushed::kClosed: return false;
    case Pushed::kNoColumns: break;
  }
  Finish(InterfaceError(fmt::format("the service sent more than {} rows before the columns",
                                    kStreamQueueCapacity * kStreamBatchRows)));
  return false;
}

// Rows from consecutive data frames gather in rows and are queued before any non-data frame,
// failure or next read is handled, so they reach the consumer ahead of what follows them.
void StreamingRows::readMessages() {
  websocket::Messages texts;
  std::vector<apiv2::Row> rows;  // decoded, not yet queued
  for (;;) {
    texts.clear();
    auto got = conn_->ReadMessages(reader_.first, texts);
    if (!got) {
      // Rows read before the failure still go to the consumer first.
      if (!Queue(rows)) return;
      Finish(InterfaceError("unable to read message from server", got.error()));
      return;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      Result<PrintTopicMessage> frame = DecodeFrame(texts[i]);
      if (!frame) {
        if (!Queue(rows)) return;
        Finish(InterfaceError("unable to read message from server", frame.error()));
        return;
      }
      if (frame->Data) {
        rows.push_back(std::move(frame->Data->Data));
        continue;
      }
      if (!Queue(rows)) return;
      if (frame->Metadata) {
        std::unique_lock lock(mu_);
        if (closed_) return;
        // One metadata per stream, taken only while the set-up waits for it.
        if (!metadata_ && !setup_done_) metadata_ = std::move(*frame->Metadata);
        lock.unlock();
        cv_.notify_all();
      } else if (frame->Err) {
        // The history lookup runs on the reader's context. When it finds an errored query, its
        // messages come first, then a blank line, then the frame's text. A failed lookup leaves
        // the frame's text alone.
        std::string message = StatementFailureText(frame->Err->SqlCode, frame->Err->Message);
        if (queryID_ && IsSafeQueryID(*queryID_)) {
          auto history = cvConn_->submitStatement(reader_.first, nullptr,
                                                  fmt::format("DESCRIBE QUERY HISTORY {};", *queryID_));
          if (history) {
            if (auto messages = ErroredHistoryMessages(*history)) {
              message = fmt::format("{}\n\n{}", *messages, message);
            }
          }
        }
        // The error frame ends the stream, and the statement id stays zero.
        Finish(SQLError(frame->Err->SqlCode, std::move(message)));
        return;
      }
    }
    if (!Queue(rows)) return;
  }
}

Result<std::unique_ptr<StreamingRows>> newStreamingRows(const Context& ctx, std::shared_ptr<ConnState> conn,
                                                        std::shared_ptr<http::Client> http_client,
                                                        std::optional<std::string> session_id,
                                                        bool enable_column_display_hints,
                                                        const apiv2::DataplaneRequest& request) {
  CVQL_ASSIGN_OR_RETURN(http::URL url, http::URL::Parse(request.Uri));
  // The data plane's HTTP address maps to the matching WebSocket scheme, and any other scheme is
  // refused.
  if (url.scheme == "http") {
    url.scheme = "ws";
  } else if (url.scheme == "https") {
    url.scheme = "wss";
  } else {
    return Unexpected(InterfaceError("unsupported scheme in streaming result set"));
  }

  websocket::DialOptions options;
  options.proxy_from_environment = true;
  options.handshake_timeout = std::chrono::seconds(45);
  // Certificate checks follow the shared transport only when no hook wraps
  // it; any other transport verifies.
  auto transport = http_client ? http_client->EffectiveTransport() : http::DefaultTransport();
  if (auto http_transport = std::dynamic_pointer_cast<http::HttpTransport>(transport)) {
    options.insecure_skip_verify = http_transport->InsecureSkipVerify();
    options.ca_pem = http_transport->options().ca_pem;
  } else {
    options.insecure_skip_verify = false;
  }
  http::Header headers;
  // The session id goes both into this header and into the auth frame.
  if (session_id) headers.Set("cv-session-id", *session_id);

  auto ws = websocket::Dial(ctx, url.String(), headers, options);
  if (!ws) {
    // A data plane that answered, other than with 200, says why in the body.
    if (const auto* refusal = As<websocket::HandshakeResponse>(ws.error());
        refusal != nullptr && refusal->status_code != 200 && refusal->status_code != 0) {
      if (refusal->body_error) {
        return Unexpected(ClientError("unable to read dataplane response", *refusal->body_error));
      }
      return Unexpected(InterfaceError(strings::RepairUtf8(refusal->body)));
    }
    return Unexpected(ws.error());
  }

  AuthMessage auth;
  auth.AccessToken = request.Token;
  auth.SessionID = session_id.value_or("");
  // The auth frame is sent before the reader starts. On failure the socket is closed here, since
  // no rows own it yet.
  if (auto st = (*ws)->WriteText(ctx, apiv2::json::Encode(auth) + "\n"); !st) {
    (void)(*ws)->Close();
    return Unexpected(InterfaceError("unable to send request", st.error()));
  }

  std::unique_ptr<StreamingRows> rows(
      new StreamingRows(ctx, std::move(conn), enable_column_display_hints, request.QueryID));
  rows->conn_ = std::move(*ws);
  StreamingRows* r = rows.get();
  // Taking and dropping mu_ before notifying means any waiter that has just checked ctx.Done()
  // under the lock is already waiting when the wake comes.
  rows->wake_on_cancel_ = ctx.OnCancel([r] {
    { std::lock_guard lock(r->mu_); }
    r->cv_.notify_all();
  });
  rows->thread_ = std::jthread([r] {
    // The rows held so far are gone with the unwinding; the consumer gets
    // the error instead of the process ending on this thread.
    try {
      r->readMessages();
    } catch (...) {
      auto oom = OutOfMemoryOfCurrent("reading the stream");
      if (!oom) throw;
      r->Finish(InterfaceError("unable to read message from server", *oom));
    }
  });

  std::unique_lock lock(r->mu_);
  r->cv_.wait(lock, [&] { return r->metadata_ || r->data_closed_ || ctx.Done(); });
  // From here on, the reader takes no more metadata, and PushRows may block on a full queue.
  r->setup_done_ = true;
  // An error with no columns fails the call. A cancelled context, or an end without error, still
  // returns the rows, and their Next then reports it.
  if (!r->metadata_ && r->errChan_ && !ctx.Done()) {
    Error err = *r->errChan_;
    lock.unlock();
    return Unexpected(std::move(err));
  }
  return rows;
}

// Returns a copy taken under the lock, because the reader thread writes metadata_.
std::optional<PrintTopicColumn> StreamingRows::Column(size_t index) {
  std::lock_guard lock(mu_);
  if (!metadata_ || index >= metadata_->Columns.size()) return std::nullopt;
  return metadata_->Columns[index];
}

std::vector<std::string> StreamingRows::Columns() {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  if (metadata_) {
    for (const auto& c : metadata_->Columns) names.push_back(c.Name);
  }
  return names;
}

std::string StreamingRows::ColumnTypeDatabaseTypeName(size_t index) {
  auto c = Column(index);
  if (!c) return "";
  if (!enableColumnDisplayHints_) return c->Type;
  // With hints enabled, streaming=true goes in front of any hints already there. Example:
  // "VARCHAR" becomes "VARCHAR;streaming=true", and "VARCHAR;nowrap" becomes
  // "VARCHAR;streaming=true,nowrap".
  auto semi = c->Type.find(';');
  if (semi == std::string::npos) return c->Type + ";streaming=true";
  return c->Type.substr(0, semi) + ";streaming=true," + c->Type.substr(semi + 1);
}

std::optional<bool> StreamingRows::ColumnTypeNullable(size_t index) {
  auto c = Column(index);
  if (!c) return std::nullopt;
  return c->Nullable;
}

std::optional<sql::Kind> StreamingRows::ColumnTypeScanType(size_t index) {
  auto c = Column(index);
  if (!c) return std::nullopt;
  return ScanTypeOf(c->Type);
}

std::optional<int64_t> StreamingRows::ColumnTypeLength(size_t index) {
  auto c = Column(index);
  if (!c) return std::nullopt;
  return c->Length;
}

std::optional<sql::DriverRows::PrecisionScale> StreamingRows::ColumnTypePrecisionScale(size_t index) {
  auto c = Column(index);
  if (!c) return std::nullopt;
  return PrecisionScale{c->Precision, c->Scale};
}

Error StreamingRows::Cancelled() {
  // Called only once ctx_ is done, so Err() holds the cancellation. If closing the socket fails,
  // that failure is reported instead.
  Error err = *ctx_.Err();
  batch_.clear();
  taken_.clear();
  batch_pos_ = 0;
  if (auto st = conn_->Close(); !st) return InterfaceError("error while closing connection", st.error());
  return err;
}

Result<bool> StreamingRows::Next(std::span<sql::Value> dest) {
  // Three cases: the batch is used up and more were taken; it is used up with none taken, so the
  // shared queue is read; or rows remain, and only cancellation is checked.
  if (batch_pos_ >= batch_.size() && !taken_.empty()) {
    batch_ = std::move(taken_.front());
    taken_.pop_front();
    batch_pos_ = 0;
    if (ctx_.Done()) return Unexpected(Cancelled());
  } else if (batch_pos_ >= batch_.size()) {
    std::unique_lock lock(mu_);
    auto ready = [&] {
      return closed_ || ctx_.Done() || !dataChan_.empty() || (errChan_ && !err_taken_) || data_closed_;
    };
    if (!ready()) {
      consumer_waiting_ = true;
      // consumer_waiting_ lets the reader skip notifying when nobody waits.
      cv_.wait(lock, ready);
      consumer_waiting_ = false;
    }
    if (closed_) return Unexpected(sql::ErrRowsClosed());
    if (ctx_.Done()) {
      lock.unlock();
      return Unexpected(Cancelled());
    }
    // Rows that arrived before the stream's error come first.
    if (dataChan_.empty()) {
      if (errChan_ && !err_taken_) {
        err_taken_ = true;
        return Unexpected(*errChan_);
      }
      return false;
    }
    // Every queued batch at once: the reader refills while these are read.
    taken_.swap(dataChan_);
    batch_ = std::move(taken_.front());
    taken_.pop_front();
    batch_pos_ = 0;
    // The conversions are built from the metadata on the first batch. Without metadata they stay
    // empty.
    if (!columns_) {
      // The metadata no longer changes once rows flow.
      columns_.emplace();
      if (metadata_) {
        for (const auto& c : metadata_->Columns) columns_->Add(c.Type);
      }
    }
    const bool wake = reader_waiting_;
    lock.unlock();
    if (wake) cv_.notify_all();
  } else if (ctx_.Done()) {
    return Unexpected(Cancelled());
  }
  // Text cells are moved out of the batch as they convert.
  CVQL_RETURN_IF_ERROR(ConvertRow(batch_[batch_pos_++], *columns_, dest));
  return true;
}

// True when Next can answer without waiting for the reader: held rows, a queued batch, the end of
// the data, or closed rows.
bool StreamingRows::RowReady() {
  if (batch_pos_ < batch_.size() || !taken_.empty()) return true;
  std::lock_guard lock(mu_);
  return !dataChan_.empty() || data_closed_ || closed_;
}

Status StreamingRows::Close() { return Shutdown(); }

}  // namespace cvql::driver
