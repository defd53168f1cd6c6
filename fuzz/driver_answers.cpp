// The driver's decoders of the service's JSON answers: the first byte picks
// the operation and the status code, the rest is the body.
#include <array>

#include "driver/answers.h"
#include "driver/apiv2/client.h"
#include "fuzz/fuzz.h"

namespace {

// The eight status codes that the first input byte picks from.
constexpr std::array kStatuses{200, 202, 400, 403, 404, 408, 500, 503};

cvql::http::Response Answer(int status, std::string_view body) {
  cvql::http::Response r;
  r.status_code = status;
  r.header.Set("Content-Type", "application/json");
  r.body = cvql::http::Body::FromString(std::string(body));
  return r;
}

template <class R>
void Check(const cvql::Result<R>& r) {
  if (!r.has_value()) return;
  (void)cvql::driver::ErrorOfAnswer(*r);
  // FromJSON200 runs only when the decoder filled the 200 record.
  if (r->JSON200) (void)cvql::driver::FromJSON200(*r->JSON200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty input has no selector byte.
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % kStatuses.size()];
  const std::string_view body = cvql::fuzz::Text(data + 1, size - 1);
  // The status uses data[0] % 8 and the operation uses (data[0] / 8) % 4. For example, data[0] =
  // 19 gives status 403 and operation 2, the download decoder.
  switch ((data[0] / kStatuses.size()) % 4) {
    case 0: Check(cvql::apiv2::ParseSubmitStatementResponse(Answer(status, body))); break;
    case 1: Check(cvql::apiv2::ParseGetStatementStatusResponse(Answer(status, body))); break;
    case 2: (void)cvql::apiv2::ParseDownloadResourceResponse(Answer(status, body)); break;
    default: (void)cvql::apiv2::ParseGetVersionResponse(Answer(status, body)); break;
  }
  return 0;
}
