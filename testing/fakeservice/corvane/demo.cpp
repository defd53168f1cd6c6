/*
 * Builds a fixed demo catalogue and answers statements about it. Demo tries each submitted text
 * against case-insensitive patterns for LIST, USE, DESCRIBE, two SELECTs and the catalogue
 * lookups, and passes anything else to the startup fallback. InstallDemo makes Demo both the
 * handler of the exact text LIST ORGANIZATIONS; and the general fallback. It also registers
 * downloads per organization, a clicks stream that generates one frame per gap, and an agent reply
 * whose turn number grows with each message. Every answer echoes the request's session context,
 * changed by USE where it applies.
 */
#include "testing/fakeservice/corvane/demo.h"

#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace cvql::fakeservice::corvane {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kCreated = "2026-11-02 09:30:00.000";

struct Database {
  std::string name;
  std::string comment;
  std::vector<std::string> schemas;
};

struct Relation {
  std::string database, schema, name, type, comment;
  Columns columns;
};

struct Query {
  std::string id, name;
  int version;
  std::string intended, actual, relation;
};

// Built on first use and shared by every Demo; the first schema of each database is the one USE
// DATABASE selects.
const std::vector<Database>& Databases() {
  static const std::vector<Database> kDatabases{
      {"shop", "orders and clicks of the web shop", {"public"}},
      {"analytics", "reports built from the shop", {"public", "reports"}}};
  return kDatabases;
}

const Columns& OrderColumns() {
  static const Columns kColumns{
      {"order_id", "BIGINT"},         {"customer", "VARCHAR"}, {"city", "VARCHAR"},
      {"amount", "DECIMAL(10,2)"},    {"items", "INTEGER"},    {"ordered_at", "TIMESTAMP(3)"},
      {"shipped_at", "TIMESTAMP(3)"}, {"note", "VARCHAR"}};
  return kColumns;
}

const Columns& ClickColumns() {
  static const Columns kColumns{{"click_id", "BIGINT"},
                                {"user_id", "VARCHAR"},
                                {"page", "VARCHAR"},
                                {"country", "VARCHAR"},
                                {"clicked_at", "TIMESTAMP(3)"}};
  return kColumns;
}

// Relations exist only in shop.public and analytics.reports, so listing analytics.public gives no
// rows.
const std::vector<Relation>& Relations() {
  static const std::vector<Relation> kRelations{
      {"shop", "public", "orders", "TABLE", "one row per order", OrderColumns()},
      {"shop", "public", "clicks", "STREAM", "page clicks, as they happen", ClickColumns()},
      {"analytics",
       "reports",
       "daily_revenue",
       "TABLE",
       "revenue per day and city",
       {{"day", "DATE"}, {"city", "VARCHAR"}, {"revenue", "DECIMAL(12,2)"}}}};
  return kRelations;
}

// The first query is the one Clicks names in its data-plane request.
const std::vector<Query>& Queries() {
  static const std::vector<Query> kQueries{
      {"0191d2c4-5e6f-7a80-9b1c-2d3e4f5a6b01", "clicks_per_page", 3, "running", "running", "clicks"},
      {"0191d2c4-5e6f-7a80-9b1c-2d3e4f5a6b02", "revenue_by_day", 1, "stopped", "stopped", "daily_revenue"}};
  return kQueries;
}

const char* kStore = "kafka_local";
const char* kDescriptorSource = "demo_src";
const char* kFunctionSource = "demo_fn";

// ---- Rows of the demo relations.

