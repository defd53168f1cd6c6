// A frame of a streamed result, and its data converted by the types of the
// metadata frame that came before (the previous input's, when it had one).
#include <vector>

#include "driver/rows.h"
#include "driver/streaming.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cvql::driver::ColumnConversions columns;
  auto frame = cvql::driver::DecodeFrame(cvql::fuzz::Text(data, size));
  if (!frame.has_value()) return 0;
  if (frame->Metadata) {
    columns = {};
    for (const auto& c : frame->Metadata->Columns) columns.Add(c.Type);
  }
  if (frame->Data) {
    std::vector<cvql::sql::Value> row(columns.types.size());
    (void)cvql::driver::ConvertRow(frame->Data->Data, columns, row);
  }
  return 0;
}
