/*
 * Turns the grammar rules that completion reports at the caret into completion lines.
 * completeRules first reads the session's current database, schema and store from the driver
 * connection. For each rule it then either runs the single lookup that kCatalogueRules lists, or
 * passes the rule to CompleteOtherRule. The qualified-name completers use Tokens to look back from
 * the caret and see how much of a dotted name is typed. All lookups share the press's Catalogue,
 * so a statement asked for by two rules is sent once.
 */
#include "client/lib/shell/rules.h"

#include <typeinfo>

#include <antlr4-runtime.h>

#include "client/lib/parser/RivuDarivParser.h"
#include "client/lib/shell/lookups.h"
#include "client/lib/shell/text.h"
#include "driver/conn.h"

namespace cvql::shell {
namespace {

using P = parser::RivuDarivParser;
using Lines = std::vector<std::string>;

// Compares the exact dynamic type of each context; a subclass of type does not count.
bool HoldsType(const ContextChain& chain, const std::type_info& type) {
  for (const auto* c : chain) {
    if (typeid(*c) == type) return true;
  }
  return false;
}

template <typename T>
bool Holds(const ContextChain& chain) {
  return HoldsType(chain, typeid(T));
}

// Reads the line's tokens by stream index; an index off the line is no
// token at all (empty text), so a dot at the very start cannot reach past it.
class Tokens {
 public:
  Tokens(antlr4::BufferedTokenStream& stream, const antlr4::Token& caret)
      : stream_(stream), i_(static_cast<ptrdiff_t>(caret.getTokenIndex())) {}
  // back counts tokens before the caret, 0 being the caret itself. With the caret at index 2,
  // Text(3) asks for index -1 and gets "".
  std::string Text(ptrdiff_t back) const {
    const ptrdiff_t k = i_ - back;
    if (k < 0 || static_cast<size_t>(k) >= stream_.size()) return "";
    return stream_.get(static_cast<size_t>(k))->getText();
  }
  bool Dot(ptrdiff_t back) const { return Text(back) == "."; }

 private:
  antlr4::BufferedTokenStream& stream_;
  ptrdiff_t i_;
};

void AddAll(const Lines& prefix, size_t drop, const Names& names, Lines& out) {
  for (const auto& n : names) appendCompletion(prefix, drop, n, out);
}

// Catalogue names inserted where an identifier goes.
void AddIdentifiers(const Lines& prefix, size_t drop, const Names& names, Lines& out) {
  for (const auto& n : names) appendCompletion(prefix, drop, IdentifierText(n), out);
}

// The current object written as a quoted identifier; empty stays empty.
std::string Q(std::string_view x) { return x.empty() ? std::string() : QuoteIdentifier(x); }

}  // namespace

// If the caret is the dot after a source ("src."), that source's descriptors are listed, filtered
// by the line's last token. If the caret is a partial name after the dot ("src.ab"), they are
// filtered by it. With no dot, sources are listed, each followed by a dot. The source is written
// as typed but looked up normalised, so Src asks for src.
Lines completeQualifiedDescriptorName(const QualifiedInput& in) {
  Lines out;
  Tokens tok(in.stream, in.caret);
  if (tok.Dot(0)) {
    const std::string source = tok.Text(1);
    for (const auto& n : lookupDescriptors(in.ctx, in.end, in.conn, normalizeIdentifer(source))) {
      appendCompletion(in.prefix, 1, source + "." + IdentifierText(n), out);
    }
  } else if (tok.Dot(1)) {
    const std::string source = tok.Text(2);
    for (const auto& n : lookupDescriptors(in.ctx, in.caret, in.conn, normalizeIdentifer(source))) {
      appendCompletion(in.prefix, 3, source + "." + IdentifierText(n), out);
    }
  } else {
    for (const auto& n : lookupDescriptorSources(in.ctx, in.caret, in.conn))
      appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
  }
  return out;
}

// Same three cases over databases and schemas. With no dot, the current database's schemas, if one
// is set, are also offered bare.
Lines completeQualifiedSchemaName(const QualifiedInput& in) {
  Lines out;
  Tokens tok(in.stream, in.caret);
  if (tok.Dot(0)) {
    const std::string db = tok.Text(1);
    for (const auto& n : lookupSchemas(in.ctx, in.end, in.conn, normalizeIdentifer(db))) {
      appendCompletion(in.prefix, 2, db + "." + IdentifierText(n), out);
    }
  } else if (tok.Dot(1)) {
    const std::string db = tok.Text(2);
    for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, normalizeIdentifer(db))) {
      // drop 3 replaces the trailing parts, here the database, the dot and the partial name, with
      // the rebuilt "db.schema" text.
      appendCompletion(in.prefix, 3, db + "." + IdentifierText(n), out);
    }
  } else {
    for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn))
      appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
    if (in.session.database)
      AddIdentifiers(in.prefix, 0, lookupSchemas(in.ctx, in.caret, in.conn, *in.session.database), out);
  }
  return out;
}

