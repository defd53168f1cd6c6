// The Corvane driver of the SQL-access layer.
//
//   driver::Register();   // once, early in main: the driver "corvane"
//   auto connector = driver::ConnectorWithOptions(ctx, {
//       driver::WithServer("https://host/v2"), driver::WithStaticToken(token)});
//   sql::DB db = sql::OpenDB(*connector);
//
// A connection string works too: "https://user:TOKEN@host/v2?sessionID=S"
// (the password is the API token; query keys sessionID, dataplaneScheme
// and dataplaneHost).
#ifndef CVQL_DRIVER_DRIVER_H_
#define CVQL_DRIVER_DRIVER_H_

#include <memory>
#include <string_view>
#include <vector>

#include "driver/auth.h"
#include "driver/conn.h"
#include "driver/errors.h"
#include "driver/options.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

inline constexpr std::string_view kDriverName = "corvane";

class Driver final : public sql::Driver {
 public:
  Result<std::unique_ptr<sql::DriverConn>> Open(std::string_view dsn) override;
  Result<std::shared_ptr<sql::Connector>> OpenConnector(std::string_view dsn) override;
};

// The process's one driver.
const std::shared_ptr<Driver>& GetDriver();

// Registers the driver under "corvane"; later calls do nothing.
Status Register();

// A connector built from options; sends nothing.
Result<std::shared_ptr<sql::Connector>> ConnectorWithOptions(const Context& ctx,
                                                             const std::vector<ConnectionOption>& options);

// A connection from a connection string.
Result<std::unique_ptr<sql::DriverConn>> Open(std::string_view dsn);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_DRIVER_H_
