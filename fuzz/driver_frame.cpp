// A frame of a streamed result, and its data converted by the types of the
// metadata frame that came before (the previous input's, when it had one).
#include <vector>

#include "driver/rows.h"
#include "driver/streaming.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<std::string> types;
  auto frame = cvql::driver::DecodeFrame(cvql::fuzz::Text(data, size));
  if (!frame.has_value()) return 0;
  if (frame->Metadata) {
    types.clear();
    for (const auto& c : frame->Metadata->Columns) types.push_back(c.Type);
  }
  if (frame->Data) {
    std::vector<cvql::sql::Value> row(types.size());
    (void)cvql::driver::ConvertRow(frame->Data->Data, types, row);
  }
  return 0;
}
