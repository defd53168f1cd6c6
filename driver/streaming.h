// Streamed results: a WebSocket to the data plane over which the column
// metadata and then one frame per row arrive, until the stream fails, the
// data plane reports an error or the caller cancels. One reader thread per
// stream takes every message the socket has received at once and hands rows
// to the consumer through a queue of 30 batches: rows that arrive while the
// consumer is busy join the last batch, the consumer takes all queued
// batches in one go, and a row that arrives alone is handed over at once.
// Rows that come before the metadata wait in the queue too; more than it
// holds end the stream, since no consumer takes them until the columns come.
#ifndef CVQL_DRIVER_STREAMING_H_
#define CVQL_DRIVER_STREAMING_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/conn_state.h"
#include "driver/frames.h"
#include "driver/rows.h"
#include "platform/sql/sql.h"
#include "platform/websocket/websocket.h"

namespace cvql::driver {

// Batches queued at most, and rows in one batch: together they bound what a
// slow consumer lets the reader hold.
inline constexpr size_t kStreamQueueCapacity = 30;
inline constexpr size_t kStreamBatchRows = 256;

// Parses one frame: its type first, then the record of that type.
Result<PrintTopicMessage> DecodeFrame(std::string_view text);

// "DESCRIBE QUERY HISTORY ..." goes out only for ids that cannot smuggle
// statement text: a UUID or a plain identifier.
bool IsSafeQueryID(std::string_view id);

class StreamingRows final : public sql::DriverRows {
 public:
  ~StreamingRows() override;

  std::vector<std::string> Columns() override;
  Result<bool> Next(std::span<sql::Value> dest) override;
  Status Close() override;
  bool RowReady() override;

  std::string ColumnTypeDatabaseTypeName(size_t index) override;
  std::optional<bool> ColumnTypeNullable(size_t index) override;
  std::optional<sql::Kind> ColumnTypeScanType(size_t index) override;
  std::optional<int64_t> ColumnTypeLength(size_t index) override;
  std::optional<PrecisionScale> ColumnTypePrecisionScale(size_t index) override;

 private:
  friend Result<std::unique_ptr<StreamingRows>> newStreamingRows(const Context&, std::shared_ptr<ConnState>,
                                                                 std::shared_ptr<http::Client>,
                                                                 std::optional<std::string>, bool,
                                                                 const apiv2::DataplaneRequest&);

  StreamingRows(Context ctx, std::shared_ptr<ConnState> conn, bool hints,
                std::optional<std::string> query_id);

  void readMessages();
  enum class Pushed { kQueued, kClosed, kNoColumns };
  // Queues decoded rows (waiting while the queue is full) and empties
  // `rows`. Before the metadata a full queue is not waited on: kNoColumns.
  Pushed PushRows(std::vector<apiv2::Row>& rows);
  // PushRows, and the stream's end when it can go no further; false then.
  bool Queue(std::vector<apiv2::Row>& rows);
  // The reader's last word: its error (if any), then the queue closes.
  void Finish(std::optional<Error> err);
  std::optional<PrintTopicColumn> Column(size_t index);
  // Stops the reader and closes the socket; joins the thread.
  Status Shutdown();
  // Closes the socket on the query's cancellation; its error.
  Error Cancelled();

  Context ctx_;  // the query's context
  // The reader's context: ends with ctx_ or when the rows close.
  std::pair<Context, CancelFunc> reader_;
  std::shared_ptr<ConnState> cvConn_;
  bool enableColumnDisplayHints_;
  std::optional<std::string> queryID_;
  std::unique_ptr<websocket::Conn> conn_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<PrintTopicMetadataMessage> metadata_;
  bool setup_done_ = false;  // after this no metadata frame is taken
  std::deque<std::vector<apiv2::Row>> dataChan_;
  bool consumer_waiting_ = false;  // each side wakes the other only when it waits
  bool reader_waiting_ = false;
  bool data_closed_ = false;
  std::optional<Error> errChan_;
  bool err_taken_ = false;
  bool closed_ = false;
  CancelRegistration wake_on_cancel_;

  // The consumer's own: the batch it reads from, without the lock.
  std::vector<apiv2::Row> batch_;
  size_t batch_pos_ = 0;
  std::deque<std::vector<apiv2::Row>> taken_;  // batches taken after batch_
  std::optional<ColumnConversions> columns_;

  std::jthread thread_;  // last: joined before the members above go
};

// Opens the stream of a data-plane request (not "result-set").
Result<std::unique_ptr<StreamingRows>> newStreamingRows(const Context& ctx, std::shared_ptr<ConnState> conn,
                                                        std::shared_ptr<http::Client> http_client,
                                                        std::optional<std::string> session_id,
                                                        bool enable_column_display_hints,
                                                        const apiv2::DataplaneRequest& request);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_STREAMING_H_
