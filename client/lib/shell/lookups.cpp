/*
 * Answers tab-completion lookups by sending catalogue statements through a Catalogue, which keeps
 * one answer per statement text, so every pass and rule of a press reuses the first reply. Run
 * checks each row's width and hands the row to a per-lookup reader. A row that fails is skipped,
 * and its error is written at most once per stored answer. Readers turn cells into text and keep
 * only the names the typed token starts, via appendWithFilter. Lookups tied to a session object
 * build their statement from it, quoting values as strings and store or source names as
 * identifiers.
 */
#include "client/lib/shell/lookups.h"

#include <charconv>
#include <functional>
#include <optional>
#include <variant>

#include <antlr4-runtime.h>

#include "client/lib/shell/text.h"
#include "platform/strings/escape.h"

namespace cvql::shell {
namespace {

using Row = std::vector<sql::Value>;

// A cell as a text, the way a text variable takes it; NULL is absent.
Result<std::optional<std::string>> CellText(const Row& row, size_t index,
                                            const std::vector<std::string>& names) {
  // Callers keep index below the row's width, because Run compares the width with the expected
  // count before any reader reaches here.
  const sql::Value& v = row[index];
  if (std::holds_alternative<std::monostate>(v)) return std::optional<std::string>{};
  if (const auto* s = std::get_if<std::string>(&v)) return std::optional<std::string>{*s};
  if (const auto* i = std::get_if<int64_t>(&v)) return std::optional<std::string>{std::to_string(*i)};
  if (const auto* b = std::get_if<sql::BigInt>(&v)) return std::optional<std::string>{b->decimal};
  if (const auto* f = std::get_if<bool>(&v)) return std::optional<std::string>{*f ? "true" : "false"};
  // Bytes are copied byte for byte, with no check of their encoding.
  if (const auto* by = std::get_if<sql::Bytes>(&v)) {
    return std::optional<std::string>{std::string(by->begin(), by->end())};
  }
  // With no format given, to_chars writes the shortest text that reads back to the same double
  // (0.1 gives "0.1"), and 64 bytes holds any such form.
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::optional<std::string>{std::string(buf, r.ptr)};
  }
  // Any other kind of value fails the row. The column is named only when the answer carried that
  // many column names.
  return Unexpected(Errorf("sql: Scan error on column index {}, name \"{}\": unsupported value for a text",
                           static_cast<int>(index), index < names.size() ? names[index].c_str() : ""));
}

// Like CellText, but NULL also fails, so a row whose name cell is NULL gives no candidate.
Result<std::string> Text(const Row& row, size_t index, const std::vector<std::string>& names) {
  CVQL_ASSIGN_OR_RETURN(auto text, CellText(row, index, names));
  if (!text) {
    return Unexpected(
        Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to string is unsupported",
               static_cast<int>(index), index < names.size() ? names[index].c_str() : ""));
  }
  return *text;
}

// Reads one row into names; a failure skips the row.
using RowReader = std::function<Status(const Row&, const std::vector<std::string>& columns, Names&)>;

// Reads every row of `expected` columns of the statement's answer; a failed
// statement yields nothing. Scan failures go to `scan_errors` when given.
Names Run(const Context& ctx, Catalogue& catalogue, std::string_view statement, size_t expected,
          const RowReader& read, std::ostream* scan_errors = nullptr) {
  Names out;
  // The answer may have been stored by an earlier lookup in this catalogue, so a statement is sent
  // at most once per Catalogue.
  Catalogue::Answer& answer = catalogue.Query(ctx, statement);
  if (!answer.ok) return out;
  // Errors of an answer already reported are not written again when a later pass reads the same
  // answer.
  if (answer.scan_errors_shown) scan_errors = nullptr;
  for (const Row& row : answer.rows) {
    Status st;
    // A row of another width is skipped without calling the reader, which keeps every fixed index
    // a reader uses in range.
    if (row.size() != expected) {
      st = Unexpected(Errorf("sql: expected {} destination arguments in Scan, not {}",
                             static_cast<int>(row.size()), static_cast<int>(expected)));
    } else {
      st = read(row, answer.columns, out);
    }
    // The message names the service's column, which may hold any byte.
    if (!st.has_value() && scan_errors != nullptr) {
      *scan_errors << strings::EscapeControls(st.error().message(), false) << "\n";
    }
  }
  // The answer is marked even when no row failed, so only the first Run that has a stream over an
  // answer can write to it.
  if (scan_errors != nullptr) answer.scan_errors_shown = true;
  return out;
}

// A catalogue statement whose rows carry the name in their first column,
// with the width every row must have.
struct NameList {
  std::string_view statement;
  size_t columns;
};

