// The identity service's endpoints, built from the domain that a server
// hands out at "/cli_config" or that the configuration file holds.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_IDENTITY_ENDPOINTS_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_IDENTITY_ENDPOINTS_H_

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::devicelogin {

struct IdentityEndpoints {
  std::string code_url;   // device-code endpoint
  std::string token_url;  // token endpoint
};

// The HTTPS endpoints on `domain`, which must be a host name or address
// (IPv6 in brackets) with an optional port, as the transport checks hosts,
// and nothing more: text before an "@", a path, a query, a fragment or an
// escape would send the login, and the user's code, somewhere else. The
// error names the domain, quoted.
Result<IdentityEndpoints> IdentityEndpointsOf(std::string_view domain);

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_IDENTITY_ENDPOINTS_H_