// "d.s." or "d.s.r" lists the relations of d.s. "x." lists x's schemas, each ending in a dot, and,
// if a database is current, the relations of its schema x. "x.r" lists x's schemas and every
// database, all filtered by r. With no dot it lists databases, then the current database's
// schemas, then the relations of the current schema.
Lines completeQualifiedRelationName(const QualifiedInput& in) {
  Lines out;
  Tokens tok(in.stream, in.caret);
  const auto& db = in.session.database;
  if (tok.Dot(0)) {
    if (tok.Dot(2)) {
      const std::string d = tok.Text(3), s = tok.Text(1);
      for (const auto& n :
           lookupRelation(in.ctx, in.end, in.conn, normalizeIdentifer(d), normalizeIdentifer(s))) {
        appendCompletion(in.prefix, 4, d + "." + s + "." + IdentifierText(n), out);
      }
    } else {
      const std::string x = tok.Text(1);
      for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, normalizeIdentifer(x))) {
        appendCompletion(in.prefix, 2, x + "." + IdentifierText(n) + ".", out);
      }
      if (db) {
        for (const auto& n : lookupRelation(in.ctx, in.end, in.conn, *db, normalizeIdentifer(x))) {
          // Q always quotes the current database, while catalogue names go through IdentifierText,
          // which quotes only when needed.
          appendCompletion(in.prefix, 2, Q(*db) + "." + x + "." + IdentifierText(n), out);
        }
      }
    }
  } else if (tok.Dot(1)) {
    if (tok.Dot(3)) {
      const std::string d = tok.Text(4), s = tok.Text(2);
      for (const auto& n :
           lookupRelation(in.ctx, in.caret, in.conn, normalizeIdentifer(d), normalizeIdentifer(s))) {
        appendCompletion(in.prefix, 5, d + "." + s + "." + IdentifierText(n), out);
      }
    } else {
      const std::string x = tok.Text(2);
      for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, normalizeIdentifer(x))) {
        appendCompletion(in.prefix, 3, x + "." + IdentifierText(n) + ".", out);
      }
      for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn))
        appendCompletion(in.prefix, 3, IdentifierText(n) + ".", out);
    }
  } else {
    for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn))
      appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
    if (db) {
      for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, *db)) {
        appendCompletion(in.prefix, 0, Q(*db) + "." + IdentifierText(n) + ".", out);
      }
      if (const auto& schema = in.session.schema) {
        for (const auto& n : lookupRelation(in.ctx, in.caret, in.conn, *db, *schema)) {
          appendCompletion(in.prefix, 0, Q(*db) + "." + Q(*schema) + "." + IdentifierText(n), out);
        }
      }
    }
  }
  return out;
}

// Needs a current store. The path of one or two parts before the caret is passed as typed, and
// each entity is appended to it. For example, "a.b.x" asks for entities in a.b, filtered by x, and
// replaces five parts. The caret is the filter even when it is the dot, which passes every name.
Lines completeQualifiedEntityName(const QualifiedInput& in) {
  Lines out;
  if (!in.session.store) return out;
  const std::string& store = *in.session.store;
  Tokens tok(in.stream, in.caret);
  auto in_path = [&](const std::string& path, size_t drop) {
    for (const auto& n : lookupEntitiesIn(in.ctx, in.caret, in.conn, store, path)) {
      appendCompletion(in.prefix, drop, path + "." + IdentifierText(n), out);
    }
  };
  if (tok.Dot(0)) {
    if (tok.Dot(2)) {
      in_path(tok.Text(3) + "." + tok.Text(1), 4);
    } else {
      in_path(tok.Text(1), 2);
    }
  } else if (tok.Dot(1)) {
    if (tok.Dot(3)) {
      in_path(tok.Text(4) + "." + tok.Text(2), 5);
    } else {
      in_path(tok.Text(2), 3);
    }
  } else {
    AddIdentifiers(in.prefix, 0, lookupEntities(in.ctx, in.caret, in.conn, store), out);
  }
  return out;
}