std::string Timestamp(std::time_t seconds, int millis) {
  // Formats the seconds as UTC and appends millis as given with three digits, e.g. millis 5 is
  // written .005.
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

// 36 orders, ids 1001 to 1036, placed 47 minutes apart; orders with i % 4 == 3 have no shipped
// time, and only those with i % 5 == 2 get a note; other cells stay default. E.g. i = 2 gives
// customer index 8, city index 5, amount 86.06, 2 items, shipped 26 hours and 2 minutes after
// ordering, and note kNotes[0].
std::vector<Row> OrderRows() {
  static const char* const kCustomers[] = {"Zoë Brandt", "José Álvarez", "Łukasz Nowak",
                                           "Aiko 田中",  "Çağla Yılmaz", "Amélie Durand",
                                           "Sven Øster", "Noor Haddad",  "Ana Sousa"};
  static const char* const kCities[] = {"Zürich", "Kraków", "Sevilla", "Ōsaka", "İzmir",
                                        "Lyon",   "Bergen", "Beirut",  "Porto"};
  static const char* const kNotes[] = {"gift wrap, please", "leave at the door", "call on arrival"};
  const std::time_t start = 1796112000;  // 2026-12-01 08:00:00 UTC
  std::vector<Row> rows;
  for (int i = 0; i < 36; ++i) {
    const std::time_t ordered = start + i * 47 * 60;
    Cell shipped;
    if (i % 4 != 3) shipped = Timestamp(ordered + 26 * 3600 + i * 60, 0);
    Cell note;
    if (i % 5 == 2) note = kNotes[(i / 5) % 3];
    rows.push_back({std::to_string(1001 + i), kCustomers[(i * 4) % 9], kCities[(i * 7) % 9],
                    fmt::format("{}.{:02}", 12 + (i * 37) % 480, (i * 53) % 100),
                    std::to_string(1 + (i * 3) % 5), Timestamp(ordered, (i * 137) % 1000), shipped, note});
  }
  return rows;
}

std::string ClickFrame(size_t index) {
  static const char* const kPages[] = {"/product/tea-kettle", "/cart",        "/product/mug", "/",
                                       "/checkout",           "/search?q=tea"};
  static const char* const kCountries[] = {"CH", "PL", "ES", "JP", "TR", "FR", "NO"};
  // Only the timestamp depends on the wall clock; id, user, page and country depend on index
  // alone, e.g. index 1 gives click 50002, user u-029, kPages[5] and kCountries[3].
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return DataFrame({std::to_string(50001 + index), fmt::format("u-{:03}", (index * 29) % 200),
                    kPages[(index * 5) % 6], kCountries[(index * 3) % 7],
                    Timestamp(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000))});
}

// ---- Statements.

std::string Unquote(const std::string& name) {
  // An unquoted name is lower-cased; a quoted one loses its outer quotes, keeps its case, and each
  // doubled quote inside becomes one, e.g. "A""b" gives A"b.
  if (name.size() < 2 || name.front() != '"') {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  std::string out;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == '"') ++i;
  }
  return out;
}

// Takes the text between the quotes and turns each doubled single quote into one, e.g. it''s gives
// it's.
std::string UnquoteLiteral(const std::string& literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    out += literal[i];
    if (literal[i] == '\'') ++i;
  }
  return out;
}

const std::regex& Pattern(const std::string& text) {
  // Compiled once per pattern.
  static std::mutex mu;
  static std::map<std::string, std::regex> compiled;
  // The cache has its own mutex so concurrent requests can share it; std::map keeps the returned
  // reference valid as more patterns are added. Every pattern is case-insensitive.
  std::lock_guard lock(mu);
  auto it = compiled.find(text);
  if (it == compiled.end()) it = compiled.emplace(text, std::regex(text, std::regex::icase)).first;
  return it->second;
}

bool Matches(const std::string& statement, const std::string& pattern, std::smatch* m = nullptr) {
  std::smatch ignored;
  // regex_match needs the whole statement to match, hence the leading and trailing \s* in the
  // patterns; m is filled only when the caller passes one.
  return std::regex_match(statement, m != nullptr ? *m : ignored, Pattern(pattern));
}

// One capture group: a quoted identifier with doubled quotes allowed, or a bare one starting with
// a letter or underscore; it is passed as is to Unquote.
constexpr const char* kName = R"(("(?:[^"]|"")*"|[A-Za-z_][A-Za-z0-9_]*))";

Answer Table(const Columns& columns, std::vector<Row> rows, const ResultSetContext& context) {
  return Answer::Rows(MakeResultSet(columns, rows, context));
}

Answer Names(std::vector<std::string> names, const ResultSetContext& context) {
  std::vector<Row> rows;
  for (auto& n : names) rows.push_back({std::move(n)});
  return Table({{"name", "VARCHAR"}}, std::move(rows), context);
}

class Demo {
 public:
  Demo(Server& server, std::vector<Organization> orgs, StatementHandler otherwise)
      : server_(server), orgs_(std::move(orgs)), otherwise_(std::move(otherwise)) {}

