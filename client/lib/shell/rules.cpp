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

template <typename T>
bool Holds(const ContextChain& chain) {
  for (const auto* c : chain) {
    if (typeid(*c) == typeid(T)) return true;
  }
  return false;
}

// Reads the line's tokens by stream index; an index off the line is no
// token at all (empty text), so a dot at the very start cannot reach past it.
class Tokens {
 public:
  Tokens(antlr4::BufferedTokenStream& stream, const antlr4::Token& caret)
      : stream_(stream), i_(static_cast<ptrdiff_t>(caret.getTokenIndex())) {}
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
    for (const auto& n : lookupDescriptorSources(in.ctx, in.caret, in.conn)) appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
  }
  return out;
}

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
      appendCompletion(in.prefix, 3, db + "." + IdentifierText(n), out);
    }
  } else {
    for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn)) appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
    if (in.session.database) AddIdentifiers(in.prefix, 0, lookupSchemas(in.ctx, in.caret, in.conn, *in.session.database), out);
  }
  return out;
}

Lines completeQualifiedRelationName(const QualifiedInput& in) {
  Lines out;
  Tokens tok(in.stream, in.caret);
  const auto& db = in.session.database;
  if (tok.Dot(0)) {
    if (tok.Dot(2)) {
      const std::string d = tok.Text(3), s = tok.Text(1);
      for (const auto& n : lookupRelation(in.ctx, in.end, in.conn, normalizeIdentifer(d), normalizeIdentifer(s))) {
        appendCompletion(in.prefix, 4, d + "." + s + "." + IdentifierText(n), out);
      }
    } else {
      const std::string x = tok.Text(1);
      for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, normalizeIdentifer(x))) {
        appendCompletion(in.prefix, 2, x + "." + IdentifierText(n) + ".", out);
      }
      if (db) {
        for (const auto& n : lookupRelation(in.ctx, in.end, in.conn, *db, normalizeIdentifer(x))) {
          appendCompletion(in.prefix, 2, Q(*db) + "." + x + "." + IdentifierText(n), out);
        }
      }
    }
  } else if (tok.Dot(1)) {
    if (tok.Dot(3)) {
      const std::string d = tok.Text(4), s = tok.Text(2);
      for (const auto& n : lookupRelation(in.ctx, in.caret, in.conn, normalizeIdentifer(d), normalizeIdentifer(s))) {
        appendCompletion(in.prefix, 5, d + "." + s + "." + IdentifierText(n), out);
      }
    } else {
      const std::string x = tok.Text(2);
      for (const auto& n : lookupSchemas(in.ctx, in.caret, in.conn, normalizeIdentifer(x))) {
        appendCompletion(in.prefix, 3, x + "." + IdentifierText(n) + ".", out);
      }
      for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn)) appendCompletion(in.prefix, 3, IdentifierText(n) + ".", out);
    }
  } else {
    for (const auto& n : lookupDatabases(in.ctx, in.caret, in.conn)) appendCompletion(in.prefix, 0, IdentifierText(n) + ".", out);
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

Lines completeRules(const Context& ctx, const Lines& prefix, const std::map<int, std::vector<int>>& rules,
                    const ContextChain& chain, antlr4::BufferedTokenStream& stream, const antlr4::Token& caret,
                    sql::Conn& conn) {
  Lines out;
  if (stream.size() == 0) return out;
  const antlr4::Token& end = *stream.get(stream.size() - 1);

  driver::ResultSetContext rsctx;
  auto read = conn.RawAs<driver::Conn>([&](driver::Conn& c) -> Status {
    rsctx = c.GetContext();
    return {};
  });
  if (!read.has_value()) return out;
  const SessionObjects session{rsctx.DatabaseName, rsctx.SchemaName, rsctx.StoreName};
  const QualifiedInput qualified{ctx, session, stream, prefix, caret, end, conn};
  auto names = [&](const Names& n) { AddAll(prefix, 0, n, out); };
  auto identifiers = [&](const Names& n) { AddIdentifiers(prefix, 0, n, out); };
  auto append = [&](const Lines& lines) { out.insert(out.end(), lines.begin(), lines.end()); };

  for (const auto& [rule, path] : rules) {
    switch (rule) {
      case 11:  // invitationID
        if (stream.get(0)->getText() == "REVOKE") {
          names(lookupPendingInvitations(ctx, caret, conn));
        } else {
          names(lookupMyInvitations(ctx, caret, conn));
        }
        break;
      case 37:  // securityIntegrationName
        if (!Holds<P::CreateSecurityIntegrationContext>(chain)) identifiers(lookupSecurityIntegrations(ctx, caret, conn));
        break;
      case 38:  // metricsIntegrationName
        if (!Holds<P::CreateMetricsIntegrationContext>(chain)) identifiers(lookupMetricsIntegrations(ctx, caret, conn));
        break;
      case 63:  // secretName
        if (!Holds<P::CreateSecretContext>(chain)) identifiers(lookupSecrets(ctx, caret, conn));
        break;
      case 108:  // emailAddress
        names(lookupUserEmails(ctx, caret, conn));
        break;
      case 138:  // qualifiedEntityName
        if (!Holds<P::CreateEntityContext>(chain) && session.store) append(completeQualifiedEntityName(qualified));
        break;
      case 148:  // descriptorSourceName
        if (!Holds<P::CreateDescriptorSourceContext>(chain)) identifiers(lookupDescriptorSources(ctx, caret, conn));
        break;
      case 149:  // qualifiedDescriptorName
        append(completeQualifiedDescriptorName(qualified));
        break;
      case 153:  // regionName
        identifiers(lookupRegions(ctx, caret, conn));
        break;
      case 160:  // computePoolName
        if (!Holds<P::CreateComputePoolContext>(chain)) identifiers(lookupComputePoolname(ctx, caret, conn));
        break;
      case 168:  // apiTokenName
        if (!Holds<P::CreateApiTokenContext>(chain)) identifiers(lookupApiTokens(ctx, caret, conn));
        break;
      case 178:  // roleName
        if (!Holds<P::CreateRoleContext>(chain)) identifiers(lookupRoles(ctx, caret, conn));
        break;
      case 187:  // schemaRegistryName
        if (!Holds<P::CreateSchemaRegistryContext>(chain)) identifiers(lookupSchemaRegistries(ctx, caret, conn));
        break;
      case 194:  // functionSourceName
        if (!Holds<P::CreateFunctionSourceContext>(chain)) identifiers(lookupFunctionSources(ctx, caret, conn));
        break;
      case 244:  // queryIdentifier
        names(lookupQueries(ctx, caret, conn));
        break;
      case 269:  // functionSpec
        if (Holds<P::DropFunctionContext>(chain) || Holds<P::GrantFunctionPrivsStmtContext>(chain) ||
            Holds<P::RevokeFunctionPrivsStmtContext>(chain)) {
          names(lookupFunctions(ctx, caret, conn));
        }
        break;
      case 271:  // orgNameOrID
        for (const auto& n : lookupOrganizations(ctx, caret, conn)) appendCompletion(prefix, 0, OrgNameOrIDText(n), out);
        break;
      case 274:  // databaseName
        if (!Holds<P::CreateDatabaseContext>(chain)) identifiers(lookupDatabases(ctx, caret, conn));
        break;
      case 276:  // schemaName
        if (!Holds<P::CreateSchemaContext>(chain) && session.database) {
          identifiers(lookupSchemas(ctx, caret, conn, *session.database));
        }
        break;
      case 277:  // relationName
        if (session.database && session.schema) {
          identifiers(lookupRelation(ctx, caret, conn, *session.database, *session.schema));
        }
        break;
      case 279:  // qualifiedSchemaName
        append(completeQualifiedSchemaName(qualified));
        break;
      case 280:  // qualifiedRelationName
        append(completeQualifiedRelationName(qualified));
        break;
      case 281:  // storeName
        if (!Holds<P::CreateStoreContext>(chain)) identifiers(lookupStores(ctx, caret, conn));
        break;
      case 282:  // entityName
        if (session.store) identifiers(lookupEntities(ctx, caret, conn, *session.store));
        break;
      case 297:  // decimalLiteral
        if (caret.getType() != P::DECIMAL_VALUE) appendCompletion(prefix, 0, "1.0", out);
        break;
      case 298:  // integerLiteral
        if (caret.getType() != P::INTEGER_VALUE) appendCompletion(prefix, 0, "1", out);
        break;
      default:  // connectorName, descriptorName, stringValue: nothing to offer
        break;
    }
  }
  return out;
}

}  // namespace cvql::shell
