/*
 * Runs one trimmed line from the prompt: a quit word ends the shell, a COPY download of descriptor
 * or function source goes to the driver's file download, and any other statement is queried and
 * printed. Column type names carry display hints after a ";". A "streaming=true" hint on any
 * column sends the rows to a grid printed as they arrive; otherwise every row is collected into a
 * boxed table that is drawn at the end. Statement output passes through a stream buffer that
 * writes the line feed owed after a Ctrl+C before any further text.
 */
#include "client/lib/sqlshell/process_input.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <streambuf>

#include "client/lib/render/boxed_table.h"
#include "client/lib/render/grid.h"
#include "client/lib/render/header.h"
#include "client/lib/session.h"
#include "client/lib/sqlshell/error_line.h"
#include "client/lib/statement/patterns.h"
#include "client/lib/statement/terminator.h"
#include "driver/conn.h"
#include "platform/error/out_of_memory.h"
#include "platform/interrupt/interrupt.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"

namespace cvql::sqlshell {
namespace {

// The display hints of a column type: what follows its first ";", split at
// every ",".
std::vector<std::string_view> DisplayHints(std::string_view type_name) {
  // Example: "VARCHAR;nowrap,streaming=true" gives "nowrap" and "streaming=true", "VARCHAR" gives
  // none, and "VARCHAR;" gives one empty hint. The views point into `type_name`, which must
  // outlive them.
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

void WriteErrorLine(std::ostream& out, const Error& err) { WriteLine(out, ErrorLine(err)); }

// The console echoes Ctrl+C as "^C" wherever the cursor stands while a
// statement runs; whatever the statement prints next starts on a line of
// its own. Marked from the interrupt thread, written on the statement's.
class LineAfterInterrupt : public std::streambuf {
 public:
  explicit LineAfterInterrupt(std::ostream& out) : out_(out) {}
  // The flag is atomic because the interrupt thread sets it while the statement's thread reads it.
  void Owe() { owed_ = true; }
  // Writes the line feed if it is still owed.
  void Settle() {
    // exchange clears the flag in the same step that reads it, so two callers cannot both write
    // the line feed.
    if (owed_.exchange(false)) out_.put('\n');
  }

 protected:
  // No put area is ever set, so every character reaches overflow or xsputn unbuffered, and the
  // owed line feed always lands before the first of them.
  int_type overflow(int_type c) override {
    Settle();
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_.put(traits_type::to_char_type(c));
    return out_ ? traits_type::not_eof(c) : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Settle();
    out_.write(s, n);
    return out_ ? n : 0;
  }
  int sync() override {
    out_.flush();
    return out_ ? 0 : -1;
  }

 private:
  std::ostream& out_;
  std::atomic<bool> owed_ = false;
};

Status PrintTable(sql::Rows& rows, const std::vector<std::string>& headers, std::ostream& out) {
  render::BoxedTable table(headers);
  while (rows.Next()) {
    const auto& values = rows.Values();
    // A row whose value count differs from the headers gets a line of its own and is left out of
    // the table; the other rows still go in.
    if (values.size() != headers.size()) {
      WriteLine(out, "row has " + std::to_string(values.size()) + " values, expected " +
                         std::to_string(headers.size()));
      continue;
    }
    if (auto added = table.AddValues(values); !added) WriteErrorLine(out, added.error());
  }
  // Nothing is drawn until every row has been read.
  return table.Render(out);
}

}  // namespace

std::string deriveIdentifier(std::string_view name) {
  std::string_view trimmed = strings::Trim(name);
  // Example: " \"Sales\" " gives "Sales" and " Sales " gives "sales". Only the first character is
  // checked, and the last one is dropped whatever it is.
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

Status Download(const Context& ctx, sql::Conn& conn, const std::string& type, const std::string& name,
                const std::string& path) {
  return conn.RawAs<driver::Conn>([&](driver::Conn& c) { return c.DownloadFile(ctx, type, name, path); });
}

}  // namespace

Status processDescriptorSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view stmt,
                                   std::ostream& out) {
  auto copy = statement::MatchCopyDownload(stmt);
  if (!copy) return Unexpected(Error("not a descriptor source download"));
  WriteLine(out, "Downloading descriptor source " + strings::EscapeControls(copy->name, false) + " to " +
                     strings::EscapeControls(copy->path, false));
  return Download(ctx, conn, "descriptor_source", copy->name, copy->path);
}

Status processFunctionSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view stmt,
                                 std::ostream& out) {
  auto copy = statement::MatchCopyDownload(stmt);
  if (!copy) return Unexpected(Error("not a function source download"));
  // Function names are normalised before both the message and the download, while descriptor
  // source names are passed as typed.
  std::string name = deriveIdentifier(copy->name);
  WriteLine(out, "Downloading function source " + strings::EscapeControls(name, false) + " to " +
                     strings::EscapeControls(copy->path, false));
  return Download(ctx, conn, "function_source", name, copy->path);
}

