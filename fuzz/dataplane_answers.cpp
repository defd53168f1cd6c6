// The data plane's answers (statement status with its page, and version):
// the first byte picks the operation, the status code and the content type,
// the rest is the body. A decoded record writes back to JSON that reads as
// the same record, and a page read into the room of an earlier page holds
// nothing of it.
#include <array>

#include "driver/answers.h"
#include "driver/apiv2/json_codec.h"
#include "driver/dpapiv2/client.h"
#include "fuzz/fuzz.h"

namespace {

constexpr std::array kStatuses{200, 202, 400, 403, 404, 408, 500, 503};

cvql::http::Response Answer(int status, bool json, std::string_view body) {
  cvql::http::Response r;
  r.status_code = status;
  r.header.Set("Content-Type", json ? "application/json" : "text/plain");
  r.body = cvql::http::Body::FromString(std::string(body));
  return r;
}

template <class T>
void RoundTrips(const std::optional<T>& decoded) {
  if (!decoded) return;
  auto again = cvql::apiv2::json::Decode<T>(cvql::apiv2::json::Encode(*decoded));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *decoded);
}

// A spare page that holds rows of its own, as one from an earlier poll does.
cvql::apiv2::PageRows UsedPage() {
  return cvql::apiv2::PageRows(std::vector<cvql::apiv2::Row>{
      {std::string("left"), std::nullopt, std::string("over")}, {std::string(300, 'x')}});
}

void StatementStatus(int status, bool json, std::string_view body, bool with_spare) {
  cvql::apiv2::PageRows spare = UsedPage();
  auto r = cvql::dpapiv2::ParseGetStatementStatusResponse(Answer(status, json, body),
                                                          with_spare ? &spare : nullptr);
  if (!r.has_value()) return;
  (void)cvql::driver::ErrorOfAnswer(*r);
  RoundTrips(r->JSON200);
  RoundTrips(r->JSON202);
  RoundTrips(r->JSON400);
  RoundTrips(r->JSON503);
  if (!r->JSON200) return;
  if (with_spare) {
    auto fresh = cvql::dpapiv2::ParseGetStatementStatusResponse(Answer(status, json, body));
    FUZZ_CHECK(fresh.has_value() && fresh->JSON200);
    FUZZ_CHECK(*fresh->JSON200 == *r->JSON200);
  }
  (void)cvql::driver::FromJSON200(*r->JSON200);
}

void Version(int status, bool json, std::string_view body) {
  auto r = cvql::dpapiv2::ParseGetVersionResponse(Answer(status, json, body));
  if (!r.has_value()) return;
  RoundTrips(r->JSON200);
  RoundTrips(r->JSON403);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const int status = kStatuses[pick % kStatuses.size()];
  const bool json = (pick & 0x80) == 0;
  const std::string_view body = cvql::fuzz::Text(data + 1, size - 1);
  switch ((pick / kStatuses.size()) % 4) {
    case 0: StatementStatus(status, json, body, false); break;
    case 1: StatementStatus(status, json, body, true); break;
    default: Version(status, json, body); break;
  }
  return 0;
}
