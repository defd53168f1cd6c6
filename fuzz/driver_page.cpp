// A result page: decoded, then every row converted by its column types.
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
  for (auto& r : *page->Data) (void)cvql::driver::ConvertRow(r, columns, row);
  return 0;
}
