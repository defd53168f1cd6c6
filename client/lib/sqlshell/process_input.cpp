#include "client/lib/sqlshell/process_input.h"

#include <algorithm>
#include <cctype>

#include "client/lib/render/boxed_table.h"
#include "client/lib/render/grid.h"
#include "client/lib/render/header.h"
#include "client/lib/session.h"
#include "client/lib/statement/patterns.h"
#include "client/lib/statement/terminator.h"
#include "driver/conn.h"
#include "platform/interrupt/interrupt.h"

namespace cvql::sqlshell {
namespace {

// The display hints of a column type: what follows its first ";", split at
// every ",".
std::vector<std::string_view> DisplayHints(std::string_view type_name) {
  std::vector<std::string_view> hints;
  size_t semi = type_name.find(';');
  if (semi == std::string_view::npos) return hints;
  std::string_view rest = type_name.substr(semi + 1);
  while (true) {
    size_t comma = rest.find(',');
    hints.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) return hints;
    rest.remove_prefix(comma + 1);
  }
}

bool HasHint(std::string_view type_name, std::string_view hint) {
  auto hints = DisplayHints(type_name);
  return std::find(hints.begin(), hints.end(), hint) != hints.end();
}

void WriteLine(std::ostream& out, std::string_view text) {
  out << text << '\n';
  out.flush();
}

Status PrintTable(sql::Rows& rows, const std::vector<std::string>& headers, std::ostream& out) {
  render::BoxedTable table(headers);
  while (rows.Next()) {
    const auto& values = rows.Values();
    if (values.size() != headers.size()) {
      WriteLine(out, "row has " + std::to_string(values.size()) + " values, expected " +
                         std::to_string(headers.size()));
      continue;
    }
    if (auto added = table.AddValues(values); !added) WriteLine(out, added.error().message());
  }
  table.Render(out);
  return {};
}

}  // namespace

std::string deriveIdentifier(std::string_view name) {
  std::string_view trimmed = statement::TrimSpace(name);
  if (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '`')) {
    // A lone quote has nothing inside it.
    if (trimmed.size() < 2) return "";
    return std::string(trimmed.substr(1, trimmed.size() - 2));
  }
  std::string out(trimmed);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

namespace {

Status Download(const Context& ctx, sql::Conn& conn, const std::string& type,
                const std::string& name, const std::string& path) {
  return conn.RawAs<driver::Conn>(
      [&](driver::Conn& c) { return c.DownloadFile(ctx, type, name, path); });
}

}  // namespace

Status processDescriptorSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view stmt,
                                   std::ostream& out) {
  auto copy = statement::MatchCopyDownload(stmt);
  if (!copy) return Unexpected(Error("not a descriptor source download"));
  WriteLine(out, "Downloading descriptor source " + copy->name + " to " + copy->path);
  return Download(ctx, conn, "descriptor_source", copy->name, copy->path);
}

Status processFunctionSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view stmt,
                                 std::ostream& out) {
  auto copy = statement::MatchCopyDownload(stmt);
  if (!copy) return Unexpected(Error("not a function source download"));
  std::string name = deriveIdentifier(copy->name);
  WriteLine(out, "Downloading function source " + name + " to " + copy->path);
  return Download(ctx, conn, "function_source", name, copy->path);
}

Status processStreamingRows(sql::Rows& rows, std::ostream& out) {
  CVQL_ASSIGN_OR_RETURN(std::vector<sql::ColumnType> types, rows.ColumnTypes());
  std::vector<render::GridColumn> columns;
  for (const auto& t : types) {
    render::GridColumn column{render::HeaderText(t.name)};
    if (HasHint(t.database_type_name, "nowrap")) column.max_width.reset();
    columns.push_back(std::move(column));
  }
  render::StreamingGrid grid(out, std::move(columns));
  while (rows.Next()) {
    if (auto added = grid.AddValues(rows.Values(), rows.RowReady()); !added) {
      WriteLine(out, added.error().message());
    }
  }
  grid.Flush();
  return {};
}

Result<bool> processInput(const Context& shell_ctx, sql::Conn& conn, lineedit::LineEditor* editor,
                          std::string_view input, std::ostream& out) {
  std::string text(statement::TrimSpace(input));
  if (text.empty()) return false;
  if (editor != nullptr) editor->AddHistory(text);
  if (statement::IsQuitStatement(text)) return true;

  auto [ctx, cancel] = WithCancel(shell_ctx);
  InterruptHold hold = HoldInterrupts([cancel] { cancel(); });

  CVQL_ASSIGN_OR_RETURN(client::PreparedContext prepared, client::PrepareContext(ctx, text));
  struct Closer {
    std::function<void()> fn;
    ~Closer() {
      if (fn) fn();
    }
  } closer{prepared.close};

  if (auto copy = statement::MatchCopyDownload(text)) {
    if (copy->kind == statement::CopyDownload::Kind::kDescriptorSource) {
      CVQL_RETURN_IF_ERROR(processDescriptorSourceCopy(prepared.ctx, conn, text, out));
    } else {
      CVQL_RETURN_IF_ERROR(processFunctionSourceCopy(prepared.ctx, conn, text, out));
    }
    return false;
  }

  CVQL_ASSIGN_OR_RETURN(sql::Rows rows, conn.Query(prepared.ctx, text));
  CVQL_ASSIGN_OR_RETURN(std::vector<sql::ColumnType> types, rows.ColumnTypes());
  std::vector<std::string> headers;
  bool streamed = false;
  for (const auto& t : types) {
    headers.push_back(render::HeaderText(t.name));
    streamed = streamed || HasHint(t.database_type_name, "streaming=true");
  }
  if (streamed) {
    CVQL_RETURN_IF_ERROR(processStreamingRows(rows, out));
  } else {
    CVQL_RETURN_IF_ERROR(PrintTable(rows, headers, out));
  }
  if (auto err = rows.Err()) return Unexpected(*err);
  return false;
}

}  // namespace cvql::sqlshell
