// A result page: decoded, then every row converted by its column types,
// both into values and into views of the page.
#include <vector>

#include "driver/apiv2/json_codec.h"
#include "driver/apiv2/records.h"
#include "driver/rows.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto page = cvql::apiv2::json::Decode<cvql::apiv2::ResultSet>(cvql::fuzz::Text(data, size));
  if (!page.has_value() || !page->Data) return 0;
  cvql::driver::ColumnConversions columns;
  for (const auto& c : page->Metadata.Columns) columns.Add(c.Type);
  std::vector<cvql::sql::Value> row(columns.types.size());
  std::vector<cvql::sql::CellView> views(columns.types.size());
  size_t seen = 0;
  for (size_t r = 0; r < page->Data->size(); ++r) {
    (void)cvql::driver::ConvertPageRow(*page->Data, r, columns, row);
    if (!cvql::driver::ViewPageRow(*page->Data, r, columns, views, row)) continue;
    // Every view is read, so that one past the page shows.
    for (const auto& v : views) seen += v.value != nullptr ? v.value->index() : v.text.size();
  }
  volatile size_t sink = seen;
  (void)sink;
  return 0;
}