  Answer Respond(const Submission& s) const {
    const std::string& text = s.request.Statement;
    ResultSetContext context = ContextOf(s.request);
    std::smatch m;
    // The first pattern that matches answers; the catalogue lookups come last, and otherwise_
    // receives the whole Submission of any text nothing matched. The SELECT patterns take the
    // table bare, as public.x or as shop.public.x.
    if (Matches(text, R"(\s*list\s+organizations\s*;?\s*)")) return ListOrganizations(context);
    if (Matches(text, R"(\s*list\s+databases\s*;?\s*)")) return ListDatabases(context);
    if (Matches(text, R"(\s*list\s+schemas\s*;?\s*)")) return ListSchemas(context);
    if (Matches(text, R"(\s*list\s+stores\s*;?\s*)")) return ListStores(context);
    if (Matches(text, R"(\s*list\s+relations\s*;?\s*)")) return ListRelations(context);
    if (Matches(text, R"(\s*list\s+queries\s*;?\s*)")) return ListQueries(context);
    if (Matches(text,
                std::string(R"(\s*use\s+(database|schema|store|organization)\s+)") + kName + R"(\s*;?\s*)",
                &m)) {
      return Use(m[1].str(), Unquote(m[2].str()), context);
    }
    if (Matches(text, std::string(R"(\s*describe\s+relation\s+)") + kName + R"(\s*;?\s*)", &m)) {
      return Describe(Unquote(m[1].str()), context);
    }
    if (Matches(text, R"(\s*select\s+\*\s+from\s+(?:(?:shop\.)?public\.)?orders\s*;?\s*)")) {
      return Table(OrderColumns(), OrderRows(), context);
    }
    if (Matches(text, R"(\s*select\s+\*\s+from\s+(?:(?:shop\.)?public\.)?clicks\s*;?\s*)")) {
      return Clicks(context);
    }
    if (auto lookup = Lookup(text, context)) return *lookup;
    return otherwise_(s);
  }

 private:
  // ---- LIST.

  Answer ListOrganizations(ResultSetContext context) const {
    // Without an organization in the request, the answer names the first one, so orgs_ must not be
    // empty; only the first is marked default.
    if (!context.OrganizationID) context.OrganizationID = orgs_.front().id;
    std::vector<Row> rows;
    for (size_t i = 0; i < orgs_.size(); ++i) {
      rows.push_back({orgs_[i].id, orgs_[i].name, i == 0 ? "the demo organisation" : "a second organisation",
                      "demo@example.com", kCreated, i == 0 ? "true" : "false", "true"});
    }
    return Table({{"id", "VARCHAR"},
                  {"name", "VARCHAR"},
                  {"description", "VARCHAR"},
                  {"owner", "VARCHAR"},
                  {"created_at", "TIMESTAMP(3)"},
                  {"is_default", "BOOLEAN"},
                  {"is_admin", "BOOLEAN"}},
                 std::move(rows), context);
  }

  static Answer ListDatabases(const ResultSetContext& context) {
    std::vector<Row> rows;
    for (const Database& d : Databases()) {
      rows.push_back({d.name, d.name == "shop" ? "true" : "false", d.comment, kCreated});
    }
    return Table({{"name", "VARCHAR"},
                  {"is_default", "BOOLEAN"},
                  {"comment", "VARCHAR"},
                  {"created_at", "TIMESTAMP(3)"}},
                 std::move(rows), context);
  }

  static Answer ListSchemas(const ResultSetContext& context) {
    std::vector<Row> rows;
    for (const Database& d : Databases()) {
      // With a database in the context only its schemas are listed; without one, the schemas of
      // every database.
      if (context.DatabaseName && *context.DatabaseName != d.name) continue;
      for (const std::string& schema : d.schemas) {
        rows.push_back({d.name, schema, schema == "public" ? "true" : "false", kCreated});
      }
    }
    return Table({{"database_name", "VARCHAR"},
                  {"name", "VARCHAR"},
                  {"is_default", "BOOLEAN"},
                  {"created_at", "TIMESTAMP(3)"}},
                 std::move(rows), context);
  }

  static Answer ListStores(const ResultSetContext& context) {
    return Table({{"name", "VARCHAR"},
                  {"type", "VARCHAR"},
                  {"state", "VARCHAR"},
                  {"is_default", "BOOLEAN"},
                  {"uris", "VARCHAR"},
                  {"created_at", "TIMESTAMP(3)"}},
                 {{kStore, "KAFKA", "ready", "true", "kafka://localhost:9092", kCreated}}, context);
  }

