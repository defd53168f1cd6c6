#include "testing/fakeservice/corvane/wire.h"

#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

namespace cvql::fakeservice::corvane {
namespace {

using Json = nlohmann::ordered_json;

// Compact, with no spaces. ensure_ascii is false, so UTF-8 text passes through unescaped. The
// replace handler turns invalid UTF-8 into U+FFFD instead of throwing: "a\xff" is written as "a"
// followed by U+FFFD.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
void PutOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

Json RowJson(const Row& row) {
  Json cells = Json::array();
  // A null cell becomes JSON null, and a text cell becomes a JSON string.
  for (const Cell& c : row) cells.push_back(c ? Json(*c) : Json(nullptr));
  return cells;
}

Json ContextJson(const ResultSetContext& c) {
  // An engaged context with no names set is still written, as {}.
  Json j = Json::object();
  PutOptional(j, "computePoolName", c.ComputePoolName);
  PutOptional(j, "databaseName", c.DatabaseName);
  PutOptional(j, "organizationID", c.OrganizationID);
  PutOptional(j, "roleName", c.RoleName);
  PutOptional(j, "schemaName", c.SchemaName);
  PutOptional(j, "storeName", c.StoreName);
  return j;
}

Json MetadataJson(const ResultSetMetadata& m) {
  // Insertion order is output order: columns, context, dataplaneRequest, encoding, partitionInfo.
  // encoding and the two arrays are always written, even when empty.
  Json j = Json::object();
  Json columns = Json::array();
  for (const ResultSetMetadataColumn& c : m.Columns) {
    Json col = Json::object();
    // The display hint goes first and only when set. A column without one is written as
    // {"name":...,"nullable":...,"type":...}.
    PutOptional(col, "display_hint", c.DisplayHint);
    col["name"] = c.Name;
    col["nullable"] = c.Nullable;
    col["type"] = c.Type;
    columns.push_back(std::move(col));
  }
  j["columns"] = std::move(columns);
  if (m.Context) j["context"] = ContextJson(*m.Context);
  if (m.DataplaneRequest) {
    const DataplaneRequest& d = *m.DataplaneRequest;
    Json dp = Json::object();
    PutOptional(dp, "queryID", d.QueryID);
    dp["requestType"] = d.RequestType;
    dp["statementID"] = d.StatementID;
    dp["token"] = d.Token;
    dp["uri"] = d.Uri;
    j["dataplaneRequest"] = std::move(dp);
  }
  j["encoding"] = m.Encoding;
  Json partitions = Json::array();
  for (const ResultSetPartitionInfo& p : m.PartitionInfo)
    partitions.push_back(Json{{"rowCount", p.RowCount}});
  j["partitionInfo"] = std::move(partitions);
  return j;
}

// Reads an optional text member; a present value of another type fails.
Status ReadText(const nlohmann::json& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  // A JSON null counts the same as a missing key and leaves `out` untouched.
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Unexpected(Errorf("\"{}\" is not a string", key));
  out = it->get<std::string>();
  return {};
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string ToJson(const ResultSet& rs) {
  Json j = Json::object();
  j["createdOn"] = rs.CreatedOn;
  // An empty but present Data still writes "data":[]; only an unset Data leaves the key out.
  if (rs.Data) {
    Json rows = Json::array();
    for (const Row& r : *rs.Data) rows.push_back(RowJson(r));
    j["data"] = std::move(rows);
  }
  PutOptional(j, "message", rs.Message);
  j["metadata"] = MetadataJson(rs.Metadata);
  j["sqlState"] = rs.SqlState;
  j["statementID"] = rs.StatementID;
  PutOptional(j, "statementIDs", rs.StatementIDs);
  return Dump(j);
}

std::string StatementStatusJson(const std::string& statement_id, const std::string& sql_state) {
  // createdOn is always 0 here.
  return Dump(Json{{"createdOn", 0}, {"sqlState", sql_state}, {"statementID", statement_id}});
}

std::string ErrorResponseJson(const std::string& message) { return Dump(Json{{"message", message}}); }

std::string VersionJson(int64_t major, int64_t minor, int64_t patch) {
  return Dump(Json{{"major", major}, {"minor", minor}, {"patch", patch}});
}

std::string MetadataFrame(const std::vector<PrintTopicColumn>& columns) {
  Json cols = Json::array();
  for (const PrintTopicColumn& c : columns) {
    Json col = Json::object();
    col["name"] = c.Name;
    // Empty values are left out, as the service's stream does.
    if (c.Nullable) col["nullable"] = true;
    col["type"] = c.Type;
    if (c.Length != 0) col["length"] = c.Length;
    if (c.Precision != 0) col["precision"] = c.Precision;
    if (c.Scale != 0) col["scale"] = c.Scale;
    cols.push_back(std::move(col));
  }
  return Dump(Json{{"type", "metadata"}, {"headers", Json::object()}, {"columns", std::move(cols)}});
}

std::string DataFrame(const Row& row) {
  return Dump(Json{{"type", "data"}, {"headers", Json::object()}, {"data", RowJson(row)}});
}

std::string ErrorFrame(const std::string& sql_code, const std::string& message) {
  return Dump(
      Json{{"type", "error"}, {"headers", Json::object()}, {"message", message}, {"sqlCode", sql_code}});
}

Result<StatementRequest> ParseStatementRequest(std::string_view json) {
  // With exceptions off, a syntax error gives a discarded value instead of throwing, so "{" and
  // "[1]" both fail with the same message.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Unexpected(Error("not a JSON object"));
  StatementRequest r;
  // find compares keys exactly, so "Statement" counts as missing. A missing statement and a
  // non-string one give the same error.
  auto statement = j.find("statement");
  if (statement == j.end() || !statement->is_string())
    return Unexpected(Error("\"statement\" is not a string"));
  r.Statement = statement->get<std::string>();
  CVQL_RETURN_IF_ERROR(ReadText(j, "computePool", r.ComputePool));
  CVQL_RETURN_IF_ERROR(ReadText(j, "database", r.Database));
  CVQL_RETURN_IF_ERROR(ReadText(j, "organization", r.Organization));
  CVQL_RETURN_IF_ERROR(ReadText(j, "role", r.Role));
  CVQL_RETURN_IF_ERROR(ReadText(j, "schema", r.Schema));
  CVQL_RETURN_IF_ERROR(ReadText(j, "store", r.Store));
  // An empty parameters object still sets Parameters. Keys not looked up here are ignored, so a
  // misspelt "sessionId" is never read.
  if (auto p = j.find("parameters"); p != j.end() && !p->is_null()) {
    if (!p->is_object()) return Unexpected(Error("\"parameters\" is not an object"));
    StatementRequestParameters params;
    CVQL_RETURN_IF_ERROR(ReadText(*p, "sessionID", params.SessionID));
    CVQL_RETURN_IF_ERROR(ReadText(*p, "timezone", params.Timezone));
    r.Parameters = std::move(params);
  }
  return r;
}

std::optional<std::string> CanonicalUuid(std::string_view text) {
  std::string digits;
  // The 36-character form needs a dash at positions 8, 13, 18 and 23 and nowhere else. The other
  // 32 characters are collected as digits.
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) digits += text[i];
    }
  } else if (text.size() == 32) {
    // Thirty-two characters are taken as digits as they are; the hex check below rejects anything
    // else.
    digits = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (!IsHex(digits[i])) return std::nullopt;
    // Dashes go back in before digits 8, 12, 16 and 20, giving the 8-4-4-4-12 groups. For example,
    // "0190F0A41C2B..." becomes "0190f0a4-1c2b-...".
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(digits[i] >= 'A' && digits[i] <= 'F' ? digits[i] - 'A' + 'a' : digits[i]);
  }
  return out;
}

std::string RandomUuid() {
  // One generator, seeded once and shared by every caller. The mutex serialises draws from it
  // across threads.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  uint8_t bytes[16];
  {
    std::lock_guard lock(mu);
    // Only the low byte of each 64-bit draw is kept.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // Sets the version nibble to 4 and the variant bits to 10 in binary. Byte 6 becomes text
  // characters 14 and 15, so character 14 is always '4'.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the same 8-4-4-4-12 layout that CanonicalUuid
    // produces, in lower case.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace cvql::fakeservice::corvane
