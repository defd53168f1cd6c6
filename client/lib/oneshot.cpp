#include "client/lib/oneshot.h"

#include "client/lib/render/row_writer.h"
#include "client/lib/session.h"
#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/text.h"
#include "platform/error/out_of_memory.h"

namespace cvql::client {

OneShotPlan OneShotStatements(std::string_view command) {
  statement::CommandStatements cut = statement::SplitCommand(command);
  return OneShotPlan{std::move(cut.statements), cut.unclosed_block};
}

OneShot::~OneShot() {
  rows_.clear();
  for (auto& close : closers_) close();
}

Status OneShot::Run(const Context& ctx, std::string_view command, const OneShotOptions& options) {
  // Checked whole before anything runs: a statement is sent as written or
  // not at all.
  if (auto bad = statement::FindUnsendableByte(command)) {
    return Unexpected(Error("command: " + bad->Describe() + "; no statement was run"));
  }
  OneShotPlan plan = OneShotStatements(command);
  for (const std::string& statement : plan.statements) {
    // Memory that ran out anywhere below ends the run with an error.
    CVQL_RETURN_IF_ERROR(
        CatchOutOfMemory("running the statement", [&] { return RunStatement(ctx, statement, options); }));
  }
  if (plan.unclosed_block) return Unexpected(Error(std::string(kUnclosedBlock)));
  return {};
}

Status OneShot::RunStatement(const Context& ctx, const std::string& statement,
                             const OneShotOptions& options) {
  CVQL_ASSIGN_OR_RETURN(PreparedContext prepared, PrepareContext(ctx, statement));
  closers_.push_back(prepared.close);
  CVQL_ASSIGN_OR_RETURN(sql::Rows rows, conn_.Query(prepared.ctx, statement));
  rows_.push_back(std::move(rows));
  sql::Rows& r = rows_.back();
  CVQL_ASSIGN_OR_RETURN(std::vector<std::string> columns, r.Columns());
  auto writer = render::NewRowWriter(options.output, columns, out_);
  int64_t read = 0;
  bool unlimited = options.limit == -1;
  // Stop as soon as `limit` rows are in: a streamed result never ends by itself.
  // Views, not values: the writer prints each row before the next is read.
  while ((unlimited || read < options.limit) && r.NextView()) {
    ++read;
    // Reported once, by the program's error line.
    CVQL_RETURN_IF_ERROR(writer->Row(r.Views()));
  }
  if (auto err = r.Err()) return Unexpected(*err);
  return writer->Finish();
}

}  // namespace cvql::client