Status processStreamingRows(sql::Rows& rows, std::ostream& out) {
  CVQL_ASSIGN_OR_RETURN(std::vector<sql::ColumnType> types, rows.ColumnTypes());
  std::vector<render::GridColumn> columns;
  for (const auto& t : types) {
    render::GridColumn column{render::HeaderText(t.name)};
    // A "nowrap" hint removes the column's width limit.
    if (HasHint(t.database_type_name, "nowrap")) column.max_width.reset();
    columns.push_back(std::move(column));
  }
  render::StreamingGrid grid(out, std::move(columns));
  while (rows.Next()) {
    if (auto added = grid.AddValues(rows.Values(), rows.RowReady()); !added)
      WriteErrorLine(out, added.error());
  }
  return grid.Flush();
}

namespace {

Result<bool> RunStatement(const Context& ctx, sql::Conn& conn, const std::string& text, std::ostream& out) {
  CVQL_ASSIGN_OR_RETURN(client::PreparedContext prepared, client::PrepareContext(ctx, text));
  // Closer calls the prepared context's close on every way out of this function, errors included.
  struct Closer {
    std::function<void()> fn;
    ~Closer() {
      if (fn) fn();
    }
  } closer{prepared.close};

  // A COPY download is recognised before any query is sent, so it never reaches conn.Query.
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
    // One column with the streaming hint is enough to stream the whole result.
    streamed = streamed || HasHint(t.database_type_name, "streaming=true");
  }
  if (streamed) {
    CVQL_RETURN_IF_ERROR(processStreamingRows(rows, out));
  } else {
    CVQL_RETURN_IF_ERROR(PrintTable(rows, headers, out));
  }
  // The end of Next does not say why the rows stopped; the rows' own error is checked after
  // printing, so a failure partway through the result is returned.
  if (auto err = rows.Err()) return Unexpected(*err);
  return false;
}

}  // namespace

Result<bool> processInput(const Context& shell_ctx, sql::Conn& conn, lineedit::LineEditor* editor,
                          std::string_view input, std::ostream& out) {
  std::string text(strings::Trim(input));
  // Blank input runs nothing and is not added to the history.
  if (text.empty()) return false;
  // History is added before the quit check, so quit words are recorded too.
  if (editor != nullptr) editor->AddHistory(text);
  if (statement::IsQuitStatement(text)) return true;

  LineAfterInterrupt line_buf(out);
  std::ostream statement_out(&line_buf);
  // cancel ends only this statement's context; shell_ctx stays live for the next line.
  auto [ctx, cancel] = WithCancel(shell_ctx);
  Result<bool> result;
  try {
    // While this hold is in scope, a Ctrl+C calls the lambda: it owes a line feed, cancels the
    // statement's context and drops the lines pasted after this one.
    InterruptHold hold = HoldInterrupts([cancel, &line_buf, editor] {
      line_buf.Owe();
      cancel();
      // The rest of a pasted block is not run after a Ctrl+C.
      if (editor != nullptr) editor->DropPastedLines();
    });
    // A Ctrl+C after the line was read and before the hold above went to
    // the editor: it was meant for this statement.
    if (editor != nullptr && editor->TakeInterrupt()) {
      line_buf.Owe();
      cancel();
      editor->DropPastedLines();
    }
    result = RunStatement(ctx, conn, text, statement_out);
  } catch (...) {
    // Memory that ran out anywhere below ends this statement alone: what it
    // held has gone, and the shell goes on with the next.
    auto out_of_memory = OutOfMemoryOfCurrent("running the statement");
    // Any exception other than running out of memory is rethrown unchanged.
    if (!out_of_memory) throw;
    result = Unexpected(*out_of_memory);
  }
  // Also before the error line that the caller prints.
  line_buf.Settle();
  // Flushing the wrapping stream ends in sync, which flushes `out`.
  statement_out.flush();
  return result;
}

}  // namespace cvql::sqlshell
