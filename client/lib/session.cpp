/*
 * Prepares what a statement needs before it runs. The "@" files it names are opened and layered
 * onto the context as attachments. The session's starting organisation is set either in the
 * connection's context or by a statement.
 */
#include "client/lib/session.h"

#include <memory>
#include <vector>

#include "client/lib/statement/patterns.h"
#include "driver/apiv2/uuid.h"
#include "driver/conn.h"
#include "platform/file/file.h"
#include "platform/file/stream.h"

namespace cvql::client {

Result<PreparedContext> PrepareContext(const Context& ctx, std::string_view statement) {
  std::vector<std::string> paths = statement::FileReferences(statement);
  if (paths.empty()) return PreparedContext{ctx, [] {}};
  // The list is shared by close_all and kept alive by the returned closer, so every opened file
  // can still be reached when the closer is called.
  auto files = std::make_shared<std::vector<std::shared_ptr<file::InputStream>>>();
  auto close_all = [files] {
    for (auto& f : *files) f->Close();
  };
  Context out = ctx;
  for (const auto& path : paths) {
    // Reads wait for a pipe's writer only until the statement's context
    // ends (Ctrl+C in the shell).
    auto f = file::InputStream::Open(path, ctx, file::kAttachmentLimit);
    if (!f) {
      // Files opened before the failing one are closed before the error returns.
      close_all();
      return Unexpected(f.error());
    }
    files->push_back(*f);
    out = driver::WithAttachment(out, "@" + path, *f);
  }
  return PreparedContext{out, close_all};
}

std::optional<std::string> ParseUUID(std::string_view s) {
  std::optional<apiv2::Uuid> uuid = apiv2::Uuid::Parse(s);
  if (!uuid) return std::nullopt;
  return uuid->String();
}

Status InitResultSetContext(const Context& ctx, sql::Conn& conn, std::string_view org, bool list_orgs) {
  if (!org.empty()) {
    if (auto uuid = ParseUUID(org)) {
      // Parsing the canonical text again yields the Uuid value that the context field takes.
      auto parsed = apiv2::Uuid::Parse(*uuid);
      if (!parsed) return Unexpected(Errorf("invalid organization id {}", org));
      // A UUID needs no statement: it is written straight into the driver connection's context.
      return conn.RawAs<driver::Conn>([&](driver::Conn& c) -> Status {
        apiv2::ResultSetContext rsctx = c.GetContext();
        rsctx.OrganizationID = *parsed;
        c.SetContext(std::move(rsctx));
        return {};
      });
    }
    std::string use = "USE ORGANIZATION " + QuoteIdentifier(org) + ";";
    CVQL_ASSIGN_OR_RETURN(sql::ExecResult r, conn.Exec(ctx, use));
    (void)r;
    return {};
  }
  if (list_orgs) {
    CVQL_ASSIGN_OR_RETURN(sql::ExecResult r, conn.Exec(ctx, "LIST ORGANIZATIONS;"));
    (void)r;
  }
  return {};
}

}  // namespace cvql::client