  static Answer ListRelations(const ResultSetContext& context) {
    std::vector<Row> rows;
    for (const Relation& r : Relations()) {
      // Database and schema filter only when set; e.g. database shop with schema reports gives no
      // rows.
      if (context.DatabaseName && *context.DatabaseName != r.database) continue;
      if (context.SchemaName && *context.SchemaName != r.schema) continue;
      rows.push_back({r.database, r.schema, r.name, r.type, "created", r.comment, kCreated});
    }
    return Table({{"database_name", "VARCHAR"},
                  {"schema_name", "VARCHAR"},
                  {"name", "VARCHAR"},
                  {"type", "VARCHAR"},
                  {"state", "VARCHAR"},
                  {"comment", "VARCHAR"},
                  {"created_at", "TIMESTAMP(3)"}},
                 std::move(rows), context);
  }

  static Answer ListQueries(const ResultSetContext& context) {
    std::vector<Row> rows;
    for (const Query& q : Queries()) {
      rows.push_back({q.id, q.name, std::to_string(q.version), q.intended, q.actual, q.relation, kCreated});
    }
    return Table({{"id", "VARCHAR"},
                  {"name", "VARCHAR"},
                  {"version", "INTEGER"},
                  {"intended_state", "VARCHAR"},
                  {"actual_state", "VARCHAR"},
                  {"sink", "VARCHAR"},
                  {"created_at", "TIMESTAMP(3)"}},
                 std::move(rows), context);
  }

  // ---- USE and DESCRIBE.

  Answer Use(std::string kind, const std::string& name, ResultSetContext context) const {
    // The answer carries the changed context; the request's own context is not touched. kind is
    // lower-cased because the pattern matched it case-insensitively.
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto in_use = [&](const std::string& what) {
      return Table({{"message", "VARCHAR"}}, {{what + " " + name + " in use"}}, context);
    };
    // An organization matches by name or by id; an unknown one gets a SqlError.
    if (kind == "organization") {
      for (const Organization& o : orgs_) {
        if (o.name == name || o.id == name) {
          context.OrganizationID = o.id;
          return in_use("organization");
        }
      }
      return SqlError("42704", "organization " + name + " not found");
    }
    if (kind == "database") {
      for (const Database& d : Databases()) {
        if (d.name != name) continue;
        // Choosing a database also resets the schema to its first one.
        context.DatabaseName = d.name;
        context.SchemaName = d.schemas.front();
        return in_use("database");
      }
      return SqlError("42704", "database " + name + " not found");
    }
    if (kind == "schema") {
      for (const Database& d : Databases()) {
        // Schemas are searched only in the context's database, so without a database every schema
        // is reported not found.
        if (context.DatabaseName != d.name) continue;
        for (const std::string& schema : d.schemas) {
          if (schema != name) continue;
          context.SchemaName = schema;
          return in_use("schema");
        }
      }
      return SqlError("42704", "schema " + name + " not found");
    }
    // Any other kind is a store, and only kStore exists.
    if (name != kStore) return SqlError("42704", "store " + name + " not found");
    context.StoreName = name;
    return in_use("store");
  }

  static Answer Describe(const std::string& name, const ResultSetContext& context) {
    for (const Relation& r : Relations()) {
      if (r.name != name) continue;
      std::vector<Row> rows;
      for (const auto& [column, type] : r.columns) {
        // The first column of a relation is reported as the primary key and not nullable; every
        // other column is nullable.
        const bool key = column == r.columns.front().first;
        rows.push_back({column, type, key ? "false" : "true", key ? "true" : "false"});
      }
      return Table(
          {{"name", "VARCHAR"}, {"type", "VARCHAR"}, {"nullable", "BOOLEAN"}, {"primary_key", "BOOLEAN"}},
          std::move(rows), context);
    }
    return SqlError("42P01", "relation " + name + " not found");
  }

  // ---- The stream.

  Answer Clicks(const ResultSetContext& context) const {
    // An empty result whose data-plane request sends the client to this server's clicks stream,
    // carrying the statement id MakeResultSet just drew.
    ResultSet rs = MakeResultSet({}, {}, context);
    rs.Metadata.DataplaneRequest =
        DataplaneRequest{Queries().front().id, "print-topic", rs.StatementID, "demo-stream-token",
                         server_.BaseUrl() + "/stream/clicks"};
    return Answer::Rows(rs);
  }

  // ---- The catalogue lookups of Tab completion.