// The lists that need nothing from the session; the width is that of the
// service's answer.
constexpr NameList kDatabases{"select name FROM corvane.sys.\"databases\";", 1};
// These widths count every column the service returns, though Column reads only the first.
constexpr NameList kSecurityIntegrations{"LIST SECURITY INTEGRATIONS;", 5};
constexpr NameList kStores{"SELECT name FROM corvane.sys.\"stores\";", 1};
constexpr NameList kApiTokens{"LIST API_TOKENS;", 5};
constexpr NameList kMetricsIntegrations{"LIST METRICS INTEGRATIONS;", 4};
constexpr NameList kSchemaRegistries{"SELECT name FROM corvane.sys.\"schema_registries\";", 1};
constexpr NameList kDescriptorSources{"SELECT name FROM corvane.sys.\"descriptor_sources\";", 1};
constexpr NameList kComputePools{"SELECT name FROM corvane.sys.\"compute_pools\";", 1};
constexpr NameList kFunctionSources{"SELECT name FROM corvane.sys.\"function_sources\";", 1};
constexpr NameList kRegions{"LIST REGIONS;", 3};
constexpr NameList kRoles{"SELECT name FROM corvane.sys.\"roles\";", 1};
constexpr NameList kMyInvitations{"LIST MY INVITATIONS;", 4};
constexpr NameList kPendingInvitations{"LIST PENDING INVITATIONS;", 9};
constexpr NameList kSecrets{"SELECT name FROM corvane.sys.\"secrets\";", 1};

// Widths of the lists whose statement names a session object.
constexpr size_t kSchemaColumns = 1;
constexpr size_t kRelationColumns = 1;
constexpr size_t kEntityColumns = 2;
constexpr size_t kDescriptorColumns = 7;

// Reads column 0 of each row as text and keeps it when it passes the filter. Rows whose first cell
// is NULL or of an unsupported kind are dropped.
Names Column(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue, const NameList& list,
             std::ostream* scan_errors = nullptr) {
  return Run(
      ctx, catalogue, list.statement, list.columns,
      [&](const Row& row, const std::vector<std::string>& columns, Names& out) -> Status {
        CVQL_ASSIGN_OR_RETURN(std::string name, Text(row, 0, columns));
        appendWithFilter(out, filter, name);
        return {};
      },
      scan_errors);
}

}  // namespace

Catalogue::Answer& Catalogue::Query(const Context& ctx, std::string_view statement) {
  // A repeated question returns the stored answer, whether the first try succeeded or not.
  if (auto it = answers_.find(statement); it != answers_.end()) return it->second;
  // The entry is made before the query runs, so a statement that fails also stays stored and is
  // not sent again by this catalogue.
  Answer& answer = answers_[std::string(statement)];
  auto rows = conn_.Query(ctx, statement);
  // On failure the entry keeps no rows and this method never sets ok, so Run offers nothing from
  // it.
  if (!rows.has_value()) return answer;
  answer.columns = rows->Columns().value_or(std::vector<std::string>{});
  // Rows read before a failure still give their names.
  while (rows->Next()) answer.rows.push_back(rows->Values());
  // ok is set once Next stops, whether at the end or at an error, so a partial answer still
  // counts.
  answer.ok = true;
  (void)rows->Close();
  return answer;
}

void appendWithFilter(Names& list, const antlr4::Token& filter, std::string_view name) {
  const std::string text = filter.getText();
  // An empty token (a space before the cursor) or a lone "." (just after a qualifier dot) keeps
  // every name. Any other token must start the name as matchTokenPrefix judges it.
  if (text.empty() || text == "." || matchTokenPrefix(filter, name)) list.emplace_back(name);
}

Result<std::string> functionSignatureId(std::string_view signature) {
  const size_t paren = signature.find('(');
  if (paren == std::string_view::npos) {
    return Unexpected(Errorf("invalid function signature: {}", std::string(signature).c_str()));
  }
  // Drops the spaces around the parenthesis: in "f (int)" the paren is at 2, giving "f" + "(int)"
  // = "f(int)". A signature without "(" fails, and Run then skips only that row.
  return TrimSpace(signature.substr(0, paren)) + TrimSpace(signature.substr(paren));
}

Names lookupOrganizations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  // Each row gives two candidates, the name (column 1) and the id (column 0), each filtered on its
  // own. A NULL in either column drops the whole row.
  constexpr size_t kColumns = 7, kID = 0, kName = 1;
  return Run(ctx, catalogue, "LIST ORGANIZATIONS;", kColumns,
             [&](const Row& row, const std::vector<std::string>& columns, Names& out) -> Status {
               CVQL_ASSIGN_OR_RETURN(std::string id, Text(row, kID, columns));
               CVQL_ASSIGN_OR_RETURN(std::string name, Text(row, kName, columns));
               appendWithFilter(out, filter, name);
               appendWithFilter(out, filter, id);
               return {};
             });
}

Names lookupDatabases(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kDatabases);
}

