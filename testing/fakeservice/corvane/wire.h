// The stand-in's own form of the service's records and stream frames, and
// their JSON. It is written apart from the client's driver on purpose: a
// key the driver spells wrongly must fail against it.
//
//   corvane::ResultSet rs = corvane::MakeResultSet({{"n", "INTEGER"}}, {{"1"}, {std::nullopt}});
//   std::string body = corvane::ToJson(rs);
//   // {"createdOn":0,"data":[["1"],[null]],"metadata":{"columns":[...],...},...}
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_WIRE_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_WIRE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace cvql::fakeservice::corvane {

// A cell is a text or null; a row is a list of cells.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// The records keep the service's field names. UUIDs are held as their text.
struct ResultSetContext {
  std::optional<std::string> ComputePoolName;
  std::optional<std::string> DatabaseName;
  std::optional<std::string> OrganizationID;
  std::optional<std::string> RoleName;
  std::optional<std::string> SchemaName;
  std::optional<std::string> StoreName;
};

struct ResultSetMetadataColumn {
  std::optional<std::string> DisplayHint;
  std::string Name;
  bool Nullable = false;
  std::string Type;
};

struct ResultSetPartitionInfo {
  int32_t RowCount = 0;
};

struct DataplaneRequest {
  std::optional<std::string> QueryID;
  std::string RequestType;
  std::string StatementID;
  std::string Token;
  std::string Uri;
};

struct ResultSetMetadata {
  std::vector<ResultSetMetadataColumn> Columns;
  std::optional<ResultSetContext> Context;
  std::optional<corvane::DataplaneRequest> DataplaneRequest;
  std::string Encoding;
  std::vector<ResultSetPartitionInfo> PartitionInfo;
};

struct ResultSet {
  int64_t CreatedOn = 0;
  std::optional<std::vector<Row>> Data;
  std::optional<std::string> Message;
  ResultSetMetadata Metadata;
  std::string SqlState;
  std::string StatementID = "00000000-0000-0000-0000-000000000000";
  std::optional<std::vector<std::string>> StatementIDs;
};

struct StatementRequestParameters {
  std::optional<std::string> SessionID;
  std::optional<std::string> Timezone;
};

struct StatementRequest {
  std::optional<std::string> ComputePool;
  std::optional<std::string> Database;
  std::optional<std::string> Organization;
  std::optional<StatementRequestParameters> Parameters;
  std::optional<std::string> Role;
  std::optional<std::string> Schema;
  std::string Statement;
  std::optional<std::string> Store;
};

// A column of a stream's metadata frame.
struct PrintTopicColumn {
  std::string Name;
  bool Nullable = false;
  std::string Type;
  int64_t Length = 0;
  int64_t Precision = 0;
  int64_t Scale = 0;
};

// Compact JSON as the service writes it: keys in the service's order,
// absent optional fields left out, nulls only inside rows.
std::string ToJson(const ResultSet& rs);
// A 202 answer's body.
std::string StatementStatusJson(const std::string& statement_id, const std::string& sql_state);
std::string ErrorResponseJson(const std::string& message);
std::string VersionJson(int64_t major, int64_t minor, int64_t patch);

// Stream frames.
std::string MetadataFrame(const std::vector<PrintTopicColumn>& columns);
std::string DataFrame(const Row& row);
std::string ErrorFrame(const std::string& sql_code, const std::string& message);

// Reads a statement request as the client must send it: exact keys, the
// right JSON types; unknown keys are ignored.
Result<StatementRequest> ParseStatementRequest(std::string_view json);

// The canonical lower-case text of a UUID given as 36 characters (either
// case) or 32 hexadecimal digits; nothing for any other text.
std::optional<std::string> CanonicalUuid(std::string_view text);
// A fresh version-4 UUID.
std::string RandomUuid();

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_WIRE_H_
