// Records that cross the control-plane interface. Field names are the
// service's own; the JSON keys are listed in each record's Fields().
#ifndef CVQL_DRIVER_APIV2_RECORDS_H_
#define CVQL_DRIVER_APIV2_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/apiv2/json_codec.h"
#include "driver/apiv2/page_rows.h"
#include "driver/apiv2/uuid.h"

namespace cvql::apiv2 {

using DataplaneRequestRequestType = std::string;
using ResultSetMetadataEncoding = std::string;
using ResourceType = std::string;
using DownloadResourceParamsResourceType = std::string;

struct ResultSetContext {
  std::optional<std::string> ComputePoolName;
  std::optional<std::string> DatabaseName;
  std::optional<Uuid> OrganizationID;
  std::optional<std::string> RoleName;
  std::optional<std::string> SchemaName;
  std::optional<std::string> StoreName;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("computePoolName", s.ComputePoolName);
    v("databaseName", s.DatabaseName);
    v("organizationID", s.OrganizationID);
    v("roleName", s.RoleName);
    v("schemaName", s.SchemaName);
    v("storeName", s.StoreName);
  }
  friend bool operator==(const ResultSetContext&, const ResultSetContext&) = default;
};

struct ResultSetMetadataColumn {
  std::optional<std::string> DisplayHint;
  std::string Name;
  bool Nullable = false;
  std::string Type;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("display_hint", s.DisplayHint);
    v("name", s.Name);
    v("nullable", s.Nullable);
    v("type", s.Type);
  }
  friend bool operator==(const ResultSetMetadataColumn&, const ResultSetMetadataColumn&) = default;
};

struct ResultSetPartitionInfo {
  int32_t RowCount = 0;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("rowCount", s.RowCount);
  }
  friend bool operator==(const ResultSetPartitionInfo&, const ResultSetPartitionInfo&) = default;
};

struct DataplaneRequest {
  std::optional<std::string> QueryID;
  DataplaneRequestRequestType RequestType;
  std::string StatementID;
  std::string Token;
  std::string Uri;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("queryID", s.QueryID);
    v("requestType", s.RequestType);
    v("statementID", s.StatementID);
    v("token", s.Token);
    v("uri", s.Uri);
  }
  friend bool operator==(const DataplaneRequest&, const DataplaneRequest&) = default;
};

struct ResultSetMetadata {
  std::vector<ResultSetMetadataColumn> Columns;
  std::optional<ResultSetContext> Context;
  std::optional<::cvql::apiv2::DataplaneRequest> DataplaneRequest;
  ResultSetMetadataEncoding Encoding;
  std::vector<ResultSetPartitionInfo> PartitionInfo;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("columns", s.Columns);
    v("context", s.Context);
    v("dataplaneRequest", s.DataplaneRequest);
    v("encoding", s.Encoding);
    v("partitionInfo", s.PartitionInfo);
  }
  friend bool operator==(const ResultSetMetadata&, const ResultSetMetadata&) = default;
};

struct ResultSet {
  int64_t CreatedOn = 0;
  std::optional<PageRows> Data;
  std::optional<std::string> Message;
  ResultSetMetadata Metadata;
  std::string SqlState;
  Uuid StatementID;
  std::optional<std::vector<Uuid>> StatementIDs;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("createdOn", s.CreatedOn);
    v("data", s.Data);
    v("message", s.Message);
    v("metadata", s.Metadata);
    v("sqlState", s.SqlState);
    v("statementID", s.StatementID);
    v("statementIDs", s.StatementIDs);
  }
  friend bool operator==(const ResultSet&, const ResultSet&) = default;
};

struct StatementRequestParameters {
  std::optional<std::string> SessionID;
  std::optional<std::string> Timezone;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("sessionID", s.SessionID);
    v("timezone", s.Timezone);
  }
  friend bool operator==(const StatementRequestParameters&, const StatementRequestParameters&) = default;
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

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("computePool", s.ComputePool);
    v("database", s.Database);
    v("organization", s.Organization);
    v("parameters", s.Parameters);
    v("role", s.Role);
    v("schema", s.Schema);
    v("statement", s.Statement);
    v("store", s.Store);
  }
  friend bool operator==(const StatementRequest&, const StatementRequest&) = default;
};

struct StatementStatus {
  int64_t CreatedOn = 0;
  std::optional<std::string> Message;
  std::string SqlState;
  Uuid StatementID;
  std::optional<std::vector<Uuid>> StatementIDs;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("createdOn", s.CreatedOn);
    v("message", s.Message);
    v("sqlState", s.SqlState);
    v("statementID", s.StatementID);
    v("statementIDs", s.StatementIDs);
  }
  friend bool operator==(const StatementStatus&, const StatementStatus&) = default;
};

struct ErrorResponse {
  std::string Message;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("message", s.Message);
  }
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

struct Version {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("major", s.Major);
    v("minor", s.Minor);
    v("patch", s.Patch);
  }
  friend bool operator==(const Version&, const Version&) = default;
};

struct GetStatementStatusParams {
  std::optional<std::string> SessionID;
  std::optional<int32_t> PartitionID;
  std::optional<std::string> Timezone;
};

}  // namespace cvql::apiv2

#endif  // CVQL_DRIVER_APIV2_RECORDS_H_