Names lookupSchemas(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                    std::string_view database) {
  // The database goes in as a quoted string literal, so a name holding a quote cannot end the
  // literal early.
  return Column(
      ctx, filter, catalogue,
      {"SELECT name FROM corvane.sys.\"schemas\" WHERE database_name = " + QuoteString(database) + ";",
       kSchemaColumns});
}

Names lookupSecurityIntegrations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                                 std::ostream& out) {
  // Only this lookup passes a stream, so only its unreadable rows are reported; the others skip
  // bad rows silently.
  return Column(ctx, filter, catalogue, kSecurityIntegrations, &out);
}

Names lookupStores(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kStores);
}

Names lookupEntities(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                     std::string_view store) {
  // The store is quoted as an identifier.
  return Column(ctx, filter, catalogue,
                {"LIST ENTITIES IN STORE " + QuoteIdentifier(store) + ";", kEntityColumns});
}

Names lookupEntitiesIn(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                       std::string_view store, std::string_view path) {
  // The path goes in exactly as given, ahead of the quoted store.
  return Column(ctx, filter, catalogue,
                {"LIST ENTITIES IN " + std::string(path) + " IN STORE " + QuoteIdentifier(store) + ";",
                 kEntityColumns});
}

Names lookupApiTokens(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kApiTokens);
}

Names lookupMetricsIntegrations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kMetricsIntegrations);
}

Names lookupSchemaRegistries(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kSchemaRegistries);
}

Names lookupQueries(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Run(ctx, catalogue,
             "SELECT id, name, \"version\" FROM corvane.sys.\"queries\" where intended_state = 'running';", 3,
             [&](const Row& row, const std::vector<std::string>& columns, Names& out) -> Status {
               // The id is read first, so a NULL id drops the row even when it has a name.
               CVQL_ASSIGN_OR_RETURN(std::string id, Text(row, 0, columns));
               CVQL_ASSIGN_OR_RETURN(auto name, CellText(row, 1, columns));
               CVQL_ASSIGN_OR_RETURN(auto version, CellText(row, 2, columns));
               // A NULL name gives no name candidate but still lets the id through. A NULL version
               // leaves the name without ":version".
               if (name) {
                 // Filtered by the name as the catalogue has it, inserted as
                 // the statement must write it.
                 Names kept;
                 // Example: with name "my q", version "2" and filter "my", the filter is matched
                 // against "my q:2". The name is kept and pushed as IdentifierText of "my q"
                 // followed by ":2".
                 appendWithFilter(kept, filter, version ? *name + ":" + *version : *name);
                 const std::string text = IdentifierText(*name);
                 if (!kept.empty()) out.push_back(version ? text + ":" + *version : text);
               }
               appendWithFilter(out, filter, id);
               return {};
             });
}

Names lookupRelation(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                     std::string_view database, std::string_view schema) {
  return Column(ctx, filter, catalogue,
                {"SELECT name FROM corvane.sys.\"relations\" WHERE database_name = " + QuoteString(database) +
                     " AND schema_name = " + QuoteString(schema) + ";",
                 kRelationColumns});
}

Names lookupDescriptorSources(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kDescriptorSources);
}

Names lookupFunctions(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Run(ctx, catalogue, "SELECT signature FROM corvane.sys.\"functions\";", 1,
             [&](const Row& row, const std::vector<std::string>& columns, Names& out) -> Status {
               CVQL_ASSIGN_OR_RETURN(std::string signature, Text(row, 0, columns));
               // Candidates are these compact ids, so a row "f (int)" is offered as "f(int)".
               CVQL_ASSIGN_OR_RETURN(std::string id, functionSignatureId(signature));
               appendWithFilter(out, filter, id);
               return {};
             });
}

Names lookupComputePoolname(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kComputePools);
}

Names lookupFunctionSources(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kFunctionSources);
}

Names lookupDescriptors(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                        std::string_view source) {
  return Column(
      ctx, filter, catalogue,
      {"LIST DESCRIPTORS IN DESCRIPTOR_SOURCE " + QuoteIdentifier(source) + ";", kDescriptorColumns});
}

Names lookupRegions(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kRegions);
}

Names lookupRoles(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kRoles);
}

Names lookupUserEmails(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  constexpr size_t kColumns = 6, kEmail = 3;
  return Run(ctx, catalogue, "LIST USERS;", kColumns,
             [&](const Row& row, const std::vector<std::string>& columns, Names& out) -> Status {
               CVQL_ASSIGN_OR_RETURN(std::string email, Text(row, kEmail, columns));
               // The email is offered inside single quotes, and the filter is matched against that
               // quoted form rather than the bare address.
               appendWithFilter(out, filter, "'" + email + "'");
               return {};
             });
}

Names lookupMyInvitations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kMyInvitations);
}

Names lookupPendingInvitations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kPendingInvitations);
}

Names lookupSecrets(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue) {
  return Column(ctx, filter, catalogue, kSecrets);
}

}  // namespace cvql::shell
