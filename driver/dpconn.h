// The data-plane connection of one result: its own address and bearer token,
// taken from the control plane's answer.
#ifndef CVQL_DRIVER_DPCONN_H_
#define CVQL_DRIVER_DPCONN_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "driver/conn_state.h"
#include "driver/dpapiv2/client.h"

namespace cvql::driver {

class DPConn final : public ResultSetConn {
 public:
  Result<ResultSet> getStatement(const Context& ctx, const apiv2::Uuid& statement_id, int32_t partition,
                                 apiv2::PageRows* spare = nullptr) override;

  std::optional<std::string> QueryID;
  std::string RequestType;
  std::string StatementID;
  std::string Token;
  std::string Uri;

 private:
  friend Result<std::shared_ptr<DPConn>> NewDPConn(const apiv2::DataplaneRequest&, std::optional<std::string>,
                                                   std::shared_ptr<http::Client>,
                                                   std::chrono::steady_clock::duration);
  std::unique_ptr<dpapiv2::ClientWithResponses> client_;
  std::optional<std::string> sessionID_;
  std::chrono::steady_clock::duration poll_interval_ = std::chrono::seconds(1);
};

Result<std::shared_ptr<DPConn>> NewDPConn(
    const apiv2::DataplaneRequest& request, std::optional<std::string> session_id,
    std::shared_ptr<http::Client> http_client,
    std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1));

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_DPCONN_H_