namespace {

// A rule filled from one catalogue list, unless the line is creating that
// very object (a new name cannot be completed).
// How a name is inserted: as an identifier (quoted when it would not read
// bare), as the lookup wrote it, or as an organisation's name or id.
enum class Insert { kIdentifier, kAsIs, kOrgNameOrID };

struct CatalogueRule {
  size_t rule;
  const std::type_info* creating;  // null: offered everywhere
  Names (*lookup)(const Context&, const antlr4::Token&, Catalogue&);
  Insert insert = Insert::kIdentifier;
};

// The default argument of lookupSecurityIntegrations is not part of its function type, so it
// cannot fill the three-argument pointer. This wrapper calls it with scan errors going to
// std::cout.
Names SecurityIntegrations(const Context& ctx, const antlr4::Token& filter, Catalogue& conn) {
  return lookupSecurityIntegrations(ctx, filter, conn);
}

// Each rule appears once. A rule with a creating type is skipped while the chain holds that create
// statement, so nothing is offered for a database name inside CREATE DATABASE. Regions, e-mails,
// queries and organisations are offered in every statement.
const CatalogueRule kCatalogueRules[] = {
    {P::RuleSecurityIntegrationName, &typeid(P::CreateSecurityIntegrationContext), SecurityIntegrations},
    {P::RuleMetricsIntegrationName, &typeid(P::CreateMetricsIntegrationContext), lookupMetricsIntegrations},
    {P::RuleSecretName, &typeid(P::CreateSecretContext), lookupSecrets},
    {P::RuleEmailAddress, nullptr, lookupUserEmails, Insert::kAsIs},
    {P::RuleDescriptorSourceName, &typeid(P::CreateDescriptorSourceContext), lookupDescriptorSources},
    {P::RuleRegionName, nullptr, lookupRegions},
    {P::RuleComputePoolName, &typeid(P::CreateComputePoolContext), lookupComputePoolname},
    {P::RuleApiTokenName, &typeid(P::CreateApiTokenContext), lookupApiTokens},
    {P::RuleRoleName, &typeid(P::CreateRoleContext), lookupRoles},
    {P::RuleSchemaRegistryName, &typeid(P::CreateSchemaRegistryContext), lookupSchemaRegistries},
    {P::RuleFunctionSourceName, &typeid(P::CreateFunctionSourceContext), lookupFunctionSources},
    {P::RuleQueryIdentifier, nullptr, lookupQueries, Insert::kAsIs},
    {P::RuleOrgNameOrID, nullptr, lookupOrganizations, Insert::kOrgNameOrID},
    {P::RuleDatabaseName, &typeid(P::CreateDatabaseContext), lookupDatabases},
    {P::RuleStoreName, &typeid(P::CreateStoreContext), lookupStores},
};

// What one preferred rule adds: everything but the catalogue-list rules.
struct RuleInput {
  const Context& ctx;
  const Lines& prefix;
  const ContextChain& chain;
  antlr4::BufferedTokenStream& stream;
  const antlr4::Token& caret;
  Catalogue& conn;
  const SessionObjects& session;
  const QualifiedInput& qualified;
};

// Handles the rules that kCatalogueRules does not list. Each case checks the chain and the current
// objects before any lookup, and any other rule adds nothing.
void CompleteOtherRule(size_t rule, const RuleInput& in, Lines& out) {
  const SessionObjects& session = in.session;
  auto names = [&](const Names& n) { AddAll(in.prefix, 0, n, out); };
  auto identifiers = [&](const Names& n) { AddIdentifiers(in.prefix, 0, n, out); };
  auto append = [&](const Lines& lines) { out.insert(out.end(), lines.begin(), lines.end()); };
  switch (rule) {
    case P::RuleInvitationID:
      // Only a revocation names invitations sent by the organisation.
      if (in.stream.get(0)->getText() == "REVOKE") {
        names(lookupPendingInvitations(in.ctx, in.caret, in.conn));
      } else {
        names(lookupMyInvitations(in.ctx, in.caret, in.conn));
      }
      break;
    case P::RuleQualifiedEntityName:
      // No names while a new entity is being defined, and none without a current store.
      if (!Holds<P::CreateEntityContext>(in.chain) && session.store)
        append(completeQualifiedEntityName(in.qualified));
      break;
    case P::RuleQualifiedDescriptorName: append(completeQualifiedDescriptorName(in.qualified)); break;
    case P::RuleFunctionSpec:
      // A function spec gets names only when a function is dropped, or privileges on one are
      // granted or revoked.
      if (Holds<P::DropFunctionContext>(in.chain) || Holds<P::GrantFunctionPrivsStmtContext>(in.chain) ||
          Holds<P::RevokeFunctionPrivsStmtContext>(in.chain)) {
        names(lookupFunctions(in.ctx, in.caret, in.conn));
      }
      break;
    case P::RuleSchemaName:
      if (!Holds<P::CreateSchemaContext>(in.chain) && session.database) {
        identifiers(lookupSchemas(in.ctx, in.caret, in.conn, *session.database));
      }
      break;
    case P::RuleRelationName:
      // A bare relation name needs both a current database and a current schema.
      if (session.database && session.schema) {
        identifiers(lookupRelation(in.ctx, in.caret, in.conn, *session.database, *session.schema));
      }
      break;
    case P::RuleQualifiedSchemaName: append(completeQualifiedSchemaName(in.qualified)); break;
    case P::RuleQualifiedRelationName: append(completeQualifiedRelationName(in.qualified)); break;
    case P::RuleEntityName:
      if (session.store) identifiers(lookupEntities(in.ctx, in.caret, in.conn, *session.store));
      break;
    case P::RuleDecimalLiteral:
      // A placeholder is offered only while the caret is not already a number of that kind.
      if (in.caret.getType() != P::DECIMAL_VALUE) appendCompletion(in.prefix, 0, "1.0", out);
      break;
    case P::RuleIntegerLiteral:
      if (in.caret.getType() != P::INTEGER_VALUE) appendCompletion(in.prefix, 0, "1", out);
      break;
    default:  // connectorName, descriptorName, stringValue: nothing to offer
      break;
  }
}

}  // namespace

