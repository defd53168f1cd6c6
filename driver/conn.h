// The driver's connection, as the SQL-access layer gets it from the
// connector. Other code reaches it through sql::Conn::RawAs<driver::Conn>
// for the session context and downloads.
#ifndef CVQL_DRIVER_CONN_H_
#define CVQL_DRIVER_CONN_H_

#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "driver/apiv2/records.h"
#include "driver/conn_state.h"
#include "platform/context/context.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

using apiv2::ResourceType;

// Adds one attachment for the next query or execution made with the
// returned context. The stream stays the caller's: the driver reads it to
// its end and never closes it. A context that already carries attachments
// gets this one added to the same record (same name: replaced).
Context WithAttachment(const Context& ctx, std::string name, std::shared_ptr<std::istream> stream);

class Conn final : public sql::DriverConn {
 public:
  explicit Conn(std::shared_ptr<ConnState> state) : state_(std::move(state)) {}

  // A copy of the session context.
  ResultSetContext GetContext() const;
  // Replaces the session context.
  void SetContext(ResultSetContext rsctx);

  // Saves a resource of the session's organisation into `path`. The file is
  // replaced only once the whole resource has been written.
  Status DownloadFile(const Context& ctx, const ResourceType& resource_type, std::string_view resource_name,
                      const std::string& path);

  Result<std::unique_ptr<sql::DriverRows>> QueryContext(const Context& ctx, std::string_view query,
                                                        std::span<const sql::Value> args) override;
  Result<std::unique_ptr<sql::DriverResult>> ExecContext(const Context& ctx, std::string_view query,
                                                         std::span<const sql::Value> args) override;
  Result<std::unique_ptr<sql::DriverRows>> Query(std::string_view query,
                                                 std::span<const sql::Value> args = {});
  Result<std::unique_ptr<sql::DriverResult>> Exec(std::string_view query,
                                                  std::span<const sql::Value> args = {});

  Result<std::unique_ptr<sql::DriverStmt>> Prepare(std::string_view query) override;
  Result<std::unique_ptr<sql::DriverTx>> Begin() override;
  Status Ping(const Context& ctx) override;
  // Drops the client; later statements fail with sql::ErrConnDone().
  Status Close() override;

  const std::shared_ptr<ConnState>& state() const { return state_; }

 private:
  std::shared_ptr<ConnState> state_;
};

// Applies the connection's data-plane override to an address; an address
// that does not parse is left as it is.
std::string RewriteDataplaneURI(const std::string& uri, const std::string& scheme, const std::string& host);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_CONN_H_
