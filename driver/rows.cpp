/*
 * Converts service result rows into sql::Value cells and walks a paged result. ResultSetRows holds
 * one page at a time, and Advance maps the running row number onto a partition and a row within
 * that partition's page. When the walk leaves the current partition, Advance fetches the next page
 * through the ResultSetConn. Next and NextView both go through Advance and then convert the row,
 * by value or as views into the page. Column conversions are rebuilt from each new page's
 * metadata, and after Close, Advance answers with a rows-closed error.
 */
#include "driver/rows.h"

#include <algorithm>

#include <fmt/format.h>

#include "driver/errors.h"
#include "driver/values.h"

namespace cvql::driver {

namespace {

// A row of another size than its columns would be read past its end.
Status CheckWidth(size_t cells, size_t types, size_t dest) {
  // want is dest's size when the row's size differs from it, and otherwise the column count, so a
  // single compare covers both checks. Example: a 1-cell row with 2 columns and 2 slots gives want
  // 2 and "expected 1, got 2". A 2-cell row with 3 columns and 2 slots gives want 3.
  size_t want = cells != dest ? dest : types;
  if (cells != want) {
    return Unexpected(ClientError(fmt::format(
        "number of columns does not match size of result slice. expected {}, got {}", cells, want)));
  }
  return {};
}

}  // namespace

Status ConvertRow(apiv2::Row& row, const ColumnConversions& columns, std::span<sql::Value> dest) {
  const auto& types = columns.types;
  CVQL_RETURN_IF_ERROR(CheckWidth(row.size(), types.size(), dest.size()));
  for (size_t i = 0; i < row.size(); ++i) {
    // A missing cell becomes NULL without consulting its conversion.
    if (!row[i]) {
      dest[i] = std::monostate{};
      continue;
    }
    // The cell text is moved into the conversion, which leaves emptied cells in row.
    CVQL_ASSIGN_OR_RETURN(dest[i], ConvertCellAs(columns.how[i], types[i], std::move(*row[i])));
  }
  return {};
}

Status ConvertPageRow(const apiv2::PageRows& page, size_t row, const ColumnConversions& columns,
                      std::span<sql::Value> dest) {
  const auto& types = columns.types;
  // Width is the row's own cell count in the page, which may differ from the column count.
  // CheckWidth catches that before any cell index is used.
  size_t width = page.Width(row);
  CVQL_RETURN_IF_ERROR(CheckWidth(width, types.size(), dest.size()));
  for (size_t i = 0; i < width; ++i) {
    auto cell = page.Cell(row, i);
    if (!cell) {
      dest[i] = std::monostate{};
      continue;
    }
    CVQL_ASSIGN_OR_RETURN(dest[i], ConvertCellText(columns.how[i], types[i], *cell));
  }
  return {};
}

Status ViewPageRow(const apiv2::PageRows& page, size_t row, const ColumnConversions& columns,
                   std::span<sql::CellView> dest, std::span<sql::Value> scratch) {
  const auto& types = columns.types;
  size_t width = page.Width(row);
  CVQL_RETURN_IF_ERROR(CheckWidth(width, types.size(), dest.size()));
  // scratch needs a slot for every cell. A short scratch reports the mismatch against scratch's
  // size.
  if (scratch.size() < width) return CheckWidth(width, types.size(), scratch.size());
  for (size_t i = 0; i < width; ++i) {
    auto cell = page.Cell(row, i);
    CellConversion how = columns.how[i];
    // The order of these checks matters. Text columns view the page text as is, integers are
    // viewed only when the text is plain, and floats only when PlainDecimal accepts the text.
    // Anything else, NULL included, is converted into scratch and viewed through a pointer.
    if (cell && how == CellConversion::kText) {
      dest[i] = sql::CellView{.form = sql::CellView::Form::kText, .text = *cell};
    } else if (cell && IsPlainInteger(how, *cell)) {
      dest[i] = sql::CellView{.form = sql::CellView::Form::kInteger, .text = *cell};
    } else if (auto decimal = cell && how == CellConversion::kFloat64 ? PlainDecimal(*cell) : std::nullopt) {
      dest[i] = sql::CellView{.form = sql::CellView::Form::kDecimal, .text = *decimal};
    } else {
      if (cell) {
        CVQL_ASSIGN_OR_RETURN(scratch[i], ConvertCellText(how, types[i], *cell));
      } else {
        scratch[i] = std::monostate{};
      }
      // The view points into scratch, so scratch must outlive the view, and it is overwritten by
      // the next row.
      dest[i] = sql::CellView{.value = &scratch[i]};
    }
  }
  return {};
}

ResultSetRows::ResultSetRows(std::shared_ptr<ResultSetConn> conn, Context ctx, ResultSet first,
                             bool enable_column_display_hints)
    : conn_(std::move(conn)), ctx_(std::move(ctx)), enableColumnDisplayHints_(enable_column_display_hints) {
  // The first page goes through TakePage like any later one, so its column conversions are built
  // here.
  TakePage(std::move(first));
}

void ResultSetRows::TakePage(ResultSet page) {
  currentResultSet_ = std::move(page);
  // -1 makes the next Advance walk the partitions to find where this page's partition starts.
  currentStart_ = -1;
  columns_ = ColumnConversions{};
  for (const auto& c : currentResultSet_.Metadata.Columns) columns_.Add(c.Type);
}

const apiv2::ResultSetMetadataColumn* ResultSetRows::Column(size_t index) const {
  const auto& cols = currentResultSet_.Metadata.Columns;
  return index < cols.size() ? &cols[index] : nullptr;
}

std::vector<std::string> ResultSetRows::Columns() {
  std::vector<std::string> names;
  for (const auto& c : currentResultSet_.Metadata.Columns) names.push_back(c.Name);
  return names;
}

std::string ResultSetRows::ColumnTypeDatabaseTypeName(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return "";
  // A present but empty hint still adds the ';', giving for example "DECIMAL(10,2);".
  if (enableColumnDisplayHints_ && c->DisplayHint) return c->Type + ";" + *c->DisplayHint;
  return c->Type;
}

std::optional<bool> ResultSetRows::ColumnTypeNullable(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return std::nullopt;
  return c->Nullable;
}

std::optional<sql::Kind> ResultSetRows::ColumnTypeScanType(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return std::nullopt;
  return ScanTypeOf(c->Type);
}

Result<std::optional<size_t>> ResultSetRows::Advance() {
  if (closed_) return Unexpected(sql::ErrRowsClosed());
  // wanted is a row number over all partitions, not a row within a page. Example with counts
  // {2,0,3}: rows 0 and 1 lie in partition 0. Row 2 walks past partition 0's 2 rows and the empty
  // partition, lands in partition 2 at g 0, and fetches that page. Row 5 runs off the end, so
  // Advance returns nullopt.
  const int64_t wanted = static_cast<int64_t>(currentRowIdx_) + 1;
  int64_t g = wanted;
  const auto& partitions = currentResultSet_.Metadata.PartitionInfo;
  // Negative counts from the service count as zero.
  auto count_of = [&](size_t p) { return std::max<int64_t>(partitions[p].RowCount, 0); };
  std::optional<int32_t> partition;
  // The walk below over the partitions before the current one, done once
  // per page: rows of the current partition follow from where it starts.
  auto current = static_cast<size_t>(currentPartitionIdx_);
  // Fast path: the wanted row lies inside the current partition, and that partition's start is
  // already known.
  if (currentStart_ >= 0 && current < partitions.size() && wanted >= currentStart_ &&
      wanted - currentStart_ < count_of(current)) {
    partition = currentPartitionIdx_;
    g = wanted - currentStart_;
  } else {
    // An empty partition is always skipped, because g < 0 never holds.
    for (size_t p = 0; p < partitions.size(); ++p) {
      int64_t count = count_of(p);
      if (g < count) {
        partition = static_cast<int32_t>(p);
        break;
      }
      g -= count;
    }
    if (!partition) return std::nullopt;
    // The start is recorded only when the walk lands in the partition already held. After a fetch,
    // it gets set on the following call.
    if (*partition == currentPartitionIdx_) currentStart_ = wanted - g;
  }
  if (*partition != currentPartitionIdx_) {
    // conn_ is null after Close, or when the rows were built without a connection, so no later
    // page can be fetched.
    if (!conn_) return Unexpected(sql::ErrConnDone());
    // Every row of the current page has been read: its room takes the
    // next page, made ready for the row count announced.
    apiv2::PageRows spare;
    // The old page's storage is moved out, emptied and lent to getStatement, so the new page can
    // reuse it.
    if (currentResultSet_.Data) spare = std::move(*currentResultSet_.Data);
    currentResultSet_.Data.reset();
    spare.clear();
    // The count is the server's word: room beyond a bound waits for the rows.
    constexpr size_t kMaxRowsAhead = size_t{1} << 20, kMaxCellsAhead = size_t{1} << 22;
    // Example: 3 announced rows with 2 columns reserve room for 3 rows and 6 cells. A larger count
    // is capped at 1<<20 rows and 1<<22 cells.
    auto rows =
        std::min(static_cast<size_t>(std::max(partitions[static_cast<size_t>(*partition)].RowCount, 0)),
                 kMaxRowsAhead);
    spare.Reserve(rows, std::min(rows * columns_.how.size(), kMaxCellsAhead), 0);
    CVQL_ASSIGN_OR_RETURN(ResultSet page,
                          conn_->getStatement(ctx_, currentResultSet_.StatementID, *partition, &spare));
    // TakePage resets the start and rebuilds the conversions from the new page's metadata.
    TakePage(std::move(page));
    currentPartitionIdx_ = *partition;
  }
  // The row number moves only once the row's page is in hand. A failed fetch therefore leaves it
  // unchanged, and the next call tries the same row again.
  ++currentRowIdx_;
  const auto* data = currentResultSet_.Data ? &*currentResultSet_.Data : nullptr;
  // A page shorter than its announced count, or one with no data at all, is reported as an error
  // instead of being read past its end.
  if (data == nullptr || static_cast<size_t>(g) >= data->size()) {
    return Unexpected(
        InterfaceError(fmt::format("incomplete result page: partition {} holds {} rows, row {} was announced",
                                   *partition, data == nullptr ? 0 : data->size(), g)));
  }
  return static_cast<size_t>(g);
}

Result<bool> ResultSetRows::Next(std::span<sql::Value> dest) {
  CVQL_ASSIGN_OR_RETURN(std::optional<size_t> row, Advance());
  if (!row) return false;
  // Advance returned a row, so the current page has Data.
  CVQL_RETURN_IF_ERROR(ConvertPageRow(*currentResultSet_.Data, *row, columns_, dest));
  return true;
}

Result<bool> ResultSetRows::NextView(std::span<sql::CellView> dest, std::span<sql::Value> scratch) {
  CVQL_ASSIGN_OR_RETURN(std::optional<size_t> row, Advance());
  if (!row) return false;
  CVQL_RETURN_IF_ERROR(ViewPageRow(*currentResultSet_.Data, *row, columns_, dest, scratch));
  return true;
}

Status ResultSetRows::Close() {
  // With closed_ set, Advance fails before reaching any fetch.
  closed_ = true;
  conn_.reset();
  return {};
}

}  // namespace cvql::driver
