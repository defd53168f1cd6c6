#include "client/lib/devicelogin/identity_endpoints.h"

#include "platform/http/url.h"
#include "platform/strings/escape.h"

namespace cvql::devicelogin {
namespace {

Status CheckDomain(std::string_view domain) {
  if (domain.empty()) return Unexpected(Error("missing host name"));
  // The host rule reads a decoded host, where "%" only opens an IPv6 zone;
  // in the text of an address it would be an escape.
  if (domain.find('%') != std::string_view::npos) {
    return Unexpected(Errorf("invalid character {} in host name", strings::Quote("%")));
  }
  return http::CheckHost(domain);
}

}  // namespace

Result<IdentityEndpoints> IdentityEndpointsOf(std::string_view domain) {
  if (auto checked = CheckDomain(domain); !checked) {
    return Unexpected(Wrapf(checked.error(), "invalid identity service domain {}", strings::Quote(domain)));
  }
  const std::string base = "https://" + std::string(domain);
  return IdentityEndpoints{base + "/oauth/device/code", base + "/oauth/token"};
}

}  // namespace cvql::devicelogin