// Rules come from a std::map, so the output follows ascending rule index. Lines are not
// deduplicated, so two rules giving the same name add it twice.
Lines completeRules(const Context& ctx, const Lines& prefix, const std::map<int, std::vector<int>>& rules,
                    const ContextChain& chain, antlr4::BufferedTokenStream& stream,
                    const antlr4::Token& caret, Catalogue& conn) {
  Lines out;
  if (stream.size() == 0) return out;
  const antlr4::Token& end = *stream.get(stream.size() - 1);

  driver::ResultSetContext rsctx;
  // The current objects come from the driver connection's result-set context. If it cannot be
  // read, completion stops with no lines and no lookups.
  auto read = conn.conn().RawAs<driver::Conn>([&](driver::Conn& c) -> Status {
    rsctx = c.GetContext();
    return {};
  });
  if (!read.has_value()) return out;
  const SessionObjects session{rsctx.DatabaseName, rsctx.SchemaName, rsctx.StoreName};
  const QualifiedInput qualified{ctx, session, stream, prefix, caret, end, conn};
  const RuleInput in{ctx, prefix, chain, stream, caret, conn, session, qualified};

  for (const auto& [rule, path] : rules) {
    const CatalogueRule* listed = nullptr;
    // The scan keeps the last match, and there is at most one, since each rule is listed once.
    for (const auto& r : kCatalogueRules) {
      if (r.rule == static_cast<size_t>(rule)) listed = &r;
    }
    if (listed == nullptr) {
      CompleteOtherRule(static_cast<size_t>(rule), in, out);
    } else if (listed->creating == nullptr || !HoldsType(chain, *listed->creating)) {
      for (const auto& n : listed->lookup(ctx, caret, conn)) {
        switch (listed->insert) {
          case Insert::kIdentifier: appendCompletion(prefix, 0, IdentifierText(n), out); break;
          case Insert::kAsIs: appendCompletion(prefix, 0, n, out); break;
          // kOrgNameOrID decides quoting by the orgNameOrID rule. kAsIs keeps e-mails in their
          // quotes and query ids or name:version text unchanged.
          case Insert::kOrgNameOrID: appendCompletion(prefix, 0, OrgNameOrIDText(n), out); break;
        }
      }
    }
  }
  return out;
}

}  // namespace cvql::shell
