// Internal: the state a connection shares with the rows made from it, so
// that rows (and a stream's reader thread) stay valid whatever the caller
// does with the connection object.
#ifndef CVQL_DRIVER_CONN_STATE_H_
#define CVQL_DRIVER_CONN_STATE_H_

#include <chrono>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "driver/apiv2/client.h"
#include "driver/apiv2/records.h"
#include "platform/context/context.h"
#include "platform/http/http.h"

namespace cvql::driver {

using apiv2::ResultSet;
using apiv2::ResultSetContext;

// Attachments of one call: name -> stream (owned by the caller).
using AttachmentMap = std::map<std::string, std::shared_ptr<std::istream>>;

// Fetches one partition's page of a statement's result. The page's rows
// take the room of `spare` when given (a page already read, not needed
// any more).
class ResultSetConn {
 public:
  virtual ~ResultSetConn() = default;
  virtual Result<ResultSet> getStatement(const Context& ctx, const apiv2::Uuid& statement_id,
                                         int32_t partition, apiv2::PageRows* spare = nullptr) = 0;
};

struct ConnSettings {
  std::shared_ptr<http::Client> httpClient;
  std::optional<std::string> sessionID;
  bool enableColumnDisplayHints = false;
  std::string dataplaneScheme;
  std::string dataplaneHost;
  std::chrono::steady_clock::duration pollInterval = std::chrono::seconds(1);
};

class ConnState final : public ResultSetConn {
 public:
  ConnState(std::shared_ptr<apiv2::ClientWithResponses> client, ConnSettings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  Result<ResultSet> submitStatement(const Context& ctx, const AttachmentMap* attachments,
                                    std::string_view statement);
  Result<ResultSet> getStatement(const Context& ctx, const apiv2::Uuid& statement_id, int32_t partition,
                                 apiv2::PageRows* spare = nullptr) override;

  ResultSetContext getResultSetContext() const;
  void setResultSetContext(ResultSetContext rsctx);

  // Null once the connection is closed.
  std::shared_ptr<apiv2::ClientWithResponses> client() const;
  void DropClient();

  const ConnSettings& Settings() const { return settings_; }

 private:
  // Builds the multipart upload of the statement and its attachments.
  Result<std::pair<std::string, std::string>> BuildUpload(const AttachmentMap* attachments,
                                                          std::string_view statement);
  // A successful answer's context replaces the session context.
  void AdoptContext(const ResultSet& rs);

  mutable std::shared_mutex mu_;
  std::shared_ptr<apiv2::ClientWithResponses> client_;
  ResultSetContext rsctx_;
  const ConnSettings settings_;
};

// Waits between status polls: ticks every `interval` from the start, keeping
// at most one pending tick, so a slow request is followed at once.
class PollTicker {
 public:
  explicit PollTicker(std::chrono::steady_clock::duration interval)
      : interval_(interval), start_(std::chrono::steady_clock::now()) {}
  // False when `ctx` ended first.
  bool WaitTick(const Context& ctx);

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point start_;
  int64_t next_ = 1;
};

// The file name of an attachment as it goes into the part header's quoted
// text: a backslash or a double quote gets a backslash before it; CR and LF,
// which no header may hold, are percent-encoded.
std::string AttachmentFileName(std::string_view name);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_CONN_STATE_H_