  std::optional<Answer> Lookup(const std::string& text, const ResultSetContext& context) const {
    std::smatch m;
    // Unlike the LIST patterns, these match exact texts with single spaces; an unknown sys table
    // returns nullopt so the text falls through to otherwise_.
    if (Matches(text, R"re(select name from corvane\.sys\."(\w+)";)re", &m)) {
      const std::string table = m[1].str();
      std::vector<std::string> names;
      if (table == "databases") {
        for (const Database& d : Databases()) names.push_back(d.name);
      } else if (table == "stores") {
        names = {kStore};
      } else if (table == "descriptor_sources") {
        names = {kDescriptorSource};
      } else if (table == "function_sources") {
        names = {kFunctionSource};
      } else if (table == "compute_pools") {
        names = {"standard"};
      } else {
        return std::nullopt;
      }
      return Names(std::move(names), context);
    }
    if (Matches(text, R"(SELECT name FROM corvane\.sys\."schemas" WHERE database_name = '((?:[^']|'')*)';)",
                &m)) {
      std::vector<std::string> names;
      for (const Database& d : Databases()) {
        // The literal is compared after undoubling its quotes; an unknown database gives an empty
        // name list, not an error.
        if (d.name == UnquoteLiteral(m[1].str())) names = d.schemas;
      }
      return Names(std::move(names), context);
    }
    if (Matches(
            text,
            R"(SELECT name FROM corvane\.sys\."relations" WHERE database_name = '((?:[^']|'')*)' AND schema_name = '((?:[^']|'')*)';)",
            &m)) {
      std::vector<std::string> names;
      for (const Relation& r : Relations()) {
        if (r.database == UnquoteLiteral(m[1].str()) && r.schema == UnquoteLiteral(m[2].str()))
          names.push_back(r.name);
      }
      return Names(std::move(names), context);
    }
    if (Matches(
            text,
            R"(SELECT id, name, "version" FROM corvane\.sys\."queries" where intended_state = 'running';)")) {
      std::vector<Row> rows;
      for (const Query& q : Queries()) {
        if (q.intended == "running") rows.push_back({q.id, q.name, std::to_string(q.version)});
      }
      return Table({{"id", "VARCHAR"}, {"name", "VARCHAR"}, {"version", "VARCHAR"}}, std::move(rows),
                   context);
    }
    return std::nullopt;
  }

  Server& server_;
  std::vector<Organization> orgs_;
  StatementHandler otherwise_;
};

// ---- Agent replies.

std::string Event(const nlohmann::json& j) {
  // Invalid UTF-8 is replaced instead of throwing, so any question text can be echoed.
  return AgentEvent(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Delta(const std::string& part, const std::string& field, const std::string& text) {
  return Event({{"type", "message.part.delta"},
                {"properties", {{"partID", part}, {"field", field}, {"delta", text}}}});
}

std::string Tool(const std::string& status) {
  return Event({{"type", "message.part.updated"},
                {"properties",
                 {{"part",
                   {{"id", "tool-1"},
                    {"type", "tool"},
                    {"tool", "execute_sql"},
                    {"state", {{"status", status}, {"input", {{"sql", "LIST RELATIONS;"}}}}}}}}}});
}

// Events in order: two reasoning deltas, a tool part going running then completed, the answer text
// in pieces, a finished assistant message with usage counts, and an idle session status last; turn
// numbers the message ids msg-1, msg-2 and so on.
std::vector<std::string> AgentReply(const std::string& question, int turn) {
  const std::string id = fmt::format("msg-{}", turn);
  std::vector<std::string> chunks{
      Delta("reason-" + id, "reasoning", "The question is about the demo catalogue. "),
      Delta("reason-" + id, "reasoning", "Listing the relations of shop.public first."), Tool("running"),
      Tool("completed")};
  const std::string answer = fmt::format(
      "\nYou asked: \"{}\". In shop.public there are two relations: orders, a table of 36 orders, and "
      "clicks, "
      "a stream of page clicks. Try SELECT * FROM clicks; to watch the clicks arrive, and Ctrl+C to stop.\n",
      question);
  // In pieces of a few words, as a model writes.
  for (size_t start = 0; start < answer.size();) {
    // Each piece runs up to the fourth space after its start and the next begins with that space,
    // so the pieces join back into the answer exactly; e.g. "a b c d e f" splits into "a b c d"
    // and " e f".
    size_t end = start;
    for (int words = 0; words < 4 && end < answer.size(); ++words) {
      end = answer.find(' ', end + 1);
      if (end == std::string::npos) end = answer.size();
    }
    chunks.push_back(Delta("text-" + id, "text", answer.substr(start, end - start)));
    start = end;
  }
  chunks.push_back(Event({{"type", "message.updated"},
                          {"properties",
                           {{"info",
                             {{"id", id},
                              {"role", "assistant"},
                              {"finish", "stop"},
                              {"cost", 0.0042},
                              {"tokens",
                               {{"input", 1830},
                                {"output", 96},
                                {"reasoning", 24},
                                {"cache", {{"read", 1200}, {"write", 0}}}}}}}}}}));
  chunks.push_back(Event({{"type", "session.status"}, {"properties", {{"status", {{"type", "idle"}}}}}}));
  return chunks;
}

// A FileDescriptorSet with one message, written by hand (field, wire type
// and length per the protobuf encoding).
std::string LengthDelimited(int field, const std::string& payload) {
  // The tag is field << 3 | 2 in one byte, so this holds only for fields below 16; the length
  // follows as a base-128 varint, low seven bits first with the high bit set on every byte but the
  // last, e.g. 300 is written 0xAC 0x02.
  std::string out(1, static_cast<char>(field << 3 | 2));
  size_t n = payload.size();
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
  return out + payload;
}

std::string Varint(int field, int value) {
  // A wire type 0 tag and the value as a single byte, so it suits only fields below 16 and values
  // below 128.
  return std::string(1, static_cast<char>(field << 3)) + static_cast<char>(value);
}

}  // namespace

std::string DemoDescriptorSource() {
  // FieldDescriptorProto: name 1, number 3, label 4, type 5.
  auto field = [](const std::string& name, int number, int type) {
    // Built from the inside out: each field is field 2 of the message, the message is field 4 of
    // the file and the file is field 1 of the set; every field gets label 1.
    return LengthDelimited(2, LengthDelimited(1, name) + Varint(3, number) + Varint(4, 1) + Varint(5, type));
  };
  const std::string click = LengthDelimited(1, "Click") + field("click_id", 1, 3) + field("user_id", 2, 9) +
                            field("page", 3, 9) + field("country", 4, 9);
  const std::string file = LengthDelimited(1, "demo/click.proto") + LengthDelimited(2, "demo") +
                           LengthDelimited(4, click) + LengthDelimited(12, "proto3");
  return LengthDelimited(1, file);
}

std::string DemoFunctionSource() {
  // An empty zip archive: just its end-of-central-directory record.
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

void InstallDemo(Server& server, State& state, AgentState& agent, std::vector<Organization> orgs,
                 DemoOptions options) {
  // The Demo holds its own copy of orgs and is shared by the handler closures, so it lives as long
  // as State keeps them; texts it does not recognize go to StartupFallback(orgs).
  auto demo = std::make_shared<Demo>(server, orgs, StartupFallback(orgs));
  StatementHandler answer = [demo](const Submission& s) { return demo->Respond(s); };
  // Also set as the handler of this exact text, since a handler wins over a script of the same
  // text, which the fallback alone would not.
  state.SetStatementHandler("LIST ORGANIZATIONS;", answer);
  state.SetFallback(answer);
  for (const Organization& o : orgs) {
    state.SetDownload("descriptor_source", o.id, kDescriptorSource,
                      Answer::Raw(200, "application/octet-stream", DemoDescriptorSource()));
    state.SetDownload("function_source", o.id, kFunctionSource,
                      Answer::Raw(200, "application/java-archive", DemoFunctionSource()));
  }
  StreamScript clicks;
  std::vector<PrintTopicColumn> columns;
  // The second member is false only for click_id.
  for (const auto& [name, type] : ClickColumns()) columns.push_back({name, name != "click_id", type});
  clicks.frames = {MetadataFrame(columns)};
  clicks.gap = options.stream_gap;
  // Since generate is set, click frames follow the metadata one per stream_gap for as long as the
  // client stays.
  clicks.generate = ClickFrame;
  state.SetStream("clicks", std::move(clicks));
  // The atomic counter is shared by the reply closure, so each message gets its own turn number,
  // starting at 1.
  auto turns = std::make_shared<std::atomic<int>>(0);
  agent.SetReply([turns](const std::string& message) { return AgentReply(message, ++*turns); },
                 options.agent_gap);
}

}  // namespace cvql::fakeservice::corvane
